#include "app/application/DlgUpdater.h"
#include "app/application/FWUpdater.h"
#include "core/foundation/MainProgramRequest.h"
#include "platform/Clock.h"
#include "platform/FolderWalk.h"
#include "platform/Processes.h"
#include "platform/StringTable.h"
#include "support/FakeUpdateServer.h"
#include "support/TestHelpers.h"
#include "support/UpdatePackage.h"
#include "updater/FenwoldUpdaterApp.h"

#include "updater/shared/InstallLayout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

using testsupport::readFileOrEmpty;
using testsupport::TestSigningKey;
using testsupport::writeFile;

// The updater's surroundings in a sandbox: its temporary, data and installation
// folders, a made-up /proc holding one process of the system (pid 900), a
// recorded kill and a recorded start of the main program.
class UpdaterSandbox {
public:
    UpdaterSandbox()
    {
        for (const char* folder : {"tmp", "data", "opt", "proc/900", "tree"})
            QDir().mkpath(path(folder));
        writeFile(path("data/VelmoraDB"), "database");
        writeFile(path("proc/900/status"), QStringLiteral("Uid:\t%1\t%1\t%1\t%1\n").arg(::getuid()).toUtf8());
        writeFile(path("proc/900/stat"), "900 (Velmora) S 1\n");
        QFile::link(path("opt/current/Velmora"), path("proc/900/exe"));
    }

    QString path(const QString& relative) const { return m_root.filePath(relative); }

    CFenwoldUpdaterApp::Environment environment()
    {
        CFenwoldUpdaterApp::Environment env;
        env.procRoot = path("proc");
        env.tempFolder = path("tmp");
        env.dataFolder = path("data");
        env.installRoot = path("opt");
        env.publicKey = key.publicKeyBase64();
        env.start = [this](const QString& program, bool again) {
            started << program;
            startedAgain << again;
            return true;
        };
        env.tell = [this](const QString& text) { told << text; };
        env.signal = [this](pid_t pid, int sig) {
            // The installer can tell whether the process was ended before it ran.
            writeFile(path("killed"), QByteArray::number(pid) + ' ' + QByteArray::number(sig));
            writeFile(path("proc/900/stat"), "900 (Velmora) Z 1\n");
            return 0;
        };
        return env;
    }

    // A package of release `version` whose installer runs `script` (a shell script body).
    QString package(const QByteArray& script, const TestSigningKey& signer, const QString& version = QStringLiteral("2.0"))
    {
        const QString tree = path("tree");
        QDir(tree).removeRecursively();
        EXPECT_TRUE(testsupport::writeMinimalTree(tree, "#!/bin/sh\n" + script, version));
        const QString file = path("Velmora-2.0.tar.gz");
        QString output;
        EXPECT_TRUE(testsupport::makeUpdatePackage(tree, signer, file, &output)) << output.toStdString();
        return file;
    }
    QString package(const QByteArray& script) { return package(script, key); }

    int run(const QStringList& arguments)
    {
        CFenwoldUpdaterApp updater(environment());
        return updater.Run(arguments);
    }

    // Whether anything of the running system was ended or copied.
    bool touched() const { return QFileInfo::exists(path("killed")) || QFileInfo::exists(path("tmp/VelmoraBackup")); }

    // The installed version's program, as the updater starts it again.
    QString installedProgram() const { return path("opt/current/Velmora"); }
    // The note the updater leaves for the main program, and whether there is one.
    QString notePath() const { return path("data/VelmoraUpdateNotInstalled.txt"); }
    QByteArray note() const { return readFileOrEmpty(notePath()); }
    bool hasNote() const { return QFileInfo::exists(notePath()); }

    TestSigningKey key;
    QStringList started;
    // Per start: whether the program was told it is the installed version started again.
    QList<bool> startedAgain;
    QStringList told;

private:
    QTemporaryDir m_root;
};

// The installer's script: it notes that it ran and what it found done before it.
QByteArray noting(const UpdaterSandbox& box, int exitCode)
{
    return QStringLiteral("cat '%1' > '%2' 2>/dev/null\n"
                          "test -f '%3' && echo backup >> '%2'\n"
                          "exit %4\n")
        .arg(box.path("killed"), box.path("ran"), box.path("tmp/VelmoraBackup/VelmoraDB"))
        .arg(exitCode)
        .toUtf8();
}

TEST(UpdaterRun, RunsOnlyAPackageWhoseSignatureChecksOut)
{
    enum class Change { None, NoSignature, OtherKey, ChangedAfterSigning, ShortSignature, Garbage };
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        {"signed by the release key", Change::None},
        {"no signature", Change::NoSignature},
        {"signed by another key", Change::OtherKey},
        {"changed after signing", Change::ChangedAfterSigning},
        {"short signature", Change::ShortSignature},
        {"signed garbage", Change::Garbage},
    };
    for (const Case& c : cases) {
        UpdaterSandbox box;
        TestSigningKey other;
        const QString package = box.package(noting(box, 0), c.change == Change::OtherKey ? other : box.key);
        QFile file(package);
        switch (c.change) {
        case Change::NoSignature:
            QFile::remove(package + ".sig");
            break;
        case Change::ChangedAfterSigning:
            file.open(QIODevice::Append);
            file.write("!");
            file.close();
            break;
        case Change::ShortSignature:
            writeFile(package + ".sig", readFileOrEmpty(package + ".sig").left(63));
            break;
        case Change::Garbage:
            writeFile(package, "no archive at all");
            writeFile(package + ".sig", box.key.sign("no archive at all"));
            break;
        default:
            break;
        }
        const int code = box.run({"/install", package, "/backupdir", box.path("data") + "/"});
        if (c.change == Change::None) {
            EXPECT_EQ(code, 0) << c.name;
            // Frames closed, the process ended and the data copied before the installer ran.
            EXPECT_EQ(readFileOrEmpty(box.path("ran")), QByteArray("900 15backup\n")) << c.name;
            EXPECT_EQ(box.started, QStringList{box.path("opt/current/Velmora")}) << c.name;
        } else {
            EXPECT_EQ(code, install::kInstallFailure) << c.name;
            EXPECT_FALSE(QFileInfo::exists(box.path("ran"))) << c.name;
            EXPECT_FALSE(box.touched()) << c.name; // nothing of the running system was touched
            // The installed version runs again and is told why nothing was installed.
            EXPECT_EQ(box.started, QStringList{box.installedProgram()}) << c.name;
            EXPECT_FALSE(box.note().isEmpty()) << c.name;
        }
        // The unpacked copy never stays.
        EXPECT_EQ(QDir(box.path("tmp")).entryList({"VelmoraPackage.*"}, QDir::AllEntries | QDir::Hidden), QStringList())
            << c.name;
    }
}

