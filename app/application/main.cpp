// The main program: the application object on the main thread's event loop.
#include "app/application/FenwoldApp.h"
#include "app/dialogs/SecondaryWindows.h"
#include "app/explorer/FenwoldFrameApp.h"
#include "app/explorer/TvnShellFrame.h"
#include "platform/StringTable.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int signal)
{
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM (a logout, a service manager), SIGINT (Ctrl+C) and SIGHUP (the terminal
// closed) end the program through its shutdown, without questions.
void endOnSignals(CFenwoldApp& app)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte = 0;
        if (::read(g_signalPipe[0], &byte, 1) == 1)
            app.OnTerminationSignal(byte);
    });
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication qtApp(argc, argv);
    platform::StringTable::installQtTranslations();
    // The notification icon keeps the program alive without a window.
    QApplication::setQuitOnLastWindowClosed(false);

    CFenwoldApp app;
    RegisterCoreToolWindows();
    endOnSignals(app);
    CFenwoldFrameApp frameApp(app);
    // The exit command asked about open files before it closes the frames.
    frameApp.SetExitMarks([&app] { return app.IsClosing(); }, [&app] { return app.IsClosing(); });
    CTvnShellFrameFactory frames(frameApp);
    app.SetFrameFactory(&frames);
    RegisterSecondaryWindows(app);
    if (!app.InitInstance(QApplication::arguments().mid(1)))
        return app.ExitInstance();
    // A signal during start-up ends the program before its loop runs.
    const int result = app.IsTerminated() ? 0 : QApplication::exec();
    // The frames go before the objects they use.
    app.DestroyAllFrames();
    app.ExitInstance();
    return result;
}
