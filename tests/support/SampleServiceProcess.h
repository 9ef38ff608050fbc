#pragma once

// The standalone fake service with its sample content as a second process, its
// settings put into this process's environment (so the back ends, and programs this
// process starts, reach it), and the seeding program that stores the sample nodes
// in this process's XDG folders.

#include "core/foundation/SQLiteCom.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <chrono>
#include <map>
#include <utility>
#include <vector>

namespace testsupport {

class SampleServiceProcess {
public:
    static QString bin(const QString& name) { return qEnvironmentVariable("VELMORA_TEST_BIN") + QLatin1Char('/') + name; }

    // Starts the service in `service`, to write its settings to `envFile` once it
    // listens; false when the program does not start.
    static bool launch(QProcess& service, const QString& envFile)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The fake's OpenSSL state outlives its exit; the leak check is for the program under test.
        environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
        service.setProcessEnvironment(environment);
        service.start(bin(QStringLiteral("VelmoraFakeService")),
                      {QStringLiteral("--sample"), QStringLiteral("--env-file"), envFile});
        return service.waitForStarted();
    }

    // Starts the service and takes over its settings; false with `error` set when it
    // does not come up.
    bool start(QString& error)
    {
        if (!m_folder.isValid()) {
            error = QStringLiteral("no temporary folder");
            return false;
        }
        const QString envFile = m_folder.filePath(QStringLiteral("fake.env"));
        if (!launch(m_service, envFile)) {
            error = QStringLiteral("build the VelmoraFakeService target");
            return false;
        }
        // The environment file is the service's sign that it listens; a busy machine
        // (sanitizer builds beside other work) may take long to write it.
        const QDeadlineTimer ready(std::chrono::minutes(2));
        while (!QFile::exists(envFile) && m_service.state() == QProcess::Running && !ready.hasExpired())
            QThread::msleep(50);
        QFile file(envFile);
        if (!file.open(QIODevice::ReadOnly)) {
            error = QString::fromLocal8Bit(m_service.readAllStandardError());
            return false;
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            const qsizetype equals = line.indexOf('=');
            if (equals <= 0)
                continue;
            const QByteArray name = line.left(equals);
            m_saved.emplace_back(name, qgetenv(name.constData()));
            qputenv(name.constData(), line.mid(equals + 1));
            m_settings[name] = line.mid(equals + 1);
        }
        return true;
    }

    // Restores the environment and stops the service; false when it did not end well.
    bool stop()
    {
        CSQLiteCom::ReleaseInstance();
        for (const auto& [name, value] : m_saved) {
            if (value.isNull())
                qunsetenv(name.constData());
            else
                qputenv(name.constData(), value);
        }
        m_saved.clear();
        m_service.terminate();
        return m_service.waitForFinished() && m_service.exitCode() == 0;
    }
    QByteArray errorOutput() { return m_service.readAllStandardError(); }

    // Runs the seeding program in this process's XDG folders; its exit code.
    int seed(const QStringList& extra = {})
    {
        // The program holds the database while it writes.
        CSQLiteCom::ReleaseInstance();
        QProcess seeder;
        seeder.start(bin(QStringLiteral("VelmoraSeedNodes")),
                     QStringList{QStringLiteral("https://") + QString::fromUtf8(m_settings["VELMORA_DISK_API_HOST"])} + extra);
        if (!seeder.waitForFinished(60000))
            return -1;
        m_seederOutput = seeder.readAllStandardError();
        return seeder.exitStatus() == QProcess::NormalExit ? seeder.exitCode() : -1;
    }
    const QByteArray& seederOutput() const { return m_seederOutput; }
    std::map<QByteArray, QByteArray>& settings() { return m_settings; }
    QTemporaryDir& folder() { return m_folder; }

private:
    QTemporaryDir m_folder;
    QProcess m_service;
    std::map<QByteArray, QByteArray> m_settings;
    std::vector<std::pair<QByteArray, QByteArray>> m_saved;
    QByteArray m_seederOutput;
};

} // namespace testsupport
