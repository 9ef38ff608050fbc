// Asynchronous requests run on threads the process keeps: a thread is started only
// when every kept one is busy, never for each request, and every rule of a request
// holds on them (completion on the sending thread of any kind, the end at the
// sender's stop and at the process's end, a completion dropped once its request or
// its sending thread is gone).
#include "HttpTestSupport.h"

#include "platform/Clock.h"
#include "platform/CompletionQueue.h"
#include "platform/Diagnostics.h"
#include "platform/Event.h"
#include "platform/HttpRequest.h"
#include "platform/HttpRequestThreads.h"
#include "platform/StoppableThread.h"
#include "support/EventWait.h"
#include "support/FakeServer.h"
#include "support/ScriptedHttpTransport.h"
#include "support/ThreadKinds.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

using platform::CompletionQueue;
using platform::Event;
using platform::HttpRequest;
using platform::HttpRequestThreads;
using testsupport::FakeRequest;
using testsupport::FakeResponse;
using testsupport::FakeServer;
using testsupport::ThreadKind;

namespace {

using namespace std::chrono_literals;

// What the completion of one request sent at once with others found.
struct Arrival {
    int status = -1;
    QByteArray body;
    std::thread::id thread; // the thread it ran on
    int count = 0;          // completions of that request
};

// Sends an asynchronous GET of each of `urls` at once from the calling thread and
// pumps until all have completed; what each completion saw, in the order of `urls`.
std::vector<Arrival> sendAtOnce(const std::vector<QString>& urls)
{
    std::vector<Arrival> arrivals(urls.size());
    std::vector<std::unique_ptr<HttpRequest>> requests;
    int pending = int(urls.size());
    Event allDone(Event::ManualReset);
    for (size_t i = 0; i < urls.size(); ++i) {
        auto& request = requests.emplace_back(std::make_unique<HttpRequest>());
        request->setOnReadyStateChange([&, i, raw = request.get()] {
            Arrival& arrival = arrivals[i];
            arrival.status = raw->status();
            arrival.body = raw->responseBody();
            arrival.thread = std::this_thread::get_id();
            if (++arrival.count == 1 && --pending == 0)
                allDone.set();
        });
        request->open(QStringLiteral("GET"), urls[i], true);
        request->send();
    }
    CompletionQueue::pumpUntil(allDone, 600000ms);
    return arrivals;
}

// libcurl's transport, telling which threads ran its exchanges.
class ThreadRecordingTransport : public platform::HttpTransport {
public:
    platform::HttpExchangeResult perform(const platform::HttpExchange& exchange, platform::HttpCancel& cancel) override
    {
        {
            std::lock_guard lock(m_mutex);
            m_threads.insert(::gettid());
        }
        return platform::HttpTransport::curl()->perform(exchange, cancel);
    }
    size_t threads() const
    {
        std::lock_guard lock(m_mutex);
        return m_threads.size();
    }

private:
    mutable std::mutex m_mutex;
    std::set<pid_t> m_threads; // (the system's ids, never handed out again soon)
};

class KeptRequestThreads : public ::testing::Test {
protected:
    KeptRequestThreads()
    {
        env.clearProxies();
        // Every path answers with itself, a little later, so requests overlap.
        server.setCatchAll([](const FakeRequest& request) {
            FakeResponse response = FakeResponse::text(200, request.path);
            response.delay = 20ms;
            return response;
        });
        server.reply("GET", "/stall", FakeResponse::stalled());
    }

    // Waits until at least `count` kept threads wait idle (the threads of requests
    // that completed go idle just after their completion is queued).
    static bool idleAtLeast(int count)
    {
        return QTest::qWaitFor([count] { return HttpRequestThreads::idleThreads() >= count; }, 60000);
    }

    // `count` requests the server holds, all in flight at once, each on a thread of
    // its own.
    std::vector<std::unique_ptr<HttpRequest>> holdInFlight(int count)
    {
        std::vector<std::unique_ptr<HttpRequest>> requests;
        const int before = server.requestCount();
        for (int i = 0; i < count; ++i) {
            requests.push_back(std::make_unique<HttpRequest>());
            requests.back()->open(QStringLiteral("GET"), server.url(QStringLiteral("/stall")), true);
            requests.back()->send();
        }
        EXPECT_TRUE(server.waitForRequests(before + count));
        return requests;
    }

