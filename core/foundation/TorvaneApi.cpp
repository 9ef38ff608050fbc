/*
 * Talks to the account, notification and push servers over HTTP and turns their plain-text replies
 * into nodes, account fields, a base address or a token. Each call fills a TvnHttpRequest, hands
 * it to SendRequest() and looks at the reply only if the response is marked accepted. The calls
 * that parse a reply return 200 on success and -1 when the reply does not have the expected form.
 * Replies and addresses are redacted before they are logged, so a new log line should go through
 * the same helpers.
 */
#include "core/foundation/TorvaneApi.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/LogRedaction.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/shared/Utils.h"
#include "core/foundation/shared/WHXClient.h"

#include <QRegularExpression>

namespace {

// The longest value a field of a reply may hold, in UTF-8 bytes.
constexpr qsizetype kMaxFieldBytes = 255;

// Holds the settings shared by the form-posting calls; GetElRedirect() builds its own request
// because it sends HEAD and has no form.
TvnHttpRequest formPost(const QString& logName, const QString& url, const QString& body)
{
    TvnHttpRequest request;
    request.logName = logName;
    request.method = QStringLiteral("POST");
    request.url = url;
    request.logEntry = false;
    request.formPost = true;
    request.body = body;
    request.logResponseHeaders = false;
    request.mapWinHttpStatus = false;
    request.transportFailureResult = -1;
    return request;
}

QString accountUrl(const QString& path)
{
    return QStringLiteral("https://") + CNetwork::AccountHost() + path;
}

void logReply(const QString& logName, const QString& text)
{
    // The two-argument arg() replaces both markers in one pass, so a "%1" inside the server's
    // reply is logged as it stands.
    CFWLog::Log(CFWLog::DEBUG, QStringLiteral("%1(): IXMLHttpRequest::GetresponseText() returned:\n**********\n%2\n**********")
                                   .arg(logName, RedactSecrets(text)));
}

// A field cut to the reply's field limit (whole characters only).
QString limitField(const QString& field)
{
    QByteArray utf8 = field.toUtf8();
    if (utf8.size() <= kMaxFieldBytes)
        return field;
    utf8.truncate(kMaxFieldBytes);
    // The cut can fall inside a character, so the trailing continuation bytes go first and then
    // the lead byte they belonged to. For example, 128 two-byte letters make 256 bytes; the cut at
    // 255 leaves a lone lead byte, and dropping it gives 127 letters in 254 bytes. A final ASCII
    // byte has its high bit clear and stays.
    while (!utf8.isEmpty() && (uchar(utf8.back()) & 0xC0) == 0x80)
        utf8.chop(1);
    if (!utf8.isEmpty() && (uchar(utf8.back()) & 0x80))
        utf8.chop(1);
    return QString::fromUtf8(utf8);
}

// The integer at the start of a text (optional sign, decimal digits), else 0.
long long leadingInteger(const QString& text)
{
    // Eighteen digits always fit a long long, so the conversion cannot overflow; digits after the
    // eighteenth are ignored. "12abc" gives 12 and "abc" gives 0.
    static const QRegularExpression number(QStringLiteral("^\\s*([+-]?\\d{1,18})"));
    const QRegularExpressionMatch m = number.match(text);
    return m.hasMatch() ? m.captured(1).toLongLong() : 0;
}

} // namespace

