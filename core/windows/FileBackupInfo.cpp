/*
 * Decides when two backup records count as the same setting.
 */
#include "FileBackupInfo.h"

bool CFileBackupInfo::operator==(const CFileBackupInfo& other) const
{
    return fileDir == other.fileDir && fileName == other.fileName && startDate == other.startDate;
}
