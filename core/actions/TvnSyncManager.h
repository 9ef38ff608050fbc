#pragma once

#include "core/actions/TvnSyncLister.h"
#include "core/actions/TvnSyncManagerInterfaces.h"
#include "core/actions/TvnSyncWorkers.h"
#include "core/foundation/ShellCoreLib.h"
#include "platform/Export.h"
#include "platform/StoppableThread.h"
#include "platform/WindowMessage.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

class CTvnFile;
class CTvnNode;
class CTvnNodeList;
class CTvnSyncAction;
class CTvnSyncMarks;
namespace SyncLocal {
class FolderListings;
struct RootPin;
struct SyncFolder;
}
class CTvnSyncProgressDlg;
class CTvnSyncRootMonitor;

// The repair question for lost local sync folders, by node title: one lost folder
// gets one question, however many requests find it lost (any thread).
class VELMORA_CORE_EXPORT SyncRepairQuestions {
public:
    // A request found the node's local sync folder lost: true when it asks the
    // question now (open from then on); false while it is open or once it was
    // answered for this loss (`again`: the user's own command asks again).
    bool Begin(const QString& title, bool again = false);
    // The question that Begin opened was answered.
    void Answered(const QString& title);
    // The node's local sync folder is there again: a later loss is asked of again.
    void Found(const QString& title);

private:
    std::mutex m_mutex;
    std::map<QString, bool> m_asked; // title -> the question is open
};
class CTvnNotificationMonitor;
class INotificationMonitorCallback;

// Whether a folder's time as a listing gave it settles the folder: only a time
// certainly older than the listing does. The service's times are whole seconds, so a
// change made after the listing in the second of the folder's time leaves that time
// as it is, and a later comparison would take the folder as unchanged. The listing's
// `Date` (the server's clock when it made it) at least kMargin after the time proves
// that no later change can keep it; without a `Date`, a second listing at least
// kMargin later on this computer's monotonic clock that still shows the same time
// does (elapsed time needs no agreement between the two clocks). Any thread.
class VELMORA_CORE_EXPORT SyncListedTimes {
public:
    static constexpr std::chrono::milliseconds kMargin{2000};

    // `folder` (a node's title and a remote path) listed by `listed` with the time
    // `time` (seconds since the epoch). Without a `Date`, the first such listing is
    // remembered for the second one.
    bool IsCertain(const QString& folder, qint64 time, const ITvnSyncLister::Moment& listed);

private:
    struct Seen {
        qint64 time;
        std::int64_t received;
    };
    std::mutex m_mutex;
    std::map<QString, Seen> m_seen;
};

// Runs the two-way synchronisation of online-disk nodes: a queue of sync steps run
// batch by batch on the engine thread, a queue of node titles whose sync waits for
// the running batch (handed back to the host one per second by the pending
// thread), one root monitor per node, and the rules for the local sync folders.
//
// Two locks: the action lock (queue, counters, monitor map) and the pending lock
// (pending queue, syncing title); never held together, never while a step runs or
// a callback is called.
class VELMORA_CORE_EXPORT CTvnSyncManager : public ISyncRootMonitorCallback {
public:
    // One queued step as tests and the progress see it.
    struct QueuedStep {
        int type = 0;
        QString remotePath;
        int cache = 0;
        std::optional<QDateTime> modifyTime;
    };

    CTvnSyncManager();
    ~CTvnSyncManager() override;
    CTvnSyncManager(const CTvnSyncManager&) = delete;
    CTvnSyncManager& operator=(const CTvnSyncManager&) = delete;

    // Only while the queue is empty; otherwise nothing changes.
    void SetOperationCallback(ISyncManagerSyncOperationCallback* callback);
    void SetActionCallback(ISyncManagerSyncActionCallback* callback);
    // Handed to every push-notification monitor made afterwards. Without one the
    // manager holds no push connection (nobody would hear its notices).
    void SetNotificationMonitorCallback(INotificationMonitorCallback* callback);
    void SetControlWindow(QObject* window);
    void SetProgressDialog(CTvnSyncProgressDlg* dialog);
    // The node list the manager reads (default: the host's, through the core conf).
    void SetNodeList(CTvnNodeList* nodes);
    // How Yes/No questions are asked (default: a message box on the control
    // window's thread through GuiCall; No without a control window).
    void SetQuestionHook(std::function<bool(const QString& text)> hook);
    // Asks a Yes/No question that way (any thread; blocks until answered). True for Yes.
    bool Ask(const QString& text) const;
    // How messages for the user are shown (default: a box on the control window's
    // thread, with the icon of its kind; none without a control window). Set before
    // a sync starts.
    void SetMessageHook(std::function<void(const QString& text, CoreMessageKind kind)> hook);
    void SetMessageHook(const std::function<void(const QString& text)>& hook);
    // Tests: the root monitors' quiet period.
    void SetRootMonitorQuietPeriod(std::chrono::milliseconds period);
    // Tests: asked on the engine's thread after each step of a batch has run (what a
    // test plays between two steps); true ends the batch there as a killed process
    // leaves it: the steps left are dropped, the steps in flight end unrecorded, and
    // the marks the batch held and the writes not yet committed are never written.
    // Set while no batch runs.
    void SetAfterStepForTesting(std::function<bool(const CTvnSyncAction& step)> hook);
    // How many steps of a batch are in flight at once: the setting [Sync] Transfers
    // (1 to 16; 4 when not set or not a number). 1 runs them one after another in
    // the order they were queued.
    static int TransfersInFlight();

