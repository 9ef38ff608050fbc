// The Velmora program as a process: how it ends (signals, the last window closed
// where the desktop shows no notification icon) and how it refuses to start where
// its folders cannot be used.
#include "ProgramSandbox.h"

#include "platform/Processes.h"
#include "platform/WindowMessage.h"
#include "platform/WindowRegistry.h"
#include "support/FakeServer.h"
#include "support/FakeUpdateServer.h"
#include "support/TestCertificates.h"
#include "support/VirtualDisplay.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

#include <csignal>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// On a real display with a window manager (Xvfb with matchbox), the start-up check
// finds a newer release whose package's signature is refused, and the user agrees
// to update.
class UpdatesRefusalBox {
public:
    // False, with `why`, where there is no virtual display (the test skips).
    bool setUp(QProcessEnvironment& env, const QString& noBus, QString& why)
    {
        why = display.unavailable();
        if (!why.isEmpty())
            return false;
        update.addFile("/VelmoraVersion.ini",
                       testsupport::FakeUpdateServer::profileText(QStringLiteral("99.0.0"), server.url("/Velmora.tar.gz")));
        update.addProgram("/Velmora.tar.gz", "a package", testsupport::FakeUpdateServer::Signature::OtherKey);
        env.insert(QStringLiteral("VELMORA_UPDATE_HOST"), QStringLiteral("127.0.0.1:%1").arg(server.port()));
        env.insert(QStringLiteral("VELMORA_CA_FILE"), testsupport::TestCertificates::instance().caFile);
        env.insert(QStringLiteral("VELMORA_RELEASE_PUBLIC_KEY"), update.publicKeyBase64());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("DISPLAY"), display.name());
        // No session bus here: without one, D-Bus would start one through the display.
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + noBus);
        return true;
    }
    // The program's windows titled with its name, looked for ten times a second
    // until `enough` holds for them.
    bool showing(qint64 pid, const std::function<bool(const QStringList&)>& enough)
    {
        return testsupport::eventually(
            [&] {
                shown = display.windows(pid, QStringLiteral("Velmora"));
                if (enough(shown))
                    return true;
                QThread::msleep(100);
                return false;
            },
            60s);
    }

    testsupport::VirtualDisplay display;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeUpdateServer update{server};
    QStringList shown;
};

// The processor time (user and system) the process `pid` has used, in seconds.
double processorSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // Fields counted after the name in parentheses, which may hold blanks:
    // utime and stime are fields 14 and 15, the first after it is field 3.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() <= 15 - 3)
        return 0;
    return double(fields.at(14 - 3).toULongLong() + fields.at(15 - 3).toULongLong()) / double(::sysconf(_SC_CLK_TCK));
}

