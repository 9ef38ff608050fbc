/*
 * Keeps disk nodes in step with their local folders by running queued steps in batches. StartSync
 * checks and pins the local root and queues the first steps; the engine thread picks what may run,
 * workers do the transfers, and the engine thread completes each step in the order they ended. The
 * queue only grows while a batch runs and is emptied at its end, so an index into it stays valid
 * and a non-empty queue means a sync is under way. Requests arriving meanwhile go to a pending
 * list, which a second thread posts to the control window one at a time. Each node's monitors are
 * suspended for the length of its batch. m_actionLock covers queue, counters, pin and monitors,
 * while ended steps, pending titles and what the user was told have locks of their own.
 */
#include "core/actions/TvnSyncManager.h"

#include "core/actions/TvnNotificationMonitor.h"
#include "core/actions/TvnSyncAction.h"
#include "core/actions/TvnSyncLocal.h"
#include "core/actions/TvnSyncMarks.h"
#include "core/actions/TvnSyncPathCompareAction.h"
#include "core/actions/TvnSyncRootMonitor.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "core/windows/TvnComnProgressDlg.h"
#include "platform/GuiCall.h"
#include "platform/Settings.h"

#include <QApplication>
#include <QMessageBox>

namespace {

// The sync's writes of one stretch of the engine's work in one transaction (the
// completions of the steps that ended meanwhile, a comparison's decisions): one
// commit for them all. Committed before a step that changes a side starts (the
// marks made before it are in it), before the engine waits (the group holds the
// database's lock, which the workers' reads wait for), and at the batch's end.
class CommitGroup {
public:
    CommitGroup() = default;
    CommitGroup(const CommitGroup&) = delete;
    CommitGroup& operator=(const CommitGroup&) = delete;
    // Leaving RunBatch by any path still commits an open group; after Drop the group is empty, so
    // nothing is committed then.
    ~CommitGroup() { Commit(); }
    // Calling it again while a group is open joins that group, so several completions share one
    // commit. Without a database nothing opens, and Commit then has nothing to do.
    void Open()
    {
        if (CSQLiteCom* db = CSQLiteCom::GetInstance(); db && !m_group)
            m_group.emplace(*db);
    }
    void Commit()
    {
        // A commit that fails is logged and the batch goes on; the group is given up either way,
        // so the next Open starts a new one.
        if (m_group && !m_group->End())
            CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnSyncManager::RunBatch(): CSQLiteCommitGroup::End() failed!"));
        m_group.reset();
    }
    // A killed process commits nothing more.
    void Drop()
    {
        // Rolled back explicitly, because merely letting go of the group is not relied on to
        // discard its writes.
        if (CSQLiteCom* db = CSQLiteCom::GetInstance(); db && m_group && m_group->IsOpen())
            db->TransactionRollback();
        m_group.reset();
    }

private:
    // Empty means that no transaction of this batch is open.
    std::optional<CSQLiteCommitGroup> m_group;
};

// The condition for getting monitors and being started by StartSyncManager; null is no disk node.
// StartSync has its own, wider test: a device that is not WebDAV.
bool isDiskNode(const CTvnNode* node)
{
    return node && node->GetNodeType() == CTvnNode::TVN_NODE_TYPE_DEVICE
           && node->GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK;
}

} // namespace

// Both stores live as long as the manager, but BatchMarks and BatchListings hand them out only
// while a batch runs.
CTvnSyncManager::CTvnSyncManager()
    : m_marks(std::make_unique<CTvnSyncMarks>())
    , m_listings(std::make_unique<SyncLocal::FolderListings>())
{
}

CTvnSyncManager::~CTvnSyncManager()
{
    // Threads and monitors are stopped first, since they use the queue that is emptied next.
    StopSyncManager(std::chrono::milliseconds(5000));
    RemoveAllSyncActions();
}

void CTvnSyncManager::SetOperationCallback(ISyncManagerSyncOperationCallback* callback)
{
    std::lock_guard lock(m_actionLock);
    // Taken only while no step is queued. During a sync the call changes nothing and the caller is
    // not told, so callbacks belong before the first StartSync.
    if (m_queue.empty())
        m_operationCallback = callback;
}

void CTvnSyncManager::SetActionCallback(ISyncManagerSyncActionCallback* callback)
{
    std::lock_guard lock(m_actionLock);
    if (m_queue.empty())
        m_actionCallback = callback;
}

// The callback is handed to a monitor when AddTvnNotifyMonitor makes it: without one no monitor is
// made, and monitors already running keep the one they were given.
void CTvnSyncManager::SetNotificationMonitorCallback(INotificationMonitorCallback* callback)
{
    std::lock_guard lock(m_actionLock);
    if (m_queue.empty())
        m_notificationCallback = callback;
}

// The window carries questions, message boxes, progress texts and start requests to the GUI.
// Without it Ask answers no and PostStartSync posts nothing.
void CTvnSyncManager::SetControlWindow(QObject* window)
{
    m_controlWindow = platform::WindowHandle(window);
}

void CTvnSyncManager::SetProgressDialog(CTvnSyncProgressDlg* dialog)
{
    // Atomic because the engine reads it in StartStep while the thread queuing steps reads it in
    // RegisterSyncActions.
    m_progress.store(dialog);
}

// A list set here goes before the host's; setting null goes back to the host's list.
void CTvnSyncManager::SetNodeList(CTvnNodeList* nodes)
{
    m_nodes.store(nodes);
}

// Stored without a lock although monitor threads may reach it through Ask, so it belongs before
// the manager is started.
void CTvnSyncManager::SetQuestionHook(std::function<bool(const QString&)> hook)
{
    m_questionHook = std::move(hook);
}

void CTvnSyncManager::SetMessageHook(std::function<void(const QString&, CoreMessageKind)> hook)
{
    m_messageHook = std::move(hook);
}

void CTvnSyncManager::SetMessageHook(const std::function<void(const QString&)>& hook)
{
    // An empty hook has to stay empty: wrapped in the lambda it would test as set, and
    // ReportMessage would then call an empty function instead of showing the box.
    SetMessageHook(hook ? [hook](const QString& text, CoreMessageKind) { hook(text); }
                        : std::function<void(const QString&, CoreMessageKind)>());
}

// When the hook answers true, the batch goes on as if the process had been killed right after that
// step: held marks and uncommitted writes are lost.
void CTvnSyncManager::SetAfterStepForTesting(std::function<bool(const CTvnSyncAction& step)> hook)
{
    m_afterStepForTesting = std::move(hook);
}

// Read when a monitor is made, so monitors already running keep their period. Zero or less leaves
// the monitor its own.
void CTvnSyncManager::SetRootMonitorQuietPeriod(std::chrono::milliseconds period)
{
    m_quietPeriod = period;
}

CTvnNodeList* CTvnSyncManager::Nodes() const
{
    if (CTvnNodeList* nodes = m_nodes.load())
        return nodes;
    if (ITvnShellCoreClientInterface* host = TvnShellCoreConf().pClientInterface)
        return host->GetTvnNodeList();
    return nullptr;
}

std::shared_ptr<CTvnNode> CTvnSyncManager::LookupNode(const QString& title) const
{
    CTvnNodeList* nodes = Nodes();
    return nodes ? nodes->LookupNode(title) : nullptr;
}

