#pragma once

// What a setup program that was ended part-way leaves in the installation
// folder: its staging copy ".staging-<pid>-…" and its new link ".current-<pid>";
// and what an updater that was ended left in the private temporary folder: its
// unpacked package. Plain C++; no Qt.

#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>

namespace install {

inline constexpr const char* kStagingPrefix = ".staging-";
inline constexpr const char* kLinkPrefix = ".current-";

// Calls `visit` with each entry of the folder `root` and its own status (a link
// not followed), until the folder cannot be read further. An entry whose status
// cannot be read (gone since it was listed) is passed over.
void ForEachEntry(const std::filesystem::path& root,
                  const std::function<void(const std::filesystem::path& path, const std::filesystem::file_status& status)>& visit);

// Calls `visit` with the name of each entry of the open folder `folder` and its
// own status (a link not followed), until the folder cannot be read further. An
// entry whose status cannot be read (gone since it was listed) is passed over.
void ForEachEntryAt(int folder, const std::function<void(const std::string& name, const struct stat& status)>& visit);

// Removes, from the installation folder held at `root`, the staging folders and
// new links of setup processes that are gone (those of a setup still running
// stay), through the descriptors of the folders: links are removed, never
// followed.
void RemoveAbandonedSetupFiles(int root);

// Six random letters and digits: the end of the name of a folder the updater or
// the setup makes for itself (a setup's staging folder, an unpacked package);
// empty when the system gives no random bytes.
std::string RandomEnding();

// The start of the name of a folder to unpack a package into (a random ending
// follows): "VelmoraPackage.<pid>-<start time>-" of this process, which names its
// updater even once the id is another process's; empty when this process's start
// time cannot be read.
std::string UnpackFolderPrefix(const std::string& procRoot = "/proc");

// Removes the unpacked package `name` of the held temporary folder `tempFolder`,
// itself held as `package` (open, its lock taken): through the descriptors, never
// by path, so that what goes is what was checked.
using PackageRemoval = std::function<void(int tempFolder, const std::string& name, int package)>;

// Removes, from the private temporary folder held as `tempFolder`, the unpacked
// packages that no updater uses any more, whether or not an update record is
// left: each "VelmoraPackage.…" folder stays while the updater its name names runs
// (by id and start time; a name without a start time, an older updater's, names
// none for sure), while something holds its lock (flock: its updater, or the
// installer an older updater started), or while a process runs a program from
// within it (the installer bootstrap and the setup it started). While
// `updateRuns` (an update is being installed), a folder whose name names no
// updater at all (the oldest updaters', which took no lock) stays too. Each entry
// is named relative to the held folder and opened without following links, and
// the folder opened is handed to `remove`.
void RemoveAbandonedPackages(int tempFolder, bool updateRuns, const PackageRemoval& remove,
                             const std::string& procRoot = "/proc");

} // namespace install
