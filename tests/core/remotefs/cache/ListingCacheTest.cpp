// The listing cache: one row per node and folder, lookups, remembered listings.
#include "CacheTestSupport.h"

#include "core/remotefs/TvnFileSystemCache.h"
#include "core/remotefs/TvnFileSystemInterface.h"

#include "platform/Paths.h"

#include <QBuffer>
#include <QFile>

#include <gtest/gtest.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

using namespace cachetest;

// Defined where a sanitizer replaces malloc (its heap is then not glibc's).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace {

// The bytes the process holds on its heap now.
qint64 heapInUse()
{
    if (__sanitizer_get_current_allocated_bytes)
        return qint64(__sanitizer_get_current_allocated_bytes());
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}

class ListingCacheTest : public ::testing::Test {
protected:
    // The cached reply of `folder` read back in reads of `block` bytes; false when
    // there is none.
    bool readBack(const QString& folder, CSQLiteCom::OfflineCacheContent& content, QByteArray& back, qint64 block)
    {
        back.clear();
        return cache.OfflineCacheRead(folder, title, content, [&](const CSQLiteCom::ContentSource& read) {
            QByteArray buffer(block, Qt::Uninitialized);
            for (qint64 n; (n = read(buffer.data(), block)) > 0;)
                back.append(buffer.constData(), n);
            return true;
        });
    }

    void SetUp() override
    {
        static int counter = 0;
        title = QStringLiteral("Node %1").arg(++counter);
        ASSERT_TRUE(addNode(title));
    }

    QString title;
    CTvnFileSystemCache cache;
};

} // namespace

TEST_F(ListingCacheTest, UpdateThenLookupWithAndWithoutTrailingSlash)
{
    ASSERT_TRUE(cache.OfflineCacheUpdate(QStringLiteral("/a b/c"), title, QStringLiteral("{\"x\":1}"), 2));
    ASSERT_TRUE(cache.OfflineCacheUpdate(QStringLiteral("/a b/c/"), title, QStringLiteral("{\"x\":2}"), 3));
    EXPECT_EQ(rowCount(QStringLiteral("/a b/c/"), title), 1);

    QString text;
    quint32 format = 99;
    int sort = 0, view = 0, width = 1, height = 1;
    ASSERT_TRUE(cache.OfflineCacheLookup(QStringLiteral("/a b/c"), title, text, format, sort, view, width, height));
    EXPECT_EQ(text, QStringLiteral("{\"x\":2}"));
    EXPECT_EQ(format, 3u);
    EXPECT_EQ(sort, 65535);
    EXPECT_EQ(view, 65535);
    EXPECT_EQ(width, 0);
    EXPECT_EQ(height, 0);

    QString localDirName;
    ASSERT_TRUE(cache.OfflineCacheLookup(QStringLiteral("/a b/c/"), title, localDirName));
    EXPECT_FALSE(localDirName.isEmpty());
    EXPECT_FALSE(cache.OfflineCacheLookup(QStringLiteral("/never/"), title, localDirName));
    EXPECT_TRUE(localDirName.isEmpty());
}

// A reply stored from its bytes and read back block by block is byte for byte the
// reply, every byte value and a reply of several blocks alike; its stored text is
// the one the text form stores.
TEST_F(ListingCacheTest, RepliesAreStoredAndReadBackByteForByte)
{
    QByteArray reply;
    for (int i = 0; i < 300000; ++i)
        reply.append(char(i * 7 % 256));
    QBuffer source(&reply);
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    ASSERT_TRUE(cache.OfflineCacheStore(QStringLiteral("/bytes/"), title, source, 0));
    CSQLiteCom::OfflineCacheContent content;
    QByteArray back;
    ASSERT_TRUE(readBack(QStringLiteral("/bytes"), content, back, 1000));
    EXPECT_EQ(back, reply);
    EXPECT_EQ(content.format, 0);
    EXPECT_EQ(content.sortStyle, 65535);

    // A text stored as before reads back as its UTF-8, and looks up as the same text.
    const QString text = QStringLiteral("{\"name\": \"日本 % \\u0000\"}");
    ASSERT_TRUE(cache.OfflineCacheUpdate(QStringLiteral("/text/"), title, text, 2));
    ASSERT_TRUE(readBack(QStringLiteral("/text/"), content, back, 3));
    EXPECT_EQ(back, text.toUtf8());
    QString looked;
    quint32 format = 0;
    int sort, view, width, height;
    ASSERT_TRUE(cache.OfflineCacheLookup(QStringLiteral("/text/"), title, looked, format, sort, view, width, height));
    EXPECT_EQ(looked, text);
    // A folder without a row, or without content, reads nothing.
    EXPECT_FALSE(cache.OfflineCacheRead(QStringLiteral("/none/"), title, content, [](const CSQLiteCom::ContentSource&) { return true; }));
}

