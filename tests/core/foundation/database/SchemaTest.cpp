// Creation, recognition, upgrade and restore of the database file.
#include "DatabaseTestSupport.h"
#include "Fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gmock/gmock.h>

#include <set>

#include <sys/stat.h>
#include <unistd.h>

using namespace dbtest;
using ::testing::ElementsAre;

namespace {

// Reads the names from the file itself through rawQuery, so the result does not depend on what the
// class under test reports. Views and indexes are filtered out by the type.
std::set<std::string> tableNames(const QString& path)
{
    std::set<std::string> names;
    for (const RawRow& row : rawQuery(path, "SELECT name FROM sqlite_master WHERE type = 'table';"))
        names.insert(row.at("name"));
    return names;
}

// Tests compare this set for equality, so an extra table fails as surely as a missing one. SQLite
// creates sqlite_sequence itself once a table uses AUTOINCREMENT, which is why it belongs here.
const std::set<std::string> kVersion6Tables = {
    "client_info",          "node_info",        "node_view_info",          "sqlite_sequence",
    "sync_cache_file_info", "sync_status_file_info", "offline_cache_file_info", "offline_cache_conf_info",
    "event_log_info",       "file_backup_info", "file_backup_history_info",
};

// "name type notnull default pk" of each column, in declared order.
std::vector<std::string> columns(const QString& path, const std::string& table)
{
    std::vector<std::string> out;
    // For example, "login TEXT 1 <null> 0" is a text column that is NOT NULL, has no default and
    // is not part of the primary key. Type, constraint and position are thus all checked by one
    // string comparison.
    for (const RawRow& row : rawQuery(path, "PRAGMA table_info(" + table + ");"))
        out.push_back(row.at("name") + " " + row.at("type") + " " + row.at("notnull") + " " + row.at("dflt_value") + " "
                      + row.at("pk"));
    return out;
}

// The mask drops the file type and keeps the permission and special bits. A failed stat gives 0,
// which cannot equal the expected 0600, so a missing file fails the comparison.
mode_t fileMode(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : mode_t(0);
}

// Returns bare file names without the folder; callers put dataDir() in front before reading one.
// An empty list means that no copy was set aside, or that the folder does not exist.
QStringList asideFiles(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("VelmoraDB.unrecognised-*")}, QDir::Files);
}

class SchemaTest : public DatabaseTest {};

