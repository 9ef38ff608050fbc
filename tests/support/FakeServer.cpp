/*
 * Plays the far end of an HTTP client's test. A listener on a thread of its own turns accepted
 * sockets into Connection objects; each reads one request, records it, looks up a handler and
 * writes the reply with the delay, rate, cut or hang the response asks for. The test thread and
 * the server thread share SharedState under one mutex, and its condition variable wakes the
 * waiting methods. The constructor returns only after the listen attempt, and stop() deletes
 * listener and connections on the server thread before ending it. Pattern bodies depend on the
 * offset alone, so a huge body can be checked by CRC without storing it.
 */
#include "FakeServer.h"

#include "TestCertificates.h"

#include <QDateTime>
#include <QHostAddress>
#include <QLocale>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <openssl/evp.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// ---------------------------------------------------------------------------
// Requests and responses

QByteArray FakeRequest::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    // An absent header and one sent with an empty value look the same here; headerCount() tells
    // them apart.
    return {};
}

int FakeRequest::headerCount(const QByteArray& name) const
{
    int count = 0;
    for (const auto& header : headers)
        count += header.first.compare(name, Qt::CaseInsensitive) == 0 ? 1 : 0;
    return count;
}

FakeResponse FakeResponse::text(int status, const QByteArray& body, const QByteArray& contentType)
{
    FakeResponse response;
    response.status = status;
    response.body = body;
    // An empty content type leaves the header out altogether, for replies that must not name one.
    if (!contentType.isEmpty())
        response.headers.emplace_back("Content-Type", contentType);
    return response;
}

FakeResponse FakeResponse::json(const QByteArray& body, int status)
{
    return text(status, body, "application/json; charset=utf-8");
}

FakeResponse FakeResponse::stalled()
{
    FakeResponse response;
    response.stall = true;
    return response;
}

FakeResponse FakeResponse::dropped()
{
    FakeResponse response;
    // Zero makes startReply() abort the socket before any byte is written. The request is still
    // recorded, and a handler still runs to produce this response.
    response.closeAfter = 0;
    return response;
}

FakeResponse FakeResponse::pattern(qint64 length, bool withContentLength)
{
    FakeResponse response;
    response.headers.emplace_back("Content-Type", "application/octet-stream");
    response.contentLength = withContentLength;
    // Without a Content-Length the client can learn the end of the body only from the connection
    // closing.
    response.streamLength = withContentLength ? length : -1;
    response.stream = [length](qint64 offset) {
        // At the end `length - offset` is 0 and patternBytes() returns nothing, which ends the
        // stream. A length of 100000 gives pieces of 65536, 34464 and 0 bytes.
        return patternBytes(offset, std::min<qint64>(64 * 1024, length - offset));
    };
    return response;
}

namespace {

// 64 KiB of fixed pseudo-random bytes; each 64 KiB block of a pattern body is this
// table XORed with a byte derived from the block's number, so a block that is
// repeated, lost or misplaced changes the CRC. The 256 salted variants are made on
// first use (16 MiB at most), so a body is produced by copying: tests stream
// these bodies by the gigabyte.
constexpr qint64 PatternBlock = 65536;

// `salt` must be below 256, as it indexes both arrays. The returned reference stays valid for the
// life of the process, and a finished block is not changed again, so callers read it without a
// lock.
const QByteArray& saltedBlock(unsigned salt)
{
    static const QByteArray base = [] {
        QByteArray table(PatternBlock, Qt::Uninitialized);
        // A xorshift generator needs a non-zero start, since zero would only ever yield zeros. The
        // fixed seed gives the same table in every run.
        quint64 x = 0x9E3779B97F4A7C15ull;
        for (qint64 i = 0; i < PatternBlock; i += 8) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            std::memcpy(table.data() + i, &x, 8);
        }
        return table;
    }();
    static std::array<std::once_flag, 256> made;
    static std::array<QByteArray, 256> blocks;
    // The test thread (through patternCrc32) and a server thread can ask for the same salt at
    // once. One flag per salt lets the first caller build the block while the other waits, without
    // holding up requests for other salts.
    std::call_once(made[salt], [salt] {
        QByteArray block = base;
        for (char& c : block)
            c = char(uchar(c) ^ salt);
        blocks[salt] = block;
    });
    return blocks[salt];
}

} // namespace