// The shared pointers keep the nodes alive while the caller asks questions and starts monitors,
// even if a node leaves the list meanwhile.
std::vector<std::shared_ptr<CTvnNode>> CTvnSyncManager::DiskNodes() const
{
    std::vector<std::shared_ptr<CTvnNode>> result;
    if (CTvnNodeList* nodes = Nodes())
        for (const auto& [title, node] : nodes->GetNodes())
            if (isDiskNode(node.get()))
                result.push_back(node);
    return result;
}

bool CTvnSyncManager::Ask(const QString& text) const
{
    if (m_questionHook)
        return m_questionHook(text);
    // Nobody can be asked without a window, and no is the answer that leaves everything as it is.
    if (m_controlWindow.isNull())
        return false;
    return platform::GuiCall::ask<bool>(
        m_controlWindow,
        [text] {
            return QMessageBox::question(nullptr, QApplication::applicationName(), text, QMessageBox::Yes | QMessageBox::No)
                   == QMessageBox::Yes;
        },
        false);
}

// Says whether the time a listing gives for a folder is old enough to be relied on, that is at
// least kMargin before the listing. A younger time could still stand while the folder changes
// again within the same second.
bool SyncListedTimes::IsCertain(const QString& folder, qint64 time, const ITvnSyncLister::Moment& listed)
{
    const qint64 margin = std::chrono::duration_cast<std::chrono::seconds>(kMargin).count();
    // With a date in the listing one look is enough and m_seen is left alone. Were the margin 3
    // seconds, a folder time of 100 would pass with a listing dated 103 and not with one dated
    // 102.
    if (listed.date.isValid())
        return listed.date.toSecsSinceEpoch() - time >= margin;
    std::lock_guard lock(m_mutex);
    // Without a date two sightings are needed. The first is only stored; try_emplace leaves an
    // earlier sighting as it is, so the wait is counted from that one.
    const auto [it, first] = m_seen.try_emplace(folder, Seen{time, listed.received});
    if (first)
        return false;
    // Seen with this time before, at least the margin before this listing was asked for.
    if (it->second.time == time && listed.sent - it->second.received >= kMargin.count()) {
        // Forgotten once certain, so a later undated listing of the folder has to be seen twice
        // again.
        m_seen.erase(it);
        return true;
    }
    // A changed time starts the wait anew. The same time seen too early keeps the first sighting,
    // so frequent listings do not push the certainty further away.
    if (it->second.time != time)
        it->second = Seen{time, listed.received};
    return false;
}

// True when the caller may put the question now. An entry holds true while its question is open
// and false once it was answered; no entry means it was not asked since the folder was last found.
bool SyncRepairQuestions::Begin(const QString& title, bool again)
{
    std::lock_guard lock(m_mutex);
    const auto [it, first] = m_asked.try_emplace(title, true);
    // An answered question is put again only when `again` is set, and an open one not even then.
    // The assignment marks it open and gives the true that is returned.
    if (first || (again && !it->second))
        return it->second = true;
    return false;
}

// The entry stays, now false, so automatic requests do not repeat a question the user has already
// answered.
void SyncRepairQuestions::Answered(const QString& title)
{
    std::lock_guard lock(m_mutex);
    if (const auto it = m_asked.find(title); it != m_asked.end())
        it->second = false;
}

// Called once the sync folder is there again: dropping the entry lets a later loss be asked about
// afresh.
void SyncRepairQuestions::Found(const QString& title)
{
    std::lock_guard lock(m_mutex);
    // (An open question stays open: its answer is still to come.)
    if (const auto it = m_asked.find(title); it != m_asked.end() && !it->second)
        m_asked.erase(it);
}

bool CTvnSyncManager::AskRepairQuestion(const CTvnNode* node, const std::function<bool()>& ask, bool again)
{
    const QString title = node ? node->GetTitle() : QString();
    // Begin and Answered bracket the question, so two threads finding the same root missing put
    // one box, and the second gets false as if the answer were no. A null node ends here too.
    if (!node || !m_repairQuestions.Begin(title, again)) {
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnSyncManager::AskRepairQuestion(): the repair of \"%1\" is asked already.").arg(title));
        return false;
    }
    // No lock is held while the user thinks; the open entry alone keeps others from asking.
    const bool yes = ask ? ask() : Ask(CoreStrings::text(2108));
    m_repairQuestions.Answered(title);
    return yes;
}

// How the last batch of this node ended, written by RunBatch before its finish callback; None when
// no batch of the title has ended yet.
CTvnSyncManager::SyncEnd CTvnSyncManager::LastSyncEnd(const QString& title) const
{
    std::lock_guard lock(m_reportedLock);
    const auto it = m_syncEnds.find(title);
    return it == m_syncEnds.end() ? SyncEnd::None : it->second;
}

void CTvnSyncManager::ReportMessage(const QString& text, CoreMessageKind kind)
{
    // Anything told during a batch makes its end SyncEnd::Told, whichever thread tells it.
    if (m_batching.load())
        m_batchTold.store(true);
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSyncManager::ReportMessage(): %1").arg(text));
    if (m_messageHook) {
        m_messageHook(text, kind);
        return;
    }
    m_controlWindow.invoke([text, kind] { ShowCoreMessageBox(text, kind); });
}

void CTvnSyncManager::ReportMessageOnce(const QString& text, const QString& item, CoreMessageKind kind)
{
    // Told before counts as told: the batch left over what the user knows of.
    if (m_batching.load())
        m_batchTold.store(true);
    {
        // The lock covers only the bookkeeping and is released before ReportMessage, which runs
        // the hook or goes to the window.
        std::lock_guard lock(m_reportedLock);
        if (!m_reported.insert(text).second)
            return;
        // Ties the text to its item so ForgetTold can let it be told again. Only the first item
        // reported with a given text is tied to it, as a repeated text has returned above.
        if (!item.isEmpty())
            m_reportedAbout.emplace(item, text);
    }
    ReportMessage(text, kind);
}

void CTvnSyncManager::ReportOncePerSync(const QString& text)
{
    {
        // This set lives for one batch: BeginBatch clears it, so the next sync tells the same text
        // again. A repeat is not shown but still counts as told for the batch's end.
        std::lock_guard lock(m_reportedLock);
        if (!m_toldThisSync.insert(text).second) {
            if (m_batching.load())
                m_batchTold.store(true);
            return;
        }
    }
    ReportMessage(text);
}

// Remembered until the next BeginBatch, so IsDeleteRefused lets later steps of the same sync know
// of it.
void CTvnSyncManager::NoteDeleteRefused(const QString& path)
{
    std::lock_guard lock(m_reportedLock);
    m_refusedDeletes.insert(path);
}

bool CTvnSyncManager::IsDeleteRefused(const QString& path) const
{
    std::lock_guard lock(m_reportedLock);
    return m_refusedDeletes.count(path) != 0;
}

// The item is in order again, so its messages may be shown if the trouble returns. Texts are
// erased before the links that lead to them; an item nobody reported gives an empty range.
void CTvnSyncManager::ForgetTold(const QString& item)
{
    std::lock_guard lock(m_reportedLock);
    const auto [from, to] = m_reportedAbout.equal_range(item);
    for (auto it = from; it != to; ++it)
        m_reported.erase(it->second);
    m_reportedAbout.erase(from, to);
}

