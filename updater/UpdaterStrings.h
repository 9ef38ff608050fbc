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

    // A folder another user could change: open to others' writes (the person's own),
    // or changeable by another user; what is to be done about each; the two joined.
    static constexpr int IDS_FOLDER_OPEN = 101;
    static constexpr int IDS_FOLDER_OTHERS = 102;
    static constexpr int IDS_CLOSE_IT = 103;
    static constexpr int IDS_ADMINISTRATOR_CLOSES_IT = 104;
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

    // The text of `id` in the current language; empty for an unknown number.
    static QString text(int id);
    static QString text(int id, const QLocale& locale);

    // Why the update does not use `folder`, and what the person is to do: close a
    // folder of their own (chmod go-w), or have whoever administers the computer
    // close another's.
    static QString ExposedFolderText(const platform::ExposedFolder& folder);
};
