// Automatic-backup settings read and written through the database.
#include "core/foundation/nodes/NodeDbFixture.h"
#include "core/foundation/shared/Utils.h"
#include "core/windows/DBFileBackupInfo.h"

#include <gtest/gtest.h>

namespace {

// Stores automatic-backup settings through CDBFileBackupInfo and checks what reaches the tables
// and what comes back. Setting() makes a filled record for a node title, day and hour; RawRow()
// reads the stored row past the class under test, so the stored form can be told from the decoded
// one. The fixture's m_other handle adds nodes and alters rows directly. A node has to be added
// before a setting for it can be stored, because an insert for an unknown title succeeds without
// adding a row.
class BackupRecords : public NodeDbTest {
protected:
    // Folder, file name and start date are fixed here, and equality looks at those three alone.
    // Two records from this helper therefore compare equal, whatever their title, day or hour,
    // until a test changes one of the three.
    static CFileBackupInfo Setting(const QString& title, int day, int hour)
    {
        CFileBackupInfo info;
        info.nodeTitle = title;
        info.fileName = QStringLiteral("report.txt");
        info.fileDir = QStringLiteral("/home/u/docs/");
        info.backupDevice = QStringLiteral("pc-1");
        info.startDate = QStringLiteral("2026/12/01 10:00:00");
        info.finishDate = QStringLiteral("-");
        info.backupStatus = QStringLiteral("Preparing");
        info.executeDate = day;
        info.executeTime = hour;
        info.backupType = 1;
        return info;
    }
    // Reads the columns by plain SQL, so nothing is decoded on the way. With no row stored it
    // gives a default-made row, since first() must not be called on an empty list.
    CSQLiteRow RawRow()
    {
        CSQLiteRows rows;
        m_other->Exec(QStringLiteral("SELECT * FROM file_backup_info;"), &rows);
        return rows.isEmpty() ? CSQLiteRow() : rows.first();
    }
};

TEST_F(BackupRecords, NewRecordCopyAndEquality)
{
    // Setting() leaves the history number, progress and size alone, so records made by it carry
    // these defaults into the other tests.
    CFileBackupInfo fresh;
    EXPECT_TRUE(fresh.fileName.isEmpty());
    EXPECT_EQ(fresh.historyNum, 2);
    EXPECT_EQ(fresh.backupProgress, 0);
    EXPECT_EQ(fresh.sizeInBytes, 0u);

    CFileBackupInfo a = Setting(QStringLiteral("n"), 0, 3);
    // Progress text and countdown are not among the fields that the round trip through the
    // database checks, so the copy is tested for them here.
    a.progressText = QStringLiteral("Transfering 5%");
    a.countdown = 77;
    CFileBackupInfo b(a);
    EXPECT_EQ(b.progressText, a.progressText);
    EXPECT_EQ(b.countdown, 77);
    // Equality is file dir, file name and start date only.
    b.nodeTitle = QStringLiteral("other");
    b.backupDevice = QStringLiteral("pc-2");
    b.executeTime = 9;
    EXPECT_TRUE(a == b);
    // One second's difference in the start date is enough to make two settings distinct.
    b.startDate = QStringLiteral("2026/12/01 10:00:01");
    EXPECT_FALSE(a == b);
    // Assignment brings back the start date and the other changed fields, which leaves the file
    // name's capital letter as the one difference for the last check.
    b = a;
    b.fileName = QStringLiteral("Report.txt");
    EXPECT_FALSE(a == b) << "case-sensitive";
}

TEST_F(BackupRecords, RoundTripKeepsTextsAndStoredForm)
{
    // The stored row refers to its node by node_info_id. Without this node the insert below would
    // still return true but the table would stay empty.
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("My node 1")));
    CFileBackupInfo info = Setting(QStringLiteral("My node 1"), 7, 23);
    // Quotes, percent signs, blanks and characters outside Latin-1 are mixed on purpose: they have
    // a meaning in SQL text or in percent-encoding, and a missed or doubled conversion changes the
    // text that is read back.
    info.fileName = QStringLiteral("it's 100% \"mine\" 日本.txt");
    info.fileDir = QStringLiteral("/home/u/my 'docs' 50%/");
    info.backupDevice = QStringLiteral("Zoë's PC");
    info.backupStatus = QStringLiteral("2026/12/01 10:00:00 Abnormal end Abort");
    // The value needs more than 32 bits: 0x123456789 is 4886718345, while its low 32 bits alone
    // would read back as 591751049.
    info.sizeInBytes = 0x1'2345'6789ull;
    // Differs from the default of 2, so a history number lost on the way would show.
    info.historyNum = 1;
    CDBFileBackupInfo db;
    ASSERT_TRUE(db.AddFileBackupInfoToDB(info));

    // Stored bytes: the texts that may hold anything percent-encoded, dates plain.
    const CSQLiteRow raw = RawRow();
    // The raw columns are compared because reading back through the class would also succeed if
    // nothing were encoded at all.
    EXPECT_EQ(raw.value(QStringLiteral("file_dir")), Utils::UrlEncode(info.fileDir));
    EXPECT_EQ(raw.value(QStringLiteral("backup_device")), Utils::UrlEncode(info.backupDevice));
    EXPECT_EQ(raw.value(QStringLiteral("backup_status")), Utils::UrlEncode(info.backupStatus));
    EXPECT_EQ(raw.value(QStringLiteral("start_date")), info.startDate);
    EXPECT_EQ(raw.value(QStringLiteral("size_in_bytes")), QStringLiteral("4886718345"));

    CFileBackupInfoList list;
    // With this entry left in place, the read below would give two records instead of one.
    list.push_back(std::make_unique<CFileBackupInfo>()); // emptied first
    ASSERT_TRUE(db.GetAllFileBackupInfoFromDB(&list));
    ASSERT_EQ(list.size(), 1u);
    const CFileBackupInfo& back = *list.front();
    EXPECT_EQ(back.fileName, info.fileName);
    EXPECT_EQ(back.fileDir, info.fileDir);
    EXPECT_EQ(back.backupDevice, info.backupDevice);
    EXPECT_EQ(back.backupStatus, info.backupStatus);
    EXPECT_EQ(back.nodeTitle, info.nodeTitle);
    EXPECT_EQ(back.startDate, info.startDate);
    EXPECT_EQ(back.finishDate, QStringLiteral("-"));
    EXPECT_EQ(back.sizeInBytes, info.sizeInBytes);
    EXPECT_EQ(back.executeDate, 7);
    EXPECT_EQ(back.executeTime, 23);
    EXPECT_EQ(back.historyNum, 1);
    EXPECT_EQ(back.backupType, 1);
    EXPECT_TRUE(db.IsFileBackupInfoInDB(info));
    EXPECT_EQ(db.GetCount(), 1u);

    // Filtered reads append and take the given title.
    ASSERT_TRUE(db.GetFileBackupInfoFromDBByTitle(&list, QStringLiteral("My node 1")));
    EXPECT_EQ(list.size(), 2u);
    // A device without a setting is no failure: the call returns true and the list stays at 2. The
    // next call, with the right device, brings it to 3.
    ASSERT_TRUE(db.GetFileBackupInfoFromDBByTitleAndDevice(&list, QStringLiteral("My node 1"), QStringLiteral("pc-9")));
    EXPECT_EQ(list.size(), 2u);
    // The device is passed in plain form although its column is percent-encoded, so the lookup has
    // to bring both to the same form.
    ASSERT_TRUE(db.GetFileBackupInfoFromDBByTitleAndDevice(&list, QStringLiteral("My node 1"), info.backupDevice));
    EXPECT_EQ(list.size(), 3u);

    // History number of a title with blanks.
    EXPECT_EQ(db.GetBackupHistoryNum(QStringLiteral("My node 1")), 0u);
    // The number belongs to the title and is kept apart from the setting. The stored setting
    // already had historyNum 1, yet the title's number was 0 until this insert; the update below
    // then needs an existing entry to change.
    ASSERT_TRUE(db.AddFileBackupHistoryInfoToDB(info));
    EXPECT_EQ(db.GetBackupHistoryNum(QStringLiteral("My node 1")), 1u);
    ASSERT_TRUE(db.UpdateBackupHistoryNum(QStringLiteral("My node 1"), 2));
    EXPECT_EQ(db.GetBackupHistoryNum(QStringLiteral("My node 1")), 2u);
}

