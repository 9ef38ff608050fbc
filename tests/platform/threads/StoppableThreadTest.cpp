#include "platform/Clock.h"
#include "platform/StoppableThread.h"

#include "support/DiagnosticsCapture.h"
#include "support/FakeServer.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;
using testsupport::eventually;
using platform::Event;
using platform::StoppableThread;
using platform::StopToken;

namespace {

// Captures what StoppableThread reports for the duration of a test.
class StoppableThreadTest : public testing::Test {
protected:
    QStringList logged() const { return m_diagnostics.warnings(); }

    testsupport::DiagnosticsCapture m_diagnostics;
};

// The usual worker loop: wait on the wake event for at most 5000 ms until stopped.
void workerLoop(const StopToken& token, std::atomic<int>& wakes)
{
    while (!token.isStopping()) {
        if (token.waitForWake(5000ms))
            ++wakes;
    }
}

} // namespace

TEST_F(StoppableThreadTest, StopWakesTheLoopAndJoins)
{
    platform::ManualClock clock(QDateTime::currentDateTimeUtc(), 1); // no shortened waits
    platform::ScopedClock scoped(clock);
    std::atomic<int> wakes{0};
    StoppableThread thread(QStringLiteral("worker"));
    ASSERT_TRUE(thread.start([&](const StopToken& token) { workerLoop(token, wakes); }));
    EXPECT_TRUE(thread.isRunning());

    thread.wake();
    EXPECT_TRUE(eventually([&] { return wakes >= 1; }));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(thread.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s); // woken, not timed out
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(thread.isStopping());
    EXPECT_TRUE(logged().isEmpty());
}

TEST_F(StoppableThreadTest, WaitForWakeRunsOutOnShortenedTimeout)
{
    platform::ManualClock clock(QDateTime::currentDateTimeUtc(), 1000); // 5000 ms -> 5 ms
    platform::ScopedClock scoped(clock);
    std::atomic<int> timeouts{0};
    StoppableThread thread;
    ASSERT_TRUE(thread.start([&](const StopToken& token) {
        while (!token.isStopping())
            if (!token.waitForWake(5000ms))
                ++timeouts;
    }));
    EXPECT_TRUE(eventually([&] { return timeouts >= 2; }));
    // The stop's own wait is shortened as well (to 5 ms): a busy machine may not run
    // the thread's end that soon, so the stop waits for it.
    EXPECT_TRUE(thread.stop(StoppableThread::Infinite));
}

TEST_F(StoppableThreadTest, StopThatTimesOutLeavesThreadDetachedAndObjectDestructible)
{
    platform::ManualClock clock(QDateTime::currentDateTimeUtc(), 100); // 5000 ms -> 50 ms
    platform::ScopedClock scoped(clock);

    // The body ignores the stop request until the test releases it.
    auto release = std::make_shared<Event>(Event::ManualReset);
    auto done = std::make_shared<Event>(Event::ManualReset);
    auto sawStop = std::make_shared<std::atomic<bool>>(false);

    auto thread = std::make_unique<StoppableThread>(QStringLiteral("stubborn"));
    ASSERT_TRUE(thread->start([release, done, sawStop](const StopToken& token) {
        release->wait();
        // Runs after its StoppableThread is gone: the shared state must still be there.
        *sawStop = token.isStopping() && StoppableThread::current().isStopping();
        token.wakeEvent()->set();
        done->set();
    }));

    EXPECT_FALSE(thread->stop(5000ms));
    EXPECT_TRUE(thread->isRunning());
    EXPECT_FALSE(thread->stop(5000ms)); // still not ended
    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("\"stubborn\"")));
    EXPECT_TRUE(lines[0].contains(QStringLiteral("left running")));

    thread.reset();
    release->set();
    ASSERT_TRUE(done->wait(60s));
    EXPECT_TRUE(*sawStop);
}

