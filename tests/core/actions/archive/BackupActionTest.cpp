// Backup and restore actions: folders on the node over the fake Disk API, the
// archive through a scripted transfer that keeps "remote" files in a local folder.
#include "ArchiveFiles.h"
#include "RestorePeerRun.h"
#include "core/actions/ActionFixture.h"
#include "core/actions/TvnBackupArchive.h"
#include "core/actions/TvnComnActionBackup.h"
#include "core/actions/TvnSyncLocal.h"
#include "core/actions/XZip.h"
#include "core/res/CoreStrings.h"
#include "core/windows/TvnCoreToolFrame.h"
#include "core/transfer/PartialFile.h"
#include "platform/Clock.h"
#include "platform/DirectoryWatcher.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"
#include "platform/StoppableThread.h"
#include "support/FolderMoves.h"
#include "support/TransferTestSupport.h"
#include "support/SessionLog.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using actiontest::ActionFixture;
using archivetest::treeOf;
using archivetest::writeFile;
using archivetest::handToThePeer;
using archivetest::peerBase;
using archivetest::runRestorePeer;
using testsupport::FakeDiskFiles;
using Result = CTvnComnAction::TvnCaResult;

namespace {

// Remote archives as files below a local folder; Exist asks the fake Disk tree.
struct RemoteStore {
    QTemporaryDir root;
    std::function<bool(const QString&)> folderExists;
    std::optional<int> uploadStatus;   // scripted instead of a real upload
    std::optional<int> downloadStatus; // scripted instead of a real download (which leaves a partial)
    std::optional<int> lengthStatus;   // scripted instead of the archive's length
    std::function<void()> downloading; // called as a download begins
    QStringList calls;
    bool aborted = false;

    QString localOf(const QString& remote) const { return root.path() + remote; }
};

// A tree as text ("path=content" lines), readable in a failure.
std::string shown(const std::map<QString, QByteArray>& tree)
{
    std::string text;
    for (const auto& [path, content] : tree)
        text += path.toStdString() + '=' + content.toStdString() + '\n';
    return text;
}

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
        if (m_store.downloading)
            m_store.downloading();
        if (m_store.downloadStatus) {
            // As a failed download of the online disk does: the bytes that came stay
            // in the partial beside the destination, for the next attempt.
            writeFile(PartialFile::PathFor(localPath), "the first bytes");
            return *m_store.downloadStatus;
        }
        return QFile::copy(m_store.localOf(remotePath), localPath) ? 200 : 404;
    }
    int Length(const QString& remotePath, const CTvnNode*, quint64& length) override
    {
        m_store.calls << "length " + remotePath;
        const QFileInfo archive(m_store.localOf(remotePath));
        length = archive.isFile() ? quint64(archive.size()) : 0;
        if (m_store.lengthStatus)
            return *m_store.lengthStatus;
        return archive.isFile() ? 200 : 404;
    }
    void SetProgressDialog(CTvnComnProgressDlg*) override {}
    void SetControlWindow(const platform::WindowHandle&) override {}
    void Abort() override { m_store.aborted = true; }

private:
    RemoteStore& m_store;
};

// What the person reads of a restore beyond its result: its own words, then what it
// tells after them (a success's box).
QString toldText(const CTvnComnAction& action)
{
    const CTvnComnActionBackupRestore::Told told = CTvnComnActionBackupRestore::ToldOf(&action);
    return CTvnCoreToolFrame::EndBoxText(QString(), told.own, told.after);
}

// The private folder a copy to another file system under way has in `folder`: one
// the sync and folder watchers leave alone (a restore may write into a sync folder).
QString privateCopyIn(const QString& folder)
{
    const QStringList copies = QDir(folder).entryList({".velmora-copy-*"}, QDir::Dirs | QDir::Hidden);
    EXPECT_EQ(copies.size(), 1) << copies.join(' ').toStdString();
    EXPECT_TRUE(SyncLocal::IsIgnoredName(copies.value(0))) << copies.value(0).toStdString();
    EXPECT_TRUE(platform::DirectoryWatcher::isIgnoredName(copies.value(0))) << copies.value(0).toStdString();
    return folder + "/" + copies.value(0);
}

// `act` run as uid and gid 65534 in a child process (the tests run as root): its
// answer, or -1 when the child could not become that user or ended otherwise.
int asAnotherUser(const std::function<int()>& act)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(255);
        ::_exit(act());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

// The work folders of restores ("restore-XXXXXX") in the temporary folder `temp`.
QStringList workFolders(const QString& temp)
{
    return QDir(temp).entryList({"restore-??????"}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A work folder in `temp` held as a running restore holds its own: locked.
struct HeldWorkFolder {
    explicit HeldWorkFolder(const QString& temp)
    {
        QByteArray pattern = QFile::encodeName(temp + "/restore-XXXXXX");
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        path = QFile::decodeName(pattern);
        writeFile(path + "/archive.zip", "being downloaded");
        fd = platform::FileDescriptor(::open(pattern.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        EXPECT_EQ(::flock(fd.get(), LOCK_EX), 0);
    }
    ~HeldWorkFolder() { QDir(path).removeRecursively(); }
    QString name() const { return QFileInfo(path).fileName(); }

    QString path;
    platform::FileDescriptor fd;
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
    void SetUp() override
    {
        if (const std::string why = archivetest::tooDeepForAnArchiveName(source + QLatin1Char('/')); !why.empty())
            GTEST_SKIP() << why;
    }
    std::unique_ptr<ITvnBackupTransfer> transfer() { return std::make_unique<ScriptedTransfer>(store); }
    Result create(const CTvnNode* node, int automatic = 0)
    {
        clock.advance(std::chrono::seconds(1)); // every backup has its own time
        CTvnComnActionBackupCreate action(QStringLiteral("PC-1"), QStringLiteral("Backup"), node, source, automatic,
                                          transfer());
        return action.Run();
    }
    // Whatever its outcome, a restore leaves the temporary folder as it found it.
    // `told`: what the person is told beyond the result.
    Result restore(const QString& archiveName, const QString& target, const CTvnNode* node, QString* told = nullptr)
    {
        CTvnComnActionBackupRestore action(QStringLiteral("PC-1"), QStringLiteral("Restore"), archiveName, target,
                                           node, 0, transfer());
        // Taken once the action is made: the first action of a process makes the
        // service's offline cache folder there.
        const std::string before = shown(treeOf(platform::Paths::tempDir()));
        const Result result = action.Run();
        EXPECT_EQ(shown(treeOf(platform::Paths::tempDir())), before) << "left in the temporary folder";
        if (told)
            *told = toldText(action);
        return result;
    }
    // An archive of `entries` on the node, named as a backup of the folder `source`.
    QString stage(const QString& source, const std::vector<archivetest::RawEntry>& entries)
    {
        clock.advance(std::chrono::seconds(1)); // every archive has its own time
        QString folder = source + "/";
        const QString name = TvnBackupArchive::ComposeArchiveFileName(folder, clock.now(), "data");
        const QString remote = store.localOf("/Backup/Win/PC-1/" + name);
        QDir().mkpath(QFileInfo(remote).path());
        archivetest::writeRawArchive(remote, entries);
        return name;
    }
    // An archive of home/Docs (0750) holding Closed (0500) with b.txt (0400), and
    // last.txt (0640), its last entry.
    QString stageClosedFolder()
    {
        return stage(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0750},
                                             {"Docs//Closed/", {}, S_IFDIR | 0500},
                                             {"Docs//Closed/b.txt", "b", S_IFREG | 0400},
                                             {"Docs//last.txt", "last", S_IFREG | 0640}});
    }
    QStringList requestPaths() const
    {
        QStringList paths;
        for (const auto& r : server.requests())
            paths << QString::fromLatin1(r.path) + QLatin1Char('?') + QString::fromLatin1(r.query);
        return paths;
    }
    // For the tests that run the restore peer: a folder of the test's own for all it
    // uses (`peerFolder`), the node's archives below its "remote" folder. Why not,
    // when no such folder can be found.
    std::optional<std::string> preparePeer()
    {
        QString blocked;
        peerFolder = peerBase(blocked);
        if (!peerFolder)
            return "no folder the restore peer can reach: \"" + blocked.toStdString() + "\" is closed to other users";
        EXPECT_TRUE(peerFolder->isValid());
        peerRemote = peerFolder->path() + "/remote";
        EXPECT_TRUE(QDir().mkpath(peerRemote + "/Backup/Win/PC-1"));
        return std::nullopt;
    }
    // An archive of `entries` among the peer's node's, named as a backup of `folder`.
    QString peerArchive(const QString& folder, const std::vector<archivetest::RawEntry>& entries)
    {
        clock.advance(std::chrono::seconds(1));
        QString source = folder + "/";
        const QString name = TvnBackupArchive::ComposeArchiveFileName(source, clock.now(), "data");
        archivetest::writeRawArchive(peerRemote + "/Backup/Win/PC-1/" + name, entries);
        return name;
    }
    QStringList tempArchives() const { return QDir(platform::Paths::tempDir()).entryList({"*.zip"}, QDir::Files); }
    QStringList uploaded() const { return QDir(store.localOf("/Backup/Win/PC-1")).entryList({"*.zip"}, QDir::Files); }

    RemoteStore store;
    QTemporaryDir home;
    QString source;
    std::unique_ptr<QTemporaryDir> peerFolder;
    QString peerRemote;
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

    // Without the archive's length nothing is downloaded.
    store.calls.clear();
    store.lengthStatus = 400;
    EXPECT_EQ(restore(archiveName, source, node.get()), Result::TVN_CA_RESULT_ERROR);
    EXPECT_EQ(store.calls, QStringList{"length /Backup/Win/PC-1/" + archiveName});
    store.lengthStatus.reset();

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
// it are refused whole, in place and to a new name.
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
    EXPECT_EQ(restore(name, copy + "/Renamed", node.get()), Result::TVN_CA_RESULT_ERROR);
    EXPECT_FALSE(QFileInfo::exists(docs));
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/evil.txt"));
    EXPECT_TRUE(treeOf(copy).empty());

    stage(name, {{"Docs", "a file"}, {"Docs/x.txt", "x"}});
    EXPECT_EQ(restore(name, copy + "/Renamed", node.get()), Result::TVN_CA_RESULT_ERROR);
    EXPECT_TRUE(treeOf(copy).empty());
    EXPECT_TRUE(logText().contains("CXZip::Unzip() failed with error code: -5")) << logText().toStdString();
    EXPECT_EQ(treeOf(home.path()).at(".bashrc"), "the user's own");
}

// A new name that something already has when the restore starts (a folder of the
// user's, a file, a link to an outside folder or to nowhere) is never restored into
// or beside: the restore stops before the archive is downloaded, says that nothing
// was restored, and what has the name keeps its content and modes. A restore in
// place still restores over what is there.
TEST_F(BackupAction, ARestoreToANewNameTakenAtTheStartIsRefusedBeforeTheDownload)
{
    auto node = diskNode();
    const QString name = stage(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0777},
                                                       {"Docs//Private/", {}, S_IFDIR | 0777},
                                                       {"Docs//Private/note.txt", "restored", S_IFREG | 0644}});
    const QString target = home.path() + "/Docs_new";
    const QString outside = home.path() + "/outside";
    writeFile(outside + "/keep.txt", "theirs");
    const struct {
        const char* name;
        std::function<void()> take;
        const char* taken; // what stands at the target's name, before and after
    } takers[] = {
        {"a folder of the user's",
         [&] {
             writeFile(target + "/Docs/Private/note.txt", "mine");
             ASSERT_EQ(::chmod(QFile::encodeName(target + "/Docs/Private/note.txt").constData(), 0600), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(target + "/Docs/Private").constData(), 0700), 0);
         },
         "Docs_new=<dir>\nDocs_new/Docs=<dir>\nDocs_new/Docs/Private=<dir>\nDocs_new/Docs/Private/note.txt=mine\n"},
        {"a file", [&] { writeFile(target, "mine"); }, "Docs_new=mine\n"},
        {"a link to an outside folder", [&] { ASSERT_TRUE(QFile::link(outside, target)); }, "Docs_new=<link>\n"},
        {"a link to nowhere", [&] { ASSERT_TRUE(QFile::link(home.path() + "/nowhere", target)); }, "Docs_new=<link>\n"},
    };
    const auto takenNow = [&] {
        std::map<QString, QByteArray> tree;
        for (const auto& [path, content] : treeOf(home.path())) {
            if (path.startsWith("Docs_new"))
                tree[path] = content;
        }
        return shown(tree);
    };
    for (const auto& taker : takers) {
        SCOPED_TRACE(taker.name);
        taker.take();
        ASSERT_EQ(takenNow(), taker.taken);
        store.calls.clear();
        QString told;
        EXPECT_EQ(restore(name, target, node.get(), &told), Result::TVN_CA_RESULT_ERROR);
        EXPECT_TRUE(store.calls.isEmpty()) << "nothing downloaded: " << store.calls.join(' ').toStdString();
        EXPECT_EQ(told, CoreStrings::Format(2955, {target}));
        EXPECT_EQ(takenNow(), taker.taken);
        if (QFileInfo(target + "/Docs/Private").isDir()) {
            EXPECT_EQ(archivetest::modeOf(target + "/Docs/Private"), 0700);
            EXPECT_EQ(archivetest::modeOf(target + "/Docs/Private/note.txt"), 0600);
        }
        EXPECT_EQ(shown(treeOf(outside)), "keep.txt=theirs\n");
        ASSERT_TRUE(QFile::remove(target) || QDir(target).removeRecursively());
    }
    // In place, what is there is restored over.
    writeFile(home.path() + "/Docs/Private/note.txt", "mine");
    EXPECT_EQ(restore(name, home.path() + "/Docs", node.get()), Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(treeOf(home.path() + "/Docs").at("Private/note.txt"), "restored");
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

namespace {

// Replaces the free space the restore finds, for one test.
struct ScopedFreeBytes {
    explicit ScopedFreeBytes(CTvnComnProgressAction::FreeBytesQuery query)
    {
        CTvnComnProgressAction::SetFreeBytesQuery(std::move(query));
    }
    ~ScopedFreeBytes() { CTvnComnProgressAction::SetFreeBytesQuery({}); }
};

} // namespace

// The archive is measured before it is downloaded: one that does not fit the
// temporary folder is not downloaded at all.
TEST_F(BackupAction, AnArchiveLargerThanTheTemporaryFolderIsNotDownloaded)
{
    auto node = diskNode();
    ASSERT_EQ(create(node.get()), Result::TVN_CA_RESULT_SUCCESS);
    const QString archiveName = uploaded().first();
    const QString remote = "/Backup/Win/PC-1/" + archiveName;
    const quint64 size = quint64(QFileInfo(store.localOf(remote)).size());
    ASSERT_TRUE(QDir(source).removeRecursively());
    store.calls.clear();

    quint64 room = size;
    QStringList measured;
    ScopedFreeBytes freeBytes([&](const QString& folder) {
        measured << folder;
        return std::optional<quint64>(room);
    });
    EXPECT_EQ(restore(archiveName, source, node.get()), Result::TVN_CA_RESULT_LOCAL_DISK_FULL);
    EXPECT_EQ(store.calls.join('\n').toStdString(), ("length " + remote).toStdString()) << "nothing downloaded";
    EXPECT_FALSE(QFileInfo::exists(source));
    ASSERT_FALSE(measured.isEmpty());
    EXPECT_TRUE(measured.first().startsWith(platform::Paths::tempDir())) << measured.first().toStdString();
    EXPECT_TRUE(logText().contains("do not fit the free space")) << logText().toStdString();

    room = size + 1;
    EXPECT_EQ(restore(archiveName, source, node.get()), Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(treeOf(source).at("a.txt"), "alpha");
}

// A restore under another name goes through the temporary folder: one that failed
// there leaves nothing that the next restore of an item of that name would carry.
TEST_F(BackupAction, AFailedRestoreLeavesNothingForTheNextOneOfItsName)
{
    auto node = diskNode();
    const QString docs = home.path() + "/Docs";
    writeFile(home.path() + "/plain.txt", "a file, no folder");
    const struct {
        const char* failure;
        std::vector<archivetest::RawEntry> entries;
        QString target;
    } cases[] = {
        {"the extraction fails part-way",
         {{"Docs/", {}}, {"Docs//stale.txt", "stale"}, {"Docs//broken.txt", "broken", 0, 6, true}},
         home.path() + "/First/Renamed"},
        {"the move fails", {{"Docs/", {}}, {"Docs//stale.txt", "stale"}}, home.path() + "/plain.txt/Renamed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        QDir().mkpath(QFileInfo(c.target).path());
        EXPECT_EQ(restore(stage(docs, c.entries), c.target, node.get()), Result::TVN_CA_RESULT_ERROR);

        const QString honest = stage(docs, {{"Docs/", {}}, {"Docs//fresh.txt", "fresh"}});
        const QString target = home.path() + "/Second/" + c.failure;
        QDir().mkpath(QFileInfo(target).path());
        ASSERT_EQ(restore(honest, target, node.get()), Result::TVN_CA_RESULT_SUCCESS);
        EXPECT_EQ(shown(treeOf(target)), "fresh.txt=fresh\n");
    }
}

// Folders come back with the modes they were archived with, set after their
// files, where they came from and under another name.
TEST_F(BackupAction, FoldersComeBackWithTheirRecordedModes)
{
    auto node = diskNode();
    const QString docs = home.path() + "/Docs";
    const QString name = stage(docs, {{"Docs/", {}, S_IFDIR | 0700},
                                      {"Docs//Shared/", {}, S_IFDIR | 0750},
                                      {"Docs//Shared/a.txt", "a", S_IFREG | 0640},
                                      {"Docs//Closed/", {}, S_IFDIR | 0500},
                                      {"Docs//Closed/b.txt", "b", S_IFREG | 0400}});
    QDir().mkpath(home.path() + "/Copy");
    for (const QString& target : {docs, home.path() + "/Copy/Renamed"}) {
        SCOPED_TRACE(target.toStdString());
        ASSERT_EQ(restore(name, target, node.get()), Result::TVN_CA_RESULT_SUCCESS);
        const struct {
            const char* path;
            mode_t mode;
        } expected[] = {{"", 0700}, {"/Shared", 0750}, {"/Shared/a.txt", 0640}, {"/Closed", 0500}, {"/Closed/b.txt", 0400}};
        for (const auto& e : expected) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(target + e.path).constData(), &st), 0) << e.path;
            EXPECT_EQ(st.st_mode & 07777, e.mode) << e.path;
        }
        // Writable again, so the test's folders can be removed by any user.
        ::chmod(QFile::encodeName(target + "/Closed").constData(), 0700);
    }
}

