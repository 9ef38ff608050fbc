// Transfer actions on a WebDAV device served by a real Apache with mod_dav: a batch
// of uploads and downloads in order, the remote source deleted after a whole
// download, and a failed download that keeps both sides.
#include "TransferActionFixture.h"

#include "support/ApacheDav.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace transfertest;

using testsupport::readFile;
using testsupport::writeFile;

namespace {

// One Apache instance serves the whole suite, while each test gets its own node and temporary
// directory.
class WebDavTransferActionTest : public TransferActionFixture {
protected:
    static void SetUpTestSuite() { s_dav = ApacheDav::startIfAvailable(); }
    static void TearDownTestSuite() { s_dav.reset(); }

    void SetUp() override
    {
        // Skipping here leaves node null, which is harmless because GoogleTest does not run the
        // test body after a skip in SetUp.
        if (!s_dav)
            GTEST_SKIP() << "apache2 with mod_dav is not available (scripts/setup.sh installs it)";
        node = std::make_unique<CTvnNode>(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC,
                                          s_dav->baseUrl(), QStringLiteral("dav"), s_dav->user(), s_dav->password(),
                                          QStringLiteral("/"), QString(), QStringLiteral("pc"), 0, 4, 48, 48, 0, 0, 0, 0);
    }
    // Gives the on-disk path behind a served URL, so a test can prepare and check the server side
    // without going through WebDAV. The path must begin with a slash because it is appended as is.
    static QString served(const QString& path) { return s_dav->nodeDir(QStringLiteral("dav")) + path; }
    QString local(const QString& name) const { return dir.path() + QLatin1Char('/') + name; }

    // Static because SetUpTestSuite fills it before any fixture object exists; it stays null when
    // no server could be started.
    static std::unique_ptr<ApacheDav> s_dav;
    QTemporaryDir dir;
    std::unique_ptr<CTvnNode> node;
};

std::unique_ptr<ApacheDav> WebDavTransferActionTest::s_dav;

} // namespace

TEST_F(WebDavTransferActionTest, UploadsAndDownloadsInOrder)
{
    ASSERT_TRUE(writeFile(served("/server.txt"), "from the server"));
    ASSERT_TRUE(writeFile(served("/moved.txt"), "moved to this computer"));
    s_dav->shareWithServer();
    ASSERT_TRUE(writeFile(local("up.txt"), "from this computer"));
    // The size is 716803 bytes, three more than a multiple of 1024, so losing a short last block
    // would show up in the comparisons below.
    const QByteArray big(700 * 1024 + 3, 'b');
    ASSERT_TRUE(writeFile(local("big.bin"), big));

    auto* move = new CTvnComnActionDownload("move", local("moved.txt"), "/moved.txt", node.get(), 0);
    move->SetOtherAction(0x10);
    // Order matters: "big back" fetches the file that "big" uploads two entries earlier.
    // /missing.txt is never created, so that download has to fail, and "dropped" sits behind it to
    // show what becomes of the rest of the batch.
    const QStringList result = runBatch({
        new CTvnComnActionUpload("up", "/up.txt", node.get(), local("up.txt")),
        new CTvnComnActionUpload("big", "/big.bin", node.get(), local("big.bin")),
        new CTvnComnActionDownload("down", local("server.txt"), "/server.txt", node.get(), 0),
        new CTvnComnActionDownload("big back", local("big back.bin"), "/big.bin", node.get(), 0),
        move,
        new CTvnComnActionDownload("missing", local("missing.txt"), "/missing.txt", node.get(), 0),
        new CTvnComnActionUpload("dropped", "/dropped.txt", node.get(), local("up.txt")),
    });
    // Seven actions give five successes and one error between start and finish; "dropped" has no
    // entry because the batch ends at the first failure.
    EXPECT_EQ(result, (QStringList{"start", "success:up", "success:big", "success:down", "success:big back",
                                   "success:move", "error:missing", "finish"}));
    EXPECT_EQ(readFile(served("/up.txt")), "from this computer");
    EXPECT_EQ(readFile(served("/big.bin")), big);
    EXPECT_EQ(readFile(local("server.txt")), "from the server");
    EXPECT_EQ(readFile(local("big back.bin")), big);
    EXPECT_EQ(readFile(local("moved.txt")), "moved to this computer");
    EXPECT_FALSE(QFileInfo::exists(served("/moved.txt")));
    EXPECT_FALSE(QFileInfo::exists(local("missing.txt")));
    // The local up.txt exists and was already uploaded once, so a missing source cannot explain
    // why this file is absent.
    EXPECT_FALSE(QFileInfo::exists(served("/dropped.txt")));
}
