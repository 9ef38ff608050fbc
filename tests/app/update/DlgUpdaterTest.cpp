#include "UpdateTestSupport.h"

#include "app/application/DlgUpdater.h"
#include "platform/Clock.h"
#include "platform/Processes.h"
#include "support/SessionLog.h"
#include "support/SmallDisk.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QProgressBar>

#include <atomic>
#include <cerrno>
#include <optional>
#include <cstring>

using Phase = CDlgUpdater::Phase;
using Kind = CDlgUpdater::MessageKind;
using Sig = testsupport::FakeUpdateServer::Signature;
using updatetest::UpdateSandbox;

namespace {

class TestHost : public IUpdaterHost {
public:
    bool transfer = false;
    QWidget* mainFrame = nullptr;
    QWidget* active = nullptr;
    QStringList calls;

    bool IsTransferInProgress() const override { return transfer; }
    QWidget* GetMainFrame() const override { return mainFrame; }
    QWidget* GetActiveWindow() const override { return active; }
    void SetMainFrame(QWidget* frame) override
    {
        calls << QStringLiteral("SetMainFrame");
        mainFrame = frame;
    }
    void CloseOtherFrames() override { calls << QStringLiteral("CloseOtherFrames"); }
    void CloseFramesForUpdate() override { calls << QStringLiteral("CloseFramesForUpdate"); }
};

// What the dialog showed at one moment.
struct Snapshot {
    Phase phase;
    bool visible;
    QString text;
    int position;
};

// The dialog with its message boxes answered by the test.
class ScriptedDialog : public CDlgUpdater {
public:
    struct Shown {
        Kind kind;
        QString text;
        Phase phase;
        QWidget* owner;
        bool dialogVisible; // the dialog itself was still shown
    };

    ScriptedDialog(bool silent, QWidget* owner, IUpdaterHost* host, std::unique_ptr<CFWUpdater> updater)
        : CDlgUpdater(silent, owner, host, std::move(updater))
    {
        connect(this, &CDlgUpdater::phaseChanged, this, [this](Phase phase) { phases.push_back(phase); });
        connect(findChild<QProgressBar*>(QStringLiteral("progress")), &QProgressBar::valueChanged, this,
                [this](int value) { snapshots.push_back({GetPhase(), isVisible(), GetMessageText(), value}); });
    }

    int answer = IDYES;
    std::function<void()> onQuestion;
    // The download's start is never taken: its thread goes on waiting for the dialog.
    bool holdDownloadStart = false;
    std::atomic<bool> downloadStartHeld{false};
    std::vector<Shown> shown;
    std::vector<Phase> phases;
    std::vector<Snapshot> snapshots;

    bool sawVisible(Phase phase, const QString& text, int position) const
    {
        for (const Snapshot& s : snapshots) {
            if (s.phase == phase && s.visible && s.text == text && s.position == position)
                return true;
        }
        return false;
    }

protected:
    bool event(QEvent* event) override
    {
        const platform::MessageEvent* message = platform::MessageEvent::from(event);
        if (holdDownloadStart && message && message->message().message == WM_TVN_UPDATE_DOWNLOAD_START) {
            downloadStartHeld = true;
            return true;
        }
        return CDlgUpdater::event(event);
    }
    int ShowMessage(QWidget* owner, const QString& text, Kind kind) override
    {
        shown.push_back({kind, text, GetPhase(), owner, isVisible()});
        if (kind != Kind::Question)
            return IDOK;
        if (onQuestion)
            onQuestion();
        return answer;
    }
};

struct DialogFixture : ::testing::Test {
    UpdateSandbox box;
    QMainWindow frame;
    TestHost host;
    // Shortens the 1000 ms idle retry and the other waits.
    platform::ScaledClock clock{20};
    platform::ScopedClock useClock{clock};
    int spawned = 0;
    platform::ScopedSpawner spawner{[this](const QString&, const QStringList&, qint64*) {
        ++spawned;
        return true;
    }};

    DialogFixture()
    {
        frame.resize(600, 400);
        frame.show();
        host.mainFrame = &frame;
    }

