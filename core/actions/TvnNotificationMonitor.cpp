#include "core/actions/TvnNotificationMonitor.h"

#include "core/actions/INotificationMonitorCallback.h"
#include "core/actions/TSocket.h"
#include "core/actions/TvnPushProtocol.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/Network.h"
#include "core/foundation/TorvaneApi.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/foundation/shared/Utils.h"
#include "platform/Clock.h"
#include "platform/HttpRequest.h"

#include <QUrl>

#include <atomic>
#include <mutex>
#include <stop_token>
#include <sys/socket.h>

using namespace std::chrono_literals;

namespace {

// Set when the library loads: the very first attempt of the first monitor in the
// process starts at once.
std::atomic<bool> g_firstStart{true};

constexpr auto kSilenceLimit = 300000ms;  // no data this long ends a connection
constexpr auto kConnectTimeout = std::chrono::milliseconds(CNetwork::HTTP_CONNECT_TIMEOUT);
constexpr std::uint32_t kTokenLength = 260;
const QString kDevice = QStringLiteral("pc2");

const QByteArray kPong("pong\r\n");
const QByteArray kQuit("quit\r\n");

void logLine(CFWLog::LogLevel level, const char* text)
{
    CFWLog::Log(level, QStringLiteral("CTvnNotificationMonitor::TvnNotificationMonitorEngine(): ") + QString::fromLatin1(text));
}

// A failed exchange with the push servers (its line server's socket says nothing
// of its own): a WARNING, or INFO once the thread's stop came.
void logFailure(const QString& text)
{
    CFWLog::Log(platform::HttpCancel::stopReached() ? CFWLog::INFO : CFWLog::WARNING,
                QStringLiteral("CTvnNotificationMonitor::TvnNotificationMonitorEngine(): ") + text);
}

QString hostMacAddress()
{
    ITvnShellCoreClientInterface* host = TvnShellCoreConf().pClientInterface;
    CTvnShellSettings* settings = host ? host->GetTvnShellSettings() : nullptr;
    return settings ? settings->GetMacAddress() : QString();
}

// PushHost may carry a port for the HTTPS registration; the TCP connection uses
// its host part with PushPort.
QString pushHostName()
{
    const QString host = CNetwork::PushHost();
    const QUrl url(QStringLiteral("tcp://") + host);
    return url.isValid() && !url.host().isEmpty() ? url.host() : host;
}

} // namespace

struct CTvnNotificationMonitor::State {
    // What the owner sets; read by the thread under `mutex`.
    mutable std::mutex mutex;
    QString title;
    int globalSync = 0;
    QString login;
    QString password;
    QString deviceName;
    QString host;
    int port = 80;

    std::atomic<int> suspended{0};
    std::atomic<bool> stop{false};
    std::atomic<int> unregisterMode{0};

    // Callbacks are made under this lock and only while `closed` is false; Stop
    // closes it, so none comes after Stop returned. Recursive: a callback may stop
    // its own monitor.
    std::recursive_mutex callbackMutex;
    INotificationMonitorCallback* callback = nullptr;
    bool closed = false;

    // The current socket: created, closed and dropped by the thread; the stop of
    // the thread sends "quit" and shuts it down (hangUp), both under this lock.
    std::mutex connectionMutex;
    std::shared_ptr<TSocket> socket;
    bool established = false;

    // The thread's own.
    QString deviceKey;
    QString token;
    bool registered = false;
    bool delivered = false;
    std::uint32_t lastDelivery = 0;

    QString currentTitle() const
    {
        std::lock_guard lock(mutex);
        return title;
    }

    // Ends the connection at the thread's stop, whoever asks for it (the owner, or
    // the process's end): "quit" on a live connection, then every wait of the
    // socket wakes.
    void hangUp()
    {
        std::lock_guard lock(connectionMutex);
        if (!socket)
            return;
        if (established)
            socket->SendBytes(kQuit.constData(), int(kQuit.size()));
        socket->Shutdown(SHUT_RDWR);
        socket->Interrupt();
    }

    template <class Call>
    void notify(Call call)
    {
        std::lock_guard lock(callbackMutex);
        if (!closed && callback)
            call(*callback);
    }
};

