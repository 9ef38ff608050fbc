#pragma once

#include "updater/shared/ReleaseVersion.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The setup program (setupX64): installs the program tree it was unpacked with
// for the current user. The tree is copied into a staging folder of
// $HOME/.local/opt/Velmora/, which becomes a version folder named after the
// tree's release, and the link "current" is switched to it by renaming a new link
// over the old one; a setup that fails or is ended at any point before that
// rename leaves the old program in place and working. Afterwards folders of
// versions older than the previous one are removed, and the application-menu
// entry is written. Plain C++, no Qt.
namespace VelmoraSetup {

struct Options {
    std::string source;   // the program tree, when `sourceFolder` is -1
    std::string home;     // $HOME
    std::string dataHome; // $XDG_DATA_HOME (the application-menu entry's base)
    // The program tree, open (the setup's own folder, handed down held); it stays
    // the caller's.
    int sourceFolder = -1;
    // Tests: runs once the tree is held and its release read, before it is copied;
    // and once it is copied, before the copy takes the version's name.
    std::function<void()> copying;
    std::function<void()> copied;
};

// The options of the running process: the folder it runs from (handed down, or
// its own), $HOME and $XDG_DATA_HOME.
std::optional<Options> FromProcessEnvironment();

// The whole installation: 0 on success, 1603 on failure (told on standard error).
// The installation folder is held from "/" down before anything is made in it
// and everything after goes through its descriptor (the staging folder made,
// renamed to the version's name only as itself, the link "current" made and
// renamed, old versions removed); a folder on the way that another user could
// change ends it, told with what to do. Folders it makes are open to no other
// user's writes, whatever the umask: the missing levels of the installation
// folder 0755 (the desktop's base folder ~/.local 0700), those of the
// application-menu entry's folder 0700; the entry is 0644. An installation folder
// of the person's open to others' writes is closed to them (0777 becomes 0755).
int Run(const Options& options);

// The release a tree names: CurrentVersion of [VersionInfo] in its update profile.
using install::ReadVersion;
// True for a release text usable as a folder name: letters, digits and ".+-_~",
// not beginning with '.' or '-', at most 64 characters.
bool IsUsableVersion(std::string_view version);
// The application-menu entry starting `program`, with the icon `icon`.
std::string DesktopEntry(const std::string& program, const std::string& icon);
// `path` as one argument of a desktop entry's Exec key (quoted and escaped);
// nullopt for a path a desktop entry cannot carry (control characters).
std::optional<std::string> ExecArgument(const std::string& path);

// The file name of the application-menu entry under <dataHome>/applications/.
inline constexpr const char* kDesktopEntryName = "net.velmora.Velmora.desktop";
// The icon inside the program tree.
inline constexpr const char* kIconInTree = "share/icons/velmora.svg";

} // namespace VelmoraSetup