    std::unique_ptr<ScriptedDialog> makeDialog(bool silent)
    {
        return std::make_unique<ScriptedDialog>(silent, &frame, &host, box.makeUpdater());
    }
};

const QString kUpToDate = QStringLiteral("Velmora version is up to date.");
const QString kLaunchFailed = QStringLiteral("Failed to launch Velmora Installer!");
const QString kSignatureRefused = QStringLiteral(
    "The downloaded update of Velmora was refused because its signature does not check out. Nothing was installed.");
const QString kDownloading = QStringLiteral("Downloading latest version of Velmora...");
const QString kChecking = QStringLiteral("Checking for Updates...");
const QString kBeingInstalled =
    QStringLiteral("An update of Velmora is being installed. Check for updates again once it has ended.");

} // namespace

TEST_F(DialogFixture, UpToDateCheckShowsItsProgressThenSaysSo)
{
    box.offerRelease(QStringLiteral("2.0"), QStringLiteral("2.0"));
    auto dialog = makeDialog(false);
    EXPECT_EQ(dialog->RunUpdateCheck(), CDlgUpdater::IDCANCEL);
    EXPECT_FALSE(dialog->IsBusy());
    EXPECT_TRUE(dialog->sawVisible(Phase::Checking, kChecking, 100));
    ASSERT_EQ(dialog->shown.size(), 1u);
    EXPECT_EQ(dialog->shown[0].kind, Kind::Information);
    EXPECT_EQ(dialog->shown[0].text, kUpToDate);
    EXPECT_EQ(dialog->phases, (std::vector<Phase>{Phase::Checking, Phase::Idle}));
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(DialogFixture, FailedCheckEndsLikeAnUpToDateRelease)
{
    box.writeLocalProfile(QStringLiteral("1.0"), box.update.url(QStringLiteral("/missing.ini")));
    auto dialog = makeDialog(false);
    EXPECT_EQ(dialog->RunUpdateCheck(), CDlgUpdater::IDCANCEL);
    ASSERT_EQ(dialog->shown.size(), 1u);
    EXPECT_EQ(dialog->shown[0].text, kUpToDate);
}

// A folder of the update that another user could change (a folder above the
// temporary folder open to all) ends the check before its first step: nothing is
// asked of the server, and the box, silent check or not, names that folder and
// what to do (not "up to date").
TEST_F(DialogFixture, AFolderOthersMayChangeEndsTheCheckAndIsTold)
{
    for (const bool silent : {false, true}) {
        SCOPED_TRACE(silent ? "silent" : "asked for");
        box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
        const QString above = QFileInfo(box.tempDir).path();
        ASSERT_EQ(::chmod(QFile::encodeName(above).constData(), 0777), 0);
        const int before = box.server.requestCount();
        auto dialog = makeDialog(silent);
        if (silent) {
            EXPECT_EQ(dialog->RunUpdateCheck(), 1);
            EXPECT_TRUE(testsupport::pumpUntil([&] { return !dialog->IsBusy(); }));
        } else {
            EXPECT_EQ(dialog->RunUpdateCheck(), CDlgUpdater::IDCANCEL);
        }
        ::chmod(QFile::encodeName(above).constData(), 0700);
        EXPECT_EQ(box.server.requestCount(), before);
        ASSERT_EQ(dialog->shown.size(), 1u);
        EXPECT_EQ(dialog->shown[0].kind, Kind::Warning);
        EXPECT_EQ(dialog->shown[0].text,
                  "The update of Velmora was not started.\nReason: " + above +
                      " is open to the writes of other users, so the update does not use it. Close it to them: "
                      "chmod go-w " + above);
        EXPECT_FALSE(dialog->IsBusy());
    }
}

TEST_F(DialogFixture, DeclinedUpdateDownloadsNothing)
{
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"), true, Sig::Valid, Sig::Valid,
                     QStringLiteral("Version 2.0 is out.\\nUpdate now?"));
    auto dialog = makeDialog(false);
    dialog->answer = CDlgUpdater::IDNO;
    EXPECT_EQ(dialog->RunUpdateCheck(), CDlgUpdater::IDCANCEL);
    ASSERT_EQ(dialog->shown.size(), 1u);
    EXPECT_EQ(dialog->shown[0].kind, Kind::Question);
    EXPECT_EQ(dialog->shown[0].text, QStringLiteral("Version 2.0 is out.\nUpdate now?"));
    EXPECT_FALSE(dialog->IsBusy());
    EXPECT_EQ(box.server.requestCount(), 1);
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(DialogFixture, AgreedUpdateDownloadsWithProgressAndStartsTheUpdater)
{
    for (const Sig sig : {Sig::Valid, Sig::Tampered}) {
        testsupport::ScopedSessionLog log(QStringLiteral("DlgUpdaterInstall"));
        box.server.clearRequests();
        host.calls.clear();
        spawned = 0;
        box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"), true, Sig::Valid, sig);
        auto dialog = makeDialog(false);
        EXPECT_EQ(dialog->RunUpdateCheck(), 1);
        EXPECT_TRUE(dialog->IsBusy());
        // The download phase runs from the event loop.
        EXPECT_TRUE(testsupport::pumpUntil([&] { return !dialog->IsBusy(); }));
        EXPECT_TRUE(dialog->sawVisible(Phase::Downloading, kDownloading, 100));
        EXPECT_EQ(dialog->shown[0].text,
                  QStringLiteral("New version of Velmora is available.\nWould you like to update?"));
        // Profile, package and its signature, updater and its signature.
        EXPECT_EQ(box.server.requestCount(), 5);
        EXPECT_FALSE(dialog->isVisible());
        if (sig == Sig::Valid) {
            // The updater runs and the program closes itself.
            ASSERT_EQ(dialog->shown.size(), 1u);
            EXPECT_EQ(spawned, 1);
            EXPECT_EQ(host.calls, (QStringList{QStringLiteral("SetMainFrame"), QStringLiteral("CloseOtherFrames"),
                                               QStringLiteral("CloseFramesForUpdate")}));
            EXPECT_EQ(dialog->phases, (std::vector<Phase>{Phase::Checking, Phase::Asking, Phase::Preparing,
                                                          Phase::Downloading, Phase::Installing, Phase::Ending}));
            continue;
        }
        ASSERT_EQ(dialog->shown.size(), 2u);
        EXPECT_EQ(dialog->shown[1].kind, Kind::Error);
        // Nothing was launched: the update was refused.
        EXPECT_EQ(dialog->shown[1].text, kSignatureRefused);
        EXPECT_EQ(dialog->shown[1].phase, Phase::Installing);
        // Over the main frame, once the download dialog has gone.
        EXPECT_EQ(dialog->shown[1].owner, &frame);
        EXPECT_FALSE(dialog->shown[1].dialogVisible);
        EXPECT_EQ(host.calls, (QStringList{QStringLiteral("SetMainFrame"), QStringLiteral("CloseOtherFrames")}));
        EXPECT_EQ(dialog->phases, (std::vector<Phase>{Phase::Checking, Phase::Asking, Phase::Preparing,
                                                      Phase::Downloading, Phase::Installing, Phase::Idle}));
        EXPECT_EQ(spawned, 0);
        EXPECT_TRUE(log.text().contains(QStringLiteral("ReleaseSignature::VerifyFile() failed")));
    }
}

// A signed package of another release than the one the server offered (an older
// one behind a profile naming a newer one) is refused with a box that says so.
TEST_F(DialogFixture, APackageOfAnotherReleaseThanOfferedIsRefusedWithABox)
{
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("9.9.9"), true, Sig::Valid, Sig::Valid, {},
                     QStringLiteral("0.9.0"));
    auto dialog = makeDialog(false);
    EXPECT_EQ(dialog->RunUpdateCheck(), 1);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !dialog->IsBusy(); }));
    ASSERT_EQ(dialog->shown.size(), 2u);
    EXPECT_EQ(dialog->shown[1].kind, Kind::Error);
    EXPECT_EQ(dialog->shown[1].text, QStringLiteral("The downloaded update of Velmora holds version 0.9.0, not version "
                                                    "9.9.9 that was offered. It was refused, and nothing was installed."));
    // Over the main frame, once the download dialog has gone.
    EXPECT_EQ(dialog->shown[1].owner, &frame);
    EXPECT_FALSE(dialog->shown[1].dialogVisible);
    EXPECT_EQ(spawned, 0);
    EXPECT_EQ(host.calls, (QStringList{QStringLiteral("SetMainFrame"), QStringLiteral("CloseOtherFrames")}));
    EXPECT_EQ(dialog->GetPhase(), Phase::Idle);
}

