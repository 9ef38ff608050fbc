// Thumbnails in an explorer frame over the fake Disk web API: pictures arrive for
// image files and not for others; a reply that is no picture, or announces or
// sends more than 64 MiB, gives none and is never read; a frame closed during
// a slow fetch ends its engine within the engine's wait.
#include "app/explorer/TvnFileThumbManager.h"
#include "app/explorer/TvnShellFrame.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/res/CoreStrings.h"
#include "support/DiagnosticsCapture.h"
#include "support/FakeDiskApi.h"
#include "support/FakeFrameApp.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/TestHost.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QPointer>

#include <gtest/gtest.h>

#include <atomic>

using testsupport::FakeDiskTransfer;
using testsupport::FakeResponse;
using testsupport::pumpUntil;

namespace {

constexpr const char* kLogin = "ann@example.com";
constexpr const char* kPassword = "secret-pass1";

// A pattern body that counts how far the client read it: the server writes only
// what the socket takes, so the count shows what the client drained.
FakeResponse countedPattern(qint64 length, bool withLength, const std::shared_ptr<std::atomic<qint64>>& served)
{
    FakeResponse reply = FakeResponse::pattern(length, withLength);
    reply.stream = [inner = reply.stream, served](qint64 offset) {
        QByteArray bytes = inner(offset);
        qint64 reached = served->load();
        while (offset + bytes.size() > reached && !served->compare_exchange_weak(reached, offset + bytes.size())) {
        }
        return bytes;
    };
    return reply;
}

class FrameThumbnails : public ::testing::Test {
protected:
    void SetUp() override
    {
        CoreStrings::setLocale(QLocale(QLocale::English));
        const CTvnShellCoreConf conf = coreHost.conf();
        ASSERT_EQ(InitTorvaneShellCoreLib(&conf), 1);
        api.addAccount(QString::fromLatin1(kLogin), QString::fromLatin1(kPassword));
        testsupport::FakeFileTree& tree = files.tree(QString::fromLatin1(kLogin));
        tree.addFolder(QStringLiteral("/Photos"));
        tree.addFile(QStringLiteral("/Photos/sea.png"), 4000, "image/png");
        tree.addFile(QStringLiteral("/Photos/hill.JPG"), 4000, "image/jpeg");
        tree.addFile(QStringLiteral("/Photos/notes.txt"), 40);
        static int serial = 0;
        title = QStringLiteral("Thumbnail disk %1").arg(++serial);
        ASSERT_TRUE(nodes.AddNode(std::make_shared<CTvnNode>(
            1, 9, QStringLiteral("https://disk"), QString(), QString::fromLatin1(kLogin), QString::fromLatin1(kPassword),
            QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4, 96, 96, 0, 0, 0, 0)));
    }
    void TearDown() override
    {
        delete frame.data();
        const CTvnShellCoreConf none;
        InitTorvaneShellCoreLib(&none);
        CoreStrings::resetLocale();
    }
    void open()
    {
        frame = factory.CreateFrame();
        ASSERT_TRUE(frame);
        ASSERT_TRUE(frame->ShowNodeFolder(title, QStringLiteral("/Photos/")));
        ASSERT_TRUE(pumpUntil([this] { return !view()->IsNavigating(); }));
        view()->SetViewMode(CTvnShellView::MODE_LARGE_ICONS);
    }
    CTvnShellViewFolder* view() const { return frame->FolderView(); }
    bool hasThumbnail(const QString& name) const { return view()->HasThumbnail(view()->FindExactLabel(name)); }
    // The batch of the shown folder has ended.
    bool batchDone()
    {
        return pumpUntil([this] {
            return transfer.requestCount(FakeDiskTransfer::Endpoint::Thumbnail) >= 2 &&
                   frame->GetThumbnailManager()->QueueSize() == 0 && !view()->AreThumbnailsPending();
        });
    }

