#include "TreeCopy.h"

#include "platform/WriteAll.h"
#include "updater/shared/StopSignals.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace install {

namespace {

// Copies the bytes of the regular file `from` into the new file `to`. The
// system's reason for a failure is kept (a full disk is ENOSPC), where
// std::filesystem::copy_file turns a failed write into EIO.
bool CopyFileBytes(const fs::path& from, const fs::path& to, std::error_code& error)
{
    const auto failed = [&error] {
        error.assign(errno, std::generic_category());
        return false;
    };
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return failed();
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        failed();
        ::close(in);
        return false;
    }
    bool ok = true;
    if (const int copyError = platform::CopyAll(in, out, [] { return StopSignal() != 0; })) {
        errno = copyError;
        ok = failed();
    }
    ::close(in);
    // Some file systems tell of a full disk only at the close.
    if (::close(out) != 0 && ok)
        ok = failed();
    return ok;
}

} // namespace

bool IsContainedLink(const fs::path& target)
{
    if (target.empty() || target.is_absolute())
        return false;
    for (const fs::path& part : target) {
        if (part == "..")
            return false;
    }
    return true;
}

bool CopyTree(const fs::path& from, const fs::path& to, const TreeCopyRules& rules, std::error_code& error)
{
    constexpr fs::perms anyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    fs::recursive_directory_iterator it(from, fs::directory_options::none, error);
    for (const fs::recursive_directory_iterator end; !error && it != end; it.increment(error)) {
        if (StopSignal() != 0) {
            error = std::make_error_code(std::errc::operation_canceled);
            return false;
        }
        const fs::directory_entry& entry = *it;
        const fs::file_status status = entry.symlink_status(error);
        if (error)
            return false;
        if (it.depth() == 0 && rules.leaveOut && rules.leaveOut(entry.path().filename().string())) {
            it.disable_recursion_pending();
            continue;
        }
        const fs::path copy = to / entry.path().lexically_relative(from);
        if (fs::is_directory(status)) {
            if (!rules.skip.empty() && fs::equivalent(entry.path(), rules.skip, error)) {
                it.disable_recursion_pending();
                continue;
            }
            error.clear();
            fs::create_directory(copy, error);
            if (!error)
                fs::permissions(copy, rules.folderMode, fs::perm_options::replace, error);
        } else if (fs::is_regular_file(status)) {
            const bool executable = (status.permissions() & anyExecute) != fs::perms::none;
            if (CopyFileBytes(entry.path(), copy, error))
                fs::permissions(copy, executable ? rules.executableMode : rules.fileMode, fs::perm_options::replace,
                                error);
        } else if (fs::is_symlink(status) && rules.keepContainedLinks) {
            const fs::path target = fs::read_symlink(entry.path(), error);
            if (!error && IsContainedLink(target))
                fs::create_symlink(target, copy, error);
        }
        if (error)
            return false;
    }
    return !error;
}

} // namespace install
