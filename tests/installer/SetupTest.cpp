#include "installer/setup/VelmoraSetup.h"
#include "support/SmallDisk.h"
#include "support/UpdatePackage.h"

#include "updater/shared/InstallLayout.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testsupport::fileMode;
using testsupport::readFileOrEmpty;
using testsupport::writeFile;

// A home folder and program trees of several releases to install into it.
class SetupSandbox {
public:
    QString home() const { return m_root.filePath("home"); }
    QString installRoot() const { return home() + "/.local/opt/Velmora"; }
    QString dataHome() const { return home() + "/.local/share"; }
    QString current() const { return QFile::symLinkTarget(installRoot() + "/current"); }
    QString entry() const { return dataHome() + "/applications/net.velmora.Velmora.desktop"; }

    // A tree of release `version` (the profile as the build writes it).
    QString tree(const QString& version)
    {
        const QString tree = m_root.filePath("tree-" + version);
        writeFile(tree + "/VelmoraVersion.ini", "; profile\n[VersionInfo]\nCurrentVersion=" + version.toUtf8() +
                                                "\n[UpdateServerInfo]\nVersionUrl=https://u/v.ini\n");
        testsupport::writeExecutable(tree + "/Velmora", "#!/bin/sh\necho " + version.toUtf8() + "\n");
        writeFile(tree + "/libVelmoraCore.so", "library " + version.toUtf8());
        writeFile(tree + "/share/icons/velmora.svg", "<svg/>");
        return tree;
    }

    VelmoraSetup::Options options(const QString& source) const
    {
        return {source.toStdString(), home().toStdString(), dataHome().toStdString(), -1, {}, {}};
    }

    int install(const QString& version) { return VelmoraSetup::Run(options(tree(version))); }

    // Starts the setup program copied into `tree`, with this home.
    bool startSetup(QProcess& setup, const QString& tree) const
    {
        if (!QFile::copy(qEnvironmentVariable("VELMORA_TEST_BIN") + "/setupX64", tree + "/setupX64"))
            return false;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home());
        environment.insert("XDG_DATA_HOME", dataHome());
        setup.setProcessEnvironment(environment);
        setup.start(tree + "/setupX64", {});
        return setup.waitForStarted();
    }

    QStringList versions() const
    {
        return QDir(installRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    }
    QStringList hidden() const
    {
        return QDir(installRoot()).entryList({".*"}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private:
    QTemporaryDir m_root;
};

TEST(Setup, InstallsTheTreeAsAVersionAndSwitchesTheLink)
{
    SetupSandbox box;
    const QString tree = box.tree("1.0");
    QFile::link("libVelmoraCore.so", tree + "/libVelmoraCore.so.1");
    QFile::link("../../etc/passwd", tree + "/climbing");
    QFile::link("/etc/passwd", tree + "/absolute");
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + "/fifo").constData(), 0600), 0);

    ASSERT_EQ(VelmoraSetup::Run(box.options(tree)), 0);
    EXPECT_EQ(QFileInfo(box.installRoot() + "/current").symLinkTarget(), box.installRoot() + "/1.0");
    EXPECT_EQ(QFile::symLinkTarget(box.installRoot() + "/current"), box.installRoot() + "/1.0");
    const QString installed = box.installRoot() + "/current";
    EXPECT_EQ(readFileOrEmpty(installed + "/libVelmoraCore.so"), "library 1.0");
    EXPECT_EQ(fileMode(installed + "/Velmora"), 0755u);
    EXPECT_EQ(fileMode(installed + "/libVelmoraCore.so"), 0644u);
    EXPECT_EQ(fileMode(box.installRoot() + "/1.0"), 0755u);
    EXPECT_TRUE(QFileInfo(installed + "/libVelmoraCore.so.1").isSymLink());
    for (const char* left : {"/climbing", "/absolute", "/fifo"})
        EXPECT_FALSE(QFileInfo(installed + left).exists() || QFileInfo(installed + left).isSymLink()) << left;
    EXPECT_EQ(box.hidden(), QStringList{".lock"}); // no staging folder or spare link left

    const QByteArray entry = readFileOrEmpty(box.entry());
    EXPECT_TRUE(entry.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(entry.contains("\nExec=\"" + QFile::encodeName(box.installRoot()) + "/current/Velmora\"\n"));
    EXPECT_TRUE(entry.contains("\nIcon=" + QFile::encodeName(box.installRoot()) + "/current/share/icons/velmora.svg\n"));
    EXPECT_TRUE(entry.contains("\nType=Application\n"));
}

