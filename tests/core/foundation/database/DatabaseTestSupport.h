#pragma once

// Helpers of the database tests: a private data/cache folder per test, a database
// object on any path, fixture files of older layouts built by SQL scripts through
// the UTF-16 open call (so they are UTF-16 files like real ones), and a second,
// independent connection to look at what is stored.
#include "foundation/SQLiteCom.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace dbtest {

// The database object on a path of the test's choice, with the protected members
// the tests look at.
class TestDb : public CSQLiteCom {
public:
    explicit TestDb(const QString& path) : CSQLiteCom(QString::fromLatin1(DB_MUTEX_NAME), path) {}
    using CSQLiteBase::CloseDB;
    using CSQLiteBase::ExecQuery;
    using CSQLiteBase::Handle;
    using CSQLiteBase::Mutex;
};

// A node of the online disk titled `title`, its sync folder "/Sync/".
inline bool addNode(CSQLiteCom& db, const QString& title)
{
    return db.InsertNodeFullInfo(1, 9, QStringLiteral("login"), QStringLiteral("pw"), QStringLiteral("http://h"),
                                 QStringLiteral("name"), QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4, 48,
                                 48, 1, 0, 0, 0);
}

using RawRow = std::map<std::string, std::string>;
using RawRows = std::vector<RawRow>;

// Runs `sql` on its own connection to `path` and returns the rows as stored
// (column text as SQLite gives it, NULL as "<null>").
inline RawRows rawQuery(const QString& path, const std::string& sql)
{
    RawRows rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        ADD_FAILURE() << "cannot open " << path.toStdString();
        return rows;
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(
        db, sql.c_str(),
        [](void* context, int n, char** values, char** names) {
            RawRow row;
            for (int i = 0; i < n; ++i)
                row.emplace(names[i], values[i] ? values[i] : "<null>");
            static_cast<RawRows*>(context)->push_back(row);
            return 0;
        },
        &rows, &error);
    if (rc != SQLITE_OK)
        ADD_FAILURE() << "raw query failed: " << (error ? error : "?") << " in " << sql;
    sqlite3_free(error);
    sqlite3_close(db);
    return rows;
}

inline void rawExec(const QString& path, const std::string& sql)
{
    rawQuery(path, sql);
}

// Creates a database file through the UTF-16 open call and runs the script on it.
inline void buildFile(const QString& path, const std::string& script)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open16(path.utf16(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

inline QByteArray fileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Points the data, cache and runtime folders at a fresh folder for one test.
class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        setenv("XDG_DATA_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/data")).constData(), 1);
        setenv("XDG_CACHE_HOME", QFile::encodeName(m_root.path() + QStringLiteral("/cache")).constData(), 1);
        CSQLiteCom::ReleaseInstance();
    }
    void TearDown() override { CSQLiteCom::ReleaseInstance(); }

    // The data folder and the database path in it.
    QString dataDir() const { return m_root.path() + QStringLiteral("/data/Velmora"); }
    QString dbPath() const { return dataDir() + QStringLiteral("/VelmoraDB"); }
    QString backupDir() const { return m_root.path() + QStringLiteral("/cache/Velmora/tmp/VelmoraBackup"); }

    void makeDataDir() const { ASSERT_EQ(platform::Paths::dataDir(), dataDir()); }

    QTemporaryDir m_root;
};

// The same with the database object open on the data folder's file.
class OpenDatabaseTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        makeDataDir();
        m_db = std::make_unique<TestDb>(dbPath());
        ASSERT_TRUE(m_db->IsOpen());
    }
    void TearDown() override
    {
        m_db.reset();
        DatabaseTest::TearDown();
    }

    std::unique_ptr<TestDb> m_db;
};

} // namespace dbtest