TEST_F(SchemaTest, NewFileHasTheVersion6LayoutInUtf16)
{
    makeDataDir();
    {
        // The inner scope destroys the object before the file is inspected, so the checks see what
        // a finished first opening leaves on disk.
        TestDb db(dbPath());
        ASSERT_TRUE(db.IsOpen());
    }
    EXPECT_EQ(tableNames(dbPath()), kVersion6Tables);
    EXPECT_EQ(rawQuery(dbPath(), "PRAGMA encoding;").at(0).at("encoding"), "UTF-16le");
    // Private from its creation on, whatever the umask.
    EXPECT_EQ(fileMode(dbPath()), mode_t(0600));

    const RawRows client = rawQuery(dbPath(), "SELECT * FROM client_info;");
    ASSERT_EQ(client.size(), 1u);
    EXPECT_EQ(client[0].at("local_db_version"), "6");
    // The raw column holds the percent-encoded form of "{}". SelectClientFullInfo gives the
    // decoded text, as the GetInstance test below shows.
    EXPECT_EQ(client[0].at("disk_oem_info"), "%7B%7D");
    EXPECT_EQ(client[0].at("node_info_timestamp"), "0");

    EXPECT_THAT(columns(dbPath(), "client_info"),
                ElementsAre("local_db_version INTEGER 1 <null> 0", "disk_oem_info TEXT 1 <null> 0",
                            "node_info_timestamp INTEGER 1 <null> 0"));
    EXPECT_THAT(columns(dbPath(), "node_info"),
                ElementsAre("node_info_id INTEGER 1 <null> 1", "node_type INTEGER 1 <null> 0",
                            "device_type INTEGER 1 <null> 0", "login TEXT 1 <null> 0", "password TEXT 1 <null> 0",
                            "tvn_proxy TEXT 1 <null> 0", "node_name TEXT 1 <null> 0", "root_dir TEXT 1 <null> 0",
                            "sync_root_dir TEXT 1 <null> 0", "title_name TEXT 1 <null> 0"));
    EXPECT_THAT(columns(dbPath(), "node_view_info"),
                ElementsAre("node_view_info_id INTEGER 1 <null> 1", "node_info_id INTEGER 1 <null> 0",
                            "sort_style INTEGER 1 <null> 0", "view_style INTEGER 1 <null> 0",
                            "thumbnail_width INTEGER 1 <null> 0", "thumbnail_height INTEGER 1 <null> 0",
                            "storage_max_size INTEGER 1 <null> 0", "storage_used_size INTEGER 1 <null> 0",
                            "storage_real_size INTEGER 1 <null> 0", "storage_trash_size INTEGER 1 <null> 0"));
    EXPECT_THAT(columns(dbPath(), "sync_cache_file_info"),
                ElementsAre("node_info_id INTEGER 1 <null> 0", "file_name TEXT 1 <null> 0",
                            "content_type TEXT 0 <null> 0", "create_date TEXT 0 <null> 0",
                            "modify_date TEXT 0 <null> 0", "size_in_bytes INTEGER 0 <null> 0"));
    EXPECT_THAT(columns(dbPath(), "sync_status_file_info"),
                ElementsAre("node_info_id INTEGER 1 <null> 0", "file_name TEXT 1 <null> 0",
                            "content_type TEXT 0 <null> 0"));
    // Despite its name, local_dir_name is the integer primary key, so SQLite can number new rows
    // through it. The long listing text comes last because SQLite stores columns in order: the
    // short ones before it can then be read without walking the text's overflow pages.
    EXPECT_THAT(columns(dbPath(), "offline_cache_file_info"),
                ElementsAre("node_info_id INTEGER 1 <null> 0", "remote_dir_path TEXT 1 <null> 0",
                            "remote_dir_content_enc INTEGER 1 <null> 0", "local_dir_name INTEGER 1 <null> 1",
                            "remote_dir_sort_style INTEGER 1 <null> 0", "remote_dir_view_style INTEGER 1 <null> 0",
                            "remote_dir_thumb_width INTEGER 1 <null> 0", "remote_dir_thumb_height INTEGER 1 <null> 0",
                            "remote_dir_content TEXT 1 <null> 0"));
    EXPECT_THAT(columns(dbPath(), "offline_cache_conf_info"),
                ElementsAre("node_info_id INTEGER 1 <null> 0", "enable_bkgd_cache_update INTEGER 1 <null> 0",
                            "enable_file_cache INTEGER 1 <null> 0", "enable_cache_size_limit INTEGER 1 <null> 0",
                            "cache_size_limit INTEGER 1 <null> 0"));
    EXPECT_THAT(columns(dbPath(), "event_log_info"),
                ElementsAre("event_log_info_id INTEGER 1 <null> 1", "event_log_no INTEGER 1 <null> 0",
                            "node_info_id INTEGER 1 <null> 0", "enable_item INTEGER 1 <null> 0",
                            "event_log_item TEXT 0 <null> 0"));
    EXPECT_THAT(columns(dbPath(), "file_backup_info"),
                ElementsAre("node_info_id INTEGER 1 <null> 0", "backup_device TEXT 1 <null> 0",
                            "file_name TEXT 1 <null> 0", "execute_date INTEGER 0 <null> 0",
                            "execute_time INTEGER 0 <null> 0", "file_dir TEXT 0 <null> 0",
                            "start_date TEXT 0 <null> 0", "backup_progress INTEGER 0 <null> 0",
                            "backup_status TEXT 0 <null> 0", "finish_date TEXT 0 <null> 0",
                            "size_in_bytes INTEGER 0 <null> 0", "backup_type INTEGER 0 <null> 0",
                            "history_num INTEGER 0 <null> 0"));
    EXPECT_THAT(columns(dbPath(), "file_backup_history_info"),
                ElementsAre("node_info_id INTEGER 1 <null> 0", "history_num INTEGER 0 <null> 0"));
    // title_name is the unique key.
    EXPECT_EQ(rawQuery(dbPath(), "SELECT count(*) AS n FROM pragma_index_list('node_info') WHERE \"unique\" = 1;")
                  .at(0)
                  .at("n"),
              "1");
    // Creating a file from nothing must not be mistaken for replacing an unrecognised one, which
    // would leave a copy behind.
    EXPECT_TRUE(asideFiles(dataDir()).isEmpty());
}

