#include "SyncFixture.h"

#include <QScopeGuard>

#include "core/remotefs/TvnFsTvnApi.h"
#include "core/res/CoreStrings.h"
#include "support/SessionLog.h"
#include "support/TestHelpers.h"
#include "support/fake/FakeServerApi.h"

using namespace synctest;

namespace {

// What a sync's checks cost and what they meet: the requests each sync sends (from
// the fake's record), online changes made after the comparison listed a folder,
// local files replaced while the sync reads them, a sync killed between the
// comparison and its steps.
class SyncChecks : public SyncFixture {
protected:
    // Requests to `path` since the record was last cleared.
    int sent(const char* path)
    {
        int n = 0;
        for (const auto& r : server.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }
    int listings() { return sent(testsupport::FakeDiskFiles::ListPath); }
    int properties() { return sent(testsupport::FakeDiskFiles::PropertyPath); }
    QString told(int id, const QString& rel) { return CoreStrings::Format(id, {localPath(rel)}); }
    // Syncs until one lists the sync folder alone (every folder settled, no mark
    // left); false when none does within a few syncs.
    bool quiet()
    {
        for (int sync = 0; sync < 4; ++sync) {
            server.clearRequests();
            if (!syncOnce())
                return false;
            if (listings() == 1)
                return true;
        }
        return false;
    }
    // The local folder `rel` given the time its online twin has now, as a change on
    // each side within one second leaves them (the fixture's clock never does).
    void meetOnlineTime(const QString& rel)
    {
        const std::optional<testsupport::FakeEntry> online = tree().entry(remotePath(rel));
        ASSERT_TRUE(online && online->folder);
        QDateTime t = QDateTime::fromString(QString::fromLatin1(online->datetime), QStringLiteral("yyyy/MM/dd HH:mm:ss"));
        t.setTimeZone(QTimeZone(9 * 3600));
        ASSERT_TRUE(t.isValid());
        ASSERT_TRUE(SyncLocal::SetModifyTime(localPath(rel), t.toSecsSinceEpoch()));
    }
    // A tree both sides have when the sync first meets it, with the same file times
    // and no record (a sync folder set up over a tree already online, a sync cache
    // reset): `online` makes each file there. Then three syncs with nothing to do
    // (`listed`: the listings the last one sent, counted at the fake): each folder
    // is compared and settled once its sub-folders are (A/B/ at the first, A/ at the
    // second), so the third lists the sync folder alone, and every folder's record
    // holds the time it was settled with.
    void expectSettledOnceCompared(const std::function<void(const QString& rel, const QByteArray& bytes, const QDateTime& t)>& online,
                                   const std::function<int()>& listed)
    {
        const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
        for (const char* rel : {"A/a.txt", "A/B/b.txt", "D/d.txt"}) {
            online(QString::fromLatin1(rel), QByteArray(rel), t0);
            localWrite(QString::fromLatin1(rel), QByteArray(rel), t0);
        }
        std::vector<int> listings;
        for (int sync = 0; sync < 3; ++sync) {
            server.clearRequests();
            ASSERT_TRUE(syncOnce());
            listings.push_back(listed());
            EXPECT_EQ(changingRequests(), 0);
            EXPECT_EQ(transfers(), 0);
        }
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        EXPECT_EQ(listings, (std::vector<int>{4, 2, 1}));
        CSQLiteCom* db = CSQLiteCom::GetInstance();
        ASSERT_TRUE(db);
        for (const char* folder : {"A/", "A/B/", "D/"}) {
            CSQLiteRows rows;
            ASSERT_TRUE(db->SelectSyncCacheRecord(rows, remotePath(QString::fromLatin1(folder)), title()));
            ASSERT_EQ(rows.size(), 1) << folder;
            EXPECT_FALSE(rows.first().value(QStringLiteral("modify_date")).isEmpty()) << folder;
        }
        EXPECT_EQ(localTree(), remoteTree());
    }
};

// The server API's listings, from its own fake (plain HTTP), for the comparisons:
// the node "N" addressed as the router addresses a node, the hrefs it gives ("/N"
// and the path) read back as the node's paths. Its reply and parser are the server
// API's own: the entry of the listed folder carries no time.
class ServerApiLister : public ITvnSyncLister {
public:
    int _LIST(const QString& path, const CTvnNode*, std::vector<CTvnFile>& files) override
    {
        CTvnFsTvnApi api;
        const int s = api._LIST(QStringLiteral("N:/N") + CTvnFileSystemService::EncodePath(path), QStringLiteral("tester"),
                                QStringLiteral("secret"), nullptr);
        KeepListingDate(api.LastListingDate());
        for (int i = 0; i < api.GetFileCount(); ++i) {
            const CTvnFile* f = api.GetFileAt(i);
            files.emplace_back(CTvnFileSystemService::EncodePath(f->getHref().mid(2)), f->getIsDirectory(),
                               f->getCreateTimeStr(), f->getModifyTimeStr(), f->getContentLen());
        }
        return s;
    }
};

// Files edited here in one folder, or deleted here: each upload's and each online
// delete's check asks about its one path, never lists the folder again, so a sync
// lists each folder it compares once (the sync folder and F/: two). A service whose
// property reply gives the time alone is still checked right: each check then lists
// the folder, as nothing less than time, size and kind decides.
TEST_F(SyncChecks, EditedAndDeletedFilesAreCheckedByOneRequestEachNotByListings)
{
    constexpr int kFiles = 6;
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    for (const bool timeOnly : {false, true}) {
        SCOPED_TRACE(timeOnly ? "property reply with the time alone" : "property reply with the whole entry");
        files.setPropertyTimeOnly(timeOnly);
        const QString f = timeOnly ? QStringLiteral("T/") : QStringLiteral("F/");
        for (int i = 0; i < kFiles; ++i)
            remoteWrite(f + QStringLiteral("%1.txt").arg(i), "v1", t0);
        ASSERT_GT(settle(), 0);

        for (int i = 0; i < kFiles; ++i)
            localWrite(f + QStringLiteral("%1.txt").arg(i), "edited here " + QByteArray::number(i), t0.addDays(1));
        server.clearRequests();
        ASSERT_TRUE(syncOnce());
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        for (int i = 0; i < kFiles; ++i)
            EXPECT_EQ(remoteRead(f + QStringLiteral("%1.txt").arg(i)), "edited here " + QByteArray::number(i));
        if (timeOnly) {
            EXPECT_GE(listings(), kFiles);
        } else {
            EXPECT_LE(listings(), 3);
            // One check a file, and the folder's time for its record once a folder.
            EXPECT_LE(properties(), kFiles + 2);
        }

        for (int i = 0; i < kFiles; ++i)
            localRemove(f + QStringLiteral("%1.txt").arg(i));
        server.clearRequests();
        ASSERT_TRUE(syncOnce());
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        for (int i = 0; i < kFiles; ++i)
            EXPECT_FALSE(tree().exists(remotePath(f + QStringLiteral("%1.txt").arg(i))));
        if (timeOnly)
            EXPECT_GE(listings(), kFiles);
        else
            EXPECT_LE(listings(), 3);
        EXPECT_EQ(localTree(), remoteTree());
    }
}

// Another client's edit after the comparison listed the folder is seen by the
// property request of the path: the delete online keeps it (and brings it here),
// the upload keeps it as its conflict copy; and a file of the same size and time
// as recorded but made a folder online meanwhile is no unchanged file.
TEST_F(SyncChecks, TheOnePathsPropertyTellsAWriteAfterTheListing)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteWrite(QStringLiteral("F/d.txt"), "d", t0);
    remoteWrite(QStringLiteral("F/u.txt"), "u", t0);
    ASSERT_GT(settle(), 0);
    localRemove(QStringLiteral("F/d.txt"));
    localWrite(QStringLiteral("F/u.txt"), "u mine", t0.addDays(1));
    auto watch = std::make_shared<WatchedLister::Watch>();
    auto played = std::make_shared<std::atomic<bool>>(false);
    watch->seen = [this, played, t0](const QString& path, int) {
        if (path == remotePath(QStringLiteral("F/")) && !played->exchange(true)) {
            remoteWrite(QStringLiteral("F/d.txt"), "d theirs", t0.addDays(2));
            remoteWrite(QStringLiteral("F/u.txt"), "u theirs", t0.addDays(2));
        }
    };
    watchListings(watch);
    server.clearRequests();
    ASSERT_TRUE(syncOnce());
    ASSERT_TRUE(played->load());
    EXPECT_LE(listings(), 3);
    EXPECT_EQ(remoteRead(QStringLiteral("F/d.txt")), QByteArray("d theirs"));
    EXPECT_EQ(localRead(QStringLiteral("F/d.txt")), QByteArray("d theirs"));
    EXPECT_EQ(localRead(QStringLiteral("F/u.txt")), QByteArray("u mine"));
    EXPECT_EQ(localTree(), remoteTree());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
}

// Another client makes a folder online at the name of a folder new here after the
// comparison listed their folder: the create's 409 is met by the folder there, the
// step succeeds and the folder's contents are compared as usual, and the rest of
// the batch is synced. A file made there instead is a type conflict, told once,
// and the batch goes on.
TEST_F(SyncChecks, AnItemMadeOnlineAtANewFoldersNameAfterTheListingEndsNothing)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    for (const bool aFile : {false, true}) {
        SCOPED_TRACE(aFile ? "a file made online" : "a folder made online");
        const QString n = aFile ? QStringLiteral("M") : QStringLiteral("N");
        localWrite(n + QStringLiteral("/mine.txt"), "mine", t0);
        for (const char* other : {"O1", "O2", "O3"})
            localWrite(QString::fromLatin1(other) + QStringLiteral("/o.txt"), other, t0.addSecs(60));
        auto watch = std::make_shared<WatchedLister::Watch>();
        auto played = std::make_shared<std::atomic<bool>>(false);
        watch->seen = [this, played, n, aFile, t0](const QString& path, int) {
            if (path != remotePath(QString()) || played->exchange(true))
                return;
            if (aFile) {
                remoteWrite(n, "a file online", t0);
            } else {
                remoteMkdir(n);
                remoteWrite(n + QStringLiteral("/theirs.txt"), "theirs", t0);
            }
        };
        watchListings(watch);
        steps.clear();
        ASSERT_TRUE(syncOnce());
        watchListings(std::make_shared<WatchedLister::Watch>());
        ASSERT_TRUE(played->load());
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        for (const char* other : {"O1", "O2", "O3"})
            EXPECT_EQ(remoteRead(QString::fromLatin1(other) + QStringLiteral("/o.txt")), QByteArray(other));
        if (aFile) {
            EXPECT_EQ(messages(), QStringList{CoreStrings::text(2511).replace(QLatin1String("%s"), localPath(n))}) << shown();
            EXPECT_EQ(remoteRead(n), QByteArray("a file online"));
            EXPECT_EQ(localRead(n + QStringLiteral("/mine.txt")), QByteArray("mine"));
            // The next sync finds the same two kinds and says nothing more.
            ASSERT_TRUE(syncOnce());
            EXPECT_EQ(messages().size(), 1) << shown();
            EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        } else {
            EXPECT_TRUE(messages().isEmpty()) << shown();
            EXPECT_EQ(remoteRead(n + QStringLiteral("/mine.txt")), QByteArray("mine"));
            EXPECT_EQ(localRead(n + QStringLiteral("/theirs.txt")), QByteArray("theirs"));
            EXPECT_EQ(localTree(), remoteTree());
        }
    }
}

