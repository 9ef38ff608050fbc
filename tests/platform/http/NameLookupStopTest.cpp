// A request waiting for its host name (a name server that never answers) ends at
// the stop of its thread, and one sent past that stop ends within its own limit:
// the look-up is left to end by itself.
#include "platform/CompletionQueue.h"
#include "platform/Event.h"
#include "platform/HttpRequest.h"
#include "platform/StoppableThread.h"
#include "support/SilentNameServer.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;
using platform::HttpRequest;

TEST(NameLookupStop, ARequestWaitingForItsHostNameEndsAtItsStop)
{
    static constexpr int kLong = 600000; // every time-out of the request: past any stop
    const struct {
        const char* name;
        bool async;
        int pastStopLimit; // ms; 0: the request ends at its thread's stop
    } cases[] = {
        {"blocking", false, 0},
        {"asynchronous", true, 0},
        {"sent past the stop", false, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Shared with a thread a failing case leaves running.
        auto outcome = std::make_shared<std::atomic<int>>(-1);
        platform::StoppableThread thread(QStringLiteral("sender"));
        std::string whyNot;
        const auto names = testsupport::SilentNameServer::startWith(
            thread, dir.path(),
            [outcome, c](const platform::StopToken& stop) {
                while (c.pastStopLimit > 0 && !stop.isStopping())
                    stop.waitForWake(std::chrono::hours(1));
                HttpRequest request;
                request.open(QStringLiteral("GET"), QStringLiteral("http://silent-name.velmora.test/"), c.async);
                request.setTimeouts(kLong, kLong, kLong, kLong);
                request.setPastStopLimit(c.pastStopLimit);
                platform::Event done(platform::Event::ManualReset);
                request.setOnReadyStateChange([&done] { done.set(); });
                try {
                    request.send();
                    if (c.async)
                        platform::CompletionQueue::pumpUntil(done, std::chrono::milliseconds(kLong));
                    *outcome = request.status();
                } catch (const platform::HttpRequestError& error) {
                    *outcome = error.code();
                }
            },
            whyNot);
        VELMORA_SKIP_WITHOUT_SILENT_NAMES(whyNot);
        QElapsedTimer sinceTheStop;
        if (c.pastStopLimit > 0) {
            thread.requestStop();
            sinceTheStop.start();
            ASSERT_TRUE(names->waitForQuery(60s)) << "no look-up";
        } else {
            ASSERT_TRUE(names->waitForQuery(60s)) << "no look-up";
            thread.requestStop();
            sinceTheStop.start();
        }
        EXPECT_TRUE(thread.stop(2min)) << "the request outlived its thread's stop";
        EXPECT_LT(sinceTheStop.elapsed(), c.pastStopLimit + 5000);
        EXPECT_EQ(outcome->load(), c.pastStopLimit > 0 ? platform::HttpError::Timeout
                                                               : platform::HttpError::ConnectionError);
    }
}

} // namespace