// Null outside a batch, and callers have to expect that. Inside one, marks gathered here are
// written together by WriteHeldMarks.
CTvnSyncMarks* CTvnSyncManager::BatchMarks()
{
    return m_batching.load() ? m_marks.get() : nullptr;
}

SyncLocal::FolderListings* CTvnSyncManager::BatchListings()
{
    return m_batching.load() ? m_listings.get() : nullptr;
}

// Everything left by the last batch is cleared before m_batching is set, so no caller of
// BatchMarks or BatchListings gets hold of old listings or the old title.
void CTvnSyncManager::BeginBatch(const QString& title)
{
    m_marks->SetTitle(title);
    m_listings->Clear();
    m_rootLost.store(false);
    {
        std::lock_guard lock(m_reportedLock);
        m_toldThisSync.clear();
        m_refusedDeletes.clear();
    }
    m_batching.store(true);
}

// Only hands the marks to the database. Where a CommitGroup is open they are durable only after
// its Commit, which is why RunBatch calls the two in this order.
void CTvnSyncManager::WriteHeldMarks()
{
    m_marks->Flush();
}

void CTvnSyncManager::EndBatch()
{
    // Switched off first: from here BatchMarks gives out nothing, so no new caller adds marks
    // while the last ones are flushed.
    m_batching.store(false);
    m_marks->Flush();
    m_listings->Clear();
    std::lock_guard lock(m_actionLock);
    m_rootPin.reset();
}

// The shared pointer keeps the pin valid for a step still using it after EndBatch let go of it.
// Null when no sync has set one.
std::shared_ptr<const SyncLocal::RootPin> CTvnSyncManager::BatchRoot() const
{
    std::lock_guard lock(m_actionLock);
    return m_rootPin;
}

void CTvnSyncManager::EndBatchAtLostRoot(const CTvnNode* node, const SyncLocal::SyncFolder& folder)
{
    // Several workers may find the root lost at nearly the same time; the first logs it and the
    // others return. RunBatch sees the flag after its next completed step and starts no more.
    if (m_rootLost.exchange(true))
        return;
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSyncManager::EndBatchAtLostRoot(): \"%1\" is not the local sync folder the sync of \"%2\" began in; the sync ends here.")
                                     .arg(folder.blocker, node ? node->GetTitle() : QString()));
    // Only a root that became a link or no folder is told to the user here; one missing or moved
    // is just logged.
    if (folder.result == SyncLocal::SyncFolder::Result::RootNotAFolder)
        RefuseLinkedSyncFolder(node, false);
}

// ---- starting and stopping ----

void CTvnSyncManager::StartEngine()
{
    if (m_engine.isRunning())
        return;
    // Cleared before the thread starts: left set by an earlier StopSyncManager it would end
    // EngineLoop at once.
    m_quit.store(false);
    m_engine.start([this](const platform::StopToken& stop) { EngineLoop(stop); });
}

void CTvnSyncManager::StartPending()
{
    // PendingLoop also ends on m_quit, which only StartEngine clears, so StartEngine comes first
    // in both forms of StartSyncManager.
    if (m_pendingThread.isRunning())
        return;
    m_pendingThread.start([this](const platform::StopToken& stop) { PendingLoop(stop); });
}

void CTvnSyncManager::StartSyncManager()
{
    for (const auto& node : DiskNodes()) {
        // The database knows a root that is not on disk: it was there once and is gone. A node
        // that never had one takes the path below without a question.
        if (IsLocalSyncRootMissing(node.get()) && IsDBHasLocalSyncRoot(node.get())) {
            // After a no, nothing is started for this node: no monitor and no sync. The other
            // nodes go on.
            if (!AskRepairQuestion(node.get()))
                continue;
            // The records go before the new root is used; kept, they would set an empty folder
            // against the old contents and make every item look deleted. With several repaired
            // nodes the first fills the queue and the rest go to the pending list.
            DeleteSyncRootCache(node.get());
            GetLocalSyncRoot(node.get(), true);
            StartSync(node.get(), QString(), false);
        }
        AddLocalSyncRootToDB(node.get());
        StartEngine();
        AddTvnNotifyMonitor(node.get(), false);
        StartSyncRootMonitors(node.get());
        StartPending();
    }
}

void CTvnSyncManager::StartSyncManager(const CTvnNode* node)
{
    if (!isDiskNode(node))
        return;
    // Unlike the form for all nodes, this one asks no repair question before it takes the root.
    GetLocalSyncRoot(node, true);
    AddLocalSyncRootToDB(node);
    StartEngine();
    AddTvnNotifyMonitor(node, false);
    StartSyncRootMonitors(node);
    StartPending();
}

void CTvnSyncManager::StopSyncManager(std::chrono::milliseconds wait)
{
    // Steps are aborted first, then the monitors that could ask for new syncs are stopped, and the
    // two threads are told to end last.
    StopSync();
    StopTvnNotifyMonitors(wait);
    StopSyncRootMonitors(wait);
    m_quit.store(true);
    m_engine.requestStop();
    m_pendingThread.requestStop();
    // With a zero wait the engine and pending threads are only told to end; the call does not wait
    // for them.
    if (wait.count() != 0) {
        m_engine.stop(wait);
        m_pendingThread.stop(wait);
    }
}

// ---- syncing ----

