#pragma once

// What a setup program that was ended part-way leaves in the installation
// folder: its staging copy ".staging-<pid>-…" and its new link ".current-<pid>";
// and what an updater that was ended left in the private temporary folder: its
// unpacked package. Plain C++; no Qt.

#include <filesystem>
#include <functional>
#include <string>

namespace install {

inline constexpr const char* kStagingPrefix = ".staging-";
inline constexpr const char* kLinkPrefix = ".current-";

// Calls `visit` with each entry of the folder `root` and its own status (a link
// not followed), until the folder cannot be read further. An entry whose status
// cannot be read (gone since it was listed) is passed over.
void ForEachEntry(const std::filesystem::path& root,
                  const std::function<void(const std::filesystem::path& path, const std::filesystem::file_status& status)>& visit);

// Removes, from the installation folder `root`, the staging folders and new links
// of setup processes that are gone (those of a setup still running stay). Links
// are removed, never followed.
void RemoveAbandonedSetupFiles(const std::filesystem::path& root);

// The start of the name of a folder to unpack a package into (a random ending
// follows): "VelmoraPackage.<pid>-<start time>-" of this process, which names its
// updater even once the id is another process's; empty when this process's start
// time cannot be read.
std::string UnpackFolderPrefix(const std::string& procRoot = "/proc");

// Removes, from the private temporary folder, the unpacked packages that no
// updater uses any more, whether or not an update record is left: each
// "VelmoraPackage.…" folder stays while the updater its name names runs (by id
// and start time; a name without a start time, an older updater's, names none
// for sure), while something holds its lock (flock: its updater, or the installer
// an older updater started), or while a process runs a program from within it
// (the installer bootstrap and the setup it started). While `updateRuns` (an
// update is being installed), a folder whose name names no updater at all (the
// oldest updaters', which took no lock) stays too. Links are not followed.
void RemoveAbandonedPackages(const std::filesystem::path& tempFolder, bool updateRuns,
                             const std::string& procRoot = "/proc");

} // namespace install
