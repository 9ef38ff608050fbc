#include "../SyncFixture.h"

#include "core/foundation/ReasonWords.h"
#include "core/foundation/SQLiteCom.h"
#include "core/res/CoreStrings.h"
#include "core/transfer/PartialFile.h"
#include "platform/CurlCommon.h"
#include "support/SessionLog.h"
#include "support/TestHelpers.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>

#include <QScopeGuard>
#include <QTemporaryDir>

using namespace synctest;

namespace {

// What the sync does with items the system refuses it: a refusal that belongs to one
// item (no right) leaves that item as it is and tells it once, and the rest of the
// batch goes on; a failure of the machine ends the batch, logged and told. The
// refusals come through the sync's open seam with a chosen errno (the tests run as
// root, whom modes do not stop).
class SyncRefusal : public SyncFixture {
protected:
    ~SyncRefusal() override
    {
        SyncLocal::SetOpenRefusalForTesting({});
        SyncLocal::SetStatRefusalForTesting({});
    }

    static QString reason(int error) { return CTvnSyncAction::ReasonOf(error); }

    // Every open of the folder `rel` fails with `error`.
    void refuseFolder(const QString& rel, int error)
    {
        const SyncLocal::Stat folder = SyncLocal::StatPath(localPath(rel));
        ASSERT_TRUE(folder.isDirectory);
        SyncLocal::SetOpenRefusalForTesting([folder, error](int dirFd, const char* name) {
            return SyncLocal::IsSameItem(SyncLocal::StatAt(dirFd, name), folder) ? error : 0;
        });
    }
    // The folder `rel` may be listed but not searched (as one of mode 0644): every
    // name in it is refused to stat.
    void refuseSearchIn(const QString& rel)
    {
        const SyncLocal::Stat unsearched = SyncLocal::StatPath(localPath(rel));
        ASSERT_TRUE(unsearched.isDirectory);
        SyncLocal::SetStatRefusalForTesting([unsearched](int dirFd, const char*) {
            return SyncLocal::IsSameItem(SyncLocal::StatOf(dirFd), unsearched) ? EACCES : 0;
        });
    }
    // Every open of a file in the folder `rel` whose name `which` takes fails with `error`.
    void refuseFilesIn(const QString& rel, int error, std::function<bool(const QByteArray& name)> which)
    {
        const SyncLocal::Stat folder = SyncLocal::StatPath(localPath(rel));
        ASSERT_TRUE(folder.isDirectory);
        SyncLocal::SetOpenRefusalForTesting([folder, error, which](int dirFd, const char* name) {
            return SyncLocal::IsSameItem(SyncLocal::StatOf(dirFd), folder) && which(QByteArray(name)) ? error : 0;
        });
    }
    // The sync cache records of the remote path below "/Sync/", as texts.
    QStringList records(const QString& rel)
    {
        CSQLiteRows rows;
        EXPECT_TRUE(CSQLiteCom::GetInstance()->SelectSyncCacheRecord(rows, QStringLiteral("/Sync/") + rel, title()));
        QStringList out;
        for (const CSQLiteRow& row : rows)
            out << row.value(QStringLiteral("modify_date")) + QLatin1Char(' ') + row.value(QStringLiteral("size_in_bytes"));
        return out;
    }
    bool localExists(const QString& rel) const { return SyncLocal::StatPath(localPath(rel)).exists; }
    bool remoteExists(const QString& rel) { return tree().exists(QStringLiteral("/Sync/") + rel); }

    // The root and the folders a, b, c and n synchronised, each holding old.txt.
    void syncFolders()
    {
        const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
        remoteWrite(QStringLiteral("old.txt"), "root", t0);
        for (const char* folder : {"a", "b", "c", "n"}) {
            remoteMkdir(QString::fromLatin1(folder));
            remoteWrite(QString::fromLatin1(folder) + QStringLiteral("/old.txt"), folder, t0);
        }
        // (Its last pass changed nothing with both sides the same: synced, and at rest.)
        const int passes = settle();
        ASSERT_GE(passes, 1);
        ASSERT_LE(passes, 6);
    }
    // New on each side in the root and in a, b and c: here.txt locally, there.txt online.
    void changeBothSides()
    {
        const QDateTime t1 = serviceTime(2029, 2, 1, 0, 0, 0);
        for (const QString& folder : {QString(), QStringLiteral("a/"), QStringLiteral("b/"), QStringLiteral("c/")}) {
            localWrite(folder + QStringLiteral("here.txt"), "here " + folder.toUtf8(), t1);
            remoteWrite(folder + QStringLiteral("there.txt"), "there " + folder.toUtf8(), t1);
        }
    }
    // The changes of changeBothSides made on the other side in `folder`.
    void expectSynced(const QString& folder)
    {
        EXPECT_EQ(remoteRead(folder + QStringLiteral("here.txt")), "here " + folder.toUtf8()) << folder.toStdString();
        EXPECT_EQ(localRead(folder + QStringLiteral("there.txt")), "there " + folder.toUtf8()) << folder.toStdString();
    }
};

struct RefusedFolder {
    const char* name;
    const char* about;
};

class SyncRefusedFolder : public SyncRefusal, public ::testing::WithParamInterface<RefusedFolder> {};

// A folder the system refuses (a changed one, one with no change, a new one never
// synced) is left as it is, its records as they were and nothing of it deleted on
// either side; every other folder's uploads and downloads run in the same batch,
// the user is told once, and once the folder opens again one sync brings it.
TEST_P(SyncRefusedFolder, IsLeftOverAndToldOnceWhileTheRestIsSynced)
{
    const QString refused = QString::fromLatin1(GetParam().name);
    syncFolders();
    const QDateTime t1 = serviceTime(2029, 2, 1, 0, 0, 0);
    localMkdir(QStringLiteral("new"));
    localWrite(QStringLiteral("new/mine.txt"), "mine", t1);
    changeBothSides();
    const QStringList recordsBefore = records(refused + QStringLiteral("/old.txt"));
    refuseFolder(refused, EACCES);

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    for (const QString& folder : {QString(), QStringLiteral("a/"), QStringLiteral("b/"), QStringLiteral("c/")})
        if (folder != refused + QLatin1Char('/'))
            expectSynced(folder);
    if (refused == QLatin1String("b")) {
        EXPECT_FALSE(remoteExists(QStringLiteral("b/here.txt")));
        EXPECT_FALSE(localExists(QStringLiteral("b/there.txt")));
    }
    // Nothing of it recorded or deleted.
    EXPECT_EQ(records(refused + QStringLiteral("/old.txt")), recordsBefore);
    EXPECT_EQ(remoteExists(refused + QStringLiteral("/")), refused != QLatin1String("new"));
    EXPECT_TRUE(localExists(refused + QString::fromLatin1(refused == QLatin1String("new") ? "/mine.txt" : "/old.txt")));
    if (refused != QLatin1String("new")) {
        EXPECT_EQ(remoteRead(refused + QStringLiteral("/old.txt")), GetParam().name);
    }
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(2514, {localPath(refused), reason(EACCES)})}) << shown();
    // Told: the folder view does not ask for this sync again.
    EXPECT_EQ(manager.LastSyncEnd(title()), CTvnSyncManager::SyncEnd::Told);

    // The same refusal at the next sync tells nothing new and changes nothing of it.
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages().size(), 1) << shown();
    EXPECT_EQ(records(refused + QStringLiteral("/old.txt")), recordsBefore);

    SyncLocal::SetOpenRefusalForTesting({});
    ASSERT_TRUE(syncOnce());
    if (refused == QLatin1String("b"))
        expectSynced(QStringLiteral("b/"));
    if (refused == QLatin1String("new")) {
        EXPECT_EQ(remoteRead(QStringLiteral("new/mine.txt")), "mine");
    }

    // Synchronized again, then refused again: news, told again (once).
    refuseFolder(refused, EACCES);
    ASSERT_TRUE(syncOnce());
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages(), QStringList(2, CoreStrings::Format(2514, {localPath(refused), reason(EACCES)}))) << shown();
}

INSTANTIATE_TEST_SUITE_P(Folders, SyncRefusedFolder,
                         ::testing::Values(RefusedFolder{"b", "changed on both sides"},
                                           RefusedFolder{"n", "without a change"},
                                           RefusedFolder{"new", "new, never synced"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Out of descriptors is the machine's failure: the batch ends there, the folder and
// the reason logged and told; nothing of the folder is recorded or deleted.
TEST_F(SyncRefusal, AFailureOfTheMachineEndsTheBatchLoggedAndTold)
{
    syncFolders();
    changeBothSides();
    const QStringList recordsBefore = records(QStringLiteral("b/old.txt"));
    const testsupport::ScopedSessionLog log(QStringLiteral("SyncMachineFailure"));
    refuseFolder(QStringLiteral("b"), EMFILE);

    ASSERT_TRUE(syncOnce());
    EXPECT_FALSE(steps.failures().isEmpty());
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(2515, {localPath(QStringLiteral("b")), reason(EMFILE)})}) << shown();
    bool logged = false;
    for (const QString& line : log.text().split(u'\n'))
        logged = logged || (line.contains(QLatin1String("ERROR")) && line.contains(localPath(QStringLiteral("b")))
                            && line.contains(reason(EMFILE)));
    EXPECT_TRUE(logged) << log.text().toStdString();
    EXPECT_EQ(records(QStringLiteral("b/old.txt")), recordsBefore);
    EXPECT_TRUE(remoteExists(QStringLiteral("b/old.txt")));
    EXPECT_TRUE(localExists(QStringLiteral("b/old.txt")));
    EXPECT_EQ(manager.LastSyncEnd(title()), CTvnSyncManager::SyncEnd::Told);
}

// The machine's failure met while a step copies the folders' times after its
// transfer (out of descriptors at the folder's open): the step fails with it, so
// the batch ends as the notice says; the next sync goes on from there.
TEST_F(SyncRefusal, AMachineFailureAtTheFolderTimesEndsTheBatchItTells)
{
    syncFolders();
    localWrite(QStringLiteral("b/here.txt"), "here b/", serviceTime(2029, 2, 1, 0, 0, 0));
    const SyncLocal::Stat b = SyncLocal::StatPath(localPath(QStringLiteral("b")));
    auto once = std::make_shared<std::atomic<bool>>(false);
    faults.afterUpload = [b, once](const QString& path) {
        if (!path.endsWith(QLatin1String("/b/here.txt")))
            return;
        // The next open of b fails: the time walk's, after the record is written.
        SyncLocal::SetOpenRefusalForTesting([b, once](int dirFd, const char* name) {
            return SyncLocal::IsSameItem(SyncLocal::StatAt(dirFd, name), b) && !once->exchange(true) ? EMFILE : 0;
        });
    };

    ASSERT_TRUE(syncOnce());
    faults.afterUpload = nullptr;
    EXPECT_TRUE(once->load());
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(2515, {localPath(QStringLiteral("b")), reason(EMFILE)})}) << shown();
    EXPECT_FALSE(steps.failures().isEmpty()) << "told that the sync stopped, so it stops";

    SyncLocal::SetOpenRefusalForTesting({});
    EXPECT_LE(settle(), 6);
    EXPECT_EQ(remoteRead(QStringLiteral("b/here.txt")), "here b/");
    EXPECT_EQ(messages().size(), 1) << shown();
}

