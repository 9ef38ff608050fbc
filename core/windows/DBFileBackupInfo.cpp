/*
 * Translates between CFileBackupInfo records and rows of the backup tables, leaving the statements
 * themselves to CSQLiteCom. No database pointer is kept between calls, so no operation depends on
 * an earlier one. The three list queries pass their rows through one converter, which gets the
 * node title from the caller or from a lookup by node id. The collision check and the number of
 * kept versions are worked out here from the results of other queries in this class.
 */
#include "DBFileBackupInfo.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/shared/Utils.h"

namespace {

QString column(const CSQLiteRow& row, const char* name)
{
    return row.value(QString::fromLatin1(name));
}

// A row of file_backup_info as a record. The database gives file_name back decoded;
// the device, folder and status columns come back as stored (percent-encoded).
std::unique_ptr<CFileBackupInfo> recordFromRow(const CSQLiteRow& row, const QString& title)
{
    auto info = std::make_unique<CFileBackupInfo>();
    // Must not be decoded a second time: a file really named "a%20b.txt" would turn into "a
    // b.txt".
    info->fileName = column(row, "file_name");
    // toInt() gives 0 for empty or non-numeric text, so a missing number is not told apart from a
    // stored 0. For this field 0 means every day.
    info->executeDate = column(row, "execute_date").toInt();
    info->executeTime = column(row, "execute_time").toInt();
    // Decoded so that it compares equal to the plain path in a caller's record, which
    // IsBackupDateTimeValid relies on.
    info->fileDir = Utils::UrlDecode(column(row, "file_dir"));
    info->startDate = column(row, "start_date");
    info->backupProgress = column(row, "backup_progress").toInt();
    info->backupStatus = Utils::UrlDecode(column(row, "backup_status"));
    info->finishDate = column(row, "finish_date");
    // Read as 64 bits: toInt() would give 0 for a size above 2147483647 bytes.
    info->sizeInBytes = column(row, "size_in_bytes").toULongLong();
    info->backupType = column(row, "backup_type").toInt();
    info->historyNum = column(row, "history_num").toInt();
    info->backupDevice = Utils::UrlDecode(column(row, "backup_device"));
    info->nodeTitle = title;
    return info;
}

// Serves the two inserts; the other operations report a missing database through their result
// alone.
void noDatabase(const char* operation)
{
    CFWLog::Log(CFWLog::ERROR, QStringLiteral("CDBFileBackupInfo::%1(): CSQLiteCom::GetInstance() failed!")
                                   .arg(QString::fromLatin1(operation)));
}

} // namespace

bool CDBFileBackupInfo::AddFileBackupInfoToDB(const CFileBackupInfo& info)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db) {
        noDatabase("AddFileBackupInfoToDB");
        return false;
    }
    // The int fields are cast to unsigned, so a -1 would be passed on as 4294967295. The device
    // goes last, after the title.
    if (!db->InsertBackupInfo(info.fileName, unsigned(info.executeDate), unsigned(info.executeTime), info.fileDir,
                              info.startDate, unsigned(info.backupProgress), info.backupStatus, info.finishDate,
                              info.sizeInBytes, unsigned(info.backupType), unsigned(info.historyNum), info.nodeTitle,
                              info.backupDevice)) {
        CFWLog::Log(CFWLog::ERROR,
                    QStringLiteral("CDBFileBackupInfo::AddFileBackupInfoToDB(): CSQLiteCom::InsertBackupInfo() failed!"));
        return false;
    }
    return true;
}

bool CDBFileBackupInfo::AddFileBackupHistoryInfoToDB(const CFileBackupInfo& info)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db) {
        noDatabase("AddFileBackupHistoryInfoToDB");
        return false;
    }
    if (!db->InsertBackupHistoryInfo(unsigned(info.historyNum), info.nodeTitle)) {
        CFWLog::Log(CFWLog::ERROR, QStringLiteral("CDBFileBackupInfo::AddFileBackupHistoryInfoToDB(): "
                                                  "CSQLiteCom::InsertBackupHistoryInfo() failed!"));
        return false;
    }
    return true;
}

bool CDBFileBackupInfo::GetAllFileBackupInfoFromDB(CFileBackupInfoList* list)
{
    if (!list)
        return false;
    // Emptied before the database is looked up, so a false result for want of a database also
    // leaves the list empty.
    list->clear();
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return false;
    CSQLiteRows rows;
    db->SelectBackupInfoRecord(rows);
    // Rows carry only a node id, so each one costs a further query for its title.
    for (const CSQLiteRow& row : rows)
        list->push_back(recordFromRow(row, GetTitleNameByNodeID(column(row, "node_info_id").toUInt())));
    return true;
}

