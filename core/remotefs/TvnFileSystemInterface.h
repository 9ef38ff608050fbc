#pragma once

#include "core/remotefs/ITvnFsRequestExternalCallback.h"
#include "core/remotefs/ITvnFsRequestInternalCallback.h"
#include "platform/Export.h"
#include "platform/LocalFailure.h"
#include "platform/TimerQueue.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {
class Event;
class HttpRequest;
struct HttpBodyChunk;
}
namespace TvnFsListParsers {
class WebDavListStream;
}

class CTvnEventLogProvider;
class CTvnFile;
class CTvnFileProvider;
class CTvnHistory;
class CTvnHistoryProvider;
class CTvnPlanProvider;
class CTvnTicket;
class CTvnTicketProvider;
struct CTvnStorageInfo;
struct TvnHttpRequest;

// The contract every remote file-system back end fulfils (Disk web API, server
// API, WebDAV, Theater), with the machinery of synchronous and asynchronous
// listing requests. Every operation returns a service status code: 200 success
// (a listing accepts 207 like 200), the server's status otherwise, 408 time-out,
// 501 not offered by the back end, -1 request not sent / reply not parsed /
// unknown node, -2 a network failure (status >= 12000) of a synchronous listing.
//
// An operation a back end does not override logs its entry and answers 501 (a
// path-taking one logs its argument; the storage figures are zeroed, a null record
// gives -1; a list operation empties the shared provider it would fill).
// _LIST_RECV and _LIST_ABORT have the common shape every back end uses.
//
// Asynchronous listing: _LIST_SEND opens a platform::HttpRequest asynchronously and
// hands it to SendListRequest(), which attaches a sink and starts the 60-second
// time-out. The completion arrives on the sending thread (through its Qt event
// loop, or its platform::CompletionQueue pumps where it runs none; it must keep
// doing either until the listing ends) and runs _LIST_RECV there; the time-out
// runs on the TimerQueue thread. Exactly one of: completion (callbacks called),
// abort (no callback), time-out (OnTvnFsRequestError(408)) happens per listing.
//
// Lock order: request lock -> listing-cache folder lock -> cache update lock -> DB.
class VELMORA_CORE_EXPORT CTvnFileSystemInterface {
public:
    // Format of a listing reply, stored beside it in the listing cache.
    enum TvnFsCacheRecordFormat : quint32 {
        TVN_FS_CACHE_RECORD_FORMAT_WEBDAV_XML = 0,
        TVN_FS_CACHE_RECORD_FORMAT_TVN_API_JSON = 1,
        TVN_FS_CACHE_RECORD_FORMAT_DISK_API_JSON = 2,
        TVN_FS_CACHE_RECORD_FORMAT_THEATER_API_JSON = 3,
    };

    // Status codes shared by the back ends.
    static constexpr int TVN_FS_OK = 200;
    static constexpr int TVN_FS_MULTI_STATUS = 207;
    static constexpr int TVN_FS_TIMEOUT = 408;
    static constexpr int TVN_FS_NOT_OFFERED = 501;
    static constexpr int TVN_FS_FAILED = -1;
    static constexpr int TVN_FS_NETWORK_ERROR = -2;
    // A listing reply larger than the ListingReplyLimit setting allows.
    static constexpr int TVN_FS_REPLY_TOO_LARGE = -3;

    // The time-out of an asynchronous listing and the pass count of a synchronous
    // wait (design values; both are milliseconds through the clock seam).
    static constexpr int LIST_TIMEOUT_MS = 60000;
    static constexpr int WAIT_PASSES = 60000;

    // `className` names the back end in the log lines of the common operations;
    // `listFormat` is the format code its listing replies carry.
    explicit CTvnFileSystemInterface(const QString& className = QStringLiteral("CTvnFileSystemInterface"),
                                     quint32 listFormat = TVN_FS_CACHE_RECORD_FORMAT_WEBDAV_XML);
    // Cancels the time-out (waiting for a running time-out callback), then drops the
    // sink (aborting its request).
    virtual ~CTvnFileSystemInterface();
    CTvnFileSystemInterface(const CTvnFileSystemInterface&) = delete;
    CTvnFileSystemInterface& operator=(const CTvnFileSystemInterface&) = delete;

