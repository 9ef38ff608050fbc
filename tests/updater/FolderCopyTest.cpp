#include "support/SmallDisk.h"
#include "support/UpdatePackage.h"
#include "platform/FileDescriptor.h"
#include "updater/FolderCopy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <fcntl.h>

namespace {

using testsupport::fileMode;
using testsupport::readFileOrEmpty;
using testsupport::writeFile;

// Copies `source` into `destination` as the updater does: its folder made and held.
bool CopyFolderContents(const QString& destination, const QString& source, QString* reason = nullptr)
{
    QDir().mkpath(QFileInfo(destination).path());
    const platform::FileDescriptor folder(
        ::open(QFile::encodeName(QFileInfo(destination).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return ::CopyFolderContents(folder.get(), QFileInfo(destination).fileName(), source, reason);
}

TEST(UpdaterBackupCopy, CopiesTheDataFolderPrivatelyWithoutFollowingLinks)
{
    for (const bool trailingSlash : {false, true}) {
        QTemporaryDir root;
        const QString data = root.filePath("data/Velmora");
        const QString outside = root.filePath("outside");
        writeFile(data + "/VelmoraDB", "database");
        writeFile(data + "/logs/VelmoraSessionLog20240101.txt", "log");
        writeFile(outside + "/secret", "not ours");
        QFile::link(outside + "/secret", data + "/linked-file");
        QFile::link(outside, data + "/linked-folder");
        const QString backup = root.filePath("tmp/VelmoraBackup");
        writeFile(backup + "/stale-from-last-time", "old"); // an earlier copy goes

        ASSERT_TRUE(CopyFolderContents(backup, trailingSlash ? data + "/" : data)) << trailingSlash;
        EXPECT_EQ(readFileOrEmpty(backup + "/VelmoraDB"), "database");
        EXPECT_EQ(readFileOrEmpty(backup + "/logs/VelmoraSessionLog20240101.txt"), "log");
        EXPECT_FALSE(QFileInfo::exists(backup + "/stale-from-last-time"));
        EXPECT_FALSE(QFileInfo(backup + "/linked-file").exists() || QFileInfo(backup + "/linked-file").isSymLink());
        EXPECT_FALSE(QFileInfo(backup + "/linked-folder").exists() || QFileInfo(backup + "/linked-folder").isSymLink());
        EXPECT_EQ(fileMode(backup), 0700u);
        EXPECT_EQ(fileMode(backup + "/logs"), 0700u);
        EXPECT_EQ(fileMode(backup + "/VelmoraDB"), 0600u);
        EXPECT_EQ(readFileOrEmpty(data + "/VelmoraDB"), "database"); // the source stays as it was
    }
}

// The programs' own bookkeeping at the top of the data folder is no data of the
// user's: the copy leaves out the records of restores, the session logs of each
// day and the updater's record and note.
TEST(UpdaterBackupCopy, LeavesOutTheProgramsOwnBookkeeping)
{
    QTemporaryDir root;
    const QString data = root.filePath("data");
    const QString backup = root.filePath("tmp/VelmoraBackup");
    const char* copied[] = {"VelmoraDB", "restores.txt", "VelmoraSessionLog.txt", "logs/VelmoraSessionLog20260311.txt"};
    const char* leftOut[] = {"restores/restore-12-a1b2c3.record", "VelmoraSessionLog20260311.txt",
                             "VelmoraExtSessionLog20260311.txt", "VelmoraUpdateRecord.ini",
                             "VelmoraUpdateNotInstalled.txt", "VelmoraUpdaters.lock"};
    for (const char* name : copied)
        writeFile(data + '/' + name, name);
    for (const char* name : leftOut)
        writeFile(data + '/' + name, name);
    ASSERT_TRUE(CopyFolderContents(backup, data));
    for (const char* name : copied)
        EXPECT_EQ(readFileOrEmpty(backup + '/' + name), QByteArray(name)) << name;
    for (const char* name : leftOut)
        EXPECT_FALSE(QFileInfo::exists(backup + '/' + name)) << name;
    EXPECT_FALSE(QFileInfo::exists(backup + "/restores"));
}

TEST(UpdaterBackupCopy, RefusesWhatCannotBeCopied)
{
    QTemporaryDir root;
    writeFile(root.filePath("file"), "x");
    // Nothing there or no folder is said as that; a source that cannot be opened for
    // another reason keeps the system's own.
    const struct {
        QString source;
        QString reason;
    } sources[] = {
        {root.filePath("missing"), "not a folder"},
        {root.filePath("file"), "not a folder"},
        {root.filePath(QString(300, 'n')), QString::fromLocal8Bit(std::strerror(ENAMETOOLONG))},
    };
    for (const auto& c : sources) {
        QString reason;
        EXPECT_FALSE(CopyFolderContents(root.filePath("backup"), c.source, &reason));
        EXPECT_EQ(reason, c.reason);
    }
    QDir().mkpath(root.filePath("data"));
    // A destination below a regular file cannot be made.
    EXPECT_FALSE(CopyFolderContents(root.filePath("file/backup"), root.filePath("data")));
}

TEST(UpdaterBackupCopy, ALinkInPlaceOfTheCopyIsReplacedNotFollowed)
{
    QTemporaryDir root;
    writeFile(root.filePath("data/VelmoraDB"), "database");
    writeFile(root.filePath("elsewhere/keep"), "keep");
    QFile::link(root.filePath("elsewhere"), root.filePath("backup"));
    ASSERT_TRUE(CopyFolderContents(root.filePath("backup"), root.filePath("data")));
    EXPECT_FALSE(QFileInfo(root.filePath("backup")).isSymLink());
    EXPECT_EQ(readFileOrEmpty(root.filePath("elsewhere/keep")), "keep");
    EXPECT_EQ(readFileOrEmpty(root.filePath("backup/VelmoraDB")), "database");
}

TEST(UpdaterBackupCopy, ACopyInsideTheSourceDoesNotCopyItself)
{
    QTemporaryDir root;
    writeFile(root.filePath("data/VelmoraDB"), "database");
    ASSERT_TRUE(CopyFolderContents(root.filePath("data/tmp/VelmoraBackup"), root.filePath("data")));
    EXPECT_EQ(readFileOrEmpty(root.filePath("data/tmp/VelmoraBackup/VelmoraDB")), "database");
    EXPECT_FALSE(QFileInfo::exists(root.filePath("data/tmp/VelmoraBackup/tmp/VelmoraBackup")));
}

// A full disk is told as such, not as an input/output error.
TEST(UpdaterBackupCopy, AFullDiskSaysSo)
{
    QTemporaryDir root;
    writeFile(root.filePath("data/VelmoraDB"), QByteArray(1 << 20, 'd'));
    testsupport::SmallDisk disk(root.filePath("tmp"), 64 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    QString reason;
    EXPECT_FALSE(CopyFolderContents(root.filePath("tmp/VelmoraBackup"), root.filePath("data"), &reason));
    EXPECT_EQ(reason.toStdString(), std::strerror(ENOSPC));
}

// A copy cut short by a full disk is no copy to restore from: it goes, and its
// room with it.
TEST(UpdaterBackupCopy, ACopyCutShortIsRemoved)
{
    QTemporaryDir root;
    writeFile(root.filePath("data/a-settings"), QByteArray(16 * 1024, 's'));
    writeFile(root.filePath("data/VelmoraDB"), QByteArray(1 << 20, 'd'));
    testsupport::SmallDisk disk(root.filePath("tmp"), 256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNot();
    const QString backup = root.filePath("tmp/VelmoraBackup");
    EXPECT_FALSE(CopyFolderContents(backup, root.filePath("data")));
    EXPECT_FALSE(QFileInfo::exists(backup) || QFileInfo(backup).isSymLink());
    // The room is free again: a file of most of the disk fits.
    EXPECT_TRUE(writeFile(root.filePath("tmp/after"), QByteArray(200 * 1024, 'a')));
}

} // namespace
