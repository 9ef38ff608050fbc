#pragma once

// The main program's own helpers beside the shared ones of core/foundation/shared
// (which are compiled into the program too; the shortcut helpers are in
// DesktopEntry.h): clipboard text, starting programs, the drag-out placeholder
// files, clearing left-over backup archives, and the version texts.

#include "core/foundation/shared/DesktopEntry.h"
#include "core/foundation/shared/SystemUtils.h"

#include <QString>
#include <QStringList>

namespace Utils {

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

// Deletes the temporary backup archives (names holding "_data_" and ".zip") left in
// the private temporary folder: regular files only, never through a symbolic link,
// no sub-folders. Returns how many were deleted.
int DeleteTempBackupArchives();

// The version texts; false when empty. The comment is program string
// COMMENTS_TEXT in the user's language.
inline constexpr int COMMENTS_TEXT = 15104;
bool GetProductName(QString& text);
bool GetProductVersion(QString& text);
bool GetLegalCopyright(QString& text);
bool GetComments(QString& text);
bool GetLegalTrademarks(QString& text);
// The product version as shown: a text of exactly 7 characters is cut to its first
// 5 (a four-part "1.2.3.4" shows as "1.2.3").
QString ShownProductVersion(const QString& version);

} // namespace Utils
