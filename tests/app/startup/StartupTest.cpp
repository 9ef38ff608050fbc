// The application's start-up and shutdown: a failure at each start-up step
// unwinds what was made, shutdown stops the engines once each and in order, and
// the exit command's checks (running backup, transfers, open files, update dialog).
#include "app/application/AppMessages.h"
#include "app/application/FenwoldApp.h"
#include "app/application/TvnAutoBackupDlg.h"
#include "app/application/TvnAutoBackupScheduler.h"
#include "app/dialogs/EventLogFormView.h"
#include "app/dialogs/EventLogFrame.h"
#include "app/dialogs/SecondaryWindows.h"
#include "app/dialogs/TicketListFormView.h"
#include "app/dialogs/TicketListFrame.h"
#include "app/explorer/FenwoldFrameApp.h"
#include "app/res/AppStrings.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/shared/DesktopEntry.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "core/windows/DlgConfirmExit.h"
#include "core/windows/DlgProgress.h"
#include "core/windows/FileBackupFormView.h"
#include "core/windows/FileBackupFrame.h"
#include "core/windows/FileBackupInfo.h"
#include "core/windows/FileSearchFormView.h"
#include "core/windows/FileSearchFrame.h"
#include "core/windows/NodeSelectBox.h"
#include "platform/Paths.h"
#include "platform/Processes.h"
#include "platform/SharedMemory.h"
#include "support/AppDoubles.h"
#include "support/TestHelpers.h"
#include "support/UpdatePackage.h"
#include "updater/shared/InstallLayout.h"
#include "../application/AppTestSupport.h"
#include "../update/UpdateTestSupport.h"
#include "support/DiagnosticsCapture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <thread>

