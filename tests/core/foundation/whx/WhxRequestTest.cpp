/*
 * Drives the WHX HTTP client against FakeServer instances and compares what the caller gets with
 * what the server recorded. An exchange runs in a fixed order: open a file on a connection, add
 * headers, call SendRequest, write the announced body, call ReceiveResponse, then query and read.
 * One test breaks this order on purpose to pin the resulting errors. Failures go through whxError,
 * which yields 0 when nothing is thrown, so a missing exception fails the comparison. URL parsing,
 * URL building and the message table are tested without a server.
 */
#include "WhxTestSupport.h"

#include "support/TestCertificates.h"
#include "support/TestHelpers.h"

#include <QStringList>

#include <zlib.h>

#include <gtest/gtest.h>

using testsupport::FakeRequest;
using testsupport::FakeResponse;
using testsupport::FakeServer;

namespace {

// Reads the body to its end before asking for the record, so the exchange is over by then. The
// last recorded request is the one just sent only as long as nothing else uses the same server
// meanwhile.
FakeRequest roundTrip(FakeServer& server, WhxClient& client, const QString& verb, const QString& object)
{
    auto file = client.open(verb, object);
    file->SendRequest();
    file->ReceiveResponse();
    readAll(*file);
    EXPECT_TRUE(server.waitForRequests(server.requestCount()));
    return server.lastRequest();
}

} // namespace

TEST(WhxRequest, BasicCredentialsOnlyWhenUserAndPasswordAreBothSet)
{
    // Credentials are encoded as UTF-8 bytes: "u:p" is 75 3A 70 in hex, which Base64 turns into
    // dTpw. The last row has a colon inside the password; it goes out as it is, because the first
    // colon is the one that ends the user name.
    const struct {
        const char* user;
        const char* password;
        QByteArray header;
    } cases[] = {
        {"", "", {}},
        {"u", "", {}},
        {"", "p", {}},
        {"u", "p", "Basic dTpw"},
        {"ユーザー", "pä:ss", "Basic " + QByteArray("ユーザー:pä:ss").toBase64()},
    };
    FakeServer server;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.user);
        WhxClient client(server.port(), QString::fromUtf8(c.user), QString::fromUtf8(c.password));
        const FakeRequest request = roundTrip(server, client, QStringLiteral("GET"), QStringLiteral("/a"));
        // An empty expected value stands for a request without credentials. The count rules out a
        // second Authorization header, which comparing one value would not reveal.
        EXPECT_EQ(request.header("Authorization"), c.header);
        EXPECT_LE(request.headerCount("Authorization"), 1);
    }
}

TEST(WhxRequest, RequestShapeVerbsAndHeaders)
{
    FakeServer server;
    // One answer for whatever verb and path arrive, so the verb loop below needs no registration
    // per verb. Its body is empty, which the loop relies on when it expects to read 0 bytes.
    server.setCatchAll([](const FakeRequest&) { return FakeResponse(); });
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("GET"), QStringLiteral("/dir/file.txt?x=1"));
    // Several headers fit in one call, separated by CRLF, and the last may omit its CRLF. The next
    // call ends in CRLF and names X-One in lower case: it must replace the value 1 rather than add
    // a second header, and leave X-Two alone.
    EXPECT_TRUE(file->AddRequestHeaders(QStringLiteral("X-One: 1\r\nX-Two: 2")));
    EXPECT_TRUE(file->AddRequestHeaders(QStringLiteral("x-one: replaced\r\n")));
    // A line without a colon is refused through the return value, not by an exception, and the
    // request can still be sent afterwards.
    EXPECT_FALSE(file->AddRequestHeaders(QStringLiteral("no colon here")));
    file->SendRequest();
    EXPECT_FALSE(file->AddRequestHeaders(QStringLiteral("X-Late: 1"))); // already sent
    file->ReceiveResponse();

    ASSERT_TRUE(server.waitForRequests(1));
    const FakeRequest request = server.lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/dir/file.txt?x=1");
    EXPECT_EQ(request.version, "HTTP/1.0");
    EXPECT_EQ(request.header("User-Agent"), "Velmora@Windows");
    EXPECT_EQ(request.header("X-One"), "replaced");
    EXPECT_EQ(request.headerCount("X-One"), 1);
    EXPECT_EQ(request.header("X-Two"), "2");
    EXPECT_FALSE(request.hasHeader("Expect"));

    // The verb numbers; numbers outside the table open a GET.
    const struct {
        int verb;
        QByteArray method;
    } verbs[] = {{0, "POST"}, {1, "GET"},    {2, "HEAD"}, {3, "PUT"}, {4, "LINK"},
                 {5, "DELETE"}, {6, "UNLINK"}, {7, "GET"}, {-1, "GET"}};
    for (const auto& v : verbs) {
        SCOPED_TRACE(v.verb);
        // Uses the overload that takes a number. The object has no leading slash here, yet the
        // server must see "/verb", so the client has to supply it.
        auto request = client.connection->OpenRequest(v.verb, QStringLiteral("verb"));
        EXPECT_EQ(request->GetVerb().toUtf8(), v.method);
        request->SendRequest();
        request->ReceiveResponse();
        EXPECT_EQ(readAll(*request).size, 0);
        ASSERT_TRUE(server.waitForRequests(server.requestCount()));
        EXPECT_EQ(server.lastRequest().method, v.method);
        EXPECT_EQ(server.lastRequest().path, "/verb");
    }

    // The agent name belongs to the session: a session built without an argument sent the default
    // name checked above, while this one sends the name handed to its constructor.
    CWHXInternetSession updater(QStringLiteral("Velmora@Windows Updater"));
    auto other = updater.GetHttpConnection(QStringLiteral("127.0.0.1"), server.port());
    auto agent = other->OpenRequest(QStringLiteral("GET"), QStringLiteral("/ua"));
    agent->SendRequest();
    agent->ReceiveResponse();
    ASSERT_TRUE(server.waitForRequests(server.requestCount()));
    EXPECT_EQ(server.lastRequest().header("User-Agent"), "Velmora@Windows Updater");
}

