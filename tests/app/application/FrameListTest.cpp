/*
 * Drives the top-level frame list by itself, then the application object built on it, with
 * recording doubles for the shell frames, the online queue, the sync control, the frame factory
 * and the tray. Most application tests call an engine callback from a short-lived std::thread,
 * join it and then pump the event queue. What is true before the pump happened inside the call;
 * what appears after it was posted to the main thread. AppFixture holds the shared state: nodes,
 * settings, doubles, recorded questions and the answer given to them. The last test replaces the
 * recording queue with a real one on a real online manager.
 */
#include "AppTestSupport.h"
#include "support/AppDoubles.h"
#include "support/TestHelpers.h"
#include "support/StubProgram.h"

#include "app/application/AppMessages.h"
#include "app/application/AppOnlineQueue.h"
#include "app/application/AppSyncControl.h"
#include "app/application/TvnOnlineManager.h"
#include "app/application/FenwoldApp.h"
#include "core/actions/TvnFileMonitor.h"
#include "core/actions/TvnSyncManager.h"
#include "core/foundation/TvnDiskOemInfo.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/res/CoreStrings.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>

#include <atomic>
#include <thread>

#include <unistd.h>

using testsupport::FakeShellFrame;

using testsupport::pumpEvents;

namespace {

// Builds the text under which a fake frame records a WM_COMMAND with this id. Other messages are
// recorded as "msg:" and their number, so an expected list can mix both forms.
QString cmd(int id)
{
    return QStringLiteral("cmd:%1").arg(id);
}

TEST(FrameList, MainWindowFollowsRegistrationAndClosing)
{
    CTvnMultiTopApp frames;
    // Constructing a frame enters it in the list, and the first one becomes the main window. The
    // test does not delete a and b, which leave through a posted close; c is not closed, so the
    // test deletes it.
    auto* a = new FakeShellFrame(frames);
    auto* b = new FakeShellFrame(frames);
    auto* c = new FakeShellFrame(frames);
    EXPECT_EQ(frames.GetMainFrame(), a);
    EXPECT_EQ(frames.GetTopLevelFrameCount(), 3);

    // Closing the main window among three: the first remaining frame takes over.
    platform::postClose(a);
    pumpEvents();
    EXPECT_EQ(frames.GetMainFrame(), b);
    EXPECT_EQ(frames.GetTopLevelFrameCount(), 2);

    // Closing another frame leaves the main window alone.
    frames.SetMainFrame(c);
    platform::postClose(b);
    pumpEvents();
    EXPECT_EQ(frames.GetMainFrame(), c);
    delete c;
    // Destroying a frame takes it out of the list too, and once the last one has gone the main
    // window is null instead of a dangling pointer.
    EXPECT_EQ(frames.GetMainFrame(), nullptr);
    EXPECT_EQ(frames.GetTopLevelFrameCount(), 0);
}

// The answer is true for exactly one constellation: two frames, one of them hidden. One visible
// frame alone does not count, nor do two visible ones.
TEST(FrameList, SingleVisibleFrameOnlyWithTwoFramesOneHidden)
{
    CTvnMultiTopApp frames;
    auto a = std::make_unique<FakeShellFrame>(frames);
    EXPECT_FALSE(frames.IsSingleVisibleFrame());
    auto b = std::make_unique<FakeShellFrame>(frames, QString(), false);
    EXPECT_TRUE(frames.IsSingleVisibleFrame());
    b->ShowFrame(true);
    EXPECT_FALSE(frames.IsSingleVisibleFrame());
    b->ShowFrame(false);
    // Now a is visible while b and c are hidden. There is still just one visible frame, but the
    // list has three entries, so the answer is false.
    auto c = std::make_unique<FakeShellFrame>(frames, QString(), false);
    EXPECT_FALSE(frames.IsSingleVisibleFrame());
}

TEST(FrameList, PostAndSendReachEveryFrameFromAnyThread)
{
    CTvnMultiTopApp frames;
    auto a = std::make_unique<FakeShellFrame>(frames);
    auto b = std::make_unique<FakeShellFrame>(frames);
    frames.PostMessageToAllFrames(WM_TVN_FILESEARCH_START, 0, 0);
    frames.PostMessageToAllFrames(platform::WM_COMMAND, ID_TVN_REFRESH, 0);
    EXPECT_TRUE(a->received().empty()); // posted, not yet handled
    pumpEvents();
    // Each frame gets its own copy of both posts, in the order they were posted.
    const std::vector<QString> expected{QStringLiteral("msg:%1").arg(WM_TVN_FILESEARCH_START), cmd(ID_TVN_REFRESH)};
    EXPECT_EQ(a->received(), expected);
    EXPECT_EQ(b->received(), expected);

    // Sent on the GUI thread: handled before the call returns.
    frames.SendMessageToAllFrames(WM_TVN_FILESEARCH_FINISH, 0, 0);
    EXPECT_EQ(a->received().size(), 3u);
    // From another thread a send is posted (nobody waits on the frames).
    std::thread([&] { frames.SendMessageToAllFrames(platform::WM_COMMAND, ID_TVN_SYNC_FINISHED, 0); }).join();
    // b holds the two posts and the first send, which makes 3. The fourth message is still waiting
    // in the queue although the sending thread has ended, and the pump below brings it.
    EXPECT_EQ(b->received().size(), 3u);
    pumpEvents();
    EXPECT_EQ(b->received().back(), cmd(ID_TVN_SYNC_FINISHED));
}

// Delivering a message may run code that registers another frame in the same list. If the send
// kept a plain lock on the list during delivery, that registration would wait for itself.
TEST(FrameList, FrameAddedInsideASendDoesNotDeadlock)
{
    CTvnMultiTopApp frames;
    std::vector<std::unique_ptr<FakeShellFrame>> extra;
    struct Adding : FakeShellFrame {
        using FakeShellFrame::FakeShellFrame;
        std::function<void()> onEvent;
        bool event(QEvent* e) override
        {
            // The callback runs before the base class handles the event, so the new frame is
            // registered while the send is still under way.
            if (onEvent)
                onEvent();
            return FakeShellFrame::event(e);
        }
    };
    auto a = std::make_unique<Adding>(frames);
    a->onEvent = [&] { extra.push_back(std::make_unique<FakeShellFrame>(frames)); };
    frames.SendMessageToAllFrames(WM_TVN_FILESEARCH_START, 0, 0);
    // The send delivers one event to a, which adds one frame: 1 + 1 = 2. A second delivery to a
    // would have made it 3.
    EXPECT_EQ(frames.GetTopLevelFrameCount(), 2);
    EXPECT_TRUE(extra.front()->received().empty()); // not in the copy being sent to
    // Any later event reaching a would add another frame, so the callback is taken away before the
    // objects are torn down.
    a->onEvent = nullptr;
}

// Closing one frame can destroy another that the walk has yet to visit. The walk therefore has to
// find out whether a frame is still listed before it touches it; here d would be a dangling
// pointer.
TEST(FrameList, CloseOtherFramesToleratesFramesLeaving)
{
    CTvnMultiTopApp frames;
    auto* main = new FakeShellFrame(frames);
    auto* b = new FakeShellFrame(frames);
    auto* c = new FakeShellFrame(frames);
    auto* d = new FakeShellFrame(frames);
    // Closing b takes d with it (d leaves the list before the walk reaches it).
    b->onClose = [d](FakeShellFrame*) { delete d; };
    frames.CloseOtherFrames();
    // No events are pumped before this check, so the other frames have left the list by the time
    // the call returns. Only the main window, the first frame registered, remains.
    EXPECT_EQ(frames.GetTopLevelFrameCount(), 1);
    EXPECT_EQ(frames.GetMainFrame(), main);
    (void)c;
    delete main;
}

// The title is compared as a whole: "Disk (2)" begins with "Disk" but gets nothing, and neither
// does the frame without a title. Two frames showing the same node are both told.
TEST(FrameList, RefreshReachesOnlyTheFramesOfThatNode)
{
    CTvnMultiTopApp frames;
    auto a = std::make_unique<FakeShellFrame>(frames, QStringLiteral("Disk"));
    auto b = std::make_unique<FakeShellFrame>(frames, QStringLiteral("Disk"));
    auto c = std::make_unique<FakeShellFrame>(frames, QStringLiteral("Disk (2)"));
    auto d = std::make_unique<FakeShellFrame>(frames);
    std::thread([&] { frames.PostCommandToNodeFrames(QStringLiteral("Disk"), ID_TVN_REFRESH); }).join();
    pumpEvents();
    EXPECT_EQ(a->received(), std::vector<QString>{cmd(ID_TVN_REFRESH)});
    EXPECT_EQ(b->received(), std::vector<QString>{cmd(ID_TVN_REFRESH)});
    EXPECT_TRUE(c->received().empty());
    EXPECT_TRUE(d->received().empty());
}

// The application object with doubles around it.
class AppFixture : public apptest::DataFolderTest {
protected:
    // The application gets plain pointers to the doubles, so they have to stay alive as long as it
    // does. The base class is set up first, so that the application object is created with the
    // test's data folder in place.
    void SetUp() override
    {
        apptest::DataFolderTest::SetUp();
        app = std::make_unique<CFenwoldApp>();
        app->SetNodeList(&nodes);
        app->SetShellSettings(&settings);
        app->SetOnlineQueue(&online);
        app->SetSyncControl(&sync);
        factory = std::make_unique<testsupport::FakeShellFrameFactory>(*app);
        app->SetFrameFactory(factory.get());
        // The tray backend itself is handed over to the control window. The record shared with it
        // stays here, so that tests can read the tray calls afterwards.
        tray = std::make_shared<testsupport::FakeTrayBackend::Shared>();
        app->CreateControlWindow(std::make_unique<testsupport::FakeTrayBackend>(tray));
        // Questions are answered without a dialog: the text is kept and the current value of
        // answer is returned. A test can thus also prove that nothing was asked.
        app->SetQuestionHook([this](const QString& text) {
            questions.push_back(text);
            return answer;
        });
    }
    // Frames are registered in the application's list, so they go before the application does.
    // First come those the fixture owns, then those still listed, which the factory made and
    // nobody else deletes. The factory outlives the application, which holds a pointer to it.
    void TearDown() override
    {
        frames.clear();
        for (ITvnShellFrame* frame : app->GetFrames()) // made by the factory
            delete static_cast<FakeShellFrame*>(frame);
        app.reset();
        factory.reset();
        nodes.RemoveAllNodes();
        apptest::DataFolderTest::TearDown();
    }
    // Only type, device and title vary between the tests. Type 1 with device 9 is the online disk,
    // 1 with 6 a computer, 2 with 0 a shared folder. The result is what the node list returns, so
    // callers check it before they dereference it.
    std::shared_ptr<CTvnNode> addNode(int type, int device, const QString& title)
    {
        return nodes.AddNode(std::make_shared<CTvnNode>(type, device, QStringLiteral("https://h"), QString(),
                                                        QStringLiteral("ann"), QString(), QStringLiteral("/"),
                                                        QStringLiteral("/"), title, 0, 4, 48, 48,
                                                        CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0));
    }
    // The fixture owns the frame, and the returned pointer holds until TearDown. Such a frame must
    // not be deleted by a test as well.
    FakeShellFrame* addFrame(const QString& title = {}, bool visible = true)
    {
        frames.push_back(std::make_unique<FakeShellFrame>(*app, title, visible));
        return frames.back().get();
    }

