#pragma once

// Copying a folder's contents without following links: the updater's backup of
// the data folder and the setup program's copy of the program tree. Plain C++.

#include <filesystem>
#include <string>
#include <system_error>

namespace install {

struct TreeCopyRules {
    std::filesystem::perms folderMode;
    std::filesystem::perms fileMode;       // files without any execute bit
    std::filesystem::perms executableMode; // files with one
    // Copy links that stay inside the tree (IsContainedLink); others are left out.
    bool keepContainedLinks = false;
    // A folder not to descend into (the copy itself, when it lies inside the source).
    std::filesystem::path skip;
    // Tells the names at the top of the tree that are left out (none without it).
    bool (*leaveOut)(const std::string& name) = nullptr;
};

// Copies what `from` holds into the existing folder `to` by `rules`. Special files
// and links (but those kept) are left out, never followed. False with `error` set
// when a step fails, or ECANCELED once a stop signal came (StopSignals.h).
bool CopyTree(const std::filesystem::path& from, const std::filesystem::path& to, const TreeCopyRules& rules,
              std::error_code& error);

// True for a link target that cannot lead out of the link's tree: relative and
// without a ".." part.
bool IsContainedLink(const std::filesystem::path& target);

} // namespace install
