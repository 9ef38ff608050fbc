// Entry point of every test program: each process gets its own home, XDG and
// temporary folders inside a temporary directory, so no test touches the user's
// files and no two test programs meet in a file, socket, lock or record (the
// runtime folder falls back to one below the private cache folder), and a Qt
// application object for event loops and the platform plug-in. A test fails on a
// sanitizer report of a program it started (SanitizerReports.h). A program whose
// tests passed with some skipped ends with its own code, so CTest shows the skip.
#include "core/foundation/SQLiteCom.h"
#include "support/SanitizerReports.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Also in tests/CMakeLists.txt (SKIP_RETURN_CODE).
constexpr int SkippedExitCode = 77;

// A program run as one shard of its tests (tests/CMakeLists.txt) has chosen them
// once its run starts: the test programs it starts in turn (itself again, in
// another role) run all they are asked to.
class ShardOfThisProgramOnly : public ::testing::EmptyTestEventListener {
    void OnTestProgramStart(const ::testing::UnitTest&) override
    {
        unsetenv("GTEST_TOTAL_SHARDS");
        unsetenv("GTEST_SHARD_INDEX");
    }
};

// The sandbox, removed when its process ends: after the objects of static storage
// and the exit handlers (of the libraries too), which may still write below it (a
// database's lock file at its release), and by its bytes (a test's name that is no
// UTF-8 stays otherwise).
char s_sandbox[PATH_MAX];
pid_t s_sandboxOwner = 0;

int openUp(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_D)
        ::chmod(path, 0700);
    return 0;
}

int removeEntry(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_DP || type == FTW_DNR)
        ::rmdir(path);
    else
        ::unlink(path);
    return 0;
}

__attribute__((destructor)) void removeSandbox()
{
    // A forked child that ends through exit() leaves its parent's sandbox alone.
    if (::getpid() != s_sandboxOwner)
        return;
    ::nftw(s_sandbox, openUp, 16, FTW_PHYS);
    ::nftw(s_sandbox, removeEntry, 16, FTW_PHYS | FTW_DEPTH);
}

} // namespace

int main(int argc, char** argv)
{
    // A short name: local sockets live below it and their paths are bounded.
    QTemporaryDir sandbox(QDir::tempPath() + QStringLiteral("/vt-XXXXXX"));
    if (!sandbox.isValid())
        return 2;
    sandbox.setAutoRemove(false);
    const QByteArray made = QFile::encodeName(sandbox.path());
    if (made.size() >= PATH_MAX)
        return 2;
    std::memcpy(s_sandbox, made.constData(), size_t(made.size()) + 1);
    s_sandboxOwner = ::getpid();
    if (!QDir(sandbox.path()).mkdir(QStringLiteral("tmp")))
        return 2;
    const QByteArray root = sandbox.path().toUtf8();
    // QDir::temp() and QTemporaryDir follow TMPDIR. Other users may pass through
    // (not list) the sandbox and its temporary folder: servers the tests start
    // under their own account (Apache's workers) reach the folders made for them.
    setenv("TMPDIR", (root + "/tmp").constData(), 1);
    if (::chmod(root.constData(), 0711) != 0 || ::chmod((root + "/tmp").constData(), 0711) != 0)
        return 2;
    setenv("HOME", (root + "/home").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/home/.local/share").constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/home/.config").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/home/.cache").constData(), 1);
    unsetenv("XDG_RUNTIME_DIR");
    setenv("VELMORA_TEST_SANDBOX", root.constData(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Where the test programs and the programs they start as second processes live.
    setenv("VELMORA_TEST_BIN", VELMORA_TEST_BIN_DIR, 0);
    // The sanitizer reports of the programs the tests start.
    if (!testsupport::SanitizerReports::watch(QString::fromUtf8(root + "/sanitizer-reports")))
        return 2;

    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new ShardOfThisProgramOnly);
    ::testing::UnitTest::GetInstance()->listeners().Append(testsupport::SanitizerReports::failingListener());
    int result = RUN_ALL_TESTS();
    // A program that outlived the test that started it.
    for (const QString& line : testsupport::SanitizerReports::take()) {
        std::fprintf(stderr, "a program started by these tests reported a fault after its test:\n%s\n", qPrintable(line));
        result = 1;
    }
    // The database object is the core library's own: it is released (its lock file
    // taken once more) at that library's end, after the sandbox is gone.
    CSQLiteCom::ReleaseInstance();
    // A program that passed with a test skipped says so: CTest shows it skipped
    // (SKIP_RETURN_CODE), not passed.
    if (result == 0 && ::testing::UnitTest::GetInstance()->skipped_test_count() > 0)
        result = SkippedExitCode;
    return result;
}
