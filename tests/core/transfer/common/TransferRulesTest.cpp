// The rules every transfer back end shares (blocks, progress, speed, aborts, atomic
// downloads, bad replies, thumbnails), driven through the WebDAV back end against
// the fake service, which can misbehave on purpose.
#include "core/foundation/TvnNode.h"
#include "core/transfer/TvnFileTransferService.h"
#include "core/transfer/TvnFtWebDav.h"
#include "platform/Clock.h"
#include "support/FakeServer.h"
#include "support/TestHelpers.h"
#include "support/TransferTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// The expected Basic credentials and several node definitions below rest on this pair; the header
// test spells it out as "tester:secret", so change them together.
const QString kUser = QStringLiteral("tester");
const QString kPassword = QStringLiteral("secret");

// GoogleTest builds a new fixture for each test, so each starts with an empty folder, a new server
// and a back end that has not been aborted. The last matters because an abort is never cleared.
// Members are destroyed in reverse order, so the back end goes before the server it talks to.
class TransferRulesTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that isn't listening.
    void SetUp() override { ASSERT_TRUE(dir.isValid() && server.isListening()); }

    QString local(const QString& name) const { return dir.filePath(name); }
    // The parameter hides the member of the same name, which lets a test with several back ends
    // choose which one downloads. The back end's result code is returned unchanged.
    int download(CTvnFtWebDav& backEnd, const QString& path, const QString& destination, int checkOnly = 0)
    {
        return backEnd._DOWNLOAD(server.url(path), destination, kUser, kPassword, checkOnly);
    }

    QTemporaryDir dir;
    FakeServer server;
    CTvnFtWebDav backEnd;
};

TEST(TransferSpeedText, Table)
{
    // Units step by 1000, but the change comes before a full unit is reached: 700 is still shown
    // in bytes, while 800 becomes 800 / 1000 = 0.80 KB/s.
    const std::vector<std::pair<float, const char*>> cases{
        {0.f, "0.00 B/s"},        {500.f, "500.00 B/s"},  {700.f, "700.00 B/s"},
        {800.f, "0.80 KB/s"},     {1000.f, "1.00 KB/s"},  {1.5e6f, "1.50 MB/s"},
        {2.5e9f, "2.50 GB/s"},
    };
    for (const auto& [speed, text] : cases)
        EXPECT_EQ(QString::fromLatin1(text), CTvnFileTransferInterface::ConvertSpeedToString(speed)) << speed;
}

TEST_F(TransferRulesTest, DownloadsEverySizeByteExactWithTheCommonHeaders)
{
    // The sizes sit around the 16384-byte block: nothing, one byte less, exactly one block, one
    // byte more, and 40000 = 2 * 16384 + 7232, which ends in a partly filled block.
    for (const qint64 size : {0, 16383, 16384, 16385, 40000}) {
        SCOPED_TRACE(size);
        server.reply("GET", "/dav/f.bin", FakeResponse::pattern(size), FakeServer::Match::Exact, 1);
        const QString destination = local(QStringLiteral("f.bin"));
        // The old content makes the empty download meaningful: a body of 0 bytes must still
        // replace these 8 bytes with an empty file.
        ASSERT_TRUE(writeLocal(destination, "previous"));
        EXPECT_EQ(200, download(backEnd, QStringLiteral("/dav/f.bin"), destination));
        EXPECT_EQ(patternBytes(0, size), readLocal(destination));
        EXPECT_TRUE(noPartialLeft(destination));
    }
    // This is the request of the last round; the headers checked here do not depend on the size of
    // the file.
    const FakeRequest request = server.lastRequest();
    EXPECT_EQ("GET", request.method);
    EXPECT_EQ("HTTP/1.0", request.version);
    EXPECT_EQ(1, request.headerCount("Authorization"));
    EXPECT_EQ("Basic " + QByteArray("tester:secret").toBase64(), request.header("Authorization"));
    EXPECT_EQ("close", request.header("Connection"));
    EXPECT_EQ("no-cache", request.header("Cache-Control"));
    EXPECT_EQ("Velmora@Windows", request.header("User-Agent"));
    EXPECT_FALSE(request.hasHeader("Expect"));
}

TEST_F(TransferRulesTest, AReplacedFileKeepsItsPermissionsAndBecomesWritable)
{
    server.reply("GET", "/dav/m.txt", FakeResponse::text(200, "new"));
    const QString destination = local(QStringLiteral("m.txt"));
    ASSERT_TRUE(writeLocal(destination, "old"));
    // The old file is readable by its owner and nothing else, so both the kept bit and the added
    // write bit can be told apart below.
    ASSERT_TRUE(QFile::setPermissions(destination, QFileDevice::ReadOwner));
    ASSERT_EQ(200, download(backEnd, QStringLiteral("/dav/m.txt"), destination));
    EXPECT_EQ("new", readLocal(destination));
    // Owner read comes from the old file and owner write is added. Group and other read stay in
    // the mask so that a replacement left with wider default permissions fails the test; the mask
    // drops the extra flags Qt reports for the current user.
    EXPECT_EQ(QFileDevice::ReadOwner | QFileDevice::WriteOwner,
              QFile::permissions(destination) & (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                                                 | QFileDevice::ReadGroup));
    // A destination that is a folder is never replaced.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder")));
    // The reply is a good one, so -3 comes from the destination alone.
    EXPECT_EQ(-3, download(backEnd, QStringLiteral("/dav/m.txt"), local(QStringLiteral("folder"))));
    EXPECT_TRUE(QFileInfo(local(QStringLiteral("folder"))).isDir());
    EXPECT_TRUE(noPartialLeft(local(QStringLiteral("folder"))));
}

