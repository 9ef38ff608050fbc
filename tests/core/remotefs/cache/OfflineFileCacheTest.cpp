// The offline file cache: up-to-date test, copy/move/remove, size and trimming,
// and local paths that never leave the cache folder.
#include "CacheTestSupport.h"

#include "core/remotefs/TvnFileSystemCache.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

using namespace cachetest;

namespace {

// True only when the file opened and took every byte. Opening with WriteOnly truncates, so a
// longer earlier content leaves no tail, and the QFile destructor closes the file before the
// caller looks at it.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, just like an empty one, so callers compare with
// non-empty text to prove that the file exists.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void setTimes(const QString& path, qint64 accessSeconds, qint64 modifySeconds)
{
    // Whole seconds with zero nanoseconds, so the modification time can equal a QDateTime built
    // from seconds.
    struct timespec times[2] = {{time_t(accessSeconds), 0}, {time_t(modifySeconds), 0}};
    // A failed ASSERT returns from this helper only; the calling test is marked failed but runs
    // on.
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Every path under `folder` outside `except`, for "nothing else was touched" checks.
std::string tree(const QString& folder, const QString& except)
{
    QStringList out;
    // Hidden and System are included so that dot files and broken links count as changes too.
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // `except` is passed with its trailing slash, so only entries below that folder are
        // dropped; the folder itself and siblings sharing its prefix stay in the result.
        if (!path.startsWith(except))
            out << path;
    }
    // QDirIterator promises no order, so two snapshots compare equal only after sorting.
    out.sort();
    return out.join(QLatin1Char('\n')).toStdString();
}

class OfflineFileCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own node title, such as "Offline 1" and then "Offline 2", which keeps
        // the rows of one test out of another's lookups.
        static int counter = 0;
        title = QStringLiteral("Offline %1").arg(++counter);
        ASSERT_TRUE(addNode(title));
        root = cache.GetOfflineCacheRoot();
        ASSERT_FALSE(root.isEmpty());
        // The tests join paths as root + name with no separator, and tree() matches this prefix,
        // so the trailing slash is required.
        ASSERT_TRUE(root.endsWith(QStringLiteral("/Velmora/")));
    }

    // Lists `folder` into the cache and returns its local folder (created).
    QString listed(const QString& folder)
    {
        // The row has to be stored first, because the lookup takes the local folder's name from
        // it. EXPECT is used since ASSERT cannot return from a function with a result.
        EXPECT_TRUE(cache.OfflineCacheUpdate(folder, title, QStringLiteral("reply"), 2));
        QString name;
        EXPECT_TRUE(cache.OfflineCacheLookup(folder, title, name));
        QDir().mkpath(root + name);
        return name;
    }

    QString title;
    QString root;
    CTvnFileSystemCache cache;
};

} // namespace

TEST_F(OfflineFileCacheTest, LocalPathsNeverLeaveTheCacheFolder)
{
    const QString dir = listed(QStringLiteral("/f/"));
    EXPECT_EQ(cache.OfflineCacheFilePath(dir, QStringLiteral("a.txt")), root + dir + QStringLiteral("/a.txt"));
    // A backslash is an ordinary character in a Linux file name, so it is kept and does not split
    // the path.
    EXPECT_EQ(cache.OfflineCacheFilePath(dir, QStringLiteral("a\\b")), root + dir + QStringLiteral("/a\\b"));
    // Refused names give an empty path. The last one holds a NUL, at which a C file call would cut
    // the name to "x".
    for (const QString& name : {QString(), QStringLiteral("."), QStringLiteral(".."), QStringLiteral("a/b"),
                                QStringLiteral("../x"), QStringLiteral("/etc/passwd"), QStringLiteral("x") + QChar(0)})
        EXPECT_TRUE(cache.OfflineCacheFilePath(dir, name).isEmpty()) << name.toStdString();
    // The local folder is checked by a stricter rule than the file name: a plain "a" is refused
    // here but accepted as a file.
    for (const QString& localDir : {QString(), QStringLiteral(".."), QStringLiteral("../1"), QStringLiteral("1/2"),
                                    QStringLiteral("a")})
        EXPECT_TRUE(cache.OfflineCacheFilePath(localDir, QStringLiteral("a")).isEmpty()) << localDir.toStdString();

    // Server names that try to climb out change nothing outside the cache folder.
    const QString temp = platform::Paths::tempDir();
    ASSERT_TRUE(writeFile(temp + QStringLiteral("/sentinel"), "keep"));
    // Gives the copy and move below a real source; without it they could pass merely for having
    // nothing to do.
    ASSERT_TRUE(writeFile(root + dir + QStringLiteral("/x"), "x"));
    const std::string before = tree(temp, root);
    // Size 4 is the length of "keep" and the last argument permits deleting a stale copy, so a
    // name that resolved to the sentinel would show up as a match or as a lost file.
    EXPECT_FALSE(cache.IsOfflineCacheFileUpToDate(dir, true, QStringLiteral("../../sentinel"), nullptr, 4, true));
    EXPECT_FALSE(cache.IsOfflineCacheFileUpToDate(QStringLiteral(".."), true, QStringLiteral("sentinel"), nullptr, 4, true));
    cache.RemoveFileFromOfflineCache(QStringLiteral("/f/.."), title);
    cache.CopyFileWithinOfflineCache(QStringLiteral("/f/x"), QStringLiteral("/f/.."), title);
    cache.MoveFileWithinOfflineCache(QStringLiteral("/f/x"), QStringLiteral("/f/../sentinel"), title);
    EXPECT_EQ(tree(temp, root), before);
    EXPECT_TRUE(QFileInfo::exists(root + dir)); // the local folder itself stays
    // tree() compares paths only, so the content needs its own check.
    EXPECT_EQ(readFile(temp + QStringLiteral("/sentinel")), "keep");
}

