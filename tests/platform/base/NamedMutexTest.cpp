#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "support/DiagnosticsCapture.h"
#include "support/TestHelpers.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::NamedMutex;
using platform::NamedMutexLocker;

namespace {

// A child process that takes the mutex, then waits to be killed (or exits while
// holding it when `exitWhileHolding`).
pid_t spawnHolder(const QString& name, bool exitWhileHolding)
{
    return testsupport::forkHolder(
        [name] {
            // Never released: the child ends holding it.
            static NamedMutex* mutex = new NamedMutex(name);
            return mutex->lock(2000ms);
        },
        exitWhileHolding);
}

// Points the cache folder (and with it the runtime folder) below a regular file
// for its lifetime, or until restore(): no lock file can be made.
class NoRuntimeFolder {
public:
    NoRuntimeFolder() : m_saved(qgetenv("XDG_CACHE_HOME"))
    {
        const QByteArray blocker = qgetenv("VELMORA_TEST_SANDBOX") + "/not-a-folder";
        QFile file(QString::fromUtf8(blocker));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        qputenv("XDG_CACHE_HOME", blocker + "/cache");
    }
    ~NoRuntimeFolder() { restore(); }
    void restore() { qputenv("XDG_CACHE_HOME", m_saved); }

private:
    QByteArray m_saved;
};

} // namespace

TEST(NamedMutex, RecursiveForOwnerWhileOtherThreadsWait)
{
    NamedMutex mutex(QStringLiteral("TestRecursive"));
    ASSERT_TRUE(mutex.lock());
    ASSERT_TRUE(mutex.lock(0ms));

    std::atomic<int> otherResult{-1};
    std::thread([&] { otherResult = NamedMutex(QStringLiteral("TestRecursive")).lock(20ms) ? 1 : 0; }).join();
    EXPECT_EQ(otherResult, 0) << "another thread must wait while the owner holds it";

    mutex.unlock();
    std::thread([&] { otherResult = NamedMutex(QStringLiteral("TestRecursive")).lock(20ms) ? 1 : 0; }).join();
    EXPECT_EQ(otherResult, 0) << "one unlock of two locks must keep it held";

    mutex.unlock();
    std::thread([&] {
        NamedMutex other(QStringLiteral("TestRecursive"));
        otherResult = other.lock(200ms) ? 1 : 0;
        if (otherResult == 1)
            other.unlock();
    }).join();
    EXPECT_EQ(otherResult, 1);
}

TEST(NamedMutex, WaitingThreadGetsItWhenReleased)
{
    NamedMutex mutex(QStringLiteral("TestHandOver"));
    ASSERT_TRUE(mutex.lock());
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        NamedMutex same(QStringLiteral("TestHandOver"));
        NamedMutexLocker lock(same, 5000ms);
        acquired = lock.locked();
    });
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(acquired);
    mutex.unlock();
    waiter.join();
    EXPECT_TRUE(acquired);
}

TEST(NamedMutex, ExcludesOtherProcessesAndIsReleasedWhenHolderIsKilled)
{
    const QString name = QStringLiteral("TestCrossProcess");
    const pid_t holder = spawnHolder(name, false);
    ASSERT_GT(holder, 0);

    NamedMutex mutex(name);
    EXPECT_FALSE(mutex.lock(50ms)) << "held by the child process";

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    ASSERT_TRUE(mutex.lock(60000ms)) << "the kernel releases the lock of a dead holder";
    mutex.unlock();
}

TEST(NamedMutex, ChildThatExitsHoldingItDoesNotBlock)
{
    const QString name = QStringLiteral("TestExitHolding");
    const pid_t holder = spawnHolder(name, true);
    ASSERT_GT(holder, 0);
    ::waitpid(holder, nullptr, 0);

    NamedMutex mutex(name);
    EXPECT_TRUE(mutex.lock(60000ms));
    mutex.unlock();
}

TEST(NamedMutex, UnlockByNonOwnerIsIgnored)
{
    NamedMutex mutex(QStringLiteral("TestNonOwner"));
    ASSERT_TRUE(mutex.lock());
    std::thread([&] { NamedMutex(QStringLiteral("TestNonOwner")).unlock(); }).join();
    std::atomic<bool> got{true};
    std::thread([&] { got = NamedMutex(QStringLiteral("TestNonOwner")).lock(20ms); }).join();
    EXPECT_FALSE(got);
    mutex.unlock();
}

TEST(NamedMutex, FailsCleanlyWhenTheRuntimeFolderCannotExist)
{
    NoRuntimeFolder noFolder;
    NamedMutex mutex(QStringLiteral("TestNoFolder"));
    EXPECT_FALSE(mutex.lock(10ms));
    std::atomic<bool> got{false};
    noFolder.restore();
    std::thread([&] {
        NamedMutex other(QStringLiteral("TestNoFolder"));
        got = other.lock(100ms);
        if (got)
            other.unlock();
    }).join();
    EXPECT_TRUE(got) << "a failed lock must not leave the in-process side claimed";
}

