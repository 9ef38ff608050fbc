#include "installer/setup/VelmoraSetup.h"

#include "platform/FileDescriptor.h"
#include "platform/WriteAll.h"
#include "updater/shared/InstallLayout.h"
#include "updater/shared/ReleaseVersion.h"
#include "updater/shared/SetupLeftovers.h"
#include "updater/shared/TreeCopy.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace VelmoraSetup {

namespace {

using install::kLinkPrefix;
using install::kStagingPrefix;
constexpr const char* kLockName = ".lock";

void Tell(const std::string& text)
{
    std::fprintf(stderr, "setup: %s\n", text.c_str());
}

bool SyncFolder(const fs::path& folder)
{
    platform::FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && ::syncfs(fd.get()) == 0;
}

// Removes version folders other than `keep`, and what setups that died left.
void RemoveOld(const fs::path& root, const std::set<std::string>& keep)
{
    install::RemoveAbandonedSetupFiles(root);
    install::ForEachEntry(root, [&](const fs::path& path, const fs::file_status& status) {
        const std::string name = path.filename().string();
        std::error_code ignored;
        if (name[0] != '.' && fs::is_directory(status) && !keep.count(name) && IsUsableVersion(name))
            fs::remove_all(path, ignored);
    });
}

// The first free name of the version's folder: "1.2.0", else "1.2.0-1", ...
std::string FreeVersionName(const fs::path& root, const std::string& version)
{
    std::error_code error;
    for (int n = 0;; ++n) {
        const std::string name = n == 0 ? version : version + "-" + std::to_string(n);
        if (!fs::exists(fs::symlink_status(root / name, error)))
            return name;
    }
}

// The folder `path`, its missing levels made with exactly `mode` (whatever the
// umask), each in the one above it as held; levels already there are taken as
// they are. -1 (errno set) when a level cannot be made or is no folder.
platform::FileDescriptor MakeFolders(const fs::path& path, mode_t mode)
{
    platform::FileDescriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const fs::path& part : path.lexically_normal().relative_path()) {
        if (!folder.valid() || part.empty())
            break;
        platform::FileDescriptor next(::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT) {
            const bool made = ::mkdirat(folder.get(), part.c_str(), mode) == 0;
            if (!made && errno != EEXIST)
                return {};
            next = platform::FileDescriptor(
                ::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (made && next.valid() && ::fchmod(next.get(), mode) != 0)
                return {};
        }
        folder = std::move(next);
    }
    return folder;
}

// Writes `text` as the file `name` of the open folder `folder` with mode 0644
// (whatever the umask): into a new file of its own, renamed over the name once whole.
bool WriteFileAtomically(int folder, const std::string& name, const std::string& text)
{
    const std::string temporary = "." + name + "." + std::to_string(::getpid());
    ::unlinkat(folder, temporary.c_str(), 0); // a setup of this id that died left it
    platform::FileDescriptor out(
        ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out.valid())
        return false;
    const bool written = ::fchmod(out.get(), 0644) == 0 && platform::WriteAll(out.get(), text.data(), text.size()) &&
                         ::close(out.release()) == 0 &&
                         ::renameat(folder, temporary.c_str(), folder, name.c_str()) == 0;
    if (!written)
        ::unlinkat(folder, temporary.c_str(), 0);
    return written;
}

// Escapes a value of a desktop entry's string type.
std::string EntryString(std::string_view value)
{
    std::string out;
    for (const char c : value) {
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

bool HasControlCharacter(std::string_view text)
{
    for (const unsigned char c : text) {
        if (c < 0x20 || c == 0x7F)
            return true;
    }
    return false;
}

} // namespace

bool IsUsableVersion(std::string_view version)
{
    if (version.empty() || version.size() > 64 || version[0] == '.' || version[0] == '-')
        return false;
    for (const char c : version) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '+' || c == '-' || c == '_' || c == '~';
        if (!plain)
            return false;
    }
    return version != install::kCurrentLink;
}

std::optional<std::string> ExecArgument(const std::string& path)
{
    if (path.empty() || HasControlCharacter(path))
        return std::nullopt;
    // Inside double quotes '"', '`', '$' and '\' take a backslash; '%' is doubled
    // (field codes); then the whole value is escaped as a string.
    std::string quoted = "\"";
    for (const char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    return EntryString(quoted);
}

std::string DesktopEntry(const std::string& program, const std::string& icon)
{
    std::ostringstream entry;
    entry << "[Desktop Entry]\n"
             "Type=Application\n"
             "Name=Velmora\n"
             "GenericName=Online storage\n"
             "GenericName[ja]=オンラインストレージ\n"
             "GenericName[zh_CN]=在线存储\n"
             "Comment=Browse, transfer and synchronise files on your storage nodes\n"
             "Comment[ja]=ストレージノードのファイルを閲覧、転送、同期します\n"
             "Comment[zh_CN]=浏览、传输和同步存储节点上的文件\n"
          << "Exec=" << ExecArgument(program).value_or(std::string()) << "\n"
          << "Icon=" << EntryString(icon) << "\n"
          << "Terminal=false\n"
             "Categories=Network;FileTransfer;\n"
             "StartupWMClass=Velmora\n";
    return entry.str();
}

std::optional<Options> FromProcessEnvironment()
{
    Options options;
    options.sourceFolder = install::OwnProgramFolder();
    if (options.sourceFolder < 0)
        return std::nullopt;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        options.home = home;
    } else if (const passwd* user = ::getpwuid(::getuid())) {
        options.home = user->pw_dir;
    } else {
        return std::nullopt;
    }
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    options.dataHome = dataHome && dataHome[0] == '/' ? dataHome : options.home + "/.local/share";
    return options;
}

int Run(const Options& options)
{
    std::error_code error;
    // The program tree held: what is read and copied is what the folder held
    // holds, whatever is put at its name meanwhile.
    const platform::FileDescriptor held(
        options.sourceFolder >= 0 ? ::fcntl(options.sourceFolder, F_DUPFD_CLOEXEC, 0)
                                  : ::open(options.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Where that folder lies now.
    const fs::path source =
        held.valid() ? fs::read_symlink("/proc/self/fd/" + std::to_string(held.get()), error) : fs::path();
    if (!held.valid() || error || options.home.empty()) {
        Tell("no program tree to install");
        return install::kInstallFailure;
    }
    const std::optional<std::string> version = install::ReadVersionAt(held.get(), install::kVersionProfile);
    if (!version || !IsUsableVersion(*version)) {
        Tell("the program tree names no usable release in " + std::string(install::kVersionProfile));
        return install::kInstallFailure;
    }
    // The desktop's base folder is private as the base-directory rules ask; the
    // installation's folders are open to reading only.
    const fs::path wanted = fs::path(options.home) / install::kInstallRootBelowHome;
    const platform::FileDescriptor made = MakeFolders(fs::path(options.home) / ".local", 0700).valid()
                                              ? MakeFolders(wanted, 0755)
                                              : platform::FileDescriptor();
    const fs::path root = made.valid() ? fs::canonical(wanted, error) : fs::path();
    if (!made.valid() || error) {
        Tell("cannot make the installation folder " + wanted.string());
        return install::kInstallFailure;
    }
    const std::string rootText = root.string() + "/";
    if (rootText.rfind(source.string() + "/", 0) == 0) {
        Tell("the installation folder lies inside the program tree");
        return install::kInstallFailure;
    }

    // 1. The copy, in a staging folder of its own.
    std::string pattern = (root / (std::string(kStagingPrefix) + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        Tell("cannot make a staging folder in " + root.string() + ": " + std::strerror(errno));
        return install::kInstallFailure;
    }
    const fs::path staging = pattern;
    const platform::FileDescriptor stagingFolder(
        ::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    auto failed = [&](const std::string& text) {
        Tell(text);
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return install::kInstallFailure;
    };
    fs::permissions(staging, fs::perms(0755), fs::perm_options::replace, error);
    const install::TreeCopyRules rules{.folderMode = fs::perms(0755),
                                       .fileMode = fs::perms(0644),
                                       .executableMode = fs::perms(0755),
                                       .keepContainedLinks = true,
                                       .skip = {}};
    if (options.copying)
        options.copying();
    if (!error && !stagingFolder.valid())
        error.assign(errno, std::generic_category());
    if (error || !install::CopyTree(held.get(), stagingFolder.get(), rules, error))
        return failed("cannot copy the program tree: " + error.message());
    if (!SyncFolder(staging))
        return failed(std::string("cannot write the program tree to disk: ") + std::strerror(errno));

    // 2. One setup at a time names the version and switches the link.
    platform::FileDescriptor lock(::open((root / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    int locked = -1;
    do
        locked = lock.get() >= 0 ? ::flock(lock.get(), LOCK_EX) : -1;
    while (locked != 0 && errno == EINTR && lock.get() >= 0);
    if (locked != 0)
        return failed("cannot lock the installation folder");

    const fs::path current = root / install::kCurrentLink;
    const fs::path previous = fs::read_symlink(current, error);
    error.clear();
    const std::string name = FreeVersionName(root, *version);
    fs::rename(staging, root / name, error);
    if (error)
        return failed("cannot name the version folder " + name);
    const fs::path link = root / (std::string(kLinkPrefix) + std::to_string(::getpid()));
    fs::remove(link, error);
    fs::create_symlink(name, link, error);
    if (!error)
        fs::rename(link, current, error);
    if (error) {
        fs::remove(link, error);
        std::error_code ignored;
        fs::remove_all(root / name, ignored);
        Tell("cannot switch the link " + current.string());
        return install::kInstallFailure;
    }
    SyncFolder(root);

    // 3. What is no longer needed goes: the previous version stays for a way back.
    std::set<std::string> keep{name};
    if (!previous.empty())
        keep.insert(previous.filename().string());
    RemoveOld(root, keep);

    // 4. The application-menu entry (a failure there leaves the program installed).
    const std::string program = (root / install::kCurrentLink / install::kMainProgram).string();
    const std::string icon = (root / install::kCurrentLink / kIconInTree).string();
    const platform::FileDescriptor applications =
        MakeFolders(fs::path(options.dataHome) / "applications", 0700);
    if (!ExecArgument(program) || !applications.valid() ||
        !WriteFileAtomically(applications.get(), kDesktopEntryName, DesktopEntry(program, icon)))
        Tell("cannot write the application-menu entry");
    return 0;
}

} // namespace VelmoraSetup