TEST_F(OfflineFileCacheTest, NothingIsTouchedWithoutARoot)
{
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    const QString blocker = platform::Paths::tempDir() + QStringLiteral("/not-a-folder");
    ASSERT_TRUE(writeFile(blocker, "f"));
    // No folder can be created below a regular file, whatever the user's rights, so this makes the
    // cache root unavailable even when the tests run as root.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocker + QStringLiteral("/cache")));
    {
        // The object is built and destroyed while the changed variable is in force.
        CTvnFileSystemCache rootless;
        EXPECT_TRUE(rootless.GetOfflineCacheRoot().isEmpty());
        EXPECT_TRUE(rootless.OfflineCacheFilePath(QStringLiteral("1"), QStringLiteral("a")).isEmpty());
        EXPECT_FALSE(rootless.IsOfflineCacheFileUpToDate(QStringLiteral("1"), true, QStringLiteral("a"), nullptr, 0, true));
        rootless.RemoveFolderFromOfflineCache(QStringLiteral("/"), title);
    }
    qputenv("XDG_CACHE_HOME", saved);
    EXPECT_TRUE(QFileInfo(blocker).isFile());
}

TEST_F(OfflineFileCacheTest, UpToDateTest)
{
    const QString dir = listed(QStringLiteral("/u/"));
    const QString file = root + dir + QStringLiteral("/a.bin");
    ASSERT_TRUE(writeFile(file, "12345"));
    const qint64 modified = 1700000000;
    setTimes(file, modified, modified);
    const QDateTime time = QDateTime::fromSecsSinceEpoch(modified);
    const QDateTime other = QDateTime::fromSecsSinceEpoch(modified + 1);

    EXPECT_TRUE(cache.IsOfflineCacheFileUpToDate(dir, false, QStringLiteral("a.bin"), &time, 5, true));
    // One second off is enough to be stale. The false last argument leaves the file in place,
    // which the next check needs.
    EXPECT_FALSE(cache.IsOfflineCacheFileUpToDate(dir, false, QStringLiteral("a.bin"), &other, 5, false));
    EXPECT_TRUE(QFileInfo::exists(file));
    EXPECT_FALSE(cache.IsOfflineCacheFileUpToDate(dir, false, QStringLiteral("a.bin"), &time, 6, true));
    EXPECT_FALSE(QFileInfo::exists(file)); // stale copy deleted
    EXPECT_FALSE(cache.IsOfflineCacheFileUpToDate(dir, false, QStringLiteral("missing"), &time, 5, true));

    // With the local folder gone the answer is false either way; the second argument decides
    // whether the folder is created for a coming download.
    ASSERT_TRUE(QDir(root + dir).removeRecursively());
    EXPECT_FALSE(cache.IsOfflineCacheFileUpToDate(dir, false, QStringLiteral("a.bin"), &time, 5, false));
    EXPECT_FALSE(QFileInfo::exists(root + dir));
    EXPECT_FALSE(cache.IsOfflineCacheFileUpToDate(dir, true, QStringLiteral("a.bin"), &time, 5, false));
    EXPECT_TRUE(QFileInfo(root + dir).isDir());
}

