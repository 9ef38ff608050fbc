// The statements of the local database: stored forms, selections and failures.
#include "DatabaseTestSupport.h"

#include "foundation/shared/Utils.h"
#include "windows/DBFileBackupInfo.h"

#include "platform/Clock.h"
#include "platform/DataProtection.h"

#include <QRegularExpression>

#include <gmock/gmock.h>

#include <functional>

using namespace dbtest;
using ::testing::UnorderedElementsAreArray;

namespace {

// Runs the database object's statements against a real file and checks them from two sides: what
// the object's own selects return, and what a raw read of the file at dbPath() finds stored. The
// tests add nodes first, because the per-node tables are addressed by node title, and then write,
// select, change and delete rows. The small helpers here fill in a node, read the node table's
// stamp, count rows and pick out one column. A list of rows used again has to be cleared first,
// and a raw read shows committed work only, so it belongs after the end of a transaction.
class OperationsTest : public OpenDatabaseTest {
protected:
    // Inserts a node with fixed texts and numbers, leaving open only what the tests vary. Returns
    // false for a title already taken, which ATakenTitleIsRolledBackWithoutTrace relies on. The
    // default device type matters as well: OperationHistory shows a node of type 9 getting its log
    // entries and one of type 6 getting none.
    bool addNode(const QString& title, int nodeType = 1, int deviceType = 9, const QString& password = QStringLiteral("pw"))
    {
        return m_db->InsertNodeFullInfo(nodeType, deviceType, QStringLiteral("login"), password,
                                        QStringLiteral("https://api.example.com"), QStringLiteral("name"),
                                        QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4, 48, 48,
                                        10737418240ULL, 1, 2, 3);
    }

    // Reads the stamp through the database object. A failed select is recorded as a test failure
    // but does not stop the test, and without a row the result is 0, which differs from the stamps
    // the tests expect.
    quint64 stamp()
    {
        CSQLiteRows rows;
        EXPECT_TRUE(m_db->SelectNodeInfoTimestamp(rows));
        return rows.isEmpty() ? 0 : rows[0].value(QStringLiteral("node_info_timestamp")).toULongLong();
    }

    // Counts the rows of all nodes together, so tests with two nodes must add up both. The read
    // goes through a connection of its own and misses what an open transaction has not committed
    // yet. The table name becomes part of the SQL text, so pass only fixed names.
    int count(const std::string& table)
    {
        return std::stoi(rawQuery(dbPath(), "SELECT count(*) AS n FROM " + table + ";").at(0).at("n"));
    }

    // Keeps the order of the rows. Most callers compare the result with UnorderedElementsAreArray,
    // which ignores the order but still demands a one-to-one match, so a surplus or repeated row
    // fails the test too.
    QStringList column(const CSQLiteRows& rows, const char* name)
    {
        QStringList out;
        for (const CSQLiteRow& row : rows)
            out << row.value(QLatin1String(name));
        return out;
    }
};

// ---- access layer ----

TEST_F(OperationsTest, RowsFromAJoinKeepTheFirstValueOfARepeatedColumnAndNullIsEmpty)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    CSQLiteRows rows;
    // A select of constants is enough to get two columns of the same name, as a join gives them. A
    // row is looked up by column name and holds one value for each, and the first must win: a is
    // 1, not 2. The bound text carries both kinds of quotes to show that a parameter needs no
    // escaping.
    ASSERT_TRUE(m_db->ExecQuery(QStringLiteral("SELECT 1 AS a, 2 AS a, NULL AS b, ?1 AS c;"),
                                {QStringLiteral("ü'\"")}, &rows));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("a")), QStringLiteral("1"));
    // A NULL column is present in the row with an empty text. The separate contains check is
    // needed because looking up a name the row lacks would give an empty text as well.
    EXPECT_TRUE(rows[0].contains(QStringLiteral("b")));
    EXPECT_EQ(rows[0].value(QStringLiteral("b")), QString());
    EXPECT_EQ(rows[0].value(QStringLiteral("c")), QStringLiteral("ü'\""));

    // A statement without rows leaves the list as it was.
    EXPECT_TRUE(m_db->ExecQuery(QStringLiteral("SELECT * FROM node_info WHERE 0;"), &rows));
    // The one row left is that of the first select. A caller that reuses a list without clearing
    // it would take the old rows for the new result, which is why the tests call rows.clear()
    // between selects.
    EXPECT_EQ(rows.size(), 1);
}

TEST_F(OperationsTest, TransactionStatementsWithoutATransaction)
{
    // With no transaction begun, both calls report false instead of passing for a success.
    EXPECT_FALSE(m_db->TransactionCommit());
    EXPECT_FALSE(m_db->TransactionRollback());
    ASSERT_TRUE(m_db->TransactionBegin());
    ASSERT_TRUE(addNode(QStringLiteral("inner"))); // nested: a savepoint
    // The insert above had already reported success, but its savepoint lies inside the outer
    // transaction, so the outer rollback takes the node away again. The second rollback then finds
    // nothing to undo and reports false.
    EXPECT_TRUE(m_db->TransactionRollback());
    EXPECT_EQ(count("node_info"), 0);
    EXPECT_FALSE(m_db->TransactionRollback());

    // A BEGIN that fails leaves nothing to roll back.
    ASSERT_TRUE(m_db->ExecQuery(QStringLiteral("BEGIN;")));
    // The plain BEGIN went past TransactionBegin, so SQLite is in a transaction the object did not
    // start. SQLite refuses a BEGIN inside a transaction, and the failed attempt must not count as
    // an open one: the rollback that follows returns false and leaves the foreign transaction
    // alone. The plain ROLLBACK at the end succeeds only because that transaction is still open.
    EXPECT_FALSE(m_db->TransactionBegin());
    EXPECT_FALSE(m_db->TransactionRollback());
    ASSERT_TRUE(m_db->ExecQuery(QStringLiteral("ROLLBACK;")));
}

// ---- nodes ----

TEST_F(OperationsTest, TitlesRoundTripExactlyAndAreStoredEncoded)
{
    // Each title holds something that could be lost or misread on its way through SQL, encoding or
    // a pattern: outer and doubled blanks, quotes, percent, plus and equals signs, an underscore,
    // pattern characters, letters beyond ASCII and a piece of SQL. Their order matters, since a
    // check further down finds the third one by its id.
    const QStringList titles = {QStringLiteral(" a  b "),
                                QStringLiteral("it's"),
                                QStringLiteral("100% sure"),
                                QStringLiteral("a+b=c"),
                                QStringLiteral("a_b"),
                                QStringLiteral("what?\\[x]"),
                                QStringLiteral("日本語 Ünïcode"),
                                QStringLiteral("x'); DROP TABLE node_info; --"),
                                QStringLiteral("\"quoted\"")};
    for (const QString& title : titles) {
        SCOPED_TRACE(title.toStdString());
        ASSERT_TRUE(addNode(title));
        CSQLiteRows rows;
        ASSERT_TRUE(m_db->SelectNodeFullInfoByTitleName(rows, title));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].value(QStringLiteral("title_name")), title);

        // The rename sends two encoded titles through one statement, the new one as the value and
        // the old one as the key. If the two were encoded differently, the select by the new title
        // would find no row.
        const QString renamed = title + QStringLiteral(" (2)");
        ASSERT_TRUE(m_db->UpdateNodeTitleByTitleName(renamed, title));
        rows.clear();
        ASSERT_TRUE(m_db->SelectNodeFullInfoByTitleName(rows, renamed));
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].value(QStringLiteral("title_name")), renamed);
    }
    // These are the characters a stored title may consist of. Blanks, quotes, parentheses, hyphen,
    // plus, equals and letters beyond ASCII are not among them and must have become percent
    // sequences.
    static const QRegularExpression encoded(QStringLiteral("^[./0-9:;<>?@A-Z\\[\\\\\\]^_`a-z%]*$"));
    for (const RawRow& row : rawQuery(dbPath(), "SELECT title_name FROM node_info;"))
        EXPECT_TRUE(encoded.match(QString::fromStdString(row.at("title_name"))).hasMatch()) << row.at("title_name");
    // Ids count up from 1 in the order of insertion, so id 3 is "100% sure", by now renamed to
    // "100% sure (2)". The percent sign is stored as %25, each blank as %20 and the parentheses as
    // %28 and %29, while letters and digits stay as they are.
    EXPECT_EQ(rawQuery(dbPath(), "SELECT title_name FROM node_info WHERE node_info_id = 3;").at(0).at("title_name"),
              "100%25%20sure%20%282%29");

    // The nodes carry their new titles since the loop above. Deleting by title must remove the row
    // in node_view_info along with the one in node_info, hence the two counts of 0.
    for (const QString& title : titles)
        ASSERT_TRUE(m_db->DeleteNodeFullInfoByTitleName(title + QStringLiteral(" (2)")));
    EXPECT_EQ(count("node_info"), 0);
    EXPECT_EQ(count("node_view_info"), 0);
}