bool CTvnSyncManager::StartSync(const CTvnNode* node, const QString& subPath, bool force)
{
    // True only when the steps were queued by this call. False covers a refusal as well as a
    // request put off to the pending list, so callers cannot tell the two apart.
    if (!node)
        return false;
    {
        std::unique_lock lock(m_actionLock);
        // A queued step of any node counts as a sync under way. Only the title is kept: `subPath`
        // and `force` are dropped, and the request later posted by PendingLoop covers the whole
        // tree.
        if (!m_queue.empty()) {
            // Released before the pending list's lock is taken, so the two are not held together.
            lock.unlock();
            AddToSyncPendingQueue(node->GetTitle());
            return false;
        }
    }
    if (node->GetNodeType() != CTvnNode::TVN_NODE_TYPE_DEVICE || node->IsWebDav())
        return false;
    // A sync folder that is a link is never followed.
    if (!RefuseLinkedSyncFolder(node, false).isEmpty())
        return false;
    // A local sync root that vanished is never made again silently: an empty new
    // one would read as "everything deleted locally".
    if (!HasLocalSyncRoot(node) && IsDBHasLocalSyncRoot(node)) {
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSyncManager::StartSync(): the local sync folder of \"%1\" is missing; sync refused.")
                                         .arg(node->GetTitle()));
        return false;
    }
    const QString localRoot = GetLocalSyncRoot(node, true);
    if (localRoot.isEmpty())
        return false;
    // The batch works in this very folder: another one put in its place meanwhile, or
    // a link on its way, ends it.
    SyncLocal::SyncFolder refused;
    std::shared_ptr<const SyncLocal::RootPin> pin = PinLocalSyncRoot(node, &refused);
    if (!pin) {
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSyncManager::StartSync(): the local sync folder of \"%1\" cannot be opened; sync refused.")
                                         .arg(node->GetTitle()));
        // One the system refuses is told once (no right or a name too long, or the
        // machine's failure), as any folder of the sync is, until it opens again.
        if (refused.result == SyncLocal::SyncFolder::Result::Failed && refused.error != 0)
            ReportMessageOnce(CTvnSyncAction::RefusalNotice(refused.blocker, refused.error), refused.blocker + QLatin1Char('/'));
        return false;
    }
    // The ending '/' lets paths be joined and compared by whole names, as the steps built below
    // expect of both roots.
    QString remoteRoot = node->GetSyncRootDir();
    if (!remoteRoot.endsWith(QLatin1Char('/')))
        remoteRoot += QLatin1Char('/');
    // The sync's first steps are queued together: the engine, woken by the first
    // one, could otherwise end its batch before the others are there.
    std::vector<CTvnSyncAction*> first;
    // Queue order matters: StepsToStart never lets a step overtake an earlier one on the same path
    // or one above or below it, so the comparison waits for the folders it overlaps.
    if (!subPath.isEmpty())
        first.push_back(new CTvnSyncActionCreateLocal(node, localRoot, remoteRoot, QString(), subPath, nullptr));
    first.push_back(new CTvnSyncActionCreateRemote(node, localRoot, remoteRoot, QString(), remoteRoot, true));
    auto* compare = new CTvnSyncPathCompareAction(this, node, localRoot, remoteRoot, QString(),
                                                  subPath.isEmpty() ? remoteRoot : subPath, nullptr, -1, force);
    // Also decides how RunBatch completes it: the open group is committed first instead of the
    // completion joining it.
    compare->SetCheckWholeTree(true);
    first.push_back(compare);
    {
        // Stored before the steps are queued, because the engine may wake on them at once and they
        // ask BatchRoot for the folder to work in.
        std::lock_guard lock(m_actionLock);
        m_rootPin = std::move(pin);
    }
    RegisterSyncActions(first);
    return true;
}

QString CTvnSyncManager::RefuseLinkedSyncFolder(const CTvnNode* node, bool callerTells)
{
    // Returns the path of the link, or an empty string when the sync may go on. Without a link it
    // also resets what was told, provided the root is really there.
    const QString link = LinkedSyncFolder(node);
    const QString title = node ? node->GetTitle() : QString();
    if (link.isEmpty()) {
        // Found a folder again: a later link is news to the user.
        if (HasLocalSyncRoot(node)) {
            m_repairQuestions.Found(title);
            std::lock_guard lock(m_reportedLock);
            m_linkTold.erase(title);
        }
        return link;
    }
    CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSyncManager::RefuseLinkedSyncFolder(): the local sync folder \"%1\" of \"%2\" is not a folder; sync refused.")
                                     .arg(link, title));
    bool tell;
    {
        std::lock_guard lock(m_reportedLock);
        // The first look makes an empty entry, which differs from any link found. Link A is thus
        // told, A again is not, and then B is. With `callerTells` the link is recorded without a
        // box, so later automatic requests stay quiet about it too.
        QString& told = m_linkTold[title];
        tell = told != link && !callerTells;
        told = link;
    }
    // Automatic requests come with every change seen on either side: one box per
    // link, not one per request.
    if (tell)
        ReportMessage(CoreStrings::Format(2513, {link}));
    return link;
}

void CTvnSyncManager::RegisterSyncAction(CTvnSyncAction* action)
{
    RegisterSyncActions({action});
}

void CTvnSyncManager::RegisterSyncActions(const std::vector<CTvnSyncAction*>& actions)
{
    {
        // One lock for the whole list, so the engine sees all of these steps or none.
        std::lock_guard lock(m_actionLock);
        for (CTvnSyncAction* action : actions) {
            if (!action)
                continue;
            // The queue owns the step from here and deletes it in RemoveAllSyncActions; the caller
            // must not delete it.
            m_queue.emplace_back(action);
            // Counts the changing steps still to end in each remote folder. EndInFolder takes one
            // off for each, and the one that reaches zero may read the folder's time.
            if (action->GetSyncActionType() != CTvnSyncAction::TVN_SA_TYPE_COMPARE)
                ++m_stepsLeftIn[action->GetRemoteFolder()];
            // Only steps that show progress count towards the total, the same ones StartStep
            // counts as started, so the ratio can reach 100 %.
            if (dynamic_cast<CTvnSyncProgressAction*>(action)) {
                ++m_total;
                if (CTvnSyncProgressDlg* dialog = m_progress.load(); dialog && dialog->isWindow()) {
                    dialog->setMaxOfAmount(int(m_total));
                    dialog->setPosOfAmount(int(m_started));
                }
            }
        }
    }
    m_engine.wake();
}

// A count of zero stays in the map, so a folder counts only while its number is above zero.
bool CTvnSyncManager::HasStepLeftIn(const QString& folder) const
{
    std::lock_guard lock(m_actionLock);
    const auto it = m_stepsLeftIn.find(folder);
    return it != m_stepsLeftIn.end() && it->second > 0;
}

// Takes one step off the folder and says whether it was the last. Three steps give false, false,
// true. It has to be called once for each changing step, whatever its outcome, or the last one is
// never recognised.
bool CTvnSyncManager::EndInFolder(const QString& folder)
{
    std::lock_guard lock(m_actionLock);
    const auto it = m_stepsLeftIn.find(folder);
    return it == m_stepsLeftIn.end() || --it->second <= 0;
}

// Stays true until the batch's end empties the queue, even when the last step is over; by the time
// of the finish callback it is false.
bool CTvnSyncManager::SyncInProgress() const
{
    std::lock_guard lock(m_actionLock);
    return !m_queue.empty();
}

bool CTvnSyncManager::IsManagerStarted() const
{
    return m_engine.isRunning();
}

void CTvnSyncManager::StopSync()
{
    {
        // Steps enter and leave m_running under this lock, so none is completed and dropped from
        // it while it is being aborted.
        std::lock_guard lock(m_actionLock);
        for (CTvnSyncAction* step : m_running)
            step->Abort();
        m_stop.store(true);
    }
    // Every request of the steps in flight ends now, and none is sent after.
    m_workers.StopRequests();
}

// Values are copied, so the caller holds no pointer into the queue. Steps already over are among
// them until the batch ends.
std::vector<CTvnSyncManager::QueuedStep> CTvnSyncManager::QueueSnapshot() const
{
    std::lock_guard lock(m_actionLock);
    std::vector<QueuedStep> out;
    for (const auto& step : m_queue)
        out.push_back({step->GetSyncActionType(), step->GetRemotePath(), step->GetSyncActionCache(), step->GetModifyTime()});
    return out;
}

std::vector<QString> CTvnSyncManager::PendingSnapshot() const
{
    std::lock_guard lock(m_pendingLock);
    return m_pending;
}

void CTvnSyncManager::RemoveAllSyncActions()
{
    // Declared outside the locked block, so the steps are destroyed after the lock is released and
    // their destructors cannot hold up or block on it.
    std::vector<std::unique_ptr<CTvnSyncAction>> dropped;
    {
        std::lock_guard lock(m_actionLock);
        dropped.swap(m_queue);
        // The counters belong to the steps just dropped; the next batch starts its indexes and its
        // progress from zero.
        m_stepsLeftIn.clear();
        m_running.clear();
        m_started = 0;
        m_total = 0;
    }
}