// A restore holds the folder its item goes into from its start, before the download
// (the folder it moves into under a new name, the one it extracts into in place;
// made there when missing): that folder renamed away during the download or while
// the item is extracted, and a link to an outside folder put at its name, the item
// lands in the folder where it now lies, with its recorded modes, by a rename or by
// a copy to another file system; nothing lands outside, and the person is told
// where the item lies. A folder made for a restore that places nothing goes again.
TEST_F(BackupAction, ARestoreLandsInItsFolderWhereverThatFolderWasMovedAndSaysWhere)
{
    auto node = diskNode();
    const QString name = stageClosedFolder();
    const QString copy = home.path() + "/Copy";
    const QString outside = home.path() + "/outside";
    writeFile(outside + "/keep.txt", "theirs");
    enum class Swap { AtTheDownload, AtTheExtraction };
    const struct {
        const char* name;
        const char* item;
        Swap swap;
        bool missing; // the folder is made at the start
        bool copied;
    } cases[] = {
        {"to a new name, swapped while extracted", "Renamed", Swap::AtTheExtraction, false, false},
        {"in place, swapped while extracted", "Docs", Swap::AtTheExtraction, false, false},
        {"to a new name, swapped while downloaded", "Renamed", Swap::AtTheDownload, false, false},
        {"to a new name in a folder made, swapped while downloaded", "Renamed", Swap::AtTheDownload, true, false},
        {"across file systems, swapped while downloaded", "Renamed", Swap::AtTheDownload, false, true},
        {"across file systems in a folder made, swapped while downloaded", "Renamed", Swap::AtTheDownload, true, true},
        {"in place, swapped while downloaded", "Docs", Swap::AtTheDownload, false, false},
        {"in place in a folder made, swapped while downloaded", "Docs", Swap::AtTheDownload, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString item = QString::fromLatin1(c.item);
        if (!c.missing) {
            ASSERT_TRUE(QDir().mkpath(copy));
        }
        bool swapped = false;
        const auto swap = [&] { swapped = QFile::rename(copy, copy + ".real") && QFile::link(outside, copy); };
        store.downloading = [&] {
            if (c.swap == Swap::AtTheDownload)
                swap();
        };
        archivetest::ScopedBeforeWrite write([&](const QString& file) {
            if (!swapped && c.swap == Swap::AtTheExtraction && file.endsWith("/last.txt"))
                swap();
            return 0;
        });
        const testsupport::ScopedMoveHook hook(c.copied ? testsupport::acrossFileSystems() : platform::MoveHook());
        testsupport::ScopedSessionLog log(QStringLiteral("BackupLog"));
        QString told;
        EXPECT_EQ(restore(name, copy + "/" + item, node.get(), &told), Result::TVN_CA_RESULT_SUCCESS);
        store.downloading = {};
        EXPECT_TRUE(swapped);
        EXPECT_EQ(shown(treeOf(outside)), "keep.txt=theirs\n") << "nothing lands outside";
        EXPECT_EQ(shown(treeOf(copy + ".real")), QString("%1=<dir>\n%1/Closed=<dir>\n%1/Closed/b.txt=b\n"
                                                         "%1/last.txt=last\n")
                                                     .arg(item)
                                                     .toStdString());
        for (const auto& [below, mode] : {std::pair{"", 0750}, std::pair{"/Closed", 0500},
                                          std::pair{"/Closed/b.txt", 0400}, std::pair{"/last.txt", 0640}})
            EXPECT_EQ(archivetest::modeOf(copy + ".real/" + item + below), mode) << below;
        EXPECT_EQ(log.text().count("was moved during the restore"), 1) << log.text().toStdString();
        EXPECT_EQ(told.toStdString(), CoreStrings::Format(2954, {copy + ".real/" + item}).toStdString());
        // Writable again, so the test's folders can be removed by any user.
        ::chmod(QFile::encodeName(copy + ".real/" + item + "/Closed").constData(), 0700);
        ASSERT_TRUE(QFile::remove(copy) && QDir(copy + ".real").removeRecursively());
    }
    // Nothing placed: the folders made for it go, and what was there stays.
    store.downloadStatus = 500;
    for (const char* item : {"Renamed", "Docs"}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(restore(name, copy + "/Deeper/" + item, node.get()), Result::TVN_CA_RESULT_ERROR);
        EXPECT_FALSE(QFileInfo::exists(copy)) << "the folders made at the start are removed";
        ASSERT_TRUE(QDir().mkpath(copy));
        EXPECT_EQ(restore(name, copy + "/Deeper/" + item, node.get()), Result::TVN_CA_RESULT_ERROR);
        EXPECT_EQ(shown(treeOf(copy)), "") << "the folder there at the start stays";
        ASSERT_TRUE(QDir(copy).removeRecursively());
    }
}

// The room a restore needs is measured in the folder it holds since its start:
// that folder replaced during the download by a link to a folder whose file
// system is full (the room check answers by the folder's identity), the item
// still lands in the held folder, to a new name and in place.
TEST_F(BackupAction, TheRoomIsMeasuredInTheHeldFolderNotAtItsPath)
{
    auto node = diskNode();
    const QString name = stageClosedFolder();
    const QString copy = home.path() + "/Copy";
    const QString full = home.path() + "/full";
    ASSERT_TRUE(QDir().mkpath(full));
    const std::optional<platform::ItemId> fullId = platform::IdAt(AT_FDCWD, QFile::encodeName(full));
    ASSERT_TRUE(fullId);
    archivetest::ScopedRoom room([&](const platform::ItemId& folder) {
        return folder == *fullId ? CXZip::Room{0, 4096, 0} : CXZip::Room{quint64(1) << 40, 4096, std::nullopt};
    });
    for (const char* item : {"Renamed", "Docs"}) {
        SCOPED_TRACE(item);
        ASSERT_TRUE(QDir().mkpath(copy));
        store.downloading = [&] {
            ASSERT_TRUE(QFile::rename(copy, copy + ".real") && QFile::link(full, copy));
        };
        QString told;
        const Result result = restore(name, copy + "/" + item, node.get(), &told);
        store.downloading = {};
        EXPECT_EQ(result, Result::TVN_CA_RESULT_SUCCESS) << logText().toStdString();
        EXPECT_EQ(treeOf(full).size(), 0u) << "nothing lands in the link's folder";
        EXPECT_TRUE(QFileInfo(copy + ".real/" + item + "/last.txt").isFile());
        ::chmod(QFile::encodeName(copy + ".real/" + item + "/Closed").constData(), 0700);
        ASSERT_TRUE(QFile::remove(copy) && QDir(copy + ".real").removeRecursively());
    }
}

// The folder a restore holds removed by another program during the download: the
// restore stops and tells that another program took that folder, the one the
// person chose (never the item under it, which never was there, nor the program's
// own temporary folder), and the progress window shows the restore's end before
// that, with Close instead of Stop; to a new name by a rename and by a copy, and in
// place.
TEST_F(BackupAction, AHeldFolderRemovedDuringTheDownloadIsToldAsThatFolder)
{
    auto node = diskNode();
    const QString name = stageClosedFolder();
    const QString copy = home.path() + "/Copy";
    const struct {
        const char* name;
        const char* item;
        bool copied;
    } cases[] = {
        {"to a new name", "Renamed", false},
        {"to a new name on another file system", "Renamed", true},
        {"in place", "Docs", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(copy));
        const QString target = copy + "/" + c.item;
        store.downloading = [&] { ASSERT_TRUE(QDir().rmdir(copy)); };
        const testsupport::ScopedMoveHook hook(c.copied ? testsupport::acrossFileSystems() : platform::MoveHook());
        testsupport::RecordingProgressDlg progress;
        CTvnComnActionBackupRestore action(QStringLiteral("PC-1"), QStringLiteral("Restore"), name, target, node.get(),
                                           0, transfer());
        action.SetProgressDialog(&progress);
        EXPECT_EQ(action.Run(), Result::TVN_CA_RESULT_ERROR);
        store.downloading = {};
        EXPECT_EQ(toldText(action).toStdString(),
                  CoreStrings::Format(2959, {copy}).toStdString());
        const std::vector<QString> texts = progress.textsSeen();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), CoreStrings::text(3031)) << "the end shown first";
        EXPECT_TRUE(progress.ended) << "Close, not Stop, under the end's box";
        EXPECT_FALSE(QFileInfo::exists(copy));
    }
}