    ScopedEnv env;
    // Design time-outs of a minute: only the stops end a request here.
    platform::ScaledClock clock{1};
    platform::ScopedClock scopedClock{clock};
    FakeServer server;
};

// Requests one after another, from each kind of thread, run on the few threads a
// request's completion and the next send can overlap on (two, but for a machine so
// busy that a thread is held between queueing a completion and waiting idle), not
// on one each; each completion runs on its own sending thread.
TEST_F(KeptRequestThreads, RequestsInTurnStartNoThreadEach)
{
    sendAtOnce({server.url(QStringLiteral("/warm"))});
    const int before = HttpRequestThreads::threadsStarted();
    const auto transport = std::make_shared<ThreadRecordingTransport>();
    platform::ScopedHttpTransport scoped(transport);
    constexpr int kInTurn = 25;
    for (const ThreadKind kind : testsupport::AllThreadKinds) {
        SCOPED_TRACE(testsupport::threadKindName(kind));
        testsupport::runOnThread(kind, [&] {
            for (int i = 0; i < kInTurn; ++i) {
                const QString path = QStringLiteral("/turn/%1").arg(i);
                const Arrival arrival = sendAtOnce({server.url(path)})[0];
                ASSERT_EQ(arrival.status, 200);
                EXPECT_EQ(arrival.body, path.toUtf8());
                EXPECT_EQ(arrival.thread, std::this_thread::get_id());
                EXPECT_EQ(arrival.count, 1);
            }
        });
    }
    const size_t requests = kInTurn * std::size(testsupport::AllThreadKinds);
    EXPECT_LE(HttpRequestThreads::threadsStarted() - before, 5) << "for " << requests << " requests";
    EXPECT_LE(transport->threads(), 8u) << "ran the exchanges of " << requests << " requests";
}

// Threads of every kind send several requests each at the same time: each
// completes once, on its own sending thread, with its own reply. Where as many
// threads were kept as requests are in flight, no thread is started for them.
TEST_F(KeptRequestThreads, ManyRequestsFromSeveralThreadsAtOnce)
{
    constexpr int kEach = 6;
    const auto round = [&](int number) {
        struct Sender {
            std::thread::id id;
            std::vector<QString> paths;
            std::vector<Arrival> arrivals;
        };
        std::vector<Sender> senders(std::size(testsupport::AllThreadKinds));
        const auto body = [&](size_t index) {
            Sender& sender = senders[index];
            sender.id = std::this_thread::get_id();
            std::vector<QString> urls;
            for (int i = 0; i < kEach; ++i) {
                sender.paths.push_back(QStringLiteral("/round%1/sender%2/%3").arg(number).arg(index).arg(i));
                urls.push_back(server.url(sender.paths.back()));
            }
            sender.arrivals = sendAtOnce(urls);
        };
        std::vector<std::thread> others;
        for (size_t index = 0; index < senders.size(); ++index) {
            const ThreadKind kind = testsupport::AllThreadKinds[index];
            if (kind != ThreadKind::Gui)
                others.emplace_back([&, kind, index] { testsupport::runOnThread(kind, [&] { body(index); }); });
        }
        body(0); // the GUI thread's, beside the others
        for (std::thread& other : others)
            other.join();
        for (const Sender& sender : senders) {
            ASSERT_EQ(sender.arrivals.size(), size_t(kEach));
            for (int i = 0; i < kEach; ++i) {
                SCOPED_TRACE(sender.paths[i].toStdString());
                EXPECT_EQ(sender.arrivals[i].status, 200);
                EXPECT_EQ(sender.arrivals[i].body, sender.paths[i].toUtf8());
                EXPECT_EQ(sender.arrivals[i].thread, sender.id);
                EXPECT_EQ(sender.arrivals[i].count, 1);
            }
        }
    };
    ASSERT_EQ(testsupport::AllThreadKinds[0], ThreadKind::Gui);
    const int inFlight = kEach * int(std::size(testsupport::AllThreadKinds));
    holdInFlight(inFlight).clear();
    ASSERT_TRUE(idleAtLeast(inFlight));
    const int before = HttpRequestThreads::threadsStarted();
    round(1);
    round(2);
    EXPECT_EQ(HttpRequestThreads::threadsStarted(), before);
}

// The stop of the sending thread ends every request it has in flight, whatever
// moment it comes at: the thread ends, no connection stays open, and each request
// completes at most once, on that thread, with its reply or 12030 while the thread
// pumps. A thread that ends without pumping never sees a completion: those queued
// for it are dropped (its requests outlive it here).
TEST_F(KeptRequestThreads, TheSendersStopEndsItsRequestsInFlight)
{
    std::mt19937 random(20240611);
    for (int trial = 0; trial < 12; ++trial) {
        const bool pumps = trial % 2 == 0;
        SCOPED_TRACE(testing::Message() << "trial " << trial << (pumps ? ", pumping" : ", not pumping"));
        struct Shared {
            std::mutex mutex;
            std::vector<std::shared_ptr<HttpRequest>> requests;
            std::vector<int> statuses;
            int completions = 0;
            int elsewhere = 0; // completions on another thread than the sender
            Event allCompleted{Event::ManualReset};
        };
        auto shared = std::make_shared<Shared>();
        constexpr int kInFlight = 6;
        std::vector<QString> urls;
        for (int i = 0; i < kInFlight; ++i)
            urls.push_back(server.url(i % 2 ? QStringLiteral("/stall") : QStringLiteral("/answer/%1").arg(i)));
        Event sent(Event::ManualReset);
        platform::StoppableThread sender(QStringLiteral("sender"));
        ASSERT_TRUE(sender.start([shared, urls, pumps, &sent](const platform::StopToken& stop) {
            const std::thread::id self = std::this_thread::get_id();
            for (const QString& url : urls) {
                auto request = std::make_shared<HttpRequest>();
                request->setOnReadyStateChange([shared, self, raw = request.get()] {
                    std::lock_guard lock(shared->mutex);
                    shared->elsewhere += std::this_thread::get_id() != self;
                    shared->statuses.push_back(raw->status());
                    if (++shared->completions == kInFlight)
                        shared->allCompleted.set();
                });
                request->open(QStringLiteral("GET"), url, true);
                request->send();
                std::lock_guard lock(shared->mutex);
                shared->requests.push_back(request);
            }
            sent.set();
            while (!stop.isStopping()) {
                if (pumps)
                    CompletionQueue::pumpUntil(shared->allCompleted, 10ms);
                else
                    stop.waitForWake(std::chrono::hours(1));
            }
            // What the stop ended still completes while the thread pumps.
            if (pumps)
                CompletionQueue::pumpUntil(shared->allCompleted, std::chrono::minutes(1));
        }));
        ASSERT_TRUE(sent.wait(60s));
        std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random)));
        EXPECT_TRUE(sender.stop(std::chrono::minutes(1))) << "a request outlived its thread's stop";
        EXPECT_TRUE(server.waitForNoConnections());
        std::lock_guard lock(shared->mutex);
        EXPECT_EQ(shared->elsewhere, 0);
        if (pumps) {
            EXPECT_EQ(shared->completions, kInFlight);
        } else {
            EXPECT_EQ(shared->completions, 0);
        }
        std::vector<std::shared_ptr<HttpRequest>> requests;
        requests.swap(shared->requests);
        shared->mutex.unlock();
        requests.clear(); // waits for every transfer to have ended
        shared->mutex.lock();
        for (const int status : shared->statuses)
            EXPECT_TRUE(status == 200 || status == platform::HttpError::ConnectionError) << status;
        if (!pumps) {
            EXPECT_EQ(shared->completions, 0) << "a completion ran after its thread ended";
        }
    }
}