void CTvnSyncManager::AddToSyncPendingQueue(const QString& title)
{
    std::lock_guard lock(m_pendingLock);
    // A request for the node syncing right now is dropped, not kept for later.
    if (title == m_syncingTitle)
        return;
    // One entry per title, at its first place: however many changes arrive, they lead to one later
    // sync.
    if (std::find(m_pending.begin(), m_pending.end(), title) != m_pending.end())
        return;
    m_pending.push_back(title);
}

void CTvnSyncManager::EngineLoop(const platform::StopToken& stop)
{
    while (!m_quit.load() && !stop.isStopping()) {
        bool empty;
        {
            std::lock_guard lock(m_actionLock);
            empty = m_queue.empty();
        }
        if (empty) {
            // RegisterSyncActions wakes this wait; the 5 seconds are only the longest time until
            // the flags and the queue are looked at again.
            stop.waitForWake(std::chrono::milliseconds(5000));
            continue;
        }
        RunBatch(stop);
    }
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnSyncManager::TvnSyncManagerEngine(): TvnSyncManager will terminate!"));
}

void CTvnSyncManager::RunBatch(const platform::StopToken& stop)
{
    std::unique_ptr<CTvnNode> node;
    {
        std::lock_guard lock(m_actionLock);
        if (m_queue.empty())
            return;
        // A copy, because the steps and the node they point to may be gone when the finish is
        // reported after the queue was emptied. The first step's node stands for the whole batch.
        if (const CTvnNode* first = m_queue.front()->GetSyncActionNode())
            node = std::make_unique<CTvnNode>(first);
    }
    if (!node) {
        // A batch without a node cannot run (nothing to report it for): dropped.
        RemoveAllSyncActions();
        return;
    }
    OnSyncOperationStart(node.get());
    CTvnSyncProgressDlg* dialog = m_progress.load();
    if (dialog && dialog->isWindow() && !dialog->isVisible())
        dialog->show(true);

    // Cleared for each batch: a stop ends the batch it was given for, not the next one.
    m_stop.store(false);
    BeginBatch(node->GetTitle());
    m_batchTold.store(false);
    const int transfers = TransfersInFlight();
    const bool oneAtATime = transfers == 1;
    m_workers.Prepare(transfers);
    // `states` and `paths` run parallel to m_queue and share its indexes. StepsToStart lengthens
    // them when steps were queued meanwhile.
    std::vector<StepState> states;
    std::vector<QString> paths;
    size_t firstOpen = 0; // the first step not over
    int running = 0;
    bool failed = false;
    bool ending = false; // no step starts any more: the batch ends once those running are over
    bool killed = false;
    CommitGroup group;
    for (;;) {
        // Once set it stays set. Steps already running are still awaited and completed, so none is
        // deleted while a worker uses it.
        ending = ending || m_stop.load() || m_quit.load() || stop.isStopping();
        bool startedNow = false;
        if (!ending) {
            // The room is what is left of the allowed transfers: with 4 allowed and 3 running, one
            // more may start.
            for (const size_t index : StepsToStart(states, paths, firstOpen, transfers - running, oneAtATime)) {
                startedNow = true;
                CTvnSyncAction* step;
                {
                    std::lock_guard lock(m_actionLock);
                    step = m_queue[index].get();
                }
                // A step that changes a side runs only once every mark made before
                // it is committed: a crash then loses no mark of work that was done.
                if (step->GetSyncActionType() != CTvnSyncAction::TVN_SA_TYPE_COMPARE) {
                    // Flush before commit: the other way round the held marks would land in a
                    // transaction that is not yet committed when the step changes something.
                    WriteHeldMarks();
                    group.Commit();
                }
                // Counted even if StartStep finds nothing to do, because that step also reports an
                // end, and each end takes one off.
                ++running;
                StartStep(step, index, oneAtATime);
            }
        }
        if (running == 0) {
            std::lock_guard lock(m_actionLock);
            while (firstOpen < states.size() && states[firstOpen] == StepState::Over)
                ++firstOpen;
            // The queue's size is compared, not that of `states`, so steps queued by the last
            // completions keep the batch going.
            if (ending || firstOpen >= m_queue.size())
                break;
            if (!startedNow) {
                // (Never: the first step not over waits on none before it.)
                CFWLog::Log(CFWLog::ERROR, QStringLiteral("CTvnSyncManager::RunBatch(): no step could start; the rest is left for the next sync."));
                failed = true;
                break;
            }
            continue;
        }
        // The steps that ended, in the order they ended: each completed on this thread.
        std::deque<StepEnd> ends;
        {
            std::unique_lock lock(m_endsLock);
            if (m_ends.empty()) {
                // (Nothing waits on what this thread holds uncommitted meanwhile.)
                lock.unlock();
                // Committed without m_endsLock, since workers need that lock to report. An end
                // that arrives meanwhile is not missed: the wait checks the list again before it
                // sleeps.
                group.Commit();
                lock.lock();
                m_endsChanged.wait(lock, [this] { return !m_ends.empty(); });
            }
            // The whole list is taken at once, so workers can go on reporting while these steps
            // are completed without the lock.
            ends.swap(m_ends);
        }
        for (const StepEnd& end : ends) {
            --running;
            CTvnSyncAction* step;
            {
                std::lock_guard lock(m_actionLock);
                step = m_queue[end.index].get();
                states[end.index] = StepState::Over;
                // Out of m_running from here, so StopSync no longer aborts a step that is being
                // completed.
                m_running.erase(step);
            }
            // The remaining ends are only counted off, until `running` is zero and the loop can
            // leave.
            if (killed)
                continue; // (a killed process records nothing more)
            const bool compare = step->GetSyncActionType() == CTvnSyncAction::TVN_SA_TYPE_COMPARE;
            int r = end.result;
            // Begin found nothing to do, so there is nothing to complete; the step passes as a
            // success.
            if (!end.begun) {
                r = CTvnSyncAction::TVN_SA_SUCCESS;
            } else if (m_stop.load() && (compare || r != CTvnSyncAction::TVN_SA_SUCCESS)) {
                // Stopped: nothing more is decided; a transfer the stop cut short is told as aborted.
                r = CTvnSyncAction::TVN_SA_ABORTED;
            } else {
                // A comparison's decisions in a transaction of their own where they
                // read the whole tree (its reader of the records then runs beside it).
                const auto* whole = compare ? static_cast<const CTvnSyncPathCompareAction*>(step) : nullptr;
                // Opening joins the group that collects the completions; a whole-tree comparison
                // finds it closed instead. After a stop, a transfer that had already succeeded
                // still comes this way, so its work is recorded.
                if (whole && whole->GetCheckWholeTree())
                    group.Commit();
                else
                    group.Open();
                r = step->Complete(r);
            }
            // A result other than these three is told to no callback.
            if (ISyncManagerSyncActionCallback* callback = m_actionCallback.load()) {
                if (r == CTvnSyncAction::TVN_SA_SUCCESS)
                    callback->OnSyncActionSuccess(step);
                else if (r == CTvnSyncAction::TVN_SA_FAILURE)
                    callback->OnSyncActionFailure(step);
                else if (r == CTvnSyncAction::TVN_SA_ABORTED)
                    callback->OnSyncActionAborted(step);
            }
            if (m_afterStepForTesting && m_afterStepForTesting(*step)) {
                // What was held or not yet committed is lost with the process.
                m_marks = std::make_unique<CTvnSyncMarks>();
                group.Drop();
                killed = ending = failed = true;
                continue;
            }
            if (m_rootLost.load() && !ending) {
                std::lock_guard lock(m_actionLock);
                CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSyncManager::RunBatch(): %1 steps left for the next sync.")
                                                 .arg(m_queue.size() - firstOpen - 1));
                ending = failed = true;
            }
            // Remembered for the batch's end. Whether it also stops the batch depends on
            // FailedAlone.
            failed = failed || r == CTvnSyncAction::TVN_SA_FAILURE;
            // (One item the service refuses holds back none of the others.)
            if (r == CTvnSyncAction::TVN_SA_FAILURE && !step->FailedAlone())
                ending = true;
        }
        // firstOpen passes only an unbroken run of finished steps: with step 0 running and 1 and 2
        // over it stays at 0, and it jumps to 3 once 0 is over.
        std::lock_guard lock(m_actionLock);
        while (firstOpen < states.size() && states[firstOpen] == StepState::Over)
            ++firstOpen;
    }
    if (!killed) {
        // What the batch held, written with the rest of its last group.
        group.Open();
        WriteHeldMarks();
    }
    group.Commit();
    {
        // Before the windows hear of the end: a folder view that lists again then
        // knows whether asking for another sync could bring anything new (a stop
        // is the user's own, and known).
        std::lock_guard lock(m_reportedLock);
        // Told goes before Untold: a failed batch that gave a message, or was stopped, ends as
        // Told; one that failed silently as Untold.
        m_syncEnds[node->GetTitle()] = m_batchTold.load() || m_stop.load() ? SyncEnd::Told : failed ? SyncEnd::Untold : SyncEnd::Clean;
    }
    // Before the queue is emptied: while it holds steps StartSync refuses a new sync, so the pin
    // reset here cannot be one a new sync has just set.
    EndBatch();
    RemoveAllSyncActions();
    if (dialog && dialog->isWindow() && dialog->isVisible())
        dialog->hide();
    // After the queue is emptied, so a callback that calls StartSync is not turned away by the
    // steps of this batch.
    OnSyncOperationFinish(node.get());
}

