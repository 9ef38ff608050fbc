/*
 * Runs HTTP exchanges, on the calling thread or on a kept one, behind an object that is opened,
 * filled, sent and read in that order. send() copies what was set into one exchange and hands it
 * to the transport; the libcurl one drives one hop at a time, follows redirects itself and answers
 * credential challenges. Replies come back as a result that a blocking send() stores directly and
 * an asynchronous one posts to the sender's completion queue. A cancel object links abort(), the
 * owner's stop and the process's end to the running transfer. A generation number, bumped by
 * open() and abort(), makes late completions harmless, and a mutex guards the state other threads
 * may touch.
 */
#include "platform/HttpRequest.h"

#include "platform/Clock.h"
#include "platform/CompletionQueue.h"
#include "platform/CurlCommon.h"
#include "platform/Diagnostics.h"
#include "platform/Event.h"
#include "platform/HttpRequestThreads.h"
#include "platform/TerminationSignals.h"
#include "platform/TextCodec.h"

#include <QSet>
#include <QUrl>

#include <curl/curl.h>

#include <algorithm>

namespace platform {

// ---------------------------------------------------------------------------
// Error numbers

int HttpError::fromCurlCode(int curlCode)
{
    // Several libcurl codes fold into one number, so callers can test for a kind of failure: an
    // unresolved host and an unresolved proxy both become NameNotResolved. The exact cause
    // survives in the description text that performOnce() stores beside the number.
    switch (CURLcode(curlCode)) {
    case CURLE_OK:
        return 0;
    case CURLE_OPERATION_TIMEDOUT:
        return Timeout;
    case CURLE_URL_MALFORMAT:
        return InvalidUrl;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return UnrecognizedScheme;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return NameNotResolved;
    case CURLE_COULDNT_CONNECT:
        return CannotConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_USE_SSL_FAILED:
        return SecureFailure;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS:
        return InvalidServerResponse;
    default:
        // Send/receive failures, a reply cut short, nothing received, an abort.
        return ConnectionError;
    }
}

QString HttpError::message(int winHttpError)
{
    switch (winHttpError) {
    case Timeout:
        return QStringLiteral("The operation timed out");
    case InvalidUrl:
        return QStringLiteral("The URL is invalid");
    case UnrecognizedScheme:
        return QStringLiteral("The URL does not use a recognized protocol");
    case NameNotResolved:
        return QStringLiteral("The server name or address could not be resolved");
    case IncorrectHandleState:
        return QStringLiteral("The operation cannot be carried out because the handle supplied is not in the correct state");
    case CannotConnect:
        return QStringLiteral("A connection with the server could not be established");
    case ConnectionError:
        return QStringLiteral("The connection with the server was terminated abnormally");
    case InvalidServerResponse:
        return QStringLiteral("The server returned an invalid or unrecognized response");
    case SecureFailure:
        return QStringLiteral("A security error occurred");
    case ResponseTooLarge:
        return QStringLiteral("The response exceeds the size limit");
    default:
        // A number without a text of its own still shows up in the message, so a log line stays
        // traceable.
        return QStringLiteral("Unknown network error %1").arg(winHttpError);
    }
}

// Members are initialised in the order the class declares them, not in the order listed here.
// m_what is built from the code, the message and the description, so it has to be declared after
// all three. It reads "message (code): description" in UTF-8.
HttpRequestError::HttpRequestError(int winHttpError, QString description, QString source)
    : m_code(winHttpError)
    , m_message(HttpError::message(winHttpError))
    , m_source(std::move(source))
    , m_description(std::move(description))
    , m_what(QStringLiteral("%1 (%2): %3").arg(m_message).arg(m_code).arg(m_description).toUtf8())
{
}

// ---------------------------------------------------------------------------
// Cancellation

HttpCancel::HttpCancel(const StopToken& owner, const StopToken& processEnd)
    : m_atOwnersStop(owner.stopToken(), [this] { stop(); })
    , m_atProcessEnd(processEnd.stopToken(), [this] { stop(); })
{
}

// The flag is raised before the lock is taken, and setWaker() looks at the flag under the same
// lock after storing its waker. Whichever of the two gets the lock first, the waker runs: here
// when it is already installed, there when the cancel came earlier. Swapping the flag and the lock
// check in either method could lose a wake-up.
void HttpCancel::cancel()
{
    m_cancelled = true;
    std::lock_guard lock(m_mutex);
    if (m_waker)
        m_waker();
}

void HttpCancel::stop()
{
    // Raised before cancel(), so a thread that finds the transfer cancelled because of a stop also
    // finds endedAtStop() true.
    m_stopped = true;
    cancel();
}

bool HttpCancel::cancelled() const
{
    // A termination signal counts even when nobody called cancel(). A transfer may then learn of
    // it at its next look rather than through the waker, which is one reason its waits are kept
    // short.
    return m_cancelled.load() || TerminationRequested();
}

bool HttpCancel::endedAtStop() const
{
    // Stays false after a plain cancel(), which is how an abort by the caller is told from an end
    // brought by a stop.
    return m_stopped.load() || TerminationRequested();
}

// Asks about the thread that calls it, not about a particular request, so it gives a useful answer
// on the thread whose stop matters.
bool HttpCancel::stopReached()
{
    // The process's end holds from a termination signal on (StopToken::isStopping).
    return StoppableThread::current().isStopping() || StoppableThread::processEnd().isStopping();
}

bool HttpError::endedAtStop(int winHttpError)
{
    // ConnectionError is also the number of an ordinary broken connection, so the number alone
    // proves nothing; it is read as an end at the stop just when a stop has been reached too.
    return winHttpError == ConnectionError && HttpCancel::stopReached();
}

// The waker is called with the mutex held, here and in cancel(). Once setWaker({}) has returned,
// no earlier waker is still running and none will start, so what it points to may be destroyed.
void HttpCancel::setWaker(std::function<void()> waker)
{
    std::lock_guard lock(m_mutex);
    m_waker = std::move(waker);
    // Makes up for a cancel that arrived before there was a waker to call.
    if (m_waker && m_cancelled)
        m_waker();
}

// ---------------------------------------------------------------------------
// libcurl transport

namespace {

bool sameOrigin(const QUrl& a, const QUrl& b)
{
    const QString scheme = a.scheme().toLower();
    const int defaultPort = scheme == QLatin1String("https") ? 443 : 80;
    return scheme == b.scheme().toLower()
        && a.host().compare(b.host(), Qt::CaseInsensitive) == 0
        && a.port(defaultPort) == b.port(defaultPort);
}

bool isHeader(const QByteArray& line, const char* name)
{
    return line.compare(QByteArray(name), Qt::CaseInsensitive) == 0;
}

// Gives the first match. An empty answer can mean an absent header or one with an empty value;
// hasHeader() tells the two apart.
QByteArray headerValue(const HttpHeaderList& headers, const char* name)
{
    for (const auto& [key, value] : headers) {
        if (isHeader(key, name))
            return value;
    }
    return {};
}

// Looks at names alone, so a header the caller set to an empty value still counts as the caller's
// own and keeps the defaults in performOnce() away.
bool hasHeader(const HttpHeaderList& headers, const char* name)
{
    for (const auto& header : headers) {
        if (isHeader(header.first, name))
            return true;
    }
    return false;
}

// One header line as libcurl sends it. A CR, LF or NUL inside the name or value
// (text that may come from outside, such as a remote name) would end the line early
// and let the rest pass as headers of its own, so each becomes a blank.
QByteArray headerLine(const QByteArray& name, const char* separator, const QByteArray& value)
{
    // The length stays the same: the value "a\r\nX: b" goes out as "a", two blanks and "X: b", all
    // within one line.
    QByteArray line = name + separator + value;
    for (char& c : line) {
        if (c == '\r' || c == '\n' || c == '\0')
            c = ' ';
    }
    return line;
}

// The scheme each server asked credentials with at its first challenge, by origin
// ("scheme://host:port"): a server that asked for Basic gets its credentials with
// the first request from then on, so a listing is one request, not two. Servers
// asking for anything else go through their challenge each time.
class AuthMemory {
public:
    // One memory for the whole process, shared by every request and thread; it is built at first
    // use and lasts until the process ends.
    static AuthMemory& instance()
    {
        static AuthMemory memory;
        return memory;
    }
    static QString originOf(const QUrl& url)
    {
        const QString scheme = url.scheme().toLower();
        return scheme + QStringLiteral("://") + url.host().toLower() + QLatin1Char(':')
            + QString::number(url.port(scheme == QLatin1String("https") ? 443 : 80));
    }
    bool basic(const QString& origin) const
    {
        // Transfers run on several threads at once, so both reading and writing the set take the
        // lock.
        std::lock_guard lock(m_mutex);
        return m_basic.contains(origin);
    }
    void remember(const QString& origin, bool basic)
    {
        // Only a yes is stored. An origin that is not in the set may be unknown or may ask for
        // something else; both are treated alike, by waiting for the challenge.
        std::lock_guard lock(m_mutex);
        if (basic)
            m_basic.insert(origin);
        else
            m_basic.remove(origin);
    }

private:
    mutable std::mutex m_mutex;
    QSet<QString> m_basic;
};

// The schemes a challenge names (WWW-Authenticate values), lower-case.
QSet<QByteArray> challengeSchemes(const QList<QByteArray>& challenges)
{
    // Each value is cut at the commas outside quotes, and the first word of each part is looked
    // at. For the example below the comma in "a, b" is skipped, the parts open with Digest and
    // Basic, and the result is {digest, basic}.
    QSet<QByteArray> schemes;
    for (const QByteArray& value : challenges) {
        // "Digest realm="a, b", Basic realm="x"": a scheme opens the value or
        // follows a comma, and is a token followed by a blank (or the end).
        bool quoted = false;
        qsizetype start = 0;
        for (qsizetype i = 0; i <= value.size(); ++i) {
            // A comma is made up one place past the end, so the last part is closed by the same
            // code as the others.
            const char c = i < value.size() ? value.at(i) : ',';
            if (c == '"' && (i == 0 || value.at(i - 1) != '\\'))
                quoted = !quoted;
            if (quoted || c != ',')
                continue;
            const QByteArray part = value.mid(start, i - start).trimmed();
            const qsizetype blank = part.indexOf(' ');
            const QByteArray token = (blank < 0 ? part : part.left(blank)).toLower();
            // Commas also separate the parameters of one scheme. In 'Digest realm="a", qop="auth"'
            // the second part has no blank, so its token is the whole 'qop="auth"'; the equals
            // sign shows that it is a parameter, and it is dropped.
            if (!token.isEmpty() && !token.contains('='))
                schemes.insert(token);
            start = i + 1;
        }
    }
    return schemes;
}

// These deleters let performOnce() return early without leaking. Its handles are declared easy
// first, then multi, then the header list, so they are released in the reverse order.
struct CurlEasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Collects the reply of one hop: the headers of the last response only (a 401
// before an authenticated retry, or a 100 Continue, is forgotten).
struct ReplySink {
    // Points to the result performOnce() returns; the callbacks write into it while the transfer
    // runs.
    HttpExchangeResult* result;
    qint64 limit = 0;      // body bound (0: none)
    const HttpExchange* exchange = nullptr;
    bool overLimit = false; // the bound was crossed: the transfer was stopped
    // Counted apart from the stored body, because the body stays empty when the caller does not
    // keep it and the bound has to hold all the same.
    qint64 received = 0;    // body bytes of the current reply
    bool bodyStarted = false;
    // Unlike the other fields, this one is not cleared by a new status line: after an
    // authenticated retry succeeds, performOnce() still needs to know what the earlier 401 asked
    // for.
    QList<QByteArray> challenges; // WWW-Authenticate values of every 401 of the exchange
    const HttpCancel* cancel = nullptr;

    // libcurl calls this once for each header line, the status line and the closing blank line
    // included. Returning anything but the length it passed makes it end the transfer with an
    // error.
    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<ReplySink*>(user);
        const size_t length = size * count;
        QByteArray line(data, qsizetype(length));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        // A status line opens a new reply, so whatever the previous one left is dropped. "HTTP/1.1
        // 404 Not Found" gives the status 404 and, from the character after the second blank on,
        // the text "Not Found"; a line without a reason gives an empty text.
        if (line.startsWith("HTTP/")) {
            self->result->headers.clear();
            self->result->body.clear();
            self->received = 0;
            self->bodyStarted = false;
            const QList<QByteArray> parts = line.split(' ');
            self->result->status = parts.size() > 1 ? parts[1].toInt() : 0;
            const qsizetype reasonAt = parts.size() > 2 ? line.indexOf(' ', line.indexOf(' ') + 1) : -1;
            self->result->statusText = reasonAt > 0 ? line.mid(reasonAt + 1) : QByteArray();
        } else if (const qsizetype colon = line.indexOf(':'); colon > 0) {
            // Repeated headers are kept as separate entries in the order they came. The closing
            // blank line has no colon and never gets here.
            self->result->headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
            if (self->result->status == 401 && isHeader(self->result->headers.back().first, "WWW-Authenticate"))
                self->challenges.append(self->result->headers.back().second);
            // An announced body over the bound is refused before it is read.
            if (self->limit > 0 && isHeader(self->result->headers.back().first, "Content-Length")
                && self->result->headers.back().second.toLongLong() > self->limit) {
                // Zero differs from the line's length, so libcurl stops. The flag lets
                // performOnce() report the size limit instead of libcurl's own write error. A
                // length that is not a number converts to 0 and passes here; onBody() then does
                // the counting.
                self->overLimit = true;
                return 0;
            }
        }
        return length;
    }

    // Runs on the thread that drives the transfer, so the observer is called there too, which for
    // an asynchronous request is not the sender's thread.
    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto* self = static_cast<ReplySink*>(user);
        const qsizetype length = qsizetype(size * count);
        // libcurl hands over what it has read in a loop of its own: after the stop,
        // nothing more reaches the observer or the body.
        if (self->cancel->cancelled())
            return 0;
        // The check comes before the piece is counted or passed on: with a limit of 100 and 90
        // bytes received, a piece of 20 is refused whole and the observer has seen 90. A body of
        // exactly 100 bytes passes.
        if (self->limit > 0 && self->received + length > self->limit) {
            self->overLimit = true;
            return 0; // stops the transfer
        }
        self->received += length;
        if (const HttpBodyObserver& observer = self->exchange->bodyObserver) {
            HttpBodyChunk chunk;
            chunk.status = self->result->status;
            // The first piece of a reply is announced by a call that carries no data, so the
            // observer can look at the status and content type and start afresh. Because
            // onHeader() clears bodyStarted, the reply after a 401 is announced anew. The content
            // type is filled in for the first piece only.
            if (!self->bodyStarted) {
                self->bodyStarted = true;
                chunk.newReply = true;
                chunk.contentType = headerValue(self->result->headers, "Content-Type");
                observer(chunk);
                chunk.newReply = false;
            }
            chunk.data = data;
            chunk.size = length;
            observer(chunk);
        }
        // With keepBody off, the bytes exist only for the length of the observer's call, which
        // keeps a large download out of memory.
        if (self->exchange->keepBody)
            self->result->body.append(data, length);
        return size * count;
    }
};

class CurlTransport final : public HttpTransport {
public:
    // Each turn of the loop is one request to one URL. The method, headers, body and target are
    // local copies, because a redirect may change them while the exchange itself stays as the
    // caller gave it.
    HttpExchangeResult perform(const HttpExchange& exchange, HttpCancel& cancel) override
    {
        curlGlobalInit();
        const QUrl origin(exchange.url);
        // Upper case here is what lets the later comparisons with "GET", "POST" and the others be
        // plain ones.
        QByteArray method = exchange.method.toUpper();
        QByteArray body = exchange.body;
        HttpHeaderList headers = exchange.headers;
        QByteArray target = exchange.url.toUtf8();
        // Two URLs are kept on purpose: a relative Location is resolved against the current one,
        // while the origin check compares with the one the caller asked for.
        QUrl current = origin;

        constexpr int MaxRedirects = 10;
        // Hop 0 is the first request, so up to ten redirects are followed. If the reply at hop 10
        // is a redirect as well, it is handed to the caller as it is, not as an error.
        for (int hop = 0;; ++hop) {
            HttpExchangeResult result = performOnce(exchange, method, target, headers, body, cancel, false);
            // The credentials sent ahead, from memory, met a server that now asks for another
            // scheme. The second call ignores the memory, and since only a request with
            // credentials sent ahead sets authRetry, there is at most one repeat per hop.
            if (result.error == 0 && result.status == 401 && result.authRetry)
                result = performOnce(exchange, method, target, headers, body, cancel, true);
            if (result.error != 0 || hop == MaxRedirects || !exchange.followRedirects)
                return result;
            const int status = result.status;
            const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
            const QByteArray location = headerValue(result.headers, "Location");
            if (!redirect || location.isEmpty())
                return result;
            const QUrl next = current.resolved(QUrl::fromEncoded(location));
            // Never follow to another origin: credentials and cookies stay with
            // their server; the caller sees the redirect itself.
            if (!next.isValid() || !sameOrigin(next, origin))
                return result;
            // A 303 goes on as GET; a 301 or 302 does so just for POST. A PUT answered with 302,
            // or any request answered with 307 or 308, is repeated with its method and body
            // unchanged.
            if (status == 303 || ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body.clear();
                // The body is gone, so the headers that described it must go as well, or the GET
                // would announce content it does not send.
                std::erase_if(headers, [](const auto& h) {
                    return isHeader(h.first, "Content-Length") || isHeader(h.first, "Content-Type");
                });
            }
            current = next;
            // The encoded form is sent, so characters the server escaped in its Location stay
            // escaped.
            target = next.toEncoded();
        }
    }

private:
    // `challenged`: the server's challenge is answered whatever was remembered.
    static HttpExchangeResult performOnce(const HttpExchange& exchange, const QByteArray& method,
                                          const QByteArray& url, const HttpHeaderList& callerHeaders,
                                          const QByteArray& body, HttpCancel& cancel, bool challenged)
    {
        HttpExchangeResult result;
        std::unique_ptr<CURL, CurlEasyDeleter> easy(curl_easy_init());
        // errno is cleared first and read straight after curl_multi_init(), before another call
        // can overwrite it, so that canWake() gets what that one call left behind.
        errno = 0;
        std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
        const int multiErrno = errno;
        if (!easy || !multi) {
            result.error = HttpError::ConnectionError;
            result.errorDescription = QStringLiteral("libcurl could not be initialised");
            return result;
        }
        CURL* e = easy.get();
        // libcurl writes its detailed message here when it has one. It starts out empty, and an
        // empty buffer after a failure means falling back to the general text for the code.
        char errorBuffer[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
        applyCurlDefaults(e, exchange.proxy, exchange.caFile,
                          QUrl::fromEncoded(url).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0,
                          result.localFailure);
        // Checked before anything is sent. Without a working wake-up, a cancel from another thread
        // would go unnoticed until the current wait ran out.
        if (!canWake(multi.get(), multiErrno, result.localFailure)) {
            result.error = HttpError::CannotConnect;
            result.errorDescription = QStringLiteral("The request could not open what it needs on this computer");
            return result;
        }
        curl_easy_setopt(e, CURLOPT_URL, url.constData());
        // perform() follows redirects itself, since it must check the origin before credentials or
        // cookies go anywhere.
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);

        // Method and body.
        const bool withBody = !body.isEmpty() || method == "POST" || method == "PUT";
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (method == "GET" && body.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        } else {
            if (withBody) {
                // The size is given explicitly, so a body with NUL bytes goes out whole. libcurl
                // keeps the pointer without copying, so the body must stay unchanged until the
                // transfer is over; the caller's reference sees to that.
                curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body.size()));
                curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.constData());
            }
            // Setting the fields makes libcurl prepare a POST, and this replaces just the word in
            // the request line. That is how PUT, or a GET with a body, is sent; a DELETE without a
            // body gets its word here and no fields above.
            if (method != "POST")
                curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.constData());
        }

        // Headers in the caller's order. A caller's Content-Length is kept in its
        // place but always states the body's real length.
        curl_slist* list = nullptr;
        // curl_slist_append() copies the text, so the temporary lines built below may vanish right
        // after each call.
        auto append = [&list](const QByteArray& line) { list = curl_slist_append(list, line.constData()); };
        for (const auto& [name, value] : callerHeaders) {
            // If the caller announced 10 bytes and the body has 4, the header says 4; a wrong
            // length would leave the server waiting or cut the body short.
            if (isHeader(name, "Content-Length") && withBody)
                append(headerLine(name, ": ", QByteArray::number(body.size())));
            else if (value.isEmpty())
                append(headerLine(name, ";", {})); // libcurl's form for a header with an empty value
            else
                append(headerLine(name, ": ", value));
        }
        // A name with nothing after the colon tells libcurl to leave its own header out. Without
        // this it may ask for a "100 Continue" and hold a larger body back while it waits.
        if (!hasHeader(callerHeaders, "Expect"))
            append("Expect:");
        if (withBody && !hasHeader(callerHeaders, "Content-Type"))
            append("Content-Type:"); // no form type the caller did not ask for
        // Ownership is taken after the last append, when the head of the list is settled. libcurl
        // uses the list without copying it, so it has to live until the transfer has ended.
        std::unique_ptr<curl_slist, CurlListDeleter> headerList(list);
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);

        // Credentials answer a challenge (at once where the server asked for Basic
        // before), and never go beside the caller's own Authorization header.
        const QString origin = AuthMemory::originOf(QUrl::fromEncoded(url));
        const bool withCredentials = exchange.credentials && !hasHeader(callerHeaders, "Authorization");
        // A repeat after a challenge is never preemptive, which is what ends the retry in
        // perform().
        const bool preemptive = withCredentials && !challenged && AuthMemory::instance().basic(origin);
        if (withCredentials) {
            // With CURLAUTH_ANY libcurl first asks without credentials and then picks a scheme
            // from the challenge, at the price of a second round trip; CURLAUTH_BASIC sends them
            // at once. The strings set below are copied by libcurl, so the temporaries are fine.
            curl_easy_setopt(e, CURLOPT_HTTPAUTH, long(preemptive ? CURLAUTH_BASIC : CURLAUTH_ANY));
            curl_easy_setopt(e, CURLOPT_USERNAME, exchange.credentials->first.toUtf8().constData());
            curl_easy_setopt(e, CURLOPT_PASSWORD, exchange.credentials->second.toUtf8().constData());
        }

        const auto positive = [](std::chrono::milliseconds ms) { return ms.count() > 0 ? ms : std::chrono::milliseconds(0); };
        // libcurl has one limit for looking up the name and connecting, so the two are added: 5000
        // and 60000 ms give 65000. Zero or a negative value adds nothing, and when both do, the
        // option is left alone.
        const std::chrono::milliseconds connectLimit = positive(exchange.resolveTimeout) + positive(exchange.connectTimeout);
        if (connectLimit.count() > 0)
            curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(connectLimit.count()));

        // The values are matched to the fields by position, so a field added or moved in ReplySink
        // has to be followed here.
        ReplySink sink{&result, exchange.maxResponseBytes, &exchange, false, 0, false, {}, &cancel};
        // Tells finishExchange() that the observer is served during the transfer, so the body is
        // not handed over a second time.
        result.bodyObserved = bool(exchange.bodyObserver);
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &ReplySink::onHeader);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &sink);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &ReplySink::onBody);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);

        curl_multi_add_handle(multi.get(), e);
        CURLM* m = multi.get();
        // curl_multi_wakeup() may be called from another thread and ends a wait in
        // curl_multi_poll(). The waker holds a bare pointer, so it has to be taken back before the
        // handle goes.
        cancel.setWaker([m] { curl_multi_wakeup(m); });

        // Drive the transfer. Once connected, send and receive are idle limits:
        // the time since bytes last moved in either direction, on the clock seam's
        // monotonic ticks (a test moves them on while its server holds a reply back).
        std::int64_t lastActivity = Clock::instance().ticks();
        // No real count is -1, so the first pass is taken as movement and sets the starting point.
        curl_off_t lastUp = -1, lastDown = -1;
        long lastHeaderBytes = -1;
        CURLcode code = CURLE_OK;
        bool finished = false;
        while (!finished) {
            int running = 0;
            // Does whatever can be done without waiting, the callbacks included, and reports how
            // many transfers are still going. With one handle added, 0 means that it has ended and
            // its result is waiting in the message queue.
            curl_multi_perform(m, &running);
            if (running == 0) {
                int pending = 0;
                if (CURLMsg* msg = curl_multi_info_read(m, &pending); msg && msg->msg == CURLMSG_DONE)
                    code = msg->data.result;
                finished = true;
                break;
            }
            // Looked at after each round of work and before the next wait, so a cancel takes
            // effect without waiting for the server.
            if (cancel.cancelled()) {
                result.error = HttpError::ConnectionError;
                result.errorDescription = QStringLiteral("The request was aborted");
                break;
            }
            curl_off_t up = 0, down = 0, pretransfer = 0;
            long headerBytes = 0;
            curl_easy_getinfo(e, CURLINFO_SIZE_UPLOAD_T, &up);
            curl_easy_getinfo(e, CURLINFO_SIZE_DOWNLOAD_T, &down);
            curl_easy_getinfo(e, CURLINFO_HEADER_SIZE, &headerBytes);
            curl_easy_getinfo(e, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
            const std::int64_t now = Clock::instance().ticks();
            // Until the connection is ready, pretransfer is 0 and the idle time is restarted on
            // each pass. Name lookup and connecting are thus never charged to the send or receive
            // limit.
            if (up != lastUp || down != lastDown || headerBytes != lastHeaderBytes || pretransfer == 0) {
                lastActivity = now;
                lastUp = up;
                lastDown = down;
                lastHeaderBytes = headerBytes;
            }
            // The longest single wait. Even with nothing moving, the loop looks at the cancel
            // state and the clock about once a second.
            int waitMs = 1000;
            if (pretransfer > 0) {
                // The send limit applies until the whole body has gone up, the receive limit from
                // then on.
                const bool sending = withBody && up < curl_off_t(body.size());
                const std::chrono::milliseconds limit = positive(sending ? exchange.sendTimeout : exchange.receiveTimeout);
                if (limit.count() > 0) {
                    // With the last movement at tick 1000, a limit of 30000 and now at 5000, 26000
                    // remain and the wait stays at 1000. With 400 left it becomes 401: the extra
                    // millisecond makes the next look fall past the limit, not just short of it.
                    const std::int64_t remaining = lastActivity + limit.count() - now;
                    if (remaining <= 0) {
                        result.error = HttpError::Timeout;
                        result.errorDescription = sending ? QStringLiteral("No data could be sent for %1 ms").arg(limit.count())
                                                          : QStringLiteral("No data was received for %1 ms").arg(limit.count());
                        break;
                    }
                    waitMs = int(std::min<std::int64_t>(waitMs, remaining + 1));
                }
            } else if (connectLimit.count() > 0) {
                // libcurl enforces the connect limit on its own; the shorter wait just makes sure
                // that it is called again in time to notice.
                waitMs = int(std::min<qint64>(waitMs, connectLimit.count()));
            }
            // The deadline is a fixed point on the clock, so it covers all redirects and
            // credential repeats together, whereas the idle limits start again with each hop.
            if (exchange.deadline > 0) {
                const std::int64_t left = exchange.deadline - now;
                if (left <= 0) {
                    result.error = HttpError::Timeout;
                    result.errorDescription = QStringLiteral("The exchange did not end in the time allowed");
                    break;
                }
                waitMs = int(std::min<std::int64_t>(waitMs, left + 1));
            }
            // Returns early when a socket is ready or the waker was called; otherwise after
            // waitMs.
            curl_multi_poll(m, nullptr, 0, waitMs, nullptr);
        }
        // Must come before the multi handle is released: it waits for a waker that is running and
        // leaves a later cancel() nothing to call.
        cancel.setWaker({});
        curl_multi_remove_handle(m, e);

        // The order of these cases matters. A callback that returned 0 looks to libcurl like a
        // failed write, so the size limit and then the cancel are asked first, and the code counts
        // only when neither explains the end. A transfer that completed although it had been
        // cancelled is reported as aborted as well.
        if (sink.overLimit) {
            result.error = HttpError::ResponseTooLarge;
            result.errorDescription = QStringLiteral("The reply is larger than %1 bytes").arg(exchange.maxResponseBytes);
        } else if (finished && cancel.cancelled()) {
            result.error = HttpError::ConnectionError;
            result.errorDescription = QStringLiteral("The request was aborted");
        } else if (finished && code != CURLE_OK) {
            result.error = HttpError::fromCurlCode(code);
            result.errorDescription = errorBuffer[0] ? QString::fromUtf8(errorBuffer)
                                                     : QString::fromUtf8(curl_easy_strerror(code));
            keepTransferFailure(e, code, exchange.caFile, result.localFailure);
        } else if (finished) {
            long status = 0;
            curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
            result.status = int(status);
        }
        // A failed hop leaves no half-read reply behind. The error, its description and the local
        // failure stay.
        if (result.error != 0) {
            result.status = 0;
            result.statusText.clear();
            result.headers.clear();
            result.body.clear();
        } else if (withCredentials && !sink.challenges.isEmpty()) {
            const QSet<QByteArray> schemes = challengeSchemes(sink.challenges);
            const bool basicOnly = schemes == QSet<QByteArray>{QByteArrayLiteral("basic")};
            if (preemptive && result.status == 401 && !basicOnly) {
                // The server asks for something else now: answer its challenge.
                AuthMemory::instance().remember(origin, false);
                result.authRetry = true;
            } else if (!preemptive && result.status != 401) {
                AuthMemory::instance().remember(origin, basicOnly);
            }
        }
        return result;
    }
};

