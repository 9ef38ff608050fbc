#include "DBFileBackupInfo.h"

#include "foundation/SQLiteCom.h"

bool CDBFileBackupInfo::DeleteBackupInfoByNode(const QString& title)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db != nullptr && db->DeleteBackupInfoByNode(title);
}
