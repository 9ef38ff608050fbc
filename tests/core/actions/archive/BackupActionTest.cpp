// Backup and restore actions: folders on the node over the fake Disk API, the
// archive through a scripted transfer that keeps "remote" files in a local folder.
#include "ArchiveFiles.h"
#include "core/actions/ActionFixture.h"
#include "core/actions/TvnBackupArchive.h"
#include "core/actions/TvnComnActionBackup.h"
#include "platform/Paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <optional>

using actiontest::ActionFixture;
using archivetest::treeOf;
using archivetest::writeFile;
using testsupport::FakeDiskFiles;
using Result = CTvnComnAction::TvnCaResult;

namespace {

// Remote archives as files below a local folder; Exist asks the fake Disk tree.
struct RemoteStore {
    QTemporaryDir root;
    std::function<bool(const QString&)> folderExists;
    std::optional<int> uploadStatus;   // scripted instead of a real upload
    std::optional<int> downloadStatus; // scripted instead of a real download
    QStringList calls;
    bool aborted = false;

    QString localOf(const QString& remote) const { return root.path() + remote; }
};

class ScriptedTransfer : public ITvnBackupTransfer {
public:
    explicit ScriptedTransfer(RemoteStore& store) : m_store(store) {}
    int Exist(const QString& remotePath, const CTvnNode*) override
    {
        m_store.calls << "exist " + remotePath;
        return m_store.folderExists(remotePath) ? 200 : 404;
    }
    int Upload(const QString& localPath, const QString& remotePath, const CTvnNode*) override
    {
        m_store.calls << "upload " + remotePath;
        if (m_store.uploadStatus)
            return *m_store.uploadStatus;
        const QString target = m_store.localOf(remotePath);
        QDir().mkpath(QFileInfo(target).path());
        QFile::remove(target);
        return QFile::copy(localPath, target) ? 200 : -1;
    }
    int Download(const QString& remotePath, const QString& localPath, const CTvnNode*) override
    {
        m_store.calls << "download " + remotePath;
        if (m_store.downloadStatus)
            return *m_store.downloadStatus;
        return QFile::copy(m_store.localOf(remotePath), localPath) ? 200 : 404;
    }
    void SetProgressDialog(CTvnComnProgressDlg*) override {}
    void SetControlWindow(const platform::WindowHandle&) override {}
    void Abort() override { m_store.aborted = true; }

private:
    RemoteStore& m_store;
};


class BackupAction : public ActionFixture {
protected:
    BackupAction()
    {
        files.setStorage(QString::fromLatin1(Login), 10737418240ULL, 0, 0, 0);
        store.folderExists = [this](const QString& folder) {
            return files.tree(QString::fromLatin1(Login)).exists(folder);
        };
        source = home.path() + QStringLiteral("/Bericht ä");
        writeFile(source + "/a.txt", "alpha");
        writeFile(source + "/leer.bin", "");
        writeFile(source + "/Sub/日本.txt", "beta");
        QDir().mkpath(source + "/Empty");
    }
    std::unique_ptr<ITvnBackupTransfer> transfer() { return std::make_unique<ScriptedTransfer>(store); }
    Result create(const CTvnNode* node, int automatic = 0)
    {
        clock.advance(std::chrono::seconds(1)); // every backup has its own time
        CTvnComnActionBackupCreate action(QStringLiteral("PC-1"), QStringLiteral("Backup"), node, source, automatic,
                                          transfer());
        return action.Run();
    }
    Result restore(const QString& archiveName, const QString& target, const CTvnNode* node)
    {
        CTvnComnActionBackupRestore action(QStringLiteral("PC-1"), QStringLiteral("Restore"), archiveName, target,
                                           node, 0, transfer());
        return action.Run();
    }
    QStringList requestPaths() const
    {
        QStringList paths;
        for (const auto& r : server.requests())
            paths << QString::fromLatin1(r.path) + QLatin1Char('?') + QString::fromLatin1(r.query);
        return paths;
    }
    QStringList tempArchives() const { return QDir(platform::Paths::tempDir()).entryList({"*.zip"}, QDir::Files); }
    QStringList uploaded() const { return QDir(store.localOf("/Backup/Win/PC-1")).entryList({"*.zip"}, QDir::Files); }