// Copies run by run, each ending at a block boundary or at the end of the request. For offset
// 65530 and count 10, the first run takes 6 bytes from the end of block 0 (salt 1) and the second
// takes 4 from the start of block 1 (salt 168). A count of zero or less gives an empty array.
QByteArray patternBytes(qint64 offset, qint64 count)
{
    QByteArray bytes;
    if (count <= 0)
        return bytes;
    bytes.resize(count);
    char* out = bytes.data();
    for (qint64 done = 0; done < count;) {
        const quint64 n = quint64(offset + done);
        const quint64 block = n / PatternBlock;
        // 167 is odd, so 256 blocks in a row get 256 different salts. The `block >> 8` term shifts
        // the sequence for the next 256: block 0 has salt 1, block 256 has salt 14, so swapping
        // those two still shows.
        const unsigned salt = unsigned((block * 167 + (block >> 8) * 13 + 1) & 0xFF);
        const qint64 inBlock = qint64(n % PatternBlock);
        const qint64 run = std::min<qint64>(count - done, PatternBlock - inBlock);
        std::memcpy(out + done, saltedBlock(salt).constData() + inBlock, size_t(run));
        done += run;
    }
    return bytes;
}

quint32 patternCrc32(qint64 length)
{
    // This call yields zlib's starting value, which is also the result for a length of zero or
    // less.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (qint64 offset = 0; offset < length;) {
        // Pieces of at most 1 MiB keep memory flat and fit the `uInt` length that crc32() takes.
        const QByteArray block = patternBytes(offset, std::min<qint64>(1 << 20, length - offset));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.constData()), uInt(block.size()));
        offset += block.size();
    }
    return quint32(crc);
}

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 412: return "Precondition Failed";
    case 415: return "Unsupported Media Type";
    case 423: return "Locked";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    // A status not listed still gets a non-empty phrase; a test that needs another sets `reason`.
    default: return "Status";
    }
}

// The most bytes a connection collects while looking for the blank line that ends the request
// head.
constexpr qint64 HeadLimit = 1 << 20;
// pump() adds nothing while this much is waiting to be sent. The check comes before each write, so
// one more chunk may take the queue above it.
constexpr qint64 WriteQueueLimit = 1024 * 1024;
constexpr qint64 WriteChunk = 256 * 1024;
// Budgets are refilled at this interval, so it also sets how finely a throttled transfer is
// sliced.
constexpr int ThrottleTickMs = 20;
constexpr int StallTickMs = 20;

} // namespace

// ---------------------------------------------------------------------------
// State shared between the test thread and the server thread

struct Route {
    // Empty matches any method; otherwise the comparison ignores case.
    QByteArray method;
    QByteArray path;
    FakeServer::Match match;
    FakeHandler handler;
    // Below zero the route never runs out. A positive count drops by one per match, and at zero
    // the route stays in the list but is skipped.
    int remaining;
};

// The mutex guards every field. `changed` is notified after a request is recorded or a connection
// count moves, and after the lock is released, so a woken waiter need not block on it again.
struct SharedState {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Route> routes; // newest last
    std::vector<std::pair<QByteArray, FakeHandler>> prefixHandlers;
    FakeHandler catchAll;
    qint64 keepLimit = 16 * 1024 * 1024;
    // Negative means no limit on what the record keeps.
    qint64 recordedBodyLimit = -1;
    // Bytes per second: 0 is unlimited, a negative value stops reading request bodies.
    qint64 readRate = 0;
    std::vector<FakeRequest> record;
    int openConnections = 0;
    std::function<void()> whileStalled;
    // The moment each reply's `Date` header names (none, or an invalid one: no header).
    std::function<QDateTime()> date;
    quint64 connections = 0; // serial of the newest connection

