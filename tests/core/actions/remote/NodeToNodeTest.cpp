// Copies and moves between nodes: a server-API source on the fake service, a WebDAV
// destination on Apache (and the other way round), run by a real manager; and the
// copy loop's retry and resume rules over scripted transfers.
#include "RemoteFixture.h"

#include "core/actions/TvnComnActionCreate.h"
#include "core/actions/TvnComnActionHistorySave.h"
#include "core/actions/TvnComnActionNodeToNode.h"
#include "core/actions/TvnComnActionRemote.h"
#include "core/res/CoreStrings.h"
#include "platform/Paths.h"
#include "support/ApacheDav.h"
#include "support/FakeServer.h"
#include "support/fake/FakeDiskTransfer.h"
#include "support/fake/FakeServerApi.h"
#include "support/fake/FakeTransferFiles.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <set>

using namespace std::chrono_literals;
using remotetest::RemoteFixture;
using testsupport::FakeRequest;
using testsupport::FakeResponse;
using testsupport::FakeServer;
using testsupport::patternBytes;

namespace {

const QString kUser = QStringLiteral("tester");
const QString kPassword = QStringLiteral("secret");

class NodeToNodeTest : public RemoteFixture {
protected:
    static void SetUpTestSuite() { s_dav = ApacheDav::startIfAvailable(); }
    static void TearDownTestSuite() { s_dav.reset(); }

    NodeToNodeTest()
    {
        apiFiles.attach(other);
        // The server API's file operations (the move's delete) beside its transfers.
        other.addHandler("/node/do", [this](const FakeRequest& r) { return operations.handle(r); });
    }

    void SetUp() override
    {
        if (!s_dav)
            GTEST_SKIP() << "apache2 with mod_dav is not available (scripts/setup.sh installs it)";
        QDir served(s_dav->nodeDir(QStringLiteral("dav")));
        for (const QString& entry : served.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            QFileInfo(served.filePath(entry)).isDir() ? QDir(served.filePath(entry)).removeRecursively()
                                                      : served.remove(entry);
    }

    static QString served(const QString& path) { return s_dav->nodeDir(QStringLiteral("dav")) + path; }
    // Everything in the served folder (hidden temporary files included), once Apache
    // has dropped the temporary files of the uploads abandoned before.
    static QStringList servedEntries()
    {
        testsupport::eventually([] { return !servedListing().join(u',').contains(QLatin1String(".davfs")); },
                                std::chrono::seconds(60));
        return servedListing();
    }
    static QStringList servedListing()
    {
        return QDir(s_dav->nodeDir(QStringLiteral("dav"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    // A PC on Apache (WebDAV) and a shared folder on the fake server API.
    std::unique_ptr<CTvnNode> davNode() const
    {
        return std::make_unique<CTvnNode>(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC, s_dav->baseUrl(),
                                          QStringLiteral("dav"), kUser, kPassword, QStringLiteral("/"), QString(),
                                          QStringLiteral("pc"), 0, 4, 48, 48, 0, 0, 0, 0);
    }
    std::unique_ptr<CTvnNode> apiNode() const
    {
        return std::make_unique<CTvnNode>(CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, CTvnNode::TVN_DEVICE_TYPE_NONE,
                                          other.origin(), QStringLiteral("node"), kUser, kPassword, QStringLiteral("/"),
                                          QString(), QStringLiteral("shared"), 0, 4, 48, 48, 0, 0, 0, 0);
    }
    // The source's GET cut after `bodyBytes` of its body, for the next `times` requests.
    void cutSource(const QByteArray& path, const QByteArray& bytes, qint64 bodyBytes, int times)
    {
        FakeResponse cut;
        cut.body = bytes;
        cut.headers.emplace_back("Content-Type", "application/octet-stream");
        // Status line and headers are short; the cut lands well inside the body.
        cut.closeAfter = 200 + bodyBytes;
        other.reply("GET", path, cut, FakeServer::Match::Exact, times);
    }
    int removeRequests() const
    {
        int n = 0;
        for (const FakeRequest& r : other.requests())
            n += r.query.contains("vq.file.remove");
        return n;
    }

    static std::unique_ptr<ApacheDav> s_dav;
    FakeServer other;
    testsupport::FakeServerApiFiles apiFiles{kUser, kPassword};
    testsupport::FakeServerApi operations{kUser, kPassword};
    testsupport::FakeDiskTransfer diskTransfer{api, files};
    // The server API's file operations go to the ServerApiHost setting.
    testsupport::ScopedEnvVar serverApiHost{"VELMORA_SERVER_API_HOST",
                                            QByteArray("127.0.0.1:") + QByteArray::number(other.port())};
};

std::unique_ptr<ApacheDav> NodeToNodeTest::s_dav;

TEST_F(NodeToNodeTest, CopyStreamsTheWholeFileAndMoveDeletesTheSourceAfterwards)
{
    const auto api = apiNode();
    const auto dav = davNode();
    const QByteArray bytes = patternBytes(0, 40000); // 16 KiB blocks: 16384, 16384, 7232
    apiFiles.files(QStringLiteral("node")).put(QStringLiteral("/in/a b.bin"), bytes);
    apiFiles.files(QStringLiteral("node")).put(QStringLiteral("/empty.bin"), QByteArray());
    operations.tree(QStringLiteral("node")).addFile(QStringLiteral("/in/a b.bin"), 40000);

    const QStringList seen = runBatch({
        new CTvnComnActionCopyNodeToNode(QStringLiteral("a"), QStringLiteral("/a b.bin"), dav.get(),
                                         QStringLiteral("/in/a b.bin"), api.get()),
        new CTvnComnActionCopyNodeToNode(QStringLiteral("e"), QStringLiteral("/empty.bin"), dav.get(),
                                         QStringLiteral("/empty.bin"), api.get()),
        new CTvnComnActionMoveNodeToNode(QStringLiteral("m"), QStringLiteral("/moved.bin"), dav.get(),
                                         QStringLiteral("/in/a b.bin"), api.get()),
    });
    EXPECT_EQ(seen, QStringList({"start", "success:19", "success:19", "success:20", "finish:0"}))
        << s_dav->errorLog().toStdString();
    EXPECT_EQ(read(served(QStringLiteral("/a b.bin"))), bytes);
    EXPECT_EQ(read(served(QStringLiteral("/empty.bin"))), QByteArray());
    EXPECT_EQ(read(served(QStringLiteral("/moved.bin"))), bytes);
    EXPECT_EQ(removeRequests(), 1);
    EXPECT_FALSE(operations.tree(QStringLiteral("node")).exists(QStringLiteral("/in/a b.bin")));

    // And back: WebDAV source, server-API destination; the move deletes on Apache.
    s_dav->shareWithServer();
    EXPECT_EQ(runOne(new CTvnComnActionMoveNodeToNode(QStringLiteral("b"), QStringLiteral("/back/b.bin"), api.get(),
                                                      QStringLiteral("/moved.bin"), dav.get())),
              QStringLiteral("success"));
    EXPECT_EQ(apiFiles.files(QStringLiteral("node")).get(QStringLiteral("/back/b.bin")).value_or("<none>"), bytes);
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("/moved.bin"))));
    // No credential reaches the log, in the clear or as Basic credentials.
    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("dGVzdGVyOnNlY3JldA")));
    EXPECT_FALSE(log.contains(QStringLiteral("tester:secret")));
}

TEST_F(NodeToNodeTest, ASourceThatFailsHalfwayCommitsNothingAndKeepsTheSource)
{
    const auto api = apiNode();
    const auto dav = davNode();
    const QByteArray bytes = patternBytes(0, 100000);
    apiFiles.files(QStringLiteral("node")).put(QStringLiteral("/big.bin"), bytes);
    operations.tree(QStringLiteral("node")).addFile(QStringLiteral("/big.bin"), 100000);
    // Every request breaks off after 50000 bytes: the length, then four attempts.
    cutSource("/node/big.bin", bytes, 50000, -1);

    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "move" : "copy");
        CTvnComnAction* action =
            move ? new CTvnComnActionCachedMoveNodeToNode(QStringLiteral("m"), QStringLiteral("/big.bin"), dav.get(),
                                                          QStringLiteral("/big.bin"), api.get())
                 : new CTvnComnActionCopyNodeToNode(QStringLiteral("c"), QStringLiteral("/big.bin"), dav.get(),
                                                    QStringLiteral("/big.bin"), api.get());
        other.clearRequests();
        EXPECT_EQ(runOne(action), QStringLiteral("error"));
        // One length request and four reading sessions (three retries).
        EXPECT_EQ(other.requestCount(), 5);
        EXPECT_FALSE(QFile::exists(served(QStringLiteral("/big.bin"))));
        EXPECT_TRUE(servedEntries().isEmpty()) << servedEntries().join(u',').toStdString();
        EXPECT_EQ(removeRequests(), 0);
        EXPECT_TRUE(apiFiles.files(QStringLiteral("node")).has(QStringLiteral("/big.bin")));
        EXPECT_TRUE(operations.tree(QStringLiteral("node")).exists(QStringLiteral("/big.bin")));
    }
}

