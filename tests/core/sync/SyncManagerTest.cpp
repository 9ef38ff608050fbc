/*
 * Drives the sync manager through whole batches and checks what it reports, posts and leaves on
 * disk. Most tests queue scripted steps, hold the first one on a gate while they act on the
 * manager, then open the gate and wait for the batch to finish. Sync requests come back as
 * messages to a control window, so a test must pump events before it reads them. The later tests
 * run real syncs between a local folder and the remote tree, and count questions and changing
 * requests. Callbacks, hooks and quiet periods are set before the engine starts, because starting
 * may already ask a question or run a batch.
 */
#include "InotifyWatches.h"
#include "SyncFixture.h"

#include "core/actions/INotificationMonitorCallback.h"
#include "core/foundation/TvnFile.h"
#include "core/windows/TvnComnProgressDlg.h"
#include "core/res/CoreStrings.h"
#include "support/TestHelpers.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QObject>
#include <QTimer>

#include <optional>

using namespace synctest;

namespace {

// A step whose work the test scripts; it may wait on a gate first.
class ScriptedStep : public CTvnSyncProgressAction {
public:
    // The steps made here share the remote path /Sync/s, and a step waits for an earlier one on
    // its own path. That makes them run one after another, so the order of results and the number
    // of runs can be predicted. Without a gate the step ends at once with the given result.
    ScriptedStep(const CTvnNode* node, const QString& root, int result, std::shared_ptr<std::atomic<bool>> gate = {})
        : CTvnSyncProgressAction(QStringLiteral("step"), node, root, QStringLiteral("/Sync/"), QString(),
                                 QStringLiteral("/Sync/s"))
        , m_result(result)
        , m_gate(std::move(gate))
    {
    }
    static std::atomic<int> runs;

protected:
    int RunMainAction() override
    {
        // Counted before the wait, so a test that sees the count rise knows the step is running
        // and still held by its gate.
        ++runs;
        // An abort has to end this wait too, since a test may never open the gate. It also
        // outranks the scripted result below: a step that is aborted just as its gate opens still
        // reports TVN_SA_ABORTED.
        while (m_gate && !m_gate->load() && !IsAborted())
            std::this_thread::sleep_for(1ms);
        return IsAborted() ? TVN_SA_ABORTED : m_result;
    }

private:
    int m_result;
    // Shared with the test, so the flag stays valid for both sides whichever of them lets go of it
    // first. An empty pointer means no wait.
    std::shared_ptr<std::atomic<bool>> m_gate;
};
// One count for the whole process, carried over from test to test. A test either sets it to 0
// first or remembers the value and looks for a rise above it.
std::atomic<int> ScriptedStep::runs{0};

// Stands in for the progress dialog and keeps just the ratio texts and whether it is shown. Both
// can be written by the engine while the test reads them, hence the mutex around the list and the
// atomic flag.
class RecordingSyncDlg : public CTvnSyncProgressDlg {
public:
    bool create() override { return true; }
    void setTitle(const QString&) override {}
    void setText(const QString&) override {}
    void setSpeed(const QString&) override {}
    void setRatio(const QString& ratio) override
    {
        std::lock_guard lock(mutex);
        ratios << ratio;
    }
    void setMaxOfAmount(int) override {}
    void setMaxOfSingle(int) override {}
    void setPosOfSingle(int) override {}
    void setPosOfAmount(int) override {}
    void startIndefiniteProgress() override {}
    void stopIndefiniteProgress() override {}
    void show(bool) override { visible = true; }
    void hide() override { visible = false; }
    void setFocus() override {}
    void enableCancel(bool) override {}
    void setEnded() override {}
    bool isVisible() override { return visible; }
    bool isWindow() override { return true; }
    std::mutex mutex;
    QStringList ratios;
    std::atomic<bool> visible{false};
};

// The host's control window: records the sync requests posted to it.
class ControlWindow : public QObject {
public:
    // A sync request is kept as "title|subPath", so one for the whole sync folder, with its empty
    // subPath, reads "title|". Other platform messages are swallowed unrecorded. Qt delivers
    // posted events on the thread the object lives in, so the list needs no lock but grows only
    // while that thread handles events.
    bool event(QEvent* e) override
    {
        if (auto* m = platform::MessageEvent::from(e)) {
            if (m->message().message == WM_TVN_START_SYNC)
                if (auto* request = m->message().value<StartSyncRequest>())
                    requests << request->title + QLatin1Char('|') + request->subPath;
            return true;
        }
        return QObject::event(e);
    }
    QStringList requests;
};

class SyncManagerTest : public SyncFixture {
protected:
    // Returns void because ASSERT_TRUE can only be used in a function that returns nothing.
    void startEngine()
    {
        manager.StartSyncManager(node());
        ASSERT_TRUE(manager.IsManagerStarted());
    }
};

TEST_F(SyncManagerTest, AFailedStepDropsTheRestOfTheBatchAndTheFinishStillComes)
{
    const QString root = localRoot();
    ScriptedStep::runs = 0;
    // The closed gate keeps the first step running while the other three are queued, so all four
    // belong to one batch. Were it open, the first could finish and end a batch of its own before
    // the second arrived.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    startEngine();
    manager.RegisterSyncAction(new ScriptedStep(node(), root, 0, gate));
    manager.RegisterSyncAction(new ScriptedStep(node(), root, CTvnSyncAction::TVN_SA_FAILURE));
    manager.RegisterSyncAction(new ScriptedStep(node(), root, 0));
    manager.RegisterSyncAction(new ScriptedStep(node(), root, 0));
    // Callbacks cannot change while steps are queued.
    StepRecorder other;
    manager.SetActionCallback(&other);
    gate->store(true);
    ASSERT_TRUE(batches.waitFor(1));
    // The first step succeeds, the second fails, and the last two never run, which makes 2 runs
    // out of 4. In the recorded lines the second number is 0 for the success and 10 for the
    // failure. The recorder offered in mid-batch was refused, so it stays empty.
    EXPECT_EQ(ScriptedStep::runs.load(), 2);
    EXPECT_EQ(steps.lines(), (QStringList{QStringLiteral("0 0 /Sync/s"), QStringLiteral("0 10 /Sync/s")}));
    EXPECT_TRUE(other.lines().isEmpty());
    EXPECT_FALSE(manager.SyncInProgress());
}

TEST_F(SyncManagerTest, RatiosFollowTheStepsAndStopAbortsTheRunningStep)
{
    RecordingSyncDlg dialog;
    // Declared after the dialog, so it is destroyed before it, also when an ASSERT leaves the test
    // early. The engine is stopped first and the pointer cleared second, so nothing still running
    // can reach a dialog that is gone.
    struct Detach {
        CTvnSyncManager& m;
        ~Detach()
        {
            m.StopSyncManager(5000ms);
            m.SetProgressDialog(nullptr);
        }
    } detach{manager};
    manager.SetProgressDialog(&dialog);
    const QString root = localRoot();
    // The whole batch queued before the engine starts.
    for (int i = 0; i < 4; ++i)
        manager.RegisterSyncAction(new ScriptedStep(node(), root, 0));
    // With all four steps known from the start, each finished one adds a quarter: 25%, 50%, 75%,
    // 100%. Had the engine been running while they were queued, the total could have grown between
    // two ratios.
    startEngine();
    ASSERT_TRUE(batches.waitFor(1));
    {
        std::lock_guard lock(dialog.mutex);
        EXPECT_EQ(dialog.ratios, (QStringList{QStringLiteral("25%"), QStringLiteral("50%"), QStringLiteral("75%"), QStringLiteral("100%")}));
    }
    EXPECT_FALSE(dialog.visible.load());

    auto gate = std::make_shared<std::atomic<bool>>(false);
    // The first batch has already raised the count, so the wait below looks for a rise above this
    // value, not above 0.
    const int ran = ScriptedStep::runs.load();
    manager.RegisterSyncAction(new ScriptedStep(node(), root, 0, gate));
    manager.RegisterSyncAction(new ScriptedStep(node(), root, 0));
    ASSERT_TRUE(testsupport::eventually([&] { return dialog.visible.load(); }, 60s));
    // The first step running (on its path, the second waits for it).
    ASSERT_TRUE(testsupport::eventually([&] { return ScriptedStep::runs.load() > ran; }, 60s));
    // The gate is never opened in this test, so the running step can end only through its abort
    // check. It is then reported with 100 as its second number. The batch count goes on from the
    // first batch, hence the wait for 2.
    manager.StopSync();
    ASSERT_TRUE(batches.waitFor(2));
    EXPECT_TRUE(steps.lines().contains(QStringLiteral("0 100 /Sync/s")));
    EXPECT_FALSE(manager.SyncInProgress());
}

TEST_F(SyncManagerTest, ASyncAskedDuringAnotherBatchWaitsAndIsAskedForAgainAfterIt)
{
    ControlWindow control;
    manager.SetControlWindow(&control);
    const QString root = localRoot();
    startEngine();
    ScriptedStep::runs = 0;
    auto gate = std::make_shared<std::atomic<bool>>(false);
    manager.RegisterSyncAction(new ScriptedStep(node(), root, 0, gate));
    ASSERT_TRUE(testsupport::eventually([&] { return ScriptedStep::runs.load() > 0; }, 60s));

    // A second node with its own title, so that its request can be told from one for the fixture's
    // node.
    auto other = std::make_shared<CTvnNode>(1, 9, QString(), QString(), QStringLiteral("o@example.com"), QStringLiteral("pw"),
                                            QStringLiteral("/"), QStringLiteral("/Sync/"), title() + QStringLiteral(" other"),
                                            0, 4, 48, 48, 0, 0, 0, 0);
    ASSERT_TRUE(nodes.AddNode(other));
    // Asked twice on purpose: both calls answer false, yet the snapshot below holds the title
    // once, so a waiting node is not queued a second time.
    EXPECT_FALSE(manager.StartSync(other.get(), QString(), false));
    EXPECT_FALSE(manager.StartSync(other.get(), QString(), false));
    // The node being synchronised is not queued again.
    EXPECT_FALSE(manager.StartSync(node(), QString(), false));
    EXPECT_EQ(manager.PendingSnapshot(), std::vector<QString>{other->GetTitle()});

    gate->store(true);
    ASSERT_TRUE(batches.waitFor(1));
    // The waiting sync is not run by the manager itself: once the batch is over it is posted to
    // the control window. The part after the bar is empty because StartSync was given an empty
    // sub-path.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !control.requests.isEmpty(); }, 60s));
    EXPECT_EQ(control.requests, QStringList{other->GetTitle() + QStringLiteral("|")});
}

TEST_F(SyncManagerTest, AChangedLocalFolderAsksForASyncOfItsRemoteTwin)
{
    ControlWindow control;
    manager.SetControlWindow(&control);
    const QString root = localRoot();
    // Three forms of a changed folder. Below the root, a/b becomes /Sync/a/b/ with a closing
    // slash. The root without its closing slash, and the node's folder above it, both ask for the
    // whole sync with an empty sub-path. The last two give equal requests and are still posted
    // separately. No engine is started for this.
    manager.OnSyncRootDirectoryChanged(title(), root + QStringLiteral("a/b"));
    manager.OnSyncRootDirectoryChanged(title(), root.chopped(1));
    manager.OnSyncRootDirectoryChanged(title(), QDir::homePath() + QStringLiteral("/Velmora/") + title());
    ASSERT_TRUE(testsupport::pumpUntil([&] { return control.requests.size() == 3; }, 60s));
    EXPECT_EQ(control.requests, (QStringList{title() + QStringLiteral("|/Sync/a/b/"), title() + QStringLiteral("|"),
                                             title() + QStringLiteral("|")}));
}

// The whole chain: a file written into the local sync folder reaches the host as a
// sync request of its folder.
TEST_F(SyncManagerTest, ALocalWriteReachesTheHostThroughTheRootMonitor)
{
    ControlWindow control;
    manager.SetControlWindow(&control);
    manager.SetRootMonitorQuietPeriod(300ms);
    // Made before the engine starts, so the folder is already there when the monitor sets its
    // watches.
    localMkdir(QStringLiteral("docs"));
    startEngine();
    ASSERT_TRUE(manager.HasSyncRootMonitor(title()));
    // The monitor sets its watches on a thread of its own, and inotify does not report what
    // happened before a watch was set. The pause gives the watch on docs time to be in place
    // before the write.
    std::this_thread::sleep_for(100ms);
    localWrite(QStringLiteral("docs/new.txt"), "new", serviceTime(2029, 1, 1, 0, 0, 0));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !control.requests.isEmpty(); }, 60s));
    EXPECT_EQ(control.requests.first(), title() + QStringLiteral("|/Sync/docs/"));
}

