// The in-memory access-token caches.
#include "core/foundation/TvnAccessTokenCache.h"

#include <gtest/gtest.h>

namespace {

// A query that finds nothing still succeeds with zero rows, so an empty return value alone does
// not tell a missing row from a stored empty token. Callers that need the difference pass `count`.
QString selectToken(CTvnAccessTokenCacheBase& cache, const QString& code, int* count = nullptr)
{
    CSQLiteRows rows;
    EXPECT_TRUE(cache.SelectAccessTokenByAccessCode(rows, code));
    if (count)
        *count = int(rows.size());
    return rows.isEmpty() ? QString() : rows.first().value(QStringLiteral("access_token"));
}

} // namespace

TEST(AccessTokenCache, InsertSelectUpdateDeleteWithQuotesKeptVerbatim)
{
    CTvnTheaterApiCache* cache = CTvnTheaterApiCache::GetInstance();
    ASSERT_NE(cache, nullptr);
    // The quotes would end an SQL string literal if the code were pasted into a statement
    // unescaped, and `%41` in the token would turn into `A` if it were percent-decoded. Both must
    // come back exactly as given.
    const QString code = QStringLiteral("it's'; DROP TABLE access_token_cache;--");
    const QString token = QStringLiteral("tok'en\"%41");
    EXPECT_TRUE(cache->InsertAccessTokenForAccessCode(token, code));
    int count = 0;
    EXPECT_EQ(selectToken(*cache, code, &count), token);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(selectToken(*cache, QStringLiteral("other"), &count), QString());
    EXPECT_EQ(count, 0);

    // A second insert for the code fails on the unique constraint; the first token stays.
    EXPECT_FALSE(cache->InsertAccessTokenForAccessCode(QStringLiteral("second"), code));
    EXPECT_EQ(selectToken(*cache, code), token);

    EXPECT_TRUE(cache->UpdateAccessTokenByAccessCode(QStringLiteral("newer"), code));
    EXPECT_EQ(selectToken(*cache, code), QStringLiteral("newer"));
    // An update that matches no row counts as success and adds none, so the true result does not
    // prove that the code was known.
    EXPECT_TRUE(cache->UpdateAccessTokenByAccessCode(QStringLiteral("x"), QStringLiteral("no such code")));
    EXPECT_EQ(selectToken(*cache, QStringLiteral("no such code"), &count), QString());
    EXPECT_EQ(count, 0);

    EXPECT_TRUE(cache->DeleteAccessTokenByAccessCode(code));
    EXPECT_EQ(selectToken(*cache, code, &count), QString());
    EXPECT_EQ(count, 0);
    // Deleting a row that is already gone succeeds too.
    EXPECT_TRUE(cache->DeleteAccessTokenByAccessCode(code));
}

TEST(AccessTokenCache, TheTwoCachesAreSeparateSingletons)
{
    CTvnDiskApiCache* disk = CTvnDiskApiCache::GetInstance();
    CTvnTheaterApiCache* theater = CTvnTheaterApiCache::GetInstance();
    ASSERT_NE(disk, nullptr);
    ASSERT_NE(theater, nullptr);
    // The two classes are compared through their common base, because pointers to unrelated types
    // can't be compared directly.
    EXPECT_NE(static_cast<CTvnAccessTokenCacheBase*>(disk), static_cast<CTvnAccessTokenCacheBase*>(theater));

    const QString code = QStringLiteral("SEPARATE-1");
    ASSERT_TRUE(disk->InsertAccessTokenForAccessCode(QStringLiteral("disk-token"), code));
    // Starting at -1 means that a 0 can come only from the select itself.
    int count = -1;
    selectToken(*theater, code, &count);
    EXPECT_EQ(count, 0);

    // Another GetInstance is the same object and keeps the rows.
    EXPECT_EQ(CTvnDiskApiCache::GetInstance(), disk);
    EXPECT_EQ(selectToken(*CTvnDiskApiCache::GetInstance(), code), QStringLiteral("disk-token"));
    EXPECT_TRUE(disk->DeleteAccessTokenByAccessCode(code));
}

TEST(AccessTokenCache, TokenForAccessCodeFetchesOnlyOnAMissAndStoresOnlySuccess)
{
    CTvnTheaterApiCache* cache = CTvnTheaterApiCache::GetInstance();
    ASSERT_NE(cache, nullptr);
    const QString code = QStringLiteral("FETCH-1");
    int fetches = 0;
    // The callback fills in a token and still reports failure. The return value decides, so this
    // text must be neither returned nor stored.
    const auto failing = [&fetches](QString& token) {
        ++fetches;
        token = QStringLiteral("not kept");
        return false;
    };
    const auto issuing = [&fetches](QString& token) {
        ++fetches;
        token = QStringLiteral("issued-%1").arg(fetches);
        return true;
    };

    EXPECT_EQ(cache->TokenForAccessCode(code, failing), QString());
    EXPECT_EQ(selectToken(*cache, code), QString());
    // The failed fetch already raised the shared counter to 1, so the first issued token is number
    // 2. The next call finds the stored row and leaves the counter at 2.
    EXPECT_EQ(cache->TokenForAccessCode(code, issuing), QStringLiteral("issued-2"));
    EXPECT_EQ(cache->TokenForAccessCode(code, issuing), QStringLiteral("issued-2"));
    EXPECT_EQ(fetches, 2);

    // Storing over an existing row replaces its token, where a plain insert for the same code
    // fails.
    cache->StoreTokenForAccessCode(code, QStringLiteral("replaced"));
    int count = 0;
    EXPECT_EQ(selectToken(*cache, code, &count), QStringLiteral("replaced"));
    EXPECT_EQ(count, 1);
    // Storing an empty token removes the row, so the next lookup is a miss and makes the third
    // fetch.
    cache->StoreTokenForAccessCode(code, QString());
    EXPECT_EQ(selectToken(*cache, code, &count), QString());
    EXPECT_EQ(count, 0);
    EXPECT_EQ(cache->TokenForAccessCode(code, issuing), QStringLiteral("issued-3"));
    // The cache object outlives the test, so the row is removed to leave nothing for a later user
    // of the same singleton.
    cache->StoreTokenForAccessCode(code, QString());
}