TEST_F(OperationsTest, EveryFieldOfANodeRoundTrips)
{
    // The eight numbers after the title are all different, so a value that lands in the wrong
    // column shows up. The second of them comes back as view_style 3, the fourth as
    // thumbnail_height 72 and the last as storage_trash_size 9.
    ASSERT_TRUE(m_db->InsertNodeFullInfo(2, 0, QStringLiteral("lo'gin"), QStringLiteral("p%a'ss"),
                                         QStringLiteral("https://h/x?y"), QStringLiteral("nä me"),
                                         QStringLiteral("/ro ot/"), QStringLiteral("/s y'nc/"), QStringLiteral("T"), 5,
                                         3, 96, 72, 18446744073709551615ULL, 7, 8, 9));
    CSQLiteRows rows;
    ASSERT_TRUE(m_db->SelectNodeFullInfoByTitleName(rows, QStringLiteral("T")));
    ASSERT_EQ(rows.size(), 1);
    const CSQLiteRow& r = rows[0];
    EXPECT_EQ(r.value(QStringLiteral("node_type")), QStringLiteral("2"));
    EXPECT_EQ(r.value(QStringLiteral("login")), QStringLiteral("lo'gin"));
    EXPECT_EQ(r.value(QStringLiteral("password")), QStringLiteral("p%a'ss"));
    EXPECT_EQ(r.value(QStringLiteral("tvn_proxy")), QStringLiteral("https://h/x?y"));
    EXPECT_EQ(r.value(QStringLiteral("node_name")), QStringLiteral("nä me"));
    EXPECT_EQ(r.value(QStringLiteral("root_dir")), QStringLiteral("/ro ot/"));
    EXPECT_EQ(r.value(QStringLiteral("sync_root_dir")), QStringLiteral("/s y'nc/"));
    EXPECT_EQ(r.value(QStringLiteral("view_style")), QStringLiteral("3"));
    EXPECT_EQ(r.value(QStringLiteral("thumbnail_height")), QStringLiteral("72"));
    EXPECT_EQ(r.value(QStringLiteral("storage_trash_size")), QStringLiteral("9"));
    // Free texts other than the encoded columns are stored as given.
    const RawRow stored = rawQuery(dbPath(), "SELECT * FROM node_info;").at(0);
    EXPECT_EQ(stored.at("login"), "lo'gin");
    // In an encoded folder path the slashes stay as they are: "/s y'nc/" becomes "/s%20y%27nc/",
    // with %20 for the blank and %27 for the quote. Selects by prefix can therefore still work on
    // the stored form.
    EXPECT_EQ(stored.at("sync_root_dir"), "/s%20y%27nc/");

    // r refers into rows, so the id has to be copied out before the list is cleared; after that r
    // must not be used.
    const qint64 id = r.value(QStringLiteral("node_info_id")).toLongLong();
    rows.clear();
    ASSERT_TRUE(m_db->SelectTitleNameByNodeID(rows, id));
    EXPECT_EQ(rows[0].value(QStringLiteral("title_name")), QStringLiteral("T"));
    rows.clear();
    // An id without a node makes the call return false. The select by title behaves differently:
    // it returns true and adds no row when the title is unknown.
    EXPECT_FALSE(m_db->SelectTitleNameByNodeID(rows, 999));
}

TEST_F(OperationsTest, PasswordsAreProtectedAtRestAndPlainValuesAreProtectedAtTheNextWrite)
{
    // The password is one that occurs nowhere else in the node, so the search in the stored text
    // below cannot hit something else by chance.
    ASSERT_TRUE(addNode(QStringLiteral("n"), 1, 9, QStringLiteral("s3cret")));
    const std::string stored = rawQuery(dbPath(), "SELECT password FROM node_info;").at(0).at("password");
    // Two checks are needed: the plain text must not appear anywhere in the stored value, and the
    // value must have the form that DataProtection recognises as its own. Either one alone could
    // pass for a value that is merely altered.
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_TRUE(platform::DataProtection::isProtected(QByteArray::fromStdString(stored)));

    CSQLiteRows rows;
    ASSERT_TRUE(m_db->SelectAllNodesFullInfo(rows));
    // The select undoes the protection, so callers work with the plain password and never see the
    // stored form.
    EXPECT_EQ(rows[0].value(QStringLiteral("password")), QStringLiteral("s3cret"));

    // A value written before protection existed reads as it is ...
    rawExec(dbPath(), "UPDATE node_info SET password = 'old plain';");
    rows.clear();
    ASSERT_TRUE(m_db->SelectAllNodesFullInfo(rows));
    EXPECT_EQ(rows[0].value(QStringLiteral("password")), QStringLiteral("old plain"));
    // ... and is protected when the node is next written.
    ASSERT_TRUE(m_db->UpdateNodeInfoByTitleName(1, 9, QStringLiteral("login"), QStringLiteral("old plain"),
                                                QStringLiteral("https://api.example.com"), QStringLiteral("name"),
                                                QStringLiteral("/"), QStringLiteral("/Sync/"), QStringLiteral("n"),
                                                QStringLiteral("n")));
    // The update passed in the same text the column already held in plain form. The stored value
    // must change all the same, so an update may not skip the password because it looks unchanged.
    EXPECT_TRUE(platform::DataProtection::isProtected(
        QByteArray::fromStdString(rawQuery(dbPath(), "SELECT password FROM node_info;").at(0).at("password"))));
    rows.clear();
    ASSERT_TRUE(m_db->SelectAllNodesFullInfo(rows));
    EXPECT_EQ(rows[0].value(QStringLiteral("password")), QStringLiteral("old plain"));

    // A protected value that does not unprotect is never handed out as the password.
    rawExec(dbPath(), "UPDATE node_info SET password = 'VLMP1:AAAA';");
    // The select still succeeds and the node stays in the list; only its password comes back
    // empty. One damaged value must not hide the node or make the whole select fail.
    rows.clear();
    ASSERT_TRUE(m_db->SelectAllNodesFullInfo(rows));
    EXPECT_EQ(rows[0].value(QStringLiteral("password")), QString());
}