// The bound and the observer also hold for a transport that neither counts nor
// streams (a scripted one): it gets the whole body at once.
void finishExchange(HttpExchangeResult& result, const HttpExchange& exchange)
{
    const qint64 limit = exchange.maxResponseBytes;
    // A body of exactly the limit is allowed. The whole result is replaced, so no header or status
    // of the refused reply is left.
    if (limit > 0 && result.error == 0 && result.body.size() > limit) {
        result = HttpExchangeResult();
        result.error = HttpError::ResponseTooLarge;
        result.errorDescription = QStringLiteral("The reply is larger than %1 bytes").arg(limit);
        return;
    }
    if (result.error != 0 || !exchange.bodyObserver)
        return;
    // Gives the observer the same two steps as a streamed reply, an announcement without data and
    // then the bytes, so it needs no second way of working.
    if (!result.bodyObserved) {
        HttpBodyChunk chunk;
        chunk.newReply = true;
        chunk.status = result.status;
        chunk.contentType = headerValue(result.headers, "Content-Type");
        exchange.bodyObserver(chunk);
        chunk.newReply = false;
        chunk.data = result.body.constData();
        chunk.size = result.body.size();
        exchange.bodyObserver(chunk);
        result.bodyObserved = true;
    }
    // Done last, because the data pointer given to the observer points into this body.
    if (!exchange.keepBody)
        result.body.clear();
}

