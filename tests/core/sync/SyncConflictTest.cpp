#include "SyncFixture.h"

#include "support/TestHelpers.h"

#include "core/actions/TvnSyncPathCompareAction.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/res/CoreStrings.h"

#include <climits>

using namespace synctest;

namespace {

// The conflict copies of `rel` ("<stem> (<computer> <date>)<.ext>") in a tree.
QStringList conflictCopies(const Tree& tree, const QString& stem)
{
    QStringList out;
    for (const auto& [path, entry] : tree)
        if (path.startsWith(stem + QLatin1String(" (")))
            out << path;
    return out;
}

class SyncConflicts : public SyncFixture {
protected:
    explicit SyncConflicts(const QString& syncRoot = QStringLiteral("/Sync/")) : SyncFixture(syncRoot) {}

    // Both contents on both sides after one sync: the later one at the path, the
    // other as the path's one conflict copy.
    void expectBothKept(const QString& rel, const QByteArray& later, const QByteArray& earlier)
    {
        const Tree local = localTree();
        EXPECT_EQ(local, remoteTree()) << "local:" << local << "\nremote:" << remoteTree();
        EXPECT_EQ(localRead(rel), later);
        const QString stem = rel.left(rel.lastIndexOf(QLatin1Char('.')));
        const QStringList copies = conflictCopies(local, stem);
        ASSERT_EQ(copies.size(), 1) << local;
        EXPECT_EQ(local.at(copies.first()).bytes, earlier);
        EXPECT_TRUE(copies.first().endsWith(QLatin1String(".txt"))) << copies.first().toStdString();
        EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    }
};

// A file changed on both sides since the last sync, and a path new on both sides:
// whichever side is later, one sync keeps both contents on both sides. Edits in one
// second (different sizes) keep the remote content at the path and the local one
// as its conflict copy.
TEST_F(SyncConflicts, BothContentsAreKeptWhicheverSideIsLater)
{
    enum class Later { Local, Remote, Neither };
    struct Case {
        const char* what;
        bool synced; // the path was synchronised before
        Later later;
    };
    const Case cases[] = {
        {"synced, local later", true, Later::Local},
        {"synced, remote later", true, Later::Remote},
        {"synced, both in one second", true, Later::Neither},
        {"new on both sides, local later", false, Later::Local},
        {"new on both sides, remote later", false, Later::Remote},
        {"new on both sides, both in one second", false, Later::Neither},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString rel = QStringLiteral("case%1.txt").arg(++n);
        const QDateTime t = serviceTime(2029, 3, 1, 0, 0, 0).addSecs(n * 3600);
        if (c.synced) {
            remoteWrite(rel, "v1", t);
            ASSERT_TRUE(syncOnce());
            ASSERT_EQ(localRead(rel), QByteArray("v1"));
        }
        const QByteArray local = "local " + rel.toUtf8();
        const QByteArray remote = "remote, longer " + rel.toUtf8();
        // One second apart, as the edits came, or in the same second.
        localWrite(rel, local, t.addSecs(c.later == Later::Local ? 61 : 60));
        remoteWrite(rel, remote, t.addSecs(c.later == Later::Remote ? 61 : 60));
        steps.clear();
        ASSERT_TRUE(syncOnce());
        const bool localWins = c.later == Later::Local;
        expectBothKept(rel, localWins ? local : remote, localWins ? remote : local);
    }
}

// Only the remote side changed, in the very second the last sync recorded: the new
// content comes down and no copy is made.
TEST_F(SyncConflicts, ARemoteChangeInTheRecordedSecondIsDownloaded)
{
    const QDateTime t = serviceTime(2029, 3, 1, 12, 0, 0);
    remoteWrite(QStringLiteral("a.txt"), "v1", t);
    ASSERT_TRUE(syncOnce());
    remoteWrite(QStringLiteral("a.txt"), "v2, longer", t);
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localRead(QStringLiteral("a.txt")), QByteArray("v2, longer"));
    EXPECT_EQ(localTree(), remoteTree());
    EXPECT_TRUE(conflictCopies(localTree(), QStringLiteral("a")).isEmpty());
}