TEST_F(OperationsTest, NothingIsWrittenWhenThePasswordCannotBeProtected)
{
    // This node has to be written while the protection key can still be reached. It is the row the
    // failing update aims at, and later the proof that nothing about it changed.
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    // The configuration folder (home of the protection key) lies below a regular file.
    const QByteArray config = qgetenv("XDG_CONFIG_HOME");
    // An empty regular file takes the place of the configuration folder. No directory or file can
    // be created below a regular file, so the key can be neither read nor made there.
    QFile blocker(m_root.path() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    setenv("XDG_CONFIG_HOME", QFile::encodeName(blocker.fileName()).constData(), 1);
    // The results are kept in variables and checked only after the environment is restored. An
    // ASSERT at this point would leave the test at once, with XDG_CONFIG_HOME still pointing at
    // the blocker for whatever runs later in the process.
    const bool added = addNode(QStringLiteral("m"));
    const bool updated = m_db->UpdateNodeInfoByTitleName(1, 9, QStringLiteral("x"), QStringLiteral("new"), QString(),
                                                         QString(), QString(), QString(), QStringLiteral("n"),
                                                         QStringLiteral("n"));
    setenv("XDG_CONFIG_HOME", config.constData(), 1);
    EXPECT_FALSE(added);
    EXPECT_FALSE(updated);
    CSQLiteRows rows;
    ASSERT_TRUE(m_db->SelectAllNodesFullInfo(rows));
    // One row means that "m" was not added, not even without its password. The unchanged login
    // shows that the update was refused as a whole and not just for the password column. Reading
    // "pw" works again because the key's folder is back.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("login")), QStringLiteral("login"));
    EXPECT_EQ(rows[0].value(QStringLiteral("password")), QStringLiteral("pw"));
}

TEST_F(OperationsTest, NodeChangesStampTheNodeTableAndTheStampAlwaysGrows)
{
    // The clock stands still until advance is called, so each expected stamp is an exact number.
    // It is declared before the ScopedClock that installs it and so outlives it.
    platform::ManualClock clock(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    platform::ScopedClock scoped(clock);

    ASSERT_TRUE(addNode(QStringLiteral("a")));
    EXPECT_EQ(stamp(), 1700000000u);
    // A second change in the same second is still newer.
    ASSERT_TRUE(m_db->UpdateNodeSyncRootByTitleName(QStringLiteral("/x/"), QStringLiteral("a")));
    // A new stamp is the clock's second or the last stamp plus one, whichever is greater. The
    // clock still says 1700000000 and that value is taken, so this change gets 1700000001, and the
    // rename and the update after it get the next two numbers.
    EXPECT_EQ(stamp(), 1700000001u);
    ASSERT_TRUE(m_db->UpdateNodeTitleByTitleName(QStringLiteral("b"), QStringLiteral("a")));
    EXPECT_EQ(stamp(), 1700000002u);
    ASSERT_TRUE(m_db->UpdateNodeInfoByTitleName(1, 9, QString(), QString(), QString(), QString(), QString(), QString(),
                                                QStringLiteral("b"), QStringLiteral("b")));
    EXPECT_EQ(stamp(), 1700000003u);

    // The view settings are not a node change.
    ASSERT_TRUE(m_db->UpdateNodeViewInfoByTitleName(1, 2, 3, 4, 5, 6, 7, 8, QStringLiteral("b")));
    // The stamp tells readers that a node changed; a new view style or thumbnail size must not
    // look like that, so it stays at 1700000003.
    EXPECT_EQ(stamp(), 1700000003u);

    clock.advance(std::chrono::seconds(100));
    ASSERT_TRUE(m_db->DeleteNodeFullInfoByTitleName(QStringLiteral("b")));
    // Now the clock is ahead: 1700000100 is greater than 1700000003 plus one, so the stamp jumps
    // to the clock's value. A deletion counts as a node change like the others.
    EXPECT_EQ(stamp(), 1700000100u);
    EXPECT_EQ(count("node_info"), 0);
    EXPECT_EQ(count("node_view_info"), 0);

    // A stamp given explicitly is stored as it is, even when it is lower than the present one. The
    // call without an argument goes by the clock again, and 1700000100 is greater than 5 plus one.
    ASSERT_TRUE(m_db->UpdateNodeInfoTimestamp(5));
    EXPECT_EQ(stamp(), 5u);
    ASSERT_TRUE(m_db->UpdateNodeInfoTimestamp());
    EXPECT_EQ(stamp(), 1700000100u);
}

TEST_F(OperationsTest, ATakenTitleIsRolledBackWithoutTrace)
{
    platform::ManualClock clock(QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
    platform::ScopedClock scoped(clock);
    ASSERT_TRUE(addNode(QStringLiteral("a")));
    ASSERT_TRUE(addNode(QStringLiteral("b")));
    // With the clock standing still, "a" got 1700000000 and "b" 1700000001. A stamp left behind by
    // a failed change would have to be at least one higher, so comparing with this value reveals
    // it.
    const quint64 before = stamp();

    EXPECT_FALSE(addNode(QStringLiteral("a")));
    EXPECT_EQ(count("node_info"), 2);
    // The node's own row, its view row and the stamp are written by one call. When the title is
    // taken, none of the three may remain, or a view row without a node would stay in the file.
    EXPECT_EQ(count("node_view_info"), 2);
    EXPECT_EQ(stamp(), before);

    // Renaming "b" to the taken title "a" has to leave the stamp alone and "b" reachable under its
    // old title, as the select below confirms.
    EXPECT_FALSE(m_db->UpdateNodeTitleByTitleName(QStringLiteral("a"), QStringLiteral("b")));
    EXPECT_EQ(stamp(), before);
    CSQLiteRows rows;
    ASSERT_TRUE(m_db->SelectNodeFullInfoByTitleName(rows, QStringLiteral("b")));
    EXPECT_EQ(rows.size(), 1);
}

// ---- per-node tables ----

TEST_F(OperationsTest, InsertsForAnUnknownTitleInsertNothing)
{
    // The call returns true although no node has this title and no row is written. A true result
    // therefore means that the statement ran, not that a record exists; a caller that needs the
    // record must make sure of the title first.
    EXPECT_TRUE(m_db->InsertSyncCacheRecord(QStringLiteral("/a"), QString(), QString(), QString(), 1,
                                            QStringLiteral("nobody")));
    EXPECT_TRUE(m_db->InsertOfflineCacheDefaultConfigRecord(QStringLiteral("nobody"), true));
    EXPECT_EQ(count("sync_cache_file_info"), 0);
    EXPECT_EQ(count("offline_cache_conf_info"), 0);
}

TEST_F(OperationsTest, SyncCacheRecords)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    ASSERT_TRUE(addNode(QStringLiteral("other")));
    // Beside the folders under test stand near misses: /axb/ differs only where '_' as a wildcard
    // would match any character, /A_B/x only by case, and /1000/f shares the start "/100" with the
    // folder whose name holds a percent sign.
    const QStringList paths = {QStringLiteral("/a_b/"),     QStringLiteral("/a_b/c"),       QStringLiteral("/a_b/d/"),
                               QStringLiteral("/a_b/d/e"),  QStringLiteral("/axb/"),        QStringLiteral("/axb/c"),
                               QStringLiteral("/A_B/x"),    QStringLiteral("/100% ü/"),     QStringLiteral("/100% ü/f"),
                               QStringLiteral("/1000/f")};
    // Each path gets a modify date one day after the previous one, from 2014/01/10 for "/a_b/" to
    // 2014/01/19 for "/1000/f". The dates are distinct, so the order newest first is settled.
    int day = 10;
    for (const QString& path : paths)
        ASSERT_TRUE(m_db->InsertSyncCacheRecord(path, QStringLiteral("text/plain"), QStringLiteral("2014/01/01 00:00:00"),
                                                QStringLiteral("2014/01/%1 00:00:00").arg(day++), 5,
                                                QStringLiteral("n")));
    // The same path under a second node. It must stay out of each select and delete for "n", and
    // it is the row left over at the end.
    ASSERT_TRUE(m_db->InsertSyncCacheRecord(QStringLiteral("/a_b/c"), QString(), QString(), QString(), 1,
                                            QStringLiteral("other")));

    CSQLiteRows rows;
    ASSERT_TRUE(m_db->SelectSyncCacheRecord(rows, QStringLiteral("/100% ü/f"), QStringLiteral("n")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("file_name")), QStringLiteral("/100% ü/f"));
    EXPECT_EQ(rows[0].value(QStringLiteral("size_in_bytes")), QStringLiteral("5"));

    ASSERT_TRUE(m_db->UpdateSyncCacheRecord(QStringLiteral("image/png"), QStringLiteral("c"), QStringLiteral("2099/01/01"),
                                            42, QStringLiteral("/100% ü/f"), QStringLiteral("n")));
    // This second update changes the modify date only. The row must then show the date 2099/12/31
    // from here together with the type and size from the update before, and the late date moves it
    // to the front of the list.
    ASSERT_TRUE(m_db->UpdateSyncCacheRecordModifyTime(QStringLiteral("2099/12/31"), QStringLiteral("/100% ü/f"),
                                                      QStringLiteral("n")));
    rows.clear();
    ASSERT_TRUE(m_db->SelectAllSyncCacheRecord(rows, QStringLiteral("n")));
    ASSERT_EQ(rows.size(), paths.size());
    EXPECT_EQ(rows[0].value(QStringLiteral("file_name")), QStringLiteral("/100% ü/f")); // newest first
    EXPECT_EQ(rows[0].value(QStringLiteral("modify_date")), QStringLiteral("2099/12/31"));
    EXPECT_EQ(rows[0].value(QStringLiteral("content_type")), QStringLiteral("image/png"));
    EXPECT_EQ(rows[0].value(QStringLiteral("size_in_bytes")), QStringLiteral("42"));

    rows.clear();
    // Selects the folder's own row and its direct children. "/a_b/d/" is a child and belongs to
    // the result, while "/a_b/d/e" lies one level deeper and does not.
    ASSERT_TRUE(m_db->SelectSyncCacheRecordRegexp(rows, QStringLiteral("/a_b/"), QStringLiteral("n")));
    EXPECT_THAT(column(rows, "file_name"),
                UnorderedElementsAreArray({QStringLiteral("/a_b/"), QStringLiteral("/a_b/c"), QStringLiteral("/a_b/d/")}));
    // The same rows by prefix (the comparison's one read per folder), and everything
    // below; '_' and '%' literal, case-sensitive, another node's rows apart.
    for (const QString& folder : {QStringLiteral("/a_b/"), QStringLiteral("/100% ü/")}) {
        SCOPED_TRACE(folder.toStdString());
        CSQLiteRows byPattern;
        CSQLiteRows byPrefix;
        ASSERT_TRUE(m_db->SelectSyncCacheRecordRegexp(byPattern, folder, QStringLiteral("n")));
        ASSERT_TRUE(m_db->SelectSyncCacheRecordChildren(byPrefix, folder, QStringLiteral("n")));
        // The pattern select, checked against fixed paths above, serves as the reference here, so
        // both ways of reading a folder are held to the same rows.
        EXPECT_THAT(column(byPrefix, "file_name"), UnorderedElementsAreArray(column(byPattern, "file_name")));
    }
    rows.clear();
    // This one goes down all levels: compared with the children's selects it adds "/a_b/d/e".
    ASSERT_TRUE(m_db->SelectSyncCacheModifyDatesBelow(rows, QStringLiteral("/a_b/"), QStringLiteral("n")));
    EXPECT_THAT(column(rows, "file_name"), UnorderedElementsAreArray({QStringLiteral("/a_b/"), QStringLiteral("/a_b/c"),
                                                                      QStringLiteral("/a_b/d/"), QStringLiteral("/a_b/d/e")}));
    rows.clear();
    ASSERT_TRUE(m_db->SelectAllSyncCacheFileNames(rows, QStringLiteral("n")));
    EXPECT_EQ(rows.size(), paths.size());
    EXPECT_EQ(rows[0].value(QStringLiteral("file_name")), QStringLiteral("/100% ü/f")); // newest first

    // Folder and below, case-sensitive, '_' and '%' literal.
    ASSERT_TRUE(m_db->DeleteSyncCacheRecordFolder(QStringLiteral("/a_b/"), QStringLiteral("n")));
    ASSERT_TRUE(m_db->DeleteSyncCacheRecordFolder(QStringLiteral("/100% ü/"), QStringLiteral("n")));
    rows.clear();
    ASSERT_TRUE(m_db->SelectAllSyncCacheRecord(rows, QStringLiteral("n")));
    EXPECT_THAT(column(rows, "file_name"),
                UnorderedElementsAreArray({QStringLiteral("/axb/"), QStringLiteral("/axb/c"), QStringLiteral("/A_B/x"),
                                           QStringLiteral("/1000/f")}));

    ASSERT_TRUE(m_db->DeleteSyncCacheRecordFile(QStringLiteral("/axb/c"), QStringLiteral("n")));
    // Three rows of "n" and the one of "other" make four. After the delete of all records of "n",
    // only the last is left.
    EXPECT_EQ(count("sync_cache_file_info"), 4);
    ASSERT_TRUE(m_db->DeleteSyncCacheRecordAll(QStringLiteral("n")));
    EXPECT_EQ(count("sync_cache_file_info"), 1); // the other node's row
}

// A pass over many records reads them with the texts the selects give, whatever
// was stored: encoded names, texts beyond ASCII, '+' from a form-encoding writer,
// sizes beyond 63 bits.
TEST_F(OperationsTest, SyncCacheVisitsReadWhatTheSelectsRead)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    ASSERT_TRUE(addNode(QStringLiteral("other")));
    const QStringList paths = {QStringLiteral("/s/"),        QStringLiteral("/s/plain.txt"), QStringLiteral("/s/100% ü/"),
                               QStringLiteral("/s/100% ü/f"), QStringLiteral("/s/a+b c"),     QStringLiteral("/t/x")};
    for (const QString& path : paths)
        ASSERT_TRUE(m_db->InsertSyncCacheRecord(path, QStringLiteral("text/plain"), QStringLiteral("créé"),
                                                QStringLiteral("2014/01/01 00:00:00"), 18446744073709551615ULL,
                                                QStringLiteral("n")));
    ASSERT_TRUE(m_db->InsertSyncCacheRecord(QStringLiteral("/s/o"), QString(), QString(), QString(), 1,
                                            QStringLiteral("other")));
    // Written past the database object to get forms its own insert does not produce here: a plus
    // sign left unencoded, a NULL create date and a modify date that is itself a percent sequence.
    // Visit and select must read even these alike.
    rawExec(dbPath(), "INSERT INTO sync_cache_file_info (node_info_id, file_name, content_type, create_date,"
                      " modify_date, size_in_bytes) SELECT node_info_id, '/s/form+name', 'a+b', NULL, '%41', 7"
                      " FROM node_info WHERE title_name = 'n';");

    // Joins the five texts of a record into one, so that whole records can be compared as strings
    // and a value in the wrong field is noticed. None of the test values holds a '|', so two
    // different records cannot give the same text.
    auto texts = [](const QString& name, const QString& type, const QString& create, const QString& modify,
                    const QString& size) { return QStringList{name, type, create, modify, size}.join(u'|'); };
    auto selected = [&](const CSQLiteRows& rows) {
        QStringList out;
        for (const CSQLiteRow& row : rows)
            out << texts(row.value(QStringLiteral("file_name")), row.value(QStringLiteral("content_type")),
                         row.value(QStringLiteral("create_date")), row.value(QStringLiteral("modify_date")),
                         row.value(QStringLiteral("size_in_bytes")));
        return out;
    };
    QStringList visited;
    // Checks each record against itself before noting it: the file name must be the decoded stored
    // name, and the views and numbers must agree with the texts. The size as a number is optional,
    // so it is compared only when there is one; the text has to be right in either case.
    const CSQLiteCom::SyncCacheVisitor each = [&](const CSQLiteSyncCacheRow& row) {
        EXPECT_EQ(Utils::UrlDecode(row.storedName.toString()), row.fileName.toString());
        if (const auto number = row.SizeInBytesNumber()) {
            EXPECT_EQ(QString::number(*number), row.SizeInBytes());
        }
        EXPECT_EQ(row.ContentTypeView().toString(), row.ContentType());
        visited << texts(row.fileName.toString(), row.ContentType(), row.CreateDate(), row.modifyDate.toString(),
                         row.SizeInBytes());
    };

    CSQLiteRows rows;
    ASSERT_TRUE(m_db->SelectAllSyncCacheRecord(rows, QStringLiteral("n")));
    ASSERT_TRUE(m_db->VisitSyncCacheRecords(QStringLiteral("n"), each));
    // Six inserted paths and the raw row make seven. The row "/s/o" of the other node must not be
    // visited.
    EXPECT_EQ(visited.size(), paths.size() + 1);
    EXPECT_THAT(visited, UnorderedElementsAreArray(selected(rows)));

    rows.clear();
    visited.clear();
    ASSERT_TRUE(m_db->SelectSyncCacheRecordChildren(rows, QStringLiteral("/s/"), QStringLiteral("n")));
    ASSERT_TRUE(m_db->VisitSyncCacheRecordChildren(QStringLiteral("/s/"), QStringLiteral("n"), each));
    // The five are "/s/" itself, "/s/plain.txt", "/s/100% ü/", "/s/a+b c" and the raw
    // "/s/form+name". "/s/100% ü/f" lies a level deeper, "/t/x" elsewhere, and "/s/o" belongs to
    // the other node.
    EXPECT_EQ(visited.size(), 5);
    EXPECT_THAT(visited, UnorderedElementsAreArray(selected(rows)));

    rows.clear();
    QStringList names;
    ASSERT_TRUE(m_db->SelectSyncCacheModifyDatesBelow(rows, QStringLiteral("/s/100% ü/"), QStringLiteral("n")));
    ASSERT_TRUE(m_db->VisitSyncCacheRecordsBelow(QStringLiteral("/s/100% ü/"), QStringLiteral("n"),
                                                 [&](const CSQLiteSyncCacheRow& row) { names << row.fileName.toString(); }));
    EXPECT_THAT(names, UnorderedElementsAreArray(column(rows, "file_name")));
    // The folder's own row and the file in it. The number is checked as well because two empty
    // lists would also compare as equal.
    EXPECT_EQ(names.size(), 2);
}

// Statements are prepared once and kept; what they read is always the file's
// present state, on whichever connection is open.
TEST_F(OperationsTest, KeptStatementsReadThePresentState)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    for (const char* path : {"/a", "/b", "/c"})
        ASSERT_TRUE(m_db->InsertSyncCacheRecord(QString::fromUtf8(path), QString(), QString(), QString(), 1,
                                                QStringLiteral("n")));
    // The text stays the same for each call and only the parameter changes, which is what allows
    // the prepared statement to be used again. The value is bound as it is, without encoding; that
    // works here because these paths look the same in stored form.
    const QString sql = QStringLiteral("SELECT file_name FROM sync_cache_file_info WHERE file_name > ?1;");
    auto names = [&](const QString& after) {
        CSQLiteRows rows;
        EXPECT_TRUE(m_db->ExecQuery(sql, {after}, &rows));
        return column(rows, "file_name");
    };
    EXPECT_EQ(names(QStringLiteral("/a")), (QStringList{QStringLiteral("/b"), QStringLiteral("/c")}));
    EXPECT_EQ(names(QStringLiteral("/b")), QStringList{QStringLiteral("/c")}); // the new value bound

    // Deletes the row through another connection. The kept statement has to run afresh and see
    // this, not repeat rows it read before.
    rawExec(dbPath(), "DELETE FROM sync_cache_file_info WHERE file_name = '/c';");
    EXPECT_EQ(names(QStringLiteral("/a")), QStringList{QStringLiteral("/b")});

    // A prepared statement belongs to its connection and cannot outlive it. After closing and
    // opening again, the same SQL text must be prepared anew on the new connection.
    m_db->CloseDB();
    ASSERT_TRUE(m_db->EnsureOpen());
    EXPECT_EQ(names(QStringLiteral("/a")), QStringList{QStringLiteral("/b")});

    // A statement that fails is not kept in its failed state.
    const QString extra = QStringLiteral("SELECT x FROM extra;");
    rawExec(dbPath(), "CREATE TABLE extra (x); INSERT INTO extra VALUES (1);");
    CSQLiteRows rows;
    EXPECT_TRUE(m_db->ExecQuery(extra, &rows));
    EXPECT_EQ(rows.size(), 1);
    rawExec(dbPath(), "DROP TABLE extra;");
    // The statement was prepared while the table existed, so this failure comes from a kept
    // statement. The same text must work again once the table is back, and the value 2 in place of
    // 1 proves that the new table is read.
    EXPECT_FALSE(m_db->ExecQuery(extra, &rows));
    rawExec(dbPath(), "CREATE TABLE extra (x); INSERT INTO extra VALUES (2);");
    rows.clear();
    ASSERT_TRUE(m_db->ExecQuery(extra, &rows));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("x")), QStringLiteral("2"));
}