TEST_F(NodeToNodeTest, ThreeFailuresAreRetriedAndTheCopyIsWhole)
{
    const auto api = apiNode();
    const auto dav = davNode();
    const QByteArray bytes = patternBytes(0, 70000);
    apiFiles.files(QStringLiteral("node")).put(QStringLiteral("/r.bin"), bytes);
    // The length request and three reading sessions break off; the fourth is whole.
    cutSource("/node/r.bin", bytes, 30000, 4);
    EXPECT_EQ(runOne(new CTvnComnActionCopyNodeToNode(QStringLiteral("r"), QStringLiteral("/r.bin"), dav.get(),
                                                      QStringLiteral("/r.bin"), api.get())),
              QStringLiteral("success"));
    EXPECT_EQ(read(served(QStringLiteral("/r.bin"))), bytes);
    EXPECT_EQ(servedEntries(), QStringList({QStringLiteral("r.bin")}));
}

TEST_F(NodeToNodeTest, ASourceWithoutALengthIsNeverCommittedEmpty)
{
    const auto api = apiNode();
    const auto dav = davNode();
    // The server announces no length: the copy cannot tell an empty file from an
    // unknown size, reads, finds bytes and commits nothing.
    FakeResponse unsized;
    unsized.body = patternBytes(0, 5000);
    unsized.contentLength = false;
    other.reply("GET", "/node/unsized.bin", unsized);
    EXPECT_EQ(runOne(new CTvnComnActionMoveNodeToNode(QString(), QStringLiteral("/unsized.bin"), dav.get(),
                                                      QStringLiteral("/unsized.bin"), api.get())),
              QStringLiteral("error"));
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("/unsized.bin"))));
    EXPECT_TRUE(servedEntries().isEmpty()) << servedEntries().join(u',').toStdString();
    EXPECT_EQ(removeRequests(), 0);
}

TEST_F(NodeToNodeTest, RefusedAndMissingSourcesAndDestinations)
{
    const auto api = apiNode();
    const auto dav = davNode();
    auto refusedDav = std::make_unique<CTvnNode>(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC,
                                                 s_dav->baseUrl(), QStringLiteral("dav"), kUser, QStringLiteral("wrong"),
                                                 QStringLiteral("/"), QString(), QStringLiteral("pc2"), 0, 4, 48, 48, 0,
                                                 0, 0, 0);
    apiFiles.files(QStringLiteral("node")).put(QStringLiteral("/s.bin"), patternBytes(0, 10));
    EXPECT_EQ(runOne(new CTvnComnActionCopyNodeToNode(QString(), QStringLiteral("/s.bin"), refusedDav.get(),
                                                      QStringLiteral("/s.bin"), api.get())),
              QStringLiteral("unauthorized"));
    EXPECT_EQ(runOne(new CTvnComnActionCopyNodeToNode(QString(), QStringLiteral("/s.bin"), dav.get(),
                                                      QStringLiteral("/none.bin"), api.get())),
              QStringLiteral("error"));
    EXPECT_EQ(runOne(new CTvnComnActionCopyNodeToNode(QString(), QStringLiteral("/no/such/folder/s.bin"), dav.get(),
                                                      QStringLiteral("/s.bin"), api.get())),
              QStringLiteral("error"));
    // Access tickets report no length: nothing is copied from them.
    auto ticketNode = std::make_unique<CTvnNode>(CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET, CTvnNode::TVN_DEVICE_TYPE_NONE,
                                                 QString(), QString(), QStringLiteral("AC1"), QStringLiteral("pw"),
                                                 QStringLiteral("/"), QString(), QStringLiteral("ticket"), 0, 4, 48, 48,
                                                 0, 0, 0, 0);
    EXPECT_EQ(runOne(new CTvnComnActionCopyNodeToNode(QString(), QStringLiteral("/t.bin"), dav.get(),
                                                      QStringLiteral("/t.bin"), ticketNode.get())),
              QStringLiteral("error"));
    EXPECT_TRUE(servedEntries().isEmpty()) << servedEntries().join(u',').toStdString();
}

TEST_F(NodeToNodeTest, WithinAWebDavNodeOnApache)
{
    const auto dav = davNode();
    QFile file(served(QStringLiteral("/a b.txt")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("hello");
    file.close();
    s_dav->shareWithServer();
    EXPECT_EQ(runBatch({
                  new CTvnComnActionCreate(QStringLiteral("/Dir"), dav.get()),
                  new CTvnComnActionCreateIfNotExist(QStringLiteral("/Dir"), dav.get()),
                  new CTvnComnActionCopyWithinNode(QString(), QStringLiteral("/Dir/c.txt"), dav.get(),
                                                   QStringLiteral("/a b.txt"), dav.get()),
                  new CTvnComnActionMoveWithinNode(QString(), QStringLiteral("/Dir/renamed.txt"), dav.get(),
                                                   QStringLiteral("/a b.txt"), dav.get()),
                  new CTvnComnActionDelete(QStringLiteral("/Dir/c.txt"), dav.get()),
              }),
              QStringList({"start", "success:6", "success:7", "success:15", "success:17", "success:11", "finish:0"}))
        << s_dav->errorLog().toStdString();
    EXPECT_EQ(read(served(QStringLiteral("/Dir/renamed.txt"))), QByteArray("hello"));
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("/a b.txt"))));
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("/Dir/c.txt"))));
    // A second create of the folder is refused by the server: an error.
    EXPECT_EQ(runOne(new CTvnComnActionCreate(QStringLiteral("/Dir"), dav.get())), QStringLiteral("error"));
}

