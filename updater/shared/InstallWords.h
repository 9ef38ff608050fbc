#pragma once

// The words the installer bootstrap and the setup program tell the person (the
// updater notes their last line as the reason an update was not installed), in
// English, Japanese and Chinese. Plain C++: those programs link only the
// system's libraries. The updater's table takes the words about a folder another
// user could change from here, so all the programs say them alike.

#include <initializer_list>
#include <string>
#include <string_view>

namespace platform {
struct ExposedFolder;
}

namespace install {

enum class Language { English, Japanese, Chinese };

// The language of messages as the C library chooses it: the first of LC_ALL,
// LC_MESSAGES and LANG that is set; English for any other.
Language MessageLanguage();

enum class Words {
    // A folder another user could change (%1 the folder); what is to be done.
    FolderOpen,
    FolderOthers,
    CloseIt,
    AdministratorClosesIt,
    // The setup's failures: %1 and %2 as each says.
    NoTree,
    NoRelease,          // %1 the profile
    NoInstallFolder,    // %1 the folder, %2 the system's reason
    InsideTheTree,
    NoStaging,          // %1 the installation folder, %2 the system's reason
    StagingNotReadable, // %1 the system's reason
    NotCopied,          // %1 the reason
    NotOnDisk,          // %1 the system's reason
    NotLocked,
    StagingReplaced,    // %1 the staging folder
    NotNamed,           // %1 the version folder's name, %2 the system's reason
    LinkNotSwitched,    // %1 the link, %2 the system's reason
    NoMenuEntry,
    // The bootstrap's: %1 the machine; the setup program's name; its path; how
    // it ended (ChildProcess's EndOf).
    NoSetupForMachine,
    NoSetupProgram,
    SetupNotStarted,
    SetupEnded,
    LeftProcessEnded,
};

// The words `words` in `language`, "%1", "%2", ... replaced by `values` in turn.
std::string Say(Words words, std::initializer_list<std::string_view> values = {},
                Language language = MessageLanguage());

// Why a program of the installation does not use `folder`, and what is to be
// done about it: the person closes a folder of their own (chmod go-w), whoever
// administers the computer any other.
std::string ExposedText(const platform::ExposedFolder& folder, Language language = MessageLanguage());

} // namespace install
