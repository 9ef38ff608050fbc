/*
 * Gives node tests a private SQLite database and a second connection to it. The fixture points
 * XDG_DATA_HOME at a temporary folder, drops the shared CSQLiteCom instance so that the next one
 * opens there, and then connects OtherDbUser to the same file. Tests use that connection to change
 * rows behind the back of the code under test, or to read what it really wrote. TearDown undoes
 * the steps in reverse.
 */
#pragma once

#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

// A second connection to the same database file: stands in for another process
// (the shell extension) that changes the nodes.
class OtherDbUser : public CSQLiteCom {
public:
    // Resolves the data folder during construction, so XDG_DATA_HOME must already be set when this
    // is created.
    OtherDbUser()
        : CSQLiteCom(QString::fromLatin1(DB_MUTEX_NAME),
                     platform::Paths::dataDir() + QLatin1Char('/') + QLatin1String(DB_FILE_NAME))
    {
    }
    bool Exec(const QString& sql, CSQLiteRows* rows = nullptr) { return ExecQuery(sql, rows); }

    // Inserts the rows with no CTvnNode or list involved, so a list learns of them only from the
    // database. Stores view style 4, which tests rely on to tell whether a later write got
    // through.
    bool AddNode(const QString& title, int nodeType = 1, int deviceType = 6, const QString& login = QString(),
                 const QString& nodeName = QString())
    {
        return InsertNodeFullInfo(nodeType, deviceType, login, QStringLiteral("pw"), QStringLiteral("https://h"),
                                  nodeName, QStringLiteral("/"), QStringLiteral("/"), title, 0, 4, 48, 48,
                                  CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0);
    }
    CSQLiteRow NodeRow(const QString& title)
    {
        // An empty row stands for no match, which tests check with isEmpty().
        CSQLiteRows rows;
        SelectNodeFullInfoByTitleName(rows, title);
        return rows.isEmpty() ? CSQLiteRow() : rows.first();
    }
    int Count(const QString& table)
    {
        // -1 marks a query that gave no row, so a failed one cannot pass for an empty table's 0.
        CSQLiteRows rows;
        Exec(QStringLiteral("SELECT COUNT(*) AS n FROM %1;").arg(table), &rows);
        return rows.isEmpty() ? -1 : rows.first().value(QStringLiteral("n")).toInt();
    }
};

// Every test gets a fresh database file in its own data folder.
class NodeDbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        setenv("XDG_DATA_HOME", QDir(m_dir.path()).filePath(QStringLiteral("data")).toUtf8().constData(), 1);
        // An instance left from an earlier test would still belong to that test's database.
        CSQLiteCom::ReleaseInstance();
        ASSERT_NE(CSQLiteCom::GetInstance(), nullptr);
        m_other = std::make_unique<OtherDbUser>();
        ASSERT_TRUE(m_other->IsOpen());
    }
    void TearDown() override
    {
        // Both connections are let go before m_dir deletes the folder in its destructor.
        m_other.reset();
        CSQLiteCom::ReleaseInstance();
        setenv("XDG_DATA_HOME", m_oldDataHome.constData(), 1);
    }

    // Builds a node without adding it to a list. The title ties it to its rows, so tests that want
    // its saves to land first insert rows under the same title.
    static std::shared_ptr<CTvnNode> MakeNode(const QString& title, int nodeType = 1, int deviceType = 6,
                                              const QString& login = QStringLiteral("user@example.test"),
                                              const QString& nodeName = QStringLiteral("box"))
    {
        return std::make_shared<CTvnNode>(nodeType, deviceType, QStringLiteral("https://host"), nodeName, login,
                                          QStringLiteral("secret"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                          title, CTvnNode::DEFAULT_SORT_STYLE, CTvnNode::DEFAULT_VIEW_STYLE,
                                          CTvnNode::DEFAULT_THUMB_SIZE, CTvnNode::DEFAULT_THUMB_SIZE,
                                          CTvnNode::DEFAULT_STORAGE_MAX, 0, 0, 0);
    }

    QTemporaryDir m_dir;
    QByteArray m_oldDataHome;
    std::unique_ptr<OtherDbUser> m_other;
};