// A file rewritten in place with an older time (a restore, `cp -p`) two levels
// down, and in the sync root: only the local side changed, so it is uploaded.
TEST_F(SyncConflicts, ARewriteWithAnOlderTimeIsUploaded)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteMkdir(QStringLiteral("F"));
    remoteMkdir(QStringLiteral("F/G"));
    remoteWrite(QStringLiteral("F/G/a.txt"), "synced", t0);
    remoteWrite(QStringLiteral("r.txt"), "synced", t0);
    // Synced to rest: nothing is left for a later comparison to look at.
    ASSERT_GT(settle(), 0);
    ASSERT_TRUE(syncOnce());
    ASSERT_EQ(localRead(QStringLiteral("F/G/a.txt")), QByteArray("synced"));
    // The folders' times stay as the sync left them: the rewrite is in place.
    const qint64 folderTime = SyncLocal::StatPath(localPath(QStringLiteral("F/G"))).mtime;
    localWrite(QStringLiteral("F/G/a.txt"), "restored from 2020", QDateTime(QDate(2020, 5, 1), QTime(12, 0), QTimeZone::utc()));
    localWrite(QStringLiteral("r.txt"), "restored too", QDateTime(QDate(2020, 5, 1), QTime(12, 0), QTimeZone::utc()));
    ASSERT_TRUE(SyncLocal::SetModifyTime(localPath(QStringLiteral("F/G")), folderTime));
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(remoteRead(QStringLiteral("F/G/a.txt")), QByteArray("restored from 2020"));
    EXPECT_EQ(remoteRead(QStringLiteral("r.txt")), QByteArray("restored too"));
    EXPECT_EQ(localTree(), remoteTree());
}

// A folder deleted on one side while a file inside it changed on the other: one
// sync brings back only what changed (with its folder); the files deleted that were
// unchanged stay deleted.
TEST_F(SyncConflicts, AFolderDeletedOnOneSideKeepsOnlyWhatChangedOnTheOther)
{
    for (const bool deletedLocally : {true, false}) {
        SCOPED_TRACE(deletedLocally ? "deleted locally, changed remotely" : "deleted remotely, changed locally");
        const QString f = deletedLocally ? QStringLiteral("L") : QStringLiteral("R");
        const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
        // (A file beside the folder stays: the local side is not emptied.)
        remoteWrite(QStringLiteral("beside.txt"), "beside", t0);
        remoteMkdir(f);
        remoteMkdir(f + QStringLiteral("/sub"));
        remoteWrite(f + QStringLiteral("/changed.txt"), "v1", t0);
        remoteWrite(f + QStringLiteral("/same.txt"), "same", t0);
        remoteWrite(f + QStringLiteral("/sub/same2.txt"), "same2", t0);
        ASSERT_TRUE(syncOnce());
        ASSERT_EQ(localTree(), remoteTree());

        if (deletedLocally) {
            localRemove(f);
            remoteWrite(f + QStringLiteral("/changed.txt"), "v2 remote", t0.addDays(1));
            remoteWrite(f + QStringLiteral("/sub/new.txt"), "new remote", t0.addDays(1));
        } else {
            remoteRemove(f);
            localWrite(f + QStringLiteral("/changed.txt"), "v2 local", t0.addDays(1));
            localWrite(f + QStringLiteral("/sub/new.txt"), "new local", t0.addDays(1));
        }
        steps.clear();
        ASSERT_TRUE(syncOnce());
        const Tree local = localTree();
        EXPECT_EQ(local, remoteTree()) << "local:" << local << "\nremote:" << remoteTree();
        EXPECT_EQ(localRead(f + QStringLiteral("/changed.txt")), deletedLocally ? QByteArray("v2 remote") : QByteArray("v2 local"));
        EXPECT_EQ(localRead(f + QStringLiteral("/sub/new.txt")), deletedLocally ? QByteArray("new remote") : QByteArray("new local"));
        EXPECT_FALSE(local.count(f + QStringLiteral("/same.txt"))) << local;
        EXPECT_FALSE(local.count(f + QStringLiteral("/sub/same2.txt"))) << local;
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    }
}

