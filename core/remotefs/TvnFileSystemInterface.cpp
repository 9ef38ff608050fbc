/*
 * Gives remote storage back ends a common base: operations a back end does not supply are logged
 * and answered as not offered, and folder listings share a synchronous and an asynchronous path.
 * ListSync sends, waits while events are pumped, then parses and remembers the reply. ListSend
 * returns once the request is sent; its completion travels through the sink in m_sink to
 * OnSinkCompleted, _LIST_RECV and ListRecvCommon, which parses, remembers and reports. Completion,
 * abort and time-out can race, so m_sink, the timer and the synchronous abort flags change under
 * m_requestLock, which nested calls take again on the same thread.
 */
#include "core/remotefs/TvnFileSystemInterface.h"

#include "core/remotefs/TvnFsListParsers.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/TvnProviders.h"
#include "core/foundation/TvnRecords.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/TvnFsBackEndSupport.h"
#include "core/windows/WaitCursor.h"
#include "platform/Clock.h"
#include "platform/CompletionQueue.h"
#include "platform/Event.h"
#include "platform/HttpRequest.h"

#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <utility>

using platform::HttpRequest;

// The ready-state sink of one request. An asynchronous sink runs the back end's
// _LIST_RECV when its request completes; a synchronous one signals the caller's event.
class CTvnFileSystemInterface::CXMLReadyStateChangeDispatch {
public:
    // Keeps just what the chosen mode needs: an asynchronous sink has no event, a synchronous one
    // has no back end, callbacks or contexts. Invoke can therefore take one route only.
    explicit CXMLReadyStateChangeDispatch(DispatchParams params)
        : request(std::move(params.request))
        , async(params.async)
        , event(params.async ? nullptr : params.event)
        , backEnd(params.async ? params.backEnd : nullptr)
        , internalCallback(params.async ? params.internalCallback : nullptr)
        , externalCallback(params.async ? params.externalCallback : nullptr)
        , tap(std::move(params.tap))
    {
        if (async) {
            context1 = params.context1;
            context2 = params.context2;
            context3 = params.context3;
        }
        // An event still signalled from earlier use would end the caller's wait before the reply
        // is there.
        if (event)
            event->reset();
    }

    ~CXMLReadyStateChangeDispatch()
    {
        completed = true;
        backEnd = nullptr;
        internalCallback = nullptr;
        externalCallback = nullptr;
    }

    // Attaches the sink to its request. The handler holds the sink weakly: a sink
    // that was replaced or destroyed is never called.
    static void Attach(const std::shared_ptr<CXMLReadyStateChangeDispatch>& sink)
    {
        if (!sink->request)
            return;
        // A strong pointer here would also make a cycle, since the sink owns the request and the
        // request owns the handler; neither would then be freed.
        std::weak_ptr<CXMLReadyStateChangeDispatch> weak = sink;
        sink->request->setOnReadyStateChange([weak] {
            if (std::shared_ptr<CXMLReadyStateChangeDispatch> self = weak.lock())
                self->Invoke();
        });
    }

    void Invoke()
    {
        // The handler is called for ready-state changes in general; anything short of Completed is
        // ignored, so the reply is not read half finished.
        if (!request || request->readyState() != HttpRequest::Completed)
            return;
        if (async) {
            if (CTvnFileSystemInterface* target = backEnd)
                target->OnSinkCompleted(this);
        } else if (event) {
            event->set();
        }
    }

    std::shared_ptr<HttpRequest> request;
    bool async;
    platform::Event* event;
    // Set as soon as handling of the reply starts, not when it ends, so that an abort made from a
    // callback finds nothing pending.
    bool completed = false;
    // Set by an abort or a time-out: the listing ended without a reply.
    bool detached = false;
    CTvnFileSystemInterface* backEnd;
    ITvnFsRequestInternalCallback* internalCallback;
    ITvnFsRequestExternalCallback* externalCallback;
    std::shared_ptr<ListingTap> tap;
    QString context1, context2, context3;

    // The one test that settles the race between completion, abort and time-out: whichever gets
    // the request lock first sets completed or detached, and the others then see false and leave.
    // A synchronous sink is never pending.
    bool pending() const { return request && async && !completed && !detached; }
};

// Shared between the back end and its timer callbacks, so a callback that runs late still has a
// valid mutex to lock and an owner field to test, even when the back end is gone.
struct CTvnFileSystemInterface::TimeoutGuard {
    std::recursive_mutex mutex;
    CTvnFileSystemInterface* owner = nullptr; // null once the owner is being destroyed
};

