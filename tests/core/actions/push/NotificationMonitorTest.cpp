// The push-notification monitor against the fake push server: registration over
// HTTPS, the TCP line protocol, reconnection with the growing delay (through a test
// clock, so no real 10-second waits), Stop in every phase, hostile lines.
#include "core/actions/INotificationMonitorCallback.h"
#include "core/actions/TvnNotificationMonitor.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnShellSettings.h"
#include "platform/Clock.h"

#include "support/FakeServer.h"
#include "support/SessionLog.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"
#include "support/fake/FakePushServer.h"
#include "support/fake/LoopbackListener.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <condition_variable>
#include <functional>
#include <future>
#include <optional>
#include <mutex>
#include <thread>


using namespace std::chrono_literals;
using testsupport::FakePushServer;
using testsupport::FakeResponse;
using testsupport::FakeServer;

namespace {

// The login doubles as the device name when a node has no name of its own, so it also enters the
// device key the tests expect.
const QString kLogin = QStringLiteral("alice@example.org");
const QString kPassword = QStringLiteral("Pw-Push-Secr3t");
const QString kTitle = QStringLiteral("Disk alice");
// Half of the device key: deviceKey() hashes it together with the device name, so the monitor must
// see this same address through the shell settings.
const QString kMac = QStringLiteral("02:00:5E:10:00:01");
// Byte 0x1F stands between the command, the JSON and the text of a push line. Kept as a constant
// because a C++ hex escape takes every hex digit that follows: written inline before a text
// starting with "a", it would run on into the text.
const QByteArray kUnitSeparator("\x1f");
// Must equal the timeout the monitor asks the clock for. TestClock::timeout() matches it by value,
// and with another number setSilence() would have no effect.
constexpr auto kSilence = std::chrono::milliseconds(300000);

// The test thread's view of time: ticks move only through the monitor's own
// sleeps (or advance()); the 300-second silence can be shortened; sleeps may be
// made real so a test can catch the thread inside its wait between attempts.
class TestClock : public platform::ManualClock {
public:
    // A fixed start lets a test work out absolute ticks; RegistrationSucceedsAfterFailures
    // subtracts this same 1000000.
    TestClock() { setTicks(1000000); }
    using platform::ManualClock::sleep;
    // Counts the sleep, waits in real time if asked to, and only then moves the manual ticks. A
    // sleep still under way is therefore in sleeps() but not yet in the ticks.
    void sleep(std::chrono::milliseconds duration) override
    {
        // Raised before the wait, so a test that sees sleeps() above zero knows the thread has
        // entered its delay and need not wait for it to finish.
        ++m_sleeps;
        if (m_realSleeps)
            std::this_thread::sleep_for(duration);
        platform::ManualClock::sleep(duration);
    }
    std::chrono::milliseconds timeout(std::chrono::milliseconds nominal) const override
    {
        // Replaces just the 300000 ms silence limit; every other nominal value passes through
        // unchanged. With setSilence(300ms), a request for 300000 gives 300, while one for 5000
        // stays 5000.
        return nominal == kSilence ? m_silence.load() : nominal;
    }
    void setSilence(std::chrono::milliseconds silence) { m_silence = silence; }
    void setRealSleeps(bool real) { m_realSleeps = real; }
    int sleeps() const { return m_sleeps; }

private:
    // These three are atomic because the test thread sets or reads them while the monitor's thread
    // is inside sleep() or timeout().
    std::atomic<std::chrono::milliseconds> m_silence{kSilence};
    std::atomic<bool> m_realSleeps{false};
    std::atomic<int> m_sleeps{0};
};

// Stand-in for the sync manager's start of a node's sync.
class SyncStarter {
public:
    // Called on the monitor's thread from the sync callback. Each start is kept as
    // "title|subPath", so an empty sub-path leaves a trailing bar, as in "Disk alice|".
    void StartSync(const QString& title, const QString& subPath)
    {
        std::lock_guard lock(m_mutex);
        m_started << title + QLatin1Char('|') + subPath;
    }
    QStringList started() const
    {
        // The list is copied under the lock, so the caller can compare it while the monitor's
        // thread adds more.
        std::lock_guard lock(m_mutex);
        return m_started;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_started;
};

// Turns each callback into an Event tagged with a kind string. The monitor's thread writes through
// record(); the test thread reads through events(), count() and waitFor(), all under one mutex.
class RecordingCallback : public INotificationMonitorCallback {
public:
    struct Event {
        QString kind;
        QString title;
        QString source;
        QString message;
        int globalSync = 0;
        int suspended = 0;
    };

    // What the application does with a sync notice: start that node's sync.
    SyncStarter* starter = nullptr;
    // Runs inside a sync callback (on the monitor's thread) before it returns.
    std::function<void()> duringSync;
    // Set by a test once StopNotificationMonitor returned: later calls are faults.
    std::atomic<bool> stopReturned{false};
    // Counts the callbacks that reached record() after stopReturned was set; tests that set the
    // flag expect zero here.
    std::atomic<int> late{0};

