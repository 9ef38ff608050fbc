/*
 * Covers both forms of _EVENT_LOG_LIST: one asks the fake service for the operation log, the other
 * reads JSON rows stored under a node's title in the local SQLite database. Both fill the same
 * list inside the disk object, so each call replaces what the previous one left there. An entry
 * without a date takes the date of the entry before it, which makes the order of entries matter.
 * The database is a singleton whose file outlives a test, so the fixture clears its rows before
 * use and releases the instance afterwards.
 */
#include "AccountFixture.h"

#include "core/foundation/SQLiteCom.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace accounttest;
using testsupport::FakeDiskAccount;
using testsupport::FakeResponse;

namespace {

// The number is a QJsonValue so that a test can pass 7 or the text "8". The file size is a text
// beyond 32 bits, 5000000000, to show that it is read as a 64-bit value.
QJsonObject item(const QJsonValue& no, int operation, const QString& opedate, const QString& name,
                 const QString& flag = QStringLiteral("File"))
{
    QJsonObject o{{QStringLiteral("no"), no},
                  {QStringLiteral("operation"), operation},
                  {QStringLiteral("filename"), name},
                  {QStringLiteral("filepath"), QStringLiteral("/docs/") + name},
                  {QStringLiteral("filesize"), QStringLiteral("5000000000")},
                  {QStringLiteral("opesrc"), QStringLiteral("PC-1")},
                  {QStringLiteral("filefolderflag"), flag},
                  {QStringLiteral("opeuser"), QStringLiteral("alice")},
                  {QStringLiteral("filedate"), QStringLiteral("2024/01/01 00:00:00")}};
    // An empty date leaves the member out altogether instead of sending an empty text; the
    // carry-over tests rely on this.
    if (!opedate.isEmpty())
        o.insert(QStringLiteral("opedate"), opedate);
    return o;
}

// Gives the bytes in which a server entry is stored as a local row, so both kinds of listing can
// be fed from item().
QByteArray text(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

class EventLogTest : public AccountFixture {
protected:
    static constexpr const char* Title = "My Disk";

    // Runs before the base fixture's members are destroyed, so the singleton is released while the
    // session log and the scoped clock still exist.
    ~EventLogTest() override { CSQLiteCom::ReleaseInstance(); }

    // Fetches the instance on each call instead of keeping a pointer, since ReleaseInstance() ends
    // the life of the previous one.
    CSQLiteCom& db()
    {
        CSQLiteCom* instance = CSQLiteCom::GetInstance();
        EXPECT_NE(instance, nullptr);
        return *instance;
    }
    void addNode()
    {
        // The database file outlives a case: start from no node and no rows.
        db().DeleteEventLogInfoRecordAll(QString::fromLatin1(Title));
        db().DeleteNodeFullInfoByTitleName(QString::fromLatin1(Title));
        ASSERT_TRUE(db().InsertNodeFullInfo(1, 9, login(), password(), QString(), QStringLiteral("disk"), QStringLiteral("/"),
                                            QString(), QString::fromLatin1(Title), 0, 4, 48, 48, 0, 0, 0, 0));
    }
};

TEST_F(EventLogTest, ServerListingSendsTheStartTimeAsDigits)
{
    account.setOperationLog(QJsonArray{item(1, 3, QStringLiteral("2024/12/14 13:03:00"), QStringLiteral("a.txt"))});
    // The separators are dropped from the start time: "2024/12/14 13:03:05" goes out as
    // 20241214130305. An empty start time, as in the next call, sends no parameter at all.
    ASSERT_EQ(disk._EVENT_LOG_LIST(QStringLiteral("2024/12/14 13:03:05"), login(), password(), QString()), 200);
    ASSERT_EQ(disk._EVENT_LOG_LIST(QString(), login(), password(), QString()), 200);

    const auto sent = requestsTo(FakeDiskAccount::OperationLogPath);
    ASSERT_EQ(sent.size(), 2u);
    // Compares the whole raw query, which also proves that the listing adds no business code or
    // other parameter.
    EXPECT_EQ(sent[0].query, QByteArray("starttime=20241214130305"));
    EXPECT_TRUE(sent[1].query.isEmpty());
    EXPECT_EQ(sent[1].target, QByteArray(FakeDiskAccount::OperationLogPath));
    EXPECT_TRUE(account.violations().isEmpty()) << account.violations().join(u'\n').toStdString();
}

TEST_F(EventLogTest, ServerListingReadsEntries)
{
    account.setOperationLog(QJsonArray{
        item(7, 3, QStringLiteral("2024/12/14 13:03:00"), QStringLiteral("a b.txt")),
        item(QStringLiteral("8"), 2, QString(), QStringLiteral("dir"), QStringLiteral("Folder")), // date carried over
        item(9, 1, QStringLiteral("2024/12/14 14:00:00"), QStringLiteral("low"), QStringLiteral("folder")),
        item(10, 0, QStringLiteral("2024/12/14 15:00:00"), QStringLiteral("no-operation")),
        item(0, 1, QStringLiteral("2024/12/14 16:00:00"), QStringLiteral("number-zero")),
        QJsonObject{{QStringLiteral("operation"), 1}, {QStringLiteral("opedate"), QStringLiteral("x")}}, // no "no"
    });
    // Of the six entries three are listed. Dropped are the one with operation 0, the one with
    // number 0 and the one with no number; none of them makes the call itself fail.
    ASSERT_EQ(disk._EVENT_LOG_LIST(QString(), login(), password(), QString()), 200);
    ASSERT_EQ(disk.GetEventLogCount(), 3);

    const CTvnEventLog* first = disk.GetEventLogAt(0);
    EXPECT_EQ(first->getEventLogNo(), 7u);
    EXPECT_EQ(first->getOpeCode(), 3);
    EXPECT_EQ(first->getFileName(), QStringLiteral("a b.txt"));
    EXPECT_EQ(first->getFilePath(), QStringLiteral("/docs/a b.txt"));
    EXPECT_EQ(first->getFileSize(), 5000000000ULL);
    EXPECT_EQ(first->getOpeDate(), QStringLiteral("2024/12/14 13:03:00"));
    EXPECT_EQ(first->getOpeSrc(), QStringLiteral("PC-1"));
    EXPECT_FALSE(first->isFolder());
    EXPECT_EQ(first->getOpeUser(), QStringLiteral("alice"));
    EXPECT_EQ(first->getFileDate(), QStringLiteral("2024/01/01 00:00:00"));

    const CTvnEventLog* second = disk.GetEventLogAt(1);
    // The number was sent as the text "8" and is read like a numeric one.
    EXPECT_EQ(second->getEventLogNo(), 8u);
    EXPECT_TRUE(second->isFolder());
    // This entry has no date of its own and shows that of entry 7.
    EXPECT_EQ(second->getOpeDate(), QStringLiteral("2024/12/14 13:03:00"));

    // The folder flag is compared with exact case, so "folder" counts as a file.
    EXPECT_FALSE(disk.GetEventLogAt(2)->isFolder()); // "folder" in lower case
}

TEST_F(EventLogTest, ServerListingEdgeCases)
{
    // A first entry without a date is left out.
    account.setOperationLog(QJsonArray{item(1, 1, QString(), QStringLiteral("first")),
                                       item(2, 1, QStringLiteral("2024/12/14 13:03:00"), QStringLiteral("second"))});
    ASSERT_EQ(disk._EVENT_LOG_LIST(QString(), login(), password(), QString()), 200);
    // At the first entry there is no earlier date to carry over, so it is dropped; the second has
    // its own and stays.
    ASSERT_EQ(disk.GetEventLogCount(), 1);
    EXPECT_EQ(disk.GetEventLogAt(0)->getFileName(), QStringLiteral("second"));

    // An object of items without numbers: empty, 200.
    account.script(FakeDiskAccount::OperationLogPath,
                   {testsupport::FakeWebApi::statusReply(
                       200, QStringLiteral("OK"),
                       {{QStringLiteral("items"), QJsonObject{{QStringLiteral("a"), QJsonObject{{QStringLiteral("operation"), 1}}}}}})});
    // Here "items" is an object instead of an array, which is accepted. The zero count below also
    // shows that the entry of the previous listing was cleared.
    EXPECT_EQ(disk._EVENT_LOG_LIST(QString(), login(), password(), QString()), 200);
    EXPECT_EQ(disk.GetEventLogCount(), 0);

    // Refusals.
    account.script(FakeDiskAccount::OperationLogPath, {FakeDiskAccount::refusal(403)});
    EXPECT_EQ(disk._EVENT_LOG_LIST(QString(), login(), password(), QString()), 403);
    account.script(FakeDiskAccount::OperationLogPath, {FakeResponse::json("nonsense")});
    EXPECT_EQ(disk._EVENT_LOG_LIST(QString(), login(), password(), QString()), -1);
    // Nothing is scripted for this call, so the 401 is the fake's own check of the password.
    EXPECT_EQ(disk._EVENT_LOG_LIST(QString(), login(), QStringLiteral("wrong"), QString()), 401);
}

TEST_F(EventLogTest, LocalListingReadsTheNodesRows)
{
    addNode();
    // Four rows go in, numbered by the last argument: a good one, one that is hidden below, one
    // whose JSON is cut off and one without a date.
    ASSERT_TRUE(db().InsertEventLogInfoRecord(QString::fromLatin1(Title),
                                              text(item(1, 3, QStringLiteral("2024/12/14 13:03:00"), QStringLiteral("a.txt"))), 1));
    ASSERT_TRUE(db().InsertEventLogInfoRecord(QString::fromLatin1(Title),
                                              text(item(2, 3, QStringLiteral("2024/12/14 13:04:00"), QStringLiteral("hidden.txt"))), 2));
    ASSERT_TRUE(db().InsertEventLogInfoRecord(QString::fromLatin1(Title), QByteArray("{\"no\": 3, \"operation\""), 3));
    ASSERT_TRUE(db().InsertEventLogInfoRecord(QString::fromLatin1(Title),
                                              text(item(4, 2, QString(), QStringLiteral("carried.txt"))), 4));
    // Addresses the row by its number 2. The row stays in the table and is still read for its
    // date, but is not listed.
    ASSERT_TRUE(db().UpdateEventLogInfoRecordDisable(2));

    ASSERT_EQ(disk._EVENT_LOG_LIST(QString::fromLatin1(Title)), 200);
    // Row 1 is listed, row 2 only passes on its date 13:04, row 3 fails to parse and is skipped,
    // and row 4 is listed with the date of row 2. A broken row therefore neither ends the listing
    // nor resets the carried date.
    ASSERT_EQ(disk.GetEventLogCount(), 2);
    EXPECT_EQ(disk.GetEventLogAt(0)->getFileName(), QStringLiteral("a.txt"));
    EXPECT_EQ(disk.GetEventLogAt(1)->getFileName(), QStringLiteral("carried.txt"));
    // The hidden row's date still carries over.
    EXPECT_EQ(disk.GetEventLogAt(1)->getOpeDate(), QStringLiteral("2024/12/14 13:04:00"));
    // The last date also comes from the hidden row; the newest date among the listed rows' own
    // members would be 13:03.
    EXPECT_EQ(disk.GetEventLogLastOpeDate(), QStringLiteral("2024/12/14 13:04:00"));
    EXPECT_TRUE(logText().contains(QStringLiteral("CTvnFsDiskApi::parseEventLog(): Json::Reader::parse() failed")));
    // The form with a title alone works without the network.
    EXPECT_TRUE(server.requests().empty());

    // Another node's listing is empty.
    ASSERT_EQ(disk._EVENT_LOG_LIST(QStringLiteral("Other")), 200);
    // An unknown title is no error. The entries and the last date of the previous listing are both
    // cleared.
    EXPECT_EQ(disk.GetEventLogCount(), 0);
    EXPECT_TRUE(disk.GetEventLogLastOpeDate().isEmpty());
}

TEST_F(EventLogTest, LocalListingWithoutDatabaseFails)
{
    // Drops an instance that may already be open, so that the listing has to open the database
    // anew under the changed XDG_DATA_HOME.
    CSQLiteCom::ReleaseInstance();
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    const QString blocker = QDir(QString::fromLocal8Bit(previous)).filePath(QStringLiteral("not-a-folder"));
    {
        // An ordinary file stands where a folder is needed, so the path "not-a-folder/data" below
        // it cannot be created. The block closes the file before the path is used.
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    qputenv("XDG_DATA_HOME", (blocker + QStringLiteral("/data")).toLocal8Bit());
    const int result = disk._EVENT_LOG_LIST(QString::fromLatin1(Title));
    // Released again before the variable is restored, so no instance tied to the blocked path
    // remains for later tests. The result is only checked once the environment is back and the
    // blocker is gone.
    CSQLiteCom::ReleaseInstance();
    qputenv("XDG_DATA_HOME", previous);
    QFile::remove(blocker);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(disk.GetEventLogCount(), 0);
}
