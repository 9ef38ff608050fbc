/*
 * Carries one HTTP exchange over libcurl on the caller's thread. A request starts in modeOpened,
 * where headers and time-outs are set; SendRequest configures the handles and moves it to
 * modeSent, Write feeds the body, ReceiveResponse waits for the final headers, and Read or
 * ReadString drains the reply. The blocking calls run WhxTransfer::drive, which pumps libcurl
 * until a condition holds, while the callbacks it triggers move bytes and set flags in the shared
 * WhxTransfer. A failure there frees the handles and stays recorded, so later blocking calls throw
 * the same number.
 */
#include "WHXHttpFile.h"
#include "WHXClient.h"

#include "platform/Clock.h"
#include "platform/CurlCommon.h"
#include "platform/HttpRequest.h"
#include "platform/Proxy.h"

#include <QUrl>

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <vector>

using std::chrono::milliseconds;

namespace {

// Unread response bytes summed over all transfers, atomic because requests may run on different
// threads. onWrite adds; consume and release subtract. Dropping bytes from rx without
// removeBuffered would leave the sum too high for good.
std::atomic<std::size_t> g_bytesBuffered{0};
std::atomic<std::size_t> g_peakBytesBuffered{0};

void addBuffered(std::size_t bytes)
{
    const std::size_t now = g_bytesBuffered.fetch_add(bytes) + bytes;
    std::size_t peak = g_peakBytesBuffered.load();
    // A failed exchange reloads `peak`, so the loop ends either when `now` is stored or when
    // another thread has already recorded a value at least as high.
    while (now > peak && !g_peakBytesBuffered.compare_exchange_weak(peak, now)) {
    }
}

void removeBuffered(std::size_t bytes)
{
    g_bytesBuffered.fetch_sub(bytes);
}

uint32_t errorFromCurl(CURLcode code)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: // our URLs are http(s): this is a reply that is not HTTP
        return WHX_ERROR_INVALID_SERVER_RESPONSE;
    case CURLE_OUT_OF_MEMORY:
        return WHX_ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_ABORTED_BY_CALLBACK:
        return WHX_ERROR_OPERATION_CANCELLED;
    default:
        return uint32_t(platform::HttpError::fromCurlCode(int(code)));
    }
}

} // namespace

// One request on libcurl, driven on the caller's thread: an easy handle under a
// private multi handle. Upload: the read callback takes bytes straight from the
// caller's Write() buffer and pauses when it is used up. Download: the write
// callback fills a bounded buffer and pauses when it is full; Read() drains it.
struct WhxTransfer {
    ~WhxTransfer() { release(); }

    // Request set-up.
    QByteArray url, verb, userAgent, user, password;
    std::vector<std::pair<QByteArray, QByteArray>> requestHeaders;
    milliseconds resolveTimeout{0}, connectTimeout, sendTimeout, receiveTimeout;
    std::int64_t deadline = 0; // Clock ticks; 0: none

    // libcurl handles.
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;

    // Progress.
    bool started = false;
    // Set by onPrereq; SendRequest waits for it.
    bool connected = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    uint32_t failure = 0; // sticky once the request failed
    QString caFile;       // the trust anchors the request was set up with (the setting)
    platform::LocalFailure local; // what the request could not do on this computer
    uint64_t progress = 0; // bytes moved either way; the idle deadlines watch it
    const std::atomic<bool>* cancel = nullptr; // set from another thread: stop waiting

    // Upload side: the caller's bytes not yet taken.
    bool bodyMode = false;
    uint64_t announced = 0;
    // Counts what onRead handed to libcurl, not what Write was called with. Write keeps it from
    // passing `announced`, and onRead ends the body when the two meet.
    uint64_t written = 0;
    // Borrowed from the caller of Write and valid only during that call, which is why Write does
    // not return normally before sourceLength is 0.
    const char* source = nullptr;
    std::size_t sourceLength = 0;
    bool sendPaused = false;

    // Download side.
    std::vector<char> rx;
    // Bytes of rx before this index are already consumed; they stay in place until onWrite erases
    // them or consume empties the buffer.
    std::size_t rxPos = 0;
    bool recvPaused = false;
    bool headersDone = false;
    long status = 0;
    std::vector<std::pair<QByteArray, QByteArray>> responseHeaders;

