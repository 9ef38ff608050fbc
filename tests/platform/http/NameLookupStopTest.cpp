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
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using platform::HttpRequest;

static constexpr int kLong = 600000; // every time-out of the request: past any stop

struct LookupCase {
    const char* name;
    bool async;
    int pastStopLimit; // ms; 0: the request ends at its thread's stop
};

// What a case saw.
struct LookupSeen {
    bool told = false;     // (false: a child ended without telling)
    char whyNot[512] = {}; // why there is no silent name server (empty: there is one)
    bool lookedUp = false;
    bool stopped = false;  // the sending thread ended at its stop
    qint64 sinceTheStopMs = 0;
    int outcome = -1;      // the status, or the error a blocking send raised
};

LookupSeen runLookupCase(const LookupCase& c)
{
    LookupSeen seen;
    seen.told = true;
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::snprintf(seen.whyNot, sizeof seen.whyNot, "no temporary folder");
        return seen;
    }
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
    if (!names) {
        std::snprintf(seen.whyNot, sizeof seen.whyNot, "%s", whyNot.c_str());
        return seen;
    }
    QElapsedTimer sinceTheStop;
    if (c.pastStopLimit > 0) {
        thread.requestStop();
        sinceTheStop.start();
        seen.lookedUp = names->waitForQuery(60s);
    } else {
        seen.lookedUp = names->waitForQuery(60s);
        thread.requestStop();
        sinceTheStop.start();
    }
    seen.stopped = thread.stop(2min);
    seen.sinceTheStopMs = sinceTheStop.elapsed();
    seen.outcome = outcome->load();
    return seen;
}

// The same in a child made by fork(). An asynchronous request's transfer runs on a
// thread the process keeps, which sees the silent name server only where the
// sending thread started it inside the server's namespaces: a child has no kept
// thread yet (it has none of its parent's), so its first request starts one there,
// and that thread ends with the child instead of serving the next test.
LookupSeen runLookupCaseInAChild(const LookupCase& c)
{
    LookupSeen seen;
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        std::snprintf(seen.whyNot, sizeof seen.whyNot, "no pipe: %s", std::strerror(errno));
        return seen;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        seen = runLookupCase(c);
        const ssize_t written = ::write(channel[1], &seen, sizeof seen);
        ::_exit(written == ssize_t(sizeof seen) ? 0 : 1);
    }
    ::close(channel[1]);
    size_t got = 0;
    while (child > 0 && got < sizeof seen) {
        const ssize_t n = ::read(channel[0], reinterpret_cast<char*>(&seen) + got, sizeof seen - got);
        if (n > 0)
            got += size_t(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(channel[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return got == sizeof seen ? seen : LookupSeen();
}

TEST(NameLookupStop, ARequestWaitingForItsHostNameEndsAtItsStop)
{
    const LookupCase cases[] = {
        {"blocking", false, 0},
        {"asynchronous", true, 0},
        {"sent past the stop", false, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LookupSeen seen = c.async ? runLookupCaseInAChild(c) : runLookupCase(c);
        ASSERT_TRUE(seen.told) << "the child ended without telling what it saw";
        VELMORA_SKIP_WITHOUT_SILENT_NAMES(std::string(seen.whyNot));
        EXPECT_TRUE(seen.lookedUp) << "no look-up";
        EXPECT_TRUE(seen.stopped) << "the request outlived its thread's stop";
        EXPECT_LT(seen.sinceTheStopMs, c.pastStopLimit + 5000);
        EXPECT_EQ(seen.outcome, c.pastStopLimit > 0 ? platform::HttpError::Timeout
                                                    : platform::HttpError::ConnectionError);
    }
}

} // namespace