// A file online at the name of a local folder the sync makes online only where it
// is missing (a folder kept here after its online delete, for what changed in it;
// the sync folder itself) is no folder: it is a type conflict, told once, the file
// stays as it is online and the rest of the batch is synced. (The file is put at the
// kept folder's name after the comparison listed the sync folder.)
TEST_F(SyncChecks, AFileAtTheNameOfAFolderMadeOnlyWhereMissingIsToldNotTakenForTheFolder)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    for (const bool root : {false, true}) {
        SCOPED_TRACE(root ? "the sync folder" : "a folder kept after its online delete");
        const QString k = QStringLiteral("K");
        const QString online = root ? QStringLiteral("/Sync") : remotePath(k);
        auto played = std::make_shared<std::atomic<bool>>(root);
        if (root) {
            tree().remove(online);
            transfer.addFile(QString::fromLatin1(Login), online, testsupport::FakeDiskContent::bytes("a file online"));
        } else {
            remoteWrite(k + QStringLiteral("/a.txt"), "a", t0);
            ASSERT_GT(settle(), 0);
            remoteRemove(k);
            localWrite(k + QStringLiteral("/new.txt"), "new here", t0.addSecs(60));
            for (const char* other : {"O1", "O2"})
                localWrite(QString::fromLatin1(other) + QStringLiteral("/o.txt"), other, t0.addSecs(120));
            auto watch = std::make_shared<WatchedLister::Watch>();
            watch->seen = [this, played, online](const QString& path, int) {
                if (path == remotePath(QString()) && !played->exchange(true))
                    transfer.addFile(QString::fromLatin1(Login), online,
                                     testsupport::FakeDiskContent::bytes("a file online"));
            };
            watchListings(watch);
        }
        const QString named = root ? localRoot().chopped(1) : localPath(k);
        auto onlineBytes = [this, online] {
            const auto v = transfer.current(QString::fromLatin1(Login), online);
            return v ? v->content.all() : QByteArray();
        };
        const int toldBefore = int(messages().size());
        const Tree localBefore = localTree();
        steps.clear();
        ASSERT_TRUE(syncOnce());
        watchListings(std::make_shared<WatchedLister::Watch>());
        ASSERT_TRUE(played->load());
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        EXPECT_EQ(messages().mid(toldBefore), QStringList{CoreStrings::text(2511).replace(QLatin1String("%s"), named)})
            << shown();
        ASSERT_EQ(messageKinds().size(), size_t(toldBefore + 1));
        EXPECT_EQ(messageKinds().back(), CoreMessageKind::Error) << "one side to rename or remove";
        EXPECT_EQ(onlineBytes(), QByteArray("a file online"));
        EXPECT_FALSE(tree().isFolder(online));
        if (root) {
            EXPECT_EQ(localTree(), localBefore);
        } else {
            EXPECT_EQ(localRead(k + QStringLiteral("/new.txt")), QByteArray("new here"));
            for (const char* other : {"O1", "O2"})
                EXPECT_EQ(remoteRead(QString::fromLatin1(other) + QStringLiteral("/o.txt")), QByteArray(other));
        }
        // The next sync finds the same two kinds and says nothing more.
        ASSERT_TRUE(syncOnce());
        EXPECT_EQ(int(messages().size()), toldBefore + 1) << shown();
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        EXPECT_EQ(onlineBytes(), QByteArray("a file online"));
    }
}

