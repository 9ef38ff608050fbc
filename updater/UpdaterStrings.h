#pragma once

#include "platform/HeldFolder.h"

#include <QLocale>
#include <QString>

// The updater's string table: what the person reads of an update that did not
// happen (the note the program shows, standard error), in English, Japanese and
// Chinese, in the language of QLocale() (or the one tests pinned). The main
// program tells a folder it refuses for an update with the same texts.
class UpdaterStrings {
public:
    UpdaterStrings() = delete;

    // A folder another user could change (%1, in the installer's words,
    // install::Words), so the update does not use it; what is to be done (%2).
    static constexpr int IDS_FOLDER_NOT_USED = 105;
    // A lock (or the update record) that could not be taken; a folder of the update
    // that could not be held: the data folder, the temporary folder, the
    // installation folder (%1 the path, %2 the system's reason).
    static constexpr int IDS_NOT_LOCKED = 106;
    static constexpr int IDS_DATA_FOLDER_UNUSABLE = 107;
    static constexpr int IDS_TEMP_FOLDER_UNUSABLE = 108;
    static constexpr int IDS_INSTALL_FOLDER_UNUSABLE = 109;
    // A file of the update that could not be written (%1 its path, %2 the system's reason).
    static constexpr int IDS_NOT_WRITTEN = 110;
    // Why a package was not installed: none at its path (%1, %2 the system's
    // reason); no signature or no reading of it (%1 the system's reason), a
    // signature that does not check out (%1 why, %2 the package); no folder to
    // unpack into (%1 the temporary folder, %2 the system's reason); no unpacking
    // (%1 why, %2 the package); no installer or release in it (%1 the file's name,
    // %2 the package); its release not to be ordered against, or older than, the
    // installed one (%1 its release, %2 the installed one, %3 the package).
    static constexpr int IDS_NO_PACKAGE = 111;
    static constexpr int IDS_NO_SIGNATURE = 112;
    static constexpr int IDS_PACKAGE_UNREADABLE = 113;
    static constexpr int IDS_SIGNATURE_FAILS = 114;
    static constexpr int IDS_NO_UNPACK_FOLDER = 115;
    static constexpr int IDS_NOT_UNPACKED = 116;
    static constexpr int IDS_NO_INSTALLER = 117;
    static constexpr int IDS_NO_RELEASE = 118;
    static constexpr int IDS_UNORDERED_RELEASE = 119;
    static constexpr int IDS_OLDER_RELEASE = 120;
    // The installer that could not run (%1 its path), ended with a code (%1), or
    // by a signal (%1 the signal); the updater ended by a signal (%1).
    static constexpr int IDS_INSTALLER_NOT_RUN = 121;
    static constexpr int IDS_INSTALLER_CODE = 122;
    static constexpr int IDS_INSTALLER_ENDED_BY = 123;
    static constexpr int IDS_UPDATER_ENDED_BY = 124;

    // The text of `id` in the current language; empty for an unknown number.
    static QString text(int id);
    static QString text(int id, const QLocale& locale);

    // Why the update does not use `folder`, and what the person is to do: close a
    // folder of their own (chmod go-w), or have whoever administers the computer
    // close another's.
    static QString ExposedFolderText(const platform::ExposedFolder& folder);
};
