/*
 * Starts programs, lists processes and waits on a run with a time limit, checking each result from
 * outside. Arguments are followed into a helper that writes them to a file, so quoting or shell
 * expansion on the way would show. The test process serves as the known entry for the listing and
 * open-file checks.
 */
#include "platform/Processes.h"
#include "support/StubProgram.h"
#include "support/TestHelpers.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <unistd.h>

using platform::Processes;
using testsupport::argvDumpProgram;
using testsupport::waitForExit;

namespace {

TEST(Processes, SpawnPassesArgumentsUntouched)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QFileInfo(argvDumpProgram()).isExecutable()) << "build the ArgvDump target";
    const QString dump = dir.path() + "/argv.txt";
    // The helper inherits this variable and writes its arguments to the file it names. It must be
    // set before the spawn and stay set until the helper has exited.
    qputenv("VELMORA_ARGV_DUMP", QFile::encodeName(dump));

    // A shell would split, expand or run several of these. The empty string must arrive too, as an
    // argument of its own.
    const QStringList args = {"plain", "two words", "$(touch PWNED)", "`id`", "a;b|c&d", "'\"", "", "-x", "%f"};
    qint64 pid = 0;
    ASSERT_TRUE(Processes::spawn(argvDumpProgram(), args, &pid, dir.path()));
    EXPECT_GT(pid, 0);
    ASSERT_TRUE(waitForExit(pid));
    qunsetenv("VELMORA_ARGV_DUMP");

    QFile file(dump);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // One argument per line with a closing newline, so the empty argument shows up as a blank line
    // between the quotes and -x.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), args.join('\n') + "\n");
    // The program's working folder is this one, so a shell running the touch would have left the
    // file here.
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/PWNED"));
}

TEST(Processes, SpawnFailures)
{
    // Starting from -1 shows that a failed spawn itself sets the id to 0.
    qint64 pid = -1;
    EXPECT_FALSE(Processes::spawn(QString(), {}, &pid));
    EXPECT_EQ(pid, 0);
    pid = -1;
    EXPECT_FALSE(Processes::spawn("/nonexistent/velmora-no-such-program", {"x"}, &pid));
    EXPECT_EQ(pid, 0);
    EXPECT_FALSE(Processes::spawn("velmora-no-such-program-in-path", {}, nullptr));
}

TEST(Processes, SpawnDoubleReplacesTheRealStart)
{
    QString program;
    QStringList arguments;
    {
        // The double is in force only while this object lives. The captured strings are declared
        // outside the block so that they can be checked after it ends.
        platform::ScopedSpawner spawner([&](const QString& p, const QStringList& a, qint64* pid) {
            program = p;
            arguments = a;
            *pid = 4242;
            return true;
        });
        qint64 pid = 0;
        EXPECT_TRUE(Processes::spawn("/nonexistent/editor", {"file one"}, &pid));
        EXPECT_EQ(pid, 4242);
    }
    EXPECT_EQ(program, "/nonexistent/editor");
    EXPECT_EQ(arguments, QStringList{"file one"});
    // The real start is back: the program does not exist.
    EXPECT_FALSE(Processes::spawn("/nonexistent/editor", {}, nullptr));
}

TEST(Processes, ListsProcessesAndTheirOpenFiles)
{
    const qint64 self = ::getpid();
    const auto all = Processes::list();
    const auto me = std::find_if(all.begin(), all.end(), [&](const Processes::Info& i) { return i.pid == self; });
    ASSERT_NE(me, all.end());
    // The listed path has its links resolved, so the expected one is made canonical before
    // comparing.
    EXPECT_EQ(me->executable, QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath());
    EXPECT_FALSE(me->name.isEmpty());

    QTemporaryDir dir;
    QFile held(dir.path() + "/held.txt");
    ASSERT_TRUE(held.open(QIODevice::WriteOnly));
    QStringList files = Processes::openFiles(self);
    EXPECT_TRUE(files.contains(QFileInfo(held.fileName()).canonicalFilePath()));
    // Loaded libraries count as open files (the updater looks for them).
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [](const QString& f) { return f.contains("libVelmoraCore"); }));
    // removeDuplicates returns how many entries it dropped, so 0 means that each path was listed
    // once.
    EXPECT_EQ(files.removeDuplicates(), 0);

    EXPECT_TRUE(Processes::isRunning(self));
    EXPECT_FALSE(Processes::isRunning(0));
    EXPECT_FALSE(Processes::isRunning(-5));
    EXPECT_TRUE(Processes::openFiles(0).isEmpty());
}

} // namespace

TEST(Processes, RunGivesTheExitStatusOrLeavesALongRunnerRunning)
{
    using Outcome = platform::Processes::RunOutcome;
    testsupport::StubProgram stub(QStringLiteral("velmora-stub-run"), 3);
    int status = 0;
    // Arguments go as they are: no shell reads them.
    const QStringList arguments{QStringLiteral("a b"), QStringLiteral("$(touch x)"), QStringLiteral("-x")};
    EXPECT_EQ(Processes::run(QStringLiteral("velmora-stub-run"), arguments, std::chrono::seconds(30), &status),
              Outcome::Exited);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(stub.arguments(), arguments);

    // The status still holds 3 from the run before, so the -1 below shows that a failed start
    // overwrites it.
    EXPECT_EQ(Processes::run(QStringLiteral("velmora-no-such-program"), {}, std::chrono::seconds(30), &status),
              Outcome::NotStarted);
    EXPECT_EQ(status, -1);

    // This stub outlasts the 50 ms limit, so run must come back with Running instead of waiting
    // for the exit.
    testsupport::StubProgram sleeper(QStringLiteral("velmora-stub-sleeper"), 0, 5);
    EXPECT_EQ(Processes::run(QStringLiteral("velmora-stub-sleeper"), {}, std::chrono::milliseconds(50), &status),
              Outcome::Running);
}
