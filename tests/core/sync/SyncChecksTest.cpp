#include "SyncFixture.h"

#include "core/res/CoreStrings.h"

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

// A file deleted here and edited online, the sync killed (as a killed process
// leaves it) after any of its steps, among them the comparison that met the record
// that no longer holds: a later sync brings the online edit here.
TEST_F(SyncChecks, AKillAfterTheComparisonMetADateConflictLosesNoOnlineEdit)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    for (int killAt = 1; killAt <= 8; ++killAt) {
        SCOPED_TRACE("killed after step " + std::to_string(killAt));
        const QString f = QStringLiteral("a+b%1/").arg(killAt);
        const QString doc = f + QStringLiteral("r\u00e9sum\u00e9.doc");
        remoteWrite(doc, "v1", t0);
        remoteWrite(f + QStringLiteral("other.doc"), "other", t0);
        remoteWrite(f + QStringLiteral("in/inner.doc"), "inner", t0);
        ASSERT_GT(settle(), 0);
        localRemove(doc);
        remoteWrite(doc, "v2 online", t0.addSecs(126));
        remoteWrite(f + QStringLiteral("other.doc"), "other v2", t0.addSecs(127));
        remoteWrite(f + QStringLiteral("in/inner.doc"), "inner v2", t0.addSecs(128));
        int ran = 0;
        bool killed = false;
        manager.SetAfterStepForTesting([&](const CTvnSyncAction&) { return killed = ++ran == killAt; });
        steps.clear();
        ASSERT_TRUE(syncOnce());
        const QStringList killedSteps = steps.lines();
        manager.SetAfterStepForTesting(nullptr);
        if (!killed)
            break;
        steps.clear();
        ASSERT_TRUE(syncAsRestarted());
        EXPECT_EQ(localRead(doc), QByteArray("v2 online")) << "killed sync:\n" << killedSteps.join(u'\n').toStdString()
                                                           << "\nnext sync:\n" << steps.lines().join(u'\n').toStdString();
        EXPECT_EQ(localTree(), remoteTree());
    }
}

} // namespace
