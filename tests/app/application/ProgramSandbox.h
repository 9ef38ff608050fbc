// The Velmora program started as real processes, each test in a sandbox of its own
// (home, XDG folders, runtime folder, offscreen platform), so tests running in
// parallel never meet as instances of each other. This process looks into the same
// folders (its XDG_RUNTIME_DIR is the sandbox's), so it finds the program's
// receivers and windows.
#pragma once

#include "support/TestHelpers.h"

#include "app/application/InstanceChecker.h"
#include "platform/LocalChannel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace apptest {

class ProgramSandbox : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QDir root(m_dir.path());
        for (const char* sub : {"home", "cache", "data", "config", "run"})
            ASSERT_TRUE(root.mkpath(QLatin1String(sub)));
        ::chmod(QFile::encodeName(root.filePath(QStringLiteral("run"))).constData(), 0700);
        m_env = QProcessEnvironment::systemEnvironment();
        m_env.insert(QStringLiteral("HOME"), root.filePath(QStringLiteral("home")));
        m_env.insert(QStringLiteral("XDG_CACHE_HOME"), root.filePath(QStringLiteral("cache")));
        m_env.insert(QStringLiteral("XDG_DATA_HOME"), root.filePath(QStringLiteral("data")));
        m_env.insert(QStringLiteral("XDG_CONFIG_HOME"), root.filePath(QStringLiteral("config")));
        m_env.insert(QStringLiteral("XDG_RUNTIME_DIR"), root.filePath(QStringLiteral("run")));
        m_env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        m_env.remove(QStringLiteral("DISPLAY"));
        m_env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        // No update server is asked.
        m_env.insert(QStringLiteral("VELMORA_UPDATE_HOST"), QStringLiteral("127.0.0.1:9"));
        // This process looks into the same runtime folder for the receivers.
        m_runtime = std::make_unique<testsupport::ScopedEnvVar>("XDG_RUNTIME_DIR", root.filePath(QStringLiteral("run")).toUtf8());
        m_cache = std::make_unique<testsupport::ScopedEnvVar>("XDG_CACHE_HOME", root.filePath(QStringLiteral("cache")).toUtf8());
    }
    void TearDown() override
    {
        for (auto& process : m_processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(20000);
            }
        }
        m_cache.reset();
        m_runtime.reset();
        // The sandbox goes with the test program: a failed test shows the program's
        // session log in its output.
        if (HasFailure())
            std::printf("---- the program's session log ----\n%s---- end of the session log ----\n", log().constData());
    }

    // Starts the program; its standard error is kept (stderrOf) when asked, else
    // forwarded to this process's.
    QProcess* start(const QStringList& arguments, bool keepStderr = false)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(m_env);
        process->setProcessChannelMode(keepStderr ? QProcess::SeparateChannels : QProcess::ForwardedErrorChannel);
        process->start(testsupport::argvDumpProgram().replace(QStringLiteral("ArgvDump"), QStringLiteral("Velmora")),
                       arguments);
        EXPECT_TRUE(process->waitForStarted(60000));
        m_processes.push_back(std::move(process));
        return m_processes.back().get();
    }
    static bool listening()
    {
        return platform::LocalChannel::hasReceiver(QLatin1String(CInstanceChecker::Name));
    }
    QString path(const QString& below) const { return QDir(m_dir.path()).filePath(below); }
    QByteArray log() const
    {
        QByteArray all;
        const QDir dir(path(QStringLiteral("data/Velmora")));
        for (const QString& name : dir.entryList({QStringLiteral("VelmoraSessionLog*")}, QDir::Files)) {
            QFile file(dir.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }
    // Waits for the program to end (a deadline no load reaches); false when it runs on.
    static bool ends(QProcess* process, int& exitCode)
    {
        if (process->state() != QProcess::NotRunning && !process->waitForFinished(60000))
            return false;
        exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
        return true;
    }

    QTemporaryDir m_dir;
    QProcessEnvironment m_env;
    std::unique_ptr<testsupport::ScopedEnvVar> m_runtime;
    std::unique_ptr<testsupport::ScopedEnvVar> m_cache;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

} // namespace apptest
