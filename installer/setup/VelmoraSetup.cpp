#include "installer/setup/VelmoraSetup.h"

#include "platform/FileDescriptor.h"
#include "updater/shared/InstallLayout.h"
#include "updater/shared/InstallWords.h"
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

// Removes, from the installation folder held at `root`, the version folders other
// than `keep` and what setups that died left, through its descriptor.
void RemoveOld(int root, const std::set<std::string>& keep)
{
    install::RemoveAbandonedSetupFiles(root);
    install::ForEachEntryAt(root, [&](const std::string& name, const struct stat& status) {
        if (name[0] != '.' && S_ISDIR(status.st_mode) && !keep.count(name) && IsUsableVersion(name))
            platform::RemoveTreeAt(root, name, name);
    });
}

// The first free name of the version's folder in the folder held at `root`:
// "1.2.0", else "1.2.0-1", ...
std::string FreeVersionName(int root, const std::string& version)
{
    for (int n = 0;; ++n) {
        const std::string name = n == 0 ? version : version + "-" + std::to_string(n);
        struct stat status {};
        if (::fstatat(root, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT)
            return name;
    }
}

// True while `name` of the folder held at `folder` is the item `fd` holds.
bool StillAt(int folder, const std::string& name, int fd)
{
    struct stat there {};
    struct stat held {};
    return ::fstatat(folder, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &held) == 0 &&
           there.st_dev == held.st_dev && there.st_ino == held.st_ino;
}

// True when the folder held at `folder` lies inside the folder held at `tree` (or
// is that folder): `tree` is met going up from it.
bool LiesInside(int folder, int tree)
{
    struct stat treeStatus {};
    if (::fstat(tree, &treeStatus) != 0)
        return true;
    platform::FileDescriptor at(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    for (int depth = 0; at.valid() && depth < 4096; ++depth) {
        struct stat here {};
        struct stat above {};
        platform::FileDescriptor up(::openat(at.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (::fstat(at.get(), &here) != 0 || !up.valid() || ::fstat(up.get(), &above) != 0)
            return true; // cannot be told: taken as inside
        if (here.st_dev == treeStatus.st_dev && here.st_ino == treeStatus.st_ino)
            return true;
        if (here.st_dev == above.st_dev && here.st_ino == above.st_ino)
            return false; // the top
        at = std::move(up);
    }
    return true;
}

// Renames `from` to the free name `to` in the folder held at `root`, where no one
// else can take that name meanwhile (the setups' lock is held): without replacing
// anything where the file system can refuse to, as a plain rename where it cannot.
// False with errno set.
bool RenameToFree(int root, const std::string& from, const std::string& to)
{
    if (::renameat2(root, from.c_str(), root, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    return (errno == EINVAL || errno == ENOSYS) && ::renameat(root, from.c_str(), root, to.c_str()) == 0;
}

// The staging folder of this setup, ".staging-<pid>-XXXXXX", made in the
// installation folder held at `root` (which no other user may write into) and
// opened there; `name` is its name. Invalid (errno set) when it cannot be made.
platform::FileDescriptor MakeStaging(int root, std::string& name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = std::string(kStagingPrefix) + std::to_string(::getpid()) + "-" + install::RandomEnding();
        if (::mkdirat(root, name.c_str(), 0700) == 0)
            return platform::FileDescriptor(
                ::openat(root, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (errno != EEXIST)
            return {};
    }
    return {};
}

// The installation folder below `home` held from "/" down, its missing levels made
// closed to the writes of others whatever the umask (the desktop's base folder
// ~/.local private), the folder itself the product's own: an existing one of the
// person's open to others is closed to their writes.
platform::HeldFolder HoldInstallRoot(const std::string& home)
{
    platform::HoldRequest request;
    request.base = home;
    request.makeBase = install::kLocalFolderMode;
    request.stopWhereExposed = true;
    const std::string below = install::kInstallRootBelowHome;
    for (std::size_t begin = 0; begin < below.size();) {
        const std::size_t end = std::min(below.find('/', begin), below.size());
        const bool own = end == below.size();
        const bool local = begin == 0;
        request.levels.push_back({below.substr(begin, end - begin),
                                  local ? install::kLocalFolderMode : install::kInstallFolderMode, own});
        begin = end + 1;
    }
    return platform::HoldFolder(request);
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
    std::optional<platform::ExposedFolder> exposed;
    options.sourceFolder = install::OwnProgramFolder(exposed);
    if (exposed)
        Tell(install::ExposedText(*exposed));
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
    // The program tree held: what is read and copied is what the folder held
    // holds, whatever is put at its name meanwhile.
    const platform::FileDescriptor held(
        options.sourceFolder >= 0 ? ::fcntl(options.sourceFolder, F_DUPFD_CLOEXEC, 0)
                                  : ::open(options.source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!held.valid() || options.home.empty()) {
        Tell(install::Say(install::Words::NoTree));
        return install::kInstallFailure;
    }
    const std::optional<std::string> version = install::ReadVersionAt(held.get(), install::kVersionProfile);
    if (!version || !IsUsableVersion(*version)) {
        Tell(install::Say(install::Words::NoRelease, {install::kVersionProfile}));
        return install::kInstallFailure;
    }
    // The installation folder held and judged from "/" down: everything after
    // this goes through its descriptor, and no other user may change what it holds.
    const platform::HeldFolder installation = HoldInstallRoot(options.home);
    if (installation.exposed) {
        Tell(install::ExposedText(*installation.exposed));
        return install::kInstallFailure;
    }
    if (!installation.held()) {
        Tell(install::Say(install::Words::NoInstallFolder, {installation.path, std::strerror(installation.error)}));
        return install::kInstallFailure;
    }
    const int root = installation.fd.get();
    if (LiesInside(root, held.get())) {
        Tell(install::Say(install::Words::InsideTheTree));
        return install::kInstallFailure;
    }

    // 1. The copy, in a staging folder of its own.
    std::string stagingName;
    const platform::FileDescriptor staging = MakeStaging(root, stagingName);
    if (!staging.valid()) {
        Tell(install::Say(install::Words::NoStaging, {installation.path, std::strerror(errno)}));
        return install::kInstallFailure;
    }
    // What the copy made goes through the staging folder held; the folder itself
    // only while its name holds it.
    auto failed = [&](const std::string& text) {
        Tell(text);
        if (StillAt(root, stagingName, staging.get())) {
            platform::RemoveTreeAt(root, stagingName, stagingName);
        } else {
            bool listed = false;
            platform::RemoveEntriesOf(staging.get(), stagingName, {}, listed);
        }
        return install::kInstallFailure;
    };
    std::error_code error;
    if (::fchmod(staging.get(), install::kInstallFolderMode) != 0)
        return failed(install::Say(install::Words::StagingNotReadable, {std::strerror(errno)}));
    const install::TreeCopyRules rules{.folderMode = fs::perms(0755),
                                       .fileMode = fs::perms(0644),
                                       .executableMode = fs::perms(0755),
                                       .keepContainedLinks = true,
                                       .skip = {}};
    if (options.copying)
        options.copying();
    if (!install::CopyTree(held.get(), staging.get(), rules, error))
        return failed(install::Say(install::Words::NotCopied, {error.message()}));
    if (::syncfs(staging.get()) != 0)
        return failed(install::Say(install::Words::NotOnDisk, {std::strerror(errno)}));
    if (options.copied)
        options.copied();

    // 2. One setup at a time names the version and switches the link.
    platform::FileDescriptor lock(::openat(root, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    int locked = -1;
    do
        locked = lock.get() >= 0 ? ::flock(lock.get(), LOCK_EX) : -1;
    while (locked != 0 && errno == EINTR && lock.get() >= 0);
    if (locked != 0)
        return failed(install::Say(install::Words::NotLocked));

    std::string previous(PATH_MAX, '\0');
    const ssize_t previousSize = ::readlinkat(root, install::kCurrentLink, previous.data(), previous.size());
    previous.resize(previousSize > 0 ? std::size_t(previousSize) : 0);
    const std::string name = FreeVersionName(root, *version);
    // The copy takes the version's name only as itself: another folder put at the
    // staging name meanwhile is put back and nothing is installed.
    const std::string replaced = install::Say(install::Words::StagingReplaced, {installation.path + "/" + stagingName});
    if (!StillAt(root, stagingName, staging.get()))
        return failed(replaced);
    if (!RenameToFree(root, stagingName, name))
        return failed(install::Say(install::Words::NotNamed, {name, std::strerror(errno)}));
    if (!StillAt(root, name, staging.get())) {
        RenameToFree(root, name, stagingName);
        return failed(replaced);
    }
    const std::string link = std::string(kLinkPrefix) + std::to_string(::getpid());
    ::unlinkat(root, link.c_str(), 0);
    if (::symlinkat(name.c_str(), root, link.c_str()) != 0 ||
        ::renameat(root, link.c_str(), root, install::kCurrentLink) != 0) {
        const int why = errno;
        ::unlinkat(root, link.c_str(), 0);
        if (StillAt(root, name, staging.get()))
            platform::RemoveTreeAt(root, name, name);
        Tell(install::Say(install::Words::LinkNotSwitched, {installation.path + "/" + install::kCurrentLink, std::strerror(why)}));
        return install::kInstallFailure;
    }
    ::syncfs(root);

    // 3. What is no longer needed goes: the previous version stays for a way back.
    std::set<std::string> keep{name};
    if (!previous.empty())
        keep.insert(fs::path(previous).filename().string());
    RemoveOld(root, keep);

    // 4. The application-menu entry (a failure there leaves the program installed).
    const std::string program = installation.path + "/" + install::kCurrentLink + "/" + install::kMainProgram;
    const std::string icon = installation.path + "/" + install::kCurrentLink + "/" + kIconInTree;
    const platform::HeldFolder applications = platform::HoldFolder(
        {.base = options.dataHome,
         .levels = {{"applications", 0700, false}},
         .makeBase = mode_t(0700),
         .makeLevels = true,
         .stopWhereExposed = false,
         .judged = false});
    if (!ExecArgument(program) || !applications.held() ||
        !install::WriteFileAt(applications.fd.get(), kDesktopEntryName, DesktopEntry(program, icon), 0644))
        Tell(install::Say(install::Words::NoMenuEntry));
    return 0;
}

} // namespace VelmoraSetup
