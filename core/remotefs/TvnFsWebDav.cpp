#include "core/remotefs/TvnFsWebDav.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFsBackEndSupport.h"
#include "core/remotefs/TvnFsListParsers.h"
#include "platform/HttpRequest.h"

#include <memory>

using namespace TvnFsBackEndSupport;

namespace {

const QString kClass = QStringLiteral("CTvnFsWebDav");

QString logName(const char* operation)
{
    return kClass + QStringLiteral("::") + QLatin1String(operation);
}

bool namesFolder(const QString& url)
{
    return url.endsWith(QLatin1Char('/'));
}

TvnHttpRequest davRequest(const char* operation, const char* method, const QString& url, const QString& login,
                          const QString& password)
{
    TvnHttpRequest request;
    request.logName = logName(operation);
    request.method = QLatin1String(method);
    request.url = url;
    request.credentials = std::make_pair(login, password);
    return request;
}

void logFailure(const QString& name, const std::exception& error)
{
    CFWLog::Log(CFWLog::ERROR, name + QStringLiteral("() failed with error: \"%1\"").arg(QString::fromUtf8(error.what())));
}

} // namespace

const QString CTvnFsWebDav::PROPFIND_BODY = QStringLiteral(
    "<?xml version='1.0'?><D:propfind xmlns:D='DAV:'><D:prop>"
    "<D:getcontentlength/><D:getcontenttype/><D:getlastmodified/><D:executable/><D:resourcetype/>"
    "</D:prop></D:propfind>");

CTvnFsWebDav::CTvnFsWebDav()
    : CTvnFileSystemInterface(kClass, TVN_FS_CACHE_RECORD_FORMAT_WEBDAV_XML)
{
}

CTvnFsWebDav::~CTvnFsWebDav() = default;

int CTvnFsWebDav::_LIST(const QString& url, const QString& login, const QString& password,
                        ITvnFsRequestInternalCallback* internalCallback)
{
    TvnHttpRequest request = davRequest("_LIST", "PROPFIND", url, login, password);
    LogEntry(request.logName, url);
    ResetFileProvider();
    request.headers.emplace_back(QStringLiteral("Depth"), namesFolder(url) ? QStringLiteral("1") : QStringLiteral("0"));

    platform::HttpRequest http;
    try {
        CNetwork::PrepareRequest(http, request, true);
        if (SendSyncRequest(http, PROPFIND_BODY.toUtf8()) != 0)
            return TVN_FS_TIMEOUT;
        const int status = http.status();
        if (status == 200 || status == 207) {
            const QString text = http.responseText();
            const int result = CTvnFsWebDav::_LIST_PARSER(QString(), QString(), QString(), text, this);
            if (result == 200 && internalCallback)
                internalCallback->OnTvnFsResponseRecv(text, TVN_FS_CACHE_RECORD_FORMAT_WEBDAV_XML);
            return result;
        }
        LogFailedStatus(request.logName, status, http.getAllResponseHeaders());
        return status >= 12000 ? TVN_FS_NETWORK_ERROR : status;
    } catch (const platform::HttpRequestError& error) {
        CNetwork::LogRequestError(request.logName, error);
    } catch (const std::exception& error) {
        logFailure(request.logName, error);
    }
    return TVN_FS_FAILED;
}

int CTvnFsWebDav::_LIST_SEND(const QString& url, const QString& login, const QString& password,
                             ITvnFsRequestInternalCallback* internalCallback,
                             ITvnFsRequestExternalCallback* externalCallback)
{
    TvnHttpRequest request = davRequest("_LIST_SEND", "PROPFIND", url, login, password);
    LogEntry(request.logName, url);
    ResetFileProvider();
    request.headers.emplace_back(QStringLiteral("Depth"), namesFolder(url) ? QStringLiteral("1") : QStringLiteral("0"));
    try {
        DispatchParams params;
        params.request = std::make_shared<platform::HttpRequest>();
        params.async = true;
        params.internalCallback = internalCallback;
        params.externalCallback = externalCallback;
        CNetwork::PrepareRequest(*params.request, request, true);
        return SendListRequest(std::move(params), PROPFIND_BODY.toUtf8());
    } catch (const platform::HttpRequestError& error) {
        CNetwork::LogRequestError(request.logName, error);
    } catch (const std::exception& error) {
        logFailure(request.logName, error);
    }
    return TVN_FS_FAILED;
}

int CTvnFsWebDav::_LIST_PARSER(const QString&, const QString&, const QString&, const QString& text,
                               CTvnFileProvider* provider)
{
    if (!provider)
        return TVN_FS_FAILED;
    return TvnFsListParsers::ParseWebDavList(text, *provider);
}

