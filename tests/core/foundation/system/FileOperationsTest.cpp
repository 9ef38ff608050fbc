// Copy, move, delete, folder sizes and temporary files.
#include "SystemTestSupport.h"

#include "foundation/shared/SystemUtils.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace systemtest;

namespace {

// Gives each test an empty folder of its own, which QTemporaryDir removes together with its
// contents when the fixture is destroyed.
class FileOperationsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }
    QString path(const QString& name) const { return QDir::cleanPath(m_dir.path()) + QLatin1Char('/') + name; }

    QTemporaryDir m_dir;
};

TEST_F(FileOperationsTest, FolderSizeSumsRegularFilesAndIgnoresLinks)
{
    // The sizes 10, 20, 30 and 1000 make a wrong total easy to read: 40 means the deepest file was
    // missed, and anything over 1000 means a link was followed.
    ASSERT_TRUE(writeFile(path("tree/a"), QByteArray(10, 'a')));
    ASSERT_TRUE(writeFile(path("tree/sub/b"), QByteArray(20, 'b')));
    ASSERT_TRUE(writeFile(path("tree/sub/deeper/c"), QByteArray(30, 'c')));
    ASSERT_TRUE(writeFile(path("outside"), QByteArray(1000, 'o')));
    // Following this link would lead from tree/sub back to tree without end.
    ASSERT_TRUE(QFile::link(path("tree"), path("tree/sub/loop")));          // a link loop
    ASSERT_TRUE(QFile::link(path("outside"), path("tree/sub/outside-link")));
    ASSERT_TRUE(QFile::link(path("tree/missing"), path("tree/dangling")));

    EXPECT_EQ(Utils::GetFolderSize(path("tree")), 60u);
    EXPECT_EQ(Utils::GetFolderSize(path("tree/")), 60u);
    // Only b and c lie below sub, so 20 + 30 = 50.
    EXPECT_EQ(Utils::GetFolderSize(path("tree/sub")), 50u);
    // A plain file counts with its own size, while a missing or empty path gives 0 and no error.
    EXPECT_EQ(Utils::GetFolderSize(path("outside")), 1000u);
    EXPECT_EQ(Utils::GetFolderSize(path("missing")), 0u);
    EXPECT_EQ(Utils::GetFolderSize(QString()), 0u);
}

TEST_F(FileOperationsTest, MoveWithinOneFileSystem)
{
    ASSERT_TRUE(writeFile(path("src/file.txt"), "one"));
    ASSERT_TRUE(writeFile(path("src/dir/inner.txt"), "two"));
    ASSERT_TRUE(QDir().mkpath(path("dest")));

    // The target does not exist but its parent does, so its last component becomes the new name.
    EXPECT_TRUE(Utils::ShellMove(path("src/file.txt"), path("dest/renamed.txt")));
    EXPECT_EQ(readFile(path("dest/renamed.txt")), "one");
    EXPECT_FALSE(QFileInfo::exists(path("src/file.txt")));

    // An existing folder receives the item.
    EXPECT_TRUE(Utils::ShellMove(path("src/dir"), path("dest")));
    EXPECT_EQ(readFile(path("dest/dir/inner.txt")), "two");
    EXPECT_FALSE(QFileInfo::exists(path("src/dir")));

    // Missing parents are created.
    EXPECT_TRUE(Utils::ShellMove(path("dest/renamed.txt"), path("new/parent/file.txt")));
    EXPECT_EQ(readFile(path("new/parent/file.txt")), "one");
}

TEST_F(FileOperationsTest, MoveRefusesToPutAFolderInsideItself)
{
    ASSERT_TRUE(writeFile(path("box/keep.txt"), "keep"));
    // The target lies below the source, so carrying the move out would cut the folder off from its
    // own tree.
    EXPECT_FALSE(Utils::ShellMove(path("box"), path("box/inner")));
    // An existing folder receives the item, so this would mean copying box to box/box, again
    // inside itself.
    EXPECT_FALSE(Utils::ShellCopy(path("box"), path("box")));
    EXPECT_EQ(readFile(path("box/keep.txt")), "keep");
    EXPECT_FALSE(Utils::ShellMove(path("no-such"), path("x")));
    EXPECT_FALSE(Utils::ShellMove(QString(), path("x")));
}

TEST_F(FileOperationsTest, MoveAcrossFileSystems)
{
    // A rename works only within one file system, so st_dev of both folders is compared. If the
    // numbers are equal, the move would never take the copy-and-remove path this test is about,
    // and it is skipped.
    struct stat shm{}, disk{};
    if (::stat("/dev/shm", &shm) != 0 || !S_ISDIR(shm.st_mode) || ::stat(QFile::encodeName(m_dir.path()), &disk) != 0)
        GTEST_SKIP() << "/dev/shm is not available";
    if (shm.st_dev == disk.st_dev)
        GTEST_SKIP() << "/dev/shm is on the same file system as the test folder";
    QTemporaryDir shmDir(QStringLiteral("/dev/shm/velmora-move-XXXXXX"));
    if (!shmDir.isValid())
        GTEST_SKIP() << "/dev/shm is not writable";

    const QString file = shmDir.path() + "/file.bin";
    // Comparing all 300000 bytes after the move reveals a copy that stopped early.
    const QByteArray content(300000, 'x');
    ASSERT_TRUE(writeFile(file, content));
    ASSERT_TRUE(writeFile(shmDir.path() + "/tree/a/b.txt", "b"));
    // The relative target "b.txt" resolves beside the link, so it still fits after the tree has
    // moved.
    ASSERT_TRUE(QFile::link("b.txt", shmDir.path() + "/tree/a/link"));

    EXPECT_TRUE(Utils::ShellMove(file, path("moved.bin")));
    EXPECT_EQ(readFile(path("moved.bin")), content);
    EXPECT_FALSE(QFileInfo::exists(file));

    EXPECT_TRUE(Utils::ShellMove(shmDir.path() + "/tree", path("tree")));
    EXPECT_EQ(readFile(path("tree/a/b.txt")), "b");
    // isSymLink looks at the entry itself, so a link replaced by a copy of b.txt would fail here.
    EXPECT_TRUE(QFileInfo(path("tree/a/link")).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(shmDir.path() + "/tree"));
    // No *.velmora-part file may remain once the moves have finished. QDir::Hidden is needed
    // because names with a leading dot would otherwise not be listed.
    EXPECT_TRUE(QDir(path(".")).entryList({"*.velmora-part"}, QDir::Hidden | QDir::Files).isEmpty());
}

