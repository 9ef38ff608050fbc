// The online manager's stop during its client-options request: the request ends
// there, is not sent again, and the stop is told once, as no failure.
#include "app/application/TvnOnlineAction.h"
#include "app/application/TvnOnlineManager.h"
#include "core/actions/ActionFixture.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

class ClientOptionsStop : public actiontest::ActionFixture {
protected:
    int asked() const
    {
        int count = 0;
        for (const testsupport::FakeRequest& request : server.requests())
            count += request.path == testsupport::FakeDiskApi::OemInfoPath ? 1 : 0;
        return count;
    }
};

// Whoever asks for the stop: the manager's Stop(), or the process's end, which
// requests the engine thread's stop alone. The request was sent once; the log holds
// no ERROR line and says once, at INFO, that the request ended at the stop.
TEST_F(ClientOptionsStop, TheRequestEndsAtTheStopSentOnceAndToldOnce)
{
    // The design waits unshortened: only the stop ends the request.
    platform::ManualClock unshortened;
    platform::ScopedClock scoped(unshortened);
    server.reply("GET", testsupport::FakeDiskApi::OemInfoPath, testsupport::FakeResponse::stalled());
    for (const bool atTheProcessEnd : {false, true}) {
        SCOPED_TRACE(atTheProcessEnd ? "the process's end" : "Stop()");
        const int before = asked();
        const qsizetype logged = logText().size();
        {
            CTvnOnlineManager manager;
            manager.Start();
            manager.AddAction(std::make_unique<CTvnOnlineActionCheckOemInfo>(nullptr));
            ASSERT_TRUE(testsupport::eventually([&] { return asked() == before + 1; }, 60s));
            if (atTheProcessEnd)
                manager.RequestEngineStopForTesting();
            manager.Stop();
        }
        EXPECT_EQ(asked(), before + 1) << "sent again after its stop";
        const QString added = logText().mid(logged);
        EXPECT_FALSE(added.contains(QLatin1String("LVL:ERROR"))) << added.toStdString();
        EXPECT_EQ(added.count(QStringLiteral("CTvnDiskApiBase::_GET_PROPERTY() ended at the stop")), 1) << added.toStdString();
    }
}

} // namespace