    // ---- the operations, in slot order ----
    virtual int _LIST(const QString& path, const QString& login, const QString& password,
                      ITvnFsRequestInternalCallback* internalCallback);
    virtual int _LIST_SEND(const QString& path, const QString& login, const QString& password,
                           ITvnFsRequestInternalCallback* internalCallback,
                           ITvnFsRequestExternalCallback* externalCallback);
    // Common shape: finishes the pending asynchronous listing (called from the sink).
    virtual int _LIST_RECV();
    // Common shape: abandons the pending asynchronous listing (no callback) and
    // ends the synchronous listing in progress (its wait and its retries); 200.
    virtual int _LIST_ABORT();
    // _LIST_ABORT for an owner stopped for good: every synchronous listing started
    // later begins aborted, so a stop that comes just before a listing starts is not
    // lost in it.
    void CloseListings();
    // Parses one listing reply into `provider` (emptying it first). The three context
    // texts are what the back end's parser needs (listed path; request address; node
    // name and node-relative path); unused ones are empty.
    virtual int _LIST_PARSER(const QString& context1, const QString& context2, const QString& context3,
                             const QString& text, CTvnFileProvider* provider);
    virtual int _CREATE(const QString& path, const QString& login, const QString& password);
    virtual int _DELETE(const QString& path, const QString& login, const QString& password, bool physical);
    virtual int _COPY(const QString& source, const QString& destination, const QString& login,
                      const QString& password);
    virtual int _MOVE(const QString& source, const QString& destination, const QString& login,
                      const QString& password);
    virtual int _STORAGE_INFO(const QString& path, const QString& login, const QString& password,
                              CTvnStorageInfo* storageInfo, bool all);
    virtual int _TICKET_LIST(const QString& path, const QString& login, const QString& password);
    virtual int _TICKET_CREATE(CTvnTicket* ticket, const QString& login, const QString& password);
    virtual int _TICKET_MODIFY(CTvnTicket* ticket, const QString& login, const QString& password);
    virtual int _TICKET_DELETE(CTvnTicket* ticket, const QString& login, const QString& password);
    virtual int _HISTORY_LIST(const QString& path, const QString& login, const QString& password);
    virtual int _HISTORY_DELETE(CTvnHistory* history, const QString& login, const QString& password);
    virtual int _HISTORY_REWIND(CTvnHistory* history, const QString& login, const QString& password);
    virtual int _CONFIG_SET_ACCOUNT_NAME(const QString& accountName, const QString& login,
                                         const QString& password);
    virtual int _CONFIG_SET_PASSWORD(const QString& newPassword, const QString& login, const QString& password);
    virtual int _CONFIG_GET_HISTORY_NUM(const QString& path, int& historyNum, const QString& login,
                                        const QString& password);
    virtual int _CONFIG_SET_HISTORY_NUM(const QString& path, int historyNum, const QString& login,
                                        const QString& password);
    virtual int _CONFIG_PLAN_LIST(const QString& login, const QString& password);
    virtual int _CONFIG_SET_NEW_PLAN(QString planCode, const QString& login, const QString& password);
    // The operation history kept locally for the node.
    virtual int _EVENT_LOG_LIST(const QString& title);
    // Fetches the operation history from `startTime` (may be empty).
    virtual int _EVENT_LOG_LIST(const QString& startTime, const QString& login, const QString& password,
                                const QString& title);
    virtual int _TRASH_LIST(const QString& login, const QString& password);
    virtual int _TRASH_DELETE(const QString& path, const QString& fileKey, const QString& login,
                              const QString& password);
    virtual int _TRASH_RESTORE(const QString& path, const QString& fileKey, const QString& login,
                               const QString& password);
    // Sets the abort mark; it is never cleared.
    virtual void Abort();
    virtual int IsAborted();