    // The `Date` header's line for a reply made now; empty for none.
    QByteArray dateLine()
    {
        std::function<QDateTime()> clock;
        {
            std::lock_guard lock(mutex);
            // The clock is copied and called with the mutex free, so it may call back into the
            // server. The stall hook may not, because it runs under the lock. A clock replaced
            // meanwhile can still finish a call already begun.
            clock = date;
        }
        const QDateTime now = clock ? clock() : QDateTime();
        if (!now.isValid())
            return {};
        // The IMF-fixdate form (RFC 9110), in English whatever the locale.
        return "Date: " + QLocale::c().toString(now.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")).toLatin1()
               + " GMT\r\n";
    }

    quint64 newConnection()
    {
        quint64 serial = 0;
        {
            std::lock_guard lock(mutex);
            serial = ++connections;
        }
        changed.notify_all();
        return serial;
    }
    // Runs the hook for a reply held back on connection `serial`: only the newest
    // connection's, since a client that opened another has given up on the older.
    // Under the lock, so a hook removed is never running afterwards.
    void stalled(quint64 serial)
    {
        std::lock_guard lock(mutex);
        if (serial == connections && whileStalled)
            whileStalled();
    }

    // Routes are searched from the newest back, so a later on() overrides an earlier one until its
    // count is used up. Next comes the longest matching prefix handler, then the catch-all, which
    // may be empty. A copy is returned, so the handler runs without the lock and survives
    // clearRoutes().
    FakeHandler handlerFor(const FakeRequest& request)
    {
        std::lock_guard lock(mutex);
        for (auto it = routes.rbegin(); it != routes.rend(); ++it) {
            if (it->remaining == 0)
                continue;
            if (!it->method.isEmpty() && it->method.compare(request.method, Qt::CaseInsensitive) != 0)
                continue;
            const bool hit = it->match == FakeServer::Match::Exact ? request.path == it->path
                                                                   : request.path.startsWith(it->path);
            if (!hit)
                continue;
            // Choosing the route uses up one of its turns, whatever the handler then does.
            if (it->remaining > 0)
                --it->remaining;
            return it->handler;
        }
        const std::pair<QByteArray, FakeHandler>* best = nullptr;
        for (const auto& entry : prefixHandlers) {
            // The strict comparison means that of two handlers with the same prefix, the one added
            // first wins.
            if (request.path.startsWith(entry.first) && (!best || entry.first.size() > best->first.size()))
                best = &entry;
        }
        if (best)
            return best->second;
        return catchAll;
    }

    void recordRequest(const FakeRequest& request)
    {
        {
            std::lock_guard lock(mutex);
            record.push_back(request);
            // Only the record's copy loses its body. The connection still holds the full request
            // and hands that to the handler.
            if (recordedBodyLimit >= 0 && request.body.size() > recordedBodyLimit) {
                record.back().body.clear();
                record.back().bodyKept = false;
            }
        }
        changed.notify_all();
    }

    void connectionCount(int delta)
    {
        {
            std::lock_guard lock(mutex);
            openConnections += delta;
        }
        changed.notify_all();
    }
};

// ---------------------------------------------------------------------------
// One connection, on the server thread

class Connection : public QObject {
public:
    Connection(QTcpSocket* socket, SharedState& shared, bool tls, QObject* parent)
        : QObject(parent), m_socket(socket), m_shared(shared)
    {
        m_request.tls = tls;
        m_socket->setParent(this);
        // A bounded read buffer is what makes throttling reach the peer: when it is full, Qt stops
        // reading, the system's buffers fill, and the peer's writes block.
        m_socket->setReadBufferSize(64 * 1024);
        // Counted as open before the serial is given out, so a test woken by the new serial
        // already sees this connection in openConnections().
        m_shared.connectionCount(+1);
        m_serial = m_shared.newConnection();
        m_md5 = EVP_MD_CTX_new();
        EVP_DigestInit_ex(m_md5, EVP_md5(), nullptr);
        m_crc = crc32(0L, Z_NULL, 0);

        connect(m_socket, &QIODevice::readyRead, this, [this] { readSome(); });
        connect(m_socket, &QIODevice::bytesWritten, this, [this] { pump(); });
        // On TLS, bytesWritten tells only about plain bytes being encrypted. This signal reports
        // the encrypted queue draining, which pump() also waits for.
        if (auto* secure = qobject_cast<QSslSocket*>(m_socket))
            connect(secure, &QSslSocket::encryptedBytesWritten, this, [this] { pump(); });
        connect(m_socket, &QAbstractSocket::disconnected, this, [this] { finish(); });
        m_tick.setInterval(ThrottleTickMs);
        connect(&m_tick, &QTimer::timeout, this, [this] { onTick(); });
        m_stalled.setInterval(StallTickMs);
        connect(&m_stalled, &QTimer::timeout, this, [this] { m_shared.stalled(m_serial); });
    }

    ~Connection() override
    {
        EVP_MD_CTX_free(m_md5);
        // True when stop() deletes a connection that is still open. After finish() the connection
        // has already been counted out.
        if (!m_finished)
            m_shared.connectionCount(-1);
    }

private:
    // The order is Head, Body, Handling, Writing, Done. Handling covers the reply's delay and a
    // hang, and a reply that stalls midway goes back to it, so that pump() writes no more.
    enum class Phase { Head, Body, Handling, Writing, Done };