    CTvnNodeList nodes;
    CTvnShellSettings settings;
    testsupport::RecordingOnlineQueue online;
    testsupport::FakeSyncControl sync;
    std::unique_ptr<CFenwoldApp> app;
    std::unique_ptr<testsupport::FakeShellFrameFactory> factory;
    CTvnMultiTopApp viewFrames; // views are no top-level frames
    // Shared with the backend inside the control window; its calls list shows the balloons.
    std::shared_ptr<testsupport::FakeTrayBackend::Shared> tray;
    std::vector<std::unique_ptr<FakeShellFrame>> frames;
    std::vector<QString> questions;
    bool answer = true;
};

// Counts its releases.
class CountingMonitor : public CTvnFileMonitor {
public:
    CountingMonitor() : CTvnFileMonitor(QStringLiteral("/tmp/a.txt"), QStringLiteral("/a.txt"), nullptr, 0) {}
    // The count goes up before the base class does its own release, so the real behaviour is kept.
    void Release() override
    {
        ++releases;
        CTvnFileMonitor::Release();
    }
    // Atomic because the release and the reading of the count may happen on different threads.
    std::atomic<int> releases{0};
};

// The engine's records live on the worker's stack or belong to the caller, while the frames handle
// the messages later. The messages therefore have to carry copies of their own, and each frame has
// to get one.
TEST_F(AppFixture, OnlineReportsArePostedAsOwnedCopiesToEveryFrame)
{
    FakeShellFrame* a = addFrame();
    FakeShellFrame* b = addFrame();
    std::vector<QString> seen;
    // Asking a message for a payload of another type yields null, so each message matches one of
    // the three branches. Only a has this handler, so seen gets one entry for a report although b
    // receives it too.
    a->onMessage = [&](const platform::WindowMessage& m) {
        if (const NodeOnlineStatus* status = m.value<NodeOnlineStatus>())
            seen.push_back(QStringLiteral("%1=%2").arg(status->title).arg(status->state));
        if (const NodeStorageSize* size = m.value<NodeStorageSize>())
            seen.push_back(QStringLiteral("%1:%2").arg(size->title).arg(size->storage.m_maxSize));
        if (m.value<CTvnDiskOemInfo>())
            seen.push_back(QStringLiteral("oem"));
    };
    CTvnStorageInfo storage;
    storage.m_maxSize = 10;
    // Four reports are made but three messages are expected: the storage report with a null record
    // posts nothing. The info object is gone when the thread ends, before any frame has looked at
    // its message.
    std::thread([&] {
        app->OnTvnNodeOnlineStatusChanged(QStringLiteral("Disk"), 2);
        app->OnTvnNodeCheckStorage(QStringLiteral("Disk"), &storage);
        app->OnTvnNodeCheckStorage(QStringLiteral("Disk"), nullptr);
        CTvnDiskOemInfo info;
        info.m_bEnablePasswordChange = true;
        app->OnTvnNodeCheckOemInfo(&info);
    }).join();
    // The client options are kept for the windows that read them.
    EXPECT_TRUE(settings.GetEnablePasswordChange());
    // The settings were checked before this line, so the option is stored within the call and does
    // not depend on a frame handling the message.
    pumpEvents();
    const std::vector<QString> expected{QStringLiteral("msg:%1").arg(WM_TVN_NODE_ONLINE_STATUS),
                                        QStringLiteral("msg:%1").arg(WM_TVN_NODE_STORAGE_SIZE),
                                        QStringLiteral("msg:%1").arg(WM_TVN_OEM_INFO)};
    EXPECT_EQ(a->received(), expected);
    EXPECT_EQ(b->received(), expected);
    // The copies outlive the callers' records.
    EXPECT_EQ(seen, (std::vector<QString>{QStringLiteral("Disk=2"), QStringLiteral("Disk:10"), QStringLiteral("oem")}));
}

// Result 3 stands for a failed update and posts nothing; result 0 posts a refresh, and only to the
// frame titled "Disk".
TEST_F(AppFixture, OfflineCacheUpdateRefreshesOnlyThatNodesFramesOnSuccess)
{
    FakeShellFrame* a = addFrame(QStringLiteral("Disk"));
    FakeShellFrame* other = addFrame(QStringLiteral("Pc"));
    app->OnUpdateOfflineCacheActionFinish(QStringLiteral("Disk"), 3);
    pumpEvents();
    EXPECT_TRUE(a->received().empty());
    app->OnUpdateOfflineCacheActionFinish(QStringLiteral("Disk"), 0);
    pumpEvents();
    EXPECT_EQ(a->received(), std::vector<QString>{cmd(ID_TVN_REFRESH)});
    EXPECT_TRUE(other->received().empty());
}

TEST_F(AppFixture, ClosedFileGoesToTheActiveViewOrIsReleased)
{
    // No frame: released at once (on the main thread).
    auto monitor = std::make_shared<CountingMonitor>();
    // The callback comes from a foreign thread. With no frame to give the monitor to, it still has
    // to be released exactly once, or it would stay open.
    std::thread([&] { app->OnFileStatusClosed(monitor); }).join();
    pumpEvents();
    EXPECT_EQ(monitor->releases.load(), 1);

    // A frame with an active view: the view gets it; a view that does not take it
    // leaves it to the message, which releases it when destroyed.
    FakeShellFrame* frame = addFrame();
    // The view is registered in a separate list. In the application's own list it would count as a
    // top-level frame and could receive broadcasts meant for those.
    FakeShellFrame view(viewFrames);
    frame->setActiveView(&view);
    auto second = std::make_shared<CountingMonitor>();
    std::thread([&] { app->OnFileStatusClosedModified(second); }).join();
    pumpEvents();
    EXPECT_EQ(view.received(), std::vector<QString>{QStringLiteral("msg:%1").arg(WM_TVN_FILE_MONITOR_CLOSED_MODIFIED)});
    // Exactly one release: the message gives the monitor up when it is destroyed, and nothing
    // releases it a second time after the view ignored it.
    EXPECT_EQ(second->releases.load(), 1);
}

TEST_F(AppFixture, OpenNewFolderMakesTheNewFrameTheMainWindow)
{
    // Without a main window nothing opens.
    app->OpenNewFolder(QStringLiteral("Disk"), QStringLiteral("/a/"));
    EXPECT_TRUE(factory->made.empty());

    FakeShellFrame* first = addFrame();
    app->OpenNewFolder(QStringLiteral("Disk"), QStringLiteral("/a/"));
    ASSERT_EQ(factory->made.size(), 1u);
    // The factory was given the frame that was the main window at the time of the call. The new
    // frame takes that role afterwards.
    EXPECT_EQ(factory->others.front(), first);
    EXPECT_EQ(app->GetMainFrame(), factory->made[0]);
    EXPECT_EQ(factory->made[0]->calls(), std::vector<QString>{QStringLiteral("folder:Disk:/a/")});

    // The node list is shown and brought forward; a refused folder falls back to it.
    app->OpenNewFolder(QString(), QString());
    // An empty title asks for the node list. "show" follows only here; a folder that opens records
    // no such call.
    EXPECT_EQ(factory->made[1]->calls(), (std::vector<QString>{QStringLiteral("list"), QStringLiteral("show")}));
    EXPECT_EQ(app->GetTopLevelFrameCount(), 3);
}

// The folder is tried first, and on refusal the same frame shows the node list. No second frame is
// made for the fallback.
TEST_F(AppFixture, RefusedFolderFallsBackToTheNodeList)
{
    addFrame();
    factory->refuseFolders = true;
    app->OpenNewFolder(QStringLiteral("Gone"), QStringLiteral("/"));
    ASSERT_EQ(factory->made.size(), 1u);
    EXPECT_EQ(factory->made[0]->calls(), (std::vector<QString>{QStringLiteral("folder:Gone:/"), QStringLiteral("list")}));
    // No frame could be made: nothing changes.
    factory->fail = true;
    ITvnShellFrame* main = app->GetMainFrame();
    app->OpenNewFolder(QString(), QString());
    EXPECT_EQ(app->GetMainFrame(), main);
}

TEST_F(AppFixture, OpenNodeInNewFrameDoesNotBringItForward)
{
    addFrame();
    auto node = addNode(1, 6, QStringLiteral("Pc"));
    ASSERT_TRUE(node);
    app->OpenNodeInNewFrame(*node, QString());
    ASSERT_EQ(factory->made.size(), 1u);
    // The list of calls has no "show", which is the difference from opening the node list. The
    // empty path stays empty in the record, after the second colon.
    EXPECT_EQ(factory->made[0]->calls(), std::vector<QString>{QStringLiteral("folder:Pc:")});
}

// The list counts registrations and does not merge equal ones. a is entered twice, so after the
// first removal one entry is left: a transfer is still running and exit stays disabled. The second
// removal empties the list.
TEST_F(AppFixture, ActiveTransferListAllowsDuplicatesAndRemovesOneEntry)
{
    QObject a;
    QObject b;
    EXPECT_FALSE(app->IsTransferInProgress());
    app->RegisterActiveTransferWindow(&a);
    app->RegisterActiveTransferWindow(&a);
    app->UnregisterActiveTransferWindow(&b); // absent: nothing
    app->UnregisterActiveTransferWindow(&a);
    EXPECT_TRUE(app->IsTransferInProgress());
    EXPECT_FALSE(app->IsExitEnabled());
    app->UnregisterActiveTransferWindow(&a);
    EXPECT_FALSE(app->IsTransferInProgress());
}

// Follows StartNodeSync through its decisions in order: the kind of node, the local folder, then
// the text for the progress window. The recorded calls show how far each request got.
TEST_F(AppFixture, StartNodeSyncRules)
{
    FakeShellFrame* main = addFrame();
    auto disk = addNode(1, 9, QStringLiteral("Disk"));
    auto share = addNode(2, 0, QStringLiteral("Share"));
    auto ticket = addNode(3, 9, QStringLiteral("Ticket"));
    auto pc = addNode(1, 6, QStringLiteral("Pc"));
    ASSERT_TRUE(disk && share && ticket && pc);

    // Only the online disk synchronises; nothing is shown for the others.
    EXPECT_FALSE(app->StartNodeSync(*share, QString(), false, false));
    EXPECT_FALSE(app->StartNodeSync(*ticket, QString(), false, false));
    EXPECT_FALSE(app->StartNodeSync(*pc, QString(), false, false));
    EXPECT_TRUE(sync.calls.empty());
    EXPECT_TRUE(questions.empty());

    // A missing local sync folder: No stops, Yes repairs and starts.
    sync.hasRoot = false;
    answer = false;
    EXPECT_FALSE(app->StartNodeSync(*disk, QString(), false, false));
    // The refusal is final for this request: one question, and neither a repair nor a preparation
    // behind it.
    EXPECT_EQ(questions.size(), 1u);
    EXPECT_TRUE(sync.calls.empty());
    answer = true;
    EXPECT_TRUE(app->StartNodeSync(*disk, QStringLiteral("/Sync/a/"), false, true));
    // The order matters: the folder is repaired before the sync is prepared, and preparing comes
    // before the start. The 1 at the end of the start entry is the last argument, true here; with
    // false it is recorded as 0.
    const std::vector<QString> expected{QStringLiteral("repair:Disk"), QStringLiteral("prepare:Synchronizing \"Disk\" ..."),
                                        QStringLiteral("start:Disk:/Sync/a/:1")};
    EXPECT_EQ(sync.calls, expected);
    EXPECT_EQ(sync.controlWindow, app->GetControlWindow());
    EXPECT_EQ(app->GetControlWindow()->ToolTipText(), QStringLiteral("Velmora\nSynchronizing \"Disk\" ...\n"));
    EXPECT_TRUE(app->GetControlWindow()->IsAnimating());

    // Silent, or with the main window hidden: no progress window; while a sync runs
    // nothing is prepared again.
    sync.calls.clear();
    EXPECT_TRUE(app->StartNodeSync(*disk, QString(), true, false));
    // An empty text means no progress window. As this is the first entry, no repair was needed
    // again after the one above.
    EXPECT_EQ(sync.calls.front(), QStringLiteral("prepare:"));
    sync.calls.clear();
    // A request that is not silent is treated the same once the main window is hidden: its
    // progress text is empty too.
    main->ShowFrame(false);
    EXPECT_TRUE(app->StartNodeSync(*disk, QString(), false, false));
    EXPECT_EQ(sync.calls.front(), QStringLiteral("prepare:"));
    sync.calls.clear();
    // With a sync already running, the request goes straight to the start, which is the only call
    // recorded.
    sync.inProgress = true;
    EXPECT_TRUE(app->StartNodeSync(*disk, QString(), false, false));
    EXPECT_EQ(sync.calls, std::vector<QString>{QStringLiteral("start:Disk::0")});
}

// A node whose sync folder is a link, on the real sync manager: the automatic
// (silent) requests are told once, the user's own Sync command every time, and
// nothing is asked (a link is no missing folder to repair), prepared or started.
TEST_F(AppFixture, ASyncFolderThatIsALinkIsToldOnceAutomaticallyAndAtEveryCommand)
{
    // A visible main window is needed for the requests that are not silent; with a hidden one a
    // progress window would be suppressed anyway.
    addFrame();
    answer = false;
    QStringList informed;
    app->SetInformationHook([&informed](const QString& text) { informed << text; });
    // Linked to a disk not mounted, and to a folder that is there.
    const QString home = QDir::homePath();
    // Both kinds of link are tried: the first target is not created, so that link leads nowhere,
    // while the second is a real folder. The outcome has to be the same, because the link itself
    // is what stops the sync.
    const std::vector<QString> targets{home + QStringLiteral("/not mounted"), home + QStringLiteral("/moved")};
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/moved")));
    ASSERT_TRUE(QDir().mkpath(home + QStringLiteral("/Velmora")));
    for (size_t i = 0; i < targets.size(); ++i) {
        SCOPED_TRACE(targets[i].toStdString());
        // Each round has its own node title and its own manager, so what was already told in the
        // first round cannot silence the second.
        const QString title = QStringLiteral("Linked %1").arg(i);
        auto disk = addNode(1, 9, title);
        const QString link = home + QStringLiteral("/Velmora/") + title;
        ASSERT_EQ(::symlink(QFile::encodeName(targets[i]).constData(), QFile::encodeName(link).constData()), 0);
        CTvnSyncManager manager;
        manager.SetNodeList(&nodes);
        QStringList told;
        manager.SetMessageHook([&told](const QString& text) { told << text; });
        CAppSyncControl control(manager, nullptr, nullptr, nullptr);
        app->SetSyncControl(&control);
        informed.clear();
        // The notice names the link, not its target: the path below the sync folder replaces the
        // placeholder in the core string.
        const QString notice = CoreStrings::text(2513).replace(QLatin1String("%s"), link);

        // Four silent requests give one notice through the manager's own hook. The application's
        // information hook stays unused for them.
        for (int request = 0; request < 4; ++request)
            EXPECT_FALSE(app->StartNodeSync(*disk, QString(), true, false));
        EXPECT_EQ(told, QStringList{notice});
        EXPECT_TRUE(informed.isEmpty());
        // The two commands are told through the application's hook, once each. The manager's list
        // must not grow from them.
        for (int command = 0; command < 2; ++command)
            EXPECT_FALSE(app->StartNodeSync(*disk, QString(), false, false));
        EXPECT_EQ(informed, QStringList({notice, notice}));
        EXPECT_EQ(told, QStringList{notice});
        // The user's commands do not reset the memory of the automatic notice: a further silent
        // request still adds nothing.
        EXPECT_FALSE(app->StartNodeSync(*disk, QString(), true, false));
        EXPECT_EQ(told, QStringList{notice});

        EXPECT_TRUE(questions.empty());
        EXPECT_FALSE(manager.SyncInProgress());
        EXPECT_FALSE(manager.IsManagerStarted());
        EXPECT_FALSE(app->GetControlWindow()->IsAnimating());
        // The link was not replaced by a folder, and nothing was written through it into its
        // target.
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        EXPECT_TRUE(QDir(home + QStringLiteral("/moved")).isEmpty());
        // The control of this round is a local object and ends with the loop body. The application
        // has to point to the fixture's double again before that happens.
        app->SetSyncControl(&sync);
        QFile::remove(link);
    }
}

TEST_F(AppFixture, SyncFinishResetsTheIconAndTellsEveryFrame)
{
    FakeShellFrame* frame = addFrame();
    auto disk = addNode(1, 9, QStringLiteral("Disk"));
    // A silent sync still animates the tray icon; only the progress window is left out.
    ASSERT_TRUE(app->StartNodeSync(*disk, QString(), true, false));
    ASSERT_TRUE(app->GetControlWindow()->IsAnimating());
    std::thread([&] { app->OnSyncOperationFinish(QStringLiteral("Disk")); }).join();
    // Nothing of the window is touched from the engine thread.
    EXPECT_TRUE(app->GetControlWindow()->IsAnimating());
    pumpEvents();
    EXPECT_FALSE(app->GetControlWindow()->IsAnimating());
    EXPECT_TRUE(app->GetControlWindow()->IsRestorePending());
    // The second line with the progress text is gone again, and only the program's name is left.
    EXPECT_EQ(app->GetControlWindow()->ToolTipText(), QStringLiteral("Velmora"));
    EXPECT_EQ(frame->received(), std::vector<QString>{cmd(ID_TVN_SYNC_FINISHED)});
}

// An online disk's storage is asked for after its first answer; other nodes, an
// offline answer and later answers ask nothing.
TEST_F(AppFixture, TheFirstOnlineAnswerOfAnOnlineDiskAsksForItsStorage)
{
    // The node list decides: the title is looked up there to learn the kind of node. "Gone" is not
    // entered on purpose.
    addNode(1, 9, QStringLiteral("Disk"));
    addNode(1, 6, QStringLiteral("Pc"));
    addNode(2, 0, QStringLiteral("Share"));
    std::thread([&] {
        app->OnTvnNodeOnlineStatusChanged(QStringLiteral("Disk"), CTvnNode::TVN_ONLINE_OFFLINE);
        for (const char* title : {"Disk", "Pc", "Share", "Disk", "Gone"})
            app->OnTvnNodeOnlineStatusChanged(QString::fromUtf8(title), CTvnNode::TVN_ONLINE_ONLINE);
    }).join();
    // Of six reports one leads to a request: the first online answer of "Disk". Its offline answer
    // before does not use up that one chance, and its second online answer comes too late. No pump
    // is needed, since the request is queued within the call.
    EXPECT_EQ(online.calls(), std::vector<QString>{QStringLiteral("storage:Disk")});
}

// What the client-options check brings is kept (also for the next start) and
// switches the password reset on; the command opens the reset page.
TEST_F(AppFixture, ClientOptionsAreKeptAndOfferThePasswordReset)
{
    EXPECT_FALSE(app->IsCommandEnabled(ID_PASSWORD_RESET));
    CTvnDiskOemInfo info;
    info.m_strOemInfo = QStringLiteral(R"({"uielements":{"showResetPassLink":true,"urlResetPass":"https://r.example/reset?u=a%20b"}})");
    // Parsing fills the fields from the JSON text and has to come before the report; 200 is its
    // success value.
    ASSERT_EQ(TvnDiskOemInfoParse(&info), 200);
    std::thread([&] { app->OnTvnNodeCheckOemInfo(&info); }).join();
    EXPECT_TRUE(app->IsCommandEnabled(ID_PASSWORD_RESET));
    // A fresh settings object reads the stored value, so this does not merely see what the
    // fixture's object keeps in memory.
    EXPECT_TRUE(CTvnShellSettings(true).GetEnablePasswordReset()) << "stored in the database";
    // A stub takes the place of the desktop's opener and ends with code 0. It has to be in place
    // before the command runs, or a real browser would be started.
    testsupport::StubProgram opener(QStringLiteral("xdg-open"), 0);
    app->OnServiceLink(ID_PASSWORD_RESET);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return opener.ran(); }));
    // The address arrives unchanged: %20 is neither decoded to a blank nor encoded a second time.
    EXPECT_EQ(opener.arguments(), QStringList{QStringLiteral("https://r.example/reset?u=a%20b")});
}

