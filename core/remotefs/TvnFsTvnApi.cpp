#include "core/remotefs/TvnFsTvnApi.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFsBackEndSupport.h"
#include "core/remotefs/TvnFsListParsers.h"
#include "platform/HttpRequest.h"

#include <memory>

using namespace TvnFsBackEndSupport;

namespace {

const QString kClass = QStringLiteral("CTvnFsTvnApi");

QString logName(const char* operation)
{
    return kClass + QStringLiteral("::") + QLatin1String(operation);
}

} // namespace

CTvnFsTvnApi::CTvnFsTvnApi()
    : CTvnFileSystemInterface(kClass, TVN_FS_CACHE_RECORD_FORMAT_TVN_API_JSON)
{
}

CTvnFsTvnApi::~CTvnFsTvnApi() = default;

bool CTvnFsTvnApi::ExtractNodeAndPath(const QString& address, QString& node, QString& path)
{
    node.clear();
    path.clear();
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    if (colon <= 0 || colon + 1 >= address.size())
        return false;
    node = address.left(colon);
    path = address.mid(colon + 1);
    return true;
}

QString CTvnFsTvnApi::RequestUrl(const QString& node, const QString& query)
{
    return QStringLiteral("http://%1/%2/do?%3").arg(HostWithPort(ServerApiHost(), SERVER_API_PORT), node, query);
}

int CTvnFsTvnApi::_LIST(const QString& address, const QString& login, const QString& password,
                        ITvnFsRequestInternalCallback* internalCallback)
{
    QString node, path;
    if (!ExtractNodeAndPath(address, node, path))
        return TVN_FS_FAILED;
    const QString url = RequestUrl(node, QStringLiteral("action=vq.file.getList&path=") + path);
    LogEntry(logName("_LIST"), url);
    ResetFileProvider();

    TvnHttpRequest request;
    request.logName = logName("_LIST");
    request.url = url;
    request.credentials = std::make_pair(login, password);
    SetAuthorizationHeader(request, login, password);
    platform::HttpRequest http;
    try {
        CNetwork::PrepareRequest(http, request, true);
        if (SendSyncRequest(http) != 0)
            return TVN_FS_TIMEOUT;
        const int status = http.status();
        if (status == 200 || status == 207) {
            const QString text = http.responseText();
            const int result = CTvnFsTvnApi::_LIST_PARSER(QString(), node, path, text, this);
            if (result == 200 && internalCallback)
                internalCallback->OnTvnFsResponseRecv(text, TVN_FS_CACHE_RECORD_FORMAT_TVN_API_JSON);
            return result;
        }
        LogFailedStatus(request.logName, status, http.getAllResponseHeaders());
        return status >= 12000 ? TVN_FS_NETWORK_ERROR : status;
    } catch (const platform::HttpRequestError& error) {
        CNetwork::LogRequestError(request.logName, error);
    } catch (const std::exception& error) {
        CFWLog::Log(CFWLog::ERROR, request.logName + QStringLiteral("() failed with error: \"%1\"").arg(QString::fromUtf8(error.what())));
    }
    return TVN_FS_FAILED;
}

int CTvnFsTvnApi::_LIST_SEND(const QString& address, const QString& login, const QString& password,
                             ITvnFsRequestInternalCallback* internalCallback,
                             ITvnFsRequestExternalCallback* externalCallback)
{
    QString node, path;
    if (!ExtractNodeAndPath(address, node, path))
        return TVN_FS_FAILED;
    const QString url = RequestUrl(node, QStringLiteral("action=vq.file.getList&path=") + path);
    LogEntry(logName("_LIST_SEND"), url);
    ResetFileProvider();

    TvnHttpRequest request;
    request.logName = logName("_LIST_SEND");
    request.url = url;
    request.credentials = std::make_pair(login, password);
    SetAuthorizationHeader(request, login, password);
    try {
        DispatchParams params;
        params.request = std::make_shared<platform::HttpRequest>();
        params.async = true;
        params.context2 = node;
        params.context3 = path;
        params.internalCallback = internalCallback;
        params.externalCallback = externalCallback;
        CNetwork::PrepareRequest(*params.request, request, true);
        return SendListRequest(std::move(params));
    } catch (const platform::HttpRequestError& error) {
        CNetwork::LogRequestError(request.logName, error);
    } catch (const std::exception& error) {
        CFWLog::Log(CFWLog::ERROR, request.logName + QStringLiteral("() failed with error: \"%1\"").arg(QString::fromUtf8(error.what())));
    }
    return TVN_FS_FAILED;
}

int CTvnFsTvnApi::_LIST_PARSER(const QString&, const QString& node, const QString& path, const QString& text,
                               CTvnFileProvider* provider)
{
    if (!provider)
        return TVN_FS_FAILED;
    return TvnFsListParsers::ParseServerApiList(node, path, text, *provider);
}

