/*
 * Fetches the client options of the Disk service and keeps its access tokens in the process-wide
 * cache. _GET_PROPERTY() checks the record type and repeats PropertyAttempt(), which sends the
 * request, reads the status inside the reply and hands the text to the parser. The token helpers
 * go through CTvnDiskApiCache, but the token request of this class answers 501, so a token gets
 * into the cache only through SetAccessTokenForAccessCode().
 */
#include "core/foundation/TvnDiskApiBase.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnAccessTokenCache.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/TvnJson.h"
#include "core/foundation/shared/Utils.h"
#include "platform/HttpRequest.h"

const QString CTvnDiskApiBase::TVN_DISK_API_TOKEN_COOKIE_HDR = QStringLiteral("Cookie");
// The "%s" is a printf-style place; QString::arg() would not fill it.
const QString CTvnDiskApiBase::TVN_DISK_API_TOKEN_COOKIE_VAL = QStringLiteral("DISK_TOKEN_CODE=%s");
const QString CTvnDiskApiBase::TVN_DISK_API_TOKEN_COOKIE = QStringLiteral("Cookie: DISK_TOKEN_CODE=%s\r\n");

QString CTvnDiskApiBase::TVN_DISK_API_GET_PROPERTY()
{
    // The key is a query value: encoded like every other one.
    return QStringLiteral("https://%1/tvapi/service/getOemInfo/?info=uielements&uatype=pc&apikey=%2")
        .arg(DiskApiHost(), Utils::UrlSafe(Utils::UrlEncode(DiskApiKey())));
}

QString CTvnDiskApiBase::TVN_DISK_API_GET_TOKEN()
{
    return QStringLiteral("https://") + DiskApiHost();
}

int CTvnDiskApiBase::CheckStatusCode(const Json::Value& root, int expected)
{
    return TvnJson::CheckStatus(root, QStringLiteral("CTvnDiskApiBase"), expected);
}

int CTvnDiskApiBase::_PROPERTY_PARSE(CTvnDiskOemInfo* info)
{
    return TvnDiskOemInfoParse(info);
}

int CTvnDiskApiBase::_GET_TOKEN(const QString&, const QString&, QString&, uint32_t, void*)
{
    CFWLog::Log(CFWLog::INFO, u"CTvnDiskApiBase::_GET_TOKEN() invoked...");
    return 501;
}

void CTvnDiskApiBase::GetAccessTokenForAccessCode(const QString& accessCode, const QString& password, QString& token)
{
    token.clear();
    // Without an open cache the token stays empty, which is also the answer for a code that has no
    // row.
    if (CTvnDiskApiCache* cache = CTvnDiskApiCache::GetInstance()) {
        token = cache->TokenForAccessCode(accessCode, [&](QString& fresh) {
            // The qualified name switches virtual dispatch off, so an override in a derived class
            // is not asked. The 501 makes the lambda false, and nothing is stored.
            return CTvnDiskApiBase::_GET_TOKEN(accessCode, password, fresh, 260) == 200;
        });
    }
}

void CTvnDiskApiBase::SetAccessTokenForAccessCode(const QString& accessCode, const QString& token)
{
    if (CTvnDiskApiCache* cache = CTvnDiskApiCache::GetInstance())
        cache->StoreTokenForAccessCode(accessCode, token);
}

int CTvnDiskApiBase::VerifyAccessCode(const QString& accessCode, const QString& password)
{
    QString token;
    const int status = CTvnDiskApiBase::_GET_TOKEN(accessCode, password, token, 260);
    // Any status but 200 passes an empty token on, which deletes the code's row instead of leaving
    // an outdated one.
    SetAccessTokenForAccessCode(accessCode, status == 200 ? token : QString());
    return status;
}

// The record is reset first, so nothing from an earlier attempt mixes in; after a failure it holds
// the defaults, plus the reply text if only the options parsing failed.
int CTvnDiskApiBase::PropertyAttempt(CTvnDiskOemInfo* info, const QString& url, platform::LocalFailure& local)
{
    *info = CTvnDiskOemInfo();

    TvnHttpRequest request;
    request.logName = QStringLiteral("CTvnDiskApiBase::_GET_PROPERTY");
    request.method = QStringLiteral("GET");
    request.url = url;
    request.logEntry = false;
    // Gives a request that got no HTTP answer the status 408, one of the three the caller's loop
    // repeats on.
    request.transportFailureResult = 408;
    TvnHttpResponse response;
    const int status = SendRequest(request, response);
    local = response.localFailure;
    if (!response.accepted)
        return status;

    Json::Value root;
    // An accepted HTTP reply can still carry an error code in its body; that code is returned as
    // the result and can start a repetition too.
    const int code = TvnJson::ParseStatusReply(response.text, root, QStringLiteral("CTvnDiskApiBase"),
                                               request.logName);
    if (code != 200)
        return code;
    // Must come before the parsing, which takes its input from this member.
    info->m_strOemInfo = response.text;
    if (_PROPERTY_PARSE(info) != 200) {
        CFWLog::Log(CFWLog::ERROR, u"CTvnDiskApiBase::_GET_PROPERTY(): CTvnDiskApiBase::_PROPERTY_PARSE() failed!");
        return -1;
    }
    return 200;
}

int CTvnDiskApiBase::_GET_PROPERTY(const QString&, const QString&, CTvnBaseInfo* info)
{
    const QString url = TVN_DISK_API_GET_PROPERTY();
    // The request URL carries the API key in its query, so the log lines use this form instead.
    const QString logUrl = UrlForLog(url);
    int repetitions = 0;
    for (;;) {
        CFWLog::Log(CFWLog::INFO,
                    QStringLiteral("CTvnDiskApiBase::_GET_PROPERTY() with arg: \"%1\" invoked...").arg(logUrl));
        auto* oemInfo = dynamic_cast<CTvnDiskOemInfo*>(info);
        // A null record or one of another type ends here, before a request is sent.
        if (!oemInfo)
            return -1;
        platform::LocalFailure local;
        const int result = PropertyAttempt(oemInfo, url, local);
        // Not once the thread's stop came: a request ended by it is no failure to repeat;
        // nor one its trust anchors refused: a second sending meets them alike.
        const bool again = (result == 500 || result == 900 || result == 408) && !local.IsFinal()
                        && !platform::HttpCancel::stopReached();
        // The first sending is not counted: with 500 every time, the counter goes 0, 1, 2, 3 and
        // the fourth result is returned, so there are at most four requests.
        if (!again || repetitions >= RQST_RETRANSMISSION_MAX_COUNT)
            return result;
        ++repetitions;
        CFWLog::Log(CFWLog::INFO,
                    QStringLiteral("CTvnDiskApiBase::_GET_PROPERTY() retCode:%1 __do_again with arg: %2  invoked...")
                        .arg(result)
                        .arg(logUrl));
    }
}
