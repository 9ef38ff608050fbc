// The Velmora program started as real processes: each test gives its processes a
// sandbox of their own (XDG folders, runtime folder, offscreen platform), so tests
// running in parallel never meet as instances of each other.
#include "ProgramSandbox.h"
#include "support/TestHelpers.h"

#include "app/application/InstanceChecker.h"
#include "platform/LocalChannel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

namespace {

using namespace std::chrono_literals;

using SingleInstance = apptest::ProgramSandbox;

TEST_F(SingleInstance, SecondStartForwardsItsSwitchesAndExits)
{
    QProcess* first = start({QStringLiteral("/silent")});
    ASSERT_TRUE(testsupport::eventually(listening, 60s));

    // ends() stores the exit code, or -1 after a crash, so a remaining -2 means that it stored
    // nothing.
    int code = -2;
    // "-shortcut" has a dash where other calls use a slash: the log line expected below shows that
    // both forms are understood.
    QProcess* second = start({QStringLiteral("/tvnnode"), QStringLiteral("-shortcut"), QStringLiteral("DISK_x:/a b/")});
    ASSERT_TRUE(ends(second, code));
    EXPECT_EQ(code, 0);
    // The second process's exit does not tell when the first instance handles the request, so its
    // log is polled.
    EXPECT_TRUE(testsupport::eventually([&] {
        return log().contains("CFenwoldApp::OnForwardedRequest(): command 32869, node kind 1, address \"DISK_x:/a b/\"");
    }, 60s));

    // A start without switches is forwarded too: command 32868 with kind 0 and an empty address,
    // against 32869 with kind 1 for the shortcut above.
    QProcess* third = start({});
    ASSERT_TRUE(ends(third, code));
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(testsupport::eventually([&] {
        return log().contains("CFenwoldApp::OnForwardedRequest(): command 32868, node kind 0, address \"\"");
    }, 60s));
    // log() joins the session logs of all processes in this sandbox, so a line written by a
    // forwarding process is found here as well.
    EXPECT_TRUE(log().contains("CFenwoldApp::InitInstance(): CInstanceChecker::PreviousInstanceRunning() returned TRUE."));

    // An invalid command line never reaches the first instance (it stops at its
    // error box, which nobody answers here).
    QProcess* invalid = start({QStringLiteral("/home/ann/file.txt")});
    EXPECT_TRUE(testsupport::eventually([&] {
        return log().contains("CFenwoldApp::InitInstance(): Invalid command line argument!");
    }, 60s));
    // Nobody closes the error box, so this process has to be killed before its absence from the
    // first instance's log is checked.
    invalid->kill();
    invalid->waitForFinished(20000);
    EXPECT_FALSE(log().contains("command 32868, node kind 0, address \"/home"));

    ::kill(pid_t(first->processId()), SIGTERM);
    // SIGTERM leads to an orderly end: exit code 0 rather than the -1 of a crash, and the receiver
    // is gone afterwards.
    ASSERT_TRUE(ends(first, code));
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(listening());
}

TEST_F(SingleInstance, KilledFirstInstanceBlocksNothing)
{
    QProcess* first = start({QStringLiteral("/silent")});
    ASSERT_TRUE(testsupport::eventually(listening, 60s));
    first->kill(); // SIGKILL: the lock file and the socket stay behind
    first->waitForFinished(20000);
    // Both paths are worked out in this process, yet they name the sandbox's files, because
    // SetUp() set XDG_RUNTIME_DIR here too.
    EXPECT_TRUE(QFile::exists(CInstanceChecker::LockFilePath()));
    EXPECT_TRUE(QFile::exists(platform::LocalChannel::socketPath(QLatin1String(CInstanceChecker::Name))));

    QProcess* next = start({QStringLiteral("/silent")});
    ASSERT_TRUE(testsupport::eventually(listening, 60s));
    // Still running means that this start took over as first instance; a start that forwards
    // exits, as the next one shows.
    EXPECT_EQ(next->state(), QProcess::Running);

    int code = -2;
    QProcess* second = start({});
    ASSERT_TRUE(ends(second, code));
    EXPECT_EQ(code, 0);
    // Nothing was forwarded to the killed instance, so this line in the joined logs can only come
    // from its successor.
    EXPECT_TRUE(testsupport::eventually([&] { return log().contains("command 32868"); }, 60s));
    ::kill(pid_t(next->processId()), SIGTERM);
    ASSERT_TRUE(ends(next, code));
    EXPECT_EQ(code, 0);
}

TEST_F(SingleInstance, TwoSimultaneousStartsGiveOneFirstInstance)
{
    // No wait stands between the two starts: they are meant to race for the lock.
    QProcess* a = start({QStringLiteral("/silent")});
    QProcess* b = start({QStringLiteral("/silent")});
    // One forwards to the other and exits; the other stays.
    ASSERT_TRUE(testsupport::pumpUntil([&] {
        // QProcess notices an exit only while this process handles events or waits on it, so a
        // loop that merely read state() would see no change.
        return a->state() == QProcess::NotRunning || b->state() == QProcess::NotRunning;
    }, 60s));
    // Either one may win. Had both ended, `a` would be taken as the ended one and the Running
    // check on `b` below would fail.
    QProcess* ended = a->state() == QProcess::NotRunning ? a : b;
    QProcess* running = ended == a ? b : a;
    int code = -2;
    ASSERT_TRUE(ends(ended, code));
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(testsupport::eventually(listening, 60s));
    EXPECT_EQ(running->state(), QProcess::Running);
    ::kill(pid_t(running->processId()), SIGTERM);
    ASSERT_TRUE(ends(running, code));
    EXPECT_EQ(code, 0);
}

TEST_F(SingleInstance, OnlyALiveLockHolderIsAPreviousInstance)
{
    // Another process holds the lock (and never listens).
    const pid_t holder = testsupport::forkHolder([] {
        // The descriptor is left open: an flock() lock lasts as long as the open file, so killing
        // the holder is what frees it. LOCK_NB makes a taken lock an error at once instead of a
        // hang.
        const int fd = ::open(QFile::encodeName(CInstanceChecker::LockFilePath()).constData(), O_RDWR | O_CREAT, 0600);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    ASSERT_GT(holder, 0);
    {
        CInstanceChecker checker;
        EXPECT_TRUE(checker.PreviousInstanceRunning());
        EXPECT_FALSE(checker.IsFirstInstance());
        // Nobody listens: the forward gives up once its patience is spent.
        EXPECT_EQ(checker.ActivatePreviousInstance(QString(), 0, 100ms), CInstanceChecker::Forward::Failed);
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // The lock file is still there, but nobody holds its lock any more: the lock decides, not the
    // file's existence.
    CInstanceChecker checker;
    EXPECT_FALSE(checker.PreviousInstanceRunning());
    EXPECT_TRUE(checker.IsFirstInstance());
    EXPECT_TRUE(checker.TrackFirstInstanceRunning());
    EXPECT_TRUE(listening());
    // A second checker of this process sees the first one's lock.
    CInstanceChecker second;
    // flock() ties a lock to the opened file and not to the process, so a second opening conflicts
    // even within one process.
    EXPECT_TRUE(second.PreviousInstanceRunning());
}

TEST_F(SingleInstance, UnusableRuntimeFolderRunsAlone)
{
    // A regular file where a parent folder is needed makes every attempt to create a folder below
    // it fail, even for root, whom missing permissions would not stop.
    QFile plain(QDir(m_dir.path()).filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    // Neither the session's runtime folder nor the private one can be made.
    testsupport::ScopedEnvVar runtime("XDG_RUNTIME_DIR", (plain.fileName() + QStringLiteral("/run")).toUtf8());
    testsupport::ScopedEnvVar cache("XDG_CACHE_HOME", (plain.fileName() + QStringLiteral("/cache")).toUtf8());
    CInstanceChecker checker;
    EXPECT_FALSE(checker.PreviousInstanceRunning());
    // Without a usable lock both answers are false, so "no previous instance" must not be read as
    // "this is the first instance".
    EXPECT_FALSE(checker.IsFirstInstance());
    EXPECT_FALSE(checker.TrackFirstInstanceRunning());
}

TEST(InstanceRecord, EncodeDecode)
{
    // The fields are command, address and node kind. The "ä" checks that characters beyond ASCII
    // survive the trip.
    CInstanceChecker::Request request{32869, QStringLiteral("DISK_ann:/ä b/"), 1};
    const auto decoded = MainProgramRequest::Decode(MainProgramRequest::Encode(request));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->address, request.address);
    EXPECT_EQ(decoded->nodeKind, 1);
    // A long address is cut to 259 characters.
    request.address = QString(300, QLatin1Char('a'));
    // Of the 300 characters 259 arrive: a long address is shortened, and the request is still
    // accepted.
    EXPECT_EQ(MainProgramRequest::Decode(MainProgramRequest::Encode(request))->address.size(), 259);

    // Each message from here on starts out valid and has one thing wrong, so a refusal can be put
    // down to that one thing.
    platform::ChannelMessage bad = MainProgramRequest::Encode({32869, QStringLiteral("k:/"), 1});
    bad.message = 0x8000;
    EXPECT_FALSE(MainProgramRequest::Decode(bad));
    // Encode() packs an unknown kind or command without complaint; the check lies with Decode(),
    // on the receiving side.
    bad = MainProgramRequest::Encode({32869, QStringLiteral("k:/"), 4});
    EXPECT_FALSE(MainProgramRequest::Decode(bad));
    bad = MainProgramRequest::Encode({12345, QStringLiteral("k:/"), 1});
    EXPECT_FALSE(MainProgramRequest::Decode(bad));
    bad = MainProgramRequest::Encode({32869, QStringLiteral("k:/"), 1});
    bad.data = QByteArray("\xff\xfe", 2);
    EXPECT_FALSE(MainProgramRequest::Decode(bad));
    // An empty address is valid with command 32868: it is the request that a start without
    // switches sends.
    const auto newWindow = MainProgramRequest::Decode(MainProgramRequest::Encode({32868, QString(), 0}));
    ASSERT_TRUE(newWindow);
    EXPECT_EQ(newWindow->command, 32868);
}

} // namespace