namespace {

// `inner` is `outer` or lies below it (a trailing '/' of either ignored).
bool isWithin(QStringView inner, QStringView outer)
{
    if (inner.endsWith(u'/'))
        inner.chop(1);
    if (outer.endsWith(u'/'))
        outer.chop(1);
    // The character after the shared part must be '/', which keeps whole names apart: "/a/b/c" is
    // within "/a/b", "/a/bc" is not. An outer "/" becomes empty and holds every absolute path.
    return inner.startsWith(outer) && (inner.size() == outer.size() || inner[outer.size()] == u'/');
}

} // namespace

int CTvnSyncManager::TransfersInFlight()
{
    bool ok = false;
    const int n = platform::Settings::value(QString::fromLatin1(platform::Settings::SyncSection),
                                            QString::fromLatin1(platform::Settings::SyncTransfers), QStringLiteral("4"))
                      .trimmed()
                      .toInt(&ok);
    // Text that is no number gives 4, and numbers are kept within 1 to 16, so 0 becomes 1 and 40
    // becomes 16. With 1 the steps run strictly one after another.
    return ok ? std::clamp(n, 1, 16) : 4;
}

// Picks up to `room` steps to start now, in queue order, and marks them running. A step starts
// only if no earlier unfinished one has the same path or one above or below it. With /r/a, /r/a/b
// and /r/c queued and room for two, the first and third start and the second waits.
std::vector<size_t> CTvnSyncManager::StepsToStart(std::vector<StepState>& states, std::vector<QString>& paths,
                                                  size_t firstOpen, int room, bool oneAtATime)
{
    std::vector<size_t> start;
    std::lock_guard lock(m_actionLock);
    while (states.size() < m_queue.size()) {
        states.push_back(StepState::Waiting);
        paths.push_back(m_queue[paths.size()]->GetRemotePath());
    }
    // The paths of the steps before the one looked at that are not over.
    std::vector<size_t> open;
    for (size_t i = firstOpen; i < states.size() && int(start.size()) < room; ++i) {
        if (states[i] == StepState::Over)
            continue;
        if (states[i] == StepState::Waiting) {
            // One at a time, only the first unfinished step may start, whatever its path.
            const bool free = !oneAtATime || open.empty();
            if (free && std::none_of(open.begin(), open.end(), [&](size_t j) {
                    return isWithin(paths[i], paths[j]) || isWithin(paths[j], paths[i]);
                })) {
                // State and m_running change under one lock with the choice, so StopSync can abort
                // the step from the moment it is picked.
                states[i] = StepState::Running;
                m_running.insert(m_queue[i].get());
                start.push_back(i);
            }
        }
        // Steps just started, running and still waiting all go in. Leaving out the waiting ones
        // would let a later step on the same path overtake them.
        open.push_back(i);
    }
    return start;
}

void CTvnSyncManager::StartStep(CTvnSyncAction* step, size_t index, bool oneAtATime)
{
    CTvnSyncProgressDlg* dialog = m_progress.load();
    unsigned total = 0;
    unsigned started = 0;
    // Null for a step that shows no progress; it then leaves the dialog's position and text alone.
    auto* progress = dynamic_cast<CTvnSyncProgressAction*>(step);
    {
        std::lock_guard lock(m_actionLock);
        total = m_total;
        if (progress && dialog && dialog->isWindow())
            started = ++m_started;
    }
    if (progress && !m_controlWindow.isNull()) {
        progress->SetControlWindow(m_controlWindow);
        m_controlWindow.post(platform::WindowMessage::withValue(WM_TVN_SYNC_ACTION_TEXT, progress->GetDisplayText()));
    }
    if (dialog && dialog->isWindow()) {
        dialog->setMaxOfAmount(int(total));
        if (progress) {
            dialog->setPosOfAmount(int(started));
            dialog->setText(progress->GetDisplayText());
            // Whole percent, rounded down: 3 of 8 gives 37. The total is that of the steps queued
            // so far, so the figure can fall when more are added.
            dialog->setRatio(QStringLiteral("%1%").arg(total ? started * 100 / total : 0));
            // With several in flight no step drives the window from its worker: a
            // comparison uses it only in its completion, on this thread. One in flight,
            // the step drives it from its worker, as before (the window takes calls
            // from any thread; RegisterSyncActions sets the amount from the queuing one).
            if (oneAtATime || step->GetSyncActionType() == CTvnSyncAction::TVN_SA_TYPE_COMPARE)
                progress->SetProgressDialog(dialog);
        }
    }
    if (progress)
        progress->SetSyncManager(this);
    const bool changes = step->GetSyncActionType() != CTvnSyncAction::TVN_SA_TYPE_COMPARE;
    // Begin runs on the engine's thread, before any worker sees the step. If there is nothing to
    // do the step is still taken off its folder and reported as ended, or the folder's count and
    // RunBatch's `running` would never reach zero.
    if (!step->Begin()) {
        if (changes)
            EndInFolder(step->GetRemoteFolder());
        StepEnded({index, CTvnSyncAction::TVN_SA_SUCCESS, false});
        return;
    }
    // The plain pointer stays valid because the batch deletes its steps only after all running
    // ones have reported. `stopped` means the worker was stopped before the transfer, which is
    // then not run.
    m_workers.Run([this, step, index, changes](bool stopped) {
        const int r = stopped ? CTvnSyncAction::TVN_SA_ABORTED : step->RunTransfer();
        // EndInFolder stands first in the condition so that the count goes down whatever the
        // result. Only a last step that succeeded, writes a record and is not being stopped reads
        // the time; the others skip it.
        if (changes) {
            // Its folder's time is read once every step of the batch there ended.
            if (EndInFolder(step->GetRemoteFolder()) && r == CTvnSyncAction::TVN_SA_SUCCESS && step->WritesRecord()
                && !IsStopping())
                step->ReadFolderTimeForWalk();
            else
                step->SkipFolderTimeWalk();
        }
        // The last thing the worker does with the step: once reported, the engine may complete it
        // and later delete it.
        StepEnded({index, r, true});
    });
}

