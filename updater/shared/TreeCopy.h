#pragma once

// Copying a folder's contents without following links: the updater's backup of
// the data folder and the setup program's copy of the program tree. Both ends
// are folders held open: every entry is opened and made relative to the folder
// that holds it, so what is copied, and where to, is what was held, whatever is
// put at their names meanwhile. Plain C++.

#include "platform/HeldFolder.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include <sys/types.h>

namespace install {

struct TreeCopyRules {
    std::filesystem::perms folderMode;
    std::filesystem::perms fileMode;       // files without any execute bit
    std::filesystem::perms executableMode; // files with one
    // Copy links that stay inside the tree (IsContainedLink); others are left out.
    bool keepContainedLinks = false;
    // A folder not to descend into (device, inode): the copy itself, when it lies
    // inside the source.
    std::optional<std::pair<dev_t, ino_t>> skip;
    // Tells the names at the top of the tree that are left out (none without it).
    bool (*leaveOut)(const std::string& name) = nullptr;
};

// Copies what the open folder `from` holds into the open (empty) folder `to` by
// `rules`. Special files and links (but those kept) are left out, never followed.
// False with `error` set when a step fails, or ECANCELED once a stop signal came
// (StopSignals.h).
bool CopyTree(int from, int to, const TreeCopyRules& rules, std::error_code& error);

// Writes `text` as the file `name` of the open folder `folder` with exactly
// `mode` (whatever the umask): into a new file of its own, renamed over the name
// once whole. False with errno set.
bool WriteFileAt(int folder, const std::string& name, const std::string& text, mode_t mode);

// True for a link target that cannot lead out of the link's tree: relative and
// without a ".." part.
bool IsContainedLink(const std::filesystem::path& target);

// The folder this program runs from, open: the one handed down by the program
// that started it (kProgramFolderVariable, taken out of the environment, so
// nothing it starts sees it: the unpacked package, held since it was made), else
// (run by hand) the folder of its own file, held from "/" down
// (platform::HoldFolder). -1 when there is none, and when another user could
// change a folder on the way to it: that folder is then said in `exposed`.
int OwnProgramFolder(std::optional<platform::ExposedFolder>& exposed);

// "/proc/self/fd/<folder>/<name>": `name` in the open folder `folder`, as a
// program started through it reaches it (posix_spawn cannot start a program
// relative to a descriptor).
std::string PathThrough(int folder, const std::string& name);

} // namespace install