struct CutListing {
    int error;
    const char* about;
};

class SyncCutListing : public SyncRefusal, public ::testing::WithParamInterface<CutListing> {
protected:
    ~SyncCutListing() override { SyncLocal::SetReadRefusalForTesting({}); }
};

// A folder whose listing the system cuts short after its first entry: nothing of it
// is read as gone or decided on that listing. No right (EACCES) leaves it over,
// told once, while the rest is synced; any other failure (EIO) is the machine's:
// the batch ends, the folder and the reason logged and told.
TEST_P(SyncCutListing, LeavesTheFolderAsItIsAndIsTold)
{
    const int error = GetParam().error;
    const bool itemsOwn = error == EACCES;
    syncFolders();
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    for (const char* name : {"b/one.txt", "b/two.txt", "b/three.txt"})
        remoteWrite(QString::fromLatin1(name), name, t0);
    ASSERT_LE(settle(), 6);
    changeBothSides();
    const QStringList recordsBefore = records(QStringLiteral("b/old.txt"));
    const testsupport::ScopedSessionLog log(QStringLiteral("SyncCutListing"));
    const SyncLocal::Stat b = SyncLocal::StatPath(localPath(QStringLiteral("b")));
    SyncLocal::SetReadRefusalForTesting([b, error](int dirFd) {
        return SyncLocal::IsSameItem(SyncLocal::StatOf(dirFd), b) ? error : 0;
    });

    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(steps.failures().isEmpty(), itemsOwn) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(itemsOwn ? 2514 : 2515, {localPath(QStringLiteral("b")), reason(error)})})
        << shown();
    bool logged = false;
    for (const QString& line : log.text().split(u'\n'))
        logged = logged || (line.contains(QLatin1String(itemsOwn ? "WARNING" : "ERROR"))
                            && line.contains(localPath(QStringLiteral("b"))) && line.contains(reason(error)));
    EXPECT_TRUE(logged) << log.text().toStdString();
    if (itemsOwn)
        for (const QString& folder : {QString(), QStringLiteral("a/"), QStringLiteral("c/")})
            expectSynced(folder);
    // Nothing of b is decided: no record changed, nothing deleted or sent on either side.
    EXPECT_EQ(records(QStringLiteral("b/old.txt")), recordsBefore);
    for (const char* name : {"b/old.txt", "b/one.txt", "b/two.txt", "b/three.txt"}) {
        EXPECT_TRUE(localExists(QString::fromLatin1(name))) << name;
        EXPECT_TRUE(remoteExists(QString::fromLatin1(name))) << name;
    }
    EXPECT_FALSE(remoteExists(QStringLiteral("b/here.txt")));
    EXPECT_FALSE(localExists(QStringLiteral("b/there.txt")));
    EXPECT_EQ(manager.LastSyncEnd(title()), CTvnSyncManager::SyncEnd::Told);

    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages().size(), 1) << shown();
    EXPECT_EQ(records(QStringLiteral("b/old.txt")), recordsBefore);

    SyncLocal::SetReadRefusalForTesting({});
    ASSERT_TRUE(syncOnce());
    for (const QString& folder : {QString(), QStringLiteral("a/"), QStringLiteral("b/"), QStringLiteral("c/")})
        expectSynced(folder);
    EXPECT_TRUE(remoteExists(QStringLiteral("b/old.txt")));
}

INSTANTIATE_TEST_SUITE_P(Listings, SyncCutListing,
                         ::testing::Values(CutListing{EACCES, "no right"}, CutListing{EIO, "an I/O error"}),
                         [](const auto& info) { return std::string(info.param.error == EACCES ? "EACCES" : "EIO"); });

struct UnsearchedFolder {
    const char* name; // "" for the sync folder itself
    const char* about;
};

class SyncUnsearchedFolder : public SyncRefusal, public ::testing::WithParamInterface<UnsearchedFolder> {};

// A folder that may be listed but not searched (every name in it refused to stat,
// as in a folder of mode 0644): what it holds is not known, so nothing of it is read
// as gone. One such folder among several changed ones, and the sync folder itself:
// nothing deleted on either side, the records as they were, the folder told once;
// the rest is synced; once searchable, one sync brings everything.
TEST_P(SyncUnsearchedFolder, IsLeftOverAndNothingBelowIsReadAsGone)
{
    const QString folder = QString::fromLatin1(GetParam().name);
    const bool root = folder.isEmpty();
    syncFolders();
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    for (const char* name : {"b/one.txt", "b/two.txt", "b/three.txt", "one.txt"})
        remoteWrite(QString::fromLatin1(name), name, t0);
    ASSERT_LE(settle(), 6);
    changeBothSides();
    const QStringList synced{QStringLiteral("old.txt"), QStringLiteral("one.txt"), QStringLiteral("a/old.txt"),
                             QStringLiteral("b/old.txt"), QStringLiteral("b/one.txt"), QStringLiteral("b/two.txt"),
                             QStringLiteral("b/three.txt"), QStringLiteral("c/old.txt"), QStringLiteral("n/old.txt")};
    std::map<QString, QStringList> recordsBefore;
    for (const QString& rel : synced)
        recordsBefore[rel] = records(rel);
    ASSERT_NO_FATAL_FAILURE(refuseSearchIn(folder));

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    const QString told = localPath(folder).chopped(1); // (named without its last '/')
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(2514, {told, reason(EACCES)})}) << shown();
    for (const QString& rel : synced) {
        EXPECT_TRUE(remoteExists(rel)) << rel.toStdString();
        EXPECT_TRUE(localExists(rel)) << rel.toStdString();
        if (rel.startsWith(folder)) {
            EXPECT_EQ(records(rel), recordsBefore[rel]) << rel.toStdString();
        }
    }
    if (!root)
        for (const QString& other : {QString(), QStringLiteral("a/"), QStringLiteral("c/")})
            expectSynced(other);
    EXPECT_FALSE(remoteExists(folder + QStringLiteral("here.txt")));

    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages().size(), 1) << shown();
    for (const QString& rel : synced)
        EXPECT_TRUE(remoteExists(rel)) << rel.toStdString();

    SyncLocal::SetStatRefusalForTesting({});
    ASSERT_TRUE(syncOnce());
    for (const QString& other : {QString(), QStringLiteral("a/"), QStringLiteral("b/"), QStringLiteral("c/")})
        expectSynced(other);
    for (const QString& rel : synced)
        EXPECT_TRUE(remoteExists(rel)) << rel.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Stats, SyncUnsearchedFolder,
                         ::testing::Values(UnsearchedFolder{"b/", "a folder among several changed ones"},
                                           UnsearchedFolder{"", "the sync folder"}),
                         [](const auto& info) { return std::string(*info.param.name ? "folder" : "root"); });

struct UnsearchedStep {
    const char* name;
    bool deletedOnline; // a synced folder deleted online (else a new folder here)
};

class SyncUnsearchedAtItsStep : public SyncRefusal, public ::testing::WithParamInterface<UnsearchedStep> {};

// A folder listed but not searched (mode 0644) met by the step that would delete
// it here (deleted online) or make it online (new here, never synced): it is one
// refused item, however many entries it holds: told once, nothing of it removed,
// made online or recorded, while the rest is synced; once searchable, one sync
// brings it.
TEST_P(SyncUnsearchedAtItsStep, IsOneItemToldOnceAndNothingOfItChanges)
{
    const bool deletedOnline = GetParam().deletedOnline;
    const QString folder = deletedOnline ? QStringLiteral("n") : QStringLiteral("new");
    syncFolders();
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    const QStringList names{QStringLiteral("one.txt"), QStringLiteral("two.txt"), QStringLiteral("three.txt"),
                            QStringLiteral("four.txt")};
    for (const QString& name : names) {
        if (deletedOnline)
            remoteWrite(folder + QLatin1Char('/') + name, name.toUtf8(), t0);
        else
            localWrite(folder + QLatin1Char('/') + name, name.toUtf8(), t0);
    }
    if (deletedOnline) {
        ASSERT_LE(settle(), 6);
        remoteRemove(folder);
    }
    changeBothSides();
    const QStringList recordsBefore = records(folder + QStringLiteral("/one.txt"));
    ASSERT_NO_FATAL_FAILURE(refuseSearchIn(folder));

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(2514, {localPath(folder), reason(EACCES)})}) << shown();
    for (const QString& other : {QString(), QStringLiteral("a/"), QStringLiteral("b/"), QStringLiteral("c/")})
        expectSynced(other);
    for (const QString& name : names)
        EXPECT_TRUE(localExists(folder + QLatin1Char('/') + name)) << name.toStdString();
    EXPECT_FALSE(remoteExists(folder));
    EXPECT_EQ(records(folder + QLatin1Char('/')).isEmpty(), !deletedOnline);
    EXPECT_EQ(records(folder + QStringLiteral("/one.txt")), recordsBefore);

    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages().size(), 1) << shown();
    EXPECT_FALSE(remoteExists(folder));
    EXPECT_EQ(records(folder + QStringLiteral("/one.txt")), recordsBefore);

    SyncLocal::SetStatRefusalForTesting({});
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localExists(folder), !deletedOnline);
    EXPECT_EQ(remoteRead(folder + QStringLiteral("/one.txt")), deletedOnline ? QByteArray() : QByteArray("one.txt"));
}