// Called by workers and, for a step that did not begin, by the engine itself. The engine is the
// only one waiting, so waking one is enough.
void CTvnSyncManager::StepEnded(StepEnd end)
{
    {
        std::lock_guard lock(m_endsLock);
        m_ends.push_back(end);
    }
    m_endsChanged.notify_one();
}

void CTvnSyncManager::OnSyncOperationStart(const CTvnNode* node)
{
    const QString title = node->GetTitle();
    {
        std::lock_guard lock(m_pendingLock);
        // While the title stands here, AddToSyncPendingQueue drops requests for this node.
        m_syncingTitle = title;
    }
    // Suspended so that the changes the batch itself makes on either side do not ask for another
    // sync.
    SuspendTvnNotifyMonitor(title);
    SuspendSyncRootMonitor(title);
    // After the suspending, which reaches existing monitors only: a node without a root monitor
    // gets one here, already suspended, and OnSyncOperationFinish resumes it.
    AddSyncRootMonitor(node, true);
    if (ISyncManagerSyncOperationCallback* callback = m_operationCallback.load())
        callback->OnSyncOperationStart(title);
}

void CTvnSyncManager::OnSyncOperationFinish(const CTvnNode* node)
{
    const QString title = node->GetTitle();
    {
        std::lock_guard lock(m_pendingLock);
        // Requests for this node are taken again before its monitors are resumed, so a change they
        // report at once is not dropped.
        m_syncingTitle.clear();
    }
    ResumeTvnNotifyMonitor(title);
    ResumeSyncRootMonitor(title);
    if (ISyncManagerSyncOperationCallback* callback = m_operationCallback.load())
        callback->OnSyncOperationFinish(title);
}

void CTvnSyncManager::PendingLoop(const platform::StopToken& stop)
{
    stop.waitForWake(std::chrono::milliseconds(1000));
    while (!m_quit.load() && !stop.isStopping()) {
        // One title a round, oldest first, with a second between rounds: three waiting titles take
        // about two seconds from the first post to the last.
        QString title;
        {
            std::lock_guard lock(m_pendingLock);
            if (!m_pending.empty()) {
                title = m_pending.front();
                m_pending.erase(m_pending.begin());
            }
        }
        // Posted without the lock and with no sub-path, which asks for the whole tree.
        if (!title.isEmpty())
            PostStartSync(title, QString());
        stop.waitForWake(std::chrono::milliseconds(1000));
    }
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnSyncManager::TvnPendingSyncManagerEngine(): TvnPendingSyncManager will terminate!"));
}

// Only posts the request; the sync is started by whoever handles the message at the control
// window.
void CTvnSyncManager::PostStartSync(const QString& title, const QString& subPath)
{
    if (!m_controlWindow.isNull())
        m_controlWindow.post(platform::WindowMessage::withValue(WM_TVN_START_SYNC, StartSyncRequest{title, subPath}));
}

void CTvnSyncManager::OnSyncRootDirectoryChanged(const QString& title, const QString& changedFolder)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnSyncManager::OnSyncRootDirectoryChanged() invoked..."));
    const std::shared_ptr<CTvnNode> node = LookupNode(title);
    if (!node)
        return;
    // A vanished root is rebuilt only after a yes, and its records are dropped first, as in
    // StartSyncManager. After a no the change is ignored.
    if (IsLocalSyncRootMissing(node.get())) {
        if (!AskRepairQuestion(node.get()))
            return;
        DeleteSyncRootCache(node.get());
        GetLocalSyncRoot(node.get(), true);
    }
    const QString root = GetLocalSyncRoot(node.get(), false);
    // Stays empty for a change in the root itself, which then asks for the whole tree.
    QString rel;
    // Component-wise: only a folder strictly inside the local sync root names a sub-folder.
    if (changedFolder.startsWith(root) && changedFolder.size() > root.size())
        rel = changedFolder.mid(root.size());
    // Brings the relative path to exactly one ending '/'. With local root /l/ and sync root /disk,
    // a change in /l/docs gives "docs", then "docs/", and asks for /disk/docs/.
    while (rel.endsWith(QLatin1Char('/')))
        rel.chop(1);
    if (!rel.isEmpty())
        rel += QLatin1Char('/');
    QString syncRoot = node->GetSyncRootDir();
    if (!syncRoot.endsWith(QLatin1Char('/')))
        syncRoot += QLatin1Char('/');
    PostStartSync(title, rel.isEmpty() ? QString() : syncRoot + rel);
}

// ---- root monitors ----

void CTvnSyncManager::AddSyncRootMonitor(const CTvnNode* node, bool suspended)
{
    if (!node)
        return;
    const QString title = node->GetTitle();
    const QString root = GetLocalSyncRoot(node, false);
    const QString parent = GetLocalSyncParent(title, false);
    // StatPath does not follow links, so a root that is a link gets no monitor, just as StartSync
    // refuses it.
    if (root.isEmpty() || !SyncLocal::StatPath(root).isDirectory)
        return;
    std::lock_guard lock(m_actionLock);
    if (m_rootMonitors.count(title))
        return;
    auto monitor = std::make_unique<CTvnSyncRootMonitor>();
    // Callback, paths, quiet period and suspension are all set before the start, so the monitor
    // cannot report a change with half its settings.
    monitor->SetMonitorCallback(this);
    monitor->SetLocalSyncRootPath(title, root, parent);
    if (m_quietPeriod.count() > 0)
        monitor->SetQuietPeriod(m_quietPeriod);
    if (suspended)
        monitor->SuspendSyncRootMonitor();
    monitor->StartSyncRootMonitor();
    m_rootMonitors.emplace(title, std::move(monitor));
}