// The folders a restore made at its start for a restore that placed nothing go
// again only as themselves: in a folder open to others' writes without the sticky
// bit, another user could exchange their own empty folder in between the check of
// the name and the removal (the seam there), so the folder made is left, and the
// log says where; theirs is never removed.
TEST_F(BackupAction, AFolderMadeAtTheStartIsLeftWhereAnotherUserCouldExchangeIt)
{
    auto node = diskNode();
    const QString name = stageClosedFolder();
    const QString shared = home.path() + "/Shared";
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    store.downloadStatus = 500;
    std::optional<platform::ItemId> theirs;
    const testsupport::ScopedMoveHook hook([&](platform::MoveStep step, const QString& path) {
        if (step == platform::MoveStep::RemoveMade && path == shared + "/New" && !theirs) {
            EXPECT_TRUE(QFile::rename(path, shared + "/Ours") && QDir().mkdir(path));
            theirs = platform::IdAt(AT_FDCWD, QFile::encodeName(path));
        }
        return 0;
    });
    for (const char* item : {"Renamed", "Docs"}) {
        SCOPED_TRACE(item);
        EXPECT_EQ(restore(name, shared + "/New/" + item, node.get()), Result::TVN_CA_RESULT_ERROR);
        EXPECT_FALSE(theirs) << "the removal is never reached there";
        EXPECT_TRUE(QFileInfo(shared + "/New").isDir()) << "left";
        EXPECT_TRUE(logText().contains("\"" + shared + "/New\", a folder made for the restore, is left"))
            << logText().toStdString();
        ASSERT_TRUE(QDir().rmdir(shared + "/New"));
    }
}

// A folder made at a restore's start that another program renamed away during the
// download, putting a folder of its own at its name: theirs is kept as it is, and
// the log says once where the restore's folder lies; to a new name and in place.
TEST_F(BackupAction, AFolderMadeAtTheStartExchangedAwayIsToldWhereItLies)
{
    auto node = diskNode();
    const QString name = stageClosedFolder();
    const QString parent = home.path() + "/Parent";
    ASSERT_TRUE(QDir().mkpath(parent));
    store.downloadStatus = 500;
    store.downloading = [&] {
        ASSERT_TRUE(QFile::rename(parent + "/New", parent + "/Ours"));
        writeFile(parent + "/New/theirs.txt", "theirs");
    };
    for (const char* item : {"Renamed", "Docs"}) {
        SCOPED_TRACE(item);
        const auto logged = logText().size();
        EXPECT_EQ(restore(name, parent + "/New/" + item, node.get()), Result::TVN_CA_RESULT_ERROR);
        EXPECT_EQ(shown(treeOf(parent + "/New")), "theirs.txt=theirs\n") << "theirs kept";
        EXPECT_TRUE(QFileInfo(parent + "/Ours").isDir());
        EXPECT_TRUE(treeOf(parent + "/Ours").empty());
        const QString log = logText().mid(logged);
        const QString told = "\"" + parent + "/New\", a folder made for the restore, is left: another program moved "
                             "it to \"" + parent + "/Ours\"";
        EXPECT_EQ(log.count(told), 1) << log.toStdString();
        ASSERT_TRUE(QDir(parent).removeRecursively() && QDir().mkpath(parent));
    }
    store.downloading = {};
}

// The private folder a copy to another file system was made in, exchanged away by
// another program between the check of its name and its removal (the seam there)
// for a folder of its own: theirs is kept, and the log says once where the
// restore's empty folder lies.
TEST_F(BackupAction, ACopysPrivateFolderExchangedAwayAtItsRemovalIsToldWhereItLies)
{
    auto node = diskNode();
    const QString name = stage(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0750},
                                                       {"Docs//a.txt", "alpha", S_IFREG | 0644}});
    const QString copyFolder = home.path() + "/Copy";
    ASSERT_TRUE(QDir().mkpath(copyFolder));
    const QString ours = copyFolder + "/ours";
    QString aside;
    const testsupport::ScopedMoveHook hook([&](platform::MoveStep step, const QString& path) {
        if (step == platform::MoveStep::RemoveMade && aside.isEmpty()
            && QFileInfo(path).fileName().startsWith(".velmora-copy-")) {
            aside = path;
            EXPECT_TRUE(QFile::rename(path, ours));
            writeFile(path + "/theirs.txt", "theirs");
        }
        return step == platform::MoveStep::Rename ? EXDEV : 0;
    });
    QString told;
    EXPECT_EQ(restore(name, copyFolder + "/Docs_new", node.get(), &told), Result::TVN_CA_RESULT_SUCCESS);
    ASSERT_FALSE(aside.isEmpty()) << "the seam was reached";
    EXPECT_EQ(told.toStdString(), CoreStrings::Format(3083, {ours, CoreStrings::text(3085)}).toStdString())
        << "named to the person where it lies";
    EXPECT_EQ(shown(treeOf(copyFolder + "/Docs_new")), "a.txt=alpha\n");
    EXPECT_EQ(shown(treeOf(aside)), "theirs.txt=theirs\n") << "theirs kept";
    EXPECT_TRUE(QFileInfo(ours).isDir());
    EXPECT_TRUE(treeOf(ours).empty());
    const QString left = "\"" + aside + "\", the private folder of its copy, is left: another program moved it to \""
                         + ours + "\"";
    EXPECT_EQ(logText().count(left), 1) << logText().toStdString();
}

// Where the file system refuses a rename that keeps from replacing, a folder's copy
// takes its new name through an empty folder that claims it; in a folder other
// users may rename in, no name is claimed, and the person is told why and what to
// do (a folder of their own) instead of a failure without a word.
TEST_F(BackupAction, ACopyThatCannotClaimItsNameInASharedFolderIsToldWhyAndWhatToDo)
{
    auto node = diskNode();
    const QString name = stageClosedFolder();
    const QString shared = home.path() + "/Shared";
    ASSERT_TRUE(QDir().mkpath(shared));
    ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    const testsupport::ScopedMoveHook hook([](platform::MoveStep step, const QString&) {
        return step == platform::MoveStep::Rename || step == platform::MoveStep::Final ? EINVAL : 0;
    });
    QString told;
    EXPECT_EQ(restore(name, shared + "/Renamed", node.get(), &told), Result::TVN_CA_RESULT_ERROR);
    EXPECT_EQ(told.toStdString(), CoreStrings::Format(3071, {shared + "/Renamed", shared}).toStdString());
    EXPECT_FALSE(QFileInfo::exists(shared + "/Renamed"));
    // Its private folder, this user's and emptied, goes there too.
    EXPECT_EQ(shown(treeOf(shared)), "");
    EXPECT_FALSE(logText().contains("the private folder of its copy, is left")) << logText().toStdString();
}

