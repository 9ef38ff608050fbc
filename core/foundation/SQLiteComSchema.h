#pragma once

#include <QString>
#include <QStringList>

// The layout of the local database, version 6: the creation texts of its five
// table groups and the names of its tables. Internal to the core library.
namespace SQLiteComSchema {

// Each group drops its tables when present and creates them empty.
QString Group1(); // client_info, node_info, node_view_info
QString Group2(); // sync_cache_file_info, offline_cache_file_info, offline_cache_conf_info, event_log_info
QString Group3(); // file_backup_info
QString Group4(); // file_backup_history_info
QString Group5(); // sync_status_file_info

// The listing cache's table. Its content column comes last: a cached listing is
// written in place into a blob of its final length, and SQLite keeps such a blob
// unmaterialised only at the end of a row (a 100,000-entry listing would otherwise
// be held in memory twice while it is stored).
QString OfflineCacheFileInfo();

// The eleven tables of a version-6 file, sqlite_sequence included.
const QStringList& TableNames();

} // namespace SQLiteComSchema