    RemoteStore store;
    QTemporaryDir home;
    QString source;
};

} // namespace

TEST_F(BackupAction, OnlyDevicesOfTheAccountHoldBackups)
{
    for (int nodeType : {CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET}) {
        auto node = makeNode(nodeType, CTvnNode::TVN_DEVICE_TYPE_DISK);
        EXPECT_EQ(create(node.get()), Result::TVN_CA_RESULT_ERROR);
        EXPECT_EQ(restore("20140506070809_data_L2hvbWUv.zip", "/home/", node.get()), Result::TVN_CA_RESULT_ERROR);
    }
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(store.calls.isEmpty());
    EXPECT_TRUE(logText().contains("only Torvane nodes support backup/restore functionality!"));
}

TEST_F(BackupAction, BackUpAndRestoreARoundTrip)
{
    auto node = diskNode();
    const auto original = treeOf(source);
    ASSERT_EQ(create(node.get()), Result::TVN_CA_RESULT_SUCCESS);
    QStringList mkdirs;
    for (const QString& p : requestPaths()) {
        if (p.startsWith(FakeDiskFiles::MkdirPath))
            mkdirs << p;
    }
    ASSERT_EQ(mkdirs.size(), 3) << mkdirs.join('\n').toStdString();
    EXPECT_TRUE(mkdirs[0].contains("Backup")) << "from the root down";
    EXPECT_TRUE(files.tree(QString::fromLatin1(Login)).exists("/Backup/Win/PC-1/"));
    ASSERT_EQ(uploaded().size(), 1);
    EXPECT_TRUE(tempArchives().isEmpty()) << "an uploaded archive leaves the temporary folder";
    const QString archiveName = uploaded().first();
    QString decoded;
    QDateTime time;
    QString tag;
    ASSERT_TRUE(CTvnComnActionBackupRestore::DecomposeArchiveFileName(archiveName, decoded, time, tag));
    EXPECT_EQ(decoded, source + "/");

    // A second backup only tests the folders.
    const auto before = server.requests().size();
    ASSERT_EQ(create(node.get()), Result::TVN_CA_RESULT_SUCCESS);
    for (size_t i = before; i < server.requests().size(); ++i)
        EXPECT_NE(server.requests()[i].path, FakeDiskFiles::MkdirPath);

    // Restored where it came from.
    ASSERT_TRUE(QDir(source).removeRecursively());
    ASSERT_EQ(restore(archiveName, source, node.get()), Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(treeOf(source), original);
    EXPECT_TRUE(tempArchives().isEmpty());

    // Restored under another name: through the temporary folder, then moved.
    const QString copy = home.path() + "/Copy/Report2";
    ASSERT_TRUE(QDir().mkpath(home.path() + "/Copy"));
    ASSERT_EQ(restore(archiveName, copy, node.get()), Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(treeOf(copy), original);
    EXPECT_FALSE(QFileInfo::exists(QDir(platform::Paths::tempDir()).filePath("Bericht ä")));
}

TEST_F(BackupAction, FailedUploadKeepsTheArchiveForTheNextBackup)
{
    auto node = diskNode();
    const struct {
        int status;
        Result result;
    } failures[] = {{0, Result::TVN_CA_RESULT_ABORTED},
                    {401, Result::TVN_CA_RESULT_UNAUTHORIZED},
                    {-1, Result::TVN_CA_RESULT_LOCAL_OPEN},
                    {-2, Result::TVN_CA_RESULT_LOCAL_READ},
                    {-3, Result::TVN_CA_RESULT_LOCAL_WRITE},
                    {500, Result::TVN_CA_RESULT_ERROR}};
    store.uploadStatus = 500;
    ASSERT_EQ(create(node.get()), Result::TVN_CA_RESULT_ERROR);
    ASSERT_EQ(tempArchives().size(), 1) << "the archive stays";
    const QString earlier = tempArchives().first();
    for (const auto& f : failures) {
        SCOPED_TRACE(f.status);
        store.uploadStatus = f.status;
        EXPECT_EQ(create(node.get()), f.result);
        EXPECT_EQ(tempArchives(), QStringList{earlier}) << "unchanged: the same archive, under its first name";
    }

    // Unchanged content goes up under the earlier name, without a size check.
    store.uploadStatus.reset();
    store.calls.clear();
    const auto before = server.requests().size();
    ASSERT_EQ(create(node.get()), Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(uploaded(), QStringList{earlier});
    for (size_t i = before; i < server.requests().size(); ++i)
        EXPECT_NE(server.requests()[i].path, FakeDiskFiles::StoragePath) << "no size check";
    EXPECT_TRUE(tempArchives().isEmpty());

    // Changed content with no archive left over: a new archive, after a size check.
    writeFile(source + "/a.txt", "changed");
    store.uploadStatus = 500;
    const auto beforeChanged = server.requests().size();
    ASSERT_EQ(create(node.get()), Result::TVN_CA_RESULT_ERROR);
    bool sizeChecked = false;
    for (size_t i = beforeChanged; i < server.requests().size(); ++i)
        sizeChecked = sizeChecked || server.requests()[i].path == FakeDiskFiles::StoragePath;
    EXPECT_TRUE(sizeChecked);
    const QString stale = tempArchives().value(0);

    // Changed again: the stale archive left by the failed upload is replaced.
    writeFile(source + "/a.txt", "changed again");
    store.uploadStatus.reset();
    ASSERT_EQ(create(node.get()), Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(uploaded().size(), 2);
    EXPECT_FALSE(uploaded().contains(stale));
    EXPECT_TRUE(tempArchives().isEmpty()) << "the stale earlier archive was deleted";
}

TEST_F(BackupAction, AutomaticBackupsGoOneLevelDeeper)
{
    auto node = diskNode();
    ASSERT_EQ(create(node.get(), 1), Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(QDir(store.localOf("/Backup/Win/PC-1/AutoBackup")).entryList({"*.zip"}, QDir::Files).size(), 1);
    EXPECT_TRUE(files.tree(QString::fromLatin1(Login)).exists("/Backup/Win/PC-1/AutoBackup/"));
}

TEST_F(BackupAction, RestoreFailures)
{
    auto node = diskNode();
    ASSERT_EQ(create(node.get()), Result::TVN_CA_RESULT_SUCCESS);
    const QString archiveName = uploaded().first();

    store.calls.clear();
    for (const QString& bad : {QStringLiteral("notes.zip"), QStringLiteral("20140506070809_x_L2hvbWUv.zip")}) {
        EXPECT_EQ(restore(bad, source, node.get()), Result::TVN_CA_RESULT_ERROR);
    }
    EXPECT_EQ(restore(archiveName, QStringLiteral("relative/target"), node.get()), Result::TVN_CA_RESULT_ERROR);
    EXPECT_TRUE(store.calls.isEmpty()) << "nothing downloaded";
    EXPECT_TRUE(logText().contains("DecomposeArchiveFileName() failed with arg: \"notes.zip\""));

    const struct {
        int status;
        Result result;
    } downloads[] = {{0, Result::TVN_CA_RESULT_ABORTED},
                     {401, Result::TVN_CA_RESULT_UNAUTHORIZED},
                     {-3, Result::TVN_CA_RESULT_LOCAL_WRITE},
                     {404, Result::TVN_CA_RESULT_ERROR}};
    for (const auto& d : downloads) {
        SCOPED_TRACE(d.status);
        store.downloadStatus = d.status;
        EXPECT_EQ(restore(archiveName, source, node.get()), d.result);
    }
    store.downloadStatus.reset();

    // A hostile archive under a good name is refused; nothing lands outside.
    const QString hostile = TvnBackupArchive::ComposeArchiveFileName(source, QDateTime::currentDateTime(), "data");
    const QString outsideMarker = home.path() + "/escaped.txt";
    {
        // An archive of the right layout whose file entry is renamed "../escaped.txt."
        // (same length, so the archive stays readable).
        const QString remote = store.localOf("/Backup/Win/PC-1/" + hostile);
        QDir().mkpath(QFileInfo(remote).path());
        const QString staging = home.path() + "/staging";
        writeFile(staging + "/dd/escaped.txt", "x");
        ASSERT_EQ(CXZip::Zip(staging + "/dd", remote), 0);
        QFile zip(remote);
        ASSERT_TRUE(zip.open(QIODevice::ReadWrite));
        QByteArray bytes = zip.readAll();
        bytes.replace("dd//escaped.txt", "../escaped.txt.");
        zip.seek(0);
        zip.write(bytes);
    }
    EXPECT_EQ(restore(hostile, source, node.get()), Result::TVN_CA_RESULT_ERROR);
    EXPECT_FALSE(QFileInfo::exists(outsideMarker));
    EXPECT_TRUE(logText().contains("CXZip::Unzip() failed with error code: -5"));
}

// A restore writes only inside the item it restores: archives with entries beside
// it are refused whole, and a restore into an existing folder of another name puts
// the item inside that folder.
TEST_F(BackupAction, ARestoreWritesOnlyInsideWhatItRestores)
{
    auto node = diskNode();
    const QString docs = home.path() + "/Docs";
    writeFile(home.path() + "/.bashrc", "the user's own");
    const auto stage = [this](const QString& archiveName, const std::vector<archivetest::RawEntry>& entries) {
        const QString remote = store.localOf("/Backup/Win/PC-1/" + archiveName);
        QDir().mkpath(QFileInfo(remote).path());
        archivetest::writeRawArchive(remote, entries);
    };
    QString folder = docs + "/";
    const QString name = TvnBackupArchive::ComposeArchiveFileName(folder, QDateTime::currentDateTime(), "data");

    stage(name, {{"Docs/", {}}, {"Docs//a.txt", "a"}, {".bashrc", "planted"}});
    EXPECT_EQ(restore(name, docs, node.get()), Result::TVN_CA_RESULT_ERROR);
    EXPECT_EQ(treeOf(home.path()).at(".bashrc"), "the user's own");
    EXPECT_FALSE(QFileInfo::exists(docs));

    const QString copy = home.path() + "/Copy2";
    QDir().mkpath(copy);
    stage(name, {{"Docs/", {}}, {"Docs//a.txt", "a"}, {"evil.txt", "planted"}});
    EXPECT_EQ(restore(name, copy, node.get()), Result::TVN_CA_RESULT_ERROR);
    EXPECT_FALSE(QFileInfo::exists(docs));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/evil.txt"));
    EXPECT_TRUE(treeOf(copy).empty());

    stage(name, {{"Docs", "a file"}, {"Docs/x.txt", "x"}});
    EXPECT_EQ(restore(name, copy, node.get()), Result::TVN_CA_RESULT_ERROR);
    EXPECT_TRUE(treeOf(copy).empty());

    // A sound archive restored into the existing folder lands inside it.
    stage(name, {{"Docs/", {}}, {"Docs//a.txt", "a"}});
    EXPECT_EQ(restore(name, copy, node.get()), Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(treeOf(copy).at("Docs/a.txt"), "a");
    EXPECT_FALSE(QFileInfo::exists(docs));
    EXPECT_EQ(treeOf(home.path()).at(".bashrc"), "the user's own");
}

TEST_F(BackupAction, AbortReachesTheTransfer)
{
    auto node = diskNode();
    CTvnComnActionBackupCreate action(QStringLiteral("PC-1"), QStringLiteral("Backup"), node.get(), source, 0,
                                      transfer());
    action.Abort();
    EXPECT_TRUE(action.IsAborted());
    EXPECT_TRUE(store.aborted);
    EXPECT_EQ(action.GetComnActionType(), CTvnComnAction::TVN_CA_TYPE_BACKUP_CREATE);
    CTvnComnActionBackupRestore restoreAction(QStringLiteral("PC-1"), QStringLiteral("Restore"), "a.zip", source,
                                              node.get(), 0, transfer());
    EXPECT_EQ(restoreAction.GetComnActionType(), CTvnComnAction::TVN_CA_TYPE_BACKUP_RESTORE);
}
