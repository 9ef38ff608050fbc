#pragma once

#include "core/foundation/FWLog.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QString>

namespace testsupport {

// The session log of one test: opened at DEBUG under its own file name (old files
// of that name removed first), read back whole, and closed and removed at the end.
class ScopedSessionLog {
public:
    explicit ScopedSessionLog(QString baseName) : m_base(std::move(baseName))
    {
        CFWLog::ResetForTesting();
        remove();
        CFWLog::Initialize(m_base + QStringLiteral(".txt"), CFWLog::DEBUG);
    }
    ~ScopedSessionLog()
    {
        CFWLog::ResetForTesting();
        remove();
    }
    ScopedSessionLog(const ScopedSessionLog&) = delete;
    ScopedSessionLog& operator=(const ScopedSessionLog&) = delete;

    // Everything the log holds so far.
    QString text() const
    {
        QString all;
        const QDir dir(platform::Paths::dataDir());
        for (const QString& name : files()) {
            QFile f(dir.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(f.readAll());
        }
        return all;
    }

private:
    QStringList files() const
    {
        return QDir(platform::Paths::dataDir()).entryList({m_base + QLatin1Char('*')}, QDir::Files);
    }
    void remove() const
    {
        QDir dir(platform::Paths::dataDir());
        for (const QString& name : files())
            dir.remove(name);
    }

    QString m_base;
};

} // namespace testsupport