TEST_F(OperationsTest, SyncStatusRecords)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    // "/my docs/a" is marked twice on purpose. "/my docsx/c" shares the beginning of the folder's
    // name but not its slash, and "/My docs/d" differs by case; neither belongs to "/my docs/".
    for (const char* path : {"/my docs/a", "/my docs/a", "/my docs/b/", "/my docsx/c", "/My docs/d", "/other/e"})
        ASSERT_TRUE(m_db->InsertNeedSyncRecord(QString::fromUtf8(path), QStringLiteral("t"), QStringLiteral("n")));

    CSQLiteRows rows;
    ASSERT_TRUE(m_db->SelectUnFinishSyncRecord(rows, QStringLiteral("/my docs/"), QStringLiteral("n")));
    EXPECT_THAT(column(rows, "file_name"),
                UnorderedElementsAreArray({QStringLiteral("/my docs/a"), QStringLiteral("/my docs/b/")}));
    rows.clear();
    ASSERT_TRUE(m_db->SelectAllNeedSyncCacheRecord(rows, QStringLiteral("n")));
    // Six inserts leave five rows: marking a path again succeeds but does not add a second mark,
    // so a single delete is enough to clear it.
    EXPECT_EQ(rows.size(), 5);

    // After this only "/my docs/b/" is left below the folder for the next delete, and the three
    // paths outside it remain.
    ASSERT_TRUE(m_db->DeleteFinishSyncRecordFile(QStringLiteral("/my docs/a"), QStringLiteral("n")));
    ASSERT_TRUE(m_db->DeleteFinishSyncRecordFolder(QStringLiteral("/my docs/"), QStringLiteral("n")));
    rows.clear();
    ASSERT_TRUE(m_db->SelectAllNeedSyncCacheRecord(rows, QStringLiteral("n")));
    EXPECT_THAT(column(rows, "file_name"),
                UnorderedElementsAreArray(
                    {QStringLiteral("/my docsx/c"), QStringLiteral("/My docs/d"), QStringLiteral("/other/e")}));
}