    // What the request of this back end's last synchronous _LIST, _CREATE or
    // _GET_ITEM_PROPERTY (where the back end offers it) could not do on this
    // computer, which its status tells as the network's (see platform::LocalFailure);
    // none when it got an answer. The service forgets it before each operation it
    // routes here, so an operation that sends no request (a 501) leaves none.
    const platform::LocalFailure& LastLocalFailure() const { return m_localFailure; }
    void ForgetLocalFailure() { m_localFailure = {}; }
    // The moment the `Date` header of the reply of this back end's last synchronous
    // _LIST names (UTC; invalid when it had none, or the listing failed): a change
    // the server makes later has a later time than that.
    const QDateTime& LastListingDate() const { return m_listingDate; }
    void ForgetListingDate() { m_listingDate = QDateTime(); }

    // Not virtual; only the Disk back end answers these (its own hide these ones,
    // which log and answer 501).
    int _GET_FOLDER_MODIFYTIME(const QString& path, const QString& login, const QString& password, QDateTime* time);
    int _EXIST(const QString& path, const QString& login, const QString& password);
    int _GET_ITEM_PROPERTY(const QString& path, const QString& login, const QString& password,
                           std::optional<CTvnFile>* item);

    // The ready-state sink of one request (the pending asynchronous listing, or a
    // synchronous wait). Defined in the .cpp.
    class CXMLReadyStateChangeDispatch;

    // What takes a listing reply while it arrives, on the transfer's thread: the
    // back end's stream parser (WebDAV reads as it goes, so the body is not kept)
    // and the listing cache's record of a remembered listing (the reply goes to a
    // file as it comes, never held whole for the cache).
    class ListingTap {
    public:
        ListingTap(std::unique_ptr<TvnFsListParsers::WebDavListStream> stream,
                   std::unique_ptr<ITvnFsRequestInternalCallback::Record> record);
        ~ListingTap();
        ListingTap(const ListingTap&) = delete;
        ListingTap& operator=(const ListingTap&) = delete;

        // Sets the request's body observer (the body kept only without a stream).
        static void Attach(const std::shared_ptr<ListingTap>& tap, platform::HttpRequest& request);
        // The stream's listing into `provider`: false when there is no stream (the
        // back end parses the kept body).
        bool Finish(CTvnFileProvider& provider, int& result);
        // A reply that parsed with 200: the record stores it.
        void Remember();

    private:
        void OnChunk(const platform::HttpBodyChunk& chunk);

        std::unique_ptr<TvnFsListParsers::WebDavListStream> m_stream;
        std::unique_ptr<ITvnFsRequestInternalCallback::Record> m_record;
        bool m_listing = false; // the reply arriving is the listing (200 or 207)
    };

    struct DispatchParams {
        std::shared_ptr<platform::HttpRequest> request;
        bool async = false;
        platform::Event* event = nullptr; // synchronous only
        QString context1, context2, context3; // handed to _LIST_PARSER
        CTvnFileSystemInterface* backEnd = nullptr;
        ITvnFsRequestInternalCallback* internalCallback = nullptr;
        ITvnFsRequestExternalCallback* externalCallback = nullptr;
        std::shared_ptr<ListingTap> tap; // what reads the reply while it arrives (may be null)
    };

protected:
    // Logs "<class>::<operation>() invoked..." and returns 501.
    int NotOffered(const char* operation) const;
    // Logs "<class>::<operation>() with arg: "<arg>" invoked..." and returns 501.
    int NotOfferedWithArg(const char* operation, const QString& arg) const;
    // The shared providers the default list operations empty (a back end binds
    // them once; unbound ones are left alone).
    void BindSharedProviders(CTvnTicketProvider* tickets, CTvnHistoryProvider* history, CTvnPlanProvider* plans,
                             CTvnEventLogProvider* eventLog);
    void ResetHistoryList();

    // The provider _LIST_RECV parses into (the back end's file provider).
    virtual CTvnFileProvider* ListFileProvider();

