/*
 * Sends every operation on a remote node to the back end that serves it, one of four base classes
 * of the same object. A public method wraps its call in a generic lambda; routeTo finds the back
 * end from the node, gathers login and password into a Route and runs the lambda on the matching
 * base, with Route turning raw paths into that back end's form. Listings also share the remembered
 * title and path in the cache base, which must be set before the request starts and stay until its
 * reply is dealt with. Token and property requests go through routeBase instead, which picks an
 * API base and leaves the per-request state alone.
 */
#include "core/remotefs/TvnFileSystemService.h"

#include "core/remotefs/TvnFsListParsers.h"

#include "core/foundation/TvnNode.h"
#include "core/foundation/shared/Utils.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// The cached listing handed to the caller. Its records were made on the caller's
// thread, the fresh listing's are made on the reading threads: glibc keeps a freed
// large listing in the caller's arena, where those threads can't reuse it, so a
// large one is handed back to the system when it goes (else the fresh listing of a
// 100,000-entry folder came on top of the cached one's freed memory).
class CachedListing : public CTvnFileProvider {
public:
    // The records are freed in this body because the base destructor runs only after it, when
    // malloc_trim would already have passed with the records still allocated.
    ~CachedListing() override
    {
        // Read before the reset, while the count still describes the records about to go.
        const bool large = GetFileCount() >= kLarge;
        ResetFileProvider();
#ifdef __GLIBC__
        if (large)
            malloc_trim(0);
#endif
    }

private:
    // Inclusive: a listing of 10,000 entries is trimmed after, one of 9,999 is not. Small listings
    // skip the call because malloc_trim walks the whole heap.
    static constexpr int kLarge = 10000;
};

// Removes one trailing '/'.
QString withoutTrailingSlash(const QString& path)
{
    // One slash only: "/a//" becomes "/a/", "/" becomes empty, and an empty path stays empty.
    return path.endsWith(QLatin1Char('/')) ? path.left(path.size() - 1) : path;
}

// The folder holding `path`: up to and including its last '/' (a trailing '/'
// removed first); empty when there is none.
QString parentFolder(const QString& path)
{
    // "/docs/a.txt" and "/docs/sub/" both give "/docs/". "/" is trimmed to nothing first, so it
    // has no parent and gives an empty string.
    const QString trimmed = withoutTrailingSlash(path);
    const int slash = trimmed.lastIndexOf(QLatin1Char('/'));
    return slash < 0 ? QString() : trimmed.left(slash + 1);
}

// The last component of a path, with or without a trailing '/': "/docs/sub/" gives "sub". Without
// any slash lastIndexOf returns -1, so mid starts at 0 and the whole string is the name.
QString lastName(const QString& path)
{
    const QString trimmed = withoutTrailingSlash(path);
    return trimmed.mid(trimmed.lastIndexOf(QLatin1Char('/')) + 1);
}

// A null node counts as None, so the switches below reject it together with unknown node types and
// need no null check of their own.
CTvnNode::BackEnd backEndOf(const CTvnNode* node)
{
    return node ? node->GetBackEnd() : CTvnNode::BackEnd::None;
}

// The node's back end, its credentials and the form in which it takes remote paths.
struct Route {
    CTvnNode::BackEnd kind;
    // Borrowed for the length of one routed call and never null: routeTo builds a Route only for a
    // kind other than None.
    const CTvnNode* node;
    QString login;
    QString password;

    // Disk and Theater take encoded paths; WebDAV and the server API whole addresses.
    bool takesPaths() const { return kind == CTvnNode::BackEnd::DiskApi || kind == CTvnNode::BackEnd::TheaterApi; }
    QString address(const QString& path) const
    {
        // Expects a raw, unencoded path; each form encodes it here, so callers must not do so
        // beforehand.
        switch (kind) {
        case CTvnNode::BackEnd::WebDav:
            return CTvnFileSystemService::WebDavAddress(node, path);
        case CTvnNode::BackEnd::ServerApi:
            return CTvnFileSystemService::ServerApiAddress(node, path);
        // Disk and Theater; None never gets this far, since routeTo returns before building a
        // Route.
        default:
            return CTvnFileSystemService::EncodePath(path);
        }
    }
    // An empty path is passed on as it is.
    QString addressOrEmpty(const QString& path) const { return path.isEmpty() ? QString() : address(path); }
};

