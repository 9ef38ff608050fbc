#include "core/foundation/TvnDiskApiBase.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnAccessTokenCache.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/TvnJson.h"

const QString CTvnDiskApiBase::TVN_DISK_API_TOKEN_COOKIE_HDR = QStringLiteral("Cookie");
const QString CTvnDiskApiBase::TVN_DISK_API_TOKEN_COOKIE_VAL = QStringLiteral("DISK_TOKEN_CODE=%s");
const QString CTvnDiskApiBase::TVN_DISK_API_TOKEN_COOKIE = QStringLiteral("Cookie: DISK_TOKEN_CODE=%s\r\n");

QString CTvnDiskApiBase::TVN_DISK_API_GET_PROPERTY()
{
    return QStringLiteral("https://%1/tvapi/service/getOemInfo/?info=uielements&uatype=pc&apikey=%2")
        .arg(DiskApiHost(), DiskApiKey());
}

QString CTvnDiskApiBase::TVN_DISK_API_GET_TOKEN()
{
    return QStringLiteral("https://") + DiskApiHost();
}

int CTvnDiskApiBase::CheckStatusCode(const Json::Value& root)
{
    QString message;
    const int code = TvnJson::StatusCode(root, message);
    if (code == 200)
        return 200;
    CFWLog::Log(CFWLog::WARNING,
                QStringLiteral("CTvnDiskApiBase::CheckStatusCode(): Code=%1, Message=%2.").arg(code).arg(message));
    return code;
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
    CTvnDiskApiCache* cache = CTvnDiskApiCache::GetInstance();
    if (!cache)
        return;
    CSQLiteRows rows;
    if (!cache->SelectAccessTokenByAccessCode(rows, accessCode))
        return;
    if (!rows.isEmpty()) {
        token = rows.first().value(QStringLiteral("access_token"));
        return;
    }
    QString fresh;
    if (CTvnDiskApiBase::_GET_TOKEN(accessCode, password, fresh, 260) == 200) {
        SetAccessTokenForAccessCode(accessCode, fresh);
        token = fresh;
    }
}

void CTvnDiskApiBase::SetAccessTokenForAccessCode(const QString& accessCode, const QString& token)
{
    CTvnDiskApiCache* cache = CTvnDiskApiCache::GetInstance();
    if (!cache)
        return;
    if (token.isEmpty()) {
        cache->DeleteAccessTokenByAccessCode(accessCode);
        return;
    }
    CSQLiteRows rows;
    if (cache->SelectAccessTokenByAccessCode(rows, accessCode) && !rows.isEmpty())
        cache->UpdateAccessTokenByAccessCode(token, accessCode);
    else
        cache->InsertAccessTokenForAccessCode(token, accessCode);
}

int CTvnDiskApiBase::VerifyAccessCode(const QString& accessCode, const QString& password)
{
    QString token;
    const int status = CTvnDiskApiBase::_GET_TOKEN(accessCode, password, token, 260);
    SetAccessTokenForAccessCode(accessCode, status == 200 ? token : QString());
    return status;
}

int CTvnDiskApiBase::PropertyAttempt(CTvnDiskOemInfo* info, const QString& url)
{
    *info = CTvnDiskOemInfo();

    TvnHttpRequest request;
    request.logName = QStringLiteral("CTvnDiskApiBase::_GET_PROPERTY");
    request.method = QStringLiteral("GET");
    request.url = url;
    request.logEntry = false;
    request.transportFailureResult = 408;
    TvnHttpResponse response;
    const int status = SendRequest(request, response);
    if (!response.accepted)
        return status;

    Json::Value root;
    QString errors;
    if (!TvnJson::Parse(response.text.toUtf8(), root, errors)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnDiskApiBase::_GET_PROPERTY(): Json::Reader::parse() failed with error: \"%1\"")
                        .arg(errors));
        return -1;
    }
    const int code = CheckStatusCode(root);
    if (code != 200) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnDiskApiBase::_GET_PROPERTY(): failed with status code: %1").arg(code));
        return code;
    }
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
    const QString logUrl = UrlForLog(url);
    int repetitions = 0;
    for (;;) {
        CFWLog::Log(CFWLog::INFO,
                    QStringLiteral("CTvnDiskApiBase::_GET_PROPERTY() with arg: \"%1\" invoked...").arg(logUrl));
        auto* oemInfo = dynamic_cast<CTvnDiskOemInfo*>(info);
        if (!oemInfo)
            return -1;
        const int result = PropertyAttempt(oemInfo, url);
        const bool again = result == 500 || result == 900 || result == 408;
        if (!again || repetitions >= RQST_RETRANSMISSION_MAX_COUNT)
            return result;
        ++repetitions;
        CFWLog::Log(CFWLog::INFO,
                    QStringLiteral("CTvnDiskApiBase::_GET_PROPERTY() retCode:%1 __do_again with arg: %2  invoked...")
                        .arg(result)
                        .arg(logUrl));
    }
}