// Guards the installed transport alone; the lock is not held while a transport works.
std::mutex g_transportMutex;
std::shared_ptr<HttpTransport> g_installedTransport;

} // namespace

HttpTransport::~HttpTransport() = default;

// One object can serve all threads at once, since CurlTransport has no fields and keeps the state
// of a transfer in local variables.
std::shared_ptr<HttpTransport> HttpTransport::curl()
{
    static const std::shared_ptr<HttpTransport> transport = std::make_shared<CurlTransport>();
    return transport;
}

std::shared_ptr<HttpTransport> HttpTransport::current()
{
    std::lock_guard lock(g_transportMutex);
    // Returns a shared owner, so a request goes on with the transport it got even when another is
    // installed meanwhile.
    return g_installedTransport ? g_installedTransport : curl();
}

// Installing null brings libcurl back. Requests that already exist are not affected, as each picks
// its transport when constructed.
void HttpTransport::install(std::shared_ptr<HttpTransport> transport)
{
    std::lock_guard lock(g_transportMutex);
    g_installedTransport = std::move(transport);
}

// ---------------------------------------------------------------------------
// HttpRequest

struct HttpRequest::Impl : std::enable_shared_from_this<HttpRequest::Impl> {
    // Chosen in the constructor and kept across open() calls.
    std::shared_ptr<HttpTransport> transport;