// The Help menu's links: only web addresses are opened; one that no program takes
// is told with its address, which can be copied.
TEST_F(AppFixture, ServiceLinksOpenOnlyWebAddressesAndAFailureIsTold)
{
    CTvnDiskOemInfo info;
    // The position in the array decides the command: the first entry is ID_SERVICE_LINK_FIRST, the
    // second that id plus 1.
    info.m_strOemInfo = QStringLiteral(R"({"uielements":{"extensions":[)"
                                       R"({"title":"Local","url":"file:///etc/passwd"},)"
                                       R"({"title":"Help","url":"https://help.example/start?a=1"}]}})");
    ASSERT_EQ(TvnDiskOemInfoParse(&info), 200);
    std::thread([&] { app->OnTvnNodeCheckOemInfo(&info); }).join();
    // Finds the message box by its object name and visibility. The cast relies on that name being
    // used for dialogs only.
    const auto failures = [] {
        QList<QDialog*> out;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == QLatin1String("linkFailed") && widget->isVisible())
                out << static_cast<QDialog*>(widget);
        return out;
    };

    testsupport::StubProgram opener(QStringLiteral("xdg-open"), 3); // "no program found"
    app->OnServiceLink(ID_SERVICE_LINK_FIRST);
    app->OnServiceLink(ID_SERVICE_LINK_FIRST + 1);
    // The failure is known only after the started program has ended, so the box appears some time
    // after the command returned.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !failures().isEmpty(); }));
    EXPECT_EQ(opener.arguments(), QStringList{QStringLiteral("https://help.example/start?a=1")}) << "file: refused";
    const QList<QDialog*> shown = failures();
    // Two commands but one box: the refused file address is dropped without being told.
    ASSERT_EQ(shown.size(), 1);
    auto* address = shown.front()->findChild<QLineEdit*>(QStringLiteral("address"));
    ASSERT_TRUE(address);
    EXPECT_EQ(address->text(), QStringLiteral("https://help.example/start?a=1"));
    EXPECT_TRUE(address->isReadOnly());
    // The whole address is selected from the start, so it can be copied at once although the field
    // cannot be edited.
    EXPECT_EQ(address->selectedText(), address->text());
    shown.front()->accept();
    // Objects given to deleteLater are not removed until such events are handled. Sending them
    // here makes the closed box go before the next check.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(failures().isEmpty());
}