namespace {

platform::TimerQueue& timerQueue()
{
    // Never destroyed: back ends may outlive static destruction.
    static platform::TimerQueue* queue = new platform::TimerQueue;
    return *queue;
}

// Runs a request step; an error the request raises is logged under `logName` and
// gives -1.
template <class Step>
int runLogged(const QString& logName, Step step)
{
    // Turns exceptions of these two kinds into a return code, so callers of ListSync and ListSend
    // need no handler for them; anything else thrown passes through.
    try {
        return step();
    } catch (const platform::HttpRequestError& error) {
        CNetwork::LogRequestError(logName, error);
    } catch (const std::exception& error) {
        CFWLog::Log(CFWLog::ERROR,
                    logName + QStringLiteral("() failed with error: \"%1\"").arg(QString::fromUtf8(error.what())));
    }
    return CTvnFileSystemInterface::TVN_FS_FAILED;
}

// A listing request: its reply is bounded by the listing reply limit.
TvnHttpRequest boundedListing(const TvnHttpRequest& request)
{
    // Works on a copy, so the limit does not leak into the caller's request.
    TvnHttpRequest bounded = request;
    bounded.replyLimit = CNetwork::ListingReplyLimit();
    return bounded;
}

} // namespace

// className is the prefix of the log lines; listFormat is handed on with each remembered reply so
// that the format is stored beside the text.
CTvnFileSystemInterface::CTvnFileSystemInterface(const QString& className, quint32 listFormat)
    : m_className(className)
    , m_listFormat(listFormat)
    , m_timeoutGuard(std::make_shared<TimeoutGuard>())
{
    m_timeoutGuard->owner = this;
}

// Tears down in a fixed order: disarm the timer, cut the guard's link to this object, then drop
// the sink. Raising the generation makes a time-out that already left the queue see itself as
// outdated, and once owner is null a later callback does nothing at all.
CTvnFileSystemInterface::~CTvnFileSystemInterface()
{
    platform::TimerQueue::TimerId timer;
    {
        std::lock_guard lock(m_requestLock);
        timer = m_timer;
        m_timer = platform::TimerQueue::InvalidTimer;
        ++m_timerGeneration;
    }
    timerQueue().cancel(timer, false);
    {
        // Not under the request lock: a running time-out holds it until it returns.
        // Waits for any time-out of this object that already left the queue.
        std::lock_guard guard(m_timeoutGuard->mutex);
        m_timeoutGuard->owner = nullptr;
    }
    std::lock_guard lock(m_requestLock);
    m_sink.reset();
}

int CTvnFileSystemInterface::NotOffered(const char* operation) const
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("%1::%2() invoked...").arg(m_className, QLatin1String(operation)));
    return TVN_FS_NOT_OFFERED;
}

int CTvnFileSystemInterface::NotOfferedWithArg(const char* operation, const QString& arg) const
{
    TvnFsBackEndSupport::LogEntry(m_className + QStringLiteral("::") + QLatin1String(operation), arg);
    return TVN_FS_NOT_OFFERED;
}

// Keeps plain pointers without taking ownership. Each use below tests for null, so a back end may
// be bound without some of the providers.
void CTvnFileSystemInterface::BindSharedProviders(CTvnTicketProvider* tickets, CTvnHistoryProvider* history,
                                                  CTvnPlanProvider* plans, CTvnEventLogProvider* eventLog)
{
    m_ticketProvider = tickets;
    m_historyProvider = history;
    m_planProvider = plans;
    m_eventLogProvider = eventLog;
}

void CTvnFileSystemInterface::ResetHistoryList()
{
    if (m_historyProvider)
        m_historyProvider->ResetHistoryProvider();
}

CTvnFileProvider* CTvnFileSystemInterface::ListFileProvider()
{
    return nullptr;
}

// ---- default operations: not offered ----

int CTvnFileSystemInterface::_LIST(const QString&, const QString&, const QString&, ITvnFsRequestInternalCallback*)
{
    return NotOffered("_LIST");
}

int CTvnFileSystemInterface::_LIST_SEND(const QString&, const QString&, const QString&,
                                        ITvnFsRequestInternalCallback*, ITvnFsRequestExternalCallback*)
{
    return NotOffered("_LIST_SEND");
}

// Called by OnSinkCompleted with the request lock held. A back end that replaces it can still hand
// the shared work to ListRecvCommon.
int CTvnFileSystemInterface::_LIST_RECV()
{
    return ListRecvCommon();
}

// Ends both kinds of listing. For a synchronous one it leaves a mark that lasts until its
// SyncListing ends, so a listing made of several requests also stops when the abort falls between
// two of them. With no synchronous listing running no mark is left, and the next one starts
// unaffected.
int CTvnFileSystemInterface::_LIST_ABORT()
{
    {
        std::lock_guard lock(m_requestLock);
        if (m_syncListing) {
            m_syncListingAborted = true;
            // The event lives on the waiting call's stack. It is still alive here because
            // WaitForListing takes the pointer back under this same lock before it returns.
            if (m_syncListingWait)
                m_syncListingWait->set();
        }
    }
    return ListAbortCommon();
}

void CTvnFileSystemInterface::CloseListings()
{
    {
        // The flag goes up before the abort, so a synchronous listing that starts in between
        // begins as already aborted; see SyncListing.
        std::lock_guard lock(m_requestLock);
        m_listingsClosed = true;
    }
    _LIST_ABORT();
}

