// The server-API transfer back end over the fake service.
#include "core/foundation/shared/Utils.h"
#include "core/transfer/TvnFtTvnApi.h"
#include "support/FakeServer.h"
#include "support/TransferTestSupport.h"
#include "support/fake/FakeTransferFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// Every request in this file is signed with this pair unless a test passes another password on
// purpose to get a 401.
const QString kUser = QStringLiteral("tester");
const QString kPassword = QStringLiteral("secret");

// Runs the back end against a local server that keeps uploaded files in memory and logs each
// request. A test acts through the back end, then compares its result code with the stored files
// and the logged requests. Each test gets a new fixture, so the log and the store start empty.
class ServerApiTransferTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so no test works with an unusable
    // folder or a server that is not listening.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid() && server.isListening());
        fake.attach(server);
    }

    QString local(const QString& name) const { return dir.filePath(name); }
    // The node URL of an encoded path (downloads) or of a path as given (uploads).
    QString encodedUrl(const QString& path) const
    {
        // The caller encodes download URLs: "/docs/a b.txt" gives "/node/docs/a%20b.txt".
        return server.origin() + QStringLiteral("/node") + Utils::UrlSafe(Utils::UrlEncode(path));
    }
    // Upload paths go in raw and the back end encodes them itself, which is why the upload tests
    // can use "%", "#" and "?" in them.
    QString plainUrl(const QString& path) const { return server.origin() + QStringLiteral("/node") + path; }
    FakeFileStore& files() { return fake.files(QStringLiteral("node")); }
    // Leaves out the HEAD probes that come before uploads. The result is a copy, so keep it in a
    // variable before taking a reference to one of its elements.
    std::vector<FakeRequest> posts() const
    {
        std::vector<FakeRequest> out;
        for (const FakeRequest& request : server.requests())
            if (request.method == "POST")
                out.push_back(request);
        return out;
    }

    // Members are destroyed in reverse order: the back end goes while the server still exists, and
    // the folder goes last.
    QTemporaryDir dir;
    FakeServer server;
    FakeServerApiFiles fake;
    CTvnFtTvnApi backEnd;
};