TEST(Setup, KeepsThePreviousVersionAndRemovesOlderOnes)
{
    SetupSandbox box;
    ASSERT_EQ(box.install("1.0"), 0);
    ASSERT_EQ(box.install("2.0"), 0);
    EXPECT_EQ(box.versions(), (QStringList{"1.0", "2.0"}));
    EXPECT_EQ(QFileInfo(box.current()).fileName(), "2.0");
    ASSERT_EQ(box.install("3.0"), 0);
    EXPECT_EQ(box.versions(), (QStringList{"2.0", "3.0"}));
    // The same release again goes into a folder of its own: the running one stays whole.
    ASSERT_EQ(box.install("3.0"), 0);
    EXPECT_EQ(box.versions(), (QStringList{"3.0", "3.0-1"}));
    EXPECT_EQ(QFileInfo(box.current()).fileName(), "3.0-1");
    EXPECT_EQ(box.hidden(), QStringList{".lock"});
}

TEST(Setup, RefusesATreeWithoutAUsableReleaseAndChangesNothing)
{
    SetupSandbox box;
    ASSERT_EQ(box.install("1.0"), 0);
    for (const char* version : {"", "../x", "a/b", "current", ".hidden", "-x", "a b", "1.0\x01"}) {
        EXPECT_EQ(box.install(version), install::kInstallFailure) << version;
        EXPECT_EQ(QFileInfo(box.current()).fileName(), "1.0") << version;
        EXPECT_EQ(box.versions(), QStringList{"1.0"}) << version;
    }
    QTemporaryDir empty;
    EXPECT_EQ(VelmoraSetup::Run(box.options(empty.path())), install::kInstallFailure);
    EXPECT_EQ(VelmoraSetup::Run(box.options(empty.filePath("missing"))), install::kInstallFailure);
}

TEST(Setup, AHomeThatCannotHoldTheInstallationFails)
{
    SetupSandbox box;
    QTemporaryDir other;
    writeFile(other.filePath("file"), "x");
    VelmoraSetup::Options options = box.options(box.tree("1.0"));
    options.home = other.filePath("file").toStdString(); // below a regular file
    EXPECT_EQ(VelmoraSetup::Run(options), install::kInstallFailure);
}

TEST(Setup, WhatADeadSetupLeftIsRemovedByTheNext)
{
    SetupSandbox box;
    ASSERT_EQ(box.install("1.0"), 0);
    // pid 0 never lives: a setup that died; this process lives.
    writeFile(box.installRoot() + "/.staging-999999999-abc/Velmora", "half");
    writeFile(box.installRoot() + QStringLiteral("/.staging-%1-abc/Velmora").arg(::getpid()), "in progress");
    QFile::link("1.0", box.installRoot() + "/.current-999999999");
    ASSERT_EQ(box.install("2.0"), 0);
    EXPECT_EQ(box.hidden(), (QStringList{".lock", QStringLiteral(".staging-%1-abc").arg(::getpid())}));
}

