// Backup and restore through the file transfer service the actions make for
// themselves, on a real action manager over the fake Disk web API: the archive's
// round trip, the node's size limit and a full account.
#include "ArchiveFiles.h"
#include "core/actions/ActionFixture.h"
#include "core/actions/TvnComnActionBackup.h"
#include "platform/Paths.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QDir>
#include <QDirIterator>
#include <QRegularExpression>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>

using actiontest::ActionFixture;
using archivetest::treeOf;
using archivetest::writeFile;

namespace {


// Runs backup and restore actions on a real manager and compares the journal of callbacks each one
// leaves. The constructor sets up the account, the callbacks and a small source tree; run() then
// registers an action, starts the manager if needed and waits for a finish entry. Finished uploads
// are collected by a callback under a mutex and read back through uploaded(). The manager is
// stopped before the members it works with are destroyed.
class BackupTransferTest : public ActionFixture {
protected:
    BackupTransferTest()
    {
        // 10737418240 bytes is 10 GiB, more than the 4 GiB file of the size test, so there the
        // size limit decides and not the account's room.
        files.setStorage(QString::fromLatin1(Login), 10737418240ULL, 0, 0, 0);
        transfer.setOnUploadComplete([this](const QString&, const QString& path, quint64, quint32) {
            // The upload callback can come from another thread than the test's, so the list is
            // guarded here and in uploaded().
            std::lock_guard lock(mutex);
            uploads << path;
        });
        manager.SetActionCallback(&callbacks);
        manager.SetAsyncCallback(&callbacks);
        source = home.path() + QStringLiteral("/Bericht ä");
        writeFile(source + "/a.txt", "alpha");
        writeFile(source + "/leer.bin", "");
        writeFile(source + "/Sub/日本.txt", "beta");
        QDir().mkpath(source + "/Empty");
    }
    // This body runs before any member is destroyed, so the callbacks, the mutex and the node
    // still exist while the manager stops.
    ~BackupTransferTest() override { manager.StopComnManager(std::chrono::milliseconds(5000)); }
    void SetUp() override
    {
        // Skipping in SetUp() keeps the test body from running.
        if (const std::string why = archivetest::tooDeepForAnArchiveName(source + QLatin1Char('/')); !why.empty())
            GTEST_SKIP() << why;
    }

    QStringList run(CTvnComnAction* action)
    {
        // The journal keeps growing when a test calls run() more than once; this index cuts off
        // the entries of earlier actions.
        const int before = int(journal->entries().size());
        manager.RegisterComnAction(action);
        // Only the first run() of a test starts the manager; later actions are registered with the
        // one already running.
        if (!manager.IsStarted())
            manager.StartComnManager(CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor());
        // Waits for a new entry that begins with "finish:". After 60 seconds the expectation
        // fails, but the entries so far are still returned and show up in the caller's comparison.
        EXPECT_TRUE(testsupport::pumpUntil(
            [&] { return !journal->entries().mid(before).filter(QRegularExpression("^finish:")).isEmpty(); },
            std::chrono::seconds(60)));
        return journal->entries().mid(before);
    }
    QStringList uploaded()
    {
        // Returns a copy made under the lock, so the caller can use it while uploads go on.
        std::lock_guard lock(mutex);
        return uploads;
    }

    testsupport::FakeDiskTransfer transfer{api, files};
    testsupport::RecordingManagerCallbacks callbacks{journal};
    // Declared after the callbacks, so it is destroyed before the objects it holds pointers to.
    CTvnComnManager manager;
    std::mutex mutex;
    QStringList uploads;
    QTemporaryDir home;
    QString source;
    std::unique_ptr<CTvnNode> node = diskNode();
};

} // namespace

TEST_F(BackupTransferTest, ArchiveRoundTripThroughTheTransferService)
{
    EXPECT_EQ(run(new CTvnComnActionBackupCreate("PC-1", "Backup", node.get(), source, 0)),
              (QStringList{"start", "success:?", "finish:0"}));
    // Has to stop the test on failure, because first() below needs a list that isn't empty.
    ASSERT_EQ(uploaded().size(), 1);
    const QString remote = uploaded().first();
    ASSERT_TRUE(remote.startsWith("/Backup/Win/PC-1/")) << remote.toStdString();
    for (const char* folder : {"/Backup", "/Backup/Win", "/Backup/Win/PC-1"})
        EXPECT_TRUE(files.tree(QString::fromLatin1(Login)).exists(folder)) << folder;
    // Uploaded whole, the archive leaves the temporary folder.
    const QString archiveName = remote.mid(remote.lastIndexOf('/') + 1);
    EXPECT_FALSE(QFileInfo::exists(QDir(platform::Paths::tempDir()).filePath(archiveName)));

    // Restored under another name: the same tree, empty folder and 0-byte file included.
    const QString target = home.path() + "/Kopie/Bericht 2";
    QDir().mkpath(home.path() + "/Kopie");
    EXPECT_EQ(run(new CTvnComnActionBackupRestore("PC-1", "Restore", archiveName, target, node.get(), 0)),
              (QStringList{"start", "success:?", "finish:0"}));
    EXPECT_EQ(treeOf(target), treeOf(source));
    EXPECT_FALSE(QFileInfo::exists(QDir(platform::Paths::tempDir()).filePath(archiveName)));

    // An archive the node does not hold: the download's failure, nothing restored.
    const QString missing = QString(archiveName).replace(0, 4, "2001");
    // Only the first four characters differ from the real name: 20140506070809 would become
    // 20010506070809, and the rest keeps its form.
    EXPECT_EQ(run(new CTvnComnActionBackupRestore("PC-1", "Restore", missing, home.path() + "/none", node.get(), 0)),
              (QStringList{"start", "error:?", "finish:3"}));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/none"));
}

TEST_F(BackupTransferTest, SizeLimitAndAFullAccountStopTheBackupBeforeTheUpload)
{
    // Over the online disk's 4 GiB upload limit (a sparse file costs nothing).
    const QString big = home.path() + "/Gross";
    QDir().mkpath(big);
    {
        // The inner block closes the file before the backup reads the folder.
        QFile file(big + "/huge.bin");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // 4294967296 is 4 x 1024 x 1024 x 1024, so this one file reaches 4 GiB by itself.
        ASSERT_TRUE(file.resize(4294967296LL));
    }
    EXPECT_EQ(run(new CTvnComnActionBackupCreate("PC-1", "Backup", node.get(), big, 0)),
              (QStringList{"start", "oversize:?", "finish:4"}));

    // An account with less room than the archive needs.
    files.setStorage(QString::fromLatin1(Login), 1000, 999, 0, 0);
    // This is the small tree that the round trip backs up with success, so the size limit can't be
    // the cause here.
    EXPECT_EQ(run(new CTvnComnActionBackupCreate("PC-1", "Backup", node.get(), source, 0)),
              (QStringList{"start", "remotefull:?", "finish:6"}));
    EXPECT_TRUE(uploaded().isEmpty());
    // The list above holds completed uploads only; the request count also catches one that was
    // begun and then given up.
    EXPECT_EQ(transfer.requestCount(testsupport::FakeDiskTransfer::Endpoint::UploadInitial), 0);
}
