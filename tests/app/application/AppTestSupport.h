#pragma once

#include "core/foundation/SQLiteCom.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

namespace apptest {

// Every test gets a fresh data folder (database and session log).
class DataFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        setenv("XDG_DATA_HOME", QDir(m_dir.path()).filePath(QStringLiteral("data")).toUtf8().constData(), 1);
        CSQLiteCom::ReleaseInstance();
        ASSERT_NE(CSQLiteCom::GetInstance(), nullptr);
    }
    void TearDown() override
    {
        CSQLiteCom::ReleaseInstance();
        setenv("XDG_DATA_HOME", m_oldDataHome.constData(), 1);
    }

    // Every session log line written in this test's data folder.
    static QByteArray readLog()
    {
        QByteArray all;
        const QDir dir(platform::Paths::dataDir());
        for (const QString& name : dir.entryList({QStringLiteral("*Log*")}, QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

    QTemporaryDir m_dir;
    QByteArray m_oldDataHome;
};

} // namespace apptest