TEST_F(BackupRecords, UnknownNodesAndEmptyTables)
{
    CDBFileBackupInfo db;
    CFileBackupInfoList list;
    // An empty table is a success with an empty list, so the return value cannot be used to ask
    // whether settings exist.
    EXPECT_TRUE(db.GetAllFileBackupInfoFromDB(&list));
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(db.GetCount(), 0u);
    EXPECT_EQ(db.GetBackupHistoryNum(QStringLiteral("nobody")), 0u);
    EXPECT_EQ(CDBFileBackupInfo::GetTitleNameByNodeID(4711), QString());

    // An insert for a title that names no node adds nothing and succeeds.
    EXPECT_TRUE(db.AddFileBackupInfoToDB(Setting(QStringLiteral("nobody"), 0, 1)));
    // Since the insert returned true, the count is what tells that nothing was stored.
    EXPECT_EQ(db.GetCount(), 0u);

    // A row whose node is gone reads back with an empty title.
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("n")));
    ASSERT_TRUE(db.AddFileBackupInfoToDB(Setting(QStringLiteral("n"), 0, 1)));
    // Moves the row to an id that belongs to no node, as if the node had been removed. The row
    // must still be listed, not dropped.
    ASSERT_TRUE(m_other->Exec(QStringLiteral("UPDATE file_backup_info SET node_info_id = 999;")));
    ASSERT_TRUE(db.GetAllFileBackupInfoFromDB(&list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list.front()->nodeTitle, QString());

    // RemoveAllList takes over the heap list and sets the caller's pointer to null, so the second
    // call below passes null through the same variable.
    CFileBackupInfoList* owned = new CFileBackupInfoList;
    owned->push_back(std::make_unique<CFileBackupInfo>());
    EXPECT_TRUE(CDBFileBackupInfo::RemoveAllList(owned));
    EXPECT_EQ(owned, nullptr);
    EXPECT_TRUE(CDBFileBackupInfo::RemoveAllList(owned)) << "a null list too";
}

