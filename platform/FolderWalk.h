#pragma once

#include "platform/Export.h"
#include "platform/FileDescriptor.h"
#include "platform/HeldFolder.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

// Folders of the user opened below a folder already in hand, one level at a time,
// each in the one above without following a link: a level that is (or became) a
// link is refused, never walked through, and what is then done inside goes
// through the descriptor of the folder that was opened, whatever is put in its
// place afterwards.
namespace platform {

// When an item was made, where the file system keeps it.
struct BirthTime {
    qint64 seconds = 0;
    qint64 nanoseconds = 0;
    bool operator==(const BirthTime&) const = default;
};

// Which file or folder an item is, whatever name it has now: device and inode and,
// where known, the birth time, which tells it from an item given its freed inode
// number later.
struct ItemId {
    quint64 device = 0;
    quint64 inode = 0;
    std::optional<BirthTime> birth;
    bool operator==(const ItemId&) const = default;
};

// The identity a statx() read (the birth time where its mask holds it).
VELMORA_CORE_EXPORT ItemId IdOfStatx(const struct statx& sx);
// What `fd` holds (without its birth time); none (errno set) when it cannot be read.
VELMORA_CORE_EXPORT std::optional<ItemId> IdOf(int fd);
// `name` in the open folder `dirFd`, a link taken as itself (without its birth
// time); none (errno set).
VELMORA_CORE_EXPORT std::optional<ItemId> IdAt(int dirFd, const QByteArray& name);

// The flags every folder of the user is opened with: never through a link (one in
// the folder's place is refused), not handed to a started program; O_PATH with
// `pathOnly`, else O_RDONLY, with which it can be listed too.
constexpr int FolderOpenFlags(bool pathOnly = false)
{
    return (pathOnly ? O_PATH : O_RDONLY) | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
}

struct FolderWalkMode {
    // Levels opened O_PATH: enough to open, make, rename and remove what lies in
    // them (and to read their identity), and taken also where a folder cannot be
    // read. Otherwise O_RDONLY, which can be listed too.
    bool pathOnly = false;
    // Missing levels are made with this mode (less the umask); without it a
    // missing level stops the walk.
    std::optional<mode_t> make;
};

// The folder a walk opened, or where and why it stopped.
struct VELMORA_CORE_EXPORT WalkedFolder {
    enum class Result {
        Opened,
        Missing,    // the level is not there (and was not to be made)
        Link,       // the level is a symbolic link
        NotAFolder, // the level is a file, a device, ...
        Failed,     // the system refused it (`error`)
        Replaced,   // a folder stands there that is not the one just made
    };
    FileDescriptor fd; // the folder, when opened
    Result result = Result::Failed;
    int error = 0;         // why it stopped (ENOENT, ELOOP, ENOTDIR or the system's own)
    qsizetype level = -1;  // the level it stopped at
    bool making = false;   // it stopped making that level
    bool opened() const { return result == Result::Opened; }
};

// The folder `name` of the open folder `dirFd` (`level` 0). A name that is empty,
// "." or "..", or holds a '/', is refused (EINVAL).
VELMORA_CORE_EXPORT WalkedFolder OpenFolderAt(int dirFd, const QByteArray& name, const FolderWalkMode& mode = {});
// A new folder `name` made in the open folder `dirFd` with `mode` (less the umask)
// and opened, held only when what stands at the name is the folder just made: a
// folder of this user, empty, with no mode bit beyond `mode`. A name already taken
// stops it with EEXIST (`making` set); a folder exchanged in at the name between
// the making and the opening is left as it is (Result::Replaced, EEXIST), as is a
// link (Link) or anything else (NotAFolder) put there.
VELMORA_CORE_EXPORT WalkedFolder MakeFolderAt(int dirFd, const QByteArray& name, mode_t mode);
// Tests: asked between MakeFolderAt's making and its opening, with the folder and
// the name made in it. An empty one removes it.
using MadeFolderHook = std::function<void(int dirFd, const QByteArray& name)>;
VELMORA_CORE_EXPORT void SetMadeFolderHookForTesting(MadeFolderHook hook);

// The folder `levels` (names, no '/') below the open folder `baseFd`, in one step
// where the system can refuse every link on the way, else level by level (which
// also makes missing levels, and says at which one it stopped). No levels:
// `baseFd`'s folder itself, opened again as `mode` asks.
VELMORA_CORE_EXPORT WalkedFolder OpenFolderBelow(int baseFd, const QStringList& levels,
                                                 const FolderWalkMode& mode = {});
// The same below the folder `base`, opened by its path: the folders above the walk
// (`base` itself too) may be links, as a home reached through one is. When `base`
// cannot be opened the walk stops at level -1.
VELMORA_CORE_EXPORT WalkedFolder OpenFolderBelow(const QString& base, const QStringList& levels,
                                                 const FolderWalkMode& mode = {});

// The item `name` (a file, a folder; a link itself, with O_PATH) of the folder
// `levels` below the open folder `baseFd`, opened with `flags` and O_NOFOLLOW: in
// one step where the system can refuse every link on the way, else through
// OpenFolderBelow. Invalid with errno set (ELOOP where a level is a link, ENOTDIR
// where it is not a folder).
VELMORA_CORE_EXPORT FileDescriptor OpenItemBelow(int baseFd, const QStringList& levels, const QByteArray& name,
                                                 int flags);

// Sets the mode of the folder or regular file `fd` holds (an O_PATH descriptor
// too); anything else is refused (ELOOP). False with errno set.
VELMORA_CORE_EXPORT bool SetModeOf(int fd, mode_t mode);
// Sets the modification time of the folder or regular file `fd` holds (an O_PATH
// descriptor too; its access time stays); anything else is refused (ELOOP). False
// with errno set.
VELMORA_CORE_EXPORT bool SetModifiedTimeOf(int fd, const struct timespec& time);

// OpenListing, ReadFolder and TreeEntry: platform/HeldFolder.h.

// The operations of a tree removal: the decisions and the writes stay the caller's.
struct TreeRemoval {
    // What to do with `name` of the open folder `dirFd` (at `path`). Without it,
    // every entry goes: a folder with its tree, anything else (a link too) as it is.
    std::function<TreeEntry(int dirFd, const char* name, const QString& path)> entry;
    // unlinkat(); errno set when false. Without it, ::unlinkat.
    std::function<bool(int dirFd, const char* name, int flags)> remove;
    ReadHook read;
    // Hears each entry (or folder) that could not be opened, read to its end or
    // removed, with the system's errno.
    std::function<void(const QString& path, int error)> failed;
};
// Removes the folder tree `name` of the open folder `parentFd` (at `path`), each
// folder opened in the one above it (OpenFolderAt), no link followed; a folder
// whose entries were left stays. A tree not there (ENOENT) counts as gone. True
// when everything is gone that `how` did not leave.
VELMORA_CORE_EXPORT bool RemoveTree(int parentFd, const QByteArray& name, const QString& path,
                                    const TreeRemoval& how);
// How RemoveMadeFolder ended.
enum class MadeFolderRemoval {
    Removed,
    Gone,     // nothing stands at the name
    Replaced, // something else stands there, and stays
    Exposed,  // another user may rename what the folder holding it holds: left
    Failed,   // the system refused (errno), or the folder is not empty
};
// A folder this program made that a removal left, and where it lies now.
struct LeftFolder {
    QString path; // where it was made
    QString at;   // where it lies now (the path its descriptor has)
    // Replaced: moved away, another item at its name; Gone: moved away, nothing at
    // its name; Exposed; Failed (`error`, the system's errno).
    MadeFolderRemoval how = MadeFolderRemoval::Failed;
    int error = 0;
};
// Removes the private folder of a copy (MoveItem's), held as `fd` (opened for
// reading), made at `name` of `parentFd` (at `path`): everything of this user's it
// holds (and, with `made`, only what `made` says the copy made) goes through `fd`
// wherever it lies now, each folder in it first opened to its owner through its
// own descriptor (the copy's recorded modes may be set already), no link followed;
// another user's item, or one the copy did not make, stays (told as EPERM), and so
// does the folder holding it; the folder itself only as RemoveMadeFolder removes
// it. `failed` hears what in it could not be removed, with the system's errno, and
// `left` where the folder itself stays once emptied, and why. True when all of it
// is gone.
VELMORA_CORE_EXPORT bool RemoveCopyFolder(int parentFd, const QByteArray& name, const QString& path, int fd,
                                          const std::function<void(const QString& path, int error)>& failed,
                                          const std::function<bool(const struct stat& st)>& made = {},
                                          const std::function<void(const LeftFolder& left)>& left = {});

// Removes the empty folder `name` of the open folder `dirFd` (at `path`) that this
// program made and holds as `fd`, only as itself. No call removes a folder by its
// identity: the name is checked to give the folder held, then removed. That is one
// step only where no one but this user (and root) can rename what `dirFd` holds:
// a folder of this user's (or root's) closed to the writes of others, or one whose
// sticky bit keeps others from this user's items. Elsewhere another user could
// exchange a folder of theirs in between, and the folder is left (Exposed). With
// `left`, a folder that stays (still linked somewhere) is described there.
VELMORA_CORE_EXPORT MadeFolderRemoval RemoveMadeFolder(int dirFd, const QByteArray& name, const QString& path, int fd,
                                                       std::optional<LeftFolder>* left = nullptr);
// Removes the private folder of a copy, `name` of `dirFd` held as `fd`, that
// RemoveMadeFolder left because other users may rename what `dirFd` holds
// (MadeFolderRemoval::Exposed): while the name gives that folder, it is this user's
// and it is empty. Another user could put an empty folder of theirs at the name in
// between, which the removal would then take: one in a folder where they may remove
// any user's items themselves, so nothing of theirs is at stake. True when it went;
// false with errno set (ENOTEMPTY for something put into it, ESTALE for another
// item at its name).
VELMORA_CORE_EXPORT bool RemoveExposedCopyFolder(int dirFd, const QByteArray& name, int fd);
// Why RemoveExposedCopyFolder left it (its errno): the words a log line gives.
VELMORA_CORE_EXPORT QString ExposedCopyFolderReason(int error);
// The path the item held as `fd` has now, as the system knows it (empty when none).
VELMORA_CORE_EXPORT QString PathOf(int fd);

// One end of a move: `name` in the open folder `folderFd`, at `path` (for what the
// move says of it).
struct MoveEnd {
    int folderFd = -1;
    QByteArray name;
    QString path;
};
// Renames `from` to `to` only while the target's name is free: 0, EEXIST where
// anything (a link too) takes it, else the system's errno. Where the file system's
// renames cannot refuse to replace (ENOSYS, or EINVAL for the flag, as NFS
// answers), an item that is not a folder is linked at the new name and then
// unlinked at the old, which never replaces either; a folder then gets EINVAL (as a
// rename of a folder into itself does). Asks the move hook before the rename.
VELMORA_CORE_EXPORT int RenameNoReplace(const MoveEnd& from, const MoveEnd& to);

// What a move did.
struct VELMORA_CORE_EXPORT MovedItem {
    FileDescriptor fd;   // the item at its new name, held wherever it lies later; none when not moved
    int error = 0;       // why not: EEXIST where a name is taken, ECANCELED when stopped, else the system's errno
    QString at;          // the path where it stopped (the target's, or one below it)
    bool copied = false; // it went to another file system as a copy
    bool taken = false;  // the target's own name was taken (EEXIST there)
    // What the move had to remove and could not, with the system's errno: of the
    // source once it was copied, or of what a copy that failed had made.
    std::vector<std::pair<QString, int>> notRemoved;
    // A copied folder's own mode `mode`, which left its owner no write, could not be
    // set back once it was in its place (the system's errno).
    int modeError = 0;
    mode_t mode = 0;
    // The copy's path when another program moved it on from the target's name as
    // soon as it took it; empty while the target's name holds it.
    QString movedOn;
    // The folders the move made and could not remove as themselves (its copy's
    // private folder, a claim), with where each lies now.
    std::vector<LeftFolder> left;
    // The copy of a folder could not take the target's name: the renames there cannot
    // refuse to replace, and other users may rename what the target's folder holds
    // (ENOTSUP).
    bool exposed = false;
    bool moved() const { return fd.valid(); }
};

// What a move's copy asks its caller.
struct MoveOptions {
    // Asked before each item the copy makes and before each block of a file it
    // copies, and before the copy takes the target's name: true stops the copy
    // (ECANCELED), which then removes what it made.
    std::function<bool()> stopped;
    // The copy's private folder `folder` (held as `fd`), made before anything is
    // written into it: what the caller must know to remove it should the process
    // end before the copy does.
    std::function<void(const MoveEnd& folder, int fd)> copying;
    // The copy whole (held as `fd`, known by the target's path), before it takes the
    // target's name: what the caller sets through its descriptors (its modes) is set
    // where no other user can reach it.
    std::function<void(int fd)> finishing;
    // Where the renames cannot refuse to replace, the empty folder that claims the
    // target's name for a folder's copy (`claim`): `claiming` before it is made,
    // `claimed` with its descriptor once made (what the caller must know to remove
    // it should the process end before the copy is renamed over it).
    std::function<void()> claiming;
    std::function<void(const MoveEnd& claim, int fd)> claimed;
};

// Moves `from` to `to`, never onto anything: a name taken there by a file, a
// folder or a link moves nothing (EEXIST). Where no rename can move it (another
// file system, or one whose renames cannot refuse to replace: ENOSYS, or EINVAL
// where a rename between two fresh names of the target's folder refuses the flag
// too), it is copied below a private folder of its own in the target's folder (a
// fresh name, 0700 to the end, held only while it is the folder just made), under
// the target's name there: no other user reaches anything of the copy while it is
// made. Each folder is made and opened in the one above, each file made
// exclusively, no link followed on either side, each item checked at its name once
// whole (one replaced meanwhile fails the copy: ELOOP); once whole (`finishing`),
// it is renamed from the private folder's descriptor to the target's name, only
// while that name is free (a folder its owner may not write into gets its owner's
// write bit for the move and its mode back after it), and the target's name is then
// checked to hold it (`movedOn` says where it lies when not). Where the renames
// cannot refuse to replace, a folder takes the name through an empty folder made
// there first and renamed over; in a folder where other users may rename what it
// holds that claim cannot be known as itself, and the move fails (ENOTSUP). Items
// of the copy are named by the path they take at the target. The source goes only
// once the copy is in place; a copy that fails or is stopped removes what it made
// and its private folder through the folders it holds. A folder moved into itself
// (EINVAL where the flag is not refused) is refused: nothing is copied.
VELMORA_CORE_EXPORT MovedItem MoveItem(const MoveEnd& from, const MoveEnd& to, const MoveOptions& options = {});

// Tests: asked before a move's rename (with the target's path; also before the
// rename that tells whether the target's file system refuses to replace), before
// each item its copy makes (with that item's path), before the whole copy takes
// the target's name (with the target's path, before `finishing`: Place), right
// before the copy's final rename (Final) and right after it (Placed, whose answer
// is not heard), between a made folder's check and its removal
// (RemoveMadeFolder, with the folder's path: RemoveMade), and once a claim is made,
// before the rename over it (Claim, with the target's path, whose answer is not
// heard either); a non-zero answer is the
// errno that step fails with (EXDEV at the rename takes the copy, EINVAL at the
// copy's placing is a file system that refuses the flag). An empty one removes it.
enum class MoveStep { Rename, Copy, Place, Final, Placed, RemoveMade, Claim };
using MoveHook = std::function<int(MoveStep step, const QString& path)>;
VELMORA_CORE_EXPORT void SetMoveHookForTesting(MoveHook hook);

} // namespace platform
