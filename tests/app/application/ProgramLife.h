// The Velmora program as a process, each test in a sandbox of its own: starting it,
// handing it later starts' requests, ending it, and reading what it logged. On a
// virtual display, the scene of an update package the program refuses.
#pragma once

#include "app/application/ProgramSandbox.h"

#include "platform/Processes.h"
#include "platform/WindowMessage.h"
#include "platform/WindowRegistry.h"
#include "support/FakeServer.h"
#include "support/FakeUpdateServer.h"
#include "support/TestCertificates.h"
#include "support/VirtualDisplay.h"

#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <cstdio>
#include <functional>

#include <csignal>
#include <unistd.h>

namespace apptest {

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
inline double processorSeconds(qint64 pid)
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

class ProgramLife : public ProgramSandbox {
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

} // namespace apptest