    // The request being prepared (owning thread only).
    QByteArray method;
    QString url;
    bool async = false;
    std::optional<std::pair<QString, QString>> credentials;
    HttpHeaderList headers;
    // In the order resolve, connect, send, receive. These four, the total limit, the redirect
    // choice and the ready-state handler survive open(); what open() resets has to be set again
    // after it.
    int timeouts[4] = {DefaultTimeoutMs, DefaultTimeoutMs, DefaultTimeoutMs, DefaultTimeoutMs};
    int totalTimeout = 0;
    // Above 0, the request is not tied to its thread's stop and gets this limit as its deadline
    // instead.
    int pastStopLimit = 0;
    std::optional<ProxySetting> proxy;
    bool followRedirects = true;
    qint64 responseLimit = 0;
    HttpBodyObserver bodyObserver;
    bool keepBody = true;
    std::function<void()> onReadyStateChange;

    // Shared with abort() from other threads and with the completion.
    mutable std::mutex mutex;
    // Atomic because readyState() and send() read it without the mutex.
    std::atomic<int> readyState{Uninitialized};
    quint64 generation = 0;       // bumped by open() and abort(): stale completions are dropped
    std::shared_ptr<HttpCancel> cancel;
    // After a failure its status holds the error number and the rest is empty.
    HttpExchangeResult reply;
    // Set once the asynchronous transfer in flight (owning thread only) has ended on
    // its kept thread and let go of all it holds (the caller's observer among it).
    std::shared_ptr<Event> transferEnded;