// Turns one reply line into a device node, or returns null when the line has fewer than five
// non-empty fields or an unknown device word in the third. Fields after the fifth are ignored.
std::shared_ptr<CTvnNode> CTorvaneApi::NodeFromRecord(const QString& line, const QString& password)
{
    // Fields are split at commas only, so a device name with blanks stays whole;
    // empty fields are passed over.
    QStringList fields;
    for (const QString& part : line.split(QLatin1Char(','))) {
        const QString field = part.trimmed();
        if (!field.isEmpty())
            fields << limitField(field);
    }
    // Counted after the empty fields are gone: "a,b,,d,e" has four fields and is refused.
    if (fields.size() < 5)
        return nullptr;
    const std::optional<CTvnNode::TvnDeviceType> deviceType = CTvnNode::DeviceTypeFromAccountWord(fields[2]);
    if (!deviceType)
        return nullptr;
    const bool disk = *deviceType == CTvnNode::TVN_DEVICE_TYPE_DISK;
    const QString& name = fields[0];
    const QString& login = fields[1];
    // A disk node gets an empty name, and its login takes the place the name has for the other
    // device types. The password is stored only when the fifth field starts with a non-zero
    // number: "1" keeps it, "0" leaves it empty.
    return std::make_shared<CTvnNode>(CTvnNode::TVN_NODE_TYPE_DEVICE, *deviceType, fields[3], disk ? QString() : name,
                                      login, leadingInteger(fields[4]) != 0 ? password : QString(),
                                      QStringLiteral("/"), CTvnNode::DefaultSyncRootDir(*deviceType),
                                      disk ? login : name, CTvnNode::DEFAULT_SORT_STYLE, CTvnNode::DEFAULT_VIEW_STYLE,
                                      CTvnNode::DEFAULT_THUMB_SIZE, CTvnNode::DEFAULT_THUMB_SIZE,
                                      CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0);
}

// The list is emptied before the request, so after a failure it holds no nodes from an earlier
// call. A return of 200 does not promise any nodes: lines that NodeFromRecord() refuses are
// skipped without an error.
int CTorvaneApi::GetElAccounts(const QString& mailAddress, const QString& password,
                               std::vector<std::shared_ptr<CTvnNode>>& nodes, platform::LocalFailure* local)
{
    const QString logName = QStringLiteral("CTorvaneApi::GetElAccounts");
    CFWLog::Log(CFWLog::INFO, u"CTorvaneApi::GetElAccounts() invoked...");
    nodes.clear();

    // Both values go in through one arg() call: their percent escapes, such as "%20", would be
    // taken for place markers by a second, chained arg().
    TvnHttpRequest request = formPost(logName, accountUrl(QStringLiteral("/vq/vqnode/api/getnode2.jsp")),
                                      QStringLiteral("mail_addr=%1&password=%2")
                                          .arg(Utils::UrlEncode(mailAddress), Utils::UrlEncode(password)));
    request.credentials = std::make_pair(mailAddress, password);
    TvnHttpResponse response;
    const int status = SendRequest(request, response);
    // Copied before the accepted test, so the caller also gets the local failure when the request
    // did not succeed.
    if (local)
        *local = response.localFailure;
    if (!response.accepted)
        return status;
    logReply(logName, response.text);

    QString remaining = response.text;
    qsizetype end;
    // A line counts only when a newline ends it, so text after the last newline is not parsed. A
    // carriage return before the newline is removed by the trimming in NodeFromRecord().
    while ((end = remaining.indexOf(QLatin1Char('\n'))) >= 0) {
        const QString line = remaining.left(end);
        remaining.remove(0, end + 1);
        if (std::shared_ptr<CTvnNode> node = NodeFromRecord(line, password))
            nodes.push_back(std::move(node));
    }
    return 200;
}