    void OnNotifyMonitorRegisterError(const QString& t) override { record({QStringLiteral("registerError"), t, {}, {}, 0, 0}); }
    void OnNotifyMonitorConnected(const QString& t) override { record({QStringLiteral("connected"), t, {}, {}, 0, 0}); }
    void OnNotifyMonitorConnectError(const QString& t) override { record({QStringLiteral("connectError"), t, {}, {}, 0, 0}); }
    void OnNotifyMonitorDisconnected(const QString& t) override { record({QStringLiteral("disconnected"), t, {}, {}, 0, 0}); }
    // The event is recorded last, after the sync start and the hook. Once waitFor("sync")
    // succeeds, the starter already holds its entry and can be checked without another wait.
    void OnNotifyMonotorNotificationSync(const QString& t, const QString& s, const QString& m, int g, int su) override
    {
        // A notice marked as suspended starts nothing but is still recorded below.
        if (starter && !su)
            starter->StartSync(t, QString());
        // A hook that blocks here holds the monitor's thread inside the callback. If a stop
        // returned in that time, the record() below would count the call as late.
        if (duringSync)
            duringSync();
        record({QStringLiteral("sync"), t, s, m, g, su});
    }
    void OnNotifyMonitorNotificationNotify(const QString& t, const QString& s, const QString& m, int g, int su) override
    {
        record({QStringLiteral("notify"), t, s, m, g, su});
    }

    // Returns copies in order of arrival, so index 0 is the oldest event of that kind and stays
    // valid while new ones come in.
    std::vector<Event> events(const QString& kind) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Event> found;
        for (const Event& e : m_events)
            if (e.kind == kind)
                found.push_back(e);
        return found;
    }
    int count(const QString& kind) const { return int(events(kind).size()); }
    // True once at least `times` events of the kind have come since this object was made, not
    // since the call. Events already recorded satisfy it at once, so a test waiting for a second
    // connection asks for 2. False when the limit runs out.
    bool waitFor(const QString& kind, int times, std::chrono::milliseconds limit = testsupport::kEventWait) const
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] {
            return std::count_if(m_events.begin(), m_events.end(), [&](const Event& e) { return e.kind == kind; }) >= times;
        });
    }

private:
    void record(Event e)
    {
        // Checked before taking the lock, so a call is judged by when it arrived and not by how
        // long it waited for a reader.
        if (stopReturned)
            ++late;
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(e));
        m_changed.notify_all();
    }

    // Mutable so that the const readers can lock and wait.
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<Event> m_events;
};

QString deviceKey(const QString& deviceName)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((kMac + QLatin1Char(':') + deviceName).toUtf8(), QCryptographicHash::Md5).toHex());
}

// Gives each test its own clock, fake server and callback, while the shell core and its settings
// are shared by the whole suite. Order matters: SetUp points the environment at the server before
// a test calls start(), and TearDown ends the monitors before it reads the log.
class NotificationMonitorTest : public ::testing::Test {
public:
    static void SetUpTestSuite()
    {
        // Function-local statics live until the process ends, so the pointers handed out here stay
        // valid for every test in the suite.
        static TestHost host;
        static CTvnShellSettings settings(false);
        s_settings = &settings;
        host.setShellSettings(&settings);
        CTvnShellCoreConf conf = host.conf();
        ASSERT_EQ(InitTorvaneShellCoreLib(&conf), 1);
    }

    void SetUp() override
    {
        // The settings object outlives each test and one test empties the address, so it is set
        // anew every time.
        s_settings->SetMacAddress(kMac);

        server.addAccount(kLogin, kPassword);
        pushHost.emplace("VELMORA_PUSH_HOST", server.pushHost());
        setPushPort(server.linePort());
        // The attempt that starts without a delay is tracked per process, not per monitor. Without
        // this reset, tests after the first could begin with a delay that shifts the ticks they
        // count from.
        CTvnNotificationMonitor::ResetFirstStartForTesting(true);
        callback.starter = &starter;
        node = makeNode(kLogin, kPassword);
    }

    void TearDown() override
    {
        // Also reaches monitors a test has already stopped, so stopping a second time has to be
        // harmless.
        for (auto& m : monitors)
            m->StopNotificationMonitor(5000, 0);
        monitors.clear();
        // Read after the monitors are gone, so that the lines written while their threads ended
        // are included.
        const QString log = sessionLog.text();
        // Holds for every test using this fixture, so each must start at least one monitor that
        // reaches its end.
        EXPECT_TRUE(log.contains(QStringLiteral("TvnNotificationMonitor will terminate!")));
        // The second literal repeats the wrong password used in RegistrationFailures; change both
        // together, or the check no longer covers that case.
        for (const QString& secret : {kPassword, QStringLiteral("Wrong-Pw-91")})
            EXPECT_FALSE(log.contains(secret)) << secret.toStdString();
        // The tokens handed out by the server count as secrets too, those from unregistrations
        // included.
        for (const auto& r : server.accounts().registrations())
            EXPECT_FALSE(log.contains(r.token)) << r.token.toStdString();
    }

    // Calling it again replaces the variable SetUp made, which is how a test sends the monitor to
    // another port. The tests do so before start().
    void setPushPort(int port) { pushPort.emplace("VELMORA_PUSH_PORT", QByteArray::number(port)); }

    // What the log holds past `from`, checked to tell no ERROR or WARNING: whatever a
    // stop ended is no failure.
    QString expectNoFailureSince(qsizetype from) const
    {
        // `from` is the length of the log text taken earlier, so just what was appended since is
        // searched.
        const QString added = sessionLog.text().mid(from);
        EXPECT_FALSE(added.contains(QLatin1String("LVL:ERROR"))) << added.toStdString();
        EXPECT_FALSE(added.contains(QLatin1String("LVL:WARNING"))) << added.toStdString();
        return added;
    }