// Calls op(backEnd, route) on the part of `service` that serves the node; -1 for a
// missing node or an unknown node type.
template <class Op>
int routeTo(CTvnFileSystemService& service, const CTvnNode* node, Op op)
{
    // `op` is compiled for all four back ends, so each of them must declare the operation with
    // fitting parameters, even one that merely answers 501. The casts below matter as well: called
    // on the service itself, the same names would find the routing methods of this class.
    const CTvnNode::BackEnd kind = backEndOf(node);
    if (kind == CTvnNode::BackEnd::None)
        return CTvnFileSystemInterface::TVN_FS_FAILED;
    const Route route{kind, node, node->GetLogin(), node->GetPassword()};
    // (What the back end's last request could not do here is no answer to this one.)
    const auto run = [&](auto& backEnd) {
        backEnd.ForgetLocalFailure();
        // A listing date therefore lasts only until the next operation routed to the same back
        // end, of whatever kind: read it before calling _EXIST, for instance.
        backEnd.ForgetListingDate();
        return op(backEnd, route);
    };
    switch (kind) {
    case CTvnNode::BackEnd::DiskApi:
        return run(static_cast<CTvnFsDiskApi&>(service));
    case CTvnNode::BackEnd::WebDav:
        return run(static_cast<CTvnFsWebDav&>(service));
    case CTvnNode::BackEnd::ServerApi:
        return run(static_cast<CTvnFsTvnApi&>(service));
    case CTvnNode::BackEnd::TheaterApi:
        return run(static_cast<CTvnFsTheaterApi&>(service));
    // Already turned away above; named so that the switch covers every kind.
    case CTvnNode::BackEnd::None:
        break;
    }
    return CTvnFileSystemInterface::TVN_FS_FAILED;
}

// The node's API base for the token and property requests; -1 for an unknown node type.
template <class Disk, class NotImpl, class Theater>
int routeBase(const CTvnNode* node, Disk disk, NotImpl notImpl, Theater theater)
{
    // Runs at most one of the three callables. Server API and WebDAV share `notImpl`. Unlike
    // routeTo, this keeps the local failure and listing date of the last routed request.
    switch (backEndOf(node)) {
    case CTvnNode::BackEnd::DiskApi:
        return disk();
    case CTvnNode::BackEnd::WebDav:
    case CTvnNode::BackEnd::ServerApi:
        return notImpl();
    case CTvnNode::BackEnd::TheaterApi:
        return theater();
    case CTvnNode::BackEnd::None:
        break;
    }
    return CTvnFileSystemInterface::TVN_FS_FAILED;
}

} // namespace

CTvnFileSystemService::CTvnFileSystemService() = default;

namespace {

// The part of `service` that serves the node; nullptr for an unknown node type.
const CTvnFileSystemInterface* partFor(const CTvnFileSystemService& service, const CTvnNode* node)
{
    // Each case casts to the concrete part before it becomes the common interface, so the caller
    // reads the state of the node's own back end and not that of another one.
    switch (backEndOf(node)) {
    case CTvnNode::BackEnd::DiskApi:
        return static_cast<const CTvnFsDiskApi*>(&service);
    case CTvnNode::BackEnd::WebDav:
        return static_cast<const CTvnFsWebDav*>(&service);
    case CTvnNode::BackEnd::ServerApi:
        return static_cast<const CTvnFsTvnApi*>(&service);
    case CTvnNode::BackEnd::TheaterApi:
        return static_cast<const CTvnFsTheaterApi*>(&service);
    case CTvnNode::BackEnd::None:
        break;
    }
    return nullptr;
}

} // namespace

