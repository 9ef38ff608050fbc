// Open in a local program under watch: the download starts the file type's program
// (a real child process), the opened-file monitor reports its states as the program
// opens, changes and closes the copy, and the host uploads the changed copy again.
#include "TransferActionFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace transfertest;
using State = CTvnFileMonitor::TvnFmState;

namespace {

// The host's side: records the states in order (each run of repeats once) and, for
// a copy closed after a change, queues its upload and releases the monitor.
class Host : public IMonitorManagerFileStatusCallback {
public:
    std::function<void(const std::shared_ptr<CTvnFileMonitor>&)> reupload;

    void OnFileStatusNone(const std::shared_ptr<CTvnFileMonitor>&) override { add(State::TVN_FM_STATE_NONE); }
    void OnFileStatusOpened(const std::shared_ptr<CTvnFileMonitor>&) override { add(State::TVN_FM_STATE_OPENED); }
    void OnFileStatusModified(const std::shared_ptr<CTvnFileMonitor>&) override { add(State::TVN_FM_STATE_MODIFIED); }
    void OnFileStatusClosed(const std::shared_ptr<CTvnFileMonitor>& m) override
    {
        add(State::TVN_FM_STATE_CLOSED);
        m->Release();
    }
    void OnFileStatusClosedModified(const std::shared_ptr<CTvnFileMonitor>& m) override
    {
        add(State::TVN_FM_STATE_CLOSED_MODIFIED);
        if (reupload)
            reupload(m);
        m->Release();
    }
    std::vector<State> states() const
    {
        std::lock_guard lock(m_mutex);
        return m_states;
    }
    bool saw(State state) const
    {
        const auto all = states();
        return std::find(all.begin(), all.end(), state) != all.end();
    }

private:
    void add(State state)
    {
        std::lock_guard lock(m_mutex);
        if (m_states.empty() || m_states.back() != state)
            m_states.push_back(state);
    }
    mutable std::mutex m_mutex;
    std::vector<State> m_states;
};

QString fileHolderProgram()
{
    return qEnvironmentVariable("VELMORA_TEST_BIN", QCoreApplication::applicationDirPath()) + "/FileHolder";
}

class OpenAndWatchTest : public TransferActionFixture {
protected:
    OpenAndWatchTest()
    {
        // The desktop's default program for every type is the one named in
        // <bin>/default: xdg-mime is answered by a script first in PATH, and the
        // entries live in the sandbox's applications folder.
        applications = platform::Paths::homeDir() + "/.local/share/applications";
        QDir().mkpath(applications);
        writeEntry("holder.desktop", QFile::encodeName(fileHolderProgram()) + " %f " + QFile::encodeName(control.path()));
        writeEntry("broken.desktop", QFile::encodeName(bin.filePath("no-such-program")) + " %f");
        setDefault("holder.desktop");
        QFile script(bin.filePath("xdg-mime"));
        EXPECT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("#!/bin/sh\ncat '" + QFile::encodeName(bin.filePath("default")) + "'\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        monitors.SetStatusCallback(&host);
        monitors.StartMonitorManager();
    }
    void writeEntry(const QString& name, const QByteArray& exec)
    {
        QFile file(applications + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[Desktop Entry]\nType=Application\nName=Test\nExec=" + exec + "\n");
    }
    void setDefault(const QByteArray& id)
    {
        QFile file(bin.filePath("default"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(id + "\n");
    }
    ~OpenAndWatchTest() override { monitors.SetStatusCallback(nullptr); }

    bool reached(const char* marker)
    {
        return testsupport::eventually([&] { return QFileInfo::exists(control.filePath(marker)); },
                                       std::chrono::seconds(60));
    }
    void send(const char* marker)
    {
        QFile file(control.filePath(marker));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }

    QTemporaryDir bin;
    QTemporaryDir control;
    QString applications;
    testsupport::ScopedEnvVar path{"PATH", QFile::encodeName(bin.path()) + ":" + qgetenv("PATH")};
    Host host;
    std::unique_ptr<CTvnNode> node = diskNode();
};

} // namespace

TEST_F(OpenAndWatchTest, AProgramChangesAndClosesTheCopyAndItIsUploadedAgain)
{
    ASSERT_TRUE(QFileInfo(fileHolderProgram()).isExecutable()) << "build the FileHolder target";
    addRemote("/Docs/watched.txt", "line one\n");
    host.reupload = [this](const std::shared_ptr<CTvnFileMonitor>& m) {
        manager.RegisterComnAction(new CTvnComnActionUpload("reupload", m->GetSrcFile(), m->GetSrcNode(), m->GetDstFile()));
    };

    auto* open = new CTvnComnActionDownload("open", "", "/Docs/watched.txt", node.get(), 0);
    open->SetOtherAction(0x04);
    EXPECT_EQ(runBatch({open}), (QStringList{"start", "success:open", "finish"}));
    ASSERT_EQ(monitors.GetFileMonitorCount(), 1);
    const QString copy = platform::Paths::tempDir() + "/watched.txt";
    EXPECT_EQ(monitors.AcquireMonitorArray().front()->GetDstFile(), copy);
    monitors.ReleaseMonitorArray();

    ASSERT_TRUE(reached("opened"));
    ASSERT_TRUE(testsupport::eventually([&] { return host.saw(State::TVN_FM_STATE_OPENED); }, std::chrono::seconds(60)));
    // Opening it again while it is watched downloads nothing and watches nothing
    // new: the watched copy goes to the default program again, which shows it.
    writeEntry("shown.desktop", "/bin/cp %f " + QFile::encodeName(control.filePath("shown")));
    setDefault("shown.desktop");
    const int requests = transferRequests();
    auto* again = new CTvnComnActionDownload("again", "", "/Docs/watched.txt", node.get(), 0);
    again->SetOtherAction(0x04);
    EXPECT_EQ(runBatch({again}), (QStringList{"start", "success:again", "finish"}));
    EXPECT_EQ(transferRequests(), requests);
    EXPECT_EQ(monitors.GetFileMonitorCount(), 1);
    ASSERT_TRUE(reached("shown"));

    send("modify");
    ASSERT_TRUE(reached("modified"));
    ASSERT_TRUE(testsupport::eventually([&] { return host.saw(State::TVN_FM_STATE_MODIFIED); }, std::chrono::seconds(60)));
    send("close");
    // Written, then free of every program: closed after the change once the quiet time passed.
    clock.skip(CTvnFileMonitor::QuietAfterWrite);
    ASSERT_TRUE(testsupport::pumpUntil([&] { return journal->contains("success:reupload"); }, std::chrono::seconds(60)));

    EXPECT_EQ(host.states(), (std::vector<State>{State::TVN_FM_STATE_OPENED, State::TVN_FM_STATE_MODIFIED,
                                                 State::TVN_FM_STATE_CLOSED_MODIFIED}));
    EXPECT_EQ(remoteBytes("/Docs/watched.txt"), "line one\nchanged by FileHolder\n");
    EXPECT_TRUE(testsupport::eventually([&] { return monitors.GetFileMonitorCount() == 0; }, std::chrono::seconds(60)));
}

TEST_F(OpenAndWatchTest, AProgramThatCannotBeStartedEndsTheBatch)
{
    addRemote("/Docs/report.txt", "line one\n");
    setDefault("broken.desktop");
    auto* open = new CTvnComnActionDownload("open", "", "/Docs/report.txt", node.get(), 0);
    open->SetOtherAction(0x04);
    addRemote("/Docs/next.txt", "next");
    EXPECT_EQ(runBatch({open, new CTvnComnActionDownload("next", "", "/Docs/next.txt", node.get(), 0)}),
              (QStringList{"start", "error:open", "finish"}));
    EXPECT_EQ(monitors.GetFileMonitorCount(), 0);
    EXPECT_TRUE(logText().contains("RunViewMonitorAction(): Utils::CreateProcessCommand() failed with arg:"));
}