TEST_F(ListingCacheTest, ALargeReplyIsStoredAndReadWithoutSQLiteHoldingItWhole)
{
    // 8 MiB of reply is 16 MiB in the database's form; stored and read back in
    // blocks, SQLite's own memory grows by far less (its page cache only), also
    // when a stored row is replaced.
    QByteArray reply(8 * 1024 * 1024, 'a');
    for (qsizetype i = 0; i < reply.size(); i += 4096)
        reply[i] = ' ';
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        reply[1] = char('b' + round); // another reply: the row is written again
        QBuffer source(&reply);
        ASSERT_TRUE(source.open(QIODevice::ReadOnly));
        sqlite3_memory_highwater(1);
        const sqlite3_int64 before = sqlite3_memory_used();
        ASSERT_TRUE(cache.OfflineCacheStore(QStringLiteral("/large/"), title, source, 2));
        qint64 read = 0;
        // Nor is the decoded reply gathered while it is read (blocks of the read's
        // size never end where the stored form's blocks do).
        const qint64 heapBefore = heapInUse();
        qint64 heapGrowth = 0;
        CSQLiteCom::OfflineCacheContent content;
        ASSERT_TRUE(cache.OfflineCacheRead(QStringLiteral("/large/"), title, content, [&](const CSQLiteCom::ContentSource& next) {
            char block[65536];
            for (qint64 n; (n = next(block, sizeof block)) > 0;) {
                read += n;
                heapGrowth = std::max(heapGrowth, heapInUse() - heapBefore);
            }
            return true;
        }));
        EXPECT_EQ(read, reply.size());
        EXPECT_LT(sqlite3_memory_highwater(0) - before, 4 * 1024 * 1024);
        EXPECT_LT(heapGrowth, 4 * 1024 * 1024);
    }
}

// A folder listed again unchanged is compared, not written again: no change
// reaches the database file (another connection sees none). A changed reply, or
// the same reply in another format, is written.
TEST_F(ListingCacheTest, TheSameReplyAgainIsNotWrittenAgain)
{
    sqlite3* other = nullptr;
    const QByteArray path = QFile::encodeName(platform::Paths::dataDir() + QLatin1Char('/') + QLatin1String(CSQLiteCom::DB_FILE_NAME));
    ASSERT_EQ(sqlite3_open_v2(path.constData(), &other, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    const auto version = [other] {
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(other, "PRAGMA data_version;", -1, &statement, nullptr);
        const qint64 value = sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        return value;
    };
    QByteArray reply(700000, 'x');
    for (qsizetype i = 0; i < reply.size(); i += 97)
        reply[i] = '<';
    const auto store = [&](const QByteArray& bytes, quint32 format) {
        QByteArray copy = bytes;
        QBuffer source(&copy);
        return source.open(QIODevice::ReadOnly) && cache.OfflineCacheStore(QStringLiteral("/same/"), title, source, format);
    };
    ASSERT_TRUE(store(reply, 0));
    const qint64 stored = version();
    ASSERT_TRUE(store(reply, 0));
    EXPECT_EQ(version(), stored) << "the same reply again was written";

    QByteArray changed = reply;
    changed[reply.size() - 1] = 'y';
    ASSERT_TRUE(store(changed, 0));
    const qint64 rewritten = version();
    EXPECT_NE(rewritten, stored);
    ASSERT_TRUE(store(changed, 2));
    EXPECT_NE(version(), rewritten) << "another format";
    CSQLiteCom::OfflineCacheContent content;
    QByteArray back;
    ASSERT_TRUE(readBack(QStringLiteral("/same/"), content, back, 4096));
    EXPECT_EQ(back, changed);
    EXPECT_EQ(content.format, 2);
    sqlite3_close(other);
}

TEST_F(ListingCacheTest, TwoRowsForOneFolderAreNoCachedListing)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    ASSERT_TRUE(db->InsertOfflineCacheRecord(QStringLiteral("/dup/"), QStringLiteral("a"), 2, title));
    ASSERT_TRUE(db->InsertOfflineCacheRecord(QStringLiteral("/dup/"), QStringLiteral("b"), 2, title));
    QString text, localDirName;
    quint32 format = 0;
    int sort, view, width, height;
    EXPECT_FALSE(cache.OfflineCacheLookup(QStringLiteral("/dup/"), title, text, format, sort, view, width, height));
    EXPECT_FALSE(cache.OfflineCacheLookup(QStringLiteral("/dup/"), title, localDirName));
}

TEST_F(ListingCacheTest, ConcurrentUpdatesOfANewFolderMakeOneRow)
{
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            CTvnFileSystemCache own; // as two services (or processes) listing at once
            while (!go)
                std::this_thread::yield();
            own.OfflineCacheUpdate(QStringLiteral("/shared/"), title, QStringLiteral("reply %1").arg(i), 2);
        });
    }
    go = true;
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(rowCount(QStringLiteral("/shared/"), title), 1);
}