int CTvnFileSystemInterface::_LIST_PARSER(const QString&, const QString&, const QString&, const QString&,
                                          CTvnFileProvider*)
{
    return NotOffered("_LIST_PARSER");
}

int CTvnFileSystemInterface::_CREATE(const QString&, const QString&, const QString&)
{
    return NotOffered("_CREATE");
}

int CTvnFileSystemInterface::_DELETE(const QString&, const QString&, const QString&, bool)
{
    return NotOffered("_DELETE");
}

int CTvnFileSystemInterface::_COPY(const QString&, const QString&, const QString&, const QString&)
{
    return NotOffered("_COPY");
}

int CTvnFileSystemInterface::_MOVE(const QString&, const QString&, const QString&, const QString&)
{
    return NotOffered("_MOVE");
}

int CTvnFileSystemInterface::_STORAGE_INFO(const QString& path, const QString&, const QString&,
                                           CTvnStorageInfo* storageInfo, bool)
{
    // Logged before the null test, so the call leaves a trace even when there is nowhere to put a
    // result.
    NotOfferedWithArg("_STORAGE_INFO", path);
    if (!storageInfo)
        return TVN_FS_FAILED;
    *storageInfo = CTvnStorageInfo();
    // The caller's structure has been reset to defaults, so values from an earlier query cannot be
    // taken for this one's.
    return TVN_FS_NOT_OFFERED;
}

int CTvnFileSystemInterface::_TICKET_LIST(const QString& path, const QString&, const QString&)
{
    // The provider is reset although nothing is listed, so that entries of an earlier list are not
    // shown for this path. The history, plan and event log lists below follow the same rule.
    if (m_ticketProvider)
        m_ticketProvider->ResetTicketProvider();
    return NotOfferedWithArg("_TICKET_LIST", path);
}

int CTvnFileSystemInterface::_TICKET_CREATE(CTvnTicket*, const QString&, const QString&)
{
    return NotOffered("_TICKET_CREATE");
}

int CTvnFileSystemInterface::_TICKET_MODIFY(CTvnTicket*, const QString&, const QString&)
{
    return NotOffered("_TICKET_MODIFY");
}

int CTvnFileSystemInterface::_TICKET_DELETE(CTvnTicket*, const QString&, const QString&)
{
    return NotOffered("_TICKET_DELETE");
}

int CTvnFileSystemInterface::_HISTORY_LIST(const QString& path, const QString&, const QString&)
{
    ResetHistoryList();
    return NotOfferedWithArg("_HISTORY_LIST", path);
}

int CTvnFileSystemInterface::_HISTORY_DELETE(CTvnHistory*, const QString&, const QString&)
{
    return NotOffered("_HISTORY_DELETE");
}

int CTvnFileSystemInterface::_HISTORY_REWIND(CTvnHistory*, const QString&, const QString&)
{
    return NotOffered("_HISTORY_REWIND");
}

int CTvnFileSystemInterface::_CONFIG_SET_ACCOUNT_NAME(const QString&, const QString&, const QString&)
{
    return NotOffered("_CONFIG_SET_ACCOUNT_NAME");
}

int CTvnFileSystemInterface::_CONFIG_SET_PASSWORD(const QString&, const QString&, const QString&)
{
    return NotOffered("_CONFIG_SET_PASSWORD");
}

// The number is left as the caller passed it, so the return code has to be checked before it is
// used. _GET_FOLDER_MODIFYTIME and _GET_ITEM_PROPERTY leave their output untouched in the same
// way.
int CTvnFileSystemInterface::_CONFIG_GET_HISTORY_NUM(const QString& path, int&, const QString&, const QString&)
{
    return NotOfferedWithArg("_CONFIG_GET_HISTORY_NUM", path);
}

int CTvnFileSystemInterface::_CONFIG_SET_HISTORY_NUM(const QString& path, int, const QString&, const QString&)
{
    return NotOfferedWithArg("_CONFIG_SET_HISTORY_NUM", path);
}

int CTvnFileSystemInterface::_CONFIG_PLAN_LIST(const QString&, const QString&)
{
    if (m_planProvider)
        m_planProvider->ResetPlanProvider();
    return NotOffered("_CONFIG_PLAN_LIST");
}

int CTvnFileSystemInterface::_CONFIG_SET_NEW_PLAN(QString, const QString&, const QString&)
{
    return NotOffered("_CONFIG_SET_NEW_PLAN");
}

int CTvnFileSystemInterface::_EVENT_LOG_LIST(const QString&)
{
    if (m_eventLogProvider)
        m_eventLogProvider->ResetEventLogProvider();
    return NotOffered("_EVENT_LOG_LIST");
}

// The call names the class explicitly, so it runs this class's body even when a back end overrides
// the one-argument form.
int CTvnFileSystemInterface::_EVENT_LOG_LIST(const QString&, const QString&, const QString&, const QString& title)
{
    // Both forms have one body.
    return CTvnFileSystemInterface::_EVENT_LOG_LIST(title);
}

int CTvnFileSystemInterface::_TRASH_LIST(const QString&, const QString&)
{
    return NotOffered("_TRASH_LIST");
}

