#pragma once

#include "support/EventWait.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace testsupport {

using FakeHeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// One request as the fake service received it.
struct FakeRequest {
    QByteArray method;
    QByteArray target;   // as on the request line (origin form, or absolute form via a proxy)
    QByteArray path;     // target up to '?' (still percent-encoded)
    QByteArray query;    // after '?', without it
    QByteArray version;  // "HTTP/1.0", "HTTP/1.1"
    FakeHeaderList headers; // in the order received, names as sent
    QByteArray body;     // the body when kept (see FakeServer::setBodyKeepLimit)
    bool bodyKept = true;
    qint64 bodySize = 0; // bytes received, kept or not
    quint32 bodyCrc32 = 0; // zlib crc32 of the whole body
    QByteArray bodyMd5;  // hex MD5 of the whole body
    bool complete = true; // false when the peer closed before the announced body arrived
    bool tls = false;

    // First header of that name (any case); empty when absent.
    QByteArray header(const QByteArray& name) const;
    // How many header lines carry that name (any case).
    int headerCount(const QByteArray& name) const;
    bool hasHeader(const QByteArray& name) const { return headerCount(name) > 0; }
};

// What the fake answers. Default: 200 with an empty body and Content-Length.
struct FakeResponse {
    int status = 200;
    QByteArray reason;          // empty: the usual phrase for the status
    FakeHeaderList headers;     // sent as given, after the status line
    QByteArray body;
    bool contentLength = true;  // add "Content-Length" (unless headers hold one)
    // Streamed body instead of `body`: called with the offset reached, returns the
    // next bytes; an empty result ends the body. Runs on the server thread and is
    // only called when the socket has room, so a huge body never sits in memory.
    std::function<QByteArray(qint64 offset)> stream;
    qint64 streamLength = -1;   // announced Content-Length of a stream (-1: none)

    std::chrono::milliseconds delay{0}; // wait before answering
    bool stall = false;         // never answer; keep the connection open
    qint64 closeAfter = -1;     // close the connection after this many bytes of the
                                // reply (status line included); 0: close at once
    qint64 closeAfterBody = -1; // close the connection after this many bytes of the
                                // body (the head goes out whole): a body cut short
    qint64 stallAfter = -1;     // stop sending after this many bytes of the reply and
                                // keep the connection open (a server that hangs mid-body)
    qint64 writeRate = 0;       // bytes per second (0: as fast as the peer reads)

    // Convenience makers.
    static FakeResponse text(int status, const QByteArray& body,
                             const QByteArray& contentType = "text/plain; charset=utf-8");
    static FakeResponse json(const QByteArray& body, int status = 200);
    static FakeResponse stalled();
    static FakeResponse dropped();        // close without a byte of reply
    // A streamed body of `length` pattern bytes (see patternBytes) with or without
    // Content-Length.
    static FakeResponse pattern(qint64 length, bool withContentLength = true);
};

// The deterministic bytes of a pattern body at [offset, offset + count).
QByteArray patternBytes(qint64 offset, qint64 count);
// zlib crc32 of the first `length` pattern bytes (computed in blocks).
quint32 patternCrc32(qint64 length);

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;
class FakeServer;

// For the scope: while `server` holds a reply back, `jump` (a test clock's) moves
// time a minute on every 20 ms, so the client's deadline for that reply passes at
// once however busy the machine is, and nothing else ever times out.
class ScopedStallJumps {
public:
    ScopedStallJumps(FakeServer& server, std::function<void(std::chrono::milliseconds)> jump);
    ~ScopedStallJumps();
    ScopedStallJumps(const ScopedStallJumps&) = delete;
    ScopedStallJumps& operator=(const ScopedStallJumps&) = delete;

private:
    FakeServer& m_server;
};

// An in-process loopback HTTP/1.0 server (plain or TLS) on its own thread, so
// blocking clients on the test thread work. Any method. Answers come from scripted
// routes (newest first), else prefix handlers (longest prefix first), else the
// catch-all handler, else 404. Every request is recorded. Handlers and stream
// generators run on the server thread: guard any state they share with the test.
// One request per connection; the connection closes after the reply.
class FakeServer {
public:
    enum class Tls { None, TestCa, Untrusted, LegacyOnly };
    enum class Match { Exact, Prefix };

