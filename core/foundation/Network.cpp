/*
 * Sends blocking HTTP requests and reads the hosts, ports and reply limit they use from the
 * settings, with built-in defaults. SendRequest clears the response, lets PrepareRequest configure
 * a new platform request, sends it and checks the status against the range the caller accepts.
 * Exceptions end there: they become fields of the response and a result value chosen by the
 * caller. URLs, headers and error descriptions are redacted before they are logged, and proxy
 * addresses lose their credentials. Failures once the stop is reached are logged more quietly or
 * not at all.
 */
#include "core/foundation/Network.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/LogRedaction.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/foundation/shared/SystemUtils.h"
#include "core/foundation/shared/Utils.h"
#include "platform/HttpRequest.h"
#include "platform/Settings.h"

#include <QSet>
#include <limits>
#include <mutex>

const QString CNetwork::TVN_SHELL_USER_AGENT = QStringLiteral("Velmora@Windows");

namespace {

QString setting(const char* name, const char* defaultValue)
{
    return platform::Settings::value(QString::fromLatin1(name), QString::fromLatin1(defaultValue));
}

// A proxy address as it may be logged: any "user:password@" left out.
QString proxyForLog(const QString& proxy)
{
    const qsizetype schemeEnd = proxy.indexOf(QStringLiteral("://"));
    const qsizetype hostStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    qsizetype hostEnd = proxy.indexOf(QLatin1Char('/'), hostStart);
    if (hostEnd < 0)
        hostEnd = proxy.size();
    if (hostEnd <= hostStart)
        return proxy;
    const qsizetype at = proxy.lastIndexOf(QLatin1Char('@'), hostEnd - 1);
    if (at < hostStart)
        return proxy;
    return proxy.left(hostStart) + proxy.mid(at + 1);
}

} // namespace

// Gathers the values of every line with this name, in order, joined by ", "; empty when there is
// none. Names compare without regard to case.
QString TvnHttpResponse::header(const QString& name) const
{
    QStringList values;
    const QStringList lines = allHeaders.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        // Only the first colon separates name and value, so a URL as value keeps its own. A status
        // line such as "HTTP/1.1 200 OK" has no colon and is skipped.
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        if (line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            values << line.mid(colon + 1).trimmed();
    }
    return values.join(QStringLiteral(", "));
}

CNetwork::CNetwork()
{
    QString computerName;
    QString macAddress;
    // Either pointer may be null, for instance when no client interface is set; both strings then
    // stay empty and the placeholders below take their place.
    if (ITvnShellCoreClientInterface* host = TvnShellCoreConf().pClientInterface) {
        if (CTvnShellSettings* settings = host->GetTvnShellSettings()) {
            {
                // The settings object is itself the lock. It is released between the two reads, so
                // name and address are each read under the lock but not as one snapshot.
                std::lock_guard<CTvnShellSettings> lock(*settings);
                computerName = settings->GetComputerNameW();
            }
            std::lock_guard<CTvnShellSettings> lock(*settings);
            macAddress = settings->GetMacAddress();
        }
    }
    m_strComputerName = computerName.isEmpty() ? QStringLiteral("UNKNOWN PC") : computerName;
    m_strEncodedComputerName = Utils::UrlEncode(m_strComputerName);
    m_strMacAddress = macAddress.isEmpty() ? QStringLiteral("UNKNOWN MAC ADDRESS") : macAddress;
}

CNetwork::~CNetwork() = default;

QString CNetwork::UrlForLog(const QString& url)
{
    return RedactSecrets(url);
}

void CNetwork::LogRequestError(const QString& logName, const platform::HttpRequestError& error)
{
    if (platform::HttpError::endedAtStop(error.code())) {
        CFWLog::Log(CFWLog::INFO, logName + QStringLiteral("() ended at the stop"));
        return;
    }
    // The one request sent past the stop ends within its own limit (pastStopLimitMs).
    if (error.code() == platform::HttpError::Timeout && platform::HttpCancel::stopReached()) {
        CFWLog::Log(CFWLog::INFO, logName + QStringLiteral("() ran out of its limit after the stop"));
        return;
    }
    // The last three texts go in through one arg call, which replaces its placeholders in a single
    // pass: a "%4" inside an error message stays text. The error code is padded to eight
    // hexadecimal digits.
    CFWLog::Log(CFWLog::ERROR,
                QStringLiteral("%1() failed with error: \"%2\", with msg: \"%3\", with src: \"%4\", with desc: \"%5\"")
                    .arg(logName)
                    .arg(error.hresult(), 8, 16, QLatin1Char('0'))
                    .arg(error.message(), error.source(), RedactSecrets(error.description())));
}

void CNetwork::LogFailedCall(const QString& line, CFWLog::LogLevel level)
{
    // After the stop, failing calls are a consequence of it, so the line is dropped whatever its
    // level.
    if (!platform::HttpCancel::stopReached())
        CFWLog::Log(level, line);
}