void CTvnSyncManager::RemoveSyncRootMonitor(const QString& title)
{
    std::lock_guard lock(m_actionLock);
    auto it = m_rootMonitors.find(title);
    if (it == m_rootMonitors.end())
        return;
    // Told to end without waiting and then set aside, not destroyed: the lock is held here, and
    // the monitor's thread may be inside a callback that needs it. StopSyncRootMonitors awaits and
    // deletes it.
    it->second->StopSyncRootMonitor(std::chrono::milliseconds(0));
    it->second->SetMonitorCallback(nullptr);
    m_removedMonitors.push_back(std::move(it->second));
    m_rootMonitors.erase(it);
}

void CTvnSyncManager::SuspendSyncRootMonitor(const QString& title)
{
    std::lock_guard lock(m_actionLock);
    if (auto it = m_rootMonitors.find(title); it != m_rootMonitors.end())
        it->second->SuspendSyncRootMonitor();
}

void CTvnSyncManager::ResumeSyncRootMonitor(const QString& title)
{
    std::lock_guard lock(m_actionLock);
    if (auto it = m_rootMonitors.find(title); it != m_rootMonitors.end())
        it->second->ResumeSyncRootMonitor();
}

bool CTvnSyncManager::HasSyncRootMonitor(const QString& title) const
{
    std::lock_guard lock(m_actionLock);
    return m_rootMonitors.count(title) != 0;
}

// Gives a running monitor the node's present paths after its sync root changed; a node without a
// monitor is left alone.
void CTvnSyncManager::UpdateSyncRootMonitorGlobalSync(const CTvnNode* node)
{
    if (!node)
        return;
    const QString root = GetLocalSyncRoot(node, false);
    if (root.isEmpty())
        return;
    std::lock_guard lock(m_actionLock);
    if (auto it = m_rootMonitors.find(node->GetTitle()); it != m_rootMonitors.end())
        it->second->SetLocalSyncRootPath(node->GetTitle(), root, GetLocalSyncParent(node->GetTitle(), false));
}

void CTvnSyncManager::StartSyncRootMonitors(const CTvnNode* node)
{
    if (!isDiskNode(node))
        return;
    GetLocalSyncParent(node->GetTitle(), true);
    GetLocalSyncRoot(node, true);
    AddSyncRootMonitor(node, false);
}

void CTvnSyncManager::StopSyncRootMonitors(std::chrono::milliseconds wait)
{
    // Takes over the active monitors and those set aside by RemoveSyncRootMonitor, so both are
    // awaited here and destroyed on return.
    std::vector<std::unique_ptr<CTvnSyncRootMonitor>> monitors;
    {
        std::lock_guard lock(m_actionLock);
        for (auto& [title, monitor] : m_rootMonitors)
            monitors.push_back(std::move(monitor));
        m_rootMonitors.clear();
        for (auto& monitor : m_removedMonitors)
            monitors.push_back(std::move(monitor));
        m_removedMonitors.clear();
    }
    // Told to end first (which releases a question they wait on), then their
    // callbacks cleared, then awaited and deleted outside the lock.
    for (auto& monitor : monitors)
        monitor->StopSyncRootMonitor(std::chrono::milliseconds(0));
    for (auto& monitor : monitors)
        monitor->SetMonitorCallback(nullptr);
    // Even a zero wait gives each monitor up to 5 seconds, because they are destroyed when this
    // function returns.
    for (auto& monitor : monitors)
        monitor->StopSyncRootMonitor(wait.count() ? wait : std::chrono::milliseconds(5000));
}

// ---- push-notification monitors ----

void CTvnSyncManager::AddTvnNotifyMonitor(const CTvnNode* node, bool suspended)
{
    if (!isDiskNode(node))
        return;
    std::lock_guard lock(m_actionLock);
    // One monitor per title: a second call leaves the running one, with its suspended state, as it
    // is.
    if (!m_notificationCallback || m_notifyMonitors.count(node->GetTitle()))
        return;
    auto monitor = std::make_unique<CTvnNotificationMonitor>();
    monitor->SetMonitorCallback(m_notificationCallback);
    monitor->SetTvnNodeGlobalSync(node->IsRootSyncRoot() ? 1 : 0);
    // Suspended before the start, so no notification gets through in between.
    if (suspended)
        monitor->SuspendNotificationMonitor();
    monitor->StartNotificationMonitor(GetCoreModuleResourceHandle(), node);
    m_notifyMonitors.emplace(node->GetTitle(), std::move(monitor));
}

void CTvnSyncManager::RemoveTvnNotifyMonitor(const QString& title, int unregisterMode)
{
    std::lock_guard lock(m_actionLock);
    auto it = m_notifyMonitors.find(title);
    if (it == m_notifyMonitors.end())
        return;
    it->second->StopNotificationMonitor(0, unregisterMode);
    // Set aside for the same reason as a root monitor: waiting here, under the lock, could block
    // on a callback that needs it.
    m_removedNotifyMonitors.push_back(std::move(it->second));
    m_notifyMonitors.erase(it);
}

void CTvnSyncManager::SuspendTvnNotifyMonitor(const QString& title)
{
    std::lock_guard lock(m_actionLock);
    if (auto it = m_notifyMonitors.find(title); it != m_notifyMonitors.end())
        it->second->SuspendNotificationMonitor();
}

void CTvnSyncManager::ResumeTvnNotifyMonitor(const QString& title)
{
    std::lock_guard lock(m_actionLock);
    if (auto it = m_notifyMonitors.find(title); it != m_notifyMonitors.end())
        it->second->ResumeNotificationMonitor();
}

// Passes on whether the node's sync root is its whole root, which a running monitor was told only
// when it was made.
void CTvnSyncManager::UpdateTvnNotifyMonitorGlobalSync(const CTvnNode* node)
{
    if (!node)
        return;
    std::lock_guard lock(m_actionLock);
    if (auto it = m_notifyMonitors.find(node->GetTitle()); it != m_notifyMonitors.end())
        it->second->SetTvnNodeGlobalSync(node->IsRootSyncRoot() ? 1 : 0);
}

bool CTvnSyncManager::HasTvnNotifyMonitor(const QString& title) const
{
    std::lock_guard lock(m_actionLock);
    return m_notifyMonitors.count(title) != 0;
}

void CTvnSyncManager::StopTvnNotifyMonitors(std::chrono::milliseconds wait)
{
    std::vector<std::unique_ptr<CTvnNotificationMonitor>> monitors;
    {
        std::lock_guard lock(m_actionLock);
        for (auto& [title, monitor] : m_notifyMonitors)
            monitors.push_back(std::move(monitor));
        m_notifyMonitors.clear();
        for (auto& monitor : m_removedNotifyMonitors)
            monitors.push_back(std::move(monitor));
        m_removedNotifyMonitors.clear();
    }
    // Stopped outside the lock: a callback running now is waited for, and it may
    // call back into this manager (StartSync). All are told first, then each is
    // waited for, so they end together rather than one after another.
    for (auto& monitor : monitors)
        monitor->StopNotificationMonitor(0, 0);
    // With a zero wait the monitors are only told to stop, and no second, waiting stop follows
    // before they are destroyed.
    if (wait.count() != 0) {
        for (auto& monitor : monitors)
            monitor->StopNotificationMonitor(std::uint32_t(wait.count()), 0);
    }
}
