// Local accounts and the backup-source rule, on injected account and mount tables.
#include "SystemTestSupport.h"

#include "foundation/shared/SystemUtils.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace systemtest;

namespace {

// Points the account, login range and mount look-ups at files in a temporary folder, so results
// depend on the test's tables and not on the machine. A test puts the result of sources() into
// effect with a ScopedSystemSources, which must stay alive for as long as the calls under test
// run.
class SystemSourcesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = QDir::cleanPath(m_dir.path());
    }

    QString path(const QString& name) const { return m_root + QLatin1Char('/') + name; }

    // Writes the tables and returns a source set that names them. A null loginDefs leaves
    // login.defs absent, which is how a test asks for the default range; an empty but non-null
    // array would still create the file. The mount table is written in either case, so leaving it
    // out means an empty table and not the machine's real mounts.
    Utils::SystemSources sources(const QByteArray& passwd, const QByteArray& loginDefs,
                                 const QByteArray& mountInfo = {}) const
    {
        Utils::SystemSources s;
        s.passwdFile = path("passwd");
        s.loginDefsFile = path("login.defs");
        s.mountInfoFile = path("mountinfo");
        writeFile(s.passwdFile, passwd);
        if (!loginDefs.isNull())
            writeFile(s.loginDefsFile, loginDefs);
        writeFile(s.mountInfoFile, mountInfo);
        return s;
    }

    QTemporaryDir m_dir;
    QString m_root;
};

// The rows separate the two filters. Bob and erin have ordinary ids but shells that refuse a
// login, while carol (600) and dave (3000) have real shells and ids that fall inside or outside
// depending on the range in use.
const QByteArray kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
    "alice:x:1000:1000:Alice:/srv/users/alice:/bin/bash\n"
    "bob:x:1500:1500:Bob:/home/bob:/usr/sbin/nologin\n"
    "carol:x:600:600:Carol:/home/carol:/bin/zsh\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/bin/false\n"
    "dave:x:3000:3000:Dave:/home/dave:/bin/bash\n"
    "erin:x:1200:1200:Erin:/home/erin:/bin/false\n";

TEST_F(SystemSourcesTest, LocalAccountsFollowLoginDefsRangeAndShell)
{
    // With 500 to 2000, carol (600) and alice (1000) pass, dave (3000) is too high and root (0)
    // too low. The comment line, the tab and the GID_MIN entry must not disturb the parsing.
    Utils::ScopedSystemSources scoped(sources(kPasswd, "# range\nUID_MIN\t 500\nUID_MAX 2000\nGID_MIN 100\n"));
    // The entry already present must survive, because accounts are appended and the list is not
    // cleared first.
    std::vector<QString> accounts{QStringLiteral("kept")};
    Utils::GetLocalUserAccounts(accounts);
    EXPECT_EQ(accounts, (std::vector<QString>{"kept", "alice", "carol"}));
}

TEST_F(SystemSourcesTest, LocalAccountsDefaultRangeWithoutLoginDefs)
{
    // Without the file carol's 600 falls below the range and dave's 3000 falls inside it, the
    // reverse of the test above.
    Utils::ScopedSystemSources scoped(sources(kPasswd, QByteArray()));
    std::vector<QString> accounts;
    Utils::GetLocalUserAccounts(accounts);
    EXPECT_EQ(accounts, (std::vector<QString>{"alice", "dave"}));
}

