// The per-thread completion queue: completions run on the owning thread, by its Qt
// event loop or its pumps, whatever kind of thread it is.
#include "platform/Clock.h"
#include "platform/CompletionQueue.h"
#include "platform/Event.h"
#include "platform/HttpRequest.h"
#include "support/ThreadKinds.h"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using platform::CompletionQueue;
using platform::Event;

namespace {

// Answers every exchange at once with 200 "done".
class ImmediateTransport : public platform::HttpTransport {
public:
    // Ignores the request and the cancel and touches no network, so a test depends just on how the
    // completion is delivered.
    platform::HttpExchangeResult perform(const platform::HttpExchange&, platform::HttpCancel&) override
    {
        platform::HttpExchangeResult result;
        result.status = 200;
        result.body = "done";
        return result;
    }
};

} // namespace

// The two events fix the order: the owner publishes its queue, the poster adds all 50 completions,
// and only then does the owner pump. The vectors need no lock, as the owner alone fills them and
// the test reads them after joining it.
TEST(CompletionQueueTest, CompletionsRunInOrderOnTheOwningThreadWhenItPumps)
{
    std::shared_ptr<CompletionQueue> queue;
    Event ready(Event::ManualReset);
    Event posted(Event::ManualReset);
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::thread::id owner;
    std::thread thread([&] {
        owner = std::this_thread::get_id();
        queue = CompletionQueue::current();
        ready.set();
        posted.wait();
        EXPECT_TRUE(order.empty()); // nothing runs before the thread pumps
        // One call must run everything already queued, all 50 completions, since the thread ends
        // right after.
        CompletionQueue::pump();
    });
    ready.wait();
    std::thread poster([&] {
        for (int i = 0; i < 50; ++i) {
            // The index is captured by value because the completion runs after the loop has moved
            // on; by reference it would outlive its variable.
            queue->post([&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    poster.join();
    posted.set();
    thread.join();
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[size_t(i)], i);
        EXPECT_EQ(threads[size_t(i)], owner);
    }
}

TEST(CompletionQueueTest, AThreadWithAnEventLoopRunsThemWithoutPumping)
{
    QThread thread;
    thread.start();
    QObject context;
    context.moveToThread(&thread);
    std::shared_ptr<CompletionQueue> queue;
    Event ready(Event::ManualReset);
    // The context lives in the other thread, so this call is queued to that thread's event loop
    // and current() returns the queue of that thread, not of the test.
    QMetaObject::invokeMethod(&context, [&] {
        queue = CompletionQueue::current();
        ready.set();
    });
    ASSERT_TRUE(ready.wait(60s));
    std::atomic<int> ran{0};
    std::thread::id where;
    Event done(Event::ManualReset);
    for (int i = 0; i < 3; ++i) {
        queue->post([&] {
            where = std::this_thread::get_id();
            // Set by the third completion, after its write to the thread id, so the test reads
            // that id once the writing is over.
            if (++ran == 3)
                done.set();
        });
    }
    EXPECT_TRUE(done.wait(60s));
    EXPECT_EQ(ran.load(), 3);
    thread.quit();
    thread.wait();
    EXPECT_NE(where, std::this_thread::get_id());
}

TEST(CompletionQueueTest, CompletionsForAThreadThatEndedAreDropped)
{
    std::shared_ptr<CompletionQueue> queue;
    // The thread has ended by the end of this statement, but the shared pointer keeps its queue
    // object usable for the post below.
    std::thread([&] { queue = CompletionQueue::current(); }).join();
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> watch = token;
    bool ran = false;
    // The token is moved into the completion, which becomes its sole owner. The weak pointer
    // therefore expires exactly when the completion is destroyed, run or not.
    queue->post([token = std::move(token), &ran] { ran = true; });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(watch.expired()); // destroyed at once, not kept
}

TEST(CompletionQueueTest, PumpUntilEndsWhenACompletionSetsTheEventOrAtTheDeadline)
{
    platform::ScaledClock clock(1000); // 60 s -> 60 ms
    platform::ScopedClock scope(clock);
    for (const testsupport::ThreadKind kind : testsupport::AllThreadKinds) {
        SCOPED_TRACE(testsupport::threadKindName(kind));
        bool completed = false;
        bool expired = true;
        testsupport::runOnThread(kind, [&] {
            std::shared_ptr<CompletionQueue> queue = CompletionQueue::current();
            Event done(Event::ManualReset);
            // The post may come before or during the pumping; either way the completion has to run
            // inside pumpUntil() for the event to be set.
            std::thread poster([&] { queue->post([&] { done.set(); }); });
            // A deadline no busy machine reaches (an hour, 3.6 s on the scaled clock).
            completed = CompletionQueue::pumpUntil(done, 3600000ms);
            // Joined inside the body because the poster refers to this thread's local queue and
            // event.
            poster.join();
            Event never(Event::ManualReset);
            // Nobody sets this event, so the call can end only at its deadline: 60000 ms, about 60
            // ms of real time on the scaled clock.
            expired = !CompletionQueue::pumpUntil(never, 60000ms);
        });
        EXPECT_TRUE(completed);
        EXPECT_TRUE(expired);
    }
}

TEST(CompletionQueueTest, AsynchronousHttpRequestCompletesOnTheSendingThreadOfAnyKind)
{
    // Replaces the transport while in scope, so the address below is never contacted.
    platform::ScopedHttpTransport transport(std::make_shared<ImmediateTransport>());
    for (const testsupport::ThreadKind kind : testsupport::AllThreadKinds) {
        SCOPED_TRACE(testsupport::threadKindName(kind));
        std::thread::id sender;
        std::thread::id completedOn;
        int status = 0;
        QByteArray body;
        testsupport::runOnThread(kind, [&] {
            sender = std::this_thread::get_id();
            platform::HttpRequest request;
            request.open(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1:9/"), true);
            Event done(Event::ManualReset);
            // Installed before send(), because the transport answers at once and the handler has
            // to be in place by then.
            request.setOnReadyStateChange([&] {
                completedOn = std::this_thread::get_id();
                done.set();
            });
            request.send();
            // The completion needs this thread to pump, as a plain wait on the event would not run
            // it. If the deadline passes, status stays 0 and the checks below fail.
            if (CompletionQueue::pumpUntil(done, 60000ms)) {
                status = request.status();
                body = request.responseBody();
            }
        });
        EXPECT_EQ(status, 200);
        EXPECT_EQ(body, "done");
        EXPECT_EQ(completedOn, sender);
    }
}