    std::size_t available() const { return rx.size() - rxPos; }

    void release()
    {
        // The order matters: the easy handle leaves the multi handle before either is cleaned up,
        // and the header list goes last because libcurl uses it without copying it. A second call,
        // such as the destructor's after Close, finds null handles and an empty buffer.
        if (multi && easy)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        if (headerList)
            curl_slist_free_all(headerList);
        easy = nullptr;
        multi = nullptr;
        headerList = nullptr;
        // Has to come before rx is cleared, since available() is computed from rx and would then
        // give 0.
        removeBuffered(available());
        rx.clear();
        rx.shrink_to_fit();
        rxPos = 0;
        source = nullptr;
        sourceLength = 0;
    }

    // Ends the request after a failure: the connection is dropped and every later
    // call fails with the same number.
    [[noreturn]] void fail(uint32_t error, uintptr_t context)
    {
        // Called from the driving code and not from the callbacks, because libcurl's handles must
        // not be freed while one of their callbacks is running.
        failure = error;
        release();
        throw CWHXInternetException(error, context, local);
    }

    // ---- libcurl callbacks ----

    static size_t onRead(char* buffer, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<WhxTransfer*>(self);
        // Returning 0 tells libcurl the body is complete, so it is right only when all announced
        // bytes were taken. With 100 announced and 60 written the upload pauses; a further Write
        // of 40 resumes it, and the next call at 100 returns 0.
        if (t->sourceLength == 0) {
            if (t->written >= t->announced)
                return 0;
            t->sendPaused = true;
            return CURL_READFUNC_PAUSE;
        }
        const std::size_t n = std::min(size * count, t->sourceLength);
        std::memcpy(buffer, t->source, n);
        t->source += n;
        t->sourceLength -= n;
        t->written += n;
        t->progress += n;
        return n;
    }

    static size_t onWrite(char* data, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<WhxTransfer*>(self);
        const std::size_t n = size * count;
        const std::size_t held = t->available();
        // Accept a chunk into an empty buffer whatever its size (libcurl hands at most
        // CURL_MAX_WRITE_SIZE), else only while it fits under the cap.
        if (held > 0 && held + n > CWHXInternetFile::kReadBufferCap) {
            // A callback cannot take part of a chunk, so the whole of it is refused and libcurl
            // delivers it again once receiving resumes. With 250 KiB unread, a 16 KiB chunk would
            // make 266 KiB, above the 256 KiB cap, and pauses the download.
            t->recvPaused = true;
            return CURL_WRITEFUNC_PAUSE;
        }
        // Moves the unread bytes to the front before appending; otherwise consumed bytes would
        // pile up and rx would outgrow the room reserved in SendRequest.
        if (t->rxPos > 0) {
            t->rx.erase(t->rx.begin(), t->rx.begin() + std::ptrdiff_t(t->rxPos));
            t->rxPos = 0;
        }
        t->rx.insert(t->rx.end(), data, data + n);
        addBuffered(n);
        t->progress += n;
        return n;
    }

    static size_t onHeader(char* data, size_t size, size_t count, void* self)
    {
        auto* t = static_cast<WhxTransfer*>(self);
        const std::size_t n = size * count;
        t->progress += n;
        // libcurl passes one header line per call with its line end; trimming turns the blank line
        // that closes the headers into an empty one.
        const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
        if (line.startsWith("HTTP/")) {
            // A new response (after an interim 1xx one): start over.
            t->responseHeaders.clear();
            t->headersDone = false;
            const QList<QByteArray> parts = line.split(' ');
            // "HTTP/1.1 200 OK" gives 200. A status line without a number gives 0, so the blank
            // line after it does not count as the end of the headers.
            t->status = parts.size() > 1 ? parts.at(1).toLong() : 0;
        } else if (line.isEmpty()) {
            // An interim reply such as 100 leaves headersDone false, and the waits go on to the
            // final response.
            if (t->status >= 200)
                t->headersDone = true;
        } else {
            // Splitting at the first colon keeps later ones in the value, as in a URL with a port.
            // Repeated names stay separate entries, which QueryInfoHeader joins.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0)
                t->responseHeaders.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
        }
        return n;
    }