    void readSome()
    {
        if (m_phase == Phase::Head) {
            // Reads no more than the space left under the limit, so the head cannot outgrow it; a
            // full buffer without a blank line ends the connection.
            m_head += m_socket->read(HeadLimit - m_head.size());
            const qsizetype end = m_head.indexOf("\r\n\r\n");
            if (end < 0) {
                if (m_head.size() >= HeadLimit)
                    m_socket->abort();
                return;
            }
            // The same read may have taken the start of the body off the socket. These bytes must
            // go to consumeBody(), or the body would come up short.
            const QByteArray rest = m_head.mid(end + 4);
            m_head.truncate(end);
            if (!parseHead()) {
                m_socket->abort();
                return;
            }
            // With no body expected, parseHead() has already answered the request, and
            // consumeBody() drops these bytes.
            if (!rest.isEmpty())
                consumeBody(rest);
            if (m_phase == Phase::Body) {
                std::lock_guard lock(m_shared.mutex);
                // The timer is started for a stopped reader as well: its ticks look at the rate
                // again, so reading resumes after setReadRate() even if no new data arrives to
                // raise readyRead.
                if (m_shared.readRate != 0)
                    m_tick.start();
            }
        }
        if (m_phase == Phase::Body)
            readBody();
    }

    // Fills the request from the head and, when no body is announced, answers it at once. False
    // means the first line lacks a method or a target, and the caller then aborts. Lines end at
    // '\n' and are trimmed, which removes the '\r'.
    bool parseHead()
    {
        const QList<QByteArray> lines = m_head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() < 2)
            return false;
        m_request.method = requestLine[0];
        m_request.target = requestLine[1];
        m_request.version = requestLine.value(2);
        const qsizetype question = m_request.target.indexOf('?');
        m_request.path = question < 0 ? m_request.target : m_request.target.left(question);
        m_request.query = question < 0 ? QByteArray() : m_request.target.mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            // Lines without a colon, or with nothing before it, are skipped rather than failing
            // the request.
            if (colon > 0)
                m_request.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        bool ok = false;
        m_bodyExpected = m_request.header("Content-Length").toLongLong(&ok);
        // A missing, malformed or negative Content-Length counts as no body.
        if (!ok || m_bodyExpected < 0)
            m_bodyExpected = 0;
        {
            std::lock_guard lock(m_shared.mutex);
            // Decided from the announced length before any body byte is stored, so a body over the
            // limit is never held even in part. The handler then sees an empty `body` with
            // `bodyKept` false.
            m_request.bodyKept = m_bodyExpected <= m_shared.keepLimit;
        }
        // A client that sent this header may hold its body back until it gets the interim reply.
        if (m_request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
        // Must come before bodyDone(), which may carry the connection on to Writing or Done; set
        // afterwards, it would put an answered request back to reading.
        m_phase = Phase::Body;
        if (m_bodyExpected == 0)
            bodyDone();
        return true;
    }

    void readBody()
    {
        qint64 rate = 0;
        {
            std::lock_guard lock(m_shared.mutex);
            rate = m_shared.readRate;
        }
        // The phase is checked on each round because consumeBody() may complete the request and
        // start the reply from inside this loop.
        while (m_phase == Phase::Body && m_socket->bytesAvailable() > 0) {
            qint64 allowed = m_bodyExpected - m_request.bodySize;
            if (rate < 0)
                return;
            if (rate > 0) {
                // The budget starts at zero, so a throttled read waits for the first tick, and
                // after each spent budget for the next one.
                if (m_readBudget <= 0)
                    return;
                allowed = std::min(allowed, m_readBudget);
            }
            const QByteArray chunk = m_socket->read(std::min<qint64>(allowed, 64 * 1024));
            if (chunk.isEmpty())
                return;
            if (rate > 0)
                m_readBudget -= chunk.size();
            consumeBody(chunk);
        }
    }

    void consumeBody(const QByteArray& chunk)
    {
        // Cuts off anything beyond the announced length. With 10 bytes expected and 8 received, a
        // chunk of 5 adds only 2.
        const QByteArray part = chunk.left(m_bodyExpected - m_request.bodySize);
        if (part.isEmpty())
            return;
        m_request.bodySize += part.size();
        // Checksums cover bytes that are not kept too, so a test can verify an upload of any size.
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(part.constData()), uInt(part.size()));
        EVP_DigestUpdate(m_md5, part.constData(), size_t(part.size()));
        if (m_request.bodyKept)
            m_request.body += part;
        if (m_request.bodySize >= m_bodyExpected)
            bodyDone();
    }