INSTANTIATE_TEST_SUITE_P(Steps, SyncUnsearchedAtItsStep,
                         ::testing::Values(UnsearchedStep{"DeletedOnline", true}, UnsearchedStep{"NewHere", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A write of a step the system refuses with no right: what the step meets.
enum class Refused {
    DeleteFile,   // an online delete of a file: its unlinkat
    DeleteFolder, // an online delete of a folder: the unlinkat of a file in it
    DeleteListing, // an online delete of a folder whose listing is cut short
    Download,     // the rename of a download into its place
    DownloadTime, // the time set on a download
    ConflictCopy, // the rename of a changed local file to its conflict copy
    OverAChange,  // the rename of a download into the place of a changed file, moved aside
    KeepRemote,   // the rename of the remote content to its conflict copy before an upload
    FolderInPlace, // a folder made in a downloaded file's place meanwhile
    FolderInPlaceOfUpload, // a folder put in a changed synced file's place before its upload
};

struct RefusedWrite {
    const char* name;
    Refused what;
    const char* told; // the item told
    int error = EACCES; // what the system answers: no right, or a name it cannot hold
};

class SyncRefusedWrite : public SyncRefusal, public ::testing::WithParamInterface<RefusedWrite> {
protected:
    ~SyncRefusedWrite() override
    {
        SyncLocal::SetWriteRefusalForTesting({});
        SyncLocal::SetReadRefusalForTesting({});
        faults.afterDownload = nullptr;
    }
    // Every write of the kinds `writes` (removals and renames unless told) of a name
    // `which` takes in the folder `rel` fails with the row's error.
    void refuseWritesIn(const QString& rel, std::function<bool(const QByteArray& name)> which,
                        QList<SyncLocal::Write> writes = {SyncLocal::Write::Remove, SyncLocal::Write::Rename})
    {
        const SyncLocal::Stat folder = SyncLocal::StatPath(localPath(rel));
        ASSERT_TRUE(folder.isDirectory);
        const int error = GetParam().error;
        SyncLocal::SetWriteRefusalForTesting([folder, which, writes, error](int dirFd, const char* name, SyncLocal::Write what) {
            return writes.contains(what) && SyncLocal::IsSameItem(SyncLocal::StatOf(dirFd), folder) && which(QByteArray(name))
                       ? error
                       : 0;
        });
    }
};

// A step whose own write the system refuses (a folder of mode 0555, say) leaves its
// item as it is, its record kept and nothing staged left, told once with the item
// and the reason; the other folders are synced in the same batch, a second sync
// tells nothing new, and once the write may be made one sync makes it.
TEST_P(SyncRefusedWrite, LeavesTheItemOverToldOnceWhileTheRestIsSynced)
{
    const Refused what = GetParam().what;
    syncFolders();
    if (what == Refused::DeleteListing)
        remoteWrite(QStringLiteral("n/more.txt"), "more", serviceTime(2029, 1, 1, 0, 0, 0));
    ASSERT_LE(settle(), 6);
    changeBothSides();
    const QDateTime t2 = serviceTime(2029, 3, 1, 0, 0, 0);
    QString kept; // the local item the refusal keeps
    switch (what) {
    case Refused::DeleteFile:
        remoteRemove(QStringLiteral("b/old.txt"));
        kept = QStringLiteral("b/old.txt");
        refuseWritesIn(QStringLiteral("b"), [](const QByteArray& name) { return name == "old.txt"; });
        break;
    case Refused::DeleteFolder:
    case Refused::DeleteListing: {
        remoteRemove(QStringLiteral("n"));
        if (what == Refused::DeleteFolder) {
            kept = QStringLiteral("n/old.txt");
            refuseWritesIn(QStringLiteral("n"), [](const QByteArray& name) { return name == "old.txt"; });
            break;
        }
        const SyncLocal::Stat n = SyncLocal::StatPath(localPath(QStringLiteral("n")));
        SyncLocal::SetReadRefusalForTesting([n](int dirFd) {
            return SyncLocal::IsSameItem(SyncLocal::StatOf(dirFd), n) ? EACCES : 0;
        });
        break;
    }
    case Refused::Download:
    case Refused::DownloadTime:
        refuseWritesIn(QStringLiteral("a"), [](const QByteArray& name) { return name.endsWith(".velmora-part"); },
                       {what == Refused::Download ? SyncLocal::Write::Rename : SyncLocal::Write::SetTime});
        break;
    case Refused::ConflictCopy:
    case Refused::OverAChange:
    case Refused::KeepRemote: {
        // (Kept online: the local change is the later one.)
        const bool keepRemote = what == Refused::KeepRemote;
        localWrite(QStringLiteral("b/old.txt"), "mine", keepRemote ? t2 : serviceTime(2029, 2, 1, 0, 0, 0));
        remoteWrite(QStringLiteral("b/old.txt"), "theirs", keepRemote ? serviceTime(2029, 2, 1, 0, 0, 0) : t2);
        kept = QStringLiteral("b/old.txt");
        const QByteArray staged = QFile::encodeName(QFileInfo(SyncLocal::StagedPathFor(localPath(kept))).fileName());
        refuseWritesIn(QStringLiteral("b"), [what, staged](const QByteArray& name) {
            return name == (what == Refused::ConflictCopy ? QByteArray("old.txt") : staged);
        }, {SyncLocal::Write::Rename});
        break;
    }
    case Refused::FolderInPlace:
        faults.afterDownload = [this](const QString& path) {
            if (path.endsWith(QLatin1String("/a/there.txt")))
                QDir().mkdir(localPath(QStringLiteral("a/there.txt")));
        };
        break;
    case Refused::FolderInPlaceOfUpload: {
        // As its upload opens it, after the comparison.
        localWrite(QStringLiteral("a/old.txt"), "changed", t2);
        const SyncLocal::Stat a = SyncLocal::StatPath(localPath(QStringLiteral("a")));
        SyncLocal::SetOpenRefusalForTesting([a](int dirFd, const char* name) {
            if (std::strcmp(name, "old.txt") == 0 && SyncLocal::IsSameItem(SyncLocal::StatOf(dirFd), a)
                && !SyncLocal::StatAt(dirFd, name).isDirectory) {
                EXPECT_EQ(::unlinkat(dirFd, name, 0), 0);
                EXPECT_EQ(::mkdirat(dirFd, name, 0755), 0);
            }
            return 0;
        });
        break;
    }
    }
    const QStringList inPlaceRecord = records(QStringLiteral("a/old.txt"));
    const QByteArray keptBytes = kept.isEmpty() ? QByteArray() : localRead(kept);
    const QStringList keptRecord = kept.isEmpty() ? QStringList() : records(kept);

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    const QString item = localPath(QString::fromLatin1(GetParam().told));
    const bool folderInPlace = what == Refused::FolderInPlace || what == Refused::FolderInPlaceOfUpload;
    const int error = GetParam().error;
    const QString notice = folderInPlace ? CoreStrings::text(2511).replace(QLatin1String("%s"), item)
                                         : CoreStrings::Format(error == ENAMETOOLONG ? 2518 : 2514, {item, reason(error)});
    EXPECT_EQ(messages(), QStringList{notice}) << shown();
    for (const QString& folder : {QString(), QStringLiteral("b/"), QStringLiteral("c/")})
        expectSynced(folder);
    EXPECT_EQ(remoteRead(QStringLiteral("a/here.txt")), "here a/");
    if (!kept.isEmpty()) {
        EXPECT_EQ(localRead(kept), keptBytes);
        EXPECT_EQ(records(kept), keptRecord);
    }
    if (what == Refused::Download || what == Refused::DownloadTime) {
        EXPECT_FALSE(localExists(QStringLiteral("a/there.txt")));
        EXPECT_TRUE(records(QStringLiteral("a/there.txt")).isEmpty());
    } else if (what != Refused::FolderInPlace) {
        expectSynced(QStringLiteral("a/"));
    }
    if (what == Refused::DeleteListing) {
        EXPECT_TRUE(localExists(QStringLiteral("n")));
    }
    if (what == Refused::FolderInPlace) {
        EXPECT_TRUE(SyncLocal::StatPath(localPath(QStringLiteral("a/there.txt"))).isDirectory);
        EXPECT_TRUE(records(QStringLiteral("a/there.txt")).isEmpty());
    }
    if (what == Refused::FolderInPlaceOfUpload) {
        EXPECT_TRUE(SyncLocal::StatPath(localPath(QStringLiteral("a/old.txt"))).isDirectory);
        EXPECT_EQ(remoteRead(QStringLiteral("a/old.txt")), "a");
        EXPECT_EQ(records(QStringLiteral("a/old.txt")), inPlaceRecord);
    }
    if (what == Refused::ConflictCopy || what == Refused::OverAChange || what == Refused::KeepRemote) {
        EXPECT_EQ(remoteRead(QStringLiteral("b/old.txt")), "theirs");
    }
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();

    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages().size(), 1) << shown();
    if (!kept.isEmpty()) {
        EXPECT_EQ(records(kept), keptRecord);
    }
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();

    if (folderInPlace)
        return; // (the user's own folder: it stays until the user moves it)
    SyncLocal::SetWriteRefusalForTesting({});
    SyncLocal::SetReadRefusalForTesting({});
    ASSERT_TRUE(syncOnce());
    switch (what) {
    case Refused::DeleteFile:
        EXPECT_FALSE(localExists(QStringLiteral("b/old.txt")));
        break;
    case Refused::DeleteFolder:
    case Refused::DeleteListing:
        EXPECT_FALSE(localExists(QStringLiteral("n")));
        break;
    case Refused::Download:
    case Refused::DownloadTime:
        expectSynced(QStringLiteral("a/"));
        break;
    case Refused::ConflictCopy:
    case Refused::OverAChange:
        EXPECT_EQ(localRead(QStringLiteral("b/old.txt")), "theirs");
        break;
    case Refused::KeepRemote:
        EXPECT_EQ(remoteRead(QStringLiteral("b/old.txt")), "mine");
        break;
    case Refused::FolderInPlace:
    case Refused::FolderInPlaceOfUpload:
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Writes, SyncRefusedWrite,
                         ::testing::Values(RefusedWrite{"DeleteFile", Refused::DeleteFile, "b/old.txt"},
                                           RefusedWrite{"DeleteFolder", Refused::DeleteFolder, "n/old.txt"},
                                           RefusedWrite{"DeleteListing", Refused::DeleteListing, "n"},
                                           RefusedWrite{"Download", Refused::Download, "a/there.txt"},
                                           RefusedWrite{"DownloadTime", Refused::DownloadTime, "a/there.txt"},
                                           RefusedWrite{"ConflictCopy", Refused::ConflictCopy, "b/old.txt"},
                                           RefusedWrite{"OverAChange", Refused::OverAChange, "b/old.txt"},
                                           RefusedWrite{"KeepRemote", Refused::KeepRemote, "b/old.txt"},
                                           // (a file system whose names hold fewer bytes than the copy's)
                                           RefusedWrite{"ConflictCopyNameTooLong", Refused::ConflictCopy, "b/old.txt", ENAMETOOLONG},
                                           RefusedWrite{"KeepRemoteNameTooLong", Refused::KeepRemote, "b/old.txt", ENAMETOOLONG},
                                           RefusedWrite{"FolderInPlace", Refused::FolderInPlace, "a/there.txt"},
                                           RefusedWrite{"FolderInPlaceOfUpload", Refused::FolderInPlaceOfUpload, "a/old.txt"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A download whose last rename, the transfer's own, is refused (a folder that takes
// new files but no renames: append-only, or a file system that refuses renames):
// the transfer keeps the reason, so the file is left over, told once with it, and
// the batch goes on. Nothing staged is left; a staged file that cannot be removed
// is logged.
TEST_F(SyncRefusal, ADownloadWhoseTransferCannotRenameIsLeftOverToldOnce)
{
    ITvnSyncTransfer::SetFactory(nullptr);
    syncFolders();
    changeBothSides();
    const QByteArray staged = QFile::encodeName(QFileInfo(SyncLocal::StagedPathFor(localPath(QStringLiteral("a/there.txt")))).fileName());
    const SyncLocal::Stat a = SyncLocal::StatPath(localPath(QStringLiteral("a")));
    PartialFile::SetCommitRefusalForTesting([staged, a](const QString& destination) {
        const QFileInfo info(destination);
        const bool inA = SyncLocal::IsSameItem(SyncLocal::StatPath(info.path() + QStringLiteral("/.")), a);
        return inA && QFile::encodeName(info.fileName()) == staged ? EPERM : 0;
    });
    const auto commitsAgain = qScopeGuard([] { PartialFile::SetCommitRefusalForTesting({}); });
    // At first the staged file cannot be removed either.
    SyncLocal::SetWriteRefusalForTesting([a, staged](int dirFd, const char* name, SyncLocal::Write what) {
        return what == SyncLocal::Write::Remove && staged == name && SyncLocal::IsSameItem(SyncLocal::StatOf(dirFd), a) ? EACCES : 0;
    });
    const testsupport::ScopedSessionLog log(QStringLiteral("SyncTransferRenameRefused"));

    ASSERT_TRUE(syncOnce());
    SyncLocal::SetWriteRefusalForTesting({});
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    const QString file = localPath(QStringLiteral("a/there.txt"));
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(2514, {file, reason(EPERM)})}) << shown();
    for (const QString& folder : {QString(), QStringLiteral("b/"), QStringLiteral("c/")})
        expectSynced(folder);
    EXPECT_EQ(remoteRead(QStringLiteral("a/here.txt")), "here a/");
    EXPECT_FALSE(localExists(QStringLiteral("a/there.txt")));
    EXPECT_TRUE(records(QStringLiteral("a/there.txt")).isEmpty());
    const QString stagedPath = localPath(QStringLiteral("a/")) + QFile::decodeName(staged);
    EXPECT_EQ(partialsLeft(), QStringList{stagedPath});
    bool logged = false;
    for (const QString& line : log.text().split(u'\n'))
        logged = logged || (line.contains(QLatin1String("ERROR")) && line.contains(stagedPath) && line.contains(reason(EACCES)));
    EXPECT_TRUE(logged) << log.text().toStdString();

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(messages().size(), 1) << shown();
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();

    PartialFile::SetCommitRefusalForTesting({});
    ASSERT_TRUE(syncOnce());
    expectSynced(QStringLiteral("a/"));
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();
}

// A download over a changed local file whose new file cannot take its place, and
// the local file, moved aside, cannot go back to its name: the user is told where
// the file is now, and the name is not read as deleted here: the next sync brings
// both, nothing is deleted online.
TEST_F(SyncRefusal, ALocalFileThatCannotGoBackToItsNameIsToldWhereItIs)
{
    syncFolders();
    localWrite(QStringLiteral("b/old.txt"), "mine", serviceTime(2029, 2, 1, 0, 0, 0));
    remoteWrite(QStringLiteral("b/old.txt"), "theirs", serviceTime(2029, 3, 1, 0, 0, 0));
    const QByteArray staged = QFile::encodeName(QFileInfo(SyncLocal::StagedPathFor(localPath(QStringLiteral("b/old.txt")))).fileName());
    const SyncLocal::Stat b = SyncLocal::StatPath(localPath(QStringLiteral("b")));
    // The new file and the moved file stay where they are; old.txt itself moves aside.
    SyncLocal::SetWriteRefusalForTesting([b, staged](int dirFd, const char* name, SyncLocal::Write what) {
        const QByteArray n(name);
        return what == SyncLocal::Write::Rename && (n == staged || n.startsWith("old (")) && SyncLocal::IsSameItem(SyncLocal::StatOf(dirFd), b)
                   ? EACCES
                   : 0;
    });

    ASSERT_TRUE(syncOnce());
    SyncLocal::SetWriteRefusalForTesting({});
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    const QStringList copies = QDir(localPath(QStringLiteral("b"))).entryList({QStringLiteral("old (*")}, QDir::Files);
    ASSERT_EQ(copies.size(), 1) << copies.join(u' ').toStdString();
    const QString copy = localPath(QStringLiteral("b/")) + copies.first();
    EXPECT_EQ(localRead(QStringLiteral("b/") + copies.first()), "mine");
    EXPECT_FALSE(localExists(QStringLiteral("b/old.txt")));
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(2517, {localPath(QStringLiteral("b/old.txt")), reason(EACCES), copy})})
        << shown();
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();

    ASSERT_LE(settle(), 6);
    EXPECT_EQ(localRead(QStringLiteral("b/old.txt")), "theirs");
    EXPECT_EQ(remoteRead(QStringLiteral("b/old.txt")), "theirs");
    EXPECT_EQ(remoteRead(QStringLiteral("b/") + copies.first()), "mine");
    EXPECT_EQ(messages().size(), 1) << shown();
}

// A download the transfer cannot write part-way (a local write error, its reason
// unknown): the machine's failure. The batch ends, the file is logged and told once,
// nothing of what was written stays, and nothing is recorded.
TEST_F(SyncRefusal, ADownloadThatCannotBeWrittenEndsTheBatchToldAndLeavesNothing)
{
    syncFolders();
    remoteWrite(QStringLiteral("b/there.txt"), "there b/", serviceTime(2029, 2, 1, 0, 0, 0));
    const testsupport::ScopedSessionLog log(QStringLiteral("SyncDownloadNotWritten"));
    faults.download = TransferFaults::Download::WriteFails;

    ASSERT_TRUE(syncOnce());
    EXPECT_FALSE(steps.failures().isEmpty());
    const QString file = localPath(QStringLiteral("b/there.txt"));
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(2515, {file, CoreStrings::text(2516)})}) << shown();
    bool logged = false;
    for (const QString& line : log.text().split(u'\n'))
        logged = logged || (line.contains(QLatin1String("ERROR")) && line.contains(file));
    EXPECT_TRUE(logged) << log.text().toStdString();
    EXPECT_FALSE(localExists(QStringLiteral("b/there.txt")));
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();
    EXPECT_TRUE(records(QStringLiteral("b/there.txt")).isEmpty());
    EXPECT_EQ(manager.LastSyncEnd(title()), CTvnSyncManager::SyncEnd::Told);

    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages().size(), 1) << shown();

    faults.download = TransferFaults::Download::None;
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localRead(QStringLiteral("b/there.txt")), "there b/");
}