qint64 CNetwork::ListingReplyLimit()
{
    // A byte count, optionally with a binary suffix; anything else keeps the default.
    QString text = platform::Settings::value(QString::fromLatin1(platform::Settings::ListingReplyLimit)).trimmed();
    // An unset limit is normal and gives the default without a warning.
    if (text.isEmpty())
        return DEFAULT_LISTING_REPLY_LIMIT;
    qint64 unit = 1;
    static const std::pair<const char*, qint64> suffixes[] = {
        {"GiB", qint64(1) << 30}, {"MiB", qint64(1) << 20}, {"KiB", qint64(1) << 10},
        {"G", qint64(1) << 30},   {"M", qint64(1) << 20},   {"K", qint64(1) << 10},
    };
    // With "64 MiB" the suffix is cut off, the rest is trimmed to "64" and the result is 64 *
    // 1048576 = 67108864. "64 MB" matches no suffix, fails as a number and falls back to the
    // default.
    for (const auto& [suffix, factor] : suffixes) {
        if (text.endsWith(QLatin1String(suffix), Qt::CaseInsensitive)) {
            text.chop(qsizetype(qstrlen(suffix)));
            unit = factor;
            break;
        }
    }
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    // Dividing the maximum by the unit tests for overflow before the multiplication can happen.
    // With GiB the largest accepted value is 8589934591; one more would exceed qint64.
    if (!ok || value <= 0 || value > std::numeric_limits<qint64>::max() / unit) {
        // Told once per value and run, not at every listing. Never destroyed: a
        // listing may still run while the program ends.
        struct Warned {
            std::mutex mutex;
            QSet<QString> values;
        };
        static Warned* const warned = new Warned;
        bool first = false;
        {
            std::lock_guard lock(warned->mutex);
            first = !warned->values.contains(text);
            warned->values.insert(text);
        }
        // Logged after the lock is released, because the log waits for a machine-wide mutex and
        // other listings should not be held up behind it.
        if (first)
            CFWLog::Log(CFWLog::WARNING, QStringLiteral("CNetwork::ListingReplyLimit(): the setting \"%1\" is no byte "
                                                        "count; %2 bytes are used.")
                                             .arg(text)
                                             .arg(DEFAULT_LISTING_REPLY_LIMIT));
        return DEFAULT_LISTING_REPLY_LIMIT;
    }
    return value * unit;
}

bool CNetwork::IsReplyTooLarge(int statusOrError)
{
    return statusOrError == platform::HttpError::ResponseTooLarge;
}

void CNetwork::LogReplyTooLarge(const QString& logName)
{
    CFWLog::Log(CFWLog::ERROR, QStringLiteral("%1(): the reply is larger than the listing reply limit of %2 bytes; "
                                              "the transfer was stopped.")
                                   .arg(logName)
                                   .arg(ListingReplyLimit()));
}

void CNetwork::PrepareRequest(platform::HttpRequest& http, const TvnHttpRequest& request, bool async)
{
    if (request.credentials)
        http.open(request.method, request.url, async, request.credentials->first, request.credentials->second);
    else
        http.open(request.method, request.url, async);

    if (request.formPost) {
        // The length counts UTF-8 bytes, not characters: "name=ä" has six characters but seven
        // bytes.
        http.setRequestHeader(QStringLiteral("Content-Length"), QString::number(request.body.toUtf8().size()));
    }
    // A content type given by the caller wins over the form default; anything else is sent as XML.
    if (!request.contentType.isEmpty())
        http.setRequestHeader(QStringLiteral("Content-Type"), request.contentType);
    else if (request.formPost)
        http.setRequestHeader(QStringLiteral("Content-Type"), QStringLiteral("application/x-www-form-urlencoded"));
    else
        http.setRequestHeader(QStringLiteral("Content-Type"), QStringLiteral("text/xml"));
    http.setRequestHeader(QStringLiteral("Connection"), QStringLiteral("close"));
    http.setRequestHeader(QStringLiteral("Cache-Control"), QStringLiteral("no-cache"));
    for (const auto& [name, value] : request.headers)
        http.setRequestHeader(name, value);
    http.setRequestHeader(QStringLiteral("User-Agent"), TVN_SHELL_USER_AGENT);

    http.setFollowRedirects(request.followRedirects);
    // Zero or a negative limit means the caller set none, and the platform request keeps its own.
    if (request.replyLimit > 0)
        http.setResponseLimit(request.replyLimit);
    http.setTimeouts(HTTP_RESOLVE_TIMEOUT, HTTP_CONNECT_TIMEOUT, HTTP_SEND_TIMEOUT, HTTP_RECV_TIMEOUT);
    http.setTotalTimeout(request.totalTimeoutMs);
    http.setPastStopLimit(request.pastStopLimitMs);

    QString proxy;
    QString bypass;
    // The log gets the proxy without its credentials, while setProxy needs the full address to be
    // able to use them.
    if (WhxGetProxyForUrl(request.url, proxy, bypass)) {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("%1() detected proxy \"%2\" and bypass list \"%3\"")
                                      .arg(request.logName, proxyForLog(proxy), bypass));
        http.setProxy(proxy, bypass);
    }
}

