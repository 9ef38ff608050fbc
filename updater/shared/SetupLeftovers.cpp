#include "SetupLeftovers.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fs = std::filesystem;

namespace install {

namespace {

// True for "<prefix><pid>…" of a process that is gone.
bool IsOfGoneProcess(const std::string& name, const char* prefix)
{
    if (name.rfind(prefix, 0) != 0)
        return false;
    const char* digits = name.c_str() + std::strlen(prefix);
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || pid <= 0 || (*end != '\0' && *end != '-'))
        return false;
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

void ForEachEntry(const fs::path& root, const std::function<void(const fs::path&, const fs::file_status&)>& visit)
{
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        const fs::file_status status = it->symlink_status(error);
        if (error)
            return;
        visit(it->path(), status);
    }
}

void RemoveAbandonedSetupFiles(const fs::path& root)
{
    ForEachEntry(root, [](const fs::path& path, const fs::file_status& status) {
        const std::string name = path.filename().string();
        std::error_code ignored;
        if (fs::is_directory(status) && IsOfGoneProcess(name, kStagingPrefix))
            fs::remove_all(path, ignored);
        else if (fs::is_symlink(status) && IsOfGoneProcess(name, kLinkPrefix))
            fs::remove(path, ignored);
    });
}

} // namespace install