    // libcurl calls this when the connection stands, TLS handshake included, and before it sends
    // the request.
    static int onPrereq(void* self, char*, char*, int, int)
    {
        static_cast<WhxTransfer*>(self)->connected = true;
        return CURL_PREREQFUNC_OK;
    }

    // ---- driving ----

    void collect()
    {
        int left = 0;
        // curl_multi_perform does not return a transfer's own error; the result arrives only as a
        // message here. The multi handle holds a single easy handle, so a DONE message always
        // belongs to this request.
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg == CURLMSG_DONE) {
                done = true;
                result = message->data.result;
            }
        }
    }

    // Runs the transfer until `until()` holds or the transfer ends. `idle` (> 0) is
    // the longest time without any byte moving; past it the request fails with
    // 12002. A transfer that ended with an error throws. The stop of the thread
    // that drives it (whichever made the request) and the process's end end the
    // wait (the loop looks at least every 100 ms).
    template<typename Until>
    void drive(Until until, milliseconds idle, uintptr_t context)
    {
        const platform::HttpCancel atStop;
        platform::Clock& clock = platform::Clock::instance();
        // The idle clock starts afresh on each call, so time the caller spends between two calls
        // does not count as silence on the connection.
        QDateTime lastProgress = clock.now();
        uint64_t seen = progress;
        for (;;) {
            // Tested before cancellation and the end of the transfer, so a condition that already
            // holds succeeds even if the request was cancelled or has finished meanwhile.
            if (until())
                return;
            if ((cancel && cancel->load()) || atStop.cancelled())
                fail(WHX_ERROR_OPERATION_CANCELLED, context);
            if (done) {
                if (result != CURLE_OK) {
                    // Must run before fail(), which frees the easy handle this call examines and
                    // copies `local` into the exception.
                    platform::keepTransferFailure(easy, int(result), caFile, local);
                    fail(errorFromCurl(result), context);
                }
                // A transfer that ended well returns even though `until()` does not hold. Callers
                // that depend on the condition must test it again, as Write, ReceiveResponse and
                // fill do.
                return;
            }
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK)
                fail(WHX_ERROR_INTERNAL_ERROR, context);
            collect();
            // Goes back to the top instead of sleeping in the poll, so success, cancellation and
            // failure are all settled in one place.
            if (until() || done)
                continue;

            const QDateTime now = clock.now();
            if (progress != seen) {
                seen = progress;
                lastProgress = now;
            }
            int waitMs = 100;
            if (idle.count() > 0) {
                const qint64 quiet = lastProgress.msecsTo(now);
                if (quiet >= idle.count())
                    fail(WHX_ERROR_TIMEOUT, context);
                // Shortens the sleep so the time-out is noticed when due: with a limit of 30000 ms
                // and 29950 ms of quiet, the loop waits 50 ms instead of 100.
                waitMs = int(std::min<qint64>(waitMs, idle.count() - quiet));
            }
            if (deadline > 0) {
                // Ticks are used as milliseconds here. Unlike the idle limit, moving bytes do not
                // push this bound back.
                const std::int64_t left = deadline - clock.ticks();
                if (left <= 0)
                    fail(WHX_ERROR_TIMEOUT, context);
                waitMs = int(std::min<std::int64_t>(waitMs, left));
            }
            // curl_multi_poll sleeps even when libcurl has no socket to watch, which keeps the
            // loop from spinning; socket activity ends the sleep early.
            if (curl_multi_poll(multi, nullptr, 0, std::max(waitMs, 1), nullptr) != CURLM_OK)
                fail(WHX_ERROR_INTERNAL_ERROR, context);
        }
    }

    void setPause(uintptr_t context)
    {
        // curl_easy_pause sets both directions at once, so the mask must repeat a pause that is to
        // stay. Resuming the upload with a bare 0 would also restart a download held back by a
        // full buffer.
        const int mask = (sendPaused ? CURLPAUSE_SEND : 0) | (recvPaused ? CURLPAUSE_RECV : 0);
        if (curl_easy_pause(easy, mask) != CURLE_OK)
            fail(WHX_ERROR_CONNECTION_ERROR, context);
    }

    // Makes response-body bytes available; false at the end of the body.
    bool fill(uintptr_t context)
    {
        if (available() > 0)
            return true;
        if (!headersDone)
            drive([this] { return headersDone; }, receiveTimeout, context);
        if (recvPaused) {
            // Cleared before the call because curl_easy_pause may deliver the held chunk through
            // onWrite at once, and onWrite may set the flag again. Clearing it afterwards would
            // lose that new pause and stall the download.
            recvPaused = false;
            setPause(context);
        }
        drive([this] { return available() > 0; }, receiveTimeout, context);
        // Still empty here means the transfer ended well with no bytes left, the end of the body.
        // Bytes that arrived before an error are handed out first, as drive is not entered while
        // any are unread.
        return available() > 0;
    }

    void consume(std::size_t n)
    {
        rxPos += n;
        removeBuffered(n);
        // Clearing keeps the capacity, so the next chunk goes to the start of the same storage
        // with nothing to move.
        if (rxPos == rx.size()) {
            rx.clear();
            rxPos = 0;
        }
    }
};

