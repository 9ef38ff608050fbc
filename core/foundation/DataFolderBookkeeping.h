#pragma once

// What the programs keep in the data folder for their own bookkeeping, beside the
// user's data: the records of restores under way, the session logs (one a program
// a day), the updaters' record, note and lock, and the database's shared-memory
// index. The updater's copy of the data folder
// leaves it out, and a restore of the data folder from a copy never brings it back
// (an older copy may hold it): what it tells belongs to its own time. Plain C++:
// the updater's tree copy uses no Qt.

#include <fnmatch.h>

#include <string>

namespace DataFolderBookkeeping {

// The folder of the records of restores under way (RestoreRecord).
inline constexpr const char* kRestoreRecords = "restores";
// The note the updater leaves when an update was not installed: why, in UTF-8.
// The main program tells it once at its next start.
inline constexpr const char* kUpdateNotInstalledNote = "VelmoraUpdateNotInstalled.txt";
// The record the main program leaves before it quits for an update ([Update]
// Release=, Package=). The updater holds a lock (flock) on it while it runs and
// removes it when it ends; a start that finds it and can take the lock tells what
// became of the update and removes the updater's leftovers.
inline constexpr const char* kUpdateRecord = "VelmoraUpdateRecord.ini";

// The file whose lock (flock) only updaters take, each for as long as it runs:
// made when missing, never removed (a removal would let two updaters lock two
// files of one name).
inline constexpr const char* kUpdatersLock = "VelmoraUpdaters.lock";

// The shared-memory index of the database's write-ahead log: the processes that
// have the database open keep it; the first one to open it builds it afresh from
// the log (SQLiteComFiles).
inline constexpr const char* kDatabaseIndex = "VelmoraDB-shm";

// The names at the top of the data folder, as fnmatch patterns: a session log
// carries its day ("VelmoraSessionLog20260311.txt", "VelmoraExtSessionLog…").
inline constexpr const char* kPatterns[] = {
    kRestoreRecords,
    kUpdateNotInstalledNote,
    kUpdateRecord,
    kUpdatersLock,
    kDatabaseIndex,
    "Velmora*SessionLog[0-9][0-9][0-9][0-9][0-9][0-9][0-9][0-9].txt",
};

// True for `name`, at the top of the data folder, when it is bookkeeping.
inline bool IsBookkeeping(const std::string& name)
{
    for (const char* pattern : kPatterns) {
        if (::fnmatch(pattern, name.c_str(), 0) == 0)
            return true;
    }
    return false;
}

} // namespace DataFolderBookkeeping
