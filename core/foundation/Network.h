#pragma once

#include "core/foundation/FWLog.h"
#include "platform/Export.h"
#include "platform/LocalFailure.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace platform {
class HttpRequest;
class HttpRequestError;
}

// One request to a service (web API, account server, push server) as the calling
// operation describes it. CNetwork::SendRequest runs it with the shared request
// conventions: headers in a fixed order, four 60-second time-outs, the proxy of the
// environment, certificates verified, text bodies sent as UTF-8.
struct VELMORA_CORE_EXPORT TvnHttpRequest {
    // Class and method of the operation ("CTvnTheaterApiBase::_GET_TOKEN"); every
    // log line of the request begins with it.
    QString logName;
    QString method = QStringLiteral("GET");
    QString url;
    // The entry line: when set, "<logName>() with arg: "<entryArg>" invoked..."
    // (the text is passed through the log redaction and should already leave
    // secrets out); when unset, "<logName>() invoked...". `logEntry` false writes
    // no entry line (the operation wrote its own).
    std::optional<QString> entryArg;
    bool logEntry = true;
    // User and password given to the request object: only answer a server's
    // challenge (the account-server calls, WebDAV and server-API back ends).
    std::optional<std::pair<QString, QString>> credentials;
    // Form post: the body is sent with "Content-Length" and "Content-Type:
    // application/x-www-form-urlencoded"; otherwise "Content-Type: text/xml".
    bool formPost = false;
    QString body;
    // false: no redirect is followed, each is the reply (the redirect lookup).
    bool followRedirects = true;
    // Bound of the reply body in bytes (0: none); listings use ListingReplyLimit().
    qint64 replyLimit = 0;
    // Overrides the "Content-Type" value (empty: by formPost as above).
    QString contentType;
    // Extra headers, sent after "Connection" and "Cache-Control" in this order
    // (the Basic authorization header, a token cookie, ...).
    std::vector<std::pair<QString, QString>> headers;

    // The call named in the failing-status line ("<logName>(): <sendName> failed with status: ...").
    QString sendName = QStringLiteral("IServerXMLHTTPRequest2Ptr::send()");
    // Like every request, this one ends at the stop of the thread that sends it (a
    // transport failure, 12030). The one sent after that stop on purpose (a push
    // unregistration) sets this design duration instead: the stop leaves it alone
    // and it ends as a whole within that time. 0: ends at the stop.
    int pastStopLimitMs = 0;

    // Which statuses count as success (default: 200 only).
    int acceptFrom = 200;
    int acceptTo = 200;
    // A status outside that range that answers the question (an existence test's
    // 404; 0: none): its line is logged at INFO, not as an error.
    int expectedFailure = 0;
    // The failing-status line carries " with response headers:\n<headers>" (web-API
    // back ends; the headers are redacted). Off for the account-server calls.
    bool logResponseHeaders = true;
    // A status of 12000 or more (a WinHTTP number in place of an HTTP status)
    // becomes -2 (the API bases, listings, the Disk request core).
    bool mapWinHttpStatus = true;
    // What a transport failure (the request object's error) yields: 408 in the
    // Disk web-API requests, -1 elsewhere.
    int transportFailureResult = -1;
    // Design duration within which the whole request ends, however slowly its
    // server answers (probes: CNetwork::HTTP_PROBE_TIMEOUT); 0: only the idle limits.
    int totalTimeoutMs = 0;
};

// What came back.
struct VELMORA_CORE_EXPORT TvnHttpResponse {
    bool accepted = false;        // the status was in the accepted range
    bool transportFailed = false; // the request object raised an error
    int status = 0;               // HTTP status (0 when no reply came)
    int error = 0;                // WinHTTP number of a transport failure
    platform::LocalFailure localFailure; // what the request could not do on this computer
    QString allHeaders;           // "Name: value\r\n" lines, as received
    QString text;                 // the reply decoded by its charset (UTF-8 default)
    QByteArray body;              // the raw reply bytes

    // Value of a response header (any case; several lines joined by ", ").
    QString header(const QString& name) const;
};

// The virtual base of every service-API class: the machine's identity, read once
// from the host's settings when the object is built, the HTTP constants, and the
// one way a request is made.
class VELMORA_CORE_EXPORT CNetwork {
public:
    virtual ~CNetwork();

