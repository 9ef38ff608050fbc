// The transfer service's routing: which back end and which request each node type,
// device type and WebDAV flag gets, the remembered session route, the existence
// test on the node's own server, and a WebDAV-to-Disk copy through two services.
#include "core/foundation/ReasonWords.h"
#include "core/foundation/TvnAccessTokenCache.h"
#include "core/foundation/TvnNode.h"
#include "core/transfer/TvnFileTransferService.h"
#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/FakeTheaterApi.h"
#include "support/RefusingAnchors.h"
#include "support/SessionLog.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/TransferTestSupport.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"
#include "support/fake/FakeTransferFiles.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

#include <fcntl.h>
#include <unistd.h>

using namespace testsupport;

namespace {

const QString kUser = QStringLiteral("user@example.com");
const QString kPassword = QStringLiteral("pw");
const QString kCode = QStringLiteral("CODE1");
// The 5000 bytes leave room for a read from offset 1000 and make offset 6000 lie past the end.
const QByteArray kDavBytes = patternBytes(0, 5000);

// Sets up two servers for one service. The TLS server `api` carries the Disk API and the access
// ticket API; the plain server `dav` answers for both WebDAV and server-API nodes. A test builds a
// node from a type and a device number, calls the service with it, and reads from the request logs
// which back end was chosen. The logs and the stored files are shared by all calls in a test, so
// tests clear the logs with forget() before a call they want to look at alone.
class TransferServiceTest : public ::testing::Test {
protected:
    // The fakes go before the server: stop it first, so a request the client
    // gave up on is not still being answered by a destroyed fake.
    ~TransferServiceTest() override { api.stop(); }

    // The same path, "/docs/a b.txt", exists on each back end with different contents: "disk
    // bytes", "ticket bytes" or the 5000 pattern bytes. The bytes received thus show where they
    // came from.
    TransferServiceTest()
    {
        diskApi.addAccount(kUser, kPassword);
        diskFiles.tree(kUser).addFolder(QStringLiteral("/docs"));
        diskTransfer.addFile(kUser, QStringLiteral("/docs/a b.txt"), FakeDiskContent::bytes("disk bytes"));
        theaterApi.addTicket(kCode, FakeTheaterApi::Ticket{kPassword, {}});
        theaterTransfer.files(kCode).put(QStringLiteral("/docs/a b.txt"), "ticket bytes");
        dav.setCatchAll([](const FakeRequest& request) {
            // A path containing "missing" gets 404 for PROPFIND, HEAD and GET, which gives the
            // existence tests an absent item without storing files.
            const bool missing = request.path.contains("missing");
            if (request.method == "PROPFIND")
                return FakeResponse::text(missing ? 404 : 207, "<multistatus/>", "application/xml");
            if (request.method == "HEAD")
                return FakeResponse::text(missing ? 404 : 200, "");
            // Must stand before the plain GET case, or a thumbnail request would get the file's
            // bytes instead of an image.
            if (request.method == "GET" && request.query.contains("cx="))
                return FakeResponse::text(200, noisePng(8, 8), "image/png");
            if (request.method == "GET")
                return missing ? FakeResponse::text(404, "") : FakeResponse::text(200, kDavBytes, "application/octet-stream");
            // PUT and POST end up here. The 201 shows how the back ends differ: a server-API
            // upload returns it as it is, a WebDAV upload returns 200.
            return FakeResponse::text(201, "");
        });
    }

    // A node on `dav`, or on the server of `origin` when one is given.
    std::unique_ptr<CTvnNode> node(int type, int device, const QString& origin = {}) const
    {
        // A ticket node carries its access code where the other nodes carry the user name.
        const bool ticket = type == CTvnNode::TVN_NODE_TYPE_ACCESS_TICKET;
        // The blank in "my node" is deliberate: it must arrive as "/my%20node" in each request to
        // `dav`.
        return std::make_unique<CTvnNode>(type, device, origin.isEmpty() ? dav.origin() : origin, QStringLiteral("my node"),
                                          ticket ? kCode : kUser, kPassword, QStringLiteral("/docs/"),
                                          QStringLiteral("/Sync/"), QStringLiteral("title"), 0, 4, 48, 48, 0, 0, 0, 0);
    }
    QString local(const QString& name) const { return dir.filePath(name); }