// The main program downloads the package and its signature into the temporary
// folder: they go after the installation and after a refusal; a package given from
// anywhere else stays.
TEST(UpdaterRun, TheDownloadedPackageIsRemovedAfterTheInstallationOrTheRefusal)
{
    struct Case {
        const char* name;
        bool inTemporaryFolder;
        bool signatureChecksOut;
        bool removed;
    };
    const Case cases[] = {
        {"installed", true, true, true},
        {"refused", true, false, true},
        {"given from elsewhere", false, true, false},
    };
    for (const Case& c : cases) {
        UpdaterSandbox box;
        TestSigningKey other;
        const QString built = box.package("exit 0\n", c.signatureChecksOut ? box.key : other);
        const QString package = c.inTemporaryFolder ? box.path("tmp/Velmora-2.0.tar.gz") : built;
        if (c.inTemporaryFolder) {
            ASSERT_TRUE(QFile::rename(built, package));
            ASSERT_TRUE(QFile::rename(built + ".sig", package + ".sig"));
        }
        const int code = box.run({"/install", package});
        EXPECT_EQ(code, c.signatureChecksOut ? 0 : install::kInstallFailure) << c.name;
        EXPECT_EQ(QFileInfo::exists(package), !c.removed) << c.name;
        EXPECT_EQ(QFileInfo::exists(package + ".sig"), !c.removed) << c.name;
    }
}

