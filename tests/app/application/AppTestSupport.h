#pragma once

#include "core/foundation/nodes/NodeDbFixture.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>

namespace apptest {

// Every test gets a fresh data folder (database and session log).
class DataFolderTest : public NodeDbTest {
protected:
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
};

} // namespace apptest