int CTvnFsWebDav::SendOperation(const char* operation, const char* method, const QString& url,
                                const HeaderList& headers, const QString& login, const QString& password,
                                std::initializer_list<int> success)
{
    TvnHttpRequest request = davRequest(operation, method, url, login, password);
    request.headers = headers;
    TvnHttpResponse response;
    const int status = SendBlocking(request, response);
    if (response.transportFailed)
        return TVN_FS_FAILED;
    if (IsOneOf(status, success))
        return TVN_FS_OK;
    LogFailedStatus(request.logName, status, response.allHeaders);
    return status;
}

int CTvnFsWebDav::_CREATE(const QString& url, const QString& login, const QString& password)
{
    LogEntry(logName("_CREATE"), url);
    return SendOperation("_CREATE", "MKCOL", url, {}, login, password, {200, 201});
}

int CTvnFsWebDav::_DELETE(const QString& url, const QString& login, const QString& password, bool)
{
    LogEntry(logName("_DELETE"), url);
    const HeaderList headers{{QStringLiteral("Depth"), namesFolder(url) ? QStringLiteral("infinity") : QStringLiteral("0")}};
    return SendOperation("_DELETE", "DELETE", url, headers, login, password, {200, 204, 207});
}

int CTvnFsWebDav::CopyOrMove(const char* operation, const char* method, const QString& source,
                             const QString& destination, const QString& login, const QString& password)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("%1() with src arg: \"%2\", with dst arg: \"%3\" invoked...")
                                  .arg(logName(operation), source, destination));
    if (source == destination)
        return TVN_FS_OK;
    const HeaderList headers{
        {QStringLiteral("Depth"), namesFolder(source) ? QStringLiteral("infinity") : QStringLiteral("0")},
        {QStringLiteral("Overwrite"), QStringLiteral("T")},
        {QStringLiteral("Destination"), destination},
    };
    return SendOperation(operation, method, source, headers, login, password, {200, 201, 204, 207});
}

int CTvnFsWebDav::_COPY(const QString& source, const QString& destination, const QString& login,
                        const QString& password)
{
    return CopyOrMove("_COPY", "COPY", source, destination, login, password);
}

int CTvnFsWebDav::_MOVE(const QString& source, const QString& destination, const QString& login,
                        const QString& password)
{
    return CopyOrMove("_MOVE", "MOVE", source, destination, login, password);
}

int CTvnFsWebDav::_STORAGE_INFO(const QString& url, const QString&, const QString&, CTvnStorageInfo* storageInfo, bool)
{
    LogEntry(logName("_STORAGE_INFO"), url);
    if (!storageInfo)
        return TVN_FS_FAILED;
    *storageInfo = CTvnStorageInfo();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsWebDav::_TICKET_LIST(const QString& url, const QString&, const QString&)
{
    LogEntry(logName("_TICKET_LIST"), url);
    ResetTicketProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsWebDav::_HISTORY_LIST(const QString& url, const QString&, const QString&)
{
    LogEntry(logName("_HISTORY_LIST"), url);
    ResetHistoryProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsWebDav::_CONFIG_GET_HISTORY_NUM(const QString& url, int&, const QString&, const QString&)
{
    LogEntry(logName("_CONFIG_GET_HISTORY_NUM"), url);
    ResetHistoryProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsWebDav::_CONFIG_SET_HISTORY_NUM(const QString& url, int, const QString&, const QString&)
{
    LogEntry(logName("_CONFIG_SET_HISTORY_NUM"), url);
    ResetHistoryProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsWebDav::_CONFIG_PLAN_LIST(const QString&, const QString&)
{
    CFWLog::Log(CFWLog::INFO, logName("_CONFIG_PLAN_LIST") + QStringLiteral("() invoked..."));
    ResetPlanProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsWebDav::_EVENT_LOG_LIST(const QString&)
{
    CFWLog::Log(CFWLog::INFO, logName("_EVENT_LOG_LIST") + QStringLiteral("() invoked..."));
    ResetEventLogProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsWebDav::_EVENT_LOG_LIST(const QString&, const QString&, const QString&, const QString& title)
{
    return CTvnFsWebDav::_EVENT_LOG_LIST(title);
}

int CTvnFsWebDav::_GET_FOLDER_MODIFYTIME(const QString& url, const QString&, const QString&, QDateTime*)
{
    LogEntry(logName("_GET_FOLDER_MODIFYTIME"), url);
    return TVN_FS_NOT_OFFERED;
}