TEST_F(SyncManagerTest, LocalSyncFoldersAndQueries)
{
    const QString parent = CTvnSyncManager::GetLocalSyncParent(title(), false);
    EXPECT_EQ(parent, QDir::homePath() + QStringLiteral("/Velmora/") + title());
    EXPECT_EQ(manager.GetLocalSyncRoot(node(), false), parent + QStringLiteral("/Sync/"));
    // Titles never leave the product folder.
    EXPECT_EQ(CTvnSyncManager::GetLocalSyncParent(QStringLiteral("../x"), false),
              QDir::homePath() + QStringLiteral("/Velmora/.._x"));
    // In "../x" the slash becomes an underscore, which leaves one harmless folder name. A bare
    // ".." has no slash to replace and would name the folder above, so it gives an empty path
    // instead.
    EXPECT_TRUE(CTvnSyncManager::GetLocalSyncParent(QStringLiteral(".."), false).isEmpty());

    struct Case {
        const char* root;
        const char* sync;
        const char* expected; // below the parent; nullptr: empty
    };
    // Only the last part of the sync folder is used locally: /Photos/2020/ becomes /2020/ below
    // the parent. A sync folder of "/" with a root of "/a/" lies outside that root and gives an
    // empty path.
    const Case cases[] = {{"/", "/", "/"}, {"/", "/Photos/2020/", "/2020/"}, {"/", "/Sync/", "/Sync/"}, {"/a/", "/", nullptr}};
    for (const Case& c : cases) {
        CTvnNode n(1, 9, QString(), QString(), QStringLiteral("l"), QStringLiteral("p"), QString::fromLatin1(c.root),
                   QString::fromLatin1(c.sync), title(), 0, 4, 48, 48, 0, 0, 0, 0);
        EXPECT_EQ(manager.GetLocalSyncRoot(&n, false), c.expected ? parent + QString::fromLatin1(c.expected) : QString()) << c.sync;
    }
    // The node's folder is /sync/ in lower case. Comparing with the node's own folder ignores case
    // and the closing slash, so /Sync matches. The default check accepts exactly /Sync and refuses
    // /sync, even though that is how this node spells it.
    CTvnNode lower(1, 9, QString(), QString(), QStringLiteral("l"), QStringLiteral("p"), QStringLiteral("/"),
                   QStringLiteral("/sync/"), title(), 0, 4, 48, 48, 0, 0, 0, 0);
    EXPECT_TRUE(manager.IsRemoteSyncFolder(&lower, QStringLiteral("/Sync"), QString()));
    EXPECT_FALSE(manager.IsRemoteSyncFolderDefault(&lower, QStringLiteral("/sync"), QString()));
    EXPECT_TRUE(manager.IsRemoteSyncFolderDefault(&lower, QStringLiteral("/Sync"), QString()));
    EXPECT_TRUE(manager.IsWithinRemoteSyncFolder(node(), QStringLiteral("/Sync/a/b")));
    // /Syncx begins with the same letters but is a sibling, so a plain prefix test would be wrong
    // here.
    EXPECT_FALSE(manager.IsWithinRemoteSyncFolder(node(), QStringLiteral("/Syncx")));

    localWrite(QStringLiteral("f.txt"), "abc", serviceTime(2029, 1, 1, 0, 0, 0));
    localMkdir(QStringLiteral("d"));
    // The folder holds one file and one subfolder, so 2 items match and 3 do not. A folder that
    // does not exist is not up to date even when 0 items are expected.
    EXPECT_TRUE(manager.IsFolderUpToDate(node(), QStringLiteral("/Sync/"), 2));
    EXPECT_FALSE(manager.IsFolderUpToDate(node(), QStringLiteral("/Sync/"), 3));
    EXPECT_FALSE(manager.IsFolderUpToDate(node(), QStringLiteral("/Sync/none/"), 0));
    // A folder reached through a link is not the sync's: never read as up to date.
    const QString outside = parent + QStringLiteral("/outside");
    // The inner folder exists and is empty, so the expected count of 0 would match if the link
    // were followed.
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/inner")));
    ASSERT_TRUE(QFile::link(outside, localPath(QStringLiteral("l"))));
    EXPECT_FALSE(manager.IsFolderUpToDate(node(), QStringLiteral("/Sync/l/inner/"), 0));
    // Size and time both fit the file written above: 3 bytes for "abc" and the same second. The
    // other entry differs by one second only, which is enough to make the file out of date.
    CTvnFile same(QStringLiteral("/Sync/f.txt"), false, QString(), QStringLiteral("2029/01/01 00:00:00"), 3, 0u);
    CTvnFile other(QStringLiteral("/Sync/f.txt"), false, QString(), QStringLiteral("2029/01/01 00:00:01"), 3, 0u);
    EXPECT_TRUE(manager.IsFileUpToDate(node(), &same));
    EXPECT_FALSE(manager.IsFileUpToDate(node(), &other));
}