// Whether the package is the download is decided by the folder its path leads
// into as the system resolves it, compared with the temporary folder held (device
// and inode), never by its spelling: through a link to the temporary folder, or
// through ".." out of a link into it, it is the download and goes; through ".."
// out of a link into another folder it is the user's file there and stays, and
// so does the temporary folder's file of the same name.
TEST(UpdaterRun, ThePackageIsTheDownloadByTheFolderItLiesIn)
{
    struct Case {
        const char* name;
        const char* spelling;   // the package's path below the sandbox
        bool inTemporaryFolder; // where it lies
    };
    const Case cases[] = {
        {"through a link to the temporary folder", "tmplink/Velmora-2.0.tar.gz", true},
        {"through .. out of a link into it", "other/intotmp/../Velmora-2.0.tar.gz", true},
        {"through .. out of a link into another folder", "tmp/intoother/../Velmora-2.0.tar.gz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterSandbox box;
        ASSERT_TRUE(QDir().mkpath(box.path("tmp/sub")));
        ASSERT_TRUE(QDir().mkpath(box.path("other/sub")));
        ASSERT_TRUE(QFile::link(box.path("tmp"), box.path("tmplink")));
        ASSERT_TRUE(QFile::link(box.path("tmp/sub"), box.path("other/intotmp")));
        ASSERT_TRUE(QFile::link(box.path("other/sub"), box.path("tmp/intoother")));
        const QString built = box.package("exit 0\n");
        const QString there = box.path(c.inTemporaryFolder ? "tmp" : "other");
        const QString beside = box.path(c.inTemporaryFolder ? "other" : "tmp");
        ASSERT_TRUE(QFile::rename(built, there + "/Velmora-2.0.tar.gz"));
        ASSERT_TRUE(QFile::rename(built + ".sig", there + "/Velmora-2.0.tar.gz.sig"));
        for (const char* file : {"/Velmora-2.0.tar.gz", "/Velmora-2.0.tar.gz.sig"})
            ASSERT_TRUE(writeFile(beside + file, "a file of the same name"));

        const int code = box.run({"/install", box.path(c.spelling)});
        const std::string told = box.told.join('\n').toStdString();
        EXPECT_EQ(code, 0) << told;
        EXPECT_EQ(QFileInfo::exists(there + "/Velmora-2.0.tar.gz"), !c.inTemporaryFolder) << told;
        EXPECT_EQ(QFileInfo::exists(there + "/Velmora-2.0.tar.gz.sig"), !c.inTemporaryFolder) << told;
        for (const char* file : {"/Velmora-2.0.tar.gz", "/Velmora-2.0.tar.gz.sig"})
            EXPECT_EQ(readFileOrEmpty(beside + file), QByteArray("a file of the same name")) << file;
        EXPECT_EQ(box.told.filter("is another file now"), QStringList()) << told;
    }
}

// What fails is told with the system's reason (a full disk: "No space left on
// device"); here the temporary folder runs through a file.
TEST(UpdaterRun, AFailureIsToldWithTheSystemsReason)
{
    UpdaterSandbox box;
    const QString package = box.package("exit 0\n");
    writeFile(box.path("file"), "a file");
    CFenwoldUpdaterApp::Environment env = box.environment();
    env.tempFolder = box.path("file/tmp");
    EXPECT_EQ(CFenwoldUpdaterApp(env).Run({"/install", package}), install::kInstallFailure);
    ASSERT_EQ(box.told.size(), 1);
    EXPECT_TRUE(box.told.first().contains(QString::fromLocal8Bit(std::strerror(ENOTDIR)))) << box.told.first().toStdString();
    EXPECT_FALSE(box.touched());
}

TEST(UpdaterRun, EndsWithTheInstallersCode)
{
    struct Case {
        const char* name;
        QByteArray script;
        int code;
    };
    const Case cases[] = {
        {"success", "exit 0\n", 0},
        {"failure code passed on", "exit 3\n", 3},
        {"ended by a signal", "kill -9 $$\n", install::kInstallFailure},
        {"not runnable", "", -1},
    };
    for (const Case& c : cases) {
        UpdaterSandbox box;
        QString package;
        if (c.code == -1) {
            // A tree whose installer is no program.
            ASSERT_TRUE(testsupport::writeMinimalTree(box.path("tree"), "#!/bin/sh\n"));
            writeFile(box.path("tree/VelmoraInstaller"), "\x7f" "ELF garbage");
            package = box.path("p.tar.gz");
            ASSERT_TRUE(testsupport::makeUpdatePackage(box.path("tree"), box.key, package));
        } else {
            package = box.package(c.script);
        }
        const int code = box.run({"/install", package});
        EXPECT_EQ(code, c.code == -1 ? install::kInstallFailure : c.code) << c.name;
        // The main program starts again whatever came of it: the new version, or the
        // installed one with a note saying why nothing was installed, told it was
        // started again.
        EXPECT_EQ(box.started, QStringList{box.installedProgram()}) << c.name;
        EXPECT_EQ(box.startedAgain, QList<bool>{c.code != 0}) << c.name;
        EXPECT_EQ(box.hasNote(), c.code != 0) << c.name;
        EXPECT_EQ(box.note().isEmpty(), c.code == 0) << c.name;
        // Without /backupdir the data folder is what is copied.
        EXPECT_EQ(readFileOrEmpty(box.path("tmp/VelmoraBackup/VelmoraDB")), QByteArray("database")) << c.name;
    }
}

// The release the updater was built as: the one the build's own profile names.
QString builtRelease()
{
    const QByteArray profile = readFileOrEmpty(VELMORA_BINARY_DIR "/bin/VelmoraVersion.ini");
    const qsizetype at = profile.indexOf("CurrentVersion=");
    return at < 0 ? QString() : QString::fromUtf8(profile.mid(at + 15).split('\n').first().trimmed());
}

// A release older than the installed one is never put back, whoever offers it:
// refused before anything of the running system changes. So is a release that
// cannot be ordered; and an installed release that cannot be read or ordered is
// the one the updater was built as.
TEST(UpdaterRun, APackageOfAnOlderReleaseIsRefusedBeforeAnythingChanges)
{
    const QString built = builtRelease();
    ASSERT_FALSE(built.isEmpty());
    const QByteArray olderThanBuilt = "0." + built.toUtf8();
    struct Case {
        QByteArray installedProfile; // empty: none
        QByteArray installed;        // as the refusal names it
        QByteArray package;
        bool refused;
    };
    const auto profileOf = [](const QByteArray& release) { return "[VersionInfo]\nCurrentVersion=" + release + "\n"; };
    const Case cases[] = {
        {profileOf("1.0.0"), "1.0.0", "0.9.0", true},
        {profileOf("1.10.0"), "1.10.0", "1.9.0", true}, // release order, not text order
        {profileOf("2.0.1"), "2.0.1", "2.0", true},
        {profileOf("1.0.0"), "1.0.0", "1.0.0", false}, // the same release again
        {profileOf("1.9.0"), "1.9.0", "1.10.0", false},
        {profileOf("0.9.0"), "0.9.0", "1.0.0", false},
        // A pre-release comes before its release.
        {profileOf("1.0.0"), "1.0.0", "1.0.0-rc1", true},
        {profileOf("1.0.0"), "1.0.0", "1.0.0~rc1", true},
        {profileOf("1.0.0-rc1"), "1.0.0-rc1", "1.0.0", false},
        {profileOf("1.0.0-rc2"), "1.0.0-rc2", "1.0.0-rc10", false},
        // A name the order does not know.
        {profileOf("1.0.0"), "1.0.0", "v0.9.0", true},
        {profileOf("1.0.0"), "1.0.0", "1.0.0-1", true},
        // No installed release to read, or none to order: the updater's own.
        {{}, built.toUtf8(), olderThanBuilt, true},
        {"[VersionInfo]\n", built.toUtf8(), olderThanBuilt, true},
        {profileOf("v9.9.9"), built.toUtf8(), olderThanBuilt, true},
        {{}, built.toUtf8(), built.toUtf8(), false},
    };
    for (const Case& c : cases) {
        const std::string name = c.package.toStdString() + " over " + c.installed.toStdString() +
                                 (c.installedProfile.isEmpty() ? " (no profile)" : "");
        UpdaterSandbox box;
        const QByteArray profile = c.installedProfile;
        if (!profile.isEmpty())
            writeFile(box.path("opt/current/VelmoraVersion.ini"), profile);
        const QString package = box.package(noting(box, 0), box.key, QString::fromUtf8(c.package));
        const int code = box.run({"/install", package, "/backupdir", box.path("data") + "/"});
        EXPECT_EQ(readFileOrEmpty(box.path("opt/current/VelmoraVersion.ini")), profile) << name;
        if (!c.refused) {
            EXPECT_EQ(code, 0) << name;
            EXPECT_TRUE(QFileInfo::exists(box.path("ran"))) << name;
            continue;
        }
        EXPECT_EQ(code, install::kInstallFailure) << name;
        EXPECT_FALSE(QFileInfo::exists(box.path("ran"))) << name;
        EXPECT_FALSE(box.touched()) << name;
        // Every row is reported, however many were told.
        EXPECT_EQ(box.told.size(), 1) << name << ": " << box.told.join('\n').toStdString();
        const QString told = box.told.value(0);
        EXPECT_TRUE(told.contains(QString::fromUtf8(c.package)) && told.contains(QString::fromUtf8(c.installed)))
            << name << ": " << told.toStdString();
        EXPECT_EQ(box.note(), told.toUtf8()) << name;
        EXPECT_EQ(QDir(box.path("tmp")).entryList({"VelmoraPackage.*"}, QDir::AllEntries | QDir::Hidden), QStringList())
            << name;
    }
}

// Why a package was not installed is told, and noted for the program's next
// start, in the person's language: a signature that does not check out, and a
// release older than the installed one.
TEST(UpdaterRun, APackagesRefusalIsToldInThePersonsLanguage)
{
    struct Case {
        QLocale::Language language;
        const char* badSignature;
        const char* olderRelease;
    };
    const Case cases[] = {
        {QLocale::English, "the package's signature does not check out", "older than the installed release 1.0.0"},
        {QLocale::Japanese, "パッケージの署名を確認できません", "インストール済みのリリース 1.0.0 より古いものです"},
        {QLocale::Chinese, "安装包的签名验证未通过", "比已安装的版本 1.0.0 旧"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QLocale::languageToString(c.language).toStdString());
        platform::StringTable::setLocale(QLocale(c.language));
        for (const bool signed_ : {false, true}) {
            UpdaterSandbox box;
            writeFile(box.path("opt/current/VelmoraVersion.ini"), "[VersionInfo]\nCurrentVersion=1.0.0\n");
            TestSigningKey other;
            const QString package = box.package(noting(box, 0), signed_ ? box.key : other, QStringLiteral("0.9.0"));
            EXPECT_EQ(box.run({"/install", package}), install::kInstallFailure);
            const QString expected = QString::fromUtf8(signed_ ? c.olderRelease : c.badSignature);
            EXPECT_TRUE(QString::fromUtf8(box.note()).contains(expected)) << box.note().constData();
            EXPECT_TRUE(box.told.join('\n').contains(expected)) << box.told.join('\n').toStdString();
        }
    }
    platform::StringTable::resetLocale();
}

// After any failure once the main program has quit, the installed version is
// started again, with a note in the data folder saying why (its program tells it).
TEST(UpdaterRun, AFailedUpdateStartsTheInstalledVersionAgainWithTheReason)
{
    for (const testsupport::FailedUpdate& c : testsupport::kFailedUpdates) {
        UpdaterSandbox box;
        // The installer passes on its setup's words and code, as the bootstrap does;
        // only its last line is the reason.
        QString package = box.package(c.fault == testsupport::UpdateFault::SetupFails
                                          ? "echo 'setup: starting' >&2\n" + QByteArray(testsupport::kFullDiskSetupScript)
                                          : QByteArray("exit 0\n"));
        if (c.fault == testsupport::UpdateFault::CutPackage) {
            ASSERT_TRUE(testsupport::cutPackage(package, box.key, package));
        }
        const int code = box.run({"/install", package});
        EXPECT_EQ(code, install::kInstallFailure) << c.name;
        EXPECT_EQ(box.started, QStringList{box.installedProgram()}) << c.name;
        EXPECT_TRUE(box.note().contains(c.reason)) << c.name << ": " << box.note().constData();
        EXPECT_FALSE(box.note().contains("setup: starting")) << c.name; // the last word is the reason
    }
}

// The program that started the updater may still be ending: the installed version
// is started again only once no main program holds its instance lock, never beside
// one that runs on. The note is left either way, and the program's next start
// tells it once: a program started by hand during the update, which still runs
// after the whole wait, took no outcome while the updater held the record.
TEST(UpdaterRun, TheInstalledVersionStartsAgainOnlyOnceNoMainProgramRuns)
{
    struct Case {
        const char* name;
        bool released; // the program ends during the wait; else it runs on past it
        bool stopped;  // a stop signal ends the installer; else the package is refused
        const char* reason;
    };
    const Case cases[] = {
        {"the program ends", true, false, "signature does not check out"},
        {"the program runs on", false, false, "signature does not check out"},
        {"the program runs on past a stop", false, true, "the updater was ended by signal 15 (Terminated)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterSandbox box;
        const QString record = box.path("data/VelmoraUpdateRecord.ini");
        writeFile(record, "[Update]\nRelease=2.0\n");
        TestSigningKey other;
        const QString package = box.package("exit 0\n", c.stopped ? box.key : other);
        const QString lockPath = MainProgramRequest::LockFilePath();
        ASSERT_FALSE(lockPath.isEmpty());
        QDir().mkpath(QFileInfo(lockPath).absolutePath());
        const int lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        // What the program's start tells of the last update.
        const auto takeOutcome = [&] {
            return CFWUpdater::TakeUpdateOutcome(box.path("data"), box.path("tmp"), box.path("opt"));
        };

        std::atomic<bool> freed{false};
        bool startedWhileHeld = false;
        std::atomic<int> stop{0};
        CFenwoldUpdaterApp::Environment env = box.environment();
        env.start = [&](const QString& program, bool again) {
            box.started << program;
            startedWhileHeld = !freed;
            // The program started has the updater's mark in its environment.
            if (again)
                qputenv(install::kStartedAgainVariable, "1");
            return true;
        };
        env.stop.signal = [&] { return stop.load(); };
        // The installer runs until the stop ends it; the program started meanwhile
        // finds the record held and takes nothing.
        env.runAndWait = [&](const QString&, int, const CFenwoldUpdaterApp::Started&, const std::string&) {
            EXPECT_FALSE(takeOutcome().has_value());
            stop = SIGTERM;
            return std::optional<CFenwoldUpdaterApp::InstallerEnd>({install::kInstallFailure, "signal 15 (Terminated)", {}});
        };
        int code = 0;
        if (c.released) {
            std::thread program([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                freed = true;
                ::close(lock);
            });
            code = CFenwoldUpdaterApp(env).Run({"/install", package});
            program.join();
        } else {
            // Its whole wait passes at once.
            platform::ManualClock clock;
            platform::ScopedClock useClock(clock);
            code = CFenwoldUpdaterApp(env).Run({"/install", package});
            ::close(lock);
        }
        EXPECT_EQ(code, install::kInstallFailure);
        if (c.released) {
            EXPECT_EQ(box.started, QStringList{box.installedProgram()});
            EXPECT_FALSE(startedWhileHeld);
        } else {
            EXPECT_EQ(box.started, QStringList());
            EXPECT_TRUE(box.told.last().contains("still runs")) << box.told.join('\n').toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(record));
        // The note says why, and nothing of what became of the start.
        EXPECT_TRUE(box.note().contains(c.reason)) << box.note().constData();
        EXPECT_FALSE(box.note().contains("started") || box.note().contains("still runs")) << box.note().constData();

        // The next start tells it, once: the start of the program the updater
        // started, or the user's own start when it started none, which does not
        // say this version was started again.
        const std::optional<CFWUpdater::UpdateOutcome> outcome = takeOutcome();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(outcome->installed);
        EXPECT_FALSE(qEnvironmentVariableIsSet(install::kStartedAgainVariable));
        const QString text = CDlgUpdater::OutcomeMessageOf(*outcome).text;
        EXPECT_TRUE(text.contains(QLatin1String(c.reason))) << text.toStdString();
        EXPECT_EQ(text.contains(QLatin1String("started again")), c.released) << text.toStdString();
        EXPECT_FALSE(takeOutcome().has_value());
        EXPECT_FALSE(box.hasNote());
    }
}

// Whether the update was installed is what the installation's current release
// says once everything the installer started has ended: a bootstrap that dies
// while its setup finishes the installation is no failure. The setup here closes
// its standard error first, so only a wait for the process itself sees its end.
TEST(UpdaterRun, TheInstalledReleaseDecidesAfterEverythingTheInstallerStartedEnded)
{
    struct Case {
        const char* name;
        bool installs;
    };
    for (const Case c : {Case{"the setup installs", true}, Case{"the setup installs nothing", false}}) {
        UpdaterSandbox box;
        writeFile(box.path("opt/current/VelmoraVersion.ini"), "[VersionInfo]\nCurrentVersion=1.0\n");
        const QByteArray setup = c.installs ? "printf '[VersionInfo]\\nCurrentVersion=2.0\\n' > '" +
                                                  QFile::encodeName(box.path("opt/current/VelmoraVersion.ini")) + "'\n"
                                            : QByteArray();
        const QString package = box.package("(exec 2>/dev/null; sleep 1; " + setup + "echo done > '" +
                                            QFile::encodeName(box.path("setup-ended")) + "') &\nkill -9 $$\n");
        const int code = box.run({"/install", package});
        EXPECT_TRUE(QFileInfo::exists(box.path("setup-ended"))) << c.name;
        EXPECT_EQ(box.started, QStringList{box.installedProgram()}) << c.name;
        if (c.installs) {
            EXPECT_EQ(code, 0) << c.name;
            EXPECT_FALSE(box.hasNote()) << c.name << ": " << box.note().constData();
        } else {
            EXPECT_EQ(code, install::kInstallFailure) << c.name;
            EXPECT_EQ(box.note(), QByteArray("the installer was ended by signal 9 (Killed)")) << c.name;
        }
    }
}

// The main program leaves its update record before it quits for an update: the
// updater, and what it starts, hold its lock while they run, and the updater
// removes it when it ends, whatever came of the update.
TEST(UpdaterRun, HoldsTheUpdateRecordWhileItRunsAndRemovesItWhenItEnds)
{
    struct Case {
        const char* name;
        int exitCode;
        bool signedByTheKey;
    };
    const Case cases[] = {{"installed", 0, true}, {"the installer fails", 3, true}, {"refused", 0, false}};
    for (const Case& c : cases) {
        UpdaterSandbox box;
        const QString record = box.path("data/VelmoraUpdateRecord.ini");
        writeFile(record, "[Update]\nRelease=2.0\n");
        TestSigningKey other;
        // flock(1) opens the record anew: it finds the lock taken while the updater runs.
        const QString package = box.package(QStringLiteral("if flock -n '%1' true; then echo free; else echo held; fi > '%2'\n"
                                                           "exit %3\n")
                                                .arg(record, box.path("ran"))
                                                .arg(c.exitCode)
                                                .toUtf8(),
                                            c.signedByTheKey ? box.key : other);
        box.run({"/install", package});
        if (c.signedByTheKey) {
            EXPECT_EQ(readFileOrEmpty(box.path("ran")), QByteArray("held\n")) << c.name;
        } else {
            EXPECT_FALSE(QFileInfo::exists(box.path("ran"))) << c.name;
        }
        EXPECT_FALSE(QFileInfo::exists(record)) << c.name;
        EXPECT_EQ(box.started, QStringList{box.installedProgram()}) << c.name;
    }
}

// Another update began while this one's installer ran: the program, started by
// hand, downloaded its package over this one's and wrote its record over it (each
// renamed over the name), and that update's installer installed release 2.0.
// Whether this installer was then stopped or succeeded, this updater leaves that
// update's record, package and signature as they are, takes no installation for its
// own, leaves no note and starts nothing beside that update's installer.
TEST(UpdaterRun, AnUpdateBegunMeanwhileKeepsItsRecordAndPackage)
{
    struct Case {
        const char* name;
        bool stopped;
        int exitCode;
    };
    const Case cases[] = {{"stopped", true, install::kInstallFailure}, {"installed", false, 0}};
    // `name` replaced by a new file holding `text`, as a rename over it does.
    const auto renameOver = [](const QString& name, const QByteArray& text) {
        return writeFile(name + ".new", text) &&
               ::rename(QFile::encodeName(name + ".new").constData(), QFile::encodeName(name).constData()) == 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterSandbox box;
        writeFile(box.path("opt/1.0/VelmoraVersion.ini"), "[VersionInfo]\nCurrentVersion=1.0\n");
        ASSERT_TRUE(QFile::link("1.0", box.path("opt/current")));
        // Where the program downloads it.
        const QString package = box.path("tmp/Velmora-2.0.tar.gz");
        ASSERT_TRUE(QFile::rename(box.package("exit 0\n"), package));
        ASSERT_TRUE(QFile::rename(box.path("Velmora-2.0.tar.gz.sig"), package + ".sig"));
        const QString record = box.path("data/VelmoraUpdateRecord.ini");
        const QByteArray otherRecord = "[Update]\nRelease=2.0\nPackage=" + QFile::encodeName(package) + "\n";
        writeFile(record, otherRecord);

        std::atomic<int> stop{0};
        CFenwoldUpdaterApp::Environment env = box.environment();
        env.stop.signal = [&] { return stop.load(); };
        env.runAndWait = [&](const QString&, int, const CFenwoldUpdaterApp::Started&, const std::string&) {
            EXPECT_TRUE(renameOver(package, "the other update's package"));
            EXPECT_TRUE(renameOver(package + ".sig", "the other update's signature"));
            EXPECT_TRUE(renameOver(record, otherRecord));
            writeFile(box.path("opt/2.0/VelmoraVersion.ini"), "[VersionInfo]\nCurrentVersion=2.0\n");
            EXPECT_TRUE(QFile::remove(box.path("opt/current")) && QFile::link("2.0", box.path("opt/current")));
            if (!c.stopped)
                return std::optional<CFenwoldUpdaterApp::InstallerEnd>(CFenwoldUpdaterApp::InstallerEnd{});
            stop = SIGTERM;
            return std::optional<CFenwoldUpdaterApp::InstallerEnd>({install::kInstallFailure, "signal 15 (Terminated)", {}});
        };
        const int code = CFenwoldUpdaterApp(env).Run({"/install", package, "/backupdir", box.path("data/")});
        const std::string told = box.told.join('\n').toStdString();
        EXPECT_EQ(code, c.exitCode) << told;
        EXPECT_EQ(box.told.filter("is installed"), QStringList()) << told;
        EXPECT_EQ(box.started, QStringList()) << told;
        EXPECT_FALSE(box.hasNote()) << box.note().constData();
        EXPECT_EQ(readFileOrEmpty(record), otherRecord);
        EXPECT_EQ(readFileOrEmpty(package), QByteArray("the other update's package"));
        EXPECT_EQ(readFileOrEmpty(package + ".sig"), QByteArray("the other update's signature"));
    }
}

// The package and its signature are removed only while their names still hold
// the files the updater checked, which it holds open from the check on. Here each
// name is given a new file while the installer runs, and the file system reports
// the old file's number for it (as one that reuses numbers may): the new file is
// that of whoever put it there, and it stays, whether the installation ended or a
// stop ended it.
TEST(UpdaterRun, ANewFileAtThePackagesNameStaysWhateverNumberItCarries)
{
    struct Case {
        const char* name;
        const char* replaced; // the name given a new file
        bool stopped;
    };
    const Case cases[] = {{"the package, stopped", "", true},
                          {"the package, installed", "", false},
                          {"its signature, stopped", ".sig", true},
                          {"its signature, installed", ".sig", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterSandbox box;
        const QString package = box.path("tmp/Velmora-2.0.tar.gz");
        ASSERT_TRUE(QFile::rename(box.package("exit 0\n"), package));
        ASSERT_TRUE(QFile::rename(box.path("Velmora-2.0.tar.gz.sig"), package + ".sig"));
        const QString replaced = package + QLatin1String(c.replaced);
        const QString other = package + QLatin1String(c.replaced[0] ? "" : ".sig");
        const std::optional<platform::ItemId> checked = platform::IdAt(AT_FDCWD, QFile::encodeName(replaced));
        ASSERT_TRUE(checked);

        std::atomic<int> stop{0};
        CFenwoldUpdaterApp::Environment env = box.environment();
        env.stop.signal = [&] { return stop.load(); };
        const QByteArray replacedName = QFile::encodeName(QFileInfo(replaced).fileName());
        env.nameId = [&](int folder, const QByteArray& name) {
            return name == replacedName ? checked : platform::IdAt(folder, name);
        };
        env.runAndWait = [&](const QString&, int, const CFenwoldUpdaterApp::Started&, const std::string&) {
            EXPECT_TRUE(writeFile(replaced + ".new", "someone else's file"));
            EXPECT_EQ(::rename(QFile::encodeName(replaced + ".new").constData(), QFile::encodeName(replaced).constData()), 0);
            if (!c.stopped)
                return std::optional<CFenwoldUpdaterApp::InstallerEnd>(CFenwoldUpdaterApp::InstallerEnd{});
            stop = SIGTERM;
            return std::optional<CFenwoldUpdaterApp::InstallerEnd>({install::kInstallFailure, "signal 15 (Terminated)", {}});
        };
        CFenwoldUpdaterApp(env).Run({"/install", package});
        EXPECT_EQ(readFileOrEmpty(replaced), QByteArray("someone else's file")) << box.told.join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(other));
        EXPECT_EQ(box.told.filter("is another file now").size(), 1) << box.told.join('\n').toStdString();
    }
}

// The package is read once, into a sealed copy: the bytes whose signature checked
// out are the bytes unpacked and installed, whatever is put at its name between
// the check and the unpacking (another signed package, or anything else), and
// whatever is written over the file itself (as its owner could), or nothing is
// installed.
TEST(UpdaterRun, WhatIsUnpackedIsWhatWasChecked)
{
    struct Case {
        const char* name;
        bool otherSigned; // what is put at the name is a package signed by the key
        bool inPlace;     // written over the checked file rather than put at its name
    };
    const Case cases[] = {{"another signed package", true, false},
                          {"anything else", false, false},
                          {"another signed package written over the file", true, true},
                          {"its start written over", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterSandbox box;
        const QString other = box.path("other.tar.gz");
        if (c.otherSigned) {
            ASSERT_TRUE(QFile::rename(box.package("echo other > '" + QFile::encodeName(box.path("ran")) + "'\n"), other));
        } else {
            ASSERT_TRUE(writeFile(other, "no archive at all"));
        }
        const QString package = box.package("echo checked > '" + QFile::encodeName(box.path("ran")) + "'\n");
        CFenwoldUpdaterApp::Environment env = box.environment();
        env.signatureChecked = [&] {
            if (!c.inPlace) {
                EXPECT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(package).constData()), 0);
                return;
            }
            QFile file(package);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite | (c.otherSigned ? QIODevice::Truncate : QIODevice::ReadWrite)));
            const QByteArray bytes = c.otherSigned ? readFileOrEmpty(other) : QByteArray(419, 'x');
            ASSERT_EQ(file.write(bytes), bytes.size());
        };
        const int code = CFenwoldUpdaterApp(env).Run({"/install", package});
        EXPECT_EQ(code, 0) << box.told.join('\n').toStdString();
        EXPECT_EQ(readFileOrEmpty(box.path("ran")), QByteArray("checked\n"));
    }
}