TEST_F(ListingCacheTest, RepliesAreStoredOnlyForARememberedListing)
{
    cache.OnTvnFsResponseRecv(QStringLiteral("lost"), 2);
    EXPECT_EQ(rowCount(QStringLiteral("/r/"), title), 0);

    cache.SetRememberedListing(title, QStringLiteral("/r"));
    cache.OnTvnFsResponseRecv(QStringLiteral("kept"), 1);
    cache.ClearRememberedListing();
    cache.OnTvnFsResponseRecv(QStringLiteral("lost again"), 2);

    QString text;
    quint32 format = 0;
    int sort, view, width, height;
    ASSERT_TRUE(cache.OfflineCacheLookup(QStringLiteral("/r/"), title, text, format, sort, view, width, height));
    EXPECT_EQ(text, QStringLiteral("kept"));
    EXPECT_EQ(format, 1u);
}

TEST_F(ListingCacheTest, ViewSettingsFolderLookupsAndClears)
{
    for (const char* folder : {"/p/", "/p/q/", "/p/q/r/", "/p?x/", "/other/"})
        ASSERT_TRUE(cache.OfflineCacheUpdate(QString::fromUtf8(folder), title, QStringLiteral("t"), 2));
    ASSERT_TRUE(CTvnFileSystemCache::OfflineCacheSortStyleUpdate(QStringLiteral("/p"), title, 5));
    ASSERT_TRUE(CTvnFileSystemCache::OfflineCacheViewStyleUpdate(QStringLiteral("/p/"), title, 3));
    ASSERT_TRUE(CTvnFileSystemCache::OfflineCacheThumbSizeUpdate(QStringLiteral("/p/"), title, 96, 64));
    QString text;
    quint32 format = 0;
    int sort, view, width, height;
    ASSERT_TRUE(cache.OfflineCacheLookup(QStringLiteral("/p/"), title, text, format, sort, view, width, height));
    EXPECT_EQ(sort, 5);
    EXPECT_EQ(view, 3);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 64);

    QStringList names;
    ASSERT_TRUE(cache.OfflineCacheLookupFolders(QStringLiteral("/p/"), title, names));
    EXPECT_EQ(names.size(), 3);
    QStringList folders;
    ASSERT_TRUE(cache.OfflineCacheLookupFoldersRegexp(QStringLiteral("/p/"), title, folders));
    folders.sort();
    EXPECT_EQ(folders, (QStringList{QStringLiteral("/p/"), QStringLiteral("/p/q/")}));

    ASSERT_TRUE(cache.OfflineCacheClearFolder(QStringLiteral("/p/q"), title));
    EXPECT_EQ(rowCount(QStringLiteral("/p/q/r/"), title), 0);
    EXPECT_EQ(rowCount(QStringLiteral("/p/"), title), 1);
    ASSERT_TRUE(cache.OfflineCacheClear(title));
    EXPECT_EQ(rowCount(QStringLiteral("/other/"), title), 0);
    EXPECT_FALSE(cache.OfflineCacheLookupFolders(QStringLiteral("/"), title, names));
}
