// The Disk web API's 10-second busy pause on the worker threads that run actions:
// an abort of the service or a stop of the thread ends it, and no attempt follows.
#include "ActionFixture.h"

#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "platform/StoppableThread.h"

#include <atomic>
#include <functional>

using actiontest::ActionFixture;
using testsupport::FakeDiskFiles;

namespace {

// Sleeps take no time; each slice of a pause is counted and may interrupt it.
class InterruptingClock : public platform::ManualClock {
public:
    using platform::ManualClock::sleep;
    void sleep(std::chrono::milliseconds duration) override
    {
        ++slices;
        if (onSleep)
            onSleep();
        platform::ManualClock::sleep(duration);
    }
    std::function<void()> onSleep;
    std::atomic<int> slices{0};
};

class BusyPause : public ActionFixture {
protected:
    int deleteRequests() const
    {
        int count = 0;
        for (const auto& r : server.requests())
            count += r.path == FakeDiskFiles::DeletePath;
        return count;
    }
};

} // namespace

TEST_F(BusyPause, AnAbortEndsThePauseAndTheOperation)
{
    InterruptingClock interrupting;
    platform::ScopedClock scoped(interrupting);
    files.tree(QString::fromLatin1(Login)).addFolder(QStringLiteral("/a"));
    files.script(FakeDiskFiles::DeletePath, {FakeDiskFiles::busy(), FakeDiskFiles::busy()});
    const auto node = diskNode();
    CTvnFileSystemService service;
    interrupting.onSleep = [&] { service.Abort(); };
    EXPECT_EQ(service._DELETE(QStringLiteral("/a"), node.get(), false), CTvnDiskApiRequest::TVN_FS_ABORTED);
    EXPECT_EQ(interrupting.slices, 1); // not the 500 slices of a whole pause
    EXPECT_EQ(deleteRequests(), 1);
}

TEST_F(BusyPause, AStopOfTheThreadEndsThePauseWithoutAnotherAttempt)
{
    InterruptingClock interrupting;
    platform::ScopedClock scoped(interrupting);
    files.tree(QString::fromLatin1(Login)).addFolder(QStringLiteral("/a"));
    files.script(FakeDiskFiles::DeletePath, {FakeDiskFiles::busy(), FakeDiskFiles::busy()});
    const auto node = diskNode();
    platform::StoppableThread thread(QStringLiteral("worker"));
    interrupting.onSleep = [&] { thread.requestStop(); };
    std::atomic<int> result{-100};
    ASSERT_TRUE(thread.start([&](const platform::StopToken&) {
        CTvnFileSystemService service;
        result = service._DELETE(QStringLiteral("/a"), node.get(), false);
    }));
    ASSERT_TRUE(testsupport::pumpUntil([&] { return !thread.isRunning(); }));
    thread.stop(platform::StoppableThread::Infinite);
    EXPECT_EQ(result, 203);
    EXPECT_EQ(interrupting.slices, 1);
    EXPECT_EQ(deleteRequests(), 1);
}