const platform::LocalFailure& CTvnFileSystemService::LastLocalFailure(const CTvnNode* node) const
{
    // Static because the method returns a reference: a null or unknown node needs an object that
    // outlives the call.
    static const platform::LocalFailure none;
    const CTvnFileSystemInterface* part = partFor(*this, node);
    return part ? part->LastLocalFailure() : none;
}

// Gives an invalid QDateTime for a null node or an unknown node type, so check isValid() before
// use.
QDateTime CTvnFileSystemService::LastListingDate(const CTvnNode* node) const
{
    const CTvnFileSystemInterface* part = partFor(*this, node);
    return part ? part->LastListingDate() : QDateTime();
}

// The dropping is done in this body because it runs before any base destructor. Bases are
// destroyed in reverse order of declaration, the cache first, so leaving it to the parts' own
// destructors would let a late completion report to a cache that no longer exists.
CTvnFileSystemService::~CTvnFileSystemService()
{
    // No completion may reach a part (or the cache) that is already gone.
    CTvnFsDiskApi::DropPendingListing();
    CTvnFsWebDav::DropPendingListing();
    CTvnFsTvnApi::DropPendingListing();
    CTvnFsTheaterApi::DropPendingListing();
}

// The pointer is to a base of this very object: it must not be deleted and ends with the service.
// The same holds for the four getters below.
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
    // The order is fixed: UrlSafe works on the output of UrlEncode.
    return Utils::UrlSafe(Utils::UrlEncode(path));
}

QString CTvnFileSystemService::EncodeNodeName(const QString& name)
{
    // ':' separates node and path in the server-API form.
    return EncodePath(name).replace(QLatin1Char(':'), QLatin1String("%3A"));
}

// The node must not be null; routed calls have made sure of that, outside callers have to do so
// themselves.
QString CTvnFileSystemService::WebDavAddress(const CTvnNode* node, const QString& path)
{
    // One arg() call with three values fills the markers in a single pass. Chained calls would
    // search the text already inserted, where an encoded blank, "%20", looks like a marker.
    return QStringLiteral("%1/%2%3").arg(node->GetBaseAddress(), EncodeNodeName(node->GetNodeName()),
                                         EncodePath(path));
}

QString CTvnFileSystemService::ServerApiAddress(const CTvnNode* node, const QString& path)
{
    // The name appears on both sides of the colon: node "dev" with the encoded path "/docs" gives
    // "dev:/dev/docs". No slash is put before the path, so it must bring its own.
    const QString name = EncodeNodeName(node->GetNodeName());
    return QStringLiteral("%1:/%2%3").arg(name, name, EncodePath(path));
}

// Blocks until the reply is in, so the remembered listing is needed only during the call. Without
// `remember` the cache callback is null and the remembered listing is left as it was.
int CTvnFileSystemService::_LIST(const QString& path, const CTvnNode* node, bool remember)
{
    // Checked here although routeTo rejects null too, because GetTitle is called on the node
    // first.
    if (!node)
        return TVN_FS_FAILED;
    // Must come before the request: the cache callback is passed on its own, with neither title
    // nor path in the call.
    if (remember)
        SetRememberedListing(node->GetTitle(), path);
    ITvnFsRequestInternalCallback* cache = remember ? static_cast<CTvnFileSystemCache*>(this) : nullptr;
    const int result = routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._LIST(r.address(path), r.login, r.password, cache);
    });
    // Reached after a failed request as well, so no title and path stay behind for a later reply.
    if (remember)
        ClearRememberedListing();
    return result;
}