    // The requests both servers received, token requests left out, as "METHOD target" with
    // "dav:" or "api:" before them.
    std::vector<QString> seen() const
    {
        // The list holds all requests to `dav` first, then those to `api`, not the order of
        // arrival across the two servers. The first entry is therefore a `dav` request whenever
        // there is one.
        std::vector<QString> out;
        for (const FakeRequest& r : dav.requests())
            out.push_back(QStringLiteral("dav:%1 %2").arg(QString::fromLatin1(r.method), QString::fromLatin1(r.target)));
        for (const FakeRequest& r : api.requests()) {
            // A token request comes before a ticket's real one, so it would otherwise take the
            // first place that the tests compare.
            if (r.path != FakeTheaterApi::TokenPath)
                out.push_back(QStringLiteral("api:%1 %2").arg(QString::fromLatin1(r.method), QString::fromLatin1(r.target)));
        }
        return out;
    }
    // Clears the logs only; files, accounts and replies stay as they are.
    void forget()
    {
        dav.clearRequests();
        api.clearRequests();
    }

    QTemporaryDir dir;
    ScopedTestCa ca;
    FakeServer api{FakeServer::Tls::TestCa};
    FakeServer dav;
    // Its initializer reads the port of `api`, so it must be declared after that server. The fakes
    // below likewise take references to members declared above them.
    ScopedEnvVar host{"VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(api.port())};
    FakeTheaterApi theaterApi{api};
    FakeTheaterTransfer theaterTransfer{theaterApi};
    FakeDiskApi diskApi{api};
    FakeDiskFiles diskFiles{diskApi};
    FakeDiskTransfer diskTransfer{diskApi, diskFiles};
};

} // namespace

TEST_F(TransferServiceTest, EveryNodeKindReachesItsBackEnd)
{
    // Part of the Disk API requests; the other back ends' expected requests do not have it.
    const QString opesrc = QStringLiteral("&opesrc=UNKNOWN%20PC");
    // One row per kind of node. An empty request string means that the call must reach neither
    // server.
    struct Case {
        const char* name;
        int type;
        int device;
        int downloadResult;
        QString download;  // the request of _DOWNLOAD of "/docs/a b.txt" (empty: none)
        QString thumbnail; // the request of _GET_THUMBNAIL (empty: none, null)
    };
    const QString diskGet = QStringLiteral("api:GET /tvapi/downLoadExtension/?path=/docs/a%20b.txt") + opesrc;
    const QString diskThumb = QStringLiteral("api:GET /tvapi/get/?path=/docs/a%20b.txt&cx=64") + opesrc;
    const QString davGet = QStringLiteral("dav:GET /my%20node/docs/a%20b.txt");
    // WebDAV and server-API thumbnails ask for width and height, while the Disk and ticket
    // requests carry the width alone.
    const QString davThumb = QStringLiteral("dav:GET /my%20node/docs/a%20b.txt?cx=64&cy=48");
    const QString ticketGet = QStringLiteral("api:GET /tvapi/theater/get/?path=/docs/a%20b.txt");
    const QString ticketThumb = QStringLiteral("api:GET /tvapi/theater/get/?path=/docs/a%20b.txt&cx=64");
    // Device 9 leads to the Disk API for type 1 and type 2 alike. Otherwise type 2 means the
    // server API, and type 1 depends on the device. Thumbnails follow the device as well: 6 has
    // them, while 4, 11 and 0 send nothing. WebDAV and server API send the same GET, so this table
    // cannot tell them apart; the upload and existence tests below can.
    const std::vector<Case> cases{
        {"device, online disk", 1, 9, 200, diskGet, diskThumb},
        {"shared folder, online disk", 2, 9, 200, diskGet, diskThumb},
        {"device, pc (WebDAV)", 1, 6, 200, davGet, davThumb},
        {"device, nas (WebDAV)", 1, 4, 200, davGet, QString()},
        {"device, qmere desktop (server API)", 1, 11, 200, davGet, QString()},
        {"shared folder of a pc (server API)", 2, 6, 200, davGet, davThumb},
        {"shared folder (server API)", 2, 0, 200, davGet, QString()},
        {"access ticket", 3, 0, 200, ticketGet, ticketThumb},
        {"unknown type 0", 0, 9, 400, QString(), QString()},
        {"unknown type 4", 4, 6, 400, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = node(c.type, c.device);
        // A new service for each row, so no route remembered from the row before can affect this
        // one.
        CTvnFileTransferService service;
        forget();
        EXPECT_EQ(c.downloadResult, service._DOWNLOAD(QStringLiteral("/docs/a b.txt"), local(QStringLiteral("d")), n.get(), 0));
        std::vector<QString> requests = seen();
        if (c.download.isEmpty()) {
            EXPECT_TRUE(requests.empty());
        } else {
            // Only the first request is compared for a download; a thumbnail must be exactly one
            // request.
            ASSERT_FALSE(requests.empty());
            EXPECT_EQ(requests.front(), c.download);
        }
        forget();
        const auto bitmap = service._GET_THUMBNAIL(QStringLiteral("/docs/a b.txt"), n.get(), 64, 48);
        requests = seen();
        if (c.thumbnail.isEmpty()) {
            EXPECT_FALSE(bitmap);
            EXPECT_TRUE(requests.empty());
        } else {
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests.front(), c.thumbnail);
        }
        // Unknown kinds reach nothing at all.
        if (c.downloadResult == 400) {
            quint64 length = 0;
            EXPECT_EQ(400, service._CHECK_ONLINE(n.get()));
            EXPECT_EQ(400, service._EXIST(QStringLiteral("/docs/a b.txt"), n.get()));
            EXPECT_EQ(400, service._UPLOAD(local(QStringLiteral("d")), QStringLiteral("/docs/x"), n.get(), nullptr));
            EXPECT_EQ(400, service._DOWNLOAD_SESSION_OPEN(QStringLiteral("/docs/a b.txt"), n.get(), &length));
            EXPECT_EQ(400, service._UPLOAD_SESSION_OPEN(QStringLiteral("/docs/x"), n.get(), 1));
            EXPECT_EQ(400, service._HISTORY_DOWNLOAD(QStringLiteral("/docs/a b.txt"), local(QStringLiteral("d")), n.get(), QStringLiteral("H")));
            QString token;
            // The token call reports an unknown kind as -1, where the calls above give 400.
            EXPECT_EQ(-1, service._GET_TOKEN(n.get(), token, 64));
            // Nothing has cleared the logs since before the thumbnail call, so this covers that
            // call and all those in this block.
            EXPECT_TRUE(seen().empty());
        }
    }
}

TEST_F(TransferServiceTest, ADownloadIntoAHeldFolderStaysThereOnEveryBackEnd)
{
    // The four rows stand for the four back ends, each with the bytes only its own source should
    // deliver.
    struct Case {
        const char* name;
        int type;
        int device;
        QByteArray bytes;
    } cases[] = {
        {"online disk", 1, 9, "disk bytes"},
        {"WebDAV", 1, 6, kDavBytes},
        {"server API", 2, 0, kDavBytes},
        {"access ticket", 3, 0, "ticket bytes"},
    };
    // Gives each row its own folder, F1 to F4, since the renamed folders and links of earlier rows
    // stay on the disk.
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = local(QStringLiteral("F%1").arg(++serial));
        const QString moved = folder + QStringLiteral(" moved");
        const QString outside = folder + QStringLiteral(" outside");
        ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(outside));
        // The descriptor refers to the directory itself, not to its name, so it still points there
        // after the rename below. O_DIRECTORY makes the open fail on anything but a directory.
        const platform::FileDescriptor held(
            ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(held.valid());
        // The folder goes elsewhere and a link to another one takes its name.
        ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(moved).constData()), 0);
        ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(folder).constData()), 0);
        const auto n = node(c.type, c.device);
        CTvnFileTransferService service;
        // Followed by name, this path now leads through the link into the outside folder. The file
        // must land in the moved folder instead, because the descriptor decides.
        EXPECT_EQ(200, service._DOWNLOAD(QStringLiteral("/docs/a b.txt"), folder + QStringLiteral("/d"), held.get(),
                                         n.get()));
        EXPECT_EQ(readLocal(moved + QStringLiteral("/d")), c.bytes);
        // Hidden entries count too, so a temporary file left on the wrong side would also fail the
        // test.
        EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
        // The held folder was for that download only: what follows goes by path.
        if (c.device == 9) {
            // Adding the path a second time puts the earlier content into the history. Both have
            // the same bytes, so the read-back below can use c.bytes.
            diskTransfer.addFile(kUser, QStringLiteral("/docs/a b.txt"), FakeDiskContent::bytes(c.bytes));
            const auto history = diskTransfer.history(kUser, QStringLiteral("/docs/a b.txt"));
            ASSERT_FALSE(history.empty());
            // The same service object is used on purpose. If it still held the folder from the
            // first download, this file would appear in the moved folder and not behind the link.
            EXPECT_EQ(200, service._HISTORY_DOWNLOAD(QStringLiteral("/docs/a b.txt"), folder + QStringLiteral("/h"),
                                                     n.get(), history.back().historyKey));
            EXPECT_EQ(readLocal(outside + QStringLiteral("/h")), c.bytes);
        }
        // The overload without a descriptor follows the link, so this file does arrive in the
        // outside folder.
        EXPECT_EQ(200, service._DOWNLOAD(QStringLiteral("/docs/a b.txt"), folder + QStringLiteral("/e"), n.get(), 0));
        EXPECT_EQ(readLocal(outside + QStringLiteral("/e")), c.bytes);
    }
}