    // The node name is left empty, so the monitor falls back to the login as device name. An empty
    // login or password gives the nodes that cannot register.
    static std::shared_ptr<CTvnNode> makeNode(const QString& login, const QString& password)
    {
        return std::make_shared<CTvnNode>(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK,
                                          QStringLiteral("https://h"), QString(), login, password, QStringLiteral("/"),
                                          QStringLiteral("/"), kTitle, 0, 4, 48, 48, 0, 0, 0, 0);
    }

    // A started monitor for `n` (the fixture's node by default) reporting to `cb`.
    CTvnNotificationMonitor& start(const std::shared_ptr<CTvnNode>& n = nullptr, RecordingCallback* cb = nullptr)
    {
        // Held by pointer, so the reference returned below stays valid when a later start() makes
        // the vector grow.
        monitors.push_back(std::make_unique<CTvnNotificationMonitor>());
        CTvnNotificationMonitor& m = *monitors.back();
        // The callback and the sync flag are set before the start because the new thread may
        // report at once. The flag comes back as globalSync 1 in the events.
        m.SetMonitorCallback(cb ? cb : &callback);
        m.SetTvnNodeGlobalSync(1);
        m.StartNotificationMonitor(GetCoreModuleResourceHandle(), (n ? n : node).get());
        return m;
    }

    // Sends a ping after `bytes` and waits for its pong: every line before it was handled.
    void sendAndSettle(const QByteArray& bytes, int connection = 0)
    {
        // Counted before sending, so just one further pong is awaited. No earlier ping may still
        // be unanswered, or its pong would end the wait too soon.
        const int pongs = int(server.connections().at(connection).lines.count("pong"));
        // The ping is glued on directly: `bytes` must end in CR LF, or the ping becomes part of
        // the last line and no pong comes.
        ASSERT_TRUE(server.send(bytes + "ping\r\n"));
        ASSERT_TRUE(server.waitForLine(connection, "pong", pongs + 1));
    }

    static CTvnShellSettings* s_settings;
    // Members are destroyed in reverse order. The log comes first so that it outlasts all the
    // others, and the clock precedes both its installer and the server, whose stall hook in one
    // test calls it.
    testsupport::ScopedSessionLog sessionLog{QStringLiteral("VelmoraPushTestLog")};
    testsupport::ScopedTestCa ca;
    TestClock clock;
    platform::ScopedClock scopedClock{clock};
    FakePushServer server;
    std::optional<testsupport::ScopedEnvVar> pushHost;
    std::optional<testsupport::ScopedEnvVar> pushPort;
    SyncStarter starter;
    RecordingCallback callback;
    std::shared_ptr<CTvnNode> node;
    // Declared last, so that monitors left over are destroyed before the server, callback and node
    // they work with.
    std::vector<std::unique_ptr<CTvnNotificationMonitor>> monitors;
};

CTvnShellSettings* NotificationMonitorTest::s_settings = nullptr;

} // namespace

// One full pass: registration over HTTPS, the regist line over TCP, then a sync notice through the
// callback to the starter.
TEST_F(NotificationMonitorTest, SyncNoticeReachesTheCallbackAndStartsTheSync)
{
    start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connected"), 1));
    EXPECT_EQ(callback.events(QStringLiteral("connected"))[0].title, kTitle);

    const auto registrations = server.accounts().registrations();
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].user, kLogin);
    EXPECT_TRUE(registrations[0].notify);
    EXPECT_EQ(registrations[0].device, QStringLiteral("pc2"));
    // No node name: the device name is the login.
    EXPECT_EQ(registrations[0].deviceKey, deviceKey(kLogin));
    // The registration is the one HTTPS request made so far, so the last request is the one to
    // examine.
    const auto request = server.https().lastRequest();
    EXPECT_TRUE(request.tls);
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
    EXPECT_EQ(request.header("Connection"), QByteArray("close"));
    EXPECT_EQ(request.header("Cache-Control"), QByteArray("no-cache"));

    const auto connection = server.connections().at(0);
    ASSERT_FALSE(connection.lines.isEmpty());
    // The first line on the TCP connection must carry the very token the HTTPS registration
    // returned; it ties the two channels together.
    EXPECT_EQ(connection.lines[0], "regist " + registrations[0].token.toUtf8());
    EXPECT_TRUE(connection.tokenKnown);

    // Three fields: command, JSON, text. The source is taken from "src", and %act in the text
    // becomes the node's title.
    ASSERT_TRUE(server.send("sync" + kUnitSeparator + R"({"cls":1,"src":"PC-Ann"})" + kUnitSeparator + "%act was changed on PC-Ann\r\n"));
    ASSERT_TRUE(callback.waitFor(QStringLiteral("sync"), 1));
    const auto sync = callback.events(QStringLiteral("sync"))[0];
    EXPECT_EQ(sync.title, kTitle);
    EXPECT_EQ(sync.source, QStringLiteral("PC-Ann"));
    EXPECT_EQ(sync.message, QStringLiteral("Disk alice was changed on PC-Ann"));
    EXPECT_EQ(sync.globalSync, 1);
    EXPECT_EQ(sync.suspended, 0);
    // One entry with an empty sub-path: a sync notice starts the whole node, not a folder in it.
    EXPECT_EQ(starter.started(), QStringList{kTitle + QStringLiteral("|")});
}

