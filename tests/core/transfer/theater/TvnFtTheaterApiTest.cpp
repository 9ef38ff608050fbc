// The Theater transfer back end over the fake service (HTTPS with the test CA).
#include "core/foundation/shared/Utils.h"
#include "core/transfer/TvnFtTheaterApi.h"
#include "platform/StoppableThread.h"
#include "support/FakeServer.h"
#include "support/SessionLog.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/TransferTestSupport.h"
#include "support/fake/FakeTransferFiles.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testsupport;

namespace {

// The one ticket that SetUp registers at the fake service; a test that wants a refusal pairs the
// same code with another password.
const QString kCode = QStringLiteral("CODE1");
const QString kPassword = QStringLiteral("pw");

// The back end with the token cache reachable from the tests.
class TestTheater : public CTvnFtTheaterApi {
public:
    // Overwrites the cached entry with a null string. The next operation for the code then has to
    // request a token again, so the password it passes is really checked by the service.
    void forgetToken(const QString& code) { SetAccessTokenForAccessCode(code, QString()); }
};

// Each test gets its own server, fakes and back end, and starts without a cached token, so tests
// can compare absolute counts of token requests.
class TheaterTransferTest : public ::testing::Test {
protected:
    // The fakes go before the server: stop it first, so a request the client
    // gave up on is not still being answered by a destroyed fake.
    ~TheaterTransferTest() override { server.stop(); }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works without a
        // folder or a listening server.
        ASSERT_TRUE(dir.isValid() && server.isListening());
        api.addTicket(kCode, FakeTheaterApi::Ticket{kPassword, {}});
        backEnd.forgetToken(kCode);
    }
    // Adds checks that hold for every test: whatever a test did, the requests still in the
    // server's log must have used TLS and carried no Authorization header. A test that calls
    // clearRequests takes the earlier requests out of this check.
    void TearDown() override
    {
        backEnd.forgetToken(kCode);
        EXPECT_EQ(0, transfers.authorizationHeadersSeen());
        for (const FakeRequest& request : server.requests()) {
            EXPECT_FALSE(request.hasHeader("Authorization")) << request.target.constData();
            EXPECT_TRUE(request.tls);
            // The token request is exempt because it is the one that obtains the token. Every
            // other request must already show it in the cookie.
            if (request.path != FakeTheaterApi::TokenPath) {
                EXPECT_TRUE(request.header("Cookie").startsWith("THEATER_TOKEN_CODE=")) << request.target.constData();
                EXPECT_FALSE(request.query.contains("opesrc"));
            }
        }
    }

