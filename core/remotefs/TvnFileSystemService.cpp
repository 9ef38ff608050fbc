#include "core/remotefs/TvnFileSystemService.h"

#include "core/foundation/TvnNode.h"
#include "core/foundation/shared/Utils.h"

namespace {

// Removes one trailing '/'.
QString withoutTrailingSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

// The folder holding `path`: up to and including its last '/' (a trailing '/'
// removed first); empty when there is none.
QString parentFolder(const QString& path)
{
    const QString trimmed = withoutTrailingSlash(path);
    const int slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : trimmed.left(slash + 1);
}

QString lastName(const QString& path)
{
    const QString trimmed = withoutTrailingSlash(path);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

CTvnNode::BackEnd backEndOf(const CTvnNode* node)
{
    return node ? node->GetBackEnd() : CTvnNode::BackEnd::None;
}

// Calls the operation of the node's back end; -1 for an unknown node type.
template <class Disk, class WebDav, class ServerApi, class Theater>
int route(const CTvnNode* node, Disk disk, WebDav webDav, ServerApi serverApi, Theater theater)
{
    switch (backEndOf(node)) {
    case CTvnNode::BackEnd::DiskApi:
        return disk();
    case CTvnNode::BackEnd::WebDav:
        return webDav();
    case CTvnNode::BackEnd::ServerApi:
        return serverApi();
    case CTvnNode::BackEnd::TheaterApi:
        return theater();
    case CTvnNode::BackEnd::None:
        break;
    }
    return CTvnFileSystemInterface::TVN_FS_FAILED;
}

} // namespace

CTvnFileSystemService::CTvnFileSystemService() = default;

CTvnFileSystemService::~CTvnFileSystemService()
{
    // No completion may reach a part (or the cache) that is already gone.
    CTvnFsDiskApi::DropPendingListing();
    CTvnFsWebDav::DropPendingListing();
    CTvnFsTvnApi::DropPendingListing();
    CTvnFsTheaterApi::DropPendingListing();
}

CTvnFileProvider* CTvnFileSystemService::getTvnFileProvider()
{
    return static_cast<CTvnFileProvider*>(this);
}

CTvnTicketProvider* CTvnFileSystemService::getTvnTicketProvider()
{
    return static_cast<CTvnTicketProvider*>(this);
}

CTvnHistoryProvider* CTvnFileSystemService::getTvnHistoryProvider()
{
    return static_cast<CTvnHistoryProvider*>(this);
}

CTvnPlanProvider* CTvnFileSystemService::getTvnPlanProvider()
{
    return static_cast<CTvnPlanProvider*>(this);
}

CTvnEventLogProvider* CTvnFileSystemService::getTvnEventLogProvider()
{
    return static_cast<CTvnEventLogProvider*>(this);
}

QString CTvnFileSystemService::EncodePath(const QString& path)
{
    return Utils::UrlSafe(Utils::UrlEncode(path));
}

QString CTvnFileSystemService::EncodeNodeName(const QString& name)
{
    // ':' separates node and path in the server-API form.
    return EncodePath(name).replace(QLatin1Char(':'), QLatin1String("%3A"));
}

QString CTvnFileSystemService::WebDavAddress(const CTvnNode* node, const QString& path)
{
    return QStringLiteral("%1/%2%3").arg(node->GetBaseAddress(), EncodeNodeName(node->GetNodeName()),
                                         EncodePath(path));
}

QString CTvnFileSystemService::ServerApiAddress(const CTvnNode* node, const QString& path)
{
    const QString name = EncodeNodeName(node->GetNodeName());
    return QStringLiteral("%1:/%2%3").arg(name, name, EncodePath(path));
}

int CTvnFileSystemService::_LIST(const QString& path, const CTvnNode* node, bool remember)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString enc = EncodePath(path);
    if (remember)
        SetRememberedListing(node->GetTitle(), path);
    ITvnFsRequestInternalCallback* cache = remember ? static_cast<CTvnFileSystemCache*>(this) : nullptr;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    const int result = route(
        node, [&] { return CTvnFsDiskApi::_LIST(enc, login, password, cache); },
        [&] { return CTvnFsWebDav::_LIST(WebDavAddress(node, path), login, password, cache); },
        [&] { return CTvnFsTvnApi::_LIST(ServerApiAddress(node, path), login, password, cache); },
        [&] { return CTvnFsTheaterApi::_LIST(enc, login, password, cache); });
    if (remember)
        ClearRememberedListing();
    return result;
}

