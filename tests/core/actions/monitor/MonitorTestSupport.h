#pragma once

// Shared pieces of the opened-file monitor tests.
#include "core/actions/TvnFileMonitor.h"
#include "core/foundation/TvnNode.h"
#include "support/TestHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace monitortest {

// No process has this id (above the kernel's largest pid_max).
constexpr qint64 GonePid = 2147483647;

inline std::unique_ptr<CTvnNode> makeNode(int deviceType, const QString& nodeName, const QString& login)
{
    return std::make_unique<CTvnNode>(1, deviceType, QStringLiteral("https://host"), nodeName, login,
                                      QStringLiteral("p"), QStringLiteral("/"), QStringLiteral("/Sync/"),
                                      nodeName, 0, 4, 48, 48, 0, 0, 0, 0);
}

inline QString fileHolderProgram()
{
    const QString bin = qEnvironmentVariable("VELMORA_TEST_BIN", QCoreApplication::applicationDirPath());
    return bin + "/FileHolder";
}

// A file whose times lie in the past, so any later write changes its mtime even on
// file systems with coarse timestamps.
inline void writeOldFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
    file.close();
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);
}

// Sets the file's mtime to now (a program saving it).
inline void touchNow(const QString& path)
{
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), nullptr, 0), 0);
}

// A FileHolder run: the file it holds and the folder its markers go to.
class Holder {
public:
    explicit Holder(const QString& file, bool handoff = false) : m_file(file)
    {
        QStringList args{file, m_control.path()};
        if (handoff)
            args << QStringLiteral("handoff");
        m_started = platform::Processes::spawn(fileHolderProgram(), args, &m_pid);
    }
    bool started() const { return m_started && m_pid > 0; }
    qint64 pid() const { return m_pid; }
    void send(const char* marker)
    {
        QFile file(m_control.filePath(QString::fromLatin1(marker)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    bool reached(const char* marker)
    {
        const QString path = m_control.filePath(QString::fromLatin1(marker));
        return testsupport::eventually([&] { return QFileInfo::exists(path); }, std::chrono::seconds(60));
    }
    qint64 handedPid()
    {
        QFile file(m_control.filePath(QStringLiteral("handed")));
        return file.open(QIODevice::ReadOnly) ? file.readAll().toLongLong() : 0;
    }

private:
    QString m_file;
    QTemporaryDir m_control;
    qint64 m_pid = 0;
    bool m_started = false;
};

} // namespace monitortest
