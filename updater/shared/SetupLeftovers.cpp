#include "SetupLeftovers.h"

#include "InstallLayout.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace install {

namespace {

// The pid of a name "<prefix><pid>" or "<prefix><pid>-…"; nullopt for a name
// without one.
std::optional<pid_t> PidInName(const std::string& name, const char* prefix)
{
    if (name.rfind(prefix, 0) != 0)
        return std::nullopt;
    const char* digits = name.c_str() + std::strlen(prefix);
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    if (end == digits || pid <= 0 || (*end != '\0' && *end != '-'))
        return std::nullopt;
    return pid_t(pid);
}

bool IsGone(pid_t pid)
{
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// True for "<prefix><pid>…" of a process that is gone.
bool IsOfGoneProcess(const std::string& name, const char* prefix)
{
    const std::optional<pid_t> pid = PidInName(name, prefix);
    return pid && IsGone(*pid);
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

void RemoveAbandonedPackages(const fs::path& tempFolder)
{
    ForEachEntry(tempFolder, [](const fs::path& path, const fs::file_status& status) {
        const std::string name = path.filename().string();
        if (!fs::is_directory(status) || name.rfind(kUnpackPrefix, 0) != 0)
            return;
        // A name without a pid is an older updater's, which took no lock.
        const std::optional<pid_t> pid = PidInName(name, kUnpackPrefix);
        if (pid && !IsGone(*pid))
            return;
        const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            return;
        // An older updater's installer held the lock after its updater was gone.
        if (::flock(folder, LOCK_EX | LOCK_NB) == 0) {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
        ::close(folder);
    });
}

} // namespace install
