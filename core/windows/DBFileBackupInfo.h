#pragma once

#include "core/windows/FileBackupInfo.h"
#include "platform/Export.h"

#include <QString>

// The only reader and writer of the automatic-backup tables (file_backup_info,
// file_backup_history_info). It holds no data, so a caller may create one on the
// stack for a single call; every operation takes the process's database afresh
// and fails (false, 0 or "") when there is none. Nodes are always named by title.
class VELMORA_CORE_EXPORT CDBFileBackupInfo {
public:
    // Inserts the setting for the node of its title, in one transaction. A title
    // that names no node inserts nothing and still succeeds.
    bool AddFileBackupInfoToDB(const CFileBackupInfo& info);
    // Inserts the node's history row with the record's history num.
    bool AddFileBackupHistoryInfoToDB(const CFileBackupInfo& info);
    // Empties `list` (records dropped, a null list is an error), then appends a
    // record per row of every node; a row whose node is gone has an empty title.
    bool GetAllFileBackupInfoFromDB(CFileBackupInfoList* list);
    // Append the node's rows (title as given); the list is not emptied first.
    bool GetFileBackupInfoFromDBByTitle(CFileBackupInfoList* list, const QString& title);
    bool GetFileBackupInfoFromDBByTitleAndDevice(CFileBackupInfoList* list, const QString& title,
                                                 const QString& device);
    // Frees every record and the list and nulls the pointer; always true.
    static bool RemoveAllList(CFileBackupInfoList*& list);
    // Deletes the node's rows with the record's file dir, file name, device and
    // start date.
    static bool DeleteBackupInfoFromDB(const CFileBackupInfo& info);
    // Whether the node has a row of the record's file dir, file name and device.
    bool IsFileBackupInfoInDB(const CFileBackupInfo& info);
    static QString GetTitleNameByNodeID(unsigned nodeId);
    unsigned GetCount();
    // False when a row of the same source and device runs at the record's hour on
    // the record's day: an every-day record collides with any day, a weekday record
    // only with the same weekday (it is accepted beside an every-day row).
    bool IsBackupDateTimeValid(const CFileBackupInfo& info);
    unsigned GetBackupHistoryNum(const QString& title);
    // The versions of each source the node keeps of its automatic backups: its
    // history number, 2, or else 1 (the newest only, also when none was set). The
    // runners prune by it after each run and the backup window when it lists.
    int KeptVersions(const QString& title);
    bool UpdateBackupHistoryNum(const QString& title, unsigned historyNum);
    // Writes backup progress, status and finish date of the node's rows with the
    // record's file dir, file name and start date (the device is not part of it).
    bool UpdateBackupStatus(const CFileBackupInfo& info);
    // Deletes the node's history row, then its settings; the result is the second's.
    bool DeleteBackupInfoByNode(const QString& title);
};
