// The Velmora program as a process: it ends when the last window closes where the
// desktop shows no notification icon, refuses to start where its folders cannot be
// used, finds its first instance through unusable and deep runtime folders, and
// asks for an account on its first run without being held by the dialog.
#include "app/application/ProgramLife.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpServer>

#include <optional>

#include <csignal>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using apptest::ProgramLife;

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