// A file another program removes or replaces while the sync reads or writes it
// ("No such file or directory" where the step looked for it): that file is left
// for the next sync, told once, and the rest of the batch goes on; the next sync
// syncs it. Met at the upload's open (the file made again just after), in the
// upload's own read (the transfer's local error), and at the download's new file
// (its folder gone meanwhile, as the system tells it).
TEST_F(SyncChecks, AFileGoneOrReplacedMeanwhileIsLeftOverAlone)
{
    enum class Where { UploadOpen, UploadRead, DownloadWrite };
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    for (const Where where : {Where::UploadOpen, Where::UploadRead, Where::DownloadWrite}) {
        const QString f = QStringLiteral("W%1/").arg(int(where));
        SCOPED_TRACE(f.toStdString());
        const QString a = f + QStringLiteral("a.txt");
        if (where == Where::DownloadWrite)
            remoteWrite(a, "a online", t0);
        else
            localWrite(a, "a", t0);
        localWrite(f + QStringLiteral("b.txt"), "b", t0.addSecs(60));
        localWrite(f + QStringLiteral("c.txt"), "c", t0.addSecs(120));
        auto played = std::make_shared<std::atomic<bool>>(false);
        SyncLocal::SetOpenRefusalForTesting([this, played, where, a, t0](int, const char* name) {
            const QByteArray n(name);
            const bool hit = where == Where::DownloadWrite ? n.endsWith(".velmora-part") : n == "a.txt";
            if (!hit || where == Where::UploadRead || played->exchange(true))
                return 0;
            if (where == Where::UploadOpen) {
                localRemove(a);
                localWrite(a, "a again", t0.addSecs(180));
            }
            return ENOENT;
        });
        if (where == Where::UploadRead) {
            // (The upload of a.txt alone, once.)
            faults.beforeUpload = [this, played, a](const QString& path) {
                const bool hit = path == remotePath(a) && !played->exchange(true);
                faults.localSource = platform::LocalFailure::Source::Item;
                faults.localError = hit ? ENOENT : 0;
                faults.uploadFails = hit ? CTvnFileTransferInterface::TVN_FT_OPEN_ERROR : 0;
            };
        }
        const int toldBefore = int(messages().size());
        const bool synced = syncOnce();
        SyncLocal::SetOpenRefusalForTesting(nullptr);
        faults.beforeUpload = nullptr;
        faults.localError = 0;
        faults.uploadFails = 0;
        ASSERT_TRUE(synced);
        ASSERT_TRUE(played->load());
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        EXPECT_EQ(messages().mid(toldBefore), QStringList{told(2519, a)}) << shown();
        ASSERT_EQ(messageKinds().size(), size_t(toldBefore + 1));
        EXPECT_EQ(messageKinds().back(), CoreMessageKind::Information) << "nothing to do: the next sync takes it";
        EXPECT_EQ(remoteRead(f + QStringLiteral("b.txt")), QByteArray("b"));
        EXPECT_EQ(remoteRead(f + QStringLiteral("c.txt")), QByteArray("c"));
        ASSERT_GT(settle(), 0);
        EXPECT_EQ(localRead(a), where == Where::UploadOpen      ? QByteArray("a again")
                                : where == Where::UploadRead    ? QByteArray("a")
                                                                : QByteArray("a online"));
        EXPECT_EQ(int(messages().size()), toldBefore + 1) << shown();
    }
}