    // May run only once per connection, since the digest context takes no more data after it is
    // finalised. bodyDone() and finish() share this out through the phase: finish() calls it only
    // if the body never completed.
    void closeDigest()
    {
        m_request.bodyCrc32 = quint32(m_crc);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_md5, digest, &length);
        m_request.bodyMd5 = QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex();
    }

    void bodyDone()
    {
        m_phase = Phase::Handling;
        closeDigest();
        // Recorded before the handler is looked up, so waitForRequests() also returns for a
        // request whose reply stalls or is dropped.
        m_shared.recordRequest(m_request);

        // The handler runs here on the server thread with the mutex free, so it may call the
        // server's setters. While it runs, no other connection makes progress.
        FakeHandler handler = m_shared.handlerFor(m_request);
        m_response = handler ? handler(m_request) : FakeResponse::text(404, "not found\n");
        if (m_response.stall) {
            m_stalled.start(); // keep the connection open, answer nothing
            return;
        }
        // With `this` as context, the timer is dropped if the connection is deleted during the
        // delay.
        if (m_response.delay.count() > 0)
            QTimer::singleShot(m_response.delay, this, [this] { startReply(); });
        else
            startReply();
    }

    void startReply()
    {
        if (m_response.closeAfter == 0) {
            m_socket->abort();
            return;
        }
        const FakeResponse& r = m_response;
        // An HTTP/1.0 reply has no chunked encoding, so a body without a Content-Length is ended
        // by closing the connection.
        QByteArray head = "HTTP/1.0 " + QByteArray::number(r.status) + ' '
            + (r.reason.isEmpty() ? reasonPhrase(r.status) : r.reason) + "\r\n";
        bool hasLength = false;
        bool hasDate = false;
        for (const auto& [name, value] : r.headers) {
            head += name + ": " + value + "\r\n";
            hasLength = hasLength || name.compare("Content-Length", Qt::CaseInsensitive) == 0;
            hasDate = hasDate || name.compare("Date", Qt::CaseInsensitive) == 0;
        }
        // As every origin server with a clock sends it.
        if (!hasDate)
            head += m_shared.dateLine();
        if (r.contentLength && !hasLength) {
            // A stream of unknown length holds -1 here and gets no header. A HEAD reply still
            // announces the length of the body it leaves out.
            const qint64 length = r.stream ? r.streamLength : r.body.size();
            if (length >= 0)
                head += "Content-Length: " + QByteArray::number(length) + "\r\n";
        }
        head += "Connection: close\r\n\r\n";
        // Turned into a limit on the whole reply, which is possible only now that the head is
        // complete: a head of 120 bytes and `closeAfterBody` 10 give 130. It replaces any
        // `closeAfter` set directly.
        if (r.closeAfterBody >= 0 && m_request.method != "HEAD")
            m_response.closeAfter = head.size() + r.closeAfterBody;
        m_pending = head;
        if (!r.stream && m_request.method != "HEAD")
            m_pending += r.body;
        m_streaming = r.stream && m_request.method != "HEAD";
        m_phase = Phase::Writing;
        // The write budget starts at zero, so with a rate set the pump() below sends nothing and
        // the first bytes leave on the first tick.
        if (r.writeRate > 0)
            m_tick.start();
        pump();
    }

    // Bytes written but not yet sent. A TLS socket encrypts at once and keeps the
    // result in a queue of its own, which bytesToWrite() leaves out.
    qint64 queuedBytes() const
    {
        const auto* tls = qobject_cast<const QSslSocket*>(m_socket);
        return m_socket->bytesToWrite() + (tls ? tls->encryptedBytesToWrite() : 0);
    }

    // Writes while the socket's queue has room, within the rate and the close limit.
    void pump()
    {
        if (m_phase != Phase::Writing)
            return;
        while (queuedBytes() < WriteQueueLimit) {
            // The generator is asked only once the previous piece is used up, so at most one piece
            // waits here. The offset it receives counts the bytes it has already returned.
            if (m_pending.isEmpty() && m_streaming) {
                m_pending = m_response.stream(m_streamOffset);
                m_streamOffset += m_pending.size();
                if (m_pending.isEmpty())
                    m_streaming = false;
            }
            // Everything was handed to the socket. disconnectFromHost() still sends what is
            // queued, whereas abort() would discard it. As this comes before the stall check, a
            // `stallAfter` at or past the end of the reply never causes a hang.
            if (m_pending.isEmpty()) {
                m_phase = Phase::Done;
                m_tick.stop();
                m_socket->disconnectFromHost();
                return;
            }
            qint64 count = std::min<qint64>(m_pending.size(), WriteChunk);
            if (m_response.writeRate > 0) {
                if (m_writeBudget <= 0)
                    return;
                count = std::min(count, m_writeBudget);
            }
            // Trims the write so that the limit is met exactly: with `closeAfter` 130 and 120
            // bytes written, at most 10 more go out.
            if (m_response.closeAfter > 0)
                count = std::min(count, m_response.closeAfter - m_written);
            if (m_response.stallAfter >= 0) {
                // A limit of zero hangs before the status line. Otherwise the count is trimmed
                // below, so that a later round arrives here with exactly `stallAfter` bytes
                // written.
                if (m_written >= m_response.stallAfter) {
                    m_phase = Phase::Handling; // hang: write nothing more, keep the line open
                    m_tick.stop();
                    m_stalled.start();
                    return;
                }
                count = std::min(count, m_response.stallAfter - m_written);
            }
            const qint64 written = m_socket->write(m_pending.constData(), count);
            if (written <= 0) {
                m_socket->abort();
                return;
            }
            m_pending.remove(0, written);
            m_written += written;
            if (m_response.writeRate > 0)
                m_writeBudget -= written;
            if (m_response.closeAfter > 0 && m_written >= m_response.closeAfter) {
                // Cut the reply short: flush what was written, then drop the line.
                m_phase = Phase::Done;
                m_tick.stop();
                // flush() may emit bytesWritten and so call pump() again; the phase is already
                // Done, so nothing is added past the cut.
                m_socket->flush();
                m_socket->abort();
                return;
            }
        }
    }

    void onTick()
    {
        if (m_phase == Phase::Body) {
            qint64 rate = 0;
            {
                std::lock_guard lock(m_shared.mutex);
                rate = m_shared.readRate;
            }
            // The budget is set anew, not added to, so unused allowance does not build up into a
            // burst. 100000 bytes per second give 2000 per tick. The minimum of 1 keeps very low
            // rates moving, so the slowest real rate is about 50 bytes per second.
            if (rate > 0)
                m_readBudget = std::max<qint64>(1, rate * ThrottleTickMs / 1000);
            readBody();
        } else if (m_phase == Phase::Writing) {
            m_writeBudget = std::max<qint64>(1, m_response.writeRate * ThrottleTickMs / 1000);
            pump();
        } else {
            // Neither reading nor writing: the timer stops itself, and startReply() starts it
            // again for a throttled reply.
            m_tick.stop();
        }
    }

    // Runs when the socket disconnects, whichever side caused it. A peer that leaves during the
    // head leaves no record; one that leaves during the body is recorded as incomplete, and no
    // handler is called.
    void finish()
    {
        if (m_finished)
            return;
        if (m_phase == Phase::Body) {
            // The peer went away before the announced body arrived.
            m_request.complete = false;
            closeDigest();
            m_shared.recordRequest(m_request);
        }
        m_phase = Phase::Done;
        m_tick.stop();
        m_stalled.stop();
        m_finished = true;
        m_shared.connectionCount(-1);
        // Deletion must wait for the event loop, because this runs inside a signal of the socket,
        // which is a child of this object, and often inside pump() or readSome() as well.
        deleteLater();
    }

    QTcpSocket* m_socket;
    SharedState& m_shared;
    Phase m_phase = Phase::Head;
    QByteArray m_head;
    FakeRequest m_request;
    qint64 m_bodyExpected = 0;
    EVP_MD_CTX* m_md5 = nullptr;
    uLong m_crc = 0;
    qint64 m_readBudget = 0;
    FakeResponse m_response;
    QByteArray m_pending;
    bool m_streaming = false;
    qint64 m_streamOffset = 0;
    qint64 m_written = 0;
    qint64 m_writeBudget = 0;
    QTimer m_tick;
    QTimer m_stalled; // runs the stall hook while this reply hangs
    quint64 m_serial = 0;
    bool m_finished = false;
};