// The three blocks upload the same source to a server-API, a WebDAV and a Disk node and compare
// the address each one uses. Only the Disk node can fetch an older version.
TEST_F(TransferServiceTest, UploadAddressesAndHistory)
{
    const QString source = local(QStringLiteral("up.txt"));
    ASSERT_TRUE(writeLocal(source, "upload"));
    // Server API: the form goes to the folder; the name keeps its blank.
    {
        CTvnFileTransferService service;
        const auto n = node(2, 0);
        forget();
        // The server's own 201 comes back unchanged.
        EXPECT_EQ(201, service._UPLOAD(source, QStringLiteral("/docs/a b.txt"), n.get(), nullptr));
        // The upload probes first, so the POST is the last request and not the only one.
        const FakeRequest post = dav.lastRequest();
        EXPECT_EQ(post.method, "POST");
        EXPECT_EQ(post.target, "/my%20node/docs/");
        EXPECT_TRUE(post.body.contains("filename=\"a b.txt\""));
        // A history download on a server-API node ends with 400; so does the one on WebDAV below.
        EXPECT_EQ(400, service._HISTORY_DOWNLOAD(QStringLiteral("/docs/a b.txt"), local(QStringLiteral("h")), n.get(), QStringLiteral("H")));
    }
    // WebDAV: PUT to the encoded node URL.
    {
        CTvnFileTransferService service;
        const auto n = node(1, 6);
        forget();
        // The fake answers this PUT with 201, which the WebDAV back end turns into 200.
        EXPECT_EQ(200, service._UPLOAD(source, QStringLiteral("/docs/a b.txt"), n.get(), nullptr));
        EXPECT_EQ(dav.lastRequest().method, "PUT");
        EXPECT_EQ(dav.lastRequest().target, "/my%20node/docs/a%20b.txt");
        EXPECT_EQ(400, service._HISTORY_DOWNLOAD(QStringLiteral("/docs/a b.txt"), local(QStringLiteral("h")), n.get(), QStringLiteral("H")));
    }
    // Online disk: the path as given in the form; history through the Disk API.
    {
        CTvnFileTransferService service;
        const auto n = node(1, 9);
        EXPECT_EQ(200, service._UPLOAD(source, QStringLiteral("/docs/new file.txt"), n.get(), nullptr));
        EXPECT_EQ(diskTransfer.current(kUser, QStringLiteral("/docs/new file.txt"))->content.all(), "upload");
        // Replaces the uploaded content, so that "upload" becomes an older version.
        diskTransfer.addFile(kUser, QStringLiteral("/docs/new file.txt"), FakeDiskContent::bytes("newer"));
        const auto history = diskTransfer.history(kUser, QStringLiteral("/docs/new file.txt"));
        ASSERT_FALSE(history.empty());
        // The result must be "upload"; getting "newer" would mean that the key was ignored and the
        // current file was fetched.
        EXPECT_EQ(200, service._HISTORY_DOWNLOAD(QStringLiteral("/docs/new file.txt"), local(QStringLiteral("h")), n.get(),
                                                 history.back().historyKey));
        EXPECT_EQ(readLocal(local(QStringLiteral("h"))), "upload");
    }
}