// A package this program refuses by the release order, and one cut before its
// profile, are each told for what they are.
TEST_F(DialogFixture, ARefusedPackageIsToldForWhatItIs)
{
    struct Case {
        const char* name;
        QString offered;
        QByteArray package;
        QString text;
    };
    const Case cases[] = {
        {"cannot be ordered", QStringLiteral("v0.9.0"), testsupport::releasePackage(QStringLiteral("v0.9.0"), 50000),
         QStringLiteral("The downloaded update of Velmora holds version v0.9.0, which cannot be compared with this "
                        "version 1.0.0. It was refused, and nothing was installed.")},
        {"older", QStringLiteral("1.0.0-rc1"), testsupport::releasePackage(QStringLiteral("1.0.0-rc1"), 50000),
         QStringLiteral("The downloaded update of Velmora holds version 1.0.0-rc1, older than this version 1.0.0. It "
                        "was refused, and nothing was installed.")},
        {"cut before its profile", QStringLiteral("9.9.9"), testsupport::releasePackage(QStringLiteral("9.9.9"), 50000).left(64),
         QStringLiteral("The downloaded update of Velmora is damaged. It was refused, and nothing was installed.")},
    };
    for (const Case& c : cases) {
        UpdateSandbox sandbox;
        sandbox.update.addProgram("/release/VelmoraInstaller", c.package, Sig::Valid);
        sandbox.update.addProgram("/release/VelmoraUpdater", QByteArray(30000, 'U'), Sig::Valid);
        sandbox.offerProfile(sandbox.update.url(QStringLiteral("/release/VelmoraInstaller")),
                             sandbox.update.url(QStringLiteral("/release/VelmoraUpdater")), QStringLiteral("1.0.0"), c.offered);
        ScriptedDialog dialog(false, &frame, &host, sandbox.makeUpdater());
        EXPECT_EQ(dialog.RunUpdateCheck(), 1) << c.name;
        EXPECT_TRUE(testsupport::pumpUntil([&] { return !dialog.IsBusy(); })) << c.name;
        ASSERT_EQ(dialog.shown.size(), 2u) << c.name;
        EXPECT_EQ(dialog.shown[1].kind, Kind::Error) << c.name;
        EXPECT_EQ(dialog.shown[1].text, c.text) << c.name;
        EXPECT_EQ(spawned, 0) << c.name;
    }
}