TEST_F(SyncManagerTest, RenameAndRemoveOfANodesLocalFolder)
{
    const QString root = localRoot();
    localWrite(QStringLiteral("kept.txt"), "kept", serviceTime(2029, 1, 1, 0, 0, 0));
    const QString newTitle = title() + QStringLiteral(" renamed");
    // The target name is taken beforehand, so the rename has to move this folder to the same name
    // with " (2)" before the node's folder can take its place.
    QDir().mkpath(CTvnSyncManager::GetLocalSyncParent(newTitle, false));
    // The new title comes first, the old one second.
    ASSERT_TRUE(manager.RenameLocalSyncFolder(newTitle, title()));
    EXPECT_TRUE(QFile::exists(CTvnSyncManager::GetLocalSyncParent(newTitle, false) + QStringLiteral("/Sync/kept.txt")));
    EXPECT_TRUE(QFileInfo(CTvnSyncManager::GetLocalSyncParent(newTitle, false) + QStringLiteral(" (2)")).isDir())
        << "the folder in the way moved aside";
    EXPECT_FALSE(QFileInfo::exists(CTvnSyncManager::GetLocalSyncParent(title(), false)));
    EXPECT_TRUE(manager.RecycleLocalSyncFolder(newTitle, false));
    EXPECT_TRUE(QFileInfo(CTvnSyncManager::GetLocalSyncParent(newTitle, false)).isDir());
}

} // namespace