namespace {

using testsupport::FakeShellFrame;
using testsupport::FakeShellFrameFactory;

// Every object shutdown stops or deletes, in its order.
const QStringList kShutdownOrder = {
    QStringLiteral("copyhook"), QStringLiteral("online"),   QStringLiteral("filemonitor"),
    QStringLiteral("sync"),     QStringLiteral("syncprogress"), QStringLiteral("updater"),
    QStringLiteral("scheduler"), QStringLiteral("ctrlwnd"), QStringLiteral("nodes"),
    QStringLiteral("settings")};

// A runner that records the backup it would queue instead of running it.
class IdleRunner : public CTvnAutoBackupDlg {
public:
    using CTvnAutoBackupDlg::CTvnAutoBackupDlg;

protected:
    // Nothing is queued and so nothing reports an end. A runner started with an existing source
    // stays busy, which the exit tests depend on.
    void RegisterBackupActions(const std::shared_ptr<CTvnNode>&, const CFileBackupInfo&) override {}
    void RegisterPruneDeletes(const std::shared_ptr<CTvnNode>&, const QStringList&) override {}
};

// A frame whose exit confirmation is answered by the test.
class ConfirmingFrame : public FakeShellFrame {
public:
    using FakeShellFrame::FakeShellFrame;
    // The call is counted before the answer is worked out, so a refused exit is counted as well.
    // Without a confirm function the answer is Yes.
    bool ConfirmExit() override
    {
        ++confirmations;
        return confirm ? confirm() : true;
    }
    ShownView GetShownView() const override { return shown; }
    // Notes the arguments as "column:order:mode" and then shows the plain node list, so the base
    // class records its "list" call too.
    void ShowNodeListAs(int sortColumn, int sortOrder, int viewMode) override
    {
        listedAs.push_back(QStringLiteral("%1:%2:%3").arg(sortColumn).arg(sortOrder).arg(viewMode));
        ShowNodeList();
    }
    std::function<bool()> confirm;
    int confirmations = 0;
    ShownView shown;
    QStringList listedAs;
};

// Makes the frames for the application and remembers them. The frames keep a reference to the
// application, so a test creates the application first, then this factory, and only then hands the
// factory over.
class ConfirmingFactory : public ITvnShellFrameFactory {
public:
    explicit ConfirmingFactory(CTvnMultiTopApp& frames) : m_frames(frames) {}
    ITvnShellFrame* CreateShellFrame(ITvnShellFrame*) override
    {
        // A null return stands for a frame that could not be made.
        if (fail)
            return nullptr;
        auto* frame = new ConfirmingFrame(m_frames);
        // Set before the frame is handed over, because the application may ask it for a folder
        // straight away.
        frame->setRefuseFolders(refuse);
        made.push_back(frame);
        return frame;
    }
    bool fail = false;
    bool refuse = false; // the frames made refuse every folder
    // The pointers turn null when the application destroys a frame, which lets a test tell an
    // unwound frame from a living one and makes deleting each entry harmless.
    std::vector<QPointer<ConfirmingFrame>> made;

private:
    CTvnMultiTopApp& m_frames;
};

class StartupTest : public apptest::DataFolderTest {
protected:
    void SetUp() override
    {
        DataFolderTest::SetUp();
        const QDir root(m_dir.path());
        // The redirected folders must exist before an application is made, since the variables
        // below point straight at them.
        for (const char* sub : {"home", "cache", "config", "run"})
            ASSERT_TRUE(root.mkpath(QLatin1String(sub)));
        ::chmod(QFile::encodeName(root.filePath(QStringLiteral("run"))).constData(), 0700);
        // Each object keeps its variable changed for as long as it lives, so they are held in the
        // fixture and released together in TearDown.
        m_env.push_back(std::make_unique<testsupport::ScopedEnvVar>("HOME", root.filePath(QStringLiteral("home")).toUtf8()));
        m_env.push_back(std::make_unique<testsupport::ScopedEnvVar>("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")).toUtf8()));
        m_env.push_back(std::make_unique<testsupport::ScopedEnvVar>("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8()));
        m_env.push_back(std::make_unique<testsupport::ScopedEnvVar>("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("run")).toUtf8()));
        m_env.push_back(std::make_unique<testsupport::ScopedEnvVar>("QT_QPA_PLATFORM", QByteArray("offscreen")));
        // No update server is asked: the start-up's silent check gets no dialog.
        m_env.push_back(std::make_unique<testsupport::ScopedEnvVar>("VELMORA_UPDATE_HOST", QByteArray("127.0.0.1:9")));
        // Without the hook a message box would wait for a click. Here its text is recorded and the
        // caller goes on.
        SetCoreMessageBoxHook([this](const QString&, const QString& text, CoreMessageKind) { boxes.push_back(text); });
    }
    void TearDown() override
    {
        // The hook is global and captures this fixture, so it must be gone before the fixture is.
        SetCoreMessageBoxHook({});
        m_env.clear();
        DataFolderTest::TearDown();
    }

    // An application with recording seams: questions answered by `answer`,
    // information boxes and the shutdown recorded, no real update dialog.
    std::unique_ptr<CFenwoldApp> makeApp(ITvnShellFrameFactory* factory)
    {
        auto app = std::make_unique<CFenwoldApp>();
        // Tests pass null here and set the real factory afterwards, as that factory needs the
        // finished application.
        app->SetFrameFactory(factory);
        // The answer is read when the question comes, so a test may change it after the
        // application has started.
        app->SetQuestionHook([this](const QString& text) {
            asked.append(text);
            return answer;
        });
        app->SetInformationHook([this](const QString& text) { informed.append(text); });
        app->SetWarningHook([this](const QString& text) { warned.append(text); });
        app->SetShutdownTrace([this](const QString& what) { stopped.append(what); });
        app->SetQuitHook([this] { ++quits; });
        // Returning no dialog means that nothing is checked or kept. Only the fact that a check
        // was asked for, and whether it was silent, is recorded.
        app->SetUpdaterFactory([this](bool silent, QWidget*, IUpdaterHost*) -> std::unique_ptr<CDlgUpdater> {
            updateChecks.push_back(silent);
            return nullptr;
        });
        // The lambda needs the application's address, and the unique_ptr itself is moved out on
        // return. The object does not move, so the raw pointer stays valid.
        CFenwoldApp* host = app.get();
        app->SetBackupRunnerFactory([host](CTvnAutoBackupScheduler* scheduler) -> std::unique_ptr<CTvnAutoBackupDlg> {
            return std::make_unique<IdleRunner>(*host, scheduler);
        });
        return app;
    }

    std::vector<std::unique_ptr<testsupport::ScopedEnvVar>> m_env;
    QStringList asked;
    QStringList informed;
    QStringList warned;
    QStringList stopped;
    std::vector<bool> updateChecks;
    std::vector<QString> boxes;
    bool answer = false;
    int quits = 0;
};

// `list` holds its items in the order of `order`, each at most once.
bool inOrderOnce(const QStringList& list, const QStringList& order)
{
    // Starting at -1 rejects unknown items too, since indexOf gives -1 for them. A repeated item
    // has at equal to last and fails as well. For copyhook, sync, online the positions are 0, 3,
    // 1, and the last one fails because 1 <= 3. Gaps are allowed, and an empty list passes.
    int last = -1;
    for (const QString& item : list) {
        const int at = order.indexOf(item);
        if (at <= last)
            return false;
        last = at;
    }
    return true;
}

TEST_F(StartupTest, AFailureAtAnyStepUnwindsWhatWasMade)
{
    // Every step but 5, which has nothing to check on this system.
    for (int step = CFenwoldApp::STEP_BASE; step <= CFenwoldApp::STEP_UPDATE_CHECK; ++step) {
        if (step == 5 || step == CFenwoldApp::STEP_HAND_OVER) // 12 never stops start-up
            continue;
        SCOPED_TRACE(step);
        stopped.clear();
        // Each step gets a new application, so nothing made in one round can hide a leftover of
        // another.
        auto app = makeApp(nullptr);
        ConfirmingFactory frames(*app);
        app->SetFrameFactory(&frames);
        // The hook reports a failure at the chosen step alone; the steps before it really run and
        // leave something to unwind.
        app->SetStartupFailureHook([step](int at) { return at == step; });
        EXPECT_FALSE(app->InitInstance({}));
        EXPECT_NE(app->ExitCode(), 0);
        // The first frame, once made, is gone again.
        for (const auto& frame : frames.made)
            EXPECT_TRUE(frame.isNull());
        EXPECT_EQ(app->GetTopLevelFrameCount(), 0);
        // ExitInstance must also work after a failed start and stop just the parts that exist.
        app->ExitInstance();
        EXPECT_TRUE(inOrderOnce(stopped, kShutdownOrder)) << stopped.join(QLatin1Char(',')).toStdString();
        // An engine is stopped only if start-up got past its own step. A failure exactly at
        // STEP_ONLINE leaves no "online" in the list; a failure one step later does.
        EXPECT_EQ(stopped.contains(QStringLiteral("online")), step > CFenwoldApp::STEP_ONLINE);
        EXPECT_EQ(stopped.contains(QStringLiteral("scheduler")), step > CFenwoldApp::STEP_AUTO_BACKUP);
        EXPECT_EQ(stopped.contains(QStringLiteral("copyhook")), step > CFenwoldApp::STEP_COPY_HOOK);
        EXPECT_EQ(stopped.contains(QStringLiteral("settings")), step > CFenwoldApp::STEP_OBJECTS);
        // A second shutdown (the destructor's) finds nothing left to stop.
        const QStringList once = stopped;
        app.reset();
        EXPECT_EQ(stopped, once);
        // Events posted by this round are handled now, before the next application is made.
        QCoreApplication::sendPostedEvents();
    }
}

TEST_F(StartupTest, FirstFrameThatCannotBeMadeEndsStartUp)
{
    auto app = makeApp(nullptr);
    ConfirmingFactory frames(*app);
    frames.fail = true;
    app->SetFrameFactory(&frames);
    EXPECT_FALSE(app->InitInstance({}));
    app->ExitInstance();
    EXPECT_TRUE(readLog().contains("CFenwoldApp::InitInstance(): ProcessShellCommand() failed!"));
    // The frame comes before the online engine in start-up, so that engine was not there to be
    // stopped.
    EXPECT_FALSE(stopped.contains(QStringLiteral("online")));
}

TEST_F(StartupTest, FullStartThenShutdownStopsEveryEngineOnceInOrder)
{
    auto app = makeApp(nullptr);
    ConfirmingFactory frames(*app);
    app->SetFrameFactory(&frames);
    ASSERT_TRUE(app->InitInstance({}));
    ASSERT_EQ(frames.made.size(), 1u);
    EXPECT_EQ(app->GetMainFrame(), frames.made[0].data());
    // A normal start shows the frame first and fills in the node list after that.
    EXPECT_EQ(frames.made[0]->calls(), (std::vector<QString>{QStringLiteral("show"), QStringLiteral("list")}));
    // The real sync manager is the one the core reaches.
    EXPECT_NE(app->GetTvnSyncManager(), nullptr);
    EXPECT_NE(app->GetTvnFileMonitorManager(), nullptr);
    ASSERT_NE(app->GetAutoBackupScheduler(), nullptr);
    // The silent update check runs from the event loop, once.
    QCoreApplication::sendPostedEvents(app.get());
    EXPECT_EQ(updateChecks, std::vector<bool>{true});
    EXPECT_EQ(app->GetUpdateDialog(), nullptr); // not kept: it did not say 1
    app->ExitInstance();
    // This is the full shutdown order without "updater", because the factory supplied no dialog.
    EXPECT_EQ(stopped, (QStringList{QStringLiteral("copyhook"), QStringLiteral("online"), QStringLiteral("filemonitor"),
                                    QStringLiteral("sync"), QStringLiteral("syncprogress"), QStringLiteral("scheduler"),
                                    QStringLiteral("ctrlwnd"), QStringLiteral("nodes"), QStringLiteral("settings")}));
    // The getters return null after shutdown, so code that asks late finds no engine instead of a
    // deleted one.
    EXPECT_EQ(app->GetTvnSyncManager(), nullptr);
    EXPECT_EQ(app->GetAutoBackupScheduler(), nullptr);
    const QByteArray log = readLog();
    EXPECT_TRUE(log.contains("CFenwoldApp::ExitInstance() invoked..."));
    EXPECT_LT(log.indexOf("CFenwoldApp::InitInstance() invoked...."), log.indexOf("CFenwoldApp::ExitInstance() invoked..."));
    // Shutdown leaves the frame alive, so the test deletes it.
    delete frames.made[0].data();
}

// The sync engine's thread drives the real sync progress window only through posts
// to the GUI thread: its calls return at once and reach the window in order.
// An update the updater did not install is told once, as a warning: at the next
// start, before the start-up's update check, and never again. The start is the
// updater's, which says this version was started again.
TEST_F(StartupTest, AnUpdateNotInstalledIsToldOnceAtTheNextStart)
{
    // The updater leaves its reason in this file in the data folder, and the next start turns it
    // into the warning.
    const QString note = platform::Paths::dataDir() + QStringLiteral("/VelmoraUpdateNotInstalled.txt");
    ASSERT_TRUE(testsupport::writeFile(note, "the installer ended with code 67: setup: cannot copy the program tree: "
                                             "No space left on device"));
    // The variable stays set for both starts. The silence of the second one must therefore come
    // from the note being gone, not from a different environment.
    testsupport::ScopedEnvVar startedAgain(install::kStartedAgainVariable, QByteArray("1"));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        warned.clear();
        updateChecks.clear();
        auto app = makeApp(nullptr);
        ConfirmingFactory frames(*app);
        app->SetFrameFactory(&frames);
        app->SetUpdaterFactory([this](bool silent, QWidget*, IUpdaterHost*) -> std::unique_ptr<CDlgUpdater> {
            // The check comes only after the box was closed.
            updateChecks.push_back(silent && warned.size() == 1);
            return nullptr;
        });
        ASSERT_TRUE(app->InitInstance({}));
        QCoreApplication::sendPostedEvents(app.get());
        // The message has to come through the warning hook; the information hook stays unused.
        EXPECT_EQ(informed, QStringList());
        if (start == 0) {
            EXPECT_EQ(warned, QStringList{QStringLiteral(
                                    "The update of Velmora was not installed, and this version was started again.\n"
                                    "Reason: the installer ended with code 67: setup: cannot copy the program tree: "
                                    "No space left on device")});
            EXPECT_EQ(updateChecks, std::vector<bool>{true});
        } else {
            EXPECT_EQ(warned, QStringList());
        }
        // The file is already gone after the first start, which is what keeps the second from
        // telling it again.
        EXPECT_FALSE(QFileInfo::exists(note));
        app->ExitInstance();
        for (const auto& frame : frames.made)
            delete frame.data();
    }
}

// The update dialog with its questions answered Yes, each one counted.
class AgreeingUpdater : public CDlgUpdater {
public:
    // The signal is connected in the constructor, so the phases of a check that starts right after
    // it are recorded too.
    AgreeingUpdater(bool silent, QWidget* owner, IUpdaterHost* host, std::unique_ptr<CFWUpdater> updater)
        : CDlgUpdater(silent, owner, host, std::move(updater))
    {
        connect(this, &CDlgUpdater::phaseChanged, this, [this](Phase phase) { phases.push_back(phase); });
    }
    std::vector<Phase> phases;
    QStringList shown;

protected:
    // Agreeing to everything makes the test strict: if the release were offered, the answer would
    // carry the update on and the counters would show it.
    int ShowMessage(QWidget*, const QString& text, MessageKind) override
    {
        shown << text;
        return IDYES;
    }
};

// The update dialog's frames: a main frame the user is idle in, where an update
// found by the silent check would be offered at once.
class IdleMainFrameHost : public IUpdaterHost {
public:
    bool IsTransferInProgress() const override { return false; }
    QWidget* GetMainFrame() const override { return &m_frame; }
    QWidget* GetActiveWindow() const override { return &m_frame; }
    void SetMainFrame(QWidget*) override {}
    void CloseOtherFrames() override {}
    void CloseFramesForUpdate() override {}

private:
    // Mutable because the const getters hand out a plain QWidget pointer.
    mutable QWidget m_frame;
};

// The program started by hand while an updater runs its installer (it holds the
// update record): the start tells nothing of that update, and the start-up's
// update check neither asks the update server nor offers the release again, so
// nothing is downloaded and no second updater starts; the record stays as it is.
TEST_F(StartupTest, AStartWhileAnUpdaterRunsOffersNoUpdate)
{
    // Declared before the application, which keeps the dialog, so this host outlives the dialog
    // that refers to it.
    IdleMainFrameHost frameHost;
    updatetest::UpdateSandbox box;
    // Version 2.0 is on offer against 1.0, so an ordinary check would have something to find.
    // Without that, silence would prove nothing.
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
    // Replaces the dead address set in SetUp for the length of this test. A request, if there were
    // one, would reach the fake server and be counted.
    testsupport::ScopedEnvVar host("VELMORA_UPDATE_HOST", QStringLiteral("127.0.0.1:%1").arg(box.server.port()).toUtf8());
    // Held until the end of the test, as a running updater would hold it.
    const updatetest::HeldUpdateRecord record(platform::Paths::dataDir());
    int spawned = 0;
    // Claims success without starting anything, so a second updater would show up only in the
    // count.
    platform::ScopedSpawner spawner([&](const QString&, const QStringList&, qint64*) {
        ++spawned;
        return true;
    });
    auto app = makeApp(nullptr);
    ConfirmingFactory frames(*app);
    app->SetFrameFactory(&frames);
    // An observer only: the application owns the dialog once the factory has returned it.
    AgreeingUpdater* dialog = nullptr;
    app->SetUpdaterFactory([&](bool silent, QWidget* owner, IUpdaterHost*) -> std::unique_ptr<CDlgUpdater> {
        updateChecks.push_back(silent);
        std::unique_ptr<CFWUpdater> updater = box.makeUpdater();
        // The updater must look in the same folder as the held record, or it would not notice the
        // other updater.
        updater->SetDataFolder(platform::Paths::dataDir());
        auto made = std::make_unique<AgreeingUpdater>(silent, owner, &frameHost, std::move(updater));
        dialog = made.get();
        return made;
    });
    ASSERT_TRUE(app->InitInstance({}));
    QCoreApplication::sendPostedEvents(app.get());
    EXPECT_EQ(updateChecks, std::vector<bool>{true});
    ASSERT_NE(dialog, nullptr);
    ASSERT_EQ(app->GetUpdateDialog(), dialog);
    // The check does part of its work away from this call, so events are pumped until it reports
    // its end. The counts below are final only then.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !dialog->IsBusy(); }));
    EXPECT_EQ(dialog->shown, QStringList());
    EXPECT_EQ(std::count(dialog->phases.begin(), dialog->phases.end(), CDlgUpdater::Asking), 0);
    EXPECT_EQ(box.server.requestCount(), 0);
    EXPECT_EQ(spawned, 0);
    EXPECT_EQ(warned, QStringList());
    EXPECT_EQ(informed, QStringList());
    // The text is compared as a whole, so even a rewritten record would be noticed.
    EXPECT_EQ(testsupport::readFileOrEmpty(record.path), record.text);
    app->ExitInstance();
    for (const auto& frame : frames.made)
        delete frame.data();
}

TEST_F(StartupTest, TheSyncEngineDrivesItsProgressWindowThroughAProxy)
{
    auto app = makeApp(nullptr);
    ConfirmingFactory frames(*app);
    app->SetFrameFactory(&frames);
    ASSERT_TRUE(app->InitInstance({}));
    CDlgProgress* dialog = app->GetSyncProgressDialog();
    CTvnSyncProgressDlg* driven = app->GetSyncProgressWindow();
    ASSERT_TRUE(dialog && driven);
    EXPECT_NE(driven, static_cast<CTvnSyncProgressDlg*>(dialog));
    // The thread is joined while no GUI event is handled. A call that waited for the GUI thread
    // would hang here.
    std::thread([driven] {
        driven->setTitle(QStringLiteral("Synchronizing"));
        driven->show(true);
        driven->setText(QStringLiteral("Comparing: ./a.txt"));
        // The proxy answers this from its own knowledge, as the real window is not yet shown at
        // that moment.
        EXPECT_TRUE(driven->isVisible());
    }).join();
    // The class qualifier picks the widget's own state, since the progress interface has an
    // isVisible of its own.
    EXPECT_FALSE(dialog->QWidget::isVisible()) << "nothing touched the window from the sync thread";
    EXPECT_FALSE(dialog->windowTitle().startsWith(QStringLiteral("Synchronizing")));
    // Only now do the posted calls reach the window, in the order in which the thread made them.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(dialog->QWidget::isVisible());
    EXPECT_TRUE(dialog->windowTitle().startsWith(QStringLiteral("Synchronizing")));
    std::thread([driven] { driven->hide(); }).join();
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(dialog->QWidget::isVisible());
    app->ExitInstance();
    delete frames.made[0].data();
}

TEST_F(StartupTest, SilentStartKeepsTheFrameHidden)
{
    auto app = makeApp(nullptr);
    ConfirmingFactory frames(*app);
    app->SetFrameFactory(&frames);
    ASSERT_TRUE(app->InitInstance({QStringLiteral("/silent")}));
    ASSERT_EQ(frames.made.size(), 1u);
    // The frame is made and its node list filled even though it stays hidden, so it is ready when
    // the user opens it.
    EXPECT_EQ(frames.made[0]->calls(), (std::vector<QString>{QStringLiteral("hide"), QStringLiteral("list")}));
    app->ExitInstance();
    delete frames.made[0].data();
}

TEST_F(StartupTest, UnresolvableShortcutEndsStartUpAfter2054AndDestroysTheFrame)
{
    // Three ways to fail: an empty node name before the colon, no colon at all, and a well-formed
    // address whose node does not exist.
    for (const QString& address : {QStringLiteral(":x"), QStringLiteral("x"), QStringLiteral("nokey:/a")}) {
        SCOPED_TRACE(address.toStdString());
        boxes.clear();
        auto app = makeApp(nullptr);
        ConfirmingFactory frames(*app);
        app->SetFrameFactory(&frames);
        EXPECT_FALSE(app->InitInstance({QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"), address}));
        ASSERT_EQ(frames.made.size(), 1u);
        // Here the application itself destroyed the frame, so nothing is left to delete at the
        // end.
        EXPECT_TRUE(frames.made[0].isNull());
        EXPECT_EQ(boxes, std::vector<QString>{CoreStrings::text(2054)});
        app->ExitInstance();
    }
}

TEST_F(StartupTest, FilesDroppedOnANodeShortcutGoToTheExtensionHostAndNoFrameOpens)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The space in the name checks that the path travels as one argument.
    const QString file = dir.filePath(QStringLiteral("a b.txt"));
    QFile(file).open(QIODevice::WriteOnly);
    std::vector<QStringList> started;
    bool startable = true;
    platform::ScopedSpawner spawner([&](const QString& program, const QStringList& arguments, qint64* pid) {
        started.push_back(QStringList{program} + arguments);
        // The caller may pass no place for the process id.
        if (pid)
            *pid = 0;
        return startable;
    });
    // "/silent" comes after the dropped file, where it counts as another dropped item and not as
    // an option. The node name with quotes and the folder with a space test the quoting in the
    // shortcut.
    const QStringList line{QStringLiteral("/shfolder"), QStringLiteral("/shortcut"), QStringLiteral("Share \"x\":/a b/"),
                           file, QStringLiteral("/silent")};
    for (const bool hostStarts : {true, false}) {
        SCOPED_TRACE(hostStarts);
        started.clear();
        startable = hostStarts;
        auto app = makeApp(nullptr);
        ConfirmingFactory frames(*app);
        app->SetFrameFactory(&frames);
        // The hand-over ends start-up even when it works, so the return value is false both times.
        // The exit code tells them apart: 0 when the host started, 2 when it did not.
        EXPECT_FALSE(app->InitInstance(line));
        EXPECT_EQ(app->ExitCode(), hostStarts ? 0 : 2);
        EXPECT_TRUE(frames.made.empty());
        ASSERT_EQ(started.size(), 1u);
        EXPECT_TRUE(started[0].first().endsWith(QStringLiteral("/VelmoraExtHost")));
        // The program and five arguments: --drop, the shortcut file, "--", the file and "/silent".
        // The "--" keeps the last one from being read as an option.
        ASSERT_EQ(started[0].size(), 6);
        EXPECT_EQ(started[0][1], QStringLiteral("--drop"));
        EXPECT_EQ(started[0].mid(3), (QStringList{QStringLiteral("--"), file, QStringLiteral("/silent")}));
        // The shortcut handed over names the same node and folder.
        QString program;
        QStringList arguments;
        // Reading the shortcut back proves that the quoting survives: each argument comes out as
        // it went in.
        ASSERT_EQ(Utils::ReadShortcut(started[0][2], program, arguments), Utils::S_OK);
        EXPECT_EQ(arguments, (QStringList{QStringLiteral("/shfolder"), QStringLiteral("/shortcut"),
                                          QStringLiteral("Share \"x\":/a b/")}));
        app->ExitInstance();
    }
}

TEST_F(StartupTest, CopyHookRecordIsZeroedAtStartAndExitAndHoldsNoPointer)
{
    // The test opens the same named memory before the application does and keeps it open, so it
    // plays the leftover of an earlier process and can also look at the record after the exit.
    platform::SharedMemory stale(QStringLiteral("VelmoraCopyHookExMMF"));
    ASSERT_TRUE(stale.create(CFenwoldApp::COPY_HOOK_SIZE));
    // Eight non-zero bytes, so that the zeroing at start has something to clear.
    ASSERT_TRUE(stale.write(1064, QByteArray(8, '\x7f')));
    auto app = makeApp(nullptr);
    ASSERT_TRUE(app->InitInstance({}));
    EXPECT_EQ(stale.read(0, CFenwoldApp::COPY_HOOK_SIZE), QByteArray(int(CFenwoldApp::COPY_HOOK_SIZE), '\0'));
    unsigned char* record = app->LockCopyHookExtMMF();
    ASSERT_NE(record, nullptr);
    // Makes the record dirty again, as otherwise the check after the exit would pass without any
    // clearing.
    record[4] = 1;
    app->UnlockCopyHookExtMMF();
    app->SetCopyHookDataObject(std::make_shared<QObject>());
    app->ExitInstance();
    EXPECT_EQ(stale.read(0, CFenwoldApp::COPY_HOOK_SIZE), QByteArray(int(CFenwoldApp::COPY_HOOK_SIZE), '\0'));
}

// --- The exit command -------------------------------------------------------------

class ExitCommandTest : public StartupTest {
protected:
    // Brings the application up to the state a user would exit from. The posted silent check is
    // delivered at the end, so it does not run in the middle of a test.
    void start()
    {
        app = makeApp(nullptr);
        frames = std::make_unique<ConfirmingFactory>(*app);
        app->SetFrameFactory(frames.get());
        ASSERT_TRUE(app->InitInstance({}));
        ASSERT_EQ(frames->made.size(), 1u);
        main = frames->made[0];
        QCoreApplication::sendPostedEvents(app.get());
    }
    void TearDown() override
    {
        // Some tests shut the application down themselves and leave this pointer empty; deleting
        // the frame through a cleared QPointer does nothing.
        if (app)
            app->ExitInstance();
        delete main.data();
        // The application goes before the factory, because it still holds the factory's address.
        app.reset();
        frames.reset();
        StartupTest::TearDown();
    }
    void makeRunnerBusy()
    {
        CTvnAutoBackupDlg* runner = app->GetAutoBackupScheduler()->Runner(0);
        ASSERT_NE(runner, nullptr);
        auto node = MakeNode(QStringLiteral("Disk"), 1, 9);
        auto record = std::make_shared<CFileBackupInfo>();
        record->nodeTitle = QStringLiteral("Disk");
        record->fileDir = QDir(m_dir.path()).filePath(QStringLiteral("home")) + QLatin1Char('/');
        record->fileName = QStringLiteral("source.txt");
        // The source has to exist: a missing one would end the run before the runner counts as
        // busy.
        QFile source(record->SourcePath());
        ASSERT_TRUE(source.open(QIODevice::WriteOnly));
        source.close();
        // The runner is an IdleRunner, so the run does not end by itself.
        runner->StartBackup(node, record);
        ASSERT_TRUE(app->GetAutoBackupScheduler()->AnyRunnerBusy());
    }

    std::unique_ptr<CFenwoldApp> app;
    std::unique_ptr<ConfirmingFactory> frames;
    QPointer<ConfirmingFrame> main;
};

TEST_F(ExitCommandTest, PlainExitConfirmsThenQuits)
{
    start();
    app->OnExitApplication();
    EXPECT_EQ(main->confirmations, 1);
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(informed.isEmpty());
    EXPECT_TRUE(app->IsClosing());
}

TEST_F(ExitCommandTest, RunningTransferShows211AndChangesNothing)
{
    start();
    // The registration takes a plain QObject, so no real transfer window is needed.
    QObject transferWindow;
    app->RegisterActiveTransferWindow(&transferWindow);
    EXPECT_FALSE(app->IsCommandEnabled(ID_EXIT_APPLICATION));
    // The command is called although it is disabled, because the exit itself must refuse too and
    // not rely on a greyed-out menu item.
    app->OnExitApplication();
    EXPECT_EQ(informed, QStringList{AppStrings::text(211)});
    // The transfer check comes before the confirmation: the user is not asked about an exit that
    // cannot happen.
    EXPECT_EQ(main->confirmations, 0);
    EXPECT_EQ(quits, 0);
    EXPECT_FALSE(app->IsClosing());
    EXPECT_TRUE(stopped.isEmpty());
    // The window is a local object, so it is taken off the list before it goes out of scope.
    app->UnregisterActiveTransferWindow(&transferWindow);
    EXPECT_TRUE(app->IsCommandEnabled(ID_EXIT_APPLICATION));
}

TEST_F(ExitCommandTest, FilesOpenInLocalProgramsShowTheExitConfirmation)
{
    start();
    // The frame asks with the confirmation dialog; the user says No.
    int shown = 0;
    main->confirm = [&] {
        CDlgConfirmExit dialog;
        dialog.SetRows({{QStringLiteral("/tmp/report.txt"), QStringLiteral("Disk"), 0, 1}});
        // The timer fires inside the event loop of exec, when the dialog is already open. A click
        // before exec would come too early to end it.
        QTimer::singleShot(0, &dialog, [&] {
            ++shown;
            dialog.NoButton()->click();
        });
        return dialog.exec() == 1;
    };
    app->OnExitApplication();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(quits, 0);
    // A No must also undo the closing state, or the program would run on as if it were about to
    // end.
    EXPECT_FALSE(app->IsClosing());
    EXPECT_FALSE(main.isNull());
}

TEST_F(ExitCommandTest, RunningBackupAsks2238)
{
    struct Case {
        bool yes;
        bool transfer;
        int quits;
        bool stopFlag;
        int informed;
    };
    const Case cases[] = {
        {false, false, 0, false, 0}, // No: everything runs on
        {true, false, 1, true, 0},   // Yes: the scheduler stops and the program ends
        {true, true, 0, true, 1},    // Yes during a transfer: still refused with 211
    };
    for (const Case& c : cases) {
        // The row as a number: 0 for No, 10 for Yes, 11 for Yes during a transfer.
        SCOPED_TRACE(c.yes * 10 + c.transfer);
        start();
        makeRunnerBusy();
        QObject transferWindow;
        if (c.transfer)
            app->RegisterActiveTransferWindow(&transferWindow);
        answer = c.yes;
        asked.clear();
        informed.clear();
        quits = 0;
        app->OnExitApplication();
        // The backup question is asked exactly once in each row, and before the transfer check.
        EXPECT_EQ(asked, QStringList{CoreStrings::text(2238)});
        EXPECT_EQ(quits, c.quits);
        // In the third row the flag is set although the exit is refused: the user's Yes stops the
        // scheduler first, and the transfer is looked at afterwards.
        EXPECT_EQ(app->GetAutoBackupScheduler()->IsStopping(), c.stopFlag);
        EXPECT_EQ(informed.size(), c.informed);
        if (c.transfer)
            app->UnregisterActiveTransferWindow(&transferWindow);
        // Every row tears its application down here, in the same order as TearDown, which then
        // finds nothing left of it.
        app->ExitInstance();
        delete main.data();
        app.reset();
    }
}

TEST_F(ExitCommandTest, OpenTicketDialogIsOnlyClosed)
{
    struct Tickets : ITicketListWindow {
        bool open = true;
        int closed = 0;
        // Returns true only if there was a dialog to close, so the second exit command gets false
        // and carries on.
        bool CloseModalDialog() override
        {
            if (!open)
                return false;
            ++closed;
            open = false;
            return true;
        }
    } tickets;
    start();
    app->SetTicketListWindow(&tickets);
    // Closing the dialog uses up this exit command: neither the confirmation nor the quit follows.
    app->OnExitApplication();
    EXPECT_EQ(tickets.closed, 1);
    EXPECT_EQ(main->confirmations, 0);
    EXPECT_EQ(quits, 0);
    app->OnExitApplication(); // the user chooses Exit again
    EXPECT_EQ(quits, 1);
}

TEST_F(ExitCommandTest, UnbuiltToolWindowsAreDisabledAboutIsEnabled)
{
    start();
    for (const int id : {ID_FIND_FILES, ID_OPENED_FILES_LIST, ID_BACKUP_TOOL, ID_ACCESS_TICKET_LIST,
                         ID_OPERATION_HISTORY, ID_SERVICE_LINK_FIRST, ID_SERVICE_LINK_LAST}) {
        EXPECT_FALSE(app->IsCommandEnabled(id)) << id;
    }
    EXPECT_TRUE(app->IsCommandEnabled(ID_APP_ABOUT));
    // With no maker registered for the kind there is nothing to open, and the result is null.
    EXPECT_EQ(app->OpenFrameWnd(ToolWindowKind::Search), nullptr);
    EXPECT_TRUE(app->IsCommandEnabled(ID_CHECK_FOR_UPDATES));
}

// The update dialog as the application keeps it, telling when the program closes it.
class RecordingUpdater : public CDlgUpdater {
public:
    // The list of events belongs to the test and is kept by reference, so the dialog must be gone
    // before the list is.
    RecordingUpdater(QWidget* owner, IUpdaterHost* host, std::unique_ptr<CFWUpdater> updater, QStringList& events)
        : CDlgUpdater(true, owner, host, std::move(updater)), m_events(events)
    {
    }

protected:
    // Records the closing first and then lets the base class do its work, so the order in the list
    // is the order of the calls.
    qintptr OnModalDialogClose(quintptr result, qintptr lParam) override
    {
        m_events << QStringLiteral("updater closed with %1").arg(result);
        return CDlgUpdater::OnModalDialogClose(result, lParam);
    }

private:
    QStringList& m_events;
};

TEST_F(ExitCommandTest, TheKeptUpdateDialogIsClosedBeforeTheConfirmationAndNeverHoldsTheExit)
{
    // Without a local profile the silent check ends at once; with one naming an
    // update server that never answers, the check is still waiting at exit.
    for (const bool waiting : {false, true}) {
        SCOPED_TRACE(waiting);
        updatetest::UpdateSandbox box;
        if (waiting) {
            // A stalled reply leaves the request open, so the check cannot end by itself.
            box.server.reply("GET", "/NewVelmoraVersion.ini", testsupport::FakeResponse::stalled());
            box.writeLocalProfile(QStringLiteral("1.0"), box.update.url(QStringLiteral("/NewVelmoraVersion.ini")));
        }
        QStringList events;
        // The application is built by hand and not through start(), because the updater factory
        // has to be in place before InitInstance.
        app = makeApp(nullptr);
        app->SetUpdaterFactory([&](bool silent, QWidget* owner, IUpdaterHost* host) -> std::unique_ptr<CDlgUpdater> {
            EXPECT_TRUE(silent);
            return std::make_unique<RecordingUpdater>(owner, host, box.makeUpdater(), events);
        });
        frames = std::make_unique<ConfirmingFactory>(*app);
        app->SetFrameFactory(frames.get());
        ASSERT_TRUE(app->InitInstance({}));
        main = frames->made[0];
        QCoreApplication::sendPostedEvents(app.get());
        ASSERT_NE(app->GetUpdateDialog(), nullptr); // silent: kept while it waits
        // In the first round the check is allowed to end; in the second the exit has to cope with
        // one that is still busy.
        if (!waiting)
            ASSERT_TRUE(testsupport::pumpUntil([&] { return !app->GetUpdateDialog()->IsBusy(); }));
        else
            EXPECT_TRUE(app->GetUpdateDialog()->IsBusy());
        main->confirm = [&] {
            events << QStringLiteral("confirmation");
            return true;
        };

        // Capturing starts just before the exit, so it sees the warnings of the closing and the
        // shutdown.
        testsupport::DiagnosticsCapture diagnostics;
        app->OnExitApplication();
        // The dialog closes before the frame asks, in both rounds. No confirmation can be open
        // while the update dialog is still there.
        EXPECT_EQ(events, (QStringList{QStringLiteral("updater closed with 3"), QStringLiteral("confirmation")}));
        EXPECT_EQ(quits, 1);
        EXPECT_FALSE(app->GetUpdateDialog()->IsBusy());
        app->ExitInstance();
        EXPECT_TRUE(stopped.contains(QStringLiteral("updater")));
        // The check thread ended with the dialog: no stop had to give up on it.
        EXPECT_TRUE(diagnostics.warnings().filter(QStringLiteral("DoCheckNewVersion")).isEmpty())
            << diagnostics.warnings().join(u'\n').toStdString();
        delete main.data();
        // The kept dialog goes with the application and writes to events, which ends with this
        // round.
        app.reset();
        quits = 0;
    }
}

TEST_F(ExitCommandTest, NewWindowShowsWhatTheActiveWindowShows)
{
    start();
    QObject view;
    // The new-window command needs an active view in the window it copies.
    main->setActiveView(&view);
    struct Case {
        const char* name;
        ITvnShellFrame::ShownView shown;
        bool refuseFolders;
        std::vector<QString> calls;
        QStringList listedAs;
    };
    // A node title means a folder view, which the new frame opens before it is shown. An empty
    // title means the node list, opened with the same sorting and view mode. If the folder is
    // refused, the new frame falls back to the node list with the copied values, as in "0:-1:3".
    const Case cases[] = {
        {"a folder", {QStringLiteral("Disk"), QStringLiteral("/Photos/"), 2, 1, 0}, false,
         {QStringLiteral("folder:Disk:/Photos/"), QStringLiteral("show")}, {}},
        {"the node list", {QString(), QString(), 2, 1, 0}, false, {QStringLiteral("list"), QStringLiteral("show")},
         {QStringLiteral("2:1:0")}},
        {"a folder no longer there", {QStringLiteral("Gone"), QStringLiteral("/"), 0, -1, 3}, true,
         {QStringLiteral("folder:Gone:/"), QStringLiteral("list"), QStringLiteral("show")}, {QStringLiteral("0:-1:3")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The frame made last is the main one, so each row copies the window that the row before
        // opened.
        ConfirmingFrame* source = frames->made.back();
        source->shown = c.shown;
        frames->refuse = c.refuseFolders;
        const std::size_t before = frames->made.size();
        // Posted like a menu command, so the path through the application's command handling is
        // tested as well.
        platform::postCommand(app.get(), ID_NEW_WINDOW);
        QCoreApplication::sendPostedEvents(app.get());
        ASSERT_EQ(frames->made.size(), before + 1);
        ConfirmingFrame* made = frames->made.back();
        EXPECT_EQ(made->calls(), c.calls);
        EXPECT_EQ(made->listedAs, c.listedAs);
        EXPECT_EQ(app->GetMainFrame(), made);
        made->setActiveView(&view);
    }
    // Without an active view there is nothing to copy: no window.
    frames->made.back()->setActiveView(nullptr);
    const std::size_t before = frames->made.size();
    app->OnNewWindow();
    EXPECT_EQ(frames->made.size(), before);
    // Starts at 1 because the first frame is the one TearDown deletes.
    for (std::size_t i = 1; i < frames->made.size(); ++i)
        delete frames->made[i].data();
}

TEST_F(ExitCommandTest, FramesAskTheApplicationAboutItsOwnCommandsOnly)
{
    start();
    CFenwoldFrameApp frameApp(*app);
    // Three answers: no value when the command is not the application's, otherwise whether it is
    // enabled. The state starts as enabled, so a false can come only from the application.
    const auto rule = [&](int id) -> std::optional<bool> {
        CommandState state;
        state.enabled = true;
        if (!frameApp.UpdateAppCommand(id, state))
            return std::nullopt;
        return state.enabled;
    };
    // Tool windows this program does not have and links it was not given.
    for (const int id : {ID_FIND_FILES, ID_OPENED_FILES_LIST, ID_BACKUP_TOOL, ID_ACCESS_TICKET_LIST,
                         ID_OPERATION_HISTORY, ID_PASSWORD_RESET, ID_SERVICE_LINK_FIRST, ID_SERVICE_LINK_LAST})
        EXPECT_EQ(rule(id), std::optional<bool>(false)) << id;
    EXPECT_EQ(rule(ID_APP_ABOUT), std::optional<bool>(true));
    EXPECT_EQ(rule(ID_NEW_WINDOW), std::optional<bool>(true));
    EXPECT_EQ(rule(ID_CHECK_FOR_UPDATES), std::optional<bool>(true));
    EXPECT_EQ(rule(ID_EXIT_APPLICATION), std::optional<bool>(true));
    QObject transferWindow;
    app->RegisterActiveTransferWindow(&transferWindow);
    EXPECT_EQ(rule(ID_EXIT_APPLICATION), std::optional<bool>(false));
    app->UnregisterActiveTransferWindow(&transferWindow);
    // A tool window once built is enabled.
    RegisterToolWindowKind(ToolWindowKind::Search, [] { return nullptr; });
    // The maker returns no window, yet the command is enabled: being registered is enough, and
    // asking does not open anything.
    EXPECT_EQ(rule(ID_FIND_FILES), std::optional<bool>(true));
    // An empty function removes the registration, which is shared by the whole process and would
    // otherwise reach later tests.
    RegisterToolWindowKind(ToolWindowKind::Search, {});
    // The views' and frames' own commands are not the application's.
    for (const int id : {ID_TVN_REFRESH, ExplorerCommand::DETAILS, 12345})
        EXPECT_EQ(rule(id), std::nullopt) << id;
}

TEST_F(ExitCommandTest, FindAndBackupOpenTheCoresWindowsOnTheMainFramesNode)
{
    // Nothing reaches a real service: the listings the windows post are never run.
    testsupport::ScopedEnvVar diskHost("VELMORA_DISK_API_HOST", "127.0.0.1:9");
    // Both nodes are stored before the start, so the windows' node lists can offer them.
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("Disk"), 1, 9, QStringLiteral("ann@example.com")));
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("Share"), 2, 0));
    start();
    RegisterCoreToolWindows();
    EXPECT_TRUE(app->IsCommandEnabled(ID_FIND_FILES));
    EXPECT_TRUE(app->IsCommandEnabled(ID_BACKUP_TOOL));
    // Registering makes no window; the first call of the command does.
    EXPECT_EQ(app->GetSearchWindow(), nullptr);

    main->setNodeTitle(QStringLiteral("Disk"));
    CFileSearchFrame* search = app->OnFindFiles();
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(search->isVisible());
    EXPECT_EQ(search->FormView()->NodeChooser()->currentText(), QStringLiteral("Disk"));
    EXPECT_EQ(app->GetSearchWindow(), search);
    // Hiding stands for the user closing the window. The next call brings back the same object and
    // moves it to the main frame's current node.
    search->hide();
    main->setNodeTitle(QStringLiteral("Share"));
    EXPECT_EQ(app->OnFindFiles(), search) << "one search window per process";
    EXPECT_EQ(search->FormView()->NodeChooser()->currentText(), QStringLiteral("Share"));

    // Backups live on devices of the account only: a shared folder opens "All nodes".
    app->OnBackupTool();
    CFileBackupFrame* backup = CFileBackupFrame::ExistingInstance();
    ASSERT_NE(backup, nullptr);
    // The first entry of the list is "All nodes".
    EXPECT_EQ(backup->FormView()->NodeChooser()->currentIndex(), 0);
    main->setNodeTitle(QStringLiteral("Disk"));
    app->OnBackupTool();
    // The window that is already open changes its node when the command comes again.
    EXPECT_EQ(backup->FormView()->NodeChooser()->currentText(), QStringLiteral("Disk"));

    // The tool windows go with the frames.
    app->DestroyAllFrames();
    EXPECT_EQ(CFileSearchFrame::ExistingInstance(), nullptr);
    EXPECT_EQ(CFileBackupFrame::ExistingInstance(), nullptr);
    RegisterToolWindowKind(ToolWindowKind::Search, {});
    RegisterToolWindowKind(ToolWindowKind::BackupTool, {});
}

TEST_F(ExitCommandTest, WithEveryWindowBuiltTheTrayAndTheApplicationsItemsAreEnabled)
{
    testsupport::ScopedEnvVar diskHost("VELMORA_DISK_API_HOST", "127.0.0.1:9");
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("Disk"), 1, 9, QStringLiteral("ann@example.com")));
    start();
    RegisterCoreToolWindows();
    RegisterSecondaryWindows(*app);
    for (const int id : {ID_FIND_FILES, ID_OPENED_FILES_LIST, ID_BACKUP_TOOL, ID_ACCESS_TICKET_LIST,
                         ID_OPERATION_HISTORY, ID_NEW_WINDOW, ID_APP_ABOUT, ID_EXIT_APPLICATION})
        EXPECT_TRUE(app->IsCommandEnabled(id)) << id;
    ASSERT_NE(app->GetControlWindow(), nullptr);
    const TrayMenuModel menu = app->GetControlWindow()->BuildMenu();
    // Makes sure the loop below really checks a menu and does not pass on an empty one.
    EXPECT_GT(menu.size(), 5u);
    for (const TrayMenuItem& item : menu)
        EXPECT_TRUE(item.kind != TrayMenuItem::Command || item.enabled) << item.text.toStdString();
    // Each item opens its window; the lists on the main window's node.
    main->setNodeTitle(QStringLiteral("Disk"));
    for (const ToolWindowKind kind : {ToolWindowKind::OpenedFiles, ToolWindowKind::AccessTicketList,
                                      ToolWindowKind::OperationHistory, ToolWindowKind::Search,
                                      ToolWindowKind::BackupTool}) {
        // Opening checks more than registration: the maker really has to return a window, and it
        // has to be shown.
        QWidget* window = app->OpenFrameWnd(kind);
        ASSERT_NE(window, nullptr) << int(kind);
        EXPECT_TRUE(window->isVisible());
    }
    // Asking again returns the window opened in the loop. The cast gives null if the kind was
    // registered with another class.
    auto* tickets = qobject_cast<CTicketListFrame*>(app->OpenFrameWnd(ToolWindowKind::AccessTicketList));
    auto* history = qobject_cast<CEventLogFrame*>(app->OpenFrameWnd(ToolWindowKind::OperationHistory));
    ASSERT_TRUE(tickets && history);
    EXPECT_EQ(tickets->View()->NodeBox()->currentText(), QStringLiteral("Disk"));
    EXPECT_EQ(history->View()->NodeBox()->currentText(), QStringLiteral("Disk"));
    // The windows are destroyed first and their makers removed afterwards, so nothing of either is
    // left for other tests.
    app->DestroyAllFrames();
    for (const ToolWindowKind kind : {ToolWindowKind::OpenedFiles, ToolWindowKind::AccessTicketList,
                                      ToolWindowKind::OperationHistory, ToolWindowKind::Search,
                                      ToolWindowKind::BackupTool})
        RegisterToolWindowKind(kind, {});
}

TEST_F(ExitCommandTest, ToolWindowOpenedTwiceIsTheSameObject)
{
    start();
    int made = 0;
    RegisterToolWindowKind(ToolWindowKind::Test, [&]() -> QWidget* {
        ++made;
        auto* window = new QWidget;
        // The window must survive being closed, since the test goes on using its pointer.
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        return window;
    });
    QWidget* first = app->OpenFrameWnd(ToolWindowKind::Test);
    ASSERT_NE(first, nullptr);
    first->hide();
    // The second call finds the hidden window and shows it again instead of calling the maker, so
    // the count stays at 1.
    EXPECT_EQ(app->OpenFrameWnd(ToolWindowKind::Test), first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(made, 1);
    delete first;
}

} // namespace