TEST_F(DialogFixture, FailedDownloadEndsWithoutAMessage)
{
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
    box.server.reply("GET", "/release/VelmoraInstaller", testsupport::FakeResponse::text(404, "gone"));
    auto dialog = makeDialog(false);
    EXPECT_EQ(dialog->RunUpdateCheck(), 1);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !dialog->IsBusy(); }));
    ASSERT_EQ(dialog->shown.size(), 1u);
    EXPECT_EQ(dialog->shown[0].kind, Kind::Question);
    EXPECT_EQ(dialog->GetPhase(), Phase::Idle);
}

// A download that finds no room in the temporary folder tells the user the update
// did not happen, and why; nothing is started and nothing half-written stays.
TEST_F(DialogFixture, ADownloadWithoutRoomSaysSo)
{
    // Room for the release's profile, not for its package.
    testsupport::SmallDisk disk(box.tempDir, 16 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
    auto dialog = makeDialog(false);
    EXPECT_EQ(dialog->RunUpdateCheck(), 1);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !dialog->IsBusy(); }));
    ASSERT_EQ(dialog->shown.size(), 2u);
    EXPECT_EQ(dialog->shown[1].kind, Kind::Error);
    EXPECT_EQ(dialog->shown[1].text, QStringLiteral("The new version of Velmora was not downloaded.\n") +
                                         QString::fromLocal8Bit(std::strerror(ENOSPC)));
    EXPECT_EQ(dialog->shown[1].owner, &frame);
    EXPECT_FALSE(dialog->shown[1].dialogVisible);
    EXPECT_EQ(dialog->GetPhase(), Phase::Idle);
    EXPECT_EQ(spawned, 0);
    EXPECT_EQ(box.tempFiles(), QStringList{CFWUpdater::DownloadedProfileName()});
}