enum class Transferred { Download, Upload, Create };

struct OutOfDescriptors {
    const char* name;
    Transferred what;
    bool overTheWire; // the transfer and Disk back ends (else the transfer double)
    bool atTheCaFile = false; // over the wire: the trust anchors' file is refused, not the socket
};

class SyncOutOfDescriptors : public SyncRefusal, public ::testing::WithParamInterface<OutOfDescriptors> {
protected:
    ~SyncOutOfDescriptors() override
    {
        platform::setSocketRefusalForTesting({});
        platform::setCaFileRefusalForTesting({});
    }
};

// Out of descriptors at an online create, a download or an upload: the back end
// can open no socket (or file) and tells it as a network failure, and its
// descriptors are free again by the time the step looks. The errno the back end
// kept says why: the batch ends there, the item and the reason logged and told
// once; nothing is left or recorded. Over the wire the sockets of the steps in the
// folder are refused, or their opening of the trust anchors' file (a descriptor
// limit would starve this process's fake service too); the double fails as the
// back end does.
TEST_P(SyncOutOfDescriptors, AtAnOnlineChangeEndsTheBatchLoggedAndTold)
{
    const Transferred what = GetParam().what;
    if (GetParam().overTheWire)
        ITvnSyncTransfer::SetFactory(nullptr);
    syncFolders();
    const QString rel = what == Transferred::Upload ? QStringLiteral("b/here.txt")
                        : what == Transferred::Download ? QStringLiteral("b/there.txt")
                                                        : QStringLiteral("b/made");
    if (what == Transferred::Upload)
        localWrite(rel, "here b/", serviceTime(2029, 2, 1, 0, 0, 0));
    else if (what == Transferred::Download)
        remoteWrite(rel, "there b/", serviceTime(2029, 2, 1, 0, 0, 0));
    else
        localMkdir(rel);
    const testsupport::ScopedSessionLog log(QStringLiteral("SyncOutOfDescriptors"));
    if (GetParam().overTheWire) {
        // From the listing of b on, the sockets of everything but listings.
        auto listing = std::make_shared<std::atomic<bool>>(false);
        auto armed = std::make_shared<std::atomic<bool>>(false);
        auto watch = std::make_shared<WatchedLister::Watch>();
        watch->instead = [listing](const QString&) -> std::optional<int> {
            listing->store(true);
            return std::nullopt;
        };
        watch->seen = [listing, armed](const QString& path, int) {
            listing->store(false);
            if (path == QLatin1String("/Sync/b/"))
                armed->store(true);
        };
        watchListings(watch);
        const auto refuse = [listing, armed](auto...) { return armed->load() && !listing->load() ? EMFILE : 0; };
        if (GetParam().atTheCaFile)
            platform::setCaFileRefusalForTesting(refuse);
        else
            platform::setSocketRefusalForTesting(refuse);
    } else {
        faults.localError = EMFILE;
        if (what == Transferred::Upload)
            faults.uploadFails = -4; // (a connection that could not be made)
        else
            faults.download = TransferFaults::Download::Fail;
    }

    ASSERT_TRUE(syncOnce());
    EXPECT_FALSE(steps.failures().isEmpty());
    const QString path = localPath(rel);
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(2515, {path, reason(EMFILE)})}) << shown();
    bool logged = false;
    for (const QString& line : log.text().split(u'\n'))
        logged = logged || (line.contains(QLatin1String("ERROR")) && line.contains(path) && line.contains(reason(EMFILE)));
    EXPECT_TRUE(logged) << log.text().toStdString();
    EXPECT_EQ(localExists(rel), what != Transferred::Download);
    EXPECT_FALSE(remoteExists(rel) && what != Transferred::Download);
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();
    EXPECT_TRUE(records(rel).isEmpty());
    EXPECT_TRUE(records(rel + QLatin1Char('/')).isEmpty());

    platform::setSocketRefusalForTesting({});
    platform::setCaFileRefusalForTesting({});
    faults.localError = 0;
    faults.uploadFails = 0;
    faults.download = TransferFaults::Download::None;
    ASSERT_TRUE(syncOnce());
    if (what == Transferred::Create)
        EXPECT_TRUE(tree().isFolder(QStringLiteral("/Sync/") + rel));
    else
        EXPECT_EQ(what == Transferred::Upload ? remoteRead(rel) : localRead(rel),
                  what == Transferred::Upload ? "here b/" : "there b/");
}