TEST(WhxRequest, UploadInBlocksArrivesExactWithItsAnnouncedLength)
{
    FakeServer server;
    server.reply("PUT", "/up.bin", FakeResponse::text(201, "created"));
    WhxClient client(server.port(), QStringLiteral("u"), QStringLiteral("p"));
    // 81920 + 123 = 82043 bytes, so writePattern makes five full 16 KiB writes and a last one of
    // 123 bytes. The odd tail would expose code that handles whole blocks only.
    const qint64 length = 5 * 16 * 1024 + 123;
    auto file = client.open(QStringLiteral("PUT"), QStringLiteral("/up.bin"));
    // The length has to be given here, before the first write, because it goes out as
    // Content-Length ahead of the body.
    file->SendRequest(uint64_t(length));
    writePattern(*file, length);
    file->Flush();
    file->ReceiveResponse();
    uint32_t status = 0;
    ASSERT_TRUE(file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, 201u);
    QString line;
    EXPECT_TRUE(file->ReadString(line));
    EXPECT_EQ(line, QStringLiteral("created"));

    const FakeRequest request = server.lastRequest();
    EXPECT_EQ(request.header("Content-Length"), QByteArray::number(length));
    // Size and CRC are compared with values worked out independently of the transfer. The size
    // shows a lost or doubled block; the CRC also shows blocks that arrived in the wrong order
    // with the right total.
    EXPECT_EQ(request.bodySize, length);
    EXPECT_EQ(request.bodyCrc32, testsupport::patternCrc32(length));
    EXPECT_TRUE(request.complete);
    EXPECT_EQ(request.header("Authorization"), "Basic dTpw");

    // Writing beyond the announced length is refused, not sent.
    auto small = client.open(QStringLiteral("POST"), QStringLiteral("/small"));
    // "abc" fills the announced 3 bytes exactly and must be accepted; the fourth byte is the first
    // that is refused.
    small->SendRequest(3);
    small->WriteString(QStringLiteral("abc"));
    EXPECT_EQ(whxError([&] { small->WriteString(QStringLiteral("d")); }), WHX_ERROR_INVALID_PARAMETER);
}

TEST(WhxRequest, LengthsOfFourGibibytesAndMoreAreAnnouncedWhole)
{
    FakeServer server;
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("PUT"), QStringLiteral("/huge.bin"));
    // 5368709120 is 5 GiB. Cut to 32 bits it would become 5368709120 - 4294967296 = 1073741824, so
    // a narrow length anywhere on the way shows up in the header.
    file->SendRequest(5368709120ull);
    writePattern(*file, 64 * 1024);
    // Only 64 KiB of the 5 GiB are written, so the exchange cannot end normally and is aborted.
    // The server must still have recorded the request from its head.
    file->Abort();
    ASSERT_TRUE(server.waitForRequests(1));
    EXPECT_EQ(server.lastRequest().header("Content-Length"), "5368709120");
}