namespace {

// A change made while the node's own batch runs is asked for once the batch is over.
TEST_F(SyncManagerTest, ALocalChangeDuringTheBatchIsAskedForAfterIt)
{
    ControlWindow control;
    manager.SetControlWindow(&control);
    manager.SetRootMonitorQuietPeriod(300ms);
    const QString root = localRoot();
    // The root monitor watches the node's folder and each folder below it, one by
    // one, on a thread of its own: every watch is awaited.
    const int watches = inotifyWatches() + foldersIn(CTvnSyncManager::GetLocalSyncParent(title(), false));
    startEngine();
    ASSERT_TRUE(testsupport::eventually([&] { return inotifyWatches() >= watches; }, 60s));
    ScriptedStep::runs = 0;
    auto gate = std::make_shared<std::atomic<bool>>(false);
    manager.RegisterSyncAction(new ScriptedStep(node(), root, 0, gate));
    ASSERT_TRUE(testsupport::eventually([&] { return ScriptedStep::runs.load() > 0; }, 60s));
    localWrite(QStringLiteral("during.txt"), "during", serviceTime(2029, 1, 1, 0, 0, 0));
    // Twice the quiet period of 300ms, so a request that was not held back would have been posted
    // by now. Handling the events then delivers it, which is what makes the empty list below a
    // proof.
    std::this_thread::sleep_for(600ms);
    QCoreApplication::processEvents();
    EXPECT_TRUE(control.requests.isEmpty()) << "nothing is asked for while the batch runs";
    gate->store(true);
    ASSERT_TRUE(batches.waitFor(1));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !control.requests.isEmpty(); }, 60s));
    // The file lies directly in the sync folder, so the request has an empty sub-path.
    EXPECT_EQ(control.requests.first(), title() + QStringLiteral("|"));
}