// Another folder put at the temporary folder's name after the updater checked it
// (the folder renamed away by someone who may rename in the folder above): the
// update goes on in the folder held, and nothing is unpacked, copied or run in
// the other one, whose stand-in installer stays untouched.
TEST(UpdaterRun, TheTemporaryFolderIsTheOneItChecked)
{
    UpdaterSandbox box;
    const QString package = box.package("echo checked > '" + QFile::encodeName(box.path("ran")) + "'\n");
    const QString temp = box.path("tmp");
    const QString moved = box.path("tmp.moved");
    CFenwoldUpdaterApp::Environment env = box.environment();
    env.signatureChecked = [&] {
        ASSERT_TRUE(QDir().rename(temp, moved));
        ASSERT_TRUE(QDir().mkdir(temp));
        ASSERT_TRUE(testsupport::writeExecutable(temp + "/VelmoraInstaller",
                                                 "#!/bin/sh\necho theirs > '" + QFile::encodeName(box.path("theirs")) + "'\n"));
    };
    const int code = CFenwoldUpdaterApp(env).Run({"/install", package, "/backupdir", box.path("data")});
    EXPECT_EQ(code, 0) << box.told.join('\n').toStdString();
    EXPECT_EQ(readFileOrEmpty(box.path("ran")), QByteArray("checked\n"));
    EXPECT_FALSE(QFileInfo::exists(box.path("theirs")));
    EXPECT_EQ(QDir(temp).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"VelmoraInstaller"});
    EXPECT_EQ(readFileOrEmpty(moved + "/VelmoraBackup/VelmoraDB"), "database");
    // The unpacked package went through its descriptor, from the folder held.
    EXPECT_EQ(QDir(moved).entryList({"VelmoraPackage.*"}, QDir::AllEntries | QDir::Hidden), QStringList());
}