// A file deleted on one side and changed on the other comes back in the same sync.
TEST_F(SyncConflicts, ADeleteAgainstAnEditIsUndoneInOneSync)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteWrite(QStringLiteral("del-local.txt"), "v1", t0);
    remoteWrite(QStringLiteral("del-remote.txt"), "v1", t0);
    ASSERT_TRUE(syncOnce());
    localRemove(QStringLiteral("del-local.txt"));
    remoteWrite(QStringLiteral("del-local.txt"), "v2 remote", t0.addDays(1));
    remoteRemove(QStringLiteral("del-remote.txt"));
    localWrite(QStringLiteral("del-remote.txt"), "v2 local", t0.addDays(1));
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localTree(), remoteTree());
    EXPECT_EQ(localRead(QStringLiteral("del-local.txt")), QByteArray("v2 remote"));
    EXPECT_EQ(remoteRead(QStringLiteral("del-remote.txt")), QByteArray("v2 local"));
}

// A file deleted locally is deleted remotely only while it is as its record says:
// another client's write after the comparison listed it is kept, and comes to this
// side in the same sync.
TEST_F(SyncConflicts, ARemoteWriteAfterTheListingIsNotDeleted)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteMkdir(QStringLiteral("F"));
    remoteWrite(QStringLiteral("F/x.txt"), "v1", t0);
    remoteWrite(QStringLiteral("F/y.txt"), "y", t0);
    ASSERT_TRUE(syncOnce());
    localRemove(QStringLiteral("F/x.txt"));
    auto watch = std::make_shared<WatchedLister::Watch>();
    auto played = std::make_shared<std::atomic<bool>>(false);
    watch->seen = [this, played, t0](const QString& path, int) {
        if (path == QLatin1String("/Sync/F/") && !played->exchange(true))
            remoteWrite(QStringLiteral("F/x.txt"), "v2 theirs", t0.addDays(1));
    };
    watchListings(watch);
    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(played->load());
    EXPECT_EQ(remoteRead(QStringLiteral("F/x.txt")), QByteArray("v2 theirs"));
    EXPECT_EQ(localRead(QStringLiteral("F/x.txt")), QByteArray("v2 theirs"));
    EXPECT_EQ(localTree(), remoteTree());
}

// Another client writes a file after the comparison listed its folder, before the
// upload of the local file of that name: the upload never replaces what it did not
// see. Both contents end on both sides in one sync, the local one at the name (as
// decided) and the other client's as its conflict copy. Local files: new in a
// synced folder, edited since the last sync, or new in a folder new here (moved in);
// the other client writes once the folder was listed, or in the very second of the
// sync's own upload just before (the folder's time then tells nothing).
TEST_F(SyncConflicts, ARemoteWriteAfterTheListingIsNotReplacedByAnUpload)
{
    enum class Local { NewFile, Edited, InANewFolder };
    enum class When { AfterTheListing, InTheSecondOfAnUpload };
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    int n = 0;
    for (const Local kind : {Local::NewFile, Local::Edited, Local::InANewFolder}) {
        for (const When when : {When::AfterTheListing, When::InTheSecondOfAnUpload}) {
            const QString f = QStringLiteral("F%1/").arg(++n);
            SCOPED_TRACE(f.toStdString());
            const QString rel = f + QStringLiteral("x.txt");
            if (kind != Local::InANewFolder)
                remoteMkdir(f.chopped(1));
            // first.txt is uploaded before x.txt: the earlier time goes first.
            if (kind == Local::Edited) {
                remoteWrite(f + QStringLiteral("first.txt"), "v1", t0);
                remoteWrite(rel, "v1", t0.addSecs(60));
            }
            ASSERT_GT(settle(), 0);
            const QByteArray mine = "mine " + rel.toUtf8();
            const QByteArray theirs = "theirs, longer " + rel.toUtf8();
            localWrite(f + QStringLiteral("first.txt"), "first", t0.addDays(1));
            localWrite(rel, mine, t0.addDays(2));
            auto played = std::make_shared<std::atomic<bool>>(false);
            auto watch = std::make_shared<WatchedLister::Watch>();
            if (when == When::AfterTheListing) {
                watch->seen = [this, played, f, rel, theirs, t0](const QString& path, int) {
                    if (path == remotePath(f) && !played->exchange(true))
                        remoteWrite(rel, theirs, t0.addDays(3));
                };
            } else {
                faults.afterUpload = [this, played, f, rel, theirs](const QString& path) {
                    if (path == remotePath(f + QStringLiteral("first.txt")) && !played->exchange(true))
                        remoteWriteInTheSameSecond(rel, theirs);
                };
            }
            // The sync's own upload just before the other one's: one step in flight.
            const testsupport::ScopedEnvVar oneAtATime("VELMORA_SYNC_TRANSFERS",
                                                       when == When::InTheSecondOfAnUpload ? std::optional<QByteArray>("1")
                                                                                           : std::nullopt);
            watchListings(watch);
            steps.clear();
            ASSERT_TRUE(syncOnce());
            faults.afterUpload = nullptr;
            watchListings(std::make_shared<WatchedLister::Watch>());
            ASSERT_TRUE(played->load());
            expectBothKept(rel, mine, theirs);
        }
    }
}