INSTANTIATE_TEST_SUITE_P(Transfers, SyncOutOfDescriptors,
                         ::testing::Values(OutOfDescriptors{"Download", Transferred::Download, false},
                                           OutOfDescriptors{"Upload", Transferred::Upload, false},
                                           OutOfDescriptors{"DownloadOverTheWire", Transferred::Download, true},
                                           OutOfDescriptors{"UploadOverTheWire", Transferred::Upload, true},
                                           OutOfDescriptors{"CreateOverTheWire", Transferred::Create, true},
                                           OutOfDescriptors{"DownloadAtTheCaFile", Transferred::Download, true, true},
                                           OutOfDescriptors{"UploadAtTheCaFile", Transferred::Upload, true, true},
                                           OutOfDescriptors{"CreateAtTheCaFile", Transferred::Create, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Checked { SyncFolderCheck, RootListing, NewFileCheck, RecordedFileCheck, RemoteDeleteCheck, RemoteFolderDeleteCheck };

struct OutOfDescriptorsAtACheck {
    const char* name;
    Checked where;
    platform::LocalOpen open; // the request's local open that gets no descriptor
};

class SyncOutOfDescriptorsAtACheck : public SyncRefusal, public ::testing::WithParamInterface<OutOfDescriptorsAtACheck> {
protected:
    ~SyncOutOfDescriptorsAtACheck() override { platform::setSocketRefusalForTesting({}); }
};

// Out of descriptors at a request the sync makes to decide, not to change: the
// sync folder's check that it is there online, the root's listing, a file's
// upload check and an online delete's (a property request of the path), a
// folder's online delete check (a listing of it). Whichever of the request's local
// opens runs out (the name look-up's, which a remembered address skips, is met by
// the request layer's own test), the batch ends there, the reason told once and logged;
// nothing is synced or recorded in the batch, and the next sync syncs all.
TEST_P(SyncOutOfDescriptorsAtACheck, EndsTheBatchToldWithItsReason)
{
    // (One step in flight: the request refused is the batch's last; with several, the
    // others in flight meet the same and are told each as itself.)
    const testsupport::ScopedEnvVar oneAtATime("VELMORA_SYNC_TRANSFERS", QByteArray("1"));
    const OutOfDescriptorsAtACheck& row = GetParam();
    ITvnSyncTransfer::SetFactory(nullptr);
    syncFolders();
    if (row.where == Checked::RemoteFolderDeleteCheck) {
        remoteMkdir(QStringLiteral("b/gone"));
        remoteWrite(QStringLiteral("b/gone/old.txt"), "gone", serviceTime(2029, 1, 1, 0, 0, 0));
        ASSERT_LE(settle(), 6);
        localRemove(QStringLiteral("b/gone"));
    }
    const QDateTime t1 = serviceTime(2029, 2, 1, 0, 0, 0);
    // (The sync folder's check is the batch's first request: it alone is refused,
    // not a create after it.)
    const bool once = row.where == Checked::SyncFolderCheck;
    const bool atTheRoot = once || row.where == Checked::RootListing;
    const QString rel = atTheRoot                                       ? QString()
                        : row.where == Checked::NewFileCheck            ? QStringLiteral("b/here.txt")
                        : row.where == Checked::RemoteFolderDeleteCheck ? QStringLiteral("b/gone")
                                                                        : QStringLiteral("b/old.txt");
    localWrite(QStringLiteral("b/here.txt"), "here b/", t1);
    if (row.where == Checked::RecordedFileCheck)
        localWrite(QStringLiteral("b/old.txt"), "changed", t1);
    if (row.where == Checked::RemoteDeleteCheck)
        localRemove(QStringLiteral("b/old.txt"));
    remoteWrite(QStringLiteral("there.txt"), "there", t1);
    const QStringList oldRecord = records(QStringLiteral("b/old.txt"));
    const testsupport::ScopedSessionLog log(QStringLiteral("SyncOutOfDescriptorsAtACheck"));
    // Armed from the start for the sync folder's check, at the root's listing, or
    // once b is listed (its steps' checks come next).
    auto armed = std::make_shared<std::atomic<bool>>(once);
    auto watch = std::make_shared<WatchedLister::Watch>();
    watch->instead = [armed, listing = row.where == Checked::RootListing](const QString& path) -> std::optional<int> {
        if (listing && path == QLatin1String("/Sync/"))
            armed->store(true);
        return std::nullopt;
    };
    watch->seen = [armed, atTheRoot](const QString& path, int) {
        if (path == QLatin1String("/Sync/"))
            armed->store(false);
        if (!atTheRoot && path == QLatin1String("/Sync/b/"))
            armed->store(true);
    };
    watchListings(watch);
    platform::setSocketRefusalForTesting([armed, once, refused = row.open](platform::LocalOpen open) {
        return open == refused && (once ? armed->exchange(false) : armed->load()) ? EMFILE : 0;
    });

    ASSERT_TRUE(syncOnce());
    platform::setSocketRefusalForTesting({});
    const QString path = QDir::cleanPath(localPath(rel)); // (the root without its '/')
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(2515, {path, reason(EMFILE)})}) << shown();
    bool logged = false;
    for (const QString& line : log.text().split(u'\n'))
        logged = logged || (line.contains(QLatin1String("ERROR")) && line.contains(path) && line.contains(reason(EMFILE)));
    EXPECT_TRUE(logged) << log.text().toStdString();
    EXPECT_EQ(manager.LastSyncEnd(title()), CTvnSyncManager::SyncEnd::Told);
    EXPECT_FALSE(remoteExists(QStringLiteral("b/here.txt")));
    EXPECT_EQ(remoteRead(QStringLiteral("b/old.txt")), "b");
    EXPECT_EQ(records(QStringLiteral("b/old.txt")), oldRecord);
    EXPECT_TRUE(records(QStringLiteral("b/here.txt")).isEmpty());
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();

    armed->store(false);
    ASSERT_LE(settle(), 6);
    EXPECT_EQ(remoteRead(QStringLiteral("b/here.txt")), "here b/");
    EXPECT_EQ(localRead(QStringLiteral("there.txt")), "there");
    if (row.where == Checked::RemoteFolderDeleteCheck) {
        EXPECT_FALSE(remoteExists(QStringLiteral("b/gone/old.txt")));
    }
    if (row.where == Checked::RemoteDeleteCheck)
        EXPECT_FALSE(remoteExists(QStringLiteral("b/old.txt")));
    else
        EXPECT_EQ(remoteRead(QStringLiteral("b/old.txt")), row.where == Checked::RecordedFileCheck ? "changed" : "b");
    EXPECT_EQ(messages().size(), 1) << shown();
}

INSTANTIATE_TEST_SUITE_P(
    Checks, SyncOutOfDescriptorsAtACheck,
    ::testing::Values(OutOfDescriptorsAtACheck{"SyncFolderCheckAtTheSocket", Checked::SyncFolderCheck, platform::LocalOpen::Socket},
                      OutOfDescriptorsAtACheck{"RootListingAtTheWakeUpPair", Checked::RootListing, platform::LocalOpen::WakeUpPair},
                      OutOfDescriptorsAtACheck{"RootListingAtTheSocket", Checked::RootListing, platform::LocalOpen::Socket},
                      OutOfDescriptorsAtACheck{"NewFileCheckAtTheWakeUpPair", Checked::NewFileCheck, platform::LocalOpen::WakeUpPair},
                      OutOfDescriptorsAtACheck{"NewFileCheckAtTheSocket", Checked::NewFileCheck, platform::LocalOpen::Socket},
                      OutOfDescriptorsAtACheck{"RecordedFileCheckAtTheSocket", Checked::RecordedFileCheck, platform::LocalOpen::Socket},
                      OutOfDescriptorsAtACheck{"RemoteDeleteCheckAtTheSocket", Checked::RemoteDeleteCheck, platform::LocalOpen::Socket},
                      OutOfDescriptorsAtACheck{"RemoteFolderDeleteCheckAtTheSocket", Checked::RemoteFolderDeleteCheck, platform::LocalOpen::Socket}),
    [](const auto& info) { return std::string(info.param.name); });

// A download whose folder refuses the new file, and uploads of files that cannot be
// read (one new, one synced before and changed): each left over and told once with
// its reason, the rest synced in the same batch.
TEST_F(SyncRefusal, TransfersThatCannotWriteOrReadTheirFileAreLeftOverAndToldOnce)
{
    syncFolders();
    const QDateTime t1 = serviceTime(2029, 2, 1, 0, 0, 0);
    localWrite(QStringLiteral("b/new.txt"), "new", t1);
    localWrite(QStringLiteral("b/old.txt"), "changed", t1);
    changeBothSides();
    const QStringList oldRecord = records(QStringLiteral("b/old.txt"));
    const auto aFolder = SyncLocal::StatPath(localPath(QStringLiteral("a")));
    const auto bFolder = SyncLocal::StatPath(localPath(QStringLiteral("b")));
    // a takes no new file; b's new.txt and old.txt cannot be read.
    SyncLocal::SetOpenRefusalForTesting([aFolder, bFolder](int dirFd, const char* name) {
        const SyncLocal::Stat folder = SyncLocal::StatOf(dirFd);
        const QByteArray n(name);
        if (SyncLocal::IsSameItem(folder, aFolder) && n.endsWith(".velmora-part"))
            return EACCES;
        if (SyncLocal::IsSameItem(folder, bFolder) && (n == "new.txt" || n == "old.txt"))
            return EPERM;
        return 0;
    });

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    for (const QString& folder : {QString(), QStringLiteral("b/"), QStringLiteral("c/")})
        expectSynced(folder);
    EXPECT_EQ(remoteRead(QStringLiteral("a/here.txt")), "here a/");
    EXPECT_FALSE(localExists(QStringLiteral("a/there.txt")));
    EXPECT_TRUE(records(QStringLiteral("a/there.txt")).isEmpty());
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();
    EXPECT_FALSE(remoteExists(QStringLiteral("b/new.txt")));
    EXPECT_EQ(remoteRead(QStringLiteral("b/old.txt")), "b");
    EXPECT_EQ(records(QStringLiteral("b/old.txt")), oldRecord);
    const QStringList told{CoreStrings::Format(2514, {localPath(QStringLiteral("a/there.txt")), reason(EACCES)}),
                           CoreStrings::Format(2514, {localPath(QStringLiteral("b/new.txt")), reason(EPERM)}),
                           CoreStrings::Format(2514, {localPath(QStringLiteral("b/old.txt")), reason(EPERM)})};
    QStringList got = messages();
    got.sort();
    QStringList want = told;
    want.sort();
    EXPECT_EQ(got, want) << shown();

    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages().size(), told.size()) << shown();

    SyncLocal::SetOpenRefusalForTesting({});
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(localRead(QStringLiteral("a/there.txt")), "there a/");
    EXPECT_EQ(remoteRead(QStringLiteral("b/new.txt")), "new");
    EXPECT_EQ(remoteRead(QStringLiteral("b/old.txt")), "changed");
}

