/*
 * Builds the SQL texts that lay out the local database, and the list of its table names; nothing
 * here opens a database or runs a statement. Each group packs its statements into one string, so
 * whoever runs it must execute the whole script, not just the first statement. Group1 creates
 * node_info, which the tables of the other groups reference, so it has to exist before their rows
 * can point at a node. A table added to a group must be added to TableNames() as well.
 */
#include "SQLiteComSchema.h"

namespace SQLiteComSchema {

// Running this on a database in use discards the stored nodes and their view settings. title_name
// is UNIQUE, so inserting a second node with an existing title is refused. The reference to
// node_info has no ON DELETE action: deleting a node does not delete its node_view_info row.
QString Group1()
{
    return QStringLiteral(
        "DROP TABLE IF EXISTS client_info;"
        "CREATE TABLE client_info ("
        " local_db_version INTEGER NOT NULL,"
        " disk_oem_info TEXT NOT NULL,"
        " node_info_timestamp INTEGER NOT NULL);"
        "DROP TABLE IF EXISTS node_info;"
        "CREATE TABLE node_info ("
        " node_info_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
        " node_type INTEGER NOT NULL,"
        " device_type INTEGER NOT NULL,"
        " login TEXT NOT NULL,"
        " password TEXT NOT NULL,"
        " tvn_proxy TEXT NOT NULL,"
        " node_name TEXT NOT NULL,"
        " root_dir TEXT NOT NULL,"
        " sync_root_dir TEXT NOT NULL,"
        " title_name TEXT NOT NULL UNIQUE);"
        "DROP TABLE IF EXISTS node_view_info;"
        "CREATE TABLE node_view_info ("
        " node_view_info_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
        " node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
        " sort_style INTEGER NOT NULL,"
        " view_style INTEGER NOT NULL,"
        " thumbnail_width INTEGER NOT NULL,"
        " thumbnail_height INTEGER NOT NULL,"
        " storage_max_size INTEGER NOT NULL,"
        " storage_used_size INTEGER NOT NULL,"
        " storage_real_size INTEGER NOT NULL,"
        " storage_trash_size INTEGER NOT NULL);");
}

// Has no DROP of its own, so it fails when the table exists; Group2() puts the drop in front.
// local_dir_name is the rowid: SQLite assigns it when an insert omits it, and AUTOINCREMENT keeps
// a deleted row's number from being reused. No constraint covers node and path together, so the
// table itself accepts two rows for one folder.
QString OfflineCacheFileInfo()
{
    return QStringLiteral(
        "CREATE TABLE offline_cache_file_info ("
        " node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
        " remote_dir_path TEXT NOT NULL,"
        " remote_dir_content_enc INTEGER NOT NULL,"
        " local_dir_name INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
        " remote_dir_sort_style INTEGER NOT NULL,"
        " remote_dir_view_style INTEGER NOT NULL,"
        " remote_dir_thumb_width INTEGER NOT NULL,"
        " remote_dir_thumb_height INTEGER NOT NULL,"
        " remote_dir_content TEXT NOT NULL);");
}

// event_log_no is UNIQUE over the whole table, not per node: once number 7 is stored for one node,
// no other node can store 7.
QString Group2()
{
    return QStringLiteral(
        "DROP TABLE IF EXISTS sync_cache_file_info;"
        "CREATE TABLE sync_cache_file_info ("
        " node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
        " file_name TEXT NOT NULL,"
        " content_type TEXT,"
        " create_date TEXT,"
        " modify_date TEXT,"
        " size_in_bytes INTEGER);"
        "DROP TABLE IF EXISTS offline_cache_file_info;")
        + OfflineCacheFileInfo()
        + QStringLiteral(
        "DROP TABLE IF EXISTS offline_cache_conf_info;"
        "CREATE TABLE offline_cache_conf_info ("
        " node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
        " enable_bkgd_cache_update INTEGER NOT NULL,"
        " enable_file_cache INTEGER NOT NULL,"
        " enable_cache_size_limit INTEGER NOT NULL,"
        " cache_size_limit INTEGER NOT NULL);"
        "DROP TABLE IF EXISTS event_log_info;"
        "CREATE TABLE event_log_info ("
        " event_log_info_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
        " event_log_no INTEGER NOT NULL UNIQUE,"
        " node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
        " enable_item INTEGER NOT NULL,"
        " event_log_item TEXT);");
}

// There is no key, so one device and file may fill several rows. Columns without NOT NULL may be
// left out of an insert.
QString Group3()
{
    return QStringLiteral(
        "DROP TABLE IF EXISTS file_backup_info;"
        "CREATE TABLE file_backup_info ("
        " node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
        " backup_device TEXT NOT NULL,"
        " file_name TEXT NOT NULL,"
        " execute_date INTEGER,"
        " execute_time INTEGER,"
        " file_dir TEXT,"
        " start_date TEXT,"
        " backup_progress INTEGER,"
        " backup_status TEXT,"
        " finish_date TEXT,"
        " size_in_bytes INTEGER,"
        " backup_type INTEGER,"
        " history_num INTEGER);");
}

QString Group4()
{
    return QStringLiteral(
        "DROP TABLE IF EXISTS file_backup_history_info;"
        "CREATE TABLE file_backup_history_info ("
        " node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
        " history_num INTEGER);");
}

QString Group5()
{
    return QStringLiteral(
        "DROP TABLE IF EXISTS sync_status_file_info;"
        "CREATE TABLE sync_status_file_info ("
        " node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
        " file_name TEXT NOT NULL,"
        " content_type TEXT);");
}

// sqlite_sequence is listed although no group creates it: SQLite adds it itself along with the
// first AUTOINCREMENT table.
const QStringList& TableNames()
{
    static const QStringList names = {
        QStringLiteral("client_info"),          QStringLiteral("node_info"),
        QStringLiteral("node_view_info"),       QStringLiteral("sqlite_sequence"),
        QStringLiteral("sync_cache_file_info"), QStringLiteral("offline_cache_file_info"),
        QStringLiteral("offline_cache_conf_info"), QStringLiteral("event_log_info"),
        QStringLiteral("file_backup_info"),     QStringLiteral("file_backup_history_info"),
        QStringLiteral("sync_status_file_info"),
    };
    return names;
}

} // namespace SQLiteComSchema