TEST_F(OperationsTest, OfflineCacheRecords)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    const QString listing = QStringLiteral("<d:multistatus xmlns:d='DAV:'>\"ü\" 100%</d:multistatus>");
    // The path lacks the trailing slash, so the insert is refused and leaves no row. Records in
    // this table stand for folders.
    EXPECT_FALSE(m_db->InsertOfflineCacheRecord(QStringLiteral("/a"), listing, 0, QStringLiteral("n")));
    EXPECT_EQ(count("offline_cache_file_info"), 0);

    // "/aXb[1]?\/" would match "/a.b[1]?\/" if the dot were taken as a pattern, "/ab/" begins like
    // "/a/" without its slash, and "/A/" differs by case. The order fixes the folder numbers
    // checked below.
    const QStringList folders = {QStringLiteral("/a/"),      QStringLiteral("/a/b/"),   QStringLiteral("/a/b/c/"),
                                 QStringLiteral("/ab/"),     QStringLiteral("/a.b[1]?\\/"), QStringLiteral("/a.b[1]?\\/x/"),
                                 QStringLiteral("/aXb[1]?\\/"), QStringLiteral("/A/")};
    for (const QString& folder : folders)
        ASSERT_TRUE(m_db->InsertOfflineCacheRecord(folder, listing, 2, QStringLiteral("n")));

    CSQLiteRows rows;
    ASSERT_TRUE(m_db->SelectOfflineCacheRecord(rows, QStringLiteral("/a/b/"), QStringLiteral("n")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("remote_dir_content")), listing);
    EXPECT_EQ(rows[0].value(QStringLiteral("remote_dir_content_enc")), QStringLiteral("2"));
    // The number counts the inserted folders, and "/a/b/" was the second. The refused insert at
    // the start used up no number.
    EXPECT_EQ(rows[0].value(QStringLiteral("local_dir_name")), QStringLiteral("2"));
    // The insert takes no style or thumbnail size, so these are the values a new row starts with:
    // 65535 for both styles and 0 for the width.
    EXPECT_EQ(rows[0].value(QStringLiteral("remote_dir_sort_style")), QStringLiteral("65535"));
    EXPECT_EQ(rows[0].value(QStringLiteral("remote_dir_view_style")), QStringLiteral("65535"));
    EXPECT_EQ(rows[0].value(QStringLiteral("remote_dir_thumb_width")), QStringLiteral("0"));

    // Four updates, each for its own columns of the same row. They are checked together
    // afterwards, so one that reset the columns of another would be noticed.
    ASSERT_TRUE(m_db->UpdateOfflineCacheRecord(QStringLiteral("[]"), 1, QStringLiteral("/a/b/"), QStringLiteral("n")));
    ASSERT_TRUE(m_db->UpdateOfflineCacheSortStyleRecord(5, QStringLiteral("/a/b/"), QStringLiteral("n")));
    ASSERT_TRUE(m_db->UpdateOfflineCacheViewStyleRecord(3, QStringLiteral("/a/b/"), QStringLiteral("n")));
    ASSERT_TRUE(m_db->UpdateOfflineCacheThumbSizeRecord(96, 64, QStringLiteral("/a/b/"), QStringLiteral("n")));
    rows.clear();
    ASSERT_TRUE(m_db->SelectOfflineCacheRecord(rows, QStringLiteral("/a/b/"), QStringLiteral("n")));
    EXPECT_EQ(rows[0].value(QStringLiteral("remote_dir_content")), QStringLiteral("[]"));
    EXPECT_EQ(rows[0].value(QStringLiteral("remote_dir_content_enc")), QStringLiteral("1"));
    EXPECT_EQ(rows[0].value(QStringLiteral("remote_dir_sort_style")), QStringLiteral("5"));
    EXPECT_EQ(rows[0].value(QStringLiteral("remote_dir_view_style")), QStringLiteral("3"));
    EXPECT_EQ(rows[0].value(QStringLiteral("remote_dir_thumb_width")), QStringLiteral("96"));
    EXPECT_EQ(rows[0].value(QStringLiteral("remote_dir_thumb_height")), QStringLiteral("64"));

    rows.clear();
    // Gives the folder and its direct subfolders, so "/a/b/c/" is missing here.
    // SelectOfflineCacheRecordFolder further down gives all levels and includes it.
    ASSERT_TRUE(m_db->SelectOfflineCacheRecordFolderRegexp(rows, QStringLiteral("/a/"), QStringLiteral("n")));
    EXPECT_THAT(column(rows, "remote_dir_path"), UnorderedElementsAreArray({QStringLiteral("/a/"), QStringLiteral("/a/b/")}));
    rows.clear();
    ASSERT_TRUE(m_db->SelectOfflineCacheRecordFolderRegexp(rows, QStringLiteral("/a.b[1]?\\/"), QStringLiteral("n")));
    EXPECT_THAT(column(rows, "remote_dir_path"),
                UnorderedElementsAreArray({QStringLiteral("/a.b[1]?\\/"), QStringLiteral("/a.b[1]?\\/x/")}));
    rows.clear();
    ASSERT_TRUE(m_db->SelectOfflineCacheRecordFolder(rows, QStringLiteral("/a/"), QStringLiteral("n")));
    EXPECT_THAT(column(rows, "remote_dir_path"),
                UnorderedElementsAreArray({QStringLiteral("/a/"), QStringLiteral("/a/b/"), QStringLiteral("/a/b/c/")}));

    ASSERT_TRUE(m_db->DeleteOfflineCacheRecordFolder(QStringLiteral("/a/b/"), QStringLiteral("n")));
    // "/a/b/c/" goes with "/a/b/", which leaves six of the eight folders.
    EXPECT_EQ(count("offline_cache_file_info"), 6);
    ASSERT_TRUE(m_db->DeleteOfflineCacheRecordAll(QStringLiteral("n")));
    EXPECT_EQ(count("offline_cache_file_info"), 0);
    // The next folder gets the next number.
    ASSERT_TRUE(m_db->InsertOfflineCacheRecord(QStringLiteral("/z/"), listing, 2, QStringLiteral("n")));
    // Eight folders were numbered before, so this one gets 9 although the table was empty. A
    // number is not given out again after its row is gone.
    EXPECT_EQ(rawQuery(dbPath(), "SELECT local_dir_name FROM offline_cache_file_info;").at(0).at("local_dir_name"), "9");
}