// ---------------------------------------------------------------------------
// The listener, on the server thread

class Listener : public QTcpServer {
public:
    Listener(SharedState& shared, FakeServer::Tls tls, QObject* parent)
        : QTcpServer(parent), m_shared(shared), m_tls(tls)
    {
        if (tls == FakeServer::Tls::None)
            return;
        const TestCertificates& certs = TestCertificates::instance();
        const bool trusted = tls != FakeServer::Tls::Untrusted;
        // Built once here and applied to each accepted socket. LegacyOnly takes the trusted
        // certificate, so a client's refusal comes from the protocol version and not from the
        // certificate.
        m_ssl = QSslConfiguration::defaultConfiguration();
        m_ssl.setLocalCertificate(QSslCertificate(trusted ? certs.leafCertPem : certs.untrustedCertPem, QSsl::Pem));
        m_ssl.setPrivateKey(QSslKey(trusted ? certs.leafKeyPem : certs.untrustedKeyPem, QSsl::Ec, QSsl::Pem));
        // No certificate is asked of the client.
        m_ssl.setPeerVerifyMode(QSslSocket::VerifyNone);
        if (tls == FakeServer::Tls::LegacyOnly) {
            // Deprecated for clients, which is what the tests check they refuse.
            QT_WARNING_PUSH
            QT_WARNING_DISABLE_DEPRECATED
            m_ssl.setProtocol(QSsl::TlsV1_1);
            QT_WARNING_POP
        }
    }

protected:
    // Takes the raw descriptor itself, so connections never enter QTcpServer's pending queue. They
    // are children of the anchor, beside the listener, and stop() deletes both through it.
    void incomingConnection(qintptr descriptor) override
    {
        if (m_tls == FakeServer::Tls::None) {
            auto* socket = new QTcpSocket;
            if (!socket->setSocketDescriptor(descriptor)) {
                delete socket;
                return;
            }
            new Connection(socket, m_shared, false, parent());
            return;
        }
        auto* socket = new QSslSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        // The configuration has to be in place before startServerEncryption(). The Connection is
        // made before the handshake too, so one that fails is still counted as accepted.
        socket->setSslConfiguration(m_ssl);
        new Connection(socket, m_shared, true, parent());
        // A failed handshake (the client distrusts the certificate) just closes.
        connect(socket, &QSslSocket::sslErrors, socket, [socket](const QList<QSslError>&) { socket->abort(); });
        socket->startServerEncryption();
    }

private:
    SharedState& m_shared;
    FakeServer::Tls m_tls;
    QSslConfiguration m_ssl;
};