// The result tells only whether the fresh listing was started. Whether a cached one was found
// shows in `*cached`, which may be set even when the start fails.
int CTvnFileSystemService::_LIST_CACHE(const QString& path, const CTvnNode* node,
                                       std::unique_ptr<CTvnFileProvider>* cached,
                                       ITvnFsRequestExternalCallback* externalCallback)
{
    if (!cached)
        return TVN_FS_FAILED;
    // Emptied before anything can fail, so the caller never takes its previous listing for the
    // answer to this call.
    cached->reset();
    if (!node)
        return TVN_FS_FAILED;
    const QString title = node->GetTitle();
    {
        // Covers remembering the folder and reading its cached reply; the inner block ends before
        // the request, so the lock is not held while the fresh listing is started.
        std::lock_guard lock(FolderLock());
        // Stays remembered for the fresh reply started below.
        SetRememberedListing(title, path);
        // Read back block by block and parsed as it comes (WebDAV), never whole.
        auto provider = std::make_unique<CachedListing>();
        CSQLiteCom::OfflineCacheContent content;
        // The lambda uses content.format, so OfflineCacheRead has to fill `content` before it
        // hands over the source. A listing that fails halfway through parsing is destroyed with
        // `provider`, and the caller gets null and not a partial list.
        if (OfflineCacheRead(path, title, content, [&](const CSQLiteCom::ContentSource& source) {
                return ParseCachedListing(path, node, quint32(content.format), source, *provider) == TVN_FS_OK;
            })) {
            // Sort, view and thumbnail settings are stored beside the reply, not inside it, so
            // parsing alone would leave them unset.
            provider->SetSortStyle(content.sortStyle);
            provider->SetViewStyle(content.viewStyle);
            provider->SetThumbSize(content.thumbWidth, content.thumbHeight);
            *cached = std::move(provider);
        }
    }

    ITvnFsRequestInternalCallback* cache = static_cast<CTvnFileSystemCache*>(this);
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._LIST_SEND(r.address(path), r.login, r.password, cache, externalCallback);
    });
}

int CTvnFileSystemService::ParseCachedListing(const QString& path, const CTvnNode* node, quint32 format,
                                              const CSQLiteCom::ContentSource& source, CTvnFileProvider& provider)
{
    // For the parsers that need the complete reply in memory. The source gives the number of bytes
    // read, 0 at the end and a negative number on failure: 150,000 bytes can arrive as 65,536,
    // 65,536 and 18,928, then 0.
    const auto whole = [&source](QByteArray& bytes) {
        QByteArray block(64 * 1024, Qt::Uninitialized);
        for (qint64 n; (n = source(block.data(), block.size())) != 0;) {
            if (n < 0)
                return false;
            // Only the `n` bytes just read: the rest of the block is uninitialized or left over
            // from the round before.
            bytes.append(block.constData(), n);
        }
        return true;
    };
    const QString enc = EncodePath(path);
    QByteArray bytes;
    // Only a reply of the node's own back end: another one's is no listing of it.
    switch (backEndOf(node)) {
    case CTvnNode::BackEnd::DiskApi:
        // The format is tested first, so a foreign reply is turned away without being read.
        if (format == TVN_FS_CACHE_RECORD_FORMAT_DISK_API_JSON && whole(bytes))
            return CTvnFsDiskApi::ParseListBytes(enc, {}, {}, bytes, &provider);
        break;
    case CTvnNode::BackEnd::TheaterApi:
        if (format == TVN_FS_CACHE_RECORD_FORMAT_THEATER_API_JSON && whole(bytes))
            return CTvnFsTheaterApi::ParseListBytes(enc, {}, {}, bytes, &provider);
        break;
    case CTvnNode::BackEnd::WebDav:
    // These two kinds accept each other's formats, so a cached reply of either sort can be shown
    // for both.
    case CTvnNode::BackEnd::ServerApi:
        if (format == TVN_FS_CACHE_RECORD_FORMAT_WEBDAV_XML)
            return TvnFsListParsers::ParseWebDavList(WebDavAddress(node, path), source, provider);
        if (format == TVN_FS_CACHE_RECORD_FORMAT_TVN_API_JSON && whole(bytes)) {
            // Builds the part of ServerApiAddress after the colon: node "dev" and encoded path
            // "/docs" give "/dev/docs".
            const QString nodeName = EncodeNodeName(node->GetNodeName());
            return CTvnFsTvnApi::ParseListBytes({}, nodeName, QLatin1Char('/') + nodeName + enc, bytes, &provider);
        }
        break;
    case CTvnNode::BackEnd::None:
        break;
    }
    // Reached on a foreign format or a failed read; _LIST_CACHE then hands out no cached listing.
    return TVN_FS_FAILED;
}