// Another client makes a folder online at the name of a new local file after the
// comparison listed their folder: the upload leaves the file over (told once, as a
// name that is a file here and a folder there), and the rest of the batch goes on.
TEST_F(SyncConflicts, AFolderMadeOnlineAfterTheListingLeavesTheUploadOver)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteMkdir(QStringLiteral("F"));
    ASSERT_GT(settle(), 0);
    localWrite(QStringLiteral("F/x.txt"), "mine", t0);
    localWrite(QStringLiteral("F/y.txt"), "y", t0.addSecs(60));
    auto watch = std::make_shared<WatchedLister::Watch>();
    auto played = std::make_shared<std::atomic<bool>>(false);
    watch->seen = [this, played](const QString& path, int) {
        if (path == QLatin1String("/Sync/F/") && !played->exchange(true))
            remoteMkdir(QStringLiteral("F/x.txt"));
    };
    watchListings(watch);
    ASSERT_TRUE(syncOnce());
    ASSERT_TRUE(played->load());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(messages(), QStringList{CoreStrings::text(2511).replace(QLatin1String("%s"), localPath(QStringLiteral("F/x.txt")))})
        << shown();
    EXPECT_TRUE(tree().isFolder(QStringLiteral("/Sync/F/x.txt")));
    EXPECT_EQ(localRead(QStringLiteral("F/x.txt")), QByteArray("mine"));
    EXPECT_EQ(remoteRead(QStringLiteral("F/y.txt")), QByteArray("y"));
    // The next sync finds the same two kinds and says nothing more.
    watchListings(std::make_shared<WatchedLister::Watch>());
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages().size(), 1) << shown();
    EXPECT_TRUE(tree().isFolder(QStringLiteral("/Sync/F/x.txt")));
    EXPECT_EQ(localRead(QStringLiteral("F/x.txt")), QByteArray("mine"));
}

// Another client's write in the same second as the sync's own change in a folder:
// the folder is listed again by the next sync, and deleting the folder locally
// before that never deletes the write nobody here has seen.
TEST_F(SyncConflicts, AChangeInTheSyncsOwnSecondIsSeen)
{
    for (const bool thenDeleteLocally : {false, true}) {
        SCOPED_TRACE(thenDeleteLocally ? "then the folder deleted locally" : "then synced again");
        const QString f = thenDeleteLocally ? QStringLiteral("D") : QStringLiteral("S");
        const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
        remoteMkdir(f);
        remoteWrite(f + QStringLiteral("/a.txt"), "a", t0);
        ASSERT_TRUE(syncOnce());
        localWrite(f + QStringLiteral("/mine.txt"), "mine", t0.addDays(1));
        faults.afterUpload = [&](const QString& path) {
            if (path == QStringLiteral("/Sync/") + f + QStringLiteral("/mine.txt"))
                remoteWriteInTheSameSecond(f + QStringLiteral("/theirs.txt"), "theirs");
        };
        ASSERT_TRUE(syncOnce());
        faults.afterUpload = nullptr;
        ASSERT_EQ(remoteRead(f + QStringLiteral("/theirs.txt")), QByteArray("theirs"));
        if (thenDeleteLocally) {
            localRemove(f);
            ASSERT_TRUE(syncOnce());
            EXPECT_EQ(remoteRead(f + QStringLiteral("/theirs.txt")), QByteArray("theirs"));
            EXPECT_FALSE(tree().exists(QStringLiteral("/Sync/") + f + QStringLiteral("/a.txt")));
            EXPECT_FALSE(tree().exists(QStringLiteral("/Sync/") + f + QStringLiteral("/mine.txt")));
        } else {
            ASSERT_TRUE(syncOnce());
        }
        EXPECT_EQ(localRead(f + QStringLiteral("/theirs.txt")), QByteArray("theirs"));
        EXPECT_EQ(localTree(), remoteTree());
    }
}

