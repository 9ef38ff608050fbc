#pragma once

#include "core/remotefs/TvnFileSystemCache.h"
#include "core/remotefs/TvnFsDiskApi.h"
#include "core/remotefs/TvnFsTheaterApi.h"
#include "core/remotefs/TvnFsTvnApi.h"
#include "core/remotefs/TvnFsWebDav.h"
#include "platform/Export.h"

#include <QDateTime>
#include <QString>

#include <memory>

class CTvnNode;

// The one object through which the system uses remote file systems: routes each
// operation by the node to its back end (Disk web API, server API, WebDAV,
// Theater), building the path or address form the back end expects and passing
// the node's login and password. The four back ends share one set of providers,
// read through the getters. Unknown node types give -1 without a request.
//
// Paths are handed to the back ends percent-encoded (Utils::UrlEncode) and made
// URL-safe (Utils::UrlSafe); node names likewise, with ':' written as %3A.
class VELMORA_CORE_EXPORT CTvnFileSystemService : public CTvnFsWebDav,
                                                  public CTvnFsTvnApi,
                                                  public CTvnFsDiskApi,
                                                  public CTvnFsTheaterApi,
                                                  public CTvnFileSystemCache {
public:
    CTvnFileSystemService();
    ~CTvnFileSystemService() override;

    CTvnFileProvider* getTvnFileProvider();
    CTvnTicketProvider* getTvnTicketProvider();
    CTvnHistoryProvider* getTvnHistoryProvider();
    CTvnPlanProvider* getTvnPlanProvider();
    CTvnEventLogProvider* getTvnEventLogProvider();

    // Synchronous listing into the file provider; with `remember` the reply goes to
    // the listing cache.
    int _LIST(const QString& path, const CTvnNode* node, bool remember);
    // Cached-then-fresh listing: `*cached` receives the cached listing parsed into a
    // new provider (or null), then the fresh listing is started asynchronously.
    int _LIST_CACHE(const QString& path, const CTvnNode* node, std::unique_ptr<CTvnFileProvider>* cached,
                    ITvnFsRequestExternalCallback* externalCallback);
    // Fresh listing started asynchronously, without the cached part: the outcome
    // reaches `externalCallback` on the calling thread (which pumps its completions
    // until then) and the entries then stand in the file provider; with `remember`
    // the reply goes to the listing cache. 200 when started (_LIST_ABORT ends it
    // without a callback).
    int _LIST_ASYNC(const QString& path, const CTvnNode* node, bool remember,
                    ITvnFsRequestExternalCallback* externalCallback);
    // Aborts the pending listing of every back end; always 200.
    int _LIST_ABORT(const CTvnNode* node);
    // _LIST_ABORT, and every listing started later ends at once, aborted: for an
    // owner stopped for good.
    void CloseListings();
    int _CREATE(const QString& path, const CTvnNode* node);
    // What the request of the last operation routed to the node's back end could not
    // do on this computer (see CTvnFileSystemInterface::LastLocalFailure).
    const platform::LocalFailure& LastLocalFailure(const CTvnNode* node) const;
    // The `Date` of the reply of the last _LIST routed to the node's back end (see
    // CTvnFileSystemInterface::LastListingDate).
    QDateTime LastListingDate(const CTvnNode* node) const;
    int _DELETE(const QString& path, const CTvnNode* node, bool physical);
    int _COPY(const QString& source, const QString& destination, const CTvnNode* node);
    int _MOVE(const QString& source, const QString& destination, const CTvnNode* node);
    int _STORAGE_INFO(const CTvnNode* node, CTvnStorageInfo* storageInfo, bool all);
    int _GET_FOLDER_MODIFYTIME(const QString& path, QDateTime* time, const CTvnNode* node);
    // 200 when the item is there, 404 when it is not, the request's failure else
    // (501 where the node's back end has no such question).
    int _EXIST(const QString& path, const CTvnNode* node);
    // The item at `path` as one entry (its time, size and kind) from one property
    // request: 200 with `*item` set, 200 with `*item` empty when the reply lacks any
    // of the three, 404 when nothing is there, the request's failure else (501
    // where the node's back end has no such question).
    int _GET_ITEM_PROPERTY(const QString& path, std::optional<CTvnFile>* item, const CTvnNode* node);
    int _TICKET_LIST(const QString& path, const CTvnNode* node);
    int _TICKET_CREATE(CTvnTicket* ticket, const CTvnNode* node);
    int _TICKET_MODIFY(CTvnTicket* ticket, const CTvnNode* node);
    int _TICKET_DELETE(CTvnTicket* ticket, const CTvnNode* node);
    int _HISTORY_LIST(const QString& path, const CTvnNode* node);
    int _HISTORY_DELETE(CTvnHistory* history, const CTvnNode* node);
    int _HISTORY_REWIND(CTvnHistory* history, const CTvnNode* node);
    int _CONFIG_SET_ACCOUNT_NAME(const QString& accountName, const CTvnNode* node);
    int _CONFIG_SET_PASSWORD(const QString& newPassword, const CTvnNode* node);
    int _CONFIG_GET_HISTORY_NUM(const QString& path, int& historyNum, const CTvnNode* node);
    int _CONFIG_SET_HISTORY_NUM(const QString& path, int historyNum, const CTvnNode* node);
    int _CONFIG_PLAN_LIST(const CTvnNode* node);
    int _CONFIG_SET_NEW_PLAN(QString planCode, const CTvnNode* node);
    int _EVENT_LOG_LIST(const QString& startTime, const CTvnNode* node);
    int _EVENT_LOG_LIST(const CTvnNode* node);
    int _TRASH_LIST(const CTvnNode* node);
    int _TRASH_DELETE(const QString& path, const QString& fileKey, const CTvnNode* node);
    int _TRASH_RESTORE(const QString& path, const QString& fileKey, const CTvnNode* node);

    // An access token for the node's login and password from its back end's API base
    // (Disk and server API/WebDAV answer 501); -1 for an unknown node type.
    int _GET_TOKEN(const CTvnNode* node, QString& token, uint32_t length, void* reserved = nullptr);
    // Disk nodes and a null node: the Disk service's client options; access tickets:
    // the ticket's properties; other device nodes 501; unknown node types -1.
    int _GET_PROPERTY(const CTvnNode* node, CTvnBaseInfo* info);

    // Marks the Disk part only (the only part that consults the mark); never cleared.
    void Abort() override;

    // Address forms (exposed for the transfer router and tests).
    static QString EncodePath(const QString& path);     // UrlSafe(UrlEncode(path))
    static QString EncodeNodeName(const QString& name); // the same, ':' as %3A
    static QString WebDavAddress(const CTvnNode* node, const QString& path);   // tvn_proxy/node + enc
    static QString ServerApiAddress(const CTvnNode* node, const QString& path); // node:/node + enc

private:
    // A cached reply of `format` parsed into `provider` by the node's own back end;
    // -1 for a reply of another back end.
    int ParseCachedListing(const QString& path, const CTvnNode* node, quint32 format,
                           const CSQLiteCom::ContentSource& source, CTvnFileProvider& provider);
};