TEST_F(TransferRulesTest, BadRepliesNeverReplaceTheDestination)
{
    struct Case {
        const char* name;
        FakeResponse reply;
        int result;
    };
    // The header announces 40000 bytes and the connection closes after 20000, so only the count
    // can tell that the file is incomplete.
    FakeResponse cut = FakeResponse::text(200, QByteArray(40000, 'x'));
    cut.closeAfter = 20000;
    FakeResponse reset = FakeResponse::pattern(100000);
    reset.closeAfter = 50000;
    FakeResponse lying = FakeResponse::text(200, QByteArray(100, 'y'));
    // Turning off the automatic length leaves the handwritten 5000 as the only one sent, against a
    // body of 100 bytes.
    lying.contentLength = false;
    lying.headers.emplace_back("Content-Length", "5000");
    // An HTTP error is returned as its own status, while a connection that breaks before or during
    // the reply gives -4.
    std::vector<Case> cases;
    cases.push_back({"404", FakeResponse::text(404, "gone"), 404});
    cases.push_back({"401", FakeResponse::text(401, "who"), 401});
    cases.push_back({"cut short of its length", cut, -4});
    cases.push_back({"streamed body cut", reset, -4});
    cases.push_back({"length larger than the body", lying, -4});
    cases.push_back({"dropped before the status", FakeResponse::dropped(), -4});
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply("GET", "/dav/keep.txt", c.reply, FakeServer::Match::Exact, 1);
        const QString destination = local(QStringLiteral("keep.txt"));
        // The destination is written again in each round, so a failure in one case can't hide or
        // cause one in the next.
        ASSERT_TRUE(writeLocal(destination, "precious bytes"));
        EXPECT_EQ(c.result, download(backEnd, QStringLiteral("/dav/keep.txt"), destination));
        EXPECT_EQ("precious bytes", readLocal(destination));
        EXPECT_TRUE(noPartialLeft(destination));
    }
}