// The product's cache folder an earlier release left open to others' writes: the
// updater taking the temporary folder from the cache makes it private first
// when it is the person's own, or refuses it and says why.
TEST(UpdaterRun, AnOpenCacheFolderIsMadePrivateOrRefused)
{
    for (const bool others : {false, true}) {
        if (others && ::geteuid() != 0)
            continue; // only root can give the folder to another user
        SCOPED_TRACE(others ? "another user's" : "the person's own");
        UpdaterSandbox box;
        const QString product = box.path("cache/Velmora");
        ASSERT_TRUE(QDir().mkpath(product + "/tmp"));
        ASSERT_EQ(::chmod(QFile::encodeName(product).constData(), 0777), 0);
        ASSERT_EQ(::chown(QFile::encodeName(product).constData(), others ? 4242 : ::geteuid(), ::getegid()), 0);
        const QByteArray before = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(box.path("cache")));
        CFenwoldUpdaterApp::Environment env = box.environment();
        env.tempFolder.clear();
        const QString package = box.package("echo ran > '" + QFile::encodeName(box.path("ran")) + "'\n");
        const int code = CFenwoldUpdaterApp(env).Run({"/install", package});
        qputenv("XDG_CACHE_HOME", before);
        if (others) {
            // Told naming the folder at fault (not the temporary folder below it), as
            // whoever administers the computer's to close; the installed version runs again.
            const QString told = product + " can be changed by another user, so the update does not use it. "
                                           "Whoever administers this computer must close it to other users.";
            EXPECT_EQ(code, install::kInstallFailure);
            EXPECT_FALSE(QFileInfo::exists(box.path("ran")));
            EXPECT_EQ(box.told, QStringList{told});
            EXPECT_EQ(QString::fromUtf8(box.note()), told);
            EXPECT_EQ(box.started, QStringList{box.installedProgram()});
            EXPECT_EQ(testsupport::fileMode(product), 0777u);
            ::chown(QFile::encodeName(product).constData(), ::geteuid(), ::getegid());
        } else {
            EXPECT_EQ(code, 0) << box.told.join('\n').toStdString();
            EXPECT_EQ(testsupport::fileMode(product), 0700u);
        }
    }
}