// A file deleted here and edited online (or edited here and deleted online), the
// sync killed (as a killed process leaves it) after any of its steps, among them
// the comparison that met the record that no longer holds: a later sync brings the
// change across. Killed right after the comparison of the file's folder, that
// folder's two times made equal (as a change on each side within one second leaves
// them): the database holds the file's record or its mark, and the folder is
// compared again all the same.
TEST_F(SyncChecks, AKillAfterTheComparisonMetADateConflictLosesNoOnlineEdit)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    struct Row {
        bool editedHere; // else deleted here and edited online
        int killAt;      // after that many steps; 0: after the comparison of the file's folder, its times met
    };
    std::vector<Row> rows;
    for (int killAt = 1; killAt <= 8; ++killAt)
        rows.push_back({false, killAt});
    rows.push_back({false, 0});
    rows.push_back({true, 0});
    for (const Row& row : rows) {
        const QString f = QStringLiteral("a+b%1%2/").arg(QLatin1String(row.editedHere ? "e" : "d")).arg(row.killAt);
        SCOPED_TRACE(f.toStdString());
        const QString doc = f + QStringLiteral("r\u00e9sum\u00e9.doc");
        remoteWrite(doc, "v1", t0);
        remoteWrite(f + QStringLiteral("other.doc"), "other", t0);
        remoteWrite(f + QStringLiteral("in/inner.doc"), "inner", t0);
        ASSERT_GT(settle(), 0);
        if (row.killAt == 0) {
            ASSERT_TRUE(quiet());
        }
        const QByteArray expected = row.editedHere ? "v2 here" : "v2 online";
        if (row.editedHere) {
            localWrite(doc, expected, t0.addSecs(125));
            remoteRemove(doc);
        } else {
            localRemove(doc);
            remoteWrite(doc, expected, t0.addSecs(126));
        }
        remoteWrite(f + QStringLiteral("other.doc"), "other v2", t0.addSecs(127));
        remoteWrite(f + QStringLiteral("in/inner.doc"), "inner v2", t0.addSecs(128));
        if (row.killAt == 0)
            meetOnlineTime(f);
        int ran = 0;
        bool killed = false;
        bool recordOrMark = false; // in the database as the kill leaves it
        manager.SetAfterStepForTesting([&](const CTvnSyncAction& step) {
            if (row.killAt > 0)
                return killed = ++ran == row.killAt;
            killed = step.GetSyncActionType() == CTvnSyncAction::TVN_SA_TYPE_COMPARE && step.GetRemotePath() == remotePath(f);
            CSQLiteCom* db = CSQLiteCom::GetInstance();
            CSQLiteRows records;
            CSQLiteRows marks;
            recordOrMark = db && db->SelectSyncCacheRecord(records, remotePath(doc), title())
                           && db->SelectUnFinishSyncRecord(marks, remotePath(doc), title())
                           && (!records.isEmpty() || !marks.isEmpty());
            return killed;
        });
        steps.clear();
        ASSERT_TRUE(syncOnce());
        const QStringList killedSteps = steps.lines();
        manager.SetAfterStepForTesting(nullptr);
        if (row.killAt > 0 && !killed)
            continue; // the sync had fewer steps
        ASSERT_TRUE(killed);
        if (row.killAt == 0) {
            EXPECT_TRUE(recordOrMark);
        }
        steps.clear();
        ASSERT_TRUE(syncAsRestarted());
        const QByteArray there = row.editedHere ? remoteRead(doc) : localRead(doc);
        EXPECT_EQ(there, expected) << "killed sync:\n" << killedSteps.join(u'\n').toStdString() << "\nnext sync:\n"
                                   << steps.lines().join(u'\n').toStdString();
        EXPECT_EQ(localTree(), remoteTree());
    }
}

