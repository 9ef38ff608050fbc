// What a folder costs the database in a first sync over a tree both sides already
// have stays flat as the tree grows: each of its statements reads the pages of the
// rows it is about, not those of every folder synchronised before.
#include "DatabaseTestSupport.h"

#include <QBuffer>

using namespace dbtest;

namespace {
namespace growth {

const QString kTitle = QStringLiteral("Disk");
const QString kFile = QStringLiteral("TvnFileContentTypeRegularFile");
const QString kFolderType = QStringLiteral("TvnFileContentTypeDirectory");
constexpr int kItems = 10;

QString folderPath(int f)
{
    return QStringLiteral("/Sync/d%1/").arg(f, 5, 10, QLatin1Char('0'));
}

// A folder's listing reply as the Disk web API gives it.
QByteArray listing(const QString& folder)
{
    QByteArray reply = R"({"status":{"statusCode":200},"list":[)";
    for (int i = 0; i < kItems; ++i)
        reply += R"({"path":")" + folder.toUtf8() + "f" + QByteArray::number(i)
            + R"(.txt","type":"file","modified":"2024-01-10T00:00:00+09:00","size":)" + QByteArray::number(100 + i)
            + R"(,"md5":"0123456789abcdef0123456789abcdef"},)";
    return reply + "]}";
}

// The pages the connection's statements have asked for so far, read from the file
// or found in its cache.
qint64 pagesAsked(TestDb& db)
{
    int hits = 0;
    int misses = 0;
    int highest = 0;
    sqlite3_db_status(db.Handle(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, 0);
    sqlite3_db_status(db.Handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
    return qint64(hits) + misses;
}

// One folder as the first sync over a tree both sides have meets it: its listing
// kept and read back, its marks and records read, each item's mark and baseline
// record written and the mark of the step queued for it left for the batch, the
// folder's own record given its time.
void syncFolder(TestDb& db, int f)
{
    using Change = CSQLiteCom::NeedSyncChange;
    const QString folder = folderPath(f);
    QByteArray reply = listing(folder);
    QBuffer buffer(&reply);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    ASSERT_TRUE(db.StoreOfflineCacheContent(folder, kTitle, buffer, 2));
    CSQLiteCom::OfflineCacheContent content;
    ASSERT_TRUE(db.ReadOfflineCacheContent(folder, kTitle, content, [](const CSQLiteCom::ContentSource& source) {
        char bytes[4096];
        while (const qint64 n = source(bytes, sizeof bytes))
            if (n < 0)
                return false;
        return true;
    }));
    CSQLiteRows rows;
    ASSERT_TRUE(db.SelectUnFinishSyncRecord(rows, folder, kTitle));
    ASSERT_TRUE(db.VisitSyncCacheRecordChildren(folder, kTitle, [](const CSQLiteSyncCacheRow&) {}));
    for (int i = 0; i < kItems; ++i) {
        const QString item = folder + QStringLiteral("f%1.txt").arg(i);
        rows.clear();
        ASSERT_TRUE(db.SelectSyncCacheRecord(rows, item, kTitle));
        ASSERT_TRUE(db.ApplyNeedSyncChanges({{Change::Add, item, kFile}}, kTitle));
        ASSERT_TRUE(db.InsertSyncCacheRecord(item, kFile, QStringLiteral("2024/01/10 00:00:00"),
                                             QStringLiteral("2024/01/10 00:00:00"), quint64(100 + i), kTitle));
        ASSERT_TRUE(db.DeleteFinishSyncRecordFile(item, kTitle));
        ASSERT_TRUE(db.ApplyNeedSyncChanges({{Change::Add, item + QStringLiteral(".queued"), kFile}}, kTitle));
    }
    rows.clear();
    ASSERT_TRUE(db.SelectSyncCacheRecordRegexp(rows, folder, kTitle));
    ASSERT_TRUE(db.InsertSyncCacheRecord(folder, kFolderType, QString(), QString(), 0, kTitle));
    ASSERT_TRUE(db.UpdateSyncCacheRecordModifyTime(QStringLiteral("2024/01/11 00:00:00"), folder, kTitle));
    ASSERT_TRUE(db.DeleteFinishSyncRecordFolder(folder + QStringLiteral("gone/"), kTitle));
}

// The pages a folder costs once `folders` folders are synchronised (the mean of the
// last few).
double pagesAFolder(const QString& path, int folders)
{
    constexpr int kMeasured = 10;
    TestDb db(path);
    EXPECT_TRUE(addNode(db, kTitle));
    {
        CSQLiteCommitGroup group(db);
        for (int f = 0; f < folders - kMeasured; ++f)
            syncFolder(db, f);
    }
    const qint64 before = pagesAsked(db);
    for (int f = folders - kMeasured; f < folders; ++f)
        syncFolder(db, f);
    return double(pagesAsked(db) - before) / kMeasured;
}

class QueryGrowthTest : public DatabaseTest {};

TEST_F(QueryGrowthTest, AFoldersPagesStayFlatAsTheTreeGrows)
{
    makeDataDir();
    const double small = pagesAFolder(dataDir() + QStringLiteral("/small"), 60);
    const double large = pagesAFolder(dataDir() + QStringLiteral("/large"), 600);
    // Ten times the folders: an index one level deeper at most, never a pass over
    // what is stored.
    EXPECT_LE(large, small * 1.3) << "pages a folder: " << small << " at 60 folders, " << large << " at 600";
}

} // namespace growth
} // namespace