// Each folder of the update is held from "/" down and judged before the update's
// first step. A folder above it that another user could change ends the update
// before anything is read from it: told once with what to do (the person's own to
// close with chmod go-w, another user's for whoever administers the computer), in
// the note when the data folder may be used, and the installed version starts again
// unless it lies below that folder. A package put in place of the checked one by
// renaming the product's folder (as the other user could through the open cache
// folder) is never opened. The person's own installation folder left open is
// closed to others' writes, and the update goes on.
TEST(UpdaterRun, EveryFolderOfTheUpdateIsJudgedBeforeItsFirstStep)
{
    enum class Kind { OpenCacheAndRenamedProduct, OpenInstallFolder, AnotherUsersOpt, OpenAboveData };
    const struct {
        const char* name;
        Kind kind;
        const char* atFault; // the folder told, below the sandbox
        bool persons;
    } cases[] = {
        {"the cache folder open to all, the product's folder renamed before the package's open",
         Kind::OpenCacheAndRenamedProduct, "cache", true},
        {"the person's installation folder open to all", Kind::OpenInstallFolder, nullptr, true},
        {"another user's ~/.local/opt open to all", Kind::AnotherUsersOpt, "local/opt", false},
        {"a folder above the data folder open to all", Kind::OpenAboveData, "share", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.kind == Kind::AnotherUsersOpt && ::geteuid() != 0) {
            std::printf("skipped \"%s\": only root can give a folder to another user\n", c.name);
            continue;
        }
        UpdaterSandbox box;
        CFenwoldUpdaterApp::Environment env = box.environment();
        QString package = box.package("echo ran > '" + QFile::encodeName(box.path("ran")) + "'\n");
        std::optional<testsupport::ScopedEnvVar> cacheHome;
        if (c.kind == Kind::OpenCacheAndRenamedProduct) {
            // The main program's download, in the temporary folder of the cache.
            ASSERT_TRUE(QDir().mkpath(box.path("cache/Velmora/tmp")));
            ASSERT_EQ(::chmod(QFile::encodeName(box.path("cache")).constData(), 0777), 0);
            const QString download = box.path("cache/Velmora/tmp/Velmora-2.0.tar.gz");
            ASSERT_TRUE(QFile::rename(package, download));
            ASSERT_TRUE(QFile::rename(package + ".sig", download + ".sig"));
            package = download;
            cacheHome.emplace("XDG_CACHE_HOME", QFile::encodeName(box.path("cache")));
            env.tempFolder.clear();
        } else if (c.kind == Kind::OpenInstallFolder) {
            ASSERT_EQ(::chmod(QFile::encodeName(box.path("opt")).constData(), 0777), 0);
        } else if (c.kind == Kind::AnotherUsersOpt) {
            ASSERT_TRUE(QDir().mkpath(box.path("local/opt/Velmora")));
            ASSERT_EQ(::chown(QFile::encodeName(box.path("local/opt")).constData(), 65534, 65534), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(box.path("local/opt")).constData(), 0777), 0);
            env.installRoot = box.path("local/opt/Velmora");
        } else {
            ASSERT_TRUE(QDir().mkpath(box.path("share/data")));
            ASSERT_EQ(::chmod(QFile::encodeName(box.path("share")).constData(), 0777), 0);
            env.dataFolder = box.path("share/data");
        }
        CFenwoldUpdaterApp updater(env);
        if (c.kind == Kind::OpenCacheAndRenamedProduct) {
            // Another product folder at the name, holding a signed package of its own.
            ASSERT_TRUE(QDir().rename(box.path("cache/Velmora"), box.path("cache/Velmora.moved")));
            ASSERT_TRUE(QDir().mkpath(box.path("cache/Velmora/tmp")));
            const QString theirs = box.package("echo theirs > '" + QFile::encodeName(box.path("ran")) + "'\n");
            ASSERT_TRUE(QFile::rename(theirs, package));
            ASSERT_TRUE(QFile::rename(theirs + ".sig", package + ".sig"));
        }
        const int code = updater.Run({"/install", package});
        const std::string told = box.told.join('\n').toStdString();
        if (!c.atFault) {
            EXPECT_EQ(code, 0) << told;
            EXPECT_EQ(testsupport::fileMode(box.path("opt")), 0755u);
            EXPECT_EQ(readFileOrEmpty(box.path("ran")), QByteArray("ran\n"));
            continue;
        }
        const QString folder = box.path(QString::fromLatin1(c.atFault));
        const QString text =
            c.persons ? folder + " is open to the writes of other users, so the update does not use it. "
                                 "Close it to them: chmod go-w " + folder
                      : folder + " can be changed by another user, so the update does not use it. "
                                 "Whoever administers this computer must close it to other users.";
        EXPECT_EQ(code, install::kInstallFailure);
        EXPECT_FALSE(QFileInfo::exists(box.path("ran"))) << "a package was opened and run";
        EXPECT_FALSE(box.touched());
        EXPECT_EQ(box.told.filter(text).size(), 1) << told;
        EXPECT_EQ(box.told.size(), c.kind == Kind::AnotherUsersOpt ? 2 : 1) << told; // and that nothing is started
        if (c.kind == Kind::OpenAboveData)
            EXPECT_FALSE(QFileInfo::exists(box.path("share/data/VelmoraUpdateNotInstalled.txt")));
        else
            EXPECT_EQ(QString::fromUtf8(box.note()), text);
        EXPECT_EQ(box.started, c.kind == Kind::AnotherUsersOpt ? QStringList() : QStringList{box.installedProgram()});
        ::chown(QFile::encodeName(box.path("local/opt")).constData(), ::geteuid(), ::getegid());
    }
}

