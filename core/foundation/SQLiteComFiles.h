#pragma once

// The local database's files in the data folder and the name of its lock, as
// every program that opens, copies or restores them names them. Plain C++: the
// updater's copy of the data folder uses it.

namespace SQLiteComFiles {

inline constexpr const char* kDatabase = "VelmoraDB";
// The named mutex held for every statement and transaction, in every process.
inline constexpr const char* kMutex = "VelmoraDbMutex";
// The files beside the database, "<database><suffix>": its write-ahead log and
// rollback journal (part of its content while they hold what is not yet in the
// database), and the write-ahead log's shared-memory index (rebuilt from the log
// by the first process that opens the database: never copied or restored).
inline constexpr const char* kWalSuffix = "-wal";
inline constexpr const char* kJournalSuffix = "-journal";
inline constexpr const char* kShmSuffix = "-shm";

} // namespace SQLiteComFiles