// Returns the HTTP status when a reply came, accepted or not, and transportFailureResult when an
// exception ended the request. Status and headers are filled in for a refused reply too, but body
// and text only for one in the accepted range.
int CNetwork::SendRequest(const TvnHttpRequest& request, TvnHttpResponse& response)
{
    // Clears what an earlier request left, so a reused response cannot show its old body or flags.
    response = TvnHttpResponse();
    if (request.logEntry) {
        if (request.entryArg)
            CFWLog::Log(CFWLog::INFO, QStringLiteral("%1() with arg: \"%2\" invoked...")
                                          .arg(request.logName, RedactSecrets(*request.entryArg)));
        else
            CFWLog::Log(CFWLog::INFO, request.logName + QStringLiteral("() invoked..."));
    }

    // Declared outside the try block because the handler below still asks it for localFailure().
    platform::HttpRequest http;
    try {
        PrepareRequest(http, request, false);
        http.send(request.body);

        response.status = http.status();
        response.allHeaders = http.getAllResponseHeaders();
        if (response.status < request.acceptFrom || response.status > request.acceptTo) {
            QString line = QStringLiteral("%1(): %2 failed with status: \"%3\"")
                               .arg(request.logName, request.sendName)
                               .arg(response.status);
            if (request.logResponseHeaders)
                line += QStringLiteral(" with response headers:\n") + response.allHeaders;
            // A status the caller expects, say 404 for a lookup, is still returned as not
            // accepted; it only lowers the log level. Zero means that no failure is expected.
            const bool answer = request.expectedFailure != 0 && response.status == request.expectedFailure;
            // Redacted as a whole, since the appended header dump may hold cookies.
            CFWLog::Log(answer ? CFWLog::INFO : CFWLog::ERROR, RedactSecrets(line));
            // Only the return value is mapped: a status of 12002 returns -2, while response.status
            // keeps 12002.
            if (request.mapWinHttpStatus && response.status >= 12000)
                return -2;
            return response.status;
        }
        response.accepted = true;
        response.body = http.responseBody();
        response.text = http.responseText();
        return response.status;
    } catch (const platform::HttpRequestError& error) {
        response.transportFailed = true;
        response.error = error.code();
        response.localFailure = http.localFailure();
        LogRequestError(request.logName, error);
        return request.transportFailureResult;
    } catch (const std::exception& error) {
        // Other exceptions carry no transport code, so error and localFailure keep the values from
        // the reset above.
        response.transportFailed = true;
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("%1() failed with error: \"%2\"")
                                       .arg(request.logName, RedactSecrets(QString::fromUtf8(error.what()))));
        return request.transportFailureResult;
    }
}

QString CNetwork::DiskApiHost()
{
    return setting(platform::Settings::DiskApiHost, "api.velmora.net");
}

QString CNetwork::DiskApiKey()
{
    return setting(platform::Settings::DiskApiKey, "");
}

QString CNetwork::ServerApiHost()
{
    return setting(platform::Settings::ServerApiHost, "server.velmora.net");
}

QString CNetwork::AccountHost()
{
    return setting(platform::Settings::AccountHost, "account.velmora.net");
}

QString CNetwork::PushHost()
{
    return setting(platform::Settings::PushHost, "push.velmora.net");
}

namespace {

int portSetting(const char* name, int defaultPort)
{
    bool ok = false;
    const int port = platform::Settings::value(QLatin1String(name), QString::number(defaultPort)).toInt(&ok);
    // Text that is no number, and numbers outside 1 to 65535, give the default: "70000" for the
    // push port yields 80.
    return ok && port > 0 && port <= 65535 ? port : defaultPort;
}

} // namespace

int CNetwork::PushPort()
{
    return portSetting(platform::Settings::PushPort, 80);
}

int CNetwork::WebDavPort()
{
    return portSetting(platform::Settings::WebDavPort, 80);
}

int CNetwork::WebDavAltPort()
{
    return portSetting(platform::Settings::WebDavAltPort, 8081);
}

QString CNetwork::NotifyHost()
{
    return setting(platform::Settings::NotifyHost, "notify.velmora.net");
}

QString CNetwork::SharedFolderHost()
{
    return setting(platform::Settings::SharedFolderHost, "share.velmora.net");
}

QString CNetwork::HostWithPort(const QString& host, int port)
{
    // "[::1]:8443" and "h:8443" name a port; a bare IPv6 literal in brackets does not.
    const qsizetype bracket = host.lastIndexOf(QLatin1Char(']'));
    const qsizetype colon = host.lastIndexOf(QLatin1Char(':'));
    // In "[::1]" the last colon (2) lies before the bracket (4), so the port is appended; in
    // "[::1]:8443" it lies after it (5) and the host is returned unchanged. An IPv6 literal must
    // come in brackets, as a bare "::1" counts as already having a port.
    if (colon > bracket && colon >= 0)
        return host;
    return host + QLatin1Char(':') + QString::number(port);
}