// A lock folder or lock file that cannot be used is reported once per name, as an
// error naming the mutex; a wait that only timed out reports nothing.
TEST(NamedMutex, AnUnusableLockIsReportedOncePerName)
{
    testsupport::DiagnosticsCapture diagnostics;

    // Held by another thread: a time-out, not an unusable lock.
    NamedMutex held(QStringLiteral("TestHeldElsewhere"));
    ASSERT_TRUE(held.lock());
    std::thread([] { EXPECT_FALSE(NamedMutex(QStringLiteral("TestHeldElsewhere")).lock(10ms)); }).join();
    held.unlock();
    EXPECT_TRUE(diagnostics.errors().isEmpty());

    // The lock file's place is taken by a folder.
    const QString runtime = platform::Paths::runtimeDir();
    ASSERT_FALSE(runtime.isEmpty());
    ASSERT_TRUE(QDir(runtime).mkpath(QStringLiteral("TestLockIsAFolder.lock")));
    NamedMutex folderLock(QStringLiteral("TestLockIsAFolder"));
    EXPECT_FALSE(folderLock.lock(10ms));
    EXPECT_FALSE(folderLock.lock());

    // No runtime folder at all.
    {
        NoRuntimeFolder noFolder;
        NamedMutex mutex(QStringLiteral("TestNoFolderReported"));
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(mutex.lock(10ms));
    }
    QDir(runtime).rmdir(QStringLiteral("TestLockIsAFolder.lock"));

    const QStringList errors = diagnostics.errors();
    ASSERT_EQ(errors.size(), 2) << errors.join(u'\n').toStdString();
    EXPECT_TRUE(errors[0].contains(QStringLiteral("\"TestLockIsAFolder\"")));
    EXPECT_TRUE(errors[0].contains(QStringLiteral("TestLockIsAFolder.lock")));
    EXPECT_TRUE(errors[1].contains(QStringLiteral("\"TestNoFolderReported\"")));
    EXPECT_TRUE(diagnostics.warnings().isEmpty());
}

namespace {

// A lock file as another process sees it: whether a lock on it can be taken now.
bool lockableByAnother(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// A cache folder of the test's own (the runtime folder below it), for its lifetime.
class OwnCacheFolder {
public:
    OwnCacheFolder()
        : m_cache(qgetenv("VELMORA_TEST_SANDBOX") + "/cache-of-"
                  + QByteArray(::testing::UnitTest::GetInstance()->current_test_info()->name())),
          m_env("XDG_CACHE_HOME", m_cache)
    {
    }
    QString cache() const { return QFile::decodeName(m_cache); }
    QString runtime() const { return cache() + QStringLiteral("/Velmora/run"); }

private:
    QByteArray m_cache;
    testsupport::ScopedEnvVar m_env;
};

} // namespace

// The runtime folder is walked from / once: later takings go through the folder
// held, wherever its path leads now (here: through a regular file).
TEST(NamedMutex, IsTakenThroughTheRuntimeFolderHeldNotItsPath)
{
    OwnCacheFolder own;
    NamedMutex mutex(QStringLiteral("TestHeldFolder"));
    ASSERT_TRUE(mutex.lock(1000ms));
    mutex.unlock();

    const QString moved = own.cache() + QStringLiteral("/moved");
    ASSERT_TRUE(QDir().rename(own.cache() + QStringLiteral("/Velmora"), moved));
    QFile blocker(own.cache() + QStringLiteral("/Velmora"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    std::atomic<int> taken{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            NamedMutex same(QStringLiteral("TestHeldFolder"));
            for (int i = 0; i < 25; ++i) {
                if (same.lock(5000ms)) {
                    ++taken;
                    same.unlock();
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(taken, 100);

    // The file locked is the one in the folder held.
    const QString lockPath = moved + QStringLiteral("/run/TestHeldFolder.lock");
    ASSERT_TRUE(mutex.lock(1000ms));
    EXPECT_FALSE(lockableByAnother(lockPath));
    mutex.unlock();
    EXPECT_TRUE(lockableByAnother(lockPath));
}

// What another process locks is the file at the lock's name: a lock file removed,
// or its whole runtime folder removed, is made again and locked there.
TEST(NamedMutex, ALockFileOrRuntimeFolderRemovedIsMadeAgain)
{
    OwnCacheFolder own;
    const QString lockPath = own.runtime() + QStringLiteral("/TestRemoved.lock");
    const struct {
        const char* name;
        std::function<bool()> remove;
    } cases[] = {
        {"the lock file", [&] { return QFile::remove(lockPath); }},
        {"the runtime folder", [&] { return QDir(own.runtime()).removeRecursively(); }},
    };
    NamedMutex mutex(QStringLiteral("TestRemoved"));
    for (const auto& c : cases) {
        ASSERT_TRUE(mutex.lock(1000ms)) << c.name;
        mutex.unlock();
        ASSERT_TRUE(c.remove()) << c.name;
        ASSERT_TRUE(mutex.lock(1000ms)) << c.name;
        EXPECT_FALSE(lockableByAnother(lockPath)) << c.name;
        mutex.unlock();
        EXPECT_TRUE(lockableByAnother(lockPath)) << c.name;
    }
}

// A child made by fork() after its parent took the mutex excludes its parent: it
// locks a file description of its own.
TEST(NamedMutex, AForkedChildExcludesItsParent)
{
    const QString name = QStringLiteral("TestForkedAfterUse");
    NamedMutex mutex(name);
    ASSERT_TRUE(mutex.lock(1000ms));
    mutex.unlock();
    const pid_t holder = testsupport::forkHolder([name] {
        static NamedMutex* inChild = new NamedMutex(name);
        return inChild->lock(2000ms);
    });
    ASSERT_GT(holder, 0);
    {
        testsupport::KilledAtEnd killed(holder);
        EXPECT_FALSE(mutex.lock(50ms)) << "held by the child process";
    }
    ASSERT_TRUE(mutex.lock(60000ms));
    mutex.unlock();
}