class ProgramLife : public apptest::ProgramSandbox {
protected:
    // Starts the first instance on the node list and waits until later starts find it.
    QProcess* startFirst()
    {
        QProcess* first = start({});
        EXPECT_TRUE(testsupport::eventually(listening, 60s));
        return first;
    }
    // A later start forwards its request and ends.
    void forward(const QStringList& arguments)
    {
        int code = -2;
        EXPECT_TRUE(ends(start(arguments), code));
        EXPECT_EQ(code, 0);
    }
    // Waits until the program's main frame takes window messages from other processes.
    static bool frameRegistered()
    {
        return testsupport::eventually(
            [] { return !platform::WindowRegistry::findInOtherProcesses(QStringLiteral("VelmoraMainFrameClass")).isEmpty(); },
            60s);
    }
    bool logged(const char* line, int times = 1) const
    {
        return testsupport::eventually([&] { return log().count(line) >= times; }, 60s);
    }
    // The log lines of one process (the instances share the data folder).
    QList<QByteArray> linesOf(qint64 processId) const
    {
        const QByteArray pid = " PID:" + QByteArray::number(processId) + ' ';
        QList<QByteArray> lines;
        for (const QByteArray& line : log().split('\n')) {
            if (line.contains(pid))
                lines.append(line);
        }
        return lines;
    }
    int countOf(qint64 processId, const QByteArray& text) const
    {
        int count = 0;
        for (const QByteArray& line : linesOf(processId))
            count += line.contains(text) ? 1 : 0;
        return count;
    }
    // The program (/silent: without a window of its own it asks straight away) answers
    // Yes to the update question and waits until the box refusing the package is up.
    QProcess* startUnderTheRefusalBox(UpdatesRefusalBox& scene)
    {
        QProcess* program = start({QStringLiteral("/silent")});
        const qint64 pid = program->processId();
        const auto one = [](const QStringList& shown) { return shown.size() == 1; };
        if (!testsupport::eventually([&] { return countOf(pid, "CDlgUpdater::OnCheckFinish() invoked with 1") == 1; }, 60s) ||
            !scene.showing(pid, one)) {
            ADD_FAILURE() << "no question";
            return nullptr;
        }
        // Yes is the question's default button.
        if (!scene.display.press(scene.shown.first(), QStringLiteral("Return")) ||
            !testsupport::eventually([&] { return countOf(pid, "ReleaseSignature::VerifyFile() failed") == 1; }, 60s) ||
            !scene.showing(pid, [](const QStringList& shown) { return !shown.isEmpty(); })) {
            ADD_FAILURE() << "no refusal box";
            return nullptr;
        }
        return program;
    }
    // Sends `signal` to the running `program`: the milliseconds until it ended, -1
    // when it ran on.
    static qint64 endingTime(QProcess* program, int signal, int& code)
    {
        QElapsedTimer ending;
        ending.start();
        ::kill(pid_t(program->processId()), signal);
        return ends(program, code) ? ending.elapsed() : -1;
    }
    // Starts the first instance, has a later start hand it its request, and ends the
    // first with SIGTERM: its process id.
    qint64 serveALaterStartAndEnd()
    {
        QProcess* first = startFirst();
        const qint64 pid = first->processId();
        forward({});
        EXPECT_TRUE(testsupport::eventually([&] { return countOf(pid, "command 32868, node kind 0") == 1; }, 60s))
            << "the later start's request was not taken";
        ::kill(pid_t(pid), SIGTERM);
        int code = -2;
        EXPECT_TRUE(ends(first, code));
        EXPECT_EQ(code, 0);
        return pid;
    }
    // How long the program takes to end on SIGINT with nothing waiting (no update
    // offered): what the machine makes of an end at all.
    qint64 plainEndingTime()
    {
        const QProcessEnvironment given = m_env;
        m_env.insert(QStringLiteral("VELMORA_UPDATE_HOST"), QStringLiteral("127.0.0.1:9"));
        QProcess* program = startFirst();
        m_env = given;
        int code = -2;
        return endingTime(program, SIGINT, code);
    }
};