// Fetches the account data of one device type. `out` is written only after all seven values have
// passed their checks, so on failure it keeps its former contents.
int CTorvaneApi::GetElAccount(const QString& mailAddress, const QString& password, int deviceType, ElAccount& out)
{
    const QString logName = QStringLiteral("CTorvaneApi::GetElAccount");
    CFWLog::Log(CFWLog::INFO, u"CTorvaneApi::GetElAccount() invoked...");
    const QString word = CTvnNode::AccountWordFromDeviceType(deviceType);
    if (word.isEmpty()) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTorvaneApi::GetElAccount(): invalid device type: \"%1\"").arg(deviceType));
        return -1;
    }

    TvnHttpRequest request = formPost(logName, accountUrl(QStringLiteral("/vq/vqnode/api/getegid.jsp")),
                                      QStringLiteral("mail_addr=%1&password=%2&suffix=%3")
                                          .arg(Utils::UrlEncode(mailAddress), Utils::UrlEncode(password),
                                               Utils::UrlEncode(word)));
    request.credentials = std::make_pair(mailAddress, password);
    TvnHttpResponse response;
    const int status = SendRequest(request, response);
    if (!response.accepted)
        return status;

    // The password token is dropped wherever it stands (the fields are split at any white space).
    static const QRegularExpression passwordLine(QStringLiteral("(^|\\s)(password=)\\S*"));
    // The password is blanked in a copy for the log, because the parsing below needs the original
    // text. "egid=5 password=abc vqhost=h" is logged as "egid=5 password= vqhost=h".
    QString shown = response.text;
    shown.replace(passwordLine, QStringLiteral("\\1\\2"));
    logReply(logName, shown);

    // Seven "name=value" tokens in this order, separated by any white space; a value
    // is one token of at most 255 bytes.
    static const char* const names[] = {"egid=", "password=", "vqhost=", "brk=", "proxy=", "location=", "redirect="};
    static const QRegularExpression space(QStringLiteral("\\s+"));
    const QStringList tokens = response.text.split(space, Qt::SkipEmptyParts);
    QString values[7];
    // Tokens after the seventh are ignored.
    bool ok = tokens.size() >= 7;
    for (int i = 0; ok && i < 7; ++i) {
        const QString name = QString::fromLatin1(names[i]);
        // The name must be followed by at least one character, so a bare "brk=" fails the whole
        // reply. Only the leading name is cut off: "redirect=a=b" gives "a=b".
        ok = tokens[i].startsWith(name) && tokens[i].size() > name.size();
        if (ok) {
            values[i] = tokens[i].mid(name.size());
            // An overlong value refuses the reply, unlike limitField(), which shortens it. The
            // limit counts UTF-8 bytes, not characters.
            ok = values[i].toUtf8().size() <= kMaxFieldBytes;
        }
    }
    if (!ok) {
        CFWLog::Log(CFWLog::ERROR, u"CTorvaneApi::GetElAccount(): sscanf() failed!");
        return -1;
    }
    out.egid = values[0];
    out.password = values[1];
    out.vqhost = values[2];
    out.brk = values[3];
    out.proxy = values[4];
    out.location = values[5];
    out.redirect = values[6];
    return 200;
}

// Asks where `url` redirects to and reduces the target to scheme, host and port; its path is
// discarded. baseAddress is changed only on success.
int CTorvaneApi::GetElRedirect(const QString& url, QString& baseAddress)
{
    const QString logName = QStringLiteral("CTorvaneApi::GetElRedirect");
    CFWLog::Log(CFWLog::INFO,
                QStringLiteral("CTorvaneApi::GetElRedirect() with arg: \"%1\" invoked...").arg(UrlForLog(url)));

    TvnHttpRequest request;
    request.logName = logName;
    request.method = QStringLiteral("HEAD");
    request.url = url;
    request.logEntry = false;
    request.contentType = QStringLiteral("text/plain");
    // The redirect must not be followed, since its Location header is the answer wanted here. For
    // the same reason 301 is the only status accepted, and an ordinary 200 page counts as failure.
    request.followRedirects = false;
    request.sendName = QStringLiteral("IWinHttpRequest::send()");
    request.acceptFrom = request.acceptTo = 301;
    request.logResponseHeaders = false;
    request.mapWinHttpStatus = false;
    TvnHttpResponse response;
    SendRequest(request, response);
    if (!response.accepted)
        return -1;

    const QString location = response.header(QStringLiteral("Location"));
    CFWLog::Log(CFWLog::DEBUG,
                QStringLiteral("CTorvaneApi::GetElRedirect(): IWinHttpRequest::GetResponseHeader() returned:\n**********\n%1\n**********")
                    .arg(UrlForLog(location)));
    int scheme = 0;
    QString host;
    QString path;
    uint16_t port = 0;
    if (location.isEmpty() || !WhxParseURL(location, scheme, host, path, port) || host.isEmpty()) {
        CFWLog::Log(CFWLog::ERROR, u"CTorvaneApi::GetElRedirect(): WhxParseURL() failed!");
        return -1;
    }
    QString address = host;
    if (port != 0 && port != 80)
        address = host + QLatin1Char(':') + QString::number(port);
    address.prepend(scheme == WHX_SCHEME_HTTPS ? QStringLiteral("https://") : QStringLiteral("http://"));
    baseAddress = address.left(259);
    return 200;
}

