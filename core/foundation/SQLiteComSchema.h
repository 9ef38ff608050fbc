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

// The eleven tables of a version-6 file, sqlite_sequence included.
const QStringList& TableNames();

} // namespace SQLiteComSchema