// One signal ends the program through its shutdown, whatever it shows: three
// windows and an error box waiting for an answer.
TEST_F(ProgramLife, OneSignalEndsTheProgramWithItsWindowsAndBoxes)
{
    struct Case {
        int signal;
        bool busy; // more windows and a box open
    };
    for (const Case& c : {Case{SIGTERM, true}, Case{SIGINT, false}, Case{SIGHUP, false}}) {
        SCOPED_TRACE(c.signal);
        QProcess* first = startFirst();
        const qint64 pid = first->processId();
        if (c.busy) {
            forward({});
            forward({});
            ASSERT_TRUE(logged("command 32868, node kind 0", 2));
            // No such node: the first instance shows core string 2054 and waits.
            forward({QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"), QStringLiteral("DISK_nobody:/")});
            ASSERT_TRUE(logged("CFenwoldApp::OpenShortcut(): CTvnNodeList::LookupTitle() failed"));
        }
        ::kill(pid_t(pid), c.signal);
        int code = -2;
        ASSERT_TRUE(ends(first, code)) << "the program survived the signal";
        EXPECT_EQ(code, 0);
        EXPECT_EQ(countOf(pid, QStringLiteral("CFenwoldApp::OnTerminationSignal(): signal %1, the program ends")
                                     .arg(c.signal)
                                     .toUtf8()),
                  1);
        EXPECT_EQ(countOf(pid, "CFenwoldApp::ExitInstance() invoked..."), 1);
        EXPECT_FALSE(listening());
    }
}

// The start-up's update check finds a newer version and asks in a box: one signal
// still ends the program through its shutdown.
TEST_F(ProgramLife, OneSignalEndsTheProgramWhileItsUpdateBoxAsks)
{
    testsupport::FakeServer server(testsupport::FakeServer::Tls::TestCa);
    testsupport::FakeUpdateServer update(server);
    update.addFile("/VelmoraVersion.ini",
                   testsupport::FakeUpdateServer::profileText(QStringLiteral("99.0.0"), server.url("/Velmora.tar.gz")));
    m_env.insert(QStringLiteral("VELMORA_UPDATE_HOST"), QStringLiteral("127.0.0.1:%1").arg(server.port()));
    m_env.insert(QStringLiteral("VELMORA_CA_FILE"), testsupport::TestCertificates::instance().caFile);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess* first = startFirst();
        const qint64 pid = first->processId();
        ASSERT_TRUE(testsupport::eventually([&] { return countOf(pid, "CDlgUpdater::OnCheckFinish() invoked with 1") == 1; },
                                            60s));
        ::kill(pid_t(pid), signal);
        int code = -2;
        ASSERT_TRUE(ends(first, code)) << "the program survived the signal";
        EXPECT_EQ(code, 0);
        EXPECT_EQ(countOf(pid, "CFenwoldApp::ExitInstance() invoked..."), 1);
    }
}

// Under the refusal box, one signal still ends the program through its shutdown, in
// seconds (held, it ran on for minutes or for good). How long the same program
// takes to end with nothing waiting is printed beside: a busy machine slows both.
TEST_F(ProgramLife, OneSignalEndsTheProgramUnderTheUpdatesRefusalBox)
{
    UpdatesRefusalBox scene;
    QString why;
    if (!scene.setUp(m_env, path(QStringLiteral("no-bus")), why))
        GTEST_SKIP() << "no virtual display here: " << why.toStdString();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const qint64 plain = plainEndingTime();
        QProcess* program = startUnderTheRefusalBox(scene);
        ASSERT_TRUE(program);
        const qint64 pid = program->processId();
        int code = -2;
        const qint64 boxed = endingTime(program, signal, code);
        ASSERT_GE(boxed, 0) << "the program survived the signal";
        std::printf("signal %d ended the program in %lld ms under the box, SIGINT in %lld ms with nothing waiting\n",
                    signal, static_cast<long long>(boxed), static_cast<long long>(plain));
        EXPECT_LT(boxed, 30000);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(countOf(pid, "CFenwoldApp::ExitInstance() invoked..."), 1);
    }
}

// A box over a modal dialog without parent, in a process that handles the
// termination signals as the program does: the window manager and Qt's relay of the
// focus to the modal box pass the focus back and forth without end, and Qt handles
// the window-system events without going back to its loop, where the signal's
// handler runs. Once a signal came, those events go unhandled: each signal still
// ends the process through its handler.
TEST_F(ProgramLife, OneSignalEndsAProcessUnderABoxOverADialogWithoutParent)
{
    testsupport::VirtualDisplay display;
    if (!display.unavailable().isEmpty())
        GTEST_SKIP() << "no virtual display here: " << display.unavailable().toStdString();
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("DISPLAY"), display.name());
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        QProcess peer;
        peer.setProcessEnvironment(m_env);
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(testsupport::argvDumpProgram().replace(QStringLiteral("ArgvDump"), QStringLiteral("ModalBoxPeer")));
        ASSERT_TRUE(peer.waitForStarted(60000));
        const qint64 pid = peer.processId();
        ASSERT_TRUE(testsupport::eventually(
            [&] {
                if (!display.windows(pid, QStringLiteral("Peer box")).isEmpty())
                    return true;
                QThread::msleep(100);
                return false;
            },
            60s))
            << "no box";
        ::kill(pid_t(pid), signal);
        int code = -2;
        ASSERT_TRUE(ends(&peer, code)) << "the process survived the signal";
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(peer.readAllStandardOutput().contains("ended " + QByteArray::number(signal)));
    }
}