int CTvnFileSystemInterface::_TRASH_DELETE(const QString&, const QString&, const QString&, const QString&)
{
    return NotOffered("_TRASH_DELETE");
}

int CTvnFileSystemInterface::_TRASH_RESTORE(const QString&, const QString&, const QString&, const QString&)
{
    return NotOffered("_TRASH_RESTORE");
}

// Only raises a flag for a running operation to poll through IsAborted. It does not end a listing;
// _LIST_ABORT does that.
void CTvnFileSystemInterface::Abort()
{
    m_abort = 1;
}

int CTvnFileSystemInterface::IsAborted()
{
    return m_abort.load();
}

int CTvnFileSystemInterface::_GET_FOLDER_MODIFYTIME(const QString& path, const QString&, const QString&, QDateTime*)
{
    return NotOfferedWithArg("_GET_FOLDER_MODIFYTIME", path);
}

int CTvnFileSystemInterface::_EXIST(const QString& path, const QString&, const QString&)
{
    return NotOfferedWithArg("_EXIST", path);
}

int CTvnFileSystemInterface::_GET_ITEM_PROPERTY(const QString& path, const QString&, const QString&,
                                                std::optional<CTvnFile>*)
{
    return NotOfferedWithArg("_GET_ITEM_PROPERTY", path);
}

// ---- sink and time-out ----

int CTvnFileSystemInterface::CreateReadyStateChangeDispatch(DispatchParams params)
{
    auto sink = std::make_shared<CXMLReadyStateChangeDispatch>(std::move(params));
    std::lock_guard lock(m_requestLock);
    // Replacing m_sink lets go of the previous listing's sink. Its handler then finds no object
    // behind the weak pointer, and OnSinkCompleted turns away a completion already under way
    // because the pointers differ.
    m_sink = sink;
    if (sink->async)
        CXMLReadyStateChangeDispatch::Attach(sink);
    return 1;
}

void CTvnFileSystemInterface::StartRequestTimeoutTimer(void* context, int dueMs)
{
    std::lock_guard lock(m_requestLock);
    StopRequestTimeoutTimerLocked();
    // Each armed timer carries its own number. If the count is 4 with a timer armed, the stop
    // above raises it to 5 and this line to 6; a late callback of the old timer still carries 4
    // and is ignored.
    const quint64 generation = ++m_timerGeneration;
    const auto due = platform::Clock::instance().timeout(std::chrono::milliseconds(dueMs));
    auto* self = static_cast<CTvnFileSystemInterface*>(context);
    std::shared_ptr<TimeoutGuard> guard = self->m_timeoutGuard;
    m_timer = timerQueue().create(due, [guard, generation] {
        // Held for the whole time-out, which is what makes the destructor wait until the callback
        // has left the object.
        std::lock_guard lock(guard->mutex);
        if (guard->owner)
            guard->owner->OnRequestTimeout(generation);
    });
}

void CTvnFileSystemInterface::StopRequestTimeoutTimer()
{
    std::lock_guard lock(m_requestLock);
    StopRequestTimeoutTimerLocked();
}

// The caller must hold m_requestLock. Does nothing when no timer is armed; otherwise the raised
// generation also disowns a callback that fired before the cancel could reach it.
void CTvnFileSystemInterface::StopRequestTimeoutTimerLocked()
{
    if (m_timer == platform::TimerQueue::InvalidTimer)
        return;
    // Without waiting: the time-out itself may be the caller.
    timerQueue().cancel(m_timer, false);
    m_timer = platform::TimerQueue::InvalidTimer;
    ++m_timerGeneration;
}

void CTvnFileSystemInterface::OnRequestTimeout(quint64 generation)
{
    std::unique_lock lock(m_requestLock, std::try_to_lock);
    if (!lock.owns_lock())
        return; // a reply or an abort is being handled: the listing ends there
    if (generation != m_timerGeneration || m_timer == platform::TimerQueue::InvalidTimer)
        return; // stopped, or replaced by a later listing's time-out
    RequestTimeoutProc(this, true);
}

void CTvnFileSystemInterface::RequestTimeoutProc(void* context, bool)
{
    auto* self = static_cast<CTvnFileSystemInterface*>(context);
    // Held from here through the abort and the report, so a view that aborts and
    // goes away meanwhile is never called.
    std::unique_lock lock(self->m_requestLock, std::try_to_lock);
    // Coming from OnRequestTimeout this succeeds at once, because the same thread already owns the
    // lock and may take it again.
    if (!lock.owns_lock())
        return;
    std::shared_ptr<CXMLReadyStateChangeDispatch> sink = self->m_sink;
    if (!sink || !sink->pending())
        return;
    // Read before the abort, since ListAbortCommon clears the sink's callbacks and there would be
    // nobody left to tell.
    ITvnFsRequestExternalCallback* external = sink->externalCallback;
    self->ListAbortCommon();
    if (external)
        external->OnTvnFsRequestError(TVN_FS_TIMEOUT);
}

