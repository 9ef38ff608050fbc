#pragma once

// The one descriptor walk of the user's folders, in plain C++ (no Qt), so that the
// core library, the updater, the installer bootstrap and the setup program all
// link the same code: a folder held from "/" down, each level opened in the one
// above it and judged by fstat() as OpenSSH's StrictModes judges the folders
// above a key; the listing of a held folder; and the removal of a tree through
// the descriptors of its folders, no link followed.

#include "platform/Export.h"
#include "platform/FileDescriptor.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/types.h>

namespace platform {

// How another user could change what a folder on the way holds.
enum class FolderExposure {
    None,
    WritableByOthers, // open to the writes of every user (for a folder above: without the sticky bit)
    GroupShared,      // open to the writes of a group with a member besides the person
    OwnedByAnother,   // another user's (a folder above may also be root's)
};

// The first folder on the way that another user could change.
struct ExposedFolder {
    std::string path; // where it lies, links on the way resolved
    FolderExposure how = FolderExposure::None;
    // It is the person's own: closing it (chmod go-w) is theirs to do; another's
    // (root's too, for a person who is not root) is for whoever administers the
    // computer.
    bool persons = false;
};

// A level below the base of a hold.
struct HeldLevel {
    std::string name;
    // Made with exactly this mode (whatever the umask) when missing.
    mode_t mode = 0700;
    // A folder of the product's own: never a link, the person's (another user's
    // ends the walk, EPERM), and what `mode` does not give others (its write bits
    // first) is taken away through the descriptor just judged.
    bool own = false;
};

struct HoldRequest {
    std::string base; // absolute
    std::vector<HeldLevel> levels;
    // Missing levels of the base are made with this mode (exactly); without it a
    // missing level ends the walk (ENOENT).
    std::optional<mode_t> makeBase;
    // Missing `levels` are made; otherwise a missing one ends the walk (ENOENT).
    bool makeLevels = true;
    // The walk ends at the first folder another user could change (EPERM), before
    // anything is opened or made below it; otherwise it goes on past it.
    bool stopWhereExposed = false;
    // The folders on the way are judged (HeldFolder::exposed); a caller that has
    // no use for the verdict spares the lookups of the groups' members.
    bool judged = true;
};

// What a hold reached.
struct VELMORA_CORE_EXPORT HeldFolder {
    // The deepest level, held: opened for reading where it can be, else for its
    // path only (enough to open, make, rename and remove what it holds).
    FileDescriptor fd;
    int error = 0;    // why it is not held: ENOENT, EPERM, ELOOP, ENOTDIR or the system's
    std::string path; // the deepest level reached, links on the way resolved
    // The first folder on the way another user could change, whether or not the
    // walk went past it: the caller decides what it may do there.
    std::optional<ExposedFolder> exposed;
    bool held() const { return fd.valid(); }
};

// Walks from "/" to the base and its levels, each opened in the one above it.
// The base's levels and the levels that are not the product's own may be links,
// followed as a path resolves them (each folder a link leads through is walked
// and judged like any other, at most 40 links). Every folder on the way is judged
// as OpenSSH's StrictModes does: one that is not the product's own fails when it
// is open to the writes of every user without the sticky bit, when it belongs to
// a user who is neither the person nor root, or when a group with a member
// besides the person may write into it; a level of the product's own must be the
// person's, and is closed (through its descriptor) to what its mode does not give.
VELMORA_CORE_EXPORT HeldFolder HoldFolder(const HoldRequest& request);

// True when a group other than the person's own may hold another user: a member
// named in the group's entry besides the person, or another user whose primary
// group it is (unknown groups count as shared).
VELMORA_CORE_EXPORT bool GroupHasAnotherMember(gid_t group, uid_t person);

// The path the item `fd` holds has now, as the system knows it; empty when none.
VELMORA_CORE_EXPORT std::string PathOfDescriptor(int fd);

// A stream of the entries of the open folder `fd` from its first on (`fd` stays
// open and usable); nullptr (errno set) when it cannot be read. Closed with
// closedir().
VELMORA_CORE_EXPORT DIR* OpenListing(int fd);

// Asked before every read of a listing past its first entry, with the folder's
// descriptor: a non-zero answer is the errno that read fails with (tests).
using ReadHook = std::function<int(int dirFd)>;
// Reads the listing `dir` to its end: every name but "." and ".." goes to
// `each(name)`, whose non-zero answer (an errno) ends the reading. 0 when it was
// read to its end, else the errno that cut it short (the reading's or `each`'s).
VELMORA_CORE_EXPORT int ReadFolder(DIR* dir, const std::function<int(const char* name)>& each,
                                   const ReadHook& hook = {});

// What a tree removal does with one entry, as its caller decides.
struct TreeEntry {
    enum class Act {
        Leave,   // gone meanwhile, or kept
        Refuse,  // nothing can be done with it (`error`)
        Descend, // a folder whose tree is removed
        Remove,  // removed as it is (a link too, never followed)
    };
    Act act = Act::Leave;
    int error = 0;
};
// The operations of a tree removal, paths as bytes: the decisions and the writes
// stay the caller's.
struct TreeRemovalSteps {
    // What to do with `name` of the open folder `dirFd` (at `path`). Without it,
    // every entry goes: a folder with its tree, anything else (a link too) as it is.
    std::function<TreeEntry(int dirFd, const char* name, const std::string& path)> entry;
    // unlinkat(); errno set when false. Without it, ::unlinkat.
    std::function<bool(int dirFd, const char* name, int flags)> remove;
    ReadHook read;
    // Hears each entry (or folder) that could not be opened, read to its end or
    // removed, with the system's errno.
    std::function<void(const std::string& path, int error)> failed;
};
// Removes the folder tree `name` of the open folder `parentFd` (at `path`), each
// folder opened in the one above it, no link followed; a folder whose entries
// were left stays. A tree not there (ENOENT) counts as gone. True when everything
// is gone that `how` did not leave.
VELMORA_CORE_EXPORT bool RemoveTreeAt(int parentFd, const std::string& name, const std::string& path,
                                      const TreeRemovalSteps& how = {});
// Removes what the open folder `fd` (at `path`) holds as `how` says; false when
// anything `how` did not leave stays. `listed` says whether it could be read at all.
VELMORA_CORE_EXPORT bool RemoveEntriesOf(int fd, const std::string& path, const TreeRemovalSteps& how, bool& listed);

} // namespace platform