// The refusal box waits quietly for its answer, takes it from the keyboard, and
// the program goes on without the download dialog, as before the update check.
TEST_F(ProgramLife, TheUpdatesRefusalBoxWaitsQuietlyAndTakesItsAnswer)
{
    UpdatesRefusalBox scene;
    QString why;
    if (!scene.setUp(m_env, path(QStringLiteral("no-bus")), why))
        GTEST_SKIP() << "no virtual display here: " << why.toStdString();
    QProcess* program = startUnderTheRefusalBox(scene);
    ASSERT_TRUE(program);
    const qint64 pid = program->processId();
    // Waiting for the user takes next to no processor time (a few percent of one
    // processor; the focus passed back and forth took more than half): a bound of
    // a quarter, which a busy machine only lowers.
    QElapsedTimer waiting;
    waiting.start();
    const double before = processorSeconds(pid);
    QThread::msleep(2000);
    const double used = processorSeconds(pid) - before;
    EXPECT_LT(used, 0.25 * double(waiting.elapsed()) / 1000) << "the program spins under the box";
    // Return is the box's OK (pressed again while the dialog is still on its way out).
    EXPECT_TRUE(scene.showing(pid, [&](const QStringList& shown) {
        if (shown.isEmpty())
            return true;
        scene.display.press(shown.last(), QStringLiteral("Return"));
        return false;
    })) << "the box took no answer";
    EXPECT_EQ(program->state(), QProcess::Running);
    EXPECT_EQ(countOf(pid, "CFenwoldApp::ExitInstance() invoked..."), 0);
    // The program still serves a later start.
    ASSERT_TRUE(listening());
    forward({});
    EXPECT_TRUE(logged("command 32868, node kind 0"));
}

// On the offscreen platform there is no notification area: closing the last window
// is the exit command, and the program ends instead of running on unseen.
TEST_F(ProgramLife, ClosingTheLastWindowWithoutANotificationIconEndsTheProgram)
{
    QProcess* first = startFirst();
    const qint64 pid = first->processId();
    ASSERT_TRUE(frameRegistered());
    ASSERT_TRUE(platform::WindowRegistry::post(QStringLiteral("VelmoraMainFrameClass"), QString(),
                                               platform::ChannelMessage{platform::WM_CLOSE, 0, 0, {}}));
    int code = -2;
    ASSERT_TRUE(ends(first, code)) << "the program runs on without a window";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(countOf(pid, "CFenwoldApp::ExitInstance() invoked..."), 1);
}

// A home that is a regular file: the program names the folder it cannot use on
// standard error (no display here for a box) and ends with status 1.
TEST_F(ProgramLife, AFolderThatCannotBeUsedIsNamed)
{
    const QString file = path(QStringLiteral("home-file"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    m_env.insert(QStringLiteral("HOME"), file);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        m_env.remove(QLatin1String(name));
    QProcess* program = start({}, true);
    int code = -2;
    ASSERT_TRUE(ends(program, code));
    EXPECT_EQ(code, 1);
    const QString said = QString::fromLocal8Bit(program->readAllStandardError());
    EXPECT_TRUE(said.contains(QStringLiteral("cannot use the folder \"%1/.local/share/Velmora\"").arg(file)))
        << said.toStdString();
}

// Where boxes are seen (here a VNC screen nobody watches), a program that cannot
// use its folders shows why and starts no extension host: no host box covers the
// program's own message or outlives it.
TEST_F(ProgramLife, AProgramThatRefusesToStartStartsNoHost)
{
    const QString file = path(QStringLiteral("home-file"));
    ASSERT_TRUE(testsupport::writeFile(file, QByteArray()));
    m_env.insert(QStringLiteral("HOME"), file);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        m_env.remove(QLatin1String(name));
    quint16 port = 0;
    {
        QTcpServer free;
        ASSERT_TRUE(free.listen(QHostAddress::LocalHost));
        port = free.serverPort();
    }
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("vnc:size=640x480:port=%1").arg(port));
    QProcess* program = start({}, true);
    QByteArray said;
    ASSERT_TRUE(testsupport::eventually(
        [&] {
            program->waitForReadyRead(50);
            said += program->readAllStandardError();
            return said.contains("cannot use the folder");
        },
        60s));
    // The program's box waits; a signal ends it from that box's loop, which has
    // run whatever the start-up queued before it.
    ::kill(pid_t(program->processId()), SIGTERM);
    int code = -2;
    ASSERT_TRUE(ends(program, code));
    const QByteArray home = "HOME=" + QFile::encodeName(file) + '\0';
    for (const platform::Processes::Info& process : platform::Processes::list()) {
        if (!process.executable.endsWith(QLatin1String("/VelmoraExtHost")))
            continue;
        const bool ours = testsupport::readFile(QStringLiteral("/proc/%1/environ").arg(process.pid)).contains(home);
        if (ours)
            ::kill(pid_t(process.pid), SIGKILL);
        EXPECT_FALSE(ours) << "a host was started";
    }
}

// A runtime folder that is missing, or shared with another user's entry named like
// ours: the program runs on a private runtime folder of its own, with every lock
// and the record shared with the file-manager extension, and ends cleanly.
TEST_F(ProgramLife, AnUnusableRuntimeFolderGivesWayToAPrivateOne)
{
    const QString shared = path(QStringLiteral("shared"));
    ASSERT_TRUE(QDir().mkpath(shared));
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir().mkpath(shared + QStringLiteral("/Velmora")));
        ASSERT_EQ(::chown(QFile::encodeName(shared + QStringLiteral("/Velmora")).constData(), 65534, 65534), 0);
    } else {
        QFile f(shared + QStringLiteral("/Velmora"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    for (const QString& given : {path(QStringLiteral("no-such-runtime")), shared}) {
        SCOPED_TRACE(given.toStdString());
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), given);
        testsupport::ScopedEnvVar runtime("XDG_RUNTIME_DIR", given.toUtf8());
        const qint64 pid = serveALaterStartAndEnd();
        EXPECT_FALSE(log().contains("CreateCopyHookExtMMF() failed!"));
        EXPECT_EQ(countOf(pid, "CFenwoldApp::ExitInstance() invoked..."), 1);
        EXPECT_TRUE(QFileInfo::exists(path(QStringLiteral("cache/Velmora/run"))));
    }
}

