// The local run's pieces (scripts/run.sh): the fake service with its sample content
// and the seeding program, as separate processes, reached through the program's
// own back ends with the nodes the seeding program stored.
#include "SampleService.h"
#include "SampleServiceProcess.h"

#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/transfer/TvnFileTransferService.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <tuple>

namespace {

// Each test gets a fixture of its own, and with it a fresh service process that SetUp starts and
// TearDown stops. Seeding is left to the tests: those that need stored nodes call seed() first and
// only then build a CTvnNodeList, which reads what the separate seeding program stored.
class LocalRun : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, but TearDown still runs, so stop()
    // is also called after a start that failed.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(service.start(error)) << error.toStdString();
    }
    void TearDown() override { EXPECT_TRUE(service.stop()) << service.errorOutput().toStdString(); }
    // Returns the seeding program's result, 0 on success and 2 for arguments it refuses. The
    // output is copied on each call, so a failing assertion that streams seederOutput prints the
    // text of the run it has just checked.
    int seed(const QStringList& extra = {})
    {
        const int result = service.seed(extra);
        seederOutput = service.seederOutput();
        return result;
    }

    testsupport::SampleServiceProcess service;
    // This reference and the next bind to objects that service hands out. Members are initialised
    // in order of declaration, so service must stay declared above them.
    QTemporaryDir& folder = service.folder();
    std::map<QByteArray, QByteArray>& settings = service.settings();
    QByteArray seederOutput;
};

TEST_F(LocalRun, FakeServiceNamesEveryBackEnd)
{
    // operator[] inserts an empty value for a missing key, so a setting that is absent fails in
    // the same way as one that is present but empty.
    for (const char* name : {"VELMORA_DISK_API_HOST", "VELMORA_DISK_API_KEY", "VELMORA_SERVER_API_HOST", "VELMORA_ACCOUNT_HOST",
                             "VELMORA_NOTIFY_HOST", "VELMORA_PUSH_HOST", "VELMORA_PUSH_PORT", "VELMORA_UPDATE_HOST",
                             "VELMORA_RELEASE_PUBLIC_KEY", "VELMORA_CA_FILE"})
        EXPECT_FALSE(settings[name].isEmpty()) << name;
    EXPECT_TRUE(QFile::exists(QString::fromUtf8(settings["VELMORA_CA_FILE"])));
}

// Whoever waits for the service's environment file may stop it at once: it ends
// well however soon after the file the signal comes.
TEST(LocalRunService, EndsWellWhenStoppedAsSoonAsItIsReady)
{
    // The outcome depends on timing, hence several runs. Each has a new folder, since an
    // environment file left by an earlier run would end the wait before the new service had
    // written its own.
    for (int run = 0; run < 5; ++run) {
        QTemporaryDir folder;
        const QString envFile = folder.filePath(QStringLiteral("fake.env"));
        QProcess service;
        ASSERT_TRUE(testsupport::SampleServiceProcess::launch(service, envFile));
        // No pause between seeing the file and the signal.
        const QDeadlineTimer ready(std::chrono::minutes(2));
        while (!QFile::exists(envFile) && service.state() == QProcess::Running && !ready.hasExpired())
            QThread::yieldCurrentThread();
        ASSERT_TRUE(QFile::exists(envFile)) << service.readAllStandardError().toStdString();
        service.terminate();
        ASSERT_TRUE(service.waitForFinished(60000));
        // A process that SIGTERM kills outright is reported as CrashExit, so NormalExit shows that
        // the service handled the signal and ended by itself. The exit code means something only
        // in that case.
        EXPECT_EQ(service.exitStatus(), QProcess::NormalExit) << run;
        EXPECT_EQ(service.exitCode(), 0) << run;
    }
}

TEST_F(LocalRun, SeededNodesReachTheSampleContentThroughEachBackEnd)
{
    ASSERT_EQ(seed(), 0) << seederOutput.toStdString();
    CTvnNodeList nodes(true);
    ASSERT_EQ(nodes.GetNodeCount(), 3);
    const auto disk = nodes.LookupNode(QString::fromUtf8(sample::DiskTitle));
    const auto share = nodes.LookupNode(QString::fromUtf8(sample::ShareTitle));
    const auto ticket = nodes.LookupNode(QString::fromUtf8(sample::TicketTitle));
    // The pointers are dereferenced below, so a title that is not found has to end the test here.
    ASSERT_TRUE(disk && share && ticket);
    EXPECT_EQ(disk->GetBackEnd(), CTvnNode::BackEnd::DiskApi);
    EXPECT_EQ(share->GetBackEnd(), CTvnNode::BackEnd::ServerApi);
    EXPECT_EQ(ticket->GetBackEnd(), CTvnNode::BackEnd::TheaterApi);

    CTvnFileSystemService service;
    EXPECT_EQ(service._LIST(QString::fromUtf8(sample::ListedFolder), disk.get(), false), 200);
    EXPECT_EQ(service._LIST(QStringLiteral("/"), share.get(), false), 200);
    EXPECT_EQ(service._LIST(QStringLiteral("/"), ticket.get(), false), 200);
    EXPECT_EQ(service._TRASH_LIST(disk.get()), 200);
    EXPECT_EQ(service._HISTORY_LIST(QStringLiteral("/Documents/Résumé.pdf"), disk.get()), 200);
}