// A handler may fail long after it started (a browser that gives up after 12 s):
// that is still told, and over the modal dialog open at that moment (the account
// dialog of a property window, whose "Forgot Password?" asked for the page),
// where it can be read and answered.
TEST_F(AppFixture, ALateLinkFailureIsToldOverTheOpenModalDialog)
{
    CTvnDiskOemInfo info;
    info.m_strOemInfo = QStringLiteral(R"({"uielements":{"showResetPassLink":true,"urlResetPass":"https://r.example/reset"}})");
    ASSERT_EQ(TvnDiskOemInfoParse(&info), 200);
    std::thread([&] { app->OnTvnNodeCheckOemInfo(&info); }).join();
    // Durations a quarter of their length: the handler fails after 3 s of the 15
    // the opener is watched.
    platform::ScaledClock clock(4);
    platform::ScopedClock scopedClock(clock);
    // The stub runs for 12 / 4 = 3 real seconds, which the scaled clock counts as 12. That is
    // inside the 15 seconds watched, so its exit code 4 is still noticed.
    testsupport::StubProgram opener(QStringLiteral("xdg-open"), 4, 12 / 4);
    QDialog account;
    // While an application-modal dialog is open, Qt blocks input to windows that do not descend
    // from it. The failure box can be answered only as its child, which the parent check below
    // asserts.
    account.setWindowModality(Qt::ApplicationModal);
    account.show();

    app->OnServiceLink(ID_PASSWORD_RESET);
    QDialog* box = nullptr;
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] {
            for (QWidget* widget : QApplication::allWidgets())
                if (widget->objectName() == QLatin1String("linkFailed") && widget->isVisible())
                    box = static_cast<QDialog*>(widget);
            return box != nullptr;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(opener.arguments(), QStringList{QStringLiteral("https://r.example/reset")});
    EXPECT_EQ(box->parentWidget(), &account);
    EXPECT_TRUE(account.isVisible());
}

TEST_F(AppFixture, QueuersReachTheOnlineEngine)
{
    app->UpdateTvnNodeOnlineStatus();
    app->UpdateTvnNodeOfflineCache(QStringLiteral("A"));
    app->UpdateTvnNodeStorageSize(QStringLiteral("A"));
    app->UpdateTvnNodeOemInfo();
    const std::vector<QString> expected{QStringLiteral("online"), QStringLiteral("cache:A"), QStringLiteral("storage:A"),
                                        QStringLiteral("oem:2000")};
    // The calls are passed on in the order made, each under its own name. The caller gives no
    // number for the last one; the 2000 is added on the way.
    EXPECT_EQ(online.calls(), expected);
}

// The push table: {sync, notify} x global sync x source x suspended.
TEST_F(AppFixture, PushNoticeTable)
{
    // The source of a notice is compared with this computer's name. With an empty name the
    // fallback text has to be used here too, or the cases from this computer would look foreign.
    const QString here = settings.GetComputerNameW().isEmpty() ? QStringLiteral("UNKNOWN PC") : settings.GetComputerNameW();
    struct Case {
        bool syncNotice;
        int global;
        bool fromHere;
        int suspended;
        std::vector<QString> online; // queued online work, in order
        bool refresh;                // ID_TVN_REFRESH to the node's frame (changed elsewhere)
        bool startSync;              // WM_TVN_START_SYNC to the control window
    };
    const QString S = QStringLiteral("storage:Disk");
    const QString C = QStringLiteral("cache:Disk");
    // In this table storage is queued in every row. Refresh and the cache request need a foreign
    // source and either global sync or a notify notice. A sync starts for a foreign source that is
    // not suspended, with either global sync or a sync notice. So {true, 0, false, 0} gives
    // storage and a start but no refresh, while {false, 0, false, 0} gives a refresh and no start.
    const std::vector<Case> cases = {
        {true, 1, true, 0, {S}, false, false},
        {true, 1, false, 0, {S, C}, true, true},
        {true, 1, false, 1, {S, C}, true, false},
        {true, 0, true, 0, {S}, false, false},
        {true, 0, false, 0, {S}, false, true},
        {true, 0, false, 1, {S}, false, false},
        {false, 1, true, 0, {S}, false, false},
        {false, 1, false, 0, {S, C}, true, true},
        {false, 1, false, 1, {S, C}, true, false},
        {false, 0, true, 1, {S}, false, false},
        {false, 0, false, 0, {S, C}, true, false},
        {false, 0, false, 1, {S, C}, true, false},
    };
    auto disk = addNode(1, 9, QStringLiteral("Disk"));
    ASSERT_TRUE(disk);
    FakeShellFrame* frame = addFrame(QStringLiteral("Disk"));
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index++);
        online.clear();
        sync.calls.clear();
        tray->calls.clear();
        // The frame's record cannot be cleared like the others, so the round is judged by how much
        // it grew.
        const size_t before = frame->received().size();
        const QString source = c.fromHere ? here : QStringLiteral("OTHER-PC");
        std::thread([&] {
            if (c.syncNotice)
                app->OnNotifyMonotorNotificationSync(QStringLiteral("Disk"), source, QStringLiteral("changed <b>"), c.global, c.suspended);
            else
                app->OnNotifyMonitorNotificationNotify(QStringLiteral("Disk"), source, QStringLiteral("changed <b>"), c.global, c.suspended);
        }).join();
        // Queued online work is checked before the pump because it happens on the calling thread.
        // The refresh, the balloon and the start pass through the main thread and are checked
        // after it.
        EXPECT_EQ(online.calls(), c.online);
        pumpEvents();
        EXPECT_EQ(frame->received().size() - before, c.refresh ? 1u : 0u);
        const bool started = std::any_of(sync.calls.begin(), sync.calls.end(),
                                         [](const QString& call) { return call.startsWith(QStringLiteral("start:")); });
        EXPECT_EQ(started, c.startSync);
        // The notice comes from outside and is shown with its markup escaped: <b> becomes
        // &lt;b&gt;.
        const bool balloon = std::any_of(tray->calls.begin(), tray->calls.end(), [](const QString& call) {
            return call == QStringLiteral("balloon:Velmora|changed &lt;b&gt;|5000");
        });
        EXPECT_EQ(balloon, c.refresh);
        // The flag is set at the end of each round. Finding it false after a balloon proves that
        // showing the new one has reset it, so an old click is not taken for this balloon.
        if (c.refresh) {
            EXPECT_FALSE(app->GetControlWindow()->BalloonClickFlag());
        }
        app->GetControlWindow()->SetBalloonClickFlag(true);
        sync.inProgress = false;
    }
}

