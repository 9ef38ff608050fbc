#include "platform/FolderWalk.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

std::optional<ItemId> IdOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return std::nullopt;
    return ItemId{quint64(st.st_dev), quint64(st.st_ino)};
}

std::optional<ItemId> IdAt(int dirFd, const QByteArray& name)
{
    struct stat st {};
    if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return ItemId{quint64(st.st_dev), quint64(st.st_ino)};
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

} // namespace platform