TEST_F(ServerApiTransferTest, UploadFormIsByteExact)
{
    // Tokyo is nine hours ahead of UTC, so 01:02:03 UTC must appear in the form as 10:02:03. In a
    // UTC zone a missing conversion would go unnoticed.
    platform::ScopedLocalZone zone("Asia/Tokyo");
    const QString source = local(QStringLiteral("src.bin"));
    const QByteArray bytes = patternBytes(0, 40000);
    ASSERT_TRUE(writeLocal(source, bytes));
    const QDateTime modified(QDate(2024, 3, 27), QTime(1, 2, 3), Qt::UTC);
    // A null time means that the form must have no timestamp part at all.
    struct Case {
        QString folder;
        QString name;
        const QDateTime* time;
    };
    // The names cover a blank, non-ASCII letters and characters with a meaning in URLs, in the
    // folder as well as in the name.
    const std::vector<Case> cases{
        {QStringLiteral("/docs/"), QStringLiteral("a b.bin"), &modified},
        {QStringLiteral("/docs/"), QStringLiteral("Grüße 日本.bin"), nullptr},
        {QStringLiteral("/100% #1/"), QStringLiteral("x?y&z+;[.bin"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // Limits the checks on the number of POSTs and on the first request to this case.
        server.clearRequests();
        ASSERT_EQ(200, backEnd._UPLOAD(source, plainUrl(c.folder + c.name), kUser, kPassword, c.time));
        EXPECT_EQ(bytes, files().get(c.folder + c.name).value_or("<none>"));
        const auto sent = posts();
        ASSERT_EQ(1u, sent.size());
        const FakeRequest& post = sent.front();
        // The POST goes to the folder alone, here "/node/docs/" for the first case; the file's
        // name travels only in the form.
        EXPECT_EQ("/node" + Utils::UrlSafe(Utils::UrlEncode(c.folder)).toUtf8(), post.target);
        EXPECT_EQ("HTTP/1.0", post.version);
        // Counted rather than just read, so that a header sent twice fails too.
        EXPECT_EQ(1, post.headerCount("Authorization"));
        EXPECT_EQ("close", post.header("Connection"));
        // The boundary's tail changes with the clock, so it is taken from the request and used to
        // rebuild the expected body.
        const QByteArray boundary = multipartBoundary(post);
        ASSERT_TRUE(boundary.startsWith("---TvNsHeLlBoUnDaRy"));
        QByteArray expected;
        if (c.time)
            expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"timestamp\"\r\n\r\n20240327100203\r\n";
        // The filename stays raw UTF-8, without percent encoding, and the part has no Content-Type
        // line. The last boundary ends in two more dashes.
        expected += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + c.name.toUtf8()
                  + "\"\r\n\r\n" + bytes + "\r\n--" + boundary + "--\r\n";
        EXPECT_EQ(expected, post.body);
        // The length covers the whole form with its boundaries, not just the 40000 bytes of the
        // file.
        EXPECT_EQ(QByteArray::number(expected.size()), post.header("Content-Length"));
        // The probe asked about the file itself.
        EXPECT_EQ("HEAD", server.requests().front().method);
    }
}

TEST_F(ServerApiTransferTest, BoundaryShowsTheTickCountAsASignedNumber)
{
    platform::ManualClock clock;
    // 0x80000005 is 2147483653; read as a signed 32-bit number it is 2147483653 - 4294967296 =
    // -2147483643.
    clock.setTicks(std::int64_t(0x80000005));
    platform::ScopedClock scoped(clock);
    const QString source = local(QStringLiteral("s.txt"));
    ASSERT_TRUE(writeLocal(source, "x"));
    ASSERT_EQ(200, backEnd._UPLOAD(source, plainUrl(QStringLiteral("/s.txt")), kUser, kPassword, nullptr));
    EXPECT_EQ("---TvNsHeLlBoUnDaRy-2147483643", multipartBoundary(posts().front()));
}

TEST_F(ServerApiTransferTest, StatusesPassThroughAndUnsendableNamesAreRefused)
{
    const QString source = local(QStringLiteral("s.txt"));
    ASSERT_TRUE(writeLocal(source, "data"));
    // The scripted reply is set on the folder, because that is the POST's target.
    server.reply("POST", "/node/created/", FakeResponse::text(201, ""));
    EXPECT_EQ(201, backEnd._UPLOAD(source, plainUrl(QStringLiteral("/created/s.txt")), kUser, kPassword, nullptr));
    server.reply("POST", "/node/full/", FakeResponse::text(507, ""));
    EXPECT_EQ(507, backEnd._UPLOAD(source, plainUrl(QStringLiteral("/full/s.txt")), kUser, kPassword, nullptr));
    EXPECT_EQ(401, backEnd._UPLOAD(source, plainUrl(QStringLiteral("/s.txt")), kUser, QStringLiteral("wrong"), nullptr));
    // Here the probe fails, not the POST: the upload ends with 400 and the 503 is not passed on.
    server.reply("HEAD", "/node/busy/s.txt", FakeResponse::text(503, ""));
    EXPECT_EQ(400, backEnd._UPLOAD(source, plainUrl(QStringLiteral("/busy/s.txt")), kUser, kPassword, nullptr));
    // Four uploads but three POSTs, those answered 201, 507 and 401; the one with the failed probe
    // sent none.
    EXPECT_TRUE(posts().size() == 3u);

    server.clearRequests();
    // A quote would end the quoted filename and a line break would end its header line. The last
    // path has no file name after the slash. Both the whole and the streamed upload refuse them.
    for (const QString& path : {QStringLiteral("/a\"b.txt"), QStringLiteral("/a\r\nb.txt"), QStringLiteral("/f\nx/b.txt"),
                                QStringLiteral("/folder/")}) {
        EXPECT_EQ(400, backEnd._UPLOAD(source, plainUrl(path), kUser, kPassword, nullptr));
        EXPECT_EQ(400, backEnd._UPLOAD_SESSION_OPEN(plainUrl(path), kUser, kPassword, 4));
    }
    // A URL without a path is refused in the same way, and the count below shows that not even a
    // probe was sent.
    EXPECT_EQ(400, backEnd._UPLOAD(source, QStringLiteral("http://127.0.0.1"), kUser, kPassword, nullptr));
    EXPECT_EQ(0, server.requestCount());
    EXPECT_EQ(400, backEnd._HISTORY_DOWNLOAD(encodedUrl(QStringLiteral("/s.txt")), local(QStringLiteral("h")), kUser,
                                             kPassword, QStringLiteral("1")));
    EXPECT_EQ(0, server.requestCount());
    // A source that cannot be opened gives -1, not a status.
    EXPECT_EQ(-1, backEnd._UPLOAD(local(QStringLiteral("none")), plainUrl(QStringLiteral("/n.txt")), kUser, kPassword, nullptr));
    EXPECT_TRUE(posts().empty());
}

TEST_F(ServerApiTransferTest, DownloadsAndTheirFailures)
{
    files().put(QStringLiteral("/docs/a b.txt"), "downloaded bytes");
    const QString destination = local(QStringLiteral("a b.txt"));
    // An older file is already there, so success means replacing it.
    ASSERT_TRUE(writeLocal(destination, "old"));
    ASSERT_EQ(200, backEnd._DOWNLOAD(encodedUrl(QStringLiteral("/docs/a b.txt")), destination, kUser, kPassword, 0));
    EXPECT_EQ("downloaded bytes", readLocal(destination));
    EXPECT_EQ("/node/docs/a%20b.txt", server.lastRequest().target);
    EXPECT_EQ(200, backEnd._CHECK_ONLINE(encodedUrl(QStringLiteral("/docs/a b.txt")), kUser, kPassword));
    EXPECT_EQ("HEAD", server.lastRequest().method);

    // This text must survive the 404, the 401 and the broken transfer that follow.
    ASSERT_TRUE(writeLocal(destination, "keep me"));
    EXPECT_EQ(404, backEnd._DOWNLOAD(encodedUrl(QStringLiteral("/none")), destination, kUser, kPassword, 0));
    EXPECT_EQ(401, backEnd._DOWNLOAD(encodedUrl(QStringLiteral("/docs/a b.txt")), destination, kUser, QStringLiteral("x"), 0));
    // A connection dropped mid-body is never a success.
    FakeResponse cut = FakeResponse::pattern(200000);
    // The reply promises 200000 bytes and the connection closes after 70000.
    cut.closeAfter = 70000;
    server.reply("GET", "/node/cut.bin", cut);
    EXPECT_EQ(-4, backEnd._DOWNLOAD(encodedUrl(QStringLiteral("/cut.bin")), destination, kUser, kPassword, 0));
    EXPECT_EQ("keep me", readLocal(destination));
    EXPECT_TRUE(noPartialLeft(destination));
    quint64 length = 0;
    // Opening succeeds because the headers arrive whole; the length is the promised one, and the
    // cut shows only while reading.
    ASSERT_EQ(200, backEnd._DOWNLOAD_SESSION_OPEN(encodedUrl(QStringLiteral("/cut.bin")), kUser, kPassword, &length));
    EXPECT_EQ(200000u, length);
    std::vector<char> buffer(16384);
    int result = 200;
    // n starts at 1 just to enter the loop. If the cut passed for a normal end, the loop would
    // stop with n 0 and result 200, and the check below would fail.
    for (quint32 n = 1; result == 200 && n > 0;)
        result = backEnd._DOWNLOAD_SESSION_READ(buffer.data(), quint32(buffer.size()), &n);
    EXPECT_EQ(-4, result);
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(0));
    // A refused connection gives the same -4 as a dropped one.
    EXPECT_EQ(-4, backEnd._DOWNLOAD(QStringLiteral("http://127.0.0.1:%1/node/x").arg(FakeServer::refusedPort()),
                                    destination, kUser, kPassword, 0));
}

TEST_F(ServerApiTransferTest, UploadStream)
{
    const QByteArray bytes = patternBytes(0, 30000);
    // The total size is declared at the open, and the two writes of 10000 and 20000 bytes add up
    // to it.
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(plainUrl(QStringLiteral("/up/s t.bin")), kUser, kPassword, quint64(bytes.size())));
    quint32 written = 0;
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE(bytes.constData(), 10000, &written));
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE(bytes.constData() + 10000, 20000, &written));
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(1));
    EXPECT_EQ(bytes, files().get(QStringLiteral("/up/s t.bin")).value_or("<none>"));
    // A copy, since the vector returned by posts() is gone after this statement.
    const FakeRequest post = posts().back();
    const QByteArray boundary = multipartBoundary(post);
    EXPECT_TRUE(post.body.startsWith("--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"s t.bin\"\r\n\r\n"));

    // close(0) after writes: no closing bytes, nothing awaited, 200.
    server.clearRequests();
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(plainUrl(QStringLiteral("/up/half.bin")), kUser, kPassword, 4));
    // All four declared bytes are written, so only the missing end of the form keeps the upload
    // from counting.
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE("abcd", 4, &written));
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(0));
    // The close waited for nothing, so the server may still be receiving. The two requests are the
    // probe and the unfinished POST.
    ASSERT_TRUE(server.waitForRequests(2));
    EXPECT_FALSE(server.lastRequest().complete);
    EXPECT_FALSE(server.lastRequest().body.endsWith("--\r\n"));
    EXPECT_FALSE(files().has(QStringLiteral("/up/half.bin")));
}