TEST_F(AppFixture, ConnectedMonitorQueuesStorageThenCache)
{
    app->OnNotifyMonitorConnected(QStringLiteral("Disk"));
    // Storage comes before the cache, and both are queued directly within the call.
    EXPECT_EQ(online.calls(), (std::vector<QString>{QStringLiteral("storage:Disk"), QStringLiteral("cache:Disk")}));
}

TEST_F(AppFixture, ChangedElsewhereRefreshesTheOperationHistory)
{
    // Stands in for the history window and notes which node it was told to refresh. It must stay
    // empty until the pump, since a window may be touched only on the main thread.
    struct History : IEventLogWindow {
        std::vector<QString> refreshed;
        void RefreshNode(const QString& title) override { refreshed.push_back(title); }
    } history;
    app->SetEventLogWindow(&history);
    std::thread([&] { app->OnNodeChangedElsewhere(QStringLiteral("Disk"), QStringLiteral("x")); }).join();
    EXPECT_TRUE(history.refreshed.empty());
    pumpEvents();
    EXPECT_EQ(history.refreshed, std::vector<QString>{QStringLiteral("Disk")});
}

} // namespace

namespace {

// Answers at once without a network. The 200 is what the engine turns into the state 2 seen at the
// end of the test.
class AnsweringProbe : public ITvnOnlineProbe {
public:
    int CheckOnline(const CTvnNode&) override { return 200; }
    void Abort() override {}
};

TEST_F(AppFixture, OnlineCheckThroughTheEngineReachesTheFrames)
{
    auto disk = addNode(1, 9, QStringLiteral("Disk"));
    ASSERT_TRUE(disk);
    FakeShellFrame* frame = addFrame();
    std::vector<QString> seen;
    frame->onMessage = [&](const platform::WindowMessage& m) {
        if (const NodeOnlineStatus* status = m.value<NodeOnlineStatus>())
            seen.push_back(QStringLiteral("%1=%2").arg(status->title).arg(status->state));
    };
    CTvnOnlineManager manager;
    CAppOnlineQueue queue(manager, app.get(), [] { return std::make_shared<AnsweringProbe>(); });
    // Both requests are made before the manager starts, so the first is surely still waiting when
    // the second arrives.
    queue.AddCheckOnlineOnce();
    queue.AddCheckOnlineOnce(); // one is queued already: dropped
    manager.Start();
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !seen.empty() && !manager.HasPendingActions(); }));
    // After stopping, one more pump delivers whatever was still posted. A second check that was
    // not dropped would then show up as an extra entry.
    manager.Stop();
    pumpEvents();
    EXPECT_EQ(seen, std::vector<QString>{QStringLiteral("Disk=2")});
}

} // namespace
