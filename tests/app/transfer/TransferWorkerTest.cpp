// The folder view's transfers end to end: the entry functions on the GUI thread,
// the workers on their own threads, a real action manager, and Apache's WebDAV
// (two nodes) or the fake service behind them.
#include "app/explorer/CopyHookStore.h"
#include "app/explorer/FWDataSource.h"
#include "app/explorer/TransferData.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "core/actions/TvnComnManager.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "core/transfer/PartialFile.h"
#include "platform/FolderWalk.h"
#include "support/ApacheDav.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/FakeShellViewHost.h"
#include "support/RefusingAnchors.h"
#include "support/TestActions.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QDirIterator>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QUrl>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using testsupport::FakeShellViewHost;
using testsupport::pumpUntil;

namespace {

// These names carry a space, '#', '%', '+' and letters outside ASCII, characters that URL encoding
// must escape or could mangle. A path encoded twice or not at all would end up under another name,
// and the exact name comparisons below would show it.
const QString kTreeName = QStringLiteral("Up Tree #%+ü");
const QString kFileA = QStringLiteral("a b#%+ü.txt");
const QString kSubDir = QStringLiteral("sub dir");
const QString kFileB = QStringLiteral("ç +%.bin");

// File contents that differ per seed.
QByteArray bytes(int seed, int size)
{
    // The product is taken in 64 bits. Neighbouring seeds start 1000003 apart, well above the
    // largest size used here (90000); bytes(11, 9000) asks for the pattern at 11000033.
    return testsupport::patternBytes(qint64(seed) * 1000003, size);
}

// Returns a marker instead of failing when the file can't be opened, so a single comparison covers
// both wrong content and absence. The overwrite table uses "<missing>" this way as an expected
// value.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeFile(const QString& path, const QByteArray& content)
{
    // Parent folders are made on the way, so one call can lay out a whole tree. A failed ASSERT
    // returns from this helper alone: the test is marked failed but the caller runs on.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(content);
}

// Every entry below `root`, relative, sorted (hidden files included).
QStringList treeOf(const QString& root)
{
    // The System flag is what makes dangling links, pipes and sockets appear in the list. Links
    // aren't followed: a link to a folder counts as one entry and its target's content stays out.
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    // Cutting root.size() + 1 characters removes the root and its slash, so the root must be given
    // without a trailing slash.
    while (it.hasNext())
        out << it.next().mid(root.size() + 1);
    // The iterator promises no order, so callers can compare against a list only after sorting.
    out.sort();
    return out;
}

// Builds what a copy or drag from a folder view carries: the item names plus the node's title and
// the folder they are in. The title is how the transfer finds the source node. The folder ends in
// '/', and so does a name that stands for a folder: "Sub/" is a tree, "a.txt" a file.
std::unique_ptr<QMimeData> remoteData(const QString& title, const QString& folder, const QStringList& names)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(QString::fromLatin1(TransferData::MimeTransferFile), TransferData::EncodeDropFiles(names));
    data->setData(QString::fromLatin1(TransferData::MimeTransferSourceInfo),
                  *TransferData::EncodeSourceInfo({title, folder}));
    return data;
}

std::unique_ptr<QMimeData> localData(const QStringList& paths)
{
    auto data = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    // fromLocalFile escapes '#' and '%', which would otherwise be read as the start of a fragment
    // or of an escape when the URL is turned back into a path.
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    return data;
}

// The row that items are dropped on. The name is relative to the folder the view shows, so "in"
// stands for /in in these tests. It need not exist on the server, which is how the tests aim at a
// folder that is gone.
ListItemFolderView folderItem(const QString& name)
{
    ListItemFolderView item(ListItemFolderView::KIND_FOLDER, 0);
    item.name = name;
    return item;
}

// A folder view whose batches let the test in after each action that succeeded:
// the engine runs the next action only once the report has returned.
class SeamedFolderView : public CTvnShellViewFolder {
public:
    using CTvnShellViewFolder::CTvnShellViewFolder;
    // Empty by default, which leaves the view's behaviour as it is. Whatever it captures must
    // outlive the batch or be cleared first.
    std::function<void(CTvnComnAction*)> afterSuccess;

    // The test's callback runs ahead of the base class, so what it changes on disk is in place
    // before the view handles the success and before the next action starts.
    void OnComnActionSuccess(CTvnComnManager* manager, CTvnComnAction* action) override
    {
        if (afterSuccess)
            afterSuccess(action);
        CTvnShellViewFolder::OnComnActionSuccess(manager, action);
    }
};

// Joins a folder view to a fake host, a node list, a running action manager and a temporary local
// folder. The derived suites call this SetUp, add their own nodes and choose which one the host
// shows. A test then starts a transfer, waits with waitForBatches and compares the files on both
// sides and what the host was asked.
class TransferViewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Pinned so that message texts don't depend on the locale of the machine; TearDown puts it
        // back.
        CoreStrings::setLocale(QLocale(QLocale::English));
        manager.StartComnManager(CoreModuleHandle(), nullptr, testsupport::placeholderFileMonitor());
        // Lends the one manager to whoever asks and counts the loans, so a test can show that a
        // refused transfer never got as far as taking one.
        host.idleManager = [this] {
            ++managersTaken;
            return &manager;
        };
        view = std::make_unique<SeamedFolderView>(&host);
        ASSERT_TRUE(local.isValid());
    }
    // The order matters: workers hand actions to the manager, and actions report to the view. So
    // the workers end first, then the manager stops, and only then does the view go. The view may
    // be null here, either because a test destroyed it or because a skipped SetUp never made it;
    // gtest runs TearDown in both cases.
    void TearDown() override
    {
        if (view)
            view->WaitForTransferWorkers();
        manager.StopComnManager(5000ms);
        view.reset();
        CoreStrings::resetLocale();
    }

    // Adds a PC node whose address is made of base and name. The title has to be distinct, since
    // transfers look up their source node by it. The list's answer is returned unchecked, so the
    // callers assert that it isn't null.
    std::shared_ptr<CTvnNode> addNode(const QString& base, const QString& name, const QString& title)
    {
        return nodes.AddNode(std::make_shared<CTvnNode>(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC,
                                                        base, name, QStringLiteral("tester"), QStringLiteral("secret"),
                                                        QStringLiteral("/"), QString(), title, 0, 4, 48, 48, 0, 0, 0,
                                                        0));
    }

    // Waits until `batches` batches of the view have ended and every worker with them.
    void waitForBatches(size_t batches)
    {
        // The number is the total since the test began, because finishedManagers is not emptied
        // between batches: a second transfer waits for 2, not 1. Events are pumped meanwhile, as
        // the GUI thread has to keep answering the workers.
        ASSERT_TRUE(pumpUntil([&] { return host.finishedManagers.size() >= batches && host.runningBatches == 0; },
                              120s))
            << host.finishedManagers.size() << " batches ended, count " << host.runningBatches.load();
        // A batch can be reported as ended while its worker thread is still finishing, so the
        // threads are waited for, and then the count is checked once more.
        view->WaitForTransferWorkers();
        ASSERT_TRUE(pumpUntil([&] { return host.runningBatches == 0; }, 60s));
    }

    // The message ids in the order they were asked, without their texts. Comparing the whole list
    // also proves that nothing else was asked.
    std::vector<int> askedIds() const
    {
        std::vector<int> ids;
        for (const auto& [id, text] : host.asked)
            ids.push_back(id);
        return ids;
    }

    // The remote side of a test that runs on either kind of server: a file, a
    // folder, whether a path is there.
    virtual std::shared_ptr<CTvnNode> remoteNode() { return nullptr; }
    // The defaults do nothing, so a suite that doesn't run the shared scenario need not supply a
    // remote side.
    virtual void putRemote(const QString&, const QByteArray&) {}
    virtual void putRemoteFolder(const QString&) {}
    virtual bool isRemote(const QString&) { return false; }

    // A tree downloaded (copied, then moved) while a folder it made is replaced by
    // something else at one moment or another: nothing is written outside the folder
    // asked for, the refused folder is told, the rest arrives, and a move deletes
    // online only what arrived.
    void downloadTreesWhoseSubFolderIsReplaced();

    CTvnNodeList nodes;
    // Declared after the node list it points to and before the view that points to it. Members are
    // destroyed in reverse order, so each outlives its user.
    FakeShellViewHost host{&nodes};
    CTvnComnManager manager;
    int managersTaken = 0;
    std::unique_ptr<SeamedFolderView> view;
    QTemporaryDir local;
};