TEST_F(OperationsTest, ChildrenOfFoldersWithPatternCharactersInTheirNames)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    // Read as a pattern, "/a?b/" makes the a optional and selects "/b/c" and "/ab/c", "/a.b/"
    // selects "/axb/c", and "/a[b]/" selects "/ab/c". The folders are also near misses for each
    // other: "/a.b/" as a pattern would take in "/a?b/c".
    const QStringList folders = {QStringLiteral("/a?b/"), QStringLiteral("/a.b/"), QStringLiteral("/a[b]/"),
                                 QStringLiteral("/a\\b/"), QStringLiteral("/a^b$/")};
    // Paths a pattern with an unescaped '?', '.', '[' or '\' would also select.
    const QStringList decoys = {QStringLiteral("/b/c"),  QStringLiteral("/ab/c"), QStringLiteral("/axb/c"),
                                QStringLiteral("/ab]/c"), QStringLiteral("/a]/c"), QStringLiteral("/a/c")};
    for (const QString& folder : folders) {
        ASSERT_TRUE(m_db->InsertSyncCacheRecord(folder, QString(), QString(), QString(), 0, QStringLiteral("n")));
        ASSERT_TRUE(m_db->InsertSyncCacheRecord(folder + QStringLiteral("c"), QString(), QString(), QString(), 0,
                                                QStringLiteral("n")));
        // A row two levels down, which a select of the direct children must leave out.
        ASSERT_TRUE(m_db->InsertSyncCacheRecord(folder + QStringLiteral("d/e"), QString(), QString(), QString(), 0,
                                                QStringLiteral("n")));
    }
    for (const QString& decoy : decoys)
        ASSERT_TRUE(m_db->InsertSyncCacheRecord(decoy, QString(), QString(), QString(), 0, QStringLiteral("n")));

    for (const QString& folder : folders) {
        SCOPED_TRACE(folder.toStdString());
        CSQLiteRows rows;
        ASSERT_TRUE(m_db->SelectSyncCacheRecordRegexp(rows, folder, QStringLiteral("n")));
        // The expected rows are the folder itself and its "c". This rules out both errors: rows of
        // other folders picked up by a pattern character, and the folder's own rows lost because
        // its name no longer matches itself.
        EXPECT_THAT(column(rows, "file_name"), UnorderedElementsAreArray({folder, folder + QStringLiteral("c")}));
        rows.clear();
        ASSERT_TRUE(m_db->SelectSyncCacheRecordChildren(rows, folder, QStringLiteral("n")));
        EXPECT_THAT(column(rows, "file_name"), UnorderedElementsAreArray({folder, folder + QStringLiteral("c")}));
    }
}

TEST_F(OperationsTest, OfflineCacheFolderMethodsRefuseAPathWithoutTrailingSlash)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    CSQLiteRows rows;
    // The node exists and the table is in place, so the missing slash is what makes these calls
    // fail.
    const QString folder = QStringLiteral("/a");
    const QString title = QStringLiteral("n");
    EXPECT_FALSE(m_db->InsertOfflineCacheRecord(folder, QString(), 0, title));
    EXPECT_FALSE(m_db->UpdateOfflineCacheRecord(QString(), 0, folder, title));
    EXPECT_FALSE(m_db->UpdateOfflineCacheSortStyleRecord(0, folder, title));
    EXPECT_FALSE(m_db->UpdateOfflineCacheViewStyleRecord(0, folder, title));
    EXPECT_FALSE(m_db->UpdateOfflineCacheThumbSizeRecord(0, 0, folder, title));
    EXPECT_FALSE(m_db->SelectOfflineCacheRecord(rows, folder, title));
    EXPECT_FALSE(m_db->SelectOfflineCacheRecordFolder(rows, folder, title));
    EXPECT_FALSE(m_db->SelectOfflineCacheRecordFolderRegexp(rows, folder, title));
    // An empty path is refused as well. The folder delete removes all that lies below its path,
    // and an empty path is the beginning of each one.
    EXPECT_FALSE(m_db->DeleteOfflineCacheRecordFolder(QString(), title));
}

TEST_F(OperationsTest, OfflineCacheConfiguration)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    // The flag passed in decides the background update alone, so it reads 0. The other two
    // switches start as 1 and the limit as 1073741824, which is 1024 * 1024 * 1024.
    ASSERT_TRUE(m_db->InsertOfflineCacheDefaultConfigRecord(QStringLiteral("n"), false));
    CSQLiteRows rows;
    ASSERT_TRUE(m_db->SelectOfflineCacheConfigRecord(rows, QStringLiteral("n")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("enable_bkgd_cache_update")), QStringLiteral("0"));
    EXPECT_EQ(rows[0].value(QStringLiteral("enable_file_cache")), QStringLiteral("1"));
    EXPECT_EQ(rows[0].value(QStringLiteral("enable_cache_size_limit")), QStringLiteral("1"));
    EXPECT_EQ(rows[0].value(QStringLiteral("cache_size_limit")), QStringLiteral("1073741824"));

    // The switches are stored as 0 or 1, whatever number comes in: 7 and -1 both become 1, and 0
    // stays 0. The limit is above 4294967295, so it would be cut off if it passed through 32 bits
    // on its way.
    ASSERT_TRUE(m_db->UpdateOfflineCacheConfigRecord(7, 0, -1, 5000000000ULL, QStringLiteral("n")));
    rows.clear();
    ASSERT_TRUE(m_db->SelectOfflineCacheConfigRecord(rows, QStringLiteral("n")));
    EXPECT_EQ(rows[0].value(QStringLiteral("enable_bkgd_cache_update")), QStringLiteral("1"));
    EXPECT_EQ(rows[0].value(QStringLiteral("enable_file_cache")), QStringLiteral("0"));
    EXPECT_EQ(rows[0].value(QStringLiteral("enable_cache_size_limit")), QStringLiteral("1"));
    EXPECT_EQ(rows[0].value(QStringLiteral("cache_size_limit")), QStringLiteral("5000000000"));

    ASSERT_TRUE(m_db->DeleteOfflineCacheConfigRecord(QStringLiteral("n")));
    EXPECT_EQ(count("offline_cache_conf_info"), 0);
}

TEST_F(OperationsTest, OperationHistory)
{
    ASSERT_TRUE(addNode(QStringLiteral("disk"), 1, 9));
    ASSERT_TRUE(addNode(QStringLiteral("pc"), 1, 6));
    const QString entry = QStringLiteral("{\"name\":\"ファイル 'x'\",\"size\":1}");
    // The largest unsigned 64-bit number. SQLite's own integers end at 9223372036854775807, so
    // this one must neither turn negative nor lose digits; the select of event_log_no below looks
    // for the exact text.
    const quint64 big = 18446744073709551615ULL;
    ASSERT_TRUE(m_db->InsertEventLogInfoRecord(QStringLiteral("disk"), entry, big));
    ASSERT_TRUE(m_db->InsertEventLogInfoRecord(QStringLiteral("disk"), QStringLiteral("{}"), 2));
    ASSERT_TRUE(m_db->InsertEventLogInfoRecord(QStringLiteral("pc"), QStringLiteral("{}"), 3)); // not an online disk
    EXPECT_FALSE(m_db->InsertEventLogInfoRecord(QStringLiteral("disk"), QStringLiteral("{}"), 2)); // number taken
    // Of four inserts two left a row. The one for "pc" returned true without writing, while the
    // one with the taken number returned false, so the result alone does not say whether an entry
    // was stored.
    EXPECT_EQ(count("event_log_info"), 2);

    // Disabling goes by the entry's number and so touches one entry: the first reads 0 and the
    // second still 1. Enabling, further down, goes by the node's title.
    ASSERT_TRUE(m_db->UpdateEventLogInfoRecordDisable(big));
    CSQLiteRawRows raw;
    ASSERT_TRUE(m_db->SelectEventLogInfoRecord(raw, QStringLiteral("disk")));
    ASSERT_EQ(raw.size(), 2);
    // The raw rows hold bytes, not QString, so the entry is compared with its UTF-8 form. Japanese
    // letters and quotes must come back unchanged.
    EXPECT_EQ(raw[0].value("event_log_item"), entry.toUtf8());
    EXPECT_EQ(raw[0].value("enable_item"), QByteArray("0"));
    EXPECT_EQ(raw[1].value("enable_item"), QByteArray("1"));

    CSQLiteRows rows;
    ASSERT_TRUE(m_db->ExecQuery(QStringLiteral("SELECT event_log_no FROM event_log_info ORDER BY event_log_info_id;"),
                                &rows));
    EXPECT_EQ(rows[0].value(QStringLiteral("event_log_no")), QStringLiteral("18446744073709551615"));

    ASSERT_TRUE(m_db->UpdateEventLogInfoRecordEnable(QStringLiteral("disk")));
    raw.clear();
    ASSERT_TRUE(m_db->SelectEventLogInfoRecord(raw, QStringLiteral("disk")));
    EXPECT_EQ(raw[0].value("enable_item"), QByteArray("1"));

    ASSERT_TRUE(m_db->DeleteEventLogInfoRecordAll(QStringLiteral("disk")));
    EXPECT_EQ(count("event_log_info"), 0);
}