// An open stores which back end the session belongs to, and read, write and close take no node, so
// they depend on that stored route. The test follows one service object through several sessions
// on different back ends.
TEST_F(TransferServiceTest, StreamsKeepTheirRouteUntilClosed)
{
    CTvnFileTransferService service;
    // Some calls go through the base class, so the overridden versions are tested as well as the
    // direct ones.
    CTvnFileTransferInterface& asInterface = service;
    char buffer[100];
    quint32 n = 0;
    // No session is open yet, so there is no route: read and write give 400.
    EXPECT_EQ(400, asInterface._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n));
    EXPECT_EQ(400, asInterface._UPLOAD_SESSION_WRITE(buffer, 1, &n));

    const auto disk = node(1, 9);
    quint64 length = 0;
    ASSERT_EQ(200, service._DOWNLOAD_SESSION_OPEN(QStringLiteral("/docs/a b.txt"), disk.get(), &length));
    EXPECT_EQ(length, 10u);
    // The buffer has room for 100 bytes but the file has 10, so n must say 10.
    ASSERT_EQ(200, asInterface._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n));
    EXPECT_EQ(QByteArray(buffer, int(n)), "disk bytes");
    EXPECT_EQ(200, asInterface._SESSION_CLOSE(0));
    // Zero means no route. After the close a read gives 400 again, and so does a second close.
    EXPECT_EQ(0, service.RouteNodeType());
    EXPECT_EQ(400, asInterface._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n));
    EXPECT_EQ(400, asInterface._SESSION_CLOSE(0));

    // A WebDAV source from an offset: the first read returns that byte; the length
    // stays the whole file's.
    const auto webDav = node(1, 6);
    // Offset 1000 of 5000: the ten bytes read next are numbers 1000 to 1009, while the length is
    // still 5000, not 4000.
    ASSERT_EQ(200, service._DOWNLOAD_SESSION_OPEN_EX(QStringLiteral("/docs/a b.txt"), webDav.get(), &length, 1000));
    EXPECT_EQ(length, quint64(kDavBytes.size()));
    ASSERT_EQ(200, service._DOWNLOAD_SESSION_READ(buffer, 10, &n));
    EXPECT_EQ(QByteArray(buffer, int(n)), kDavBytes.mid(1000, 10));
    service._SESSION_CLOSE(0);
    // Past the end of the source: closed, 400.
    EXPECT_EQ(400, service._DOWNLOAD_SESSION_OPEN_EX(QStringLiteral("/docs/a b.txt"), webDav.get(), &length, 6000));
    // The result is not checked, as the failed open has already closed the session.
    service._SESSION_CLOSE(0);

    // The length request: a session opened and closed at once on WebDAV; 400 on a ticket.
    forget();
    EXPECT_EQ(200, service._GET_CONTENT_LENGHT(QStringLiteral("/docs/a b.txt"), webDav.get(), &length));
    EXPECT_EQ(length, quint64(kDavBytes.size()));
    // Exactly one GET: the length comes from opening a download, not from a HEAD.
    EXPECT_EQ(seen(), std::vector<QString>{QStringLiteral("dav:GET /my%20node/docs/a%20b.txt")});
    EXPECT_EQ(400, service._GET_CONTENT_LENGHT(QStringLiteral("/docs/a b.txt"), node(3, 0).get(), &length));
    EXPECT_EQ(200, service._GET_CONTENT_LENGHT(QStringLiteral("/docs/a b.txt"), disk.get(), &length));
    EXPECT_EQ(length, 10u);
    // Drops any route left by the length requests before the upload is opened; its result does not
    // matter here.
    service._SESSION_CLOSE(0);

    // The extended upload open on other nodes leaves the offset alone.
    quint64 offset = 77;
    EXPECT_EQ(200, service._UPLOAD_SESSION_OPEN_EX(QStringLiteral("/docs/u.txt"), webDav.get(), 3, &offset));
    EXPECT_EQ(offset, 77u);
    // Three bytes, as declared at the open.
    ASSERT_EQ(200, service._UPLOAD_SESSION_WRITE("abc", 3, &n));
    // Close with 1 completes the upload, so the request can be examined right after it.
    EXPECT_EQ(200, service._SESSION_CLOSE(1));
    EXPECT_EQ(dav.lastRequest().method, "PUT");
    EXPECT_EQ(dav.lastRequest().body, "abc");
}

