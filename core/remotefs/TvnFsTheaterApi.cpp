#include "core/remotefs/TvnFsTheaterApi.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnRecords.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnFsBackEndSupport.h"
#include "core/remotefs/TvnFsListParsers.h"
#include "platform/HttpRequest.h"

#include <json/json.h>

#include <memory>

using namespace TvnFsBackEndSupport;

namespace {

const QString kClass = QStringLiteral("CTvnFsTheaterApi");

QString logName(const char* operation)
{
    return kClass + QStringLiteral("::") + QLatin1String(operation);
}

QString theaterUrl(const char* pathAndQuery)
{
    return QStringLiteral("https://%1%2").arg(CNetwork::DiskApiHost(), QLatin1String(pathAndQuery));
}

void logFailure(const QString& name, const std::exception& error)
{
    CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("() failed with error: \"%1\"").arg(QString::fromUtf8(error.what())));
}

void logNoToken(const QString& name)
{
    CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("(): CTvnTheaterApiBase::GetAccessTokenForAccessCode() failed!"));
}

} // namespace

CTvnFsTheaterApi::CTvnFsTheaterApi()
    : CTvnFileSystemInterface(kClass, TVN_FS_CACHE_RECORD_FORMAT_THEATER_API_JSON)
{
}

CTvnFsTheaterApi::~CTvnFsTheaterApi() = default;

QString CTvnFsTheaterApi::ListUrlPrefix() { return theaterUrl("/tvapi/theater/getList/?path="); }
QString CTvnFsTheaterApi::CreateUrlPrefix() { return theaterUrl("/tvapi/theater/mkdir/?path="); }
QString CTvnFsTheaterApi::DeleteUrlPrefix() { return theaterUrl("/tvapi/theater/delete/?path="); }
QString CTvnFsTheaterApi::CopyUrlPrefix() { return theaterUrl("/tvapi/theater/copy/?srcpath="); }
QString CTvnFsTheaterApi::MoveUrlPrefix() { return theaterUrl("/tvapi/theater/move/?srcpath="); }

void CTvnFsTheaterApi::ForgetToken(const char* operation, const QString& accessCode, bool retry)
{
    CFWLog::Log(CFWLog::ERROR, logName(operation)
                                   + (retry ? QStringLiteral("(): Authentication error. Retry with new access token...")
                                            : QStringLiteral("(): Authentication error. Clear current access token...")));
    SetAccessTokenForAccessCode(accessCode, QString());
}

int CTvnFsTheaterApi::_LIST(const QString& path, const QString& accessCode, const QString& password,
                            ITvnFsRequestInternalCallback* internalCallback)
{
    const QString url = ListUrlPrefix() + path;
    const QString name = logName("_LIST");
    LogEntry(name, url);
    ResetFileProvider();

    for (int attempt = 0; attempt < 2; ++attempt) {
        QString token;
        GetAccessTokenForAccessCode(accessCode, password, token);
        if (token.isEmpty()) {
            logNoToken(name);
            return TVN_FS_FAILED;
        }
        TvnHttpRequest request;
        request.logName = name;
        request.url = url;
        request.headers.emplace_back(TVN_THEATER_API_TOKEN_COOKIE_HDR, TokenCookieValue(token));
        int status = 0;
        QString text;
        try {
            platform::HttpRequest http;
            CNetwork::PrepareRequest(http, request, true);
            if (SendSyncRequest(http) != 0)
                return TVN_FS_TIMEOUT;
            status = http.status();
            if (status == 200 || status == 207) {
                text = http.responseText();
            } else if (status != 401 || attempt > 0) {
                LogFailedStatus(name, status, http.getAllResponseHeaders());
                return status >= 12000 ? TVN_FS_NETWORK_ERROR : status;
            }
        } catch (const platform::HttpRequestError& error) {
            CNetwork::LogRequestError(name, error);
            return TVN_FS_FAILED;
        } catch (const std::exception& error) {
            logFailure(name, error);
            return TVN_FS_FAILED;
        }
        if (status != 401) {
            const int result = CTvnFsTheaterApi::_LIST_PARSER(path, QString(), QString(), text, this);
            if (result == 200) {
                if (internalCallback)
                    internalCallback->OnTvnFsResponseRecv(text, TVN_FS_CACHE_RECORD_FORMAT_THEATER_API_JSON);
                return result;
            }
            if (result != 401 || attempt > 0)
                return result;
        }
        ForgetToken("_LIST", accessCode, true);
        ResetFileProvider();
    }
    return TVN_FS_FAILED; // not reached: the second attempt always returns
}

