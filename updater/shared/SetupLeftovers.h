#pragma once

// What a setup program that was ended part-way leaves in the installation
// folder: its staging copy ".staging-<pid>-…" and its new link ".current-<pid>";
// and what an updater that was ended left in the private temporary folder: its
// unpacked package. Plain C++; no Qt.

#include <filesystem>
#include <functional>

namespace install {

inline constexpr const char* kStagingPrefix = ".staging-";
inline constexpr const char* kLinkPrefix = ".current-";

// Calls `visit` with each entry of the folder `root` and its own status (a link
// not followed), until the folder cannot be read further.
void ForEachEntry(const std::filesystem::path& root,
                  const std::function<void(const std::filesystem::path& path, const std::filesystem::file_status& status)>& visit);

// Removes, from the installation folder `root`, the staging folders and new links
// of setup processes that are gone (those of a setup still running stay). Links
// are removed, never followed.
void RemoveAbandonedSetupFiles(const std::filesystem::path& root);

// Removes, from the private temporary folder, the unpacked packages that no
// updater uses any more: "VelmoraPackage.<pid>-…" of an updater that is gone
// (one without a pid, of an older updater, too), unless something holds its
// lock (flock), as the installer an older updater started did while it ran. Links
// are not followed.
void RemoveAbandonedPackages(const std::filesystem::path& tempFolder);

} // namespace install