TEST_F(StoppableThreadTest, StartWhileRunningFailsAndRestartGetsFreshStopState)
{
    std::atomic<int> wakes{0};
    StoppableThread thread;
    EXPECT_FALSE(thread.isRunning());
    EXPECT_TRUE(thread.stop()); // nothing to stop

    ASSERT_TRUE(thread.start([&](const StopToken& token) { workerLoop(token, wakes); }));
    EXPECT_FALSE(thread.start([](const StopToken&) {}));
    EXPECT_TRUE(thread.stop());
    EXPECT_TRUE(thread.isStopping());

    ASSERT_TRUE(thread.start([&](const StopToken& token) { workerLoop(token, wakes); }));
    EXPECT_FALSE(thread.isStopping());
    EXPECT_TRUE(thread.isRunning());
    EXPECT_TRUE(thread.stop());
}

TEST_F(StoppableThreadTest, DestructorStopsRunningThread)
{
    auto ended = std::make_shared<std::atomic<bool>>(false);
    {
        StoppableThread thread;
        ASSERT_TRUE(thread.start([ended](const StopToken& token) {
            while (!token.isStopping())
                token.waitForWake(5000ms);
            *ended = true;
        }));
    }
    EXPECT_TRUE(*ended);
}

TEST_F(StoppableThreadTest, StopRequestReachesStdStopCallbacks)
{
    Event registered(Event::ManualReset);
    std::atomic<bool> called{false};
    StoppableThread thread;
    ASSERT_TRUE(thread.start([&](const StopToken& token) {
        std::stop_callback callback(StoppableThread::current().stopToken(), [&] { called = true; });
        registered.set();
        while (!token.isStopping())
            token.waitForWake(5000ms);
    }));
    ASSERT_TRUE(registered.wait(60s));
    EXPECT_TRUE(thread.stop());
    EXPECT_TRUE(called);

    // Outside any StoppableThread the current token is never stopped.
    const StopToken outside = StoppableThread::current();
    EXPECT_FALSE(outside.isStopping());
    EXPECT_EQ(outside.wakeEvent(), nullptr);
    EXPECT_FALSE(outside.stopToken().stop_possible());
}

TEST_F(StoppableThreadTest, ExceptionFromBodyIsReportedAndEndsThread)
{
    StoppableThread thread(QStringLiteral("thrower"));
    ASSERT_TRUE(thread.start([](const StopToken&) { throw std::runtime_error("boom"); }));
    EXPECT_TRUE(eventually([&] { return !thread.isRunning(); }));
    EXPECT_TRUE(thread.stop());
    const QStringList lines = logged();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("boom")));
}

