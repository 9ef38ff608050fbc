// The main program: the application object on the main thread's event loop.
#include "app/application/FenwoldApp.h"
#include "app/application/ShellExtHooks.h"
#include "app/dialogs/SecondaryWindows.h"
#include "app/explorer/FenwoldFrameApp.h"
#include "app/explorer/TvnShellFrame.h"
#include "platform/HeapReuse.h"
#include "platform/StringTable.h"
#include "platform/TerminationSignals.h"

#include <QApplication>

#include <csignal>

namespace {

// A write to a peer that went away (the X server when the display goes, a server
// that closed its connection) fails with EPIPE instead of ending the program on
// the spot: the window system's library then ends it through exit(), which stops
// its threads first. A handler rather than SIG_IGN, so programs started from here
// get the default back.
void brokenPipe(int) {}

} // namespace

int main(int argc, char** argv)
{
    struct sigaction onBrokenPipe {};
    onBrokenPipe.sa_handler = brokenPipe;
    sigemptyset(&onBrokenPipe.sa_mask);
    onBrokenPipe.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &onBrokenPipe, nullptr);
    platform::KeepFreedMemoryForReuse();
    QApplication qtApp(argc, argv);
    platform::StringTable::installQtTranslations();
    // The notification icon keeps the program alive without a window.
    QApplication::setQuitOnLastWindowClosed(false);

    CFenwoldApp app;
    RegisterCoreToolWindows();
    // SIGTERM (a logout, a service manager), SIGINT (Ctrl+C) and SIGHUP (the terminal
    // closed) end the program through its shutdown, without questions.
    platform::OnTerminationSignals(&app, [&app](int signal) { app.OnTerminationSignal(signal); });
    CFenwoldFrameApp frameApp(app);
    // The exit command asked about open files before it closes the frames.
    frameApp.SetExitMarks([&app] { return app.IsClosing(); }, [&app] { return app.IsClosing(); });
    CTvnShellFrameFactory frames(frameApp);
    app.SetFrameFactory(&frames);
    RegisterSecondaryWindows(app);
    if (!app.InitInstance(QApplication::arguments().mid(1)))
        return app.ExitInstance();
    // The file managers' menus follow the nodes, of a program that runs (one that
    // refused to start or handed its request over starts no host).
    ShellExtHooks::RegisterMenusOnNodeChanges();
    // A signal during start-up ends the program before its loop runs.
    const int result = app.IsTerminated() ? 0 : QApplication::exec();
    // The frames go before the objects they use.
    app.DestroyAllFrames();
    app.ExitInstance();
    return result;
}