    // The generation is raised first, so a completion already in the queue is dropped even if the
    // transfer ended before the cancel. cancel() is called outside the lock on a shared copy, so
    // the waker never runs with this mutex held and the object cannot vanish under it.
    void stopTransfer()
    {
        std::shared_ptr<HttpCancel> running;
        {
            std::lock_guard lock(mutex);
            ++generation;
            running = cancel;
        }
        if (running)
            running->cancel();
    }

    void awaitTransfer()
    {
        // Blocks until the kept thread is done, so stopTransfer() goes first; otherwise this could
        // last as long as the transfer itself. Does nothing for a blocking request or when none
        // was sent.
        if (transferEnded)
            transferEnded->wait();
        transferEnded.reset();
    }
};

HttpRequest::HttpRequest(std::shared_ptr<HttpTransport> transport)
    : d(std::make_shared<Impl>())
{
    d->transport = transport ? std::move(transport) : HttpTransport::current();
}

HttpRequest::~HttpRequest()
{
    // After these two steps the caller's observer can no longer be called, so what it refers to
    // may go. A completion still in the queue holds a weak pointer and finds nothing.
    d->stopTransfer();
    d->awaitTransfer();
}

void HttpRequest::open(const QString& method, const QString& url, bool async, const QString& user, const QString& password)
{
    // Both steps come before the lock, as stopTransfer() takes the same mutex. A request may thus
    // be reopened while a transfer is running; that transfer's reply is thrown away.
    d->stopTransfer();
    d->awaitTransfer();
    std::lock_guard lock(d->mutex);
    d->method = method.toUtf8().toUpper();
    d->url = url;
    d->async = async;
    d->credentials.reset();
    // Credentials exist only with a user name; a password alone is ignored.
    if (!user.isEmpty())
        d->credentials.emplace(user, password);
    d->headers.clear();
    d->proxy.reset();
    d->responseLimit = 0;
    d->pastStopLimit = 0;
    d->bodyObserver = {};
    d->keepBody = true;
    d->cancel.reset();
    d->reply = HttpExchangeResult();
    // The state send() asks for, reached through open() alone.
    d->readyState = Loading;
}