    TestHost coreHost;
    CTvnNodeList nodes;
    QString title;
    testsupport::FakeFrameApp app{&nodes};
    CTvnShellFrameFactory factory{app};
    QPointer<CTvnShellFrame> frame;
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::ScopedEnvVar host{"VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    FakeDiskTransfer transfer{api, files};
};

} // namespace

TEST_F(FrameThumbnails, PicturesArriveForImageFilesOnly)
{
    open();
    ASSERT_TRUE(pumpUntil([this] { return hasThumbnail(QStringLiteral("sea.png")) && hasThumbnail(QStringLiteral("hill.JPG")); }));
    EXPECT_FALSE(hasThumbnail(QStringLiteral("notes.txt")));
    ASSERT_TRUE(batchDone());
    EXPECT_EQ(transfer.requestCount(FakeDiskTransfer::Endpoint::Thumbnail), 2);
    EXPECT_EQ(view()->GetThumbnailCacheSize(), 2);
    // The thumbnail-size picture is the fetched one, at the large-icon size.
    const int row = view()->FindExactLabel(QStringLiteral("sea.png"));
    const QIcon icon = view()->Model()->data(view()->Model()->index(row, 0), Qt::DecorationRole).value<QIcon>();
    EXPECT_FALSE(icon.pixmap(view()->GetThumbnailSize()).isNull());

    // Listed again (a refresh), the cached pictures show at once and nothing is fetched twice.
    frame->ListCurrentFolder();
    ASSERT_TRUE(pumpUntil([this] { return !view()->IsNavigating(); }));
    EXPECT_TRUE(hasThumbnail(QStringLiteral("sea.png")));
    EXPECT_EQ(transfer.requestCount(FakeDiskTransfer::Endpoint::Thumbnail), 2);
}

TEST_F(FrameThumbnails, RepliesThatAreNoPictureGiveNoneAndAreNotRead)
{
    constexpr qint64 MiB = 1024 * 1024;
    struct Case {
        const char* name;
        qint64 length; // 0: not a pattern
        bool withLength;
    };
    const Case cases[] = {
        {"announces 128 MiB", 128 * MiB, true},
        {"sends 80 MiB without a length", 80 * MiB, false},
        {"announces 32 MiB of no picture", 32 * MiB, true},
        {"not an image", 0, true},
    };
    for (const Case& c : cases) {
        auto served = std::make_shared<std::atomic<qint64>>(0);
        const FakeResponse reply = c.length ? countedPattern(c.length, c.withLength, served)
                                            : FakeResponse::text(200, "this is no picture at all", "image/png");
        const int before = transfer.requestCount(FakeDiskTransfer::Endpoint::Thumbnail);
        transfer.script(FakeDiskTransfer::Endpoint::Thumbnail,
                        {FakeDiskTransfer::Action::refuse(reply), FakeDiskTransfer::Action::refuse(reply)});
        open();
        ASSERT_TRUE(pumpUntil([&] {
            return transfer.requestCount(FakeDiskTransfer::Endpoint::Thumbnail) >= before + 2 &&
                   frame->GetThumbnailManager()->QueueSize() == 0 && !view()->AreThumbnailsPending();
        })) << c.name;
        EXPECT_FALSE(hasThumbnail(QStringLiteral("sea.png"))) << c.name;
        EXPECT_FALSE(hasThumbnail(QStringLiteral("hill.JPG"))) << c.name;
        // The body was refused unread: no more than the socket buffers took.
        EXPECT_LT(served->load(), 16 * MiB) << c.name;
        delete frame.data();
        transfer.clearScripts();
    }
}

TEST_F(FrameThumbnails, AFrameClosedDuringASlowFetchEndsWithinTheWait)
{
    transfer.script(FakeDiskTransfer::Endpoint::Thumbnail, {FakeDiskTransfer::Action::delayed(std::chrono::seconds(60))});
    open();
    ASSERT_TRUE(pumpUntil([this] { return transfer.requestCount(FakeDiskTransfer::Endpoint::Thumbnail) >= 1; }));
    // The close aborts the fetch, so the engine ends within the manager's own wait
    // (STOP_WAIT, through the clock seam) instead of being left running with the
    // 60 s reply: no stop of it is told as timed out.
    testsupport::DiagnosticsCapture diagnostics;
    delete frame.data();
    const QStringList leftRunning = diagnostics.warnings().filter(QStringLiteral("CTvnFileThumbManager"));
    EXPECT_TRUE(leftRunning.isEmpty()) << leftRunning.join(u'\n').toStdString();
}