TEST_F(NotificationMonitorTest, NodeNameIsTheDeviceName)
{
    // Unlike makeNode(), this passes a node name. The login is the same as in the other tests, so
    // the different key can come from the name alone.
    auto named = std::make_shared<CTvnNode>(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK,
                                            QStringLiteral("https://h"), QStringLiteral("Office PC"), kLogin, kPassword,
                                            QStringLiteral("/"), QStringLiteral("/"), kTitle, 0, 4, 48, 48, 0, 0, 0, 0);
    start(named);
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connected"), 1));
    EXPECT_EQ(server.accounts().registrations().at(0).deviceKey, deviceKey(QStringLiteral("Office PC")));
}

TEST_F(NotificationMonitorTest, FramingOverTheWireAndPingAnswered)
{
    start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connected"), 1));

    // A ping split over three writes, CR and LF apart.
    ASSERT_TRUE(server.sendPieces({"pi", "ng\r", "\n"}));
    // Just one pong, although the bytes came in three pieces: the CR has to be kept until its LF
    // arrives.
    ASSERT_TRUE(server.waitForLine(0, "pong", 1));
    // Two lines in one write: both answered.
    ASSERT_TRUE(server.send("ping\r\nping\r\n"));
    // The count is a total for the connection: one from before plus two.
    ASSERT_TRUE(server.waitForLine(0, "pong", 3));
    // A sync line split mid-JSON and ending in the same write as a ping.
    ASSERT_TRUE(server.sendPieces({"sync" + kUnitSeparator + R"({"cls":1,)", R"("src":"B"})" + kUnitSeparator + "m", "sg\r\nping\r\n"}));
    ASSERT_TRUE(server.waitForLine(0, "pong", 4));
    // No wait is needed: the ping followed the sync line in the stream, so its pong shows that the
    // sync was already handled.
    ASSERT_EQ(callback.count(QStringLiteral("sync")), 1);
    EXPECT_EQ(callback.events(QStringLiteral("sync"))[0].source, QStringLiteral("B"));
    // The text was cut as "m" and "sg"; getting "msg" shows the pieces were joined before parsing.
    EXPECT_EQ(callback.events(QStringLiteral("sync"))[0].message, QStringLiteral("msg"));
    // LF alone does not end a line: "ping\nping" is no ping.
    sendAndSettle("ping\nping\r\n");
    // Four pongs came before. The fifth answers the ping that sendAndSettle() adds, so the line
    // with the bare LF brought none.
    EXPECT_EQ(server.connections()[0].lines.count("pong"), 5);

    // Pongs reach no callback; the connection stays up.
    EXPECT_EQ(callback.count(QStringLiteral("notify")), 0);
    EXPECT_EQ(callback.count(QStringLiteral("disconnected")), 0);
    const auto connections = server.connections();
    // Everything the monitor sent must be its registration or a pong; a reply to a sync line would
    // show up here.
    for (const QByteArray& line : connections[0].lines)
        EXPECT_TRUE(line.startsWith("regist ") || line == "pong") << line.constData();
}

TEST_F(NotificationMonitorTest, LinesArrivingWithTheRegistAnswerAreHandled)
{
    // Set before start(), because the answer goes out while the monitor is still connecting. Bytes
    // read beyond the answer must be kept for the line parser; otherwise neither the pong nor the
    // notice would come.
    server.setLinesWithAnswer("ping\r\nnotify" + kUnitSeparator + R"({"cls":1,"src":"X"})" + kUnitSeparator + "hello\r\n");
    start();
    ASSERT_TRUE(server.waitForLine(0, "pong", 1));
    ASSERT_TRUE(callback.waitFor(QStringLiteral("notify"), 1));
    EXPECT_EQ(callback.events(QStringLiteral("notify"))[0].message, QStringLiteral("hello"));
}

// Follows one five-second window with the manual clock. Counting from the first sync, notices at
// 3000 and 5000 ms are dropped and one at 5001 ms is delivered.
TEST_F(NotificationMonitorTest, ThrottleAndSuspendedMarking)
{
    CTvnNotificationMonitor& monitor = start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connected"), 1));
    const QByteArray sync = "sync" + kUnitSeparator + R"({"cls":1,"src":"A"})" + kUnitSeparator + "s\r\n";
    const QByteArray notify = "notify" + kUnitSeparator + R"({"cls":1,"src":"A"})" + kUnitSeparator + "n\r\n";

    sendAndSettle(sync);
    EXPECT_EQ(callback.count(QStringLiteral("sync")), 1);
    clock.advance(3000ms);
    sendAndSettle(sync); // 3 s after the last delivery: dropped
    EXPECT_EQ(callback.count(QStringLiteral("sync")), 1);
    clock.advance(2000ms);
    // The limit itself is still inside the window; more than 5000 ms must have passed.
    sendAndSettle(notify); // exactly 5 s: still dropped (shared with sync)
    EXPECT_EQ(callback.count(QStringLiteral("notify")), 0);
    // Delivery now also shows that dropped notices do not restart the window: counted from the
    // drop at 3000 ms, just 2001 ms would have gone by.
    clock.advance(1ms);
    // Suspended before the send, so the mark is already in place when the line is handled.
    monitor.SuspendNotificationMonitor();
    sendAndSettle(notify);
    ASSERT_EQ(callback.count(QStringLiteral("notify")), 1);
    EXPECT_EQ(callback.events(QStringLiteral("notify"))[0].suspended, 1);

    // While suspended, sync notices still arrive, marked; the receiver decides.
    clock.advance(6000ms);
    sendAndSettle(sync);
    ASSERT_EQ(callback.count(QStringLiteral("sync")), 2);
    EXPECT_EQ(callback.events(QStringLiteral("sync"))[1].suspended, 1);
    // Still the one start from the first sync; the second came with suspended 1, which
    // RecordingCallback does not pass on.
    EXPECT_EQ(starter.started().size(), 1); // this receiver starts no sync while one runs

    monitor.ResumeNotificationMonitor();
    clock.advance(6000ms);
    // An "all" line arrives as a notify. The two "num" values are added, 2 + 3 = 5, and %num and
    // %act are filled in to give "5 in Disk alice".
    sendAndSettle("all" + kUnitSeparator + R"({"cls":2,"fil":[{"src":"A","num":2},{"src":"A","num":3}]})" + kUnitSeparator + "%num in %act\r\n");
    ASSERT_EQ(callback.count(QStringLiteral("notify")), 2);
    const auto all = callback.events(QStringLiteral("notify"))[1];
    EXPECT_EQ(all.suspended, 0);
    EXPECT_EQ(all.source, QStringLiteral("A"));
    EXPECT_EQ(all.message, QStringLiteral("5 in Disk alice"));
}

