#pragma once

#include "platform/Export.h"
#include "platform/LocalFailure.h"
#include "platform/Proxy.h"
#include "platform/StoppableThread.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace platform {

// WinHTTP error numbers that callers test for. A transport failure carries one of
// them: raised by a blocking send, or as the status of an asynchronous one.
namespace HttpError {
constexpr int Timeout = 12002;             // ERROR_WINHTTP_TIMEOUT
constexpr int InvalidUrl = 12005;          // ERROR_WINHTTP_INVALID_URL
constexpr int UnrecognizedScheme = 12006;  // ERROR_WINHTTP_UNRECOGNIZED_SCHEME
constexpr int NameNotResolved = 12007;     // ERROR_WINHTTP_NAME_NOT_RESOLVED
constexpr int IncorrectHandleState = 12019; // ERROR_WINHTTP_INCORRECT_HANDLE_STATE
constexpr int CannotConnect = 12029;       // ERROR_WINHTTP_CANNOT_CONNECT
constexpr int ConnectionError = 12030;     // ERROR_WINHTTP_CONNECTION_ERROR (aborted, reset)
constexpr int InvalidServerResponse = 12152; // ERROR_WINHTTP_INVALID_SERVER_RESPONSE
constexpr int SecureFailure = 12175;       // ERROR_WINHTTP_SECURE_FAILURE
constexpr int ResponseTooLarge = 12184;    // ERROR_WINHTTP_RESPONSE_DRAIN_OVERFLOW (reply over the caller's limit)

// The WinHTTP number for a libcurl result (a CURLcode value); 0 for CURLE_OK.
VELMORA_CORE_EXPORT int fromCurlCode(int curlCode);
// The system message of a WinHTTP number ("The operation timed out", ...).
VELMORA_CORE_EXPORT QString message(int winHttpError);
// HRESULT_FROM_WIN32 of a WinHTTP number (0x80070000 | number), as logs print it.
constexpr quint32 hresult(int winHttpError) { return 0x80070000u | (quint32(winHttpError) & 0xFFFFu); }
// Whether a request of the calling thread that failed with `winHttpError` was
// ended by a stop (see HttpCancel::stopReached()): no failure, told once at INFO and
// never sent again.
VELMORA_CORE_EXPORT bool endedAtStop(int winHttpError);
} // namespace HttpError

// The error object a blocking HttpRequest raises on a network failure (thrown by
// value inside the core library; the calling class catches it and turns it into
// its status code).
class VELMORA_CORE_EXPORT HttpRequestError : public std::exception {
public:
    HttpRequestError(int winHttpError, QString description, QString source = QStringLiteral("HttpRequest"));

    int code() const { return m_code; }              // WinHTTP number
    quint32 hresult() const { return HttpError::hresult(m_code); }
    const QString& message() const { return m_message; } // the system message of the number
    const QString& source() const { return m_source; }
    const QString& description() const { return m_description; } // what the transport said
    const char* what() const noexcept override { return m_what.constData(); }

private:
    int m_code;
    QString m_message;
    QString m_source;
    QString m_description;
    QByteArray m_what;
};

using HttpHeaderList = std::vector<std::pair<QByteArray, QByteArray>>;

// Ends a transfer in flight: cancel() from any thread, the stop of the thread the
// request belongs to, and the process's end, whatever thread made the request and
// whatever the request is. Every transport of the program (HttpRequest's, the
// file-transfer requests) waits through one, so no request outlives the stop of its
// thread or the process. The transport registers a waker that interrupts its wait;
// a cancel sets the flag and calls it.
class VELMORA_CORE_EXPORT HttpCancel {
public:
    // `owner`: the thread whose stop ends the transfer (the one making the request),
    // `processEnd`: the process's end. Default tokens for the one request sent past
    // its thread's stop on purpose, which its own limit ends.
    explicit HttpCancel(const StopToken& owner = StoppableThread::current(),
                        const StopToken& processEnd = StoppableThread::processEnd());
    HttpCancel(const HttpCancel&) = delete;
    HttpCancel& operator=(const HttpCancel&) = delete;

    void cancel();
    // Also once the program is being ended by a signal: no server that keeps
    // quiet holds its end (the transport looks at least once a second).
    bool cancelled() const;
    // Ended by a stop (the owner's, the process's end, a termination signal), not by
    // cancel().
    bool endedAtStop() const;
    // Installs (or, with an empty function, removes) the waker; runs it at once when
    // the transfer is already cancelled.
    void setWaker(std::function<void()> waker);

    // Whether a request the calling thread makes now ends at once: its stop was
    // asked (StoppableThread), the process is ending, or a termination signal came.
    static bool stopReached();

private:
    void stop();

    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_stopped{false};
    std::mutex m_mutex;
    std::function<void()> m_waker;
    // Last: a stop already requested cancels from the constructor.
    std::stop_callback<std::function<void()>> m_atOwnersStop;
    std::stop_callback<std::function<void()>> m_atProcessEnd;
};