// A remote file and a remote folder whose names this computer's file system cannot
// hold (100 CJK characters: 300 bytes) are each left over and told once with the
// reason, the rest of the batch synced; nothing of them is deleted online, and a
// later sync tells nothing new.
TEST_F(SyncRefusal, NamesTooLongForThisDiskAreLeftOverAndToldOnce)
{
    syncFolders();
    changeBothSides();
    const QString longName = QStringLiteral("漢").repeated(100);
    const QDateTime t1 = serviceTime(2029, 2, 1, 0, 0, 0);
    remoteWrite(QStringLiteral("a/") + longName + QStringLiteral(".txt"), "long", t1);
    remoteMkdir(QStringLiteral("b/") + longName);
    remoteWrite(QStringLiteral("b/") + longName + QStringLiteral("/in.txt"), "in", t1);

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    for (const QString& folder : {QString(), QStringLiteral("a/"), QStringLiteral("b/"), QStringLiteral("c/")})
        expectSynced(folder);
    QStringList told{CoreStrings::Format(2518, {localPath(QStringLiteral("a/") + longName + QStringLiteral(".txt")),
                                                reason(ENAMETOOLONG)}),
                     CoreStrings::Format(2518, {localPath(QStringLiteral("b/") + longName), reason(ENAMETOOLONG)})};
    told.sort();
    QStringList got = messages();
    got.sort();
    EXPECT_EQ(got, told) << shown();
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(messages().size(), told.size()) << shown();
    EXPECT_EQ(remoteRead(QStringLiteral("a/") + longName + QStringLiteral(".txt")), "long");
    EXPECT_EQ(remoteRead(QStringLiteral("b/") + longName + QStringLiteral("/in.txt")), "in");
}

// A folder deleted online whose local twin holds a folder the system refuses: the
// rest of it goes, the refused folder stays as it is and is told once, and the
// batch goes on.
TEST_F(SyncRefusal, ADeleteMeetingARefusedFolderInsideLeavesThatFolderAndGoesOn)
{
    const QDateTime t0 = serviceTime(2029, 1, 1, 0, 0, 0);
    remoteMkdir(QStringLiteral("b/s"));
    remoteWrite(QStringLiteral("b/s/f.txt"), "f", t0);
    syncFolders();
    ASSERT_EQ(localRead(QStringLiteral("b/s/f.txt")), "f");
    remoteRemove(QStringLiteral("b"));
    const QDateTime t1 = serviceTime(2029, 2, 1, 0, 0, 0);
    localWrite(QStringLiteral("c/here.txt"), "here c/", t1);
    remoteWrite(QStringLiteral("c/there.txt"), "there c/", t1);
    refuseFolder(QStringLiteral("b/s"), EACCES);

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    expectSynced(QStringLiteral("c/"));
    EXPECT_FALSE(localExists(QStringLiteral("b/old.txt")));
    EXPECT_EQ(localRead(QStringLiteral("b/s/f.txt")), "f");
    EXPECT_FALSE(remoteExists(QStringLiteral("b/s")));
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(2514, {localPath(QStringLiteral("b/s")), reason(EACCES)})}) << shown();

    ASSERT_TRUE(syncOnce());
    EXPECT_TRUE(steps.failures().isEmpty()) << steps.failures().join(u'\n').toStdString();
    EXPECT_EQ(localRead(QStringLiteral("b/s/f.txt")), "f");
    EXPECT_EQ(messages().size(), 1) << shown();
}

// A sync folder the system refuses (its mode 000, say) is told once, not at every
// request; once it synced again, a later refusal is told again. No right (or a
// name too long) is told as the folder's own trouble, anything else as the machine's.
TEST_F(SyncRefusal, ARefusedSyncFolderIsToldOnceUntilItSyncedAgain)
{
    syncFolders();
    const QString root = localRoot().chopped(1);
    const SyncLocal::Stat rootFolder = SyncLocal::StatPath(root);
    auto refuseRoot = [&rootFolder](int error) {
        SyncLocal::SetOpenRefusalForTesting([rootFolder, error](int dirFd, const char* name) {
            return SyncLocal::IsSameItem(SyncLocal::StatAt(dirFd, name), rootFolder) ? error : 0;
        });
    };
    refuseRoot(EACCES);
    EXPECT_FALSE(manager.StartSync(node(), QString(), false));
    EXPECT_FALSE(manager.StartSync(node(), QString(), false));
    const QString told = CoreStrings::Format(2514, {root, reason(EACCES)});
    EXPECT_EQ(messages(), QStringList{told}) << shown();

    SyncLocal::SetOpenRefusalForTesting({});
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages().size(), 1) << shown();
    refuseRoot(EACCES);
    EXPECT_FALSE(manager.StartSync(node(), QString(), false));
    EXPECT_EQ(messages(), QStringList(2, told)) << shown();

    refuseRoot(EIO);
    EXPECT_FALSE(manager.StartSync(node(), QString(), false));
    EXPECT_FALSE(manager.StartSync(node(), QString(), false));
    EXPECT_EQ(messages().size(), 3) << shown();
    EXPECT_EQ(messages().value(2), CoreStrings::Format(2515, {root, reason(EIO)})) << shown();

    // A path this file system cannot hold is the folder's own trouble.
    refuseRoot(ENAMETOOLONG);
    EXPECT_FALSE(manager.StartSync(node(), QString(), false));
    EXPECT_FALSE(manager.StartSync(node(), QString(), false));
    EXPECT_EQ(messages().size(), 4) << shown();
    EXPECT_EQ(messages().value(3), CoreStrings::Format(2518, {root, reason(ENAMETOOLONG)})) << shown();
}

