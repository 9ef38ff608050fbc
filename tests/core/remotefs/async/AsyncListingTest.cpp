// Asynchronous and synchronous listings through the interface's machinery: one
// completion per listing whether reply, abort or time-out comes first.
#include "core/foundation/TvnProviders.h"
#include "core/foundation/shared/SystemUtils.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/foundation/Network.h"
#include "core/remotefs/TvnFileSystemInterface.h"
#include "platform/Clock.h"
#include "platform/StoppableThread.h"
#include "support/SessionLog.h"
#include "platform/Event.h"
#include "platform/HttpRequest.h"
#include "support/RecordingListCallback.h"
#include "support/TestHelpers.h"
#include "support/ThreadKinds.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

using namespace std::chrono_literals;
using platform::Event;
using platform::HttpExchange;
using platform::HttpExchangeResult;

namespace {

// Answers every exchange with `result` once the gate opens; a cancelled transfer
// ends at once (as libcurl's does).
class GateTransport : public platform::HttpTransport {
public:
    // The gate is a manual-reset event: once open it stays open for later exchanges as well. Open
    // from the start, it makes each exchange answer at once.
    explicit GateTransport(HttpExchangeResult result, bool open = true)
        : m_result(std::move(result))
        , m_gate(Event::ManualReset, open)
    {
    }
    // Waits in steps of 2 ms so that a cancel is noticed soon. The gate is looked at first, so an
    // open gate gives the prepared result even if a cancel has come in. With the gate closed and
    // no cancel the call does not return, so a test must open the gate or have the request
    // cancelled.
    HttpExchangeResult perform(const HttpExchange&, platform::HttpCancel& cancel) override
    {
        // Counted before the wait, so a count of 1 tells a test that the transfer is under way
        // even while the gate is closed. Atomic because the test's thread may read it meanwhile.
        ++m_count;
        while (!m_gate.wait(2ms)) {
            if (cancel.cancelled()) {
                HttpExchangeResult aborted;
                aborted.error = platform::HttpError::ConnectionError;
                return aborted;
            }
        }
        return m_result;
    }
    void open() { m_gate.set(); }
    int count() const { return m_count; }

private:
    HttpExchangeResult m_result;
    Event m_gate;
    std::atomic<int> m_count{0};
};

HttpExchangeResult reply(int status, const QByteArray& body)
{
    HttpExchangeResult result;
    result.status = status;
    result.body = body;
    return result;
}

HttpExchangeResult failure(int winHttpError)
{
    HttpExchangeResult result;
    result.error = winHttpError;
    return result;
}

// Records the order of the calls of both callbacks and their threads.
struct CallLog {
    // Guards both lists, because the timer thread can add a call while the test's thread reads.
    // add() extends them under one lock, so entries with the same index belong to the same call.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    void add(std::string call)
    {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
        threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy, so the caller can compare it without holding the lock.
    std::vector<std::string> snapshot()
    {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// Writes to the log before passing the call on to RecordingListCallback. A test that sees
// callCount() rise or waitForCall() return can therefore rely on the entry being in the log
// already.
class LoggingExternal : public RecordingListCallback {
public:
    explicit LoggingExternal(CallLog& log) : m_log(log) {}
    void OnTvnFsRequestSuccess() override
    {
        m_log.add("success");
        RecordingListCallback::OnTvnFsRequestSuccess();
    }
    void OnTvnFsRequestError(int status) override
    {
        m_log.add("error " + std::to_string(status));
        // Runs before the base class records the error, so a hook that blocks here also holds back
        // the recorded status.
        if (onError)
            onError();
        RecordingListCallback::OnTvnFsRequestError(status);
    }
    std::function<void()> onError;

private:
    CallLog& m_log;
};

class LoggingInternal : public ITvnFsRequestInternalCallback {
public:
    explicit LoggingInternal(CallLog& log) : m_log(log) {}
    void OnTvnFsResponseRecv(const QString& text, quint32 format) override
    {
        // Adds the format number to the text: the back end below, with its Disk API JSON format,
        // gives entries such as "internal oka,b 2".
        m_log.add("internal " + text.toStdString() + " " + std::to_string(format));
    }

private:
    CallLog& m_log;
};

// A back end whose replies are "ok" followed by comma-separated names.
class TestBackEnd : public CTvnFileProvider, public CTvnFileSystemInterface {
public:
    // The object is file provider and file system interface in one: it passes itself as the
    // provider, so the parsed files can be read from it directly with GetFileCount and GetFileAt.
    TestBackEnd()
        : CTvnFileSystemInterface(QStringLiteral("TestBackEnd"), TVN_FS_CACHE_RECORD_FORMAT_DISK_API_JSON)
    {
    }

    // When false, the request is sent without having been opened, which makes the send throw.
    bool openRequests = true;

    // Returns as soon as the request is sent; how the listing ends is told later through the
    // callbacks. The request is held by a shared pointer because it has to outlast this call. A
    // send that throws becomes TVN_FS_FAILED, so the caller gets a return value and no exception.
    int _LIST_SEND(const QString& path, const QString&, const QString&, ITvnFsRequestInternalCallback* internal,
                   ITvnFsRequestExternalCallback* external) override
    {
        auto request = std::make_shared<platform::HttpRequest>();
        if (openRequests)
            request->open(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1:9/list?path=") + path, true);
        try {
            return SendListRequest({request, true, nullptr, path, {}, {}, this, internal, external, nullptr});
        } catch (const platform::HttpRequestError&) {
            return TVN_FS_FAILED;
        }
    }

    // Sends, waits, parses and reports within the call, so its return value tells how the listing
    // ended. The internal callback hears the text only after it was parsed successfully, and an
    // accepted 207 is returned as TVN_FS_OK.
    int _LIST(const QString& path, const QString&, const QString&, ITvnFsRequestInternalCallback* internal) override
    {
        platform::HttpRequest request;
        request.open(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1:9/list?path=") + path, true);
        if (SendSyncRequest(request) != 0)
            return TVN_FS_TIMEOUT;
        const int status = request.status();
        // Has to stand before the general status check. A failed connection has status 12029,
        // which the next check would hand back unchanged instead of as TVN_FS_NETWORK_ERROR.
        if (status >= 12000)
            return TVN_FS_NETWORK_ERROR;
        if (status != 200 && status != 207)
            return status;
        const QString text = request.responseText();
        const int result = _LIST_PARSER(path, {}, {}, text, this);
        if (result == TVN_FS_OK && internal)
            internal->OnTvnFsResponseRecv(text, ListFormat());
        return result;
    }

    // For path "/f/" the text "oka,b" loses its first two characters and splits into the files
    // "/f/a" and "/f/b". A bare "ok" is a successful listing with no files.
    int _LIST_PARSER(const QString& path, const QString&, const QString&, const QString& text,
                     CTvnFileProvider* provider) override
    {
        if (!provider)
            return TVN_FS_FAILED;
        // The provider is emptied before the text is checked, so an unparsable reply leaves no
        // files of an earlier listing behind.
        provider->ResetFileProvider();
        if (!text.startsWith(QLatin1String("ok")))
            return TVN_FS_FAILED;
        for (const QString& name : text.mid(2).split(QLatin1Char(','), Qt::SkipEmptyParts))
            provider->AddFile(std::make_unique<CTvnFile>(path + name, false, QString(), QString(), 0));
        return TVN_FS_OK;
    }

    using CTvnFileSystemInterface::ListSync;
    using CTvnFileSystemInterface::RequestLock;
    using CTvnFileSystemInterface::WaitForAsyncSend;

protected:
    CTvnFileProvider* ListFileProvider() override { return this; }
};

using testsupport::pumpUntil;

// The condition does not come true, so this pumps for the full time. Tests use it to give an
// unwanted late completion the chance to show itself.
void pumpFor(std::chrono::milliseconds duration)
{
    pumpUntil([] { return false; }, duration);
}

// Keeps the calling thread delivering its completions until `done` holds or
// `limit` has passed: through a Qt event loop on the threads that run one, and by
// pumping (the message pump of the core) on the others.
void serveThread(testsupport::ThreadKind kind, const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // Measured on the steady clock and not on the platform clock, so the shortened time-outs of
    // the tests do not shorten this limit. Running into the limit is not reported; callers check
    // the outcome themselves.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const auto finished = [&] { return done() || std::chrono::steady_clock::now() > deadline; };
    if (kind == testsupport::ThreadKind::Gui || kind == testsupport::ThreadKind::QtEventLoop) {
        QEventLoop loop;
        QTimer poll;
        // The event loop does not know the condition, so a 1 ms timer polls it and quits the loop
        // once it holds or the limit has passed.
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (finished())
                loop.quit();
        });
        poll.start(1);
        loop.exec();
        return;
    }
    while (!finished()) {
        Utils::PumpMessages();
        std::this_thread::sleep_for(1ms);
    }
}

class AsyncListingTest : public ::testing::Test {
protected:
    // Declared before the two callbacks because both keep a reference to it: it is built first and
    // destroyed last.
    CallLog log;
    LoggingExternal external{log};
    LoggingInternal internal{log};
};

// The time-out shortened from 60 s to 60 ms (real time passes: a wait's deadline
// is read from the clock).
class ShortTimeout {
public:
    ShortTimeout() : m_scope(m_clock) {}

private:
    // The clock must be declared before the scope that refers to it, so that it exists earlier and
    // is destroyed later. At a factor of 1000, 60 s pass in 60 ms.
    platform::ScaledClock m_clock{1000};
    platform::ScopedClock m_scope;
};

} // namespace

TEST_F(AsyncListingTest, ReplyParsedThenInternalThenExternalOnTheSendingThread)
{
    for (const int status : {200, 207}) {
        SCOPED_TRACE(status);
        CallLog local;
        LoggingExternal ext(local);
        LoggingInternal in(local);
        platform::ScopedHttpTransport transport(std::make_shared<GateTransport>(reply(status, "oka,b")));
        TestBackEnd backEnd;
        // This 200 only says that the request was sent. It is the same for the 207 reply, whose
        // outcome arrives through the callbacks.
        ASSERT_EQ(backEnd._LIST_SEND(QStringLiteral("/f/"), {}, {}, &in, &ext), 200);
        // The completion is delivered while this thread pumps, which is why the thread check below
        // expects this very thread.
        ASSERT_TRUE(pumpUntil([&] { return ext.callCount() == 1; }));
        EXPECT_EQ(local.snapshot(), (std::vector<std::string>{"internal oka,b 2", "success"}));
        for (const std::thread::id& thread : local.threads)
            EXPECT_EQ(thread, std::this_thread::get_id());
        ASSERT_EQ(backEnd.GetFileCount(), 2);
        EXPECT_EQ(backEnd.GetFileAt(0)->getHref(), QStringLiteral("/f/a"));
    }
}

TEST_F(AsyncListingTest, FailuresReachOnlyTheExternalCallback)
{
    struct Case {
        const char* name;
        HttpExchangeResult result;
        int expected;
    };
    // A server status is passed on as it is, a transport error appears as its own number, and a
    // 200 reply that the parser refuses becomes TVN_FS_FAILED, which is -1.
    const Case cases[] = {
        {"server status", reply(500, "x"), 500},
        {"cannot connect", failure(platform::HttpError::CannotConnect), 12029},
        {"unparsable reply", reply(200, "garbage"), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CallLog local;
        LoggingExternal ext(local);
        LoggingInternal in(local);
        platform::ScopedHttpTransport transport(std::make_shared<GateTransport>(c.result));
        TestBackEnd backEnd;
        ASSERT_EQ(backEnd._LIST_SEND(QStringLiteral("/f/"), {}, {}, &in, &ext), 200);
        ASSERT_TRUE(pumpUntil([&] { return ext.callCount() == 1; }));
        // Comparing the whole log also proves that the internal callback was not called, not even
        // for the reply that came with status 200.
        EXPECT_EQ(local.snapshot(), (std::vector<std::string>{"error " + std::to_string(c.expected)}));
    }
}

TEST_F(AsyncListingTest, SecondReceiveReportsAnInvalidRequest)
{
    platform::ScopedHttpTransport transport(std::make_shared<GateTransport>(reply(200, "ok")));
    TestBackEnd backEnd;
    ASSERT_EQ(backEnd._LIST_SEND(QStringLiteral("/f/"), {}, {}, &internal, &external), 200);
    ASSERT_TRUE(pumpUntil([&] { return external.callCount() == 1; }));
    // The first reply has used up the pending request. Receiving again returns -1 and also reports
    // -1 to the external callback, without repeating the success.
    EXPECT_EQ(backEnd._LIST_RECV(), -1);
    EXPECT_EQ(external.errorStatuses(), std::vector<int>{-1});
    EXPECT_EQ(external.successCount(), 1);
}

TEST_F(AsyncListingTest, TimeOutReportsOne408FromTheTimerThreadAndNothingAfter)
{
    ShortTimeout shortTimeout;
    auto gate = std::make_shared<GateTransport>(reply(200, "oka"), false);
    platform::ScopedHttpTransport transport(gate);
    TestBackEnd backEnd;
    ASSERT_EQ(backEnd._LIST_SEND(QStringLiteral("/f/"), {}, {}, &internal, &external), 200);
    // Waits without pumping, so the call has to come from another thread. The 60 s are real time,
    // far more than the 60 ms the time-out takes.
    ASSERT_TRUE(external.waitForCall(60s));
    EXPECT_EQ(external.errorStatuses(), std::vector<int>{408});
    EXPECT_NE(log.threads.at(0), std::this_thread::get_id());
    // Lets the late reply through and pumps, to show that it adds neither a success nor a second
    // error after the 408.
    gate->open();
    pumpFor(150ms);
    EXPECT_EQ(log.snapshot(), std::vector<std::string>{"error 408"});
}

TEST_F(AsyncListingTest, TimeOutThatFindsTheRequestLockHeldIsDropped)
{
    ShortTimeout shortTimeout;
    platform::ScopedHttpTransport transport(std::make_shared<GateTransport>(reply(200, "oka")));
    TestBackEnd backEnd;
    {
        // As when the reply is being handled while the time-out fires.
        std::lock_guard lock(backEnd.RequestLock());
        ASSERT_EQ(backEnd._LIST_SEND(QStringLiteral("/f/"), {}, {}, &internal, &external), 200);
        // The time-out is due after 60 ms and so fires while the lock is held. The reply is ready
        // early but waits for this thread to pump, which starts only after the lock is released.
        std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(pumpUntil([&] { return external.callCount() >= 1; }));
    // Goes on pumping after the success, because a time-out that was merely postponed would report
    // its 408 now.
    pumpFor(150ms);
    EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"internal oka 2", "success"}));
}

TEST_F(AsyncListingTest, AbortEndsTheListingWithoutAnyCallback)
{
    ShortTimeout shortTimeout;
    auto gate = std::make_shared<GateTransport>(reply(200, "oka"), false);
    platform::ScopedHttpTransport transport(gate);
    TestBackEnd backEnd;
    ASSERT_EQ(backEnd._LIST_SEND(QStringLiteral("/f/"), {}, {}, &internal, &external), 200);
    // Abort returns 200 and stays silent: the caller who aborts gets no callback to tell it that
    // the listing has ended.
    EXPECT_EQ(backEnd._LIST_ABORT(), 200);
    gate->open();
    pumpFor(200ms); // past the time-out too
    EXPECT_EQ(external.callCount(), 0);
    EXPECT_TRUE(log.snapshot().empty());
    EXPECT_EQ(backEnd._LIST_ABORT(), 200); // nothing pending
}

TEST_F(AsyncListingTest, FailedSendNeverCallsBack)
{
    ShortTimeout shortTimeout;
    platform::ScopedHttpTransport transport(std::make_shared<GateTransport>(reply(200, "oka")));
    TestBackEnd backEnd;
    backEnd.openRequests = false; // send() refuses a request that was never opened
    EXPECT_EQ(backEnd._LIST_SEND(QStringLiteral("/f/"), {}, {}, &internal, &external), -1);
    // 250 ms is well past the shortened time-out of 60 ms, so a timer left running by the failed
    // send would have reported 408 by now.
    pumpFor(250ms);
    EXPECT_EQ(external.callCount(), 0);
}

TEST_F(AsyncListingTest, DestroyingTheBackEndWaitsForARunningTimeOut)
{
    ShortTimeout shortTimeout;
    auto gate = std::make_shared<GateTransport>(reply(200, "oka"), false);
    platform::ScopedHttpTransport transport(gate);
    auto backEnd = std::make_unique<TestBackEnd>();
    Event entered(Event::ManualReset);
    std::atomic<bool> finished{false};
    // Keeps the time-out busy inside the callback for 100 ms. The first event tells the test that
    // it has got there, and the flag is set only after the sleep.
    external.onError = [&] {
        entered.set();
        std::this_thread::sleep_for(100ms);
        finished = true;
    };
    ASSERT_EQ(backEnd->_LIST_SEND(QStringLiteral("/f/"), {}, {}, &internal, &external), 200);
    ASSERT_TRUE(entered.wait(60s));
    // Destroyed while the callback is still asleep. The flag can be true on the next line only if
    // the destructor waited, and the recorded 408 shows that the callback ran to its end, since
    // the status is stored after the hook.
    backEnd.reset();
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(external.errorStatuses(), std::vector<int>{408});
}

TEST_F(AsyncListingTest, ABackEndMayGoAwayRightAfterStoppingItsTimeOut)
{
    // Time-outs of about 1 ms, each stopped (without waiting) by an abort just as it
    // fires, the back end destroyed at once: a time-out already under way must not
    // reach the freed back end (ASan).
    platform::ManualClock clock{QDateTime::currentDateTimeUtc(), 60000};
    platform::ScopedClock scope(clock);
    auto gate = std::make_shared<GateTransport>(reply(200, "oka"), false);
    platform::ScopedHttpTransport transport(gate);
    for (int i = 0; i < 80; ++i) {
        auto backEnd = std::make_unique<TestBackEnd>();
        ASSERT_EQ(backEnd->_LIST_SEND(QStringLiteral("/f/"), {}, {}, &internal, &external), 200);
        // Sweeps from 800 to 1195 microseconds in steps of 5, passing 1000 at the 41st round, so
        // that some aborts come shortly before the time-out and others shortly after it.
        std::this_thread::sleep_for(std::chrono::microseconds(800 + 5 * (i % 80)));
        EXPECT_EQ(backEnd->_LIST_ABORT(), 200);
        backEnd.reset();
    }
    gate->open();
    // Either side may win a round: the abort, which leaves no trace, or the time-out, which leaves
    // a 408. The gate was closed while the back ends lived, so a success would be wrong.
    for (int status : external.errorStatuses())
        EXPECT_EQ(status, 408);
    EXPECT_EQ(external.successCount(), 0);
}

TEST_F(AsyncListingTest, SynchronousListing)
{
    {
        platform::ScopedHttpTransport transport(std::make_shared<GateTransport>(reply(207, "oka,b")));
        TestBackEnd backEnd;
        // No pumping by the test is needed, as the call waits for the reply itself. The 207 comes
        // back as 200.
        EXPECT_EQ(backEnd._LIST(QStringLiteral("/f/"), {}, {}, &internal), 200);
        EXPECT_EQ(backEnd.GetFileCount(), 2);
        EXPECT_EQ(log.snapshot(), std::vector<std::string>{"internal oka,b 2"});
    }
    {
        platform::ScopedHttpTransport transport(
            std::make_shared<GateTransport>(failure(platform::HttpError::CannotConnect)));
        TestBackEnd backEnd;
        EXPECT_EQ(backEnd._LIST(QStringLiteral("/f/"), {}, {}, nullptr), -2);
    }
    {
        ShortTimeout shortTimeout; // 60000 passes become 60
        auto gate = std::make_shared<GateTransport>(reply(200, "oka"), false);
        platform::ScopedHttpTransport transport(gate);
        TestBackEnd backEnd;
        // The gate stays closed, so the wait inside SendSyncRequest runs out and _LIST returns
        // TVN_FS_TIMEOUT, which is 408.
        EXPECT_EQ(backEnd._LIST(QStringLiteral("/f/"), {}, {}, nullptr), 408);
        gate->open();
    }
}

TEST(WaitForAsyncSendTest, PassesAndFinalCheck)
{
    auto gate = std::make_shared<GateTransport>(reply(200, "ok"), false);
    platform::ScopedHttpTransport transport(gate);

    // n = 0 still makes one pass; an event signalled during it counts as completed.
    {
        platform::HttpRequest request;
        request.open(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1:9/"), true);
        request.send();
        Event event(Event::ManualReset);
        // A zero timer fires during the single pass of the pump. The event is therefore set after
        // the wait began, and only a check made after the pass can find it.
        QTimer::singleShot(0, [&] { event.set(); });
        EXPECT_EQ(TestBackEnd::WaitForAsyncSend(request, &event, 0), 0);
        // The event was set by hand while the transfer is still held at the closed gate, so the
        // request has to be ended here.
        request.abort();
    }
    // Never signalled: the request is aborted and its completion never delivered.
    {
        platform::HttpRequest request;
        request.open(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1:9/"), true);
        std::atomic<int> completions{0};
        request.setOnReadyStateChange([&] { ++completions; });
        request.send();
        Event event(Event::ManualReset);
        EXPECT_EQ(TestBackEnd::WaitForAsyncSend(request, &event, 3), 1);
        // The gate opens only after the wait has given up. A request that was not aborted would
        // now complete, and the pumping would deliver it to the counter.
        gate->open();
        pumpFor(50ms);
        EXPECT_EQ(completions.load(), 0);
    }
}

TEST_F(AsyncListingTest, EveryKindOfThreadGetsExactlyOneEndOfItsListing)
{
    using testsupport::ThreadKind;
    enum class Ending { Reply, TimeOut, Abort };
    struct Case {
        const char* name;
        Ending ending;
        // The complete log expected for this ending, so one call too many fails the case just as a
        // missing one does. An abort expects none.
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"reply", Ending::Reply, {"internal oka 2", "success"}},
        {"time-out", Ending::TimeOut, {"error 408"}},
        {"abort", Ending::Abort, {}},
    };
    for (const Case& c : cases) {
        for (const ThreadKind kind : testsupport::AllThreadKinds) {
            SCOPED_TRACE(std::string(c.name) + " on a " + testsupport::threadKindName(kind));
            // A reply has the whole 60 s; the time-out and the abort cases wait 60 ms.
            std::optional<ShortTimeout> shortTimeout;
            // Built before the back end and so destroyed after it: the short clock covers the
            // whole life of the listing.
            if (c.ending != Ending::Reply)
                shortTimeout.emplace();
            CallLog local;
            LoggingExternal ext(local);
            LoggingInternal in(local);
            auto gate = std::make_shared<GateTransport>(reply(200, "oka"), c.ending == Ending::Reply);
            platform::ScopedHttpTransport transport(gate);
            TestBackEnd backEnd;
            int sent = 0;
            // Remembered inside the worker, since the listing is sent from there and not from the
            // test's own thread.
            std::thread::id sender;
            testsupport::runOnThread(kind, [&] {
                sender = std::this_thread::get_id();
                sent = backEnd._LIST_SEND(QStringLiteral("/f/"), {}, {}, &in, &ext);
                // Aborts on the thread that sent the request, with the gate still closed, so no
                // reply can come first.
                if (c.ending == Ending::Abort)
                    backEnd._LIST_ABORT();
                else
                    serveThread(kind, [&] { return ext.callCount() > 0; }, 5s);
                // A reply arriving now, after the end, must change nothing.
                gate->open();
                serveThread(kind, [] { return false; }, 150ms);
            });
            EXPECT_EQ(sent, 200);
            EXPECT_EQ(local.snapshot(), c.calls);
            // Held while the thread list is read directly, as snapshot() copies only the calls.
            // After an abort the list is empty and the loop checks nothing.
            std::lock_guard lock(local.mutex);
            for (const std::thread::id& thread : local.threads) {
                if (c.ending == Ending::Reply)
                    EXPECT_EQ(thread, sender); // completions run on the sending thread
                else
                    EXPECT_NE(thread, sender); // the time-out runs on the timer thread
            }
        }
    }
}

TEST(WaitForAsyncSendTest, TheLimitIsADeadlineOnTheClockWhileThePumpIsSlow)
{
    platform::ScaledClock clock(100); // 60 s become 600 ms of real time
    platform::ScopedClock scope(clock);
    constexpr std::int64_t LimitMs = 600;
    auto gate = std::make_shared<GateTransport>(reply(200, "ok"), false);
    platform::ScopedHttpTransport transport(gate);

    // Every pass of the pump meets a GUI event that takes 20 ms.
    QTimer slowEvents;
    QObject::connect(&slowEvents, &QTimer::timeout, [] { std::this_thread::sleep_for(20ms); });
    // With an interval of 0 the timer is due again at each pass, so a pass costs about 20 ms
    // instead of 1 ms.
    slowEvents.start(0);

    struct Case {
        const char* name;
        std::function<bool(platform::HttpRequest&, Event&)> wait;
    };
    // Brings both waits to one form in which true means completed, so the same time limits apply
    // to either.
    const Case cases[] = {
        {"synchronous listing wait",
         [](platform::HttpRequest& request, Event& event) {
             return TestBackEnd::WaitForAsyncSend(request, &event, CTvnFileSystemInterface::WAIT_PASSES) == 0;
         }},
        {"Disk request core wait", &CTvnDiskApiRequest::PumpUntilComplete},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::HttpRequest request;
        request.open(QStringLiteral("GET"), QStringLiteral("http://127.0.0.1:9/"), true);
        request.send();
        // Neither this event nor the closed gate can end the wait, which leaves the deadline as
        // the only way out.
        Event never(Event::ManualReset);
        const std::int64_t start = clock.ticks();
        EXPECT_FALSE(c.wait(request, never));
        const std::int64_t elapsed = clock.ticks() - start;
        EXPECT_GE(elapsed, LimitMs);
        // The slack of 200 leaves room for a slow pass already running when the deadline comes,
        // and for scheduling.
        EXPECT_LT(elapsed, LimitMs + 200); // a pass of 1 ms counted as one would take 12 s here
        request.abort();
    }
    slowEvents.stop();
    gate->open();
}

// A listing its thread's stop ended, asynchronous (its completion still comes while
// the thread pumps) or synchronous through the shared listing path: the external
// callback hears it once; the log says once that it ended at the stop and holds no
// ERROR line.
TEST_F(AsyncListingTest, AListingItsStopEndedIsToldOnceAsNoFailure)
{
    for (const bool async : {true, false}) {
        SCOPED_TRACE(async ? "asynchronous" : "synchronous");
        // A new log for each case, so the count of stop lines below is not mixed up with the other
        // case.
        const testsupport::ScopedSessionLog sessionLog(QStringLiteral("ListingStopLog"));
        auto transport = std::make_shared<GateTransport>(reply(200, "oka"), false);
        platform::ScopedHttpTransport scoped(transport);
        // Shared with a thread a failing case leaves running.
        auto heard = std::make_shared<LoggingExternal>(log);
        auto result = std::make_shared<std::atomic<int>>(0);
        platform::StoppableThread thread(QStringLiteral("lister"));
        // The function ignores its stop token, so the listing has to notice the stop through the
        // thread it runs on.
        ASSERT_TRUE(thread.start([async, heard, result](const platform::StopToken&) {
            TestBackEnd backEnd;
            if (async) {
                *result = backEnd._LIST_SEND(QStringLiteral("/f/"), {}, {}, nullptr, heard.get());
                // Pumps until the end of the listing has been heard, because an asynchronous
                // completion is delivered only while its thread pumps.
                serveThread(testsupport::ThreadKind::Stoppable, [&] { return heard->callCount() == 1; }, 60s);
                return;
            }
            // Calls the shared path directly. The last argument would turn a reply into 200, so a
            // different result shows that no reply was handled.
            TvnHttpRequest request;
            request.logName = QStringLiteral("TestBackEnd::_LIST");
            request.url = QStringLiteral("http://127.0.0.1:9/list?path=/f/");
            *result = backEnd.ListSync(request, {}, nullptr, [](const platform::HttpRequest&) { return 200; });
        }));
        // Waits until the transfer has reached the transport, so that the stop hits a listing
        // under way and not a thread that has yet to send.
        ASSERT_TRUE(testsupport::eventually([&] { return transport->count() == 1; }, 60s));
        EXPECT_TRUE(thread.stop(1min)) << "the listing outlived its thread's stop";
        if (async) {
            // In the asynchronous case 200 only means that the request was sent; the end is what
            // the callback heard, exactly once.
            EXPECT_EQ(result->load(), 200);
            EXPECT_EQ(heard->callCount(), 1);
        } else {
            // The synchronous caller has no external callback and learns of the stop from the
            // return value, the same one as for a failed connection.
            EXPECT_EQ(result->load(), CTvnFileSystemInterface::TVN_FS_NETWORK_ERROR);
        }
        // Still one exchange: a listing ended by the stop must not be sent again.
        EXPECT_EQ(transport->count(), 1);
        const QString text = sessionLog.text();
        // The result looks like a network failure to the caller, but the log must not show it as
        // one: no ERROR line, and a single line naming the stop.
        EXPECT_FALSE(text.contains(QLatin1String("LVL:ERROR"))) << text.toStdString();
        EXPECT_EQ(text.count(QStringLiteral("/list?path=/f/ ended at the stop")), 1) << text.toStdString();
    }
}
