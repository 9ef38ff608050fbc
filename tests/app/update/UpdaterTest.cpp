#include "UpdateTestSupport.h"

#include "app/application/DlgUpdater.h"

#include "support/SessionLog.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/UpdatePackage.h"
#include "core/foundation/shared/ReleaseSignature.h"
#include "platform/Processes.h"
#include "platform/StoppableThread.h"
#include "platform/TerminationSignals.h"
#include "updater/shared/ChildProcess.h"
#include "updater/shared/InstallLayout.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using testsupport::FakeResponse;
using testsupport::FakeUpdateServer;
using Sig = testsupport::FakeUpdateServer::Signature;
using updatetest::UpdateSandbox;

// ---- the update profile ----

TEST(UpdateProfile, ReadsByThePrivateProfileRules)
{
    PrivateProfileFile file;
    file.Parse(QStringLiteral("; comment=ignored\r\n"
                              "key=outside a section\r\n"
                              "[versioninfo]\r\n"
                              "  CURRENTVERSION =  \"1.2.3\"  \r\n"
                              "CurrentVersion=second one is ignored\r\n"
                              "[UpdateServerInfo]\n"
                              "ConfirmMessage=Line one\\nLine two\n"
                              "VersionUrl='http://h/p'\n"
                              "UpdaterUrl=\"unbalanced\n"
                              "  ; InstallerUrl=commented\n"
                              "Empty=\n"));
    EXPECT_EQ(file.GetString(QStringLiteral("VersionInfo"), QStringLiteral("CurrentVersion"), 64), QStringLiteral("1.2.3"));
    EXPECT_EQ(file.GetString(QStringLiteral("UPDATESERVERINFO"), QStringLiteral("versionurl"), 1024), QStringLiteral("http://h/p"));
    EXPECT_EQ(file.GetString(QStringLiteral("UpdateServerInfo"), QStringLiteral("UpdaterUrl"), 1024), QStringLiteral("\"unbalanced"));
    EXPECT_EQ(file.GetString(QStringLiteral("UpdateServerInfo"), QStringLiteral("InstallerUrl"), 1024), QString());
    EXPECT_EQ(file.GetString(QStringLiteral("UpdateServerInfo"), QStringLiteral("Empty"), 1024), QString());
    EXPECT_EQ(file.GetString(QString(), QStringLiteral("key"), 1024), QString());
    // No escapes: backslash-n stays two characters in the file's value.
    EXPECT_EQ(file.GetString(QStringLiteral("UpdateServerInfo"), QStringLiteral("ConfirmMessage"), 4096),
              QStringLiteral("Line one\\nLine two"));
    // Cut to the buffer less one.
    EXPECT_EQ(file.GetString(QStringLiteral("VersionInfo"), QStringLiteral("CurrentVersion"), 4), QStringLiteral("1.2"));
}

TEST(UpdateProfile, TurnsBackslashNIntoLineBreaksAndReadsMissingFilesAsEmpty)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("\xEF\xBB\xBF[VersionInfo]\nCurrentVersion=2.0\n[UpdateServerInfo]\nConfirmMessage=Update now?\\nIt takes a minute.\n");
    file.close();
    CFWUpdateProfile profile(path);
    profile.ReadProfile();
    EXPECT_EQ(profile.GetCurrentVersion(), QStringLiteral("2.0"));
    EXPECT_EQ(profile.GetConfirmMessage(), QStringLiteral("Update now?\nIt takes a minute."));

    CFWUpdateProfile missing(dir.filePath(QStringLiteral("none.ini")));
    missing.ReadProfile();
    EXPECT_TRUE(missing.GetCurrentVersion().isEmpty());
    EXPECT_TRUE(missing.GetConfirmMessage().isEmpty());
}

// ---- the version check ----

TEST(UpdateCheck, ComparesVersionsAsPlainText)
{
    struct Case {
        const char* local;
        const char* server;
        bool update;
    };
    const Case cases[] = {
        {"1.9", "1.10", false}, {"1.10", "1.9", true}, {"1.0", "1.0", false},  {"1.0", "1.0.1", true},
        {"1.0.1", "1.0", false}, {"2.0", "10.0", false}, {"1.2.3", "1.2.4", true}, {"a", "B", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CFWUpdater::IsOlderVersion(QString::fromLatin1(c.local), QString::fromLatin1(c.server)), c.update)
            << c.local << " vs " << c.server;
    }
}

TEST(UpdateCheck, FollowsTheVersionTableOverTheWire)
{
    struct Case {
        const char* local;
        const char* server;
        bool update;
    };
    const Case cases[] = {{"1.9", "1.10", false}, {"1.10", "1.9", true}, {"1.0.0", "1.0.0", false}, {"1.0.0", "1.0.1", true}};
    for (const Case& c : cases) {
        UpdateSandbox box;
        box.offerRelease(QString::fromLatin1(c.local), QString::fromLatin1(c.server));
        auto updater = box.makeUpdater();
        EXPECT_EQ(updater->CheckNewerVersion(), c.update) << c.local << " vs " << c.server;
        // The downloaded profile stays only when it offers an update.
        EXPECT_EQ(QFileInfo::exists(QDir(box.tempDir).filePath(CFWUpdater::DownloadedProfileName())), c.update);
        EXPECT_EQ(box.server.requestCount(), 1);
    }
}

TEST(UpdateCheck, SendsThePlainUpdaterRequest)
{
    UpdateSandbox box;
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("1.1"));
    auto updater = box.makeUpdater();
    ASSERT_TRUE(updater->CheckNewerVersion());
    const testsupport::FakeRequest request = box.server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/NewVelmoraVersion.ini");
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.header("User-Agent"), "Velmora@Windows Updater");
    EXPECT_EQ(request.header("Connection"), "close");
    EXPECT_EQ(request.header("Cache-Control"), "no-cache");
    EXPECT_FALSE(request.hasHeader("Authorization"));
}

TEST(UpdateCheck, EndsAsUpToDateWhenTheProfilesFallShort)
{
    {
        // No VersionUrl: the server is never asked.
        UpdateSandbox box;
        box.writeLocalProfile(QStringLiteral("1.0"), QString());
        EXPECT_FALSE(box.makeUpdater()->CheckNewerVersion());
        EXPECT_EQ(box.server.requestCount(), 0);
    }
    {
        // No local profile at all.
        UpdateSandbox box;
        EXPECT_FALSE(box.makeUpdater()->CheckNewerVersion());
        EXPECT_EQ(box.server.requestCount(), 0);
    }
    {
        // 404 for the profile.
        UpdateSandbox box;
        box.writeLocalProfile(QStringLiteral("1.0"), box.update.url(QStringLiteral("/missing.ini")));
        EXPECT_FALSE(box.makeUpdater()->CheckNewerVersion());
        EXPECT_TRUE(box.tempFiles().isEmpty());
    }
    {
        // A server profile without an installer is removed.
        UpdateSandbox box;
        box.update.addFile("/NewVelmoraVersion.ini", FakeUpdateServer::profileText(QStringLiteral("9.9"), QString()));
        box.writeLocalProfile(QStringLiteral("1.0"), box.update.url(QStringLiteral("/NewVelmoraVersion.ini")));
        EXPECT_FALSE(box.makeUpdater()->CheckNewerVersion());
        EXPECT_TRUE(box.tempFiles().isEmpty());
    }
}

// Nothing newer on offer is the ordinary answer, not an error, with or without
// an installer named; a newer version without one is.
TEST(UpdateCheck, NothingNewerIsNoError)
{
    struct Case {
        const char* offered;
        bool installer;
        bool error;
    };
    for (const Case& c : {Case{"1.0", false, false}, Case{"0.9", false, false}, Case{"1.0", true, false},
                          Case{"9.9", false, true}}) {
        SCOPED_TRACE(c.offered);
        testsupport::ScopedSessionLog log(QStringLiteral("NothingNewer"));
        UpdateSandbox box;
        box.update.addFile("/NewVelmoraVersion.ini",
                           FakeUpdateServer::profileText(QString::fromLatin1(c.offered),
                                                         c.installer ? box.update.url(QStringLiteral("/setup")) : QString()));
        box.writeLocalProfile(QStringLiteral("1.0"), box.update.url(QStringLiteral("/NewVelmoraVersion.ini")));
        EXPECT_FALSE(box.makeUpdater()->CheckNewerVersion());
        EXPECT_EQ(log.text().contains(QStringLiteral("LVL:ERROR")), c.error) << log.text().toStdString();
        EXPECT_EQ(log.text().contains(QStringLiteral("current version is up to date!")), !c.error);
    }
}

