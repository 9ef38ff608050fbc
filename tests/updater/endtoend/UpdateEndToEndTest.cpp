// The whole update run to its end: see UpdateEndToEnd.h.
#include "UpdateEndToEnd.h"

namespace {

TEST_F(UpdateEndToEnd, TheInstallTreeHoldsEveryProgramLibraryAndDataFile)
{
    for (const char* file : {"Velmora", "VelmoraUpdater", "VelmoraInstaller", "setupX64"})
        EXPECT_TRUE(QFileInfo(s->tree + "/" + file).isExecutable()) << file;
    for (const char* file : {"libVelmoraCore.so", "VelmoraVersion.ini", "share/icons/velmora.svg"})
        EXPECT_TRUE(QFileInfo(s->tree + "/" + file).isFile()) << file;
    // The setup installed it: the menu entry names the current version's program.
    const QByteArray entry = readFileOrEmpty(platform::Paths::homeDir() + "/.local/share/applications/net.velmora.Velmora.desktop");
    EXPECT_TRUE(entry.contains("Exec=\"" + QFile::encodeName(installRoot()) + "/current/Velmora\"")) << entry.constData();
}

// The programs an update downloads and runs (the updater, the bootstrap and the
// setup) find no library by the name of the folder they run from: no $ORIGIN (nor
// any run path) in their dynamic section; the main program finds the core library
// beside it.
TEST_F(UpdateEndToEnd, TheDownloadedProgramsLoadNoLibraryByTheirFoldersName)
{
    const auto runPaths = [](const QString& program) {
        QProcess readelf;
        readelf.start(QStringLiteral("readelf"), {QStringLiteral("--dynamic"), QStringLiteral("--wide"), program});
        EXPECT_TRUE(readelf.waitForFinished(60000)) << program.toStdString();
        QStringList found;
        for (const QString& line : QString::fromLocal8Bit(readelf.readAllStandardOutput()).split('\n'))
            if (line.contains(QStringLiteral("(RUNPATH)")) || line.contains(QStringLiteral("(RPATH)")))
                found << line.section('[', 1).section(']', 0, 0);
        EXPECT_EQ(readelf.exitCode(), 0) << program.toStdString();
        return found;
    };
    for (const char* program : {"VelmoraUpdater", "VelmoraInstaller", "setupX64"})
        EXPECT_EQ(runPaths(s->tree + "/" + program), QStringList()) << program;
    EXPECT_EQ(runPaths(s->tree + "/Velmora"), QStringList{QStringLiteral("$ORIGIN")});
}

TEST_F(UpdateEndToEnd, TheRunningProgramFindsDownloadsAndInstallsTheNewVersion)
{
    const QString oldCurrent = current();
    writeFile(platform::Paths::dataDir() + "/marker", "the user's data");
    // An installed program's data folder holds its database: the restarted program
    // opens it and leaves the copy set aside by the updater where this test reads it
    // (with no database it would restore from that copy and remove it at once).
    writeFile(platform::Paths::dataDir() + "/" + CSQLiteCom::DB_FILE_NAME, QByteArray());
    QProcess victim, otherInstallation;
    startVictim(victim);
    startVictim(otherInstallation, true);

    // The running program: its update check, as the installed program runs it.
    CFWUpdater updater;
    updater.SetProgramFolder(installRoot() + "/current");
    ASSERT_TRUE(updater.CheckNewerVersion());
    ASSERT_TRUE(updater.DownloadNewerVersion());
    QString program;
    QStringList arguments;
    {
        platform::ScopedSpawner spawner([&](const QString& p, const QStringList& a, qint64*) {
            program = p;
            arguments = a;
            return true;
        });
        ASSERT_TRUE(updater.InstallNewerVersion());
    }
    EXPECT_EQ(program, installRoot() + "/current/VelmoraUpdater");
    EXPECT_EQ(arguments, (QStringList{"/install", updater.GetInstallerPath(), "/backupdir",
                                      platform::Paths::dataDir() + "/"}));

    // The updater, started with that argument list, waited for here.
    QString output;
    EXPECT_EQ(runToEnd(program, arguments, &output), 0) << output.toStdString();
    EXPECT_EQ(current(), s->newVersion);
    EXPECT_TRUE(QFileInfo(installRoot() + "/" + oldCurrent).isDir()); // the way back stays
    EXPECT_EQ(versionOf(installRoot() + "/current"), s->newVersion);
    EXPECT_EQ(readFileOrEmpty(platform::Paths::tempDir() + "/VelmoraBackup/marker"), QByteArray("the user's data"));
    EXPECT_TRUE(QDir(platform::Paths::tempDir()).entryList({"VelmoraPackage.*"}, QDir::Dirs).isEmpty());
    // The process of the system was ended; the other installation's runs on.
    ASSERT_TRUE(victim.waitForFinished(60000));
    EXPECT_EQ(victim.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(otherInstallation.state(), QProcess::Running);
    otherInstallation.kill();
    otherInstallation.waitForFinished();

    // The main program was started again from the new version: it became this
    // program's child when the updater ended.
    const pid_t restarted = waitForChildRunning(installRoot() + "/" + s->newVersion + "/Velmora");
    ASSERT_NE(restarted, 0) << output.toStdString();
    // It reports its version: its update check compares it with the server's.
    const QString said = QStringLiteral("this version \"%1\", the server's \"%1\"").arg(s->newVersion);
    EXPECT_TRUE(waitForLog(said.toUtf8())) << sessionLogs().right(3000).constData();
    // Nothing went wrong: there is nothing to tell.
    EXPECT_FALSE(QFileInfo::exists(notePath()));
    endChild(restarted);
}

TEST_F(UpdateEndToEnd, APackageSignedByAnotherKeyChangesNothing)
{
    const QString before = current();
    const QString package = s->root.filePath("other/Velmora.tar.gz");
    QDir().mkpath(QFileInfo(package).absolutePath());
    QFile::remove(package);
    ASSERT_TRUE(QFile::copy(s->package, package));
    writeFile(package + ".sig", TestSigningKey().sign(readFileOrEmpty(package)));
    QProcess victim;
    startVictim(victim);

    QString output;
    EXPECT_EQ(runToEnd(installRoot() + "/current/VelmoraUpdater", {"/install", package}, &output),
              install::kInstallFailure)
        << output.toStdString();
    EXPECT_EQ(current(), before);
    EXPECT_TRUE(output.contains("signature does not check out")) << output.toStdString();
    // Nothing was ended.
    EXPECT_EQ(victim.state(), QProcess::Running);
    victim.kill();
    victim.waitForFinished();
    expectStartedAgainAndTold(before, "signature does not check out", output);
}

// An older release, genuine and signed, is never put back over a newer one.
TEST_F(UpdateEndToEnd, AnOlderSignedReleaseIsRefusedAndTheInstalledOneStays)
{
    const QString before = current();
    const QString older = "0." + s->oldVersion;
    const QString package = s->root.filePath("older/Velmora-" + older + ".tar.gz");
    QDir().mkpath(QFileInfo(package).absolutePath());
    const QByteArray profile = readFileOrEmpty(s->tree + "/VelmoraVersion.ini");
    QByteArray olderProfile = profile;
    olderProfile.replace("CurrentVersion=" + s->newVersion.toUtf8(), "CurrentVersion=" + older.toUtf8());
    ASSERT_TRUE(writeFile(s->tree + "/VelmoraVersion.ini", olderProfile));
    QString output;
    const bool packed = testsupport::makeUpdatePackage(s->tree, s->key, package, &output);
    ASSERT_TRUE(writeFile(s->tree + "/VelmoraVersion.ini", profile));
    ASSERT_TRUE(packed) << output.toStdString();
    QProcess victim;
    startVictim(victim);

    EXPECT_EQ(runToEnd(installRoot() + "/current/VelmoraUpdater",
                       {"/install", package, "/backupdir", platform::Paths::dataDir() + "/"}, &output),
              install::kInstallFailure)
        << output.toStdString();
    const QString refusal = QStringLiteral("release %1, older than the installed release %2").arg(older, s->oldVersion);
    EXPECT_TRUE(output.contains(refusal)) << output.toStdString();
    EXPECT_EQ(current(), before);
    EXPECT_EQ(versionOf(installRoot() + "/current"), versionOf(installRoot() + "/" + before));
    EXPECT_FALSE(QFileInfo::exists(installRoot() + "/" + older));
    EXPECT_EQ(victim.state(), QProcess::Running); // nothing was ended
    victim.kill();
    victim.waitForFinished();
    expectStartedAgainAndTold(before, refusal, output);
}

// An update that fails once the program has quit leaves the installed version: it
// is started again and tells the user once why the update was not installed.
TEST_F(UpdateEndToEnd, AFailedUpdateStartsTheInstalledVersionAgainWhichTellsWhy)
{
    for (const testsupport::FailedUpdate& c : testsupport::kFailedUpdates) {
        SCOPED_TRACE(c.name);
        const QString before = current();
        const QString folder = s->root.filePath(QStringLiteral("failing-%1").arg(int(c.fault)));
        const QString package = folder + "/Velmora-" + s->newVersion + ".tar.gz";
        QString output;
        if (c.fault == testsupport::UpdateFault::SetupFails) {
            // The real bootstrap runs a setup program that finds the disk full.
            ASSERT_TRUE(testsupport::writeMinimalTree(folder + "/tree", "#!/bin/sh\n", s->newVersion));
            QFile::remove(folder + "/tree/VelmoraInstaller");
            ASSERT_TRUE(QFile::copy(s->tree + "/VelmoraInstaller", folder + "/tree/VelmoraInstaller"));
            ASSERT_TRUE(testsupport::writeExecutable(folder + "/tree/setupX64",
                                                     "#!/bin/sh\n" + QByteArray(testsupport::kFullDiskSetupScript)));
            ASSERT_TRUE(testsupport::makeUpdatePackage(folder + "/tree", s->key, package, &output)) << output.toStdString();
        } else {
            QDir().mkpath(folder);
            ASSERT_TRUE(testsupport::cutPackage(s->package, s->key, package));
        }

        EXPECT_EQ(runToEnd(installRoot() + "/current/VelmoraUpdater",
                           {"/install", package, "/backupdir", platform::Paths::dataDir() + "/"}, &output),
                  install::kInstallFailure)
            << output.toStdString();
        EXPECT_TRUE(output.contains(c.reason)) << output.toStdString();
        EXPECT_EQ(current(), before);
        EXPECT_EQ(versionOf(installRoot() + "/current"), versionOf(installRoot() + "/" + before));
        expectStartedAgainAndTold(before, c.reason, output);
        clearSessionLogs();
    }
}

} // namespace
