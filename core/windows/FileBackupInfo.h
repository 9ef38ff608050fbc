#pragma once

#include "platform/Export.h"
#include "platform/WindowMessage.h"

#include <QString>
#include <QtGlobal>

#include <list>
#include <memory>

// Messages between the backup window, its settings dialog and the main program's
// automatic-backup runners. Inside one process they carry an owned copy of the
// record (platform::ValuePayload<CFileBackupInfo>).
inline constexpr uint WM_TVN_AUTOBACKUP_STATUS = platform::WM_APP + 2061; // wParam 1: list again
inline constexpr uint WM_TVN_AUTOBACKUP_STOP = platform::WM_APP + 2062;
inline constexpr uint WM_TVN_AUTOBACKUP_ADD = platform::WM_APP + 2063;
inline constexpr uint WM_TVN_AUTOBACKUP_RELOAD = platform::WM_APP + 2064;

// One automatic-backup setting (a row of file_backup_info) with the live state a
// run keeps beside it.
class VELMORA_CORE_EXPORT CFileBackupInfo {
public:
    // States of the last run (backup progress).
    enum BackupState : int {
        STATE_IDLE = 0,
        STATE_ABNORMAL = 10,
        STATE_ABNORMAL_ACKNOWLEDGED = 20,
        STATE_RUNNING = 50,
    };

    CFileBackupInfo() = default;
    CFileBackupInfo(const CFileBackupInfo&) = default;
    CFileBackupInfo& operator=(const CFileBackupInfo&) = default;
    ~CFileBackupInfo() = default;

    // Same setting: file dir, file name and start date equal (case-sensitive); the
    // node, the device and every state field are ignored.
    bool operator==(const CFileBackupInfo& other) const;

    // The local source: file dir followed by file name.
    QString SourcePath() const { return fileDir + fileName; }

    QString fileName;       // last element of the source path
    int executeDate = 0;    // 0 every day, 1 Monday ... 7 Sunday
    int executeTime = 0;    // hour 0-23, local time
    QString fileDir;        // folder holding the source, ending with a separator
    QString startDate;      // "%Y/%m/%d %H:%M:%S" when the setting was made
    int backupProgress = 0; // BackupState
    QString backupStatus;   // status text of the last run
    QString finishDate;     // "-" until a run ended, then its local end time
    quint64 sizeInBytes = 0;
    int backupType = 0;     // every writer stores 1
    int historyNum = 2;     // history versions chosen for the node (1 or 2)
    QString nodeTitle;      // the target node
    QString backupDevice;   // computer that made the setting
    QString progressText;   // not stored: the live status line of a run
    int countdown = 0;      // not stored: the scheduler's start delay, in passes
};

using CFileBackupInfoList = std::list<std::unique_ptr<CFileBackupInfo>>;