TEST(UpdateCheck, UpdateHostSettingRedirectsTheVersionAddress)
{
    {
        testsupport::ScopedEnvVar unset("VELMORA_UPDATE_HOST", std::nullopt);
        EXPECT_EQ(CFWUpdater::ApplyUpdateHost(QStringLiteral("https://update.example/v/p.ini")),
                  QStringLiteral("https://update.example/v/p.ini"));
    }
    {
        testsupport::ScopedEnvVar host("VELMORA_UPDATE_HOST", QByteArray("127.0.0.1:8443"));
        EXPECT_EQ(CFWUpdater::ApplyUpdateHost(QStringLiteral("https://update.example/v/p.ini")),
                  QStringLiteral("https://127.0.0.1:8443/v/p.ini"));
    }
    {
        testsupport::ScopedEnvVar host("VELMORA_UPDATE_HOST", QByteArray("evil/x?y@z"));
        EXPECT_EQ(CFWUpdater::ApplyUpdateHost(QStringLiteral("https://update.example/p.ini")),
                  QStringLiteral("https://update.example/p.ini"));
    }
}

// ---- downloads ----

TEST(UpdateDownload, DrivesTheBarAndWritesTheWholeFile)
{
    UpdateSandbox box;
    box.update.addProgram("/big", QByteArray(123457, 'x'));
    std::mutex mutex;
    std::vector<int> positions;
    const QString target = QDir(box.tempDir).filePath(QStringLiteral("big"));
    ASSERT_TRUE(CFWUpdater::CGetFile::DownloadFile(target, box.update.url(QStringLiteral("/big")),
                                                   [&](int percent) {
                                                       std::lock_guard lock(mutex);
                                                       positions.push_back(percent);
                                                   },
                                                   nullptr));
    EXPECT_EQ(QFileInfo(target).size(), 123457);
    ASSERT_FALSE(positions.empty());
    EXPECT_EQ(positions.front(), 0);
    EXPECT_EQ(positions.back(), 100);
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
}

TEST(UpdateDownload, CutMidBodyLeavesNoFileAndFails)
{
    struct Case {
        const char* name;
        qint64 cutAfter;
        bool oldFile;
    };
    // Cut inside the first block, on a block boundary and later; with and without
    // an earlier file of that name (which stays as it was).
    const Case cases[] = {{"inside the first block", 1000, false},
                          {"on a block boundary", 20000, false},
                          {"after some blocks", 70001, true}};
    for (const Case& c : cases) {
        UpdateSandbox box;
        FakeResponse cut = FakeResponse::pattern(100000);
        cut.closeAfterBody = c.cutAfter;
        box.server.reply("GET", "/installer", cut);
        const QString target = QDir(box.tempDir).filePath(QStringLiteral("installer"));
        if (c.oldFile) {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        EXPECT_FALSE(CFWUpdater::CGetFile::DownloadFile(target, box.update.url(QStringLiteral("/installer")), {}, nullptr))
            << c.name;
        EXPECT_EQ(box.tempFiles(), c.oldFile ? QStringList{QStringLiteral("installer")} : QStringList()) << c.name;
        if (c.oldFile) {
            QFile old(target);
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), "old");
        }
    }
}

TEST(UpdateDownload, OnlyAWhole200Counts)
{
    UpdateSandbox box;
    box.server.reply("GET", "/moved", FakeResponse::text(302, "elsewhere"));
    box.server.reply("GET", "/dropped", FakeResponse::dropped());
    const QString target = QDir(box.tempDir).filePath(QStringLiteral("f"));
    EXPECT_FALSE(CFWUpdater::CGetFile::DownloadFile(target, box.update.url(QStringLiteral("/moved")), {}, nullptr));
    EXPECT_FALSE(CFWUpdater::CGetFile::DownloadFile(target, box.update.url(QStringLiteral("/dropped")), {}, nullptr));
    EXPECT_FALSE(CFWUpdater::CGetFile::DownloadFile(target, QStringLiteral("ftp://127.0.0.1/f"), {}, nullptr));
    EXPECT_FALSE(CFWUpdater::CGetFile::DownloadFile(target, QString(), {}, nullptr));
    EXPECT_TRUE(box.tempFiles().isEmpty());
}

TEST(UpdateDownload, AbortEndsAStalledDownload)
{
    UpdateSandbox box;
    FakeResponse stall = FakeResponse::pattern(100000);
    stall.stallAfter = 5000;
    box.server.reply("GET", "/slow", stall);
    std::atomic<bool> cancel{false};
    std::atomic<bool> result{true};
    std::thread worker([&] {
        result = CFWUpdater::CGetFile::DownloadFile(QDir(box.tempDir).filePath(QStringLiteral("slow")),
                                                    box.update.url(QStringLiteral("/slow")), {}, &cancel);
    });
    ASSERT_TRUE(box.server.waitForRequests(1));
    cancel = true;
    worker.join();
    EXPECT_FALSE(result);
    EXPECT_TRUE(box.tempFiles().isEmpty());
}