// ---------------------------------------------------------------------------
// FakeServer

struct FakeServer::Impl {
    SharedState shared;
    Tls tls = Tls::None;
    QThread thread;
    QObject* anchor = nullptr; // lives on the server thread; parent of listener and connections
    // This and `listening` are written inside the constructor's blocking call and not changed
    // later, so they are read without the mutex.
    quint16 port = 0;
    bool listening = false;
};

FakeServer::FakeServer(Tls tls, quint16 port)
    : d(std::make_unique<Impl>())
{
    d->tls = tls;
    if (tls != Tls::None) {
        TestCertificates::instance(); // made here, not on the server thread
        QSslSocket::supportsSsl();    // loads the TLS back end before the first client waits on it
    }
    d->anchor = new QObject;
    // An object can be pushed to another thread only from the one it lives in, so this happens
    // here, while the anchor still belongs to the creating thread.
    d->anchor->moveToThread(&d->thread);
    d->thread.setObjectName(QStringLiteral("FakeServer"));
    d->thread.start();
    // The listener is created on the server thread because a child must live in its parent's
    // thread. Blocking until it has run means port() and isListening() are settled when the
    // constructor returns.
    QMetaObject::invokeMethod(d->anchor, [this, port] {
        auto* listener = new Listener(d->shared, d->tls, d->anchor);
        d->listening = listener->listen(QHostAddress::LocalHost, port);
        // With a requested port of 0 this is the one the system chose; if listening failed, it is
        // 0.
        d->port = listener->serverPort();
    }, Qt::BlockingQueuedConnection);
}

FakeServer::~FakeServer()
{
    stop();
    // Can be deleted from this thread because stop() has waited for the server thread to end.
    delete d->anchor;
}

// Must not be called from a handler or any other code on the server thread: a blocking call to
// one's own thread deadlocks. A second call, such as the destructor's after an explicit stop,
// returns at once.
void FakeServer::stop()
{
    if (!d->thread.isRunning())
        return;
    // Handlers and body generators run on the server thread only, so once this
    // blocking call has run there none runs again.
    QMetaObject::invokeMethod(d->anchor, [this] {
        // Works on a copy, since each deletion removes the child from the anchor's own list.
        const QList<QObject*> children = d->anchor->children();
        qDeleteAll(children);
    }, Qt::BlockingQueuedConnection);
    d->thread.quit();
    d->thread.wait();
}

bool FakeServer::isListening() const
{
    return d->listening;
}

quint16 FakeServer::port() const
{
    return d->port;
}