TEST_F(OfflineFileCacheTest, CopyMoveAndRemoveFollowTheRemoteOperation)
{
    const QString a = listed(QStringLiteral("/a/"));
    const QString c = listed(QStringLiteral("/c/"));
    ASSERT_TRUE(writeFile(root + a + QStringLiteral("/x.txt"), "new"));
    ASSERT_TRUE(writeFile(root + c + QStringLiteral("/x.txt"), "old copy"));

    // The target holds a longer text, so reading back exactly "new" shows that it was replaced
    // whole.
    cache.CopyFileWithinOfflineCache(QStringLiteral("/a/x.txt"), QStringLiteral("/c/x.txt"), title);
    EXPECT_EQ(readFile(root + c + QStringLiteral("/x.txt")), "new"); // overwritten
    EXPECT_EQ(readFile(root + a + QStringLiteral("/x.txt")), "new");

    cache.MoveFileWithinOfflineCache(QStringLiteral("/a/x.txt"), QStringLiteral("/c/y.txt"), title);
    EXPECT_EQ(readFile(root + c + QStringLiteral("/y.txt")), "new");
    EXPECT_FALSE(QFileInfo::exists(root + a + QStringLiteral("/x.txt")));

    // Into a folder that was never listed: the copy could not be found again.
    cache.MoveFileWithinOfflineCache(QStringLiteral("/c/y.txt"), QStringLiteral("/never/y.txt"), title);
    // The source copy goes even though the target has no local folder, since the remote file is no
    // longer in /c/.
    EXPECT_FALSE(QFileInfo::exists(root + c + QStringLiteral("/y.txt")));

    cache.RemoveFileFromOfflineCache(QStringLiteral("/c/x.txt"), title);
    EXPECT_FALSE(QFileInfo::exists(root + c + QStringLiteral("/x.txt")));
}

TEST_F(OfflineFileCacheTest, RemoveFolderForgetsRowsAndLocalFoldersBelow)
{
    const QString top = listed(QStringLiteral("/t/"));
    const QString sub = listed(QStringLiteral("/t/s/"));
    const QString keep = listed(QStringLiteral("/k/"));
    // A file inside means that the folder must be removed with its content. Local folders lie side
    // by side under the root, so deleting the one for /t/ would not take this one along.
    ASSERT_TRUE(writeFile(root + sub + QStringLiteral("/f"), "1"));
    cache.RemoveFolderFromOfflineCache(QStringLiteral("/t"), title);
    EXPECT_FALSE(QFileInfo::exists(root + top));
    EXPECT_FALSE(QFileInfo::exists(root + sub));
    EXPECT_TRUE(QFileInfo(root + keep).isDir());
    EXPECT_EQ(rowCount(QStringLiteral("/t/s/"), title), 0);
    EXPECT_EQ(rowCount(QStringLiteral("/k/"), title), 1);
}

TEST_F(OfflineFileCacheTest, SizeLimitEvictsLeastRecentlyUsedFirst)
{
    const QString d1 = listed(QStringLiteral("/1/"));
    const QString d2 = listed(QStringLiteral("/2/"));
    // name, folder, size, access time
    struct File {
        QString path;
        int size;
        qint64 atime;
    };
    // Four files of 10 bytes over two folders, oldest access first; present() reports in this same
    // order.
    const std::vector<File> files = {
        {root + d1 + QStringLiteral("/old"), 10, 1000},
        {root + d2 + QStringLiteral("/tie-a"), 10, 2000},
        {root + d2 + QStringLiteral("/tie-b"), 10, 2000},
        {root + d1 + QStringLiteral("/new"), 10, 3000},
    };
    auto reset = [&] {
        for (const File& f : files) {
            writeFile(f.path, QByteArray(f.size, 'x'));
            // Set after writing, because the write itself changes the modification time.
            setTimes(f.path, f.atime, f.atime);
        }
    };
    auto present = [&] {
        std::vector<bool> out;
        for (const File& f : files)
            out.push_back(QFileInfo::exists(f.path));
        return out;
    };

    reset();
    quint64 size = 0;
    ASSERT_TRUE(cache.GetOfflineCacheSize(title, size));
    EXPECT_EQ(size, 40u);

    // The limit is one byte above the 40 in use, so nothing has to go.
    EXPECT_TRUE(cache.ReduceOfflineCacheSize(title, 41, {}));
    EXPECT_EQ(present(), (std::vector<bool>{true, true, true, true}));

    // 40 >= 25: drop "old" (30), then of the tie the one found later ("tie-b", 20).
    EXPECT_TRUE(cache.ReduceOfflineCacheSize(title, 25, {}));
    EXPECT_EQ(present(), (std::vector<bool>{false, true, false, true}));

    // Brings back the two files evicted above, so the next call starts from 40 bytes again.
    reset();
    // With limit 0 every file is due, yet the listed path survives although it is the least
    // recently used, and the call still succeeds with its 10 bytes left.
    EXPECT_TRUE(cache.ReduceOfflineCacheSize(title, 0, {files[0].path}));
    EXPECT_EQ(present(), (std::vector<bool>{true, false, false, false}));

    EXPECT_FALSE(cache.ReduceOfflineCacheSize(QStringLiteral("no such node"), 0, {}));
}
