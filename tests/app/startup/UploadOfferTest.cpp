// A file opened from a node in a local program, changed and let go of, is offered
// for upload: the whole program as it runs (application, explorer frame and its
// folder view, the opened-file monitor) against the fake service's sample.
#include "app/application/FenwoldApp.h"
#include "app/explorer/FenwoldFrameApp.h"
#include "app/explorer/TvnShellFrame.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "core/actions/TvnFileMonitorManager.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "platform/Paths.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/MonitorPassClock.h"
#include "support/SampleService.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"
#include "support/fake/FakeSampleService.h"
#include "../application/AppTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;
using testsupport::ScopedEnvVar;

// Starts the real application inside a sandbox of folders and environment variables, opens a
// remote file, and follows its edits through two upload questions. SetUp has to finish before a
// test creates the application, because the variables and node list prepared there are what lead
// it to the fake server. From then on the test pumps events until an awaited state shows up, and
// it moves the shared clock forward where the program wants quiet time. Results are checked from
// two sides: the questions caught by the frame's ask hook, and the bytes the fake transfer holds
// for the account.
class UploadOfferTest : public apptest::DataFolderTest {
protected:
    void SetUp() override
    {
        // The base goes first because the paths below are built under its m_dir.
        DataFolderTest::SetUp();
        const QDir root(m_dir.path());
        // The folders exist before any variable names them. "run" is then narrowed to 0700, since
        // the XDG specification wants a runtime folder that its owner alone can enter.
        for (const char* sub : {"home", "cache", "config", "run", "bin"})
            ASSERT_TRUE(root.mkpath(QLatin1String(sub)));
        ::chmod(QFile::encodeName(root.filePath(QStringLiteral("run"))).constData(), 0700);
        const QString bin = root.filePath(QStringLiteral("bin"));
        // m_env owns the overrides, so they last beyond SetUp and end when TearDown clears the
        // vector.
        m_env.push_back(std::make_unique<ScopedEnvVar>("HOME", root.filePath(QStringLiteral("home")).toUtf8()));
        m_env.push_back(std::make_unique<ScopedEnvVar>("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")).toUtf8()));
        m_env.push_back(std::make_unique<ScopedEnvVar>("XDG_CONFIG_HOME", root.filePath(QStringLiteral("config")).toUtf8()));
        m_env.push_back(std::make_unique<ScopedEnvVar>("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("run")).toUtf8()));
        // No update server, no push server: nothing is asked of them.
        m_env.push_back(std::make_unique<ScopedEnvVar>("VELMORA_UPDATE_HOST", QByteArray("127.0.0.1:9")));
        m_env.push_back(std::make_unique<ScopedEnvVar>("VELMORA_PUSH_HOST", QByteArray("127.0.0.1:9")));
        // The port is known here because the server, a member of the fixture, was constructed
        // before SetUp runs.
        m_env.push_back(std::make_unique<ScopedEnvVar>("VELMORA_DISK_API_HOST", "127.0.0.1:" + QByteArray::number(server.port())));
        m_env.push_back(std::make_unique<ScopedEnvVar>("VELMORA_SERVER_API_HOST", sample.serverApiHost()));
        // The desktop's program for every type hands the file on and ends at once (as
        // many editors do): xdg-mime is answered by a script first in PATH, the entry
        // lives in the sandbox's applications folder.
        m_env.push_back(std::make_unique<ScopedEnvVar>("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH")));
        // XDG_DATA_HOME is not among the variables set above, so it must already be in the
        // environment; an unset one would turn this path into "/applications".
        const QString applications = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
        ASSERT_TRUE(QDir().mkpath(applications));
        // /bin/true ignores the file and exits with success, so the changes to the copy come from
        // the test's own edits.
        write(applications + QStringLiteral("/handover.desktop"), "[Desktop Entry]\nType=Application\nName=Handover\nExec=/bin/true %f\n");
        // The script ignores its arguments: whatever type is asked about, the answer is the same
        // desktop entry.
        write(bin + QStringLiteral("/xdg-mime"), "#!/bin/sh\necho handover.desktop\n");
        // A freshly written file has no execute bit, and a PATH search passes over files that
        // cannot be executed.
        QFile::setPermissions(bin + QStringLiteral("/xdg-mime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        CTvnNodeList nodes(true);
        for (const auto& node : sample::MakeNodes(QStringLiteral("https://127.0.0.1:%1").arg(server.port()),
                                                  QStringLiteral("http://") + QString::fromLatin1(sample.serverApiHost())))
            ASSERT_TRUE(nodes.AddNode(node));
    }
    void TearDown() override
    {
        // The overrides go before the base's teardown, the reverse of SetUp. Each variable is set
        // once, so the order in which the vector destroys them does not matter.
        m_env.clear();
        DataFolderTest::TearDown();
    }
    // A failed ASSERT in here returns from this helper alone: the failure is recorded, but the
    // caller carries on. The file is closed on return, so its bytes are on disk for the next step.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    QByteArray remoteBytes(const QString& path) const
    {
        const auto version = transfer.current(QString::fromUtf8(sample::Login), path);
        return version ? version->content.all() : QByteArray("<none>");
    }

    // Declaration order matters from here on: each fake takes references to ones above it, and
    // destruction runs the other way round.
    testsupport::MonitorPassClock clock;
    platform::ScopedClock scopedClock{clock};
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::FakeDiskTransfer transfer{api, files};
    testsupport::FakeSampleService sample{server, api, files, transfer};
    std::vector<std::unique_ptr<ScopedEnvVar>> m_env;
};

// Opened, changed by another program, let go of; Yes uploads the new bytes. A No
// before it keeps the watch, so a later change is offered again.
TEST_F(UploadOfferTest, AChangedFileIsOfferedAndYesUploadsIt)
{
    CFenwoldApp app;
    CFenwoldFrameApp frameApp(app);
    frameApp.SetExitMarks([&app] { return app.IsClosing(); }, [&app] { return app.IsClosing(); });
    // Declared after app, so it is destroyed first; the frames made through it have to be gone by
    // then, which the calls at the end of the test see to.
    CTvnShellFrameFactory frames(frameApp);
    app.SetFrameFactory(&frames);
    app.SetUpdaterFactory([](bool, QWidget*, IUpdaterHost*) { return std::unique_ptr<CDlgUpdater>(); });
    ASSERT_TRUE(app.InitInstance({}));
    auto* frame = dynamic_cast<CTvnShellFrame*>(app.GetMainFrame());
    ASSERT_TRUE(frame);
    std::vector<int> asked;
    // Used up from the front: No for the first offer, Yes for the second. The length left over
    // tells the test how many offers have been answered.
    std::vector<int> answers{ITvnShellViewHost::AnswerNo, ITvnShellViewHost::AnswerYes};
    QStringList questions;
    frame->SetAskHook([&](int textId, const QString& text) {
        // Recorded before the answer is chosen, so a message with another id also shows up in the
        // final count.
        asked.push_back(textId);
        questions << text;
        if (textId != 2053 || answers.empty())
            return int(ITvnShellViewHost::AnswerOk);
        const int answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    });
    ASSERT_TRUE(frame->ShowNodeFolder(QString::fromUtf8(sample::DiskTitle), QStringLiteral("/Documents/")));
    CTvnShellViewFolder* view = frame->FolderView();
    // Waiting for the label as well as the end of navigation matters, because the row found is
    // passed straight to OpenItem.
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !view->IsNavigating() && view->FindExactLabel(QStringLiteral("notes.md")) >= 0; }, 60s));

    view->OpenItem(view->FindExactLabel(QStringLiteral("notes.md")), false);
    CTvnFileMonitorManager* monitors = app.GetTvnFileMonitorManager();
    ASSERT_TRUE(testsupport::pumpUntil([&] { return monitors->GetFileMonitorCount() == 1; }, 60s));
    // The shared pointer is copied between acquire and release, so the monitor stays valid for the
    // test even after the manager has dropped it.
    const std::shared_ptr<CTvnFileMonitor> watched = monitors->AcquireMonitorArray().front();
    monitors->ReleaseMonitorArray();
    const QString copy = watched->GetDstFile();

    // Another program changes the copy (the one started on it has long ended).
    const auto edit = [&](const QByteArray& text) {
        // Text and path travel as $1 and $2 ("sh" fills $0), so the shell does not parse them, and
        // '%s' keeps printf from reading the text as a format.
        ASSERT_EQ(QProcess::execute(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("printf '%s' \"$1\" > \"$2\""),
                                                               QStringLiteral("sh"), QString::fromUtf8(text), copy}),
                  0);
        ASSERT_TRUE(testsupport::pumpUntil([&] { return watched->GetLastState() == CTvnFileMonitor::TVN_FM_STATE_MODIFIED; }, 60s));
        // Two answers less those left is the number of offers so far: 2 - 2 = 0 in the first edit,
        // 2 - 1 = 1 in the second. The change has been noticed, yet no new question may come
        // before the clock moves.
        EXPECT_EQ(std::count(asked.begin(), asked.end(), 2053), 2 - int(answers.size())) << "not before the quiet time";
        clock.skip(CTvnFileMonitor::QuietAfterWrite);
    };
    edit("first edit\n");
    ASSERT_TRUE(testsupport::pumpUntil([&] { return answers.size() == 1; }, 60s));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return watched->GetLastState() == CTvnFileMonitor::TVN_FM_STATE_OPENED; }, 60s))
        << "No keeps the watch";
    EXPECT_EQ(monitors->GetFileMonitorCount(), 1);

    edit("second edit\n");
    ASSERT_TRUE(testsupport::pumpUntil([&] { return answers.empty(); }, 60s));
    // The bytes may be in place before the batch has ended, so both are awaited together.
    ASSERT_TRUE(testsupport::pumpUntil(
        [&] { return remoteBytes(QStringLiteral("/Documents/notes.md")) == "second edit\n" && frame->GetRunningBatchCount() == 0; }, 60s))
        << remoteBytes(QStringLiteral("/Documents/notes.md")).toStdString();
    // Yes ends the watch.
    EXPECT_TRUE(testsupport::pumpUntil([&] { return monitors->GetFileMonitorCount() == 0; }, 60s));
    EXPECT_EQ(std::count(asked.begin(), asked.end(), 2053), 2);
    // With two entries in total and two of them the offer, no other message was raised.
    EXPECT_EQ(asked.size(), 2u) << "no error told";
    // The question names the file's place on the node, not the local copy.
    ASSERT_FALSE(questions.isEmpty());
    EXPECT_TRUE(questions.front().contains(QStringLiteral("\"/Documents/notes.md\""))) << questions.front().toStdString();
    EXPECT_FALSE(questions.front().contains(copy)) << questions.front().toStdString();

    // The ask hook refers to locals declared after app, so the frames are destroyed while those
    // still exist.
    app.DestroyAllFrames();
    app.ExitInstance();
}

} // namespace