TEST(WhxRequest, WritingBeforeSendRequestIsTheWrongState)
{
    FakeServer server;
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("PUT"), QStringLiteral("/x"));
    const char byte = 'x';
    // Before SendRequest, writing, reading and asking for the response all fail with the same
    // error instead of sending the request implicitly.
    EXPECT_EQ(whxError([&] { file->Write(&byte, 1); }), WHX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(whxError([&] { file->WriteString(QStringLiteral("x")); }), WHX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(whxError([&] { file->ReceiveResponse(); }), WHX_ERROR_INVALID_HANDLE);
    char buffer[4];
    EXPECT_EQ(whxError([&] { file->Read(buffer, sizeof buffer); }), WHX_ERROR_INVALID_HANDLE);
    // A closed file gives that error too, so it cannot be put back to use by sending it again.
    file->Close();
    EXPECT_EQ(whxError([&] { file->SendRequest(1); }), WHX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(whxError([&] { file->Flush(); }), WHX_ERROR_INVALID_HANDLE);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST(WhxRequest, BodyWithoutContentLengthIsReadToItsEnd)
{
    FakeServer server;
    const qint64 length = 1024 * 1024;
    // The second argument leaves out Content-Length, so the client learns the size of the body
    // only by reaching its end.
    server.reply("GET", "/stream", FakeResponse::pattern(length, false));
    WhxClient client(server.port());
    auto file = client.open(QStringLiteral("GET"), QStringLiteral("/stream"));
    file->SendRequest();
    file->ReceiveResponse();
    // The preset text proves that a failed query empties the string. QueryInfoStatusCode differs:
    // on failure it leaves its argument as it was.
    QString contentLength = QStringLiteral("stale");
    EXPECT_FALSE(file->QueryContentLength(contentLength));
    EXPECT_TRUE(contentLength.isEmpty());

    const BodyDigest body = readAll(*file);
    EXPECT_EQ(body.size, length);
    EXPECT_EQ(body.crc, testsupport::patternCrc32(length));
    char byte;
    // The end of the body is a lasting state: reading again gives 0 once more, not an error.
    EXPECT_EQ(file->Read(&byte, 1), 0u);
    EXPECT_EQ(file->Read(&byte, 1), 0u);
}

TEST(WhxRequest, StatusAndContentLengthAreQueried)
{
    FakeServer server;
    server.reply("GET", "/missing", FakeResponse::text(404, "nope"));
    server.reply("HEAD", "/head", FakeResponse::text(200, "0123456789"));
    WhxClient client(server.port());

    auto file = client.open(QStringLiteral("GET"), QStringLiteral("/missing"));
    // The 7 is a marker. With no response yet the query must return false and not touch the
    // variable, so callers cannot rely on it being zeroed.
    uint32_t status = 7;
    EXPECT_FALSE(file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, 7u);
    file->SendRequest();
    file->ReceiveResponse();
    ASSERT_TRUE(file->QueryInfoStatusCode(status));
    EXPECT_EQ(status, 404u);
    QString length;
    ASSERT_TRUE(file->QueryContentLength(length));
    EXPECT_EQ(length, QStringLiteral("4"));
    // GetLength tells what can be read without waiting: the 4 bytes, once arrived.
    QElapsedTimer timer;
    timer.start();
    uint64_t ready = 0;
    // ReceiveResponse may return before the body has arrived, so the length is polled. The 5 s
    // limit turns a body that fails to arrive into a failed expectation instead of an endless
    // loop.
    while ((ready = file->GetLength()) == 0 && timer.elapsed() < 5000) {
    }
    EXPECT_EQ(ready, 4u);
    char buffer[16];
    // Asking for 16 bytes when 4 remain gives a short read, and the bytes ready then drop to 0.
    EXPECT_EQ(file->Read(buffer, sizeof buffer), 4u);
    EXPECT_EQ(QByteArray(buffer, 4), "nope");
    EXPECT_EQ(file->GetLength(), 0u);
    file->Close();
    // On a closed file GetLength answers 0 and does not throw, unlike Flush or SendRequest.
    EXPECT_EQ(file->GetLength(), 0u);

    auto head = client.open(QStringLiteral("HEAD"), QStringLiteral("/head"));
    head->SendRequest();
    head->ReceiveResponse();
    ASSERT_TRUE(head->QueryInfoStatusCode(status));
    EXPECT_EQ(status, 200u);
    // The reply registered for HEAD has ten characters of text, but a HEAD response carries no
    // body, so the first read already reports the end.
    EXPECT_EQ(head->Read(buffer, sizeof buffer), 0u);
}

TEST(WhxRequest, ReadStringSplitsOnCrLfAndLf)
{
    FakeServer server;
    // Mixes both line ends. After "third" come a CRLF and a lone LF, each closing an empty line,
    // and the final word has no line end at all but still counts as a line. That makes six lines,
    // the last of which also checks UTF-8 decoding.
    server.reply("GET", "/lines", FakeResponse::text(200, "first\r\nsecond\nthird\r\n\r\n\nläst"));
    const QByteArray longLine(10000, 'y'); // longer than any internal buffer step
    server.reply("GET", "/long", FakeResponse::text(200, longLine + "\nend\n"));
    WhxClient client(server.port());

    auto file = client.open(QStringLiteral("GET"), QStringLiteral("/lines"));
    file->SendRequest();
    file->ReceiveResponse();
    QStringList lines;
    QString line;
    while (file->ReadString(line))
        lines << line;
    EXPECT_EQ(lines, (QStringList{"first", "second", "third", "", "", QStringLiteral("läst")}));
    // The call that returns false must also clear the string, or the last line would still be in
    // it.
    EXPECT_TRUE(line.isEmpty());

    auto longFile = client.open(QStringLiteral("GET"), QStringLiteral("/long"));
    longFile->SendRequest();
    longFile->ReceiveResponse();
    ASSERT_TRUE(longFile->ReadString(line));
    EXPECT_EQ(line.toLatin1(), longLine);
    ASSERT_TRUE(longFile->ReadString(line));
    EXPECT_EQ(line, QStringLiteral("end"));
    // The LF after "end" closes that line and does not start another, empty one.
    EXPECT_FALSE(longFile->ReadString(line));
}

TEST(WhxRequest, ClosedPortCannotConnect)
{
    WhxClient client(FakeServer::refusedPort());
    auto file = client.open(QStringLiteral("GET"), QStringLiteral("/"));
    // Creating the connection and opening the file succeed although nothing accepts connections on
    // the port; the error surfaces at SendRequest.
    EXPECT_EQ(whxError([&] { file->SendRequest(); }), WHX_ERROR_CANNOT_CONNECT);
}

using ScopedEnv = testsupport::ScopedEnvVar;

TEST(WhxRequest, ProxyComesFromTheEnvironmentWithItsBypassList)
{
    FakeServer proxy;
    proxy.setCatchAll([](const FakeRequest&) { return FakeResponse::text(200, "via proxy"); });
    // The proxy variables are set before the session is created. The other spellings and all_proxy
    // are overridden as well, so that settings of the machine running the test cannot decide which
    // way the requests go.
    ScopedEnv httpProxy("http_proxy", proxy.origin().toUtf8());
    ScopedEnv upperProxy("HTTP_PROXY", {});
    ScopedEnv allProxy("all_proxy", {});
    ScopedEnv noProxy("no_proxy", "bypassed.invalid");
    ScopedEnv upperNoProxy("NO_PROXY", {});

    CWHXInternetSession session;
    // Names under .invalid are reserved and do not resolve, so an answer for this host can only
    // have come through the proxy.
    auto proxied = session.GetHttpConnection(QStringLiteral("files.invalid"), 8080, QStringLiteral("u"), QStringLiteral("p"));
    auto file = proxied->OpenRequest(QStringLiteral("GET"), QStringLiteral("/a.txt"));
    file->SendRequest();
    file->ReceiveResponse();
    QString line;
    ASSERT_TRUE(file->ReadString(line));
    EXPECT_EQ(line, QStringLiteral("via proxy"));
    ASSERT_TRUE(proxy.waitForRequests(1));
    // A proxy gets the absolute URL, port included, rather than just the path. The user and
    // password still travel as the Authorization header meant for the target host.
    EXPECT_EQ(proxy.lastRequest().target, "http://files.invalid:8080/a.txt");
    EXPECT_EQ(proxy.lastRequest().header("Authorization"), "Basic dTpw");

    // A bypassed host is reached directly (and this one does not resolve).
    auto direct = session.GetHttpConnection(QStringLiteral("bypassed.invalid"), 80);
    auto bypassed = direct->OpenRequest(QStringLiteral("GET"), QStringLiteral("/"));
    EXPECT_EQ(whxError([&] { bypassed->SendRequest(); }), WHX_ERROR_NAME_NOT_RESOLVED);
    // The count is still 1, so the bypassed request did not reach the proxy before it failed.
    EXPECT_EQ(proxy.requestCount(), 1);
}

TEST(WhxRequest, CertificatesAreAlwaysChecked)
{
    FakeServer untrusted(FakeServer::Tls::Untrusted);
    FakeServer trusted(FakeServer::Tls::TestCa);

    {
        // Without the test CA nothing of ours is trusted.
        WhxClient client(trusted.port());
        auto file = client.open(QStringLiteral("GET"), QStringLiteral("/"), WHX_FLAG_SECURE);
        EXPECT_EQ(whxError([&] { file->SendRequest(); }), WHX_ERROR_SECURE_FAILURE);
    }

    // Has to come after the block above: the same server is refused there and accepted below,
    // which leaves the test CA as the only difference. It stays in force to the end of the test.
    testsupport::ScopedTestCa ca;
    {
        WhxClient client(untrusted.port());
        auto file = client.open(QStringLiteral("GET"), QStringLiteral("/"), WHX_FLAG_SECURE);
        // Adding a CA must not switch checking off: a server whose certificate does not come from
        // it is still refused.
        EXPECT_EQ(whxError([&] { file->SendRequest(); }), WHX_ERROR_SECURE_FAILURE);
    }
    {
        trusted.reply("GET", "/tls", FakeResponse::text(200, "secure"));
        WhxClient client(trusted.port());
        auto file = client.open(QStringLiteral("GET"), QStringLiteral("/tls"), WHX_FLAG_SECURE);
        file->SendRequest();
        file->ReceiveResponse();
        QString line;
        ASSERT_TRUE(file->ReadString(line));
        EXPECT_EQ(line, QStringLiteral("secure"));
        ASSERT_TRUE(trusted.waitForRequests(1));
        EXPECT_TRUE(trusted.lastRequest().tls);
    }
}

TEST(WhxRequest, ParseUrl)
{
    // A missing port becomes 443 or 80 by scheme, and a missing path becomes "/". The scheme is
    // matched without regard to case, but the host keeps its capitals. Query, percent escapes and
    // fragment stay in the path undecoded. 99999 is refused because a port ends at 65535.
    const struct {
        const char* url;
        bool ok;
        int scheme;
        const char* host;
        const char* path;
        uint16_t port;
    } cases[] = {
        {"https://example.com/a/b.txt", true, WHX_SCHEME_HTTPS, "example.com", "/a/b.txt", 443},
        {"http://example.com", true, WHX_SCHEME_HTTP, "example.com", "/", 80},
        {"http://127.0.0.1:8080/dav/x?y=1&z=%20", true, WHX_SCHEME_HTTP, "127.0.0.1", "/dav/x?y=1&z=%20", 8080},
        {"HTTPS://Host:8443/p#frag", true, WHX_SCHEME_HTTPS, "Host", "/p#frag", 8443},
        {"ftp://example.com/file", false, 0, "", "", 0},
        {"", false, 0, "", "", 0},
        {"/just/a/path", false, 0, "", "", 0},
        {"http://", false, 0, "", "", 0},
        {"http://host:99999/", false, 0, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The presets differ from the expected results, so each output must be written on success
        // and reset to 0 or empty on failure.
        int scheme = -1;
        QString host = QStringLiteral("stale"), path = QStringLiteral("stale");
        uint16_t port = 1;
        EXPECT_EQ(WhxParseURL(QString::fromUtf8(c.url), scheme, host, path, port), c.ok);
        EXPECT_EQ(scheme, c.scheme);
        EXPECT_EQ(host, QString::fromUtf8(c.host));
        EXPECT_EQ(path, QString::fromUtf8(c.path));
        EXPECT_EQ(port, c.port);
    }
}

TEST(WhxRequest, FileUrlHasExactlyOneSlashBeforeTheObject)
{
    // A slash is added only where the object does not start with one, and a leading backslash
    // counts as one and is kept. The scheme follows the flag, not the port, which is 80 in each
    // row.
    const struct {
        const char* server;
        const char* object;
        uint32_t flags;
        const char* url;
    } cases[] = {
        {"example.com", "/a/b", 0, "http://example.com/a/b"},
        {"example.com", "a/b", 0, "http://example.com/a/b"},
        {"example.com", "\\a", 0, "http://example.com\\a"},
        {"example.com", "", 0, "http://example.com/"},
        {"example.com", "/s", WHX_FLAG_SECURE, "https://example.com/s"},
    };
    CWHXInternetSession session;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        auto connection = session.GetHttpConnection(QString::fromUtf8(c.server), 80);
        auto file = connection->OpenRequest(QStringLiteral("GET"), QString::fromUtf8(c.object), c.flags);
        EXPECT_EQ(file->GetFileURL(), QString::fromUtf8(c.url));
    }
    // An empty server name is rejected as soon as the connection is requested, before there is a
    // file to send.
    EXPECT_EQ(whxError([&] { session.GetHttpConnection(QString(), 80); }), WHX_ERROR_INVALID_URL);
}

TEST(WhxRequest, ErrorMessagesComeFromOurTable)
{
    for (uint32_t code : {6u, 12002u, 12007u, 12029u, 12030u, 12152u, 12175u}) {
        QString message;
        EXPECT_TRUE(CWHXInternetException(code).GetErrorMessage(message)) << code;
        EXPECT_FALSE(message.isEmpty());
    }
    // A code outside the table gives false and an emptied string, so text from an earlier error
    // cannot be shown for it.
    QString message = QStringLiteral("stale");
    EXPECT_FALSE(CWHXInternetException(99999).GetErrorMessage(message));
    EXPECT_TRUE(message.isEmpty());
}

TEST(WhxRequest, BytesBufferedStayUnderTheCapFor256MiB)
{
    const qint64 length = 256ll * 1024 * 1024;
    const qint64 block = 64 * 1024;
    // Calling zlib's crc32 with a null buffer returns the start value. Feeding each result into
    // the next call gives the CRC of all 4096 blocks of 64 KiB without holding 256 MiB at once.
    quint32 expectedCrc = quint32(crc32(0, nullptr, 0));
    for (qint64 offset = 0; offset < length; offset += block) {
        const QByteArray bytes = numberedBytes(offset, block);
        expectedCrc = quint32(crc32(expectedCrc, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
    }

    FakeServer server;
    // The checks on the upload need its size and CRC only, so the server is told to keep none of
    // the body.
    server.setBodyKeepLimit(0);
    FakeResponse big;
    big.streamLength = length;
    // Makes each piece when asked for its offset; the minimum keeps a piece from running past the
    // announced length.
    big.stream = [length, block](qint64 offset) { return numberedBytes(offset, std::min(block, length - offset)); };
    server.reply("GET", "/big", big);
    server.reply("PUT", "/big", FakeResponse::text(201, ""));
    WhxClient client(server.port());

    // The peak is static, shared by the files of the process, so it is reset before each transfer
    // to measure that transfer alone.
    CWHXInternetFile::ResetPeakBytesBuffered();
    auto get = client.open(QStringLiteral("GET"), QStringLiteral("/big"));
    get->SendRequest();
    get->ReceiveResponse();
    const BodyDigest body = readAll(*get);
    EXPECT_EQ(body.size, length);
    EXPECT_EQ(body.crc, expectedCrc);
    // Without this lower bound a counter that is not updated would pass the cap check.
    EXPECT_GT(CWHXInternetFile::PeakBytesBuffered(), 0u);
    EXPECT_LE(CWHXInternetFile::PeakBytesBuffered(), CWHXInternetFile::kReadBufferCap);
    // Destroying the file must give back what it had buffered. It also makes the upload's peak
    // start from 0.
    get.reset();
    EXPECT_EQ(CWHXInternetFile::BytesBuffered(), 0u);

    CWHXInternetFile::ResetPeakBytesBuffered();
    auto put = client.open(QStringLiteral("PUT"), QStringLiteral("/big"));
    put->SendRequest(uint64_t(length));
    for (qint64 offset = 0; offset < length; offset += block) {
        const QByteArray bytes = numberedBytes(offset, block);
        // Four writes of 16 KiB per 64 KiB block, 16384 writes in all. The cap must hold here too,
        // so a fast writer may not pile up unsent data.
        for (qint64 part = 0; part < block; part += 16 * 1024) // 16 KiB writes
            put->Write(bytes.constData() + part, 16 * 1024);
    }
    put->ReceiveResponse();
    EXPECT_LE(CWHXInternetFile::PeakBytesBuffered(), CWHXInternetFile::kReadBufferCap);
    const FakeRequest request = server.lastRequest();
    EXPECT_EQ(request.bodySize, length);
    EXPECT_EQ(request.bodyCrc32, expectedCrc);
}
