#include "platform/FolderWalk.h"

#include "platform/TestHook.h"
#include "platform/WriteAll.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <set>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {

namespace {

bool isLevelName(const QByteArray& name)
{
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/');
}

WalkedFolder stopped(WalkedFolder::Result result, int error, bool making = false)
{
    WalkedFolder out;
    out.result = result;
    out.error = error;
    out.making = making;
    out.level = 0;
    return out;
}

WalkedFolder openedAs(FileDescriptor fd)
{
    WalkedFolder out;
    out.fd = std::move(fd);
    out.result = WalkedFolder::Result::Opened;
    return out;
}

// Why `name` of `dirFd` could not be opened as a folder (`error` the open's).
WalkedFolder notOpened(int dirFd, const QByteArray& name, int error)
{
    if (error == ENOENT)
        return stopped(WalkedFolder::Result::Missing, ENOENT);
    struct stat st {};
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISLNK(st.st_mode))
            return stopped(WalkedFolder::Result::Link, ELOOP);
        if (!S_ISDIR(st.st_mode))
            return stopped(WalkedFolder::Result::NotAFolder, ENOTDIR);
    }
    return stopped(WalkedFolder::Result::Failed, error);
}

// `below` (names joined by '/') opened with `flags` in one call: every link on the
// way refused, nothing above `baseFd` reached. Invalid where anything stops it (or
// the system lacks the call).
FileDescriptor openInOneStep(int baseFd, const QByteArray& below, int flags)
{
    struct open_how how {};
    how.flags = flags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return FileDescriptor(int(::syscall(SYS_openat2, baseFd, below.constData(), &how, sizeof how)));
}

TestHook<int(MoveStep, const QString&)> g_moveHook;
TestHook<void(int, const QByteArray&)> g_madeFolderHook;

// The folder `fd` holds has no entry (besides "." and ".."): 0, ENOTEMPTY, or why
// it could not be read.
int emptyFolder(int fd)
{
    DIR* dir = OpenListing(fd);
    if (!dir)
        return errno;
    const int read = ReadFolder(dir, [](const char*) { return ENOTEMPTY; });
    ::closedir(dir);
    return read;
}

// An item by device and inode.
using ItemKey = std::pair<quint64, quint64>;

std::optional<ItemKey> keyOf(const std::optional<ItemId>& id)
{
    return id ? std::optional(ItemKey(id->device, id->inode)) : std::nullopt;
}

// `name` of `dirFd` is still the item `fd` holds.
bool stillAt(int dirFd, const QByteArray& name, int fd)
{
    const std::optional<ItemKey> there = keyOf(IdAt(dirFd, name));
    return there && there == keyOf(IdOf(fd));
}

// Someone but this user (and root) may rename what the open folder `dirFd` holds:
// it is another user's, or open to the writes of others without the sticky bit
// that keeps them from this user's items. Unknown (fstat failed) counts as so.
bool othersMayRename(int dirFd)
{
    struct stat folder {};
    if (::fstat(dirFd, &folder) != 0)
        return true;
    return (folder.st_uid != ::geteuid() && folder.st_uid != 0)
           || ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0);
}

// Names of a move's own making in the target's folder: `prefix` and twelve random
// letters, so that a name taken by anything else is met only by chance, ending as
// a partial download's name does, so that folder watchers and the sync leave them
// alone while they are there.
QByteArray freshName(const char* prefix)
{
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray name(prefix);
    for (int k = 0; k < 12; ++k)
        name += Letters[QRandomGenerator::system()->bounded(int(sizeof Letters - 1))];
    return name + ".velmora-part";
}

