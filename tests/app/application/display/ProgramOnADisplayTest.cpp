// The Velmora program on a virtual display with a window manager: one signal ends
// it under the box that refuses an update package (and a process under a box over
// a modal dialog without parent), that box waits quietly for its answer, and a
// program whose display goes away ends soundly.
#include "app/application/ProgramLife.h"
#include "support/SanitizerReports.h"

#include <QElapsedTimer>

#include <memory>

#include <csignal>
#include <cstdio>

namespace {

using namespace std::chrono_literals;
using apptest::ProgramLife;
using apptest::UpdatesRefusalBox;
using apptest::processorSeconds;

// Under the refusal box, one signal still ends the program through its shutdown, in
// seconds (held, it ran on for minutes or for good). How long the same program
// takes to end with nothing waiting is printed beside: a busy machine slows both.
TEST_F(ProgramLife, OneSignalEndsTheProgramUnderTheUpdatesRefusalBox)
{
    UpdatesRefusalBox scene;
    QString why;
    if (!scene.setUp(m_env, path(QStringLiteral("no-bus")), why))
        VELMORA_SKIP_WITHOUT_DISPLAY(why);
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
    VELMORA_SKIP_WITHOUT_DISPLAY(display.unavailable());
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
        VELMORA_SKIP_WITHOUT_DISPLAY(why);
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

// A program whose display goes away is ended by the window system's library
// (exit(1) from Xlib's or Qt's handler of the broken connection) while its threads
// wait: they are stopped and awaited before exit-time destruction begins, so none
// reaches a destroyed object (a sanitizer report of the program fails the round).
// The display goes at a different moment of the program's life in each round.
TEST_F(ProgramLife, AProgramWhoseDisplayGoesAwayStopsItsThreadsBeforeItEnds)
{
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        auto display = std::make_unique<testsupport::VirtualDisplay>();
        VELMORA_SKIP_WITHOUT_DISPLAY(display->unavailable());
        m_env.insert(QStringLiteral("DISPLAY"), display->name());
        QProcess* program = startFirst();
        const qint64 pid = program->processId();
        ASSERT_TRUE(frameRegistered());
        QThread::msleep(150 * round);
        display.reset();
        int code = -2;
        ASSERT_TRUE(ends(program, code)) << "the program ran on without its display";
        EXPECT_EQ(code, 1);
        const QStringList reports = testsupport::SanitizerReports::take();
        EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
        EXPECT_EQ(countOf(pid, "did not end before the process ended"), 0);
    }
}

} // namespace