void TransferViewFixture::downloadTreesWhoseSubFolderIsReplaced()
{
    // The moments something else takes the name of the folder "sub dir".
    enum class Moment {
        LinkBeforeTransfer,   // a link already there: the person lets the download overwrite
        FolderBeforeMade,     // another folder, before the download makes it
        FolderWhileMade,      // another folder, between its making and its opening
        LinkOnceMade,         // a link to an outside folder, once the download made it
        FolderOnceMade,       // another folder, once the download made it
        LinkBeforeFileCommit, // a link, once its file's bytes arrived
    };
    // One run of the scenario. Entries of subDir are relative to the tree's folder: {"sub dir",
    // "sub dir/theirs.txt"} means that the other folder and its file are there and that nothing
    // was added to them.
    struct Case {
        const char* what;
        Moment moment;
        // 1 copies and 2 moves. The same number is expected back from the copy hook's entry
        // function, and the record's move flag is derived from it.
        int effect;
        QStringList subDir; // what is at "sub dir" and "sub dir (moved)" afterwards
        bool dragOut = false; // dragged out of the window rather than through the copy hook
    } cases[] = {
        {"a link there before, overwritten, move", Moment::LinkBeforeTransfer, 2, {"sub dir"}},
        {"another folder before it is made, move", Moment::FolderBeforeMade, 2, {"sub dir", "sub dir/theirs.txt"}},
        {"another folder while it is made, move", Moment::FolderWhileMade, 2,
         {"sub dir", "sub dir/theirs.txt", "sub dir (moved)"}},
        {"a link once made, copy", Moment::LinkOnceMade, 1, {"sub dir", "sub dir (moved)"}},
        {"a link once made, move", Moment::LinkOnceMade, 2, {"sub dir", "sub dir (moved)"}},
        {"a link once made, dragged out", Moment::LinkOnceMade, 1, {"sub dir", "sub dir (moved)"}, true},
        {"another folder once made, move", Moment::FolderOnceMade, 2, {"sub dir", "sub dir (moved)"}},
        {"a link before its file is committed, move", Moment::LinkBeforeFileCommit, 2,
         {"sub dir", "sub dir (moved)", "sub dir (moved)/" + kFileB}},
    };
    // Serves as the index of the case too. The first case uses /out0/, Target0 and Outside0, so
    // cases share no files, and the count is then raised to 1 for waitForBatches.
    size_t batches = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString remote = QStringLiteral("/out%1/").arg(batches);
        const QString remoteTree = remote + kTreeName + QLatin1Char('/');
        // One file beside the folder that gets replaced, one inside it, an empty folder and a
        // loose file. Only the file inside should be affected; the others show that the batch
        // carried on.
        putRemote(remoteTree + kFileA, bytes(11, 9000));
        putRemote(remoteTree + kSubDir + QLatin1Char('/') + kFileB, bytes(12, 3000));
        putRemoteFolder(remoteTree + QStringLiteral("empty"));
        putRemote(remote + QStringLiteral("top.txt"), "top");
        const QString target = local.path() + QStringLiteral("/Target%1").arg(batches);
        const QString outside = local.path() + QStringLiteral("/Outside%1").arg(batches);
        ASSERT_TRUE(QDir().mkpath(target) && QDir().mkpath(outside));
        const QString subDir = target + QLatin1Char('/') + kTreeName + QLatin1Char('/') + kSubDir;
        const QString moved = subDir + QStringLiteral(" (moved)");

        // Makes each replacement happen once, although the hooks are called again for later
        // folders and files. It is checked at the end too, since a hook that was never reached
        // would leave the case proving nothing.
        bool replaced = false;
        const auto moveAway = [&] {
            replaced = true;
            // A rename keeps the folder's identity: what the download made lives on as "sub dir
            // (moved)" while the name "sub dir" becomes free. A handle opened earlier still leads
            // to the moved folder, whereas a lookup by path finds whatever took the name.
            ASSERT_EQ(::rename(QFile::encodeName(subDir).constData(), QFile::encodeName(moved).constData()), 0);
        };
        const auto replaceByLink = [&] {
            moveAway();
            ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(subDir).constData()), 0);
        };
        // The callbacks capture this round's locals by reference, and two of them are installed
        // outside the view. The guard is declared after those locals, so it clears the callbacks
        // before the locals go, also when an ASSERT leaves the loop early.
        const auto seamsOff = qScopeGuard([&] {
            view->afterSuccess = nullptr;
            platform::SetMadeFolderHookForTesting({});
            PartialFile::SetCommitRefusalForTesting({});
        });
        switch (c.moment) {
        case Moment::LinkBeforeTransfer:
            // Only the parent of "sub dir" is made, because symlink fails if the name is already
            // taken.
            ASSERT_TRUE(QDir().mkpath(QFileInfo(subDir).path()));
            ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(subDir).constData()), 0);
            // No hook is involved in this case, so the flag is set by hand for the check at the
            // end.
            replaced = true;
            // The tree's folder exists already, which brings up the overwrite question. Yes lets
            // the download go on until it meets the link.
            host.answers = {ITvnShellViewHost::AnswerYes};
            break;
        case Moment::FolderBeforeMade:
        case Moment::LinkOnceMade:
        case Moment::FolderOnceMade:
            // The three moments share one callback, told apart by what is on disk when a local
            // folder has just been made.
            view->afterSuccess = [&](CTvnComnAction* action) {
                if (replaced || action->GetComnActionType() != CTvnComnAction::TVN_CA_TYPE_CREATE_LOCAL_DIR)
                    return;
                // The first folder made is one above "sub dir", since a parent has to exist before
                // its child. Acting on that report puts the other folder in place before the
                // download gets to make its own.
                if (c.moment == Moment::FolderBeforeMade) {
                    replaced = true;
                    writeFile(subDir + QStringLiteral("/theirs.txt"), "theirs");
                } else if (QFileInfo(subDir).isDir()) {
                    // Getting here means that "sub dir" exists, so the action that made it has
                    // succeeded and its file is still to come.
                    if (c.moment == Moment::LinkOnceMade) {
                        replaceByLink();
                    } else {
                        // The new folder has the same name and is just as empty as the one moved
                        // away. Name and type can't tell them apart, only the folder's identity
                        // can.
                        moveAway();
                        ASSERT_TRUE(QDir().mkdir(subDir));
                    }
                }
            };
            break;
        case Moment::FolderWhileMade:
            // The hook gets the name as raw file system bytes, hence the comparison with the
            // encoded form. The tree's own folder and "empty" pass through untouched.
            platform::SetMadeFolderHookForTesting([&](int, const QByteArray& name) {
                if (replaced || name != QFile::encodeName(kSubDir))
                    return;
                moveAway();
                writeFile(subDir + QStringLiteral("/theirs.txt"), "theirs");
            });
            break;
        case Moment::LinkBeforeFileCommit:
            // Used for its timing rather than to refuse: returning 0 lets the commit go ahead. The
            // file therefore arrives in the folder the download opened, now "sub dir (moved)", and
            // not in the outside folder the link points to.
            PartialFile::SetCommitRefusalForTesting([&](const QString& destination) {
                if (!replaced && destination.endsWith(kFileB))
                    replaceByLink();
                return 0;
            });
            break;
        }

        host.asked.clear();
        const QStringList names{kTreeName + "/", "top.txt"};
        if (c.dragOut) {
            // Both top-level items are returned although a folder inside the tree was refused;
            // that refusal doesn't discard the rest.
            EXPECT_EQ(view->DownloadForDragOut({remoteNode()->GetTitle(), remote}, names, target).size(), 2);
        } else {
            auto data = remoteData(remoteNode()->GetTitle(), remote, names);
            TransferData::CopyHookRecord record;
            // The last part of the destination stands for the placeholder folder. The download
            // goes into its parent, so the files are expected directly in the target.
            record.destination = target + QStringLiteral("/&&&placeholder");
            record.moveFlag = c.effect == 2 ? 1 : 0;
            EXPECT_EQ(view->TransferFilesTvnToWinFrom(record, data.get()), c.effect);
        }
        waitForBatches(++batches);
        EXPECT_TRUE(replaced);

        // The outside folder is the one the link leads to. Any entry here would mean that
        // something was written through the link.
        EXPECT_EQ(treeOf(outside).join(" | ").toStdString(), "");
        // What arrives in every case; the entries for "sub dir" are added per case. Both lists are
        // sorted the same way and joined into one string, so a failure prints them whole.
        QStringList expected{kTreeName, kTreeName + "/" + kFileA, kTreeName + "/empty", "top.txt"};
        for (const QString& entry : c.subDir)
            expected << kTreeName + "/" + entry;
        expected.sort();
        EXPECT_EQ(treeOf(target).join(" | ").toStdString(), expected.join(" | ").toStdString());
        EXPECT_EQ(readAll(target + "/" + kTreeName + "/" + kFileA), bytes(11, 9000));
        EXPECT_EQ(readAll(target + "/top.txt"), "top");
        // Told once, by the folder's path; the rest of the batch went on.
        const bool overwrite = c.moment == Moment::LinkBeforeTransfer;
        // 2065 is the overwrite question and 1291 the message about the refused folder. With a
        // link there from the start both come up, in that order; otherwise just the second does.
        EXPECT_EQ(askedIds(), (overwrite ? std::vector<int>{2065, 1291} : std::vector<int>{1291}));
        EXPECT_TRUE(!host.asked.empty() && host.asked.back().second.contains(subDir));

        // What arrived left the server on a move; what did not, and the folders
        // above it, stayed.
        const bool move = c.effect == 2;
        // After a copy the item must still be online, after a move it must be gone, so one
        // expression serves both.
        EXPECT_EQ(isRemote(remoteTree + kFileA), !move);
        EXPECT_EQ(isRemote(remote + QStringLiteral("top.txt")), !move);
        EXPECT_EQ(isRemote(remoteTree + QStringLiteral("empty")), !move);
        // Expected for moves too, even where the bytes reached "sub dir (moved)": the file isn't
        // at the path asked for, so its online copy must not be deleted.
        EXPECT_TRUE(isRemote(remoteTree + kSubDir + QLatin1Char('/') + kFileB));
    }
}