namespace {

using State = CTvnNotificationMonitor::State;

bool stopping(const State& s, const platform::StopToken& token)
{
    return s.stop.load() || token.isStopping();
}

// Registers (register true) or unregisters this computer. True on success; for a
// registration only when a token came back.
bool registerDevice(State& s, bool reg, int mode, const platform::StopToken& token)
{
    QString login;
    QString password;
    QString deviceName;
    {
        std::lock_guard lock(s.mutex);
        login = s.login;
        password = s.password;
        deviceName = s.deviceName;
    }
    if (login.isEmpty() || password.isEmpty())
        return false;
    if (s.deviceKey.isEmpty()) {
        const QString mac = hostMacAddress();
        if (mac.isEmpty())
            return false;
        s.deviceKey = Utils::GetMd5HexOfText(mac + QLatin1Char(':') + deviceName);
    }
    const bool shortForm = !reg && mode != 0;
    // Every call ends at the thread's stop, but the unregistration sent after it:
    // that one must still reach the server, within its own short limit.
    const bool afterStop = !reg && stopping(s, token);
    const int limit = afterStop ? int(CTvnNotificationMonitor::UNREGISTER_AFTER_STOP_LIMIT.count()) : 0;
    const int status = CTorvaneApi::RegisterNotification(shortForm ? QString() : login, shortForm ? QString() : password,
                                                         kDevice, s.deviceKey, s.token, kTokenLength, reg, limit);
    if (status != 200)
        return false;
    return !reg || !s.token.isEmpty();
}

void handleLine(State& s, const QByteArray& line, TSocket& socket)
{
    const std::uint32_t now = std::uint32_t(platform::Clock::instance().ticks());
    const QString title = s.currentTitle();
    const TvnPushNotice notice = ParsePushLine(line, title);
    if (!notice.valid)
        return;
    const bool sync = notice.command == QLatin1String("sync");
    if (sync || notice.command == QLatin1String("notify") || notice.command == QLatin1String("all")) {
        // Unsigned 32-bit difference: right across the wrap of the tick count.
        if (s.delivered && std::uint32_t(now - s.lastDelivery) <= std::uint32_t(NM_NOTIFY_BUFFER_INTERVAL))
            return;
        s.delivered = true;
        s.lastDelivery = now;
        int globalSync;
        {
            std::lock_guard lock(s.mutex);
            globalSync = s.globalSync;
        }
        const int suspended = s.suspended.load();
        s.notify([&](INotificationMonitorCallback& callback) {
            if (sync)
                callback.OnNotifyMonotorNotificationSync(title, notice.source, notice.message, globalSync, suspended);
            else
                callback.OnNotifyMonitorNotificationNotify(title, notice.source, notice.message, globalSync, suspended);
        });
    } else if (notice.command == QLatin1String("ping")) {
        socket.SendAll(kPong, platform::Clock::instance().timeout(kSilenceLimit));
    }
}

// Reads once (waiting at most the silence limit): the bytes, or empty when the
// connection ended, failed, went silent or was interrupted.
QByteArray readOnce(TSocket& socket, qsizetype room)
{
    if (socket.WaitReadable(platform::Clock::instance().timeout(kSilenceLimit)) != 0)
        return {};
    QByteArray buffer(room, Qt::Uninitialized);
    const int got = socket.ReceiveBytes(buffer.data(), int(buffer.size()));
    if (got <= 0)
        return {};
    buffer.truncate(got);
    return buffer;
}

// One connection from "regist" to its end.
void runConnection(State& s, TSocket& socket)
{
    const QString title = s.currentTitle();
    {
        std::lock_guard lock(s.connectionMutex);
        s.established = true;
    }
    CTvnPushLineReader reader;
    const QByteArray regist = QByteArrayLiteral("regist ") + s.token.toUtf8() + QByteArrayLiteral("\r\n");
    const bool sent = socket.SendAll(regist, platform::Clock::instance().timeout(kSilenceLimit));
    const QByteArray answer = sent ? readOnce(socket, reader.room()) : QByteArray();
    if (answer.isEmpty()) {
        logFailure(QStringLiteral("no answer to the registration"));
        s.notify([&](INotificationMonitorCallback& c) { c.OnNotifyMonitorConnectError(title); });
        return;
    }
    s.notify([&](INotificationMonitorCallback& c) { c.OnNotifyMonitorConnected(title); });

    // The answer to "regist" is dropped: its first line, or the whole read when it
    // holds no line end. Lines that came with it are handled.
    const qsizetype end = answer.indexOf("\r\n");
    if (end >= 0) {
        for (const QByteArray& line : reader.append(answer.constData() + end + 2, answer.size() - end - 2))
            handleLine(s, line, socket);
    }
    for (;;) {
        const QByteArray bytes = readOnce(socket, reader.room());
        if (bytes.isEmpty())
            break;
        for (const QByteArray& line : reader.append(bytes))
            handleLine(s, line, socket);
    }
    logLine(CFWLog::INFO, "disconnected from the push server");
    s.notify([&](INotificationMonitorCallback& c) { c.OnNotifyMonitorDisconnected(s.currentTitle()); });
}

void runEngine(const std::shared_ptr<State>& shared, const platform::StopToken& token)
{
    State& s = *shared;
    // A socket published after the stop is never waited in: the stop is checked
    // under the connection lock before.
    const std::stop_callback hangUpAtStop(token.stopToken(), [&s] { s.hangUp(); });
    std::uint32_t attempt = 0;
    for (;;) {
        if (!g_firstStart.exchange(false)) {
            ++attempt;
            platform::Clock::instance().sleep(CTvnNotificationMonitor::AttemptDelay(attempt), token);
        }
        if (stopping(s, token))
            break;

        if (!s.registered) {
            if (!registerDevice(s, true, 0, token)) {
                logFailure(QStringLiteral("registration failed"));
                const QString title = s.currentTitle();
                s.notify([&](INotificationMonitorCallback& c) { c.OnNotifyMonitorRegisterError(title); });
                if (stopping(s, token))
                    break;
                continue;
            }
            s.registered = true;
        }

        auto socket = std::make_shared<TSocket>();
        {
            std::lock_guard lock(s.connectionMutex);
            if (stopping(s, token))
                break;
            s.socket = socket;
            s.established = false;
        }
        QString host;
        int port;
        {
            std::lock_guard lock(s.mutex);
            host = s.host;
            port = s.port;
        }
        if (socket->Connect(host.toUtf8(), port, platform::Clock::instance().timeout(kConnectTimeout)) != 0) {
            {
                std::lock_guard lock(s.connectionMutex);
                s.socket.reset();
            }
            CFWLog::Log(CFWLog::WARNING,
                        QStringLiteral("CTvnNotificationMonitor::ConnectServer(): cannot connect to %1:%2").arg(host).arg(port));
            const QString title = s.currentTitle();
            s.notify([&](INotificationMonitorCallback& c) { c.OnNotifyMonitorConnectError(title); });
            if (stopping(s, token))
                break;
            continue;
        }

        runConnection(s, *socket);

        {
            std::lock_guard lock(s.connectionMutex);
            socket->Close();
            s.socket.reset();
            s.established = false;
        }
        registerDevice(s, false, s.unregisterMode.load(), token);
        if (stopping(s, token))
            break;
    }
    logLine(CFWLog::INFO, "TvnNotificationMonitor will terminate!");
}

} // namespace

