#include "SetupLeftovers.h"

#include "ChildProcess.h"
#include "InstallLayout.h"

#include "platform/FileDescriptor.h"
#include "platform/HeldFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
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

// The updater "<pid>-<start time>-…" after the prefix of an unpacked package's
// folder names; nullopt for an older updater's "<pid>-XXXXXX" or none.
std::optional<std::pair<pid_t, unsigned long long>> UpdaterInName(const std::string& name)
{
    const std::optional<pid_t> pid = PidInName(name, kUnpackPrefix);
    const std::size_t first = name.find('-');
    const std::size_t second = first == std::string::npos ? first : name.find('-', first + 1);
    if (!pid || second == std::string::npos || second == first + 1 ||
        name.find_first_not_of("0123456789", first + 1) != second || second - first > 20)
        return std::nullopt;
    return std::make_pair(*pid, std::stoull(name.substr(first + 1, second - first - 1)));
}

// True while a process runs a program from within `folder` (a resolved path).
bool RunsFrom(const fs::path& folder, const std::string& procRoot)
{
    const std::string inside = folder.string() + "/";
    bool found = false;
    ForEachEntry(procRoot, [&](const fs::path& entry, const fs::file_status&) {
        const std::string pid = entry.filename().string();
        if (found || pid.find_first_not_of("0123456789") != std::string::npos)
            return;
        std::error_code error;
        const fs::path program = fs::read_symlink(entry / "exe", error);
        found = !error && program.string().rfind(inside, 0) == 0;
    });
    return found;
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
        // An entry gone since the listing (a process that ended, in /proc) or
        // refused is skipped; the others are still visited.
        std::error_code entryError;
        const fs::file_status status = it->symlink_status(entryError);
        if (!entryError)
            visit(it->path(), status);
    }
}

void ForEachEntryAt(int folder, const std::function<void(const std::string& name, const struct stat& status)>& visit)
{
    DIR* listing = platform::OpenListing(folder);
    if (!listing)
        return;
    platform::ReadFolder(listing, [&](const char* name) {
        struct stat status {};
        if (::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0)
            visit(name, status);
        return 0;
    });
    ::closedir(listing);
}

void RemoveAbandonedSetupFiles(int root)
{
    ForEachEntryAt(root, [root](const std::string& name, const struct stat& status) {
        if (S_ISDIR(status.st_mode) && IsOfGoneProcess(name, kStagingPrefix))
            platform::RemoveTreeAt(root, name, name);
        else if (S_ISLNK(status.st_mode) && IsOfGoneProcess(name, kLinkPrefix))
            ::unlinkat(root, name.c_str(), 0);
    });
}

std::string RandomEnding()
{
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes))
        return {};
    std::string ending;
    for (const unsigned char byte : bytes)
        ending += kLetters[byte % (sizeof kLetters - 1)];
    return ending;
}

std::string UnpackFolderPrefix(const std::string& procRoot)
{
    const pid_t self = ::getpid();
    const std::optional<unsigned long long> started = StartOf(self, procRoot);
    if (!started)
        return {};
    return kUnpackPrefix + std::to_string(self) + "-" + std::to_string(*started) + "-";
}

void RemoveAbandonedPackages(int tempFolder, bool updateRuns, const PackageRemoval& remove, const std::string& procRoot)
{
    // The held folder's entries, each named relative to it.
    ForEachEntryAt(tempFolder, [&](const std::string& name, const struct stat& status) {
        if (!S_ISDIR(status.st_mode) || name.rfind(kUnpackPrefix, 0) != 0 ||
            (updateRuns && !PidInName(name, kUnpackPrefix)))
            return;
        if (const std::optional<std::pair<pid_t, unsigned long long>> updater = UpdaterInName(name);
            updater && Runs(updater->first, updater->second, procRoot))
            return;
        // Opened without following a link: what stands at the name now is what is
        // checked and handed to `remove`. Its updater holds the lock while it runs
        // (and an older updater's installer did).
        const platform::FileDescriptor folder(
            ::openat(tempFolder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid() || ::flock(folder.get(), LOCK_EX | LOCK_NB) != 0)
            return;
        const std::string lies = platform::PathOfDescriptor(folder.get());
        if (lies.empty() || RunsFrom(lies, procRoot))
            return;
        remove(tempFolder, name, folder.get());
    });
}

} // namespace install
