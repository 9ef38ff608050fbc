/*
 * Copies a folder tree between two open folders, and holds the folder a program runs from.
 * CopyTree hands the top level to CopyLevel, which calls itself for each subfolder and CopyFileAt
 * for each regular file, working by names relative to open descriptors and not following links.
 * The first failure ends the whole copy with its reason in `error`, and what was copied by then
 * stays for the caller to deal with. A stop signal ends it too, checked between entries and during
 * a file's bytes.
 */
#include "TreeCopy.h"

#include "platform/FileDescriptor.h"
#include "platform/WriteAll.h"
#include "updater/shared/InstallLayout.h"
#include "updater/shared/StopSignals.h"

#include <cerrno>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace install {

namespace {

// To be called directly after the failing system call, since another call may change errno. The
// false it returns lets a caller fail in one statement.
bool Failed(std::error_code& error)
{
    error.assign(errno, std::generic_category());
    return false;
}

// Copies the bytes of the regular file `name` of `from` into the new file `name`
// of `to`, then gives it `mode`. The system's reason for a failure is kept (a
// full disk is ENOSPC).
bool CopyFileAt(int from, int to, const char* name, mode_t mode, std::error_code& error)
{
    const platform::FileDescriptor in(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    if (!in.valid() || ::fstat(in.get(), &info) != 0)
        return Failed(error);
    if (!S_ISREG(info.st_mode))
        return true; // exchanged for something else since the listing: not copied
    // Only the owner can open the copy until its bytes are in place. O_EXCL makes a name already
    // taken a failure, so nothing is overwritten.
    platform::FileDescriptor out(::openat(to, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid())
        return Failed(error);
    if (const int copyError = platform::CopyAll(in.get(), out.get(), [] { return StopSignal() != 0; })) {
        errno = copyError;
        return Failed(error);
    }
    if (::fchmod(out.get(), mode) != 0)
        return Failed(error);
    // Some file systems tell of a full disk only at the close.
    if (::close(out.release()) != 0)
        return Failed(error);
    return true;
}

bool CopyLevel(int from, int to, const TreeCopyRules& rules, bool top, std::error_code& error)
{
    // closedir closes the descriptor it was given, so the listing gets a duplicate and `from`
    // stays open for the caller. A duplicate shares its reading position with the original, hence
    // the rewind below.
    const int listed = ::fcntl(from, F_DUPFD_CLOEXEC, 0);
    DIR* const raw = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!raw) {
        if (listed >= 0)
            ::close(listed);
        return Failed(error);
    }
    const std::unique_ptr<DIR, int (*)(DIR*)> listing(raw, ::closedir);
    ::rewinddir(raw);
    for (;;) {
        if (StopSignal() != 0) {
            error = std::make_error_code(std::errc::operation_canceled);
            return false;
        }
        // readdir returns null both at the end and on failure; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(raw);
        if (!entry)
            return errno == 0 || Failed(error);
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || (top && rules.leaveOut && rules.leaveOut(name)))
            continue;
        struct stat info {};
        if (::fstatat(from, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue; // gone since the listing
            return Failed(error);
        }
        if (S_ISDIR(info.st_mode)) {
            // Known by device and inode, not by name, so this folder is passed over at any depth,
            // with all it holds.
            if (rules.skip && rules.skip->first == info.st_dev && rules.skip->second == info.st_ino)
                continue;
            const platform::FileDescriptor source(::openat(from, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!source.valid())
                return Failed(error);
            // Writable by the owner while it is filled; the final mode comes after the contents,
            // as it might not allow writing.
            if (::mkdirat(to, name.c_str(), 0700) != 0)
                return Failed(error);
            const platform::FileDescriptor copy(::openat(to, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // When the deeper level failed, `error` already holds its reason, and calling Failed
            // would replace that with a stale errno.
            if (!copy.valid() || !CopyLevel(source.get(), copy.get(), rules, false, error))
                return copy.valid() ? false : Failed(error);
            if (::fchmod(copy.get(), mode_t(rules.folderMode)) != 0)
                return Failed(error);
        } else if (S_ISREG(info.st_mode)) {
            // One execute bit of any kind is enough: a source of 0744 gets executableMode, one of
            // 0640 gets fileMode.
            const bool executable = (info.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
            if (!CopyFileAt(from, to, name.c_str(), mode_t(executable ? rules.executableMode : rules.fileMode), error))
                return false;
        } else if (S_ISLNK(info.st_mode) && rules.keepContainedLinks) {
            std::string target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(from, name.c_str(), target.data(), target.size());
            if (n < 0)
                return Failed(error);
            target.resize(std::size_t(n));
            // A link that leads elsewhere is left out without an error, as are sockets, FIFOs and
            // devices.
            if (IsContainedLink(target) && ::symlinkat(target.c_str(), to, name.c_str()) != 0)
                return Failed(error);
        }
    }
}

} // namespace

bool WriteFileAt(int folder, const std::string& name, const std::string& text, mode_t mode)
{
    // Written under a name of its own and then renamed, so a reader of `name` finds the old file
    // or the whole new one. For "a.txt" in process 42 it is ".a.txt.42".
    const std::string temporary = "." + name + "." + std::to_string(::getpid());
    ::unlinkat(folder, temporary.c_str(), 0); // a process of this id that died left it
    platform::FileDescriptor out(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!out.valid())
        return false;
    // The mode given at creation is cut by the umask, so fchmod sets it in full. Each step runs
    // only if those before it succeeded, so the rename never puts a partly written file in place.
    const bool written = ::fchmod(out.get(), mode) == 0 && platform::WriteAll(out.get(), text.data(), text.size()) &&
                         ::close(out.release()) == 0 &&
                         ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
    if (!written) {
        // The unlink may change errno; the reason of the failed step is put back afterwards.
        const int error = errno;
        ::unlinkat(folder, temporary.c_str(), 0);
        errno = error;
    }
    return written;
}

bool IsContainedLink(const fs::path& target)
{
    if (target.empty() || target.is_absolute())
        return false;
    // Judged by the text alone: "lib/../x" is refused although it stays inside, while "..x"
    // passes, being an ordinary name.
    for (const fs::path& part : target) {
        if (part == "..")
            return false;
    }
    return true;
}

bool CopyTree(int from, int to, const TreeCopyRules& rules, std::error_code& error)
{
    error.clear();
    return CopyLevel(from, to, rules, true, error);
}

// Returns a descriptor the caller has to close, or -1. With -1, a filled `exposed` names the
// folder that was refused; an empty one means another failure. A variable that is set but unusable
// gives -1 too, without trying the program's own path.
int OwnProgramFolder(std::optional<platform::ExposedFolder>& exposed)
{
    exposed.reset();
    if (const char* value = std::getenv(kProgramFolderVariable)) {
        char* end = nullptr;
        const long number = std::strtol(value, &end, 10);
        // The whole value has to be a number, and the upper limit keeps the casts to int below in
        // range.
        const bool given = end != value && *end == '\0' && number >= 0 && number <= 1 << 20;
        ::unsetenv(kProgramFolderVariable);
        struct stat info {};
        if (!given || ::fstat(int(number), &info) != 0 || !S_ISDIR(info.st_mode))
            return -1;
        // Held by this process only: what it starts is handed it anew.
        ::fcntl(int(number), F_SETFD, FD_CLOEXEC);
        return int(number);
    }
    std::error_code error;
    const fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return -1;
    platform::HeldFolder folder = platform::HoldFolder({.base = self.parent_path().string(),
                                                        .levels = {},
                                                        .makeBase = std::nullopt,
                                                        .makeLevels = false,
                                                        .stopWhereExposed = true,
                                                        .judged = true});
    exposed = folder.exposed;
    return exposed ? -1 : folder.fd.release();
}

std::string PathThrough(int folder, const std::string& name)
{
    // "self" is whichever process resolves the path, so it works only where `folder` is open under
    // this number. It leads to the held folder even after that was renamed.
    return "/proc/self/fd/" + std::to_string(folder) + "/" + name;
}

} // namespace install