// Returns 0 when the request ended in time and 1 when it was given up and aborted. A count of 3000
// allows up to 3000 ms, and zero or less is raised to 1 ms. Without an event nothing can end the
// wait early, so the full time passes and the result is 1.
int CTvnFileSystemInterface::WaitForAsyncSend(HttpRequest& request, platform::Event* event, int passes)
{
    // The bound is a deadline on the clock, not a count of passes: `passes` passes
    // of 1 ms make `passes` ms however long the pumped events take.
    platform::Event never(platform::Event::ManualReset);
    {
        WaitCursor cursor;
        platform::CompletionQueue::pumpUntil(event ? *event : never, std::chrono::milliseconds(std::max(passes, 1)));
    }
    // Removed before the abort below, so the state change that an abort may cause cannot signal an
    // event the caller is about to destroy.
    request.setOnReadyStateChange({});
    // The transport's own time-out is the same design limit as this deadline and
    // races it: a reply that never came is a time-out whichever ends first.
    if (event && event->isSet() && request.status() != platform::HttpError::Timeout)
        return 0;
    request.abort();
    return 1;
}

// Opens the scope in which _LIST_ABORT can reach a synchronous listing. Waiting pumps events, so a
// second listing may start on the same back end inside the first; the outer one's state is set
// aside here and put back by the destructor. The new listing starts unaborted unless CloseListings
// has been called.
CTvnFileSystemInterface::SyncListing::SyncListing(CTvnFileSystemInterface& backEnd)
    : m_backEnd(backEnd)
{
    std::lock_guard lock(backEnd.m_requestLock);
    m_outerListing = std::exchange(backEnd.m_syncListing, true);
    m_outerAborted = std::exchange(backEnd.m_syncListingAborted, backEnd.m_listingsClosed);
    m_outerWait = std::exchange(backEnd.m_syncListingWait, nullptr);
}

CTvnFileSystemInterface::SyncListing::~SyncListing()
{
    std::lock_guard lock(m_backEnd.m_requestLock);
    m_backEnd.m_syncListing = m_outerListing;
    m_backEnd.m_syncListingAborted = m_outerAborted;
    // Points back at the outer listing's event, so an abort can again wake the wait that is now
    // resumed.
    m_backEnd.m_syncListingWait = m_outerWait;
}

bool CTvnFileSystemInterface::IsListingAborted() const
{
    std::lock_guard lock(m_requestLock);
    // Outside a SyncListing the answer is false, so a request sent on its own is not affected by
    // an abort of listings.
    return m_syncListing && m_syncListingAborted;
}

// Waits like WaitForAsyncSend, but lets _LIST_ABORT cut the wait short. Returns 0 for a finished
// request and 1 for one that timed out or was aborted.
int CTvnFileSystemInterface::WaitForListing(HttpRequest& request, platform::Event& done, int passes)
{
    {
        std::lock_guard lock(m_requestLock);
        // The test and the registration share one lock, so no abort is lost: one that came earlier
        // is seen here and the wait is skipped, one that comes later finds the event and sets it.
        if (m_syncListing && !m_syncListingAborted)
            m_syncListingWait = &done;
    }
    const int waited = IsListingAborted() ? 1 : WaitForAsyncSend(request, &done, passes);
    {
        std::lock_guard lock(m_requestLock);
        if (m_syncListingWait == &done)
            m_syncListingWait = nullptr;
    }
    // Asked again because an abort wakes the wait by setting the same event a reply would set.
    // WaitForAsyncSend may then have returned 0 for a request that is still running.
    if (!IsListingAborted())
        return waited;
    // The wait was skipped or took the event for a reply, so the request may still be live with
    // its handler attached; both have to be ended here.
    request.setOnReadyStateChange({});
    request.abort();
    CFWLog::Log(CFWLog::INFO, QStringLiteral("%1::_LIST(): aborted").arg(m_className));
    return 1;
}

int CTvnFileSystemInterface::SendSyncRequest(HttpRequest& request, const QByteArray& body, int passes)
{
    platform::Event event(platform::Event::ManualReset);
    // A local sink: only signals the event (not the back end's current sink).
    std::shared_ptr<HttpRequest> unowned(&request, [](HttpRequest*) {});
    // The sink wants a shared pointer, but the request belongs to the caller, often on its stack.
    // The empty deleter above lets the sink refer to it without ever freeing it.
    auto sink = std::make_shared<CXMLReadyStateChangeDispatch>(
        DispatchParams{unowned, false, &event, {}, {}, {}, nullptr, nullptr, nullptr, nullptr});
    std::weak_ptr<CXMLReadyStateChangeDispatch> weak = sink;
    request.setOnReadyStateChange([weak] {
        if (auto self = weak.lock())
            self->Invoke();
    });
    try {
        request.send(body);
    } catch (...) {
        // The event and the sink go out of scope with the exception, while the request lives on in
        // the caller and must not keep a handler for them.
        request.setOnReadyStateChange({});
        throw;
    }
    return WaitForListing(request, event, passes);
}