// While an updater runs its installer (it holds the update record), a check asked
// for says that an update is being installed and asks the server nothing; one that
// found the release before the updater took the record downloads nothing once the
// user agrees, and says so. Nothing is started and the record stays as it is.
TEST_F(DialogFixture, AnUpdateBeingInstalledIsNeitherOfferedNorDownloadedAgain)
{
    for (const bool heldBeforeTheCheck : {true, false}) {
        SCOPED_TRACE(heldBeforeTheCheck ? "held before the check" : "held while the question is open");
        UpdateSandbox sandbox;
        sandbox.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
        std::optional<updatetest::HeldUpdateRecord> record;
        if (heldBeforeTheCheck)
            record.emplace(sandbox.dataDir);
        ScriptedDialog dialog(false, &frame, &host, sandbox.makeUpdater());
        dialog.onQuestion = [&] { record.emplace(sandbox.dataDir); };
        const int result = dialog.RunUpdateCheck();
        EXPECT_TRUE(testsupport::pumpUntil([&] { return !dialog.IsBusy(); }));
        ASSERT_FALSE(dialog.shown.empty());
        EXPECT_EQ(dialog.shown.back().kind, Kind::Information);
        EXPECT_EQ(dialog.shown.back().text, kBeingInstalled);
        if (heldBeforeTheCheck) {
            EXPECT_EQ(result, CDlgUpdater::IDCANCEL);
            EXPECT_EQ(dialog.shown.size(), 1u);
            EXPECT_EQ(sandbox.server.requestCount(), 0);
        } else {
            // The question, then the refusal of the download: the profile alone was asked for.
            EXPECT_EQ(dialog.shown.size(), 2u);
            EXPECT_EQ(sandbox.server.requestCount(), 1);
        }
        EXPECT_EQ(spawned, 0);
        EXPECT_EQ(sandbox.tempFiles(), heldBeforeTheCheck ? QStringList() : QStringList{CFWUpdater::DownloadedProfileName()});
        EXPECT_EQ(testsupport::readFileOrEmpty(record->path), record->text);
    }
}

TEST_F(DialogFixture, TransferRunningRefusesThePreparation)
{
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
    auto dialog = makeDialog(false);
    dialog->onQuestion = [this] { host.transfer = true; };
    EXPECT_EQ(dialog->RunUpdateCheck(), CDlgUpdater::IDCANCEL);
    ASSERT_EQ(dialog->shown.size(), 2u);
    EXPECT_EQ(dialog->shown[1].text, QStringLiteral("Please wait for transfer operation to finish before continuing."));
    EXPECT_FALSE(dialog->IsBusy());
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(DialogFixture, SilentCheckStaysInvisibleWhenUpToDate)
{
    box.offerRelease(QStringLiteral("2.0"), QStringLiteral("2.0"));
    auto dialog = makeDialog(true);
    EXPECT_EQ(dialog->RunUpdateCheck(), 1);
    EXPECT_EQ(dialog->RunUpdateCheck(), 2); // busy: a second check does nothing
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !dialog->IsBusy(); }));
    EXPECT_TRUE(dialog->shown.empty());
    EXPECT_TRUE(dialog->snapshots.empty() || !dialog->snapshots.back().visible);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(box.server.requestCount(), 1);
}