// A new remote folder whose first listing fails (its replies dropped, however
// often the sync asks) is filled by the next sync.
TEST_F(SyncConflicts, ANewFolderWhoseListingFailedIsFilledLater)
{
    remoteMkdir(QStringLiteral("New"));
    remoteMkdir(QStringLiteral("New/deep"));
    remoteWrite(QStringLiteral("New/a.txt"), "a", serviceTime(2029, 1, 1, 0, 0, 0));
    remoteWrite(QStringLiteral("New/deep/b.txt"), "b", serviceTime(2029, 1, 1, 0, 0, 0));
    files.scriptListing(QStringLiteral("/Sync/New/"),
                        std::vector<testsupport::FakeResponse>(CTvnDiskApiRequest::RQST_RETRANSMISSION_MAX_COUNT + 1,
                                                               testsupport::FakeResponse::dropped()));
    ASSERT_TRUE(syncOnce());
    files.clearScripts();
    EXPECT_TRUE(QFileInfo(localPath(QStringLiteral("New"))).isDir());
    EXPECT_FALSE(QFileInfo::exists(localPath(QStringLiteral("New/a.txt"))));
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localRead(QStringLiteral("New/a.txt")), QByteArray("a"));
    EXPECT_EQ(localRead(QStringLiteral("New/deep/b.txt")), QByteArray("b"));
    EXPECT_EQ(localTree(), remoteTree());
}

// A download that did not complete changes nothing: no local file renamed, no
// record written, and the next sync finishes it with both contents kept. Over the
// wire, every data reply of the first sync is dropped; the sync ending right after
// the bytes arrived is played by the transfer double (first, while it is in use).
TEST_F(SyncConflicts, ADownloadThatDidNotCompleteChangesNothing)
{
    for (const bool dropped : {false, true}) {
        SCOPED_TRACE(dropped ? "every data reply dropped" : "the sync ends after the bytes arrived");
        const QString rel = dropped ? QStringLiteral("n1.txt") : QStringLiteral("n2.txt");
        const QDateTime t = serviceTime(2029, 4, 1, 0, 0, 0);
        localWrite(rel, "local twin", t);
        remoteWrite(rel, "remote twin, later", t.addSecs(1));
        if (dropped) {
            ITvnSyncTransfer::SetFactory(nullptr);
            transfer.script(testsupport::FakeDiskTransfer::Endpoint::Data,
                            std::vector<testsupport::FakeDiskTransfer::Action>(1000, testsupport::FakeDiskTransfer::Action::drop()));
        } else {
            faults.download = TransferFaults::Download::EndAfterBytes;
        }
        ASSERT_TRUE(syncOnce());
        if (dropped) {
            EXPECT_GT(transfer.requestCount(testsupport::FakeDiskTransfer::Endpoint::Data), 0);
        }
        transfer.clearScripts();
        faults.download = TransferFaults::Download::None;
        EXPECT_EQ(localRead(rel), QByteArray("local twin"));
        EXPECT_TRUE(conflictCopies(localTree(), rel.chopped(4)).isEmpty());
        CSQLiteRows rows;
        ASSERT_TRUE(CSQLiteCom::GetInstance()->SelectSyncCacheRecord(rows, QStringLiteral("/Sync/") + rel, title()));
        EXPECT_TRUE(rows.isEmpty());

        for (int pass = 0; pass < 3; ++pass)
            ASSERT_TRUE(syncOnce());
        EXPECT_EQ(remoteRead(rel), QByteArray("remote twin, later"));
        EXPECT_EQ(localRead(rel), QByteArray("remote twin, later"));
        const QStringList copies = conflictCopies(localTree(), rel.chopped(4));
        ASSERT_EQ(copies.size(), 1);
        EXPECT_EQ(remoteRead(copies.first()), QByteArray("local twin"));
        EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();
        EXPECT_EQ(localTree(), remoteTree());
    }
}