TEST_F(SystemSourcesTest, LocalAccountsReadFromSeveralThreadsAtOnce)
{
    // The account reader hands out entries from static storage: readers on other
    // threads must not overwrite an entry while it is being copied.
    QByteArray passwd;
    std::vector<QString> expected;
    for (int i = 0; i < 200; ++i) {
        // Name lengths differ from entry to entry, 41 giving "user41x" for example, so an entry
        // overwritten during copying shows up as a wrong name. The ids run from 1000 to 1199, so
        // each account belongs in the result.
        const QByteArray name = "user" + QByteArray::number(i) + QByteArray(i % 40, 'x');
        passwd += name + ":x:" + QByteArray::number(1000 + i) + ":100::/home/" + name + ":/bin/bash\n";
        expected.push_back(QString::fromLatin1(name));
    }
    // Installed before the threads start and released after they are joined, so no reader runs
    // without these tables.
    Utils::ScopedSystemSources scoped(sources(passwd, QByteArray()));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 6; ++t) {
        readers.emplace_back([&] {
            for (int round = 0; round < 15; ++round) {
                std::vector<QString> accounts;
                Utils::GetLocalUserAccounts(accounts);
                // The whole list is compared, so a lost, repeated or reordered account counts as
                // well as a garbled one.
                if (accounts != expected)
                    ++mismatches;
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST_F(SystemSourcesTest, BackupSourceRule)
{
    const QString h = home();
    const QString nfs = path("net/nfs share");
    const QString cifs = path("net/smb");
    const QString sshfs = path("net/ssh");
    const QString alice = path("users/alice");
    // The fifth field is the mount point and the type follows the lone dash. A blank in a mount
    // point is written as \040 and has to be decoded before it can match "net/nfs share". The ext4
    // row shows that being a mount point does not by itself forbid a folder; the type decides.
    const QByteArray mountInfo =
        "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
        "40 22 0:50 / " + QFile::encodeName(path("net/nfs\\040share")) + " rw - nfs4 srv:/export rw\n"
        "41 22 0:51 / " + QFile::encodeName(cifs) + " rw - cifs //srv/share rw\n"
        "42 22 0:52 / " + QFile::encodeName(sshfs) + " rw - fuse.sshfs me@srv: rw\n"
        "43 22 0:53 / " + QFile::encodeName(path("net/local")) + " rw - ext4 /dev/sdb1 rw\n";
    QByteArray passwd = kPasswd;
    // Alice's home moves into the temporary folder, where the test can create it and a project
    // folder below it.
    passwd.replace("/srv/users/alice", QFile::encodeName(alice));
    Utils::ScopedSystemSources scoped(sources(passwd, "UID_MIN 1000\nUID_MAX 60000\n", mountInfo));

    ASSERT_TRUE(QDir().mkpath(h + "/x"));
    ASSERT_TRUE(QDir().mkpath(alice + "/projects"));
    // The target x is allowed, so a refusal of this path can only come from its being a link.
    ASSERT_TRUE(QFile::link(h + "/x", h + "/link-to-x"));
    ASSERT_TRUE(QDir().mkpath(h + "/Documents/letters"));
    ASSERT_TRUE(QDir().mkpath(h + "/Desktop/sub"));

    // Each row pairs a path with the expected answer. System folders are matched by whole path
    // components, so /usr/share is refused while /usrdata/photos passes. A home is refused only as
    // itself, and folders below it stay open.
    const struct {
        QString path;
        bool allowed;
    } cases[] = {
        {h, false},                                  // own home
        {h + "/", false},
        {h + "/x", true},
        {h + "/x/", true},
        {h + "/x/../", false},                       // the home again
        {h + "/Documents", true},                    // XDG Documents and below
        {h + "/Documents/letters", true},
        {h + "/Pictures", true},
        {h + "/Videos/clips", true},
        {h + "/Desktop", false},                     // the desktop folder itself
        {h + "/Desktop/sub", true},
        {h + "/link-to-x", false},                   // symbolic link
        {h + "/x/a.desktop", false},
        {h + "/x/a.Desktop", true},                  // case-sensitive
        {alice, false},                              // another account's home
        {alice + "/projects", true},
        {"/home", false},
        {"/home/", false},
        {"/home/nobody-here", true},
        {"/", false},
        {"", false},
        {"relative/folder", false},
        {"/usr/share", false},
        {"/usr", false},
        {"/etc", false},
        {"/lib64/x", false},
        {"/libexec", false},
        {"/var/lib", false},
        {"/opt/app", false},
        {"/proc/self", false},
        {"/usrdata/photos", true},                   // components, not text prefixes
        {"/mnt/d/Program Files Backup", true},
        {"/mnt/d/Windows", true},
        {nfs + "/data", false},                      // network mounts
        {nfs, false},
        {cifs + "/docs", false},
        {sshfs, false},
        {path("net/local/data"), true},
        {path("net/nfs"), true},                     // not the mount point with a blank
    };
    for (const auto& c : cases)
        EXPECT_EQ(Utils::IsBackupSourceAllowed(c.path), c.allowed) << c.path.toStdString();
}

TEST_F(SystemSourcesTest, MediaFolderAtHomeDoesNotOpenTheHome)
{
    // A user-dirs file that puts Documents at the home itself must not allow the home.
    const QString h = home();
    // This is the file from which Qt reads the user's media folders on Linux. It lies outside the
    // fixture's temporary folder, so the test has to remove it itself at the end.
    const QString userDirs = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs";
    ASSERT_TRUE(writeFile(userDirs, "XDG_DOCUMENTS_DIR=\"$HOME/\"\n"));
    Utils::ScopedSystemSources scoped(sources(kPasswd, {}));
    EXPECT_FALSE(Utils::IsBackupSourceAllowed(h));
    // The home must not take on the name "Documents" either, though the configured folder resolves
    // to it.
    EXPECT_EQ(Utils::GetSpecialFolderDisplayName(h), QString());
    QFile::remove(userDirs);
}

} // namespace