TEST_F(StoppableThreadTest, InterruptibleSleepEndsEarlyOnStopAndOnAbort)
{
    // A ten-second pause on a worker ends within a slice of the stop request.
    StoppableThread thread("sleeper");
    std::atomic<bool> finished{false}, completed{true};
    ASSERT_TRUE(thread.start([&](const StopToken& token) {
        completed = platform::Clock::instance().sleep(10s, token);
        finished = true;
    }));
    std::this_thread::sleep_for(50ms);
    const auto stopAt = std::chrono::steady_clock::now();
    EXPECT_TRUE(thread.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 2s);
    EXPECT_TRUE(finished);
    EXPECT_FALSE(completed);

    // An abort flag set from another thread ends it too; a set flag ends it at once.
    std::atomic<bool> abort{false};
    std::thread aborter([&] {
        std::this_thread::sleep_for(50ms);
        abort = true;
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::Clock::instance().sleep(10s, StopToken(), &abort));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    aborter.join();
    EXPECT_FALSE(platform::Clock::instance().sleep(10s, StopToken(), &abort));
}

TEST_F(StoppableThreadTest, InterruptibleSleepOnManualClockAdvancesTicksAndTime)
{
    platform::ManualClock clock(QDateTime::fromSecsSinceEpoch(1000, Qt::UTC));
    platform::ScopedClock scoped(clock);
    clock.setTicks(5);
    std::atomic<bool> abort{false};
    EXPECT_TRUE(platform::Clock::instance().sleep(10s, StopToken(), &abort));
    EXPECT_EQ(clock.ticks(), 10005);
    EXPECT_EQ(clock.slept(), 10s);
    EXPECT_EQ(clock.now().toSecsSinceEpoch(), 1010);
    clock.advance(1s);
    EXPECT_EQ(clock.ticks(), 11005);
}

// A process that ends through exit() with threads still waiting (a library giving
// up, as Xlib does when the display goes away), or by a return from main, stops
// and awaits them before exit-time destruction begins, whichever thread called
// exit(), also for what was made after the threads started. A thread that ignores
// its stop is reported once the stop time-out has run out, and nothing is
// destroyed beneath it: the process ends without exit-time destruction, with the
// status it was given. A child made by fork() has none of its parent's threads:
// its exit() waits for none (the peer ends a child that hangs), also when the fork
// came while another thread's start held the list of runs, which the child's end
// reads (the fork waits for the list).
TEST(StoppableThreadExit, AnExitStopsTheWaitingThreadsBeforeExitTimeDestruction)
{
    const QByteArray stopped = "stopped\nstopped\n";
    const QByteArray destroyed = "destroyed\ndestroyed\n";
    const QByteArray ending = "ending\n"; // what stdio held
    const struct {
        QStringList arguments;
        QByteArray output; // the whole standard output
        bool stubbornLeft;
    } cases[] = {
        {{QStringLiteral("main")}, stopped + destroyed + ending, false},
        {{QStringLiteral("worker")}, stopped + destroyed + ending, false},
        {{QStringLiteral("return")}, stopped + destroyed + ending, false},
        {{QStringLiteral("main"), QStringLiteral("stubborn")}, stopped + ending, true},
        {{QStringLiteral("return"), QStringLiteral("stubborn")}, stopped + ending, true},
        // The child's own exit-time destruction comes first.
        {{QStringLiteral("fork")}, destroyed + "child ended 0\n" + stopped + destroyed + ending, false},
        {{QStringLiteral("fork"), QStringLiteral("registering")}, destroyed + "child ended 0\n" + stopped + destroyed + ending,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess peer;
        if (c.arguments.first() == QLatin1String("fork")) {
            // The leak check cannot see into threads a child does not have: what
            // only their stacks hold would be told as leaked.
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
            peer.setProcessEnvironment(environment);
        }
        peer.start(testsupport::argvDumpProgram().replace(QStringLiteral("ArgvDump"), QStringLiteral("ThreadExitPeer")),
                   c.arguments);
        ASSERT_TRUE(peer.waitForFinished(120000)) << "the process did not end";
        EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(peer.exitCode(), 3);
        EXPECT_EQ(peer.readAllStandardOutput().toStdString(), c.output.toStdString());
        const QByteArray errors = peer.readAllStandardError();
        EXPECT_EQ(errors.count("did not end before the process ended"), c.stubbornLeft ? 1 : 0) << errors.toStdString();
        EXPECT_EQ(errors.contains("thread \"stubborn\" did not end before the process ended"), c.stubbornLeft);
    }
}

// The process's end also ends the requests of threads that are no StoppableThread
// (the main thread's asynchronous request here, as the GUI thread's folder listing)
// and awaits the thread of each such request before exit-time destruction: the
// request says once that it ended at the stop, before every thread is told ended
// and before anything is destroyed; its server sees the connection go. A request
// whose exchange never ends is awaited like a thread that ignores its stop: told,
// and nothing is destroyed beneath it.
TEST(StoppableThreadExit, AnExitEndsTheRequestsOfEveryThreadAndAwaitsTheirThreads)
{
    testsupport::FakeServer server;
    server.reply("GET", "/stall", testsupport::FakeResponse::stalled());
    const QString url = server.url(QStringLiteral("/stall"));
    const QByteArray ended = "told: HttpRequest: GET " + url.toUtf8() + " ended at the stop\n";
    const QByteArray allEnded = "told: StoppableThread: every thread ended before the process's end\n";
    const QByteArray left = "told: StoppableThread: thread \"HttpRequest\" did not end before the process ended; left running\n";
    for (const bool unending : {false, true}) {
        SCOPED_TRACE(unending ? "an exchange that never ends" : "a request the server keeps waiting");
        QProcess peer;
        QStringList arguments{QStringLiteral("request"), url};
        if (unending)
            arguments << QStringLiteral("unending");
        peer.start(testsupport::argvDumpProgram().replace(QStringLiteral("ArgvDump"), QStringLiteral("ThreadExitPeer")),
                   arguments);
        ASSERT_TRUE(peer.waitForFinished(120000)) << "the process did not end";
        EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(peer.exitCode(), 3);
        const QByteArray output = peer.readAllStandardOutput();
        if (unending) {
            EXPECT_EQ(output.count(left), 1) << output.toStdString();
            EXPECT_FALSE(output.contains("destroyed")) << output.toStdString();
            continue;
        }
        EXPECT_EQ(output.count(ended), 1) << output.toStdString();
        EXPECT_EQ(output.count(allEnded), 1) << output.toStdString();
        EXPECT_LT(output.indexOf(ended), output.indexOf(allEnded)) << output.toStdString();
        EXPECT_LT(output.indexOf(allEnded), output.indexOf("destroyed")) << output.toStdString();
        EXPECT_TRUE(server.waitForNoConnections());
    }
}

// A process that ends while a streamed WebDAV listing is read stops the request's
// thread that reads it and awaits it before exit-time destruction, as it does a
// request's: a reading held at a piece of the reply sees its stop, the request
// says once that it ended at the stop, and every thread is told ended before
// anything is destroyed. A reading that does not end is told left running (the
// listing starts no thread of its own: only the request's thread is), and nothing
// is destroyed beneath it.
TEST(StoppableThreadExit, AnExitStopsAndAwaitsTheReadingOfAStreamedListing)
{
    QByteArray body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<D:multistatus xmlns:D=\"DAV:\">";
    for (int i = 0; i < 300; ++i)
        body += "<D:response><D:href>/dav/f" + QByteArray::number(i) +
                "</D:href><D:propstat><D:prop><D:getcontentlength>1</D:getcontentlength>"
                "<D:getlastmodified>Mon, 02 Jan 2023 03:04:05 GMT</D:getlastmodified><D:resourcetype/></D:prop>"
                "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
    testsupport::FakeServer server;
    testsupport::FakeResponse reply = testsupport::FakeResponse::text(207, body, "application/xml; charset=utf-8");
    reply.stallAfter = body.size() / 2; // the reply not ended
    server.reply("PROPFIND", "/dav/", reply);
    const QString url = server.url(QStringLiteral("/dav/"));
    const QByteArray ended = "told: HttpRequest: PROPFIND " + url.toUtf8() + " ended at the stop\n";
    const QByteArray allEnded = "told: StoppableThread: every thread ended before the process's end\n";
    const QByteArray left = "told: StoppableThread: thread \"HttpRequest\" did not end before the process ended; left running\n";
    for (const bool ignores : {false, true}) {
        SCOPED_TRACE(ignores ? "a reading that ignores its stop" : "a reading that sees its stop");
        QProcess peer;
        peer.start(testsupport::argvDumpProgram().replace(QStringLiteral("ArgvDump"), QStringLiteral("ThreadExitPeer")),
                   {QStringLiteral("listing"), url, ignores ? QStringLiteral("ignores") : QStringLiteral("awaits")});
        ASSERT_TRUE(peer.waitForFinished(120000)) << "the process did not end";
        EXPECT_EQ(peer.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(peer.exitCode(), 3);
        const QByteArray output = peer.readAllStandardOutput();
        EXPECT_TRUE(output.startsWith("reading\n")) << output.toStdString();
        if (ignores) {
            EXPECT_EQ(output.count(left), 1) << output.toStdString();
            EXPECT_EQ(output.count("did not end before the process ended"), 1) << output.toStdString();
            EXPECT_FALSE(output.contains("destroyed")) << output.toStdString();
            continue;
        }
        EXPECT_EQ(output.count("stop seen\n"), 1) << output.toStdString();
        EXPECT_EQ(output.count(ended), 1) << output.toStdString();
        EXPECT_EQ(output.count(allEnded), 1) << output.toStdString();
        EXPECT_LT(output.indexOf("stop seen\n"), output.indexOf(allEnded)) << output.toStdString();
        EXPECT_LT(output.indexOf(ended), output.indexOf(allEnded)) << output.toStdString();
        EXPECT_LT(output.indexOf(allEnded), output.indexOf("destroyed")) << output.toStdString();
        EXPECT_TRUE(server.waitForNoConnections());
    }
}