TEST_F(FileOperationsTest, CopyReplacesFilesAndCopiesTrees)
{
    ASSERT_TRUE(writeFile(path("backup.db"), "new contents"));
    ASSERT_TRUE(writeFile(path("live/db"), "old"));
    EXPECT_TRUE(Utils::ShellCopy(path("backup.db"), path("live/db")));
    EXPECT_EQ(readFile(path("live/db")), "new contents");
    EXPECT_EQ(readFile(path("backup.db")), "new contents");
    EXPECT_TRUE(QDir(path("live")).entryList(QDir::Hidden | QDir::Files).contains("db"));
    // Exactly one entry, hidden ones included, means that replacing db left no helper file beside
    // it.
    EXPECT_EQ(QDir(path("live")).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot).size(), 1);

    ASSERT_TRUE(writeFile(path("tree/x/y.txt"), "y"));
    // Neither copies nor tree2 exists yet, so the parent is created and the tree takes the name
    // tree2.
    EXPECT_TRUE(Utils::ShellCopy(path("tree"), path("copies/tree2")));
    EXPECT_EQ(readFile(path("copies/tree2/x/y.txt")), "y");
    // Now copies exists, so the tree goes inside it under its own name, as copies/tree.
    EXPECT_TRUE(Utils::ShellCopy(path("tree"), path("copies")));        // into the existing folder
    EXPECT_EQ(readFile(path("copies/tree/x/y.txt")), "y");

    ASSERT_TRUE(writeFile(path("plain"), "p"));
    EXPECT_FALSE(Utils::ShellCopy(path("tree"), path("plain/sub")));    // parent is a file
    EXPECT_FALSE(Utils::ShellCopy(path("missing"), path("anywhere")));
}

TEST_F(FileOperationsTest, DeleteRemovesOrMovesToTrash)
{
    ASSERT_TRUE(writeFile(path("gone/a/b"), "b"));
    // Without flags a folder is deleted with all it holds, and does not have to be empty.
    EXPECT_TRUE(Utils::ShellDelete(path("gone"), 0));
    EXPECT_FALSE(QFileInfo::exists(path("gone")));
    // Nothing is left to delete the second time, and that is reported as a failure, not as
    // success.
    EXPECT_FALSE(Utils::ShellDelete(path("gone"), 0));
    EXPECT_FALSE(Utils::ShellDelete(QString(), 0));

    // The trash of the user's data folder (on the same file system as the sandbox).
    ASSERT_TRUE(QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)));
    const QString item = home() + "/trash-me.txt";
    ASSERT_TRUE(writeFile(item, "t"));
    // FOF_ALLOWUNDO turns deletion into a move to the trash, so the content must turn up there
    // under the same file name.
    EXPECT_TRUE(Utils::ShellDelete(item, Utils::FOF_ALLOWUNDO));
    EXPECT_FALSE(QFileInfo::exists(item));
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash/files";
    EXPECT_EQ(readFile(trash + "/trash-me.txt"), "t");
}

TEST(TempFileName, CreatesEmptyPrivateFileWithPrefix)
{
    const QString folder = platform::Paths::tempDir();
    ASSERT_FALSE(folder.isEmpty());
    const QString first = Utils::CreateTempFileName();
    const QString second = Utils::CreateTempFileName();
    // The ampersands must reach the file name unchanged.
    const QString main = Utils::CreateTempFileName(QStringLiteral("&&&"));
    for (const QString& name : {first, second, main}) {
        ASSERT_FALSE(name.isEmpty());
        const QFileInfo info(name);
        // The file has to exist already when the name is returned; this reserves the name, so the
        // next call cannot pick it again.
        EXPECT_TRUE(info.isFile());
        EXPECT_EQ(info.size(), 0);
        EXPECT_EQ(info.absolutePath(), QDir::cleanPath(folder));
    }
    EXPECT_NE(first, second);
    EXPECT_TRUE(QFileInfo(first).fileName().startsWith("Tvn"));
    EXPECT_TRUE(QFileInfo(main).fileName().startsWith("&&&"));
    // This prefix would lead out of the temporary folder. It is refused with an empty name, which
    // callers have to check for.
    EXPECT_EQ(Utils::CreateTempFileName(QStringLiteral("../escape")), QString());
}

} // namespace