// A folder a group shares is set-group-ID, and every folder made in it takes that
// bit from it: a restore into such a folder (2775) makes its levels, its copy's
// private folder and the copy's folders there as its own, and restores the item
// whole, renamed or copied to another file system, in place or to a new name, with
// a missing level made; where the file system's renames cannot refuse to replace, a
// folder's copy claims its name with a folder made there too (in a 2755 folder,
// where no other user may rename). Nothing of the restore is left beside the item.
TEST_F(BackupAction, ARestoreIntoASetGroupIdFolderIsRestoredWholeAndLeavesNothing)
{
    auto node = diskNode();
    const QString name = stage(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0750},
                                                       {"Docs//Sub/", {}, S_IFDIR | 0750},
                                                       {"Docs//Sub/b.txt", "beta", S_IFREG | 0640},
                                                       {"Docs//a.txt", "alpha", S_IFREG | 0644}});
    const QString group = home.path() + "/Group";
    const platform::MoveHook claiming = [](platform::MoveStep step, const QString&) {
        return step == platform::MoveStep::Rename || step == platform::MoveStep::Final ? EINVAL : 0;
    };
    const struct {
        const char* name;
        mode_t mode;             // of the group's folder
        const char* target;      // below it
        platform::MoveHook hook; // how the move goes
    } cases[] = {
        {"copied to a new name", 02775, "Docs_new", testsupport::acrossFileSystems()},
        {"copied to a new name in a level made", 02775, "New/Docs_new", testsupport::acrossFileSystems()},
        {"renamed to a new name in a level made", 02775, "New/Docs_new", {}},
        {"in place in a level made", 02775, "New/Docs", {}},
        {"claimed where renames replace", 02755, "Docs_new", claiming},
        {"claimed where renames replace, in a level made", 02755, "New/Docs_new", claiming},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(group));
        ASSERT_EQ(::chmod(QFile::encodeName(group).constData(), c.mode), 0);
        ASSERT_EQ(archivetest::modeOf(group), int(c.mode)) << "a set-group-ID folder of the user's own group";
        const testsupport::ScopedMoveHook hook(c.hook);
        const QString target = group + "/" + c.target;
        QString told;
        EXPECT_EQ(restore(name, target, node.get(), &told), Result::TVN_CA_RESULT_SUCCESS);
        EXPECT_EQ(told, "");
        const QString item = QString(c.target).contains('/') ? "New/" : "";
        const QString made = item.isEmpty() ? QString() : "New=<dir>\n";
        EXPECT_EQ(shown(treeOf(group)),
                  QString("%1%2=<dir>\n%2/Sub=<dir>\n%2/Sub/b.txt=beta\n%2/a.txt=alpha\n")
                      .arg(made, item + QFileInfo(target).fileName())
                      .toStdString())
            << "restored whole, nothing beside it";
        EXPECT_EQ(archivetest::modeOf(target), 0750);
        if (!item.isEmpty()) {
            EXPECT_TRUE(archivetest::modeOf(group + "/New") & S_ISGID) << "the level made shares the group's folder";
        }
        ASSERT_TRUE(QDir(group).removeRecursively());
    }
}

// A copy to another file system into a folder where other users may rename what
// it holds (0777, without the sticky bit) leaves nothing of the restore's there:
// its private folder, this user's and emptied, goes whether the copy took its name,
// failed or was stopped; one that holds something put into it stays, and the person
// is told where it lies after whatever else the restore tells, however it ended.
TEST_F(BackupAction, ACopyIntoAFolderOthersMayRenameInLeavesNothingOfTheRestore)
{
    auto node = diskNode();
    const QString name = stage(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0750},
                                                       {"Docs//a.txt", "alpha", S_IFREG | 0644},
                                                       {"Docs//b.txt", "beta", S_IFREG | 0644}});
    const QString shared = home.path() + "/Shared";
    const QString target = shared + "/Docs_new";
    enum class Copy { Whole, DiskFull, Stopped };
    const QString whole = "Docs_new=<dir>\nDocs_new/a.txt=alpha\nDocs_new/b.txt=beta\n";
    const struct {
        const char* name;
        Copy copy;
        bool filled; // something put into the private folder before the copy ends
        Result result;
        QString left; // below the shared folder
    } cases[] = {
        {"the copy whole", Copy::Whole, false, Result::TVN_CA_RESULT_SUCCESS, whole},
        {"the disk full", Copy::DiskFull, false, Result::TVN_CA_RESULT_LOCAL_DISK_FULL, ""},
        {"stopped", Copy::Stopped, false, Result::TVN_CA_RESULT_ABORTED, ""},
        {"something put into the private folder", Copy::Whole, true, Result::TVN_CA_RESULT_SUCCESS, whole},
        {"something put into it, then the disk full", Copy::DiskFull, true, Result::TVN_CA_RESULT_LOCAL_DISK_FULL,
         ""},
        {"something put into it, then stopped", Copy::Stopped, true, Result::TVN_CA_RESULT_ABORTED, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
        CTvnComnActionBackupRestore action(QStringLiteral("PC-1"), QStringLiteral("Restore"), name, target, node.get(),
                                           0, transfer());
        QString privateFolder;
        int items = 0;
        const testsupport::ScopedMoveHook hook([&](platform::MoveStep step, const QString&) {
            if (step == platform::MoveStep::Rename)
                return EXDEV;
            if (step == platform::MoveStep::Copy && ++items == 3) {
                privateFolder = privateCopyIn(shared);
                if (c.filled && c.copy != Copy::Whole)
                    writeFile(privateFolder + "/put.txt", "put");
                if (c.copy == Copy::DiskFull)
                    return ENOSPC;
                if (c.copy == Copy::Stopped)
                    action.Abort();
            }
            if (step == platform::MoveStep::Placed && c.filled)
                writeFile(privateFolder + "/put.txt", "put");
            return 0;
        });
        const Result result = action.Run();
        EXPECT_EQ(result, c.result);
        ASSERT_FALSE(privateFolder.isEmpty());
        // Named after whatever else the restore tells, however it ended.
        const CTvnComnActionBackupRestore::Told told = CTvnComnActionBackupRestore::ToldOf(&action);
        EXPECT_EQ(told.own, "");
        if (c.filled) {
            EXPECT_EQ(told.after.toStdString(),
                      CoreStrings::Format(3083, {privateFolder, CoreStrings::text(3084)}).toStdString());
            EXPECT_EQ(shown(treeOf(privateFolder)), "put.txt=put\n") << "what was put there stays";
            ASSERT_TRUE(QDir(privateFolder).removeRecursively());
        } else {
            EXPECT_EQ(told.after, "");
        }
        EXPECT_EQ(shown(treeOf(shared)), c.left.toStdString()) << "nothing of the restore's left";
        ASSERT_TRUE(QDir(shared).removeRecursively());
    }
}

// Whatever is put at the name a restore gives its item while the item is extracted
// (a link to an outside folder, a folder of the user's) receives nothing and keeps
// its mode and content, by a rename or by a copy to another file system: the
// restore stops and says the name is taken; the archive stays online.
TEST_F(BackupAction, ARestoreToANewNameMovesNothingIntoWhatTakesItsName)
{
    auto node = diskNode();
    const QString name = stage(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0777},
                                                       {"Docs//Private/", {}, S_IFDIR | 0777},
                                                       {"Docs//Private/a.txt", "restored", S_IFREG | 0644},
                                                       {"Docs//last.txt", "last", S_IFREG | 0644}});
    const QString target = home.path() + "/Docs_new";
    const QString outside = home.path() + "/outside";
    writeFile(outside + "/keep.txt", "theirs");
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0700), 0);
    const struct {
        const char* name;
        std::function<bool()> take;
        const char* taken; // what stands at the target's name, before and after
    } takers[] = {
        {"a link to an outside folder", [&] { return QFile::link(outside, target); }, "<link>"},
        {"a folder of the user's",
         [&] {
             writeFile(target + "/mine.txt", "mine");
             return ::chmod(QFile::encodeName(target).constData(), 0700) == 0;
         },
         "<dir>"},
    };
    for (const bool copied : {false, true}) {
        for (const auto& taker : takers) {
            SCOPED_TRACE(std::string(taker.name) + (copied ? ", across file systems" : ""));
            bool taken = false;
            archivetest::ScopedBeforeWrite write([&](const QString& file) {
                if (!taken && file.endsWith("/last.txt"))
                    taken = taker.take();
                return 0;
            });
            const testsupport::ScopedMoveHook hook(copied ? testsupport::acrossFileSystems() : platform::MoveHook());
            QString told;
            EXPECT_EQ(restore(name, target, node.get(), &told), Result::TVN_CA_RESULT_ERROR);
            EXPECT_TRUE(taken);
            EXPECT_EQ(told, CoreStrings::Format(2955, {target}));
            EXPECT_EQ(shown(treeOf(outside)), "keep.txt=theirs\n") << "nothing lands outside";
            EXPECT_EQ(archivetest::modeOf(outside), 0700);
            EXPECT_EQ(treeOf(home.path()).at("Docs_new"), taker.taken);
            if (QString(taker.taken) == "<dir>") {
                EXPECT_EQ(shown(treeOf(target)), "mine.txt=mine\n");
                EXPECT_EQ(archivetest::modeOf(target), 0700);
            }
            EXPECT_TRUE(QFileInfo::exists(store.localOf("/Backup/Win/PC-1/" + name))) << "the archive stays online";
            ASSERT_TRUE(QFile::remove(target) || QDir(target).removeRecursively());
        }
    }
}

// Across file systems the item is copied below a private folder of the folder the
// restore holds, given its recorded modes there, and takes its name once whole; a
// folder of the copy replaced by a link to an outside folder between two of its
// files (by a program of the user's) puts nothing outside and fails the restore,
// told as such, and a disk that fills fails it as a full disk: either leaves nothing of the item
// where it was going, nor its private folder.
TEST_F(BackupAction, ARestoreToAnotherFileSystemCopiesFollowingNoLink)
{
    auto node = diskNode();
    const QString name = stage(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0750},
                                                       {"Docs//Private/", {}, S_IFDIR | 0500},
                                                       {"Docs//Private/first.txt", "first", S_IFREG | 0000},
                                                       {"Docs//Private/second.txt", "second", S_IFREG | 0640}});
    const QString copyFolder = home.path() + "/Copy";
    const QString target = copyFolder + "/Docs_new";
    const QString movedAway = home.path() + "/Private.moved";
    const QString outside = home.path() + "/outside";
    writeFile(outside + "/keep.txt", "theirs");
    enum class AtSecondFile { Nothing, Swap, DiskFull };
    const struct {
        const char* name;
        AtSecondFile at; // between the two files of Private, whichever the copy takes first
        Result result;
        const char* restored; // below the target's folder
    } cases[] = {
        {"the whole item", AtSecondFile::Nothing, Result::TVN_CA_RESULT_SUCCESS,
         "Docs_new=<dir>\nDocs_new/Private=<dir>\nDocs_new/Private/first.txt=first\nDocs_new/Private/second.txt=second\n"},
        {"a folder swapped for a link", AtSecondFile::Swap, Result::TVN_CA_RESULT_ERROR, ""},
        {"the disk full", AtSecondFile::DiskFull, Result::TVN_CA_RESULT_LOCAL_DISK_FULL, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(copyFolder));
        int files = 0;
        const testsupport::ScopedMoveHook hook(testsupport::acrossFileSystems([&](const QString& path) {
            if (!path.startsWith(target + "/Private/") || ++files != 2)
                return 0;
            if (c.at == AtSecondFile::Swap) {
                const QString copy = privateCopyIn(copyFolder) + "/Docs_new";
                EXPECT_TRUE(QFile::rename(copy + "/Private", movedAway));
                EXPECT_TRUE(QFile::link(outside, copy + "/Private"));
            }
            return c.at == AtSecondFile::DiskFull ? ENOSPC : 0;
        }));
        QString told;
        EXPECT_EQ(restore(name, target, node.get(), &told), c.result);
        EXPECT_EQ(shown(treeOf(outside)), "keep.txt=theirs\n") << "nothing lands outside";
        if (c.at == AtSecondFile::Swap) {
            EXPECT_EQ(shown(treeOf(movedAway)), "") << "what it copied there is removed";
            EXPECT_EQ(told.toStdString(),
                      CoreStrings::Format(2959, {CoreStrings::Format(3030, {target + "/Private",
                                                                            home.path() + "/Docs/Private"})})
                          .toStdString())
                << "told as taken by another program, with the item at its target and in the backup";
        } else if (c.at == AtSecondFile::Nothing) {
            for (const auto& [below, mode] : {std::pair{"", 0750}, std::pair{"/Private", 0500},
                                              std::pair{"/Private/first.txt", 0000}, std::pair{"/Private/second.txt", 0640}})
                EXPECT_EQ(archivetest::modeOf(target + below), mode) << below;
            // Readable and writable again, for the test's look and its removal by any user.
            ::chmod(QFile::encodeName(target + "/Private").constData(), 0700);
            ::chmod(QFile::encodeName(target + "/Private/first.txt").constData(), 0600);
        }
        EXPECT_EQ(shown(treeOf(copyFolder)), c.restored);
        QFile::remove(target + "/Private");
        ASSERT_TRUE(QDir(copyFolder).removeRecursively());
        QDir(movedAway).removeRecursively();
    }
}