// A node whose local sync folder vanished is repaired only when the user says so.
TEST_F(SyncManagerTest, AMissingLocalSyncFolderIsRepairedOnlyWhenTheUserAgrees)
{
    remoteWrite(QStringLiteral("a.txt"), "a", serviceTime(2029, 1, 1, 0, 0, 0));
    ASSERT_TRUE(syncOnce());
    // Stopped before the folder is removed, so the fixture's engine does not take the removal for
    // a local change to sync. The two managers below then meet the missing folder at their start.
    manager.StopSyncManager(5000ms);
    QDir(CTvnSyncManager::GetLocalSyncParent(title(), false)).removeRecursively();

    {
        CTvnSyncManager refused;
        refused.SetNodeList(&nodes);
        QStringList asked;
        // Set before the start, because the question is asked during StartSyncManager: the count
        // is checked straight after that call. A refusal leaves the node without a root monitor,
        // makes no folder and keeps the remote file.
        refused.SetQuestionHook([&](const QString& text) { asked << text; return false; });
        refused.StartSyncManager();
        EXPECT_EQ(asked.size(), 1);
        EXPECT_FALSE(refused.HasSyncRootMonitor(title()));
        EXPECT_FALSE(QFileInfo::exists(manager.GetLocalSyncRoot(node(), false)));
        EXPECT_TRUE(tree().exists(QStringLiteral("/Sync/a.txt")));
        refused.StopSyncManager(5000ms);
    }
    {
        CTvnSyncManager repaired;
        repaired.SetNodeList(&nodes);
        BatchWatcher done;
        // The repair queues its batch from within the start, so the watcher has to be in place
        // before it.
        repaired.SetOperationCallback(&done);
        repaired.SetQuestionHook([](const QString&) { return true; });
        repaired.StartSyncManager();
        ASSERT_TRUE(done.waitFor(1));
        // The cache was dropped first, so the empty new folder deleted nothing remotely.
        EXPECT_TRUE(tree().exists(QStringLiteral("/Sync/a.txt")));
        EXPECT_EQ(localRead(QStringLiteral("a.txt")), QByteArray("a"));
        repaired.StopSyncManager(5000ms);
    }
}

