/*
 * Puts items on the two sides of a sync folder, runs one path comparison directly and checks what
 * it left in the manager's queue, without having the tests run the queued steps. The table test
 * writes every row into one folder along with its cache record, compares once, then picks out each
 * row's steps, record and marks by its remote path. Setup and check must therefore build the same
 * key, and row names must be distinct. Two smaller tests cover names that differ only by case, and
 * the depth and force arguments, using the same tree, database and queue from the fixture.
 */
#include "SyncFixture.h"

#include "core/actions/TvnSyncPathCompareAction.h"
#include "core/foundation/TvnFile.h"

using namespace synctest;

namespace {

// None means the item is absent on that side; the minute and size of such a side are left at 0 in
// the rows.
enum class Kind { None, File, Folder };
// Matching: the surviving side's item (the local one where both exist);
// RemoteMatching: the remote one; Conflicting: another time than either.
enum class Record { None, Matching, RemoteMatching, Conflicting, Any };

// One row of the three-way comparison: the remote item, the local item, the sync
// cache record, and the steps queued for the item (type:cache) with the record
// left afterwards.
struct Row {
    // Serves as the item's real name in both trees and as the trace label of a failure.
    const char* name;
    Kind remote;
    int remoteMinute; // modify time (minutes after the base)
    int remoteSize;
    Kind local;
    int localMinute;
    int localSize;
    // The cache record written before the comparison; None leaves the item without one.
    Record record;
    // Pairs of step type and cache value in queue order. The order counts: a new remote folder
    // must give its create before its comparison.
    std::vector<std::pair<int, int>> steps;
    // Tells just whether a record exists under the key after the run; its time and size are not
    // checked.
    bool recordAfter;
};

constexpr int D = CTvnSyncAction::TVN_SA_TYPE_DOWNLOAD;
constexpr int U = CTvnSyncAction::TVN_SA_TYPE_UPLOAD;
constexpr int C = CTvnSyncAction::TVN_SA_TYPE_COMPARE;
constexpr int CL = CTvnSyncAction::TVN_SA_TYPE_CREATE_LOCAL;
constexpr int CR = CTvnSyncAction::TVN_SA_TYPE_CREATE_REMOTE;
constexpr int DL = CTvnSyncAction::TVN_SA_TYPE_DELETE_LOCAL;
constexpr int DR = CTvnSyncAction::TVN_SA_TYPE_DELETE_REMOTE;

class SyncDecisionTable : public SyncFixture {
protected:
    // Whole minutes after a fixed base, so at(5) is 300 seconds past it and two rows' times differ
    // by at least a minute or not at all.
    static QDateTime at(int minute) { return serviceTime(2029, 6, 1, 12, 0, 0).addSecs(minute * 60); }
};

TEST_F(SyncDecisionTable, EachRowQueuesItsSteps)
{
    // With the six characters of "/Sync/" these names make paths of 255 and 256 characters: the
    // first is still downloaded, the second gets no step and no record. The strings must outlive
    // the rows, which keep their c_str() pointers.
    const std::string n255(249, 'n'), n256(250, 'm');
    // Times alone do not decide a row. In files-only-local-changed-older the remote file is at
    // minute 6 and the local one at 5, but the record matches the remote item, so only the local
    // side changed and the older file is uploaded. With equal times and different sizes the remote
    // content is downloaded.
    const std::vector<Row> rows{
        // both sides
        {"folders-times-differ", Kind::Folder, 1, 0, Kind::Folder, 2, 0, Record::None, {{C, 0}}, true},
        {"folders-times-equal", Kind::Folder, 1, 0, Kind::Folder, 1, 0, Record::Matching, {}, true},
        // (compared once without a settled time, and when changed online since it was
        // settled, whatever the local time)
        {"folders-times-equal-unsettled", Kind::Folder, 1, 0, Kind::Folder, 1, 0, Record::None, {{C, 0}}, true},
        {"folders-times-equal-changed-online", Kind::Folder, 1, 0, Kind::Folder, 1, 0, Record::Conflicting, {{C, 0}}, true},
        {"files-remote-later.txt", Kind::File, 5, 3, Kind::File, 4, 4, Record::None, {{D, 2}}, false},
        {"files-local-later.txt", Kind::File, 4, 3, Kind::File, 5, 4, Record::None, {{U, 2}}, false},
        {"files-equal.txt", Kind::File, 4, 3, Kind::File, 4, 3, Record::None, {}, true},
        {"files-equal-time-other-size.txt", Kind::File, 4, 3, Kind::File, 4, 5, Record::Matching, {{D, 2}}, true},
        {"files-equal-time-both-changed.txt", Kind::File, 4, 3, Kind::File, 4, 5, Record::Conflicting, {{D, 2}}, true},
        {"files-equal-time-new-on-both.txt", Kind::File, 4, 3, Kind::File, 4, 5, Record::None, {{D, 2}}, false},
        {"files-only-local-changed-older.txt", Kind::File, 6, 3, Kind::File, 5, 4, Record::RemoteMatching, {{U, 2}}, true},
        {"folder-here-file-there", Kind::File, 4, 3, Kind::Folder, 4, 0, Record::Matching, {}, false},
        // remote only
        {"remote-new.txt", Kind::File, 4, 3, Kind::None, 0, 0, Record::None, {{D, 1}}, false},
        {"remote-kept-local-deleted.txt", Kind::File, 4, 3, Kind::None, 0, 0, Record::Matching, {{DR, 3}}, true},
        {"remote-changed-local-deleted.txt", Kind::File, 9, 3, Kind::None, 0, 0, Record::Conflicting, {{D, 1}}, false},
        {"remote-new-folder", Kind::Folder, 4, 0, Kind::None, 0, 0, Record::None, {{CL, 1}, {C, 0}}, false},
        {"remote-folder-local-deleted", Kind::Folder, 4, 0, Kind::None, 0, 0, Record::Matching, {{DR, 3}}, true},
        {n255.c_str(), Kind::File, 4, 3, Kind::None, 0, 0, Record::None, {{D, 1}}, false},
        {n256.c_str(), Kind::File, 4, 3, Kind::None, 0, 0, Record::None, {}, false},
        // local only
        {"local-new.txt", Kind::None, 0, 0, Kind::File, 4, 3, Record::None, {{U, 1}}, false},
        {"local-kept-remote-deleted.txt", Kind::None, 0, 0, Kind::File, 4, 3, Record::Matching, {{DL, 3}}, true},
        {"local-changed-remote-deleted.txt", Kind::None, 0, 0, Kind::File, 4, 7, Record::Conflicting, {{U, 1}}, false},
        {"local-new-folder", Kind::None, 0, 0, Kind::Folder, 4, 0, Record::None, {{CR, 1}, {C, 0}}, false},
        {"local-folder-remote-deleted", Kind::None, 0, 0, Kind::Folder, 4, 0, Record::Matching, {{DL, 3}}, true},
    };

    CSQLiteCom* db = CSQLiteCom::GetInstance();
    ASSERT_TRUE(db);
    const QString root = localRoot();
    for (const Row& r : rows) {
        const QString name = QString::fromUtf8(r.name);
        // The remote kind decides where both sides exist. For folder-here-file-there the key thus
        // has no trailing slash and the record is a regular file's, which the row expects to be
        // gone after the run.
        const bool folder = r.remote == Kind::Folder || (r.remote == Kind::None && r.local == Kind::Folder);
        const QString key = QStringLiteral("/Sync/") + name + (folder ? QStringLiteral("/") : QString());
        const QByteArray remoteTime = at(r.remoteMinute).toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")).toLatin1();
        if (r.remote == Kind::File)
            tree().addFile(QStringLiteral("/Sync/") + name, quint64(r.remoteSize), "text/plain", remoteTime);
        if (r.remote == Kind::Folder) {
            // addFolder takes no time, so the second call at the same path supplies the row's time
            // with a directory content type.
            tree().addFolder(QStringLiteral("/Sync/") + name);
            tree().addFile(QStringLiteral("/Sync/") + name, 0, "httpd/unix-directory", remoteTime);
        }
        if (r.local == Kind::File)
            localWrite(name, QByteArray(r.localSize, 'x'), at(r.localMinute));
        if (r.local == Kind::Folder) {
            localMkdir(name);
            // A folder just created would carry the current time, so the row's minute is set
            // explicitly.
            ASSERT_TRUE(SyncLocal::SetModifyTime(localPath(name), at(r.localMinute).toSecsSinceEpoch()));
        }
        if (r.record != Record::None) {
            // A record of the state both sides had: the surviving side's item, or
            // another time and size for a conflicting one.
            const bool localSide = r.local != Kind::None && r.record != Record::RemoteMatching;
            // For RemoteMatching the remote item is recorded even though a local one exists:
            // minute 6 and size 3 in the row that uses it.
            const int minute = localSide ? r.localMinute : r.remoteMinute;
            const int size = localSide ? r.localSize : r.remoteSize;
            // A conflicting record is moved back one minute and keeps the chosen side's size:
            // local-changed-remote-deleted.txt is at minute 4 with 7 bytes, and its record says
            // minute 3 with 7 bytes.
            const bool conflict = r.record == Record::Conflicting;
            const QString type = folder ? CTvnFile::TVN_CONTENT_TYPE_DIRECTORY : CTvnFile::TVN_CONTENT_TYPE_REGULAR_FILE;
            ASSERT_TRUE(db->InsertSyncCacheRecord(key, type, QString(), SyncLocal::LocalTimeText(at(minute - (conflict ? 1 : 0))),
                                                  quint64(folder ? 0 : size), title()));
        }
    }

    // Depth 1 lets the comparison queue further comparisons for subfolders, which the rows expect
    // as {C, 0}; without force, the row with equal times and a matching record stays without one.
    CTvnSyncPathCompareAction compare(&manager, node(), root, QStringLiteral("/Sync/"), QString(), QStringLiteral("/Sync/"),
                                      nullptr, 1, false);
    ASSERT_EQ(compare.Run(), 0);
    const auto queued = manager.QueueSnapshot();

    for (const Row& r : rows) {
        const QString name = QString::fromUtf8(r.name);
        SCOPED_TRACE(name.left(40).toStdString());
        const bool folder = r.remote == Kind::Folder || (r.remote == Kind::None && r.local == Kind::Folder);
        const QString key = QStringLiteral("/Sync/") + name + (folder ? QStringLiteral("/") : QString());
        std::vector<std::pair<int, int>> got;
        // Filtering keeps the queue's order, so the vector can be compared with the row's steps
        // directly.
        for (const auto& q : queued)
            if (q.remotePath == key)
                got.emplace_back(q.type, q.cache);
        EXPECT_EQ(got, r.steps);
        CSQLiteRows records;
        ASSERT_TRUE(db->SelectSyncCacheRecord(records, key, title()));
        EXPECT_EQ(!records.isEmpty(), r.recordAfter);
        // A step queued leaves a need-sync mark for the next comparison.
        CSQLiteRows marks;
        ASSERT_TRUE(db->SelectUnFinishSyncRecord(marks, key, title()));
        // A comparison step alone does not require a mark: {C, 0} leaves this false and passes
        // either way, while {CL, 1}, {C, 0} sets it through the create.
        bool hasTransferOrDelete = false;
        for (const auto& s : r.steps)
            hasTransferOrDelete |= s.first != C;
        EXPECT_TRUE(!hasTransferOrDelete || !marks.isEmpty());
    }
}

TEST_F(SyncDecisionTable, TwinsThatDifferOnlyByCaseAreLeftAlone)
{
    // Report.txt is the older twin across the two sides, and Two.txt has its twin on the same
    // side. None has a record, so taken as separate files they would be new and be transferred;
    // the whole queue must stay empty instead.
    tree().addFile(QStringLiteral("/Sync/Report.txt"), 3, "text/plain", "2029/06/01 12:00:00");
    localWrite(QStringLiteral("report.txt"), "abc", serviceTime(2029, 6, 2, 0, 0, 0));
    tree().addFile(QStringLiteral("/Sync/Two.txt"), 3, "text/plain", "2029/06/01 12:00:00");
    tree().addFile(QStringLiteral("/Sync/two.txt"), 4, "text/plain", "2029/06/01 12:00:00");
    CTvnSyncPathCompareAction compare(&manager, node(), localRoot(), QStringLiteral("/Sync/"), QString(),
                                      QStringLiteral("/Sync/"), nullptr, 1, false);
    ASSERT_EQ(compare.Run(), 0);
    EXPECT_TRUE(manager.QueueSnapshot().empty());
}

TEST_F(SyncDecisionTable, DepthZeroAndForce)
{
    // "same" exists on both sides at the same moment and has no record; "newer" is remote only. At
    // depth 1 the table expects a comparison for both kinds of folder, which is what the depth 0
    // run must leave out.
    tree().addFolder(QStringLiteral("/Sync/same"));
    tree().addFile(QStringLiteral("/Sync/same"), 0, "httpd/unix-directory", "2029/06/01 12:00:00");
    localMkdir(QStringLiteral("same"));
    ASSERT_TRUE(SyncLocal::SetModifyTime(localPath(QStringLiteral("same")), serviceTime(2029, 6, 1, 12, 0, 0).toSecsSinceEpoch()));
    tree().addFolder(QStringLiteral("/Sync/newer"));
    {
        CTvnSyncPathCompareAction compare(&manager, node(), localRoot(), QStringLiteral("/Sync/"), QString(),
                                          QStringLiteral("/Sync/"), nullptr, 0, false);
        ASSERT_EQ(compare.Run(), 0);
        const auto q = manager.QueueSnapshot();
        ASSERT_EQ(q.size(), 1u); // the create of "newer", no comparison at depth 0
        EXPECT_EQ(q[0].type, CL);
    }
    {
        CTvnSyncPathCompareAction compare(&manager, node(), localRoot(), QStringLiteral("/Sync/"), QString(),
                                          QStringLiteral("/Sync/"), nullptr, -1, true);
        ASSERT_EQ(compare.Run(), 0);
        // The queue is not emptied after the first run, so the create of "newer" may still be in
        // it. Counting just the comparisons of "same" ignores such steps, and the exact 1 also
        // rules out a duplicate.
        int compares = 0;
        for (const auto& q : manager.QueueSnapshot())
            compares += q.type == C && q.remotePath == QLatin1String("/Sync/same/");
        EXPECT_EQ(compares, 1) << "force compares a folder whose times are equal";
    }
}

} // namespace