// ---- CWHXInternetFile ----

CWHXInternetFile::CWHXInternetFile(uintptr_t context, const QString& serverName, const QString& object)
    : m_transfer(std::make_unique<WhxTransfer>()), m_openMode(modeOpened), m_dwContext(context),
      m_strServerName(serverName), m_strFileName(object)
{
}

// Defined here because the header only declares WhxTransfer, and deleting through unique_ptr needs
// the complete type.
CWHXInternetFile::~CWHXInternetFile()
{
    m_transfer.reset();
}

std::size_t CWHXInternetFile::BytesBuffered()
{
    return g_bytesBuffered.load();
}

std::size_t CWHXInternetFile::PeakBytesBuffered()
{
    return g_peakBytesBuffered.load();
}

void CWHXInternetFile::ResetPeakBytesBuffered()
{
    // Restarts from the current sum and not from zero, as bytes already buffered belong to the new
    // peak too.
    g_peakBytesBuffered.store(g_bytesBuffered.load());
}

void CWHXInternetFile::Fail(uint32_t error) const
{
    // Unlike WhxTransfer::fail, this neither frees the handles nor records the failure, so a call
    // made in the wrong state leaves the request usable.
    throw CWHXInternetException(error, m_dwContext, m_transfer->local);
}

void CWHXInternetFile::RequireOpen() const
{
    // Checked first, so a request that failed and was then closed reports the invalid handle and
    // not its old failure.
    if (m_openMode == modeClosed)
        Fail(WHX_ERROR_INVALID_HANDLE);
    if (m_transfer->failure != 0)
        Fail(m_transfer->failure);
}

std::size_t CWHXInternetFile::Read(void* buffer, std::size_t count)
{
    RequireOpen();
    if (m_openMode != modeSent)
        Fail(WHX_ERROR_INVALID_HANDLE);
    WhxTransfer& t = *m_transfer;
    auto* out = static_cast<char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        if (t.available() == 0) {
            // Bytes already read are returned before a failure is reported.
            try {
                if (!t.fill(m_dwContext))
                    break;
            } catch (const CWHXInternetException&) {
                // Nothing is lost by swallowing the exception, because the failure is recorded in
                // the transfer. If 600 of 1000 bytes came before the connection broke, this call
                // returns 600 and the next one throws. A short count is therefore no proof that
                // the body ended; only 0 is.
                if (total > 0)
                    break;
                throw;
            }
        }
        const std::size_t n = std::min(count - total, t.available());
        std::memcpy(out + total, t.rx.data() + t.rxPos, n);
        t.consume(n);
        total += n;
    }
    return total;
}

void CWHXInternetFile::Write(const void* buffer, std::size_t count)
{
    RequireOpen();
    if (m_openMode != modeSent)
        Fail(WHX_ERROR_INVALID_HANDLE);
    if (count == 0)
        return;
    WhxTransfer& t = *m_transfer;
    // With 100 bytes announced and 80 written, a Write of 30 throws before any of it is sent, and
    // the remaining 20 can still be written.
    if (!t.bodyMode || t.written + count > t.announced)
        Fail(WHX_ERROR_INVALID_PARAMETER); // more bytes than SendRequest announced
    // Set before the pause is lifted, so onRead finds bytes when libcurl next asks.
    t.source = static_cast<const char*>(buffer);
    t.sourceLength = count;
    if (t.sendPaused) {
        t.sendPaused = false;
        t.setPause(m_dwContext);
    }
    // Ends when libcurl has taken the bytes, which is not yet receipt by the server; the last of
    // them may go out while ReceiveResponse drives the transfer.
    t.drive([&t] { return t.sourceLength == 0; }, t.sendTimeout, m_dwContext);
    if (t.sourceLength != 0) {
        // The server ended the exchange before taking the whole body.
        t.fail(WHX_ERROR_CONNECTION_ERROR, m_dwContext);
    }
    t.source = nullptr;
}