// A sub-folder made online with files in a synced folder, and made and removed here,
// the folder's local time then meeting its online time (changes on both sides within
// one second), with no mark below it: the folder changed online since it was last
// settled, so it is compared and the files come down.
TEST_F(SyncChecks, AFolderChangedOnlineIsComparedWhateverItsLocalTime)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteWrite(QStringLiteral("F/a.txt"), "a", t0);
    ASSERT_GT(settle(), 0);
    ASSERT_TRUE(quiet());
    for (int i = 0; i < 3; ++i)
        remoteWrite(QStringLiteral("F/S/%1.txt").arg(i), QByteArray::number(i), t0.addSecs(60));
    localMkdir(QStringLiteral("F/S"));
    localRemove(QStringLiteral("F/S"));
    meetOnlineTime(QStringLiteral("F/"));
    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(localRead(QStringLiteral("F/S/%1.txt").arg(i)), QByteArray::number(i));
    EXPECT_EQ(localTree(), remoteTree());
    // The syncs after it settle what they made: no folder is listed at every sync.
    EXPECT_TRUE(quiet());
}

// An online delete answered 404 is done once a property request of the path finds
// nothing there either (another client deleted it just before: a file, a folder, a
// file of a folder whose new content is kept), and the rest of the batch is synced.
// An item still there fails the step as any refused delete does: its record stays,
// so it is not downloaded again, and the next sync deletes it.
TEST_F(SyncChecks, AnOnlineDeleteAnswered404IsDoneOnlyWhenNothingIsThere)
{
    enum class Shape { File, Folder, FileOfAKeptFolder, FileStillThere };
    const testsupport::ScopedSessionLog session(QStringLiteral("SyncDelete404"));
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    for (const Shape shape : {Shape::File, Shape::Folder, Shape::FileOfAKeptFolder, Shape::FileStillThere}) {
        const QString f = QStringLiteral("D%1/").arg(int(shape));
        SCOPED_TRACE(f.toStdString());
        const bool file = shape == Shape::File || shape == Shape::FileStillThere;
        const QString x = file ? f + QStringLiteral("x.txt") : f + QStringLiteral("sub/x.txt");
        remoteWrite(x, "x", t0);
        remoteWrite(f + QStringLiteral("keep.txt"), "keep", t0);
        ASSERT_GT(settle(), 0);
        localRemove(file ? x : f + QStringLiteral("sub"));
        if (shape == Shape::FileOfAKeptFolder)
            remoteWrite(f + QStringLiteral("sub/new.txt"), "new online", t0.addSecs(60));
        const QString rest = QStringLiteral("R%1/r.txt").arg(int(shape));
        localWrite(rest, "rest", t0.addSecs(120));
        // The delete's target, as the service names it.
        const QString target = remotePath(shape == Shape::Folder ? f + QStringLiteral("sub") : x);
        auto deleted = std::make_shared<std::atomic<int>>(0);
        if (shape == Shape::FileStillThere) {
            files.script(testsupport::FakeDiskFiles::DeletePath, {testsupport::FakeDiskFiles::failure(404, QStringLiteral("not found"))});
        } else {
            files.setTrashBin([this, target, deleted](const QString&, const QString& path, bool, quint64) {
                if (path == target && deleted->fetch_add(1) == 0)
                    tree().remove(path); // another client's delete, just before
            });
        }
        steps.clear();
        const qsizetype loggedBefore = session.text().size();
        const bool synced = syncOnce();
        files.setTrashBin({});
        files.clearScripts();
        ASSERT_TRUE(synced);
        if (shape == Shape::FileStillThere) {
            ASSERT_EQ(steps.failures().size(), 1) << steps.lines().join(u'\n').toStdString();
            EXPECT_TRUE(steps.failures().first().endsWith(remotePath(x))) << steps.failures().first().toStdString();
            EXPECT_TRUE(tree().exists(remotePath(x)));
            EXPECT_FALSE(QFileInfo::exists(localPath(x)));
            // The next sync deletes it.
            steps.clear();
            ASSERT_TRUE(syncOnce());
            EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        } else {
            EXPECT_EQ(deleted->load(), 1);
            EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        }
        EXPECT_FALSE(tree().exists(remotePath(x)));
        EXPECT_FALSE(QFileInfo::exists(localPath(x)));
        EXPECT_EQ(remoteRead(rest), QByteArray("rest"));
        if (shape == Shape::FileOfAKeptFolder) {
            EXPECT_EQ(localRead(f + QStringLiteral("sub/new.txt")), QByteArray("new online"));
        }
        EXPECT_EQ(localRead(f + QStringLiteral("keep.txt")), QByteArray("keep"));
        EXPECT_EQ(localTree(), remoteTree());
        // Told at INFO as the answer it is; an item still there is the step's error.
        const QString logged = session.text().mid(loggedBefore);
        EXPECT_EQ(logged.count(QStringLiteral("an expected 404")), shape == Shape::FileStillThere ? 0 : 1) << logged.toStdString();
        EXPECT_EQ(logged.count(QStringLiteral("LVL:ERROR")), shape == Shape::FileStillThere ? 1 : 0) << logged.toStdString();
    }
}

// The Disk listing's own entry for the listed folder has no time: a folder is settled
// with the time its parent's listing gave it.
TEST_F(SyncChecks, ATreeBothSidesHadAtTheFirstSyncIsListedOnlyUntilCompared)
{
    expectSettledOnceCompared([this](const QString& rel, const QByteArray& bytes, const QDateTime& t) { remoteWrite(rel, bytes, t); },
                              [this] { return listings(); });
}

