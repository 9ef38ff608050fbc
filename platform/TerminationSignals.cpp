#include "platform/TerminationSignals.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

int g_signalPipe[2] = {-1, -1};
// Written by the signal handler: only a lock-free atomic may be.
std::atomic<bool> g_terminationRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onSignal(int signal)
{
    g_terminationRequested.store(true);
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// Once the program is asked to end, the window system's events go unhandled. They
// could keep the main thread from its event loop, where the signal's notifier is
// serviced, for good: over a modal dialog without parent, a modal box makes some
// window managers and Qt's relay of the focus to the modal window pass the focus
// back and forth without end, and Qt handles every window-system event that came
// in before it returns to the loop. No input is wanted while the program ends.
class WindowEventsWhileEnding final : public QAbstractNativeEventFilter {
public:
    bool nativeEventFilter(const QByteArray&, void*, qintptr*) override { return g_terminationRequested.load(); }
};

} // namespace

void OnTerminationSignals(QObject* context, std::function<void(int signal)> handler)
{
    static QSocketNotifier* notifier = nullptr;
    if (g_signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    // Once per process, for the life of the process.
    static WindowEventsWhileEnding* filter = nullptr;
    if (!filter && QCoreApplication::instance()) {
        filter = new WindowEventsWhileEnding;
        QCoreApplication::instance()->installNativeEventFilter(filter);
    }
    delete notifier;
    notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [handler = std::move(handler)] {
        char byte = 0;
        if (::read(g_signalPipe[0], &byte, 1) == 1)
            handler(byte);
    });
    QObject::connect(notifier, &QObject::destroyed, [] { notifier = nullptr; });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

bool TerminationRequested()
{
    return g_terminationRequested.load();
}

} // namespace platform