int CTvnFsTheaterApi::_LIST_SEND(const QString& path, const QString& accessCode, const QString& password,
                                 ITvnFsRequestInternalCallback* internalCallback,
                                 ITvnFsRequestExternalCallback* externalCallback)
{
    const QString url = ListUrlPrefix() + path;
    const QString name = logName("_LIST_SEND");
    LogEntry(name, url);
    ResetFileProvider();

    QString token;
    GetAccessTokenForAccessCode(accessCode, password, token);
    if (token.isEmpty()) {
        logNoToken(name);
        return TVN_FS_FAILED;
    }
    TvnHttpRequest request;
    request.logName = name;
    request.url = url;
    request.headers.emplace_back(TVN_THEATER_API_TOKEN_COOKIE_HDR, TokenCookieValue(token));
    try {
        DispatchParams params;
        params.request = std::make_shared<platform::HttpRequest>();
        params.async = true;
        params.context1 = path;
        params.context2 = accessCode;
        params.internalCallback = internalCallback;
        params.externalCallback = externalCallback;
        CNetwork::PrepareRequest(*params.request, request, true);
        {
            std::lock_guard lock(RequestLock());
            m_listAccessCode = accessCode;
        }
        return SendListRequest(std::move(params));
    } catch (const platform::HttpRequestError& error) {
        CNetwork::LogRequestError(name, error);
    } catch (const std::exception& error) {
        logFailure(name, error);
    }
    return TVN_FS_FAILED;
}

int CTvnFsTheaterApi::_LIST_RECV()
{
    QString accessCode;
    {
        std::lock_guard lock(RequestLock());
        accessCode = m_listAccessCode;
    }
    int httpStatus = 0;
    const int result = ListRecvCommon(&httpStatus);
    if (httpStatus == 401 || ((httpStatus == 200 || httpStatus == 207) && result == 401))
        ForgetToken("_LIST_RECV", accessCode, false);
    return result;
}

int CTvnFsTheaterApi::_LIST_PARSER(const QString& path, const QString&, const QString&, const QString& text,
                                   CTvnFileProvider* provider)
{
    if (!provider)
        return TVN_FS_FAILED;
    return TvnFsListParsers::ParseTheaterList(path, text, *provider,
                                              [this](const Json::Value& root) { return CheckStatusCode(root); });
}

int CTvnFsTheaterApi::ParseStatusCode(const QString& text)
{
    Json::Value root;
    QString error;
    if (!TvnFsListParsers::ParseJson(Utils::Utf16ToUtf8(text), root, error)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CTvnFsTheaterApi::ParseStatusCode(): Json::Reader::parse() failed with error: \"%1\"").arg(error));
        return TVN_FS_FAILED;
    }
    return CheckStatusCode(root);
}