void HttpRequest::setRequestHeader(const QString& name, const QString& value)
{
    // Appended, not replaced: the same name set twice goes out twice, in the order of the calls.
    // Headers set before open() are lost, since it clears the list.
    d->headers.emplace_back(name.toUtf8(), value.toUtf8());
}

void HttpRequest::setTimeouts(int resolveMs, int connectMs, int sendMs, int receiveMs)
{
    d->timeouts[0] = resolveMs;
    d->timeouts[1] = connectMs;
    d->timeouts[2] = sendMs;
    d->timeouts[3] = receiveMs;
}

void HttpRequest::setTotalTimeout(int totalMs)
{
    // Bounds the whole exchange, redirects included, from the moment of send(). 0 or less means no
    // such bound.
    d->totalTimeout = totalMs;
}

void HttpRequest::setPastStopLimit(int limitMs)
{
    d->pastStopLimit = limitMs;
}

void HttpRequest::setProxy(const QString& proxy, const QString& bypass)
{
    // Once set, it takes the place of proxyForUrl() in send(), until the next open().
    d->proxy = ProxySetting{proxy, bypass};
}

void HttpRequest::setFollowRedirects(bool follow)
{
    d->followRedirects = follow;
}

void HttpRequest::setResponseLimit(qint64 bytes)
{
    // A negative bound becomes 0, which stands for no bound.
    d->responseLimit = std::max<qint64>(bytes, 0);
}