// The real setup program, ended while it holds a finished copy but cannot switch
// the link (the test holds the installation's lock): the old version stays.
TEST(Setup, ASetupEndedHalfWayLeavesTheOldVersion)
{
    SetupSandbox box;
    ASSERT_EQ(box.install("1.0"), 0);
    const QString tree = box.tree("2.0");

    const int lock = ::open(QFile::encodeName(box.installRoot() + "/.lock").constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    QProcess setup;
    ASSERT_TRUE(box.startSetup(setup, tree));
    // Its staging folder appears; the setup cannot go past the lock.
    const auto staging = [&] { return box.hidden().filter(".staging-").size(); };
    QDeadlineTimer deadline(60000);
    while (staging() == 0 && !deadline.hasExpired())
        QThread::msleep(5);
    ASSERT_EQ(staging(), 1);
    setup.kill();
    ASSERT_TRUE(setup.waitForFinished());
    ::close(lock);

    EXPECT_EQ(QFileInfo(box.current()).fileName(), "1.0");
    EXPECT_EQ(readFileOrEmpty(box.installRoot() + "/current/libVelmoraCore.so"), "library 1.0");
    // The next setup completes and clears what the ended one left.
    ASSERT_EQ(box.install("2.0"), 0);
    EXPECT_EQ(QFileInfo(box.current()).fileName(), "2.0");
    EXPECT_EQ(box.hidden(), QStringList{".lock"});
}

// The setup program on a full disk says so (not "Input/output error") and leaves
// no staging folder behind.
TEST(Setup, AFullDiskSaysSo)
{
    SetupSandbox box;
    const QString tree = box.tree("1.0");
    writeFile(tree + "/libVelmoraCore.so", QByteArray(1 << 20, 'c'));
    testsupport::SmallDisk disk(box.home() + "/.local/opt", 256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();

    QProcess setup;
    ASSERT_TRUE(box.startSetup(setup, tree));
    ASSERT_TRUE(setup.waitForFinished(60000));
    EXPECT_EQ(setup.exitCode(), install::kInstallFailure);
    const QString told = QString::fromLocal8Bit(setup.readAllStandardError());
    EXPECT_TRUE(told.contains("cannot copy the program tree: " + QString::fromLocal8Bit(std::strerror(ENOSPC))))
        << told.toStdString();
    EXPECT_EQ(box.hidden().filter(".staging-"), QStringList());
    EXPECT_TRUE(box.versions().isEmpty());
}

TEST(Setup, WritesTheMenuEntrysTextsEscaped)
{
    const std::pair<const char*, const char*> exec[] = {
        {"/home/a/.local/opt/Velmora/current/Velmora", "\"/home/a/.local/opt/Velmora/current/Velmora\""},
        {"/home/a b/V", "\"/home/a b/V\""},
        {"/home/a\"b/V", "\"/home/a\\\\\"b/V\""},
        {"/home/$HOME`x`/V", "\"/home/\\\\$HOME\\\\`x\\\\`/V\""},
        {"/home/a\\b/V", "\"/home/a\\\\\\\\b/V\""},
        {"/home/100%/V", "\"/home/100%%/V\""},
    };
    for (const auto& [path, want] : exec)
        EXPECT_EQ(VelmoraSetup::ExecArgument(path).value_or("<none>"), want) << path;
    EXPECT_FALSE(VelmoraSetup::ExecArgument("/home/a\nb/V"));
    EXPECT_FALSE(VelmoraSetup::ExecArgument(""));
}

TEST(Setup, ReadsTheReleaseFromTheProfile)
{
    QTemporaryDir dir;
    const std::pair<QByteArray, std::optional<std::string>> cases[] = {
        {"[VersionInfo]\nCurrentVersion=1.2.3\n", "1.2.3"},
        {"; c\r\n[VersionInfo]\r\nCurrentVersion = 2.0 \r\n", "2.0"},
        {"[UpdateServerInfo]\nCurrentVersion=9\n[VersionInfo]\nOther=1\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        writeFile(dir.filePath("VelmoraVersion.ini"), text);
        EXPECT_EQ(VelmoraSetup::ReadVersion(dir.filePath("VelmoraVersion.ini").toStdString()), want) << text.constData();
    }
    EXPECT_FALSE(VelmoraSetup::ReadVersion(dir.filePath("missing").toStdString()));
}

} // namespace

namespace {

// Another tree put at the program tree's name once the setup holds it: what is
// installed is the tree it held, read and copied through its descriptor.
TEST(Setup, InstallsTheTreeItHoldsWhateverIsPutAtItsName)
{
    SetupSandbox box;
    const QString tree = box.tree("1.0");
    const QString other = box.tree("6.6");
    writeFile(other + "/libVelmoraCore.so", "another tree's library");
    VelmoraSetup::Options options = box.options(tree);
    options.copying = [&] {
        ASSERT_TRUE(QDir().rename(tree, tree + ".moved"));
        ASSERT_TRUE(QDir().rename(other, tree));
    };
    ASSERT_EQ(VelmoraSetup::Run(options), 0);
    EXPECT_EQ(QFileInfo(box.current()).fileName(), "1.0");
    EXPECT_EQ(readFileOrEmpty(box.installRoot() + "/current/libVelmoraCore.so"), "library 1.0");
}

// Under umask 000 (in a child process, as an update started from a shell that
// set it): the menu entry is 0644 and no folder the setup made is open to the
// writes of others; the desktop's base folders are private.
TEST(Setup, WhatItMakesIsClosedToOthersWhateverTheUmask)
{
    SetupSandbox box;
    const VelmoraSetup::Options options = box.options(box.tree("1.0"));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::umask(0);
        ::_exit(VelmoraSetup::Run(options));
    }
    int status = -1;
    const QDeadlineTimer deadline(60000);
    while (::waitpid(child, &status, WNOHANG) == 0 && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(WIFEXITED(status)) << "the setup did not end in 60 s";
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(fileMode(box.entry()), 0644u);
    for (const QString& base : {box.home() + "/.local", box.dataHome(), box.dataHome() + "/applications"})
        EXPECT_EQ(fileMode(base), 0700u) << base.toStdString();
    QStringList made{box.home() + "/.local/opt", box.installRoot()};
    QDirIterator below(box.installRoot(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                       QDirIterator::Subdirectories);
    while (below.hasNext())
        made << below.next();
    for (const QString& item : made)
        EXPECT_EQ(fileMode(item) & 022u, 0u) << item.toStdString();
}

} // namespace

namespace {

constexpr uid_t kOtherUser = 65534; // nobody

// The setup program in `tree` run to its end with this home (as `uid` when given):
// its exit code and what it said on standard error.
std::pair<int, QString> runSetup(SetupSandbox& box, const QString& tree, const QString& home,
                                 std::optional<uid_t> uid = std::nullopt)
{
    QProcess setup;
    if (!QFile::copy(qEnvironmentVariable("VELMORA_TEST_BIN") + "/setupX64", tree + "/setupX64"))
        return {-1, {}};
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("HOME", home);
    environment.insert("XDG_DATA_HOME", home + "/.local/share");
    setup.setProcessEnvironment(environment);
    if (uid)
        setup.setChildProcessModifier([uid] {
            if (::setgid(gid_t(*uid)) != 0 || ::setuid(*uid) != 0)
                ::_exit(126);
        });
    (void)box;
    setup.start(tree + "/setupX64", {});
    if (!setup.waitForFinished(60000))
        return {-1, {}};
    return {setup.exitStatus() == QProcess::NormalExit ? setup.exitCode() : -2,
            QString::fromLocal8Bit(setup.readAllStandardError())};
}

} // namespace

// The installation folder is held from "/" down before anything is made in it,
// and judged on the way: the person's own left open to others (as an earlier
// release left it) is closed to their writes; a home below /tmp reached through a
// link installs; a folder above it that another user could change (another
// user's ~/.local/opt open to all, as only root can make it here) ends the setup
// with nothing made, told naming that folder and who must close it.
TEST(Setup, TheInstallationFolderIsHeldAndJudgedFromTheRootDown)
{
    enum class Kind { OpenInstallFolder, HomeThroughALink, AnotherUsersOpt };
    const struct {
        const char* name;
        Kind kind;
    } cases[] = {
        {"the person's installation folder open to all", Kind::OpenInstallFolder},
        {"a home below /tmp reached through a link", Kind::HomeThroughALink},
        {"another user's ~/.local/opt open to all", Kind::AnotherUsersOpt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == Kind::AnotherUsersOpt && ::geteuid() != 0) {
            std::printf("skipped \"%s\": only root can give a folder to another user\n", c.name);
            continue;
        }
        SetupSandbox box;
        const QString tree = box.tree("1.0");
        QString home = box.home();
        QString installRoot = box.installRoot();
        if (c.kind == Kind::OpenInstallFolder) {
            ASSERT_TRUE(QDir().mkpath(installRoot));
            ASSERT_EQ(::chmod(QFile::encodeName(installRoot).constData(), 0777), 0);
        } else if (c.kind == Kind::HomeThroughALink) {
            ASSERT_TRUE(QDir().mkpath(home));
            ASSERT_TRUE(QFile::link(QFileInfo(home).path(), QFileInfo(home).path() + "-link"));
            home = QFileInfo(home).path() + "-link/home";
        } else {
            ASSERT_TRUE(QDir().mkpath(home + "/.local/opt"));
            ASSERT_EQ(::chown(QFile::encodeName(home + "/.local/opt").constData(), kOtherUser, kOtherUser), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(home + "/.local/opt").constData(), 0777), 0);
        }
        const auto [code, told] = runSetup(box, tree, home);
        if (c.kind == Kind::AnotherUsersOpt) {
            EXPECT_EQ(code, install::kInstallFailure);
            EXPECT_EQ(told, "setup: " + home + "/.local/opt can be changed by another user. Whoever administers "
                                               "this computer must close it to other users.\n");
            EXPECT_FALSE(QFileInfo::exists(installRoot));
            ::chown(QFile::encodeName(home + "/.local/opt").constData(), ::geteuid(), ::getegid());
            continue;
        }
        EXPECT_EQ(code, 0) << told.toStdString();
        EXPECT_EQ(fileMode(installRoot), 0755u);
        EXPECT_EQ(readFileOrEmpty(installRoot + "/current/libVelmoraCore.so"), "library 1.0");
        // The menu entry names the installation where it lies.
        EXPECT_TRUE(readFileOrEmpty(box.entry()).contains("\nExec=\"" + QFile::encodeName(installRoot) + "/current/Velmora\"\n"));
    }
}

// The setup tells why it installed nothing in the person's language (LC_ALL,
// LC_MESSAGES, LANG, as the C library chooses): a folder above the home open to
// the writes of others, and an installation folder that cannot be made (a regular
// file at ~/.local).
TEST(Setup, ItsReasonsAreToldInThePersonsLanguage)
{
    struct Case {
        const char* language;
        const char* exposed;   // followed by what to do
        const char* notMade;   // before the folder's path
    };
    const Case cases[] = {
        {"C", " is open to the writes of other users. Close it to them: chmod go-w ",
         "setup: cannot make the installation folder "},
        {"ja_JP.UTF-8", " は他のユーザーが書き込めるようになっています。次のコマンドで他のユーザーが書き込めないようにしてください: chmod go-w ",
         "setup: インストールフォルダー "},
        {"zh_CN.UTF-8", " 允许其他用户写入。请关闭其他用户的写入权限：chmod go-w ", "setup: 无法创建安装文件夹 "},
    };
    const QByteArray kept = qgetenv("LC_ALL");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        qputenv("LC_ALL", c.language);
        {
            SetupSandbox box;
            const QString tree = box.tree("1.0");
            const QString above = QFileInfo(box.home()).path();
            ASSERT_TRUE(QDir().mkpath(box.home()));
            ASSERT_EQ(::chmod(QFile::encodeName(above).constData(), 0777), 0);
            const auto [code, told] = runSetup(box, tree, box.home());
            ::chmod(QFile::encodeName(above).constData(), 0700);
            EXPECT_EQ(code, install::kInstallFailure);
            EXPECT_EQ(told, "setup: " + above + QString::fromUtf8(c.exposed) + above + "\n");
        }
        {
            SetupSandbox box;
            const QString tree = box.tree("1.0");
            ASSERT_TRUE(writeFile(box.home() + "/.local", "a file"));
            const auto [code, told] = runSetup(box, tree, box.home());
            EXPECT_EQ(code, install::kInstallFailure);
            EXPECT_TRUE(told.startsWith(QString::fromUtf8(c.notMade) + box.home())) << told.toStdString();
        }
    }
    if (kept.isNull())
        qunsetenv("LC_ALL");
    else
        qputenv("LC_ALL", kept);
}

// Another tree put at the staging folder's name between the copy and its rename
// (as root, or the person, could): it is never named as the version nor started;
// the setup fails, the installed version stays current, and the copy made goes.
TEST(Setup, AnotherTreePutAtTheStagingNameIsNeverInstalled)
{
    SetupSandbox box;
    ASSERT_EQ(box.install("1.0"), 0);
    VelmoraSetup::Options options = box.options(box.tree("2.0"));
    QString staging;
    options.copied = [&] {
        const QStringList found = box.hidden().filter(".staging-");
        ASSERT_EQ(found.size(), 1);
        staging = box.installRoot() + '/' + found.first();
        ASSERT_TRUE(QDir().rename(staging, staging + ".moved"));
        ASSERT_TRUE(testsupport::writeExecutable(staging + "/Velmora", "#!/bin/sh\necho theirs\n"));
        ASSERT_TRUE(writeFile(staging + "/VelmoraVersion.ini", "[VersionInfo]\nCurrentVersion=2.0\n"));
    };
    EXPECT_EQ(VelmoraSetup::Run(options), install::kInstallFailure);
    EXPECT_EQ(QFileInfo(box.current()).fileName(), "1.0");
    EXPECT_EQ(box.versions(), QStringList{"1.0"});
    EXPECT_EQ(readFileOrEmpty(staging + "/Velmora"), "#!/bin/sh\necho theirs\n"); // left where it was put
    EXPECT_EQ(QDir(staging + ".moved").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}

// A folder above the home that root owns and root's group may write into, as a
// person who is not root meets it (the setup run as nobody): another user could
// change it, and it is for whoever administers the computer to close; nothing is made.
TEST(Setup, ARootFolderOpenToItsGroupAboveTheHomeIsNotThePersonsToClose)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run the setup as another user below a folder of root's";
    SetupSandbox box;
    const QString tree = box.tree("1.0");
    const QString shared = QFileInfo(box.home()).path() + "/shared";
    const QString home = shared + "/home";
    ASSERT_TRUE(QDir().mkpath(home));
    // nobody passes through the test's folders to its home and the tree.
    for (QString folder = QFileInfo(box.home()).path(); folder != QDir::tempPath(); folder = QFileInfo(folder).path())
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0711), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0775), 0);
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kOtherUser, kOtherUser), 0);
    const auto [code, told] = runSetup(box, tree, home, kOtherUser);
    EXPECT_EQ(code, install::kInstallFailure);
    EXPECT_EQ(told, "setup: " + shared + " can be changed by another user. Whoever administers this computer must "
                                         "close it to other users.\n");
    EXPECT_EQ(QDir(home).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());
}