// Unlike _LIST, does not clear the remembered listing on return, because the reply arrives later
// and the cache still needs it then.
int CTvnFileSystemService::_LIST_ASYNC(const QString& path, const CTvnNode* node, bool remember,
                                       ITvnFsRequestExternalCallback* externalCallback)
{
    if (!node)
        return TVN_FS_FAILED;
    if (remember)
        SetRememberedListing(node->GetTitle(), path);
    ITvnFsRequestInternalCallback* cache = remember ? static_cast<CTvnFileSystemCache*>(this) : nullptr;
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._LIST_SEND(r.address(path), r.login, r.password, cache, externalCallback);
    });
}

// The node is ignored: all four back ends are aborted, then the remembered listing is cleared,
// since no reply is awaited any more.
int CTvnFileSystemService::_LIST_ABORT(const CTvnNode*)
{
    CTvnFsDiskApi::_LIST_ABORT();
    CTvnFsWebDav::_LIST_ABORT();
    CTvnFsTvnApi::_LIST_ABORT();
    CTvnFsTheaterApi::_LIST_ABORT();
    ClearRememberedListing();
    return TVN_FS_OK;
}

void CTvnFileSystemService::CloseListings()
{
    CTvnFsDiskApi::CloseListings();
    CTvnFsWebDav::CloseListings();
    CTvnFsTvnApi::CloseListings();
    CTvnFsTheaterApi::CloseListings();
    ClearRememberedListing();
}

// The plain pattern of the operations below: the back end's result is returned unchanged, and
// capturing by reference is fine because routeTo runs the lambda before it returns.
int CTvnFileSystemService::_CREATE(const QString& path, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._CREATE(r.address(path), r.login, r.password);
    });
}

int CTvnFileSystemService::_DELETE(const QString& path, const CTvnNode* node, bool physical)
{
    // Only the Disk back end knows a physical delete.
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        // For the other kinds the flag is forced to false: `physical` set on a WebDAV node arrives
        // as false.
        return backEnd._DELETE(r.address(path), r.login, r.password,
                               r.kind == CTvnNode::BackEnd::DiskApi && physical);
    });
}

int CTvnFileSystemService::_COPY(const QString& source, const QString& destination, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        // Disk copies onto the destination itself, Theater into its parent folder.
        QString target = destination;
        // With destination "/b/sub/", Disk gets "/b/sub", Theater "/b/", and WebDAV and the server
        // API the path unchanged.
        if (r.kind == CTvnNode::BackEnd::DiskApi)
            target = withoutTrailingSlash(destination);
        else if (r.kind == CTvnNode::BackEnd::TheaterApi)
            target = parentFolder(destination);
        return backEnd._COPY(r.address(source), r.address(target), r.login, r.password);
    });
}

int CTvnFileSystemService::_MOVE(const QString& source, const QString& destination, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        // Disk and Theater tell a rename (names differ) from a move into a folder.
        QString target = destination;
        // Moving "/a/x.txt" to "/b/x.txt" keeps the name, so the target sent is "/b/"; to
        // "/a/y.txt" the names differ and the full destination goes out. The comparison is
        // case-sensitive, so "x.txt" to "X.txt" counts as a rename, and a trailing slash on either
        // side makes no difference.
        if (r.takesPaths() && lastName(source) == lastName(destination))
            target = parentFolder(destination);
        return backEnd._MOVE(r.address(source), r.address(target), r.login, r.password);
    });
}