// The same tree listed by the server API, whose listing gives the listed folder no
// time either.
TEST_F(SyncChecks, ATreeBothSidesHadAtTheFirstSyncIsListedOnlyUntilComparedOnTheServerApi)
{
    testsupport::FakeServer apiServer;
    testsupport::FakeServerApi serverApi;
    serverApi.attach(apiServer);
    const testsupport::ScopedEnvVar host("VELMORA_SERVER_API_HOST", "127.0.0.1:" + QByteArray::number(apiServer.port()));
    testsupport::FakeFileTree& online = serverApi.tree(QStringLiteral("N"));
    online.addFolder(remotePath(QString()));
    ITvnSyncLister::SetFactory([] { return std::make_unique<ServerApiLister>(); });
    expectSettledOnceCompared(
        [&online, this](const QString& rel, const QByteArray& bytes, const QDateTime& t) {
            // (The Disk side too, for the steps' checks, which nothing here makes.)
            remoteWrite(rel, bytes, t);
            online.addFile(remotePath(rel), quint64(bytes.size()), "text/plain",
                           t.toTimeZone(QTimeZone(9 * 3600)).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1());
        },
        [&apiServer] {
            int n = 0;
            for (const auto& r : apiServer.requests())
                n += r.query.contains("vq.file.getList") ? 1 : 0;
            apiServer.clearRequests();
            return n;
        });
}

// A sync of a device the server API serves, through the service's own listings: they
// name each entry with the node's name in front ("/N" and the path), read as the
// node's own paths. A file new online in the sync folder or in a sub-folder is
// brought down by the first sync; the syncs after it, with nothing to do, come to
// list the sync folder alone (and its parent, where the sync folder's own check
// finds it: the server API answers no property request).
TEST_F(SyncChecks, AServerApiDevicesFilesAreSyncedThroughItsOwnListings)
{
    testsupport::FakeServer apiServer;
    testsupport::FakeServerApi serverApi(QString::fromLatin1(Login), QString::fromLatin1(Password));
    serverApi.attach(apiServer);
    const testsupport::ScopedEnvVar host("VELMORA_SERVER_API_HOST", "127.0.0.1:" + QByteArray::number(apiServer.port()));
    // The folders the listings since the last call asked for.
    const auto listed = [&apiServer] {
        QStringList paths;
        for (const auto& r : apiServer.requests())
            if (r.query.startsWith("action=vq.file.getList&path="))
                paths << QString::fromUtf8(r.query.mid(r.query.indexOf('=', 7) + 1));
        apiServer.clearRequests();
        return paths;
    };
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    const QByteArray t0Text = t0.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1();
    // The service's clock, whose every change is at t0: its replies come a minute on.
    apiServer.setDateClock([t0] { return t0.addSecs(60); });
    struct Case {
        int deviceType;
        const char* file;
    };
    // (An engine runs for the account's online disk.)
    manager.StartSyncManager(node());
    for (const Case& c : {Case{CTvnNode::TVN_DEVICE_TYPE_QMERE_PHONE, "f.txt"}, Case{CTvnNode::TVN_DEVICE_TYPE_QMERE_DESKTOP, "A/B/b.txt"}}) {
        const QString rel = QString::fromLatin1(c.file);
        SCOPED_TRACE(c.file);
        const QString name = QStringLiteral("Dev%1").arg(c.deviceType);
        becomeDevice(c.deviceType, name);
        testsupport::FakeFileTree& online = serverApi.tree(name);
        online.setClock([t0Text] { return t0Text; });
        const QStringList parts = remotePath(rel).split(u'/', Qt::SkipEmptyParts);
        for (qsizetype n = 1; n < parts.size(); ++n)
            online.mkdir(QLatin1Char('/') + parts.mid(0, n).join(u'/'));
        online.addFile(remotePath(rel), 6u, "text/plain", t0Text);
        // (The Disk side too, for the steps' transfers.)
        remoteWrite(rel, "online", t0);
        steps.clear();
        listed();
        ASSERT_TRUE(syncOnce());
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        EXPECT_EQ(localRead(rel), "online");
        // Each folder brought down is settled once its sub-folders are.
        const std::string quiet = QStringLiteral("/%1/ /%1%2").arg(name, remotePath(QString())).toStdString();
        std::vector<std::string> syncs;
        for (int sync = 0; sync < 4 && (syncs.empty() || syncs.back() != quiet); ++sync) {
            listed();
            ASSERT_TRUE(syncOnce());
            syncs.push_back(listed().join(u' ').toStdString());
        }
        EXPECT_EQ(syncs.back(), quiet);
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        EXPECT_EQ(localRead(rel), "online");
    }
}

// A tree the sync itself brought to both sides: once settled, a sync with nothing to
// do lists the sync folder alone.
TEST_F(SyncChecks, ATreeTheSyncBroughtIsListedOnlyAtTheSyncFolder)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteWrite(QStringLiteral("A/B/b.txt"), "b", t0);
    remoteWrite(QStringLiteral("D/d.txt"), "d", t0);
    localWrite(QStringLiteral("E/F/e.txt"), "e", t0);
    ASSERT_GT(settle(), 0);
    ASSERT_TRUE(quiet());
    server.clearRequests();
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(listings(), 1);
}

