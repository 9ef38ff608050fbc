#pragma once

#include "platform/Export.h"

#include <QString>

namespace platform {

// The program's profile: named sections of string and integer entries, kept as an
// INI file ("profile.ini" in the configuration folder unless a path is given).
// Every call reads or writes the file afresh, so several objects, threads and
// processes see each other's entries; any thread may use it.
// Section and entry names are single names: a '/' or '\' in one is refused (reads
// give the default, writes fail), so a name never reaches into another section.
class VELMORA_CORE_EXPORT Profile {
public:
    // The profile in the configuration folder (empty path when that folder is unusable).
    Profile();
    explicit Profile(QString filePath);

    static QString defaultFilePath();
    const QString& filePath() const { return m_filePath; }

    // The entry's text, or `defaultValue` when it is missing or the file is unusable.
    QString getString(const QString& section, const QString& entry, const QString& defaultValue = {}) const;
    // The entry as a decimal integer, or `defaultValue` when it is missing or no integer.
    int getInt(const QString& section, const QString& entry, int defaultValue = 0) const;
    // False when a name is refused or the file cannot be written.
    bool writeString(const QString& section, const QString& entry, const QString& value);
    bool writeInt(const QString& section, const QString& entry, int value);
    // Removes one entry, or (with an empty entry name) the whole section.
    bool remove(const QString& section, const QString& entry = {});

private:
    QString m_filePath;
};

} // namespace platform