using Endpoint = testsupport::FakeDiskTransfer::Endpoint;
using DiskAction = testsupport::FakeDiskTransfer::Action;

TEST_F(NodeToNodeTest, BetweenWebDavAndTheOnlineDisk)
{
    const auto dav = davNode();
    // 1.5 MiB and a bit: three 512 KiB blocks and a short one onto the online disk.
    const QByteArray bytes = patternBytes(0, 3 * 524288 + 1000);
    QFile file(served(QStringLiteral("/up.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    s_dav->shareWithServer();
    tree().addFolder(QStringLiteral("/Docs"));

    EXPECT_EQ(runOne(new CTvnComnActionCopyNodeToNode(QString(), QStringLiteral("/Docs/up.bin"), disk.get(),
                                                      QStringLiteral("/up.bin"), dav.get())),
              QStringLiteral("success"));
    ASSERT_TRUE(diskTransfer.current(login(), QStringLiteral("/Docs/up.bin")));
    EXPECT_EQ(diskTransfer.current(login(), QStringLiteral("/Docs/up.bin"))->content.all(), bytes);
    EXPECT_EQ(diskTransfer.records(Endpoint::UploadChunk).size(), 4u);

    // A chunk lost on the way: the upload continues where the online disk holds the
    // file, and the WebDAV source, read from its start, is skipped up to there.
    diskTransfer.clearRecords();
    diskTransfer.clearScripts();
    diskTransfer.scriptAt(Endpoint::UploadChunk, 2,
                          DiskAction::refuse(testsupport::FakeDiskTransfer::layoutReply(999, 400)));
    EXPECT_EQ(runOne(new CTvnComnActionMoveNodeToNode(QString(), QStringLiteral("/Docs/again.bin"), disk.get(),
                                                      QStringLiteral("/up.bin"), dav.get())),
              QStringLiteral("success"));
    ASSERT_TRUE(diskTransfer.current(login(), QStringLiteral("/Docs/again.bin")));
    EXPECT_EQ(diskTransfer.current(login(), QStringLiteral("/Docs/again.bin"))->content.all(), bytes);
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("/up.bin"))));
    QStringList ranges;
    for (const auto& record : diskTransfer.records(Endpoint::UploadChunk))
        ranges << record.fields.value(QStringLiteral("contentrange"));
    EXPECT_EQ(diskTransfer.records(Endpoint::UploadInitial).size(), 2u);
    EXPECT_EQ(ranges.first().section(u'-', 0, 0), QStringLiteral("0"));
    EXPECT_EQ(ranges.filter(QRegularExpression(QStringLiteral("^0-"))).size(), 1) << ranges.join(u' ').toStdString();
    EXPECT_TRUE(diskTransfer.violations().isEmpty()) << diskTransfer.violations().join(u'\n').toStdString();

    // And back: the online disk's download breaks off once and is reopened.
    diskTransfer.clearScripts();
    diskTransfer.scriptAt(Endpoint::Data, 1, DiskAction::cutBody(300000));
    EXPECT_EQ(runOne(new CTvnComnActionCopyNodeToNode(QString(), QStringLiteral("/down.bin"), dav.get(),
                                                      QStringLiteral("/Docs/again.bin"), disk.get())),
              QStringLiteral("success"));
    EXPECT_EQ(read(served(QStringLiteral("/down.bin"))), bytes);
    EXPECT_TRUE(files.tree(login()).exists(QStringLiteral("/Docs/again.bin")));
}

// An empty file copied or moved onto the online disk is created there; a move lets
// its source go only once the file is there.
TEST_F(NodeToNodeTest, AnEmptyFileReachesTheOnlineDisk)
{
    const auto dav = davNode();
    tree().addFolder(QStringLiteral("/Docs"));
    for (const QString& name : {QStringLiteral("/copied.txt"), QStringLiteral("/moved.txt")}) {
        QFile file(served(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    s_dav->shareWithServer();
    EXPECT_EQ(runOne(new CTvnComnActionCopyNodeToNode(QString(), QStringLiteral("/Docs/copied.txt"), disk.get(),
                                                      QStringLiteral("/copied.txt"), dav.get())),
              QStringLiteral("success"));
    ASSERT_TRUE(diskTransfer.current(login(), QStringLiteral("/Docs/copied.txt")));
    EXPECT_EQ(diskTransfer.current(login(), QStringLiteral("/Docs/copied.txt"))->content.all(), QByteArray());
    EXPECT_TRUE(files.tree(login()).exists(QStringLiteral("/Docs/copied.txt")));

    EXPECT_EQ(runOne(new CTvnComnActionMoveNodeToNode(QString(), QStringLiteral("/Docs/moved.txt"), disk.get(),
                                                      QStringLiteral("/moved.txt"), dav.get())),
              QStringLiteral("success"));
    EXPECT_TRUE(files.tree(login()).exists(QStringLiteral("/Docs/moved.txt")));
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("/moved.txt"))));

    // A destination that never shows the file keeps the source.
    QFile kept(served(QStringLiteral("/kept.txt")));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.close();
    s_dav->shareWithServer();
    // The piece is answered as stored, but the server keeps nothing.
    diskTransfer.script(Endpoint::UploadChunk,
                        {DiskAction::refuse(testsupport::FakeDiskTransfer::layoutReply(100, 200, {{"chksum", "\"00000000\""}}))});
    EXPECT_EQ(runOne(new CTvnComnActionMoveNodeToNode(QString(), QStringLiteral("/Docs/kept.txt"), disk.get(),
                                                      QStringLiteral("/kept.txt"), dav.get())),
              QStringLiteral("error"));
    EXPECT_TRUE(QFile::exists(served(QStringLiteral("/kept.txt"))));
}

