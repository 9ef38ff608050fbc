// The manager frame base: its pool (2 managers, 2 more whenever none is idle), the
// batch start and end posted from the engine threads to the frame, and the host's
// transfer registration.
#include "core/actions/TvnComnManager.h"
#include "core/windows/TvnComnManagerFrame.h"
#include "support/TestActions.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>

using namespace std::chrono_literals;
using testsupport::ActionScript;
using testsupport::ScriptedAction;

namespace {

class ManagerFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host.setFileMonitorManager(testsupport::placeholderFileMonitor());
        const CTvnShellCoreConf conf = host.conf();
        ASSERT_EQ(InitTorvaneShellCoreLib(&conf), 1);
    }
    void TearDown() override
    {
        const CTvnShellCoreConf none;
        InitTorvaneShellCoreLib(&none);
    }

    // Pumps the frame's thread until `condition` holds.
    template <class Condition>
    bool pumpUntil(Condition condition)
    {
        for (int i = 0; i < 2000 && !condition(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            std::this_thread::sleep_for(1ms);
        }
        return condition();
    }

    TestHost host;
    std::shared_ptr<testsupport::Journal> journal = std::make_shared<testsupport::Journal>();
};

TEST_F(ManagerFrameTest, ThreeBatchesGrowThePoolByTwoAndEveryManagerComesBack)
{
    CTvnComnManagerFrame frame;
    CTvnComnManagerPool* pool = frame.GetTvnComnManagerPool();
    ASSERT_TRUE(pool->IsInitialized());
    EXPECT_EQ(pool->ManagerCount(), 2);
    EXPECT_EQ(pool->IdleCount(), 2u);
    EXPECT_NE(frame.GetTvnFileSystemService(), nullptr);

    // Three batches at once: the third finds none idle and the pool adds two.
    CTvnComnManager* managers[3];
    for (CTvnComnManager*& manager : managers) {
        manager = frame.GetIdleTvnComnManager();
        ASSERT_NE(manager, nullptr);
        ASSERT_TRUE(manager->IsStarted());
    }
    EXPECT_EQ(pool->ManagerCount(), 4);
    EXPECT_EQ(pool->BusyCount(), 3u);
    EXPECT_EQ(pool->IdleCount(), 1u);

    int n = 0;
    for (CTvnComnManager* manager : managers) {
        manager->SetActionCallback(&frame);
        manager->SetAsyncCallback(&frame);
        manager->SetSilentMode(true);
        manager->RegisterComnAction(new ScriptedAction(ActionScript{QStringLiteral("a%1").arg(++n)}, journal));
    }
    // Each batch's finish, posted to the frame, returns its manager.
    ASSERT_TRUE(pumpUntil([&] { return pool->IdleCount() == 4u; }));
    EXPECT_EQ(pool->BusyCount(), 0u);
    EXPECT_EQ(pool->ManagerCount(), 4);
    EXPECT_EQ(host.counters().registered, 3);
    EXPECT_EQ(host.counters().unregistered, 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_TRUE(journal->contains(QStringLiteral("run:a%1").arg(i)));

    // The last idle manager is handed out first; no growth while one is idle.
    CTvnComnManager* again = frame.GetIdleTvnComnManager();
    EXPECT_EQ(pool->ManagerCount(), 4);
    frame.ReturnTvnComnManagerToIdlePool(again);
    EXPECT_EQ(pool->IdleCount(), 4u);
}

TEST_F(ManagerFrameTest, AFinishWithoutAManagerTouchesNoManager)
{
    CTvnComnManagerFrame frame;
    CTvnComnManager* busy = frame.GetIdleTvnComnManager();
    ASSERT_NE(busy, nullptr);

    QCoreApplication::postEvent(&frame, new platform::MessageEvent(platform::WindowMessage(WM_TVN_ASYNC_TRANSFER_FINISH, 0, 0)));
    ASSERT_TRUE(pumpUntil([&] { return host.counters().unregistered == 1; }));
    EXPECT_EQ(frame.GetTvnComnManagerPool()->BusyCount(), 1u);

    QCoreApplication::postEvent(&frame, new platform::MessageEvent(platform::WindowMessage(
                                            WM_TVN_ASYNC_TRANSFER_FINISH, quintptr(busy), 0)));
    ASSERT_TRUE(pumpUntil([&] { return host.counters().unregistered == 2; }));
    EXPECT_EQ(frame.GetTvnComnManagerPool()->BusyCount(), 0u);
    EXPECT_EQ(frame.GetTvnComnManagerPool()->IdleCount(), 2u);
    EXPECT_EQ(host.counters().registered, 0);
}

TEST_F(ManagerFrameTest, AFrameGoesWhileItsManagerRunsABatch)
{
    auto gate = std::make_shared<testsupport::ActionGate>();
    {
        CTvnComnManagerFrame frame;
        CTvnComnManager* manager = frame.GetIdleTvnComnManager();
        manager->SetActionCallback(&frame);
        manager->SetAsyncCallback(&frame);
        ActionScript script{QStringLiteral("held")};
        script.gate = gate;
        manager->RegisterComnAction(new ScriptedAction(script, journal));
        ASSERT_TRUE(gate->waitEntered());
        // The destructor stops the engine (the held action is aborted) and waits.
    }
    EXPECT_TRUE(journal->contains(QStringLiteral("deleted:held")));
    QCoreApplication::processEvents();
}

TEST(ManagerFrameWithoutHost, NoMonitorNoManagers)
{
    const CTvnShellCoreConf none;
    InitTorvaneShellCoreLib(&none);
    CTvnComnManagerFrame frame;
    // Managers need the host's file monitor manager: without one they never start.
    CTvnComnManager* manager = frame.GetIdleTvnComnManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->IsStarted());
}

} // namespace