int CTvnFileSystemService::_STORAGE_INFO(const CTvnNode* node, CTvnStorageInfo* storageInfo, bool all)
{
    // Disk and Theater answer for the account or ticket as a whole: no path.
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        // WebDAV and the server API are asked about the root of the node.
        return backEnd._STORAGE_INFO(r.takesPaths() ? QString() : r.address(QStringLiteral("/")), r.login,
                                     r.password, storageInfo, all);
    });
}

int CTvnFileSystemService::_GET_FOLDER_MODIFYTIME(const QString& path, QDateTime* time, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        // Through address(), an empty path would become a valid-looking WebDAV or server address
        // of the node itself; kept empty, the back end can still tell that no path was given.
        return backEnd._GET_FOLDER_MODIFYTIME(r.addressOrEmpty(path), r.login, r.password, time);
    });
}

// Compare the result with 200: both 404 and -1 would pass as true in a plain condition.
int CTvnFileSystemService::_EXIST(const QString& path, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._EXIST(r.addressOrEmpty(path), r.login, r.password);
    });
}

// For a null node or unknown node type the request is never made and `*item` keeps its old value,
// so look at it only after a 200.
int CTvnFileSystemService::_GET_ITEM_PROPERTY(const QString& path, std::optional<CTvnFile>* item, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._GET_ITEM_PROPERTY(r.addressOrEmpty(path), r.login, r.password, item);
    });
}

int CTvnFileSystemService::_TICKET_LIST(const QString& path, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._TICKET_LIST(r.addressOrEmpty(path), r.login, r.password);
    });
}

// The operations on records only the Disk back end offers: the others answer 501.
int CTvnFileSystemService::_TICKET_CREATE(CTvnTicket* ticket, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._TICKET_CREATE(ticket, r.login, r.password);
    });
}

int CTvnFileSystemService::_TICKET_MODIFY(CTvnTicket* ticket, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._TICKET_MODIFY(ticket, r.login, r.password);
    });
}

int CTvnFileSystemService::_TICKET_DELETE(CTvnTicket* ticket, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._TICKET_DELETE(ticket, r.login, r.password);
    });
}

int CTvnFileSystemService::_HISTORY_DELETE(CTvnHistory* history, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._HISTORY_DELETE(history, r.login, r.password);
    });
}

int CTvnFileSystemService::_HISTORY_REWIND(CTvnHistory* history, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._HISTORY_REWIND(history, r.login, r.password);
    });
}

int CTvnFileSystemService::_CONFIG_SET_ACCOUNT_NAME(const QString& accountName, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._CONFIG_SET_ACCOUNT_NAME(accountName, r.login, r.password);
    });
}

// The node's current password authorizes the change. The node is const and is not updated, yet
// later operations read the password from it again, so the caller has to store the new one there
// after a success.
int CTvnFileSystemService::_CONFIG_SET_PASSWORD(const QString& newPassword, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._CONFIG_SET_PASSWORD(newPassword, r.login, r.password);
    });
}

int CTvnFileSystemService::_CONFIG_SET_NEW_PLAN(QString planCode, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._CONFIG_SET_NEW_PLAN(planCode, r.login, r.password);
    });
}

int CTvnFileSystemService::_HISTORY_LIST(const QString& path, const CTvnNode* node)
{
    // Turned away before routing, so the back end's last local failure and listing date stay as
    // they were.
    if (path.isEmpty())
        return TVN_FS_FAILED;
    // Disk and Theater take the path as given.
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        // Differs from the history number calls below, which send an encoded path to Disk and
        // Theater too.
        return backEnd._HISTORY_LIST(r.takesPaths() ? path : r.address(path), r.login, r.password);
    });
}