void CWHXInternetFile::WriteString(const QString& text)
{
    // Counts towards the announced length in UTF-8 bytes, not characters: "é" takes two.
    const QByteArray bytes = text.toUtf8();
    Write(bytes.constData(), std::size_t(bytes.size()));
}

bool CWHXInternetFile::ReadString(QString& line)
{
    line.clear();
    RequireOpen();
    if (m_openMode != modeSent)
        Fail(WHX_ERROR_INVALID_HANDLE);
    WhxTransfer& t = *m_transfer;
    // Gathers raw bytes and decodes them once at the end, since a multi-byte character may be
    // split between two fills.
    QByteArray bytes;
    bool any = false;
    for (;;) {
        if (!t.fill(m_dwContext))
            break;
        // Tells an empty line from the end of the body: "a\r\n\r\n" yields "a", then an empty line
        // with true, then false.
        any = true;
        const char* begin = t.rx.data() + t.rxPos;
        const char* end = begin + t.available();
        const char* lf = static_cast<const char*>(std::memchr(begin, '\n', std::size_t(end - begin)));
        const char* stop = lf ? lf : end;
        for (const char* p = begin; p != stop; ++p) {
            if (*p != '\r')
                bytes.append(*p);
        }
        // Takes the LF along without returning it: from "ab\nc" three bytes are consumed and "c"
        // stays for the next read.
        t.consume(std::size_t(stop - begin) + (lf ? 1 : 0));
        if (lf)
            break;
    }
    line = QString::fromUtf8(bytes);
    return any;
}

uint64_t CWHXInternetFile::GetLength() const
{
    if (m_openMode != modeSent || m_transfer->failure != 0 || !m_transfer->easy)
        return 0;
    WhxTransfer& t = *m_transfer;
    // With nothing buffered, one non-blocking step lets libcurl pick up what the socket already
    // holds. An error found here is not thrown; collect() stores it and the next drive reports it.
    if (t.available() == 0 && t.started && !t.done && !t.recvPaused) {
        int running = 0;
        curl_multi_perform(t.multi, &running);
        t.collect();
    }
    return t.available();
}

void CWHXInternetFile::Flush()
{
    RequireOpen();
}

void CWHXInternetFile::Close()
{
    // Frees the handles and unread bytes but keeps the status and response headers, so the
    // QueryInfo calls still answer after Close.
    if (m_transfer)
        m_transfer->release();
    m_openMode = modeClosed;
}

void CWHXInternetFile::Abort()
{
    Close();
    m_strFileName.clear();
}

// ---- CWHXHttpFile ----

CWHXHttpFile::CWHXHttpFile(const CWHXHttpConnection& connection, const QString& verb, const QString& object, bool secure)
    : CWHXInternetFile(connection.GetContext(), connection.GetServerName(), object),
      m_strObject(object), m_strVerb(verb), m_secure(secure)
{
    WhxTransfer& t = *m_transfer;
    QString host = connection.GetServerName();
    // An IPv6 address needs brackets in a URL, or its colons would be read as the port separator:
    // "::1" becomes "[::1]".
    if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    QString path = object;
    if (!path.startsWith(QLatin1Char('/')))
        path.prepend(QLatin1Char('/'));
    // The path is inserted last because each arg() call replaces place markers in the text built
    // so far; an encoded "%20" in the path would be taken for one by a later call.
    t.url = QStringLiteral("%1://%2:%3%4")
                .arg(secure ? QStringLiteral("https") : QStringLiteral("http"), host)
                .arg(connection.GetPort())
                .arg(path)
                .toUtf8();
    t.verb = verb.toUtf8();
    // Copied like the other connection data, so the request holds no pointer to the connection or
    // session after construction.
    t.userAgent = connection.GetSession()->GetUserAgent().toUtf8();
    // Basic credentials only when both are set; they go to this connection's own
    // host only (redirects are never followed).
    if (!connection.GetUserName().isEmpty() && !connection.GetPassword().isEmpty()) {
        t.user = connection.GetUserName().toUtf8();
        t.password = connection.GetPassword().toUtf8();
    }
    platform::Clock& clock = platform::Clock::instance();
    t.resolveTimeout = milliseconds(0);
    t.connectTimeout = clock.timeout(milliseconds(60000));
    t.sendTimeout = clock.timeout(milliseconds(30000));
    t.receiveTimeout = clock.timeout(milliseconds(30000));
}