TEST_F(LocalRun, SeededNodesAnswerTheOnlineProbeAndTheDiskItsStorage)
{
    ASSERT_EQ(seed(), 0) << seederOutput.toStdString();
    CTvnNodeList nodes(true);
    ASSERT_EQ(nodes.GetNodeCount(), 3);
    // The online check's probe of each node's root folder: only 200 shows a node online.
    for (const auto& [title, node] : nodes.GetNodes()) {
        CTvnFileTransferService transfer;
        EXPECT_EQ(transfer._CHECK_ONLINE(node.get()), 200) << title.toStdString();
    }
    // Files of the shared folder and the ticket come from their own servers.
    const QString local = folder.filePath(QStringLiteral("download"));
    // Both downloads go to the same local path, so the second size also proves that the first file
    // was replaced: appending would give 1500 + 2457600 = 2459100 bytes, and a file left untouched
    // 1500.
    for (const auto& [title, path, size] :
         {std::tuple{sample::ShareTitle, "/共有メモ.txt", 1500}, std::tuple{sample::TicketTitle, "/Straße in München.jpg", 2457600}}) {
        CTvnFileTransferService transfer;
        EXPECT_EQ(transfer._DOWNLOAD(QString::fromUtf8(path), local, nodes.LookupNode(QString::fromUtf8(title)).get(), 0), 200)
            << title;
        EXPECT_EQ(QFileInfo(local).size(), size) << title;
    }
    // The used space the node list shows.
    CTvnFileSystemService service;
    CTvnStorageInfo storage;
    ASSERT_EQ(service._STORAGE_INFO(nodes.LookupNode(QString::fromUtf8(sample::DiskTitle)).get(), &storage, false), 200);
    // Sizes are in bytes: 50 GiB in all, and 12 GiB + 256 MiB = 13153337344 used. The ULL suffix
    // keeps the shifts in 64 bits, as these values do not fit a 32-bit int.
    EXPECT_EQ(storage.m_maxSize, 50ULL << 30);
    EXPECT_EQ(storage.m_usedSize, (12ULL << 30) + (1ULL << 28));
}

TEST_F(LocalRun, SeedingAgainKeepsTheNodesAndStoresTheViewStyle)
{
    // Two different styles in a row show that the later run wins: the count stays at 3, so the
    // second run added no duplicates, and every node must then report 1 and not 3.
    ASSERT_EQ(seed({QStringLiteral("3")}), 0) << seederOutput.toStdString();
    ASSERT_EQ(seed({QStringLiteral("1")}), 0) << seederOutput.toStdString();
    {
        CTvnNodeList nodes(true);
        ASSERT_EQ(nodes.GetNodeCount(), 3);
        for (const auto& [title, node] : nodes.GetNodes())
            EXPECT_EQ(node->GetViewStyle(), 1) << title.toStdString();
    }
    // The listed folder is in the listing cache with its own view style.
    CTvnFileSystemService cache;
    QString text;
    quint32 format = 0;
    // Starting viewStyle at 0 means that the 1 expected below can only come from the cache entry,
    // which is looked up by folder and node title together.
    int sortStyle = 0, viewStyle = 0, width = 0, height = 0;
    ASSERT_TRUE(cache.OfflineCacheLookup(QString::fromUtf8(sample::ListedFolder), QString::fromUtf8(sample::DiskTitle), text,
                                         format, sortStyle, viewStyle, width, height));
    EXPECT_EQ(viewStyle, 1);
    EXPECT_TRUE(text.contains(QStringLiteral("Résumé.pdf"))) << text.toStdString();
    EXPECT_EQ(seed({QStringLiteral("5")}), 2);
    EXPECT_EQ(seed({QStringLiteral("x")}), 2);
    // Each of these arguments is accepted alone, but the two together are refused with the same
    // code as a bad style.
    EXPECT_EQ(seed({QStringLiteral("1"), QStringLiteral("--disk-without-password")}), 2);
}

TEST_F(LocalRun, TheDiskCanBeStoredWithoutItsPassword)
{
    ASSERT_EQ(seed({QStringLiteral("--disk-without-password")}), 0) << seederOutput.toStdString();
    {
        CTvnNodeList nodes(true);
        EXPECT_TRUE(nodes.LookupNode(QString::fromUtf8(sample::DiskTitle))->GetPassword().isEmpty());
        // The share's password shows that the option clears the disk's alone.
        EXPECT_EQ(nodes.LookupNode(QString::fromUtf8(sample::ShareTitle))->GetPassword(), QString::fromUtf8(sample::Password));
    }
    // A plain seeding does not give it back: the program asks for it.
    ASSERT_EQ(seed(), 0) << seederOutput.toStdString();
    // A new list is built after the second seeding, so the check reads what is stored now and not
    // what the list above had loaded.
    CTvnNodeList nodes(true);
    EXPECT_TRUE(nodes.LookupNode(QString::fromUtf8(sample::DiskTitle))->GetPassword().isEmpty());
}

} // namespace