// The local sync folder emptied (`rm -rf`, then made again) would send every remote
// item to the trash: the question comes first, on the control window's thread while
// the sync waits. Yes empties the remote side; No keeps it and fills the local
// folder again. A local side that still holds one item is not asked about.
TEST_F(SyncManagerTest, EmptyingTheLocalSyncFolderAsksBeforeEmptyingTheRemoteOne)
{
    // Each case builds the same remote tree again, since the one before may have emptied it. With
    // a.txt left in place, the missing docs folder is taken as an ordinary deletion, so the remote
    // side ends with a.txt alone and no question.
    const struct {
        const char* what;
        const char* kept; // left in the local folder, or nullptr
        std::optional<QMessageBox::StandardButton> answer; // none: no question
        bool remoteEmptied;
    } cases[] = {
        {"No: kept and downloaded again", nullptr, QMessageBox::No, false},
        {"one item left: nothing asked", "a.txt", std::nullopt, false},
        {"Yes: emptied", nullptr, QMessageBox::Yes, true},
    };
    const QDateTime t = serviceTime(2029, 1, 1, 0, 0, 0);
    ControlWindow control;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        remoteWrite(QStringLiteral("a.txt"), "a", t);
        remoteMkdir(QStringLiteral("docs"));
        remoteWrite(QStringLiteral("docs/b.txt"), "b", t);
        ASSERT_TRUE(syncOnce());
        ASSERT_EQ(localTree(), remoteTree());
        const Tree before = remoteTree();
        // (Its root monitor is made again, watching the new folder, when the sync starts.)
        manager.RemoveSyncRootMonitor(title());
        // Read before the folder goes and written back with the same bytes and time, so that the
        // kept file looks unchanged to the sync.
        const QByteArray kept = c.kept ? localRead(QString::fromLatin1(c.kept)) : QByteArray();
        ASSERT_TRUE(QDir(localRoot()).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(localRoot()));
        if (c.kept)
            localWrite(QString::fromLatin1(c.kept), kept, t);

        QStringList asked;
        QTimer answering;
        // The message box is modal and blocks its caller, but its own event loop keeps timers on
        // this thread running, so the click comes from here. A box in the case that expects none
        // is answered No: it is recorded and fails the check below instead of hanging the test.
        QObject::connect(&answering, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                asked << box->text();
                box->button(c.answer.value_or(QMessageBox::No))->click();
            }
        });
        answering.start(5);
        manager.SetControlWindow(&control);
        // Read after the preparing sync and before the start, so only the batch of this sync can
        // end the wait.
        const int finished = batches.finished();
        ASSERT_TRUE(manager.StartSync(node(), QString(), false));
        ASSERT_TRUE(testsupport::pumpUntil([&] { return batches.finished() > finished; }, 60s));
        manager.SetControlWindow(nullptr);

        if (c.answer)
            EXPECT_EQ(asked, QStringList{CoreStrings::text(2110).replace(QLatin1String("%s"), QDir::cleanPath(localRoot()))});
        else
            EXPECT_TRUE(asked.isEmpty()) << asked.join(u'\n').toStdString();
        if (c.remoteEmptied) {
            EXPECT_TRUE(remoteTree().empty()) << remoteTree();
        } else if (c.kept) {
            EXPECT_EQ(remoteTree(), (Tree{{QString::fromLatin1(c.kept), Entry{false, kept}}}));
        } else {
            EXPECT_EQ(remoteTree(), before);
        }
        EXPECT_EQ(localTree(), remoteTree());
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        // At rest: the next sync asks nothing and changes nothing.
        asked.clear();
        const int changing = changingRequests();
        ASSERT_TRUE(syncOnce());
        EXPECT_TRUE(asked.isEmpty());
        EXPECT_EQ(changingRequests(), changing);
    }
}

} // namespace