TEST(UpdaterRun, DoesNothingWithoutAVerifiedInstaller)
{
    UpdaterSandbox box;
    const QString package = box.package(noting(box, 0));
    const QList<QStringList> refused = {
        {},
        {"/backupdir", box.path("data")},
        {"/install", box.path("missing.tar.gz")},
        {"/install", package, "/install", package},
        {"/install", "-x"},
        {"/Install", package},
    };
    for (const QStringList& arguments : refused) {
        EXPECT_EQ(box.run(arguments), install::kInstallFailure) << arguments.join(' ').toStdString();
        EXPECT_FALSE(box.touched()) << arguments.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(box.path("ran")));
    }

    // A signed package that holds no installer bootstrap (packed by hand: the
    // package script insists on it).
    QFile::remove(box.path("tree/VelmoraInstaller"));
    QProcess tar;
    tar.start("tar", {"-czf", box.path("bare.tar.gz"), "-C", box.path("tree"), "."});
    ASSERT_TRUE(tar.waitForFinished());
    writeFile(box.path("bare.tar.gz.sig"), box.key.sign(readFileOrEmpty(box.path("bare.tar.gz"))));
    EXPECT_EQ(box.run({"/install", box.path("bare.tar.gz")}), install::kInstallFailure);
    EXPECT_FALSE(box.touched());
}