// Folders so deep that the instance's socket path is longer than a socket address
// holds (107 bytes): a later start still hands its request to the first.
TEST_F(ProgramLife, ALaterStartReachesTheFirstThroughDeepFolders)
{
    const QString deep = path(QString(100, QLatin1Char('d')));
    struct Case {
        const char* what;
        std::optional<QString> runtime;
        QString cache;
    };
    for (const Case& c : {Case{"a deep runtime folder", deep + QStringLiteral("/run"), path(QStringLiteral("cache"))},
                          Case{"no runtime folder, a deep cache", std::nullopt, deep + QStringLiteral("/cache")}}) {
        SCOPED_TRACE(c.what);
        std::optional<QByteArray> runtime;
        if (c.runtime) {
            ASSERT_TRUE(QDir().mkpath(*c.runtime));
            ::chmod(QFile::encodeName(*c.runtime).constData(), 0700);
            m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), *c.runtime);
            runtime = QFile::encodeName(*c.runtime);
        } else {
            m_env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        }
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), c.cache);
        testsupport::ScopedEnvVar runtimeHere("XDG_RUNTIME_DIR", runtime);
        testsupport::ScopedEnvVar cacheHere("XDG_CACHE_HOME", QFile::encodeName(c.cache));
        const QString socket = platform::LocalChannel::socketPath(QLatin1String(CInstanceChecker::Name));
        ASSERT_TRUE(socket.startsWith(deep)) << socket.toStdString();
        ASSERT_GE(QFile::encodeName(socket).size(), 108);
        serveALaterStartAndEnd();
    }
}

// A first start with no node asks for an account by itself once it is up; the open
// dialog holds neither the exit (the last window's close) nor a second start's
// hand-over.
TEST_F(ProgramLife, TheFirstRunAsksForAnAccountWithoutHoldingTheProgram)
{
    const char* offered = "CTvnShellViewNode::OfferFirstAccount(): no node yet, the account dialog opens";
    QProcess* first = startFirst();
    qint64 pid = first->processId();
    ASSERT_TRUE(logged(offered));
    ASSERT_TRUE(frameRegistered());
    ASSERT_TRUE(platform::WindowRegistry::post(QStringLiteral("VelmoraMainFrameClass"), QString(),
                                               platform::ChannelMessage{platform::WM_CLOSE, 0, 0, {}}));
    int code = -2;
    ASSERT_TRUE(ends(first, code)) << "the account dialog held the exit";
    EXPECT_EQ(code, 0);
    EXPECT_EQ(countOf(pid, "CFenwoldApp::ExitInstance() invoked..."), 1);

    first = startFirst();
    pid = first->processId();
    ASSERT_TRUE(logged(offered, 2));
    forward({});
    EXPECT_TRUE(logged("command 32868, node kind 0")) << "the hand-over waited for the dialog";
    ::kill(pid_t(pid), SIGTERM);
    ASSERT_TRUE(ends(first, code));
    EXPECT_EQ(code, 0);
}

} // namespace