bool CDBFileBackupInfo::GetFileBackupInfoFromDBByTitle(CFileBackupInfoList* list, const QString& title)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!list || !db)
        return false;
    CSQLiteRows rows;
    db->SelectBackupInfoRecordByTitle(rows, title);
    for (const CSQLiteRow& row : rows)
        list->push_back(recordFromRow(row, title));
    // An empty result is also true; whether the node has settings shows in the list.
    return true;
}

bool CDBFileBackupInfo::GetFileBackupInfoFromDBByTitleAndDevice(CFileBackupInfoList* list, const QString& title,
                                                                const QString& device)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!list || !db)
        return false;
    CSQLiteRows rows;
    db->SelectBackupInfoRecordByTitleAndDevice(rows, title, device);
    for (const CSQLiteRow& row : rows)
        list->push_back(recordFromRow(row, title));
    return true;
}

// Taking the pointer by reference lets the caller's own variable be nulled, so a second call only
// deletes null, which does nothing.
bool CDBFileBackupInfo::RemoveAllList(CFileBackupInfoList*& list)
{
    delete list;
    list = nullptr;
    return true;
}

bool CDBFileBackupInfo::DeleteBackupInfoFromDB(const CFileBackupInfo& info)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db != nullptr
        && db->DeleteBackupInfoRecord(info.nodeTitle, info.backupDevice, info.fileDir, info.fileName, info.startDate);
}

// The start date takes no part in this match, unlike in DeleteBackupInfoFromDB, so a setting that
// differs only in its start date counts as present.
bool CDBFileBackupInfo::IsFileBackupInfoInDB(const CFileBackupInfo& info)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db != nullptr && db->SelectBackupInfoRecord(info.nodeTitle, info.backupDevice, info.fileDir, info.fileName);
}

QString CDBFileBackupInfo::GetTitleNameByNodeID(unsigned nodeId)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    CSQLiteRows rows;
    // No database, a failed query and an unknown id all end in the same empty title.
    if (!db || !db->SelectTitleNameByNodeID(rows, qint64(nodeId)) || rows.isEmpty())
        return {};
    return column(rows.front(), "title_name");
}

unsigned CDBFileBackupInfo::GetCount()
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    CSQLiteRows rows;
    // The row itself is checked too, because the value is read through its first iterator, which
    // an empty row does not have.
    if (!db || !db->SelectBackupCount(rows) || rows.isEmpty() || rows.front().isEmpty())
        return 0;
    // Taken by position, so the name the query gives its count column does not matter.
    return rows.front().cbegin().value().toUInt();
}

bool CDBFileBackupInfo::IsBackupDateTimeValid(const CFileBackupInfo& info)
{
    CFileBackupInfoList rows;
    // A missing database gives false as well, the same answer as a collision.
    if (!GetFileBackupInfoFromDBByTitleAndDevice(&rows, info.nodeTitle, info.backupDevice))
        return false;
    for (const auto& row : rows) {
        if (row->fileDir != info.fileDir || row->fileName != info.fileName)
            continue;
        // With a stored row at hour 9 on day 3, a record at hour 9 is refused for day 3 and for
        // day 0, but accepted for day 5. With a stored row at hour 9 on day 0, a record for day 3
        // passes, since 3 is neither 0 nor equal to the stored day. A record that is already saved
        // collides with its own row.
        if (row->executeTime == info.executeTime && (info.executeDate == 0 || info.executeDate == row->executeDate))
            return false;
    }
    return true;
}

unsigned CDBFileBackupInfo::GetBackupHistoryNum(const QString& title)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    CSQLiteRows rows;
    if (!db || !db->SelectBackupHistoryNum(title, rows) || rows.isEmpty())
        return 0;
    return column(rows.front(), "history_num").toUInt();
}

int CDBFileBackupInfo::KeptVersions(const QString& title)
{
    // History numbers 0, 1 and 3 all give 1; only exactly 2 gives 2.
    return GetBackupHistoryNum(title) == 2 ? 2 : 1;
}

bool CDBFileBackupInfo::UpdateBackupHistoryNum(const QString& title, unsigned historyNum)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db != nullptr && db->UpdateBackupHistoryNum(title, historyNum);
}

// The start date helps select the rows, so the record must carry the stored one, while its finish
// date is a value to write.
bool CDBFileBackupInfo::UpdateBackupStatus(const CFileBackupInfo& info)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db != nullptr
        && db->UpdateBackupStatus(info.nodeTitle, info.fileDir, info.fileName, info.startDate, info.finishDate,
                                  unsigned(info.backupProgress), info.backupStatus);
}

bool CDBFileBackupInfo::DeleteBackupInfoByNode(const QString& title)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db != nullptr && db->DeleteBackupInfoByNode(title);
}