// Bytes whose coding nobody asked for, or whose length can't be read, are never
// stored as the file: the request asks for the identity coding only (the server
// here lists no size for the file; see the next test).
TEST_F(TransferRulesTest, RepliesWhoseLengthOrEncodingCantBeTrustedAreErrors)
{
    const QByteArray gzip = qCompress(QByteArray(40000, 'z')); // some bytes that are not the file
    // Switches off the automatic Content-Length and replaces the header list, so a case sends
    // exactly the lengths and codings it names, including none or two.
    const auto with = [](QByteArray body, std::vector<std::pair<QByteArray, QByteArray>> headers) {
        FakeResponse reply = FakeResponse::text(200, body);
        reply.contentLength = false;
        reply.headers = std::move(headers);
        return reply;
    };
    struct Case {
        const char* name;
        FakeResponse reply;
    };
    // The two lengths at 2^64 catch a parser that wraps in 64 bits: 2^64 would become 0 and 2^64 +
    // 5 would become 5, and the first 5 of the 16 bytes would then pass for a complete file.
    const std::vector<Case> cases{
        {"gzip", with(gzip, {{"Content-Encoding", "gzip"}, {"Content-Length", QByteArray::number(gzip.size())}})},
        {"gzip without a length", with(gzip, {{"Content-Encoding", "gzip"}})},
        {"identity, then gzip", with(gzip, {{"Content-Encoding", "identity, gzip"}})},
        {"length 2^64", with(QByteArray(16, 'a'), {{"Content-Length", "18446744073709551616"}})},
        {"length 2^64 + 5", with(QByteArray(16, 'a'), {{"Content-Length", "18446744073709551621"}})},
        {"26 digits", with(QByteArray(16, 'a'), {{"Content-Length", "12345678901234567890123456"}})},
        {"two lengths", with(QByteArray(16, 'a'), {{"Content-Length", "16"}, {"Content-Length", "15"}})},
        {"a sign", with(QByteArray(16, 'a'), {{"Content-Length", "+16"}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that front() below is this round's first request.
        server.clearRequests();
        server.reply("GET", "/dav/t.bin", c.reply, FakeServer::Match::Exact, 2);
        const QString destination = local(QStringLiteral("t.bin"));
        ASSERT_TRUE(writeLocal(destination, "mine"));
        EXPECT_EQ(-4, download(backEnd, QStringLiteral("/dav/t.bin"), destination));
        EXPECT_EQ("mine", readLocal(destination));
        EXPECT_TRUE(noPartialLeft(destination));
        ASSERT_FALSE(server.requests().empty());
        // The first request is examined, not the last, because a coded reply can be followed by a
        // PROPFIND for the listed size.
        EXPECT_EQ("identity", server.requests().front().header("Accept-Encoding"));
        quint64 length = 7;
        EXPECT_EQ(-4, backEnd._DOWNLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/t.bin")), kUser, kPassword, &length));
        char buffer[64];
        quint32 count = 0;
        // The failed open left no session behind, so a read is refused with 400 and does not hand
        // out bytes of the rejected reply.
        EXPECT_EQ(400, backEnd._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &count));
    }
    // The same length twice, and the identity coding named, are what they say.
    server.reply("GET", "/dav/t.bin", with("abc", {{"Content-Length", "3, 3"}, {"Content-Encoding", "Identity"}}));
    const QString destination = local(QStringLiteral("t.bin"));
    EXPECT_EQ(200, download(backEnd, QStringLiteral("/dav/t.bin"), destination));
    EXPECT_EQ("abc", readLocal(destination));
}

// A reply labelled with a coding other than the identity (a server labelling its
// stored .gz files) is the file as stored when its length is the size the server
// lists for the file in one Depth-0 PROPFIND; any other length, or none, is -4.
TEST_F(TransferRulesTest, ACodedReplyIsTheStoredFileWhenItsLengthIsTheListedSize)
{
    // These bytes serve as the file itself. They are compared as they were sent, so a client that
    // decoded them would fail even in the successful case.
    const QByteArray stored = qCompress(QByteArray(40000, 'z'));
    // Builds a 207 multistatus with a single response for the file; getcontentlength is the one
    // value the cases vary.
    const auto listing = [](qint64 size) {
        return FakeResponse::text(207,
                                  "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"><D:response>"
                                  "<D:href>/dav/t.tgz</D:href><D:propstat><D:prop><D:getcontentlength>"
                                      + QByteArray::number(size)
                                      + "</D:getcontentlength><D:getlastmodified>Tue, 15 Dec 2026 10:00:00 GMT"
                                        "</D:getlastmodified><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 OK"
                                        "</D:status></D:propstat></D:response></D:multistatus>",
                                  "text/xml; charset=utf-8");
    };
    struct Case {
        const char* name;
        FakeResponse coded;
        FakeResponse listed;
        int result;
    };
    FakeResponse coded = FakeResponse::text(200, stored, "application/x-tar");
    coded.headers.emplace_back("Content-Encoding", "x-gzip");
    // Differs from `coded` only in sending no length, so there is nothing to compare with the
    // listed size even though the listing is right.
    FakeResponse unsized = coded;
    unsized.contentLength = false;
    // One byte of difference is enough to refuse the reply, and a missing listing counts as a
    // mismatch, not as permission.
    const std::vector<Case> cases{
        {"the listed size", coded, listing(stored.size()), 200},
        {"another size", coded, listing(stored.size() + 1), -4},
        {"not listed", coded, FakeResponse::text(404, "gone"), -4},
        {"no length", unsized, listing(stored.size()), -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply("GET", "/dav/t.tgz", c.coded);
        server.reply("PROPFIND", "/dav/t.tgz", c.listed);
        const QString destination = local(QStringLiteral("t.tgz"));
        ASSERT_TRUE(writeLocal(destination, "mine"));
        EXPECT_EQ(c.result, download(backEnd, QStringLiteral("/dav/t.tgz"), destination));
        EXPECT_EQ(c.result == 200 ? stored : QByteArray("mine"), readLocal(destination));
        EXPECT_TRUE(noPartialLeft(destination));
        quint64 length = 0;
        // The streamed session must reach the same verdict as the whole-file download, and it
        // gives out a length only when it opens.
        EXPECT_EQ(c.result, backEnd._DOWNLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/t.tgz")), kUser, kPassword,
                                                           &length));
        EXPECT_EQ(c.result == 200 ? quint64(stored.size()) : 0u, length);
        // Done in each round, so that the session left open by the 200 case doesn't reach into the
        // next one.
        backEnd._SESSION_CLOSE(0);
    }
}

// A probe (check-online, length request, HEAD) ends within its time however slowly
// its server trickles; an upload to a server that never answers ends after the
// probe's time without a PUT; and a server that answers slowly but keeps answering
// is not cut. Time-outs are a hundredth of the design's: 60 s is 600 ms here.
TEST_F(TransferRulesTest, ProbesAndUploadsEndInBoundedTime)
{
    platform::ScaledClock clock(100);
    platform::ScopedClock scoped(clock);
    // The probe's limit as it is after scaling, 600 ms for 60 s. The delays and the checks below
    // are derived from it, so they follow if the constant changes.
    const std::int64_t bound = clock.timeout(std::chrono::milliseconds(CNetwork::HTTP_PROBE_TIMEOUT)).count();
    // The two nodes point at the same server and differ in type and share. The type decides
    // whether the service uses WebDAV, so between them the probes below cover both ways; the
    // asserts after the definitions confirm the choice.
    const CTvnNode dav(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC, server.origin(),
                       QStringLiteral("dav"), kUser, kPassword, QStringLiteral("/"), QString(), QStringLiteral("pc"), 0, 4,
                       48, 48, 0, 0, 0, 0);
    const CTvnNode api(CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, CTvnNode::TVN_DEVICE_TYPE_NONE, server.origin(),
                       QStringLiteral("api"), kUser, kPassword, QStringLiteral("/"), QString(), QStringLiteral("shared"), 0,
                       4, 48, 48, 0, 0, 0, 0);
    ASSERT_TRUE(dav.IsWebDav());
    ASSERT_FALSE(api.IsWebDav());

    // A hundred bytes a second in short header lines: the head alone takes
    // seconds, yet every line comes well within the idle limit.
    FakeResponse trickle = FakeResponse::text(200, QByteArray(4000, 't'));
    for (int line = 0; line < 40; ++line)
        trickle.headers.emplace_back("X-Line-" + QByteArray::number(line), "slow");
    // A header line is about 17 bytes, so one arrives roughly every 0.17 s and an idle limit alone
    // would never fire. Forty lines are some 670 bytes, or almost 7 s, far beyond the 1.8 s the
    // loop allows.
    trickle.writeRate = 100;
    struct Probe {
        const char* name;
        const char* method;
        const char* path;
        std::function<int()> run;
        int result;
    };
    CTvnFileTransferService service;
    quint64 length = 0;
    // The lambdas refer to the nodes, the service and `length`, which must outlive the table. The
    // same time-out appears as 400 from the checks and as -4 from the length request.
    const std::vector<Probe> probes{
        {"check-online of a file (HEAD)", "HEAD", "/dav/slow.bin",
         [&] { return backEnd._CHECK_ONLINE(server.url(QStringLiteral("/dav/slow.bin")), kUser, kPassword); }, 400},
        {"check-online of a node (PROPFIND)", "PROPFIND", "/dav/", [&] { return service._CHECK_ONLINE(&dav); }, 400},
        {"length request", "GET", "/dav/slow.bin",
         [&] { return service._GET_CONTENT_LENGHT(QStringLiteral("/slow.bin"), &dav, &length); }, -4},
        {"existence test (HEAD)", "HEAD", "/api/slow.bin",
         [&] { return service._EXIST(QStringLiteral("/slow.bin"), &api); }, 400},
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(p.name);
        server.reply(p.method, p.path, trickle);
        const std::int64_t start = clock.ticks();
        EXPECT_EQ(p.result, p.run());
        // Three times the limit leaves room for a busy machine and is still well short of the time
        // the trickled head needs.
        EXPECT_LT(clock.ticks() - start, 3 * bound);
    }

    // Silent: the probe of the destination gets no answer; no PUT is sent after it.
    server.clearRequests();
    // Both methods have a stalled reply, so a PUT sent after the unanswered probe would be
    // recorded and caught by the loop below.
    server.reply("HEAD", "/dav/silent.bin", FakeResponse::stalled());
    server.reply("PUT", "/dav/silent.bin", FakeResponse::stalled());
    const QString source = local(QStringLiteral("up.bin"));
    ASSERT_TRUE(writeLocal(source, patternBytes(0, 20000)));
    EXPECT_EQ(-4, backEnd._UPLOAD(source, server.url(QStringLiteral("/dav/silent.bin")), kUser, kPassword, nullptr));
    // Opening a streamed upload probes in the same way and must give up at the same point.
    EXPECT_EQ(-4, backEnd._UPLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/silent.bin")), kUser, kPassword, 20000));
    for (const FakeRequest& request : server.requests())
        EXPECT_NE("PUT", request.method);

    // Slow but answering: a probe answered within its time, a download whose body
    // takes longer than a probe may, an upload whose reply comes late.
    FakeResponse late = FakeResponse::text(404, "not yet");
    // A third of the limit, 200 ms, is late enough to notice and early enough to be accepted.
    late.delay = std::chrono::milliseconds(bound / 3);
    server.reply("HEAD", "/dav/late.bin", late);
    EXPECT_EQ(404, backEnd._CHECK_ONLINE(server.url(QStringLiteral("/dav/late.bin")), kUser, kPassword));
    FakeResponse steady = FakeResponse::text(200, patternBytes(0, 2000), "application/octet-stream");
    // 2000 bytes at 1500 a second take about 1.3 s, more than twice the probe's 600 ms, although
    // bytes keep coming.
    steady.writeRate = 1500;
    server.reply("GET", "/dav/steady.bin", steady);
    const QString destination = local(QStringLiteral("steady.bin"));
    const std::int64_t start = clock.ticks();
    EXPECT_EQ(200, download(backEnd, QStringLiteral("/dav/steady.bin"), destination));
    // Guards the test itself: a download that finished within the probe's limit would not show
    // that the limit is left out for bodies.
    EXPECT_GT(clock.ticks() - start, bound);
    EXPECT_EQ(patternBytes(0, 2000), readLocal(destination));
    FakeResponse stored = FakeResponse::text(201, "");
    stored.delay = std::chrono::milliseconds(bound / 3);
    // The probe is answered late as well, so the upload waits twice, about 200 ms each time, and
    // neither wait may end it.
    server.reply("HEAD", "/dav/up.bin", late);
    server.reply("PUT", "/dav/up.bin", stored);
    EXPECT_EQ(200, backEnd._UPLOAD(source, server.url(QStringLiteral("/dav/up.bin")), kUser, kPassword, nullptr));
}

TEST_F(TransferRulesTest, AReplyWithoutAStatusLineIsNeverSuccess)
{
    // HTTP/0.9 had no status line, and a lenient client could take such bytes for a body with an
    // implied 200.
    RawReplyServer raw("just some bytes, no HTTP here\r\n");
    const QString base = QStringLiteral("http://127.0.0.1:%1/dav/x.txt").arg(raw.port());
    const QString destination = local(QStringLiteral("x.txt"));
    ASSERT_TRUE(writeLocal(destination, "old"));
    EXPECT_EQ(-4, backEnd._DOWNLOAD(base, destination, kUser, kPassword, 0));
    EXPECT_EQ("old", readLocal(destination));
    EXPECT_TRUE(noPartialLeft(destination));
    // With checkOnly set, the same bad reply is reported as 400 instead of -4. The destination may
    // be empty because nothing is written.
    EXPECT_EQ(400, backEnd._DOWNLOAD(base, QString(), kUser, kPassword, 1));
    const QString source = local(QStringLiteral("up.txt"));
    ASSERT_TRUE(writeLocal(source, "payload"));
    EXPECT_EQ(-4, backEnd._UPLOAD(source, base, kUser, kPassword, nullptr));
    // Starts at a value other than 0, so the check below proves that a failed open resets it.
    quint64 length = 7;
    EXPECT_EQ(-4, backEnd._DOWNLOAD_SESSION_OPEN(base, kUser, kPassword, &length));
    EXPECT_EQ(0u, length);
}

// A second download onto a destination whose partial another download holds ends at
// once with -5 (busy) and sends nothing; the first goes on and lands its own bytes.
TEST_F(TransferRulesTest, TwoDownloadsOntoOneDestinationNeverShareAPartial)
{
    // Progress is reported only when the clock has moved, and the second download is started from
    // a progress report; on a still clock it would never start.
    SteppingClock clock(5);
    platform::ScopedClock scoped(clock);
    struct Case {
        const char* name;
        FakeResponse second;
        bool abortSecond;
    };
    // The second reply is never asked for, so neither its status nor its body may change the
    // outcome. The aborted row also fixes the order of checks: a busy destination gives -5 before
    // the abort could give 0.
    const std::vector<Case> cases{
        {"the second answered 404", FakeResponse::text(404, "gone"), false},
        {"the second aborted", FakeResponse::pattern(3 * 16384), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.reply("GET", "/dav/first.bin", FakeResponse::pattern(8 * 16384), FakeServer::Match::Exact, 1);
        server.reply("GET", "/dav/second.bin", c.second, FakeServer::Match::Exact, 1);
        const QString destination = local(QStringLiteral("shared.bin"));
        ASSERT_TRUE(writeLocal(destination, "before"));
        RecordingProgressDlg dialog;
        CTvnFtWebDav first;
        CTvnFtWebDav second;
        // 1 stands for not started yet. The callback uses it to run the second download once,
        // though positions past 50 keep arriving.
        int secondResult = 1;
        // Half-way through the first, the second starts on another thread.
        dialog.onPosition = [&](int position) {
            // The first file is 8 blocks of 12.5 percent each, so the fourth block brings the
            // position to 50 with half the file still to come.
            if (position < 50 || secondResult != 1)
                return;
            // Waiting here keeps the first download inside its own progress callback, with its
            // partial held, until the second has ended. If the second waited for the partial
            // instead of returning, both would hang.
            secondResult = std::async(std::launch::async, [&] {
                if (c.abortSecond)
                    second.Abort();
                return download(second, QStringLiteral("/dav/second.bin"), destination);
            }).get();
        };
        first.SetProgressDialog(&dialog);
        auto firstResult = std::async(std::launch::async, [&] { return download(first, QStringLiteral("/dav/first.bin"), destination); });
        EXPECT_EQ(200, firstResult.get());
        // secondResult is written within the first download's callback, so it may be read only
        // after firstResult.get() has returned.
        EXPECT_EQ(-5, secondResult);
        EXPECT_EQ(patternBytes(0, 8 * 16384), readLocal(destination));
        EXPECT_TRUE(noPartialLeft(destination));
        // Only the first download's GET arrived: the partial is claimed before a connection is
        // made.
        EXPECT_EQ(1, server.requestCount());
        // Once the first has ended, the destination is free again.
        server.reply("GET", "/dav/third.bin", FakeResponse::text(200, "third"), FakeServer::Match::Exact, 1);
        EXPECT_EQ(200, download(backEnd, QStringLiteral("/dav/third.bin"), destination));
        EXPECT_EQ("third", readLocal(destination));
    }
}

TEST_F(TransferRulesTest, LocalFailuresAndBadUrls)
{
    server.reply("GET", "/dav/a.txt", FakeResponse::text(200, "abc"));
    // The destination's folder is a regular file: nothing can be created there.
    ASSERT_TRUE(writeLocal(local(QStringLiteral("plain")), "x"));
    EXPECT_EQ(-1, download(backEnd, QStringLiteral("/dav/a.txt"), local(QStringLiteral("plain/a.txt"))));
    // The partial could not be created, so the download ended before asking the server for
    // anything.
    EXPECT_EQ(0, server.requestCount());
    // The upload probes its destination first, then finds no source to send.
    EXPECT_EQ(-1, backEnd._UPLOAD(local(QStringLiteral("missing")), server.url(QStringLiteral("/dav/a.txt")), kUser,
                                  kPassword, nullptr));
    EXPECT_EQ(1, server.requestCount());
    EXPECT_EQ("HEAD", server.lastRequest().method);
    server.clearRequests();
    // An empty address, a scheme other than HTTP and text that is no address are refused alike, by
    // whole-file calls and sessions, before any connection.
    for (const QString& url : {QString(), QStringLiteral("ftp://127.0.0.1/a"), QStringLiteral("not a url")}) {
        EXPECT_EQ(400, backEnd._DOWNLOAD(url, local(QStringLiteral("a.txt")), kUser, kPassword, 0));
        // The source named here exists, so 400 can only come from the address; a missing source
        // would give -1.
        EXPECT_EQ(400, backEnd._UPLOAD(local(QStringLiteral("plain")), url, kUser, kPassword, nullptr));
        quint64 length = 0;
        EXPECT_EQ(400, backEnd._DOWNLOAD_SESSION_OPEN(url, kUser, kPassword, &length));
        EXPECT_EQ(400, backEnd._UPLOAD_SESSION_OPEN(url, kUser, kPassword, 1));
    }
    EXPECT_EQ(0, server.requestCount());
    // The address is good and has a reply waiting, yet this back end refuses the call without
    // sending a request.
    EXPECT_EQ(400, backEnd._HISTORY_DOWNLOAD(server.url(QStringLiteral("/dav/a.txt")), local(QStringLiteral("h")),
                                             kUser, kPassword, QStringLiteral("k")));
    EXPECT_EQ(0, server.requestCount());
    // Reads and writes without an open session.
    char buffer[8];
    // Starts at 9 so that the 0 checked below must have been written by the refused read.
    quint32 count = 9;
    EXPECT_EQ(400, backEnd._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(400, backEnd._UPLOAD_SESSION_WRITE(buffer, sizeof buffer, &count));
    // Closing with nothing open succeeds, even with the argument that otherwise asks for the
    // server's verdict.
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(1));
}

TEST_F(TransferRulesTest, ProgressPercentagesSpeedAndMessages)
{
    // Moves by 300 ms a step, so every block finds a changed time, while several steps have to
    // pass before the speed text is due again.
    SteppingClock clock(300);
    platform::ScopedClock scoped(clock);
    RecordingProgressDlg dialog;
    ProgressReceiver receiver;
    backEnd.SetProgressDialog(&dialog);
    // The dialog is called during the transfer; the control window gets posted messages, which
    // show up in the receiver only after deliver().
    backEnd.SetControlWindow(&receiver);
    // Ten full blocks make each one exactly 10 percent, which is what the first and last texts
    // below rely on.
    server.reply("GET", "/dav/p.bin", FakeResponse::pattern(10 * 16384));
    const QString destination = local(QStringLiteral("p.bin"));
    const std::int64_t start = clock.current();
    ASSERT_EQ(200, download(backEnd, QStringLiteral("/dav/p.bin"), destination));
    const std::int64_t elapsed = clock.current() - start;
    EXPECT_EQ(std::vector<int>{100}, dialog.maxima);
    const std::vector<int> positions = dialog.positionsSeen();
    ASSERT_EQ(11u, positions.size()); // the start, then one per block (the clock moved each time)
    EXPECT_EQ(0, positions.front());
    EXPECT_EQ(100, positions.back());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // The speed text: once at the start (empty), then at most once per 1000 ms.
    const std::vector<QString> speeds = dialog.speedsSeen();
    ASSERT_FALSE(speeds.empty());
    EXPECT_TRUE(speeds.front().isEmpty());
    EXPECT_GE(speeds.size(), 2u);
    // The empty text at the start is left out of the count. With 4500 ms elapsed, for instance,
    // 4500 / 1000 + 1 allows at most 5 further texts.
    EXPECT_LE(std::int64_t(speeds.size() - 1), elapsed / 1000 + 1);
    receiver.deliver();
    // One message per block; unlike the dialog, the control window gets none for the start, hence
    // 10 here against 11 positions.
    ASSERT_EQ(10u, receiver.texts.size());
    EXPECT_EQ(QStringLiteral("10%"), receiver.texts.front());
    EXPECT_EQ(QStringLiteral("100%"), receiver.texts.back());
    // A download sends 0 here; the upload below sends its size in the same place.
    EXPECT_EQ(0, receiver.lParams.back());

    // An upload posts its total as lParam.
    server.reply("HEAD", "/dav/u.bin", FakeResponse::text(404, ""));
    server.reply("PUT", "/dav/u.bin", FakeResponse::text(201, ""));
    const QString source = local(QStringLiteral("u.bin"));
    ASSERT_TRUE(writeLocal(source, patternBytes(0, 40000)));
    // Without clearing, the ten messages of the download would be counted with the upload's.
    receiver.texts.clear();
    receiver.lParams.clear();
    ASSERT_EQ(200, backEnd._UPLOAD(source, server.url(QStringLiteral("/dav/u.bin")), kUser, kPassword, nullptr));
    receiver.deliver();
    // 40000 bytes go out as 16384 + 16384 + 7232, so three blocks give three messages.
    ASSERT_EQ(3u, receiver.texts.size());
    EXPECT_EQ(QStringLiteral("100%"), receiver.texts.back());
    EXPECT_EQ(40000, receiver.lParams.back());
    EXPECT_EQ(patternBytes(0, 40000), server.lastRequest().body);
}

TEST_F(TransferRulesTest, AStillClockReportsNothingAndATotalOfZeroIsZeroPercent)
{
    RecordingProgressDlg dialog;
    backEnd.SetProgressDialog(&dialog);
    {
        // The inner block ends the life of this clock's scope before the stepping clock is
        // installed for the second half.
        platform::ManualClock still;
        platform::ScopedClock scoped(still);
        server.reply("GET", "/dav/s.bin", FakeResponse::pattern(5 * 16384), FakeServer::Match::Exact, 1);
        ASSERT_EQ(200, download(backEnd, QStringLiteral("/dav/s.bin"), local(QStringLiteral("s.bin"))));
        // Five blocks arrive, but with the time unchanged only the report at the start gets
        // through.
        EXPECT_EQ(std::vector<int>{0}, dialog.positionsSeen());
    }
    SteppingClock clock(10);
    platform::ScopedClock scoped(clock);
    // No Content-Length: the whole body arrives, the percentage stays 0.
    server.reply("GET", "/dav/n.bin", FakeResponse::pattern(3 * 16384 + 5, false));
    const QString destination = local(QStringLiteral("n.bin"));
    ASSERT_EQ(200, download(backEnd, QStringLiteral("/dav/n.bin"), destination));
    EXPECT_EQ(patternBytes(0, 3 * 16384 + 5), readLocal(destination));
    // The dialog still holds the position from the first half, also 0. With no length the total is
    // 0, and a percentage worked out from it would divide by zero.
    for (const int position : dialog.positionsSeen())
        EXPECT_EQ(0, position);
}

TEST_F(TransferRulesTest, AbortFromTheProgressWindowKeepsTheDestinationAndStaysSet)
{
    // Needed for the abort to happen at all, because the callback runs only when progress is
    // reported.
    SteppingClock clock(5);
    platform::ScopedClock scoped(clock);
    RecordingProgressDlg dialog;
    // Position 0 is the report at the start. Waiting for more than that makes the abort arrive
    // after data has been received, when a partial with content exists to be cleaned up.
    dialog.onPosition = [this](int position) {
        if (position > 0)
            backEnd.Abort();
    };
    backEnd.SetProgressDialog(&dialog);
    // 4 MiB is 256 blocks, so the first whole percent comes with nearly all of the body still
    // ahead.
    server.reply("GET", "/dav/big.bin", FakeResponse::pattern(4 * 1024 * 1024));
    const QString destination = local(QStringLiteral("big.bin"));
    ASSERT_TRUE(writeLocal(destination, "before"));
    // On a worker thread, as the engines run transfers.
    auto result = std::async(std::launch::async, [&] { return download(backEnd, QStringLiteral("/dav/big.bin"), destination); });
    // 0 is the result of an aborted transfer, distinct from -4 for a broken one.
    EXPECT_EQ(0, result.get());
    EXPECT_TRUE(backEnd.IsAborted());
    EXPECT_EQ("before", readLocal(destination));
    EXPECT_TRUE(noPartialLeft(destination));
    // The flag is never cleared: the next transfer stops too.
    EXPECT_EQ(0, download(backEnd, QStringLiteral("/dav/big.bin"), destination));
    EXPECT_EQ("before", readLocal(destination));
    EXPECT_TRUE(noPartialLeft(destination));
}

TEST_F(TransferRulesTest, AbortEndsAnUploadWaitingForItsReplyAtOnce)
{
    server.reply("HEAD", "/dav/w.bin", FakeResponse::text(404, ""));
    // The reply never comes, so only the abort or the receive time-out can end the upload.
    server.reply("PUT", "/dav/w.bin", FakeResponse::stalled());
    const QString source = local(QStringLiteral("w.bin"));
    ASSERT_TRUE(writeLocal(source, patternBytes(0, 20000)));
    auto result = std::async(std::launch::async, [&] {
        return backEnd._UPLOAD(source, server.url(QStringLiteral("/dav/w.bin")), kUser, kPassword, nullptr);
    });
    // Two requests mean that the probe is over and the PUT has reached the server. Aborting
    // earlier could hit the probe instead and would test something else.
    ASSERT_TRUE(server.waitForRequests(2));
    backEnd.Abort();
    EXPECT_EQ(0, result.get());
    // An abort must also close the connection, not just return while it stays open.
    EXPECT_TRUE(server.waitForNoConnections());
}

TEST_F(TransferRulesTest, UploadStatusesProbeAndTimeOut)
{
    struct Case {
        int probe;
        // Empty when the probe's answer is expected to stop the upload, so that no PUT is sent.
        std::optional<int> put;
        int result;
    };
    // A probe answered 200 or 404 lets the upload go on, whether the file exists or not; 500 and
    // 503 stop it with 400. Of the PUT's replies, 200, 201 and 204 all become 200, and others are
    // returned as they are, so 301 is not followed.
    const std::vector<Case> cases{
        {404, 201, 200}, {200, 204, 200}, {404, 200, 200}, {404, 403, 403},
        {404, 507, 507}, {404, 301, 301}, {503, std::nullopt, 400}, {500, std::nullopt, 400},
    };
    const QString source = local(QStringLiteral("s.txt"));
    ASSERT_TRUE(writeLocal(source, "content"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.probe);
        // Removes the PUT reply of the previous round, so that a case without one doesn't inherit
        // it.
        server.clearRoutes();
        server.clearRequests();
        server.reply("HEAD", "/dav/t.txt", FakeResponse::text(c.probe, ""));
        if (c.put)
            server.reply("PUT", "/dav/t.txt", FakeResponse::text(*c.put, ""));
        EXPECT_EQ(c.result, backEnd._UPLOAD(source, server.url(QStringLiteral("/dav/t.txt")), kUser, kPassword, nullptr));
        // HEAD and PUT make two requests, and a probe that stops the upload leaves one.
        EXPECT_EQ(c.put ? 2 : 1, server.requestCount());
        if (c.put) {
            const FakeRequest put = server.lastRequest();
            EXPECT_EQ("content", put.body);
            EXPECT_EQ("7", put.header("Content-Length"));
            // The credentials go out once, not repeated as a second header.
            EXPECT_EQ(1, put.headerCount("Authorization"));
        }
    }
    // Nothing listening: the probe gives 400, the upload goes on and fails.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/dav/t.txt").arg(FakeServer::refusedPort());
    EXPECT_EQ(-4, backEnd._UPLOAD(source, refused, kUser, kPassword, nullptr));
    // The reply never comes: the receive time-out is a failure, not a success.
    platform::ScaledClock fast(400);
    // Installed only for this last part; the table above ran with the ordinary clock.
    platform::ScopedClock scoped(fast);
    server.clearRoutes();
    server.reply("HEAD", "/dav/t.txt", FakeResponse::text(404, ""));
    server.reply("PUT", "/dav/t.txt", FakeResponse::stalled());
    EXPECT_EQ(-4, backEnd._UPLOAD(source, server.url(QStringLiteral("/dav/t.txt")), kUser, kPassword, nullptr));
}

TEST_F(TransferRulesTest, StreamedSessions)
{
    // Download: reads until 0 bytes; a reply cut short is an error at its end.
    server.reply("GET", "/dav/d.bin", FakeResponse::pattern(40000), FakeServer::Match::Exact, 1);
    quint64 length = 0;
    ASSERT_EQ(200, backEnd._DOWNLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/d.bin")), kUser, kPassword, &length));
    EXPECT_EQ(40000u, length);
    QByteArray got;
    // 7000 doesn't divide the 16384-byte block, so reads cross block borders. The file takes five
    // full reads and one of 5000, then a read of 0 that marks the end.
    std::vector<char> buffer(7000);
    for (;;) {
        quint32 n = 0;
        ASSERT_EQ(200, backEnd._DOWNLOAD_SESSION_READ(buffer.data(), quint32(buffer.size()), &n));
        // The end is a success with no bytes, so the loop must look at n and not only at the
        // result.
        if (n == 0)
            break;
        got.append(buffer.data(), n);
    }
    EXPECT_EQ(patternBytes(0, 40000), got);
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(0));

    FakeResponse cut = FakeResponse::text(200, QByteArray(30000, 'z'));
    cut.closeAfter = 10000;
    server.reply("GET", "/dav/c.bin", cut);
    ASSERT_EQ(200, backEnd._DOWNLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/c.bin")), kUser, kPassword, &length));
    int result = 200;
    // n starts at 1 just to enter the loop, which stops at an error or at a clean end. A clean end
    // would leave 200 in result, so the check below tells a cut reply from a complete one.
    for (quint32 n = 1; result == 200 && n > 0;)
        result = backEnd._DOWNLOAD_SESSION_READ(buffer.data(), quint32(buffer.size()), &n);
    EXPECT_EQ(-4, result);
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(0));

    server.reply("GET", "/dav/missing.bin", FakeResponse::text(404, "no"));
    EXPECT_EQ(404, backEnd._DOWNLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/missing.bin")), kUser, kPassword, &length));

    // Upload written in pieces; close(1) gives the server's verdict.
    server.reply("HEAD", "/dav/up.bin", FakeResponse::text(404, ""));
    server.reply("PUT", "/dav/up.bin", FakeResponse::text(201, ""), FakeServer::Match::Exact, 1);
    const QByteArray bytes = patternBytes(0, 50000);
    // The size is announced when the session opens, before any bytes are written, and closing
    // holds the upload to it.
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/up.bin")), kUser, kPassword, quint64(bytes.size())));
    for (qsizetype at = 0; at < bytes.size(); at += 12345) {
        quint32 written = 0;
        // The last piece is shorter: four pieces of 12345 make 49380, which leaves 620 of the
        // 50000.
        const quint32 piece = quint32(std::min<qsizetype>(12345, bytes.size() - at));
        ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE(bytes.constData() + at, piece, &written));
        EXPECT_EQ(piece, written);
    }
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(1));
    EXPECT_EQ(bytes, server.lastRequest().body);
    // Opening and writing still succeed here; a refusal by the server comes out only at the close.
    server.reply("PUT", "/dav/up.bin", FakeResponse::text(507, ""), FakeServer::Match::Exact, 1);
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/up.bin")), kUser, kPassword, 3));
    quint32 written = 0;
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE("abc", 3, &written));
    EXPECT_EQ(507, backEnd._SESSION_CLOSE(1));
    // Fewer bytes than announced: never a success.
    server.reply("PUT", "/dav/up.bin", FakeResponse::text(201, ""));
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/up.bin")), kUser, kPassword, 10));
    // Only 3 of the 10 announced bytes are written, and the write itself has nothing to complain
    // about.
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE("abc", 3, &written));
    EXPECT_EQ(-4, backEnd._SESSION_CLOSE(1));
    // close(0) abandons without waiting for a reply that never comes.
    server.reply("PUT", "/dav/up.bin", FakeResponse::stalled());
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/up.bin")), kUser, kPassword, 3));
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE("abc", 3, &written));
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(0));
    // The probe's verdict blocks a session too.
    server.reply("HEAD", "/dav/down.bin", FakeResponse::text(502, ""));
    EXPECT_EQ(400, backEnd._UPLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/down.bin")), kUser, kPassword, 3));
}

TEST_F(TransferRulesTest, SessionAbortEndsTheSession)
{
    server.reply("HEAD", "/dav/a.bin", FakeResponse::text(404, ""));
    server.reply("PUT", "/dav/a.bin", FakeResponse::text(201, ""));
    // Six bytes are announced and three sent, so the abort comes in the middle of the body.
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(server.url(QStringLiteral("/dav/a.bin")), kUser, kPassword, 6));
    quint32 written = 0;
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE("abc", 3, &written));
    // join() ensures that the abort has been made before the next write, though it came from
    // another thread.
    std::thread([this] { backEnd.Abort(); }).join();
    // The first write after the abort reports it as 0 and ends the session, so the one after it
    // finds none open and gets 400.
    EXPECT_EQ(0, backEnd._UPLOAD_SESSION_WRITE("def", 3, &written));
    EXPECT_EQ(400, backEnd._UPLOAD_SESSION_WRITE("ghi", 3, &written));
    // With the session already gone, the missing three bytes no longer count and closing gives 200
    // instead of -4.
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(1));
}