int CTvnFileSystemService::_LIST_CACHE(const QString& path, const CTvnNode* node,
                                       std::unique_ptr<CTvnFileProvider>* cached,
                                       ITvnFsRequestExternalCallback* externalCallback)
{
    if (!cached)
        return TVN_FS_FAILED;
    cached->reset();
    if (!node)
        return TVN_FS_FAILED;
    const QString title = node->GetTitle();
    QString text;
    quint32 format = 0;
    {
        std::lock_guard lock(FolderLock());
        // Stays remembered for the fresh reply started below.
        SetRememberedListing(title, path);
        int sortStyle = 0, viewStyle = 0, thumbWidth = 0, thumbHeight = 0;
        if (OfflineCacheLookup(path, title, text, format, sortStyle, viewStyle, thumbWidth, thumbHeight)) {
            auto provider = std::make_unique<CTvnFileProvider>();
            provider->SetSortStyle(sortStyle);
            provider->SetViewStyle(viewStyle);
            provider->SetThumbSize(thumbWidth, thumbHeight);
            *cached = std::move(provider);
        }
    }

    const QString enc = EncodePath(path);
    const QString webDavAddress = WebDavAddress(node, path);
    const QString serverApiAddress = ServerApiAddress(node, path);
    if (*cached) {
        const QString nodeName = EncodeNodeName(node->GetNodeName());
        const QString nodePath = QLatin1Char('/') + nodeName + enc;
        CTvnFileProvider* provider = cached->get();
        int parsed = TVN_FS_FAILED;
        switch (backEndOf(node)) {
        case CTvnNode::BackEnd::DiskApi:
            if (format == TVN_FS_CACHE_RECORD_FORMAT_DISK_API_JSON)
                parsed = CTvnFsDiskApi::_LIST_PARSER(enc, {}, {}, text, provider);
            break;
        case CTvnNode::BackEnd::TheaterApi:
            if (format == TVN_FS_CACHE_RECORD_FORMAT_THEATER_API_JSON)
                parsed = CTvnFsTheaterApi::_LIST_PARSER(enc, {}, {}, text, provider);
            break;
        case CTvnNode::BackEnd::WebDav:
        case CTvnNode::BackEnd::ServerApi:
            if (format == TVN_FS_CACHE_RECORD_FORMAT_WEBDAV_XML)
                parsed = CTvnFsWebDav::_LIST_PARSER(webDavAddress, {}, {}, text, provider);
            else if (format == TVN_FS_CACHE_RECORD_FORMAT_TVN_API_JSON)
                parsed = CTvnFsTvnApi::_LIST_PARSER({}, nodeName, nodePath, text, provider);
            break;
        case CTvnNode::BackEnd::None:
            break;
        }
        if (parsed != TVN_FS_OK)
            cached->reset(); // another back end's reply, or one that no longer parses
    }

    ITvnFsRequestInternalCallback* cache = static_cast<CTvnFileSystemCache*>(this);
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node, [&] { return CTvnFsDiskApi::_LIST_SEND(enc, login, password, cache, externalCallback); },
        [&] { return CTvnFsWebDav::_LIST_SEND(webDavAddress, login, password, cache, externalCallback); },
        [&] { return CTvnFsTvnApi::_LIST_SEND(serverApiAddress, login, password, cache, externalCallback); },
        [&] { return CTvnFsTheaterApi::_LIST_SEND(enc, login, password, cache, externalCallback); });
}

int CTvnFileSystemService::_LIST_ABORT(const CTvnNode*)
{
    CTvnFsDiskApi::_LIST_ABORT();
    CTvnFsWebDav::_LIST_ABORT();
    CTvnFsTvnApi::_LIST_ABORT();
    CTvnFsTheaterApi::_LIST_ABORT();
    ClearRememberedListing();
    return TVN_FS_OK;
}

int CTvnFileSystemService::_CREATE(const QString& path, const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node, [&] { return CTvnFsDiskApi::_CREATE(EncodePath(path), login, password); },
        [&] { return CTvnFsWebDav::_CREATE(WebDavAddress(node, path), login, password); },
        [&] { return CTvnFsTvnApi::_CREATE(ServerApiAddress(node, path), login, password); },
        [&] { return CTvnFsTheaterApi::_CREATE(EncodePath(path), login, password); });
}