// Each back end asks in its own way: PROPFIND, HEAD or a property request. All of them must reduce
// the answer to 200 for "there" and 400 for the rest.
TEST_F(TransferServiceTest, ExistenceIsAskedOnlyOfTheNodesOwnServer)
{
    struct Case {
        const char* name;
        int type;
        int device;
        QString request; // what the existing item's test sends
    };
    const std::vector<Case> cases{
        {"WebDAV", 1, 6, QStringLiteral("dav:PROPFIND /my%20node/docs/a%20b.txt")},
        {"server API", 2, 0, QStringLiteral("dav:HEAD /my%20node/docs/a%20b.txt")},
        {"ticket", 3, 0, QStringLiteral("api:HEAD /tvapi/theater/get/?path=/docs/a%20b.txt")},
        {"online disk", 1, 9, QStringLiteral("api:GET /tvapi/getProperty/?path=/docs/a%20b.txt")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTvnFileTransferService service;
        const auto n = node(c.type, c.device);
        forget();
        EXPECT_EQ(200, service._EXIST(QStringLiteral("/docs/a b.txt"), n.get()));
        const std::vector<QString> requests = seen();
        ASSERT_FALSE(requests.empty());
        // Only the beginning is compared, which leaves room for parameters after the path.
        EXPECT_TRUE(requests.front().startsWith(c.request)) << requests.front().toStdString();
        // Only the online disk's test goes to the Disk web API.
        for (const FakeRequest& r : api.requests()) {
            EXPECT_TRUE(c.device == 9 || r.path.startsWith("/tvapi/theater/")) << r.target.constData();
        }
        // Ticket nodes are left out because their user field holds the access code.
        if (c.type != 3) {
            for (const FakeRequest& r : dav.requests()) {
                EXPECT_EQ(r.header("Authorization"), "Basic " + (kUser + QStringLiteral(":") + kPassword).toUtf8().toBase64());
                if (r.method == "PROPFIND") {
                    // Depth 0 asks about the item itself and not about what a folder contains.
                    EXPECT_EQ(r.header("Depth"), "0");
                }
            }
        }
        // "Not there" answers the question: no error is logged for it (a free name
        // being looked for), but an error of the server is.
        testsupport::ScopedSessionLog log(QStringLiteral("ExistenceTest"));
        // The server's 404 becomes 400, the same result as for a real error.
        EXPECT_EQ(400, service._EXIST(QStringLiteral("/docs/missing.txt"), n.get()));
        EXPECT_FALSE(log.text().contains(QStringLiteral("LVL:ERROR"))) << log.text().toStdString();
    }
    testsupport::ScopedSessionLog log(QStringLiteral("ExistenceTest"));
    // Now each request fails with 500. The result is 400 as before, so the log is what tells a
    // failed question from a free name.
    dav.setCatchAll([](const FakeRequest&) { return FakeResponse::text(500, ""); });
    CTvnFileTransferService service;
    EXPECT_EQ(400, service._EXIST(QStringLiteral("/docs/a b.txt"), node(1, 6).get()));
    EXPECT_TRUE(log.text().contains(QStringLiteral("LVL:ERROR")));
}

// An upload, whole or streamed, whose trust anchors refuse the server or whose
// trust anchors' file is missing ends at its first request on every back end (the
// probe before a WebDAV or server-API upload, an access ticket's token request):
// one connection at the fake, and the service keeps the failure, which
// names the file.
TEST_F(TransferServiceTest, AnUploadItsTrustAnchorsRefuseEndsAtItsFirstRequestOnEveryBackEnd)
{
    // A TLS server of its own is needed, since `dav` speaks plain HTTP and has no certificate that
    // could be refused.
    FakeServer davs{FakeServer::Tls::TestCa};
    davs.setCatchAll([](const FakeRequest&) { return FakeResponse::text(201, ""); });
    const QString source = local(QStringLiteral("up.txt"));
    ASSERT_TRUE(writeLocal(source, "upload"));
    const std::vector<RefusingAnchors> anchors = refusingAnchors(dir.path());
    struct Case {
        const char* name;
        int type;
        int device;
        // A ticket asks for its token at `api`, so its connections are counted there and not at
        // the node's origin.
        FakeServer& server; // the server its first request goes to
    } cases[] = {
        {"WebDAV", 1, 6, davs},
        {"server API", 2, 0, davs},
        {"access ticket", 3, 0, api},
    };
    for (const Case& c : cases)
        for (const bool streamed : {false, true})
            for (const RefusingAnchors& a : anchors) {
                SCOPED_TRACE(std::string(c.name) + (streamed ? ", streamed, " : ", whole, ") + a.name);
                // Set anew for each pass and restored at its end, so one anchor file does not
                // carry over to the next.
                const ScopedEnvVar set("VELMORA_CA_FILE", a.file.toLocal8Bit());
                const auto n = node(c.type, c.device, davs.origin());
                // (A ticket's first request is its token's.)
                CTvnTheaterApiCache::GetInstance()->StoreTokenForAccessCode(kCode, QString());
                CTvnFileTransferService service;
                // The servers live through all passes and their counts keep growing, so only the
                // difference is meaningful.
                const int before = c.server.connectionCount();
                const QString path = QStringLiteral("/docs/up.txt");
                const int result = streamed ? service._UPLOAD_SESSION_OPEN(path, n.get(), 6)
                                            : service._UPLOAD(source, path, n.get(), nullptr);
                // Taken before the close below, so that the check sees what the failed open itself
                // left behind.
                const platform::LocalFailure failure = service.LastLocalFailure();
                if (streamed)
                    service._SESSION_CLOSE(0);
                EXPECT_NE(result, 200);
                // Waits until the server has counted the connection, then demands exactly one more
                // than before. A retry that had already connected would give 2.
                EXPECT_EQ(c.server.connectionsOnceAtLeast(before + 1) - before, 1);
                EXPECT_TRUE(failure.IsFinal());
                EXPECT_EQ(SetUpFailureInWords(failure), a.told);
                // The connection was counted, yet no request was read: the TLS handshake ended
                // first.
                EXPECT_TRUE(davs.requests().empty());
            }
}

TEST_F(TransferServiceTest, AbortReachesEveryBackEnd)
{
    CTvnFileTransferService service;
    EXPECT_FALSE(service.IsAborted());
    CTvnFileTransferInterface& asInterface = service;
    // The abort comes before any transfer, and it must stay in force for the four downloads that
    // follow on the same service.
    asInterface.Abort();
    EXPECT_TRUE(service.IsAborted());
    // Every back end stops at its first block.
    for (const auto& kind : {std::pair{1, 9}, std::pair{1, 6}, std::pair{2, 0}, std::pair{3, 0}}) {
        const auto n = node(kind.first, kind.second);
        // An aborted download returns 0, which is neither success nor one of the error codes.
        EXPECT_EQ(0, service._DOWNLOAD(QStringLiteral("/docs/a b.txt"), local(QStringLiteral("d")), n.get(), 0))
            << kind.first << "/" << kind.second;
    }
}

// Copies the rest of a partly uploaded file with two services, because one service keeps a single
// session route. The destination is opened first: the offset it reports decides where the source
// starts.
TEST_F(TransferServiceTest, AWebDavFileCopiedIntoTheOnlineDisk)
{
    // The server already holds the first chunk of the destination.
    const QByteArray whole = patternBytes(0, 5000) + patternBytes(0, 600000);
    // The handler returns the whole file for any request, and it holds its own copy of the bytes.
    dav.setCatchAll([whole](const FakeRequest&) { return FakeResponse::text(200, whole, "application/octet-stream"); });
    diskTransfer.seedPartial(kUser, QStringLiteral("/docs/copy.bin"), quint64(whole.size()), whole.left(524288));
    CTvnFileTransferService from;
    CTvnFileTransferService to;
    const auto davNode = node(1, 6);
    const auto diskNode = node(1, 9);
    quint64 offset = 0;
    ASSERT_EQ(200, to._UPLOAD_SESSION_OPEN_EX(QStringLiteral("/docs/copy.bin"), diskNode.get(), quint64(whole.size()), &offset));
    ASSERT_EQ(offset, 524288u);
    quint64 length = 0;
    // The source starts at byte 524288, but the length it reports is still the full 605000.
    ASSERT_EQ(200, from._DOWNLOAD_SESSION_OPEN_EX(QStringLiteral("/src.bin"), davNode.get(), &length, offset));
    EXPECT_EQ(length, quint64(whole.size()));
    // As large as the chunk already stored.
    std::vector<char> buffer(524288);
    for (;;) {
        quint32 got = 0;
        quint32 filled = 0;
        // Fill a whole piece before writing it.
        while (filled < buffer.size()) {
            // A read may return less than was asked for, so each one continues where the last
            // stopped. A count of 0 with status 200 is the end of the source.
            ASSERT_EQ(200, from._DOWNLOAD_SESSION_READ(buffer.data() + filled, quint32(buffer.size() - filled), &got));
            if (got == 0)
                break;
            filled += got;
        }
        // Reached with nothing filled when the rest is an exact multiple of the buffer; an empty
        // piece is not written.
        if (filled == 0)
            break;
        // The count of written bytes is not wanted here, so null is passed for it.
        ASSERT_EQ(200, to._UPLOAD_SESSION_WRITE(buffer.data(), filled, nullptr));
        // The usual end: the 80712 bytes are a short piece, the last read gave 0, and after this
        // one write the loop is done.
        if (got == 0)
            break;
    }
    EXPECT_EQ(200, from._SESSION_CLOSE(0));
    // Close with 1 completes the upload; the source above is closed with 0 because it has nothing
    // to complete.
    EXPECT_EQ(200, to._SESSION_CLOSE(1));
    // Comparing the whole file also checks the join at byte 524288: a gap or a repeated stretch
    // there would show.
    EXPECT_EQ(diskTransfer.current(kUser, QStringLiteral("/docs/copy.bin"))->content.all(), whole);
}
