#include "platform/Clock.h"
#include "platform/Paths.h"
#include "support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using platform::Paths;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

using EnvOverride = testsupport::ScopedEnvVar;

} // namespace

TEST(Paths, FoldersFollowXdgAndArePrivate)
{
    const QString home = QString::fromLocal8Bit(qgetenv("HOME"));
    struct Case {
        QString actual;
        QString expected;
    } cases[] = {
        {Paths::dataDir(), home + "/.local/share/Velmora"},
        {Paths::configDir(), home + "/.config/Velmora"},
        {Paths::tempDir(), home + "/.cache/Velmora/tmp"},
        {Paths::runtimeDir(), home + "/.cache/Velmora/run"}, // no XDG_RUNTIME_DIR, as in CI
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
        EXPECT_TRUE(QFileInfo(c.actual).isDir()) << c.actual.toStdString();
        EXPECT_EQ(modeOf(c.actual), 0700u) << c.actual.toStdString();
    }
}

// With a umask that takes nothing away, every folder the program makes for its
// folders (the base folders' parents included) is its owner's alone. The umask
// belongs to the whole process: the check runs in a child of its own.
TEST(Paths, FoldersMadeWithAnOpenUmaskAreTheOwnersAlone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const QString home = QString::fromLocal8Bit(qgetenv("VELMORA_TEST_SANDBOX")) + "/open-umask-home";
    const auto madeFolders = [&home] {
        qputenv("HOME", QFile::encodeName(home));
        for (const char* variable : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
            qunsetenv(variable);
        ::umask(0);
        if (!QDir().mkdir(home) || Paths::dataDir().isEmpty() || Paths::configDir().isEmpty() ||
            Paths::tempDir().isEmpty() || Paths::runtimeDir().isEmpty() ||
            !Paths::makePath(home + "/.local/share/applications/deep"))
            std::_Exit(2);
        int open = 0;
        for (const char* below : {"/.local", "/.local/share", "/.local/share/Velmora", "/.config", "/.config/Velmora",
                                  "/.cache", "/.cache/Velmora", "/.cache/Velmora/tmp", "/.cache/Velmora/run",
                                  "/.local/share/applications", "/.local/share/applications/deep"}) {
            const mode_t mode = modeOf(home + QLatin1String(below));
            if (mode != 0700) {
                std::fprintf(stderr, "%s: %o\n", below, unsigned(mode));
                ++open;
            }
        }
        std::_Exit(open == 0 ? 0 : 1);
    };
    EXPECT_EXIT(madeFolders(), ::testing::ExitedWithCode(0), "");
}

// Two test programs running at once, or two runs of the suite, share no folder.
TEST(Paths, EveryPerUserFolderOfATestProgramIsItsOwn)
{
    const QString sandbox = QString::fromLocal8Bit(qgetenv("VELMORA_TEST_SANDBOX"));
    ASSERT_FALSE(sandbox.isEmpty());
    for (const QString& folder : {QDir::homePath(), QDir::tempPath(), Paths::dataDir(), Paths::configDir(),
                                  Paths::tempDir(), Paths::runtimeDir()}) {
        EXPECT_TRUE(folder.startsWith(sandbox + QLatin1Char('/'))) << folder.toStdString();
    }
}

TEST(Paths, RuntimeFolderUsesXdgRuntimeDirWhenSet)
{
    const QByteArray runtime = qgetenv("VELMORA_TEST_SANDBOX") + "/runtime";
    QDir().mkpath(QString::fromLocal8Bit(runtime));
    EnvOverride env("XDG_RUNTIME_DIR", runtime);
    EXPECT_EQ(Paths::runtimeDir(), QString::fromLocal8Bit(runtime) + "/Velmora");
}

TEST(Paths, OpenFolderIsTightenedAndAFileInTheWayIsRefused)
{
    const QString open = QString::fromLocal8Bit(qgetenv("VELMORA_TEST_SANDBOX")) + "/open";
    ASSERT_TRUE(QDir().mkpath(open));
    ::chmod(QFile::encodeName(open).constData(), 0777);
    EXPECT_TRUE(Paths::ensurePrivateDir(open));
    EXPECT_EQ(modeOf(open), 0700u);

    const QString file = open + "/file";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    EXPECT_FALSE(Paths::ensurePrivateDir(file));
    EXPECT_FALSE(Paths::ensurePrivateDir(file + "/below")) << "a path through a regular file";
    EXPECT_FALSE(Paths::ensurePrivateDir(QString()));

    EnvOverride env("XDG_DATA_HOME", QFile::encodeName(file));
    EXPECT_TRUE(Paths::dataDir().isEmpty());
}

// The product's cache folder an earlier release left open to others' writes
// (made under umask 000): another user could put their own folder at the name of
// the temporary folder inside. It is made private again when it is the person's
// own, else the temporary folder is refused and named as unusable.
TEST(Paths, AnOpenCacheFolderOfTheProductIsMadePrivateOrRefused)
{
    const QByteArray cache = qgetenv("VELMORA_TEST_SANDBOX") + "/open-cache";
    const QString product = QString::fromLocal8Bit(cache) + "/Velmora";
    ASSERT_TRUE(QDir().mkpath(product + "/tmp"));
    EnvOverride env("XDG_CACHE_HOME", cache);
    for (const bool others : {false, true}) {
        if (others && ::geteuid() != 0)
            continue; // only root can give the folder to another user
        ASSERT_EQ(::chmod(QFile::encodeName(product).constData(), 0777), 0);
        ASSERT_EQ(::chown(QFile::encodeName(product).constData(), others ? 4242 : ::geteuid(), ::getegid()), 0);
        const QString temp = Paths::tempDir();
        const platform::FileDescriptor held = Paths::holdTempDir();
        if (others) {
            EXPECT_TRUE(temp.isEmpty());
            EXPECT_FALSE(held.valid());
            EXPECT_EQ(Paths::unusableFolder(), product + "/tmp");
            EXPECT_EQ(modeOf(product), 0777u) << "another user's folder is left as it is";
        } else {
            EXPECT_EQ(temp, product + "/tmp");
            EXPECT_TRUE(held.valid());
            EXPECT_EQ(modeOf(product), 0700u);
        }
    }
    ::chown(QFile::encodeName(product).constData(), ::geteuid(), ::getegid());
}

// A runtime folder that cannot be used gives way to the user's own private one;
// the session's runtime folder itself is never made.
TEST(Paths, UnusableRuntimeFolderFallsBackToThePrivateOne)
{
    const QString sandbox = QString::fromLocal8Bit(qgetenv("VELMORA_TEST_SANDBOX"));
    const QString fallback = QString::fromLocal8Bit(qgetenv("HOME")) + "/.cache/Velmora/run";
    const QString shared = sandbox + "/shared";
    ASSERT_TRUE(QDir().mkpath(shared));
    ::chmod(QFile::encodeName(shared).constData(), 01777);
    const QString fileInTheWay = sandbox + "/runtime-file";
    {
        QFile f(fileInTheWay);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Another user's entry in a shared folder: a file here; a folder of another
    // owner where this test may give one away.
    {
        QFile f(shared + "/Velmora");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString otherOwner = sandbox + "/shared-other";
    bool haveOtherOwner = false;
    if (::geteuid() == 0) {
        ASSERT_TRUE(QDir().mkpath(otherOwner + "/Velmora"));
        ::chmod(QFile::encodeName(otherOwner).constData(), 01777);
        haveOtherOwner = ::chown(QFile::encodeName(otherOwner + "/Velmora").constData(), 65534, 65534) == 0;
    }
    const QString missing = sandbox + "/no-such-runtime";
    for (const QString& given : {missing, fileInTheWay, shared, QString(otherOwner)}) {
        if (given == otherOwner && !haveOtherOwner)
            continue;
        SCOPED_TRACE(given.toStdString());
        EnvOverride env("XDG_RUNTIME_DIR", QFile::encodeName(given));
        EXPECT_EQ(Paths::runtimeDir(), fallback);
        EXPECT_EQ(modeOf(fallback), 0700u);
        EXPECT_TRUE(Paths::unusableFolder().isEmpty());
    }
    EXPECT_FALSE(QFileInfo::exists(missing));
}

// The folder that cannot be used is named, the first of data, configuration,
// temporary and runtime.
TEST(Paths, TheFirstUnusableFolderIsNamed)
{
    EXPECT_TRUE(Paths::unusableFolder().isEmpty());
    const QString sandbox = QString::fromLocal8Bit(qgetenv("VELMORA_TEST_SANDBOX"));
    const QString file = sandbox + "/home-file";
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    {
        // A home that is a regular file: every folder below it fails, data first.
        EnvOverride home("HOME", QFile::encodeName(file));
        EnvOverride data("XDG_DATA_HOME", std::nullopt);
        EnvOverride config("XDG_CONFIG_HOME", std::nullopt);
        EnvOverride cache("XDG_CACHE_HOME", std::nullopt);
        EXPECT_EQ(Paths::unusableFolder(), file + "/.local/share/Velmora");
    }
    {
        EnvOverride cache("XDG_CACHE_HOME", QFile::encodeName(file));
        EXPECT_EQ(Paths::unusableFolder(), file + "/Velmora/tmp");
    }
}

TEST(Clock, ManualClockMovesOnlyWhenToldAndSkipsSleeps)
{
    const QDateTime start(QDate(2026, 3, 29), QTime(0, 59, 59), Qt::UTC);
    platform::ManualClock clock(start, 100);
    platform::ScopedClock scope(clock);

    EXPECT_EQ(platform::Clock::instance().now(), start);
    platform::Clock::instance().sleep(10s);
    EXPECT_EQ(platform::Clock::instance().now(), start.addSecs(10));
    EXPECT_EQ(clock.slept(), 10s);
    EXPECT_EQ(platform::Clock::instance().timeout(60000ms), 600ms);
}

TEST(Clock, SystemClockIsBackAfterScope)
{
    {
        platform::ManualClock clock(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC));
        platform::ScopedClock scope(clock);
    }
    EXPECT_LT(qAbs(platform::Clock::instance().now().secsTo(QDateTime::currentDateTimeUtc())), 5);
    EXPECT_EQ(platform::Clock::instance().timeout(60000ms), 60000ms);
}

TEST(LocalZone, PinnedZoneGivesWallClockOfThatDate)
{
    platform::ScopedLocalZone berlin("Europe/Berlin");
    struct Case {
        QDateTime utc;
        QTime local;
    } cases[] = {
        {QDateTime(QDate(2026, 1, 15), QTime(12, 0), Qt::UTC), QTime(13, 0)}, // winter, +1
        {QDateTime(QDate(2026, 7, 15), QTime(12, 0), Qt::UTC), QTime(14, 0)}, // summer, +2
        {QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC), QTime(3, 0)},   // the switch itself
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::LocalZone::toLocal(c.utc).time(), c.local) << c.utc.toString(Qt::ISODate).toStdString();

    platform::ManualClock clock(QDateTime(QDate(2026, 7, 15), QTime(22, 30), Qt::UTC));
    platform::ScopedClock scope(clock);
    EXPECT_EQ(platform::LocalZone::now().date(), QDate(2026, 7, 16));
}