// One lost folder gets one repair question: a request that finds it open, or
// answered for that loss, asks nothing; once the folder is there again a later
// loss is asked of again.
TEST(SyncRepairQuestions, OneLostFolderGetsOneQuestion)
{
    SyncRepairQuestions questions;
    EXPECT_TRUE(questions.Begin(QStringLiteral("A")));
    EXPECT_FALSE(questions.Begin(QStringLiteral("A"))) << "open";
    EXPECT_TRUE(questions.Begin(QStringLiteral("B"))) << "another node's folder";
    questions.Found(QStringLiteral("A"));
    EXPECT_FALSE(questions.Begin(QStringLiteral("A"))) << "still open: its answer is to come";
    questions.Answered(QStringLiteral("A"));
    EXPECT_FALSE(questions.Begin(QStringLiteral("A"))) << "answered for this loss";
    EXPECT_TRUE(questions.Begin(QStringLiteral("A"), true)) << "the user's own command";
    EXPECT_FALSE(questions.Begin(QStringLiteral("A"), true)) << "open, even for the user's command";
    questions.Answered(QStringLiteral("A"));
    questions.Found(QStringLiteral("A"));
    EXPECT_TRUE(questions.Begin(QStringLiteral("A"))) << "a new loss";
}

// The requests of the folder view (through the program's start of a sync) and of the
// root monitor meet one question.
TEST_F(SyncRefusal, ALostSyncFolderIsAskedOfOnce)
{
    syncFolders();
    const QString root = localRoot();
    const QString away = root.chopped(1) + QStringLiteral(" away");
    ASSERT_EQ(std::rename(QFile::encodeName(root).constData(), QFile::encodeName(away).constData()), 0);
    std::atomic<int> asked{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> open;
    manager.SetQuestionHook([&](const QString& text) {
        EXPECT_EQ(text, CoreStrings::text(2108));
        if (++asked == 1) {
            open.set_value();
            released.wait();
        }
        return false;
    });
    auto monitor = std::async(std::launch::async, [&] { manager.OnSyncRootDirectoryChanged(title(), root); });
    open.get_future().wait();
    // While the monitor's question is open, the program's request asks nothing.
    EXPECT_FALSE(manager.AskRepairQuestion(node(), [&] { return ++asked > 0; }));
    release.set_value();
    monitor.get();
    manager.OnSyncRootDirectoryChanged(title(), root);
    EXPECT_FALSE(manager.AskRepairQuestion(node(), [&] { return ++asked > 0; }));
    EXPECT_EQ(asked.load(), 1);

    // Found again, then lost again: a new question.
    ASSERT_EQ(std::rename(QFile::encodeName(away).constData(), QFile::encodeName(root).constData()), 0);
    EXPECT_TRUE(manager.RefuseLinkedSyncFolder(node(), false).isEmpty());
    ASSERT_EQ(std::rename(QFile::encodeName(root).constData(), QFile::encodeName(away).constData()), 0);
    manager.OnSyncRootDirectoryChanged(title(), root);
    EXPECT_EQ(asked.load(), 2);
    ASSERT_EQ(std::rename(QFile::encodeName(away).constData(), QFile::encodeName(root).constData()), 0);
}

} // namespace

namespace {

enum class Anchored { SyncFolderCheck, UploadCheck, Download };
enum class Bundle { Missing, Unreadable, AnotherCa };

struct TrustAnchorsRow {
    const char* name;
    Anchored where;
    Bundle bundle;
};

class SyncTrustAnchors : public SyncRefusal, public ::testing::WithParamInterface<TrustAnchorsRow> {
protected:
    ~SyncTrustAnchors() override
    {
        platform::setCaFileRefusalForTesting({});
        restoreCaFile();
    }
    static void restoreCaFile()
    {
        qputenv("VELMORA_CA_FILE", testsupport::TestCertificates::instance().caFile.toLocal8Bit());
    }
    // The trust anchors as the row has them, and the file they are read from.
    QString spoil(Bundle bundle)
    {
        switch (bundle) {
        case Bundle::Missing:
            qputenv("VELMORA_CA_FILE", m_missing.toLocal8Bit());
            return m_missing;
        case Bundle::Unreadable:
            platform::setCaFileRefusalForTesting([] { return EACCES; });
            return testsupport::TestCertificates::instance().caFile;
        case Bundle::AnotherCa:
            qputenv("VELMORA_CA_FILE", m_otherCa.toLocal8Bit());
            return m_otherCa;
        }
        return {};
    }

    QTemporaryDir m_folder;
    const QString m_missing = m_folder.filePath(QStringLiteral("gone/ca.pem"));
    const QString m_otherCa = [this] {
        const QString path = m_folder.filePath(QStringLiteral("other-ca.pem"));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(testsupport::TestCertificates::instance().untrustedCertPem);
        return path;
    }();
};

} // namespace

// The trust anchors' file missing, unreadable or holding another CA, from the start
// of a sync (its first request is the sync folder's check) or from the listing of b
// on (the check of the upload of b's new file, and b's download over the wire): the
// request's own set-up is told once per sync, naming the file (and, for a refused
// certificate, the server), never as the item's file (no 2519, 2514 or 2515); the
// step fails and ends the batch; nothing is sent, made or recorded, and no request
// the anchors refused is sent again. Once the anchors are whole, the next sync
// syncs all without another word.
TEST_P(SyncTrustAnchors, AreToldOncePerSyncAsTheRequestsOwnAndEndTheBatch)
{
    const TrustAnchorsRow& row = GetParam();
    if (row.where == Anchored::Download)
        ITvnSyncTransfer::SetFactory(nullptr);
    syncFolders();
    const QDateTime t1 = serviceTime(2029, 2, 1, 0, 0, 0);
    for (const char* name : {"b/here.txt", "b/here2.txt", "b/here3.txt"})
        localWrite(QString::fromLatin1(name), "here b/", t1);
    remoteWrite(QStringLiteral("b/there.txt"), "there b/", t1);
    const testsupport::ScopedSessionLog log(QStringLiteral("SyncTrustAnchors"));
    QString file;
    if (row.where == Anchored::SyncFolderCheck) {
        file = spoil(row.bundle);
    } else {
        // From the listing of b on (its steps come next).
        file = row.bundle == Bundle::Missing ? m_missing : row.bundle == Bundle::AnotherCa ? m_otherCa
                                                         : testsupport::TestCertificates::instance().caFile;
        auto watch = std::make_shared<WatchedLister::Watch>();
        watch->seen = [this, bundle = row.bundle](const QString& path, int) {
            if (path == QLatin1String("/Sync/b/"))
                spoil(bundle);
        };
        watchListings(watch);
    }
    const QString told = CoreStrings::Format(
        2520, {row.bundle == Bundle::AnotherCa
                   ? CoreStrings::Format(2522, {QStringLiteral("127.0.0.1"), file, CoreStrings::text(3059)})
                   : CoreStrings::Format(2523, {file, reason(row.bundle == Bundle::Missing ? ENOENT : EACCES)})});

    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages(), QStringList{told}) << shown();
    EXPECT_FALSE(steps.failures().isEmpty());
    EXPECT_EQ(manager.LastSyncEnd(title()), CTvnSyncManager::SyncEnd::Told);
    bool logged = false;
    for (const QString& line : log.text().split(u'\n')) {
        logged = logged || (line.contains(QLatin1String("ERROR")) && line.contains(file));
        EXPECT_FALSE(line.contains(QLatin1String("retransmitting"))) << line.toStdString();
    }
    EXPECT_TRUE(logged) << log.text().toStdString();
    for (const char* name : {"b/here.txt", "b/here2.txt", "b/here3.txt"}) {
        EXPECT_FALSE(remoteExists(QString::fromLatin1(name))) << name;
        EXPECT_TRUE(records(QString::fromLatin1(name)).isEmpty()) << name;
    }
    // (Beside an upload check, the transfer double, which no trust anchors govern,
    // downloads.)
    const bool downloaded = row.where == Anchored::UploadCheck;
    EXPECT_EQ(localExists(QStringLiteral("b/there.txt")), downloaded);
    EXPECT_EQ(records(QStringLiteral("b/there.txt")).isEmpty(), !downloaded);
    EXPECT_TRUE(partialsLeft().isEmpty()) << partialsLeft().join(u' ').toStdString();

    // The next sync meets it at its first request: told again, once.
    ITvnSyncLister::SetFactory(nullptr);
    ASSERT_TRUE(syncOnce());
    EXPECT_EQ(messages(), (QStringList{told, told})) << shown();

    platform::setCaFileRefusalForTesting({});
    restoreCaFile();
    ASSERT_LE(settle(), 6);
    for (const char* name : {"b/here.txt", "b/here2.txt", "b/here3.txt"})
        EXPECT_EQ(remoteRead(QString::fromLatin1(name)), "here b/") << name;
    EXPECT_EQ(localRead(QStringLiteral("b/there.txt")), "there b/");
    EXPECT_EQ(messages().size(), 2) << shown();
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SyncTrustAnchors,
    ::testing::Values(TrustAnchorsRow{"MissingAtTheSyncFolderCheck", Anchored::SyncFolderCheck, Bundle::Missing},
                      TrustAnchorsRow{"MissingAtAnUploadCheck", Anchored::UploadCheck, Bundle::Missing},
                      TrustAnchorsRow{"UnreadableAtAnUploadCheck", Anchored::UploadCheck, Bundle::Unreadable},
                      TrustAnchorsRow{"MissingAtADownload", Anchored::Download, Bundle::Missing},
                      TrustAnchorsRow{"AnotherCaAtTheSyncFolderCheck", Anchored::SyncFolderCheck, Bundle::AnotherCa},
                      TrustAnchorsRow{"AnotherCaAtAnUploadCheck", Anchored::UploadCheck, Bundle::AnotherCa},
                      TrustAnchorsRow{"AnotherCaAtADownload", Anchored::Download, Bundle::AnotherCa}),
    [](const auto& info) { return std::string(info.param.name); });

