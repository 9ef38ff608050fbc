#include "TreeCopy.h"

namespace fs = std::filesystem;

namespace install {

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
        const fs::directory_entry& entry = *it;
        const fs::file_status status = entry.symlink_status(error);
        if (error)
            return false;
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
            fs::copy_file(entry.path(), copy, fs::copy_options::none, error);
            if (!error)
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