// Sends a listing whose result arrives through the callbacks, so TVN_FS_OK means only that it was
// sent. Mode, event and back end are set here whatever the caller put in params. A failing send
// throws, and the callbacks are then not called.
int CTvnFileSystemInterface::SendListRequest(DispatchParams params, const QByteArray& body)
{
    // A reference of its own is needed because params is moved into the sink before the request is
    // sent.
    std::shared_ptr<HttpRequest> request = params.request;
    if (!request)
        return TVN_FS_FAILED;
    params.async = true;
    params.event = nullptr;
    params.backEnd = this;
    CreateReadyStateChangeDispatch(std::move(params));
    try {
        request->send(body);
    } catch (...) {
        // A listing that was never sent must never call back.
        DropPendingListing();
        throw;
    }
    // Armed once the request is on its way (its completion comes through the
    // sending thread's events, never inside send()): a send that fails, however
    // long it takes, leaves no time-out behind.
    StartRequestTimeoutTimer(this, LIST_TIMEOUT_MS);
    return TVN_FS_OK;
}

void CTvnFileSystemInterface::DropPendingListing()
{
    std::lock_guard lock(m_requestLock);
    StopRequestTimeoutTimerLocked();
    if (m_sink) {
        // Dropping the pointer alone would not be enough: a completion being delivered may hold
        // the sink for a moment longer, and the mark makes pending() false for it as well.
        m_sink->detached = true;
        m_sink.reset();
    }
}

ITvnFsRequestInternalCallback::Record::~Record() = default;

namespace {

// Gathers a reply for an internal callback that takes it whole.
class GatheredRecord : public ITvnFsRequestInternalCallback::Record {
public:
    // Keeps a reference to the callback, which must therefore outlive the record.
    GatheredRecord(ITvnFsRequestInternalCallback& callback, quint32 format) : m_callback(callback), m_format(format) {}
    void Append(const char* data, qsizetype size) override { m_bytes.append(data, size); }
    // Decoded once, over all the bytes, because a chunk may end inside a character. The two UTF-8
    // bytes C3 A9 of "é", split over two chunks and decoded separately, would give two replacement
    // characters.
    void Commit() override { m_callback.OnTvnFsResponseRecv(QString::fromUtf8(m_bytes), m_format); }

private:
    ITvnFsRequestInternalCallback& m_callback;
    quint32 m_format;
    QByteArray m_bytes;
};

} // namespace

// The default for a callback that has no record of its own: the reply is held in memory and passed
// to OnTvnFsResponseRecv at the commit. CTvnFileSystemCache overrides this to use a temporary
// file.
std::unique_ptr<ITvnFsRequestInternalCallback::Record> ITvnFsRequestInternalCallback::BeginRecord(quint32 format)
{
    return std::make_unique<GatheredRecord>(*this, format);
}

CTvnFileSystemInterface::ListingTap::ListingTap(std::unique_ptr<TvnFsListParsers::WebDavListStream> stream,
                                                std::unique_ptr<ITvnFsRequestInternalCallback::Record> record)
    : m_stream(std::move(stream)), m_record(std::move(record))
{
}

CTvnFileSystemInterface::ListingTap::~ListingTap() = default;

void CTvnFileSystemInterface::ListingTap::Attach(const std::shared_ptr<ListingTap>& tap, HttpRequest& request)
{
    if (!tap || (!tap->m_stream && !tap->m_record))
        return;
    // The observer shares ownership of the tap, which so lives as long as the request may deliver
    // chunks. The flag is true when there is no stream, the case in which Finish returns false and
    // the caller parses the reply from the request itself.
    request.setResponseObserver([tap](const platform::HttpBodyChunk& chunk) { tap->OnChunk(chunk); }, !tap->m_stream);
}

void CTvnFileSystemInterface::ListingTap::OnChunk(const platform::HttpBodyChunk& chunk)
{
    // The stream is given every chunk, including those that announce a new reply; the filter below
    // concerns the record alone.
    if (m_stream)
        m_stream->onChunk(chunk);
    // One request can bring several replies. With a 401 followed by a 207, the first announcement
    // clears m_listing, so the body of the 401 is skipped, and the second sets it, so recording
    // starts there.
    if (chunk.newReply) {
        // Only the listing itself: a challenge or a redirect before it is not.
        m_listing = chunk.status == TVN_FS_OK || chunk.status == TVN_FS_MULTI_STATUS;
        return;
    }
    if (m_record && m_listing && chunk.size > 0)
        m_record->Append(chunk.data, chunk.size);
}

// False means there is no stream or the stream did not take the reply; the caller then has to
// parse the complete reply and must not rely on result.
bool CTvnFileSystemInterface::ListingTap::Finish(CTvnFileProvider& provider, int& result)
{
    return m_stream && m_stream->finish(provider, result);
}

// Called only after a successful parse. A record that is not committed goes away with the tap, so
// a failed or broken listing does not replace the remembered one.
void CTvnFileSystemInterface::ListingTap::Remember()
{
    if (m_record)
        m_record->Commit();
}