TEST_F(SchemaTest, GetInstanceOpensTheFileInTheDataFolder)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    ASSERT_NE(db, nullptr);
    // A second call must return the same object and not open the file again under another one.
    EXPECT_EQ(CSQLiteCom::GetInstance(), db);
    EXPECT_TRUE(QFileInfo::exists(dbPath()));
    CSQLiteRows rows;
    ASSERT_TRUE(db->SelectClientFullInfo(rows));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(QStringLiteral("disk_oem_info")), QStringLiteral("{}"));
    EXPECT_EQ(rows[0].value(QStringLiteral("local_db_version")), QStringLiteral("6"));
}

TEST_F(SchemaTest, GetInstanceRetriesWhenTheDataFolderWasUnavailable)
{
    // The data folder's parent is a regular file.
    QFile blocker(m_root.path() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // A folder cannot be created beneath a regular file, whatever rights the user has. This makes
    // the failure certain even when the tests run as root, where removing permissions would have
    // no effect.
    setenv("XDG_DATA_HOME", QFile::encodeName(blocker.fileName()).constData(), 1);
    EXPECT_EQ(CSQLiteCom::GetInstance(), nullptr);

    setenv("XDG_DATA_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/data")).constData(), 1);
    // The earlier failure must not be remembered: the next call looks at the environment again and
    // succeeds once the folder can be made.
    EXPECT_NE(CSQLiteCom::GetInstance(), nullptr);
}