namespace {

// Ignores every notice; it is needed only because a push monitor is made when a receiver is set.
class NoNotices : public INotificationMonitorCallback {
public:
    void OnNotifyMonitorRegisterError(const QString&) override {}
    void OnNotifyMonitorConnected(const QString&) override {}
    void OnNotifyMonitorConnectError(const QString&) override {}
    void OnNotifyMonitorDisconnected(const QString&) override {}
    void OnNotifyMonotorNotificationSync(const QString&, const QString&, const QString&, int, int) override {}
    void OnNotifyMonitorNotificationNotify(const QString&, const QString&, const QString&, int, int) override {}
};

// One push-notification monitor per online-disk node, only with a receiver for its
// notices; removing the node's monitors leaves none.
TEST_F(SyncManagerTest, PushMonitorsFollowTheNodes)
{
    // Registrations go to a closed loopback port: they fail at once, nothing leaves the machine.
    testsupport::ScopedEnvVar pushHost("VELMORA_PUSH_HOST", "127.0.0.1:1");
    startEngine();
    // The fixture's manager has no receiver at this point, so starting it makes no push monitor.
    EXPECT_FALSE(manager.HasTvnNotifyMonitor(title()));
    manager.StopSyncManager(5000ms);

    CTvnSyncManager withReceiver;
    NoNotices notices;
    withReceiver.SetNodeList(&nodes);
    // The receiver has to be known before the start, which is when the node's monitors are made.
    withReceiver.SetNotificationMonitorCallback(&notices);
    withReceiver.StartSyncManager(node());
    EXPECT_TRUE(withReceiver.HasTvnNotifyMonitor(title()));
    EXPECT_TRUE(withReceiver.HasSyncRootMonitor(title()));
    withReceiver.RemoveTvnNotifyMonitor(title(), 0);
    withReceiver.RemoveSyncRootMonitor(title());
    EXPECT_FALSE(withReceiver.HasTvnNotifyMonitor(title()));
    EXPECT_FALSE(withReceiver.HasSyncRootMonitor(title()));
    // A monitor can also be added by hand after its removal, and stopping the manager drops that
    // one as well.
    withReceiver.AddTvnNotifyMonitor(node(), false);
    EXPECT_TRUE(withReceiver.HasTvnNotifyMonitor(title()));
    withReceiver.StopSyncManager(5000ms);
    EXPECT_FALSE(withReceiver.HasTvnNotifyMonitor(title()));
}

} // namespace