TEST(UpdaterRun, ClosesTheMainFramesOfOtherProcesses)
{
    QProcess frame;
    frame.start(qEnvironmentVariable("VELMORA_TEST_BIN") + "/ChannelPeer",
                {"window", CFenwoldUpdaterApp::kMainFrameClass, "Velmora"});
    ASSERT_TRUE(frame.waitForReadyRead(60000));
    ASSERT_EQ(frame.readLine().trimmed(), "ready");

    UpdaterSandbox box;
    CFenwoldUpdaterApp updater(box.environment());
    EXPECT_TRUE(updater.CloseMainFrames(CFenwoldUpdaterApp::kMainFrameClass));
    ASSERT_TRUE(frame.waitForFinished(60000));
    EXPECT_EQ(frame.readAll().trimmed(), "close");
    // No frame left: nothing to wait for.
    EXPECT_TRUE(updater.CloseMainFrames(CFenwoldUpdaterApp::kMainFrameClass));
}

TEST(UpdaterRun, TheProcessSeamsCanOnlyNarrow)
{
    struct Case {
        const char* root;
        const char* stem;
        QString wantRoot;
        QString wantStem;
    };
    const Case cases[] = {
        {nullptr, nullptr, "/proc", ""},
        {"/tmp/fakeproc", "VelmoraEndToEnd", "/tmp/fakeproc", "VelmoraEndToEnd"},
        {"relative/proc", "Vel", "/proc", ""},
        {"", "", "/proc", ""},
    };
    for (const Case& c : cases) {
        testsupport::ScopedEnvVar root("VELMORA_UPDATER_PROC_ROOT",
                                       c.root ? std::optional<QByteArray>(c.root) : std::nullopt);
        testsupport::ScopedEnvVar stem("VELMORA_UPDATER_STEM", c.stem ? std::optional<QByteArray>(c.stem) : std::nullopt);
        const CFenwoldUpdaterApp::Environment env = CFenwoldUpdaterApp::FromProcessEnvironment();
        EXPECT_EQ(env.procRoot, c.wantRoot);
        EXPECT_EQ(env.stem, c.wantStem);
    }
}

} // namespace