    // Starts the machinery for every online-disk node, or for one.
    void StartSyncManager();
    void StartSyncManager(const CTvnNode* node);
    void StopSyncManager(std::chrono::milliseconds wait);

    // Queues a sync of the node's sync folder ("" ) or of a remote sub-folder; false
    // when a batch runs (the node waits in the pending queue) or the node cannot be
    // synchronised.
    bool StartSync(const CTvnNode* node, const QString& subPath, bool force);
    // When the node's sync folder (or a folder above it that the sync makes) is a
    // link or anything else but a folder, which the sync never follows: logs the
    // refusal and returns that path; empty when there is none. The user is told
    // (2513) once per node and link until a request finds its sync folder a folder
    // again; `callerTells` for a caller that tells the user itself (that link then
    // counts as told).
    QString RefuseLinkedSyncFolder(const CTvnNode* node, bool callerTells);
    // Takes ownership and appends.
    void RegisterSyncAction(CTvnSyncAction* action);
    // The same for several steps at once: the engine sees all of them or none.
    void RegisterSyncActions(const std::vector<CTvnSyncAction*>& actions);
    bool SyncInProgress() const;
    bool IsManagerStarted() const;
    // Aborts the steps in flight (every request of theirs ends, and none is sent
    // after) and drops the rest of the batch.
    void StopSync();
    // A stop or the manager's end was asked for: nothing more is sent.
    bool IsStopping() const { return m_stop.load() || m_quit.load(); }
    std::vector<QueuedStep> QueueSnapshot() const;
    std::vector<QString> PendingSnapshot() const;

    // How a node's last sync batch ended: clean, with something left over or failed
    // that the user was told of (now or at an earlier sync), or failed untold.
    enum class SyncEnd { None, Clean, Told, Untold };
    SyncEnd LastSyncEnd(const QString& title) const;
    // The repair question (2108) for the node whose local sync folder is lost, asked
    // through `ask` (default: Ask) unless it is open or was answered for this loss
    // (SyncRepairQuestions; `again` for the user's own command): true when it was
    // asked now and answered Yes.
    bool AskRepairQuestion(const CTvnNode* node, const std::function<bool()>& ask = {}, bool again = false);

    // A message for the user (posted, never waited for): something to do, or
    // (Information) what needs nothing done.
    void ReportMessage(const QString& text, CoreMessageKind kind = CoreMessageKind::Error);
    // The same, once per text while the manager lives (a file a sync can never
    // send is reported at its first sync, not at every one), or, for a text about
    // `item` (a local path, a folder's with a trailing '/'), until that item is
    // synchronized again.
    void ReportMessageOnce(const QString& text, const QString& item = QString(),
                           CoreMessageKind kind = CoreMessageKind::Error);
    // An online delete of `path` the service refused in the running batch: a
    // comparison later in the batch (of the folder a delete kept) leaves it for the
    // next sync instead of asking again.
    void NoteDeleteRefused(const QString& path);
    bool IsDeleteRefused(const QString& path) const;
    // `item` (as ReportMessageOnce names it) was synchronized: a later trouble
    // with it is told again.
    void ForgetTold(const QString& item);
    // The same once per sync: a trouble of the sync's own set-up (its trust
    // anchors), which no item's sync clears, told again at the next sync.
    void ReportOncePerSync(const QString& text);