std::shared_ptr<CTvnFileSystemInterface::ListingTap>
CTvnFileSystemInterface::MakeListingTap(ITvnFsRequestInternalCallback* internalCallback, const QString& streamContext)
{
    // The tap itself is never null, even when it has neither stream nor record, which is why
    // ListSync uses it without a test.
    return std::make_shared<ListingTap>(NewListStream(streamContext),
                                        internalCallback ? internalCallback->BeginRecord(m_listFormat) : nullptr);
}

std::unique_ptr<TvnFsListParsers::WebDavListStream> CTvnFileSystemInterface::NewListStream(const QString&)
{
    return nullptr;
}

// Runs a whole listing and returns its final code. Exceptions become -1, the reply goes to the
// stream or else to parse, and a 401 is handed back without a log entry when passAuthFailure is
// set, leaving the caller to deal with it.
int CTvnFileSystemInterface::ListSync(const TvnHttpRequest& request, const QByteArray& body,
                                      ITvnFsRequestInternalCallback* internalCallback,
                                      const std::function<int(const HttpRequest&)>& parse, bool passAuthFailure,
                                      const QString& streamContext)
{
    return runLogged(request.logName, [&] {
        // Must span the send and the wait, since _LIST_ABORT has an effect only while this scope
        // is open.
        const SyncListing listing(*this);
        HttpRequest http;
        CNetwork::PrepareRequest(http, boundedListing(request), true);
        const std::shared_ptr<ListingTap> tap = MakeListingTap(internalCallback, streamContext);
        ListingTap::Attach(tap, http);
        // Cleared up front, so a listing that fails does not leave the date of an earlier one
        // behind.
        m_listingDate = QDateTime();
        const int waited = SendSyncRequest(http, body);
        // Taken before the time-out test, so it is up to date for requests that were given up too.
        m_localFailure = http.localFailure();
        // A listing ended by _LIST_ABORT also leaves here, with the same code as a time-out.
        if (waited != 0)
            return TVN_FS_TIMEOUT;
        const int status = http.status();
        if (CNetwork::IsReplyTooLarge(status)) {
            CNetwork::LogReplyTooLarge(request.logName);
            return TVN_FS_REPLY_TOO_LARGE;
        }
        if (status == TVN_FS_OK || status == TVN_FS_MULTI_STATUS) {
            int result = TVN_FS_FAILED;
            if (!tap->Finish(*ListFileProvider(), result))
                result = parse(http);
            if (result == TVN_FS_OK) {
                tap->Remember();
                m_listingDate = Utils::ParseHttpDate(http.getResponseHeader(QStringLiteral("Date")).toLatin1());
            }
            return result;
        }
        if (status == 401 && passAuthFailure)
            return status;
        // A listing its thread's stop ended was told by its transfer, once.
        if (!platform::HttpError::endedAtStop(status))
            TvnFsBackEndSupport::LogFailedStatus(request.logName, status, http.getAllResponseHeaders());
        // Values from 12000 up are not HTTP statuses but transport errors and are folded into one
        // code: 12007 becomes TVN_FS_NETWORK_ERROR, while 404 is returned as 404.
        return status >= 12000 ? TVN_FS_NETWORK_ERROR : status;
    });
}

int CTvnFileSystemInterface::ListSend(const TvnHttpRequest& request, DispatchParams params, const QByteArray& body)
{
    return runLogged(request.logName, [&] {
        // On the heap, unlike in ListSync, because the request has to live on after this call
        // returns.
        params.request = std::make_shared<HttpRequest>();
        CNetwork::PrepareRequest(*params.request, boundedListing(request), true);
        // The first context doubles as the stream's context, so it must be set before the call.
        params.tap = MakeListingTap(params.internalCallback, params.context1);
        ListingTap::Attach(params.tap, *params.request);
        return SendListRequest(std::move(params), body);
    });
}

void CTvnFileSystemInterface::OnSinkCompleted(CXMLReadyStateChangeDispatch* sink)
{
    std::lock_guard lock(m_requestLock);
    // The pointer test comes first in importance when a new listing has taken over m_sink: the old
    // completion must not be handled as the new listing's reply. The raw pointer stays valid
    // because Invoke's caller holds the sink.
    if (m_sink.get() != sink || !sink->pending())
        return; // aborted, timed out or replaced meanwhile
    _LIST_RECV();
    // ListRecvCommon has set this already; it is repeated for a back end whose own _LIST_RECV does
    // not.
    sink->completed = true;
}