TEST_F(BackupRecords, DateTimeCollisionTable)
{
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("n")));
    CDBFileBackupInfo db;
    // The case names give the day numbers: 0 is every day, 1 Monday, 2 Tuesday. `valid` means that
    // the probe does not clash with the stored setting.
    struct Case {
        const char* name;
        int storedDay, storedHour, day, hour;
        const char* device;
        bool valid;
    };
    // The check is not symmetric. A probe for every day at 10 clashes with a stored Monday 10, but
    // a probe for Monday 10 passes beside a stored every day 10. A different hour, weekday or
    // device passes as well.
    const Case cases[] = {
        {"Monday 10 stored, every day 10", 1, 10, 0, 10, "pc-1", false},
        {"every day 10 stored, Monday 10", 0, 10, 1, 10, "pc-1", true},
        {"Monday 10 stored, Monday 11", 1, 10, 1, 11, "pc-1", true},
        {"Monday 10 stored, Monday 10", 1, 10, 1, 10, "pc-1", false},
        {"Monday 10 stored, Tuesday 10", 1, 10, 2, 10, "pc-1", true},
        {"other device", 1, 10, 0, 10, "pc-2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The table is emptied so that a row from an earlier case cannot clash with this probe.
        ASSERT_TRUE(m_other->Exec(QStringLiteral("DELETE FROM file_backup_info;")));
        ASSERT_TRUE(db.AddFileBackupInfoToDB(Setting(QStringLiteral("n"), c.storedDay, c.storedHour)));
        CFileBackupInfo probe = Setting(QStringLiteral("n"), c.day, c.hour);
        probe.backupDevice = QString::fromLatin1(c.device);
        EXPECT_EQ(db.IsBackupDateTimeValid(probe), c.valid);
    }
}

TEST_F(BackupRecords, StatusUpdateIgnoresTheDeviceAndDeleteNeedsIt)
{
    ASSERT_TRUE(m_other->AddNode(QStringLiteral("n")));
    CDBFileBackupInfo db;
    CFileBackupInfo info = Setting(QStringLiteral("n"), 0, 1);
    ASSERT_TRUE(db.AddFileBackupInfoToDB(info));

    CFileBackupInfo update = info;
    // Folder, file name and start date stay as stored. If the update also matched the device, this
    // name would find no row and the progress below would not change.
    update.backupDevice = QStringLiteral("some other pc");
    update.backupProgress = CFileBackupInfo::STATE_ABNORMAL;
    update.backupStatus = QStringLiteral("x 100% 'y'");
    update.finishDate = QStringLiteral("2026/12/02 03:04:05");
    ASSERT_TRUE(db.UpdateBackupStatus(update));
    CFileBackupInfoList list;
    ASSERT_TRUE(db.GetAllFileBackupInfoFromDB(&list));
    ASSERT_EQ(list.size(), 1u);
    // The literal pins the number behind STATE_ABNORMAL, because that number is what the database
    // holds.
    EXPECT_EQ(list.front()->backupProgress, 10);
    EXPECT_EQ(list.front()->backupStatus, update.backupStatus);
    EXPECT_EQ(list.front()->finishDate, update.finishDate);
    // The update leaves the device column alone; it must not take over the other computer's name.
    EXPECT_EQ(list.front()->backupDevice, info.backupDevice);

    // The delete matches the device too.
    ASSERT_TRUE(CDBFileBackupInfo::DeleteBackupInfoFromDB(update));
    // The delete returned true without matching a row, so success does not mean that something was
    // removed.
    EXPECT_EQ(db.GetCount(), 1u);
    ASSERT_TRUE(CDBFileBackupInfo::DeleteBackupInfoFromDB(info));
    EXPECT_EQ(db.GetCount(), 0u);
}

} // namespace