int CTvnFileSystemService::_DELETE(const QString& path, const CTvnNode* node, bool physical)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    // Only the Disk back end knows a physical delete.
    return route(
        node, [&] { return CTvnFsDiskApi::_DELETE(EncodePath(path), login, password, physical); },
        [&] { return CTvnFsWebDav::_DELETE(WebDavAddress(node, path), login, password, false); },
        [&] { return CTvnFsTvnApi::_DELETE(ServerApiAddress(node, path), login, password, false); },
        [&] { return CTvnFsTheaterApi::_DELETE(EncodePath(path), login, password, false); });
}

int CTvnFileSystemService::_COPY(const QString& source, const QString& destination, const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node,
        [&] {
            return CTvnFsDiskApi::_COPY(EncodePath(source), EncodePath(withoutTrailingSlash(destination)), login,
                                        password);
        },
        [&] {
            return CTvnFsWebDav::_COPY(WebDavAddress(node, source), WebDavAddress(node, destination), login,
                                       password);
        },
        [&] {
            return CTvnFsTvnApi::_COPY(ServerApiAddress(node, source), ServerApiAddress(node, destination), login,
                                       password);
        },
        [&] {
            return CTvnFsTheaterApi::_COPY(EncodePath(source), EncodePath(parentFolder(destination)), login,
                                           password);
        });
}

int CTvnFileSystemService::_MOVE(const QString& source, const QString& destination, const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    // Disk and Theater tell a rename (names differ) from a move into a folder.
    const QString target = lastName(source) == lastName(destination) ? parentFolder(destination) : destination;
    return route(
        node, [&] { return CTvnFsDiskApi::_MOVE(EncodePath(source), EncodePath(target), login, password); },
        [&] {
            return CTvnFsWebDav::_MOVE(WebDavAddress(node, source), WebDavAddress(node, destination), login,
                                       password);
        },
        [&] {
            return CTvnFsTvnApi::_MOVE(ServerApiAddress(node, source), ServerApiAddress(node, destination), login,
                                       password);
        },
        [&] { return CTvnFsTheaterApi::_MOVE(EncodePath(source), EncodePath(target), login, password); });
}

int CTvnFileSystemService::_STORAGE_INFO(const CTvnNode* node, CTvnStorageInfo* storageInfo, bool all)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    const QString name = EncodeNodeName(node->GetNodeName());
    return route(
        node, [&] { return CTvnFsDiskApi::_STORAGE_INFO(QString(), login, password, storageInfo, all); },
        [&] {
            return CTvnFsWebDav::_STORAGE_INFO(QStringLiteral("%1/%2/").arg(node->GetBaseAddress(), name), login,
                                               password, storageInfo, all);
        },
        [&] {
            return CTvnFsTvnApi::_STORAGE_INFO(QStringLiteral("%1:/%2/").arg(name, name), login, password,
                                               storageInfo, all);
        },
        [&] { return CTvnFsTheaterApi::_STORAGE_INFO(QString(), login, password, storageInfo, all); });
}

int CTvnFileSystemService::_GET_FOLDER_MODIFYTIME(const QString& path, QDateTime* time, const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    const bool empty = path.isEmpty();
    return route(
        node,
        [&] { return CTvnFsDiskApi::_GET_FOLDER_MODIFYTIME(empty ? QString() : EncodePath(path), login, password, time); },
        [&] {
            return CTvnFsWebDav::_GET_FOLDER_MODIFYTIME(empty ? QString() : WebDavAddress(node, path), login,
                                                        password, time);
        },
        [&] {
            return CTvnFsTvnApi::_GET_FOLDER_MODIFYTIME(empty ? QString() : ServerApiAddress(node, path), login,
                                                        password, time);
        },
        [&] {
            return CTvnFsTheaterApi::_GET_FOLDER_MODIFYTIME(empty ? QString() : EncodePath(path), login, password,
                                                            time);
        });
}

int CTvnFileSystemService::_TICKET_LIST(const QString& path, const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    const bool empty = path.isEmpty();
    return route(
        node, [&] { return CTvnFsDiskApi::_TICKET_LIST(empty ? QString() : EncodePath(path), login, password); },
        [&] { return CTvnFsWebDav::_TICKET_LIST(empty ? QString() : WebDavAddress(node, path), login, password); },
        [&] {
            return CTvnFsTvnApi::_TICKET_LIST(empty ? QString() : ServerApiAddress(node, path), login, password);
        },
        [&] { return CTvnFsTheaterApi::_TICKET_LIST(empty ? QString() : EncodePath(path), login, password); });
}

