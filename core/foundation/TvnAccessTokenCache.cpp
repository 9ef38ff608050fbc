/*
 * Keeps the access tokens of two services, each in an SQLite database of its own that lives in
 * memory. GetInstance() makes or reopens the service's one instance through openInstance() and
 * gives out a plain pointer that the static holder still owns. A token request then goes through
 * TokenForAccessCode(), which looks in the table and calls the caller's fetch only on a miss. Both
 * that path and direct stores end in StoreTokenForAccessCode(), which keeps one row per code.
 */
#include "core/foundation/TvnAccessTokenCache.h"

#include <memory>
#include <mutex>

namespace {

// SQLite gives each connection to this name a private database, so the two caches can use the same
// table name without meeting, and a reopened one starts empty.
const QString kMemoryPath = QStringLiteral(":memory:");

// Creates the instance on the first call; an instance whose opening failed is
// opened again at the next call.
template <typename Cache>
Cache* openInstance(std::unique_ptr<Cache>& holder, std::mutex& mutex)
{
    std::lock_guard lock(mutex);
    if (!holder) {
        // The cache constructors are protected, which std::make_unique cannot get past; a local
        // derived type can call them, and the virtual destructor lets the base pointer delete it.
        struct Maker : Cache {};
        holder = std::make_unique<Maker>();
        return holder->IsOpen() ? holder.get() : nullptr;
    }
    return holder->EnsureOpen() ? holder.get() : nullptr;
}

} // namespace

CTvnAccessTokenCacheBase::CTvnAccessTokenCacheBase(const QString& mutexName)
    : CSQLiteBase(mutexName, kMemoryPath, nullptr)
{
}

CTvnAccessTokenCacheBase::~CTvnAccessTokenCacheBase() = default;

bool CTvnAccessTokenCacheBase::OpenDB()
{
    // Returning here keeps a repeated call from reaching the DROP TABLE below, which would throw
    // away the cached tokens.
    if (IsOpen())
        return true;
    if (!CSQLiteBase::OpenDB())
        return false;
    if (!ExecQuery(QStringLiteral("DROP TABLE IF EXISTS access_token_cache;"
                                  "CREATE TABLE access_token_cache ("
                                  "  access_code           TEXT    NOT NULL UNIQUE,"
                                  "  access_token          TEXT    NOT NULL);"))) {
        // An open database without its table must not stay behind, or the check at the top would
        // take it for ready.
        CloseDB();
        return false;
    }
    return true;
}

bool CTvnAccessTokenCacheBase::InsertAccessTokenForAccessCode(const QString& accessToken, const QString& accessCode)
{
    // The code is bound first here, the reverse of the parameter order; the UPDATE below binds the
    // token first.
    return ExecQuery(QStringLiteral("INSERT INTO access_token_cache (access_code, access_token) VALUES (?1, ?2);"),
                     {accessCode, accessToken});
}

bool CTvnAccessTokenCacheBase::UpdateAccessTokenByAccessCode(const QString& accessToken, const QString& accessCode)
{
    return ExecQuery(QStringLiteral("UPDATE access_token_cache SET access_token = ?1 WHERE access_code = ?2;"),
                     {accessToken, accessCode});
}

bool CTvnAccessTokenCacheBase::DeleteAccessTokenByAccessCode(const QString& accessCode)
{
    return ExecQuery(QStringLiteral("DELETE FROM access_token_cache WHERE access_code = ?1;"), {accessCode});
}

bool CTvnAccessTokenCacheBase::SelectAccessTokenByAccessCode(CSQLiteRows& rows, const QString& accessCode)
{
    return ExecQuery(QStringLiteral("SELECT access_token  FROM access_token_cache WHERE access_code = ?1;"),
                     {accessCode}, &rows);
}

QString CTvnAccessTokenCacheBase::TokenForAccessCode(const QString& accessCode,
                                                    const std::function<bool(QString& token)>& fetch)
{
    CSQLiteRows rows;
    if (!SelectAccessTokenByAccessCode(rows, accessCode))
        return {};
    if (!rows.isEmpty())
        return rows.first().value(QStringLiteral("access_token"));
    QString fresh;
    if (!fetch(fresh))
        return {};
    // A fetch that answers true with an empty token ends in the delete branch of the store, and
    // the caller gets the empty token. The result of storing is not looked at, so a fresh token is
    // returned even if it could not be cached.
    StoreTokenForAccessCode(accessCode, fresh);
    return fresh;
}

void CTvnAccessTokenCacheBase::StoreTokenForAccessCode(const QString& accessCode, const QString& accessToken)
{
    if (accessToken.isEmpty()) {
        DeleteAccessTokenByAccessCode(accessCode);
        return;
    }
    CSQLiteRows rows;
    // The column is UNIQUE, so an INSERT for a known code would fail, while an UPDATE for an
    // unknown one would change nothing; the look-up picks between them.
    if (SelectAccessTokenByAccessCode(rows, accessCode) && !rows.isEmpty())
        UpdateAccessTokenByAccessCode(accessToken, accessCode);
    else
        InsertAccessTokenForAccessCode(accessToken, accessCode);
}

CTvnDiskApiCache::CTvnDiskApiCache() : CTvnAccessTokenCacheBase(QStringLiteral("VelmoraDiskApiCacheDbMutex"))
{
    // The call belongs in this constructor, not in CSQLiteBase's, where virtual dispatch would not
    // yet reach the override that creates the table. A failure shows up in openInstance() through
    // IsOpen().
    OpenDB();
}

CTvnDiskApiCache* CTvnDiskApiCache::GetInstance()
{
    static std::unique_ptr<CTvnDiskApiCache> instance;
    static std::mutex mutex;
    return openInstance(instance, mutex);
}

CTvnTheaterApiCache::CTvnTheaterApiCache() : CTvnAccessTokenCacheBase(QStringLiteral("VelmoraThrApiCacheDbMutex"))
{
    OpenDB();
}

CTvnTheaterApiCache* CTvnTheaterApiCache::GetInstance()
{
    static std::unique_ptr<CTvnTheaterApiCache> instance;
    static std::mutex mutex;
    return openInstance(instance, mutex);
}