// A copy never continues what another upload left on the online disk: an abandoned
// upload of other bytes of the same size is started again from byte 0.
TEST_F(NodeToNodeTest, AnAbandonedUploadOfOtherBytesIsNotContinued)
{
    const auto dav = davNode();
    tree().addFolder(QStringLiteral("/Docs"));
    const QByteArray before = patternBytes(1, 3 * 524288);
    const QByteArray now = patternBytes(2, 3 * 524288);
    diskTransfer.seedPartial(login(), QStringLiteral("/Docs/same.bin"), quint64(now.size()), before.left(2 * 524288));
    QFile file(served(QStringLiteral("/same.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(now);
    file.close();
    s_dav->shareWithServer();
    EXPECT_EQ(runOne(new CTvnComnActionCopyNodeToNode(QString(), QStringLiteral("/Docs/same.bin"), disk.get(),
                                                      QStringLiteral("/same.bin"), dav.get())),
              QStringLiteral("success"));
    ASSERT_TRUE(diskTransfer.current(login(), QStringLiteral("/Docs/same.bin")));
    EXPECT_EQ(diskTransfer.current(login(), QStringLiteral("/Docs/same.bin"))->content.all(), now);
    EXPECT_EQ(diskTransfer.records(Endpoint::UploadChunk).front().fields.value(QStringLiteral("contentrange")),
              QStringLiteral("0-524287/1572864"));
}

// What an upload left on the online disk (a copy stopped half-way, or an open of
// something else) is continued only with the source's own bytes: copied again after
// the source changed, same size, the copy stores the new bytes or nothing, never the
// old bytes' start with the new bytes' rest; a move then keeps its source.
TEST_F(NodeToNodeTest, HeldBytesAreContinuedOnlyWhenTheSourceStartsWithThem)
{
    const auto dav = davNode();
    tree().addFolder(QStringLiteral("/Docs"));
    const qint64 size = 3 * 524288 + 1000;
    const QByteArray before = patternBytes(0, size);
    const QByteArray after = patternBytes(7, size);
    const auto putSource = [](const QString& name, const QByteArray& bytes) {
        QFile file(served(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        s_dav->shareWithServer();
    };
    struct Case {
        const char* name;
        bool leftByAnotherOpen; // else a copy of `before` stopped after two pieces
        bool sourceChanged;
        bool move;
        const char* result;
    };
    const Case cases[] = {
        {"the same source is continued", false, false, false, "success"},
        {"a changed source is not", false, true, false, "error"},
        {"a changed source is not moved", false, true, true, "error"},
        {"another open's bytes are not continued", true, true, false, "error"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = QStringLiteral("/f%1.bin").arg(++n);
        const QString target = QStringLiteral("/Docs") + name;
        putSource(name, before);
        diskTransfer.clearScripts();
        if (c.leftByAnotherOpen) {
            diskTransfer.seedPartial(login(), target, quint64(size), before.left(2 * 524288));
        } else {
            // The copy breaks off after two pieces: every later one is lost on the way.
            for (int piece = 3; piece <= 6; ++piece)
                diskTransfer.scriptAt(Endpoint::UploadChunk, piece, DiskAction::drop());
            EXPECT_EQ(runOne(new CTvnComnActionCopyNodeToNode(QString(), target, disk.get(), name, dav.get())),
                      QStringLiteral("error"));
        }
        ASSERT_TRUE(diskTransfer.partial(login(), target, quint64(size)));
        ASSERT_EQ(diskTransfer.partial(login(), target, quint64(size))->held, quint64(2 * 524288));
        if (c.sourceChanged)
            putSource(name, after);

        // Copied again: the server keeps what it holds, refusing a first piece that
        // would start it afresh, so the copy has to continue it or stop.
        diskTransfer.clearScripts();
        diskTransfer.scriptAt(Endpoint::UploadChunk, 1,
                              DiskAction::refuse(testsupport::FakeDiskTransfer::restartRefusal()));
        CTvnComnAction* again = c.move
            ? static_cast<CTvnComnAction*>(new CTvnComnActionMoveNodeToNode(QString(), target, disk.get(), name, dav.get()))
            : new CTvnComnActionCopyNodeToNode(QString(), target, disk.get(), name, dav.get());
        EXPECT_EQ(runOne(again), QLatin1String(c.result));
        const auto stored = diskTransfer.current(login(), target);
        const QByteArray source = c.sourceChanged ? after : before;
        if (QLatin1String(c.result) == QLatin1String("success")) {
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->content.all(), source);
        } else {
            EXPECT_FALSE(stored);
        }
        // Copies keep their source, and so does a move that stored nothing.
        EXPECT_EQ(read(served(name)), source);
    }
}

// An unfinished upload of other content holds the name on the online disk: a move
// there whose check of those bytes breaks off half-way checks them again, refuses
// them, stores nothing, keeps its source and says why.
TEST_F(NodeToNodeTest, AMoveOntoAnotherUploadsBytesKeepsItsSourceAndSaysWhy)
{
    const auto api = apiNode();
    tree().addFolder(QStringLiteral("/Docs"));
    const qint64 size = 4 * 524288 + 1000;
    const QByteArray bytes = patternBytes(0, size);
    const QByteArray other = patternBytes(5, size);
    apiFiles.files(QStringLiteral("node")).put(QStringLiteral("/held.bin"), bytes);
    operations.tree(QStringLiteral("node")).addFile(QStringLiteral("/held.bin"), size);
    diskTransfer.seedPartial(login(), QStringLiteral("/Docs/held.bin"), quint64(size), other.left(3 * 524288));
    // The server keeps what it holds, refusing a first piece that would start afresh.
    diskTransfer.scriptAt(Endpoint::UploadChunk, 1, DiskAction::refuse(testsupport::FakeDiskTransfer::restartRefusal()));
    // The length request, the first session and the check's session break off after
    // 700000 bytes: the check's second read fails; the next session is whole.
    cutSource("/node/held.bin", bytes, 700000, 3);
    QStringList told;
    recorder.onResult = [&told](CTvnComnAction* action) { told << CTvnComnActionCopyNodeToNode::ErrorText(action); };
    EXPECT_EQ(runOne(new CTvnComnActionCachedMoveNodeToNode(QString(), QStringLiteral("/Docs/held.bin"), disk.get(),
                                                            QStringLiteral("/held.bin"), api.get())),
              QStringLiteral("error"));
    recorder.onResult = nullptr;
    EXPECT_FALSE(diskTransfer.current(login(), QStringLiteral("/Docs/held.bin")));
    ASSERT_TRUE(diskTransfer.partial(login(), QStringLiteral("/Docs/held.bin"), quint64(size)));
    EXPECT_EQ(diskTransfer.partial(login(), QStringLiteral("/Docs/held.bin"), quint64(size))->held, quint64(3 * 524288));
    EXPECT_EQ(removeRequests(), 0);
    EXPECT_TRUE(operations.tree(QStringLiteral("node")).exists(QStringLiteral("/held.bin")));
    EXPECT_EQ(told, QStringList{CoreStrings::Format(CTvnComnActionCopyNodeToNode::TEXT_HELD_BY_OTHER_UPLOAD,
                                                    {QStringLiteral("held.bin")})});
}

// A source saved again with other bytes of the same size after the copy's commit
// and before the delete is no longer what the copy read (its Last-Modified and
// ETag differ): the move keeps it and says it changed.
TEST_F(NodeToNodeTest, AMoveKeepsASourceThatChangedWhileItWasMoved)
{
    const auto dav = davNode();
    tree().addFolder(QStringLiteral("/Docs"));
    const QByteArray before = patternBytes(0, 700000);
    const QByteArray after = patternBytes(9, 700000);
    const QString source = served(QStringLiteral("/changing.bin"));
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(before);
    file.close();
    s_dav->shareWithServer();
    // Another client saves the source once the online disk has the whole copy.
    diskTransfer.setOnUploadComplete([&](const QString&, const QString&, quint64, quint32) {
        QFile saved(source);
        if (saved.open(QIODevice::WriteOnly)) {
            saved.write(after);
            // Another second than the first save's (a time to come would be read as now).
            saved.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime);
        }
    });
    QStringList told;
    recorder.onResult = [&told](CTvnComnAction* action) { told << CTvnComnActionCopyNodeToNode::ErrorText(action); };
    EXPECT_EQ(runOne(new CTvnComnActionMoveNodeToNode(QString(), QStringLiteral("/Docs/changing.bin"), disk.get(),
                                                      QStringLiteral("/changing.bin"), dav.get())),
              QStringLiteral("error"));
    recorder.onResult = nullptr;
    diskTransfer.setOnUploadComplete({});
    EXPECT_EQ(read(source), after);
    ASSERT_TRUE(diskTransfer.current(login(), QStringLiteral("/Docs/changing.bin")));
    EXPECT_EQ(diskTransfer.current(login(), QStringLiteral("/Docs/changing.bin"))->content.all(), before);
    EXPECT_EQ(told, QStringList{CoreStrings::Format(CTvnComnActionCopyNodeToNode::TEXT_SOURCE_CHANGED,
                                                    {QStringLiteral("changing.bin")})});

    // Unchanged, the same move lets it go.
    EXPECT_EQ(runOne(new CTvnComnActionMoveNodeToNode(QString(), QStringLiteral("/Docs/changing.bin"), disk.get(),
                                                      QStringLiteral("/changing.bin"), dav.get())),
              QStringLiteral("success"));
    EXPECT_FALSE(QFile::exists(source));
    EXPECT_EQ(diskTransfer.current(login(), QStringLiteral("/Docs/changing.bin"))->content.all(), after);
}

// A move lets its source go only when the destination then holds as many bytes as
// the source: a piece answered as stored that the server did not keep leaves an
// older file of another size there, and the source stays.
TEST_F(NodeToNodeTest, AMoveKeepsItsSourceUnlessTheDestinationHoldsItsLength)
{
    const auto dav = davNode();
    tree().addFolder(QStringLiteral("/Docs"));
    diskTransfer.addFile(login(), QStringLiteral("/Docs/m.bin"), testsupport::FakeDiskContent::bytes("older"));
    QFile file(served(QStringLiteral("/m.bin")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(patternBytes(0, 5000));
    file.close();
    s_dav->shareWithServer();
    diskTransfer.script(Endpoint::UploadChunk,
                        {DiskAction::refuse(testsupport::FakeDiskTransfer::layoutReply(100, 200, {{"chksum", "\"00000000\""}}))});
    EXPECT_EQ(runOne(new CTvnComnActionMoveNodeToNode(QString(), QStringLiteral("/Docs/m.bin"), disk.get(),
                                                      QStringLiteral("/m.bin"), dav.get())),
              QStringLiteral("error"));
    EXPECT_EQ(read(served(QStringLiteral("/m.bin"))), patternBytes(0, 5000));
    EXPECT_EQ(diskTransfer.current(login(), QStringLiteral("/Docs/m.bin"))->content.all(), QByteArray("older"));

    // Stored whole, it goes.
    diskTransfer.clearScripts();
    EXPECT_EQ(runOne(new CTvnComnActionMoveNodeToNode(QString(), QStringLiteral("/Docs/m.bin"), disk.get(),
                                                      QStringLiteral("/m.bin"), dav.get())),
              QStringLiteral("success"));
    EXPECT_FALSE(QFile::exists(served(QStringLiteral("/m.bin"))));
    EXPECT_EQ(diskTransfer.current(login(), QStringLiteral("/Docs/m.bin"))->content.all(), patternBytes(0, 5000));
}

TEST_F(NodeToNodeTest, CreateFileAndVersionsOnTheOnlineDisk)
{
    tree().addFolder(QStringLiteral("/Docs"));
    EXPECT_EQ(runOne(new CTvnComnActionCreateFile(QStringLiteral("/Docs/New.txt"), disk.get(), QStringLiteral("New.txt"))),
              QStringLiteral("success"));
    ASSERT_TRUE(diskTransfer.current(login(), QStringLiteral("/Docs/New.txt")));
    EXPECT_EQ(diskTransfer.current(login(), QStringLiteral("/Docs/New.txt"))->content.size(), 0);

    // A stored version saved into a local file.
    const QByteArray first = patternBytes(0, 5000);
    diskTransfer.addFile(login(), QStringLiteral("/Docs/v.txt"), testsupport::FakeDiskContent::bytes(first));
    diskTransfer.addFile(login(), QStringLiteral("/Docs/v.txt"), testsupport::FakeDiskContent::bytes("newer"));
    const auto versions = diskTransfer.history(login(), QStringLiteral("/Docs/v.txt"));
    ASSERT_EQ(versions.size(), 1u);
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("v (old).txt"));
    EXPECT_EQ(runOne(new CTvnComnActionHistorySave(QStringLiteral("v"), target, QStringLiteral("/Docs/v.txt"), disk.get(),
                                                   versions[0].historyKey)),
              QStringLiteral("success"));
    EXPECT_EQ(read(target), first);
    EXPECT_EQ(runOne(new CTvnComnActionHistorySave(QStringLiteral("v"), dir.filePath(QStringLiteral("none.txt")),
                                                   QStringLiteral("/Docs/v.txt"), disk.get(), QStringLiteral("nope"))),
              QStringLiteral("error"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("none.txt"))));
}

TEST_F(NodeToNodeTest, CreateFileUploadsAnEmptyFileAndLeavesNoTemporaryFile)
{
    const auto api = apiNode();
    const auto dav = davNode();
    QDir().mkpath(served(QStringLiteral("/Docs")));
    s_dav->shareWithServer();
    // A file of that name in the temporary folder already: the copy gets a unique name.
    const QString temp = platform::Paths::tempDir();
    QFile taken(QDir(temp).filePath(QStringLiteral("New.txt")));
    ASSERT_TRUE(taken.open(QIODevice::WriteOnly));
    taken.write("mine");
    taken.close();
    const QStringList before = QDir(temp).entryList(QDir::Files | QDir::Hidden);

    EXPECT_EQ(runBatch({new CTvnComnActionCreateFile(QStringLiteral("/Docs/New.txt"), dav.get(), QStringLiteral("New.txt")),
                        new CTvnComnActionCreateFile(QStringLiteral("/n/New.txt"), api.get(), QStringLiteral("New.txt")),
                        new CTvnComnActionCreateIfNotExist(QStringLiteral("/Docs/"), dav.get()),
                        new CTvnComnActionCreateIfNotExist(QStringLiteral("/Fresh"), dav.get())}),
              QStringList({"start", "success:8", "success:8", "success:7", "success:7", "finish:0"}))
        << s_dav->errorLog().toStdString();
    EXPECT_EQ(read(served(QStringLiteral("/Docs/New.txt"))), QByteArray());
    EXPECT_TRUE(QFileInfo(served(QStringLiteral("/Fresh"))).isDir());
    EXPECT_EQ(apiFiles.files(QStringLiteral("node")).get(QStringLiteral("/n/New.txt")).value_or("<none>"), QByteArray());
    EXPECT_EQ(QDir(temp).entryList(QDir::Files | QDir::Hidden), before);
    EXPECT_EQ(read(taken.fileName()), QByteArray("mine"));

    // The file exists now: only the existence test is sent.
    other.clearRequests();
    EXPECT_EQ(runOne(new CTvnComnActionCreateFileIfNotExist(QStringLiteral("/n/New.txt"), api.get(),
                                                            QStringLiteral("New.txt"))),
              QStringLiteral("success"));
    ASSERT_EQ(other.requestCount(), 1);
    EXPECT_EQ(other.requests()[0].method, QByteArray("HEAD"));
}

TEST_F(NodeToNodeTest, CreateFileNamesNeverLeaveTheTemporaryFolder)
{
    const auto api = apiNode();
    const QString temp = platform::Paths::tempDir();
    const QString outside = QFileInfo(temp).absolutePath();
    const QStringList outsideBefore = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const QString& name : {QStringLiteral("../evil.txt"), QStringLiteral("a/b.txt"), QStringLiteral(".."),
                                QStringLiteral("."), QString(), QString::fromUtf16(u"x\0y", 3)}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(runOne(new CTvnComnActionCreateFile(QStringLiteral("/n/x.txt"), api.get(), name)),
                  QStringLiteral("error"));
    }
    EXPECT_EQ(other.requestCount(), 0);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), outsideBefore);
    EXPECT_FALSE(QFile::exists(QDir(outside).filePath(QStringLiteral("evil.txt"))));

    struct Case {
        QString name;
        QString expected;
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const char* existing : {"a.txt", "a (2).txt", "noext", ".hidden"})
        QFile(dir.filePath(QString::fromLatin1(existing))).open(QIODevice::WriteOnly);
    const Case cases[] = {
        {QStringLiteral("b.txt"), QStringLiteral("b.txt")},
        {QStringLiteral("a.txt"), QStringLiteral("a (3).txt")},
        {QStringLiteral("noext"), QStringLiteral("noext (2)")},
        {QStringLiteral(".hidden"), QStringLiteral(".hidden (2)")},
        {QStringLiteral("../a.txt"), QString()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CTvnComnActionCreateFile::MakeUniqueName(dir.path(), c.name),
                  c.expected.isEmpty() ? QString() : dir.filePath(c.expected));
}

TEST_F(NodeToNodeTest, VersionSavesOnlyWhereTheNodeKeepsVersions)
{
    const auto dav = davNode();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("v.txt"));
    // WebDAV keeps no versions (400); the online disk has none of that key.
    EXPECT_EQ(runOne(new CTvnComnActionHistorySave(QString(), target, QStringLiteral("/v.txt"), dav.get(),
                                                   QStringLiteral("K1"))),
              QStringLiteral("error"));
    EXPECT_EQ(runOne(new CTvnComnActionHistorySave(QString(), target, QStringLiteral("/v.txt"), disk.get(),
                                                   QStringLiteral("K1"))),
              QStringLiteral("error"));
    EXPECT_FALSE(QFile::exists(target));
}

// ---- the copy loop over scripted transfers ----

// One side of a copy in memory. As a source it serves `bytes` (from `offset` when it
// opens at an offset), fails the reads listed in `failReads` and ends those in
// `emptyReads` with no bytes (1-based, over all sessions); as a destination it keeps
// what a session wrote, commits it on a finishing close and serves it from then on;
// `resume` makes it report the bytes written so far as the offset to continue from,
// as the online disk does, and `keepsHeld` keeps them through a plain open too,
// refusing a piece that would start them afresh (as the online disk does). A failed
// read or write met `failure` (LastLocalFailure), none by default.
struct MemorySide {
    QByteArray bytes;
    std::set<int> failReads;
    std::set<int> emptyReads;
    std::set<int> failWrites;
    platform::LocalFailure failure;
    bool opensAtOffset = false;
    bool resume = false;
    bool keepsHeld = false;
    QString version = QStringLiteral("v1"); // what a session of this source names
    std::function<void()> onRead;
    std::function<void()> onCommit;

    QByteArray committed;
    bool hasCommit = false;
    QByteArray pending;
    QStringList calls;
    int reads = 0;
    int writes = 0;
};

class MemoryTransfer : public ITvnActionTransfer {
public:
    explicit MemoryTransfer(std::shared_ptr<MemorySide> side) : m(std::move(side)) {}
    void SetProgressDialog(CTvnComnProgressDlg*) override {}
    void Abort() override { m_aborted = true; }
    bool IsAborted() const override { return m_aborted; }
    int _EXIST(const QString&, const CTvnNode*) override { return m->hasCommit ? 200 : 404; }
    platform::LocalFailure LastLocalFailure() const override { return m_failure; }
    int _UPLOAD(const QString&, const QString&, const CTvnNode*, const QDateTime*) override { return 400; }
    int _HISTORY_DOWNLOAD(const QString&, const QString&, const CTvnNode*, const QString&) override { return 400; }
    int _GET_CONTENT_LENGHT(const QString&, const CTvnNode*, quint64* length) override
    {
        m->calls << QStringLiteral("length");
        *length = quint64(m->bytes.size());
        return 200;
    }
    int _DOWNLOAD_SESSION_OPEN_EX(const QString&, const CTvnNode*, quint64* length, quint64 offset) override
    {
        m->calls << QStringLiteral("read-open@%1").arg(offset);
        m_at = m->opensAtOffset ? qsizetype(offset) : 0;
        *length = quint64(m->bytes.size());
        return 200;
    }
    int _UPLOAD_SESSION_OPEN(const QString&, const CTvnNode*, quint64) override
    {
        if (!m->keepsHeld)
            m->pending.clear();
        m_writeAt = 0;
        m->calls << QStringLiteral("write-open@0");
        return 200;
    }
    int _UPLOAD_SESSION_OPEN_EX(const QString&, const CTvnNode*, quint64, quint64* offset) override
    {
        if (m->resume)
            *offset = quint64(m->pending.size());
        else
            m->pending.clear();
        m_writeAt = qsizetype(*offset);
        m->calls << QStringLiteral("write-open@%1").arg(*offset);
        return 200;
    }
    QString SessionVersion() const override { return m->version; }
    std::optional<quint32> HeldCheckSum() const override
    {
        return quint32(::crc32(0, reinterpret_cast<const Bytef*>(m->pending.constData()), uInt(m->pending.size())));
    }
    int _DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read) override
    {
        if (m_aborted)
            return 0;
        ++m->reads;
        if (m->onRead)
            m->onRead();
        m_failure = {};
        if (m->failReads.count(m->reads)) {
            m_failure = m->failure;
            return -4;
        }
        if (m->emptyReads.count(m->reads)) {
            *read = 0;
            return 200;
        }
        const qsizetype n = std::min<qsizetype>(size, m->bytes.size() - m_at);
        std::memcpy(buffer, m->bytes.constData() + m_at, std::size_t(n));
        m_at += n;
        *read = quint32(n);
        return 200;
    }
    int _UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written) override
    {
        if (m_aborted)
            return 0;
        ++m->writes;
        m_failure = {};
        if (m->failWrites.count(m->writes)) {
            m_failure = m->failure;
            return -4;
        }
        if (m->keepsHeld && m_writeAt != m->pending.size())
            return 400; // the held bytes are kept: start again where they end
        m->pending.append(static_cast<const char*>(data), length);
        m_writeAt += length;
        *written = length;
        return 200;
    }
    int _SESSION_CLOSE(int finish) override
    {
        m->calls << QStringLiteral("close(%1)").arg(finish);
        if (finish) {
            m->committed = m->pending;
            m->bytes = m->committed;
            m->hasCommit = true;
            if (m->onCommit)
                m->onCommit();
        }
        return 200;
    }

