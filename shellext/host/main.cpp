// VelmoraExtHost: loads the file-manager extension from its own folder and calls it
// as a file manager would, in the form its command line names; then lives while
// the work it started runs. One host per user receives requests: a later host
// hands its request over and ends.
#include "core/foundation/FWLog.h"
#include "platform/HeapReuse.h"
#include "platform/Paths.h"
#include "platform/StringTable.h"
#include "platform/TerminationSignals.h"
#include "shellext/host/ExtHostCommand.h"
#include "shellext/res/ShellExtStrings.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <vector>

namespace {

using namespace exthost;

void tellOnErrorOutput(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

void tell(const QString& text)
{
    tellOnErrorOutput(text);
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        QMessageBox::warning(nullptr, QStringLiteral("Velmora"), text);
}

// Registration runs unseen (the program starts it after every change of its
// nodes): its result goes to the error output and the log, never to a box.
void tellTheLog(const QString& text)
{
    tellOnErrorOutput(text);
    CFWLog::Log(CFWLog::ERROR, QStringLiteral("VelmoraExtHost: %1").arg(text));
}

// Runs the event loop until nothing of the module runs any more, or the host is
// asked to quit and may.
void liveWhileBusy(QApplication& app, const ModuleApi& api)
{
    QTimer idle;
    QObject::connect(&idle, &QTimer::timeout, &app, [&app, &api] {
        if (api.canUnloadNow() != shellext::S_OK)
            return;
        // Requests that already reached this host are taken before it goes.
        api.stopReceiving();
        QCoreApplication::processEvents();
        if (api.canUnloadNow() == shellext::S_OK)
            app.quit();
    });
    idle.start(100);
    // A signal handled while the command ran ended its loops already.
    if (!platform::TerminationRequested())
        QApplication::exec();
}

} // namespace

int main(int argc, char** argv)
{
    // A launcher may close the output it handed over: writing to it must not end
    // the host half-way through an upload.
    std::signal(SIGPIPE, SIG_IGN);
    platform::KeepFreedMemoryForReuse();
    // Registration shows nothing (the program runs it unseen at its start and after
    // every change of its nodes): it runs on no display, so one that is not there,
    // or goes while the host starts, cannot end it.
    std::vector<char*> arguments(argv, argv + argc);
    QStringList given;
    for (int i = 1; i < argc; ++i)
        given << QString::fromLocal8Bit(argv[i]);
    static char platformOption[] = "-platform";
    static char noDisplay[] = "offscreen";
    if (ParseHostCommand(given, QDir::currentPath()).isRegistration())
        arguments.insert(arguments.begin() + 1, {platformOption, noDisplay});
    int count = int(arguments.size());
    arguments.push_back(nullptr);
    QApplication app(count, arguments.data());
    platform::StringTable::installQtTranslations();
    QApplication::setQuitOnLastWindowClosed(false);
    const HostCommand command = ParseHostCommand(QApplication::arguments().mid(1), QDir::currentPath());
    if (command.form == HostCommand::Invalid) {
        std::fprintf(stderr, "%s\n", ShellExtStrings::text(226).toLocal8Bit().constData());
        return 2;
    }
    const Tell say = command.isRegistration() ? Tell(tellTheLog) : Tell(tell);
    if (command.isRegistration() && platform::Paths::unusableFolder().isEmpty())
        CFWLog::Initialize(QStringLiteral("VelmoraExtSessionLog.txt"), CFWLog::INFO);
    ModuleApi api;
    QString error;
    if (!LoadModule(QApplication::applicationDirPath(), api, error)) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        say(ShellExtStrings::text(225));
        return 1;
    }
    if (!api.init(command.isRegistration() ? shellext::HostRegistration : shellext::HostFileManager)) {
        say(ShellExtStrings::text(225));
        return 1;
    }
    // SIGTERM, SIGINT and SIGHUP end the host without a question, whatever it
    // shows: every event loop ends (open boxes and dialogs with it, and those that
    // would open later, such as an error box that taking the last requests shows),
    // then the module's exit stops the uploads and closes the windows. Taken before
    // the command shows its window, so a signal that comes as soon as it shows is
    // not lost (nor left to a parent's disposition, which may ignore it).
    if (!command.isRegistration()) {
        platform::OnTerminationSignals(&app, [&api](int) {
            QCoreApplication::exit(0);
            api.stopReceiving();
        });
    }
    const int result = RunHostCommand(command, api, say, ResolveKeyFromDatabase, [](const QString& answer) {
        std::printf("%s\n", answer.toLatin1().constData());
        std::fflush(stdout);
    });
    if (!command.isRegistration())
        liveWhileBusy(app, api);
    api.exit();
    return result;
}