void HttpRequest::setResponseObserver(HttpBodyObserver observer, bool keepBody)
{
    // For an asynchronous request the observer runs on the transfer's thread, so what it touches
    // has to allow for that.
    d->bodyObserver = std::move(observer);
    d->keepBody = keepBody;
}

void HttpRequest::setOnReadyStateChange(std::function<void()> handler)
{
    d->onReadyStateChange = std::move(handler);
}

void HttpRequest::send(const QByteArray& body)
{
    // Also catches a second send() after one open(), whether the first is still running or has
    // completed.
    if (d->readyState != Loading)
        throw HttpRequestError(HttpError::IncorrectHandleState, QStringLiteral("send() without open()"));

    // A full copy of the settings: the transfer's thread works on it and never on this object,
    // whose fields belong to the owning thread.
    HttpExchange exchange;
    exchange.method = d->method;
    exchange.url = d->url;
    exchange.credentials = d->credentials;
    exchange.headers = d->headers;
    exchange.body = body;
    const auto duration = [](int ms) {
        // Zero and negative values both come out as 0, which the transport reads as no limit.
        return ms > 0 ? Clock::instance().timeout(std::chrono::milliseconds(ms)) : std::chrono::milliseconds(0);
    };
    exchange.resolveTimeout = duration(d->timeouts[0]);
    exchange.connectTimeout = duration(d->timeouts[1]);
    exchange.sendTimeout = duration(d->timeouts[2]);
    exchange.receiveTimeout = duration(d->timeouts[3]);
    const std::int64_t started = Clock::instance().ticks();
    if (d->totalTimeout > 0)
        exchange.deadline = started + duration(d->totalTimeout).count();
    const bool pastStop = d->pastStopLimit > 0;
    if (pastStop) {
        const std::int64_t limit = started + duration(d->pastStopLimit).count();
        // The earlier of the two ends the request: with a total of 60000 ms and a limit of 5000,
        // the deadline is 5000 ms after the start. Without a total, the limit alone sets it, so
        // such a request always has an end.
        exchange.deadline = exchange.deadline > 0 ? std::min(exchange.deadline, limit) : limit;
    }
    exchange.proxy = d->proxy ? *d->proxy : proxyForUrl(QUrl(d->url));
    exchange.caFile = caFileSetting();
    exchange.followRedirects = d->followRedirects;
    exchange.maxResponseBytes = d->responseLimit;
    exchange.bodyObserver = d->bodyObserver;
    exchange.keepBody = d->keepBody;

    // Made here, on the sending thread: its stop (and the process's end) ends the transfer.
    auto cancel = pastStop ? std::make_shared<HttpCancel>(StopToken(), StopToken()) : std::make_shared<HttpCancel>();
    quint64 generation = 0;
    {
        // The cancel object and the generation are taken under one lock, so an abort() from
        // another thread either comes before both or finds the object and makes the number stale.
        // The lock is let go before the transfer, or abort() would have to wait for its end.
        std::lock_guard lock(d->mutex);
        d->cancel = cancel;
        generation = d->generation;
        d->readyState = Loaded;
    }

    if (!d->async) {
        HttpExchangeResult result = d->transport->perform(exchange, *cancel);
        finishExchange(result, exchange);
        std::lock_guard lock(d->mutex);
        d->cancel.reset();
        // An abort wins over a reply that arrived at the same time, so the caller never gets a
        // result it had given up.
        if (cancel->cancelled() || generation != d->generation) {
            d->reply = HttpExchangeResult();
            d->readyState = Uninitialized;
            throw HttpRequestError(HttpError::ConnectionError, QStringLiteral("The request was aborted"));
        }
        // A failed request is completed too: the caller gets the exception, and status() gives the
        // same error number as after an asynchronous failure.
        d->readyState = Completed;
        if (result.error != 0) {
            d->reply = HttpExchangeResult();
            d->reply.status = result.error;
            d->reply.localFailure = result.localFailure;
            throw HttpRequestError(result.error, result.errorDescription);
        }
        d->reply = std::move(result);
        return;
    }

    // Asynchronous: a thread kept for the process runs the exchange and queues the
    // completion to this thread's completion queue (its event loop, or its next pump
    // or wait).
    std::shared_ptr<CompletionQueue> queue = CompletionQueue::current();
    // Weak, so neither the transfer nor a queued completion keeps a destroyed request alive.
    std::weak_ptr<Impl> weak = d;
    auto transfer = [weak, queue, generation, exchange = std::move(exchange), cancel,
                     transport = d->transport]() mutable {
        HttpExchangeResult result = transport->perform(exchange, *cancel);
        finishExchange(result, exchange);
        if (result.error != 0 && cancel->endedAtStop())
            Diagnostics::info(QStringLiteral("HttpRequest: %1 %2 ended at the stop")
                                  .arg(QString::fromUtf8(exchange.method), exchange.url));
        // The reply goes to the sender's queue, so the fields and the handler are used on that
        // thread, not on the transfer's.
        queue->post([weak, generation, result = std::move(result)]() mutable {
            std::shared_ptr<Impl> self = weak.lock();
            if (!self)
                return;
            {
                std::lock_guard lock(self->mutex);
                // Compared on the receiving thread at the last moment, so an open() or abort()
                // made while the completion was waiting still counts.
                if (generation != self->generation)
                    return; // reopened or aborted meanwhile
                self->cancel.reset();
                if (result.error != 0) {
                    self->reply = HttpExchangeResult();
                    self->reply.status = result.error;
                    self->reply.localFailure = std::move(result.localFailure);
                } else {
                    self->reply = std::move(result);
                }
                self->readyState = Completed;
            }
            // Called after the lock is released, because the handler may well call status(),
            // open() or abort(), which take the same mutex. It is a copy, so it may replace
            // itself, and self keeps the state alive should it destroy the request.
            if (std::function<void()> handler = self->onReadyStateChange)
                handler();
        });
    };
    // Manual reset, so the event stays set and a wait that starts after the transfer has ended
    // returns at once.
    auto ended = std::make_shared<Event>(Event::ManualReset);
    const bool running = HttpRequestThreads::run(
        [transfer = std::make_shared<decltype(transfer)>(std::move(transfer)), ended]() mutable {
            (*transfer)();
            transfer.reset(); // what it holds goes before the request may go
            ended->set();
        });
    // Nothing will ever set the event in this case, so it is not stored: open() or the destructor
    // would wait for it forever. The state goes back, and a new try needs open().
    if (!running) {
        std::lock_guard lock(d->mutex);
        d->cancel.reset();
        d->readyState = Uninitialized;
        throw HttpRequestError(HttpError::ConnectionError, QStringLiteral("No thread could be started for the request"));
    }
    d->transferEnded = std::move(ended);
}