TEST_F(DialogFixture, SilentCheckAsksOnlyOnceTheUserIsIdleInTheMainFrame)
{
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
    QWidget other;
    host.transfer = true;
    auto dialog = makeDialog(true);
    dialog->answer = CDlgUpdater::IDNO;
    EXPECT_EQ(dialog->RunUpdateCheck(), 1);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return dialog->GetPhase() == Phase::WaitingForIdle; }));
    // Still waiting through a few retries while a transfer runs, then while
    // another window is active.
    const auto waited = [&](int retries) {
        const std::size_t before = dialog->phases.size();
        return testsupport::pumpUntil([&] { return dialog->phases.size() >= before + std::size_t(retries); });
    };
    EXPECT_TRUE(waited(3));
    host.transfer = false;
    host.active = &other;
    EXPECT_TRUE(waited(3));
    EXPECT_TRUE(dialog->shown.empty());
    host.active = &frame;
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !dialog->IsBusy(); }));
    ASSERT_EQ(dialog->shown.size(), 1u);
    EXPECT_EQ(dialog->shown[0].kind, Kind::Question);
}

TEST_F(DialogFixture, SilentUpdateShowsTheDownloadOverTheMainFrame)
{
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"), false);
    auto dialog = makeDialog(true);
    EXPECT_EQ(dialog->RunUpdateCheck(), 1);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return !dialog->IsBusy(); }));
    EXPECT_TRUE(dialog->sawVisible(Phase::Downloading, kDownloading, 100));
    ASSERT_EQ(dialog->shown.size(), 2u);
    EXPECT_EQ(dialog->shown[1].text, kLaunchFailed);
    // Silent: the main frame stays as it was; only the other frames close.
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("CloseOtherFrames")});
}

// The process's end stops every thread by its stop alone, whatever window is open:
// the download thread waiting for the dialog's download run ends at it, not at the
// end of that wait.
TEST_F(DialogFixture, TheDownloadThreadWaitingForTheDialogEndsAtItsStop)
{
    // The wait for the dialog at its whole length (15 s).
    platform::ScaledClock unshortened{1};
    platform::ScopedClock useUnshortened{unshortened};
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"), false);
    auto dialog = makeDialog(true);
    dialog->holdDownloadStart = true;
    EXPECT_EQ(dialog->RunUpdateCheck(), 1);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return dialog->downloadStartHeld.load(); }));
    dialog->RequestThreadStopsForTesting();
    EXPECT_TRUE(testsupport::eventually([&] { return !dialog->ThreadsRunningForTesting(); }, std::chrono::seconds(10)))
        << "the download thread waits for the dialog past its stop";
}

TEST_F(DialogFixture, ClosingTheDialogAbortsTheDownloadAndInstallsNothing)
{
    testsupport::ScopedSessionLog log(QStringLiteral("DlgUpdaterClose"));
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
    testsupport::FakeResponse stall = testsupport::FakeResponse::pattern(100000);
    stall.stallAfter = 3000;
    box.server.reply("GET", "/release/VelmoraInstaller", stall);
    auto dialog = makeDialog(false);
    // As the program's exit does: close whatever dialog is open, here while the
    // package's answer has stopped part-way (the dialog runs its download modally).
    std::atomic<bool> closed{false};
    const platform::WindowHandle toClose(dialog.get());
    box.server.setWhileStalled([&] {
        if (!closed.exchange(true))
            toClose.post(platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, 3));
    });
    EXPECT_EQ(dialog->RunUpdateCheck(), 1);
    EXPECT_TRUE(testsupport::pumpUntil([&] { return closed && !dialog->IsBusy() && !dialog->isVisible(); }));
    box.server.setWhileStalled({});
    EXPECT_TRUE(log.text().contains(QStringLiteral("CDlgUpdater::OnModalDialogClose() invoked")));
    EXPECT_EQ(dialog->shown.size(), 1u); // the question only
    EXPECT_FALSE(log.text().contains(QStringLiteral("InstallNewerVersion() invoked")));
    EXPECT_FALSE(QFileInfo::exists(QDir(box.tempDir).filePath(QStringLiteral("VelmoraInstaller"))));
    dialog.reset(); // the threads end at once: their download was aborted
    // A stop, not a failure.
    EXPECT_EQ(log.text().split(QLatin1Char('\n')).filter(QStringLiteral("LVL:ERROR]")), QStringList());
}