QString FakeServer::url(const QString& path) const
{
    // The path is filled in last, so percent escapes in it, such as %20, are not taken for place
    // markers.
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(d->tls == Tls::None ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(d->port)
        .arg(path);
}

void FakeServer::on(const QByteArray& method, const QByteArray& path, FakeHandler handler, Match match, int times)
{
    std::lock_guard lock(d->shared.mutex);
    d->shared.routes.push_back(Route{method, path, match, std::move(handler), times});
}

void FakeServer::reply(const QByteArray& method, const QByteArray& path, FakeResponse response, Match match, int times)
{
    // The route keeps the original and hands out a copy per request, so the changes a connection
    // makes to its response do not carry over to the next.
    on(method, path, [response = std::move(response)](const FakeRequest&) { return response; }, match, times);
}

void FakeServer::addHandler(const QByteArray& prefix, FakeHandler handler)
{
    std::lock_guard lock(d->shared.mutex);
    d->shared.prefixHandlers.emplace_back(prefix, std::move(handler));
}

void FakeServer::setCatchAll(FakeHandler handler)
{
    std::lock_guard lock(d->shared.mutex);
    d->shared.catchAll = std::move(handler);
}

// Requests whose handler was already fetched still finish with it.
void FakeServer::clearRoutes()
{
    std::lock_guard lock(d->shared.mutex);
    d->shared.routes.clear();
    d->shared.prefixHandlers.clear();
    d->shared.catchAll = nullptr;
}

void FakeServer::setBodyKeepLimit(qint64 bytes)
{
    std::lock_guard lock(d->shared.mutex);
    d->shared.keepLimit = bytes;
}

void FakeServer::setRecordedBodyLimit(qint64 bytes)
{
    std::lock_guard lock(d->shared.mutex);
    d->shared.recordedBodyLimit = bytes;
}

ScopedStallJumps::ScopedStallJumps(FakeServer& server, std::function<void(std::chrono::milliseconds)> jump)
    : m_server(server)
{
    // Each stall tick moves the clock a minute, so a deadline of 30 seconds passes on the first
    // tick.
    m_server.setWhileStalled([jump = std::move(jump)] { jump(std::chrono::minutes(1)); });
}

ScopedStallJumps::~ScopedStallJumps()
{
    // Taking the lock waits for a running hook, so `jump` is not called after this returns and may
    // refer to locals of the test. The hook is cleared, not put back to an earlier one, so these
    // scopes do not nest.
    m_server.setWhileStalled({});
}

void FakeServer::setWhileStalled(std::function<void()> hook)
{
    std::lock_guard lock(d->shared.mutex);
    d->shared.whileStalled = std::move(hook);
}

void FakeServer::setDateClock(std::function<QDateTime()> clock)
{
    std::lock_guard lock(d->shared.mutex);
    d->shared.date = std::move(clock);
}

void FakeServer::sendDate()
{
    setDateClock([] { return QDateTime::currentDateTimeUtc(); });
}

void FakeServer::setReadRate(qint64 bytesPerSecond)
{
    std::lock_guard lock(d->shared.mutex);
    d->shared.readRate = bytesPerSecond;
}

std::vector<FakeRequest> FakeServer::requests() const
{
    std::lock_guard lock(d->shared.mutex);
    return d->shared.record;
}

int FakeServer::requestCount() const
{
    std::lock_guard lock(d->shared.mutex);
    return int(d->shared.record.size());
}

FakeRequest FakeServer::lastRequest() const
{
    std::lock_guard lock(d->shared.mutex);
    return d->shared.record.empty() ? FakeRequest() : d->shared.record.back();
}

void FakeServer::clearRequests()
{
    std::lock_guard lock(d->shared.mutex);
    d->shared.record.clear();
}

// Counts what the record holds now, so after clearRequests() the count starts from zero again. A
// request cut off during its body counts too.
bool FakeServer::waitForRequests(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->shared.mutex);
    return d->shared.changed.wait_for(lock, timeout, [&] { return int(d->shared.record.size()) >= count; });
}

int FakeServer::connectionCount() const
{
    std::lock_guard lock(d->shared.mutex);
    // The newest serial doubles as the number accepted so far; it does not drop when connections
    // close.
    return int(d->shared.connections);
}

int FakeServer::connectionsOnceAtLeast(int count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->shared.mutex);
    // The lock is held again once the wait ends, so the count returned is the one the condition
    // was tested on and may exceed `count`.
    return d->shared.changed.wait_for(lock, timeout, [&] { return int(d->shared.connections) >= count; })
               ? int(d->shared.connections)
               : -1;
}

int FakeServer::openConnections() const
{
    std::lock_guard lock(d->shared.mutex);
    return d->shared.openConnections;
}

// Also true at once if no client has connected yet, so wait for the request or connection first
// when that matters.
bool FakeServer::waitForNoConnections(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(d->shared.mutex);
    return d->shared.changed.wait_for(lock, timeout, [&] { return d->shared.openConnections == 0; });
}

quint16 FakeServer::refusedPort()
{
    // A socket bound to the port but never listening: connections to it are refused,
    // and no other program (another test running beside this one) can take the port.
    static const quint16 port = [] {
        // SOCK_CLOEXEC keeps programs started by the test from inheriting the descriptor.
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Port 1 is the fallback when no socket can be reserved.
        if (fd < 0)
            return quint16(1);
        // Zeroed, so the port is 0 and bind() picks a free one; getsockname() then reads back
        // which.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ::close(fd);
            return quint16(1);
        }
        return quint16(ntohs(address.sin_port)); // the socket stays open for the process
    }();
    return port;
}

} // namespace testsupport