// Returns the result of SendRequest() as it is; the reply text is not examined.
int CTorvaneApi::NotifyTorvane(const QString& mailAddress, const QString& password, const QString& nodeName)
{
    CFWLog::Log(CFWLog::INFO, u"CTorvaneApi::NotifyTorvane() invoked...");
    // The account password travels in this form, so only over TLS.
    const QString url = QStringLiteral("https://") + HostWithPort(NotifyHost(), 8081) +
                        QStringLiteral("/cgi-bin/torvane/apnsapi.cgi");
    TvnHttpRequest request = formPost(QStringLiteral("CTorvaneApi::NotifyTorvane"), url,
                                      QStringLiteral("mail_addr=%1&password=%2&node=%3")
                                          .arg(Utils::UrlEncode(mailAddress), Utils::UrlEncode(password),
                                               Utils::UrlEncode(nodeName)));
    request.credentials = std::make_pair(mailAddress, password);
    TvnHttpResponse response;
    return SendRequest(request, response);
}

// Registers a device for push messages and stores the token the server hands back. Without a user
// the form carries only the device and its key, so `password` and `notify` have no effect. `token`
// is changed only on success.
int CTorvaneApi::RegisterNotification(const QString& user, const QString& password, const QString& device,
                                      const QString& deviceKey, QString& token, uint32_t length, bool notify,
                                      int pastStopLimitMs)
{
    const QString logName = QStringLiteral("CTorvaneApi::RegisterNotification");
    CFWLog::Log(CFWLog::INFO, u"CTorvaneApi::RegisterNotification() invoked...");
    QString body;
    if (user.isEmpty())
        body = QStringLiteral("dev=%1&dt=%2").arg(Utils::UrlEncode(device), Utils::UrlEncode(deviceKey));
    else
        // Concatenated: encoded values hold '%' sequences that a later arg() would rewrite.
        body = QStringLiteral("user=") + Utils::UrlEncode(user) + QStringLiteral("&pass=") + Utils::UrlEncode(password) +
               QStringLiteral("&dev=") + Utils::UrlEncode(device) + QStringLiteral("&notify=") +
               QString::number(notify ? 1 : 0) + QStringLiteral("&dt=") + Utils::UrlEncode(deviceKey);
    TvnHttpRequest request = formPost(logName, QStringLiteral("https://") + PushHost() + QStringLiteral("/register"), body);
    request.pastStopLimitMs = pastStopLimitMs;
    TvnHttpResponse response;
    const int status = SendRequest(request, response);
    if (!response.accepted)
        return status;

    QString reply = response.text;
    // Newlines are deleted rather than treated as separators: "success:\nabc" still splits into
    // "success" and "abc" at the colon.
    reply.remove(QLatin1Char('\n'));
    static const QRegularExpression separators(QStringLiteral("[ :\\r\\t]+"));
    const QStringList parts = reply.split(separators, Qt::SkipEmptyParts);
    const QString word = parts.value(0);
    const QString received = parts.value(1);
    // `length` counts like a buffer with room for a terminator: 33 admits a token of up to 32
    // characters, and 0 admits none. value(1) above is empty when the reply has a single word,
    // which is refused here too.
    if (word == QLatin1String("success") && !received.isEmpty() && uint32_t(received.size()) < length) {
        token = received;
        return 200;
    }
    // The reply is shown without its token.
    CFWLog::Log(CFWLog::ERROR,
                QStringLiteral("CTorvaneApi::RegisterNotification(): failed with message: %1").arg(word + QStringLiteral(" : ")));
    return -1;
}