    // Replaces the current sink by one made from `params` (attaching it to the
    // request when asynchronous); returns 1.
    int CreateReadyStateChangeDispatch(DispatchParams params);
    // Deletes a pending time-out (without waiting) and starts a new one-shot time-out
    // of `dueMs` (design milliseconds, through the clock seam) that calls
    // RequestTimeoutProc(context).
    void StartRequestTimeoutTimer(void* context, int dueMs);
    // Deletes the pending time-out, if any.
    void StopRequestTimeoutTimer();
    // The time-out: try-locks the request lock (dropped when another thread holds
    // it); when an asynchronous listing is pending and uncompleted, aborts it and
    // reports 408 to its external callback, all under the lock.
    static void RequestTimeoutProc(void* context, bool timerFired);
    // Pumps the calling thread (platform::CompletionQueue::pumpUntil: completions
    // on any thread, Qt events where it has a loop) until `event` is signalled or
    // the time of `passes` passes of 1 ms has passed (a deadline on the clock seam,
    // at least one pass), under the wait cursor on the GUI thread. Then clears the
    // request's ready-state handler; 0 when `event` is signalled, else aborts the
    // request and returns 1.
    static int WaitForAsyncSend(platform::HttpRequest& request, platform::Event* event, int passes);

    // ---- helpers for the back ends' listing requests ----
    // A synchronous listing of this back end (ListSync, a back end's own _LIST
    // loop) lives as long as one of these: meanwhile _LIST_ABORT ends its wait at
    // once and IsListingAborted() stops its retries. They nest (a listing started
    // by an event handled while another waits); the innermost is the one aborted.
    class SyncListing {
    public:
        explicit SyncListing(CTvnFileSystemInterface& backEnd);
        ~SyncListing();
        SyncListing(const SyncListing&) = delete;
        SyncListing& operator=(const SyncListing&) = delete;

    private:
        CTvnFileSystemInterface& m_backEnd;
        // The listing it stands in for (an outer one, or none).
        bool m_outerListing;
        bool m_outerAborted;
        platform::Event* m_outerWait;
    };
    // WaitForAsyncSend for the synchronous listing in progress; 1 (the request
    // aborted) at once, or as soon as _LIST_ABORT comes, when it is aborted.
    int WaitForListing(platform::HttpRequest& request, platform::Event& done, int passes = WAIT_PASSES);
    // Whether _LIST_ABORT ended the synchronous listing in progress.
    bool IsListingAborted() const;
    // Synchronous request with a sink: `request` is opened asynchronously with its
    // headers set; sends `body` and waits (WaitForListing). 0 when the reply (or a
    // network failure, status >= 12000) arrived, 1 when the wait ran out, the
    // transport itself timed out or the listing was aborted (-> 408).
    // A send error (request not open) raises platform::HttpRequestError.
    int SendSyncRequest(platform::HttpRequest& request, const QByteArray& body = {},
                        int passes = WAIT_PASSES);
    // Asynchronous listing: `params.request` is opened asynchronously with its
    // headers set. Makes the sink (async, backEnd = this), starts the time-out and
    // sends; 200 when sent. When the send fails the time-out is stopped and the sink
    // dropped before the platform::HttpRequestError is raised again, so a failed send
    // never calls back.
    int SendListRequest(DispatchParams params, const QByteArray& body = {});
    // Stops the time-out and drops the current sink (a failed _LIST_SEND).
    void DropPendingListing();