TEST_F(OperationsTest, BackupRecords)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    ASSERT_TRUE(addNode(QStringLiteral("m")));
    const QString dir = QStringLiteral("/home/ü ser/My Docs");
    const QString device = QStringLiteral("work-pc 'A'");
    // The three records differ so that each select has something to leave out: two belong to "n"
    // on different devices, and the third is on the same device but belongs to "m". The counts 3,
    // 2 and 1 below follow from that.
    ASSERT_TRUE(m_db->InsertBackupInfo(QStringLiteral("a b.txt"), 0, 600, dir, QStringLiteral("2014/01/01 00:00:00"), 0,
                                       QStringLiteral("running 50%"), QString(), 10, 1, 2, QStringLiteral("n"), device));
    ASSERT_TRUE(m_db->InsertBackupInfo(QStringLiteral("c.txt"), 3, 700, dir, QStringLiteral("2014/01/02 00:00:00"), 0,
                                       QString(), QString(), 10, 1, 2, QStringLiteral("n"), QStringLiteral("other")));
    ASSERT_TRUE(m_db->InsertBackupInfo(QStringLiteral("d.txt"), 0, 600, dir, QString(), 0, QString(), QString(), 1, 1,
                                       1, QStringLiteral("m"), device));

    CSQLiteRows rows;
    ASSERT_TRUE(m_db->SelectBackupInfoRecord(rows));
    EXPECT_EQ(rows.size(), 3);
    rows.clear();
    ASSERT_TRUE(m_db->SelectBackupInfoRecordByTitle(rows, QStringLiteral("n")));
    EXPECT_EQ(rows.size(), 2);
    rows.clear();
    ASSERT_TRUE(m_db->SelectBackupInfoRecordByTitleAndDevice(rows, QStringLiteral("n"), device));
    ASSERT_EQ(rows.size(), 1);
    // file_name comes back decoded; the device, folder and status texts encoded.
    EXPECT_EQ(rows[0].value(QStringLiteral("file_name")), QStringLiteral("a b.txt"));
    // The hyphen is encoded too: "work-pc 'A'" gives %2D for it, %20 for the blank and %27 for
    // each quote. A caller that wants to show or compare these texts has to decode them first.
    EXPECT_EQ(rows[0].value(QStringLiteral("backup_device")), QStringLiteral("work%2Dpc%20%27A%27"));
    EXPECT_EQ(rows[0].value(QStringLiteral("file_dir")), Utils::UrlEncode(dir));
    EXPECT_EQ(rows[0].value(QStringLiteral("backup_status")), QStringLiteral("running%2050%25"));
    EXPECT_EQ(rows[0].value(QStringLiteral("execute_time")), QStringLiteral("600"));

    // This overload takes no list and answers by its result whether such a record exists. It is
    // given plain texts, although folder and device are stored encoded. "c.txt" exists in the same
    // folder but on the device "other", so the second call says false.
    EXPECT_TRUE(m_db->SelectBackupInfoRecord(QStringLiteral("n"), device, dir, QStringLiteral("a b.txt")));
    EXPECT_FALSE(m_db->SelectBackupInfoRecord(QStringLiteral("n"), device, dir, QStringLiteral("c.txt")));

    // No device is passed: the record is found by title, folder, file name and its first date. The
    // other three values are the finish date, the progress and the status.
    ASSERT_TRUE(m_db->UpdateBackupStatus(QStringLiteral("n"), dir, QStringLiteral("a b.txt"),
                                         QStringLiteral("2014/01/01 00:00:00"), QStringLiteral("2014/01/01 00:05:00"),
                                         100, QStringLiteral("done")));
    rows.clear();
    ASSERT_TRUE(m_db->SelectBackupInfoRecordByTitleAndDevice(rows, QStringLiteral("n"), device));
    EXPECT_EQ(rows[0].value(QStringLiteral("backup_progress")), QStringLiteral("100"));
    EXPECT_EQ(rows[0].value(QStringLiteral("backup_status")), QStringLiteral("done"));
    EXPECT_EQ(rows[0].value(QStringLiteral("finish_date")), QStringLiteral("2014/01/01 00:05:00"));

    rows.clear();
    ASSERT_TRUE(m_db->SelectBackupCount(rows));
    // The column has no alias, so its name in the row is the expression as written. The count
    // covers the records of all nodes.
    EXPECT_EQ(rows[0].value(QStringLiteral("COUNT(*)")), QStringLiteral("3"));

    ASSERT_TRUE(m_db->DeleteBackupInfoRecord(QStringLiteral("n"), QStringLiteral("other"), dir, QStringLiteral("c.txt"),
                                             QStringLiteral("2014/01/02 00:00:00")));
    EXPECT_EQ(count("file_backup_info"), 2);
}

TEST_F(OperationsTest, BackupScheduleOverlap)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    const QString dir = QStringLiteral("/d");
    const QString file = QStringLiteral("f");
    const QString dev = QStringLiteral("pc");
    // The stored schedule is day 3 at time 600. Each case below is tested against this one record,
    // for the same node, device, folder and file.
    ASSERT_TRUE(m_db->InsertBackupInfo(file, 3, 600, dir, QString(), 0, QString(), QString(), 0, 1, 1,
                                       QStringLiteral("n"), dev));
    struct Case {
        unsigned day, time;
        bool valid;
    };
    // Day 0 stands for every day and so meets day 3 at 600, and day 3 at 600 is the same schedule;
    // both are refused. Day 4 at 600 and day 0 at 700 do not meet it. Day 3 at 601 shows that
    // times collide only when they are equal.
    for (const Case& c : {Case{0, 600, false}, Case{3, 600, false}, Case{4, 600, true}, Case{0, 700, true},
                          Case{3, 601, true}}) {
        EXPECT_EQ(m_db->IsBackupDateTimeValid(QStringLiteral("n"), dev, dir, file, c.day, c.time), c.valid)
            << c.day << " " << c.time;
    }
    // A stored every-day schedule overlaps any day.
    ASSERT_TRUE(m_db->InsertBackupInfo(file, 0, 800, dir, QString(), 0, QString(), QString(), 0, 1, 1,
                                       QStringLiteral("n"), dev));
    // The reverse of the first case: now the stored record is the one for every day, and day 5 at
    // 800 falls on it. The same request for another device is free, since schedules are compared
    // within one device.
    EXPECT_FALSE(m_db->IsBackupDateTimeValid(QStringLiteral("n"), dev, dir, file, 5, 800));
    EXPECT_TRUE(m_db->IsBackupDateTimeValid(QStringLiteral("n"), QStringLiteral("other"), dir, file, 5, 800));
}

TEST_F(OperationsTest, BackupHistoryAndRemovalByNode)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    ASSERT_TRUE(addNode(QStringLiteral("m")));
    CSQLiteRows rows;
    // A node without a history row makes the select return false, not true with an empty list.
    EXPECT_FALSE(m_db->SelectBackupHistoryNum(QStringLiteral("n"), rows));
    ASSERT_TRUE(m_db->InsertBackupHistoryInfo(3, QStringLiteral("n")));
    ASSERT_TRUE(m_db->InsertBackupHistoryInfo(4, QStringLiteral("m")));
    // Only the number of "n" is changed. Both nodes have a row by now, so the 5 read below also
    // shows that the select keeps to its title.
    ASSERT_TRUE(m_db->UpdateBackupHistoryNum(QStringLiteral("n"), 5));
    ASSERT_TRUE(m_db->SelectBackupHistoryNum(QStringLiteral("n"), rows));
    EXPECT_EQ(rows[0].value(QStringLiteral("history_num")), QStringLiteral("5"));

    for (const char* title : {"n", "m"})
        ASSERT_TRUE(m_db->InsertBackupInfo(QStringLiteral("f"), 0, 1, QStringLiteral("/d"), QString(), 0, QString(),
                                           QString(), 0, 1, 1, QString::fromUtf8(title), QStringLiteral("pc")));
    // CDBFileBackupInfo is given no database here, and yet the rows disappear from this test's
    // file. One call clears the node's rows in both backup tables; the single row left in each
    // belongs to "m".
    ASSERT_TRUE(CDBFileBackupInfo().DeleteBackupInfoByNode(QStringLiteral("n")));
    EXPECT_EQ(count("file_backup_info"), 1);
    EXPECT_EQ(count("file_backup_history_info"), 1);

    // Without the backup table the delete fails.
    ASSERT_TRUE(m_db->ExecQuery(QStringLiteral("DROP TABLE file_backup_info;")));
    // The history table still exists and holds a row of "m", but the call must report failure as
    // soon as one of its two tables cannot be cleared.
    EXPECT_FALSE(m_db->DeleteBackupInfoByNode(QStringLiteral("m")));
}

