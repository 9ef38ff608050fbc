#pragma once

#include "core/foundation/SQLiteComBase.h"
#include "platform/Export.h"

#include <QString>

#include <functional>

// An in-memory cache of access tokens by access code, one per service API base and
// process (empty at start; nothing is written to disk). Every statement holds the
// cache's named mutex; values are bound parameters and stored as given.
class VELMORA_CORE_EXPORT CTvnAccessTokenCacheBase : public CSQLiteBase {
public:
    ~CTvnAccessTokenCacheBase() override;

    // INSERT (token, code); false when the code is present already.
    bool InsertAccessTokenForAccessCode(const QString& accessToken, const QString& accessCode);
    // UPDATE the token of the code's row (true also when no row matches).
    bool UpdateAccessTokenByAccessCode(const QString& accessToken, const QString& accessCode);
    // DELETE the code's row (true also when no row matches).
    bool DeleteAccessTokenByAccessCode(const QString& accessCode);
    // The code's row (at most one) with the column "access_token".
    bool SelectAccessTokenByAccessCode(CSQLiteRows& rows, const QString& accessCode);

    // The code's cached token; when there is none, `fetch` asks for a new one, which
    // is stored when it answers true. Empty when the look-up fails or nothing is got.
    QString TokenForAccessCode(const QString& accessCode, const std::function<bool(QString& token)>& fetch);
    // Stores the code's token (replacing the cached one); an empty token drops the row.
    void StoreTokenForAccessCode(const QString& accessCode, const QString& accessToken);

protected:
    explicit CTvnAccessTokenCacheBase(const QString& mutexName);
    // Opens ":memory:" and creates the table (dropping any of that name first).
    bool OpenDB() override;
};

// The Disk web API's cache, mutex "VelmoraDiskApiCacheDbMutex".
class VELMORA_CORE_EXPORT CTvnDiskApiCache : public CTvnAccessTokenCacheBase {
public:
    // The process's instance, created and opened on the first call; null when it
    // could not be opened (tried again at the next call).
    static CTvnDiskApiCache* GetInstance();

protected:
    CTvnDiskApiCache();
};

// The Theater API's cache, mutex "VelmoraThrApiCacheDbMutex".
class VELMORA_CORE_EXPORT CTvnTheaterApiCache : public CTvnAccessTokenCacheBase {
public:
    static CTvnTheaterApiCache* GetInstance();

protected:
    CTvnTheaterApiCache();
};