// Folders the sync makes, empty, on either side (beside a file it sends, so the
// folder-time walk of the steps in their parent comes after them): each is settled
// by its own comparison, with the time it was listed with (made here from online)
// or the time the service gives it, read before its listing (made online from
// here), so the next sync lists the sync folder alone.
TEST_F(SyncChecks, FoldersTheSyncMakesAreSettledByTheirOwnComparison)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteMkdir(QStringLiteral("Online"));
    localMkdir(QStringLiteral("Here"));
    localWrite(QStringLiteral("here.txt"), "here", t0);
    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(localTree(), remoteTree());
    for (int sync = 0; sync < 2; ++sync) {
        server.clearRequests();
        ASSERT_TRUE(syncOnce());
        EXPECT_EQ(listings(), 1) << "sync " << sync;
    }
}

// An online delete the service answers 404 at every try while the item stays (its
// property answers it): a file, a folder, a file of a folder deleted here that holds
// an item new online. The step fails for that item alone: the item stays online and
// is not downloaded again, the user is told once which item the service refused to
// delete, and the rest of the batch (a new file here in another folder, and the
// item new online in the folder deleted here, which keeps it) is synced in the same
// sync; so too at the next sync.
TEST_F(SyncChecks, AnOnlineDeleteTheServiceKeepsRefusingHoldsBackNothingElse)
{
    enum class Shape { File, Folder, FileOfAFolder };
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    for (const Shape shape : {Shape::File, Shape::Folder, Shape::FileOfAFolder}) {
        const QString f = QStringLiteral("K%1/").arg(int(shape));
        SCOPED_TRACE(f.toStdString());
        const QString x = f + QStringLiteral("sub/x.txt");
        remoteWrite(x, "x", t0);
        remoteWrite(f + QStringLiteral("sub/y.txt"), "y", t0);
        ASSERT_GT(settle(), 0);
        {
            std::lock_guard lock(log->mutex);
            log->downloads.clear();
        }
        // What the service refuses to delete, and what is deleted here.
        const QString refused = shape == Shape::Folder ? f + QStringLiteral("sub") : x;
        files.refuseDeletesOf(remotePath(refused));
        localRemove(shape == Shape::File ? x : f + QStringLiteral("sub"));
        if (shape == Shape::FileOfAFolder)
            remoteWrite(f + QStringLiteral("sub/new.txt"), "new online", t0.addSecs(60));
        const QString told = CoreStrings::Format(3040, {localPath(refused)});
        for (int sync = 0; sync < 2; ++sync) {
            SCOPED_TRACE(sync);
            const QString rest = f + QStringLiteral("R/r%1.txt").arg(sync);
            localWrite(rest, "rest", t0.addSecs(120));
            steps.clear();
            ASSERT_TRUE(syncOnce());
            ASSERT_EQ(steps.failures().size(), 1) << steps.lines().join(u'\n').toStdString();
            EXPECT_TRUE(steps.failures().first().startsWith(QStringLiteral("5 10 "))) << steps.failures().first().toStdString();
            EXPECT_TRUE(tree().exists(remotePath(refused)));
            EXPECT_FALSE(QFileInfo::exists(localPath(refused)));
            EXPECT_EQ(remoteRead(rest), QByteArray("rest"));
            EXPECT_EQ(messages().count(told), 1) << shown();
            if (shape == Shape::FileOfAFolder) {
                EXPECT_EQ(localRead(f + QStringLiteral("sub/new.txt")), QByteArray("new online"));
            }
        }
        {
            std::lock_guard lock(log->mutex);
            EXPECT_FALSE(log->downloads.contains(remotePath(x)));
        }
        // Another client deletes it: the next shape's syncs meet no refusal.
        tree().remove(remotePath(refused));
    }
}

// A change another client makes online in the second a folder was settled with
// leaves the folder's time as it was (the service's times are whole seconds; its
// clock held within one second here, its changes' times and its replies' `Date`).
// A folder is settled only with a time certainly older than its listing, so the
// next syncs bring that change: a folder in step whose time moved (both sides given
// the same file), an empty folder the sync made here from online (settled with the
// time its parent's listing gave), an empty folder it made online from here
// (settled with the time read before its listing).
TEST_F(SyncChecks, AChangeInTheSecondAFolderWasSettledWithIsBroughtHere)
{
    enum class Settled { InStep, MadeHere, MadeOnline };
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    for (const Settled how : {Settled::InStep, Settled::MadeHere, Settled::MadeOnline}) {
        const QString f = QStringLiteral("S%1/").arg(int(how));
        SCOPED_TRACE(f.toStdString());
        if (how == Settled::InStep) {
            remoteWrite(f + QStringLiteral("a.txt"), "a", t0);
            ASSERT_TRUE(quiet());
        }
        holdServiceClock(true);
        switch (how) {
        case Settled::InStep:
            localWrite(f + QStringLiteral("b.txt"), "b", t0);
            remoteWrite(f + QStringLiteral("b.txt"), "b", t0);
            break;
        case Settled::MadeHere:
            remoteMkdir(f.chopped(1));
            break;
        case Settled::MadeOnline:
            localMkdir(f.chopped(1));
            break;
        }
        const int before = transfers();
        ASSERT_TRUE(syncOnce());
        ASSERT_TRUE(QFileInfo(localPath(f)).isDir());
        ASSERT_TRUE(tree().isFolder(remotePath(f)));
        // Nothing was queued for the folder: it was compared, and taken as in step.
        EXPECT_EQ(transfers(), before);
        remoteWrite(f + QStringLiteral("theirs.txt"), "theirs", t0);
        holdServiceClock(false);
        for (int sync = 0; sync < 2 && localRead(f + QStringLiteral("theirs.txt")).isEmpty(); ++sync)
            ASSERT_TRUE(syncOnce());
        EXPECT_EQ(localRead(f + QStringLiteral("theirs.txt")), QByteArray("theirs"));
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        EXPECT_EQ(localTree(), remoteTree());
        EXPECT_TRUE(quiet());
    }
}