// A piece of a reply body as it arrives (see HttpRequest::setResponseObserver).
// The first piece of each reply (a challenge or a redirect may come before the
// final one) has `newReply` set and no bytes.
struct HttpBodyChunk {
    bool newReply = false;
    int status = 0;
    QByteArray contentType;
    const char* data = nullptr;
    qsizetype size = 0;
};
using HttpBodyObserver = std::function<void(const HttpBodyChunk&)>;

// One exchange as HttpRequest hands it to its transport. Time-outs are the
// durations to apply (already shortened by the clock seam); zero means no limit.
struct HttpExchange {
    QByteArray method;          // any verb: GET, HEAD, PUT, POST, DELETE, PROPFIND, MKCOL, COPY, MOVE...
    QString url;
    std::optional<std::pair<QString, QString>> credentials; // user, password: only to answer a challenge
    HttpHeaderList headers;     // in the caller's order
    QByteArray body;
    std::chrono::milliseconds resolveTimeout{0};
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds sendTimeout{0};
    std::chrono::milliseconds receiveTimeout{0};
    // Clock::ticks() by which the whole exchange (redirects and the answer to a
    // challenge included) has ended, however slowly bytes keep coming; 0: none.
    std::int64_t deadline = 0;
    ProxySetting proxy;         // applied as given (empty proxy: direct)
    bool followRedirects = true; // same-origin redirects only; false: every redirect is the reply
    QString caFile;             // extra trust anchors; empty: the system's store
    qint64 maxResponseBytes = 0; // reply body bound (0: none); crossing it fails with ResponseTooLarge
    HttpBodyObserver bodyObserver; // sees the body as it arrives (transfer thread); may be empty
    bool keepBody = true;          // false: the body is only observed, not kept in the result
};

struct HttpExchangeResult {
    int error = 0;              // WinHTTP number of a transport failure; 0 when a reply came
    QString errorDescription;   // the transport's words for the failure
    int status = 0;             // HTTP status (a scripted transport may give >= 12000 here)
    QByteArray statusText;      // reason phrase
    HttpHeaderList headers;     // of the final reply, in order
    QByteArray body;
    bool bodyObserved = false;  // the transport handed the body to the exchange's observer
    bool authRetry = false;     // a 401 to credentials sent unasked: the challenge is worth answering
    LocalFailure localFailure;  // what the exchange could not do on this computer (see LocalFailure)
};

// The wire under HttpRequest. Production uses the libcurl transport; tests install
// a scripted one (see ScopedHttpTransport).
class VELMORA_CORE_EXPORT HttpTransport {
public:
    virtual ~HttpTransport();
    // Runs one exchange to its end on the calling thread (may be a worker thread).
    // Returns failures in the result; never throws.
    virtual HttpExchangeResult perform(const HttpExchange& exchange, HttpCancel& cancel) = 0;

    // The transport new HttpRequest objects use: the installed one, else libcurl's.
    static std::shared_ptr<HttpTransport> current();
    // Installs `transport` process-wide (nullptr restores libcurl's).
    static void install(std::shared_ptr<HttpTransport> transport);
    // The libcurl transport.
    static std::shared_ptr<HttpTransport> curl();
};

// Installs a transport for the lifetime of the scope.
class VELMORA_CORE_EXPORT ScopedHttpTransport {
public:
    explicit ScopedHttpTransport(std::shared_ptr<HttpTransport> transport) { HttpTransport::install(std::move(transport)); }
    ~ScopedHttpTransport() { HttpTransport::install(nullptr); }
    ScopedHttpTransport(const ScopedHttpTransport&) = delete;
    ScopedHttpTransport& operator=(const ScopedHttpTransport&) = delete;
};

// An HTTP request in the manner of a server-side XMLHTTP request object: open,
// headers, time-outs, send, then status, headers and text of the reply.
//
// Blocking mode (async = false): send() holds the calling thread until the reply
// is complete; a network failure raises HttpRequestError.
// Asynchronous mode: send() returns at once; the transfer runs on one of the
// threads the process keeps for transfers (HttpRequestThreads) and its completion
// (readyState Completed, then the ready-state handler) is delivered on the SENDING
// thread through its CompletionQueue: by its Qt event loop when it runs one, else
// when it pumps (CompletionQueue::pump() or pumpUntil(), which every synchronous
// wait uses), so any thread can send and wait. A network failure completes with the
// WinHTTP number as status() and an empty reply.
//
// Credentials given to open() only answer a server's challenge (any scheme libcurl
// knows); they are not sent when the caller set an Authorization header itself.
// Redirects are followed only to the same scheme, host and port; any other
// redirect is the reply. Certificates are always verified (against the CaFile
// setting's certificates when it is set, else the system's store). The proxy
// comes from the environment unless setProxy() is called.
//
// A request ends at the stop of the thread that sent it (StoppableThread) and at
// the process's end, whichever thread sent it: a blocking send then raises
// HttpRequestError(12030), an asynchronous one completes with 12030 (and says
// once, at INFO through platform::Diagnostics, that it ended at the stop: its
// sending thread may never hear of it); a stop requested before the send ends it at
// once. The threads of asynchronous transfers are awaited at the process's end like
// every StoppableThread.
//
// One thread uses a request (abort() excepted). The completion of an asynchronous
// transfer whose sending thread has ended is dropped.
class VELMORA_CORE_EXPORT HttpRequest {
public:
    enum ReadyState { Uninitialized = 0, Loading = 1, Loaded = 2, Interactive = 3, Completed = 4 };