// Runs the transfers against a real WebDAV server whose node folders lie on the local disk. Tests
// prepare and check the remote side straight through the file system, without going through the
// client they are testing.
class TransferWorkerDavTest : public TransferViewFixture {
protected:
    static void SetUpTestSuite()
    {
        // One server with two nodes serves the whole suite, so it is started once. The pointer is
        // null where Apache isn't available.
        ApacheDav::Options options;
        options.nodes = {QStringLiteral("dav"), QStringLiteral("dav2")};
        s_dav = ApacheDav::startIfAvailable(options);
    }
    static void TearDownTestSuite() { s_dav.reset(); }

    void SetUp() override
    {
        // Has to come before the base SetUp, so that no view is made for a skipped test. The skip
        // returns from SetUp and gtest leaves out the test body.
        if (!s_dav)
            GTEST_SKIP() << "apache2 with mod_dav is not available (scripts/setup.sh installs it)";
        // The server outlives the single test, so leftovers are removed here. Only the content
        // goes, hidden entries included; the node folders themselves stay because Apache serves
        // them.
        for (const char* name : {"dav", "dav2"}) {
            QDir served(s_dav->nodeDir(QLatin1String(name)));
            for (const QString& entry : served.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
                QFileInfo(served.filePath(entry)).isDir() ? QDir(served.filePath(entry)).removeRecursively()
                                                          : served.remove(entry);
        }
        TransferViewFixture::SetUp();
        // Counts up across the suite, giving "pc one 1", then "pc one 2", so no test reuses the
        // title of an earlier one.
        static int serial = 0;
        ++serial;
        one = addNode(s_dav->baseUrl(), QStringLiteral("dav"), QStringLiteral("pc one %1").arg(serial));
        two = addNode(s_dav->baseUrl(), QStringLiteral("dav2"), QStringLiteral("pc two %1").arg(serial));
        ASSERT_TRUE(one && two);
        // The view shows the first node unless a test changes this.
        host.currentNode = one;
    }

    std::shared_ptr<CTvnNode> remoteNode() override { return one; }
    void putRemote(const QString& path, const QByteArray& content) override { serve("dav", path, content); }
    void putRemoteFolder(const QString& path) override { serveFolder("dav", path); }
    bool isRemote(const QString& path) override { return QFileInfo::exists(served("dav", path)); }

    // Plain concatenation, so the path has to start with '/'.
    static QString served(const QString& node, const QString& path) { return s_dav->nodeDir(node) + path; }
    static void serve(const QString& node, const QString& path, const QByteArray& content)
    {
        writeFile(served(node, path), content);
        // Done after the write, so that the entry just made is covered as well.
        s_dav->shareWithServer();
    }
    static void serveFolder(const QString& node, const QString& path)
    {
        QDir().mkpath(served(node, path));
        s_dav->shareWithServer();
    }

    // A local tree with awkward names, byte patterns per file.
    QString makeLocalTree()
    {
        // Three things an upload could lose: a file of 70000 bytes, a file one level down, and a
        // folder with nothing in it, which arrives only if folders are created in their own right.
        const QString root = local.path() + QLatin1Char('/') + kTreeName;
        writeFile(root + QLatin1Char('/') + kFileA, bytes(1, 70000));
        writeFile(root + QLatin1Char('/') + kSubDir + QLatin1Char('/') + kFileB, bytes(2, 3000));
        QDir().mkpath(root + QStringLiteral("/empty"));
        return root;
    }

    static std::unique_ptr<ApacheDav> s_dav;
    std::shared_ptr<CTvnNode> one;
    std::shared_ptr<CTvnNode> two;
};

std::unique_ptr<ApacheDav> TransferWorkerDavTest::s_dav;

TEST_F(TransferWorkerDavTest, ALocalTreeDroppedOnAFolderIsUploadedByteForByte)
{
    serveFolder("dav", "/in");
    const QString root = makeLocalTree();
    writeFile(local.path() + QStringLiteral("/single+%#.txt"), "single");
    auto data = localData({root, local.path() + QStringLiteral("/single+%#.txt")});
    const ListItemFolderView target = folderItem(QStringLiteral("in"));
    // The return value is the effect that was started, not the outcome. The work goes on in a
    // worker, so the files are checked only after the wait.
    EXPECT_EQ(view->TransferFilesWinToTvn(data.get(), 1, &target), 1);
    EXPECT_EQ(host.runningBatches, 1); // the worker counts until it ends
    waitForBatches(1);

    const QString up = served("dav", "/in/") + kTreeName;
    EXPECT_EQ(readAll(up + QLatin1Char('/') + kFileA), bytes(1, 70000));
    EXPECT_EQ(readAll(up + QLatin1Char('/') + kSubDir + QLatin1Char('/') + kFileB), bytes(2, 3000));
    EXPECT_TRUE(QFileInfo(up + QStringLiteral("/empty")).isDir());
    EXPECT_EQ(readAll(served("dav", "/in/single+%#.txt")), "single");
    // A copy keeps the local files; the batch ended with the frame's refresh.
    EXPECT_TRUE(QFileInfo::exists(root + QLatin1Char('/') + kFileA));
    EXPECT_GE(host.refreshes, 1);
    EXPECT_TRUE(host.asked.empty());
}

TEST_F(TransferWorkerDavTest, AMovedTreeLeavesItsLocalFoldersOnlyAfterTheUploads)
{
    serveFolder("dav", "/in");
    const QString root = makeLocalTree();
    auto data = localData({root});
    const ListItemFolderView target = folderItem(QStringLiteral("in"));
    EXPECT_EQ(view->TransferFilesWinToTvn(data.get(), 2, &target), 2);
    waitForBatches(1);
    const QString up = served("dav", "/in/") + kTreeName;
    EXPECT_EQ(readAll(up + QLatin1Char('/') + kSubDir + QLatin1Char('/') + kFileB), bytes(2, 3000));
    // The root can only be gone if its files and both inner folders went before it.
    EXPECT_FALSE(QFileInfo::exists(root));
}

TEST_F(TransferWorkerDavTest, ADroppedLinkUploadsItsTargetAndAMoveDeletesNothing)
{
    serveFolder("dav", "/in");
    const QString root = makeLocalTree();
    const QString link = local.path() + QStringLiteral("/link to tree");
    ASSERT_EQ(::symlink(QFile::encodeName(root).constData(), QFile::encodeName(link).constData()), 0);
    // Taken with the link already in place, so the comparison after the move covers the link as
    // well as the tree behind it.
    const QStringList before = treeOf(local.path());
    auto data = localData({link});
    const ListItemFolderView target = folderItem(QStringLiteral("in"));
    EXPECT_EQ(view->TransferFilesWinToTvn(data.get(), 2, &target), 2);
    waitForBatches(1);
    // Named after the target, the whole tree.
    EXPECT_EQ(readAll(served("dav", "/in/") + kTreeName + QLatin1Char('/') + kFileA), bytes(1, 70000));
    EXPECT_EQ(treeOf(local.path()), before);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST_F(TransferWorkerDavTest, ItemsThatCannotBeUploadedAreToldInOneMessage)
{
    serveFolder("dav", "/in");
    writeFile(local.path() + QStringLiteral("/ok.txt"), "ok");
    const QString dangling = local.path() + QStringLiteral("/dangling");
    // A link whose target doesn't exist, so there is nothing to read.
    ASSERT_EQ(::symlink("/nonexistent/velmora", QFile::encodeName(dangling).constData()), 0);
    const QString fifo = local.path() + QStringLiteral("/fifo");
    // Opening a pipe for reading normally blocks until someone writes to it. A worker that tried
    // would hang, and the wait below would run out.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString tree = local.path() + QStringLiteral("/tree");
    writeFile(tree + QStringLiteral("/inside.txt"), "inside");
    // This pipe isn't dropped itself but found while walking a dropped folder, and it has to end
    // up in the same message.
    ASSERT_EQ(::mkfifo(QFile::encodeName(tree + QStringLiteral("/pipe")).constData(), 0600), 0);
    const QString socketPath = local.path() + QStringLiteral("/sock");
    // The socket is kept open until the batch has ended.
    const int fd = testsupport::bindSocketFile(socketPath);
    ASSERT_GE(fd, 0);

    auto data = localData({local.path() + QStringLiteral("/ok.txt"), dangling, fifo, socketPath, tree});
    const ListItemFolderView target = folderItem(QStringLiteral("in"));
    EXPECT_EQ(view->TransferFilesWinToTvn(data.get(), 2, &target), 2);
    waitForBatches(1);
    ::close(fd);
    EXPECT_EQ(readAll(served("dav", "/in/ok.txt")), "ok");
    EXPECT_EQ(readAll(served("dav", "/in/tree/inside.txt")), "inside");
    EXPECT_EQ(treeOf(served("dav", "/in")), (QStringList{"ok.txt", "tree", "tree/inside.txt"}));
    // Four items are refused, three at the top and one inside the tree, yet there is a single
    // 1290. The loop below looks for each path in its text.
    ASSERT_EQ(askedIds(), std::vector<int>{1290});
    const QString message = host.asked.front().second;
    for (const QString& item : {dangling, fifo, socketPath, tree + QStringLiteral("/pipe")})
        EXPECT_TRUE(message.contains(item)) << message.toStdString();
    // The folder that still holds the pipe stays; the moved file went.
    EXPECT_TRUE(QFileInfo(tree).isDir());
    EXPECT_FALSE(QFileInfo::exists(tree + QStringLiteral("/inside.txt")));
    EXPECT_FALSE(QFileInfo::exists(local.path() + QStringLiteral("/ok.txt")));
}

TEST_F(TransferWorkerDavTest, TheOverwriteQuestionIsAskedOnceAndItsAnswerHolds)
{
    serveFolder("dav", "/in");
    for (const char* name : {"1", "2", "3"})
        writeFile(local.path() + QLatin1Char('/') + QLatin1String(name), QByteArray("new ") + name);
    // Files 1 and 3 conflict and 2 doesn't. The second conflict comes after a file without one,
    // which shows whether the answer is still remembered by then.
    serve("dav", "/in/1", "old 1");
    serve("dav", "/in/3", "old 3");
    const QStringList paths{local.path() + "/1", local.path() + "/2", local.path() + "/3"};
    const ListItemFolderView target = folderItem(QStringLiteral("in"));

    // The cases build on each other and must keep this order. Cancel leaves file 2 missing, No
    // then uploads it, and by the time of Yes it exists too and is replaced with the same content.
    // The batch count includes the cancelled batch, so it runs 1, 2, 3.
    struct Case {
        int answer;
        QByteArray one, two, three;
        size_t batches;
    } cases[] = {
        {ITvnShellViewHost::AnswerCancel, "old 1", "<missing>", "old 3", 1},
        {ITvnShellViewHost::AnswerNo, "old 1", "new 2", "old 3", 2},
        {ITvnShellViewHost::AnswerYes, "new 1", "new 2", "new 3", 3},
    };
    for (const Case& c : cases) {
        host.asked.clear();
        // A single answer is supplied per case, and the single 2065 expected below shows that one
        // was enough.
        host.answers = {c.answer};
        auto data = localData(paths);
        EXPECT_EQ(view->TransferFilesWinToTvn(data.get(), 1, &target), 1);
        waitForBatches(c.batches);
        EXPECT_EQ(askedIds(), std::vector<int>{2065});
        EXPECT_EQ(readAll(served("dav", "/in/1")), c.one);
        EXPECT_EQ(readAll(served("dav", "/in/2")), c.two);
        EXPECT_EQ(readAll(served("dav", "/in/3")), c.three);
    }
}

TEST_F(TransferWorkerDavTest, AnUploadIntoAFolderThatWentFailsCleanly)
{
    writeFile(local.path() + QStringLiteral("/keep.txt"), "keep");
    auto data = localData({local.path() + QStringLiteral("/keep.txt")});
    // The folder was deleted meanwhile (by another window or program).
    const ListItemFolderView target = folderItem(QStringLiteral("gone"));
    EXPECT_EQ(view->TransferFilesWinToTvn(data.get(), 2, &target), 2);
    waitForBatches(1);
    // The upload must not create the missing folder on its own.
    EXPECT_FALSE(QFileInfo::exists(served("dav", "/gone")));
    // The move's source stays; the failure was told; the manager came back.
    EXPECT_EQ(readAll(local.path() + QStringLiteral("/keep.txt")), "keep");
    EXPECT_EQ(askedIds().size(), 1u);
    // Compared as a whole list: the manager was handed back exactly once, even though the batch
    // failed.
    EXPECT_EQ(host.finishedManagers, std::vector<CTvnComnManager*>{&manager});
}

TEST_F(TransferWorkerDavTest, TheDownloadWorkerRebuildsTheTreeInTheCopyHookFolder)
{
    serve("dav", "/out/" + kTreeName + "/" + kFileA, bytes(3, 90000));
    serve("dav", "/out/" + kTreeName + "/" + kSubDir + "/" + kFileB, bytes(4, 100));
    serveFolder("dav", "/out/" + kTreeName + "/empty");
    serve("dav", "/out/top +%#.txt", "top");
    const QString target = local.path() + QStringLiteral("/Desktop");
    QDir().mkpath(target);
    auto data = remoteData(one->GetTitle(), "/out/", {kTreeName + "/", "top +%#.txt"});
    TransferData::CopyHookRecord record;
    record.destination = target + QStringLiteral("/&&&placeholder");
    record.mode = TransferData::CopyHookModeDrag;
    // The record's move flag is left at its default here, which gives a copy; the second half sets
    // it and gets 2.
    EXPECT_EQ(view->TransferFilesTvnToWinFrom(record, data.get()), 1);
    waitForBatches(1);
    EXPECT_EQ(treeOf(target), (QStringList{kTreeName, kTreeName + "/" + kFileA, kTreeName + "/empty",
                                           kTreeName + "/" + kSubDir, kTreeName + "/" + kSubDir + "/" + kFileB,
                                           "top +%#.txt"}));
    EXPECT_EQ(readAll(target + "/" + kTreeName + "/" + kFileA), bytes(3, 90000));
    EXPECT_EQ(readAll(target + "/" + kTreeName + "/" + kSubDir + "/" + kFileB), bytes(4, 100));
    EXPECT_EQ(readAll(target + "/top +%#.txt"), "top");
    // Exactly one refresh: the frame the items came from (here, this one).
    EXPECT_EQ(host.refreshes, 1);

    // Again as a move into a folder that holds one of them: No keeps it and its source.
    host.answers = {ITvnShellViewHost::AnswerNo};
    const QString second = local.path() + QStringLiteral("/Second");
    // Only the loose file is in conflict; the tree is new in this folder and is expected to arrive
    // despite the No.
    writeFile(second + "/top +%#.txt", "mine");
    record.destination = second + QStringLiteral("/&&&placeholder");
    record.moveFlag = 1;
    EXPECT_EQ(view->TransferFilesTvnToWinFrom(record, data.get()), 2);
    waitForBatches(2);
    EXPECT_EQ(readAll(second + "/top +%#.txt"), "mine");
    EXPECT_EQ(readAll(second + "/" + kTreeName + "/" + kFileA), bytes(3, 90000));
    // The list wasn't cleared after the first download, so this also shows that the copy into an
    // empty folder asked nothing.
    EXPECT_EQ(askedIds(), std::vector<int>{2065});
    // The moved tree left the server only after its files arrived; the kept file stayed.
    EXPECT_FALSE(QFileInfo::exists(served("dav", "/out/" + kTreeName)));
    EXPECT_EQ(readAll(served("dav", "/out/top +%#.txt")), "top");
}

TEST_F(TransferWorkerDavTest, AFolderTheDownloadMadeThatIsReplacedReceivesNothingAndAMoveKeepsItOnline)
{
    downloadTreesWhoseSubFolderIsReplaced();
}

TEST_F(TransferWorkerDavTest, ADragOutDownloadsIntoTheStagingFolderAndGivesItsUrls)
{
    serve("dav", "/out/F #1/inner.bin", bytes(5, 5000));
    serve("dav", "/out/x+y%.txt", "xy");
    QTemporaryDir staging;
    ASSERT_TRUE(staging.isValid());
    // Unlike the copy hook's entry, this returns once the files are there: they are read right
    // below, before any wait. The URLs come in the order of the names, the folder first and
    // without its trailing slash.
    const QList<QUrl> urls =
        view->DownloadForDragOut({one->GetTitle(), "/out/"}, {"F #1/", "x+y%.txt"}, staging.path());
    ASSERT_EQ(urls.size(), 2);
    EXPECT_EQ(urls[0].toLocalFile(), staging.path() + "/F #1");
    EXPECT_EQ(readAll(urls[0].toLocalFile() + "/inner.bin"), bytes(5, 5000));
    EXPECT_EQ(readAll(urls[1].toLocalFile()), "xy");
    waitForBatches(1);
    // A missing item gives nothing at all.
    QTemporaryDir again;
    EXPECT_TRUE(view->DownloadForDragOut({one->GetTitle(), "/out/"}, {"missing.txt"}, again.path()).isEmpty());
    // The failed download still counts as a batch, hence 2.
    waitForBatches(2);
}

TEST_F(TransferWorkerDavTest, AMoveBetweenNodesDeletesTheSourceOnlyOnceTheTargetIsWhole)
{
    serve("dav", "/src/" + kTreeName + "/" + kFileA, bytes(6, 50000));
    serve("dav", "/src/" + kTreeName + "/" + kSubDir + "/" + kFileB, bytes(7, 10));
    serve("dav", "/src/loose.txt", "loose");
    serveFolder("dav2", "/dst");
    // The view shows the target node. The source is found by the title in the data, so the two
    // sides can differ.
    host.currentNode = two;
    auto data = remoteData(one->GetTitle(), "/src/", {kTreeName + "/", "loose.txt"});
    const ListItemFolderView target = folderItem(QStringLiteral("dst"));
    EXPECT_EQ(view->TransferFilesTvnToTvn(data.get(), 2, &target), 2);
    waitForBatches(1);
    EXPECT_EQ(readAll(served("dav2", "/dst/" + kTreeName + "/" + kFileA)), bytes(6, 50000));
    EXPECT_EQ(readAll(served("dav2", "/dst/" + kTreeName + "/" + kSubDir + "/" + kFileB)), bytes(7, 10));
    EXPECT_EQ(readAll(served("dav2", "/dst/loose.txt")), "loose");
    // Checked after both files are known to be whole on the other node; the tree's folders must
    // have left along with them.
    EXPECT_EQ(treeOf(served("dav", "/src")), QStringList());

    // Into a folder that is gone: nothing arrives, so nothing leaves.
    serve("dav", "/src/stay.txt", "stay");
    auto again = remoteData(one->GetTitle(), "/src/", {"stay.txt"});
    const ListItemFolderView gone = folderItem(QStringLiteral("gone"));
    // Still 2, since the missing target is found out by the worker after this call has returned.
    EXPECT_EQ(view->TransferFilesTvnToTvn(again.get(), 2, &gone), 2);
    waitForBatches(2);
    EXPECT_EQ(readAll(served("dav", "/src/stay.txt")), "stay");
}

TEST_F(TransferWorkerDavTest, WithinOneNodeACopyIntoItsOwnFolderGetsANewNameAndAFolderNeverGoesIntoItself)
{
    serve("dav", "/f/a.txt", "a");
    // With "a - copy.txt" taken, the next free name is "a - copy (2).txt". The older copy must
    // come through unchanged.
    serve("dav", "/f/a - copy.txt", "older copy");
    serve("dav", "/f/Docs/d.txt", "d");
    auto data = remoteData(one->GetTitle(), "/f/", {"a.txt"});
    const ListItemFolderView target = folderItem(QStringLiteral("f"));
    EXPECT_EQ(view->TransferFilesInnerTvn(data.get(), 1, &target), 1);
    waitForBatches(1);
    EXPECT_EQ(readAll(served("dav", "/f/a - copy (2).txt")), "a");
    EXPECT_EQ(readAll(served("dav", "/f/a - copy.txt")), "older copy");
    // A folder copied into its own folder.
    serve("dav", "/f/Sub/s.txt", "s");
    auto folder = remoteData(one->GetTitle(), "/f/", {"Sub/"});
    EXPECT_EQ(view->TransferFilesInnerTvn(folder.get(), 1, &target), 1);
    waitForBatches(2);
    EXPECT_EQ(readAll(served("dav", "/f/Sub - copy/s.txt")), "s");

    // A folder dropped on its own row: the file before it moves, nothing after it.
    serve("dav", "/b.txt", "b");
    serve("dav", "/c.txt", "c");
    serve("dav", "/Docs/d.txt", "d");
    // The order of the names is the point: b.txt comes before the folder that can't go into
    // itself, and c.txt after it.
    auto drop = remoteData(one->GetTitle(), "/", {"b.txt", "Docs/", "c.txt"});
    const ListItemFolderView docs = folderItem(QStringLiteral("Docs"));
    EXPECT_EQ(view->TransferFilesInnerTvn(drop.get(), 2, &docs), 2);
    waitForBatches(3);
    // 1283 is the message for the folder dropped on itself. It ends the batch, which is why c.txt
    // is still in its place below.
    EXPECT_EQ(askedIds(), std::vector<int>{1283});
    EXPECT_EQ(readAll(served("dav", "/Docs/b.txt")), "b");
    EXPECT_EQ(readAll(served("dav", "/c.txt")), "c");
    EXPECT_EQ(treeOf(served("dav", "/Docs")), (QStringList{"b.txt", "d.txt"}));
}

// ---- the fake service: cancels, trash questions, start failures ----

class TransferWorkerFakeTest : public TransferViewFixture {
protected:
    void SetUp() override
    {
        TransferViewFixture::SetUp();
        static int serial = 0;
        dav = addNode(server.origin(), QStringLiteral("dav"), QStringLiteral("fake pc %1").arg(++serial));
        ASSERT_TRUE(dav);
        host.currentNode = dav;
    }
    void TearDown() override
    {
        // The workers end while the server is still up; stopping it first would pull it away from
        // a request in progress.
        TransferViewFixture::TearDown();
        server.stop();
    }

    testsupport::FakeServer server;
    std::shared_ptr<CTvnNode> dav;
};

TEST_F(TransferWorkerFakeTest, ACancelledDownloadLeavesNoPartialFile)
{
    // The stall falls far short of the 8 MiB body, so the download can't finish and the cancel is
    // sure to meet it halfway.
    testsupport::FakeResponse hanging = testsupport::FakeResponse::pattern(8 * 1024 * 1024);
    hanging.stallAfter = 300000; // the head and part of the body, then nothing
    server.reply("GET", "/dav/big.bin", hanging);
    writeFile(local.path() + "/big.bin", "what was there");
    auto data = remoteData(dav->GetTitle(), "/", {"big.bin"});
    TransferData::CopyHookRecord record;
    record.destination = local.path() + QStringLiteral("/&&&placeholder");
    host.answers = {ITvnShellViewHost::AnswerYes}; // replace it
    EXPECT_EQ(view->TransferFilesTvnToWinFrom(record, data.get()), 1);
    // Cancel once part of the body has been written beside the file.
    ASSERT_TRUE(pumpUntil(
        [&] {
            // The partial file's name isn't assumed: any other file with content counts, hidden
            // ones included. Waiting for content makes sure there is something to clean up.
            for (const QFileInfo& info : QDir(local.path()).entryInfoList(QDir::Files | QDir::Hidden))
                if (info.fileName() != "big.bin" && info.size() > 0)
                    return true;
            return false;
        },
        60s))
        << treeOf(local.path()).join(',').toStdString();
    manager.StopTransfer();
    waitForBatches(1);
    // Both the partial file's removal and the old file's survival matter here: the Yes to
    // replacing it must have no effect until the download is complete.
    EXPECT_EQ(treeOf(local.path()), QStringList{"big.bin"});
    EXPECT_EQ(readAll(local.path() + "/big.bin"), "what was there");
}

TEST_F(TransferWorkerFakeTest, TheTrashQuestionFollowsTheNodeAndNoQueuesNothing)
{
    auto data = remoteData(dav->GetTitle(), "/f/", {"a.txt"});
    ListItemFolderView trash(ListItemFolderView::KIND_TRASH, 0);
    host.answers = {ITvnShellViewHost::AnswerNo};
    // 0 stands for no effect: the call asks on the spot and the No ends it before a worker starts.
    EXPECT_EQ(view->TransferFilesInnerTrash(data.get(), 2, &trash), 0);
    // Off the online disk nothing goes to a trash: the question says so.
    EXPECT_EQ(askedIds(), std::vector<int>{214});

    // The host still shows the first node, so the different question below can come only from the
    // node named in the data.
    const auto disk = nodes.AddNode(std::make_shared<CTvnNode>(
        CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK, server.origin(), QString(),
        QStringLiteral("ann@example.com"), QStringLiteral("pw"), QStringLiteral("/"), QStringLiteral("/Sync/"),
        dav->GetTitle() + QStringLiteral(" disk"), 0, 4, 48, 48, 0, 0, 0, 0));
    ASSERT_TRUE(disk);
    host.asked.clear();
    host.answers = {ITvnShellViewHost::AnswerNo};
    auto diskData = remoteData(disk->GetTitle(), "/f/", {"a.txt"});
    EXPECT_EQ(view->TransferFilesInnerTrash(diskData.get(), 2, &trash), 0);
    EXPECT_EQ(askedIds(), std::vector<int>{241});
    // Not the trash item: nothing asked, nothing done.
    host.asked.clear();
    const ListItemFolderView folder = folderItem("x");
    EXPECT_EQ(view->TransferFilesInnerTrash(diskData.get(), 2, &folder), 0);
    EXPECT_TRUE(host.asked.empty());
    // None of the three calls took a manager, so nothing could have been queued.
    EXPECT_EQ(managersTaken, 0);
}

TEST_F(TransferWorkerFakeTest, AWorkerThatCannotStartRestoresTheCountAndStillRefreshes)
{
    writeFile(local.path() + "/a.txt", "a");
    auto data = localData({local.path() + "/a.txt"});
    // Makes the start of the worker fail on purpose, to exercise the path that has to undo what
    // was already counted and taken.
    view->SetTransferStartFailsForTesting(true);
    EXPECT_EQ(view->TransferFilesWinToTvn(data.get(), 1, nullptr), 0);
    EXPECT_EQ(host.runningBatches, 0);
    // Though no worker ran, the batch is reported as ended once and the manager comes back.
    waitForBatches(1);
    EXPECT_EQ(host.refreshes, 1);
    EXPECT_EQ(server.requests().size(), 0u);

    // Effects other than copy and move, no data, no node: nothing starts.
    view->SetTransferStartFailsForTesting(false);
    // Each call below has one thing wrong and should be turned away before it counts a batch: the
    // effect, the data, the source node, the shown node.
    EXPECT_EQ(view->TransferFilesWinToTvn(data.get(), 3, nullptr), 0);
    EXPECT_EQ(view->TransferFilesWinToTvn(nullptr, 1, nullptr), 0);
    auto unknown = remoteData("no such node", "/", {"a"});
    EXPECT_EQ(view->TransferFilesTvnToTvn(unknown.get(), 1, nullptr), 0);
    host.currentNode.reset();
    EXPECT_EQ(view->TransferFilesWinToTvn(data.get(), 1, nullptr), 0);
    EXPECT_EQ(host.runningBatches, 0);
    // Still the one from the failed start; the refused calls added none.
    EXPECT_EQ(host.finishedManagers.size(), 1u);
}

// ---- the online disk (the fake Disk web API) ----

class TransferWorkerDiskTest : public TransferViewFixture {
protected:
    static constexpr const char* Login = "ann@example.com";
    static constexpr const char* Password = "secret-pass1";

    void SetUp() override
    {
        // The node below is made with the same login and password, so the account has to be known
        // before a transfer uses it.
        api.addAccount(QString::fromLatin1(Login), QString::fromLatin1(Password));
        TransferViewFixture::SetUp();
        static int serial = 0;
        disk = nodes.AddNode(std::make_shared<CTvnNode>(
            CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_DISK, QStringLiteral("https://disk"), QString(),
            QString::fromLatin1(Login), QString::fromLatin1(Password), QStringLiteral("/"), QStringLiteral("/Sync/"),
            QStringLiteral("transfer disk %1").arg(++serial), 0, 4, 48, 48, 0, 0, 0, 0));
        ASSERT_TRUE(disk);
        host.currentNode = disk;
    }
    void TearDown() override
    {
        // The fakes belong to this class and are destroyed before the base's members. Workers and
        // actions therefore have to end here, while the fakes still exist.
        TransferViewFixture::TearDown();
        server.stop();
    }

    std::shared_ptr<CTvnNode> remoteNode() override { return disk; }
    void putRemote(const QString& path, const QByteArray& content) override
    {
        transfer.addFile(QString::fromLatin1(Login), path, testsupport::FakeDiskContent::bytes(content));
    }
    void putRemoteFolder(const QString& path) override { files.tree(QString::fromLatin1(Login)).addFolder(path); }
    bool isRemote(const QString& path) override { return files.tree(QString::fromLatin1(Login)).exists(path); }

    // The order of these members matters: each one is built from those above it, the test CA comes
    // before the TLS server, and the variable needs the server's port. They go in reverse, so the
    // variable is restored before the server disappears.
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    testsupport::FakeDiskTransfer transfer{api, files};
    testsupport::ScopedEnvVar apiHost{"VELMORA_DISK_API_HOST",
                                      QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    std::shared_ptr<CTvnNode> disk;
};

TEST_F(TransferWorkerDiskTest, AFolderTheDownloadMadeThatIsReplacedReceivesNothingAndAMoveKeepsItOnline)
{
    downloadTreesWhoseSubFolderIsReplaced();
}

// A file pasted into a Disk folder whose name check its trust anchors refuse (their
// file missing, or a bundle of another CA): told once, as that and naming the
// file, and nothing is sent after the check: the upload is not queued.
TEST_F(TransferWorkerDiskTest, APasteWhoseNameCheckItsTrustAnchorsRefuseIsToldAndSendsNothingMore)
{
    putRemoteFolder(QStringLiteral("/in"));
    writeFile(local.path() + QStringLiteral("/new.txt"), "new");
    size_t batches = 0;
    for (const testsupport::RefusingAnchors& c : testsupport::refusingAnchors(local.path())) {
        SCOPED_TRACE(c.name);
        // Set for one round and restored at its end, so each set of anchors is tried alone. It has
        // to be in place before the transfer starts.
        const testsupport::ScopedEnvVar anchors("VELMORA_CA_FILE", c.file.toLocal8Bit());
        host.asked.clear();
        // The server is shared by the rounds, so connections are counted from here.
        const int before = server.connectionCount();
        auto data = localData({local.path() + QStringLiteral("/new.txt")});
        const ListItemFolderView target = folderItem(QStringLiteral("in"));
        // The worker does start; the refusal turns up later, in its name check.
        EXPECT_EQ(view->TransferFilesWinToTvn(data.get(), 1, &target), 1);
        waitForBatches(++batches);
        ASSERT_EQ(host.asked.size(), 1u);
        EXPECT_EQ(host.asked.front().first, CTvnComnAction::TEXT_SET_UP_FAILED);
        EXPECT_EQ(host.asked.front().second, CoreStrings::Format(CTvnComnAction::TEXT_SET_UP_FAILED, {c.told}));
        // Waits for the one connection that is expected and then takes the difference. An upload
        // that was queued after all would show as a second one.
        EXPECT_EQ(server.connectionsOnceAtLeast(before + 1) - before, 1) << "the name check only";
        EXPECT_FALSE(isRemote(QStringLiteral("/in/new.txt")));
    }
}

TEST_F(TransferWorkerDiskTest, ATreeDownloadedIntoASetGroupIdFolderArrivesWhole)
{
    // Folders made in a set-group-ID folder take that bit from it: they are still
    // the folders the download made.
    putRemote("/g/" + kTreeName + "/" + kSubDir + "/" + kFileB, bytes(5, 100));
    const QString target = local.path() + QStringLiteral("/Shared");
    ASSERT_TRUE(QDir().mkpath(target));
    // Set separately because mkpath gives no way to ask for this bit, and a mode given at creation
    // would be cut by the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(target).constData(), 02775), 0);
    auto data = remoteData(disk->GetTitle(), "/g/", {kTreeName + "/"});
    TransferData::CopyHookRecord record;
    record.destination = target + QStringLiteral("/&&&placeholder");
    EXPECT_EQ(view->TransferFilesTvnToWinFrom(record, data.get()), 1);
    waitForBatches(1);
    EXPECT_EQ(readAll(target + "/" + kTreeName + "/" + kSubDir + "/" + kFileB), bytes(5, 100));
    struct stat made {};
    ASSERT_EQ(::stat(QFile::encodeName(target + "/" + kTreeName + "/" + kSubDir).constData(), &made), 0);
    // Confirms that the bit really was inherited; without it the test would pass without having
    // met the case.
    EXPECT_TRUE(made.st_mode & S_ISGID);
    // No message about a replaced folder: the extra mode bit must not make the download take its
    // own folder for another one.
    EXPECT_TRUE(host.asked.empty());
}

} // namespace

namespace {

// Another explorer frame: the one the items were dragged or copied from.
class SourceFrame : public QObject, public FakeShellViewHost {
public:
    bool event(QEvent* event) override
    {
        if (platform::CommandEvent* command = platform::CommandEvent::from(event)) {
            if (command->id() == 34778) // ID_TVN_REFRESH
                PostRefresh();
            // Any command is reported as handled, also one that isn't the refresh; other events
            // take the usual way.
            return true;
        }
        return QObject::event(event);
    }
};

} // namespace

TEST_F(TransferWorkerDavTest, TheSourceFrameAsksTheDownloadsQuestionAndIsRefreshedOnce)
{
    serve("dav", "/out/x.txt", "x");
    SourceFrame source;
    // With this set, the host can point a transfer back at the frame its items came from.
    host.sourceFrame = &source;
    source.answers = {ITvnShellViewHost::AnswerYes};
    const QString target = local.path() + QStringLiteral("/T");
    writeFile(target + "/x.txt", "old");
    auto data = remoteData(one->GetTitle(), "/out/", {"x.txt"});
    TransferData::CopyHookRecord record;
    record.destination = target + QStringLiteral("/&&&placeholder");
    EXPECT_EQ(view->TransferFilesTvnToWinFrom(record, data.get()), 1);
    waitForBatches(1);
    EXPECT_EQ(readAll(target + "/x.txt"), "x");
    // The question and the one refresh went to the frame the items came from.
    ASSERT_EQ(source.asked.size(), 1u);
    EXPECT_EQ(source.asked.front().first, 2065);
    EXPECT_TRUE(host.asked.empty());
    // The refresh reaches the other frame as an event and may arrive after the batch has ended, so
    // it is pumped for rather than checked at once.
    ASSERT_TRUE(pumpUntil([&] { return source.refreshes == 1; }, 60s));
    EXPECT_EQ(host.refreshes, 0);

    // Between nodes both frames list again; the questions are this frame's.
    serveFolder("dav2", "/dst");
    serve("dav2", "/dst/x.txt", "there");
    host.currentNode = two;
    host.answers = {ITvnShellViewHost::AnswerNo};
    const ListItemFolderView dst = folderItem(QStringLiteral("dst"));
    EXPECT_EQ(view->TransferFilesTvnToTvn(data.get(), 1, &dst), 1);
    waitForBatches(2);
    EXPECT_EQ(readAll(served("dav2", "/dst/x.txt")), "there");
    EXPECT_EQ(askedIds(), std::vector<int>{2065});
    // The No kept the target file, yet both frames are refreshed. The source's count goes from 1
    // to 2, while this frame gets its first.
    ASSERT_TRUE(pumpUntil([&] { return source.refreshes == 2 && host.refreshes == 1; }, 60s));
    // The host outlives the local source frame, so the pointer is cleared before that frame goes.
    host.sourceFrame = nullptr;
}

TEST_F(TransferWorkerDavTest, ACutPastedIntoTheHostsFolderMovesOnceAndEmptiesTheRecordAndTheClipboard)
{
    serve("dav", "/out/m +#%.txt", "moved");
    const QString target = local.path() + QStringLiteral("/Host");
    QDir().mkpath(target);
    CopyHookStore& store = CopyHookStore::Instance();
    // The number ties three things together: the data source, its entry in the store and the
    // record written below. The paste finds its data through it.
    const quint64 generation = store.NextGeneration();
    auto* source = new CFWDataSource(generation);
    source->setData(QString::fromLatin1(TransferData::MimeTransferFile), TransferData::EncodeDropFiles({"m +#%.txt"}));
    source->setData(QString::fromLatin1(TransferData::MimeTransferSourceInfo),
                    *TransferData::EncodeSourceInfo({one->GetTitle(), "/out/"}));
    QClipboard* clipboard = QGuiApplication::clipboard();
    ASSERT_TRUE(clipboard);
    // From here on the clipboard may delete the object, so the raw pointer is used just once more,
    // while the clipboard still holds it.
    clipboard->setMimeData(source); // the clipboard owns it
    store.SetDataObject(generation, source);
    TransferData::CopyHookRecord record;
    record.moveFlag = 1;
    record.mode = TransferData::CopyHookModeClipboard;
    record.destination = target + QStringLiteral("/&&&placeholder");
    record.dataObject = generation;
    ASSERT_TRUE(store.WriteRecord(record));

    // Takes no arguments: the record and the data come from the store, as they do after the copy
    // hook has written them.
    EXPECT_EQ(view->TransferFilesTvnToWin(), 2);
    waitForBatches(1);
    EXPECT_EQ(readAll(target + "/m +#%.txt"), "moved");
    EXPECT_FALSE(QFileInfo::exists(served("dav", "/out/m +#%.txt")));
    // Pasted once: the record no longer names a data source, the clipboard is empty.
    TransferData::CopyHookRecord after;
    ASSERT_TRUE(store.ReadRecord(after));
    EXPECT_EQ(after.dataObject, 0u);
    // mimeData may be null on an empty clipboard, hence the check before the format is looked up.
    EXPECT_FALSE(clipboard->mimeData() &&
                 clipboard->mimeData()->hasFormat(QString::fromLatin1(TransferData::MimeTransferFile)));

    // A record whose generation names no live data source does nothing.
    ASSERT_TRUE(store.WriteRecord(record));
    EXPECT_EQ(view->TransferFilesTvnToWin(), 0);
    EXPECT_EQ(host.runningBatches, 0);
    // The store is shared by the whole process, so the record is cleared to keep it from later
    // tests.
    store.ClearRecord(true);
}

TEST_F(TransferWorkerFakeTest, AViewThatGoesStopsItsWorkerAndNothingMoreIsQueued)
{
    // The listing answers a moment after the view has gone.
    testsupport::FakeResponse listing = testsupport::FakeResponse::text(
        207,
        R"(<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>/dav/slow/</D:href>)"
        R"(<D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype></D:prop>)"
        R"(<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response></D:multistatus>)",
        "application/xml; charset=utf-8");
    // The delay opens the window the test needs: the request has arrived, the answer is still on
    // its way, and the view is destroyed in between.
    listing.delay = 500ms;
    server.setCatchAll([listing](const testsupport::FakeRequest&) { return listing; });
    auto data = remoteData(dav->GetTitle(), "/", {"slow/"});
    TransferData::CopyHookRecord record;
    record.destination = local.path() + QStringLiteral("/&&&placeholder");
    EXPECT_EQ(view->TransferFilesTvnToWinFrom(record, data.get()), 1);
    // Without this wait the view could go before the worker had sent anything, and the case would
    // not be met.
    ASSERT_TRUE(testsupport::eventually([&] { return !server.requests().empty(); }, 60s));
    view.reset(); // stops the worker, which queues nothing once its listing ends
    // Delivers whatever was posted to the GUI thread before the view went, so a late report would
    // show up in the checks below.
    QCoreApplication::processEvents();
    EXPECT_TRUE(host.finishedManagers.empty());
    EXPECT_TRUE(treeOf(local.path()).isEmpty());
    // Just the listing. Going on with the folder would have brought further requests or a local
    // "slow" folder.
    EXPECT_EQ(server.requests().size(), 1u);
}