private:
    std::shared_ptr<MemorySide> m;
    bool m_aborted = false;
    platform::LocalFailure m_failure;
    qsizetype m_at = 0;
    qsizetype m_writeAt = 0;
};

class CopyLoopTest : public ::testing::Test {
protected:
    static std::unique_ptr<CTvnNode> node(int type, int device)
    {
        return std::make_unique<CTvnNode>(type, device, QStringLiteral("http://127.0.0.1:9"), QStringLiteral("n"),
                                          kUser, kPassword, QStringLiteral("/"), QString(),
                                          QStringLiteral("loop %1-%2").arg(type).arg(device), 0, 4, 48, 48, 0, 0, 0, 0);
    }
    CTvnComnAction::TvnCaResult copy(const CTvnNode* to, const CTvnNode* from)
    {
        CTvnComnActionCopyNodeToNode action(QString(), QStringLiteral("/to"), to, QStringLiteral("/from"), from);
        return run(action);
    }
    CTvnComnAction::TvnCaResult run(CTvnComnActionCopyNodeToNode& action)
    {
        action.SetTransfersForTesting(std::make_unique<MemoryTransfer>(source),
                                      std::make_unique<MemoryTransfer>(destination));
        if (abortAtRead)
            source->onRead = [&action, this] {
                if (source->reads == abortAtRead)
                    action.Abort();
            };
        return action.Run();
    }