TEST_F(OperationsTest, ClientRow)
{
    // The text holds quotes of both kinds, a link with '?' and '&', and a letter beyond ASCII. It
    // must come back exactly, while the file holds its encoded form.
    const QString json = QStringLiteral("{\"uielements\":{\"link\":\"https://x/?a=1&b='2'\"},\"ü\":1}");
    ASSERT_TRUE(m_db->UpdateDiskOemInfo(json));
    CSQLiteRows rows;
    ASSERT_TRUE(m_db->SelectClientFullInfo(rows));
    EXPECT_EQ(rows[0].value(QStringLiteral("disk_oem_info")), json);
    EXPECT_EQ(QString::fromStdString(rawQuery(dbPath(), "SELECT disk_oem_info FROM client_info;").at(0).at("disk_oem_info")),
              Utils::UrlEncode(json));
    ASSERT_TRUE(m_db->UpdateDbVersionInfo(6));
}

// Every statement fails cleanly when its table is gone.
TEST_F(OperationsTest, StatementsReportFailure)
{
    ASSERT_TRUE(addNode(QStringLiteral("n")));
    CSQLiteRows rows;
    CSQLiteRawRows raw;
    const QString t = QStringLiteral("n");
    // The path ends in a slash because the offline cache methods refuse one without it. With "/f"
    // they would return false for that reason, and the missing table would never be tested.
    const QString f = QStringLiteral("/f/");
    struct Case {
        const char* table;
        std::function<bool()> run;
    };
    TestDb& db = *m_db;
    // A case names the table whose absence must make the call fail, which need not be the table
    // the method is named after. Changes to a node appear under client_info because the node stamp
    // is kept there, and the full selects of a node under node_view_info because they read its
    // view values too. Add a line here for a new statement.
    const std::vector<Case> cases = {
        {"sync_cache_file_info", [&] { return db.InsertSyncCacheRecord(f, t, t, t, 1, t); }},
        {"sync_cache_file_info", [&] { return db.UpdateSyncCacheRecord(t, t, t, 1, f, t); }},
        {"sync_cache_file_info", [&] { return db.UpdateSyncCacheRecordModifyTime(t, f, t); }},
        {"sync_cache_file_info", [&] { return db.SelectSyncCacheRecord(rows, f, t); }},
        {"sync_cache_file_info", [&] { return db.SelectSyncCacheRecordRegexp(rows, f, t); }},
        {"sync_cache_file_info", [&] { return db.SelectAllSyncCacheRecord(rows, t); }},
        {"sync_cache_file_info", [&] { return db.DeleteSyncCacheRecordFile(f, t); }},
        {"sync_cache_file_info", [&] { return db.DeleteSyncCacheRecordFolder(f, t); }},
        {"sync_cache_file_info", [&] { return db.DeleteSyncCacheRecordAll(t); }},
        {"sync_status_file_info", [&] { return db.InsertNeedSyncRecord(f, t, t); }},
        {"sync_status_file_info", [&] { return db.DeleteFinishSyncRecordFile(f, t); }},
        {"sync_status_file_info", [&] { return db.DeleteFinishSyncRecordFolder(f, t); }},
        {"sync_status_file_info", [&] { return db.SelectUnFinishSyncRecord(rows, f, t); }},
        {"sync_status_file_info", [&] { return db.SelectAllNeedSyncCacheRecord(rows, t); }},
        {"offline_cache_file_info", [&] { return db.InsertOfflineCacheRecord(f, t, 0, t); }},
        {"offline_cache_file_info", [&] { return db.UpdateOfflineCacheRecord(t, 0, f, t); }},
        {"offline_cache_file_info", [&] { return db.UpdateOfflineCacheSortStyleRecord(0, f, t); }},
        {"offline_cache_file_info", [&] { return db.UpdateOfflineCacheViewStyleRecord(0, f, t); }},
        {"offline_cache_file_info", [&] { return db.UpdateOfflineCacheThumbSizeRecord(0, 0, f, t); }},
        {"offline_cache_file_info", [&] { return db.SelectOfflineCacheRecord(rows, f, t); }},
        {"offline_cache_file_info", [&] { return db.SelectOfflineCacheRecordFolder(rows, f, t); }},
        {"offline_cache_file_info", [&] { return db.SelectOfflineCacheRecordFolderRegexp(rows, f, t); }},
        {"offline_cache_file_info", [&] { return db.DeleteOfflineCacheRecordFolder(f, t); }},
        {"offline_cache_file_info", [&] { return db.DeleteOfflineCacheRecordAll(t); }},
        {"offline_cache_conf_info", [&] { return db.InsertOfflineCacheDefaultConfigRecord(t, true); }},
        {"offline_cache_conf_info", [&] { return db.UpdateOfflineCacheConfigRecord(1, 1, 1, 1, t); }},
        {"offline_cache_conf_info", [&] { return db.SelectOfflineCacheConfigRecord(rows, t); }},
        {"offline_cache_conf_info", [&] { return db.DeleteOfflineCacheConfigRecord(t); }},
        {"event_log_info", [&] { return db.InsertEventLogInfoRecord(t, t, 1); }},
        {"event_log_info", [&] { return db.UpdateEventLogInfoRecordDisable(1); }},
        {"event_log_info", [&] { return db.UpdateEventLogInfoRecordEnable(t); }},
        {"event_log_info", [&] { return db.SelectEventLogInfoRecord(raw, t); }},
        {"event_log_info", [&] { return db.DeleteEventLogInfoRecordAll(t); }},
        {"file_backup_info", [&] { return db.InsertBackupInfo(t, 0, 0, t, t, 0, t, t, 0, 0, 0, t, t); }},
        {"file_backup_info", [&] { return db.SelectBackupInfoRecord(rows); }},
        {"file_backup_info", [&] { return db.SelectBackupInfoRecordByTitle(rows, t); }},
        {"file_backup_info", [&] { return db.SelectBackupInfoRecordByTitleAndDevice(rows, t, t); }},
        {"file_backup_info", [&] { return db.SelectBackupInfoRecord(t, t, t, t); }},
        {"file_backup_info", [&] { return db.UpdateBackupStatus(t, t, t, t, t, 0, t); }},
        {"file_backup_info", [&] { return db.DeleteBackupInfoRecord(t, t, t, t, t); }},
        {"file_backup_info", [&] { return db.SelectBackupCount(rows); }},
        {"file_backup_history_info", [&] { return db.InsertBackupHistoryInfo(1, t); }},
        {"file_backup_history_info", [&] { return db.SelectBackupHistoryNum(t, rows); }},
        {"file_backup_history_info", [&] { return db.UpdateBackupHistoryNum(t, 1); }},
        {"node_view_info", [&] { return db.UpdateNodeViewInfoByTitleName(0, 0, 0, 0, 0, 0, 0, 0, t); }},
        {"node_view_info", [&] { return db.SelectNodeFullInfoByTitleName(rows, t); }},
        {"node_view_info", [&] { return db.SelectAllNodesFullInfo(rows); }},
        {"node_view_info", [&] { return db.DeleteNodeFullInfoByTitleName(t); }},
        {"node_view_info", [&] { return db.InsertNodeFullInfo(1, 9, t, t, t, t, t, t, QStringLiteral("x"), 0, 0, 0, 0, 0, 0, 0, 0); }},
        {"client_info", [&] { return db.UpdateNodeTitleByTitleName(QStringLiteral("x"), t); }},
        {"client_info", [&] { return db.UpdateNodeSyncRootByTitleName(f, t); }},
        {"client_info", [&] { return db.UpdateNodeInfoByTitleName(1, 9, t, t, t, t, t, t, t, t); }},
        {"client_info", [&] { return db.UpdateNodeInfoTimestamp(); }},
        {"client_info", [&] { return db.SelectNodeInfoTimestamp(rows); }},
        {"client_info", [&] { return db.SelectClientFullInfo(rows); }},
        {"client_info", [&] { return db.UpdateDiskOemInfo(t); }},
        {"client_info", [&] { return db.UpdateDbVersionInfo(6); }},
        {"client_info", [&] { return db.InsertClientFullInfo(6, t, 0); }},
        {"node_info", [&] { return db.SelectTitleNameByNodeID(rows, 1); }},
    };
    for (const Case& c : cases) {
        // Each case runs on the table taken away inside a transaction that is undone.
        ASSERT_TRUE(db.TransactionBegin());
        // A table name cannot be bound as an SQL parameter, so it is put into the text. The names
        // come from the list above.
        ASSERT_TRUE(db.ExecQuery(QStringLiteral("DROP TABLE %1;").arg(QLatin1String(c.table))));
        // Methods with a transaction of their own nest as savepoints here, so their failure leaves
        // the outer transaction open for the rollback below. c must stay a reference into the
        // vector: its address less the start gives the index of the failing case.
        EXPECT_FALSE(c.run()) << "&c - cases.data() = " << (&c - cases.data()) << " table " << c.table;
        // SQLite undoes a DROP TABLE like any other change, so the table returns with its rows and
        // the next case starts from the same state. It also discards what the case itself may have
        // written.
        ASSERT_TRUE(db.TransactionRollback());
    }
    // Everything is still there.
    rows.clear();
    ASSERT_TRUE(db.SelectAllNodesFullInfo(rows));
    // The one node from the start of the test must have survived all the drops, including those of
    // node_info and the deletes that were tried.
    EXPECT_EQ(rows.size(), 1);
}

} // namespace