// A request whose sending thread ended before its reply came: the completion is
// dropped, the kept thread that ran it takes the next request, and destroying the
// request afterwards waits for nothing.
TEST_F(KeptRequestThreads, ARequestFromAThreadThatEndedBeforeItsCompletion)
{
    FakeResponse late = FakeResponse::text(200, "late");
    late.delay = 200ms;
    server.reply("GET", "/late", late);
    std::atomic<int> completions{0};
    std::shared_ptr<HttpRequest> request;
    std::thread([&] {
        request = std::make_shared<HttpRequest>();
        request->setOnReadyStateChange([&] { ++completions; });
        request->open(QStringLiteral("GET"), server.url(QStringLiteral("/late")), true);
        request->send();
    }).join();
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(server.waitForNoConnections());
    ASSERT_TRUE(idleAtLeast(1));
    const int before = HttpRequestThreads::threadsStarted();
    const std::vector<Arrival> next = sendAtOnce({server.url(QStringLiteral("/next"))});
    EXPECT_EQ(next[0].status, 200);
    EXPECT_EQ(HttpRequestThreads::threadsStarted(), before);
    request.reset();
    EXPECT_EQ(completions.load(), 0);
}

// Destroying a request in flight ends its transfer and waits for it: its body
// observer is never called once the destructor has returned.
TEST_F(KeptRequestThreads, DestroyingARequestInFlightWaitsForItsTransfer)
{
    FakeResponse slow = FakeResponse::pattern(64 * 1024 * 1024);
    slow.writeRate = 256 * 1024;
    server.reply("GET", "/slow", slow);
    auto destroyed = std::make_shared<std::atomic<bool>>(false);
    auto lateChunks = std::make_shared<std::atomic<int>>(0);
    auto chunks = std::make_shared<std::atomic<int>>(0);
    {
        HttpRequest request;
        request.open(QStringLiteral("GET"), server.url(QStringLiteral("/slow")), true);
        request.setResponseObserver(
            [destroyed, lateChunks, chunks](const platform::HttpBodyChunk&) {
                ++*chunks;
                if (*destroyed)
                    ++*lateChunks;
            },
            false);
        request.send();
        ASSERT_TRUE(QTest::qWaitFor([&] { return chunks->load() > 2; }, 60000));
    }
    *destroyed = true;
    EXPECT_TRUE(server.waitForNoConnections());
    EXPECT_EQ(lateChunks->load(), 0);
}