TEST_F(NotificationMonitorTest, ThrottleAcrossTheWrapOfThe32BitTickCount)
{
    // Set before start(). The first attempt has no delay, so the ticks still stand 1000 below 2^32
    // when the first sync is delivered.
    clock.setTicks((std::int64_t(1) << 32) - 1000);
    start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connected"), 1));
    const QByteArray sync = "sync" + kUnitSeparator + R"({"cls":1,"src":"A"})" + kUnitSeparator + "s\r\n";
    sendAndSettle(sync);
    EXPECT_EQ(callback.count(QStringLiteral("sync")), 1);
    // The low 32 bits go from 2^32 - 1000 to 2000. Unsigned subtraction still gives 3000, while a
    // plain comparison of the two values would see time running backwards.
    clock.advance(3000ms); // the low 32 bits wrapped: still 3 s after
    sendAndSettle(sync);
    EXPECT_EQ(callback.count(QStringLiteral("sync")), 1);
    // 3000 + 2001 = 5001 ms since the delivery, the first tick outside the window.
    clock.advance(2001ms);
    sendAndSettle(sync);
    EXPECT_EQ(callback.count(QStringLiteral("sync")), 2);
}

// The server closes the first 12 connections after answering them. Because delays pass on the
// manual clock, over two minutes of waiting take almost no real time.
TEST_F(NotificationMonitorTest, DropAndReconnectAfterGrowingDelays)
{
    constexpr int drops = 12;
    server.setDropAfterAnswer(drops);
    start();
    // One connection more than the drops: the thirteenth stays up. Its regist line is awaited as
    // well, since the loop below reads the ticks of index 12.
    ASSERT_TRUE(server.waitForConnections(drops + 1));
    ASSERT_TRUE(server.waitForRegist(drops));
    ASSERT_TRUE(callback.waitFor(QStringLiteral("disconnected"), drops));

    const auto connections = server.connections();
    // The first attempt of the process starts at once; attempt n waits (10 + n / 10) s.
    for (int n = 1; n <= drops; ++n)
        EXPECT_EQ(connections[n].registTicks - connections[n - 1].registTicks,
                  std::int64_t(CTvnNotificationMonitor::AttemptDelay(n).count()))
            << "attempt " << n;
    // Fixed numbers next to the loop, which uses AttemptDelay() itself and would not notice a
    // changed formula. Attempt 9 waits 10 + 9/10 = 10 s and attempt 10 waits 10 + 10/10 = 11 s.
    // The count also grows across successful connections.
    EXPECT_EQ(connections[9].registTicks - connections[8].registTicks, 10000);
    EXPECT_EQ(connections[10].registTicks - connections[9].registTicks, 11000);

    // Registered once; after every connection the notify-0 form, whose token the
    // next connection uses.
    const auto registrations = server.accounts().registrations();
    // One registration with notify, then one without it for each of the 12 dropped connections.
    ASSERT_GE(registrations.size(), std::size_t(drops + 1));
    EXPECT_TRUE(registrations[0].notify);
    for (int n = 1; n <= drops; ++n) {
        EXPECT_FALSE(registrations[n].notify) << n;
        EXPECT_EQ(registrations[n].user, kLogin) << n;
        // Entry n was made when connection n - 1 ended, and its token is what connection n
        // presents.
        EXPECT_EQ(connections[n].token, registrations[n].token.toUtf8()) << n;
        EXPECT_TRUE(connections[n].tokenKnown) << n;
    }
    EXPECT_TRUE(callback.waitFor(QStringLiteral("connected"), drops + 1));
    EXPECT_EQ(callback.count(QStringLiteral("connectError")), 0);
    EXPECT_EQ(callback.count(QStringLiteral("registerError")), 0);
}

TEST_F(NotificationMonitorTest, SilenceEndsTheConnection)
{
    // Shortens the limit before start(), so that the first read already uses it. The server sends
    // nothing after its answer, which is enough to end the connection.
    clock.setSilence(300ms);
    start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("disconnected"), 1));
    ASSERT_TRUE(server.waitForConnections(2)); // back after the delay
    // The second entry is the one made on giving up the silent connection; it names the user and
    // has notify off.
    const auto registrations = server.accounts().registrations();
    ASSERT_GE(registrations.size(), 2u);
    EXPECT_FALSE(registrations[1].notify);
    EXPECT_EQ(registrations[1].user, kLogin);
}

