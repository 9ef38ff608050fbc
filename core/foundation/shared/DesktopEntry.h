#pragma once

// Writing and reading key files (desktop entries, file-manager menu entries) and the
// quoting their command lines need. Shared by the main program (node shortcuts) and
// the file-manager extension (its generated entries).

#include <QFileDevice>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace Utils {

// Result codes of the shortcut helpers.
inline constexpr int S_OK = 0;
inline constexpr int S_FALSE = 1;
inline constexpr int E_FAIL = -1;

// A key-file string value: '\\', line breaks, tabs and carriage returns escaped, and a
// leading blank written "\s" (readers trim blanks around '='), so any text reads back
// as it was and never starts a key line of its own.
QString EscapeDesktopString(const QString& value);

// One argument of a desktop-entry Exec line, quoted by the desktop-entry rules ('"',
// '`', '$' and '\' escaped inside double quotes, '%' doubled); not yet key-file
// escaped.
QString DesktopExecArgument(const QString& argument);
// The desktop-entry Exec value of `target` with `arguments`, then `fieldCodes`
// (such as "%k" or "%F") as they stand, key-file escaped.
QString DesktopExecValue(const QString& target, const QStringList& arguments, const QStringList& fieldCodes = {});
// Splits an Exec value (key-file escaped) by the desktop-entry rules. A field code
// standing as an argument of its own ("%F", "%k") is dropped, "%%" is a '%'; any
// other '%' fails, as does an open quote or an empty program.
bool ParseDesktopExecValue(const QString& value, QStringList& argv);

// A text as one POSIX shell word in single quotes ("'" written as '\''), which
// sh and GLib's shell-style parser read back as exactly that text.
QString ShellQuote(const QString& text);

// Key-file text built group by group. A key or raw value holding a control
// character, or a key with '=' or '[', spoils the writer (ok() false), so a line
// can never be split or forged.
class KeyFileWriter {
public:
    void group(const QString& name);
    // A string value, escaped.
    void string(const QString& key, const QString& value);
    // A value written as it stands (Exec lines, lists, booleans).
    void raw(const QString& key, const QString& value);
    bool ok() const { return m_ok; }
    QString text() const { return m_text; }
    // Writes the text atomically, the file created with `permissions` (never wider
    // while written); false when spoiled (errno EINVAL) or not saved (errno says why).
    bool save(const QString& path, QFileDevice::Permissions permissions) const;

private:
    bool validKey(const QString& key) const;

    QString m_text;
    bool m_ok = true;
};

// Who may read a shortcut: everyone (0744), or its owner alone (0700) when it
// carries a secret such as an access code.
enum class ShortcutReaders { Everyone, Owner };
// Writes a shortcut: a desktop entry (Type=Application) that runs `target` with
// `arguments` (quoted and escaped by the desktop-entry rules) and then the field
// codes as they stand. Without a target nothing is written and S_FALSE returned;
// S_OK when written, E_FAIL otherwise (errno then says why).
int CreateShortcut(const QString& shortcutPath, const QString& target, const QString& workingFolder,
                   const QStringList& arguments, const QString& description, const QString& iconFile,
                   int iconIndex, const QStringList& fieldCodes = {},
                   ShortcutReaders readers = ShortcutReaders::Everyone);
// Reads the program and arguments of a shortcut written by CreateShortcut (field
// codes dropped). S_OK, or E_FAIL when it is no such file.
int ReadShortcut(const QString& shortcutPath, QString& target, QStringList& arguments);
// "<folder>/<name>.desktop", or "<folder>/<name> (<i>).desktop" with the first free
// number from 2 when that name is taken. '/' in the name becomes '_'.
QString FreeShortcutPath(const QString& folder, const QString& name);

} // namespace Utils
