#pragma once

// The real updater program, started as the main program starts it, over an
// installed release 1.0 in a home of its own.
#include "support/FakeUpdateServer.h"
#include "support/UpdatePackage.h"
#include "updater/shared/InstallLayout.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace updatertest {

using testsupport::readFileOrEmpty;
using testsupport::writeFile;

// Waits (bounds for a busy machine) until `condition` holds.
template <typename Condition>
bool waitUntil(Condition condition, int milliseconds = 120000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

inline bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// How the updater under test is started.
struct How {
    // The release's own updater, downloaded by the program beside the package with
    // its signature, runs; else the one of the build.
    bool downloadedUpdater = false;
    // The package is cut in half (and signed as it is): it does not unpack.
    bool cutPackage = false;
};

// The updater started as the main program starts it, over an installed release
// 1.0 in a home of its own, on a package (in the private temporary folder, where
// the program downloads it) whose installer runs a given script.
class UpdaterUnderTest {
public:
    UpdaterUnderTest()
        : home(m_root.filePath("home")), data(home + "/.local/share/Velmora"), temp(home + "/.cache/Velmora/tmp"),
          installed(home + "/.local/opt/Velmora/1.0"), package(temp + "/Velmora-2.0.tar.gz"),
          record(data + "/VelmoraUpdateRecord.ini"), downloadedUpdater(temp + "/VelmoraUpdater")
    {
    }

    QString path(const QString& relative) const { return m_root.filePath(relative); }

    // Starts the updater on a package whose installer runs `installer` (a shell
    // script body).
    ::testing::AssertionResult start(const QByteArray& installer, How how = {})
    {
        if (!QDir().mkpath(data) || !QDir().mkpath(temp) ||
            !QFile::setPermissions(temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
            !QDir().mkpath(path("proc")) ||
            !writeFile(installed + "/VelmoraVersion.ini", "[VersionInfo]\nCurrentVersion=1.0\n") ||
            !testsupport::writeExecutable(installed + "/Velmora", "#!/bin/sh\necho \"started, again: $" +
                                                                      QByteArray(install::kStartedAgainVariable) + "\" > '" +
                                                                      QFile::encodeName(path("restarted")) + "'\n") ||
            !QFile::link("1.0", home + "/.local/opt/Velmora/current"))
            return ::testing::AssertionFailure() << "the installation could not be laid out";
        if (!testsupport::writeMinimalTree(path("tree"), "#!/bin/sh\n" + installer))
            return ::testing::AssertionFailure() << "the package's tree could not be written";
        QString output;
        const QString made = how.cutPackage ? path("whole.tar.gz") : package;
        if (!testsupport::makeUpdatePackage(path("tree"), m_key, made, &output))
            return ::testing::AssertionFailure() << output.toStdString();
        if (how.cutPackage && !testsupport::cutPackage(made, m_key, package))
            return ::testing::AssertionFailure() << "the package could not be cut";
        if (!writeFile(record, "[Update]\nRelease=2.0\nPackage=" + QFile::encodeName(package) + "\n"))
            return ::testing::AssertionFailure() << "no update record";
        QString program = qEnvironmentVariable("VELMORA_TEST_BIN") + "/VelmoraUpdater";
        if (how.downloadedUpdater) {
            if (!QFile::copy(program, downloadedUpdater) ||
                !writeFile(downloadedUpdater + ".sig", "the release's signature of its updater"))
                return ::testing::AssertionFailure() << "the updater could not be put in the temporary folder";
            program = downloadedUpdater;
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_DATA_HOME", home + "/.local/share");
        environment.insert("XDG_CACHE_HOME", home + "/.cache");
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("VELMORA_RELEASE_PUBLIC_KEY", m_key.publicKeyBase64());
        environment.insert("VELMORA_UPDATER_PROC_ROOT", path("proc"));
        environment.insert("VELMORA_UPDATER_STEM", "VelmoraStopTest");
        updater.setProcessEnvironment(environment);
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(program, {"/install", package, "/backupdir", data + "/"});
        if (!updater.waitForStarted(60000))
            return ::testing::AssertionFailure() << "the updater did not start";
        return ::testing::AssertionSuccess();
    }

    // The process id the installer wrote to `file` (0 while it wrote none).
    qint64 pidIn(const QString& file) const { return readFileOrEmpty(path(file)).trimmed().toLongLong(); }

    // Once the updater has ended: it ended through its failure path, with `reason`
    // in its note, the installed version started again and nothing of the update
    // left behind.
    void expectItsFailurePath(const char* reason)
    {
        const QByteArray said = updater.readAll();
        EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit) << said.constData();
        EXPECT_EQ(updater.exitCode(), 67) << said.constData();
        EXPECT_EQ(readFileOrEmpty(data + "/VelmoraUpdateNotInstalled.txt"), QByteArray(reason)) << said.constData();
        // Started as the installed version started again, which it tells.
        EXPECT_TRUE(waitUntil([&] { return readFileOrEmpty(path("restarted")) == "started, again: 1\n"; }))
            << readFileOrEmpty(path("restarted")).constData();
        EXPECT_FALSE(QFileInfo::exists(record));
        EXPECT_FALSE(QFileInfo::exists(package));
        EXPECT_FALSE(QFileInfo::exists(package + ".sig"));
        EXPECT_EQ(QDir(temp).entryList({"VelmoraPackage.*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        EXPECT_EQ(QFile::symLinkTarget(home + "/.local/opt/Velmora/current"), installed);
    }

private:
    QTemporaryDir m_root;
    testsupport::TestSigningKey m_key;

public:
    const QString home, data, temp, installed, package, record, downloadedUpdater;
    QProcess updater;
};

} // namespace updatertest