    std::shared_ptr<MemorySide> source = std::make_shared<MemorySide>();
    std::shared_ptr<MemorySide> destination = std::make_shared<MemorySide>();
    int abortAtRead = 0;
    std::unique_ptr<CTvnNode> dav = node(1, 6);
    std::unique_ptr<CTvnNode> onlineDisk = node(1, 9);
};

TEST_F(CopyLoopTest, BlockSizeByDestination)
{
    EXPECT_EQ(CTvnComnActionCopyNodeToNode::BlockSizeFor(onlineDisk.get()), 524288u);
    EXPECT_EQ(CTvnComnActionCopyNodeToNode::BlockSizeFor(dav.get()), 16384u);
    EXPECT_EQ(CTvnComnActionCopyNodeToNode::BlockSizeFor(node(2, 9).get()), 16384u); // a shared folder
    EXPECT_EQ(CTvnComnActionCopyNodeToNode::BlockSizeFor(nullptr), 16384u);

    source->bytes = patternBytes(0, 600000);
    ASSERT_EQ(copy(onlineDisk.get(), dav.get()), CTvnComnAction::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(destination->writes, 2); // 524288 + 75712
    EXPECT_EQ(destination->committed, source->bytes);
}

TEST_F(CopyLoopTest, FailuresCountOverTheWholeCopy)
{
    struct Case {
        const char* what;
        std::set<int> failReads, failWrites;
        CTvnComnAction::TvnCaResult result;
        platform::LocalFailure readFailure, writeFailure; // what the failed reads and writes met
    };
    // Trust anchors that refused: a failure no second sending changes.
    const platform::LocalFailure anchors{platform::LocalFailure::Source::TrustAnchors, ENOENT,
                                         QStringLiteral("/nowhere/ca.pem"), {}};
    const Case cases[] = {
        {"three failures are retried", {2}, {1, 3}, CTvnComnAction::TVN_CA_RESULT_SUCCESS, {}, {}},
        {"the fourth is an error", {2, 4}, {1, 3}, CTvnComnAction::TVN_CA_RESULT_ERROR, {}, {}},
        {"four read failures", {1, 2, 3, 4}, {}, CTvnComnAction::TVN_CA_RESULT_ERROR, {}, {}},
        {"a read refused by its trust anchors", {1}, {}, CTvnComnAction::TVN_CA_RESULT_ERROR, anchors, {}},
        {"a write refused by its trust anchors", {}, {1}, CTvnComnAction::TVN_CA_RESULT_ERROR, {}, anchors},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        source = std::make_shared<MemorySide>();
        destination = std::make_shared<MemorySide>();
        source->bytes = patternBytes(0, 40000);
        source->failReads = c.failReads;
        source->failure = c.readFailure;
        destination->failWrites = c.failWrites;
        destination->failure = c.writeFailure;
        EXPECT_EQ(copy(dav.get(), dav.get()), c.result);
        // A final failure ends the copy at once: both sessions are opened once.
        if (c.readFailure || c.writeFailure) {
            EXPECT_EQ(destination->calls.filter(QStringLiteral("write-open")).size(), 1);
            EXPECT_EQ(source->calls.filter(QStringLiteral("read-open")).size(), 1);
        }
        EXPECT_EQ(destination->hasCommit, c.result == CTvnComnAction::TVN_CA_RESULT_SUCCESS);
        if (destination->hasCommit) {
            EXPECT_EQ(destination->committed, source->bytes);
        }
        // Every session opened was closed.
        EXPECT_EQ(destination->calls.filter(QStringLiteral("open")).size(),
                  destination->calls.filter(QStringLiteral("close")).size());
    }
}

TEST_F(CopyLoopTest, ASourceEndingEarlyIsNeverCommitted)
{
    // The source announces 40000 bytes but every session ends after 20000.
    source->bytes = patternBytes(0, 40000);
    auto shortSide = std::make_shared<MemorySide>(*source);
    shortSide->bytes = source->bytes.left(20000);
    struct ShortSource : MemoryTransfer {
        using MemoryTransfer::MemoryTransfer;
        int _GET_CONTENT_LENGHT(const QString&, const CTvnNode*, quint64* length) override
        {
            *length = 40000;
            return 200;
        }
        int _DOWNLOAD_SESSION_OPEN_EX(const QString& p, const CTvnNode* n, quint64* length, quint64 offset) override
        {
            MemoryTransfer::_DOWNLOAD_SESSION_OPEN_EX(p, n, length, offset);
            *length = 40000;
            return 200;
        }
    };
    CTvnComnActionMoveNodeToNode action(QString(), QStringLiteral("/to"), dav.get(), QStringLiteral("/from"), dav.get());
    action.SetTransfersForTesting(std::make_unique<ShortSource>(shortSide), std::make_unique<MemoryTransfer>(destination));
    EXPECT_EQ(action.Run(), CTvnComnAction::TVN_CA_RESULT_ERROR);
    EXPECT_FALSE(destination->hasCommit);
    EXPECT_EQ(destination->calls.filter(QStringLiteral("write-open")).size(), 4);
}

TEST_F(CopyLoopTest, AResumedUploadReadsTheSourceFromTheSameOffset)
{
    // The online disk keeps what was written and continues there; a WebDAV source
    // starts at its first byte, so the bytes before the offset are skipped.
    source->bytes = patternBytes(0, 1500000);
    source->failReads = {3};
    destination->resume = true;
    ASSERT_EQ(copy(onlineDisk.get(), dav.get()), CTvnComnAction::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(destination->committed, source->bytes);
    EXPECT_TRUE(destination->calls.contains(QStringLiteral("write-open@1048576")));
    EXPECT_TRUE(source->calls.contains(QStringLiteral("read-open@0")));

    // An online-disk source opens at the offset itself.
    source = std::make_shared<MemorySide>();
    destination = std::make_shared<MemorySide>();
    source->bytes = patternBytes(0, 1500000);
    source->failReads = {3};
    source->opensAtOffset = true;
    destination->resume = true;
    ASSERT_EQ(copy(onlineDisk.get(), onlineDisk.get()), CTvnComnAction::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(destination->committed, source->bytes);
    EXPECT_TRUE(source->calls.contains(QStringLiteral("read-open@1048576")));
}

TEST_F(CopyLoopTest, OnlyTheSameSourceIsContinued)
{
    struct Case {
        const char* name;
        QString versionAfterTheFailure;
        bool continued;
    };
    const Case cases[] = {
        {"the same version", QStringLiteral("v1"), true},
        {"another version", QStringLiteral("v2"), false},
        {"no version named", QString(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        source = std::make_shared<MemorySide>();
        destination = std::make_shared<MemorySide>();
        source->bytes = patternBytes(0, 1500000);
        source->failReads = {3};
        source->onRead = [this, &c] {
            if (source->reads == 3)
                source->version = c.versionAfterTheFailure;
        };
        destination->resume = true;
        ASSERT_EQ(copy(onlineDisk.get(), dav.get()), CTvnComnAction::TVN_CA_RESULT_SUCCESS);
        EXPECT_EQ(destination->committed, source->bytes);
        // The first open always starts at byte 0.
        EXPECT_EQ(destination->calls.front(), QStringLiteral("write-open@0"));
        EXPECT_EQ(destination->calls.contains(QStringLiteral("write-open@1048576")), true);
        EXPECT_EQ(destination->calls.filter(QStringLiteral("write-open@0")).size(), c.continued ? 1 : 2);
    }
}

TEST_F(CopyLoopTest, AnEmptySourceIsWrittenAsOneEmptyPiece)
{
    ASSERT_EQ(copy(onlineDisk.get(), dav.get()), CTvnComnAction::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(destination->writes, 1);
    EXPECT_TRUE(destination->hasCommit);
    // Committed, then its length read back.
    EXPECT_EQ(destination->calls, QStringList({QStringLiteral("write-open@0"), QStringLiteral("close(1)"),
                                               QStringLiteral("read-open@0"), QStringLiteral("close(0)")}));
}

// Bytes the online disk holds that this copy did not write stay unchecked until the
// source, read again from its start, has covered them, however often that check is
// broken off: a failed read, or one of no bytes, repeats the check or ends the copy,
// and never lets it continue another version's bytes. The held bytes are 1.5 MiB of
// another version: the first piece is refused (read 1), the check takes reads 2 to 4.
TEST_F(CopyLoopTest, HeldBytesStayUncheckedUntilTheSourceHasCoveredThem)
{
    const QByteArray mine = patternBytes(0, 4 * 524288 + 1000);
    const QByteArray other = patternBytes(5, 4 * 524288 + 1000);
    struct Case {
        const char* name;
        int read;   // of the check, failed or empty
        bool empty; // else failed
    };
    const Case cases[] = {
        {"the first read of the check fails", 2, false}, {"the middle one fails", 3, false},
        {"the last one fails", 4, false},                {"the first one reads nothing", 2, true},
        {"the middle one reads nothing", 3, true},       {"the last one reads nothing", 4, true},
    };
    const auto prepare = [this, &mine](const QByteArray& held, const Case& c) {
        source = std::make_shared<MemorySide>();
        destination = std::make_shared<MemorySide>();
        source->bytes = mine;
        (c.empty ? source->emptyReads : source->failReads) = {c.read};
        destination->pending = held.left(3 * 524288);
        destination->resume = true;
        destination->keepsHeld = true;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(other, c);
        CTvnComnActionCopyNodeToNode action(QString(), QStringLiteral("/Docs/to.bin"), onlineDisk.get(),
                                            QStringLiteral("/from.bin"), dav.get());
        EXPECT_EQ(run(action), CTvnComnAction::TVN_CA_RESULT_ERROR);
        EXPECT_FALSE(destination->hasCommit);
        EXPECT_EQ(destination->pending, other.left(3 * 524288));
        // The error says why: the name is held by another upload.
        EXPECT_EQ(CTvnComnActionCopyNodeToNode::ErrorTextId(&action),
                  CTvnComnActionCopyNodeToNode::TEXT_HELD_BY_OTHER_UPLOAD);
        EXPECT_EQ(CTvnComnActionCopyNodeToNode::ErrorText(&action),
                  CoreStrings::Format(CTvnComnActionCopyNodeToNode::TEXT_HELD_BY_OTHER_UPLOAD, {"to.bin"}));

        // The source's own bytes held: the check, repeated, lets the copy continue them.
        prepare(mine, c);
        EXPECT_EQ(copy(onlineDisk.get(), dav.get()), CTvnComnAction::TVN_CA_RESULT_SUCCESS);
        EXPECT_EQ(destination->committed, mine);
        EXPECT_EQ(destination->calls.filter(QStringLiteral("write-open@1572864")).size(), 2);
    }
    EXPECT_EQ(CoreStrings::FillPlaceholders(
                  CoreStrings::text(CTvnComnActionCopyNodeToNode::TEXT_HELD_BY_OTHER_UPLOAD, QLocale(QLocale::English)),
                  {"to.bin"}),
              "\"to.bin\" is not stored on the online disk: an unfinished upload of other content holds that name "
              "there.\nCopy it under another name, or try again later.");
}

// A commit counts only when the destination then holds the length copied.
TEST_F(CopyLoopTest, ADestinationThatStoresLessIsAFailure)
{
    source->bytes = patternBytes(0, 40000);
    destination->onCommit = [side = destination.get()] { side->bytes.chop(1); };
    EXPECT_EQ(copy(dav.get(), dav.get()), CTvnComnAction::TVN_CA_RESULT_ERROR);
    EXPECT_EQ(destination->calls.mid(destination->calls.size() - 2),
              QStringList({QStringLiteral("read-open@0"), QStringLiteral("close(0)")}));
}

TEST_F(CopyLoopTest, AnAbortEndsTheCopyUncommitted)
{
    source->bytes = patternBytes(0, 100000);
    abortAtRead = 2;
    EXPECT_EQ(copy(dav.get(), dav.get()), CTvnComnAction::TVN_CA_RESULT_ABORTED);
    EXPECT_FALSE(destination->hasCommit);
}

} // namespace