TEST_F(ServerApiTransferTest, Thumbnails)
{
    const QByteArray png = noisePng(20, 10);
    files().setThumbnail(QStringLiteral("/p.jpg"), png);
    auto bitmap = backEnd._GET_THUMBNAIL(encodedUrl(QStringLiteral("/p.jpg")) + QStringLiteral("?cx=20&cy=10"), kUser,
                                         kPassword, 20, 10);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(10, bitmap->height());
    FakeResponse absurd = FakeResponse::text(200, png);
    // Turns off the fake's own length header so that the false one below stands alone.
    absurd.contentLength = false;
    // This is 2^32 + 1, which would shrink to 1 in 32 bits. The body is a good PNG, so the length
    // must be what makes the result null.
    absurd.headers.emplace_back("Content-Length", "4294967297");
    server.reply("GET", "/node/q.jpg", absurd);
    EXPECT_EQ(nullptr, backEnd._GET_THUMBNAIL(encodedUrl(QStringLiteral("/q.jpg")) + QStringLiteral("?cx=1&cy=1"), kUser,
                                              kPassword, 1, 1));
    EXPECT_EQ(nullptr, backEnd._GET_THUMBNAIL(encodedUrl(QStringLiteral("/none.jpg")) + QStringLiteral("?cx=1&cy=1"),
                                              kUser, kPassword, 1, 1));
}

} // namespace