TEST_F(NotificationMonitorTest, NoAnswerToRegistIsAConnectError)
{
    clock.setSilence(300ms);
    // An empty answer leaves the monitor waiting after its regist line until the shortened limit
    // ends the attempt.
    server.setRegistAnswer(QByteArray());
    start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connectError"), 2));
    EXPECT_EQ(callback.count(QStringLiteral("connected")), 0);
    // A connection that was never reported as connected must not be reported as disconnected
    // either.
    EXPECT_EQ(callback.count(QStringLiteral("disconnected")), 0);
    // The connection is still given up with the notify-0 form.
    ASSERT_GE(server.accounts().registrations().size(), 2u);
    EXPECT_FALSE(server.accounts().registrations()[1].notify);
}

TEST_F(NotificationMonitorTest, RefusedConnectionIsReportedAndRetried)
{
    // Replaces the port from SetUp; HTTPS registration still works, so just the TCP step fails.
    setPushPort(FakeServer::refusedPort());
    start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connectError"), 3));
    // The registration holds for every later attempt; no unregistering without a connection.
    EXPECT_EQ(server.accounts().registrations().size(), 1u);
    EXPECT_EQ(callback.count(QStringLiteral("connected")), 0);
}

// Runs each way a registration can fail against one shared server. The state a case leaves behind
// has to be undone at the top of the loop, not at its end.
TEST_F(NotificationMonitorTest, RegistrationFailures)
{
    const struct {
        const char* name;
        std::function<void(NotificationMonitorTest&)> setup;
        std::shared_ptr<CTvnNode> node;
        // Zero where the monitor has to give up before sending anything, one where the server gets
        // the request and turns it down.
        int requests; // registration requests expected per attempt
    } cases[] = {
        {"no password", {}, makeNode(kLogin, QString()), 0},
        {"no login", {}, makeNode(QString(), kPassword), 0},
        {"wrong password", {}, makeNode(kLogin, QStringLiteral("Wrong-Pw-91")), 1},
        {"server error", [](NotificationMonitorTest& t) {
             t.server.https().reply("POST", "/register", FakeResponse::text(500, "down"));
         },
         nullptr, 1},
        {"reply without token", [](NotificationMonitorTest& t) {
             // Status 200 and the word "success" are not enough: with nothing after the colon
             // there is no token, and the attempt counts as failed.
             t.server.https().reply("POST", "/register", FakeResponse::text(200, "success : \n"));
         },
         nullptr, 1},
        {"no MAC address", [](NotificationMonitorTest&) { s_settings->SetMacAddress(QString()); }, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the canned reply of the case before, then puts the normal handlers back, so a case
        // without its own setup meets a working server.
        server.https().clearRoutes();
        server.accounts().installPushHandlers(server.https());
        // A request the last case's stop cut short is recorded by then.
        ASSERT_TRUE(server.https().waitForNoConnections());
        // Comes after the wait for open connections; the other way round, a late request of the
        // last case would be counted for this one.
        server.https().clearRequests();
        s_settings->SetMacAddress(kMac);
        // Runs after the address is restored, because one case's setup empties it again.
        if (c.setup)
            c.setup(*this);
        RecordingCallback cb;
        CTvnNotificationMonitor& monitor = start(c.node, &cb);
        // Three errors rather than one show that the monitor keeps trying after a failure.
        ASSERT_TRUE(cb.waitFor(QStringLiteral("registerError"), 3));
        monitor.StopNotificationMonitor(5000, 0);
        EXPECT_FALSE(monitor.IsRunning());
        // The attempt a stop cut short may or may not have reached the server.
        const int errors = cb.count(QStringLiteral("registerError"));
        // With one request per attempt and 3 errors, 2 or 3 requests are accepted. With zero per
        // attempt both bounds are 0, so not a single request may have been sent.
        EXPECT_LE(server.https().requestCount(), c.requests * errors);
        EXPECT_GE(server.https().requestCount(), c.requests * (errors - 1));
        EXPECT_EQ(cb.count(QStringLiteral("connected")), 0);
        EXPECT_EQ(cb.count(QStringLiteral("connectError")), 0);
        EXPECT_EQ(cb.events(QStringLiteral("registerError"))[0].title, kTitle);
    }
    // Without a token the monitor must not open the TCP line at all, in any of the cases.
    EXPECT_EQ(server.connectionCount(), 0);
    s_settings->SetMacAddress(kMac);
}

TEST_F(NotificationMonitorTest, RegistrationSucceedsAfterFailures)
{
    // The canned 500 is used twice; the third request falls through to the normal handler.
    server.https().reply("POST", "/register", FakeResponse::text(500, "down"), FakeServer::Match::Exact, 2);
    start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connected"), 1));
    EXPECT_EQ(callback.count(QStringLiteral("registerError")), 2);
    // Two failed attempts, then the third after its delay.
    EXPECT_EQ(server.connections().at(0).registTicks - 1000000,
              (CTvnNotificationMonitor::AttemptDelay(1) + CTvnNotificationMonitor::AttemptDelay(2)).count());
}

// Stops a connected monitor with several waits and modes. Each stop must send quit, close the
// connection and make exactly one unregistration, without a callback after it returned.
TEST_F(NotificationMonitorTest, StopDuringReadSendsQuitAndUnregisters)
{
    const struct {
        std::uint32_t wait;
        int mode;
        // Modes 1 and 2 leave the user out of the unregistration, while mode 0 names it; the
        // device key is sent either way.
        bool shortForm;
    } cases[] = {{5000, 0, false}, {5000, 1, true}, {0, 0, false}, {0, 2, true}};
    // Also the number of the server connection, since each case opens exactly one.
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(index);
        RecordingCallback cb;
        CTvnNotificationMonitor& monitor = start(nullptr, &cb);
        ASSERT_TRUE(cb.waitFor(QStringLiteral("connected"), 1));
        // Taken once connected, so this case's own registration is already included and the stop
        // may add just one.
        const std::size_t before = server.accounts().registrations().size();
        monitor.StopNotificationMonitor(c.wait, c.mode);
        cb.stopReturned = true;
        // With a wait of 0 the stop may return while the thread is still finishing, so the state
        // is not checked until the poll below.
        if (c.wait != 0) {
            EXPECT_FALSE(monitor.IsRunning());
        }
        // The thread must be gone before this pass ends, because `cb` is local to it.
        ASSERT_TRUE(testsupport::eventually([&] { return !monitor.IsRunning(); }, 60s));
        EXPECT_TRUE(server.waitForLine(index, "quit"));
        EXPECT_TRUE(server.waitForClosed(index));
        const auto registrations = server.accounts().registrations();
        ASSERT_EQ(registrations.size(), before + 1);
        EXPECT_FALSE(registrations.back().notify);
        EXPECT_EQ(registrations.back().user, c.shortForm ? QString() : kLogin);
        EXPECT_EQ(registrations.back().deviceKey, deviceKey(kLogin));
        // Checked after the thread has ended, so quit, closing and unregistration all had their
        // chance to cause a late call.
        EXPECT_EQ(cb.late, 0);
        ++index;
    }
}