    // The need-sync marks of the running batch, written by the engine before each
    // step that changes a side and at the batch's end; nullptr outside a batch (the
    // marks are then written at once).
    CTvnSyncMarks* BatchMarks();
    // The local folders the batch's whole-tree walk read, for its later comparisons
    // (nullptr outside a batch).
    SyncLocal::FolderListings* BatchListings();
    // A step of the batch not yet over changes an item of the remote folder `folder`
    // (its path with a trailing '/'): the folder's time is read after that one.
    bool HasStepLeftIn(const QString& folder) const;
    // A step that changes an item of `folder` ended its transfer (any thread): true
    // when it was the last of the batch's steps there.
    bool EndInFolder(const QString& folder);
    // What the engine does around a batch of the node `title` (public for a driver
    // that runs comparisons as the engine does): from BeginBatch on, marks are held
    // and walked folders kept; WriteHeldMarks writes the marks; EndBatch writes them
    // and lets go of both.
    void BeginBatch(const QString& title);
    void WriteHeldMarks();
    void EndBatch();
    // The rule by which listings settle folders' times (SyncListedTimes), kept while
    // the manager lives.
    SyncListedTimes& ListedTimes() { return m_listedTimes; }
    // The local sync root as the request of the running batch pinned it: every step
    // of the batch opens the root through it, and a step of another node's root is
    // left over (nullptr outside a batch a request began).
    std::shared_ptr<const SyncLocal::RootPin> BatchRoot() const;
    // A step found the local sync root missing, a link (or a level above it, of the
    // product's) or another folder (as `folder` says): the batch ends after that
    // step, every step after it left over (logged), and the next request refuses a
    // root that is missing or a link. A link is told once, as a request's refusal
    // tells it (RefuseLinkedSyncFolder).
    void EndBatchAtLostRoot(const CTvnNode* node, const SyncLocal::SyncFolder& folder);

    // ---- monitors ----
    void AddSyncRootMonitor(const CTvnNode* node, bool suspended);
    void RemoveSyncRootMonitor(const QString& title);
    void SuspendSyncRootMonitor(const QString& title);
    void ResumeSyncRootMonitor(const QString& title);
    void UpdateSyncRootMonitorGlobalSync(const CTvnNode* node);
    bool HasSyncRootMonitor(const QString& title) const;
    void AddTvnNotifyMonitor(const CTvnNode* node, bool suspended);
    void RemoveTvnNotifyMonitor(const QString& title, int unregisterMode);
    void SuspendTvnNotifyMonitor(const QString& title);
    void ResumeTvnNotifyMonitor(const QString& title);
    void UpdateTvnNotifyMonitorGlobalSync(const CTvnNode* node);
    bool HasTvnNotifyMonitor(const QString& title) const;

    // ---- local sync folders and queries ----
    // $HOME/Velmora/<title>; empty when the title makes no folder name or the
    // folder cannot be made.
    static QString GetLocalSyncParent(const QString& title, bool create);
    QString GetLocalSyncRoot(const CTvnNode* node, bool create) const;
    QString GetLocalSyncRoot(const QString& title, bool create) const;
    bool HasLocalSyncParent(const QString& title) const;
    bool HasLocalSyncRoot(const CTvnNode* node) const;
    bool IsDBHasLocalSyncRoot(const CTvnNode* node) const;
    bool AddLocalSyncRootToDB(const CTvnNode* node);
    bool DeleteSyncRootCache(const CTvnNode* node);
    bool ClearSyncCacheForNode(const QString& title);
    bool IsRemoteSyncFolder(const CTvnNode* node, const QString& remotePath, const QString& subPath) const;
    bool IsRemoteSyncFolderDefault(const CTvnNode* node, const QString& remotePath, const QString& subPath) const;
    bool IsWithinRemoteSyncFolder(const CTvnNode* node, const QString& remotePath) const;
    bool IsWithinRemoteSyncFolderDefault(const CTvnNode* node, const QString& remotePath) const;
    bool IsFolderUpToDate(const CTvnNode* node, const QString& remoteFolder, int count) const;
    bool IsFileUpToDate(const CTvnNode* node, const CTvnFile* remote) const;
    bool RenameLocalSyncFolder(const QString& newTitle, const QString& oldTitle);
    bool RecycleLocalSyncFolder(const QString& title, bool recycle);