// Across file systems a move is a copy, which a user without root cannot make of a
// file of mode 000, nor move into its place when it is a folder whose mode leaves
// its owner no write (0555): the recorded modes are set once the item is whole, the
// folder's own once it is in its place. The restore runs in a program of its own (as
// uid 65534 when the tests run as root), onto a tmpfs it mounts in a private mount
// namespace, or onto /dev/shm when that is another file system than the temporary
// folder's.
TEST_F(BackupAction, AModeZeroFileCrossesFileSystemsWithoutRoot)
{
    const QString peer = qEnvironmentVariable("VELMORA_TEST_BIN") + "/RestorePeer";
    ASSERT_TRUE(QFileInfo(peer).isExecutable()) << "build the RestorePeer target";
    const bool root = ::geteuid() == 0;
    // Everything the peer uses lies here, its own for the user it becomes.
    if (const auto skip = preparePeer())
        GTEST_SKIP() << *skip;
    const QTemporaryDir& base = *peerFolder;
    const struct {
        const char* name;
        QString archive;
        QStringList restored;
    } cases[] = {
        {"a file of mode 000",
         peerArchive(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0750},
                                             {"Docs//Private/", {}, S_IFDIR | 0700},
                                             {"Docs//Private/secret.txt", "secret", S_IFREG | 0000},
                                             {"Docs//notes.txt", "notes", S_IFREG | 0644}}),
         {"result 0", "Renamed 750", "Renamed/Private 700", "Renamed/Private/secret.txt 0 6", "Renamed/notes.txt 644 5"}},
        {"a folder of mode 0555",
         peerArchive(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0555},
                                             {"Docs//Sub/", {}, S_IFDIR | 0555},
                                             {"Docs//Sub/a.txt", "alpha", S_IFREG | 0444},
                                             {"Docs//notes.txt", "notes", S_IFREG | 0644}}),
         {"result 0", "Renamed 555", "Renamed/Sub 555", "Renamed/Sub/a.txt 444 5", "Renamed/notes.txt 644 5"}},
    };
    ASSERT_TRUE(QDir().mkpath(base.path() + "/home") && QDir().mkpath(base.path() + "/other"));
    handToThePeer(base.path());

    // The restored tree writable again, so that any user can remove it.
    const auto opened = [](const QString& item) {
        ::chmod(QFile::encodeName(item).constData(), 0700);
        ::chmod(QFile::encodeName(item + "/Sub").constData(), 0700);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto run = [&](const QString& mountPoint, const QString& target, int& exitCode) {
            return runRestorePeer(base.path(), peerRemote, c.archive, mountPoint, target, exitCode);
        };
        int exitCode = 77;
        QStringList lines;
        std::string onto = "a tmpfs of its own";
        if (root)
            lines = run(base.path() + "/other", base.path() + "/other/Renamed", exitCode);
        if (exitCode == 77) {
            struct stat shm {};
            struct stat temp {};
            if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(base.path()).constData(), &temp) != 0
                || shm.st_dev == temp.st_dev)
                GTEST_SKIP() << "no second file system: no tmpfs can be mounted here (root in a private mount "
                                "namespace) and /dev/shm is not another file system";
            QTemporaryDir shared(QStringLiteral("/dev/shm/velmora-XXXXXX"));
            ASSERT_TRUE(shared.isValid());
            if (root) {
                ASSERT_EQ(::chown(QFile::encodeName(shared.path()).constData(), 65534, 65534), 0);
            }
            onto = "/dev/shm";
            lines = run("-", shared.path() + "/Renamed", exitCode);
            opened(shared.path() + "/Renamed");
        }
        EXPECT_EQ(lines.join('\n').toStdString(), c.restored.join('\n').toStdString()) << "restored onto " << onto;
    }
}

// A restore in place by a user without root writes into the folders an earlier
// restore closed to their owner (0555, 0500) and closes them again: to their
// recorded modes, or to their earlier ones where the archive records none, also
// when it fails part-way.
TEST_F(BackupAction, ASecondRestoreInPlaceWritesIntoClosedFoldersWithoutRoot)
{
    ASSERT_TRUE(QFileInfo(qEnvironmentVariable("VELMORA_TEST_BIN") + "/RestorePeer").isExecutable())
        << "build the RestorePeer target";
    if (const auto skip = preparePeer())
        GTEST_SKIP() << *skip;
    const QTemporaryDir& base = *peerFolder;
    const QString docs = base.path() + "/home/Docs";
    ASSERT_TRUE(QDir().mkpath(docs));
    const auto archive = [&](const std::vector<archivetest::RawEntry>& entries) { return peerArchive(docs, entries); };
    const QString recorded = archive({{"Docs/", {}, S_IFDIR | 0750},
                                      {"Docs//Open/", {}, S_IFDIR | 0755},
                                      {"Docs//Open/a.txt", "alpha", S_IFREG | 0644},
                                      {"Docs//Closed/", {}, S_IFDIR | 0555},
                                      {"Docs//Closed/b.txt", "beta", S_IFREG | 0444},
                                      {"Docs//Closed/Inner/", {}, S_IFDIR | 0500},
                                      {"Docs//Closed/Inner/c.txt", "gamma", S_IFREG | 0600}});
    const QString unrecorded =
        archive({{"Docs/", {}}, {"Docs//Closed/", {}}, {"Docs//Closed/b.txt", "BETA"}, {"Docs//Closed/Inner/", {}},
                 {"Docs//Closed/Inner/c.txt", "GAMMA"}});
    const QString failing = archive({{"Docs/", {}},
                                     {"Docs//Closed/b.txt", "beta"},
                                     {"Docs//Closed/Inner/c.txt", "broken", 0, 6, true}});
    const QStringList closed = {"Docs/Closed 555", "Docs/Closed/Inner 500"};
    const mode_t mask = ::umask(022);
    ::umask(mask);
    const QString newFile = QString::number(0666 & ~mask, 8); // the mode of a file without a recorded one
    const QStringList archived = {"Docs 750", closed[0], closed[1], "Docs/Closed/Inner/c.txt 600 5",
                                  "Docs/Closed/b.txt 444 4", "Docs/Open 755", "Docs/Open/a.txt 644 5"};
    const struct {
        const char* step;
        QString archiveName;
        QString result;
        QStringList lines; // all of the tree, or some lines of it
        bool whole;
    } steps[] = {
        {"the first restore", recorded, "result 0", archived, true},
        {"the second restore, over edited files", recorded, "result 0", archived, true},
        {"an archive without modes", unrecorded, "result 0",
         closed + QStringList{"Docs/Closed/Inner/c.txt " + newFile + " 5", "Docs/Closed/b.txt " + newFile + " 4"},
         false},
        {"a restore that fails part-way", failing, "result 3", closed, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        // The user's edits since the last restore (its files stay writable to it).
        for (const char* edited : {"/Open/a.txt", "/Closed/Inner/c.txt"}) {
            QFile file(docs + edited);
            if (file.exists()) {
                ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write("edited by hand") > 0);
            }
        }
        handToThePeer(base.path());
        int exitCode = 0;
        const QStringList lines = runRestorePeer(base.path(), peerRemote, step.archiveName, "-", docs, exitCode);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_EQ(lines.first().toStdString(), step.result.toStdString());
        const QStringList tree = lines.mid(1);
        if (step.whole) {
            EXPECT_EQ(tree.join('\n').toStdString(), step.lines.join('\n').toStdString());
        } else {
            for (const QString& line : step.lines)
                EXPECT_TRUE(tree.contains(line)) << line.toStdString() << " in\n" << tree.join('\n').toStdString();
        }
    }
    // Writable again, so the test's folders can be removed by any user.
    ::chmod(QFile::encodeName(docs + "/Closed").constData(), 0700);
    ::chmod(QFile::encodeName(docs + "/Closed/Inner").constData(), 0700);
}

// Running out of room is told as a full disk (result 5, the window's "not enough
// free disk space"), whether the check before the first write finds it (3,000
// one-byte files take 12 MB in 4 KiB blocks, not 3,000 bytes) or the disk fills
// part-way; either way no partial file stays.
TEST_F(BackupAction, ARestoreThatRunsOutOfRoomIsToldAsAFullDisk)
{
    auto node = diskNode();
    const QString docs = home.path() + "/Docs";
    std::vector<archivetest::RawEntry> entries{{"Docs/", {}}};
    for (int i = 0; i < 3000; ++i)
        entries.push_back({"Docs//f" + QByteArray::number(i) + ".txt", "x"});
    const QString name = stage(docs, entries);
    const struct {
        const char* name;
        CXZip::Room room;
        int failAt; // the file whose first write fails with ENOSPC (-1: none)
        QString logged;
        int written; // files restored before it stopped
    } cases[] = {
        {"the check before the first write", {4u << 20, 4096, 1000000}, -1,
         "CXZip::Unzip() failed with error code: -8", 0},
        {"the disk fills at the 11th file", {1u << 30, 4096, std::nullopt}, 10,
         "extracting \"" + docs + "/f10.txt\" failed: its bytes could not be written: No space left on device", 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(docs).removeRecursively();
        archivetest::ScopedRoom room([&](const platform::ItemId&) { return c.room; });
        const QString failing = docs + "/f" + QString::number(c.failAt) + ".txt";
        archivetest::ScopedBeforeWrite full([&](const QString& path) { return path == failing ? ENOSPC : 0; });
        EXPECT_EQ(restore(name, docs, node.get()), Result::TVN_CA_RESULT_LOCAL_DISK_FULL);
        EXPECT_TRUE(logText().contains(c.logged)) << logText().toStdString();
        const auto tree = treeOf(docs);
        // Every file before it restored; it not; the files in flight beside it whole
        // or not there.
        for (int i = 0; i < c.written; ++i)
            EXPECT_EQ(tree.count("f" + QString::number(i) + ".txt"), 1u) << i;
        EXPECT_EQ(tree.count(QFileInfo(failing).fileName()), 0u);
        if (c.failAt < 0) {
            EXPECT_TRUE(tree.empty());
        }
        for (const auto& [item, content] : tree) {
            EXPECT_FALSE(PartialFile::IsPartialName(QFileInfo(item).fileName())) << item.toStdString();
            EXPECT_EQ(content, "x") << item.toStdString();
        }
    }
}

// A restore killed part-way leaves its hidden partial file and the folder it
// opened to its owner; the next restore of any item, or the program's next start,
// removes the one and closes the other again.
TEST_F(BackupAction, WhatAKilledRestoreLeftIsUndoneByTheNextStartOrRestore)
{
    ASSERT_TRUE(QFileInfo(qEnvironmentVariable("VELMORA_TEST_BIN") + "/RestorePeer").isExecutable())
        << "build the RestorePeer target";
    if (const auto skip = preparePeer())
        GTEST_SKIP() << *skip;
    const QString base = peerFolder->path();
    const QString docs = base + "/home/Docs";
    // More than one write: the record names its partial.
    const QString killed = peerArchive(docs, {{"Docs/", {}}, {"Docs//Closed/b.txt", QByteArray(100 * 1024, 'b')}});
    const QString other = peerArchive(base + "/home/Other", {{"Other/", {}}, {"Other//c.txt", "gamma"}});
    const QString partial = PartialFile::PathFor(docs + "/Closed/b.txt");
    const QString records = base + "/home/.local/share/Velmora/restores";
    const auto modeOf = [](const QString& path) {
        struct stat st {};
        return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(01000);
    };
    const struct {
        const char* next;
        QString archiveName;
        QString target;
    } cases[] = {
        {"the next restore of another item", other, base + "/home/Other"},
        {"the program's next start", "-", docs},
    };
    const QString temp = base + "/home/.cache/Velmora/tmp";
    ASSERT_TRUE(QDir().mkpath(temp));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.next);
        ::chmod(QFile::encodeName(docs + "/Closed").constData(), 0755);
        QDir(docs).removeRecursively();
        writeFile(docs + "/Closed/b.txt", "old");
        ASSERT_EQ(::chmod(QFile::encodeName(docs + "/Closed").constData(), 0555), 0);
        // The work folder of a restore that runs in another process (this one).
        const HeldWorkFolder running(temp);
        handToThePeer(base);
        int exitCode = 0;
        runRestorePeer(base, peerRemote, killed, "-", docs, exitCode, "b.txt:2");
        ASSERT_TRUE(QFileInfo::exists(partial)) << "the killed restore's partial";
        ASSERT_EQ(modeOf(docs + "/Closed"), 0755u) << "opened to its owner by the killed restore";
        ASSERT_EQ(QDir(records).entryList(QDir::Files).size(), 1) << "its record";
        QStringList left = workFolders(temp);
        left.removeOne(running.name());
        ASSERT_EQ(left.size(), 1) << "the killed restore's work folder";
        ASSERT_TRUE(QFileInfo::exists(temp + "/" + left.first() + "/" + killed)) << "with its archive";

        const QStringList lines = runRestorePeer(base, peerRemote, c.archiveName, "-", c.target, exitCode);
        EXPECT_EQ(lines.value(0).toStdString(), "result 0");
        EXPECT_FALSE(QFileInfo::exists(partial));
        EXPECT_EQ(modeOf(docs + "/Closed"), 0555u) << "closed again";
        EXPECT_EQ(treeOf(docs).at("Closed/b.txt"), "old");
        EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty());
        EXPECT_EQ(workFolders(temp).join(' ').toStdString(), running.name().toStdString())
            << "only the running restore's work folder stays";
        EXPECT_TRUE(QFileInfo::exists(running.path + "/archive.zip"));
    }
    ::chmod(QFile::encodeName(docs + "/Closed").constData(), 0755);
}