// The unregistration after a stop is the one call sent past the thread's stop: it
// still goes out, and a server that never answers it holds the thread no longer
// than its own limit, well inside the stop's wait (the clock moves 100 ms on every
// 20 ms the server keeps quiet: the call's one-minute idle limits would take 12 s).
// Its limit running out past the stop is told once at INFO, as no failure.
TEST_F(NotificationMonitorTest, AnUnansweredUnregistrationEndsWithinItsLimit)
{
    // The call's limit runs on the test clock, which stands still unless something moves it; this
    // hook moves it while the server keeps the request open.
    server.https().setWhileStalled([this] { clock.advance(100ms); });
    CTvnNotificationMonitor& monitor = start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connected"), 1));
    const int before = server.https().requestCount();
    // Installed after the monitor has connected: earlier, it would have stalled the first
    // registration instead of the one made by the stop.
    server.https().reply("POST", "/register", FakeResponse::stalled());
    // Marks the end of the log before the stop, so that the check covers just what the stop wrote.
    const qsizetype logged = sessionLog.text().size();
    monitor.StopNotificationMonitor(5000, 0);
    const QString added = expectNoFailureSince(logged);
    EXPECT_EQ(added.count(QStringLiteral("CTorvaneApi::RegisterNotification() ran out of its limit after the stop")), 1)
        << added.toStdString();
    callback.stopReturned = true;
    EXPECT_FALSE(monitor.IsRunning()) << "the unregistration held the thread past the stop";
    ASSERT_TRUE(server.https().waitForRequests(before + 1));
    const testsupport::FakeRequest unregistration = server.https().lastRequest();
    EXPECT_EQ(unregistration.path, "/register");
    // Makes sure the stalled request really was the unregistration.
    EXPECT_TRUE(unregistration.body.contains("notify=0")) << unregistration.body.constData();
    EXPECT_EQ(callback.late, 0);
}

TEST_F(NotificationMonitorTest, StopDuringConnectEndsPromptly)
{
    testsupport::LoopbackListener hanging(0);
    // With its queue full, the listener neither accepts nor refuses, so the monitor's connect
    // stays pending.
    hanging.fillQueue();
    setPushPort(hanging.port());
    CTvnNotificationMonitor& monitor = start();
    // Once the registration is recorded, connecting is the next step, so the stop meets the
    // monitor there.
    ASSERT_TRUE(testsupport::eventually([&] { return server.accounts().registrations().size() == 1; }, 60s));
    monitor.StopNotificationMonitor(5000, 0);
    callback.stopReturned = true;
    EXPECT_FALSE(monitor.IsRunning());
    EXPECT_EQ(callback.count(QStringLiteral("connected")), 0);
    EXPECT_EQ(callback.late, 0);
}

TEST_F(NotificationMonitorTest, StopDuringTheDelayEndsPromptly)
{
    // On the manual clock alone the delay would be over at once and the stop could never fall
    // inside it.
    clock.setRealSleeps(true);
    server.setDropAfterAnswer(1);
    CTvnNotificationMonitor& monitor = start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("disconnected"), 1));
    // The thread is in its 10-second wait before attempt 1.
    ASSERT_TRUE(testsupport::eventually([&] { return clock.sleeps() > 0; }, 60s));
    const auto sleptBefore = clock.slept();
    monitor.StopNotificationMonitor(5000, 0);
    callback.stopReturned = true;
    EXPECT_FALSE(monitor.IsRunning());
    // Less than half of the 10 s delay may pass after the stop. A sleep_for cannot be interrupted,
    // so this requires the delay to be slept in short pieces with a check for the stop between
    // them.
    EXPECT_LT(clock.slept() - sleptBefore, 5000ms);
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_EQ(callback.late, 0);
}

