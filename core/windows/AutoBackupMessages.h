#pragma once

#include "core/windows/FileBackupInfo.h"
#include "platform/Export.h"
#include "platform/WindowMessage.h"

#include <QByteArray>
#include <QString>

#include <optional>

// How the backup window, its settings dialog and the main program's automatic-
// backup runners reach each other, in one process or across processes (the backup
// window may run in the file-manager extension's host while the runners live in
// the main program). Inside a process a message carries an owned copy of the
// setting; across processes it carries the setting's fields over the local channel
// and the receiver reads them back (never a pointer).
namespace AutoBackupMessages {

// The runners' title (and window class): the first of them takes the messages.
inline constexpr char RUNNER_TITLE[] = "VelmoraTvnAutoBackupDlgClass";
// The backup window's class.
inline constexpr char BACKUP_WINDOW_CLASS[] = "VelmoraFileBackupFrameClass";
// The backup window's caption, "<product> - Backup Tool": the runners' reports go
// to every window of that title.
VELMORA_CORE_EXPORT QString BackupWindowTitle();

// The setting's fields as bytes, and back (nullopt for bytes that are no setting).
VELMORA_CORE_EXPORT QByteArray Encode(const CFileBackupInfo& record);
VELMORA_CORE_EXPORT std::optional<CFileBackupInfo> Decode(const QByteArray& bytes);

// The setting a received message carries, in either form; nullopt without one.
VELMORA_CORE_EXPORT std::optional<CFileBackupInfo> RecordOf(const platform::WindowMessage& message);

// WM_TVN_AUTOBACKUP_ADD / _STOP (with the setting) and _RELOAD (with none) to the
// first runner: of this process when there is one, else of another process of the
// user. False when no runner took it (the main program does not run).
VELMORA_CORE_EXPORT bool PostToRunner(uint message, const CFileBackupInfo* record);

// A runner's report (WM_TVN_AUTOBACKUP_STATUS, wParam 1: list again) to the backup
// windows of this process and of the user's other processes (found by their title).
VELMORA_CORE_EXPORT void PostStatus(const CFileBackupInfo& record, bool refresh);

} // namespace AutoBackupMessages