    // Starts listening on 127.0.0.1:`port` (0: a free port). TestCa serves the
    // leaf certificate of TestCertificates (127.0.0.1, localhost); Untrusted a
    // self-signed one no test trusts; LegacyOnly the TestCa certificate over TLS 1.1
    // and nothing newer (a peer that still works only where OpenSSL's own settings
    // allow TLS 1.1 at all).
    explicit FakeServer(Tls tls = Tls::None, quint16 port = 0);
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    // Closes the listener and every connection and ends the server thread; no
    // handler runs afterwards. A fixture whose fakes are destroyed before its
    // server calls it first, so a request still being answered (one the client
    // gave up on) never reaches a destroyed fake.
    void stop();
    FakeServer& operator=(const FakeServer&) = delete;

    bool isListening() const;
    quint16 port() const;
    // "http(s)://127.0.0.1:<port>" followed by `path`.
    QString url(const QString& path = QStringLiteral("/")) const;
    QString origin() const { return url(QString()); }

    // Scripted answer for `method` (empty: any) and `path` (without the query).
    // `times` < 0: for every match; else used up after that many requests.
    void on(const QByteArray& method, const QByteArray& path, FakeHandler handler,
            Match match = Match::Exact, int times = -1);
    void reply(const QByteArray& method, const QByteArray& path, FakeResponse response,
               Match match = Match::Exact, int times = -1);
    // A back end: every request whose path starts with `prefix` (any method).
    void addHandler(const QByteArray& prefix, FakeHandler handler);
    // Answers whatever nothing else matched.
    void setCatchAll(FakeHandler handler);
    // Forgets routes, handlers and the catch-all (not the record).
    void clearRoutes();

    // Request bodies larger than this are not kept (only size, CRC and MD5), so an
    // upload of any size keeps memory flat. Default 16 MiB.
    void setBodyKeepLimit(qint64 bytes);
    // Bodies larger than this are handed to the handlers but left out of the
    // record (size, CRC and MD5 stay), so a long-running fake that takes gigabytes
    // of uploads keeps its record small. Default: no limit beyond the keep limit.
    void setRecordedBodyLimit(qint64 bytes);
    // Called on the server thread every 20 ms while a reply hangs (`stall`, or
    // `stallAfter` reached) on the newest connection, so a test clock can move time
    // on exactly while the server says nothing: the client's idle deadline then
    // passes at once, however busy the machine, and never while the server is only
    // slow. Empty: none. The hook runs under the server's lock: it must not call
    // back into the server.
    void setWhileStalled(std::function<void()> hook);
    // Every reply carries a `Date` header naming the moment `clock` gives when the
    // reply starts, unless the reply's own headers hold one. Runs on the server thread.
    // An empty function (the default: a bare wire for tests of the client's HTTP), or
    // an invalid moment, sends none (a server without a clock).
    void setDateClock(std::function<QDateTime()> clock);
    // The real time as the `Date` of every reply, as every origin server with a clock
    // sends it: each fake back end asks for it.
    void sendDate();
    // Throttles reading of request bodies (a slow reader); 0: unlimited. A rate of
    // -1 stops reading entirely (the peer's writes block once buffers are full).
    void setReadRate(qint64 bytesPerSecond);

    // Requests completed so far, in arrival order (stalled ones included).
    std::vector<FakeRequest> requests() const;
    int requestCount() const;
    FakeRequest lastRequest() const;
    void clearRequests();
    // Waits (pumping nothing; the server has its own thread) until `count`
    // requests are recorded; false on time-out.
    bool waitForRequests(int count, std::chrono::milliseconds timeout = kEventWait) const;
    // Connections currently open (e.g. to see that a client went away).
    int openConnections() const;
    // Connections accepted so far, a refused TLS handshake's too (it makes no request).
    int connectionCount() const;
    // The count of connections accepted once at least `count` were: the server
    // thread accepts a connection the client has already given up on only later, and
    // every one waiting then at once. -1 on time-out.
    int connectionsOnceAtLeast(int count, std::chrono::milliseconds timeout = kEventWait) const;
    // Waits until no connection is open; false on time-out.
    bool waitForNoConnections(std::chrono::milliseconds timeout = kEventWait) const;

    // A loopback port with nothing listening (connecting to it is refused).
    static quint16 refusedPort();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace testsupport