// The trust anchors' file removed once an upload's first request was answered: its
// data request meets it (on a connection of its own), is told once as the anchors'
// and is not sent again, neither repeated nor begun anew from the first request.
class SyncTrustAnchorsAtTheData : public SyncTrustAnchors {};

TEST_F(SyncTrustAnchorsAtTheData, AnUploadsDataRequestTheyRefuseIsSentOnce)
{
    ITvnSyncTransfer::SetFactory(nullptr);
    syncFolders();
    localWrite(QStringLiteral("b/here.txt"), "here b/", serviceTime(2029, 2, 1, 0, 0, 0));
    const testsupport::ScopedSessionLog log(QStringLiteral("SyncTrustAnchorsAtTheData"));
    std::atomic<int> connectionsThen{-1};
    transfer.script(testsupport::FakeDiskTransfer::Endpoint::UploadInitial,
                    {testsupport::FakeDiskTransfer::Action::runningFirst([this, &connectionsThen] {
                        connectionsThen = server.connectionCount();
                        platform::setCaFileRefusalForTesting([] { return ENOENT; });
                    })});

    ASSERT_TRUE(syncOnce());
    ASSERT_GE(connectionsThen.load(), 0) << "the upload's first request was not sent";
    EXPECT_EQ(server.connectionsOnceAtLeast(connectionsThen + 1) - connectionsThen, 1);
    EXPECT_EQ(transfer.requestCount(testsupport::FakeDiskTransfer::Endpoint::UploadInitial), 1);
    EXPECT_EQ(transfer.requestCount(testsupport::FakeDiskTransfer::Endpoint::UploadChunk), 0);
    EXPECT_EQ(messages(), QStringList{CoreStrings::Format(
                              2520, {CoreStrings::Format(2523, {testsupport::TestCertificates::instance().caFile,
                                                                CoreStrings::text(3016)})})})
        << shown();
    for (const QString& line : log.text().split(u'\n')) {
        EXPECT_FALSE(line.contains(QLatin1String("retransmitting"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1String("__do_again"))) << line.toStdString();
    }
    EXPECT_FALSE(remoteExists(QStringLiteral("b/here.txt")));
}

// The trust anchors holding another CA from the moment a folder's last upload
// was sent on: the folder's time read after it meets them (one connection, its
// certificate refused), or, for a folder made online, the time read before its
// listing does. Either is told once as the anchors' and ends the batch as every
// refused request does: no time read of a folder above, no other folder's upload
// check, nothing more sent.
TEST_F(SyncTrustAnchorsAtTheData, ATimeReadTheyRefuseIsMadeOnceAndEndsTheBatch)
{
    // (One step in flight: no other folder's upload check is under way beside it.)
    const testsupport::ScopedEnvVar oneAtATime("VELMORA_SYNC_TRANSFERS", QByteArray("1"));
    syncFolders();
    for (const bool madeOnline : {false, true}) {
        SCOPED_TRACE(madeOnline ? "the time read before a new folder's listing" : "the time read after a folder's last upload");
        restoreCaFile();
        const QDateTime t1 = serviceTime(2029, 2, 1, madeOnline ? 1 : 0, 0, 0);
        const QString folder = madeOnline ? QStringLiteral("m/") : QStringLiteral("b/");
        localWrite(folder + QStringLiteral("here.txt"), "here", t1);
        const QString other = madeOnline ? QStringLiteral("c/here2.txt") : QStringLiteral("c/here.txt");
        localWrite(other, "here c", t1.addSecs(60));
        std::atomic<int> connectionsThen{-1};
        auto spoilNow = [&] {
            connectionsThen = server.connectionCount();
            spoil(Bundle::AnotherCa);
        };
        // After the upload (by the double, not over the wire), or after the new
        // folder was made online.
        faults.afterUpload = [&](const QString& path) {
            if (!madeOnline && path == remotePath(folder + QStringLiteral("here.txt")))
                spoilNow();
        };
        class AfterCreate : public StepRecorder {
        public:
            std::function<void(CTvnSyncAction*)> then;
            void OnSyncActionSuccess(CTvnSyncAction* a) override
            {
                StepRecorder::OnSyncActionSuccess(a);
                if (then)
                    then(a);
            }
        } recorder;
        recorder.then = [&](CTvnSyncAction* a) {
            if (madeOnline && a->GetSyncActionType() == CTvnSyncAction::TVN_SA_TYPE_CREATE_REMOTE
                && a->GetRemotePath() == remotePath(folder))
                spoilNow();
        };
        manager.SetActionCallback(&recorder);
        const int toldBefore = int(messages().size());

        ASSERT_TRUE(syncOnce());
        faults.afterUpload = nullptr;
        manager.SetActionCallback(&steps);
        ASSERT_GE(connectionsThen.load(), 0) << "the folder's step did not run";
        EXPECT_EQ(server.connectionsOnceAtLeast(connectionsThen + 1) - connectionsThen, 1);
        EXPECT_EQ(messages().mid(toldBefore),
                  QStringList{CoreStrings::Format(
                      2520, {CoreStrings::Format(2522, {QStringLiteral("127.0.0.1"), m_otherCa, CoreStrings::text(3059)})})})
            << shown();
        EXPECT_FALSE(recorder.failures().isEmpty());
        EXPECT_FALSE(remoteExists(other));
        // Once the anchors are whole, the next sync syncs all.
        restoreCaFile();
        ASSERT_LE(settle(), 6);
        EXPECT_EQ(remoteRead(folder + QStringLiteral("here.txt")), QByteArray("here"));
        EXPECT_EQ(remoteRead(other), QByteArray("here c"));
    }
}

// The reasons' words carry no next step, so that a restore's box (which tells them
// as they are) says nothing of a sync; the sync adds its own, saying what it said.
TEST(ReasonWords, CarryNoNextStepAndTheSyncAddsItsOwn)
{
    const auto english = qScopeGuard([] { CoreStrings::resetLocale(); });
    const int errors[] = {EMFILE, ENFILE, ENOSPC, EDQUOT, ENOMEM, EIO};
    for (const QLocale& locale : {QLocale(QLocale::English), QLocale(QLocale::Japanese), QLocale(QLocale::Chinese)}) {
        CoreStrings::setLocale(locale);
        for (const int error : errors) {
            const QString reason = ReasonInWords(error);
            SCOPED_TRACE(reason.toStdString());
            for (const char* sync : {"sync", "同期", "同步", "close some", "閉じて", "关闭", "room", "空き領域", "腾出", "check", "確認", "检查"})
                EXPECT_FALSE(reason.contains(QString::fromUtf8(sync))) << sync;
            EXPECT_TRUE(CTvnSyncAction::ReasonOf(error).startsWith(reason));
        }
    }
    CoreStrings::setLocale(QLocale(QLocale::English));
    const struct {
        int error;
        const char* told;
    } sync[] = {
        {EMFILE, "this computer has too many files open; close some programs, and the sync goes on by itself"},
        {ENOSPC, "the disk is full; make some room on it, and the sync goes on by itself"},
        {ENOMEM, "this computer is short of memory; close some programs, and the sync goes on by itself"},
        {EIO, "the disk could not be read or written; check the disk"},
    };
    for (const auto& c : sync)
        EXPECT_EQ(CTvnSyncAction::ReasonOf(c.error).toStdString(), c.told);
}

// The machine's failure is told in the person's language with what to do, not in
// the C library's words (which follow the system's locale, not the program's).
TEST_F(SyncRefusal, OutOfDescriptorsIsToldInThePersonsLanguageWithWhatToDo)
{
    CoreStrings::setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    const auto english = qScopeGuard([] { CoreStrings::resetLocale(); });
    ITvnSyncTransfer::SetFactory(nullptr);
    syncFolders();
    localWrite(QStringLiteral("b/here.txt"), "here b/", serviceTime(2029, 2, 1, 0, 0, 0));
    auto armed = std::make_shared<std::atomic<bool>>(false);
    auto watch = std::make_shared<WatchedLister::Watch>();
    watch->seen = [armed](const QString& path, int) { armed->store(path == QLatin1String("/Sync/b/")); };
    watchListings(watch);
    platform::setSocketRefusalForTesting([armed](platform::LocalOpen open) {
        return open == platform::LocalOpen::Socket && armed->load() ? EMFILE : 0;
    });
    const auto restore = qScopeGuard([] { platform::setSocketRefusalForTesting({}); });

    ASSERT_TRUE(syncOnce());
    const QString file = localPath(QStringLiteral("b/here.txt"));
    EXPECT_EQ(messages(),
              QStringList{QStringLiteral("「%1」で同期が停止しました: このコンピューターで開いているファイルが多すぎます。"
                                         "いくつかのプログラムを閉じてください。同期は自動的に続きます。"
                                         "それ以上は何も変更されていません。次の同期はそこから続きます。")
                              .arg(file)})
        << shown();
}
