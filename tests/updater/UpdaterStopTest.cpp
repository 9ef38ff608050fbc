// The real updater program ended by a signal while its installer runs: a logout
// (SIGHUP), a shutdown or a user's kill (SIGTERM), a Ctrl-C (SIGINT).
#include "support/FakeUpdateServer.h"
#include "support/UpdatePackage.h"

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

namespace {

using testsupport::readFileOrEmpty;
using testsupport::writeFile;

// Waits (bounds for a busy machine) until `condition` holds.
template <typename Condition>
bool waitFor(Condition condition, int milliseconds = 120000)
{
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(20);
    }
    return true;
}

bool processGone(qint64 pid)
{
    return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

// A signal ends the updater through its failure path: what it started is ended
// too, the installed version is started again with the stop as the reason, the
// update record goes, and nothing of the update is left behind.
TEST(UpdaterProgram, AStopSignalEndsItThroughItsFailurePath)
{
    struct Case {
        int signal;
        const char* reason;
    };
    const Case cases[] = {
        {SIGTERM, "the updater was ended by signal 15 (Terminated)"},
        {SIGINT, "the updater was ended by signal 2 (Interrupt)"},
        {SIGHUP, "the updater was ended by signal 1 (Hangup)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        QTemporaryDir root;
        const QString home = root.filePath("home");
        const QString data = home + "/.local/share/Velmora";
        const QString temp = home + "/.cache/Velmora/tmp";
        const QString installed = home + "/.local/opt/Velmora/1.0";
        ASSERT_TRUE(QDir().mkpath(data));
        ASSERT_TRUE(QDir().mkpath(temp));
        ASSERT_TRUE(QFile::setPermissions(temp, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        ASSERT_TRUE(QDir().mkpath(root.filePath("proc")));
        ASSERT_TRUE(writeFile(installed + "/VelmoraVersion.ini", "[VersionInfo]\nCurrentVersion=1.0\n"));
        ASSERT_TRUE(testsupport::writeExecutable(installed + "/Velmora",
                                                 "#!/bin/sh\necho started > '" + QFile::encodeName(root.filePath("restarted")) + "'\n"));
        ASSERT_TRUE(QFile::link("1.0", home + "/.local/opt/Velmora/current"));

        // An installer that runs until it is ended, with a child of its own.
        testsupport::TestSigningKey key;
        const QByteArray installer = "sleep 600 &\necho $! > '" + QFile::encodeName(root.filePath("child")) +
                                     "'\nwait\n";
        ASSERT_TRUE(testsupport::writeMinimalTree(root.filePath("tree"), "#!/bin/sh\n" + installer));
        const QString package = temp + "/Velmora-2.0.tar.gz";
        QString output;
        ASSERT_TRUE(testsupport::makeUpdatePackage(root.filePath("tree"), key, package, &output)) << output.toStdString();
        const QString record = data + "/VelmoraUpdateRecord.ini";
        ASSERT_TRUE(writeFile(record, "[Update]\nRelease=2.0\nPackage=" + QFile::encodeName(package) + "\n"));

        QProcess updater;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", home);
        environment.insert("XDG_DATA_HOME", home + "/.local/share");
        environment.insert("XDG_CACHE_HOME", home + "/.cache");
        environment.insert("XDG_CONFIG_HOME", home + "/.config");
        environment.remove("XDG_RUNTIME_DIR");
        environment.insert("VELMORA_RELEASE_PUBLIC_KEY", key.publicKeyBase64());
        environment.insert("VELMORA_UPDATER_PROC_ROOT", root.filePath("proc"));
        environment.insert("VELMORA_UPDATER_STEM", "VelmoraStopTest");
        updater.setProcessEnvironment(environment);
        updater.setProcessChannelMode(QProcess::MergedChannels);
        updater.start(qEnvironmentVariable("VELMORA_TEST_BIN") + "/VelmoraUpdater",
                      {"/install", package, "/backupdir", data + "/"});
        ASSERT_TRUE(updater.waitForStarted(60000));
        ASSERT_TRUE(waitFor([&] { return !readFileOrEmpty(root.filePath("child")).trimmed().isEmpty(); }))
            << updater.readAll().constData();
        const qint64 child = readFileOrEmpty(root.filePath("child")).trimmed().toLongLong();

        ::kill(pid_t(updater.processId()), c.signal);
        ASSERT_TRUE(updater.waitForFinished(120000));
        const QByteArray said = updater.readAll();
        EXPECT_EQ(updater.exitStatus(), QProcess::NormalExit) << said.constData();
        EXPECT_EQ(updater.exitCode(), 67) << said.constData();
        EXPECT_TRUE(waitFor([&] { return processGone(child); }));
        EXPECT_EQ(readFileOrEmpty(data + "/VelmoraUpdateNotInstalled.txt"), QByteArray(c.reason)) << said.constData();
        EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(root.filePath("restarted")); }));
        EXPECT_FALSE(QFileInfo::exists(record));
        EXPECT_FALSE(QFileInfo::exists(package));
        EXPECT_FALSE(QFileInfo::exists(package + ".sig"));
        EXPECT_EQ(QDir(temp).entryList({"VelmoraPackage.*"}, QDir::AllEntries | QDir::Hidden), QStringList());
        EXPECT_EQ(QFile::symLinkTarget(home + "/.local/opt/Velmora/current"), installed);
    }
}

} // namespace
