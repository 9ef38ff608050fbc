// How the Velmora program ends on a termination signal whatever it shows: windows,
// an error box waiting for an answer, its update question.
#include "app/application/ProgramLife.h"

#include <csignal>

namespace {

using namespace std::chrono_literals;
using apptest::ProgramLife;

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

} // namespace