// Where the file system refuses a rename that keeps from replacing, a folder's copy
// claims its new name with an empty folder first: a restore killed between that
// claim and the rename over it leaves the claim, which the next start removes (it is
// named with the folders a restore made), so that the same restore then succeeds.
TEST_F(BackupAction, AClaimLeftByAKilledRestoreIsRemovedByTheNextStart)
{
    ASSERT_TRUE(QFileInfo(qEnvironmentVariable("VELMORA_TEST_BIN") + "/RestorePeer").isExecutable())
        << "build the RestorePeer target";
    if (const auto skip = preparePeer())
        GTEST_SKIP() << *skip;
    const QString base = peerFolder->path();
    const QString archive = peerArchive(base + "/home/Docs", {{"Docs/", {}}, {"Docs//a.txt", "alpha"}});
    const QString target = base + "/home/Restored/Docs_new";
    const QString records = base + "/home/.local/share/Velmora/restores";
    ASSERT_TRUE(QDir().mkpath(base + "/home/Restored"));
    handToThePeer(base);
    int exitCode = 0;
    QProcess killed;
    archivetest::startRestorePeer(killed, base, peerRemote, archive, "-", target, {"VELMORA_RESTORE_PEER_CLAIM_KILL=1"});
    ASSERT_TRUE(killed.waitForFinished(60000));
    ASSERT_EQ(killed.exitStatus(), QProcess::CrashExit) << killed.readAllStandardError().toStdString();
    ASSERT_TRUE(QFileInfo(target).isDir()) << "the claim";
    ASSERT_TRUE(QDir(target).isEmpty());
    ASSERT_EQ(QDir(records).entryList({"*.made"}, QDir::Files).size(), 1) << "the claim is named";

    EXPECT_EQ(runRestorePeer(base, peerRemote, "-", "-", target, exitCode).value(0).toStdString(), "result 0");
    EXPECT_FALSE(QFileInfo::exists(target)) << "the claim removed";
    EXPECT_TRUE(QDir(records).entryList(QDir::Files).isEmpty());
    const QStringList lines = runRestorePeer(base, peerRemote, archive, "-", target, exitCode);
    EXPECT_EQ(lines.value(0).toStdString(), "result 0") << lines.join('\n').toStdString();
    EXPECT_EQ(shown(treeOf(target)), "a.txt=alpha\n");
}

// The cleanup of what killed restores left, run while a restore works (as another
// start of the program may), leaves that restore's work folder and archive alone
// and removes one no restore holds.
TEST_F(BackupAction, TheCleanupLeavesTheWorkFolderOfARunningRestore)
{
    auto node = diskNode();
    const QString docs = home.path() + "/Docs";
    const QString name = stage(docs, {{"Docs/", {}}, {"Docs//a.txt", "alpha"}});
    const QString temp = platform::Paths::tempDir();
    QStringList running;
    QStringList after;
    QString ended;
    bool cleaned = false;
    archivetest::ScopedBeforeWrite midway([&](const QString&) {
        if (std::exchange(cleaned, true))
            return 0;
        running = workFolders(temp);
        QByteArray pattern = QFile::encodeName(temp + "/restore-XXXXXX");
        EXPECT_NE(::mkdtemp(pattern.data()), nullptr);
        ended = QFile::decodeName(pattern);
        writeFile(ended + "/Sub/archive.zip", "left by a killed restore");
        CXZip::RemoveLeftoversOfEndedRestores();
        after = workFolders(temp);
        return 0;
    });
    EXPECT_EQ(restore(name, docs, node.get()), Result::TVN_CA_RESULT_SUCCESS);
    ASSERT_TRUE(cleaned);
    ASSERT_EQ(running.size(), 1) << "the restore's work folder";
    EXPECT_EQ(after.join(' ').toStdString(), running.first().toStdString()) << "kept while its restore runs";
    EXPECT_FALSE(QFileInfo::exists(ended)) << "the folder no restore holds";
    EXPECT_TRUE(logText().contains("removed \"" + ended + "\", left by a restore that did not end")) << logText().toStdString();
    EXPECT_EQ(treeOf(docs).at("a.txt"), "alpha") << "the running restore went on";
}

// The person's Stop and the end of the thread the restore runs on end a restore
// while it extracts (within a file of several blocks: nothing more of it, nor of
// the entries after it, is written), while it copies its item to another file
// system (between two items) and once the copy is whole, its recorded modes set (a
// folder closed to its owner among them): it ends as stopped, with nothing under
// the item's name, nothing beside it and nothing left in the temporary folder.
TEST_F(BackupAction, ARestoreHearsItsStopWhileItExtractsAndWhileItCopies)
{
    auto node = diskNode();
    // Its entries in this order; big.bin is extracted in three writes.
    const QString name = stage(home.path() + "/Docs", {{"Docs/", {}},
                                                       {"Docs//a.txt", "alpha"},
                                                       {"Docs//big.bin", QByteArray(3 * 64 * 1024, 'b')},
                                                       {"Docs//Closed/", {}, S_IFDIR | 0500},
                                                       {"Docs//Closed/c.txt", "gamma", S_IFREG | 0400},
                                                       {"Docs//z.txt", "zeta"}});
    const QString copyFolder = home.path() + "/Copy";
    const QString target = copyFolder + "/Docs_new";
    ASSERT_TRUE(QDir().mkpath(copyFolder));
    enum class Where { Extracting, Copying, Placing };
    enum class Stop { Abort, ThreadEnd };
    for (const Where where : {Where::Extracting, Where::Copying, Where::Placing}) {
        for (const Stop stop : {Stop::Abort, Stop::ThreadEnd}) {
            SCOPED_TRACE(std::string(where == Where::Extracting ? "while it extracts"
                                     : where == Where::Copying  ? "while it copies"
                                                                : "once the copy is whole")
                         + (stop == Stop::Abort ? ", its Stop" : ", its thread's end"));
            CTvnComnActionBackupRestore action(QStringLiteral("PC-1"), QStringLiteral("Restore"), name, target,
                                               node.get(), 0, transfer());
            platform::StoppableThread engine(QStringLiteral("restore"));
            const auto stopNow = [&] {
                if (stop == Stop::Abort)
                    action.Abort();
                else
                    engine.requestStop();
            };
            std::map<QString, int> writes; // the extraction's, by file name
            archivetest::ScopedBeforeWrite write([&](const QString& path) {
                if (++writes[QFileInfo(path).fileName()] == 2 && where == Where::Extracting && path.endsWith("/big.bin"))
                    stopNow();
                return 0;
            });
            int items = 0; // the copy's: the item, then what it holds
            const testsupport::ScopedMoveHook hook([&](platform::MoveStep step, const QString&) {
                if (step == platform::MoveStep::Rename)
                    return EXDEV;
                if ((step == platform::MoveStep::Copy && ++items == 3 && where == Where::Copying)
                    || (step == platform::MoveStep::Place && where == Where::Placing))
                    stopNow();
                return 0;
            });
            const std::string before = shown(treeOf(platform::Paths::tempDir()));
            Result result = Result::TVN_CA_RESULT_SUCCESS;
            std::atomic<bool> ended{false};
            ASSERT_TRUE(engine.start([&](const platform::StopToken&) {
                result = action.Run();
                ended = true;
            }));
            // A generous bound for a busy machine; a passing run takes milliseconds.
            for (int i = 0; i < 3000 && !ended; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            engine.stop(platform::StoppableThread::Infinite);
            ASSERT_TRUE(ended);
            EXPECT_EQ(result, Result::TVN_CA_RESULT_ABORTED);
            EXPECT_EQ(shown(treeOf(copyFolder)), "") << "nothing under the item's name, nor beside it";
            EXPECT_EQ(shown(treeOf(platform::Paths::tempDir())), before) << "left in the temporary folder";
            if (where == Where::Copying) {
                EXPECT_EQ(items, 3) << "nothing copied after the stop";
            } else if (where == Where::Extracting) {
                // (The files in flight beside it end at their next write.)
                EXPECT_EQ(writes["big.bin"], 2) << "nothing more of it written";
            }
        }
    }
}

// Another user's folder (without root: a folder open to others) exchanged in at the
// name of the copy's private folder is never the restored item and keeps its content
// and mode: exchanged between the folder's making and its opening, nothing is
// written into it and the restore stops with nothing under the item's name; just
// before the copy's final rename, the item is renamed from the private folder it
// was made in, wherever that folder lies, and takes its name whole.
TEST_F(BackupAction, AFolderExchangedInForTheCopysPrivateFolderIsNeverTheItem)
{
    auto node = diskNode();
    const QString name = stage(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0750},
                                                       {"Docs//a.txt", "alpha", S_IFREG | 0644}});
    const QString copyFolder = home.path() + "/Copy";
    const QString target = copyFolder + "/Docs_new";
    const QString theirs = copyFolder + "/theirs";
    const bool root = ::geteuid() == 0;
    const int theirMode = root ? 0755 : 0777;
    for (const bool atTheEnd : {false, true}) {
        SCOPED_TRACE(atTheEnd ? "before the final rename" : "as it is made");
        writeFile(theirs + "/their.txt", "theirs");
        ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), mode_t(theirMode)), 0);
        if (root) {
            ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
        }
        const std::optional<platform::ItemId> theirId = platform::IdAt(AT_FDCWD, QFile::encodeName(theirs));
        bool exchanged = false;
        const auto exchange = [&](const QString& copy) {
            exchanged = exchanged
                        || ::renameat2(AT_FDCWD, QFile::encodeName(copy).constData(), AT_FDCWD,
                                       QFile::encodeName(theirs).constData(), RENAME_EXCHANGE) == 0;
        };
        platform::SetMadeFolderHookForTesting([&](int, const QByteArray& made) {
            if (!atTheEnd && made.startsWith(".velmora-copy-"))
                exchange(copyFolder + "/" + QFile::decodeName(made));
        });
        const testsupport::ScopedMoveHook hook([&](platform::MoveStep step, const QString&) {
            if (atTheEnd && step == platform::MoveStep::Final)
                exchange(privateCopyIn(copyFolder));
            return step == platform::MoveStep::Rename ? EXDEV : 0;
        });
        QString told;
        const Result result = restore(name, target, node.get(), &told);
        platform::SetMadeFolderHookForTesting({});
        ASSERT_TRUE(exchanged);
        if (atTheEnd) {
            EXPECT_EQ(result, Result::TVN_CA_RESULT_SUCCESS);
            // The private folder, exchanged to their folder's name, stays there: named.
            EXPECT_EQ(told.toStdString(), CoreStrings::Format(3083, {theirs, CoreStrings::text(3085)}).toStdString());
            EXPECT_NE(platform::IdAt(AT_FDCWD, QFile::encodeName(target)), theirId) << "their folder is not the item";
            EXPECT_EQ(shown(treeOf(target)), "a.txt=alpha\n");
            EXPECT_EQ(archivetest::modeOf(target), 0750);
        } else {
            EXPECT_EQ(result, Result::TVN_CA_RESULT_ERROR);
            EXPECT_FALSE(QFileInfo::exists(target)) << "nothing under the item's name";
            EXPECT_EQ(told.toStdString(),
                      CoreStrings::Format(2959, {CoreStrings::Format(3030, {target, home.path() + "/Docs"})})
                          .toStdString());
            EXPECT_TRUE(logText().contains("made for the copy was replaced by another program's as it was made"))
                << logText().toStdString();
        }
        // Their folder has the private folder's name now, as it was.
        const QString atCopy = privateCopyIn(copyFolder);
        EXPECT_EQ(platform::IdAt(AT_FDCWD, QFile::encodeName(atCopy)), theirId);
        EXPECT_EQ(shown(treeOf(atCopy)), "their.txt=theirs\n") << "nothing written into it";
        EXPECT_EQ(archivetest::modeOf(atCopy), theirMode);
        ASSERT_TRUE(QDir(copyFolder).removeRecursively());
    }
}