TEST_F(NotificationMonitorTest, StopDuringRegistrationEndsPromptly)
{
    // Set before start(), so that the very first registration hangs.
    server.https().reply("POST", "/register", FakeResponse::stalled());
    CTvnNotificationMonitor& monitor = start();
    // The request has reached the server and gets no answer, so the thread is inside the call when
    // the stop comes.
    ASSERT_TRUE(server.https().waitForRequests(1));
    const qsizetype logged = sessionLog.text().size();
    monitor.StopNotificationMonitor(5000, 0);
    callback.stopReturned = true;
    expectNoFailureSince(logged);
    EXPECT_FALSE(monitor.IsRunning());
    EXPECT_EQ(server.connectionCount(), 0);
    EXPECT_EQ(callback.late, 0);
}

TEST_F(NotificationMonitorTest, NoCallbackAfterStopReturned)
{
    // `entered` tells the test that the callback is running; `release` lets it go on. Between the
    // two the monitor's thread is held inside the callback.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    callback.duringSync = [&] {
        // Blocks on the first sync alone. A second set_value() on the same promise would throw on
        // the monitor's thread.
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    };
    CTvnNotificationMonitor& monitor = start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connected"), 1));
    ASSERT_TRUE(server.send("sync" + kUnitSeparator + R"({"cls":1,"src":"A"})" + kUnitSeparator + "m\r\n"));
    entered.get_future().wait();

    // Stop from another thread while the callback runs: it waits for that call, and
    // nothing comes after it returned (the disconnection it causes included).
    auto stopping = std::async(std::launch::async, [&] {
        // The wait of 0 does not cover a callback in progress: the stop still has to hold until
        // that call is over.
        monitor.StopNotificationMonitor(0, 0);
        callback.stopReturned = true;
    });
    // A timeout is the wanted result: the stop has not returned while the callback is blocked.
    EXPECT_EQ(stopping.wait_for(50ms), std::future_status::timeout);
    // The held callback now goes on to record its event. The stop has not returned yet, so it does
    // not count as late.
    release.set_value();
    stopping.get();
    ASSERT_TRUE(testsupport::eventually([&] { return !monitor.IsRunning(); }, 60s));
    EXPECT_EQ(callback.late, 0);
}

TEST_F(NotificationMonitorTest, HostileLinesAreSurvived)
{
    start();
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connected"), 1));
    // Bad encoding, empty fields, oversized lines, broken or deeply nested JSON, and numbers whose
    // sum exceeds an int. The NUL entry gives its length because a C string would end at the first
    // NUL. The last entry has no line end, so it stays in the monitor's buffer when the loop is
    // done.
    const QList<QByteArray> hostile = {
        "\xff\xfe\xfd\r\n",
        QByteArray("\0\0\0\r\n", 5),
        kUnitSeparator + kUnitSeparator + kUnitSeparator + "\r\n",
        "\r\n\r\n\r\n",
        QByteArray(100000, 'A') + "\r\n",
        "sync" + kUnitSeparator + QByteArray(200000, '[') + kUnitSeparator + "%act\r\n",
        "notify" + kUnitSeparator + R"({"cls":2,"fil":[)" + QByteArray(5000, '{') + kUnitSeparator + "%num\r\n",
        "all" + kUnitSeparator + R"({"cls":2,"fil":[{"num":2147483647},{"num":2147483647}]})" + kUnitSeparator + "%num\r\n",
        "ping" + kUnitSeparator + "x\r\n", // ping with fields is still a ping
        QByteArray(9000, '\r') + "\n",
        "sync" + kUnitSeparator + R"({"cls":1,"src":"A"})" + QByteArray(8100, 'z'), // cut off, no line end yet
    };
    for (const QByteArray& line : hostile)
        ASSERT_TRUE(server.send(line));
    // The pong of "ping<kUnitSeparator>x", then that of a last ping: every line was handled.
    ASSERT_TRUE(server.send("\r\nping\r\n"));
    ASSERT_TRUE(server.waitForLine(0, "pong", 2));
    EXPECT_EQ(callback.count(QStringLiteral("disconnected")), 0);
    // Whether a broken sync line is delivered is left open; if one is, it must at least carry the
    // right title.
    for (const auto& e : callback.events(QStringLiteral("sync")))
        EXPECT_EQ(e.title, kTitle);
}

TEST_F(NotificationMonitorTest, StartTwiceStartsOneThreadAndRestartAfterStop)
{
    CTvnNotificationMonitor& monitor = start();
    // Called while the first thread runs; the connection count of 1 below shows that it started no
    // second one.
    monitor.StartNotificationMonitor(GetCoreModuleResourceHandle(), node.get());
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connected"), 1));
    monitor.StopNotificationMonitor(5000, 0);
    EXPECT_FALSE(monitor.IsRunning());
    EXPECT_EQ(server.connectionCount(), 1);

    // A later start runs again, with the registration made afresh.
    monitor.StartNotificationMonitor(GetCoreModuleResourceHandle(), node.get());
    // Asks for 2 because the same callback already holds the "connected" of the first run.
    ASSERT_TRUE(callback.waitFor(QStringLiteral("connected"), 2));
    EXPECT_EQ(server.connectionCount(), 2);
    const auto registrations = server.accounts().registrations();
    // The stop added an unregistration after the first registration, so an entry with notify at
    // the end must come from the second start.
    EXPECT_TRUE(registrations.back().notify);
}
