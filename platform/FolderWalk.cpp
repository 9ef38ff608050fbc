#include "platform/FolderWalk.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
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

bool SetModeOf(int fd, mode_t mode)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
        errno = ELOOP;
        return false;
    }
    // A descriptor opened for its path only takes a mode through its /proc name.
    char name[32];
    std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
    return ::chmod(name, mode) == 0;
}

DIR* OpenListing(int fd)
{
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return nullptr;
    DIR* dir = ::fdopendir(own);
    if (!dir) {
        const int error = errno;
        ::close(own);
        errno = error;
        return nullptr;
    }
    // (The copy shares the position of `fd`, which another reading may have moved.)
    ::rewinddir(dir);
    return dir;
}

int ReadFolder(DIR* dir, const std::function<int(const char* name)>& each, const ReadHook& hook)
{
    for (size_t read = 0;; ++read) {
        if (read > 0 && hook) {
            if (const int refused = hook(::dirfd(dir)))
                return refused;
        }
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (!entry)
            return errno;
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        if (const int error = each(name))
            return error;
    }
}

bool RemoveTree(int parentFd, const QByteArray& name, const QString& path, const TreeRemoval& how)
{
    auto fail = [&how](const QString& at, int error) {
        if (how.failed)
            how.failed(at, error);
        return false;
    };
    auto remove = [&how](int dirFd, const char* entry, int flags) {
        return how.remove ? how.remove(dirFd, entry, flags) : ::unlinkat(dirFd, entry, flags) == 0;
    };
    const WalkedFolder folder = OpenFolderAt(parentFd, name);
    if (!folder.opened())
        return folder.error == ENOENT || fail(path, folder.error);
    DIR* dir = OpenListing(folder.fd.get());
    if (!dir)
        return fail(path, errno);
    const int fd = folder.fd.get();
    bool ok = true;
    const int cut = ReadFolder(
        dir,
        [&](const char* entryName) {
            const QString entryPath = path + QLatin1Char('/') + QFile::decodeName(entryName);
            const TreeEntry entry = how.entry(fd, entryName, entryPath);
            switch (entry.act) {
            case TreeEntry::Act::Leave:
                break;
            case TreeEntry::Act::Refuse:
                ok = fail(entryPath, entry.error);
                break;
            case TreeEntry::Act::Descend:
                ok = RemoveTree(fd, QByteArray(entryName), entryPath, how) && ok;
                break;
            case TreeEntry::Act::Remove:
                if (!remove(fd, entryName, 0) && errno != ENOENT)
                    ok = fail(entryPath, errno);
                break;
            }
            return 0;
        },
        how.read);
    // A listing cut short leaves the folder over with what was not read.
    if (cut != 0)
        ok = fail(path, cut);
    ::closedir(dir);
    // Only an empty folder goes (one whose entries were left stays).
    if (!remove(parentFd, name.constData(), AT_REMOVEDIR) && errno != ENOTEMPTY && errno != EEXIST && errno != ENOENT)
        ok = fail(path, errno);
    return ok;
}

} // namespace platform