int CTvnFsTvnApi::SendOperation(const char* operation, const QString& url, const QString& login,
                                const QString& password, std::initializer_list<int> success)
{
    TvnHttpRequest request;
    request.logName = logName(operation);
    request.url = url;
    request.credentials = std::make_pair(login, password);
    SetAuthorizationHeader(request, login, password);
    LogEntry(request.logName, url);
    TvnHttpResponse response;
    const int status = SendBlocking(request, response);
    if (response.transportFailed)
        return TVN_FS_FAILED;
    if (IsOneOf(status, success))
        return TVN_FS_OK;
    LogFailedStatus(request.logName, status, response.allHeaders);
    return status;
}

int CTvnFsTvnApi::_CREATE(const QString& address, const QString& login, const QString& password)
{
    QString node, path;
    if (!ExtractNodeAndPath(address, node, path))
        return TVN_FS_FAILED;
    return SendOperation("_CREATE", RequestUrl(node, QStringLiteral("action=vq.file.mkdir&path=") + path), login,
                         password, {200, 201});
}

int CTvnFsTvnApi::_DELETE(const QString& address, const QString& login, const QString& password, bool)
{
    QString node, path;
    if (!ExtractNodeAndPath(address, node, path))
        return TVN_FS_FAILED;
    return SendOperation("_DELETE", RequestUrl(node, QStringLiteral("action=vq.file.remove&path=") + path), login,
                         password, {200, 204, 207});
}

int CTvnFsTvnApi::CopyOrMove(const char* operation, const char* action, const QString& source,
                             const QString& destination, const QString& login, const QString& password)
{
    QString sourceNode, sourcePath, destinationNode, destinationPath;
    if (!ExtractNodeAndPath(source, sourceNode, sourcePath) || !ExtractNodeAndPath(destination, destinationNode, destinationPath)
        || sourceNode != destinationNode || sourcePath == destinationPath)
        return TVN_FS_FAILED;
    const QString query = QStringLiteral("action=%1&src=%2&dest=%3").arg(QLatin1String(action), sourcePath, destinationPath);
    return SendOperation(operation, RequestUrl(sourceNode, query), login, password, {200, 201, 204, 207});
}

int CTvnFsTvnApi::_COPY(const QString& source, const QString& destination, const QString& login,
                        const QString& password)
{
    return CopyOrMove("_COPY", "vq.file.copy", source, destination, login, password);
}

int CTvnFsTvnApi::_MOVE(const QString& source, const QString& destination, const QString& login,
                        const QString& password)
{
    return CopyOrMove("_MOVE", "vq.file.move", source, destination, login, password);
}

int CTvnFsTvnApi::_STORAGE_INFO(const QString& address, const QString&, const QString&, CTvnStorageInfo* storageInfo,
                                bool)
{
    LogEntry(logName("_STORAGE_INFO"), address);
    if (!storageInfo)
        return TVN_FS_FAILED;
    *storageInfo = CTvnStorageInfo();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTvnApi::_TICKET_LIST(const QString& address, const QString&, const QString&)
{
    LogEntry(logName("_TICKET_LIST"), address);
    ResetTicketProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTvnApi::_HISTORY_LIST(const QString& address, const QString&, const QString&)
{
    LogEntry(logName("_HISTORY_LIST"), address);
    ResetHistoryProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTvnApi::_CONFIG_GET_HISTORY_NUM(const QString& address, int&, const QString&, const QString&)
{
    LogEntry(logName("_CONFIG_GET_HISTORY_NUM"), address);
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTvnApi::_CONFIG_SET_HISTORY_NUM(const QString& address, int, const QString&, const QString&)
{
    LogEntry(logName("_CONFIG_SET_HISTORY_NUM"), address);
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTvnApi::_CONFIG_PLAN_LIST(const QString&, const QString&)
{
    CFWLog::Log(CFWLog::INFO, logName("_CONFIG_PLAN_LIST") + QStringLiteral("() invoked..."));
    ResetPlanProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTvnApi::_EVENT_LOG_LIST(const QString&)
{
    CFWLog::Log(CFWLog::INFO, logName("_EVENT_LOG_LIST") + QStringLiteral("() invoked..."));
    ResetEventLogProvider();
    return TVN_FS_NOT_OFFERED;
}

int CTvnFsTvnApi::_EVENT_LOG_LIST(const QString&, const QString&, const QString&, const QString& title)
{
    return CTvnFsTvnApi::_EVENT_LOG_LIST(title);
}

int CTvnFsTvnApi::_GET_FOLDER_MODIFYTIME(const QString& path, const QString&, const QString&, QDateTime*)
{
    LogEntry(logName("_GET_FOLDER_MODIFYTIME"), path);
    return TVN_FS_NOT_OFFERED;
}