    // Synchronous listing by the shared request conventions: prepares `request`
    // (asynchronously, its reply bounded by ListingReplyLimit), sends `body` and
    // waits. A reply of 200 or 207 goes to `parse`; a parse result of 200 hands the
    // text to `internalCallback` with this back end's format. A reply over the bound
    // gives -1 (logged). Another status is logged with its headers and returned
    // (>= 12000: -2), except 401 when `passAuthFailure` (returned unlogged, for a
    // retry). 408 when the wait ran out; -1 when the request raised an error (logged).
    // `streamContext`: the listed address a back end with a stream parser reads the
    // reply against (NewListStream).
    int ListSync(const TvnHttpRequest& request, const QByteArray& body,
                 ITvnFsRequestInternalCallback* internalCallback,
                 const std::function<int(const platform::HttpRequest&)>& parse, bool passAuthFailure = false,
                 const QString& streamContext = QString());
    // The tap of one listing: the back end's stream parser and the internal
    // callback's record (either may be missing).
    std::shared_ptr<ListingTap> MakeListingTap(ITvnFsRequestInternalCallback* internalCallback,
                                               const QString& streamContext);
    // The stream parser of a back end that reads its replies while they arrive
    // (WebDAV); none here.
    virtual std::unique_ptr<TvnFsListParsers::WebDavListStream> NewListStream(const QString& url);
    // Asynchronous listing by the shared request conventions: prepares `request`
    // into a new request of `params` (reply bounded like ListSync's) and sends it
    // with SendListRequest. 200 when sent; -1 when the request raised an error (logged).
    int ListSend(const TvnHttpRequest& request, DispatchParams params, const QByteArray& body = {});
    // Parses the reply of a finished asynchronous listing: ParseListBytes on its body
    // here; a back end that reads the reply's charset overrides it.
    virtual int ParseListReply(const QString& context1, const QString& context2, const QString& context3,
                               const platform::HttpRequest& reply, CTvnFileProvider* provider);
public:
    // _LIST_PARSER on the reply's own bytes (live or cached), so names are judged as
    // the server wrote them: back ends override it; here the bytes are read as
    // UTF-8 text for _LIST_PARSER.
    virtual int ParseListBytes(const QString& context1, const QString& context2, const QString& context3,
                               const QByteArray& reply, CTvnFileProvider* provider);
protected:

    // The body of _LIST_RECV; `httpStatus` (optional) receives the reply's status
    // (0 when no request was pending). Back ends that add to _LIST_RECV call it.
    int ListRecvCommon(int* httpStatus = nullptr);
    // Called by _LIST_RECV before it reports a failed listing: `httpStatus` is the
    // reply's status, `parseResult` the parser's result (0 when the status was no
    // success), `context2` the listing's second context text. Does nothing here.
    virtual void OnListRecvFailed(int httpStatus, int parseResult, const QString& context2);
    // The body of _LIST_ABORT (no virtual call: the time-out uses it too).
    int ListAbortCommon();

    const QString& BackEndClassName() const { return m_className; }
    quint32 ListFormat() const { return m_listFormat; }

    // The request lock: guards the time-out timer and the current sink.
    std::recursive_timed_mutex& RequestLock() const { return m_requestLock; }

    platform::LocalFailure m_localFailure; // see LastLocalFailure
    QDateTime m_listingDate;               // see LastListingDate

private:
    friend class CXMLReadyStateChangeDispatch;
    // Called by an asynchronous sink's completion on the sending thread.
    void OnSinkCompleted(CXMLReadyStateChangeDispatch* sink);
    void OnRequestTimeout(quint64 generation);
    void StopRequestTimeoutTimerLocked();

    QString m_className;
    quint32 m_listFormat;
    std::atomic<int> m_abort{0};
    platform::TimerQueue::TimerId m_timer = platform::TimerQueue::InvalidTimer;
    quint64 m_timerGeneration = 0; // tells a stale time-out from the current one
    CTvnTicketProvider* m_ticketProvider = nullptr;
    CTvnHistoryProvider* m_historyProvider = nullptr;
    CTvnPlanProvider* m_planProvider = nullptr;
    CTvnEventLogProvider* m_eventLogProvider = nullptr;
    mutable std::recursive_timed_mutex m_requestLock;
    std::shared_ptr<CXMLReadyStateChangeDispatch> m_sink;
    // The synchronous listing in progress (guarded by the request lock).
    bool m_syncListing = false;
    bool m_syncListingAborted = false;
    platform::Event* m_syncListingWait = nullptr;
    bool m_listingsClosed = false;
    // Shared with every time-out this object started: a time-out that already left
    // the timer queue (even one stopped meanwhile) runs under its lock, and the
    // destructor takes it, so it never outlives the object.
    struct TimeoutGuard;
    std::shared_ptr<TimeoutGuard> m_timeoutGuard;
};