// A partial download whose file no longer needs one is removed by the next
// comparison of its folder; one a download holds is left alone.
TEST_F(SyncConflicts, LeftOverPartialsAreRemovedUnlessHeld)
{
    remoteMkdir(QStringLiteral("P"));
    remoteWrite(QStringLiteral("P/x.txt"), "x", serviceTime(2029, 1, 1, 0, 0, 0));
    ASSERT_TRUE(syncOnce());
    const QString stale = CTvnFileTransferInterface::PartialPathFor(localPath(QStringLiteral("P/gone.txt")));
    const QString held = CTvnFileTransferInterface::PartialPathFor(localPath(QStringLiteral("P/busy.txt")));
    localWrite(QStringLiteral("P/") + QFileInfo(stale).fileName(), "half", serviceTime(2029, 1, 1, 0, 0, 0));
    localWrite(QStringLiteral("P/") + QFileInfo(held).fileName(), "half", serviceTime(2029, 1, 1, 0, 0, 0));
    QFile holder(held);
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    ASSERT_EQ(::flock(holder.handle(), LOCK_EX | LOCK_NB), 0);
    remoteWrite(QStringLiteral("P/y.txt"), "y", serviceTime(2029, 1, 2, 0, 0, 0)); // the folder is compared
    ASSERT_TRUE(syncOnce());
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(held));
    EXPECT_EQ(remoteTree().count(QFileInfo(held).fileName()), 0u);
}

struct LongName {
    const char* name;
    const char* character; // the stem is this character, repeated
    int count;
    bool remoteLater; // the download side; else the upload side
};

void PrintTo(const LongName& c, std::ostream* os)
{
    *os << c.name;
}

// The whole online disk is synchronised, so a 250-byte name below a folder makes a
// path the comparison takes (at most 255 characters).
class SyncLongNameConflicts : public SyncConflicts, public ::testing::WithParamInterface<LongName> {
protected:
    SyncLongNameConflicts() : SyncConflicts(QStringLiteral("/")) {}
};

// A file whose name leaves no room for the conflict copy's " (<computer> <time>)"
// (250 bytes; 80 CJK characters and ".txt"), in the first of five folders, edited on
// both sides a second apart: one sync keeps both contents on both sides, the copy's
// name fits (255 bytes, and a path the comparison takes), nothing is told, and the
// other folders are synced in the same batch; the next syncs take the copy as any
// file.
TEST_P(SyncLongNameConflicts, KeepBothContentsInACopyWhoseNameFitsWhileTheRestIsSynced)
{
    const LongName& c = GetParam();
    const QString name = QString::fromUtf8(c.character).repeated(c.count) + QStringLiteral(".txt");
    const QString rel = QStringLiteral("a0/") + name;
    const QStringList others{QStringLiteral("a1/"), QStringLiteral("a2/"), QStringLiteral("a3/"), QStringLiteral("a4/")};
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteMkdir(QStringLiteral("a0"));
    remoteWrite(rel, "v1", t0);
    for (const QString& folder : others) {
        remoteMkdir(folder.chopped(1));
        remoteWrite(folder + QStringLiteral("old.txt"), "old", t0);
    }
    ASSERT_GT(settle(), 0);
    ASSERT_EQ(localRead(rel), QByteArray("v1"));

    const QDateTime t1 = serviceTime(2029, 2, 1, 0, 0, 0);
    const QByteArray mine = "mine";
    const QByteArray theirs = "theirs, longer";
    localWrite(rel, mine, t1.addSecs(c.remoteLater ? 0 : 1));
    remoteWrite(rel, theirs, t1.addSecs(c.remoteLater ? 1 : 0));
    for (const QString& folder : others) {
        localWrite(folder + QStringLiteral("here.txt"), "here " + folder.toUtf8(), t1);
        remoteWrite(folder + QStringLiteral("there.txt"), "there " + folder.toUtf8(), t1);
    }
    steps.clear();
    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_TRUE(messages().isEmpty()) << shown();
    for (const QString& folder : others) {
        EXPECT_EQ(remoteRead(folder + QStringLiteral("here.txt")), "here " + folder.toUtf8()) << folder.toStdString();
        EXPECT_EQ(localRead(folder + QStringLiteral("there.txt")), "there " + folder.toUtf8()) << folder.toStdString();
    }
    const QByteArray later = c.remoteLater ? theirs : mine;
    const QByteArray earlier = c.remoteLater ? mine : theirs;
    EXPECT_EQ(localRead(rel), later);
    EXPECT_EQ(remoteRead(rel), later);
    QStringList copies = QDir(localPath(QStringLiteral("a0"))).entryList(QDir::Files | QDir::Hidden);
    copies.removeOne(name);
    ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
    const QString copy = copies.first();
    EXPECT_LE(copy.toUtf8().size(), NAME_MAX) << copy.toStdString();
    EXPECT_LE(remotePath(QStringLiteral("a0/") + copy).size(), CTvnSyncPathCompareAction::MAX_HREF_LENGTH);
    EXPECT_TRUE(copy.startsWith(name.left(20))) << copy.toStdString();
    EXPECT_TRUE(copy.endsWith(QStringLiteral(").txt"))) << copy.toStdString();
    EXPECT_EQ(localRead(QStringLiteral("a0/") + copy), earlier);
    EXPECT_EQ(remoteRead(QStringLiteral("a0/") + copy), earlier);
    EXPECT_EQ(localTree(), remoteTree());
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();

    EXPECT_LE(settle(), 2);
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_TRUE(messages().isEmpty()) << shown();
    EXPECT_EQ(localTree(), remoteTree());
}