// On -1 for a null or unknown node `historyNum` is left untouched.
int CTvnFileSystemService::_CONFIG_GET_HISTORY_NUM(const QString& path, int& historyNum, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._CONFIG_GET_HISTORY_NUM(r.address(path), historyNum, r.login, r.password);
    });
}

int CTvnFileSystemService::_CONFIG_SET_HISTORY_NUM(const QString& path, int historyNum, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._CONFIG_SET_HISTORY_NUM(r.address(path), historyNum, r.login, r.password);
    });
}

int CTvnFileSystemService::_CONFIG_PLAN_LIST(const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._CONFIG_PLAN_LIST(r.login, r.password);
    });
}

int CTvnFileSystemService::_EVENT_LOG_LIST(const QString& startTime, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        // The node's title goes along with the credentials, so the back end can tell which node
        // the log belongs to.
        return backEnd._EVENT_LOG_LIST(startTime, r.login, r.password, r.node->GetTitle());
    });
}

int CTvnFileSystemService::_EVENT_LOG_LIST(const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        // This form hands over only the title, neither login nor password.
        return backEnd._EVENT_LOG_LIST(r.node->GetTitle());
    });
}

int CTvnFileSystemService::_TRASH_LIST(const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._TRASH_LIST(r.login, r.password);
    });
}

int CTvnFileSystemService::_TRASH_DELETE(const QString& path, const QString& fileKey, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        // Only the path is encoded; `fileKey` is passed on exactly as received.
        return backEnd._TRASH_DELETE(r.address(path), fileKey, r.login, r.password);
    });
}

int CTvnFileSystemService::_TRASH_RESTORE(const QString& path, const QString& fileKey, const CTvnNode* node)
{
    return routeTo(*this, node, [&](auto& backEnd, const Route& r) {
        return backEnd._TRASH_RESTORE(r.address(path), fileKey, r.login, r.password);
    });
}

int CTvnFileSystemService::_GET_TOKEN(const CTvnNode* node, QString& token, uint32_t length, void* reserved)
{
    // routeBase would reject null as well, but login and password are read from the node before
    // that.
    if (!node)
        return TVN_FS_FAILED;
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    // The qualified names pick one base's version directly, without virtual dispatch; the
    // inherited _GET_TOKEN methods share a name and would otherwise be hidden by this one.
    return routeBase(
        node, [&] { return CTvnDiskApiBase::_GET_TOKEN(login, password, token, length, reserved); },
        [&] { return CTvnNotImplBase::_GET_TOKEN(login, password, token, length, reserved); },
        [&] { return CTvnTheaterApiBase::_GET_TOKEN(login, password, token, length, reserved); });
}

int CTvnFileSystemService::_GET_PROPERTY(const CTvnNode* node, CTvnBaseInfo* info)
{
    // The exception among these methods: a null node is answered by Disk, where the others return
    // -1.
    if (!node)
        return CTvnDiskApiBase::_GET_PROPERTY(QString(), QString(), info);
    const QString login = node->GetLogin();
    const QString password = node->GetPassword();
    // Disk is asked with empty credentials even when the node has some, so a Disk node and a null
    // node make the same call.
    return routeBase(
        node, [&] { return CTvnDiskApiBase::_GET_PROPERTY(QString(), QString(), info); },
        [&] { return CTvnNotImplBase::_GET_PROPERTY(login, password, info); },
        [&] { return CTvnFsTheaterApi::_GET_PROPERTY(login, password, info); });
}

// The call inside must stay qualified: Abort is virtual and overridden here, so a plain Abort()
// would call itself without end. It does not stop listings; _LIST_ABORT and CloseListings do that.
void CTvnFileSystemService::Abort()
{
    // Only the Disk part's delete, copy and move consult the mark.
    CTvnFsDiskApi::Abort();
}
