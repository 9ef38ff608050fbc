#pragma once

#include "core/foundation/SQLiteCom.h"

#include <QString>

namespace cachetest {

// Adds a node row so per-node cache rows can refer to it; true when it exists now.
inline bool addNode(const QString& title)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return false;
    CSQLiteRows rows;
    if (db->SelectNodeFullInfoByTitleName(rows, title) && !rows.isEmpty())
        return true;
    return db->InsertNodeFullInfo(1, 9, QStringLiteral("login"), QStringLiteral("pw"),
                                  QStringLiteral("https://api.example.com"), QStringLiteral("name"),
                                  QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4, 48, 48, 0, 0, 0, 0);
}

inline int rowCount(const QString& folder, const QString& title)
{
    CSQLiteRows rows;
    CSQLiteCom::GetInstance()->SelectOfflineCacheRecord(rows, folder, title);
    return int(rows.size());
}

} // namespace cachetest