// A copy moved on by another program as soon as it took its name is restored where
// it now lies, and the person is told where.
TEST_F(BackupAction, ACopyMovedOnAsSoonAsPlacedIsToldWhereItLies)
{
    auto node = diskNode();
    const QString name = stage(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0750},
                                                       {"Docs//a.txt", "alpha", S_IFREG | 0644}});
    const QString copyFolder = home.path() + "/Copy";
    const QString target = copyFolder + "/Docs_new";
    ASSERT_TRUE(QDir().mkpath(copyFolder));
    bool movedOn = false;
    const testsupport::ScopedMoveHook hook([&](platform::MoveStep step, const QString&) {
        if (step == platform::MoveStep::Placed)
            movedOn = QFile::rename(target, target + ".moved");
        return step == platform::MoveStep::Rename ? EXDEV : 0;
    });
    QString told;
    EXPECT_EQ(restore(name, target, node.get(), &told), Result::TVN_CA_RESULT_SUCCESS);
    ASSERT_TRUE(movedOn);
    EXPECT_EQ(told.toStdString(), CoreStrings::Format(2958, {target, target + ".moved"}).toStdString());
    EXPECT_EQ(shown(treeOf(copyFolder)), "Docs_new.moved=<dir>\nDocs_new.moved/a.txt=alpha\n");
}

// While a copy to another file system is made, no other user reaches anything of
// the item, whatever modes it has been given (0777 here): a copy whose placement
// then fails (its name taken) removes only what it made, and another user's file
// put inside the item would stay. Needs root, to act as that other user.
TEST_F(BackupAction, ACopyWhosePlacementFailsRemovesOnlyWhatItMade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's file needs root to be made";
    auto node = diskNode();
    const QString name = stage(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0777},
                                                       {"Docs//Open/", {}, S_IFDIR | 0777},
                                                       {"Docs//a.txt", "alpha", S_IFREG | 0644}});
    const QString copyFolder = home.path() + "/Copy";
    const QString target = copyFolder + "/Docs_new";
    ASSERT_TRUE(QDir().mkpath(copyFolder));
    const platform::FileDescriptor folder(
        ::open(QFile::encodeName(copyFolder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(folder.valid());
    QStringList made; // what the other user made, from the target's folder
    const testsupport::ScopedMoveHook hook([&](platform::MoveStep step, const QString&) {
        if (step == platform::MoveStep::Final) {
            const QString copy = QFileInfo(privateCopyIn(copyFolder)).fileName();
            // Wherever the item may be reached: the private folder, the item, a folder of it.
            for (const QString& into : {copy, copy + "/Docs_new", copy + "/Docs_new/Open"}) {
                const QByteArray file = QFile::encodeName(into + "/their.txt");
                if (asAnotherUser([&] {
                        return ::openat(folder.get(), file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644) >= 0 ? 0 : 1;
                    }) == 0)
                    made << into + "/their.txt";
            }
            writeFile(target, "taken");
        }
        return step == platform::MoveStep::Rename ? EXDEV : 0;
    });
    QString told;
    EXPECT_EQ(restore(name, target, node.get(), &told), Result::TVN_CA_RESULT_ERROR);
    EXPECT_EQ(told, CoreStrings::Format(2955, {target}));
    EXPECT_EQ(made, QStringList()) << "another user reached the item";
    for (const QString& file : made)
        EXPECT_TRUE(QFileInfo::exists(copyFolder + "/" + file)) << "their file is kept: " << file.toStdString();
    if (made.isEmpty()) {
        EXPECT_EQ(shown(treeOf(copyFolder)), "Docs_new=taken\n") << "nothing of the copy stays";
    }
}

// A copy whose placement fails removes only what it made: a file of the same user
// that another of the user's programs put into the item meanwhile stays, and so do
// the folders holding it.
TEST_F(BackupAction, ACopyWhosePlacementFailsKeepsAFileOfTheSameUserItDidNotMake)
{
    auto node = diskNode();
    const QString name = stage(home.path() + "/Docs", {{"Docs/", {}, S_IFDIR | 0755},
                                                       {"Docs//Open/", {}, S_IFDIR | 0755},
                                                       {"Docs//a.txt", "alpha", S_IFREG | 0644}});
    const QString copyFolder = home.path() + "/Copy";
    const QString target = copyFolder + "/Docs_new";
    ASSERT_TRUE(QDir().mkpath(copyFolder));
    QString mine;
    const testsupport::ScopedMoveHook hook([&](platform::MoveStep step, const QString&) {
        if (step == platform::MoveStep::Final) {
            mine = privateCopyIn(copyFolder) + "/Docs_new/Open/mine.txt";
            writeFile(mine, "mine");
            writeFile(target, "taken");
        }
        return step == platform::MoveStep::Rename ? EXDEV : 0;
    });
    QString told;
    EXPECT_EQ(restore(name, target, node.get(), &told), Result::TVN_CA_RESULT_ERROR);
    ASSERT_FALSE(mine.isEmpty());
    EXPECT_EQ(told.toStdString(), (CoreStrings::Format(2955, {target}) + "\n\n"
                                   + CoreStrings::Format(3083, {privateCopyIn(copyFolder), CoreStrings::text(3084)}))
                                      .toStdString())
        << "the private folder that stays is named";
    EXPECT_EQ(testsupport::readFile(mine), "mine") << "the user's own file is kept";
    EXPECT_EQ(shown(treeOf(copyFolder)),
              QString("%1=<dir>\n%1/Docs_new=<dir>\n%1/Docs_new/Open=<dir>\n%1/Docs_new/Open/mine.txt=mine\n"
                      "Docs_new=taken\n")
                  .arg(QFileInfo(privateCopyIn(copyFolder)).fileName())
                  .toStdString())
        << "nothing else of the copy stays";
}

// Restored files and folders keep the modification time their entries record (the
// DOS time of the backup: local time in 2-second steps), in place, moved to a new
// name and copied to another file system.
TEST_F(BackupAction, RestoredItemsKeepTheTimeTheirEntriesRecord)
{
    auto node = diskNode();
    const QTimeZone zone = platform::LocalZone::zone();
    const std::map<QString, qint64> times = {
        {"", QDateTime(QDate(2004, 4, 4), QTime(4, 4, 4), zone).toSecsSinceEpoch()},
        {"/a.txt", QDateTime(QDate(2010, 1, 10), QTime(10, 10, 10), zone).toSecsSinceEpoch()},
        {"/Sub", QDateTime(QDate(2012, 2, 12), QTime(12, 12, 12), zone).toSecsSinceEpoch()},
        {"/Sub/日本.txt", QDateTime(QDate(2014, 7, 14), QTime(14, 14, 14), zone).toSecsSinceEpoch()},
        {"/Empty", QDateTime(QDate(2016, 12, 16), QTime(16, 16, 16), zone).toSecsSinceEpoch()},
    };
    const auto setTimes = [&](const QString& root) {
        for (const auto& [below, seconds] : times) {
            const struct timespec both[2] = {{seconds, 0}, {seconds, 0}};
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(root + below).constData(), both, 0), 0) << below.toStdString();
        }
    };
    setTimes(source);
    ASSERT_EQ(create(node.get()), Result::TVN_CA_RESULT_SUCCESS);
    const QString archiveName = uploaded().first();
    const auto original = treeOf(source);
    ASSERT_TRUE(QDir().mkpath(home.path() + "/Copy"));
    const struct {
        const char* name;
        QString target;
        bool across;
    } cases[] = {
        {"in place", source, false},
        {"to a new name", home.path() + "/Copy/Renamed", false},
        {"across file systems", home.path() + "/Copy/Copied", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Changed since, in place.
        setTimes(source);
        writeFile(source + "/a.txt", "edited");
        const testsupport::ScopedMoveHook hook(c.across ? testsupport::acrossFileSystems() : platform::MoveHook());
        ASSERT_EQ(restore(archiveName, c.target, node.get()), Result::TVN_CA_RESULT_SUCCESS);
        EXPECT_EQ(treeOf(c.target), original);
        for (const auto& [below, seconds] : times) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(c.target + below).constData(), &st), 0) << below.toStdString();
            EXPECT_EQ(st.st_mtim.tv_sec, seconds) << below.toStdString();
        }
    }
}

