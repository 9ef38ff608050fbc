#pragma once

#include <QString>

#include <map>
#include <utility>

// An INI file read by the classic private-profile rules: section and key names
// match in any case, the first section and key of a name count, values are
// trimmed and lose one pair of enclosing quotes, lines starting with ';' are
// comments, a value is cut to its buffer less one character, and nothing is
// unescaped (a backslash-n stays two characters). UTF-8 (a BOM is skipped) or
// UTF-16 with its BOM.
class PrivateProfileFile {
public:
    // Files larger than this are not read (every value then reads as empty).
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    // False when the file cannot be read (missing, too large, unreadable).
    bool Load(const QString& path);
    // The value, cut to `bufferSize` - 1 characters; empty when missing.
    QString GetString(const QString& section, const QString& key, int bufferSize) const;

    // Parses INI text (tests and Load()).
    void Parse(const QString& text);

private:
    // Lower-case section and key -> value (the first one of each name).
    std::map<std::pair<QString, QString>, QString> m_values;
};

// The update profile: where the current release is described and where its
// installer and updater are downloaded from.
class CFWUpdateProfile {
public:
    explicit CFWUpdateProfile(QString path = {}) : m_strPath(std::move(path)) {}

    // Reads the file (every value empty when it does not exist).
    void ReadProfile();

    const QString& GetPath() const { return m_strPath; }
    const QString& GetCurrentVersion() const { return m_strCurrentVersion; }
    const QString& GetVersionUrl() const { return m_strVersionUrl; }
    const QString& GetUpdaterUrl() const { return m_strUpdaterUrl; }
    const QString& GetInstallerUrl() const { return m_strInstallerUrl; }
    // The question asked before updating, the two characters backslash-n made line breaks.
    QString GetConfirmMessage() const;

    // Buffer sizes of the values (characters, the terminating one included).
    static constexpr int kVersionBuffer = 64;
    static constexpr int kUrlBuffer = 1024;
    static constexpr int kMessageBuffer = 4096;

private:
    QString m_strPath;
    QString m_strCurrentVersion;
    QString m_strVersionUrl;
    QString m_strUpdaterUrl;
    QString m_strInstallerUrl;
    QString m_strConfirmMessage;
};
