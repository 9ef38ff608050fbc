#pragma once

// Names the updater, the installer bootstrap and the setup program agree on.
// Plain C++: the bootstrap and the setup program use no Qt.

#include "core/foundation/DataFolderBookkeeping.h"
#include "platform/HeldFolder.h"

#include <string>

namespace install {

// The exit code of an installation that failed or could not start: 1603, the
// value installers have long used for a fatal installation error, as an exit
// status carries it (its low 8 bits, 67), so the code is the same inside a
// program and across the process boundary.
inline constexpr int kInstallFailure = 1603 & 0xFF;

// The product's file-name stem: the product name with blanks made '_'.
inline constexpr const char* kProductStem = "Velmora";

// The per-user installation: $HOME/<kInstallRootBelowHome>/<version folder>/,
// with the link <kCurrentLink> naming the version in use.
inline constexpr const char* kInstallRootBelowHome = ".local/opt/Velmora";
inline constexpr const char* kCurrentLink = "current";
// The installation folder and what the setup makes in it are open to reading
// only; the base folder ~/.local, when the setup makes it, is private.
inline constexpr mode_t kInstallFolderMode = 0755;
inline constexpr mode_t kLocalFolderMode = 0700;

// The installation folder `root` (absolute) as the updater and the program hold it
// before an update: every folder above it judged, itself the product's own (closed
// to the writes of others through its descriptor); nothing made.
inline platform::HoldRequest InstallRootRequest(const std::string& root)
{
    const std::size_t slash = root.find_last_of('/');
    platform::HoldRequest request;
    request.base = slash == 0 ? std::string("/") : root.substr(0, slash);
    request.levels.push_back({root.substr(slash + 1), kInstallFolderMode, true});
    request.makeLevels = false;
    request.stopWhereExposed = true;
    return request;
}

// Programs of the program tree (and of the update package, which holds the tree).
inline constexpr const char* kMainProgram = "Velmora";
inline constexpr const char* kUpdaterProgram = "VelmoraUpdater";
inline constexpr const char* kInstallerProgram = "VelmoraInstaller";
inline constexpr const char* kSetupX64 = "setupX64";
inline constexpr const char* kSetupX86 = "setupX86";
// The update profile in the program's folder, which names the tree's version.
inline constexpr const char* kVersionProfile = "VelmoraVersion.ini";
// The updater's note and record in the data folder: named with the rest of the
// programs' bookkeeping there, which the data folder's copy leaves out.
using DataFolderBookkeeping::kUpdateNotInstalledNote;
using DataFolderBookkeeping::kUpdateRecord;
using DataFolderBookkeeping::kUpdatersLock;
// Keys the updater adds to the record's [Update] section (beside Release, Package
// and Updater, which the program writes) once it holds it: its own process id and
// start time (clock ticks after boot, /proc/<pid>/stat), then its installer's
// process group (led by the bootstrap) and the leader's start time once that runs;
// the bootstrap adds the setup it started, and the process the setup left that it
// waits for (a later pair of keys names the later one). While one of them runs,
// the update is being installed, whoever holds the record's lock.
inline constexpr const char* kRecordUpdaterPid = "UpdaterPid";
inline constexpr const char* kRecordUpdaterStarted = "UpdaterStarted";
inline constexpr const char* kRecordInstallerGroup = "InstallerGroup";
inline constexpr const char* kRecordInstallerStarted = "InstallerStarted";
inline constexpr const char* kRecordSetupPid = "SetupPid";
inline constexpr const char* kRecordSetupStarted = "SetupStarted";
// Set (to "1") in the environment of the installed version the updater starts
// again after an update that was not installed: only that start may tell that
// this version was started again. A start by the user, or one after an updater
// that started nothing, has no such mark.
inline constexpr const char* kStartedAgainVariable = "VELMORA_STARTED_AGAIN_BY_UPDATER";

// In the private temporary folder: the updater's unpacked packages
// ("VelmoraPackage.<pid>-XXXXXX", locked (flock) by the updater that unpacked it) and its copy of the data folder, made under the second name and
// renamed to the first once whole. The copy leaves out the programs' bookkeeping
// (DataFolderBookkeeping): it is not the user's data, and a restore never brings it
// back.
// The variable that tells the installer bootstrap, and the setup it starts, the
// number of the descriptor of the folder they run from, handed down held (the
// unpacked package): what they run and install is what that folder holds,
// whatever is put at its name meanwhile (TreeCopy.h: TakeProgramFolder).
inline constexpr const char* kProgramFolderVariable = "VELMORA_PROGRAM_FOLDER";
inline constexpr const char* kUnpackPrefix = "VelmoraPackage.";
inline constexpr const char* kBackupFolder = "VelmoraBackup";
inline constexpr const char* kPartialCopySuffix = ".partial";

} // namespace install