INSTANTIATE_TEST_SUITE_P(Names, SyncLongNameConflicts,
                         ::testing::Values(LongName{"Bytes250RemoteLater", "n", 246, true},
                                           LongName{"Bytes250LocalLater", "n", 246, false},
                                           LongName{"Cjk80RemoteLater", "\xe6\xbc\xa2", 80, true},
                                           LongName{"Cjk80LocalLater", "\xe6\xbc\xa2", 80, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The moment of every "now" stands still: the conflict copy's name is known.
class FixedNow : public platform::Clock {
public:
    explicit FixedNow(QDateTime at) : m_at(std::move(at)) {}
    QDateTime now() const override { return m_at; }

private:
    QDateTime m_at;
};

// A conflict copy's name another program takes just before the sync's rename (as
// the sync asks its write seam): nothing is replaced; the copy takes the next name,
// on the download side (the local content moved aside) and on the upload side (the
// remote content kept).
TEST_F(SyncConflicts, ACopysNameTakenJustBeforeTheRenameIsNotReplaced)
{
    FixedNow clock(QDateTime::currentDateTimeUtc());
    const platform::ScopedClock fixed(clock);
    const QString computer = CTvnShellSettings::ReadComputerName();
    for (const bool remoteLater : {true, false}) {
        SCOPED_TRACE(remoteLater ? "remote later" : "local later");
        const QString rel = remoteLater ? QStringLiteral("down.txt") : QStringLiteral("up.txt");
        const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
        remoteWrite(rel, "v1", t0);
        ASSERT_TRUE(syncOnce());
        const QByteArray mine = "mine";
        const QByteArray theirs = "theirs, longer";
        localWrite(rel, mine, t0.addDays(1).addSecs(remoteLater ? 0 : 1));
        remoteWrite(rel, theirs, t0.addDays(1).addSecs(remoteLater ? 1 : 0));
        const QString taken = SyncLocal::ConflictCopyName(rel, computer, clock.now());
        const QByteArray moved = remoteLater ? rel.toUtf8()
                                             : QFile::encodeName(QFileInfo(SyncLocal::StagedPathFor(localPath(rel))).fileName());
        const QByteArray theirFile = "another program's";
        SyncLocal::SetWriteRefusalForTesting([&](int, const char* name, SyncLocal::Write what) {
            if (what == SyncLocal::Write::Rename && moved == name && !QFileInfo::exists(localPath(taken))) {
                QFile f(localPath(taken));
                EXPECT_TRUE(f.open(QIODevice::WriteOnly));
                f.write(theirFile);
            }
            return 0;
        });
        ASSERT_TRUE(syncOnce());
        SyncLocal::SetWriteRefusalForTesting({});
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        EXPECT_EQ(localRead(taken), theirFile);
        EXPECT_EQ(localRead(SyncLocal::ConflictCopyName(rel, computer, clock.now(), 2)), remoteLater ? mine : theirs);
        EXPECT_EQ(localRead(rel), remoteLater ? theirs : mine);
        EXPECT_GT(settle(), 0);
        EXPECT_EQ(remoteRead(taken), theirFile);
        EXPECT_EQ(localTree(), remoteTree());
    }
}

} // namespace