// The operations only the Disk back end offers: the others answer for themselves (501).
#define TVN_ROUTE_RECORD(op, argument)                                                                   \
    if (!node)                                                                                          \
        return TVN_FS_FAILED;                                                                           \
    const QString login = node->GetLogin();                                                              \
    const QString password = node->GetPassword();                                                        \
    return route(                                                                                       \
        node, [&] { return CTvnFsDiskApi::op(argument, login, password); },                             \
        [&] { return CTvnFsWebDav::op(argument, login, password); },                                    \
        [&] { return CTvnFsTvnApi::op(argument, login, password); },                                    \
        [&] { return CTvnFsTheaterApi::op(argument, login, password); });

int CTvnFileSystemService::_TICKET_CREATE(CTvnTicket* ticket, const CTvnNode* node)
{
    TVN_ROUTE_RECORD(_TICKET_CREATE, ticket)
}

int CTvnFileSystemService::_TICKET_MODIFY(CTvnTicket* ticket, const CTvnNode* node)
{
    TVN_ROUTE_RECORD(_TICKET_MODIFY, ticket)
}

int CTvnFileSystemService::_TICKET_DELETE(CTvnTicket* ticket, const CTvnNode* node)
{
    TVN_ROUTE_RECORD(_TICKET_DELETE, ticket)
}

int CTvnFileSystemService::_HISTORY_DELETE(CTvnHistory* history, const CTvnNode* node)
{
    TVN_ROUTE_RECORD(_HISTORY_DELETE, history)
}

int CTvnFileSystemService::_HISTORY_REWIND(CTvnHistory* history, const CTvnNode* node)
{
    TVN_ROUTE_RECORD(_HISTORY_REWIND, history)
}

int CTvnFileSystemService::_CONFIG_SET_ACCOUNT_NAME(const QString& accountName, const CTvnNode* node)
{
    TVN_ROUTE_RECORD(_CONFIG_SET_ACCOUNT_NAME, accountName)
}

int CTvnFileSystemService::_CONFIG_SET_PASSWORD(const QString& newPassword, const CTvnNode* node)
{
    TVN_ROUTE_RECORD(_CONFIG_SET_PASSWORD, newPassword)
}

int CTvnFileSystemService::_CONFIG_SET_NEW_PLAN(QString planCode, const CTvnNode* node)
{
    TVN_ROUTE_RECORD(_CONFIG_SET_NEW_PLAN, planCode)
}

#undef TVN_ROUTE_RECORD

int CTvnFileSystemService::_HISTORY_LIST(const QString& path, const CTvnNode* node)
{
    if (!node || path.isEmpty())
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node, [&] { return CTvnFsDiskApi::_HISTORY_LIST(path, login, password); },
        [&] { return CTvnFsWebDav::_HISTORY_LIST(WebDavAddress(node, path), login, password); },
        [&] { return CTvnFsTvnApi::_HISTORY_LIST(ServerApiAddress(node, path), login, password); },
        [&] { return CTvnFsTheaterApi::_HISTORY_LIST(path, login, password); });
}

int CTvnFileSystemService::_CONFIG_GET_HISTORY_NUM(const QString& path, int& historyNum, const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node, [&] { return CTvnFsDiskApi::_CONFIG_GET_HISTORY_NUM(EncodePath(path), historyNum, login, password); },
        [&] {
            return CTvnFsWebDav::_CONFIG_GET_HISTORY_NUM(WebDavAddress(node, path), historyNum, login, password);
        },
        [&] {
            return CTvnFsTvnApi::_CONFIG_GET_HISTORY_NUM(ServerApiAddress(node, path), historyNum, login, password);
        },
        [&] { return CTvnFsTheaterApi::_CONFIG_GET_HISTORY_NUM(EncodePath(path), historyNum, login, password); });
}

int CTvnFileSystemService::_CONFIG_SET_HISTORY_NUM(const QString& path, int historyNum, const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node, [&] { return CTvnFsDiskApi::_CONFIG_SET_HISTORY_NUM(EncodePath(path), historyNum, login, password); },
        [&] {
            return CTvnFsWebDav::_CONFIG_SET_HISTORY_NUM(WebDavAddress(node, path), historyNum, login, password);
        },
        [&] {
            return CTvnFsTvnApi::_CONFIG_SET_HISTORY_NUM(ServerApiAddress(node, path), historyNum, login, password);
        },
        [&] { return CTvnFsTheaterApi::_CONFIG_SET_HISTORY_NUM(EncodePath(path), historyNum, login, password); });
}

