#pragma once

// What a setup program that was ended part-way leaves in the installation
// folder: its staging copy ".staging-<pid>-…" and its new link ".current-<pid>".
// Plain C++; no Qt.

#include <filesystem>

namespace install {

inline constexpr const char* kStagingPrefix = ".staging-";
inline constexpr const char* kLinkPrefix = ".current-";

// Removes, from the installation folder `root`, the staging folders and new links
// of setup processes that are gone (those of a setup still running stay). Links
// are removed, never followed.
void RemoveAbandonedSetupFiles(const std::filesystem::path& root);

} // namespace install
