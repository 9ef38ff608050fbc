/*
 * Carries the steps that the account operations share: building a URL, logging it, sending the
 * request and judging the reply. CallForStatus is the main path; it sends the request, passes the
 * bytes to ParseReply and lets StatusRule turn the parsed object into a code, with 200 as the
 * success value. Callers that also depend on the top-level result code run ResultCodeRule on the
 * same root afterwards. The member readers then fetch single fields and report failure by
 * returning false, which leaves it to the caller whether to skip an entry or fail the call.
 */
#include "core/remotefs/TvnFsDiskApiReplyRules.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/LogRedaction.h"
#include "core/foundation/TvnDiskApiBase.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFsDiskApi.h"

namespace DiskAccountRules {

QString Endpoint(const char* path)
{
    // Place markers such as %1 in `path` pass through untouched, for the caller to fill with
    // arg().
    return CTvnDiskApiRequest::ApiOrigin() + QLatin1String(path);
}

QString EncodeForUrl(const QString& text)
{
    // For plain text only: text that is percent-encoded already belongs in SafeForUrl, or the "%"
    // of a "%20" would itself be encoded.
    return Utils::UrlSafe(Utils::UrlEncode(text));
}

QString SafeForUrl(const QString& encoded)
{
    return Utils::UrlSafe(encoded);
}

void LogEntry(const QString& name, const QString& arg)
{
    CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() with arg: \"%1\" invoked...")
                                     .arg(CTvnDiskApiRequest::LoggableUrl(arg)));
}

void LogEntry(const QString& name)
{
    CFWLog::Log(CFWLog::INFO, name + QStringLiteral("() invoked..."));
}

void LogMember(const char* key, const QString& value)
{
    CFWLog::Log(CFWLog::DEBUG, QLatin1String(key) + QStringLiteral(": ") + value);
}

void LogEntryEnd()
{
    CFWLog::Log(CFWLog::DEBUG, QStringLiteral("----------"));
}

bool ParseReply(const QString& name, const QByteArray& utf8, Json::Value& root)
{
    QString error;
    // Valid JSON that is not an object, such as an array, fails without a parser message, so a
    // text is supplied for the log.
    if (!DiskJson::Parse(utf8, root, &error) || !root.isObject()) {
        if (error.isEmpty())
            error = QStringLiteral("the reply is not a JSON object");
        CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): Json::Reader::parse() failed with error: \"%1\"").arg(error));
        return false;
    }
    return true;
}

int StatusRule(const Json::Value& root)
{
    return CTvnDiskApiBase::CheckStatusCode(root);
}

int CallForStatus(const QString& name, const QString& url, const QString& login, const QString& password,
                  int opCode, Json::Value& root, const CTvnDiskApiRequest::AsyncWait& asyncWait, qint64 replyLimit)
{
    QByteArray reply;
    // Whether a wait function was given also selects the asynchronous mode, so the two cannot
    // disagree.
    const int result =
        CTvnDiskApiRequest::CallDiskApi(url, login, password, reply, opCode, bool(asyncWait), asyncWait, replyLimit);
    // The request's own failure goes back as it is, with `root` untouched.
    if (result != 200)
        return result;
    if (!ParseReply(name, reply, root))
        return -1;
    return StatusRule(root);
}

int ResultCodeRule(const QString& name, const Json::Value& root)
{
    int resultCode = 0;
    if (!Int(root, "resultCode", resultCode)) {
        CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): the reply has no ResultCode."));
        return -1;
    }
    CFWLog::Log(CFWLog::DEBUG, name + QStringLiteral("(): ResultCode = \"%1\"").arg(resultCode));
    // Maps the service's 100 onto 200, so callers test both checks against one value.
    return resultCode == 100 ? 200 : -1;
}

bool Has(const Json::Value& object, const char* name)
{
    return DiskJson::Member(object, name) != nullptr;
}

bool Text(const Json::Value& object, const char* name, QString& out)
{
    const Json::Value* member = DiskJson::Member(object, name);
    return member && DiskJson::ReadText(*member, out);
}

bool NonEmptyText(const Json::Value& object, const char* name, QString& out)
{
    return Text(object, name, out) && !out.isEmpty();
}

bool Int(const Json::Value& object, const char* name, int& out)
{
    const Json::Value* member = DiskJson::Member(object, name);
    // Null is turned away here, before ReadInt sees it.
    if (!member || member->isNull())
        return false;
    return DiskJson::ReadInt(*member, out);
}

bool UInt64(const Json::Value& object, const char* name, quint64& out)
{
    const Json::Value* member = DiskJson::Member(object, name);
    return member && DiskJson::ReadUInt64(*member, out);
}

QString TicketDate(const QString& text)
{
    QString date = text;
    const qsizetype dot = date.lastIndexOf(QLatin1Char('.'));
    // "2024-01-31 12:34:56.0" becomes "2024/01/31 12:34:56". A text with no dot, or whose last dot
    // is its first character, is not cut.
    if (dot > 0)
        date.truncate(dot);
    date.replace(QLatin1Char('-'), QLatin1Char('/'));
    return date;
}

QString HistoryDate(const QString& text)
{
    // The last position written is 16, which needs 17 characters. "2024-01-31T12-34-56" becomes
    // "2024/01/31 12:34:56"; whatever stood at the five positions is overwritten, and text after
    // them is kept.
    if (text.size() < 17)
        return text;
    QString date = text;
    date[4] = QLatin1Char('/');
    date[7] = QLatin1Char('/');
    date[10] = QLatin1Char(' ');
    date[13] = QLatin1Char(':');
    date[16] = QLatin1Char(':');
    return date;
}

} // namespace DiskAccountRules

bool CTvnFsDiskApi::AccountAsyncWait(platform::HttpRequest& request, platform::Event& completed)
{
    // Turns the wait's 0 for success into the true that the request code expects from its wait
    // function.
    return WaitForAsyncSend(request, &completed, WAIT_PASSES) == 0;
}