// Where the file system's renames cannot refuse to replace: the item `from` (not a
// folder) linked at the free name `to` and then unlinked at its first name while
// that still names it (one put there meanwhile stays, and so does the new name: the
// item is then at both, never lost). Neither step replaces anything.
int linkInstead(const MoveEnd& from, const MoveEnd& to)
{
    if (::linkat(from.folderFd, from.name.constData(), to.folderFd, to.name.constData(), 0) != 0)
        return errno;
    struct stat linked {};
    if (::fstatat(to.folderFd, to.name.constData(), &linked, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    struct stat st {};
    if (::fstatat(from.folderFd, from.name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == linked.st_dev
        && st.st_ino == linked.st_ino && ::unlinkat(from.folderFd, from.name.constData(), 0) != 0 && errno != ENOENT)
        return errno;
    return 0;
}

// The same for the folder `from`: the free name `to` is claimed by a folder made
// there (which only a free name takes), and that empty folder is then replaced by
// `from` while it still stands at the name.
int claimInstead(const MoveEnd& from, const MoveEnd& to, MovedItem& out, const MoveOptions& options)
{
    // Where another user may rename what the folder holds, a folder of theirs could
    // be exchanged in at the claim between its check and the rename over it (or its
    // removal): no name is claimed there.
    if (othersMayRename(to.folderFd)) {
        out.exposed = true;
        return ENOTSUP;
    }
    if (options.claiming)
        options.claiming();
    const WalkedFolder claim = MakeFolderAt(to.folderFd, to.name, 0700);
    if (!claim.opened())
        return claim.error;
    if (options.claimed)
        options.claimed(to, claim.fd.get());
    g_moveHook.ask(MoveStep::Claim, to.path);
    int error = ELOOP;
    if (stillAt(to.folderFd, to.name, claim.fd.get())) {
        if (::renameat(from.folderFd, from.name.constData(), to.folderFd, to.name.constData()) == 0)
            return 0;
        error = errno;
    }
    std::optional<LeftFolder> left;
    RemoveMadeFolder(to.folderFd, to.name, to.path, claim.fd.get(), &left);
    if (left)
        out.left.push_back(*left);
    return error;
}

// Whether the file system of the folder `to.folderFd` refuses RENAME_NOREPLACE: a
// fresh file made there renamed to another fresh name with the flag (asked through
// the move hook as a move's rename is), then removed. EINVAL or ENOSYS where the
// flag is refused, else what the rename answered (0 or why the probe could not be
// made: then nothing says the flag is refused).
int probeNoReplace(const MoveEnd& to)
{
    QByteArray first;
    FileDescriptor made;
    for (int attempt = 0; attempt < 8 && !made.valid(); ++attempt) {
        first = freshName(".velmora-probe-");
        made = FileDescriptor(::openat(to.folderFd, first.constData(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!made.valid() && errno != EEXIST)
            return errno;
    }
    if (!made.valid())
        return EEXIST;
    const QByteArray second = freshName(".velmora-probe-");
    int error = g_moveHook.ask(MoveStep::Rename, to.path);
    if (error == 0
        && ::renameat2(to.folderFd, first.constData(), to.folderFd, second.constData(), RENAME_NOREPLACE) != 0)
        error = errno;
    const QByteArray& now = error == 0 ? second : first;
    if (stillAt(to.folderFd, now, made.get()))
        ::unlinkat(to.folderFd, now.constData(), 0);
    return error;
}

// A copy under way: what it made (and may remove again), and where it stopped.
struct Copying {
    MovedItem& out;
    const MoveOptions& options;
    std::set<ItemKey> made;

    bool fail(const QString& at, int error)
    {
        if (out.error == 0) {
            out.error = error;
            out.at = at;
        }
        return false;
    }
    bool stopped() const { return options.stopped && options.stopped(); }
    void note(int fd)
    {
        if (const std::optional<ItemKey> key = keyOf(IdOf(fd)))
            made.insert(*key);
    }
    bool isMade(int dirFd, const char* name, struct stat& st) const
    {
        return ::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0
               && made.count({quint64(st.st_dev), quint64(st.st_ino)});
    }
};

// Removes `name` of `dirFd` (at `path`) while it is an item the copy made: a file,
// or a folder with what in it the copy made (anything else in it stays, and so
// does the folder then).
void removeMade(int dirFd, const QByteArray& name, const QString& path, Copying& copy)
{
    struct stat st {};
    if (!copy.isMade(dirFd, name.constData(), st))
        return;
    if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(dirFd, name.constData(), 0) != 0 && errno != ENOENT)
            copy.out.notRemoved.emplace_back(path, errno);
        return;
    }
    TreeRemoval how;
    how.entry = [&copy](int folder, const char* entry, const QString&) -> TreeEntry {
        struct stat inside {};
        if (!copy.isMade(folder, entry, inside))
            return {TreeEntry::Act::Leave, 0};
        return {S_ISDIR(inside.st_mode) ? TreeEntry::Act::Descend : TreeEntry::Act::Remove, 0};
    };
    how.failed = [&copy](const QString& at, int error) { copy.out.notRemoved.emplace_back(at, error); };
    RemoveTree(dirFd, name, path, how);
}

// Removes the copy's private folder `name` of `dirFd` (at `path`), held as `fd`:
// what the copy made in it through `fd`, and links (never followed), which hold
// nothing; anything else stays, and so does the folder then. The folder itself goes
// while it still stands at its name.
void removePrivate(int dirFd, const QByteArray& name, const QString& path, int fd, Copying& copy)
{
    RemoveCopyFolder(
        dirFd, name, path, fd,
        [&copy](const QString& at, int error) { copy.out.notRemoved.emplace_back(at, error); },
        [&copy](const struct stat& st) {
            return S_ISLNK(st.st_mode) || copy.made.count({quint64(st.st_dev), quint64(st.st_ino)}) > 0;
        },
        [&copy](const LeftFolder& left) { copy.out.left.push_back(left); });
}

bool copyItem(const MoveEnd& from, const MoveEnd& to, Copying& copy, FileDescriptor* root);

// The file `from` (`st`) copied to `to` with its mode and times.
bool copyFile(const MoveEnd& from, const struct stat& st, const MoveEnd& to, Copying& copy, FileDescriptor* root)
{
    const FileDescriptor in(::openat(from.folderFd, from.name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in.valid())
        return copy.fail(from.path, errno);
    FileDescriptor out(::openat(to.folderFd, to.name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0600));
    if (!out.valid())
        return copy.fail(to.path, errno);
    copy.note(out.get());
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    int error = CopyAll(in.get(), out.get(), copy.options.stopped);
    if (error == 0 && ::fchmod(out.get(), st.st_mode & 07777) != 0)
        error = errno;
    if (error == 0 && ::futimens(out.get(), times) != 0)
        error = errno;
    if (error == 0 && !stillAt(to.folderFd, to.name, out.get()))
        error = ELOOP;
    if (root && error == 0)
        *root = FileDescriptor(::openat(to.folderFd, to.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (root && error == 0 && !(root->valid() && stillAt(to.folderFd, to.name, root->get())))
        error = ELOOP;
    if (::close(out.release()) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return true;
    removeMade(to.folderFd, to.name, to.path, copy);
    return copy.fail(to.path, error);
}

// The folder `folder`, made as `to`, filled with what the folder `from` (`st`) holds
// and given its mode and times; what it made in it goes again when that fails.
bool fillFolder(const MoveEnd& from, const struct stat& st, const MoveEnd& to, int folder, Copying& copy)
{
    const WalkedFolder source = OpenFolderAt(from.folderFd, from.name);
    if (!source.opened())
        return copy.fail(from.path, source.error);
    std::vector<QByteArray> names;
    DIR* listing = OpenListing(source.fd.get());
    if (!listing)
        return copy.fail(from.path, errno);
    const int cut = ReadFolder(listing, [&names](const char* name) {
        names.emplace_back(name);
        return 0;
    });
    ::closedir(listing);
    if (cut != 0)
        return copy.fail(from.path, cut);
    std::vector<QByteArray> done;
    bool copied = true;
    for (const QByteArray& name : names) {
        const QString below = QLatin1Char('/') + QFile::decodeName(name);
        if (!copyItem({source.fd.get(), name, from.path + below}, {folder, name, to.path + below}, copy, nullptr)) {
            copied = false;
            break;
        }
        done.push_back(name);
    }
    // Its mode and times once what it holds is in it, and it must still stand at its
    // name: a folder replaced meanwhile was filled where it lies now.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (copied && (::fchmod(folder, st.st_mode & 07777) != 0 || ::futimens(folder, times) != 0))
        copied = copy.fail(to.path, errno);
    if (copied && !stillAt(to.folderFd, to.name, folder))
        copied = copy.fail(to.path, ELOOP);
    if (copied)
        return true;
    // What it made goes through this folder, wherever it lies.
    for (const QByteArray& name : done)
        removeMade(folder, name, to.path + QLatin1Char('/') + QFile::decodeName(name), copy);
    return false;
}

// The folder `from` (`st`) made as `to` and filled, with its mode and times; held
// as `root` when asked for.
bool copyFolder(const MoveEnd& from, const struct stat& st, const MoveEnd& to, Copying& copy, FileDescriptor* root)
{
    WalkedFolder made = MakeFolderAt(to.folderFd, to.name, 0700);
    if (!made.opened())
        return copy.fail(to.path, made.error);
    const int folder = made.fd.get();
    copy.note(folder);
    if (fillFolder(from, st, to, folder, copy)) {
        if (root)
            *root = std::move(made.fd);
        return true;
    }
    // The folder itself only while it still stands at its name, and holds nothing
    // (what someone else put into it stays, and so does the folder).
    if (stillAt(to.folderFd, to.name, folder) && ::unlinkat(to.folderFd, to.name.constData(), AT_REMOVEDIR) != 0
        && errno != ENOENT && errno != ENOTEMPTY && errno != EEXIST)
        copy.out.notRemoved.emplace_back(to.path, errno);
    return false;
}

// What `from` is (`st`), and whether it may be copied now: a file or a folder, asked
// of the move hook and of the stop.
bool mayCopy(const MoveEnd& from, const MoveEnd& to, struct stat& st, Copying& copy)
{
    if (::fstatat(from.folderFd, from.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return copy.fail(from.path, errno);
    // A link (or anything but a file or a folder) is never copied through.
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        return copy.fail(from.path, ELOOP);
    if (const int refused = g_moveHook.ask(MoveStep::Copy, to.path))
        return copy.fail(to.path, refused);
    return !copy.stopped() || copy.fail(to.path, ECANCELED);
}

bool copyItem(const MoveEnd& from, const MoveEnd& to, Copying& copy, FileDescriptor* root)
{
    struct stat st {};
    if (!mayCopy(from, to, st, copy))
        return false;
    return S_ISDIR(st.st_mode) ? copyFolder(from, st, to, copy, root) : copyFile(from, st, to, copy, root);
}

// The whole copy, `to.name` in the private folder held as `privateFd`, takes the
// target's name `to` only while it is free: renamed from that folder's descriptor,
// whatever stands at the private folder's name by then. `answer` is the move hook's.
int placeCopy(int privateFd, const MoveEnd& to, bool folder, int answer, Copying& copy)
{
    const MoveEnd from{privateFd, to.name, to.path};
    int error = answer != 0 ? answer : g_moveHook.ask(MoveStep::Final, to.path);
    if (error == 0
        && ::renameat2(privateFd, to.name.constData(), to.folderFd, to.name.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (error == 0)
        error = errno;
    if (error != EINVAL && error != ENOSYS)
        return error;
    return folder ? claimInstead(from, to, copy.out, copy.options) : linkInstead(from, to);
}

// `from` copied below a private folder of its own in the target's folder (the item
// under the target's name inside it) and, once whole, moved to the target's name,
// handed over as `handed`. A copy that fails or is stopped (`copy.out` says where
// and why) removes that private folder with what it made in it.
bool copyAside(const MoveEnd& from, const MoveEnd& to, Copying& copy, FileDescriptor& handed)
{
    struct stat st {};
    if (!mayCopy(from, to, st, copy))
        return false;
    // Nothing is copied for a name already taken.
    struct stat there {};
    if (::fstatat(to.folderFd, to.name.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0)
        return copy.fail(to.path, EEXIST);
    if (errno != ENOENT)
        return copy.fail(to.path, errno);
    WalkedFolder made;
    QByteArray aside;
    for (int attempt = 0; attempt < 8; ++attempt) {
        aside = freshName(".velmora-copy-");
        made = MakeFolderAt(to.folderFd, aside, 0700);
        if (!(made.making && made.error == EEXIST))
            break;
    }
    const QString asidePath = QFileInfo(to.path).path() + QLatin1Char('/') + QFile::decodeName(aside);
    // Anything but the folder just made (another user's folder exchanged in at its
    // name) is left as it is: nothing is written.
    if (!made.opened())
        return copy.fail(asidePath, made.error);
    const int fd = made.fd.get();
    copy.note(fd);
    if (copy.options.copying)
        copy.options.copying({to.folderFd, aside, asidePath}, fd);
    // The private folder stays 0700 to the end: no other user reaches anything of
    // the item inside it, whatever modes the item gets there.
    const bool folder = S_ISDIR(st.st_mode);
    FileDescriptor item;
    bool whole = folder ? copyFolder(from, st, {fd, to.name, to.path}, copy, &item)
                        : copyFile(from, st, {fd, to.name, to.path}, copy, &item);
    const int answer = whole ? g_moveHook.ask(MoveStep::Place, to.path) : 0;
    if (whole && copy.options.finishing)
        copy.options.finishing(item.get());
    // A folder whose mode leaves its owner no write cannot be moved into another
    // folder (its ".." changes): its owner's write bit until it is in its place.
    struct stat own {};
    if (whole && ::fstat(item.get(), &own) != 0)
        whole = copy.fail(to.path, errno);
    const mode_t mode = own.st_mode & 07777;
    const bool closed = folder && (mode & S_IWUSR) == 0;
    if (whole && closed && !SetModeOf(item.get(), mode | S_IWUSR))
        whole = copy.fail(to.path, errno);
    if (whole) {
        if (copy.stopped())
            whole = copy.fail(to.path, ECANCELED);
        else if (const int error = placeCopy(fd, to, folder, answer, copy))
            whole = copy.fail(to.path, error);
    }
    if (!whole) {
        removePrivate(to.folderFd, aside, asidePath, fd, copy);
        return false;
    }
    if (closed && !SetModeOf(item.get(), mode)) {
        copy.out.modeError = errno;
        copy.out.mode = mode;
    }
    // The target's name holds the item just moved there, or another program moved it
    // on at once: where it lies is said.
    g_moveHook.ask(MoveStep::Placed, to.path);
    if (!stillAt(to.folderFd, to.name, item.get()))
        copy.out.movedOn = PathOf(item.get());
    // The private folder is empty now.
    removePrivate(to.folderFd, aside, asidePath, fd, copy);
    handed = std::move(item);
    return true;
}
} // namespace

ItemId IdOfStatx(const struct statx& sx)
{
    ItemId id{quint64(makedev(sx.stx_dev_major, sx.stx_dev_minor)), quint64(sx.stx_ino), std::nullopt};
    if (sx.stx_mask & STATX_BTIME)
        id.birth = BirthTime{qint64(sx.stx_btime.tv_sec), qint64(sx.stx_btime.tv_nsec)};
    return id;
}

std::optional<ItemId> IdOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return ItemId{quint64(st.st_dev), quint64(st.st_ino), std::nullopt};
}

std::optional<ItemId> IdAt(int dirFd, const QByteArray& name)
{
    struct stat st {};
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return ItemId{quint64(st.st_dev), quint64(st.st_ino), std::nullopt};
}

WalkedFolder OpenFolderAt(int dirFd, const QByteArray& name, const FolderWalkMode& mode)
{
    if (!isLevelName(name))
        return stopped(WalkedFolder::Result::Failed, EINVAL);
    FileDescriptor fd(::openat(dirFd, name.constData(), FolderOpenFlags(mode.pathOnly)));
    if (!fd.valid() && errno == ENOENT && mode.make) {
        if (::mkdirat(dirFd, name.constData(), *mode.make) != 0 && errno != EEXIST) {
            const int error = errno;
            return stopped(WalkedFolder::Result::Failed, error, true);
        }
        // Made here, or by someone else meanwhile: opened as any other level.
        fd = FileDescriptor(::openat(dirFd, name.constData(), FolderOpenFlags(mode.pathOnly)));
    }
    if (!fd.valid())
        return notOpened(dirFd, name, errno);
    return openedAs(std::move(fd));
}

WalkedFolder MakeFolderAt(int dirFd, const QByteArray& name, mode_t mode)
{
    if (!isLevelName(name))
        return stopped(WalkedFolder::Result::Failed, EINVAL, true);
    if (::mkdirat(dirFd, name.constData(), mode) != 0) {
        const int error = errno;
        return stopped(WalkedFolder::Result::Failed, error, true);
    }
    g_madeFolderHook.ask(dirFd, name);
    FileDescriptor fd(::openat(dirFd, name.constData(), FolderOpenFlags()));
    if (!fd.valid())
        return notOpened(dirFd, name, errno);
    // What another program may have put at the name meanwhile is left alone: only
    // the folder made here is this user's, empty and without a bit it was not given.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return stopped(WalkedFolder::Result::Failed, errno);
    // A folder made in a set-group-ID folder takes that bit from it (a group shares
    // a folder so): it is the making's own, not a sign of another's folder.
    mode_t given = mode;
    struct stat parent {};
    if (::fstat(dirFd, &parent) == 0 && (parent.st_mode & S_ISGID) != 0)
        given |= S_ISGID;
    if (st.st_uid != ::geteuid() || (st.st_mode & 07777 & ~given) != 0)
        return stopped(WalkedFolder::Result::Replaced, EEXIST);
    if (const int empty = emptyFolder(fd.get()); empty != 0)
        return empty == ENOTEMPTY ? stopped(WalkedFolder::Result::Replaced, EEXIST)
                                  : stopped(WalkedFolder::Result::Failed, empty);
    return openedAs(std::move(fd));
}

void SetMadeFolderHookForTesting(MadeFolderHook hook)
{
    g_madeFolderHook.set(std::move(hook));
}

WalkedFolder OpenFolderBelow(int baseFd, const QStringList& levels, const FolderWalkMode& mode)
{
    if (levels.isEmpty()) {
        FileDescriptor fd(::openat(baseFd, ".", FolderOpenFlags(mode.pathOnly)));
        return fd.valid() ? openedAs(std::move(fd)) : stopped(WalkedFolder::Result::Failed, errno);
    }
    std::vector<QByteArray> names;
    names.reserve(size_t(levels.size()));
    for (qsizetype k = 0; k < levels.size(); ++k) {
        names.push_back(QFile::encodeName(levels.at(k)));
        if (!isLevelName(names.back())) {
            WalkedFolder out = stopped(WalkedFolder::Result::Failed, EINVAL);
            out.level = k;
            return out;
        }
    }
    if (levels.size() > 1) {
        const QByteArray below = QFile::encodeName(levels.join(QLatin1Char('/')));
        if (FileDescriptor fd = openInOneStep(baseFd, below, FolderOpenFlags(mode.pathOnly)); fd.valid())
            return openedAs(std::move(fd));
        // Stopped on the way, or refused by the system: the walk one level at a
        // time makes what is missing, or says where it stops.
    }
    FileDescriptor held;
    int at = baseFd;
    for (size_t k = 0; k < names.size(); ++k) {
        WalkedFolder next = OpenFolderAt(at, names[k], mode);
        if (!next.opened()) {
            next.level = qsizetype(k);
            return next;
        }
        held = std::move(next.fd);
        at = held.get();
    }
    return openedAs(std::move(held));
}

WalkedFolder OpenFolderBelow(const QString& base, const QStringList& levels, const FolderWalkMode& mode)
{
    // Only the folder handed back needs more than its path.
    const bool handedBack = levels.isEmpty() && !mode.pathOnly;
    FileDescriptor baseFd(
        ::open(QFile::encodeName(base).constData(), (handedBack ? O_RDONLY : O_PATH) | O_DIRECTORY | O_CLOEXEC));
    if (!baseFd.valid()) {
        const int error = errno;
        WalkedFolder out = stopped(error == ENOENT ? WalkedFolder::Result::Missing : WalkedFolder::Result::Failed, error);
        out.level = -1;
        return out;
    }
    return levels.isEmpty() ? openedAs(std::move(baseFd)) : OpenFolderBelow(baseFd.get(), levels, mode);
}

FileDescriptor OpenItemBelow(int baseFd, const QStringList& levels, const QByteArray& name, int flags)
{
    if (!isLevelName(name)) {
        errno = EINVAL;
        return FileDescriptor();
    }
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (levels.isEmpty())
        return FileDescriptor(::openat(baseFd, name.constData(), flags));
    const QByteArray below = QFile::encodeName(levels.join(QLatin1Char('/'))) + '/' + name;
    if (FileDescriptor fd = openInOneStep(baseFd, below, flags); fd.valid())
        return fd;
    const WalkedFolder walked = OpenFolderBelow(baseFd, levels, FolderWalkMode{true, {}});
    if (!walked.opened()) {
        errno = walked.error;
        return FileDescriptor();
    }
    return FileDescriptor(::openat(walked.fd.get(), name.constData(), flags));
}

namespace {

// The /proc name of the folder or regular file `fd` holds: a descriptor opened for
// its path only takes a mode or a time through it. False (errno set; ELOOP for
// anything else it holds) when there is none.
bool procNameOf(int fd, char (&name)[32])
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return true;
}

} // namespace

bool SetModeOf(int fd, mode_t mode)
{
    char name[32];
    return procNameOf(fd, name) && ::chmod(name, mode) == 0;
}

bool SetModifiedTimeOf(int fd, const struct timespec& time)
{
    const struct timespec times[2] = {{0, UTIME_OMIT}, time};
    char name[32];
    return procNameOf(fd, name) && ::utimensat(AT_FDCWD, name, times, 0) == 0;
}

namespace {

QString pathText(const std::string& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path));
}

// `how`'s steps, with paths as bytes.
TreeRemovalSteps stepsOf(const TreeRemoval& how)
{
    TreeRemovalSteps steps;
    if (how.entry)
        steps.entry = [&how](int dirFd, const char* name, const std::string& path) {
            return how.entry(dirFd, name, pathText(path));
        };
    steps.remove = how.remove;
    steps.read = how.read;
    if (how.failed)
        steps.failed = [&how](const std::string& path, int error) { how.failed(pathText(path), error); };
    return steps;
}

} // namespace

bool RemoveTree(int parentFd, const QByteArray& name, const QString& path, const TreeRemoval& how)
{
    return RemoveTreeAt(parentFd, name.toStdString(), QFile::encodeName(path).toStdString(), stepsOf(how));
}

bool RemoveCopyFolder(int parentFd, const QByteArray& name, const QString& path, int fd,
                      const std::function<void(const QString& path, int error)>& failed,
                      const std::function<bool(const struct stat& st)>& made,
                      const std::function<void(const LeftFolder& left)>& left)
{
    // Its owner may take out what a folder of its own holds whatever its mode: each
    // folder opened to its owner through the descriptor of the very folder decided on.
    const auto openToOwner = [](int folder) {
        struct stat st {};
        if (::fstat(folder, &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU)
            SetModeOf(folder, (st.st_mode & 07777) | S_IRWXU);
    };
    const uid_t self = ::geteuid();
    TreeRemoval how;
    how.entry = [&](int dirFd, const char* entry, const QString&) -> TreeEntry {
        struct stat st {};
        if (::fstatat(dirFd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {errno == ENOENT ? TreeEntry::Act::Leave : TreeEntry::Act::Refuse, errno};
        // Another user's item, or one the copy did not make, is not the copy's to
        // remove: it stays, and so does the folder holding it.
        if (st.st_uid != self || (made && !made(st)))
            return {TreeEntry::Act::Refuse, EPERM};
        if (!S_ISDIR(st.st_mode))
            return {TreeEntry::Act::Remove, 0};
        const FileDescriptor folder(::openat(dirFd, entry, O_PATH | O_NOFOLLOW | O_DIRECTORY | O_CLOEXEC));
        const std::optional<ItemId> opened = folder.valid() ? IdOf(folder.get()) : std::nullopt;
        if (!opened || opened->device != quint64(st.st_dev) || opened->inode != quint64(st.st_ino))
            return {TreeEntry::Act::Refuse, folder.valid() ? ELOOP : errno};
        openToOwner(folder.get());
        return {TreeEntry::Act::Descend, 0};
    };
    how.failed = failed;
    openToOwner(fd);
    bool listed = false;
    const bool emptied = RemoveEntriesOf(fd, QFile::encodeName(path).toStdString(), stepsOf(how), listed);
    if (!listed || !emptied)
        return false;
    std::optional<LeftFolder> stays;
    const MadeFolderRemoval removed = RemoveMadeFolder(parentFd, name, path, fd, &stays);
    if (stays && left)
        left(*stays);
    return removed == MadeFolderRemoval::Removed || !stays;
}

namespace {

MadeFolderRemoval removeMadeFolder(int dirFd, const QByteArray& name, const QString& path, int fd)
{
    const std::optional<ItemKey> there = keyOf(IdAt(dirFd, name));
    if (!there)
        return errno == ENOENT ? MadeFolderRemoval::Gone : MadeFolderRemoval::Failed;
    if (there != keyOf(IdOf(fd)))
        return MadeFolderRemoval::Replaced;
    if (othersMayRename(dirFd))
        return MadeFolderRemoval::Exposed;
    if (const int refused = g_moveHook.ask(MoveStep::RemoveMade, path)) {
        errno = refused;
        return MadeFolderRemoval::Failed;
    }
    if (::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0)
        return MadeFolderRemoval::Removed;
    return errno == ENOENT ? MadeFolderRemoval::Gone : MadeFolderRemoval::Failed;
}

} // namespace

MadeFolderRemoval RemoveMadeFolder(int dirFd, const QByteArray& name, const QString& path, int fd,
                                   std::optional<LeftFolder>* left)
{
    const MadeFolderRemoval removed = removeMadeFolder(dirFd, name, path, fd);
    const int error = errno;
    // One that stays (still linked) is said where it lies: at its name, or, moved
    // away meanwhile, where its descriptor is now (a removal that then failed met
    // what was put at its name).
    struct stat st {};
    if (left && removed != MadeFolderRemoval::Removed && ::fstat(fd, &st) == 0 && st.st_nlink > 0) {
        const bool there = stillAt(dirFd, name, fd);
        *left = LeftFolder{path, there ? path : PathOf(fd),
                           removed == MadeFolderRemoval::Failed && !there ? MadeFolderRemoval::Replaced : removed,
                           removed == MadeFolderRemoval::Failed ? error : 0};
    }
    errno = error;
    return removed;
}

bool RemoveExposedCopyFolder(int dirFd, const QByteArray& name, int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    // Known by its birth too: a folder made at the name since may have its inode.
    const std::optional<ItemId> there = IdAt(dirFd, name);
    if (!there || there != IdOf(fd) || st.st_uid != ::geteuid()) {
        errno = ESTALE;
        return false;
    }
    return ::unlinkat(dirFd, name.constData(), AT_REMOVEDIR) == 0;
}

QString ExposedCopyFolderReason(int error)
{
    if (error == ENOTEMPTY || error == EEXIST)
        return QStringLiteral("something was put into it");
    return error == ESTALE ? QStringLiteral("another item stands at its name") : qt_error_string(error);
}

QString PathOf(int fd)
{
    return pathText(PathOfDescriptor(fd));
}

int RenameNoReplace(const MoveEnd& from, const MoveEnd& to)
{
    int error = g_moveHook.ask(MoveStep::Rename, to.path);
    if (error == 0) {
        if (::renameat2(from.folderFd, from.name.constData(), to.folderFd, to.name.constData(), RENAME_NOREPLACE) == 0)
            return 0;
        error = errno;
    }
    if (error != EINVAL && error != ENOSYS)
        return error;
    struct stat st {};
    if (::fstatat(from.folderFd, from.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno;
    if (S_ISDIR(st.st_mode))
        return EINVAL;
    return linkInstead(from, to);
}

void SetMoveHookForTesting(MoveHook hook)
{
    g_moveHook.set(std::move(hook));
}

MovedItem MoveItem(const MoveEnd& from, const MoveEnd& to, const MoveOptions& options)
{
    MovedItem out;
    FileDescriptor item(::openat(from.folderFd, from.name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!item.valid()) {
        out.error = errno;
        out.at = from.path;
        return out;
    }
    int error = g_moveHook.ask(MoveStep::Rename, to.path);
    if (error == 0 && ::renameat2(from.folderFd, from.name.constData(), to.folderFd, to.name.constData(),
                                  RENAME_NOREPLACE) == 0) {
        out.fd = std::move(item);
        return out;
    }
    if (error == 0)
        error = errno;
    // EINVAL is also a folder's answer for a move into itself: a copy only where the
    // file system refuses the flag itself.
    const bool cannotRefuse = error == ENOSYS || (error == EINVAL && [&to] {
                                  const int probed = probeNoReplace(to);
                                  return probed == EINVAL || probed == ENOSYS;
                              }());
    // Another file system, or one whose renames cannot refuse to replace: a copy,
    // which never replaces anything either.
    if (error != EXDEV && !cannotRefuse) {
        out.error = error;
        out.at = to.path;
        out.taken = error == EEXIST;
        return out;
    }
    out.copied = true;
    Copying copy{out, options, {}};
    FileDescriptor copied;
    if (!copyAside(from, to, copy, copied)) {
        out.taken = out.error == EEXIST && out.at == to.path;
        return out;
    }
    out.fd = std::move(copied);
    // The source goes now that all of it is copied.
    const auto failed = [&out](const QString& at, int why) { out.notRemoved.emplace_back(at, why); };
    struct stat st {};
    if (::fstatat(from.folderFd, from.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failed(from.path, errno);
    } else if (!S_ISDIR(st.st_mode)) {
        if (::unlinkat(from.folderFd, from.name.constData(), 0) != 0)
            failed(from.path, errno);
    } else {
        TreeRemoval how;
        how.failed = failed;
        RemoveTree(from.folderFd, from.name, from.path, how);
    }
    return out;
}

} // namespace platform