    // Uses `transport`, or HttpTransport::current() when null.
    explicit HttpRequest(std::shared_ptr<HttpTransport> transport = {});
    // Aborts a transfer in flight and waits until it has ended.
    ~HttpRequest();
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Starts a new request; aborts and forgets any previous one (headers, reply).
    void open(const QString& method, const QString& url, bool async = false,
              const QString& user = {}, const QString& password = {});
    // Adds a request header; headers go out in the order they were set. Setting a
    // name again (any case) adds another line, as the XMLHTTP object does.
    void setRequestHeader(const QString& name, const QString& value);
    // Design durations in milliseconds (each passed through Clock::timeout());
    // zero or less means no limit. Resolve and connect together bound the
    // connection phase; send and receive are idle limits (no whole-transfer limit).
    void setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs);
    // Design duration (through Clock::timeout()) within which each send() ends as a
    // whole, counted from its start: a bound for probes whose server may trickle.
    // Zero or less (the default): none. Kept across open(), like the time-outs.
    void setTotalTimeout(int totalMs);
    // The one kind of request a thread sends after its own stop on purpose (a
    // push unregistration): the stop of the sending thread does not end it; it ends
    // as a whole within `limitMs` (design duration) of its start instead, so that
    // thread still ends soon after. Zero or less (the default): the request ends at
    // its thread's stop like every other. Cleared by open().
    void setPastStopLimit(int limitMs);
    // Overrides the environment's proxy for this request (empty proxy: direct).
    void setProxy(const QString& proxy, const QString& bypass);
    // false: no redirect is followed, each is the reply (a redirect lookup reads
    // its Location). Default true (same-origin redirects only). Kept across open().
    void setFollowRedirects(bool follow);
    // Bounds the reply body to `bytes` (0: no bound; cleared by open()). The bytes
    // are counted as they arrive: the transfer stops as soon as the bound is
    // crossed, and a Content-Length above it is refused before the body is read.
    // Either fails like a network failure with HttpError::ResponseTooLarge.
    void setResponseLimit(qint64 bytes);
    // Hands the reply body to `observer` as it arrives, on the transfer's thread
    // (before the completion; a transport that cannot stream hands it over whole).
    // With `keepBody` false the body is not kept (responseBody() is empty), so a
    // reader of a large reply needs no copy of it. Cleared by open().
    void setResponseObserver(HttpBodyObserver observer, bool keepBody = true);
    // Called on the sending thread when readyState becomes Completed (asynchronous
    // mode only; never after an abort() made on the sending thread. An abort() from
    // another thread may cross a completion already being delivered).
    void setOnReadyStateChange(std::function<void()> handler);

    // Sends the request with `body` (bytes as given; text is sent UTF-8 encoded).
    // Blocking mode throws HttpRequestError on a network failure, and when the
    // request is not open.
    void send(const QByteArray& body = {});
    void send(const QString& body) { send(body.toUtf8()); }
    // Stops a transfer in flight. May be called from any thread. A blocking send in
    // progress throws HttpRequestError(12030); an asynchronous one does not complete.
    void abort();

    ReadyState readyState() const;
    int status() const;
    // What the last send's exchange could not do on this computer (kept with its
    // failure: a blocking send's error, an asynchronous one's failing status); none
    // when a reply came or before a send.
    LocalFailure localFailure() const;
    QString statusText() const;
    // Value of the named response header (any case); several lines joined by ", ".
    QString getResponseHeader(const QString& name) const;
    // Every response header as "Name: value\r\n" lines, in the order received.
    QString getAllResponseHeaders() const;
    // The reply decoded by its Content-Type charset (UTF-8 when none is given).
    QString responseText() const;
    QByteArray responseBody() const;

    // The default for each of the four time-outs, as design duration.
    static constexpr int DefaultTimeoutMs = 60000;

private:
    struct Impl;
    std::shared_ptr<Impl> d;
};

} // namespace platform
