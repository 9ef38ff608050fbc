// The updater's record, note and leftovers as the main program meets them: after
// a restore of the data folder from the updater's copy, at a start beside a
// running updater, after a refused release, and in the box that tells the outcome.
#include "UpdateTestSupport.h"

#include "app/application/DlgUpdater.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/res/CoreStrings.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"
#include "support/SessionLog.h"
#include "support/TestHelpers.h"
#include "updater/FolderCopy.h"
#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using testsupport::readFileOrEmpty;
using testsupport::writeFile;
using Sig = testsupport::FakeUpdateServer::Signature;

namespace {

// A process id that is gone.
QString GonePid()
{
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    EXPECT_TRUE(ended.waitForStarted(60000));
    const QString pid = QString::number(ended.processId());
    EXPECT_TRUE(ended.waitForFinished(60000));
    return pid;
}

} // namespace

// The data folder copied while an update runs (its record there, and with an
// older updater's copy its note too), then restored by a start that finds no
// database: the ended update is not told again, and the log this start writes
// keeps its lines.
TEST(UpdateRecord, AnUpdateIsNotToldAgainAfterTheDataFolderIsRestoredFromItsCopy)
{
    const QString data = platform::Paths::dataDir();
    const QString temp = platform::Paths::tempDir();
    const QString copy = temp + QLatin1Char('/') + QLatin1String(install::kBackupFolder);
    const QString record = data + QLatin1Char('/') + QLatin1String(install::kUpdateRecord);
    const QString note = data + QLatin1Char('/') + QLatin1String(install::kUpdateNotInstalledNote);
    QTemporaryDir opt;
    ASSERT_TRUE(writeFile(opt.filePath(QStringLiteral("2.0/VelmoraVersion.ini")), "[VersionInfo]\nCurrentVersion=2.0\n"));
    ASSERT_TRUE(QFile::link(QStringLiteral("2.0"), opt.filePath(QStringLiteral("current"))));

    for (const bool olderUpdatersCopy : {false, true}) {
        SCOPED_TRACE(olderUpdatersCopy ? "a copy holding the record and note" : "the updater's copy");
        testsupport::ScopedSessionLog log(QStringLiteral("VelmoraRestoreLog"));
        CSQLiteCom::ReleaseInstance();
        ASSERT_NE(CSQLiteCom::GetInstance(), nullptr);
        CSQLiteCom::ReleaseInstance();
        // The update under way: the program left its record, which the updater holds.
        ASSERT_TRUE(writeFile(record, "[Update]\nRelease=2.0\n"));
        const int updater = ::open(QFile::encodeName(record).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(updater, 0);
        ASSERT_EQ(::flock(updater, LOCK_EX), 0);
        CFWLog::Log(CFWLog::INFO, QStringLiteral("logged before the copy"));
        const platform::FileDescriptor copyFolder(
            ::open(QFile::encodeName(QFileInfo(copy).path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(CopyFolderContents(copyFolder.get(), QFileInfo(copy).fileName(), data));
        EXPECT_FALSE(QFileInfo::exists(copy + QLatin1Char('/') + QLatin1String(install::kUpdateRecord)));
        if (olderUpdatersCopy) {
            ASSERT_TRUE(writeFile(copy + QLatin1Char('/') + QLatin1String(install::kUpdateRecord), "[Update]\nRelease=2.0\n"));
            ASSERT_TRUE(writeFile(copy + QLatin1Char('/') + QLatin1String(install::kUpdateNotInstalledNote),
                                  "the updater was ended by signal 15 (Terminated)"));
        }
        // The update ended.
        ASSERT_TRUE(QFile::remove(record));
        ::close(updater);

        // A later start finds no database and restores the data folder from the copy.
        CFWLog::Log(CFWLog::INFO, QStringLiteral("logged after the copy"));
        ASSERT_TRUE(QFile::remove(data + QLatin1Char('/') + QLatin1String(CSQLiteCom::DB_FILE_NAME)));
        ASSERT_NE(CSQLiteCom::GetInstance(), nullptr);
        CSQLiteCom::ReleaseInstance();
        EXPECT_FALSE(QFileInfo::exists(copy)); // restored from
        EXPECT_FALSE(QFileInfo::exists(record));
        EXPECT_FALSE(QFileInfo::exists(note));
        EXPECT_FALSE(CFWUpdater::TakeUpdateOutcome(data, temp, opt.path()));
        CFWLog::Log(CFWLog::INFO, QStringLiteral("logged after the restore"));
        const QString text = log.text();
        for (const char* line : {"logged before the copy", "logged after the copy", "logged after the restore"})
            EXPECT_TRUE(text.contains(QLatin1String(line))) << line << "\n" << text.toStdString();
    }
}

// A start removes the unpacked packages of updaters that are gone, whether or not
// an update record is left, and leaves those still in use: one named by a running
// updater (its id and start time), one whose lock is held (by the installer of an
// older updater that was killed), and one a setup still runs from. A name whose
// updater's id another process has now (without a start time, or with another)
// names no updater of it.
TEST(UpdateRecord, AStartLeavesTheUnpackedPackageOfARunningUpdater)
{
    const QString gone = GonePid();
    const QString alive = QString::number(QCoreApplication::applicationPid());
    const std::optional<unsigned long long> aliveStarted = install::StartOf(pid_t(QCoreApplication::applicationPid()));
    ASSERT_TRUE(aliveStarted);
    struct Case {
        QString name;
        bool locked;
        bool setupRuns;
        bool kept;
    };
    const Case cases[] = {
        {QStringLiteral("VelmoraPackage.%1-%2-a1b2c3").arg(alive).arg(*aliveStarted), false, false, true},
        {QStringLiteral("VelmoraPackage.%1-d4e5f6").arg(gone), true, false, true},
        {QStringLiteral("VelmoraPackage.%1-1-g7h8i9").arg(gone), false, true, true},
        {QStringLiteral("VelmoraPackage.%1-g7h8i9").arg(gone), false, false, false},
        {QStringLiteral("VelmoraPackage.j0k1l2"), false, false, false},
        {QStringLiteral("VelmoraPackage.%1-m3n4o5").arg(alive), false, false, false},
        {QStringLiteral("VelmoraPackage.%1-%2-p6q7r8").arg(alive).arg(*aliveStarted + 1), false, false, false},
    };
    for (const bool withRecord : {true, false}) {
        SCOPED_TRACE(withRecord ? "a record left" : "no record");
        QTemporaryDir root;
        const QString data = root.filePath(QStringLiteral("data"));
        const QString temp = root.filePath(QStringLiteral("tmp"));
        ASSERT_TRUE(QDir().mkpath(data));
        // A record no updater holds, as the start finds it after an update that ended.
        if (withRecord) {
            ASSERT_TRUE(writeFile(data + QStringLiteral("/VelmoraUpdateRecord.ini"), "[Update]\nRelease=2.0\n"));
        }
        std::vector<int> holders;
        std::vector<std::unique_ptr<QProcess>> setups;
        for (const Case& c : cases) {
            const QString folder = temp + QLatin1Char('/') + c.name;
            ASSERT_TRUE(writeFile(folder + QStringLiteral("/VelmoraInstaller"), "x"));
            if (c.locked) {
                holders.push_back(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                ASSERT_EQ(::flock(holders.back(), LOCK_EX), 0);
            }
            if (c.setupRuns) {
                ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), folder + QStringLiteral("/setupX64")));
                setups.push_back(std::make_unique<QProcess>());
                setups.back()->start(folder + QStringLiteral("/setupX64"), {QStringLiteral("600")});
                ASSERT_TRUE(setups.back()->waitForStarted(60000));
            }
        }
        EXPECT_EQ(CFWUpdater::TakeUpdateOutcome(data, temp, root.filePath(QStringLiteral("opt"))).has_value(), withRecord);
        for (const Case& c : cases)
            EXPECT_EQ(QFileInfo::exists(temp + QLatin1Char('/') + c.name + QStringLiteral("/VelmoraInstaller")), c.kept)
                << c.name.toStdString();
        for (const int holder : holders)
            ::close(holder);
        for (const std::unique_ptr<QProcess>& setup : setups) {
            setup->kill();
            setup->waitForFinished(60000);
        }
    }
}

// A release the program refuses goes whole, and nothing else goes: the package
// and the updater the release named, each with its signature, by their full
// paths; nothing of them stays in the temporary folder. With no updater named (the
// common case) there is no updater's path, and no file of the program's working
// folder goes, a ".sig" of the user's there included, whatever the refusal.
TEST(UpdateRecord, ARefusedReleaseGoesWholeAndNothingElse)
{
    using Refusal = CFWUpdater::Refusal;
    struct Case {
        const char* name;
        const char* offered;
        const char* package; // the release the package holds, the offered one when empty; null: no package at all
        Sig installer;
        Sig updater;
        Refusal refusal;
    };
    const Case cases[] = {
        {"package not signed", "2.0.0", "", Sig::Tampered, Sig::Valid, Refusal::Signature},
        {"updater not signed", "2.0.0", "", Sig::Valid, Sig::Tampered, Refusal::Signature},
        {"another release than offered", "2.0.0", "3.0.0", Sig::Valid, Sig::Valid, Refusal::Version},
        {"older", "1.0.0-rc1", "", Sig::Valid, Sig::Valid, Refusal::Older},
        {"not to be ordered", "v0.9.0", "", Sig::Valid, Sig::Valid, Refusal::Unordered},
        {"damaged", "2.0.0", nullptr, Sig::Valid, Sig::Valid, Refusal::Damaged},
    };
    QTemporaryDir working;
    const testsupport::ScopedWorkingFolder inWorking(working.path());
    ASSERT_TRUE(inWorking.valid());
    for (const Case& c : cases) {
        for (const bool withUpdater : {true, false}) {
            if (!withUpdater && c.updater != Sig::Valid)
                continue;
            SCOPED_TRACE(std::string(c.name) + (withUpdater ? ", with its updater" : ""));
            platform::ScopedSpawner spawner([](const QString&, const QStringList&, qint64*) { return true; });
            ASSERT_TRUE(writeFile(working.filePath(QStringLiteral(".sig")), "the user's"));
            updatetest::UpdateSandbox box;
            // The updater beside the program, which a release that names none uses.
            ASSERT_TRUE(testsupport::writeExecutable(QDir(box.programDir).filePath(QStringLiteral("VelmoraUpdater")),
                                                     "#!/bin/sh\n"));
            if (c.package) {
                box.offerRelease(QStringLiteral("1.0.0"), QString::fromLatin1(c.offered), withUpdater, c.installer,
                                 c.updater, {}, QString::fromLatin1(c.package));
            } else {
                box.update.addProgram("/release/VelmoraInstaller", "no package at all", c.installer);
                if (withUpdater)
                    box.update.addProgram("/release/VelmoraUpdater", QByteArray(30000, 'U'), c.updater);
                box.offerProfile(box.update.url(QStringLiteral("/release/VelmoraInstaller")),
                                 withUpdater ? box.update.url(QStringLiteral("/release/VelmoraUpdater")) : QString(),
                                 QStringLiteral("1.0.0"), QString::fromLatin1(c.offered));
            }
            auto updater = box.makeUpdater();
            ASSERT_TRUE(updater->CheckNewerVersion());
            ASSERT_TRUE(updater->DownloadNewerVersion());
            ASSERT_EQ(QFileInfo::exists(updater->GetUpdaterPath()), withUpdater);
            EXPECT_FALSE(updater->InstallNewerVersion());
            EXPECT_EQ(updater->GetRefusal(), c.refusal);
            EXPECT_EQ(box.tempFiles(), QStringList{CFWUpdater::DownloadedProfileName()});
            EXPECT_EQ(readFileOrEmpty(working.filePath(QStringLiteral(".sig"))), QByteArray("the user's"));
        }
    }
}

// The mark the updater gives the installed version it starts again is taken at
// the start whatever there is to tell, so nothing the program starts inherits it.
TEST(UpdateRecord, TheMarkOfAStartByTheUpdaterIsTakenAtTheStart)
{
    for (const bool note : {true, false}) {
        for (const bool marked : {true, false}) {
            SCOPED_TRACE(std::string(note ? "a note" : "no note") + (marked ? ", marked" : ""));
            QTemporaryDir root;
            if (note) {
                ASSERT_TRUE(writeFile(root.filePath(QLatin1String(install::kUpdateNotInstalledNote)), "a reason"));
            }
            testsupport::ScopedEnvVar mark(install::kStartedAgainVariable,
                                           marked ? std::optional<QByteArray>("1") : std::nullopt);
            const std::optional<CFWUpdater::UpdateOutcome> outcome =
                CFWUpdater::TakeUpdateOutcome(root.path(), root.filePath(QStringLiteral("tmp")), root.filePath(QStringLiteral("opt")));
            EXPECT_FALSE(qEnvironmentVariableIsSet(install::kStartedAgainVariable));
            ASSERT_EQ(outcome.has_value(), note);
            if (outcome) {
                EXPECT_EQ(outcome->startedAgain, marked);
            }
        }
    }
}

// The box that tells at a start what became of the last update: "installed" is
// information, "not installed" a warning, which says this version was started
// again only when the updater started it; the program's own reason, when the
// updater gave none, comes from the string table in the user's language.
TEST(UpdateRecord, TheOutcomeBoxWarnsOfAnUpdateNotInstalledInTheUsersLanguage)
{
    using Kind = CDlgUpdater::MessageKind;
    struct Case {
        const char* name;
        QLocale::Language language;
        CFWUpdater::UpdateOutcome outcome;
        QString text;
        Kind kind;
    };
    const QString stopped = QStringLiteral("the updater was ended by signal 15 (Terminated)");
    const Case cases[] = {
        {"installed", QLocale::English, {true, QStringLiteral("2.0"), {}},
         QStringLiteral("The update of Velmora to version 2.0 was installed."), Kind::Information},
        {"the updater's reason", QLocale::English,
         {false, QStringLiteral("2.0"), QStringLiteral("the installer ended with code 3"), true},
         QStringLiteral("The update of Velmora was not installed, and this version was started again.\n"
                        "Reason: the installer ended with code 3"),
         Kind::Warning},
        {"no reason given", QLocale::English, {false, QStringLiteral("2.0"), {}, true},
         QStringLiteral("The update of Velmora was not installed, and this version was started again.\n"
                        "Reason: the updater ended before the update was installed"),
         Kind::Warning},
        {"no reason given, Japanese", QLocale::Japanese, {false, QStringLiteral("2.0"), {}, true},
         QStringLiteral("Velmora の更新はインストールされませんでした。このバージョンを再び起動しました。\n"
                        "理由: アップデーターは更新をインストールする前に終了しました"),
         Kind::Warning},
        {"no reason given, Chinese", QLocale::Chinese, {false, QStringLiteral("2.0"), {}, true},
         QStringLiteral("Velmora 的更新未安装，已重新启动此版本。\n原因：更新程序在安装更新之前已结束"), Kind::Warning},
        // The updater started nothing (the program still ran, or it was killed):
        // this is the user's own start.
        {"nothing started again", QLocale::English, {false, QStringLiteral("2.0"), stopped},
         QStringLiteral("The update of Velmora was not installed.\nReason: ") + stopped, Kind::Warning},
        {"nothing started again, Japanese", QLocale::Japanese, {false, QStringLiteral("2.0"), stopped},
         QStringLiteral("Velmora の更新はインストールされませんでした。\n理由: ") + stopped, Kind::Warning},
        {"nothing started again, Chinese", QLocale::Chinese, {false, QStringLiteral("2.0"), stopped},
         QStringLiteral("Velmora 的更新未安装。\n原因：") + stopped, Kind::Warning},
    };
    for (const Case& c : cases) {
        CoreStrings::setLocale(QLocale(c.language));
        const CDlgUpdater::OutcomeMessage message = CDlgUpdater::OutcomeMessageOf(c.outcome);
        CoreStrings::resetLocale();
        EXPECT_EQ(message.text, c.text) << c.name;
        EXPECT_EQ(message.kind, c.kind) << c.name;
    }
    // The log keeps its English reason whatever the language.
    CoreStrings::setLocale(QLocale(QLocale::Japanese));
    EXPECT_EQ(CDlgUpdater::NotInstalledReason({false, {}, {}}, QLocale(QLocale::English)),
              QStringLiteral("the updater ended before the update was installed"));
    CoreStrings::resetLocale();
}