TEST_F(SchemaTest, AFileThatCannotBeOpenedLeavesTheObjectClosed)
{
    QFile blocker(m_root.path() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path runs through a regular file, so SQLite cannot open it. The constructor has no
    // return value to report that, hence IsOpen; a query on the closed object must return false
    // and not crash.
    TestDb db(blocker.fileName() + QStringLiteral("/VelmoraDB"));
    EXPECT_FALSE(db.IsOpen());
    CSQLiteRows rows;
    EXPECT_FALSE(db.SelectClientFullInfo(rows));
}

// ---- upgrades ----

struct UpgradeCase {
    // Becomes the last part of the test's name through the lambda given to
    // INSTANTIATE_TEST_SUITE_P. GoogleTest accepts only letters, digits and underscores there, and
    // the names must differ within the suite.
    const char* name;
    // Describes the old file to build, and its flags also select the expected values in the test
    // body. A new layout therefore needs flags that agree with what its script really contains.
    FixtureLayout layout;
    bool defaultCacheConfig; // written by the upgrade (else the fixture's rows stay)
};

// GoogleTest finds this overload by argument type and uses it in failure messages. Without it the
// parameter would be printed as a dump of its bytes.
void PrintTo(const UpgradeCase& c, std::ostream* os)
{
    *os << c.name;
}

// WithParamInterface adds GetParam to the ordinary database fixture, so one test body runs once
// for each listed layout.
class UpgradeTest : public DatabaseTest, public ::testing::WithParamInterface<UpgradeCase> {};

TEST_P(UpgradeTest, ReachesVersion6KeepingNodes)
{
    const UpgradeCase& c = GetParam();
    makeDataDir();
    // The old file must exist before TestDb is constructed, because recognition and upgrade take
    // place while it opens.
    buildFile(dbPath(), fixtureScript(c.layout));

    TestDb db(dbPath());
    ASSERT_TRUE(db.IsOpen());
    EXPECT_EQ(tableNames(dbPath()), kVersion6Tables);
    EXPECT_TRUE(asideFiles(dataDir()).isEmpty());

    CSQLiteRows client;
    ASSERT_TRUE(db.SelectClientFullInfo(client));
    ASSERT_EQ(client.size(), 1);
    EXPECT_EQ(client[0].value(QStringLiteral("local_db_version")), QStringLiteral("6"));
    // Where the old layout had the column, its stored value must survive; where it lacked it, the
    // upgrade fills in the same empty object a new file gets.
    EXPECT_EQ(client[0].value(QStringLiteral("disk_oem_info")),
              c.layout.diskOemInfo ? QStringLiteral("{\"a\":1}") : QStringLiteral("{}"));

    CSQLiteRows nodes;
    ASSERT_TRUE(db.SelectAllNodesFullInfo(nodes));
    ASSERT_EQ(nodes.size(), 3);
    std::map<QString, CSQLiteRow> byTitle;
    // Rows are looked up by title so that the test does not depend on the order in which the query
    // returns them.
    for (const CSQLiteRow& row : nodes)
        byTitle[row.value(QStringLiteral("title_name"))] = row;
    // The counts are checked before the lookups below because operator[] on a std::map inserts an
    // empty row for a missing key, which would turn a lost node into confusing value mismatches.
    ASSERT_EQ(byTitle.count(QStringLiteral("Disk")), 1u);
    ASSERT_EQ(byTitle.count(QStringLiteral("My PC")), 1u);
    ASSERT_EQ(byTitle.count(QStringLiteral("Shared")), 1u);

    // This reference stays valid through the later operator[] calls, since std::map does not move
    // its elements.
    const CSQLiteRow& disk = byTitle[QStringLiteral("Disk")];
    EXPECT_EQ(disk.value(QStringLiteral("login")), QStringLiteral("user@example.com"));
    EXPECT_EQ(disk.value(QStringLiteral("password")), QStringLiteral("secret")); // stored plain, read plain
    EXPECT_EQ(byTitle[QStringLiteral("My PC")].value(QStringLiteral("password")), QStringLiteral("pc pass"));
    EXPECT_EQ(disk.value(QStringLiteral("sort_style")), QStringLiteral("2"));

    // Storage figures: the defaults where the view rows lacked them.
    EXPECT_EQ(disk.value(QStringLiteral("storage_max_size")),
              c.layout.storageSizes ? QStringLiteral("5000") : QStringLiteral("10737418240"));
    EXPECT_EQ(disk.value(QStringLiteral("storage_used_size")),
              c.layout.storageSizes ? QStringLiteral("100") : QStringLiteral("0"));

    // Sync folders by device type where the column was missing.
    if (c.layout.syncRootDir) {
        // "/Mine/" differs from the default "/MyStorage/Sync/", so finding it proves that an
        // existing choice was not overwritten.
        EXPECT_EQ(byTitle[QStringLiteral("My PC")].value(QStringLiteral("sync_root_dir")), QStringLiteral("/Mine/"));
    } else {
        EXPECT_EQ(disk.value(QStringLiteral("sync_root_dir")), QStringLiteral("/Sync/"));
        EXPECT_EQ(byTitle[QStringLiteral("My PC")].value(QStringLiteral("sync_root_dir")),
                  QStringLiteral("/MyStorage/Sync/"));
        // A node of this kind has no default sync folder, so the new column stays empty.
        EXPECT_EQ(byTitle[QStringLiteral("Shared")].value(QStringLiteral("sync_root_dir")), QString());
    }

    // Cache configuration: one row per node.
    for (const auto& [title, bkgd, limit] :
         {std::tuple{"Disk", "1", "1073741824"}, std::tuple{"My PC", "0", c.defaultCacheConfig ? "1073741824" : "5"},
          std::tuple{"Shared", "0", c.defaultCacheConfig ? "1073741824" : "7"}}) {
        // The limits 5 and 7 are the fixture's own rows; seeing them shows that the upgrade kept
        // the configuration. Where it writes defaults, as from v2, they become 1073741824, which
        // is 1 GiB. The row for "Disk" expects the same values in both cases, so only the other
        // two nodes tell the cases apart.
        CSQLiteRows conf;
        ASSERT_TRUE(db.SelectOfflineCacheConfigRecord(conf, QString::fromUtf8(title)));
        // Exactly one row matters: an upgrade that added defaults beside kept rows would show up
        // here as two.
        ASSERT_EQ(conf.size(), 1) << title;
        EXPECT_EQ(conf[0].value(QStringLiteral("enable_bkgd_cache_update")), QLatin1String(bkgd)) << title;
        EXPECT_EQ(conf[0].value(QStringLiteral("cache_size_limit")), QLatin1String(limit)) << title;
    }

    // What the older layout already held stays; re-created tables are empty.
    const bool hadCache = c.layout.cacheTables;
    EXPECT_EQ(rawQuery(dbPath(), "SELECT count(*) AS n FROM offline_cache_file_info;").at(0).at("n"),
              hadCache ? "1" : "0");
    // The listing cache's content column is last in every file, its rows and numbers kept.
    EXPECT_EQ(columns(dbPath(), "offline_cache_file_info").back(), "remote_dir_content TEXT 1 <null> 0");
    if (hadCache) {
        // Read raw, the content is still percent-encoded: "%5B%5D" stands for "[]". The upgrade
        // must carry the stored form over as it is, since encoding it a second time would corrupt
        // the listing when it is decoded.
        const auto row = rawQuery(dbPath(), "SELECT * FROM offline_cache_file_info;").at(0);
        EXPECT_EQ(row.at("remote_dir_path"), "/docs/");
        EXPECT_EQ(row.at("remote_dir_content"), "%5B%5D");
        EXPECT_EQ(row.at("remote_dir_content_enc"), "2");
        // The row's number must survive a rebuild of the table, as it is the key under which the
        // listing is stored.
        EXPECT_EQ(row.at("local_dir_name"), "1");
        EXPECT_EQ(row.at("remote_dir_sort_style"), "65535");
        ASSERT_TRUE(db.InsertOfflineCacheRecord(QStringLiteral("/more/"), QStringLiteral("x"), 2, QStringLiteral("Disk")));
        // The kept row has number 1, so the record just inserted must get 2. Numbering that
        // started afresh would collide with the kept row.
        EXPECT_EQ(rawQuery(dbPath(), "SELECT max(local_dir_name) AS n FROM offline_cache_file_info;").at(0).at("n"), "2");
    }
    // The event log shares the cacheTables flag: layouts with the cache tables also bring one log
    // row, and the others get an empty table.
    EXPECT_EQ(rawQuery(dbPath(), "SELECT count(*) AS n FROM event_log_info;").at(0).at("n"), hadCache ? "1" : "0");
    EXPECT_EQ(rawQuery(dbPath(), "SELECT count(*) AS n FROM file_backup_info;").at(0).at("n"),
              c.layout.backupInfo ? "1" : "0");
    // The backup history has its own condition because its row is expected from version 5 on,
    // independently of the backupInfo flag used just above.
    EXPECT_EQ(rawQuery(dbPath(), "SELECT count(*) AS n FROM file_backup_history_info;").at(0).at("n"),
              c.layout.version == 5 || c.layout.version == 6 ? "1" : "0");
}

// Only the v2 case expects default cache configuration for all nodes; the others must keep the
// fixture's rows. Two layouts carry version 4 and two carry version 6, so the version number alone
// does not tell the upgrade what is missing.
INSTANTIATE_TEST_SUITE_P(Layouts, UpgradeTest,
                         ::testing::Values(UpgradeCase{"v2of4", kVersion2, true}, UpgradeCase{"v3of8", kVersion3, false},
                                           UpgradeCase{"v4of9", kVersion4Of9, false},
                                           UpgradeCase{"v4of10", kVersion4Of10, false},
                                           UpgradeCase{"v5of10", kVersion5, false},
                                           UpgradeCase{"v6of11", kVersion6, false},
                                           UpgradeCase{"v6WithoutSyncRoot", kVersion6NoSyncRoot, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemaTest, UpgradeStampsTheNodeTableWhenSyncFoldersAreFilled)
{
    makeDataDir();
    buildFile(dbPath(), fixtureScript(kVersion4Of10));
    TestDb db(dbPath());
    CSQLiteRows rows;
    ASSERT_TRUE(db.SelectNodeInfoTimestamp(rows));
    ASSERT_EQ(rows.size(), 1);
    // A new file holds 0 here, so a larger value shows that the upgrade marked the node table as
    // changed. Text that is not a number converts to 0 and fails as well.
    EXPECT_GT(rows[0].value(QStringLiteral("node_info_timestamp")).toULongLong(), 1000u);
}

TEST_F(SchemaTest, ForeignTableDoesNotMakeAGoodFileNew)
{
    makeDataDir();
    // ANALYZE makes SQLite add its own sqlite_stat1 table, and "extra" is a table the program does
    // not know. Recognition must therefore ask whether the required tables are there, not whether
    // the set is exactly equal.
    buildFile(dbPath(), fixtureScript(kVersion6) + "ANALYZE; CREATE TABLE extra(x);");
    TestDb db(dbPath());
    ASSERT_TRUE(db.IsOpen());
    CSQLiteRows nodes;
    ASSERT_TRUE(db.SelectAllNodesFullInfo(nodes));
    EXPECT_EQ(nodes.size(), 3);
    // Both additional tables must still be present, so opening the file neither rebuilds it nor
    // tidies it.
    EXPECT_TRUE(tableNames(dbPath()).count("extra"));
    EXPECT_TRUE(tableNames(dbPath()).count("sqlite_stat1"));
    EXPECT_TRUE(asideFiles(dataDir()).isEmpty());
}

// Files whose layout is not recognised: kept byte for byte, then rebuilt.
struct UnrecognisedCase {
    const char* name;
    // Held as a std::string because the cases join fixture scripts with further SQL, and the
    // result must outlive the expression that builds it.
    std::string script;
};

void PrintTo(const UnrecognisedCase& c, std::ostream* os)
{
    *os << c.name;
}

// Shares the plain fixture with the upgrade tests but takes a script, since these files follow no
// layout that can be described by flags.
class UnrecognisedTest : public DatabaseTest, public ::testing::WithParamInterface<UnrecognisedCase> {};

TEST_P(UnrecognisedTest, IsCopiedAsideBeforeTheRebuild)
{
    makeDataDir();
    buildFile(dbPath(), GetParam().script);
    // Read before TestDb touches the path. After the opening the file there is the rebuilt one,
    // and only this copy can show that the one set aside is identical.
    const QByteArray before = fileBytes(dbPath());
    ASSERT_FALSE(before.isEmpty());

    TestDb db(dbPath());
    ASSERT_TRUE(db.IsOpen());
    const QStringList aside = asideFiles(dataDir());
    // Exactly one copy is expected, which also makes the use of first() below valid.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(fileBytes(dataDir() + QLatin1Char('/') + aside.first()), before);

    CSQLiteRows nodes;
    ASSERT_TRUE(db.SelectAllNodesFullInfo(nodes));
    // The rebuilt database starts empty: nodes from the unrecognised file are kept only in the
    // copy and are not carried over.
    EXPECT_TRUE(nodes.isEmpty());
    EXPECT_EQ(rawQuery(dbPath(), "SELECT local_db_version FROM client_info;").at(0).at("local_db_version"), "6");
}

// The cases fail recognition in different ways: a version above 6, a correct version with a table
// missing, all tables but no version row, and a database of another program. Each must end in the
// same copy and rebuild.
INSTANTIATE_TEST_SUITE_P(
    Files, UnrecognisedTest,
    ::testing::Values(
        UnrecognisedCase{"version7", fixtureScript(kVersion6) + "UPDATE client_info SET local_db_version = 7;"},
        UnrecognisedCase{"version6MissingATable", fixtureScript(kVersion6) + "DROP TABLE sync_status_file_info;"},
        UnrecognisedCase{"noClientRow", fixtureScript(kVersion6) + "DELETE FROM client_info;"},
        UnrecognisedCase{"foreignDatabase", "CREATE TABLE photos(id INTEGER, name TEXT); INSERT INTO photos VALUES (1, 'x');"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SchemaTest, AFileThatIsNoDatabaseIsSetAsideAndANewOneBegun)
{
    makeDataDir();
    QFile file(dbPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 8192 bytes of "x" lack the header that SQLite expects at the start, so the content is
    // rejected as no database. That failure arises in SQLite itself, unlike the cases above, which
    // are valid databases with the wrong layout.
    const QByteArray garbage(8192, 'x');
    file.write(garbage);
    file.close();

    TestDb db(dbPath());
    ASSERT_TRUE(db.IsOpen());
    const QStringList aside = asideFiles(dataDir());
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(fileBytes(dataDir() + QLatin1Char('/') + aside.first()), garbage);
    EXPECT_EQ(tableNames(dbPath()), kVersion6Tables);
}

TEST_F(SchemaTest, AFailedUpgradeLeavesTheFileAsItWas)
{
    makeDataDir();
    // A view takes the name of a table the upgrade must create.
    buildFile(dbPath(), fixtureScript(kVersion3) + "CREATE VIEW file_backup_info AS SELECT 1;");
    // Tables and views share one namespace in SQLite, so the view makes the upgrade fail when it
    // needs a table of that name. Comparing all bytes then proves that no earlier step of the
    // upgrade remained.
    const QByteArray before = fileBytes(dbPath());

    TestDb db(dbPath());
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(fileBytes(dbPath()), before);
    // The version 3 layout is recognised, so a failed upgrade must not take the path for
    // unrecognised files. That path would replace the user's database with an empty one.
    EXPECT_TRUE(asideFiles(dataDir()).isEmpty());
}

// ---- restore ----

TEST_F(SchemaTest, RestoresTheUpdatersCopyAndRemovesIt)
{
    makeDataDir();
    // The subfolder checks that the restore copies the whole tree and not just the database at its
    // top.
    ASSERT_TRUE(QDir().mkpath(backupDir() + QStringLiteral("/sub")));
    buildFile(backupDir() + QStringLiteral("/VelmoraDB"), fixtureScript(kVersion6));
    QFile other(backupDir() + QStringLiteral("/sub/note.txt"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("kept");
    other.close();

    // The data folder exists but holds no database yet, and this is the condition under which
    // opening looks for a backup.
    TestDb db(dbPath());
    ASSERT_TRUE(db.IsOpen());
    CSQLiteRows nodes;
    ASSERT_TRUE(db.SelectAllNodesFullInfo(nodes));
    EXPECT_EQ(nodes.size(), 3);
    // The restored file must be as private as a newly created one, whatever mode the copy in the
    // backup had.
    EXPECT_EQ(fileMode(dbPath()), mode_t(0600));
    EXPECT_EQ(fileBytes(dataDir() + QStringLiteral("/sub/note.txt")), QByteArray("kept"));
    // The backup goes once everything has been copied; the next test covers the case where a copy
    // fails and it must stay.
    EXPECT_FALSE(QFileInfo::exists(backupDir()));
}

TEST_F(SchemaTest, AFailedRestoreKeepsTheBackupCopy)
{
    makeDataDir();
    ASSERT_TRUE(QDir().mkpath(backupDir()));
    buildFile(backupDir() + QStringLiteral("/VelmoraDB"), fixtureScript(kVersion6));
    QFile file(backupDir() + QStringLiteral("/blocked"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A folder in the data folder takes the file's name, so its copy fails.
    ASSERT_TRUE(QDir().mkpath(dataDir() + QStringLiteral("/blocked")));

    TestDb db(dbPath());
    // A failed restore must not keep the program from opening a database. The test leaves open
    // which content that database has.
    EXPECT_TRUE(db.IsOpen());
    // Both files must remain, including the database, whose own copy is not the one that was
    // blocked. Removing items one by one as they are copied would break this.
    EXPECT_TRUE(QFileInfo::exists(backupDir() + QStringLiteral("/VelmoraDB")));
    EXPECT_TRUE(QFileInfo::exists(backupDir() + QStringLiteral("/blocked")));
}

TEST_F(SchemaTest, NoRestoreWhileTheDatabaseExists)
{
    // Opening and closing a first object in the next block leaves an empty but valid database, so
    // the backup placed afterwards meets an existing file.
    makeDataDir();
    { TestDb first(dbPath()); }
    ASSERT_TRUE(QDir().mkpath(backupDir()));
    buildFile(backupDir() + QStringLiteral("/VelmoraDB"), fixtureScript(kVersion6));

    TestDb db(dbPath());
    CSQLiteRows nodes;
    ASSERT_TRUE(db.SelectAllNodesFullInfo(nodes));
    // The backup holds three nodes, so an empty result shows that it did not replace the current
    // database.
    EXPECT_TRUE(nodes.isEmpty());
    EXPECT_TRUE(QFileInfo::exists(backupDir()));
}

TEST_F(SchemaTest, RefusesABackupCopyThatIsNotAPrivateFolder)
{
    makeDataDir();
    // Creates only the parent folder, because the backup folder's own name must stay free for the
    // link.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(backupDir()).absolutePath()));
    // A folder somewhere else, reached through a link in place of the backup folder.
    const QString elsewhere = m_root.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    buildFile(elsewhere + QStringLiteral("/VelmoraDB"), fixtureScript(kVersion6));
    ASSERT_TRUE(QFile::link(elsewhere, backupDir()));

    {
        TestDb db(dbPath());
        ASSERT_TRUE(db.IsOpen());
        CSQLiteRows nodes;
        ASSERT_TRUE(db.SelectAllNodesFullInfo(nodes));
        // The linked folder contains a valid database with three nodes, so an empty list can only
        // mean that the link was not followed for a restore.
        EXPECT_TRUE(nodes.isEmpty());
    }
    EXPECT_TRUE(QFileInfo::exists(elsewhere + QStringLiteral("/VelmoraDB")));

    // A regular file in its place: no restore either.
    ASSERT_TRUE(QFile::remove(backupDir()));
    // Without this the existing database alone would prevent a restore, and the check with a
    // regular file would prove nothing.
    ASSERT_TRUE(QFile::remove(dbPath()));
    QFile file(backupDir());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    TestDb db(dbPath());
    ASSERT_TRUE(db.IsOpen());
    // The file must be left in place: refusing a backup includes not deleting what stands under
    // its name.
    EXPECT_TRUE(QFileInfo(backupDir()).isFile());
}

TEST_F(SchemaTest, RefusesABackupCopyOthersCanWriteOrOwn)
{
    makeDataDir();
    ASSERT_TRUE(QDir().mkpath(backupDir()));
    buildFile(backupDir() + QStringLiteral("/VelmoraDB"), fixtureScript(kVersion6));
    const QByteArray folder = QFile::encodeName(backupDir());

    // Writable by the group or by everyone: someone else could have put the files there.
    for (const mode_t mode : {mode_t(0770), mode_t(0707)}) {
        // The mode is set with chmod because the one given at creation is narrowed by the umask.
        // 0770 adds write access for the group and 0707 for everyone else, so each kind is tested
        // by itself.
        ASSERT_EQ(::chmod(folder.constData(), mode), 0);
        {
            // The scope closes the connection before the database is removed at the end of the
            // round.
            TestDb db(dbPath());
            ASSERT_TRUE(db.IsOpen());
            CSQLiteRows nodes;
            ASSERT_TRUE(db.SelectAllNodesFullInfo(nodes));
            EXPECT_TRUE(nodes.isEmpty()) << std::oct << mode;
        }
        EXPECT_TRUE(QFileInfo::exists(backupDir() + QStringLiteral("/VelmoraDB")));
        // Each round must start without a database, or the second mode would be refused merely
        // because a file already exists.
        ASSERT_TRUE(QFile::remove(dbPath()));
    }

    // Owned by another user (only root can hand a folder over).
    ASSERT_EQ(::chmod(folder.constData(), 0700), 0);
    // Without root rights chown would fail, so this part is skipped for ordinary users. The mode
    // is already 0700 at this point, which leaves the owner as the only reason for a refusal.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.constData(), 65534, 65534), 0);
        {
            TestDb db(dbPath());
            CSQLiteRows nodes;
            ASSERT_TRUE(db.SelectAllNodesFullInfo(nodes));
            EXPECT_TRUE(nodes.isEmpty());
        }
        // Ownership must return to the current user, and the database must go again, or the final
        // restore could not take place.
        ASSERT_EQ(::chown(folder.constData(), 0, 0), 0);
        ASSERT_TRUE(QFile::remove(dbPath()));
    }

    // The user's own private folder is restored.
    TestDb db(dbPath());
    CSQLiteRows nodes;
    ASSERT_TRUE(db.SelectAllNodesFullInfo(nodes));
    // This is the same backup that was refused above; only its mode and owner have changed.
    // Getting the three nodes now proves that the refusals came from those two properties and not
    // from an unusable fixture.
    EXPECT_EQ(nodes.size(), 3);
}

} // namespace
