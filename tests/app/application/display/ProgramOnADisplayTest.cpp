// The Velmora program on a virtual display with a window manager: one signal ends
// it under the box that refuses an update package (and a process under a box over
// a modal dialog without parent), that box waits quietly for its answer, and a
// program whose display goes away ends soundly, also while it works against the
// sample service.
#include "app/application/HandOverRecord.h"
#include "app/application/ProgramLife.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNodeList.h"
#include "platform/Event.h"
#include "platform/StoppableThread.h"
#include "support/FakeDiskApi.h"
#include "support/SampleService.h"
#include "support/SanitizerReports.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"
#include "support/fake/FakePushServer.h"
#include "support/fake/FakeSampleService.h"

#include <QElapsedTimer>

#include <algorithm>
#include <functional>
#include <memory>

#include <csignal>
#include <cstdio>

namespace {

using namespace std::chrono_literals;
using apptest::ProgramLife;
using apptest::UpdatesRefusalBox;
using apptest::processorSeconds;

// Where the Disk web API answers the client-options request.
const QByteArray kOemInfoPath = "/tvapi/service/getOemInfo/";
// The program's log once its threads ended at the process's end.
const QByteArray kThreadsEnded = "every thread ended before the process's end";

// Under the refusal box, one signal still ends the program through its shutdown, in
// seconds (held, it ran on for minutes or for good). How long the same program
// takes to end with nothing waiting is printed beside: a busy machine slows both.
TEST_F(ProgramLife, OneSignalEndsTheProgramUnderTheUpdatesRefusalBox)
{
    UpdatesRefusalBox scene;
    QString why;
    if (!scene.setUp(m_env, path(QStringLiteral("no-bus")), why))
        VELMORA_SKIP_WITHOUT_DISPLAY(why);
    const qint64 plain = plainEndingTime();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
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

// The sample service in this process (the Disk web API with the sample account,
// the server API, the push server), so the test sees and holds what the program
// asks of it.
struct SampleServiceHere {
    // The fakes go before the server: its thread ends first.
    ~SampleServiceHere() { server.stop(); }

    // The settings that point the program at this service.
    void pointAtIt(QProcessEnvironment& env) const
    {
        const QString origin = QStringLiteral("127.0.0.1:%1").arg(server.port());
        env.insert(QStringLiteral("VELMORA_DISK_API_HOST"), origin);
        env.insert(QStringLiteral("VELMORA_DISK_API_KEY"), QString::fromLatin1(api.apiKey()));
        env.insert(QStringLiteral("VELMORA_SERVER_API_HOST"), QString::fromLatin1(sample.serverApiHost()));
        env.insert(QStringLiteral("VELMORA_PUSH_HOST"), QString::fromLatin1(push.pushHost()));
        env.insert(QStringLiteral("VELMORA_PUSH_PORT"), QString::number(push.linePort()));
        env.insert(QStringLiteral("VELMORA_ACCOUNT_HOST"), QStringLiteral("127.0.0.1:9"));
        env.insert(QStringLiteral("VELMORA_NOTIFY_HOST"), QStringLiteral("127.0.0.1:9"));
        env.insert(QStringLiteral("VELMORA_CA_FILE"), testsupport::TestCertificates::instance().caFile);
    }
    // Whether the program asked for the listing of `folder` (a held one included).
    bool listed(const QString& folder) const
    {
        for (const testsupport::FakeRequest& request : server.requests()) {
            if (request.path == testsupport::FakeDiskFiles::ListPath
                && testsupport::FakeWebApi::queryItems(request).value(QStringLiteral("path")) == folder)
                return true;
        }
        return false;
    }

    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::FakeDiskTransfer transfer{api, files};
    testsupport::FakeSampleService sample{server, api, files, transfer};
    testsupport::FakePushServer push;
};

// A program working against the sample service (its push monitor, the offline
// cache's walk after the monitor connected, the online manager's client-options
// request, the update check) whose display goes away is ended by the window
// system's library: every thread ends at that stop, whatever it waits in, before
// exit-time destruction begins. Each moment is reached through what the program
// asks of the service: the push monitor waiting for the answer to its registration
// on the line server; the push monitor connected, with its registration server
// silent from then on (the unregistration after the stop is never answered); the
// walk between two folders (a listing answered once the display is gone); the walk
// in a listing never answered; the client-options request never answered; the
// folder view's listing, an asynchronous request of the GUI thread, waiting for its
// answer and waiting for the service itself (its connection's handshake unanswered
// while the service's thread is held, as a stopped service leaves it), answered
// only once the program's threads ended, during its exit-time destruction: the
// process's end ends it, says so once and waits for its thread; the update check's
// download of the version profile never answered. A broken pipe (a write into the
// connection of the display that went) ends nothing.
TEST_F(ProgramLife, AProgramWorkingAgainstTheServiceEndsEveryThreadWhenItsDisplayGoes)
{
    const QString held = QStringLiteral("/Photos/");
    // A folder the walk never lists: only the folder view asks for it.
    const QString viewed = QStringLiteral("/Viewed/");
    struct Moment {
        const char* name;
        // Arranges the service (and the program's settings) before the program starts.
        std::function<void(SampleServiceHere&)> arrange;
        // Whether the program has reached the moment.
        std::function<bool(SampleServiceHere&)> reached;
        // Changes the service once the moment came (may be empty).
        std::function<void(SampleServiceHere&)> then;
        // The program's switches (none: it opens on the node list).
        QStringList arguments = {};
        // The held answer goes out once the program's log shows its threads ended,
        // so that it comes while the program's exit-time destruction runs.
        bool answerAtTheEnd = false;
    };
    const auto asked = [](SampleServiceHere& service, const QByteArray& path) {
        for (const testsupport::FakeRequest& request : service.server.requests()) {
            if (request.path == path)
                return true;
        }
        return false;
    };
    platform::Event released(platform::Event::ManualReset);
    // The service holds its answer to the listing of `folder` until released: its
    // thread waits in the handler, so it answers nothing else meanwhile.
    const auto holding = [&](const QString& folder) {
        return [&, folder](SampleServiceHere& service) {
            const auto list = service.api.operation(testsupport::FakeDiskFiles::ListPath);
            service.api.addOperation(testsupport::FakeDiskFiles::ListPath,
                                     [&, folder, list](const testsupport::FakeRequest& request) {
                                         if (testsupport::FakeWebApi::queryItems(request).value(QStringLiteral("path")) == folder)
                                             released.wait(testsupport::kEventWait);
                                         return list(request);
                                     });
        };
    };
    // The folder view shows the online disk's `viewed` folder (the program's
    // switches, or a later start's).
    // The program of the moment under way.
    qint64 running = 0;
    const QStringList showViewed{QStringLiteral("/tvnnode"), QStringLiteral("/shortcut"),
                                 QStringLiteral("DISK_") + QString::fromUtf8(sample::Login) + QLatin1Char(':') + viewed};
    const Moment moments[] = {
        {"the push monitor waits for its registration's answer",
         [](SampleServiceHere& service) { service.push.setRegistAnswer({}); },
         [](SampleServiceHere& service) { return service.push.waitForRegist(0); }, {}},
        {"the push monitor's unregistration after the stop is never answered", {},
         [](SampleServiceHere& service) { return service.push.waitForRegist(0); },
         [](SampleServiceHere& service) {
             service.push.https().reply("POST", "/register", testsupport::FakeResponse::stalled());
         }},
        {"the walk goes on to its next folder", holding(held), [&](SampleServiceHere& service) { return service.listed(held); },
         {}},
        {"the walk waits in a listing",
         [&](SampleServiceHere& service) { service.files.scriptListing(held, {testsupport::FakeResponse::stalled()}); },
         [&](SampleServiceHere& service) { return service.listed(held); }, {}},
        {"the online manager waits for the client options",
         [](SampleServiceHere& service) {
             service.server.reply("GET", kOemInfoPath, testsupport::FakeResponse::stalled());
         },
         [&](SampleServiceHere& service) { return asked(service, kOemInfoPath); }, {}},
        {"the folder view waits for its listing's answer", holding(viewed),
         [&](SampleServiceHere& service) { return service.listed(viewed); }, {}, showViewed, true},
        {"the folder view waits for the service", holding(held),
         [&](SampleServiceHere& service) { return service.listed(held); },
         [&](SampleServiceHere&) {
             forward(showViewed);
             // Sent by this moment's program (an earlier moment's sent it too).
             EXPECT_TRUE(testsupport::eventually(
                 [&] { return countOf(running, "getList/?path=/Viewed/&mode=hidden\" invoked") == 1; }, 60s));
         },
         {}, true},
        {"the update check waits for the version profile",
         [this](SampleServiceHere& service) {
             m_env.insert(QStringLiteral("VELMORA_UPDATE_HOST"), QStringLiteral("127.0.0.1:%1").arg(service.server.port()));
             service.server.reply("GET", "/VelmoraVersion.ini", testsupport::FakeResponse::stalled());
         },
         [&](SampleServiceHere& service) { return asked(service, "/VelmoraVersion.ini"); }, {}},
    };
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));
    for (const Moment& moment : moments) {
        SCOPED_TRACE(moment.name);
        released.reset();
        auto display = std::make_unique<testsupport::VirtualDisplay>();
        VELMORA_SKIP_WITHOUT_DISPLAY(display->unavailable());
        m_env.insert(QStringLiteral("DISPLAY"), display->name());
        SampleServiceHere service;
        service.push.addAccount(QString::fromUtf8(sample::Login), QString::fromUtf8(sample::Password));
        service.pointAtIt(m_env);
        m_env.insert(QStringLiteral("VELMORA_UPDATE_HOST"), QStringLiteral("127.0.0.1:9"));
        if (moment.arrange)
            moment.arrange(service);
        {
            // This service's sample nodes in the program's database, their passwords
            // under its key.
            testsupport::ScopedEnvVar data("XDG_DATA_HOME", path(QStringLiteral("data")).toUtf8());
            testsupport::ScopedEnvVar config("XDG_CONFIG_HOME", path(QStringLiteral("config")).toUtf8());
            CSQLiteCom::ReleaseInstance();
            CTvnNodeList nodes(true);
            for (const auto& node : sample::MakeNodes(service.server.origin(),
                                                      QStringLiteral("http://") + QString::fromLatin1(service.sample.serverApiHost()))) {
                nodes.RemoveNode(node->GetTitle()); // an earlier moment's
                ASSERT_TRUE(nodes.AddNode(node));
            }
        }
        CSQLiteCom::ReleaseInstance();
        QProcess* program = start(moment.arguments);
        ASSERT_TRUE(testsupport::eventually(listening, 60s));
        const qint64 pid = program->processId();
        running = pid;
        ASSERT_TRUE(testsupport::eventually([&] { return moment.reached(service); }, 60s)) << "the moment never came";
        if (moment.then)
            moment.then(service);
        // A write into the X connection once the display is gone, as comes now and
        // then, fails with a broken pipe: the program goes on to its own end.
        ::kill(pid_t(pid), SIGPIPE);
        display.reset();
        if (moment.answerAtTheEnd) {
            EXPECT_TRUE(testsupport::eventually([&] { return countOf(pid, kThreadsEnded) == 1; }, 60s));
        }
        released.set();
        int code = -2;
        ASSERT_TRUE(ends(program, code)) << "the program ran on without its display";
        EXPECT_EQ(code, 1) << "ended by signal " << (code < 0 ? program->exitCode() : 0);
        const QStringList reports = testsupport::SanitizerReports::take();
        EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
        // Neither at the process's end nor at an owner's stop.
        EXPECT_EQ(countOf(pid, "left running"), 0);
        if (moment.answerAtTheEnd) {
            // The listing ended at the process's end: said once, as no failure.
            QByteArrayList told;
            for (const QByteArray& line : linesOf(pid)) {
                if (line.contains("path=/Viewed/") && !line.contains("invoked..."))
                    told.append(line);
            }
            EXPECT_EQ(told.size(), 1) << told.join('\n').toStdString();
            for (const QByteArray& line : told)
                EXPECT_TRUE(line.contains("LVL:INFO]") && line.contains(" ended at the stop")) << line.toStdString();
        }
    }
}

