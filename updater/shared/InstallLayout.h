#pragma once

// Names the updater, the installer bootstrap and the setup program agree on.
// Plain C++: the bootstrap and the setup program use no Qt.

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

// Programs of the program tree (and of the update package, which holds the tree).
inline constexpr const char* kMainProgram = "Velmora";
inline constexpr const char* kUpdaterProgram = "VelmoraUpdater";
inline constexpr const char* kInstallerProgram = "VelmoraInstaller";
inline constexpr const char* kSetupX64 = "setupX64";
inline constexpr const char* kSetupX86 = "setupX86";
// The update profile in the program's folder, which names the tree's version.
inline constexpr const char* kVersionProfile = "VelmoraVersion.ini";
// The note the updater leaves in the data folder when an update was not
// installed: why, in UTF-8. The main program tells it once at its next start.
inline constexpr const char* kUpdateNotInstalledNote = "VelmoraUpdateNotInstalled.txt";
// The record the main program leaves in the data folder before it quits for an
// update ([Update] Release=, Package=). The updater holds a lock (flock) on it
// while it runs and removes it when it ends; a start that finds it and can take
// the lock tells what became of the update and removes the updater's leftovers.
inline constexpr const char* kUpdateRecord = "VelmoraUpdateRecord.ini";

// In the private temporary folder: the updater's unpacked packages
// ("VelmoraPackage.<pid>-XXXXXX", locked (flock) by the updater and the installer
// it runs) and its copy of the data folder, made under the second name and
// renamed to the first once whole. The copy leaves out the updater's record and
// note: they are not the user's data, and a restore never brings them back.
inline constexpr const char* kUnpackPrefix = "VelmoraPackage.";
inline constexpr const char* kBackupFolder = "VelmoraBackup";
inline constexpr const char* kPartialCopySuffix = ".partial";

} // namespace install