CWHXHttpFile::~CWHXHttpFile()
{
    Close();
}

bool CWHXHttpFile::AddRequestHeaders(const QString& headers)
{
    if (m_openMode != modeOpened)
        return false;
    // Lines are gathered here first and applied only when all of them parse, so a malformed line
    // leaves the existing headers unchanged.
    std::vector<std::pair<QByteArray, QByteArray>> parsed;
    const QList<QByteArray> lines = headers.toUtf8().split('\n');
    for (QByteArray line : lines) {
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        const QByteArray name = line.left(colon).trimmed();
        if (name.isEmpty() || name.contains(' ') || name.contains('\r'))
            return false;
        parsed.emplace_back(name, line.mid(colon + 1).trimmed());
    }
    auto& list = m_transfer->requestHeaders;
    // Names match regardless of case. Setting "accept" after "Accept" keeps the first spelling and
    // position and changes the value; of two equal names in one call the last wins.
    for (auto& header : parsed) {
        auto same = std::find_if(list.begin(), list.end(), [&](const auto& existing) {
            return existing.first.compare(header.first, Qt::CaseInsensitive) == 0;
        });
        if (same != list.end())
            same->second = header.second;
        else
            list.push_back(std::move(header));
    }
    return true;
}

void CWHXHttpFile::SetTimeouts(milliseconds resolve, milliseconds connect, milliseconds send, milliseconds receive)
{
    // The first two values are read only by SendRequest, so changing them later has no effect; the
    // send and receive limits are read again by each blocking call.
    WhxTransfer& t = *m_transfer;
    t.resolveTimeout = resolve;
    t.connectTimeout = connect;
    t.sendTimeout = send;
    t.receiveTimeout = receive;
}

void CWHXHttpFile::SetDeadline(std::int64_t ticks)
{
    m_transfer->deadline = ticks;
}

void CWHXHttpFile::SetCancelFlag(const std::atomic<bool>* cancel)
{
    m_transfer->cancel = cancel;
}