// Handles a completed asynchronous reply from parsing to the view's callback. When given,
// httpStatus receives the transport's status, or 0 when there was no pending request to read it
// from.
int CTvnFileSystemInterface::ListRecvCommon(int* httpStatus)
{
    if (httpStatus)
        *httpStatus = 0;
    CFWLog::Log(CFWLog::INFO, QStringLiteral("%1::_LIST_RECV() invoked...").arg(m_className));
    std::lock_guard lock(m_requestLock);
    StopRequestTimeoutTimerLocked();
    std::shared_ptr<CXMLReadyStateChangeDispatch> sink = m_sink;
    if (!sink || !sink->pending()) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("%1::_LIST_RECV() invalid request!").arg(m_className));
        // An aborted or timed-out listing has no callbacks left to call.
        if (sink && sink->externalCallback)
            sink->externalCallback->OnTvnFsRequestError(TVN_FS_FAILED);
        return TVN_FS_FAILED;
    }
    // Marked before parsing and before any callback, so the same reply cannot be handled twice.
    sink->completed = true;
    ITvnFsRequestInternalCallback* internal = sink->internalCallback;
    ITvnFsRequestExternalCallback* external = sink->externalCallback;
    const int status = sink->request->status();
    if (httpStatus)
        *httpStatus = status;
    if (CNetwork::IsReplyTooLarge(status)) {
        CNetwork::LogReplyTooLarge(m_className + QStringLiteral("::_LIST_RECV"));
        if (external)
            external->OnTvnFsRequestError(TVN_FS_REPLY_TOO_LARGE);
        return TVN_FS_REPLY_TOO_LARGE;
    }
    if (status == TVN_FS_OK || status == TVN_FS_MULTI_STATUS) {
        int result = TVN_FS_FAILED;
        if (!sink->tap || !sink->tap->Finish(*ListFileProvider(), result))
            result = ParseListReply(sink->context1, sink->context2, sink->context3, *sink->request, ListFileProvider());
        // Remembering comes before the success report, so the reply has been handed over for
        // storing by the time the view reacts. Without a tap the internal callback gets the text
        // straight from the request.
        if (result == TVN_FS_OK) {
            if (sink->tap)
                sink->tap->Remember();
            else if (internal)
                internal->OnTvnFsResponseRecv(sink->request->responseText(), m_listFormat);
            if (external)
                external->OnTvnFsRequestSuccess();
        } else {
            CFWLog::Log(CFWLog::ERROR,
                        QStringLiteral("%1::_LIST_RECV(): %1::_LIST_PARSER() failed!").arg(m_className));
            // The hook is told the parser's result here, while the failed-request path below
            // passes 0, so a back end can tell a bad reply from a failed request by the status and
            // this value.
            OnListRecvFailed(status, result, sink->context2);
            if (external)
                external->OnTvnFsRequestError(result);
        }
        return result;
    }
    // Stored before the hook runs, so a back end's OnListRecvFailed can already read it.
    m_localFailure = sink->request->localFailure();
    OnListRecvFailed(status, 0, sink->context2);
    // A listing the stop ended was told by its transfer, once.
    if (!platform::HttpError::endedAtStop(status))
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("%1::_LIST_RECV(): IServerXMLHTTPRequest2Ptr::send() "
                                                  "failed with status: \"%2\" with response headers:\n%3")
                                       .arg(m_className)
                                       .arg(status)
                                       .arg(sink->request->getAllResponseHeaders()));
    // The transport's own time-out is the same design limit as the listing's
    // time-out and races it: the view hears a time-out (408) either way.
    if (external)
        external->OnTvnFsRequestError(status == platform::HttpError::Timeout ? TVN_FS_TIMEOUT : status);
    // The caller gets the general failure code; the precise status travels through the external
    // callback and httpStatus. For a 503 the view hears 503 while this returns TVN_FS_FAILED.
    return TVN_FS_FAILED;
}

// First of three stages, from request to bytes to decoded text, so a back end can step in where it
// needs the headers, the raw bytes or just the text.
int CTvnFileSystemInterface::ParseListReply(const QString& context1, const QString& context2, const QString& context3,
                                            const HttpRequest& reply, CTvnFileProvider* provider)
{
    return ParseListBytes(context1, context2, context3, reply.responseBody(), provider);
}

int CTvnFileSystemInterface::ParseListBytes(const QString& context1, const QString& context2, const QString& context3,
                                            const QByteArray& reply, CTvnFileProvider* provider)
{
    // Decoded as UTF-8 whatever charset the reply names; byte sequences that are not valid become
    // replacement characters.
    return _LIST_PARSER(context1, context2, context3, QString::fromUtf8(reply), provider);
}

// A hook that does nothing by default. It runs with the request lock held and before the view is
// told of the failure.
void CTvnFileSystemInterface::OnListRecvFailed(int, int, const QString&)
{
}

// Ends the asynchronous listing if one is pending and returns TVN_FS_OK either way, so it can be
// called at any time and repeatedly.
int CTvnFileSystemInterface::ListAbortCommon()
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("%1::_LIST_ABORT() invoked...").arg(m_className));
    std::lock_guard lock(m_requestLock);
    StopRequestTimeoutTimerLocked();
    std::shared_ptr<CXMLReadyStateChangeDispatch> sink = m_sink;
    if (sink && sink->pending()) {
        // A completion already queued finds the sink detached and does nothing.
        sink->detached = true;
        // Cleared before the request is aborted, so a state change raised by the abort itself has
        // no view or cache left to reach.
        sink->internalCallback = nullptr;
        sink->externalCallback = nullptr;
        sink->request->abort();
    }
    return TVN_FS_OK;
}