    // ISyncRootMonitorCallback (a root monitor's thread).
    void OnSyncRootDirectoryChanged(const QString& title, const QString& changedFolder) override;

private:
    std::shared_ptr<CTvnNode> LookupNode(const QString& title) const;
    // The first of the node's local sync folders (the product folder, the node's
    // folder, the local sync root) that is a link or anything else but a folder; empty
    // when none is. The sync never follows such a link.
    QString LinkedSyncFolder(const CTvnNode* node) const;
    // The local sync root is gone (not merely behind a link, as on a disk that is not
    // mounted): the case the repair question is for.
    bool IsLocalSyncRootMissing(const CTvnNode* node) const;
    // The node's local sync root pinned from the home folder down (nullptr when a
    // level is missing, a link, no folder or refused: `failed` says where and why).
    std::shared_ptr<const SyncLocal::RootPin> PinLocalSyncRoot(const CTvnNode* node,
                                                               SyncLocal::SyncFolder* failed = nullptr) const;
    std::vector<std::shared_ptr<CTvnNode>> DiskNodes() const;
    CTvnNodeList* Nodes() const;
    void StartEngine();
    void StartPending();
    void EngineLoop(const platform::StopToken& stop);
    void PendingLoop(const platform::StopToken& stop);
    void RunBatch(const platform::StopToken& stop);
    // Where a step of the batch stands.
    enum class StepState : char { Waiting, Running, Over };
    // The steps that may start now (at most `room`; indexes into the queue), each
    // marked Running: not begun, and every earlier step not over on another path,
    // neither the same nor one holding the other (a folder is made before what goes
    // into it, deleted after it); one at a time, none at all (the order queued).
    std::vector<size_t> StepsToStart(std::vector<StepState>& states, std::vector<QString>& paths,
                                     size_t firstOpen, int room, bool oneAtATime);
    // Hands the step to the workers (or, one that does nothing, ends it at once).
    void StartStep(CTvnSyncAction* step, size_t index, bool oneAtATime);
    // A step's transfer ended (any thread).
    struct StepEnd {
        size_t index;
        int result;
        bool begun; // false: the step did nothing (Begin refused it)
    };
    void StepEnded(StepEnd end);
    void RemoveAllSyncActions();
    void AddToSyncPendingQueue(const QString& title);
    void OnSyncOperationStart(const CTvnNode* node);
    void OnSyncOperationFinish(const CTvnNode* node);
    void StartSyncRootMonitors(const CTvnNode* node);
    void StopSyncRootMonitors(std::chrono::milliseconds wait);
    void StopTvnNotifyMonitors(std::chrono::milliseconds wait);
    void PostStartSync(const QString& title, const QString& subPath);

    // Written under the action lock while the queue is empty, read by the engine.
    std::atomic<ISyncManagerSyncOperationCallback*> m_operationCallback{nullptr};
    std::atomic<ISyncManagerSyncActionCallback*> m_actionCallback{nullptr};
    platform::WindowHandle m_controlWindow;
    std::atomic<CTvnSyncProgressDlg*> m_progress{nullptr};
    std::atomic<CTvnNodeList*> m_nodes{nullptr};
    std::function<bool(const QString&)> m_questionHook;
    std::function<void(const QString&, CoreMessageKind)> m_messageHook;
    std::function<bool(const CTvnSyncAction&)> m_afterStepForTesting;
    std::chrono::milliseconds m_quietPeriod{0};

    mutable std::mutex m_actionLock;
    std::vector<std::unique_ptr<CTvnSyncAction>> m_queue;
    // The steps not yet run that change an item, by the remote folder that holds it.
    std::unordered_map<QString, int> m_stepsLeftIn;
    std::set<CTvnSyncAction*> m_running; // in flight
    // The steps whose transfer ended, for the engine, in the order they ended.
    std::mutex m_endsLock;
    std::condition_variable m_endsChanged;
    std::deque<StepEnd> m_ends;
    unsigned m_started = 0;
    unsigned m_total = 0;
    std::map<QString, std::unique_ptr<CTvnSyncRootMonitor>> m_rootMonitors;
    std::vector<std::unique_ptr<CTvnSyncRootMonitor>> m_removedMonitors;
    INotificationMonitorCallback* m_notificationCallback = nullptr;
    std::map<QString, std::unique_ptr<CTvnNotificationMonitor>> m_notifyMonitors;
    std::vector<std::unique_ptr<CTvnNotificationMonitor>> m_removedNotifyMonitors;

    mutable std::mutex m_pendingLock;
    std::vector<QString> m_pending;
    QString m_syncingTitle;

    std::unique_ptr<CTvnSyncMarks> m_marks;
    std::unique_ptr<SyncLocal::FolderListings> m_listings;
    std::atomic<bool> m_batching{false};
    std::shared_ptr<const SyncLocal::RootPin> m_rootPin; // under the action lock
    std::atomic<bool> m_rootLost{false};
    mutable std::mutex m_reportedLock;
    std::set<QString> m_reported;
    std::multimap<QString, QString> m_reportedAbout; // item -> a text told about it
    std::set<QString> m_toldThisSync;                // ReportOncePerSync's, since BeginBatch
    std::set<QString> m_refusedDeletes;              // NoteDeleteRefused's, since BeginBatch
    std::atomic<bool> m_batchTold{false};     // the running batch told the user something
    std::map<QString, SyncEnd> m_syncEnds;    // node title -> its last batch's end
    SyncRepairQuestions m_repairQuestions;
    SyncListedTimes m_listedTimes;
    std::map<QString, QString> m_linkTold; // node title -> the link the user was told of

    std::atomic<bool> m_quit{false};
    std::atomic<bool> m_stop{false};
    platform::StoppableThread m_engine{QStringLiteral("CTvnSyncManager engine")};
    SyncWorkers m_workers{QStringLiteral("CTvnSyncManager transfer")};
    platform::StoppableThread m_pendingThread{QStringLiteral("CTvnSyncManager pending")};
};