void CWHXHttpFile::SendRequest(uint64_t totalLength)
{
    RequireOpen();
    if (m_openMode != modeOpened)
        Fail(WHX_ERROR_INVALID_HANDLE);
    WhxTransfer& t = *m_transfer;
    const uintptr_t context = m_dwContext;

    // Cleared first and saved right after curl_multi_init, since curl_easy_init may overwrite
    // errno before canWake receives it.
    errno = 0;
    t.multi = curl_multi_init();
    const int multiErrno = errno;
    t.easy = curl_easy_init();
    if (!t.multi || !t.easy)
        t.fail(WHX_ERROR_NOT_ENOUGH_MEMORY, context);
    CURL* easy = t.easy;

    const QString url = QString::fromUtf8(t.url);
    t.caFile = platform::caFileSetting();
    // Applied before the options below, so that where both set the same option the request's own
    // value wins.
    platform::applyCurlDefaults(easy, platform::proxyForUrl(QUrl(url)), t.caFile, m_secure, t.local);
    if (!platform::canWake(t.multi, multiErrno, t.local))
        t.fail(WHX_ERROR_CANNOT_CONNECT, context);

    curl_easy_setopt(easy, CURLOPT_URL, t.url.constData());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from resolving dot segments, so "/a/../b" is sent as given.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_0));
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L); // a proxy's CONNECT reply is not ours
    // Stops libcurl from using signals for its time-outs, which do not mix with a process of
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, t.userAgent.constData());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, long(kReceiveBufferSize));

    // Resolve and connect bound the set-up; send and receive are idle deadlines of
    // the drive loop. No limit on the whole transfer.
    if (t.connectTimeout.count() > 0)
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         long(t.connectTimeout.count() + std::max<long long>(t.resolveTimeout.count(), 0)));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 0L);

    if (!t.user.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(easy, CURLOPT_USERNAME, t.user.constData());
        curl_easy_setopt(easy, CURLOPT_PASSWORD, t.password.constData());
        curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
    }

    const QByteArray verb = t.verb.toUpper();
    // POST and PUT count as uploads even with no bytes to send; onRead then reports the end of the
    // body at once. Another verb becomes an upload when a length is given.
    t.bodyMode = totalLength > 0 || verb == "POST" || verb == "PUT";
    t.announced = t.bodyMode ? totalLength : 0;
    if (verb == "HEAD") {
        // Setting only the verb to HEAD would leave libcurl waiting for the body that
        // Content-Length describes.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (t.bodyMode) {
            curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(totalLength));
            curl_easy_setopt(easy, CURLOPT_READFUNCTION, &WhxTransfer::onRead);
            curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        }
        // CURLOPT_UPLOAD alone would send PUT; this puts the request's own verb in its place, in
        // the caller's spelling, as the upper-case copy serves only the comparisons.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, t.verb.constData());
    }
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &WhxTransfer::onWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &WhxTransfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &WhxTransfer::onPrereq);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);

    // curl_slist_append copies each text, so the temporary may go, but the list itself must live
    // until release().
    for (const auto& [name, value] : t.requestHeaders)
        t.headerList = curl_slist_append(t.headerList, (name + ": " + value).constData());
    // A name with nothing after its colon tells libcurl not to add that header itself.
    t.headerList = curl_slist_append(t.headerList, "Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);

    // Room for a full buffer plus one more chunk, so appending in onWrite does not reallocate.
    t.rx.reserve(kReadBufferCap + CURL_MAX_WRITE_SIZE);
    if (curl_multi_add_handle(t.multi, easy) != CURLM_OK)
        t.fail(WHX_ERROR_INTERNAL_ERROR, context);
    t.started = true;
    // Changed before the wait, so after a failed connect the headers can no longer be edited.
    m_openMode = modeSent;
    // Returns once the connection stands and the request goes out (its body, if
    // any, follows through Write()). libcurl's connect time-out bounds the set-up;
    // the idle deadlines start with the connection.
    t.drive([&t] { return t.connected; }, milliseconds(0), context);
}

void CWHXHttpFile::ReceiveResponse()
{
    RequireOpen();
    if (m_openMode != modeSent)
        Fail(WHX_ERROR_INVALID_HANDLE);
    WhxTransfer& t = *m_transfer;
    // If fewer bytes were written than announced, the upload stays paused, and this wait ends with
    // 12002 unless the server answers or ends the exchange first.
    t.drive([&t] { return t.headersDone; }, t.receiveTimeout, m_dwContext);
    if (!t.headersDone)
        t.fail(WHX_ERROR_INVALID_SERVER_RESPONSE, m_dwContext);
}

bool CWHXHttpFile::QueryInfoStatusCode(uint32_t& statusCode) const
{
    if (!m_transfer->headersDone || m_transfer->status <= 0)
        return false;
    statusCode = uint32_t(m_transfer->status);
    return true;
}

bool CWHXHttpFile::QueryInfoHeader(const QString& name, QString& value) const
{
    value.clear();
    if (!m_transfer->headersDone)
        return false;
    const QByteArray key = name.toLatin1();
    bool found = false;
    for (const auto& [header, text] : m_transfer->responseHeaders) {
        if (header.compare(key, Qt::CaseInsensitive) != 0)
            continue;
        // Depends on `found` and not on the text, so an empty first value still gets its
        // separator: "" and "b" give ", b".
        if (found)
            value += QStringLiteral(", ");
        value += QString::fromLatin1(text);
        found = true;
    }
    return found;
}

bool CWHXHttpFile::QueryContentLength(QString& contentLength) const
{
    return QueryInfoHeader(QStringLiteral("Content-Length"), contentLength);
}

QString CWHXHttpFile::GetFileURL() const
{
    QString url = m_secure ? QStringLiteral("https://") : QStringLiteral("http://");
    if (m_strServerName.isEmpty())
        return url;
    url += m_strServerName;
    if (!m_strObject.startsWith(QLatin1Char('/')) && !m_strObject.startsWith(QLatin1Char('\\')))
        url += QLatin1Char('/');
    return url + m_strObject;
}