// An item restored whole whose recorded mode could not be set at the end (a folder
// of it replaced by a link meanwhile: no mode goes through a link) is restored: the
// restore ends well and says so, and which mode could not be set; where the archive
// records no mode, the folder's recorded time is what could not be set, told as such.
// In place, moved to a new name, and copied to another file system (replaced in its
// private folder before its modes are set).
TEST_F(BackupAction, ARestoredItemWhoseModeCouldNotBeSetIsToldAsRestored)
{
    // Closed replaced once its file is in place: one file after another.
    const archivetest::ScopedOneWorkThread oneAfterAnother;
    auto node = diskNode();
    const QString withModes = stageClosedFolder();
    const QString timesOnly = stage(home.path() + "/Docs", {{"Docs/", {}},
                                                            {"Docs//Closed/", {}},
                                                            {"Docs//Closed/b.txt", "b"},
                                                            {"Docs//last.txt", "last"}});
    const QString outside = home.path() + "/outside";
    writeFile(outside + "/keep.txt", "theirs");
    ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0755), 0);
    const QString copyFolder = home.path() + "/Copy";
    ASSERT_TRUE(QDir().mkpath(copyFolder));
    // The item's folder Closed renamed away and a link to the outside folder put there.
    const auto replaceClosed = [&](const QString& item) {
        EXPECT_TRUE(QFile::rename(item + "/Closed", home.path() + "/Closed.moved"));
        EXPECT_TRUE(QFile::link(outside, item + "/Closed"));
    };
    const struct {
        const char* name;
        QString target;
        bool across;
    } cases[] = {
        {"in place", home.path() + "/Docs", false},
        {"to a new name", copyFolder + "/Renamed", false},
        {"across file systems", copyFolder + "/Copied", true},
    };
    for (const auto& c : cases)
    for (const bool modes : {true, false}) {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(modes ? "modes recorded" : "times only");
        const QString& name = modes ? withModes : timesOnly;
        bool replaced = false;
        archivetest::ScopedBeforeWrite write([&](const QString& file) {
            if (!c.across && !replaced && file.endsWith("/last.txt")) {
                replaceClosed(QFileInfo(file).path());
                replaced = true;
            }
            return 0;
        });
        const testsupport::ScopedMoveHook hook(
            c.across ? platform::MoveHook([&](platform::MoveStep step, const QString&) {
                if (step == platform::MoveStep::Place) {
                    replaceClosed(privateCopyIn(copyFolder) + "/Copied");
                    replaced = true;
                }
                return step == platform::MoveStep::Rename ? EXDEV : 0;
            })
                     : platform::MoveHook());
        QString told;
        EXPECT_EQ(restore(name, c.target, node.get(), &told), Result::TVN_CA_RESULT_SUCCESS);
        EXPECT_TRUE(replaced);
        EXPECT_EQ(told, modes ? CoreStrings::Format(2956, {c.target, c.target + "/Closed",
                                                           CoreStrings::Format(2998, {CoreStrings::text(2991),
                                                                                      CoreStrings::text(2997)}),
                                                           CoreStrings::text(2999)})
                              : CoreStrings::Format(2957, {c.target, c.target + "/Closed", CoreStrings::text(2999)}));
        EXPECT_EQ(treeOf(c.target).at("last.txt"), "last") << "the item is in its place";
        if (modes) {
            EXPECT_EQ(archivetest::modeOf(c.target + "/last.txt"), 0640);
        }
        EXPECT_EQ(archivetest::modeOf(outside), 0755) << "no mode through the link";
        EXPECT_EQ(shown(treeOf(outside)), "keep.txt=theirs\n");
        ::chmod(QFile::encodeName(home.path() + "/Closed.moved").constData(), 0700);
        ASSERT_TRUE(QDir(home.path() + "/Closed.moved").removeRecursively());
        ASSERT_TRUE(QFile::remove(c.target + "/Closed"));
        ASSERT_TRUE(QDir(c.target).removeRecursively());
    }
}

// What is told of a mode that could not be set gives the reason and the permission
// in the person's words, and what to do, in each language; the progress window
// shows the restore's end before it.
TEST_F(BackupAction, AModeNotSetIsToldInThePersonsLanguage)
{
    // Closed replaced once its file is in place: one file after another.
    const archivetest::ScopedOneWorkThread oneAfterAnother;
    auto node = diskNode();
    const QString name = stageClosedFolder();
    const QString target = home.path() + "/Docs";
    const QString outside = home.path() + "/outside";
    ASSERT_TRUE(QDir().mkpath(outside));
    const struct {
        const char* name;
        QLocale locale;
        const char* told;   // "%1" the item, "%2" its folder whose mode it is
        const char* finished;
    } languages[] = {
        {"English", QLocale(QLocale::English, QLocale::UnitedStates),
         "%1 was restored, but %2 could not get the permission it was backed up with (only you can open it, no one "
         "can change it) because a link was put in its place. Check who may open and change it, and set its "
         "permission in your file manager if needed.",
         "The restore has finished."},
        {"Japanese", QLocale(QLocale::Japanese, QLocale::Japan),
         "%1 を復元しましたが、%2 をバックアップ時のアクセス権 (あなただけが開けます、だれも変更できません) に"
         "できませんでした。理由: その場所にリンクが置かれていました。開いたり変更したりできる人を確認し、必要であれば"
         "ファイル マネージャーでアクセス権を設定してください。",
         "復元が完了しました。"},
        {"Chinese", QLocale(QLocale::Chinese, QLocale::China),
         "已还原 %1，但无法为 %2 设置备份时的权限（只有您可以打开，任何人都无法更改），原因：其位置被放置了链接。"
         "请检查谁可以打开和更改它，必要时在文件管理器中设置其权限。",
         "还原已完成。"},
    };
    for (const auto& language : languages) {
        SCOPED_TRACE(language.name);
        CoreStrings::setLocale(language.locale);
        bool replaced = false;
        archivetest::ScopedBeforeWrite write([&](const QString& file) {
            if (!replaced && file.endsWith("/last.txt")) {
                replaced = QFile::rename(target + "/Closed", home.path() + "/Closed.moved")
                           && QFile::link(outside, target + "/Closed");
            }
            return 0;
        });
        testsupport::RecordingProgressDlg progress;
        CTvnComnActionBackupRestore action(QStringLiteral("PC-1"), QStringLiteral("Restore"), name, target, node.get(),
                                           0, transfer());
        action.SetProgressDialog(&progress);
        EXPECT_EQ(action.Run(), Result::TVN_CA_RESULT_SUCCESS);
        CoreStrings::resetLocale();
        EXPECT_TRUE(replaced);
        EXPECT_EQ(toldText(action).toStdString(),
                  QString::fromUtf8(language.told).arg(target, target + "/Closed").toStdString());
        const std::vector<QString> texts = progress.textsSeen();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back().toStdString(), language.finished);
        ::chmod(QFile::encodeName(home.path() + "/Closed.moved").constData(), 0700);
        ASSERT_TRUE(QDir(home.path() + "/Closed.moved").removeRecursively());
        ASSERT_TRUE(QFile::remove(target + "/Closed"));
    }
}

namespace {

// The lock of the restore records held by another process, until released.
class HeldRestoreRecords {
public:
    HeldRestoreRecords() { EXPECT_GT(m_holder.pid(), 0); }

private:
    static pid_t hold()
    {
        const QString folder = platform::Paths::dataDir() + "/restores";
        EXPECT_TRUE(platform::Paths::ensurePrivateDir(folder));
        const QByteArray path = QFile::encodeName(folder);
        return testsupport::forkHolder([path] {
            const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        });
    }

    const testsupport::KilledAtEnd m_holder{hold()};
};

// A clock whose time stands still, so that only a stop ends a wait on it; it
// counts the pauses taken on it.
class StillClock : public platform::Clock {
public:
    explicit StillClock(QDateTime now) : m_now(std::move(now)) {}
    using Clock::sleep;
    QDateTime now() const override { return m_now; }
    std::int64_t ticks() const override { return 0; }
    void sleep(std::chrono::milliseconds duration) override
    {
        ++pauses;
        std::this_thread::sleep_for(std::min(duration, std::chrono::milliseconds(2)));
    }
    std::atomic<int> pauses{0};

private:
    QDateTime m_now;
};

} // namespace

// A restore waits for the restore records while another process holds them (before
// it writes, or before a file's partial), but no longer than its stop (the Stop
// button, or its thread's end) or the wait's bound: stopped, it ends as aborted; out
// of time, it fails and says which folder was held. It runs on a thread of its own,
// as on its manager's engine thread.
TEST_F(BackupAction, ARestoreWaitsForTheRestoreRecordsUntilItsStopOrItsBound)
{
    auto node = diskNode();
    const QString docs = home.path() + "/Docs";
    const QString name =
        stage(docs, {{"Docs/", {}}, {"Docs//a.txt", "alpha"}, {"Docs//big.bin", QByteArray(100 * 1024, 'b')}});
    enum class End { Abort, ThreadStop, Bound };
    const struct {
        const char* name;
        bool beforePartial; // else before the restore writes
        End end;
        Result result;
        bool told;
    } cases[] = {
        {"before it writes, stopped", false, End::Abort, Result::TVN_CA_RESULT_ABORTED, false},
        {"before it writes, its thread ended", false, End::ThreadStop, Result::TVN_CA_RESULT_ABORTED, false},
        {"before it writes, out of time", false, End::Bound, Result::TVN_CA_RESULT_ERROR, true},
        {"before a partial, stopped", true, End::Abort, Result::TVN_CA_RESULT_ABORTED, false},
        {"before a partial, out of time", true, End::Bound, Result::TVN_CA_RESULT_ERROR, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(docs).removeRecursively();
        // Out of time on the test's clock, whose pauses move it on; else on a clock
        // whose time stands still, which only a stop ends a wait on.
        StillClock still(clock.now());
        const platform::ScopedClock timed(c.end == End::Bound ? static_cast<platform::Clock&>(clock) : still);
        std::optional<HeldRestoreRecords> held;
        if (!c.beforePartial)
            held.emplace();
        archivetest::ScopedBeforeCreate partial([&](const QString& path) {
            if (c.beforePartial && path.endsWith("/big.bin") && !held)
                held.emplace();
        });
        CTvnComnActionBackupRestore action(QStringLiteral("PC-1"), QStringLiteral("Restore"), name, docs, node.get(), 0,
                                           transfer());
        const std::string before = shown(treeOf(platform::Paths::tempDir()));
        std::atomic<bool> ended{false};
        Result result = Result::TVN_CA_RESULT_SUCCESS;
        platform::StoppableThread engine(QStringLiteral("restore"));
        ASSERT_TRUE(engine.start([&](const platform::StopToken&) {
            result = action.Run();
            ended = true;
        }));
        // A generous bound for a busy machine; a passing run takes milliseconds.
        const auto within = [](const std::function<bool()>& done) {
            for (int i = 0; i < 3000 && !done(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return done();
        };
        bool waiting = true;
        if (c.end != End::Bound) {
            waiting = within([&] { return still.pauses > 0; });
            EXPECT_TRUE(waiting) << "the restore does not wait on the clock";
            if (c.end == End::Abort)
                action.Abort();
            else
                engine.requestStop();
        }
        const bool endedInTime = waiting && within([&] { return ended.load(); });
        EXPECT_TRUE(endedInTime) << "the restore still waits";
        // A wait that does not end is ended by the holder's end, not held by CI.
        held.reset();
        engine.stop(platform::StoppableThread::Infinite);
        if (!endedInTime)
            continue;
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(toldText(action),
                  c.told ? CoreStrings::Format(2953, {platform::Paths::dataDir() + "/restores"}) : QString());
        EXPECT_EQ(shown(treeOf(platform::Paths::tempDir())), before) << "left in the temporary folder";
        const auto restored = treeOf(docs);
        EXPECT_FALSE(restored.count("big.bin")) << shown(restored);
        for (const auto& [item, content] : restored)
            EXPECT_FALSE(PartialFile::IsPartialName(QFileInfo(item).fileName())) << item.toStdString();
    }
}