int CTvnFileSystemService::_CONFIG_PLAN_LIST(const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node, [&] { return CTvnFsDiskApi::_CONFIG_PLAN_LIST(login, password); },
        [&] { return CTvnFsWebDav::_CONFIG_PLAN_LIST(login, password); },
        [&] { return CTvnFsTvnApi::_CONFIG_PLAN_LIST(login, password); },
        [&] { return CTvnFsTheaterApi::_CONFIG_PLAN_LIST(login, password); });
}

int CTvnFileSystemService::_EVENT_LOG_LIST(const QString& startTime, const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    const QString title = node->GetTitle();
    return route(
        node, [&] { return CTvnFsDiskApi::_EVENT_LOG_LIST(startTime, login, password, title); },
        [&] { return CTvnFsWebDav::_EVENT_LOG_LIST(startTime, login, password, title); },
        [&] { return CTvnFsTvnApi::_EVENT_LOG_LIST(startTime, login, password, title); },
        [&] { return CTvnFsTheaterApi::_EVENT_LOG_LIST(startTime, login, password, title); });
}

int CTvnFileSystemService::_EVENT_LOG_LIST(const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString title = node->GetTitle();
    return route(
        node, [&] { return CTvnFsDiskApi::_EVENT_LOG_LIST(title); },
        [&] { return CTvnFsWebDav::_EVENT_LOG_LIST(title); }, [&] { return CTvnFsTvnApi::_EVENT_LOG_LIST(title); },
        [&] { return CTvnFsTheaterApi::_EVENT_LOG_LIST(title); });
}

int CTvnFileSystemService::_TRASH_LIST(const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node, [&] { return CTvnFsDiskApi::_TRASH_LIST(login, password); },
        [&] { return CTvnFsWebDav::_TRASH_LIST(login, password); },
        [&] { return CTvnFsTvnApi::_TRASH_LIST(login, password); },
        [&] { return CTvnFsTheaterApi::_TRASH_LIST(login, password); });
}

int CTvnFileSystemService::_TRASH_DELETE(const QString& path, const QString& fileKey, const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node, [&] { return CTvnFsDiskApi::_TRASH_DELETE(EncodePath(path), fileKey, login, password); },
        [&] { return CTvnFsWebDav::_TRASH_DELETE(WebDavAddress(node, path), fileKey, login, password); },
        [&] { return CTvnFsTvnApi::_TRASH_DELETE(ServerApiAddress(node, path), fileKey, login, password); },
        [&] { return CTvnFsTheaterApi::_TRASH_DELETE(EncodePath(path), fileKey, login, password); });
}

int CTvnFileSystemService::_TRASH_RESTORE(const QString& path, const QString& fileKey, const CTvnNode* node)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node, [&] { return CTvnFsDiskApi::_TRASH_RESTORE(EncodePath(path), fileKey, login, password); },
        [&] { return CTvnFsWebDav::_TRASH_RESTORE(WebDavAddress(node, path), fileKey, login, password); },
        [&] { return CTvnFsTvnApi::_TRASH_RESTORE(ServerApiAddress(node, path), fileKey, login, password); },
        [&] { return CTvnFsTheaterApi::_TRASH_RESTORE(EncodePath(path), fileKey, login, password); });
}

int CTvnFileSystemService::_GET_TOKEN(const CTvnNode* node, QString& token, uint32_t length, void* reserved)
{
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node, [&] { return CTvnDiskApiBase::_GET_TOKEN(login, password, token, length, reserved); },
        [&] { return CTvnNotImplBase::_GET_TOKEN(login, password, token, length, reserved); },
        [&] { return CTvnNotImplBase::_GET_TOKEN(login, password, token, length, reserved); },
        [&] { return CTvnTheaterApiBase::_GET_TOKEN(login, password, token, length, reserved); });
}

int CTvnFileSystemService::_GET_PROPERTY(const CTvnNode* node, CTvnBaseInfo* info)
{
    if (!node)
        return CTvnDiskApiBase::_GET_PROPERTY(QString(), QString(), info);
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    return route(
        node, [&] { return CTvnDiskApiBase::_GET_PROPERTY(QString(), QString(), info); },
        [&] { return CTvnNotImplBase::_GET_PROPERTY(login, password, info); },
        [&] { return CTvnNotImplBase::_GET_PROPERTY(login, password, info); },
        [&] { return CTvnTheaterApiBase::_GET_PROPERTY(login, password, info); });
}

void CTvnFileSystemService::Abort()
{
    // Only the Disk part's delete, copy and move consult the mark.
    CTvnFsDiskApi::Abort();
}