// Beyond the few kept, a thread that waited idle for its limit ends; the kept ones
// stay, and take the next requests.
TEST_F(KeptRequestThreads, ThreadsBeyondTheKeptOnesEndOnceIdle)
{
    constexpr int kKept = 8;
    holdInFlight(2 * kKept).clear();
    ASSERT_TRUE(idleAtLeast(2 * kKept));
    HttpRequestThreads::setIdleLimitForTesting(100ms);
    EXPECT_TRUE(QTest::qWaitFor([] { return HttpRequestThreads::idleThreads() == kKept; }, 60000))
        << HttpRequestThreads::idleThreads() << " idle";
    HttpRequestThreads::setIdleLimitForTesting(std::chrono::minutes(1));
    const int before = HttpRequestThreads::threadsStarted();
    holdInFlight(kKept).clear();
    EXPECT_EQ(HttpRequestThreads::threadsStarted(), before);
    EXPECT_TRUE(idleAtLeast(kKept));
    EXPECT_EQ(HttpRequestThreads::idleThreads(), kKept);
}

// The process's end (exit() on any thread) ends the requests in flight of every
// thread, the main thread's among them, then awaits the kept threads like every
// other: each request is told ended at the stop, then every thread ended, and the
// process ends with exit's status.
TEST_F(KeptRequestThreads, TheProcessEndEndsEveryRequestInFlight)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto endWithRequestsInFlight = [this] {
        platform::Diagnostics::setSink([](platform::Diagnostics::Level, const QString& line) {
            std::fprintf(stderr, "told: %s\n", line.toUtf8().constData());
        });
        // Never destroyed, as the program's frames at their end.
        static auto* const requests = new std::vector<std::unique_ptr<HttpRequest>>;
        static auto* const sender = new platform::StoppableThread(QStringLiteral("sender"));
        const QString url = server.url(QStringLiteral("/stall"));
        Event sent(Event::ManualReset);
        sender->start([url, &sent](const platform::StopToken& stop) {
            std::vector<std::unique_ptr<HttpRequest>> own;
            for (int i = 0; i < 3; ++i) {
                own.push_back(std::make_unique<HttpRequest>());
                own.back()->open(QStringLiteral("GET"), url, true);
                own.back()->send();
            }
            sent.set();
            while (!stop.waitForWake(std::chrono::hours(1))) {
            }
        });
        for (int i = 0; i < 3; ++i) {
            requests->push_back(std::make_unique<HttpRequest>());
            requests->back()->open(QStringLiteral("GET"), url, true);
            requests->back()->send();
        }
        sent.wait(60s);
        server.waitForRequests(6);
        std::exit(3);
    };
    const char* ended = "told: HttpRequest: GET [^\n]*/stall ended at the stop\n";
    std::string expected;
    for (int i = 0; i < 6; ++i)
        expected += std::string("(.|\n)*") + ended;
    expected += "(.|\n)*told: StoppableThread: every thread ended before the process's end";
    EXPECT_EXIT(endWithRequestsInFlight(), testing::ExitedWithCode(3), expected);
}

// A child made by fork() has none of its parent's kept threads: its requests run on
// threads of its own.
TEST_F(KeptRequestThreads, AForkedChildStartsThreadsOfItsOwn)
{
    auto transport = std::make_shared<testsupport::ScriptedHttpTransport>();
    platform::ScopedHttpTransport scoped(transport);
    sendAtOnce({QStringLiteral("http://127.0.0.1:9/parent")});
    ASSERT_TRUE(idleAtLeast(1));
    const pid_t child = ::fork();
    if (child == 0) {
        const int before = HttpRequestThreads::threadsStarted();
        HttpRequest request;
        Event done(Event::ManualReset);
        request.setOnReadyStateChange([&] { done.set(); });
        request.open(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1:9/child"), true);
        request.send();
        const bool completed = CompletionQueue::pumpUntil(done, 60000ms) && request.status() == 200;
        ::_exit(completed && HttpRequestThreads::threadsStarted() == before + 1 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