void HttpRequest::abort()
{
    // Does not wait for the transfer's thread, so it returns quickly and may be called from
    // another thread; the waiting is left to open() and the destructor. A blocking send() in
    // progress throws, and the ready-state handler is not called for an abort.
    d->stopTransfer();
    std::lock_guard lock(d->mutex);
    if (d->readyState != Uninitialized) {
        d->reply = HttpExchangeResult();
        d->readyState = Uninitialized;
    }
}

HttpRequest::ReadyState HttpRequest::readyState() const
{
    return ReadyState(d->readyState.load());
}

int HttpRequest::status() const
{
    std::lock_guard lock(d->mutex);
    // The HTTP status after a reply, but the HttpError number after a failure, so the two ranges
    // have to be told apart by the caller.
    return d->reply.status;
}

LocalFailure HttpRequest::localFailure() const
{
    std::lock_guard lock(d->mutex);
    return d->reply.localFailure;
}

QString HttpRequest::statusText() const
{
    std::lock_guard lock(d->mutex);
    return QString::fromUtf8(d->reply.statusText);
}

QString HttpRequest::getResponseHeader(const QString& name) const
{
    // Repeated headers are joined with ", ": the values "a" and "b" give "a, b". The found flag,
    // not the text so far, decides on the separator, so an empty first value still counts. An
    // absent header gives an empty string.
    const QByteArray wanted = name.toUtf8();
    QByteArray joined;
    bool found = false;
    std::lock_guard lock(d->mutex);
    for (const auto& [key, value] : d->reply.headers) {
        if (key.compare(wanted, Qt::CaseInsensitive) != 0)
            continue;
        if (found)
            joined += ", ";
        joined += value;
        found = true;
    }
    return QString::fromUtf8(joined);
}

QString HttpRequest::getAllResponseHeaders() const
{
    // One "name: value" line for each header in the order received, repeats included, with no
    // status line and no blank line at the end.
    QByteArray all;
    std::lock_guard lock(d->mutex);
    for (const auto& [key, value] : d->reply.headers)
        all += key + ": " + value + "\r\n";
    return QString::fromUtf8(all);
}

QString HttpRequest::responseText() const
{
    std::lock_guard lock(d->mutex);
    // The charset is looked up in the reply's Content-Type on each call, and decoding is repeated
    // each time, so a caller that needs the text often should keep it. Empty when the body was not
    // kept.
    return TextCodec::decodeText(d->reply.body, TextCodec::charsetOf(headerValue(d->reply.headers, "Content-Type")));
}

QByteArray HttpRequest::responseBody() const
{
    std::lock_guard lock(d->mutex);
    // The bytes as received, without decoding to text; returned by value, so a later open() or
    // abort() does not change what the caller holds.
    return d->reply.body;
}

} // namespace platform