    QString local(const QString& name) const { return dir.filePath(name); }
    static QString encoded(const QString& path) { return Utils::UrlEncode(path); }
    // Counts from the start of the test or from the last clearRequests. The path is compared whole
    // and without its query, so downloads of different files count together.
    int requestsTo(const char* path) const
    {
        int count = 0;
        for (const FakeRequest& request : server.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }
    int tokenRequests() const { return requestsTo(FakeTheaterApi::TokenPath); }
    FakeFileStore& files() { return transfers.files(kCode); }
    // Keeps overwriting the result, so the latest upload wins. Without any upload it returns a
    // default-constructed request, whose fields then fail the caller's comparisons.
    FakeRequest lastUpload() const
    {
        FakeRequest found;
        for (const FakeRequest& request : server.requests())
            if (request.path == FakeTheaterTransfer::UploadPath)
                found = request;
        return found;
    }

    QTemporaryDir dir;
    ScopedTestCa ca;
    // Declaration order matters from here on: the environment variable below needs the port of a
    // server that already exists, and each fake takes the object declared before it by name.
    FakeServer server{FakeServer::Tls::TestCa};
    ScopedEnvVar host{"VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(server.port())};
    FakeTheaterApi api{server};
    FakeTheaterTransfer transfers{api};
    TestTheater backEnd;
};

TEST_F(TheaterTransferTest, DownloadWithTheCachedToken)
{
    // The space and the question mark are there to test the encoding: sent raw, the question mark
    // could be taken for the start of a query.
    files().put(QStringLiteral("/a b/c?.txt"), "ticket bytes");
    const QString destination = local(QStringLiteral("c.txt"));
    ASSERT_EQ(200, backEnd._DOWNLOAD(encoded(QStringLiteral("/a b/c?.txt")), destination, kCode, kPassword, 0));
    EXPECT_EQ("ticket bytes", readLocal(destination));
    // Copied now, because the online checks below replace the server's last request.
    const FakeRequest get = server.lastRequest();
    EXPECT_EQ("GET", get.method);
    EXPECT_EQ(FakeTheaterTransfer::GetPath, get.path);
    // Slashes stay as they are, the space becomes %20 and the question mark %3F.
    EXPECT_EQ("path=/a%20b/c%3F.txt", get.query);
    EXPECT_EQ("THEATER_TOKEN_CODE=" + api.issuedTokens().first().toUtf8(), get.header("Cookie"));
    EXPECT_EQ(200, backEnd._CHECK_ONLINE(encoded(QStringLiteral("/a b/c?.txt")), kCode, kPassword));
    EXPECT_EQ("HEAD", server.lastRequest().method);
    EXPECT_EQ(404, backEnd._CHECK_ONLINE(encoded(QStringLiteral("/none")), kCode, kPassword));
    // One token served the download and both online checks, including the one that ended in 404.
    EXPECT_EQ(1, tokenRequests());
    // No token for a wrong password: nothing but the token request is sent.
    backEnd.forgetToken(kCode);
    server.clearRequests();
    EXPECT_EQ(400, backEnd._DOWNLOAD(encoded(QStringLiteral("/x")), destination, kCode, QStringLiteral("bad"), 0));
    // The source is the file downloaded above, so it exists and the 400 comes from the password.
    // The remote path is passed unencoded here, unlike in the download calls, since it travels in
    // the form body and not in a query.
    EXPECT_EQ(400, backEnd._UPLOAD(destination, QStringLiteral("/x"), kCode, QStringLiteral("bad"), nullptr));
    quint64 length = 0;
    EXPECT_EQ(400, backEnd._DOWNLOAD_SESSION_OPEN(encoded(QStringLiteral("/x")), kCode, QStringLiteral("bad"), &length));
    // Equal counts mean that each request since the clearing was a token request; a single
    // transfer request would make the left side larger.
    EXPECT_EQ(server.requestCount(), tokenRequests());
    EXPECT_EQ("ticket bytes", readLocal(destination));
}

// A thread whose stop came (File > Exit, a termination signal) asks for no token
// and sends nothing more; the missing token is that stop, no failure.
TEST_F(TheaterTransferTest, AThreadWhoseStopCameAsksForNoToken)
{
    files().put(QStringLiteral("/f.txt"), "ticket bytes");
    ScopedSessionLog log(QStringLiteral("TheaterTransferStop"));
    platform::StoppableThread thread(QStringLiteral("TheaterTransferStop"));
    ASSERT_TRUE(thread.start([&](const platform::StopToken& stop) {
        // Holds the thread until the stop has arrived, so the download below always starts on a
        // stopping thread. The one-second limit only bounds a single wait; the loop checks the
        // token again.
        while (!stop.isStopping())
            stop.waitForWake(std::chrono::seconds(1));
        // The file exists and the password is right, so without the stop this call would return
        // 200.
        EXPECT_NE(200, backEnd._DOWNLOAD(encoded(QStringLiteral("/f.txt")), local(QStringLiteral("f.txt")), kCode, kPassword, 0));
    }));
    thread.requestStop();
    EXPECT_TRUE(thread.stop(std::chrono::seconds(60)));
    EXPECT_EQ(0, server.requestCount());
    // Comparing the joined error lines with an empty text, instead of counting them, makes a
    // failure print the offending lines.
    EXPECT_EQ(log.text().split(QLatin1Char('\n')).filter(QStringLiteral("LVL:ERROR]")).join(QLatin1Char('\n')).toStdString(), "");
}

TEST_F(TheaterTransferTest, AStaleTokenIsRenewedOnceForEveryRetryingOperation)
{
    files().put(QStringLiteral("/f.txt"), "abc");
    const QString destination = local(QStringLiteral("f.txt"));
    // Fills the token cache, so every operation below starts with a token it believes to be good.
    ASSERT_EQ(200, backEnd._DOWNLOAD(encoded(QStringLiteral("/f.txt")), destination, kCode, kPassword, 0));
    const QString source = local(QStringLiteral("src.txt"));
    ASSERT_TRUE(writeLocal(source, "uploaded"));
    const std::vector<std::pair<const char*, std::function<int()>>> operations{
        {"download", [&] { return backEnd._DOWNLOAD(encoded(QStringLiteral("/f.txt")), destination, kCode, kPassword, 0); }},
        {"check", [&] { return backEnd._DOWNLOAD(encoded(QStringLiteral("/f.txt")), QString(), kCode, kPassword, 1); }},
        {"upload", [&] { return backEnd._UPLOAD(source, QStringLiteral("/up.txt"), kCode, kPassword, nullptr); }},
        {"session", [&] {
             quint64 length = 0;
             const int result = backEnd._DOWNLOAD_SESSION_OPEN(encoded(QStringLiteral("/f.txt")), kCode, kPassword, &length);
             // Closes the session so that the next operation does not start with one still open.
             backEnd._SESSION_CLOSE(0);
             return result;
         }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        // Only the service's side changes. The back end still holds the old token and learns of
        // the expiry from the refusal, which is the path under test.
        api.expireTokens();
        const int before = tokenRequests();
        EXPECT_EQ(200, operation());
        // Exactly one more: the refused try leads to one new token and the repeated request
        // succeeds with it. The first operation goes from 1 to 2, the fourth from 4 to 5.
        EXPECT_EQ(before + 1, tokenRequests());
    }
    // The repeated upload has to send the file from its beginning again; a body continued after
    // the refused try would be stored incomplete.
    EXPECT_EQ("uploaded", files().get(QStringLiteral("/up.txt")).value_or("<none>"));
}

TEST_F(TheaterTransferTest, ASecondRefusalIsFinal)
{
    const QString destination = local(QStringLiteral("r.txt"));
    // Existing content shows whether a refused download touches the destination.
    ASSERT_TRUE(writeLocal(destination, "mine"));
    server.reply("GET", FakeTheaterTransfer::GetPath, FakeResponse::json(R"({"status":{"statusCode":401}})", 401));
    EXPECT_EQ(401, backEnd._DOWNLOAD(encoded(QStringLiteral("/r.txt")), destination, kCode, kPassword, 0));
    // SetUp left no token, so the sequence is token, refused GET, token, refused GET, and then the
    // 401 goes to the caller.
    EXPECT_EQ(2, tokenRequests());
    EXPECT_EQ(2, requestsTo(FakeTheaterTransfer::GetPath));
    EXPECT_EQ("mine", readLocal(destination));
    EXPECT_TRUE(noPartialLeft(destination));
    server.reply("POST", FakeTheaterTransfer::UploadPath, FakeResponse::json(R"({"status":{"statusCode":401}})", 401));
    EXPECT_EQ(401, backEnd._UPLOAD(destination, QStringLiteral("/r.txt"), kCode, kPassword, nullptr));
    EXPECT_EQ(2, requestsTo(FakeTheaterTransfer::UploadPath));
    // The second token stayed cached: the upload tried it first, then one new one.
    EXPECT_EQ(3, tokenRequests());
}

TEST_F(TheaterTransferTest, UploadFormWithAndWithoutTimestamp)
{
    // Fixes the local zone, because the form carries local time: 10:00 UTC on 1 July is 12:00 in
    // Berlin summer time, hence 20240701120000 on every machine.
    platform::ScopedLocalZone zone("Europe/Berlin");
    const QString source = local(QStringLiteral("c.txt"));
    const QByteArray bytes = patternBytes(0, 33000);
    ASSERT_TRUE(writeLocal(source, bytes));
    const QDateTime modified(QDate(2024, 7, 1), QTime(10, 0, 0), Qt::UTC);
    // Runs the same upload twice; the null pointer stands for a caller without a modification time
    // and must drop the whole timestamp part, not send an empty one.
    for (const QDateTime* time : {&modified, static_cast<const QDateTime*>(nullptr)}) {
        SCOPED_TRACE(time ? "timestamp" : "none");
        ASSERT_EQ(200, backEnd._UPLOAD(source, QStringLiteral("/a/b/c.txt"), kCode, kPassword, time));
        EXPECT_EQ(bytes, files().get(QStringLiteral("/a/b/c.txt")).value_or("<none>"));
        const FakeRequest post = lastUpload();
        EXPECT_EQ("/tvapi/theater/upLoad/", post.target);
        // The client picks the boundary, so it is read from the request and the expected body is
        // built around it.
        const QByteArray b = multipartBoundary(post);
        const QByteArray token = api.issuedTokens().last().toUtf8();
        QByteArray expected;
        if (time)
            expected += "--" + b + "\r\nContent-Disposition: form-data; name=\"timestamp\"\r\n\r\n20240701120000\r\n";
        expected += "--" + b + "\r\nContent-Disposition: form-data; name=\"token\"\r\n\r\n" + token + "\r\n";
        // The remote path is split at its last slash: /a/b/ goes into this part and c.txt into the
        // filename of the next.
        expected += "--" + b + "\r\nContent-Disposition: form-data; name=\"path\"\r\n\r\n/a/b/\r\n";
        expected += "--" + b + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"c.txt\"\r\n\r\n";
        expected += bytes + "\r\n--" + b + "--\r\n";
        // Comparing the whole body also fixes the order of the parts, the line ends and the
        // closing boundary.
        EXPECT_EQ(expected, post.body);
    }
    // Paths the form cannot carry, or without a folder: nothing is sent.
    server.clearRequests();
    // In order: no folder, a quote that would end the quoted filename early, a line break that
    // would split the part, and a folder without a file name.
    for (const QString& path : {QStringLiteral("noslash.txt"), QStringLiteral("/a/q\"x.txt"), QStringLiteral("/a\r\n/x.txt"),
                                QStringLiteral("/a/")}) {
        EXPECT_EQ(400, backEnd._UPLOAD(source, path, kCode, kPassword, nullptr));
        EXPECT_EQ(400, backEnd._UPLOAD_SESSION_OPEN(path, kCode, kPassword, 3));
    }
    EXPECT_EQ(0, server.requestCount());
    EXPECT_EQ(400, backEnd._HISTORY_DOWNLOAD(encoded(QStringLiteral("/a/b/c.txt")), local(QStringLiteral("h")), kCode,
                                             kPassword, QStringLiteral("1")));
    EXPECT_EQ(0, server.requestCount());
}

TEST_F(TheaterTransferTest, UploadStreamCloseGivesTheServersVerdict)
{
    const QByteArray bytes = patternBytes(0, 20000);
    // Runs a whole streamed upload and returns what the close reports. Opening and writing must
    // give 200 even when the server will refuse, because its answer comes only after the full
    // body.
    auto stream = [&](const QString& path) {
        EXPECT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(path, kCode, kPassword, quint64(bytes.size())));
        quint32 written = 0;
        EXPECT_EQ(200, backEnd._UPLOAD_SESSION_WRITE(bytes.constData(), quint32(bytes.size()), &written));
        return backEnd._SESSION_CLOSE(1);
    };
    EXPECT_EQ(200, stream(QStringLiteral("/s/ok.bin")));
    EXPECT_EQ(bytes, files().get(QStringLiteral("/s/ok.bin")).value_or("<none>"));
    EXPECT_FALSE(lastUpload().body.contains("name=\"timestamp\""));

    // The trailing 1 limits this reply to one request; later uploads reach the fake's normal
    // handling again.
    server.reply("POST", FakeTheaterTransfer::UploadPath, FakeResponse::json(R"({"status":{"statusCode":500}})", 500),
                 FakeServer::Match::Exact, 1);
    EXPECT_EQ(500, stream(QStringLiteral("/s/err.bin")));
    const int tokens = tokenRequests();
    server.reply("POST", FakeTheaterTransfer::UploadPath, FakeResponse::json(R"({"status":{"statusCode":401}})", 401),
                 FakeServer::Match::Exact, 1);
    EXPECT_EQ(401, stream(QStringLiteral("/s/denied.bin")));
    EXPECT_EQ(tokens, tokenRequests()); // no retry inside a stream
    // The refused token was dropped: the next request asks for a new one.
    EXPECT_EQ(200, stream(QStringLiteral("/s/again.bin")));
    EXPECT_EQ(tokens + 1, tokenRequests());
    // Abandoned: 200, nothing stored.
    EXPECT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(QStringLiteral("/s/half.bin"), kCode, kPassword, 10));
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(0));
    EXPECT_FALSE(files().has(QStringLiteral("/s/half.bin")));
}