CTvnNotificationMonitor::CTvnNotificationMonitor()
    : m_state(std::make_shared<State>()), m_thread(QStringLiteral("CTvnNotificationMonitor"))
{
}

CTvnNotificationMonitor::~CTvnNotificationMonitor()
{
    if (m_thread.isRunning())
        StopNotificationMonitor(std::uint32_t(platform::StoppableThread::DefaultStopTimeout.count()),
                                m_state->unregisterMode.load());
}

void CTvnNotificationMonitor::SetMonitorCallback(INotificationMonitorCallback* callback)
{
    std::lock_guard lock(m_state->callbackMutex);
    m_state->callback = callback;
}

void CTvnNotificationMonitor::SetTvnNodeTitleName(const QString& title)
{
    std::lock_guard lock(m_state->mutex);
    m_state->title = title;
}

void CTvnNotificationMonitor::SetTvnNodeGlobalSync(int globalSync)
{
    std::lock_guard lock(m_state->mutex);
    m_state->globalSync = globalSync;
}

void CTvnNotificationMonitor::StartNotificationMonitor(CoreModuleHandle resourceHandle, const CTvnNode* node)
{
    if (m_thread.isRunning())
        return;
    // A fresh state per run: a thread of an earlier run may still be ending on the old one.
    auto state = std::make_shared<State>();
    {
        std::lock_guard lock(m_state->mutex);
        state->title = m_state->title;
        state->globalSync = m_state->globalSync;
    }
    {
        std::lock_guard lock(m_state->callbackMutex);
        state->callback = m_state->callback;
    }
    state->suspended = m_state->suspended.load();
    if (node) {
        state->login = node->GetLogin();
        state->password = node->GetPassword();
        const QString nodeName = node->GetNodeName();
        state->deviceName = nodeName.isEmpty() ? state->login : nodeName;
        state->title = node->GetTitle();
    }
    state->host = pushHostName();
    state->port = CNetwork::PushPort();
    m_state = state;
    m_resourceHandle = resourceHandle;
    m_thread.start([state](const platform::StopToken& token) { runEngine(state, token); });
}

void CTvnNotificationMonitor::SuspendNotificationMonitor()
{
    m_state->suspended = 1;
}

void CTvnNotificationMonitor::ResumeNotificationMonitor()
{
    m_state->suspended = 0;
}

void CTvnNotificationMonitor::StopNotificationMonitor(std::uint32_t milliseconds, int unregisterMode)
{
    State& s = *m_state;
    s.unregisterMode = unregisterMode;
    s.stop = true;
    // The thread's stop hangs up (once: a second call only waits).
    m_thread.requestStop();
    if (milliseconds != 0)
        m_thread.stop(std::chrono::milliseconds(milliseconds));
    std::lock_guard lock(s.callbackMutex);
    s.closed = true;
}

std::chrono::milliseconds CTvnNotificationMonitor::AttemptDelay(std::uint32_t attempt)
{
    return std::chrono::milliseconds((std::int64_t(attempt / 10) + 10) * 1000);
}

void CTvnNotificationMonitor::ResetFirstStartForTesting(bool firstStartPending)
{
    g_firstStart = firstStartPending;
}
