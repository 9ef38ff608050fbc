// One opened copy: its states as its program opens, changes and lets go of it.
#include "MonitorTestSupport.h"

#include "platform/Clock.h"
#include "platform/Processes.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace monitortest;
using State = CTvnFileMonitor::TvnFmState;

namespace {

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

TEST_F(FileMonitorTest, StartsFromTheCopy)
{
    auto watched = monitor(::getpid());
    EXPECT_EQ(watched->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);
    EXPECT_EQ(watched->GetDstFile(), m_path);
    EXPECT_EQ(watched->GetSrcFile(), QStringLiteral("/Docs/Report ä.txt"));
    EXPECT_EQ(watched->GetSrcNode()->GetLogin(), QStringLiteral("user"));
    EXPECT_NE(watched->GetSrcNode(), m_node.get()) << "the monitor holds a copy of the node";
    EXPECT_EQ(watched->GetStartStatus().size, 14);
    EXPECT_EQ(watched->GetStartStatus().name, QStringLiteral("Report ä.txt"));

    // The program that opened it does not matter: without one the copy is watched too.
    EXPECT_EQ(monitor(0)->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);
    auto missing = std::make_shared<CTvnFileMonitor>(m_dir.filePath(QStringLiteral("gone")), QStringLiteral("/gone"),
                                                     m_node.get(), ::getpid());
    EXPECT_EQ(missing->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_NONE) << "status unreadable";
    EXPECT_EQ(missing->CheckState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED);
    EXPECT_FALSE(watched->IsAborted());
    watched->Abort();
    EXPECT_TRUE(watched->IsAborted());
}

// A copy counts as closed after a change once it was written and then, for two
// seconds, no process held it open; the program that opened it may have ended long
// before (or never been known).
TEST_F(FileMonitorTest, CheckStateTable)
{
    enum class Proc { Running, Ended, None };
    struct Case {
        const char* name;
        Proc process;
        bool changed;
        bool heldHere; // this process keeps the copy open
        bool removed;
        std::chrono::milliseconds after; // clock time passed after the change
        State expected;
    };
    using std::chrono::milliseconds;
    const Case cases[] = {
        {"running, unchanged", Proc::Running, false, false, false, milliseconds(5000), CTvnFileMonitor::TVN_FM_STATE_OPENED},
        {"ended, unchanged", Proc::Ended, false, false, false, milliseconds(5000), CTvnFileMonitor::TVN_FM_STATE_OPENED},
        {"no process, unchanged", Proc::None, false, false, false, milliseconds(5000), CTvnFileMonitor::TVN_FM_STATE_OPENED},
        {"changed just now", Proc::Ended, true, false, false, milliseconds(0), CTvnFileMonitor::TVN_FM_STATE_MODIFIED},
        {"changed 1999 ms ago", Proc::Ended, true, false, false, milliseconds(1999), CTvnFileMonitor::TVN_FM_STATE_MODIFIED},
        {"changed 2 s ago", Proc::Ended, true, false, false, milliseconds(2000), CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED},
        {"changed, program running", Proc::Running, true, false, false, milliseconds(2000), CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED},
        {"changed, no process", Proc::None, true, false, false, milliseconds(2000), CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED},
        {"changed, held", Proc::Ended, true, true, false, milliseconds(5000), CTvnFileMonitor::TVN_FM_STATE_MODIFIED},
        {"unchanged, held", Proc::Ended, false, true, false, milliseconds(5000), CTvnFileMonitor::TVN_FM_STATE_OPENED},
        {"copy removed", Proc::Running, false, false, true, milliseconds(0), CTvnFileMonitor::TVN_FM_STATE_CLOSED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::ManualClock clock;
        platform::ScopedClock scoped(clock);
        writeOldFile(m_path, "first version\n");
        const qint64 pid = c.process == Proc::Running ? ::getpid() : c.process == Proc::Ended ? GonePid : 0;
        auto watched = monitor(pid);
        QFile held(m_path);
        if (c.heldHere) {
            ASSERT_TRUE(held.open(QIODevice::ReadOnly));
        }
        if (c.changed) {
            touchNow(m_path);
            EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED) << "seen at once";
        }
        if (c.removed) {
            ASSERT_TRUE(QFile::remove(m_path));
        }
        clock.advance(c.after);
        EXPECT_EQ(watched->CheckState(), c.expected);
        EXPECT_EQ(watched->GetLastState(), c.expected);
        if (c.heldHere) {
            // Letting go of the copy closes it, with the change kept.
            held.close();
            EXPECT_EQ(watched->CheckState(), c.changed ? CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED
                                                       : CTvnFileMonitor::TVN_FM_STATE_OPENED);
        }
    }
}

// Each write starts the quiet time again, whether the file's times or the folder
// watch told of it; a declined offer watches for the next change.
TEST_F(FileMonitorTest, EveryWriteRestartsTheQuietTimeAndADeclinedOfferWatchesOn)
{
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    auto watched = monitor(GonePid);
    touchNow(m_path);
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED);
    clock.advance(std::chrono::milliseconds(1500));
    watched->NoteWrite(); // a write that left the times as they were
    clock.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED);
    clock.advance(std::chrono::milliseconds(500));
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED);
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED) << "final until answered";

    // No: the copy as it is becomes the start; nothing new, nothing offered.
    watched->ContinueWatching();
    EXPECT_EQ(watched->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);
    clock.advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);
    // The next change is offered again.
    writeOldFile(m_path, "third version\n");
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED);
    clock.advance(std::chrono::milliseconds(2000));
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED);

    // A released monitor stays released.
    watched->Release();
    watched->ContinueWatching();
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_RELEASED);
}

