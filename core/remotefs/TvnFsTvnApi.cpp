/*
 * Carries out listings and file changes on "<node>:<path>" addresses as plain HTTP requests whose
 * query names the action. An address is split first, and one that does not split fails before a
 * request is built. Listings go through ListRequest, which also empties the file provider, and
 * their replies end in ParseServerApiList; changes go through RequestUrl and SendOperation, which
 * judges the reply against a set of accepted statuses. Login and password travel with each
 * request, so there is no token to renew and no second attempt here.
 */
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
    BindSharedProviders(this, this, this, this);
}

CTvnFsTvnApi::~CTvnFsTvnApi() = default;

bool CTvnFsTvnApi::ExtractNodeAndPath(const QString& address, QString& node, QString& path)
{
    // The outputs are cleared before `address` is read, so neither may be the same object as
    // `address`.
    node.clear();
    path.clear();
    const qsizetype colon = address.indexOf(QLatin1Char(':'));
    // Only the first colon splits: "n1:/a:b" gives "n1" and "/a:b". ":/a" (colon at 0), "n1:"
    // (nothing after it) and a text without a colon (-1) are refused.
    if (colon <= 0 || colon + 1 >= address.size())
        return false;
    node = address.left(colon);
    path = address.mid(colon + 1);
    return true;
}

QString CTvnFsTvnApi::RequestUrl(const QString& node, const QString& query)
{
    // The three values must go in with one arg call. In chained calls an escape such as %2F in the
    // node would be read as place marker 2 and be replaced by the query.
    return QStringLiteral("http://%1/%2/do?%3").arg(HostWithPort(ServerApiHost(), SERVER_API_PORT), node, query);
}

// The login goes in both as the request's credentials and through the authorization header. The
// entry line is logged here too, so callers must not log it again.
TvnHttpRequest CTvnFsTvnApi::Request(const char* operation, const QString& url, const QString& login,
                                     const QString& password)
{
    TvnHttpRequest request;
    request.logName = logName(operation);
    request.url = url;
    request.credentials = std::make_pair(login, password);
    SetAuthorizationHeader(request, login, password);
    LogEntry(request.logName, url);
    return request;
}

bool CTvnFsTvnApi::ListRequest(const char* operation, const QString& address, const QString& login,
                               const QString& password, QString& node, QString& path, TvnHttpRequest& request)
{
    if (!ExtractNodeAndPath(address, node, path))
        return false;
    request = Request(operation, RequestUrl(node, QStringLiteral("action=vq.file.getList&path=") + path), login, password);
    // Emptied only once the address has split; a refused address leaves the earlier listing in
    // place.
    ResetFileProvider();
    return true;
}

int CTvnFsTvnApi::_LIST(const QString& address, const QString& login, const QString& password,
                        ITvnFsRequestInternalCallback* internalCallback)
{
    QString node, path;
    TvnHttpRequest request;
    if (!ListRequest("_LIST", address, login, password, node, path, request))
        return TVN_FS_FAILED;
    // The parser needs both parts because it records items under "/<node><href>". The lambda
    // borrows them by reference, which holds only while this call runs.
    return ListSync(request, {}, internalCallback, [&](const platform::HttpRequest& reply) {
        return TvnFsListParsers::ParseServerApiList(node, path, reply.responseBody(), *this);
    });
}

int CTvnFsTvnApi::_LIST_SEND(const QString& address, const QString& login, const QString& password,
                             ITvnFsRequestInternalCallback* internalCallback,
                             ITvnFsRequestExternalCallback* externalCallback)
{
    DispatchParams params;
    TvnHttpRequest request;
    // Node and path are written straight into context2 and context3, the slots that _LIST_PARSER
    // and ParseListBytes later read as their second and third arguments.
    if (!ListRequest("_LIST_SEND", address, login, password, params.context2, params.context3, request))
        return TVN_FS_FAILED;
    params.internalCallback = internalCallback;
    params.externalCallback = externalCallback;
    return ListSend(request, std::move(params));
}

int CTvnFsTvnApi::_LIST_PARSER(const QString&, const QString& node, const QString& path, const QString& text,
                               CTvnFileProvider* provider)
{
    if (!provider)
        return TVN_FS_FAILED;
    // The shared parser takes bytes, so text is turned back into UTF-8 first; ParseListBytes skips
    // that step.
    return TvnFsListParsers::ParseServerApiList(node, path, text.toUtf8(), *provider);
}

int CTvnFsTvnApi::ParseListBytes(const QString&, const QString& node, const QString& path, const QByteArray& reply,
                                 CTvnFileProvider* provider)
{
    if (!provider)
        return TVN_FS_FAILED;
    return TvnFsListParsers::ParseServerApiList(node, path, reply, *provider);
}

int CTvnFsTvnApi::SendOperation(const char* operation, const QString& url, const QString& login,
                                const QString& password, std::initializer_list<int> success)
{
    const TvnHttpRequest request = Request(operation, url, login, password);
    TvnHttpResponse response;
    const int result = JudgeBlocking(request, response, success);
    // Taken over after success as well, so that this operation's outcome replaces the one before
    // it.
    m_localFailure = response.localFailure;
    return result;
}

int CTvnFsTvnApi::_CREATE(const QString& address, const QString& login, const QString& password)
{
    QString node, path;
    if (!ExtractNodeAndPath(address, node, path))
        return TVN_FS_FAILED;
    return SendOperation("_CREATE", RequestUrl(node, QStringLiteral("action=vq.file.mkdir&path=") + path), login,
                         password, {200, 201});
}

// The last flag is not read: the same remove request goes out whatever its value.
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
    // The address names a single node and the query carries bare paths, so a copy from "n1:/a" to
    // "n2:/a" can't be expressed and fails without a request. Equal paths fail as well. The
    // comparison is on the encoded text, so two spellings of one path count as different.
    if (!ExtractNodeAndPath(source, sourceNode, sourcePath) || !ExtractNodeAndPath(destination, destinationNode, destinationPath)
        || sourceNode != destinationNode || sourcePath == destinationPath)
        return TVN_FS_FAILED;
    // One arg call again, as the encoded paths may hold escapes that look like place markers.
    // "n1:/a" to "n1:/b/" gives "src=/a&dest=/b/".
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