TEST_F(TheaterTransferTest, DroppedBodiesAndThumbnails)
{
    const QString destination = local(QStringLiteral("d.bin"));
    ASSERT_TRUE(writeLocal(destination, "unchanged"));
    FakeResponse cut = FakeResponse::pattern(100000);
    cut.closeAfter = 40000;
    // Two uses: one for the plain download and one for the session below.
    server.reply("GET", FakeTheaterTransfer::GetPath, cut, FakeServer::Match::Exact, 2);
    EXPECT_EQ(-4, backEnd._DOWNLOAD(encoded(QStringLiteral("/d.bin")), destination, kCode, kPassword, 0));
    EXPECT_EQ("unchanged", readLocal(destination));
    EXPECT_TRUE(noPartialLeft(destination));
    quint64 length = 0;
    // The open still succeeds, since the status and headers arrive before the connection breaks.
    ASSERT_EQ(200, backEnd._DOWNLOAD_SESSION_OPEN(encoded(QStringLiteral("/d.bin")), kCode, kPassword, &length));
    std::vector<char> buffer(16384);
    int result = 200;
    // Starting n at 1 lets the loop begin. A read of 0 bytes with 200 would be a normal end, so a
    // cut body passed off as complete leaves the loop with 200 and fails the check below.
    for (quint32 n = 1; result == 200 && n > 0;)
        result = backEnd._DOWNLOAD_SESSION_READ(buffer.data(), quint32(buffer.size()), &n);
    EXPECT_EQ(-4, result);
    backEnd._SESSION_CLOSE(0);

    const QByteArray png = noisePng(16, 8);
    files().setThumbnail(QStringLiteral("/p q.png"), png);
    // The size parameter is appended after encoding, so its ampersand stays a separator while the
    // space in the path becomes %20.
    auto bitmap = backEnd._GET_THUMBNAIL(encoded(QStringLiteral("/p q.png")) + QStringLiteral("&cx=16"), kCode, kPassword, 16, 8);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(16, bitmap->width());
    EXPECT_EQ("path=/p%20q.png&cx=16", server.lastRequest().query);
    FakeResponse absurd = FakeResponse::text(200, png);
    // Turns off the fake's own length header, leaving the false one below as the only one. The
    // image bytes are the same valid ones as before, so the null result comes from the announced
    // length.
    absurd.contentLength = false;
    absurd.headers.emplace_back("Content-Length", "99999999999");
    server.reply("GET", FakeTheaterTransfer::GetPath, absurd);
    EXPECT_EQ(nullptr, backEnd._GET_THUMBNAIL(encoded(QStringLiteral("/p q.png")) + QStringLiteral("&cx=16"), kCode, kPassword, 16, 8));
}

} // namespace