TEST_F(FileMonitorTest, FinalAndReleasedStatesStay)
{
    auto gone = monitor(GonePid);
    ASSERT_TRUE(QFile::remove(m_path));
    EXPECT_EQ(gone->CheckState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED);
    writeOldFile(m_path, "first version\n");
    EXPECT_EQ(gone->CheckState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED) << "final: never checked again";
    gone->Release();
    EXPECT_EQ(gone->CheckState(), CTvnFileMonitor::TVN_FM_STATE_RELEASED);

    // A change seen once stays: the comparison is always with the start.
    auto running = monitor(::getpid());
    touchNow(m_path);
    EXPECT_EQ(running->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED);
    writeOldFile(m_path, "first version\n");
    EXPECT_EQ(running->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED);
    running->Release();
    EXPECT_EQ(running->CheckState(), CTvnFileMonitor::TVN_FM_STATE_RELEASED);
}

TEST_F(FileMonitorTest, RealProgramOpensChangesAndCloses)
{
    ASSERT_TRUE(QFileInfo(fileHolderProgram()).isExecutable()) << "build the FileHolder target";
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    Holder holder(m_path);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.reached("opened"));
    auto watched = monitor(holder.pid());
    EXPECT_EQ(watched->GetLastState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_OPENED);

    holder.send("modify");
    ASSERT_TRUE(holder.reached("modified"));
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED);
    clock.advance(std::chrono::milliseconds(5000));
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED) << "the program holds it";

    holder.send("close");
    ASSERT_TRUE(testsupport::waitForExit(holder.pid()));
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED);
}

// A program that hands the file to another (an instance already running) and ends
// at once: the watch goes on while the other holds the copy.
TEST_F(FileMonitorTest, ProgramThatHandsTheFileOnStaysOpenUntilTheHandlerLetsGo)
{
    platform::ManualClock clock;
    platform::ScopedClock scoped(clock);
    Holder holder(m_path, /*handoff=*/true);
    ASSERT_TRUE(holder.started());
    ASSERT_TRUE(holder.reached("opened"));
    auto watched = monitor(holder.pid());
    holder.send("modify");
    ASSERT_TRUE(holder.reached("handed"));
    ASSERT_TRUE(testsupport::waitForExit(holder.pid())) << "the started program ended";
    const qint64 handler = holder.handedPid();
    ASSERT_GT(handler, 0);
    EXPECT_EQ(watched->CheckState(), CTvnFileMonitor::TVN_FM_STATE_MODIFIED);
    clock.advance(std::chrono::milliseconds(5000));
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
