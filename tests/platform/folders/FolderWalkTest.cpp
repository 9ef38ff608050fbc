// Folders opened level by level below one in hand: no link is walked through, a
// missing level is made on request, and the descriptor holds the folder it opened.
#include "platform/FolderWalk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::FileDescriptor;
using platform::FolderWalkMode;
using platform::OpenFolderAt;
using platform::OpenFolderBelow;
using platform::WalkedFolder;

namespace {

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

class FolderWalkTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path();
        // base/a/b/c, a file base/a/file, a link base/a/link -> outside, and the
        // folder outside/b/c the link would lead into.
        ASSERT_TRUE(QDir().mkpath(path("base/a/b/c")));
        ASSERT_TRUE(QDir().mkpath(path("outside/b/c")));
        QFile file(path("base/a/file"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(QFile::link(path("outside"), path("base/a/link")));
        m_base = FileDescriptor(::open(native(path("base")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(m_base.valid());
    }
    QString path(const QString& relative) const { return m_root + QLatin1Char('/') + relative; }
    std::optional<platform::ItemId> idOfPath(const QString& relative) const
    {
        const FileDescriptor fd(::open(native(path(relative)).constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        return fd.valid() ? platform::IdOf(fd.get()) : std::nullopt;
    }

    QTemporaryDir m_dir;
    QString m_root;
    FileDescriptor m_base;
};

} // namespace

// Where a walk stops, and why: a link is never followed, at any depth, whether
// the walk takes one step or goes level by level.
TEST_F(FolderWalkTest, AWalkOpensFoldersOnlyAndSaysWhereItStops)
{
    const struct {
        const char* name;
        QStringList levels;
        WalkedFolder::Result result;
        qsizetype level;
        int error;
        const char* opened; // the folder opened, below the temporary folder
    } cases[] = {
        {"one level", {"a"}, WalkedFolder::Result::Opened, -1, 0, "base/a"},
        {"three levels", {"a", "b", "c"}, WalkedFolder::Result::Opened, -1, 0, "base/a/b/c"},
        {"no levels", {}, WalkedFolder::Result::Opened, -1, 0, "base"},
        {"a link last", {"a", "link"}, WalkedFolder::Result::Link, 1, ELOOP, nullptr},
        {"a link on the way", {"a", "link", "b", "c"}, WalkedFolder::Result::Link, 1, ELOOP, nullptr},
        {"a file on the way", {"a", "file", "x"}, WalkedFolder::Result::NotAFolder, 1, ENOTDIR, nullptr},
        {"a missing level", {"a", "b", "missing", "d"}, WalkedFolder::Result::Missing, 2, ENOENT, nullptr},
        {"a parent level", {"a", ".."}, WalkedFolder::Result::Failed, 1, EINVAL, nullptr},
        {"a name with a slash", {"a/b"}, WalkedFolder::Result::Failed, 0, EINVAL, nullptr},
        {"an empty name", {"a", ""}, WalkedFolder::Result::Failed, 1, EINVAL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool pathOnly : {false, true}) {
            SCOPED_TRACE(pathOnly ? "O_PATH" : "O_RDONLY");
            const WalkedFolder walked = OpenFolderBelow(m_base.get(), c.levels, FolderWalkMode{pathOnly, {}});
            EXPECT_EQ(walked.result, c.result);
            EXPECT_EQ(walked.opened(), walked.fd.valid());
            if (!c.opened) {
                EXPECT_EQ(walked.level, c.level);
                EXPECT_EQ(walked.error, c.error);
                continue;
            }
            ASSERT_TRUE(walked.fd.valid());
            EXPECT_EQ(platform::IdOf(walked.fd.get()), idOfPath(QString::fromLatin1(c.opened)));
            const int flags = ::fcntl(walked.fd.get(), F_GETFL);
            EXPECT_EQ((flags & O_PATH) != 0, pathOnly);
            EXPECT_NE(::fcntl(walked.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
        }
    }
    // The same, a level at a time.
    EXPECT_EQ(OpenFolderAt(m_base.get(), "a").result, WalkedFolder::Result::Opened);
    const WalkedFolder a = OpenFolderAt(m_base.get(), "a");
    EXPECT_EQ(OpenFolderAt(a.fd.get(), "link").result, WalkedFolder::Result::Link);
    EXPECT_EQ(OpenFolderAt(a.fd.get(), "file").result, WalkedFolder::Result::NotAFolder);
    EXPECT_EQ(OpenFolderAt(a.fd.get(), "gone").result, WalkedFolder::Result::Missing);
    EXPECT_EQ(OpenFolderAt(a.fd.get(), ".").error, EINVAL);
}

// Missing levels are made with the mode asked for; a link is not made through,
// nor is anything made where a level is a file.
TEST_F(FolderWalkTest, MissingLevelsAreMadeAndNothingBeyondALink)
{
    const mode_t mask = ::umask(0022);
    const WalkedFolder made = OpenFolderBelow(path("base"), {"a", "new", "deeper"}, FolderWalkMode{true, 0750});
    ASSERT_TRUE(made.opened()) << made.error;
    EXPECT_EQ(platform::IdOf(made.fd.get()), idOfPath("base/a/new/deeper"));
    struct stat st {};
    ASSERT_EQ(::lstat(native(path("base/a/new")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);

    const WalkedFolder throughLink = OpenFolderBelow(m_base.get(), {"a", "link", "new"}, FolderWalkMode{true, 0700});
    EXPECT_EQ(throughLink.result, WalkedFolder::Result::Link);
    EXPECT_EQ(throughLink.level, 1);
    EXPECT_FALSE(QFileInfo::exists(path("outside/new")));

    const WalkedFolder underFile = OpenFolderBelow(m_base.get(), {"a", "file", "new"}, FolderWalkMode{true, 0700});
    EXPECT_EQ(underFile.result, WalkedFolder::Result::NotAFolder);

    // A level that cannot be made says so: a name too long for any folder.
    const WalkedFolder tooLong =
        OpenFolderBelow(m_base.get(), {"a", QString(300, QLatin1Char('n'))}, FolderWalkMode{true, 0700});
    EXPECT_EQ(tooLong.result, WalkedFolder::Result::Failed);
    EXPECT_EQ(tooLong.error, ENAMETOOLONG);
    EXPECT_EQ(tooLong.level, 1);
    ::umask(mask);
}

// A folder made and held is the one just made: a name already taken stops it, and
// whatever is put at the name between the making and the opening (a link, a file, a
// folder that holds something, one with other modes, another user's) is refused and
// left as it is, nothing written into it.
TEST_F(FolderWalkTest, AMadeFolderIsHeldOnlyWhenItIsTheOneJustMade)
{
    const mode_t mask = ::umask(0022);
    const WalkedFolder made = platform::MakeFolderAt(m_base.get(), "new", 0700);
    ASSERT_TRUE(made.opened()) << made.error;
    EXPECT_EQ(platform::IdOf(made.fd.get()), idOfPath("base/new"));
    struct stat st {};
    ASSERT_EQ(::fstat(made.fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    for (const char* taken : {"a", "a/file", "a/link"}) {
        SCOPED_TRACE(taken);
        const FileDescriptor a(::open(native(path("base/a")).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        const QByteArray name = QByteArray(taken).mid(QByteArray(taken).lastIndexOf('/') + 1);
        const WalkedFolder refused = platform::MakeFolderAt(taken == QByteArray("a") ? m_base.get() : a.get(), name, 0700);
        EXPECT_EQ(refused.result, WalkedFolder::Result::Failed);
        EXPECT_EQ(refused.error, EEXIST);
        EXPECT_TRUE(refused.making);
    }
    EXPECT_TRUE(QFileInfo(path("base/a/link")).isSymLink());

    const bool root = ::geteuid() == 0;
    const struct {
        const char* name;
        std::function<void(const QString& put)> put; // what takes the name made
        WalkedFolder::Result result;
        int error;
    } swaps[] = {
        {"a link to another folder", [this](const QString& put) { ASSERT_TRUE(QFile::link(path("outside"), put)); },
         WalkedFolder::Result::Link, ELOOP},
        {"a file",
         [](const QString& put) {
             QFile file(put);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         WalkedFolder::Result::NotAFolder, ENOTDIR},
        {"a folder that holds something",
         [](const QString& put) {
             ASSERT_TRUE(QDir().mkpath(put));
             QFile file(put + QStringLiteral("/theirs.txt"));
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             ASSERT_EQ(::chmod(native(put).constData(), 0700), 0);
         },
         WalkedFolder::Result::Replaced, EEXIST},
        {"an empty folder open to all",
         [](const QString& put) {
             ASSERT_TRUE(QDir().mkpath(put));
             ASSERT_EQ(::chmod(native(put).constData(), 0777), 0);
         },
         WalkedFolder::Result::Replaced, EEXIST},
        {"another user's empty folder",
         [root](const QString& put) {
             ASSERT_TRUE(QDir().mkpath(put));
             ASSERT_EQ(::chmod(native(put).constData(), 0700), 0);
             // Only root can give a folder away; a user's run has no other user to meet.
             if (root) {
                 ASSERT_EQ(::chown(native(put).constData(), 65534, 65534), 0);
             }
         },
         root ? WalkedFolder::Result::Replaced : WalkedFolder::Result::Opened, root ? EEXIST : 0},
    };
    for (const auto& swap : swaps) {
        SCOPED_TRACE(swap.name);
        const QString put = path("base/put");
        QFile::remove(put);
        QDir(put).removeRecursively();
        platform::SetMadeFolderHookForTesting([&](int dirFd, const QByteArray& name) {
            ASSERT_EQ(dirFd, m_base.get());
            ASSERT_EQ(name, "put");
            ASSERT_EQ(::renameat(dirFd, name.constData(), dirFd, "made-aside"), 0);
            swap.put(put);
        });
        const WalkedFolder walked = platform::MakeFolderAt(m_base.get(), "put", 0700);
        platform::SetMadeFolderHookForTesting({});
        ASSERT_EQ(::unlinkat(m_base.get(), "made-aside", AT_REMOVEDIR), 0);
        EXPECT_EQ(walked.result, swap.result);
        EXPECT_EQ(walked.error, swap.error);
        EXPECT_EQ(walked.opened(), swap.result == WalkedFolder::Result::Opened);
    }
    EXPECT_EQ(QDir(path("outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"b"});
    ::umask(mask);
}

// What is done through an opened folder stays in it when its name is given to a
// link meanwhile; the base alone may be reached through a link.
TEST_F(FolderWalkTest, AnOpenedFolderIsHeldWhateverTakesItsName)
{
    const WalkedFolder b = OpenFolderBelow(path("base"), {"a", "b"}, FolderWalkMode{true, {}});
    ASSERT_TRUE(b.opened());
    ASSERT_TRUE(QFile::rename(path("base/a/b"), path("base/a/b-moved")));
    ASSERT_TRUE(QFile::link(path("outside/b"), path("base/a/b")));
    const FileDescriptor file(::openat(b.fd.get(), "new.txt", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    ASSERT_TRUE(file.valid());
    EXPECT_TRUE(QFileInfo::exists(path("base/a/b-moved/new.txt")));
    EXPECT_FALSE(QFileInfo::exists(path("outside/b/new.txt")));
    EXPECT_EQ(OpenFolderBelow(path("base"), {"a", "b", "c"}).result, WalkedFolder::Result::Link);

    ASSERT_TRUE(QFile::link(path("base"), path("base-link")));
    const WalkedFolder viaLink = OpenFolderBelow(path("base-link"), {"a"});
    ASSERT_TRUE(viaLink.opened());
    EXPECT_EQ(platform::IdOf(viaLink.fd.get()), idOfPath("base/a"));
    const WalkedFolder noBase = OpenFolderBelow(path("no-base"), {"a"});
    EXPECT_EQ(noBase.result, WalkedFolder::Result::Missing);
    EXPECT_EQ(noBase.level, -1);
}

// An item below a folder in hand: a file or folder at its place, a link as itself
// only where it is asked for by O_PATH, never a level that is a link.
TEST_F(FolderWalkTest, AnItemIsOpenedBelowWithoutALinkOnTheWay)
{
    const struct {
        const char* name;
        QStringList levels;
        QByteArray item;
        int flags;
        int error;          // 0: opened
        const char* opened; // what was opened, below the temporary folder
    } cases[] = {
        {"a file", {"a"}, "file", O_RDONLY, 0, "base/a/file"},
        {"a folder", {"a", "b"}, "c", O_PATH, 0, "base/a/b/c"},
        {"in the base", {}, "a", O_PATH, 0, "base/a"},
        {"a link itself", {"a"}, "link", O_PATH, 0, "base/a/link"},
        {"a link to read", {"a"}, "link", O_RDONLY, ELOOP, nullptr},
        {"below a link", {"a", "link"}, "b", O_PATH, ELOOP, nullptr},
        {"below a file", {"a", "file"}, "x", O_PATH, ENOTDIR, nullptr},
        {"missing", {"a", "b"}, "gone", O_RDONLY, ENOENT, nullptr},
        {"a parent", {"a"}, "..", O_PATH, EINVAL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        const FileDescriptor fd = platform::OpenItemBelow(m_base.get(), c.levels, c.item, c.flags);
        if (c.error != 0) {
            EXPECT_FALSE(fd.valid());
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_TRUE(fd.valid()) << errno;
        EXPECT_EQ(platform::IdOf(fd.get()), idOfPath(QString::fromLatin1(c.opened)));
    }
}

// A mode and a modification time are set through the descriptor on a folder or a
// file, never on a link.
TEST_F(FolderWalkTest, AModeIsSetThroughTheDescriptorOnly)
{
    const WalkedFolder c = OpenFolderBelow(m_base.get(), {"a", "b", "c"}, FolderWalkMode{true, {}});
    ASSERT_TRUE(c.opened());
    ASSERT_TRUE(platform::SetModeOf(c.fd.get(), 0705));
    const struct timespec past {1081051444, 0};
    ASSERT_TRUE(platform::SetModifiedTimeOf(c.fd.get(), past));
    struct stat st {};
    ASSERT_EQ(::lstat(native(path("base/a/b/c")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0705u);
    EXPECT_EQ(st.st_mtim.tv_sec, past.tv_sec);

    const WalkedFolder a = OpenFolderAt(m_base.get(), "a", FolderWalkMode{true, {}});
    const FileDescriptor link(::openat(a.fd.get(), "link", O_PATH | O_NOFOLLOW | O_CLOEXEC));
    ASSERT_TRUE(link.valid());
    ASSERT_EQ(::lstat(native(path("outside")).constData(), &st), 0);
    const struct stat before = st;
    errno = 0;
    EXPECT_FALSE(platform::SetModeOf(link.get(), 0700));
    EXPECT_EQ(errno, ELOOP);
    errno = 0;
    EXPECT_FALSE(platform::SetModifiedTimeOf(link.get(), past));
    EXPECT_EQ(errno, ELOOP);
    ASSERT_EQ(::lstat(native(path("outside")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(st.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(platform::IdAt(a.fd.get(), "link"), idOfPath("base/a/link"));
    EXPECT_NE(platform::IdAt(a.fd.get(), "link"), idOfPath("outside"));
}

namespace {

// What a tree removal of these tests does with an entry: a folder's tree is
// removed, anything else (a link too) removed as it is.
platform::TreeEntry removeAll(int dirFd, const char* name, const QString&)
{
    struct stat st {};
    if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno == ENOENT ? platform::TreeEntry::Act::Leave : platform::TreeEntry::Act::Refuse, errno};
    return {S_ISDIR(st.st_mode) ? platform::TreeEntry::Act::Descend : platform::TreeEntry::Act::Remove, 0};
}

} // namespace

// A listing names each entry but "." and ".." once, and says what cut it short:
// its own reading, or the caller that took an entry.
TEST_F(FolderWalkTest, AListingSaysWhatCutItShort)
{
    struct Case {
        const char* what;
        int readRefusal;  // errno of every read past the first
        QByteArray stopAt; // the entry the caller stops at (EACCES)
        int result;
    };
    const Case cases[] = {
        {"read to its end", 0, {}, 0},
        {"a read that fails part-way", EIO, {}, EIO},
        {"the caller stops at an entry", 0, "file", EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WalkedFolder a = OpenFolderAt(m_base.get(), "a");
        ASSERT_TRUE(a.opened());
        DIR* dir = platform::OpenListing(a.fd.get());
        ASSERT_NE(dir, nullptr);
        QStringList names;
        const int result = platform::ReadFolder(
            dir,
            [&](const char* name) {
                names << QFile::decodeName(name);
                return QByteArray(name) == c.stopAt ? EACCES : 0;
            },
            c.readRefusal ? platform::ReadHook([&c](int) { return c.readRefusal; }) : platform::ReadHook());
        ::closedir(dir);
        EXPECT_EQ(result, c.result);
        names.sort();
        if (c.result == 0)
            EXPECT_EQ(names, QStringList({"b", "file", "link"}));
        else
            EXPECT_LT(names.size(), 3);
        EXPECT_FALSE(names.contains(".") || names.contains(".."));
    }
}

// A tree goes whole without a link in it followed; what is not there counts as
// gone; a listing cut short, a refused removal and a link in the tree's place are
// each heard once and leave what they hold.
TEST_F(FolderWalkTest, ATreeGoesWithoutFollowingALinkAndEachFailureIsHeard)
{
    struct Case {
        const char* what;
        QByteArray parent; // below base ("" for base itself)
        QByteArray name;
        int readRefusal;
        QByteArray refusedRemoval; // an entry whose unlinkat fails with EACCES
        bool ok;
        QStringList failures; // below base, with their errno
        QStringList left;     // below base
    };
    const Case cases[] = {
        {"the whole tree", "", "a", 0, {}, true, {}, {}},
        {"a tree not there", "", "none", 0, {}, true, {}, {}},
        {"a link in the tree's place", "a", "link", 0, {}, false, {QStringLiteral("a/link %1").arg(ELOOP)},
         {"a/link"}},
        {"a listing cut part-way", "", "a", EIO, {}, false, {QStringLiteral("a %1").arg(EIO)}, {"a"}},
        {"a refused removal", "", "a", 0, "file", false, {QStringLiteral("a/file %1").arg(EACCES)},
         {"a", "a/file"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(m_root).removeRecursively());
        ASSERT_TRUE(QDir().mkpath(m_root));
        SetUp();
        const FileDescriptor parent(
            ::openat(m_base.get(), c.parent.isEmpty() ? "." : c.parent.constData(), platform::FolderOpenFlags(true)));
        ASSERT_TRUE(parent.valid());
        QStringList failures;
        platform::TreeRemoval how;
        how.entry = removeAll;
        how.remove = [&c](int dirFd, const char* name, int flags) {
            if (QByteArray(name) == c.refusedRemoval) {
                errno = EACCES;
                return false;
            }
            return ::unlinkat(dirFd, name, flags) == 0;
        };
        // (Only the tree's own folder is cut: what it holds may be read before.)
        const std::optional<platform::ItemId> cut = idOfPath("base/" + QString::fromLatin1(c.name));
        if (c.readRefusal)
            how.read = [&c, cut](int dirFd) { return platform::IdOf(dirFd) == cut ? c.readRefusal : 0; };
        how.failed = [&](const QString& at, int error) {
            failures << QStringLiteral("%1 %2").arg(QDir(path("base")).relativeFilePath(at)).arg(error);
        };
        const QString at = path("base") + (c.parent.isEmpty() ? QString() : QLatin1Char('/') + c.parent);
        EXPECT_EQ(platform::RemoveTree(parent.get(), c.name, at + QLatin1Char('/') + c.name, how), c.ok);
        EXPECT_EQ(failures, c.failures);
        for (const QString& left : c.left)
            EXPECT_TRUE(QFileInfo(path("base/") + left).isSymLink() || QFileInfo::exists(path("base/") + left))
                << left.toStdString();
        if (c.ok) {
            EXPECT_FALSE(QFileInfo::exists(path("base/") + QString::fromLatin1(c.name)));
        }
        // Nothing beyond the link is touched.
        EXPECT_TRUE(QFileInfo(path("outside/b/c")).isDir());
    }
}
