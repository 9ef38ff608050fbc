// One opened copy: its states as its program opens, changes and lets go of it.
#include "MonitorTestSupport.h"

#include "platform/Processes.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace monitortest;
using State = CTvnFileMonitor::TvnFmState;

namespace {

// No process has this id (above the kernel's largest pid_max).
constexpr qint64 GonePid = 2147483647;

class FileMonitorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("Report ä.txt"));
        writeOldFile(m_path, "first version\n");
        m_node = makeNode(CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("disk"), QStringLiteral("user"));
    }
    std::shared_ptr<CTvnFileMonitor> monitor(qint64 pid)
    {
        return std::make_shared<CTvnFileMonitor>(m_path, QStringLiteral("/Docs/Report ä.txt"), m_node.get(), pid);
    }

    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<CTvnNode> m_node;
};

} // namespace

TEST_F(FileMonitorTest, StartsFromTheCopyAndTheProcess)
{
    auto watched = monitor(::getpid());
    EXPECT_EQ(watched->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);
    EXPECT_EQ(watched->GetDstFile(), m_path);
    EXPECT_EQ(watched->GetSrcFile(), QStringLiteral("/Docs/Report ä.txt"));
    EXPECT_EQ(watched->GetSrcNode()->GetLogin(), QStringLiteral("user"));
    EXPECT_NE(watched->GetSrcNode(), m_node.get()) << "the monitor holds a copy of the node";
    EXPECT_EQ(watched->GetStartStatus().size, 14);
    EXPECT_EQ(watched->GetStartStatus().name, QStringLiteral("Report ä.txt"));

    EXPECT_EQ(monitor(0)->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_NONE) << "no process";
    auto missing = std::make_shared<CTvnFileMonitor>(m_dir.filePath(QStringLiteral("gone")), QStringLiteral("/gone"),
                                                     m_node.get(), ::getpid());
    EXPECT_EQ(missing->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_NONE) << "status unreadable";
    EXPECT_FALSE(watched->IsAborted());
    watched->Abort();
    EXPECT_TRUE(watched->IsAborted());
}

TEST_F(FileMonitorTest, CheckStateTable)
{
    enum class Proc { Running, Ended, None };
    struct Case {
        const char* name;
        Proc process;
        bool changed;
        bool heldHere; // this process keeps the copy open
        bool removed;
        State expected;
    };
    const Case cases[] = {
        {"running, unchanged", Proc::Running, false, false, false, CTvnFileMonitor::TVN_FM_STATE_OPENED},
        {"running, changed", Proc::Running, true, false, false, CTvnFileMonitor::TVN_FM_STATE_MODIFIED},
        {"ended, unchanged", Proc::Ended, false, false, false, CTvnFileMonitor::TVN_FM_STATE_CLOSED},
        {"ended, changed", Proc::Ended, true, false, false, CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED},
        {"ended, held elsewhere", Proc::Ended, false, true, false, CTvnFileMonitor::TVN_FM_STATE_OPENED},
        {"ended, changed, held elsewhere", Proc::Ended, true, true, false, CTvnFileMonitor::TVN_FM_STATE_MODIFIED},
        {"no process", Proc::None, true, false, false, CTvnFileMonitor::TVN_FM_STATE_CLOSED},
        {"copy removed", Proc::Running, false, false, true, CTvnFileMonitor::TVN_FM_STATE_CLOSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeOldFile(m_path, "first version\n");
        const qint64 pid = c.process == Proc::Running ? ::getpid() : c.process == Proc::Ended ? GonePid : 0;
        auto watched = monitor(pid);
        QFile held(m_path);
        if (c.heldHere) {
            ASSERT_TRUE(held.open(QIODevice::ReadOnly));
        }
        if (c.changed)
            touchNow(m_path);
        if (c.removed) {
            ASSERT_TRUE(QFile::remove(m_path));
        }
        EXPECT_EQ(watched->CheckState(), c.expected);
        EXPECT_EQ(watched->GetLastState(), c.expected);
        if (c.heldHere) {
            // Letting go of the copy closes it, with the change kept.
            held.close();
            EXPECT_EQ(watched->CheckState(), c.changed ? CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED
                                                       : CTvnFileMonitor::TVN_FM_STATE_CLOSED);
        }
    }
}

TEST_F(FileMonitorTest, FinalAndReleasedStatesStay)
{
    auto watched = monitor(GonePid);
    touchNow(m_path);
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED);
    writeOldFile(m_path, "first version\n");
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED) << "final: never checked again";
    watched->Release();
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_RELEASED);

    // A change seen once stays: the comparison is always with the start.
    auto running = monitor(::getpid());
    touchNow(m_path);
    EXPECT_EQ(running->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED);
    EXPECT_EQ(running->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED);
    running->Release();
    EXPECT_EQ(running->CheckState(), CTvnFileMonitor::TVN_FM_STATE_RELEASED);
}

TEST_F(FileMonitorTest, RealProgramOpensChangesAndCloses)
{
    ASSERT_TRUE(QFileInfo(fileHolderProgram()).isExecutable()) << "build the FileHolder target";
    Holder holder(m_path);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.reached("opened"));
    auto watched = monitor(holder.pid());
    EXPECT_EQ(watched->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);

    holder.send("modify");
    ASSERT_TRUE(holder.reached("modified"));
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED);

    holder.send("close");
    ASSERT_TRUE(testsupport::waitForExit(holder.pid()));
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED);
}

TEST_F(FileMonitorTest, ProgramThatHandsTheFileOnStaysOpenUntilTheHandlerLetsGo)
{
    Holder holder(m_path, /*handoff=*/true);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.reached("opened"));
    auto watched = monitor(holder.pid());
    holder.send("modify");
    ASSERT_TRUE(holder.reached("handed"));
    ASSERT_TRUE(testsupport::waitForExit(holder.pid())) << "the started program ended";
    const qint64 handler = holder.handedPid();
    ASSERT_GT(handler, 0);
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED) << "the handler still has it open";
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED);

    holder.send("release");
    ASSERT_TRUE(testsupport::waitForExit(handler));
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED);
}

TEST_F(FileMonitorTest, PostedMonitorIsReleasedWhenItsWindowIsGone)
{
    const uint closedModified = platform::WM_APP + 411;
    auto undelivered = monitor(::getpid());
    {
        auto window = std::make_unique<QObject>();
        ASSERT_TRUE(platform::postMessage(window.get(), platform::WindowMessage(closedModified, 0, 0,
                                                                               std::make_unique<FileMonitorPayload>(undelivered))));
        EXPECT_EQ(undelivered->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_OPENED) << "still on its way";
    } // the window goes before the event is delivered
    EXPECT_EQ(undelivered->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_RELEASED);

    // A receiver that takes the monitor is the one to release it.
    auto taken = monitor(::getpid());
    std::shared_ptr<CTvnFileMonitor> kept;
    {
        FileMonitorPayload payload(taken);
        kept = payload.take();
    }
    EXPECT_EQ(kept, taken);
    EXPECT_EQ(taken->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);
}