TEST_F(TransferRulesTest, Thumbnails)
{
    RecordingProgressDlg dialog;
    backEnd.SetProgressDialog(&dialog);
    // A little more than two blocks: three reads, decoded from all bytes, each side
    // capped at the size asked for.
    const QByteArray png = noisePng(110, 110);
    // Guards the premise that the image fills two blocks and part of a third. A change in the
    // generated picture or its compression fails here, not in a less obvious place.
    ASSERT_GT(png.size(), 2 * 16384);
    ASSERT_LT(png.size(), 3 * 16384);
    server.reply("GET", "/dav/pic.png", FakeResponse::text(200, png, "image/png"));
    auto bitmap = backEnd._GET_THUMBNAIL(server.url(QStringLiteral("/dav/pic.png?cx=96&cy=96")), kUser, kPassword, 96, 96);
    ASSERT_TRUE(bitmap);
    // Each side of the 110 by 110 picture is brought down to the 96 asked for.
    EXPECT_EQ(96, bitmap->width());
    EXPECT_EQ(96, bitmap->height());
    EXPECT_EQ("cx=96&cy=96", server.lastRequest().query);
    // Fetching a thumbnail takes the progress window off the back end and does not put it back, so
    // a caller must set it again before a transfer that should show progress.
    EXPECT_EQ(nullptr, backEnd.GetProgressDialog());
    EXPECT_TRUE(dialog.positionsSeen().empty());

    struct Case {
        const char* name;
        FakeResponse reply;
    };
    FakeResponse absurd = FakeResponse::text(200, "tiny");
    absurd.contentLength = false;
    // This is 5 * 2^30, more than 32 bits hold. Cut to 32 bits it would become 2^30 and look like
    // a smaller, possible size, while the body has 4 bytes.
    absurd.headers.emplace_back("Content-Length", "5368709120");
    FakeResponse short4 = FakeResponse::text(200, png);
    // The picture is longer than 32768 bytes, so the cut falls within its second block, after the
    // image header has already arrived.
    short4.closeAfter = 20000;
    // One byte beyond the limit, with a correct length and a full body, so the size is the only
    // thing wrong with the transfer itself.
    FakeResponse overCap = FakeResponse::pattern(qint64(CTvnFileTransferInterface::kMaxThumbnailBytes) + 1);
    const std::vector<Case> cases{
        {"absurd length", absurd},
        {"over the cap", overCap},
        {"cut short", short4},
        {"not an image", FakeResponse::text(200, "hello")},
        {"404", FakeResponse::text(404, "")},
        {"empty", FakeResponse::text(200, "")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.reply("GET", "/dav/bad.png", c.reply, FakeServer::Match::Exact, 1);
        // Every failure looks the same to the caller, a null bitmap, with no code to tell a 404
        // from a broken image.
        EXPECT_EQ(nullptr, backEnd._GET_THUMBNAIL(server.url(QStringLiteral("/dav/bad.png?cx=1&cy=1")), kUser, kPassword, 1, 1));
    }
    // Neither success nor failure may leave a connection open, since this test never closes a
    // session itself.
    EXPECT_TRUE(server.waitForNoConnections());
}

TEST_F(TransferRulesTest, CheckOnlySendsHeadAndWritesNothing)
{
    // Only HEAD has a reply here, and its text differs from the destination's, so a body taken for
    // content would be seen below.
    server.reply("HEAD", "/dav/h.txt", FakeResponse::text(200, "body"));
    const QString destination = local(QStringLiteral("h.txt"));
    ASSERT_TRUE(writeLocal(destination, "mine"));
    EXPECT_EQ(200, download(backEnd, QStringLiteral("/dav/h.txt"), destination, 1));
    EXPECT_EQ("HEAD", server.lastRequest().method);
    EXPECT_EQ("mine", readLocal(destination));
    EXPECT_EQ(404, backEnd._CHECK_ONLINE(server.url(QStringLiteral("/dav/other")), kUser, kPassword));
    // A refused connection gives 400, as a timed-out probe does, while the 404 above is a real
    // answer from the server and is returned as such.
    EXPECT_EQ(400, backEnd._CHECK_ONLINE(QStringLiteral("http://127.0.0.1:%1/").arg(FakeServer::refusedPort()), kUser, kPassword));
}

} // namespace