// This computer's monotonic clock for the tests: held until moved on.
class HeldTicks : public platform::Clock {
public:
    std::int64_t ticks() const override { return m_ticks.load(); }
    void advance(std::chrono::milliseconds by) { m_ticks += by.count(); }

private:
    std::atomic<std::int64_t> m_ticks{platform::Clock().ticks()};
};

// Listings without a `Date` (a server without a clock): a folder is settled only by a
// second listing at least two seconds later on this computer's monotonic clock that
// still shows the same time. Until then it is listed at every sync; a time that moved
// between the two starts the wait again.
TEST_F(SyncChecks, WithoutADateAFolderIsSettledByASecondListingTwoSecondsLater)
{
    server.setDateClock({});
    HeldTicks clock;
    const platform::ScopedClock scoped(clock);
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteWrite(QStringLiteral("F/a.txt"), "a", t0);
    ASSERT_TRUE(syncOnce());
    ASSERT_EQ(localRead(QStringLiteral("F/a.txt")), QByteArray("a"));
    auto listedThen = [&] {
        server.clearRequests();
        EXPECT_TRUE(syncOnce());
        return listings();
    };
    // Listed once with its time: not settled by that, however often.
    EXPECT_EQ(listedThen(), 2);
    EXPECT_EQ(listedThen(), 2);
    clock.advance(1s);
    EXPECT_EQ(listedThen(), 2);
    // Another time then (a change online): the wait starts again from that listing.
    remoteWrite(QStringLiteral("F/b.txt"), "b", t0);
    clock.advance(2s);
    EXPECT_EQ(listedThen(), 2);
    EXPECT_EQ(localRead(QStringLiteral("F/b.txt")), QByteArray("b"));
    clock.advance(1500ms);
    EXPECT_EQ(listedThen(), 2);
    clock.advance(500ms);
    EXPECT_EQ(listedThen(), 2); // the second listing, two seconds on: settled by it
    EXPECT_EQ(listedThen(), 1);
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(localTree(), remoteTree());
}

// The local folders whose time this computer refuses to set (through the sync's
// refusal seam: root is not refused by modes): C, made here from online and set by
// its own comparison, and D, set by the folder-time walk of the download into it.
// No right (EPERM) is told once for each, the folders are synchronized all the same,
// and once the folders above them are settled (one sync a level) no folder above
// them is listed again: the sync folder alone at every quiet sync. Any other failure
// (EIO) is the machine's: told, and the batch ends there.
TEST_F(SyncChecks, AFolderWhoseTimeCannotBeSetIsToldOnceAndHoldsNoFolderAbove)
{
    for (const int error : {EPERM, EIO}) {
        SCOPED_TRACE(error);
        const QString top = error == EPERM ? QStringLiteral("P/") : QStringLiteral("E/");
        const QString c = top + QStringLiteral("C/");
        const QString d = top + QStringLiteral("D/");
        remoteWrite(d + QStringLiteral("d.txt"), "d", serviceTime(2029, 1, 1, 0, 0, 0));
        remoteMkdir(c.chopped(1));
        const QString refusedC = QDir::cleanPath(localPath(c));
        const QString refusedD = QDir::cleanPath(localPath(d));
        SyncLocal::SetWriteRefusalForTesting([&](int dirFd, const char* name, SyncLocal::Write what) {
            if (what != SyncLocal::Write::SetTime || *name != 0)
                return 0;
            const QString folder = QFileInfo(SyncLocal::DescriptorPath(dirFd)).symLinkTarget();
            return folder == refusedC || folder == refusedD ? error : 0;
        });
        const auto refusalEnd = qScopeGuard([] { SyncLocal::SetWriteRefusalForTesting({}); });
        steps.clear();
        ASSERT_TRUE(syncOnce());
        if (error == EIO) {
            EXPECT_FALSE(steps.failures().isEmpty());
            const QString reason = CTvnSyncAction::ReasonOf(EIO);
            EXPECT_TRUE(messages().contains(CoreStrings::Format(2515, {refusedC, reason}))
                        || messages().contains(CoreStrings::Format(2515, {refusedD, reason})))
                << shown();
            continue;
        }
        EXPECT_EQ(localRead(d + QStringLiteral("d.txt")), QByteArray("d"));
        EXPECT_EQ(localTree(), remoteTree());
        // Quiet syncs: the sync folder alone once the levels above are settled, and
        // from then on.
        int listed = 0;
        for (int sync = 0; sync < 4 && listed != 1; ++sync) {
            server.clearRequests();
            ASSERT_TRUE(syncOnce());
            listed = listings();
        }
        EXPECT_EQ(listed, 1);
        for (int sync = 0; sync < 2; ++sync) {
            server.clearRequests();
            ASSERT_TRUE(syncOnce());
            EXPECT_EQ(listings(), 1);
        }
        EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
        const QString reason = CTvnSyncAction::ReasonOf(EPERM);
        for (const QString& folder : {refusedC, refusedD})
            EXPECT_EQ(messages().count(CoreStrings::Format(2525, {folder, reason})), 1) << shown();
    }
}

} // namespace
