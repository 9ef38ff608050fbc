/*
 * Turns a description of a database layout into one SQL script, to be run on an empty file, for
 * instance by buildFile. The flags of a FixtureLayout choose which columns and tables appear, and
 * fixtureScript appends the statements in dependency order: encoding, version row, nodes, then the
 * tables that refer to the nodes by id. The constants at the end are ready-made layouts to pass
 * in. Nothing here opens a database, so an error in the SQL shows only when the script is run.
 */
#pragma once

// SQL scripts that build database files of the earlier layouts (versions 2 to 6)
// with three nodes: the online disk, a desktop and a shared folder.
#include <string>

namespace dbtest {

// The flags are independent of the version number: nothing checks that a combination belongs
// together. The constants below fill the members by position, so a new or moved member means
// changing every row; two swapped flags would still compile.
struct FixtureLayout {
    int version;
    bool diskOemInfo;   // client_info.disk_oem_info
    bool timestamp;     // client_info.node_info_timestamp
    bool storageSizes;  // node_view_info.storage_*
    bool syncRootDir;   // node_info.sync_root_dir
    bool cacheTables;   // sync_cache_file_info, offline_cache_*, event_log_info
    bool backupInfo;    // file_backup_info
    bool backupHistory; // file_backup_history_info (with one row)
    bool syncStatus;    // sync_status_file_info
};

// The tables are created without IF NOT EXISTS, so a second run on the same file fails at the
// first CREATE TABLE.
inline std::string fixtureScript(const FixtureLayout& l)
{
    // Must stay first: SQLite ignores a change of encoding once the database has been created.
    std::string s = "PRAGMA encoding = 'UTF-16le';";
    s += "CREATE TABLE client_info (local_db_version INTEGER NOT NULL";
    if (l.diskOemInfo)
        s += ", disk_oem_info TEXT NOT NULL";
    if (l.timestamp)
        s += ", node_info_timestamp INTEGER NOT NULL";
    s += ");";
    // Column list and value list test the same flags in the same order. With version 3 and only
    // diskOemInfo set, the columns are (local_db_version, disk_oem_info) and the values start with
    // 3.
    s += "INSERT INTO client_info (local_db_version" + std::string(l.diskOemInfo ? ", disk_oem_info" : "")
        + (l.timestamp ? ", node_info_timestamp" : "") + ") VALUES (" + std::to_string(l.version)
        + (l.diskOemInfo ? ", '%7B%22a%22%3A1%7D'" : "") + (l.timestamp ? ", 1000" : "") + ");";

    s += "CREATE TABLE node_info (node_info_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
         " node_type INTEGER NOT NULL, device_type INTEGER NOT NULL, login TEXT NOT NULL, password TEXT NOT NULL,"
         " tvn_proxy TEXT NOT NULL, node_name TEXT NOT NULL, root_dir TEXT NOT NULL,";
    if (l.syncRootDir)
        s += " sync_root_dir TEXT NOT NULL,";
    s += " title_name TEXT NOT NULL UNIQUE);";
    const std::string cols = "node_type, device_type, login, password, tvn_proxy, node_name, root_dir, "
        + std::string(l.syncRootDir ? "sync_root_dir, " : "") + "title_name";
    // The arguments are pasted in as SQL text, so string values bring their own quotes. `values`
    // covers node_type to root_dir; `sync` is dropped when the layout has no such column, which
    // keeps the values in step with `cols`.
    auto node = [&](const std::string& values, const std::string& sync, const std::string& title) {
        s += "INSERT INTO node_info (" + cols + ") VALUES (" + values + ", " + (l.syncRootDir ? sync + ", " : "")
            + title + ");";
    };
    // On an empty file AUTOINCREMENT numbers these rows 1, 2 and 3 in this order. The rows below
    // use those ids as literals, so reordering the nodes would attach their data to other nodes.
    node("1, 9, 'user@example.com', 'secret', 'https://api.example.com', 'disk', '/'", "'/'", "'Disk'");
    node("1, 6, 'admin', 'pc pass', 'http://192.0.2.7', 'pc', '/'", "'/Mine/'", "'My%20PC'");
    node("2, 0, 'guest', '', 'https://share.example.com', 'shared', '/share'", "''", "'Shared'");

    s += "CREATE TABLE node_view_info (node_view_info_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
         " node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id), sort_style INTEGER NOT NULL,"
         " view_style INTEGER NOT NULL, thumbnail_width INTEGER NOT NULL, thumbnail_height INTEGER NOT NULL";
    if (l.storageSizes)
        s += ", storage_max_size INTEGER NOT NULL, storage_used_size INTEGER NOT NULL,"
             " storage_real_size INTEGER NOT NULL, storage_trash_size INTEGER NOT NULL";
    s += ");";
    // These inserts name no columns, so the values must match the table's full column order. Node
    // 2 with storage sizes gives (2, 2, 2, 4, 48, 48, 5000, 100, 90, 10).
    for (int id = 1; id <= 3; ++id)
        s += "INSERT INTO node_view_info VALUES (" + std::to_string(id) + ", " + std::to_string(id) + ", 2, 4, 48, 48"
            + (l.storageSizes ? ", 5000, 100, 90, 10" : "") + ");";

    // sync_cache_file_info stays empty. The NULLs given for local_dir_name and event_log_info_id
    // make SQLite assign the key, 1 in a new table, despite NOT NULL.
    if (l.cacheTables) {
        s += "CREATE TABLE sync_cache_file_info (node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
             " file_name TEXT NOT NULL, content_type TEXT, create_date TEXT, modify_date TEXT, size_in_bytes INTEGER);"
             "CREATE TABLE offline_cache_file_info (node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
             " remote_dir_path TEXT NOT NULL, remote_dir_content TEXT NOT NULL,"
             " remote_dir_content_enc INTEGER NOT NULL, local_dir_name INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
             " remote_dir_sort_style INTEGER NOT NULL, remote_dir_view_style INTEGER NOT NULL,"
             " remote_dir_thumb_width INTEGER NOT NULL, remote_dir_thumb_height INTEGER NOT NULL);"
             "CREATE TABLE offline_cache_conf_info (node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
             " enable_bkgd_cache_update INTEGER NOT NULL, enable_file_cache INTEGER NOT NULL,"
             " enable_cache_size_limit INTEGER NOT NULL, cache_size_limit INTEGER NOT NULL);"
             "CREATE TABLE event_log_info (event_log_info_id INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
             " event_log_no INTEGER NOT NULL UNIQUE, node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
             " enable_item INTEGER NOT NULL, event_log_item TEXT);"
             "INSERT INTO offline_cache_conf_info VALUES (1, 1, 1, 1, 1073741824), (2, 0, 0, 1, 5), (3, 0, 1, 0, 7);"
             "INSERT INTO offline_cache_file_info VALUES (1, '/docs/', '%5B%5D', 2, NULL, 65535, 65535, 0, 0);"
             "INSERT INTO event_log_info VALUES (NULL, 77, 1, 1, '{\"op\":\"upload\"}');";
    }
    if (l.backupInfo)
        s += "CREATE TABLE file_backup_info (node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
             " backup_device TEXT NOT NULL, file_name TEXT NOT NULL, execute_date INTEGER, execute_time INTEGER,"
             " file_dir TEXT, start_date TEXT, backup_progress INTEGER, backup_status TEXT, finish_date TEXT,"
             " size_in_bytes INTEGER, backup_type INTEGER, history_num INTEGER);"
             "INSERT INTO file_backup_info VALUES (1, 'PC', 'a.txt', 0, 600, '%2Fhome', '2014/01/01 00:00:00',"
             " 100, 'done', '2014/01/01 00:01:00', 5, 1, 1);";
    // The 3 here differs from the history_num of 1 in the file_backup_info row, so the two sources
    // can be told apart.
    if (l.backupHistory)
        s += "CREATE TABLE file_backup_history_info (node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
             " history_num INTEGER);"
             "INSERT INTO file_backup_history_info VALUES (1, 3);";
    if (l.syncStatus)
        s += "CREATE TABLE sync_status_file_info (node_info_id INTEGER NOT NULL REFERENCES node_info(node_info_id),"
             " file_name TEXT NOT NULL, content_type TEXT);";
    return s;
}

//                                          ver  oem    stamp  sizes  sync   cache  backup hist   status
inline constexpr FixtureLayout kVersion2 = {2, false, false, false, false, false, false, false, false};
inline constexpr FixtureLayout kVersion3 = {3, true, false, false, false, true, false, false, false};
inline constexpr FixtureLayout kVersion4Of9 = {4, true, true, true, false, true, true, false, false};
// Differs from kVersion4Of9 only in the history table, so version 4 alone does not tell which
// tables exist.
inline constexpr FixtureLayout kVersion4Of10 = {4, true, true, true, false, true, true, true, false};
// Same tables and columns as kVersion4Of10; only the stored version number differs.
inline constexpr FixtureLayout kVersion5 = {5, true, true, true, false, true, true, true, false};
inline constexpr FixtureLayout kVersion6 = {6, true, true, true, true, true, true, true, true};
// Stores version 6 like kVersion6 but lacks node_info.sync_root_dir, so code that trusts the
// number alone would miss the absent column.
inline constexpr FixtureLayout kVersion6NoSyncRoot = {6, true, true, true, false, true, true, true, true};

} // namespace dbtest