// What the window thread waits on while its service says nothing.
enum class Wait { AccountCheck, SharedFolderLookup, HandOver };
// How the program is ended meanwhile.
enum class End { DisplayGone, Sigterm };

class WindowThreadWaits : public ProgramLife, public ::testing::WithParamInterface<std::tuple<Wait, End>> {};

// A request the window thread waits on, its service silent: the account dialog's
// online check, the shared folder dialog's redirect lookup (its fallback, the
// default shared-folder host, is the silent service too) and the start's account
// hand-over, before the event loop runs. When the display goes or SIGTERM comes,
// the program ends within the stop time-out: the request says once, at INFO, that
// it ended at the stop; nothing is an ERROR, no caller says it failed, and nothing
// more is asked of the service.
TEST_P(WindowThreadWaits, ARequestTheWindowThreadWaitsOnEndsWithTheProgram)
{
    const auto [wait, end] = GetParam();
    auto display = std::make_unique<testsupport::VirtualDisplay>();
    VELMORA_SKIP_WITHOUT_DISPLAY(display->unavailable());
    const qint64 plain = plainEndingTime();
    // The web APIs over TLS and the server API over plain HTTP, silent but for the
    // client options.
    testsupport::FakeServer secure(testsupport::FakeServer::Tls::TestCa);
    testsupport::FakeServer plainHttp;
    secure.reply("GET", kOemInfoPath, testsupport::FakeResponse::text(404, {}));
    for (testsupport::FakeServer* server : {&secure, &plainHttp})
        server->setCatchAll([](const testsupport::FakeRequest&) { return testsupport::FakeResponse::stalled(); });
    const QString secureHost = QStringLiteral("127.0.0.1:%1").arg(secure.port());
    const QString plainHost = QStringLiteral("127.0.0.1:%1").arg(plainHttp.port());
    m_env.insert(QStringLiteral("VELMORA_DISK_API_HOST"), secureHost);
    m_env.insert(QStringLiteral("VELMORA_ACCOUNT_HOST"), secureHost);
    m_env.insert(QStringLiteral("VELMORA_SERVER_API_HOST"), plainHost);
    m_env.insert(QStringLiteral("VELMORA_SHARED_FOLDER_HOST"), plainHost);
    m_env.insert(QStringLiteral("VELMORA_NOTIFY_HOST"), QStringLiteral("127.0.0.1:9"));
    m_env.insert(QStringLiteral("VELMORA_PUSH_HOST"), QStringLiteral("127.0.0.1:9"));
    m_env.insert(QStringLiteral("VELMORA_CA_FILE"), testsupport::TestCertificates::instance().caFile);
    m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    m_env.insert(QStringLiteral("DISPLAY"), display->name());
    m_env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + path(QStringLiteral("no-bus")));

    // The requests of the wait (the client options aside).
    const auto asked = [&] {
        int count = 0;
        for (const testsupport::FakeServer* server : {&secure, &plainHttp}) {
            for (const testsupport::FakeRequest& request : server->requests())
                count += request.path == kOemInfoPath ? 0 : 1;
        }
        return count;
    };
    // The program's window titled `title`, once it shows.
    const auto window = [&](qint64 pid, const QString& title) {
        QString found;
        testsupport::eventually(
            [&] {
                found = display->windows(pid, title).value(0);
                if (!found.isEmpty())
                    return true;
                QThread::msleep(100);
                return false;
            },
            60s);
        return found;
    };
    // Fills the focused dialog's fields one after the other and saves (Return).
    const auto fill = [&](const QString& dialog, const QStringList& fields) {
        for (const QString& text : fields) {
            ASSERT_TRUE(display->type(dialog, text));
            ASSERT_TRUE(display->press(dialog, QStringLiteral("Tab")));
        }
        ASSERT_TRUE(display->press(dialog, QStringLiteral("Return")));
    };
    // The first run's account dialog is up, and the update check and the client
    // options' request it started have been refused (their lines come before the
    // wait's).
    const auto offered = [&] {
        return logged("CTvnShellViewNode::OfferFirstAccount(): no node yet, the account dialog opens") &&
               logged("CDlgUpdater::OnCheckFinish() invoked with 0") &&
               logged("_GET_PROPERTY(): IServerXMLHTTPRequest2Ptr::send() failed with status: \"404\"");
    };
    platform::SharedMemory block(QStringLiteral("CExchangeAccountInfo_MMF_5"));
    QProcess* program = nullptr;
    // The first run's account dialog.
    QString account;
    if (wait == Wait::HandOver) {
        ASSERT_TRUE(apptest::writeHandOverRecord(block, QStringLiteral("ann@example.org"), QStringLiteral("Secret-1")));
        program = start({QStringLiteral("/eai"), block.name()});
    } else {
        program = start({});
        ASSERT_TRUE(offered());
        account = window(program->processId(), QStringLiteral("Add Account"));
        ASSERT_FALSE(account.isEmpty()) << "no account dialog";
    }
    const qint64 pid = program->processId();
    if (wait == Wait::AccountCheck)
        fill(account, {QStringLiteral("ann@example.org"), QStringLiteral("Secret-1")});
    if (wait == Wait::SharedFolderLookup) {
        ASSERT_TRUE(display->press(account, QStringLiteral("Escape")));
        ASSERT_TRUE(testsupport::eventually([&] { return display->windows(pid, QStringLiteral("Add Account")).isEmpty(); },
                                            60s));
        // The node list's row that adds a shared folder, found by typing its name.
        const QString frame = window(pid, QStringLiteral("Velmora"));
        ASSERT_FALSE(frame.isEmpty()) << "no node list";
        ASSERT_TRUE(display->type(frame, QStringLiteral("Add S")));
        ASSERT_TRUE(display->press(frame, QStringLiteral("Return")));
        const QString dialog = window(pid, QStringLiteral("Add Shared Folder Configuration"));
        ASSERT_FALSE(dialog.isEmpty()) << "no shared folder dialog";
        fill(dialog, {QStringLiteral("node/Documents"), QStringLiteral("ann"), QStringLiteral("Secret-1")});
    }
    ASSERT_TRUE(testsupport::eventually([&] { return asked() == 1; }, 60s)) << "the wait never came";
    // What the program says from the wait on (the update check before it is refused).
    const qsizetype said = linesOf(pid).size();
    const auto count = [&](const QByteArray& text) {
        const QList<QByteArray> lines = linesOf(pid).mid(said);
        return std::count_if(lines.begin(), lines.end(), [&](const QByteArray& line) { return line.contains(text); });
    };
    QElapsedTimer ending;
    if (end == End::DisplayGone) {
        display.reset();
        ending.start();
    } else {
        ending.start();
        ::kill(pid_t(pid), SIGTERM);
    }
    int code = -2;
    ASSERT_TRUE(ends(program, code)) << "the program ran on";
    const qint64 took = ending.elapsed();
    std::printf("the program ended in %lld ms, with nothing waiting in %lld ms\n", static_cast<long long>(took),
                static_cast<long long>(plain));
    EXPECT_LT(took, platform::StoppableThread::DefaultStopTimeout.count() + plain);
    EXPECT_EQ(code, end == End::DisplayGone ? 1 : 0);
    const QStringList reports = testsupport::SanitizerReports::take();
    EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').toStdString();
    EXPECT_EQ(asked(), 1) << "asked after the end";
    const std::string all = linesOf(pid).mid(said).join('\n').toStdString();
    // A transfer's request says it as its own abort.
    const QByteArray stopLine = wait == Wait::AccountCheck ? "IsAborted() returned TRUE." : " ended at the stop";
    EXPECT_EQ(count(stopLine), 1) << all;
    EXPECT_EQ(count("IsAborted() returned TRUE.") + count(" ended at the stop"), 1) << all;
    EXPECT_EQ(count("LVL:ERROR]"), 0) << all;
    EXPECT_EQ(count("failed"), 0) << all;
    EXPECT_EQ(count("using default proxy"), 0) << all;
}

std::string waitName(const ::testing::TestParamInfo<WindowThreadWaits::ParamType>& info)
{
    static const char* const waits[] = {"AccountCheck", "SharedFolderLookup", "HandOver"};
    static const char* const ends[] = {"DisplayGone", "Sigterm"};
    return std::string(waits[int(std::get<0>(info.param))]) + ends[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(, WindowThreadWaits,
                         ::testing::Combine(::testing::Values(Wait::AccountCheck, Wait::SharedFolderLookup, Wait::HandOver),
                                            ::testing::Values(End::DisplayGone, End::Sigterm)),
                         waitName);

} // namespace
