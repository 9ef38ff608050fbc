#pragma once

// The main program's own helpers beside the shared ones of core/foundation/shared
// (which are compiled into the program too): clipboard text, starting programs,
// the drag-out placeholder files, node shortcuts (.desktop files), clearing left-over
// backup archives, and the version texts.

#include "core/foundation/shared/SystemUtils.h"

#include <QString>
#include <QStringList>

namespace Utils {

// Result codes of the shortcut helpers.
inline constexpr int S_OK = 0;
inline constexpr int S_FALSE = 1;
inline constexpr int E_FAIL = -1;

// Puts the text on the clipboard; true when it was set. GUI thread.
bool CopyTextToClipboard(const QString& text);

// Opens a document, folder or http(s) address with the desktop's handler; with
// parameters, starts `file` as a program with them as its argument list (never
// through a shell). False for a missing file and when nothing could be started.
// The program does not wait.
bool ShellExecuteCommand(const QString& file, const QStringList& parameters);

// An empty new file with a unique name starting with "&&&" in the private temporary
// folder (0600): the placeholder of a drag or clipboard operation. Empty on failure.
QString CreatePlaceholderTempFileName();

// Writes a shortcut: a desktop entry (Type=Application) that runs `target` with
// `arguments` (quoted and escaped by the desktop-entry rules). Without a target
// nothing is written and S_FALSE returned; S_OK when written, E_FAIL otherwise.
int CreateShortcut(const QString& shortcutPath, const QString& target, const QString& workingFolder,
                   const QStringList& arguments, const QString& description, const QString& iconFile,
                   int iconIndex);
// Reads the program and arguments of a shortcut written by CreateShortcut (or any
// desktop entry without field codes). S_OK, or E_FAIL when it is no such file.
int ReadShortcut(const QString& shortcutPath, QString& target, QStringList& arguments);
// The desktop-entry Exec value of `target` with `arguments`, and back.
QString DesktopExecValue(const QString& target, const QStringList& arguments);
bool ParseDesktopExecValue(const QString& value, QStringList& argv);
// "<folder>/<name>.desktop", or "<folder>/<name> (<i>).desktop" with the first free
// number from 2 when that name is taken. '/' in the name becomes '_'.
QString FreeShortcutPath(const QString& folder, const QString& name);

// Deletes the temporary backup archives (names holding "_data_" and ".zip") left in
// the private temporary folder: regular files only, never through a symbolic link,
// no sub-folders. Returns how many were deleted.
int DeleteTempBackupArchives();

// The version texts; false when empty.
bool GetProductName(QString& text);
bool GetProductVersion(QString& text);
bool GetLegalCopyright(QString& text);
bool GetComments(QString& text);
bool GetLegalTrademarks(QString& text);
// The product version as shown: a text of exactly 7 characters is cut to its first
// 5 (a four-part "1.2.3.4" shows as "1.2.3").
QString ShownProductVersion(const QString& version);

} // namespace Utils