// A download ended part-way by the stop of the thread that runs it (as the
// program's end stops the dialog's threads) or by the dialog's Abort: the version
// profile's, and the package's or its signature's with the updater still to come.
// The stop is told once, at INFO, and nothing as an error; nothing more is asked
// for after it, and nothing half-written stays.
TEST(UpdateDownload, AStopPartWayIsToldOnceAndIsNoError)
{
    struct Case {
        const char* name;
        const char* stalled; // the address whose answer stops part-way
        bool abort;          // the dialog's Abort; else the thread's stop
        QStringList left;    // what the temporary folder holds afterwards
    };
    const QString profile = CFWUpdater::DownloadedProfileName();
    const QString package = QStringLiteral("VelmoraInstaller");
    const Case cases[] = {{"the profile, by the thread's stop", "/NewVelmoraVersion.ini", false, {}},
                          {"the profile, by Abort", "/NewVelmoraVersion.ini", true, {}},
                          {"the package, by the thread's stop", "/release/VelmoraInstaller", false, {profile}},
                          {"the package, by Abort", "/release/VelmoraInstaller", true, {profile}},
                          {"its signature, by the thread's stop", "/release/VelmoraInstaller.sig", false, {profile, package}},
                          {"its signature, by Abort", "/release/VelmoraInstaller.sig", true, {profile, package}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScopedSessionLog log(QStringLiteral("UpdateDownloadStop"));
        UpdateSandbox box;
        box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
        const bool checked = QByteArray(c.stalled) != "/NewVelmoraVersion.ini";
        // A signature is 64 bytes: its answer stops inside its head.
        const bool signature = QByteArray(c.stalled).endsWith(".sig");
        FakeResponse stall = FakeResponse::pattern(signature ? 64 : 6000);
        stall.stallAfter = signature ? 20 : 3000;
        box.server.reply("GET", c.stalled, stall);
        std::atomic<bool> stalled{false};
        box.server.setWhileStalled([&] { stalled = true; });
        auto updater = box.makeUpdater();
        if (checked) {
            ASSERT_TRUE(updater->CheckNewerVersion());
        }
        std::atomic<bool> result{true};
        platform::StoppableThread thread(QStringLiteral("UpdateDownloadStop"));
        thread.start([&](const platform::StopToken&) {
            result = checked ? updater->DownloadNewerVersion() : updater->CheckNewerVersion();
        });
        ASSERT_TRUE(testsupport::eventually([&] { return stalled.load(); }));
        const int asked = box.server.requestCount();
        if (c.abort)
            updater->Abort();
        else
            thread.requestStop();
        EXPECT_TRUE(testsupport::eventually([&] { return !thread.isRunning(); }));
        thread.stop();
        EXPECT_FALSE(result);
        EXPECT_EQ(box.server.requestCount(), asked); // the updater is not asked for after the stop
        const QStringList lines = log.text().split(QLatin1Char('\n'));
        EXPECT_EQ(lines.filter(QStringLiteral("LVL:ERROR]")), QStringList());
        const QStringList stops = lines.filter(QStringLiteral("stopped"));
        ASSERT_EQ(stops.size(), 1) << log.text().toStdString();
        EXPECT_TRUE(stops[0].contains(QStringLiteral("LVL:INFO]\tCFWUpdater::CGetFile::DownloadFile(): stopped:")))
            << stops[0].toStdString();
        EXPECT_EQ(box.tempFiles(), c.left);
        box.server.setWhileStalled({});
    }
}

// A termination signal (SIGTERM, SIGHUP: a logout, a closed terminal) during the
// version profile's or the package's download is the stop it is, as File > Exit
// gives: one INFO line, no ERROR, and nothing asked for after it. The signal's mark
// never resets, so each case runs in a process of its own.
TEST(UpdateDownload, ATerminationSignalPartWayIsTheStopItIs)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* name;
        const char* stalled;
        int signal;
    };
    const Case cases[] = {{"the profile, SIGTERM", "/NewVelmoraVersion.ini", SIGTERM},
                          {"the profile, SIGHUP", "/NewVelmoraVersion.ini", SIGHUP},
                          {"the package, SIGTERM", "/release/VelmoraInstaller", SIGTERM}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                testsupport::ScopedSessionLog log(QStringLiteral("UpdateDownloadSignal"));
                UpdateSandbox box;
                box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
                const bool checked = QByteArray(c.stalled) != "/NewVelmoraVersion.ini";
                FakeResponse stall = FakeResponse::pattern(6000);
                stall.stallAfter = 3000;
                box.server.reply("GET", c.stalled, stall);
                std::atomic<bool> stalled{false};
                box.server.setWhileStalled([&] { stalled = true; });
                auto updater = box.makeUpdater();
                if (checked && !updater->CheckNewerVersion())
                    std::_Exit(2);
                QObject context;
                platform::OnTerminationSignals(&context, [](int) {});
                std::atomic<bool> result{true};
                platform::StoppableThread thread(QStringLiteral("UpdateDownloadSignal"));
                thread.start([&](const platform::StopToken&) {
                    result = checked ? updater->DownloadNewerVersion() : updater->CheckNewerVersion();
                });
                if (!testsupport::eventually([&] { return stalled.load(); }))
                    std::_Exit(3);
                const int asked = box.server.requestCount();
                ::raise(c.signal);
                const bool ended = testsupport::eventually([&] { return !thread.isRunning(); });
                thread.stop();
                const QStringList lines = log.text().split(QLatin1Char('\n'));
                const QStringList stops = lines.filter(QStringLiteral("stopped"));
                std::fprintf(stderr, "ended %d, result %d, asked after %d, errors %d, stops %d, at INFO %d\n", int(ended),
                             int(result.load()), box.server.requestCount() - asked,
                             int(lines.filter(QStringLiteral("LVL:ERROR]")).size()), int(stops.size()),
                             int(stops.size() == 1 && stops[0].contains(QStringLiteral(
                                                          "LVL:INFO]\tCFWUpdater::CGetFile::DownloadFile(): stopped:"))));
                for (const QString& line : lines.filter(QStringLiteral("LVL:ERROR]")))
                    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
                std::fflush(stderr);
                box.server.setWhileStalled({});
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "ended 1, result 0, asked after 0, errors 0, stops 1, at INFO 1\n");
    }
}