int CTvnFsTheaterApi::SendOperation(const char* operation, const QString& url, const QString& accessCode,
                                    const QString& password, std::initializer_list<int> success)
{
    const QString name = logName(operation);
    LogEntry(name, url);
    for (int attempt = 0; attempt < 2; ++attempt) {
        QString token;
        GetAccessTokenForAccessCode(accessCode, password, token);
        if (token.isEmpty()) {
            logNoToken(name);
            return TVN_FS_FAILED;
        }
        TvnHttpRequest request;
        request.logName = name;
        request.url = url;
        request.headers.emplace_back(TVN_THEATER_API_TOKEN_COOKIE_HDR, TokenCookieValue(token));
        TvnHttpResponse response;
        const int status = SendBlocking(request, response);
        if (response.transportFailed)
            return TVN_FS_FAILED;
        int result = status;
        if (IsOneOf(status, success)) {
            // A 204 carries no body by definition: the operation is done.
            result = status == 204 ? TVN_FS_OK : ParseStatusCode(response.text);
        } else if (status != 401 || attempt > 0) {
            LogFailedStatus(name, status, response.allHeaders);
            return status;
        }
        if (result != 401 || attempt > 0)
            return result;
        ForgetToken(operation, accessCode, true);
    }
    return TVN_FS_FAILED; // not reached: the second attempt always returns
}

int CTvnFsTheaterApi::_CREATE(const QString& path, const QString& accessCode, const QString& password)
{
    return SendOperation("_CREATE", CreateUrlPrefix() + path, accessCode, password, {200, 201});
}

int CTvnFsTheaterApi::_DELETE(const QString& path, const QString& accessCode, const QString& password, bool)
{
    return SendOperation("_DELETE", DeleteUrlPrefix() + path, accessCode, password, {200, 204, 207});
}

int CTvnFsTheaterApi::_COPY(const QString& source, const QString& destination, const QString& accessCode,
                            const QString& password)
{
    return SendOperation("_COPY", CopyUrlPrefix() + source + QStringLiteral("&destpath=") + destination, accessCode,
                         password, {200, 201, 204, 207});
}

int CTvnFsTheaterApi::_MOVE(const QString& source, const QString& destination, const QString& accessCode,
                            const QString& password)
{
    return SendOperation("_MOVE", MoveUrlPrefix() + source + QStringLiteral("&destpath=") + destination, accessCode,
                         password, {200, 201, 204, 207});
}

int CTvnFsTheaterApi::_STORAGE_INFO(const QString& path, const QString&, const QString&, CTvnStorageInfo* storageInfo,
                                    bool)
{
    LogEntry(logName("_STORAGE_INFO"), path);
    if (!storageInfo)
        return TVN_FS_FAILED;
    *storageInfo = CTvnStorageInfo();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTheaterApi::_TICKET_LIST(const QString& path, const QString&, const QString&)
{
    LogEntry(logName("_TICKET_LIST"), path);
    ResetTicketProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTheaterApi::_HISTORY_LIST(const QString& path, const QString&, const QString&)
{
    LogEntry(logName("_HISTORY_LIST"), path);
    ResetHistoryProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTheaterApi::_CONFIG_GET_HISTORY_NUM(const QString& path, int&, const QString&, const QString&)
{
    LogEntry(logName("_CONFIG_GET_HISTORY_NUM"), path);
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTheaterApi::_CONFIG_SET_HISTORY_NUM(const QString& path, int, const QString&, const QString&)
{
    LogEntry(logName("_CONFIG_SET_HISTORY_NUM"), path);
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTheaterApi::_CONFIG_PLAN_LIST(const QString&, const QString&)
{
    CFWLog::Log(CFWLog::INFO, logName("_CONFIG_PLAN_LIST") + QStringLiteral("() invoked..."));
    ResetPlanProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTheaterApi::_EVENT_LOG_LIST(const QString&)
{
    CFWLog::Log(CFWLog::INFO, logName("_EVENT_LOG_LIST") + QStringLiteral("() invoked..."));
    ResetEventLogProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTheaterApi::_EVENT_LOG_LIST(const QString&, const QString&, const QString&, const QString& title)
{
    return CTvnFsTheaterApi::_EVENT_LOG_LIST(title);
}

int CTvnFsTheaterApi::_GET_FOLDER_MODIFYTIME(const QString& path, const QString&, const QString&, QDateTime*)
{
    LogEntry(logName("_GET_FOLDER_MODIFYTIME"), path);
    return TVN_FS_NOT_OFFERED;
}