    static constexpr int HTTP_BUFFER_LEN = 16384;
    static constexpr int HTTP_CONNECT_TIMEOUT = 60000;
    static constexpr int HTTP_RECV_TIMEOUT = 60000;
    static constexpr int HTTP_RESOLVE_TIMEOUT = 60000;
    static constexpr int HTTP_SEND_TIMEOUT = 60000;
    static constexpr int HTTP_SPEED_UPDATE_INTERVAL = 1000;
    // The whole of a probe (a check-online, a length request, HEAD): it ends by then
    // even when its server trickles.
    static constexpr int HTTP_PROBE_TIMEOUT = 60000;
    static const QString TVN_SHELL_USER_AGENT; // "Velmora@Windows"

    const QString& GetComputerName() const { return m_strComputerName; }
    // Percent-encoded by Utils::UrlEncode ("UNKNOWN%20PC" for an unknown computer).
    const QString& GetEncodedComputerName() const { return m_strEncodedComputerName; }
    const QString& GetMacAddress() const { return m_strMacAddress; }

    // Runs one synchronous request by the shared conventions on the calling thread
    // and returns the operation's result:
    //   accepted status          -> that status (response.text holds the reply)
    //   other status             -> the status, or -2 from 12000 up when
    //                               mapWinHttpStatus; logged at ERROR
    //   transport failure        -> request.transportFailureResult; logged at ERROR
    //                               as "<logName>() failed with error: "8007xxxx", ..."
    // Never throws. Secrets stay out of the log lines (the entry line is the
    // caller's text; headers are redacted).
    static int SendRequest(const TvnHttpRequest& request, TvnHttpResponse& response);

    // Steps shared with asynchronous callers: open (with the credentials), the
    // headers in order (then "User-Agent: Velmora@Windows"), the four time-outs and the proxy of the address (logged as
    // "<logName>() detected proxy ..." when there is one). May throw
    // platform::HttpRequestError like the request object itself.
    static void PrepareRequest(platform::HttpRequest& http, const TvnHttpRequest& request, bool async = false);
    // "<logName>() failed with error: "%08lx", with msg: "%s", with src: "%s", with desc: "%s"" at ERROR;
    // a request its thread's stop (or the process's end) ended: "<logName>() ended at the stop" at INFO;
    // one sent past that stop whose own limit ran out: "<logName>() ran out of its limit after the stop"
    // at INFO.
    static void LogRequestError(const QString& logName, const platform::HttpRequestError& error);
    // How a caller tells that a request it made failed: `line` at `level`; nothing
    // once the calling thread's stop came (its owner's, the process's end or a
    // termination signal: platform::HttpCancel::stopReached()): the request ended
    // there and said so itself, which is no failure of the caller's.
    static void LogFailedCall(const QString& line, CFWLog::LogLevel level = CFWLog::ERROR);

    // The bound of every listing reply (setting ListingReplyLimit, default 64 MiB):
    // a reply over it stops the transfer and fails the listing with -1.
    static qint64 ListingReplyLimit();
    static constexpr qint64 DEFAULT_LISTING_REPLY_LIMIT = qint64(64) * 1024 * 1024;
    // True for the status (or error number) of a reply refused by its bound.
    static bool IsReplyTooLarge(int statusOrError);
    // "<logName>(): the reply is larger than the listing reply limit of <n> bytes" at ERROR.
    static void LogReplyTooLarge(const QString& logName);
    // An address as it may be logged: the values of password, accessPassword,
    // newPassword, apikey, token and accessCode left out.
    static QString UrlForLog(const QString& url);

    // Service hosts and the web API's key (settings; a host may carry a port).
    static QString DiskApiHost();      // Disk and Theater web APIs
    static QString DiskApiKey();
    static QString ServerApiHost();
    static QString AccountHost();
    static QString PushHost();
    // Port of the push server's plain TCP connection (PushPort, default 80; a value
    // that is not a port 1-65535 gives the default). The TCP host is PushHost's host part.
    static int PushPort();
    // Ports of a shared folder's WebDAV server when its base address names none
    // (WebDavPort, default 80; WebDavAltPort, default 8081; a value that is not a
    // port 1-65535 gives the default).
    static int WebDavPort();
    static int WebDavAltPort();
    static QString NotifyHost();
    static QString SharedFolderHost();
    // `host` with ":<port>" appended unless it already names a port.
    static QString HostWithPort(const QString& host, int port);

protected:
    CNetwork();
    CNetwork(const CNetwork&) = default;
    CNetwork& operator=(const CNetwork&) = default;

private:
    QString m_strComputerName;
    QString m_strEncodedComputerName;
    QString m_strMacAddress;
};