TEST(UpdateDownload, HostileFileNamesNeverLeaveTheDownloadFolder)
{
    struct Case {
        const char* url;
        const char* name; // "" = refused
    };
    const Case cases[] = {
        {"http://h/release/VelmoraInstaller", "VelmoraInstaller"},
        {"http://h/release/setup.bin?file=../../evil#x/y", "setup.bin"},
        {"http://h/a/%2e%2e%2f%2e%2e%2fevil", "%2e%2e%2f%2e%2e%2fevil"},
        {"http://h/a/../../../etc/passwd", "passwd"},
        {"http://h/release/", ""},
        {"http://h", ""},
        {"http://h/a/..", ""},
        {"http://h/a/.", ""},
        {"http://h/a\\..\\..\\evil", ""},
        {"file:///etc/passwd", ""},
        {"ftp://h/x", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CFWUpdater::FileNameOfUrl(QString::fromLatin1(c.url)), QString::fromLatin1(c.name)) << c.url;
    EXPECT_EQ(CFWUpdater::FileNameOfUrl(QStringLiteral("http://h/") + QString(300, QLatin1Char('a'))), QString());

    // Over the wire: a profile naming hostile programs downloads nothing outside
    // the temporary folder and nothing at all when the name is refused.
    UpdateSandbox box;
    // The client resolves the dot segments itself: "/a/../../passwd" asks for "/passwd".
    box.update.addProgram("/passwd", "x");
    box.offerProfile(box.update.url(QStringLiteral("/a/../../passwd")), box.update.url(QStringLiteral("/a/..")));
    auto updater = box.makeUpdater();
    ASSERT_TRUE(updater->CheckNewerVersion());
    EXPECT_FALSE(updater->DownloadNewerVersion());
    EXPECT_EQ(updater->GetInstallerPath(), QDir(box.tempDir).filePath(QStringLiteral("passwd")));
    QStringList everything;
    QDirIterator it(box.root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        everything << QDir(box.root.path()).relativeFilePath(it.next());
    everything.sort();
    EXPECT_EQ(everything, (QStringList{QStringLiteral("program/VelmoraVersion.ini"), QStringLiteral("tmp/NewVelmoraVersion.ini"),
                                       QStringLiteral("tmp/passwd"), QStringLiteral("tmp/passwd.sig")}));
}

// The downloads go into the temporary folder the update held and judged, as the
// entries of their names there, whatever the folder's path names by the time
// they are written: another folder put at its name after the check gets nothing.
TEST(UpdateDownload, TheDownloadsGoIntoTheTemporaryFolderHeld)
{
    UpdateSandbox box;
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
    auto updater = box.makeUpdater();
    ASSERT_TRUE(updater->CheckNewerVersion());
    const QString held = box.root.filePath(QStringLiteral("held"));
    ASSERT_TRUE(QDir().rename(box.tempDir, held));
    ASSERT_TRUE(QDir().mkpath(box.tempDir));
    ASSERT_TRUE(updater->DownloadNewerVersion());
    EXPECT_EQ(box.tempFiles(), QStringList());
    QStringList downloaded = QDir(held).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    downloaded.sort();
    EXPECT_EQ(downloaded, (QStringList{QStringLiteral("NewVelmoraVersion.ini"), QStringLiteral("VelmoraInstaller"),
                                       QStringLiteral("VelmoraInstaller.sig"), QStringLiteral("VelmoraUpdater"),
                                       QStringLiteral("VelmoraUpdater.sig")}));
}

// ---- signatures ----

TEST(ReleaseSignatureCheck, AcceptsOnlyTheKeysOwnSignatureOfTheWholeFile)
{
    QTemporaryDir dir;
    testsupport::TestSigningKey key;
    const QString path = dir.filePath(QStringLiteral("program"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("program bytes");
    file.close();
    const QByteArray good = key.sign("program bytes");
    QString error;
    EXPECT_TRUE(ReleaseSignature::VerifyFile(path, good, key.publicKeyBase64(), &error)) << error.toStdString();
    EXPECT_FALSE(ReleaseSignature::VerifyFile(path, key.sign("program byte"), key.publicKeyBase64(), &error));
    EXPECT_FALSE(ReleaseSignature::VerifyFile(path, testsupport::TestSigningKey().sign("program bytes"),
                                              key.publicKeyBase64()));
    EXPECT_FALSE(ReleaseSignature::VerifyFile(path, good.left(63), key.publicKeyBase64()));
    EXPECT_FALSE(ReleaseSignature::VerifyFile(path, good + 'x', key.publicKeyBase64()));
    EXPECT_FALSE(ReleaseSignature::VerifyFile(path, good, QStringLiteral("not base64!")));
    EXPECT_FALSE(ReleaseSignature::VerifyFile(path, good, QStringLiteral("AAAA")));
    EXPECT_FALSE(ReleaseSignature::VerifyFile(dir.filePath(QStringLiteral("none")), good, key.publicKeyBase64()));

    // An empty program is signed like any other.
    const QString empty = dir.filePath(QStringLiteral("empty"));
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_TRUE(ReleaseSignature::VerifyFile(empty, key.sign(QByteArray()), key.publicKeyBase64()));
}

TEST(ReleaseSignatureCheck, TheSettingReplacesTheProjectKey)
{
    {
        testsupport::ScopedEnvVar unset("VELMORA_RELEASE_PUBLIC_KEY", std::nullopt);
        EXPECT_EQ(ReleaseSignature::ConfiguredPublicKey(), ReleaseSignature::DefaultPublicKey());
        EXPECT_EQ(QByteArray::fromBase64(ReleaseSignature::DefaultPublicKey().toLatin1()).size(), 32);
    }
    testsupport::ScopedEnvVar key("VELMORA_RELEASE_PUBLIC_KEY", QByteArray("abc="));
    EXPECT_EQ(ReleaseSignature::ConfiguredPublicKey(), QStringLiteral("abc="));
}

// ---- installing ----

TEST(UpdateInstall, StartsTheUpdaterOnlyWhenEverySignatureChecksOut)
{
    struct Case {
        const char* name;
        bool withUpdater;
        Sig installer;
        Sig updater;
        bool verified;
    };
    const Case cases[] = {
        {"package alone, signed", false, Sig::Valid, Sig::Valid, true},
        {"package alone, no signature", false, Sig::Missing, Sig::Valid, false},
        {"package alone, another key", false, Sig::OtherKey, Sig::Valid, false},
        {"package alone, tampered", false, Sig::Tampered, Sig::Valid, false},
        {"package alone, short signature", false, Sig::Short, Sig::Valid, false},
        {"both signed", true, Sig::Valid, Sig::Valid, true},
        {"updater unsigned", true, Sig::Valid, Sig::Missing, false},
        {"updater by another key", true, Sig::Valid, Sig::OtherKey, false},
        {"package tampered under a good updater", true, Sig::Tampered, Sig::Valid, false},
        {"package unsigned under a good updater", true, Sig::Missing, Sig::Valid, false},
    };
    for (const Case& c : cases) {
        testsupport::ScopedSessionLog log(QStringLiteral("UpdateInstall"));
        QStringList started;
        // What the program's name held as it was started.
        struct stat startedFile {};
        platform::ScopedSpawner spawner([&](const QString& program, const QStringList& arguments, qint64*) {
            started << program << arguments;
            ::stat(QFile::encodeName(program).constData(), &startedFile);
            return true;
        });
        UpdateSandbox box;
        // The updater installed beside the program, used when the release names none.
        const QString installed = QDir(box.programDir).filePath(QStringLiteral("VelmoraUpdater"));
        ASSERT_TRUE(testsupport::writeExecutable(installed, "#!/bin/sh\n"));
        box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"), c.withUpdater, c.installer, c.updater);
        auto updater = box.makeUpdater();
        ASSERT_TRUE(updater->CheckNewerVersion()) << c.name;
        ASSERT_TRUE(updater->DownloadNewerVersion()) << c.name;
        EXPECT_EQ(updater->InstallNewerVersion(), c.verified) << c.name;
        EXPECT_EQ(log.text().contains(QStringLiteral("ReleaseSignature::VerifyFile() failed")), !c.verified) << c.name;
        if (!c.verified) {
            EXPECT_EQ(started, QStringList()) << c.name;
            // The refused download is gone, with its signature.
            const bool updaterRefused = c.withUpdater && c.updater != Sig::Valid;
            const QString refused = updaterRefused ? updater->GetUpdaterPath() : updater->GetInstallerPath();
            EXPECT_FALSE(QFile::exists(refused)) << c.name;
            EXPECT_FALSE(QFile::exists(refused + QStringLiteral(".sig"))) << c.name;
            continue;
        }
        // The program started is the one checked: a downloaded one through the folder
        // it was checked in.
        const QString program = c.withUpdater ? updater->GetUpdaterPath() : installed;
        ASSERT_FALSE(started.isEmpty()) << c.name;
        EXPECT_EQ(started.mid(1), (QStringList{QStringLiteral("/install"), updater->GetInstallerPath(),
                                               QStringLiteral("/backupdir"), box.dataDir + QLatin1Char('/')}))
            << c.name;
        if (c.withUpdater)
            EXPECT_TRUE(started.front().startsWith(QStringLiteral("/proc/self/fd/"))) << started.front().toStdString();
        else
            EXPECT_EQ(started.front(), installed) << c.name;
        struct stat checked {};
        ASSERT_EQ(::stat(QFile::encodeName(program).constData(), &checked), 0);
        EXPECT_TRUE(startedFile.st_ino == checked.st_ino && startedFile.st_dev == checked.st_dev) << c.name;
        // A downloaded updater is made executable for its owner only once it checked out.
        if (c.withUpdater) {
            struct stat info {};
            ASSERT_EQ(::stat(QFile::encodeName(program).constData(), &info), 0);
            EXPECT_EQ(info.st_mode & 07777, 0700u) << c.name;
        }
    }
}

// The package must hold the release the server's profile offered: a signed older
// release behind a profile naming a newer one is refused, and nothing is started.
TEST(UpdateInstall, APackageOfAnotherReleaseThanOfferedIsRefused)
{
    struct Case {
        const char* name;
        const char* package;
        bool installed;
    };
    const Case cases[] = {
        {"the offered release", "9.9.9", true},
        {"an older release", "0.9.0", false},
        {"a newer release", "10.0.0", false},
    };
    for (const Case& c : cases) {
        testsupport::ScopedSessionLog log(QStringLiteral("UpdateInstallRelease"));
        int spawned = 0;
        platform::ScopedSpawner spawner([&](const QString&, const QStringList&, qint64*) {
            ++spawned;
            return true;
        });
        UpdateSandbox box;
        box.offerRelease(QStringLiteral("1.0.0"), QStringLiteral("9.9.9"), true, Sig::Valid, Sig::Valid, {},
                         QString::fromLatin1(c.package));
        auto updater = box.makeUpdater();
        ASSERT_TRUE(updater->CheckNewerVersion()) << c.name;
        ASSERT_TRUE(updater->DownloadNewerVersion()) << c.name;
        EXPECT_EQ(updater->InstallNewerVersion(), c.installed) << c.name;
        EXPECT_EQ(spawned, c.installed ? 1 : 0) << c.name;
        EXPECT_EQ(updater->GetPackageVersion(), QString::fromLatin1(c.package)) << c.name;
        EXPECT_EQ(updater->GetOfferedVersion(), QStringLiteral("9.9.9")) << c.name;
        if (c.installed) {
            EXPECT_EQ(updater->GetRefusal(), CFWUpdater::Refusal::None) << c.name;
            continue;
        }
        EXPECT_EQ(updater->GetRefusal(), CFWUpdater::Refusal::Version) << c.name;
        // What was not offered is not kept.
        EXPECT_FALSE(QFile::exists(updater->GetInstallerPath())) << c.name;
        EXPECT_FALSE(QFile::exists(updater->GetInstallerPath() + QStringLiteral(".sig"))) << c.name;
        EXPECT_TRUE(log.text().contains(QStringLiteral("not the offered \"9.9.9\""))) << c.name;
    }
}

// This program refuses, before it starts any updater (a downloaded one is the
// offered release's own), a release that the release order puts before its own
// or cannot order, though the plain text order offered it. What it starts, it
// starts after leaving the update record.
TEST(UpdateInstall, AReleaseOlderThanThisOneOrNotToBeOrderedIsRefusedBeforeAnyUpdaterStarts)
{
    struct Case {
        const char* offered;
        bool installed;
    };
    const Case cases[] = {{"v0.9.0", false}, {"1.0.0-rc1", false}, {"1.0.0~rc1", false}, {"1.0.1", true}, {"1.0.0.1", true}};
    for (const Case& c : cases) {
        for (const bool withUpdater : {true, false}) {
            const std::string name = std::string(c.offered) + (withUpdater ? " with its updater" : "");
            int spawned = 0;
            platform::ScopedSpawner spawner([&](const QString&, const QStringList&, qint64*) {
                ++spawned;
                return true;
            });
            UpdateSandbox box;
            ASSERT_TRUE(testsupport::writeExecutable(QDir(box.programDir).filePath(QStringLiteral("VelmoraUpdater")), "#!/bin/sh\n"));
            box.offerRelease(QStringLiteral("1.0.0"), QString::fromLatin1(c.offered), withUpdater);
            auto updater = box.makeUpdater();
            ASSERT_TRUE(updater->CheckNewerVersion()) << name;
            ASSERT_TRUE(updater->DownloadNewerVersion()) << name;
            EXPECT_EQ(updater->InstallNewerVersion(), c.installed) << name;
            EXPECT_EQ(spawned, c.installed ? 1 : 0) << name;
            const QString recordPath = box.dataDir + QStringLiteral("/VelmoraUpdateRecord.ini");
            if (!c.installed) {
                EXPECT_NE(updater->GetRefusal(), CFWUpdater::Refusal::None) << name;
                EXPECT_FALSE(QFile::exists(updater->GetInstallerPath())) << name;
                EXPECT_FALSE(QFile::exists(recordPath)) << name;
                continue;
            }
            const QByteArray record = testsupport::readFileOrEmpty(recordPath);
            EXPECT_TRUE(record.contains("Release=" + QByteArray(c.offered) + "\n")) << record.constData();
            EXPECT_TRUE(record.contains("Package=" + QFile::encodeName(updater->GetInstallerPath()) + "\n"))
                << record.constData();
            // The release's own updater, which a start after an updater killed outright removes.
            EXPECT_EQ(record.contains("Updater=" + QFile::encodeName(updater->GetUpdaterPath()) + "\n"), withUpdater)
                << record.constData();
        }
    }
}

namespace {

// A release of 2.0 with its updater offered, found and downloaded, to be
// installed; the updaters started are counted.
struct DownloadedRelease {
    int spawned = 0;
    platform::ScopedSpawner spawner{[this](const QString&, const QStringList&, qint64*) {
        ++spawned;
        return true;
    }};
    UpdateSandbox box;
    std::unique_ptr<CFWUpdater> updater;

    DownloadedRelease()
    {
        box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"), true);
        updater = box.makeUpdater();
        EXPECT_TRUE(updater->CheckNewerVersion());
        EXPECT_TRUE(updater->DownloadNewerVersion());
    }
};

} // namespace

// The downloads are checked and started only through the temporary folder held
// and judged as every folder of the update: the person's own left open to others
// (as an earlier release left it) is made private and used; another user's folder
// at its name (only root can make one here) is not used, and nothing in it is
// started or removed.
TEST(UpdateInstall, TheDownloadsAreStartedOnlyFromATemporaryFolderNoOtherUserCanChange)
{
    for (const bool another : {false, true}) {
        SCOPED_TRACE(another ? "another user's folder" : "the person's own folder left open");
        if (another && ::geteuid() != 0) {
            std::printf("skipped: only root can give a folder to another user\n");
            continue;
        }
        DownloadedRelease release;
        const UpdateSandbox& box = release.box;
        CFWUpdater* updater = release.updater.get();
        const int& spawned = release.spawned;
        ASSERT_EQ(::chmod(QFile::encodeName(box.tempDir).constData(), 0777), 0);
        if (another) {
            ASSERT_EQ(::chown(QFile::encodeName(box.tempDir).constData(), 65534, 65534), 0);
        }
        EXPECT_EQ(updater->InstallNewerVersion(), !another);
        EXPECT_EQ(spawned, another ? 0 : 1);
        if (!another) {
            EXPECT_EQ(testsupport::fileMode(box.tempDir), 0700u);
            continue;
        }
        EXPECT_EQ(updater->GetRefusal(), CFWUpdater::Refusal::Folder);
        EXPECT_EQ(updater->GetRefusalReason(),
                  box.tempDir + " can be changed by another user, so the update does not use it. "
                                "Whoever administers this computer must close it to other users.");
        EXPECT_TRUE(QFileInfo::exists(updater->GetUpdaterPath()));
        EXPECT_TRUE(QFileInfo::exists(updater->GetInstallerPath()));
        ::chown(QFile::encodeName(box.tempDir).constData(), ::geteuid(), ::getegid());
    }
}

// The update's record is left before any updater starts, through the data folder
// held whether or not it may be written: one that cannot be left (a folder at its
// name; a data folder the person may not write into) ends the update there, told
// with the record's name and the reason, and nothing starts.
TEST(UpdateInstall, ARecordThatCannotBeLeftStartsNothing)
{
    DownloadedRelease release;
    CFWUpdater* updater = release.updater.get();
    const int& spawned = release.spawned;
    const QString record = release.box.dataDir + QStringLiteral("/VelmoraUpdateRecord.ini");
    ASSERT_TRUE(QDir().mkpath(record));
    EXPECT_FALSE(updater->InstallNewerVersion());
    EXPECT_EQ(spawned, 0);
    EXPECT_EQ(updater->GetRefusal(), CFWUpdater::Refusal::Record);
    EXPECT_EQ(updater->GetRefusalReason(),
              record + " could not be written (" + QString::fromLocal8Bit(std::strerror(EISDIR)) + ")");
    EXPECT_EQ(CDlgUpdater::InstallFailureText(*updater),
              "The update of Velmora was not started.\nReason: " + updater->GetRefusalReason());
    // What was downloaded goes with the refusal.
    EXPECT_FALSE(QFileInfo::exists(updater->GetInstallerPath()));
    EXPECT_FALSE(QFileInfo::exists(updater->GetUpdaterPath()));
}

// An update found and downloaded while no updater ran, but held by one (another
// update's updater, started meanwhile) when it is to be installed: its record is
// never written over, nothing is started, what was downloaded goes, and the box
// says that an update is being installed.
TEST(UpdateInstall, AnUpdateBeingInstalledKeepsItsRecordAndNothingElseStarts)
{
    int spawned = 0;
    platform::ScopedSpawner spawner([&](const QString&, const QStringList&, qint64*) {
        ++spawned;
        return true;
    });
    UpdateSandbox box;
    box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
    auto updater = box.makeUpdater();
    ASSERT_TRUE(updater->CheckNewerVersion());
    ASSERT_TRUE(updater->DownloadNewerVersion());
    const updatetest::HeldUpdateRecord record(box.dataDir);
    EXPECT_FALSE(updater->InstallNewerVersion());
    EXPECT_EQ(updater->GetRefusal(), CFWUpdater::Refusal::UpdateBeingInstalled);
    EXPECT_EQ(CDlgUpdater::InstallFailureText(*updater),
              QStringLiteral("An update of Velmora is being installed. Check for updates again once it has ended."));
    EXPECT_EQ(spawned, 0);
    EXPECT_EQ(testsupport::readFileOrEmpty(record.path), record.text);
    EXPECT_EQ(box.tempFiles(), QStringList{CFWUpdater::DownloadedProfileName()});
}

// A process group whose leader (started at `leaderStarted`) has ended, leaving a
// helper it started as the group's only member; the helper is killed with the scope.
struct LeftHelper {
    LeftHelper()
    {
        int told[2], go[2];
        if (::pipe(told) != 0 || ::pipe(go) != 0)
            return;
        const pid_t leader = ::fork();
        if (leader == 0) {
            // Only this process keeps the ends it uses: the leader's read of `go`
            // ends once the test closes its end.
            ::close(told[0]);
            ::close(go[1]);
            if (::setpgid(0, 0) != 0)
                ::_exit(3);
            const pid_t member = ::fork();
            if (member == 0) {
                ::close(told[1]);
                ::close(go[0]);
                for (;;)
                    ::pause();
            }
            char byte = 0;
            if (member < 0 || ::write(told[1], &member, sizeof member) != sizeof member || ::read(go[0], &byte, 1) != 1)
                ::_exit(4);
            ::_exit(0);
        }
        ::close(told[1]);
        ::close(go[0]);
        pid_t member = 0;
        const bool heard = leader > 0 && ::read(told[0], &member, sizeof member) == sizeof member;
        const std::optional<unsigned long long> started = heard ? install::StartOf(leader) : std::nullopt;
        ::close(go[1]); // the leader ends
        ::close(told[0]);
        if (leader > 0)
            ::waitpid(leader, nullptr, 0);
        helper = member;
        if (started && member > 0 && ::getpgid(member) == leader) {
            group = leader;
            leaderStarted = *started;
        }
    }
    ~LeftHelper()
    {
        if (helper > 0)
            ::kill(helper, SIGKILL);
    }
    LeftHelper(const LeftHelper&) = delete;
    LeftHelper& operator=(const LeftHelper&) = delete;

    pid_t helper = 0;
    pid_t group = 0;
    unsigned long long leaderStarted = 0;
};

// The update record's lock is taken for an update being installed only while the
// update the record names is at work: its updater, the installer bootstrap it
// started (the installer's process group's leader) or the setup the bootstrap
// named runs. A record locked by anything else (a helper the installer left in
// its group or elsewhere, a user's flock) is stale once they are gone: the update
// is offered, downloaded and started, the start tells the last outcome, and the
// box says nothing of an update being installed; a record that names no updater
// (an older one's) keeps the rule of its lock.
TEST(UpdateRecord, OnlyTheUpdateItNamesHoldsUpdatesBack)
{
    // A process id that is gone, and a running process group's leader (its start
    // time), none of them an updater.
    const qint64 goneId = updatetest::goneProcessId();
    ASSERT_GT(goneId, 0);
    const QByteArray gone = QByteArray::number(goneId);
    const testsupport::KilledAtEnd group(testsupport::forkHolder([] { return ::setpgid(0, 0) == 0; }));
    const std::optional<unsigned long long> groupStarted = install::StartOf(group.pid());
    ASSERT_TRUE(groupStarted);
    const QByteArray live = QByteArray::number(group.pid());
    const QByteArray liveStarted = QByteArray::number(*groupStarted);
    // A process group whose leader has ended, with a helper it left as its only
    // member: neither the bootstrap nor the setup.
    const LeftHelper helper;
    ASSERT_GT(helper.group, 0);
    const QByteArray leftGroup = "InstallerGroup=" + QByteArray::number(helper.group) +
                                 "\nInstallerStarted=" + QByteArray::number(helper.leaderStarted) + "\n";

    struct Case {
        const char* name;
        QByteArray keys;   // what the updater added to the record
        bool locked;       // by a process that is no updater
        bool held;         // an update is being installed
    };
    const Case cases[] = {
        {"its updater gone, locked by a helper", "UpdaterPid=" + gone + "\nUpdaterStarted=1\n", true, false},
        {"its updater gone, the installer gone too", "UpdaterPid=" + gone + "\nUpdaterStarted=1\nInstallerGroup=" + gone +
                                                         "\nInstallerStarted=1\n", true, false},
        {"its updater's id given to another process", "UpdaterPid=" + live + "\nUpdaterStarted=1\n", true, false},
        {"its updater runs", "UpdaterPid=" + live + "\nUpdaterStarted=" + liveStarted + "\n", true, true},
        {"its installer runs, the lock free", "UpdaterPid=" + gone + "\nUpdaterStarted=1\nInstallerGroup=" + live +
                                                  "\nInstallerStarted=" + liveStarted + "\n", false, true},
        {"its installer's group left with a helper, locked by it", "UpdaterPid=" + gone + "\nUpdaterStarted=1\n" + leftGroup,
         true, false},
        {"its installer's group left with a helper, the lock free", "UpdaterPid=" + gone + "\nUpdaterStarted=1\n" + leftGroup,
         false, false},
        {"the setup its installer named runs", "UpdaterPid=" + gone + "\nUpdaterStarted=1\n" + leftGroup + "SetupPid=" +
                                                   live + "\nSetupStarted=" + liveStarted + "\n", false, true},
        {"an older updater's, locked", {}, true, true},
        {"an older updater's, the lock free", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int spawned = 0;
        platform::ScopedSpawner spawner([&](const QString&, const QStringList&, qint64*) {
            ++spawned;
            return true;
        });
        UpdateSandbox box;
        box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"));
        const QString record = box.dataDir + QStringLiteral("/VelmoraUpdateRecord.ini");
        const QString leftover = box.tempDir + QStringLiteral("/Velmora-1.5.tar.gz");
        const QByteArray text = "[Update]\nRelease=1.5\nPackage=" + QFile::encodeName(leftover) + "\n" + c.keys;
        ASSERT_TRUE(testsupport::writeFile(record, text));
        ASSERT_TRUE(testsupport::writeFile(leftover, "the last update's package"));
        const QByteArray native = QFile::encodeName(record);
        const testsupport::KilledAtEnd holder(c.locked ? testsupport::forkHolder([native] {
            const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
            return fd >= 0 && ::flock(fd, LOCK_EX) == 0;
        })
                                                       : -1);

        auto updater = box.makeUpdater();
        EXPECT_EQ(updater->CheckNewerVersion(), !c.held);
        EXPECT_EQ(updater->FoundUpdateBeingInstalled(), c.held);
        // The start's cleanup: the last outcome told, its leftovers removed, only once it ended.
        const std::optional<CFWUpdater::UpdateOutcome> told =
            CFWUpdater::TakeUpdateOutcome(box.dataDir, box.tempDir, box.root.filePath(QStringLiteral("opt")));
        EXPECT_EQ(told.has_value(), !c.held);
        if (told) {
            EXPECT_EQ(told->release, QStringLiteral("1.5"));
        }
        EXPECT_EQ(QFileInfo::exists(leftover), c.held);
        EXPECT_EQ(QFileInfo::exists(record), c.held);
        if (c.held)
            continue;
        ASSERT_TRUE(updater->DownloadNewerVersion());
        EXPECT_TRUE(updater->InstallNewerVersion());
        EXPECT_EQ(spawned, 1);
        EXPECT_TRUE(testsupport::readFileOrEmpty(record).startsWith("[Update]\nRelease=2.0\n"));
    }
}

// A start that finds the update record and can take its lock tells once what
// became of the update, by the release the installation now names, and removes
// what the updater left; while the lock is held it tells nothing and removes
// nothing.
TEST(UpdateOutcome, TheStartTellsOnceWhatBecameOfAnUpdateWhoseUpdaterDidNotEnd)
{
    // A process id that is gone.
    const qint64 goneId = updatetest::goneProcessId();
    ASSERT_GT(goneId, 0);
    const QString gone = QString::number(goneId);
    const QString alive = QString::number(QCoreApplication::applicationPid());

    struct Case {
        const char* name;
        const char* current; // the release the installation names
        const char* note;    // the updater's note, when it left one
        bool locked;
        std::optional<CFWUpdater::UpdateOutcome> told;
    };
    const Case cases[] = {
        {"installed", "2.0", nullptr, false, CFWUpdater::UpdateOutcome{true, QStringLiteral("2.0"), {}}},
        {"installed, with a note", "2.0", "the updater was ended by signal 15 (Terminated)", false,
         CFWUpdater::UpdateOutcome{true, QStringLiteral("2.0"), {}}},
        // No reason from the updater: the box gives the program's own.
        {"not installed", "1.0", nullptr, false, CFWUpdater::UpdateOutcome{false, QStringLiteral("2.0"), {}}},
        {"not installed, with a note", "1.0", "the updater was ended by signal 1 (Hangup)", false,
         CFWUpdater::UpdateOutcome{false, QStringLiteral("2.0"), QStringLiteral("the updater was ended by signal 1 (Hangup)")}},
        {"the updater still runs", "1.0", nullptr, true, std::nullopt},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        const QString data = root.filePath(QStringLiteral("data"));
        const QString temp = root.filePath(QStringLiteral("tmp"));
        const QString opt = root.filePath(QStringLiteral("opt"));
        const QString package = temp + QStringLiteral("/Velmora-2.0.tar.gz");
        const QString updater = temp + QStringLiteral("/VelmoraUpdater");
        const QString record = data + QStringLiteral("/VelmoraUpdateRecord.ini");
        ASSERT_TRUE(testsupport::writeFile(record, "[Update]\nRelease=2.0\nPackage=" + QFile::encodeName(package) +
                                                       "\nUpdater=" + QFile::encodeName(updater) + "\n"));
        if (c.note) {
            ASSERT_TRUE(testsupport::writeFile(data + QStringLiteral("/VelmoraUpdateNotInstalled.txt"), c.note));
        }
        ASSERT_TRUE(testsupport::writeFile(opt + QStringLiteral("/") + c.current + QStringLiteral("/VelmoraVersion.ini"),
                                           "[VersionInfo]\nCurrentVersion=" + QByteArray(c.current) + "\n"));
        ASSERT_TRUE(QFile::link(QString::fromLatin1(c.current), opt + QStringLiteral("/current")));
        const QStringList leftovers = {package, package + QStringLiteral(".sig"), updater, updater + QStringLiteral(".sig"),
                                       temp + QStringLiteral("/VelmoraPackage.a1b2c3/setupX64"),
                                       temp + QStringLiteral("/VelmoraBackup.partial/VelmoraDB"),
                                       opt + QStringLiteral("/.staging-") + gone + QStringLiteral("-x1y2z3/Velmora")};
        const QStringList kept = {temp + QStringLiteral("/VelmoraBackup/VelmoraDB"),
                                  opt + QStringLiteral("/.staging-") + alive + QStringLiteral("-x1y2z3/Velmora")};
        for (const QString& file : leftovers + kept)
            ASSERT_TRUE(testsupport::writeFile(file, "x"));

        const int holder = ::open(QFile::encodeName(record).constData(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(holder, 0);
        if (c.locked) {
            ASSERT_EQ(::flock(holder, LOCK_EX), 0);
        }
        const std::optional<CFWUpdater::UpdateOutcome> told = CFWUpdater::TakeUpdateOutcome(data, temp, opt);
        ::close(holder);
        ASSERT_EQ(told.has_value(), c.told.has_value()) << c.name;
        if (told) {
            EXPECT_EQ(told->installed, c.told->installed) << c.name;
            EXPECT_EQ(told->release, c.told->release) << c.name;
            EXPECT_EQ(told->reason, c.told->reason) << c.name;
        }
        for (const QString& file : leftovers)
            EXPECT_EQ(QFileInfo::exists(file), c.locked) << c.name << ": " << file.toStdString();
        for (const QString& file : kept)
            EXPECT_TRUE(QFileInfo::exists(file)) << c.name << ": " << file.toStdString();
        EXPECT_EQ(QFileInfo::exists(record), c.locked) << c.name;
        // Told once.
        EXPECT_TRUE(c.locked || !CFWUpdater::TakeUpdateOutcome(data, temp, opt)) << c.name;
    }
}

// What a start removes of an updater that did not end is removed through the held
// temporary folder: a link at the name of the data folder's unfinished copy, or
// at an unpacked package's, is not followed, and what it leads to stays.
TEST(UpdateOutcome, TheStartFollowsNoLinkAtTheNameOfWhatTheUpdaterLeft)
{
    QTemporaryDir root;
    const QString data = root.filePath(QStringLiteral("data"));
    const QString temp = root.filePath(QStringLiteral("tmp"));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(testsupport::writeFile(data + QStringLiteral("/VelmoraUpdateRecord.ini"), "[Update]\nRelease=2.0\n"));
    ASSERT_TRUE(testsupport::writeFile(elsewhere + QStringLiteral("/VelmoraDB"), "the user's"));
    ASSERT_TRUE(QDir().mkpath(temp));
    const QStringList links = {temp + QStringLiteral("/VelmoraBackup.partial"),
                               temp + QStringLiteral("/VelmoraPackage.a1b2c3")};
    for (const QString& link : links)
        ASSERT_TRUE(QFile::link(elsewhere, link));
    EXPECT_TRUE(CFWUpdater::TakeUpdateOutcome(data, temp, root.filePath(QStringLiteral("opt"))));
    EXPECT_EQ(testsupport::readFileOrEmpty(elsewhere + QStringLiteral("/VelmoraDB")), QByteArray("the user's"));
    for (const QString& link : links)
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
}

// A start takes the update's record and note only from a data folder no other
// user could change, judged as an update judges it: below a folder open to the
// writes of all without the sticky bit (a rename there could put another user's
// folder at the data folder's name), nothing is read, removed or told, and the
// temporary folder's file the record names stays; with the sticky bit they are
// taken as ever.
TEST(UpdateOutcome, AStartTakesNothingFromADataFolderAnotherUserCouldChange)
{
    struct Case {
        const char* name;
        mode_t above; // the mode of the folder above the data folder
        bool taken;
    };
    const Case cases[] = {
        {"open to all", 0777, false},
        {"open to all with the sticky bit", 01777, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const QString above = root.filePath(QStringLiteral("above"));
        const QString data = above + QStringLiteral("/data");
        const QString temp = root.filePath(QStringLiteral("tmp"));
        const QString package = temp + QStringLiteral("/Velmora-2.0.tar.gz");
        const QString record = data + QLatin1Char('/') + QLatin1String(install::kUpdateRecord);
        const QString note = data + QLatin1Char('/') + QLatin1String(install::kUpdateNotInstalledNote);
        ASSERT_TRUE(testsupport::writeFile(record, "[Update]\nRelease=2.0\nPackage=" + QFile::encodeName(package) + "\n"));
        ASSERT_TRUE(testsupport::writeFile(note, "another user's words"));
        ASSERT_TRUE(testsupport::writeFile(package, "the person's download"));
        ASSERT_EQ(::chmod(QFile::encodeName(data).constData(), 0700), 0);
        ASSERT_EQ(::chmod(QFile::encodeName(above).constData(), c.above), 0);

        const std::optional<CFWUpdater::UpdateOutcome> told =
            CFWUpdater::TakeUpdateOutcome(data, temp, root.filePath(QStringLiteral("opt")));
        EXPECT_EQ(told.has_value(), c.taken);
        if (told) {
            EXPECT_EQ(told->release, QStringLiteral("2.0"));
            EXPECT_EQ(told->reason, QStringLiteral("another user's words"));
        }
        for (const QString& file : {record, note, package})
            EXPECT_EQ(QFileInfo::exists(file), !c.taken) << file.toStdString();
        // The note alone, as the updater's box takes it.
        ASSERT_TRUE(testsupport::writeFile(note, "another user's words"));
        EXPECT_EQ(CFWUpdater::TakeNotInstalledNote(data).has_value(), c.taken);
        EXPECT_EQ(QFileInfo::exists(note), !c.taken);
    }
}

// The package an updater that did not end left is removed through the held
// temporary folder when its path leads into that very folder as the system
// resolves it (device and inode), whatever its spelling: through a link to it, or
// through ".." out of a link into it. A path that leads through ".." into another
// folder names the user's file there, which stays, and so does the temporary
// folder's file of the same name. A link at the package's name goes as a link;
// what it leads to stays.
TEST(UpdateOutcome, TheStartRemovesTheLeftPackageByTheFolderItLiesIn)
{
    struct Case {
        const char* name;
        const char* spelling;   // the package's path in the record, below the root
        bool inTemporaryFolder; // where it lies
        bool link;              // the temporary folder holds a link to the other folder's file at its name
    };
    const Case cases[] = {
        {"through a link to the temporary folder", "tmplink/Velmora-2.0.tar.gz", true, false},
        {"through .. out of a link into it", "other/intotmp/../Velmora-2.0.tar.gz", true, false},
        {"through .. out of a link into another folder", "tmp/intoother/../Velmora-2.0.tar.gz", false, false},
        {"a link at its name", "tmp/Velmora-2.0.tar.gz", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir root;
        const auto path = [&](const QString& relative) { return root.filePath(relative); };
        const QString data = path(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("tmp/sub"))));
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("other/sub"))));
        ASSERT_TRUE(QFile::link(path(QStringLiteral("tmp")), path(QStringLiteral("tmplink"))));
        ASSERT_TRUE(QFile::link(path(QStringLiteral("tmp/sub")), path(QStringLiteral("other/intotmp"))));
        ASSERT_TRUE(QFile::link(path(QStringLiteral("other/sub")), path(QStringLiteral("tmp/intoother"))));
        const QString there = path(QLatin1String(c.inTemporaryFolder ? "tmp" : "other"));
        const QString beside = path(QLatin1String(c.inTemporaryFolder ? "other" : "tmp"));
        const QStringList files = {QStringLiteral("/Velmora-2.0.tar.gz"), QStringLiteral("/Velmora-2.0.tar.gz.sig")};
        for (const QString& file : files) {
            ASSERT_TRUE(testsupport::writeFile(beside + file, "a file of the same name"));
            if (c.link)
                ASSERT_TRUE(QFile::link(beside + file, there + file));
            else
                ASSERT_TRUE(testsupport::writeFile(there + file, "the download"));
        }
        ASSERT_TRUE(testsupport::writeFile(data + QStringLiteral("/VelmoraUpdateRecord.ini"),
                                           "[Update]\nRelease=2.0\nPackage=" +
                                               QFile::encodeName(path(QLatin1String(c.spelling))) + "\n"));

        EXPECT_TRUE(CFWUpdater::TakeUpdateOutcome(data, path(QStringLiteral("tmp")), path(QStringLiteral("opt"))));
        for (const QString& file : files) {
            EXPECT_EQ(QFileInfo(there + file).exists() || QFileInfo(there + file).isSymLink(), !c.inTemporaryFolder)
                << file.toStdString();
            EXPECT_EQ(testsupport::readFileOrEmpty(beside + file), QByteArray("a file of the same name"))
                << file.toStdString();
        }
    }
}

// The updater's note is told once: taken as it is read, and only when it can be
// removed; a link in its place is not followed.
TEST(UpdateInstall, TheUpdatersNoteIsTakenOnce)
{
    QTemporaryDir data;
    const QString note = data.filePath(QStringLiteral("VelmoraUpdateNotInstalled.txt"));
    EXPECT_EQ(CFWUpdater::TakeNotInstalledNote(data.path()), std::nullopt);

    ASSERT_TRUE(testsupport::writeFile(note, "setup: cannot copy the program tree: No space left on device\n"));
    EXPECT_EQ(CFWUpdater::TakeNotInstalledNote(data.path()),
              QStringLiteral("setup: cannot copy the program tree: No space left on device"));
    EXPECT_FALSE(QFileInfo::exists(note));
    EXPECT_EQ(CFWUpdater::TakeNotInstalledNote(data.path()), std::nullopt);

    ASSERT_TRUE(testsupport::writeFile(data.filePath(QStringLiteral("elsewhere")), "not a note"));
    ASSERT_TRUE(QFile::link(data.filePath(QStringLiteral("elsewhere")), note));
    EXPECT_EQ(CFWUpdater::TakeNotInstalledNote(data.path()), std::nullopt);
    EXPECT_EQ(testsupport::readFileOrEmpty(data.filePath(QStringLiteral("elsewhere"))), QByteArray("not a note"));
}

TEST(UpdateInstall, FailsWithoutAnUpdaterOrWhenItCannotStart)
{
    struct Case {
        const char* name;
        bool withUpdater; // the release names one; none is installed beside the program
        bool starts;
        const char* logged;
    };
    const Case cases[] = {
        {"no updater to open the package", false, true, "no updater beside the program"},
        {"the start fails", true, false, "Utils::ShellExecuteCommand() failed with arg"},
    };
    for (const Case& c : cases) {
        testsupport::ScopedSessionLog log(QStringLiteral("UpdateInstallFails"));
        int spawned = 0;
        platform::ScopedSpawner spawner([&](const QString&, const QStringList&, qint64*) {
            ++spawned;
            return c.starts;
        });
        UpdateSandbox box;
        box.offerRelease(QStringLiteral("1.0"), QStringLiteral("2.0"), c.withUpdater);
        auto updater = box.makeUpdater();
        ASSERT_TRUE(updater->CheckNewerVersion()) << c.name;
        ASSERT_TRUE(updater->DownloadNewerVersion()) << c.name;
        EXPECT_FALSE(updater->InstallNewerVersion()) << c.name;
        EXPECT_EQ(spawned, c.starts ? 0 : 1) << c.name;
        EXPECT_TRUE(log.text().contains(QLatin1String(c.logged))) << c.name;
        // Nothing downloaded is left for anyone to start.
        EXPECT_EQ(box.tempFiles(), QStringList{CFWUpdater::DownloadedProfileName()}) << c.name;
    }
}

TEST(UpdateInstall, ReportsNeitherProgramWithoutADownload)
{
    testsupport::ScopedSessionLog log(QStringLiteral("UpdateInstallNone"));
    UpdateSandbox box;
    EXPECT_FALSE(box.makeUpdater()->InstallNewerVersion());
    EXPECT_TRUE(log.text().contains(QStringLiteral("neither Updater nor Installer found!")));
}

TEST(UpdateInstall, UpdaterArgumentsAreAnArgumentList)
{
    EXPECT_EQ(CFWUpdater::UpdaterArguments(QStringLiteral("/t/a b\"c"), QStringLiteral("/d/x y/")),
              (QStringList{QStringLiteral("/install"), QStringLiteral("/t/a b\"c"), QStringLiteral("/backupdir"),
                           QStringLiteral("/d/x y/")}));
    EXPECT_EQ(CFWUpdater::UpdaterArguments(QStringLiteral("/t/i"), QString()),
              (QStringList{QStringLiteral("/install"), QStringLiteral("/t/i")}));
}

// The profile installed beside the program, pointed at a loopback HTTPS update
// server through the UpdateHost setting.
TEST(UpdateCheck, TheProfileBesideTheProgramReachesTheUpdateHost)
{
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server(testsupport::FakeServer::Tls::TestCa);
    FakeUpdateServer update(server);
    update.addFile("/VelmoraVersion.ini", FakeUpdateServer::profileText(QStringLiteral("999"), update.url(QStringLiteral("/i"))));
    testsupport::ScopedEnvVar host("VELMORA_UPDATE_HOST", QStringLiteral("127.0.0.1:%1").arg(server.port()).toUtf8());
    QTemporaryDir temp;
    CFWUpdater updater; // the program's own folder: build/bin holds the installed profile
    updater.SetTempFolder(temp.path());
    EXPECT_TRUE(updater.CheckNewerVersion());
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.lastRequest().path, "/VelmoraVersion.ini");
    EXPECT_TRUE(server.lastRequest().tls);
}

TEST(UpdateDownload, InstallerAndUpdaterNeverShareOneFile)
{
    UpdateSandbox box;
    box.update.addProgram("/x/prog", "installer");
    box.update.addProgram("/y/prog", "updater");
    box.offerProfile(box.update.url(QStringLiteral("/x/prog")), box.update.url(QStringLiteral("/y/prog")));
    auto updater = box.makeUpdater();
    ASSERT_TRUE(updater->CheckNewerVersion());
    EXPECT_FALSE(updater->DownloadNewerVersion());
    QFile installer(QDir(box.tempDir).filePath(QStringLiteral("prog")));
    ASSERT_TRUE(installer.open(QIODevice::ReadOnly));
    EXPECT_EQ(installer.readAll(), "installer");
}

TEST(UpdateDownload, AnswersOverTheLimitLeaveNothing)
{
    for (const bool withLength : {true, false}) {
        UpdateSandbox box;
        box.server.reply("GET", "/huge", FakeResponse::pattern(3 * 1024 * 1024, withLength));
        const QString target = QDir(box.tempDir).filePath(QStringLiteral("huge"));
        EXPECT_FALSE(CFWUpdater::CGetFile::DownloadFile(target, box.update.url(QStringLiteral("/huge")), {}, nullptr,
                                                        1024 * 1024))
            << withLength;
        EXPECT_TRUE(box.tempFiles().isEmpty()) << withLength;

        // An endless profile is no profile.
        box.server.reply("GET", "/NewVelmoraVersion.ini", FakeResponse::pattern(3 * 1024 * 1024, withLength));
        box.writeLocalProfile(QStringLiteral("1.0"), box.update.url(QStringLiteral("/NewVelmoraVersion.ini")));
        EXPECT_FALSE(box.makeUpdater()->CheckNewerVersion());
        EXPECT_TRUE(box.tempFiles().isEmpty()) << withLength;
    }
}
