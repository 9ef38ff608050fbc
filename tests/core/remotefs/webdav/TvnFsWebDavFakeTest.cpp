// The WebDAV back end against the fake service: the wire form of each request and
// the replies a real server rarely gives.
#include "core/remotefs/TvnFsWebDav.h"
#include "platform/Clock.h"
#include "platform/HttpRequestThreads.h"
#include "platform/StoppableThread.h"
#include "support/FakeServer.h"
#include "support/RecordingListCallback.h"
#include "support/TestHelpers.h"

#include <QTest>
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

using testsupport::FakeRequest;
using testsupport::FakeResponse;
using testsupport::FakeServer;

namespace {

// Checks the exact requests the WebDAV back end sends and how it judges replies that the fake
// server makes up. A test registers a reply for a method and path, runs an operation, and then
// compares the returned status, the entries left in the back end and the requests the server
// recorded. Asynchronous listings return at once and report through a callback, so those tests run
// the event loop until it has been called. The same replies are also fed straight to the parser,
// which is how text from the listing cache is read. In these tests a listing that fails leaves no
// entries behind.
class RecordingCache : public ITvnFsRequestInternalCallback {
public:
    void OnTvnFsResponseRecv(const QString& text, quint32 format) override
    {
        texts.push_back(text);
        formats.push_back(format);
    }
    std::vector<QString> texts;
    std::vector<quint32> formats;
};

// Names UTF-8 in the Content-Type, which counts for how the body is decoded. The status can be
// changed, but 207 is what a successful PROPFIND answers.
FakeResponse multistatus(const QByteArray& body, int status = 207)
{
    return FakeResponse::text(status, body, "application/xml; charset=utf-8");
}

// The folder has two propstat blocks, and the one with status 404 lists an empty length, which
// must not spoil the values of the first. The file's href mixes an escaped space with a plain '+',
// so "a%20b+c.txt" has to become "a b+c.txt".
const QByteArray kTwoResponses = R"(<?xml version="1.0" encoding="utf-8"?>
<lp1:multistatus xmlns:lp1="DAV:">
<lp1:response><lp1:href>/dav/f/</lp1:href>
 <lp1:propstat><lp1:prop><lp1:resourcetype><lp1:collection/></lp1:resourcetype>
  <lp1:getlastmodified>Sat, 14 Dec 2024 04:03:00 GMT</lp1:getlastmodified></lp1:prop>
  <lp1:status>HTTP/1.1 200 OK</lp1:status></lp1:propstat>
 <lp1:propstat><lp1:prop><lp1:getcontentlength/><lp1:executable/></lp1:prop>
  <lp1:status>HTTP/1.1 404 Not Found</lp1:status></lp1:propstat>
</lp1:response>
<lp1:response><lp1:href>/dav/f/a%20b+c.txt</lp1:href>
 <lp1:propstat><lp1:prop><lp1:resourcetype/><lp1:getcontentlength>12</lp1:getcontentlength>
  <lp1:getlastmodified>Sat, 14 Dec 2024 04:03:00 GMT</lp1:getlastmodified></lp1:prop>
  <lp1:status>HTTP/1.1 200 OK</lp1:status></lp1:propstat>
</lp1:response>
</lp1:multistatus>)";

class WebDavFakeTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a server that never came up.
    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    QString url(const QString& path) const { return server.origin() + path; }
    // Keeps the order of the provider, so comparing the result also catches reordered or repeated
    // entries.
    std::vector<QString> hrefs(CTvnFileProvider& provider) const
    {
        std::vector<QString> result;
        for (int i = 0; i < provider.GetFileCount(); ++i)
            result.push_back(provider.GetFileAt(i)->getHref());
        return result;
    }

    FakeServer server;
    // Declared after the server and therefore destroyed before it, so the back end never outlives
    // the server it talks to.
    CTvnFsWebDav backEnd;
    const QString login = QStringLiteral("tester");
    const QString password = QStringLiteral("secret");
};

TEST_F(WebDavFakeTest, PropfindCarriesItsBodyAndDepthByTrailingSlash)
{
    server.reply("PROPFIND", "/dav/f/", multistatus(kTwoResponses));
    // The same body serves for the single file, since only the Depth header of that request is
    // looked at.
    server.reply("PROPFIND", "/dav/f/a%20b%2Bc.txt", multistatus(kTwoResponses));
    RecordingCache cache;
    ASSERT_EQ(200, backEnd._LIST(url(QStringLiteral("/dav/f/")), login, password, &cache));
    FakeRequest request = server.lastRequest();
    EXPECT_EQ("PROPFIND", request.method);
    EXPECT_EQ("1", request.header("Depth"));
    EXPECT_EQ("text/xml", request.header("Content-Type"));
    EXPECT_EQ("close", request.header("Connection"));
    EXPECT_EQ("no-cache", request.header("Cache-Control"));
    EXPECT_FALSE(request.hasHeader("Authorization")); // credentials only answer a challenge
    EXPECT_EQ("<?xml version='1.0'?><D:propfind xmlns:D='DAV:'><D:prop><D:getcontentlength/><D:getcontenttype/>"
              "<D:getlastmodified/><D:executable/><D:resourcetype/></D:prop></D:propfind>",
              request.body);
    // The escape is decoded but '+' stays as it is, because in a path it does not stand for a
    // space.
    EXPECT_EQ((std::vector<QString>{QStringLiteral("/dav/f/"), QStringLiteral("/dav/f/a b+c.txt")}), hrefs(backEnd));
    EXPECT_TRUE(backEnd.GetFileAt(0)->getIsDirectory());
    // The folder's length came empty and under a 404 status, so it counts as 0.
    EXPECT_EQ(0u, backEnd.GetFileAt(0)->getContentLen());
    EXPECT_FALSE(backEnd.GetFileAt(1)->getIsDirectory());
    EXPECT_EQ(12u, backEnd.GetFileAt(1)->getContentLen());
    ASSERT_EQ(1u, cache.formats.size());
    // Pins the stored number itself. The cache keeps this value with the text, and it decides how
    // the text is read back.
    EXPECT_EQ(0u, cache.formats[0]);
    EXPECT_EQ(QString::fromUtf8(kTwoResponses), cache.texts[0]);

    ASSERT_EQ(200, backEnd._LIST(url(QStringLiteral("/dav/f/a%20b%2Bc.txt")), login, password, nullptr));
    // Without the trailing slash the address means one resource, so the request asks for that
    // alone, where "/dav/f/" asked for Depth 1.
    EXPECT_EQ("0", server.lastRequest().header("Depth"));
}

// Calls the parser without any request. Each case gives the result and the exact hrefs expected,
// and cases with result -1 expect an empty provider.
TEST_F(WebDavFakeTest, ParserTable)
{
    struct Case {
        const char* name;
        QByteArray reply;
        int result;
        std::vector<QString> hrefs;
    };
    // Has no status element, so the cases built from it also show that a propstat without one is
    // accepted.
    const QByteArray item = "<D:propstat><D:prop><D:resourcetype/><D:getlastmodified>Sat, 14 Dec 2024 04:03:00 GMT"
                            "</D:getlastmodified></D:prop></D:propstat>";
    const std::vector<Case> cases{
        {"lower-case prefix",
         R"(<d:multistatus xmlns:d="DAV:"><d:response><d:href>/n/x</d:href><d:propstat><d:prop><d:resourcetype/>)"
         R"(<d:getlastmodified>Sat, 14 Dec 2024 04:03:00 GMT</d:getlastmodified></d:prop></d:propstat></d:response></d:multistatus>)",
         200,
         {QStringLiteral("/n/x")}},
        {"default namespace",
         R"(<multistatus xmlns="DAV:"><response><href>/n/y</href><propstat><prop><resourcetype><collection/></resourcetype>)"
         R"(<getlastmodified>Sat, 14 Dec 2024 04:03:00 GMT</getlastmodified></prop></propstat></response></multistatus>)",
         200,
         {QStringLiteral("/n/y/")}},
        {"no namespace", "<multistatus><response><href>/n/z</href></response></multistatus>", 200, {}},
        {"absolute hrefs",
         "<D:multistatus xmlns:D='DAV:'><D:response><D:href>HTTP://Host:81/n/a%20b</D:href>" + item
             + "</D:response><D:response><D:href>https://host</D:href>" + item
             + "</D:response><D:response><D:href>/n/plain+sign</D:href>" + item + "</D:response></D:multistatus>",
         200,
         {QStringLiteral("/n/a b"), QStringLiteral("/n/plain+sign")}},
        {"missing members",
         "<D:multistatus xmlns:D='DAV:'>"
         "<D:response><D:propstat><D:prop><D:resourcetype/><D:getlastmodified>x</D:getlastmodified></D:prop></D:propstat></D:response>"
         "<D:response><D:href>/n/nodate</D:href><D:propstat><D:prop><D:resourcetype/></D:prop></D:propstat></D:response>"
         "<D:response><D:href>/n/notype</D:href><D:propstat><D:prop><D:getlastmodified>x</D:getlastmodified></D:prop></D:propstat></D:response>"
         "<D:response><D:href>/n/ok</D:href>" + item + "</D:response></D:multistatus>",
         200,
         {QStringLiteral("/n/ok")}},
        {"truncated", "<D:multistatus xmlns:D='DAV:'><D:response><D:href>/n/x</D:href>", -1, {}},
        {"not XML", "Internal error", -1, {}},
        {"empty", "", -1, {}},
        {"external entity",
         "<?xml version='1.0'?><!DOCTYPE m [<!ENTITY x SYSTEM 'file:///etc/passwd'>]>"
         "<D:multistatus xmlns:D='DAV:'><D:response><D:href>/n/&x;</D:href>" + item + "</D:response></D:multistatus>",
         -1,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTvnFileProvider provider;
        // An entry from before the call. It appears in no expected list, so the parser has to
        // replace what the provider held, on failure too.
        provider.AddFile(std::make_unique<CTvnFile>(QStringLiteral("/old"), false, QString(), QString(), quint64(0)));
        EXPECT_EQ(c.result, backEnd._LIST_PARSER(QStringLiteral("http://host:81/n/"), QString(), QString(),
                                                 QString::fromUtf8(c.reply), &provider));
        EXPECT_EQ(c.hrefs, hrefs(provider));
    }
}

TEST_F(WebDavFakeTest, ListingFailures)
{
    // A 207 whose parts failed still lists what it has; a malformed one fails.
    server.reply("PROPFIND", "/dav/bad/", multistatus("<D:multistatus xmlns:D='DAV:'><D:resp"), FakeServer::Match::Exact, 1);
    // The HTTP status was a good 207, but the cut body decides the result.
    EXPECT_EQ(-1, backEnd._LIST(url(QStringLiteral("/dav/bad/")), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());

    server.reply("PROPFIND", "/dav/gone/", FakeResponse::text(404, "no"), FakeServer::Match::Exact, 1);
    // An error status of the server is returned unchanged.
    EXPECT_EQ(404, backEnd._LIST(url(QStringLiteral("/dav/gone/")), login, password, nullptr));

    // Nothing listens on this port, so no HTTP status exists. A listing reports that as -2, while
    // _CREATE reports -1, and callers have to expect both.
    const QString refused = QStringLiteral("http://127.0.0.1:%1/dav/").arg(FakeServer::refusedPort());
    EXPECT_EQ(-2, backEnd._LIST(refused, login, password, nullptr));
    EXPECT_EQ(-1, backEnd._CREATE(refused + QStringLiteral("x/"), login, password));
}

TEST_F(WebDavFakeTest, SynchronousListingTimesOut)
{
    platform::ScaledClock clock(600); // 60 s -> 100 ms
    platform::ScopedClock scoped(clock);
    server.reply("PROPFIND", "/dav/slow/", FakeResponse::stalled());
    // The server never completes an answer, so this 408 comes from the client's own time limit.
    EXPECT_EQ(408, backEnd._LIST(url(QStringLiteral("/dav/slow/")), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());
}

TEST_F(WebDavFakeTest, ChangingRequestsCarryTheirHeaders)
{
    // The accepted status differs by operation: 201 is a success for creating but not for
    // deleting, so the reply is switched to 204 before the deletes.
    server.setCatchAll([](const FakeRequest&) { return FakeResponse::text(201, ""); });
    // "%3F" and "%23" are an escaped '?' and '#'. They have to arrive still escaped, because
    // decoded they would cut the path short.
    const QString folder = url(QStringLiteral("/dav/a%3Fb/"));
    const QString file = url(QStringLiteral("/dav/a%3Fb/c%23d.txt"));

    EXPECT_EQ(200, backEnd._CREATE(folder, login, password));
    FakeRequest request = server.lastRequest();
    EXPECT_EQ("MKCOL", request.method);
    EXPECT_EQ("/dav/a%3Fb/", request.target);
    EXPECT_TRUE(request.body.isEmpty());

    server.setCatchAll([](const FakeRequest&) { return FakeResponse::text(204, ""); });
    // The last argument chooses the depth: false for a folder with all its contents, true for a
    // single file.
    EXPECT_EQ(200, backEnd._DELETE(folder, login, password, false));
    EXPECT_EQ("infinity", server.lastRequest().header("Depth"));
    EXPECT_EQ(200, backEnd._DELETE(file, login, password, true));
    EXPECT_EQ("0", server.lastRequest().header("Depth"));

    EXPECT_EQ(200, backEnd._COPY(file, url(QStringLiteral("/dav/e.txt")), login, password));
    request = server.lastRequest();
    EXPECT_EQ("COPY", request.method);
    EXPECT_EQ("/dav/a%3Fb/c%23d.txt", request.target);
    EXPECT_EQ("0", request.header("Depth"));
    EXPECT_EQ("T", request.header("Overwrite"));
    // The destination goes out as the complete URL, just as it was passed in.
    EXPECT_EQ(url(QStringLiteral("/dav/e.txt")).toUtf8(), request.header("Destination"));

    // A MOVE carries no Depth (servers following RFC 4918 refuse "0" on it), of a
    // folder or of a file.
    EXPECT_EQ(200, backEnd._MOVE(folder, url(QStringLiteral("/dav/z/")), login, password));
    request = server.lastRequest();
    EXPECT_EQ("MOVE", request.method);
    EXPECT_FALSE(request.hasHeader("Depth"));
    EXPECT_EQ("T", request.header("Overwrite"));
    EXPECT_EQ(url(QStringLiteral("/dav/z/")).toUtf8(), request.header("Destination"));
    EXPECT_EQ(200, backEnd._MOVE(file, url(QStringLiteral("/dav/e.txt")), login, password));
    EXPECT_FALSE(server.lastRequest().hasHeader("Depth"));

    // Identical URLs: done, nothing sent.
    const int before = server.requestCount();
    // Sending this could make a server overwrite the resource with itself, so it is answered
    // locally and the request count must not change.
    EXPECT_EQ(200, backEnd._COPY(file, file, login, password));
    EXPECT_EQ(200, backEnd._MOVE(file, file, login, password));
    EXPECT_EQ(before, server.requestCount());
}

// Shows which statuses each operation turns into 200. With 201, for example, create and copy
// return 200, but remove hands back 201 unchanged. With 204 it is create that hands back the
// status.
TEST_F(WebDavFakeTest, SuccessStatusesPerOperation)
{
    struct Case {
        int status;
        // The copy column is used for _MOVE as well, since both follow the same rule. The 207 here
        // has an empty body, so there is no failed member to report.
        int create, remove, copy;
    };
    for (const Case c : {Case{200, 200, 200, 200}, Case{201, 200, 201, 200}, Case{204, 204, 200, 200},
                         Case{207, 207, 200, 200}, Case{405, 405, 405, 405}, Case{412, 412, 412, 412}}) {
        SCOPED_TRACE(c.status);
        // The handler holds its own copy of the status, so it does not depend on the loop
        // variable.
        server.setCatchAll([status = c.status](const FakeRequest&) { return FakeResponse::text(status, ""); });
        EXPECT_EQ(c.create, backEnd._CREATE(url(QStringLiteral("/dav/a/")), login, password));
        EXPECT_EQ(c.remove, backEnd._DELETE(url(QStringLiteral("/dav/a")), login, password, false));
        EXPECT_EQ(c.copy, backEnd._COPY(url(QStringLiteral("/dav/a")), url(QStringLiteral("/dav/b")), login, password));
        EXPECT_EQ(c.copy, backEnd._MOVE(url(QStringLiteral("/dav/a")), url(QStringLiteral("/dav/b")), login, password));
    }
}

TEST_F(WebDavFakeTest, AsynchronousListing)
{
    server.reply("PROPFIND", "/dav/f/", multistatus(kTwoResponses));
    RecordingCache cache;
    RecordingListCallback callback;
    // The 200 only says that the request was started. The outcome comes through the callback.
    ASSERT_EQ(200, backEnd._LIST_SEND(url(QStringLiteral("/dav/f/")), login, password, &cache, &callback));
    // Waiting this way keeps the event loop running, which a plain blocking wait would not do. The
    // entries are read only after the callback has come.
    ASSERT_TRUE(QTest::qWaitFor([&] { return callback.callCount() > 0; }, 60000));
    EXPECT_EQ(1, callback.successCount());
    EXPECT_EQ(2, backEnd.GetFileCount());
    EXPECT_EQ(std::vector<quint32>{0u}, cache.formats);

    server.reply("PROPFIND", "/dav/bad/", multistatus("<oops"));
    RecordingListCallback failing;
    // Sending succeeds here too. That the body is malformed shows later, as the callback's -1.
    ASSERT_EQ(200, backEnd._LIST_SEND(url(QStringLiteral("/dav/bad/")), login, password, nullptr, &failing));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing.callCount() > 0; }, 60000));
    EXPECT_EQ(std::vector<int>{-1}, failing.errorStatuses());
    EXPECT_EQ(0, backEnd.GetFileCount());
}

TEST_F(WebDavFakeTest, AsynchronousListingTimesOutOrIsAborted)
{
    platform::ScaledClock clock(600); // 60 s -> 100 ms
    platform::ScopedClock scoped(clock);
    server.reply("PROPFIND", "/dav/slow/", FakeResponse::stalled());

    RecordingListCallback timedOut;
    ASSERT_EQ(200, backEnd._LIST_SEND(url(QStringLiteral("/dav/slow/")), login, password, nullptr, &timedOut));
    ASSERT_TRUE(QTest::qWaitFor([&] { return timedOut.callCount() > 0; }, 60000));
    // The same 408 as for the synchronous listing, delivered as an error status.
    EXPECT_EQ(std::vector<int>{408}, timedOut.errorStatuses());

    RecordingListCallback aborted;
    ASSERT_EQ(200, backEnd._LIST_SEND(url(QStringLiteral("/dav/slow/")), login, password, nullptr, &aborted));
    EXPECT_EQ(200, backEnd._LIST_ABORT());
    // Waits three times the scaled time limit of 100 ms, so a callback that the abort failed to
    // suppress would have arrived by now, either from the time-out or from the abort itself.
    QTest::qWait(300);
    EXPECT_EQ(0, aborted.callCount());
}

// These operations are refused locally with 501. The request count at the end proves that none of
// them reached the server.
TEST_F(WebDavFakeTest, OperationsNotOffered)
{
    // Starts with values other than zero, so the zero sum below shows that the refused call
    // cleared all four.
    CTvnStorageInfo info{1, 2, 3, 4};
    EXPECT_EQ(501, backEnd._STORAGE_INFO(url(QStringLiteral("/dav/")), login, password, &info, false));
    EXPECT_EQ(0u, info.m_maxSize + info.m_usedSize + info.m_realSize + info.m_trashSize);
    // A null target is reported as -1, ahead of the 501.
    EXPECT_EQ(-1, backEnd._STORAGE_INFO(url(QStringLiteral("/dav/")), login, password, nullptr, false));
    int number = 3;
    EXPECT_EQ(501, backEnd._CONFIG_GET_HISTORY_NUM(url(QStringLiteral("/dav/")), number, login, password));
    // In contrast to the storage info, the caller's number is left as it was.
    EXPECT_EQ(3, number);
    EXPECT_EQ(0, backEnd.GetHistoryCount());
    EXPECT_EQ(501, backEnd._TICKET_LIST(url(QStringLiteral("/dav/")), login, password));
    EXPECT_EQ(501, backEnd._HISTORY_REWIND(nullptr, login, password));
    EXPECT_EQ(501, backEnd._TRASH_RESTORE(QStringLiteral("/x"), QStringLiteral("k"), login, password));
    EXPECT_EQ(501, backEnd._EVENT_LOG_LIST(QStringLiteral("t")));
    QDateTime time;
    EXPECT_EQ(501, backEnd._GET_FOLDER_MODIFYTIME(url(QStringLiteral("/dav/")), login, password, &time));
    EXPECT_EQ(0, server.requestCount());
}

// One response of a multistatus with the members a listing needs.
QByteArray davResponse(const QByteArray& href, bool folder = false)
{
    // The href is inserted as it stands, so it must already be escaped the way the test wants it
    // on the wire. That is what allows deliberately broken escapes below.
    return "<D:response><D:href>" + href + "</D:href><D:propstat><D:prop><D:resourcetype>"
        + (folder ? QByteArray("<D:collection/>") : QByteArray()) + "</D:resourcetype><D:getcontentlength>3</D:getcontentlength>"
        "<D:getlastmodified>Sat, 14 Dec 2024 04:03:00 GMT</D:getlastmodified></D:prop>"
        "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

QByteArray davMultistatus(const std::vector<QByteArray>& responses)
{
    // Adds the responses in the order given. Tests compare entry lists in order and depend on
    // that.
    QByteArray body = "<?xml version='1.0' encoding='utf-8'?><D:multistatus xmlns:D='DAV:'>";
    for (const QByteArray& response : responses)
        body += response;
    return body + "</D:multistatus>";
}

// A hostile reply for the folder /dav/f/: only the folder itself (once) and its
// direct children under faithful names may be listed.
std::vector<QByteArray> hostileResponses(quint16 port)
{
    // The port has to be passed in because an absolute href counts as the folder's own only if
    // scheme, host and port all match the listed address.
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(port);
    return {
        davResponse("/dav/f/", true),
        davResponse("/dav/f", true),           // the folder again, without '/'
        davResponse("/dav/%66/", true),        // ... and hex-encoded
        davResponse("/dav/", true),            // its parent
        davResponse("/dav/f/ok.txt"),
        davResponse(origin + "/dav/f/abs.txt"),
        davResponse("//127.0.0.1:" + QByteArray::number(port) + "/dav/f/samehost.txt"),
        davResponse("http://127.0.0.1:" + QByteArray::number(testsupport::FakeServer::refusedPort()) + "/dav/f/port.txt"),
        davResponse("http://evil.example/dav/f/host.txt"),
        davResponse("https://127.0.0.1:" + QByteArray::number(port) + "/dav/f/scheme.txt"),
        davResponse("file:///dav/f/file.txt"),
        davResponse("//evil.example/dav/f/schemerel.txt"),
        davResponse("/dav/f/../escape.txt"),
        davResponse("/dav/f/./dot.txt"),
        davResponse("/dav/f/%2e%2e"),
        davResponse("/dav/f/%2E"),
        davResponse("/dav/f/sub/deep.txt"),
        davResponse("/dav/other/x.txt"),
        davResponse("relative.txt"),
        davResponse("/dav/f/a%2Fb.txt"),
        davResponse("/dav/f/q.txt?x=1"),
        davResponse("/dav/f//empty.txt"),
        // Names that don't decode faithfully.
        davResponse("/dav/f/tab%09name.txt"),
        davResponse("/dav/f/nul%00.txt"),
        davResponse("/dav/f/lf%0A.txt"),
        davResponse("/dav/f/del%7F.txt"),
        davResponse("/dav/f/c1%C2%85.txt"),
        davResponse("/dav/f/bad%FF.txt"),
        davResponse("/dav/f/overlong%C0%AF.txt"),
        davResponse("/dav/f/broken%zz.txt"),
        davResponse("/dav/f/cut%4"),
        davResponse("/dav/f/dup.txt"),
        davResponse("/dav/f/dup%2etxt"),        // the same name again
        davResponse("/dav/f/%C3%A9t%C3%A9%20%E6%97%A5.txt"),
        davResponse("/dav/f/sub/", true),
    };
}

// In the order of the reply. The folder was sent in three spellings and "dup.txt" in two, and each
// appears once. The escaped UTF-8 name comes back decoded, and the subfolder is kept while the
// file inside it is not.
const std::vector<QString> kHostileKept{
    QStringLiteral("/dav/f/"),      QStringLiteral("/dav/f/ok.txt"),  QStringLiteral("/dav/f/abs.txt"),
    QStringLiteral("/dav/f/samehost.txt"), QStringLiteral("/dav/f/dup.txt"), QString::fromUtf8("/dav/f/été 日.txt"),
    QStringLiteral("/dav/f/sub/"),
};

} // namespace

namespace {

TEST_F(WebDavFakeTest, ListingsHoldOnlyTheFoldersOwnChildren)
{
    // The reply contains the server's real port, so it can only be built once the server is
    // running.
    const QByteArray reply = davMultistatus(hostileResponses(server.port()));
    server.reply("PROPFIND", "/dav/f/", multistatus(reply));
    const QString folder = url(QStringLiteral("/dav/f/"));

    // Synchronous, asynchronous and cached (the listing cache parses with the
    // listed address) alike.
    ASSERT_EQ(200, backEnd._LIST(folder, login, password, nullptr));
    EXPECT_EQ(kHostileKept, hrefs(backEnd));

    RecordingListCallback callback;
    ASSERT_EQ(200, backEnd._LIST_SEND(folder, login, password, nullptr, &callback));
    ASSERT_TRUE(QTest::qWaitFor([&] { return callback.callCount() > 0; }, 60000));
    EXPECT_EQ(1, callback.successCount());
    EXPECT_EQ(kHostileKept, hrefs(backEnd));

    // A provider apart from the back end, so a result left there by the listings above cannot pass
    // for the parser's.
    CTvnFileProvider cached;
    ASSERT_EQ(200, backEnd._LIST_PARSER(folder, QString(), QString(), QString::fromUtf8(reply), &cached));
    EXPECT_EQ(kHostileKept, hrefs(cached));

    // A folder named by another hex case or escape is the same folder.
    ASSERT_EQ(200, backEnd._LIST_PARSER(url(QStringLiteral("/dav/%66/")), QString(), QString(),
                                        QString::fromUtf8(reply), &cached));
    // "%66" is the letter 'f'. The provider was already filled by the previous call, so an equal
    // list also shows that the entries were replaced and not added to.
    EXPECT_EQ(kHostileKept, hrefs(cached));
}

// The address has no trailing slash, so the parent, a sibling and a path below the file are all
// dropped. "a%2Etxt" decodes to "a.txt" and thus names the same resource as the last response,
// which leaves one entry.
TEST_F(WebDavFakeTest, AResourceListedByItselfKeepsOnlyItsOwnEntry)
{
    server.reply("PROPFIND", "/dav/f/a.txt",
                 multistatus(davMultistatus({davResponse("/dav/f/"), davResponse("/dav/f/a.txt/b"),
                                             davResponse("/dav/f/b.txt"), davResponse("/dav/f/a%2Etxt"),
                                             davResponse("/dav/f/a.txt")})));
    ASSERT_EQ(200, backEnd._LIST(url(QStringLiteral("/dav/f/a.txt")), login, password, nullptr));
    EXPECT_EQ(std::vector<QString>{QStringLiteral("/dav/f/a.txt")}, hrefs(backEnd));
}

TEST_F(WebDavFakeTest, ReplyIsReadInTheCharsetItsContentTypeNames)
{
    // Latin-1 bytes of "é", named by the header only.
    const QByteArray body = "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'>" + davResponse("/dav/f/")
        + "<D:response><D:href>/dav/f/%C3%A9.txt</D:href><D:propstat><D:prop><D:resourcetype/>"
          "<D:getlastmodified>Sat, 14 Dec 2024 04:03:00 GMT \xE9</D:getlastmodified></D:prop></D:propstat></D:response>"
          "</D:multistatus>";
    // The lone byte E9 in the date is not valid UTF-8, so the document can only be read if the
    // header's charset is used.
    server.reply("PROPFIND", "/dav/f/", FakeResponse::text(207, body, "application/xml; charset=ISO-8859-1"));
    RecordingCache cache;
    ASSERT_EQ(200, backEnd._LIST(url(QStringLiteral("/dav/f/")), login, password, &cache));
    ASSERT_EQ(2, backEnd.GetFileCount());
    // Percent escapes in the href stand for UTF-8 bytes whatever the charset of the document:
    // "%C3%A9" is "é", not two Latin-1 characters. Index 0 is the folder.
    EXPECT_EQ(QString::fromUtf8("/dav/f/é.txt"), backEnd.GetFileAt(1)->getHref());
    // The cache keeps the decoded text; read again (as UTF-8) it lists the same.
    ASSERT_EQ(1u, cache.texts.size());
    CTvnFileProvider cached;
    ASSERT_EQ(200, backEnd._LIST_PARSER(url(QStringLiteral("/dav/f/")), QString(), QString(), cache.texts[0], &cached));
    EXPECT_EQ(hrefs(backEnd), hrefs(cached));

    // Bytes that are not of the named charset: not well-formed, nothing listed.
    server.reply("PROPFIND", "/dav/sj/",
                 FakeResponse::text(207, "<?xml version='1.0'?><D:multistatus xmlns:D='DAV:'><D:response><D:href>"
                                         "/dav/sj/\x81\x20</D:href></D:response></D:multistatus>",
                                    "application/xml; charset=Shift_JIS"));
    // The whole reply fails, instead of being listed with a replacement character in the name.
    EXPECT_EQ(-1, backEnd._LIST(url(QStringLiteral("/dav/sj/")), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());
}

TEST_F(WebDavFakeTest, AReplyMalformedAfterSomeEntriesListsNothing)
{
    // Removes the last five characters, so the closing tag ends as "</D:multist". Both entries are
    // complete by then, and a parser that handed them over as it went would leave them in the back
    // end.
    const QByteArray cut = davMultistatus({davResponse("/dav/f/", true), davResponse("/dav/f/a.txt")}).chopped(5);
    server.reply("PROPFIND", "/dav/f/", multistatus(cut));
    EXPECT_EQ(-1, backEnd._LIST(url(QStringLiteral("/dav/f/")), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());
}

TEST_F(WebDavFakeTest, MultiStatusRepliesToChangesAreRead)
{
    // Here the status stands directly in the response element, without a propstat, which is the
    // form used to report on a whole member.
    const auto member = [](const QByteArray& href, const QByteArray& status) {
        return "<D:response><D:href>" + href + "</D:href><D:status>HTTP/1.1 " + status + "</D:status></D:response>";
    };
    struct Case {
        const char* name;
        QByteArray body;
        int result;
    };
    // A 207 is a success only if no member failed. In "the first failure counts" the 204 is passed
    // over and 403 is returned, although 507 follows. An empty body counts as success here, while
    // for a listing it is an error. A status that cannot be read gives -1, so it is not mistaken
    // for success.
    const std::vector<Case> cases{
        {"a locked member", davMultistatus({member("/dav/a/x", "423 Locked")}), 423},
        {"the first failure counts",
         davMultistatus({member("/dav/a/ok", "204 No Content"), member("/dav/a/p", "403 Forbidden"),
                         member("/dav/a/q", "507 Insufficient Storage")}),
         403},
        {"a failing propstat",
         davMultistatus({"<D:response><D:href>/dav/a/y</D:href><D:propstat><D:prop/><D:status>HTTP/1.1 424 Failed "
                         "Dependency</D:status></D:propstat></D:response>"}),
         424},
        {"only successes", davMultistatus({member("/dav/a/x", "200 OK"), member("/dav/a/y", "204 No Content")}), 200},
        {"no members", davMultistatus({}), 200},
        {"empty body", "", 200},
        {"an unreadable status", davMultistatus({member("/dav/a/x", "what")}), -1},
        {"not XML", "<D:multistatus xmlns:D='DAV:'><D:resp", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.setCatchAll([&c](const FakeRequest&) { return multistatus(c.body); });
        // Deleting, copying and moving are held to the same reading of the body, hence one
        // expected result for all three.
        EXPECT_EQ(c.result, backEnd._DELETE(url(QStringLiteral("/dav/a/")), login, password, false));
        EXPECT_EQ(c.result, backEnd._COPY(url(QStringLiteral("/dav/a/")), url(QStringLiteral("/dav/b/")), login, password));
        EXPECT_EQ(c.result, backEnd._MOVE(url(QStringLiteral("/dav/a/")), url(QStringLiteral("/dav/b/")), login, password));
    }
}

// After a server's first Basic challenge, a listing sends the credentials at once:
// one request. A server that asks for another scheme never gets them unasked.
TEST_F(WebDavFakeTest, CredentialsGoWithTheFirstRequestWhereTheServerAskedForBasic)
{
    // Basic authentication sends login and password joined by a colon, in Base64.
    const QByteArray expected = "Basic " + QByteArray("tester:secret").toBase64();
    const auto challenge = [](const QByteArray& scheme) {
        FakeResponse refused = FakeResponse::text(401, "who?");
        refused.headers.emplace_back("WWW-Authenticate", scheme);
        return refused;
    };
    // Accepts exactly the expected header and challenges everything else, so a wrong password gets
    // the same 401 as a missing one.
    server.on("PROPFIND", "/dav/f/", [&](const FakeRequest& request) {
        return request.header("Authorization") == expected ? multistatus(kTwoResponses) : challenge("Basic realm=\"dav\"");
    });
    for (int listing = 0; listing < 3; ++listing) {
        SCOPED_TRACE(listing);
        server.clearRequests();
        ASSERT_EQ(200, backEnd._LIST(url(QStringLiteral("/dav/f/")), login, password, nullptr));
        EXPECT_EQ(2, backEnd.GetFileCount());
        // The first listing takes two requests, one without credentials that is challenged and one
        // that answers. After that the server is known to want Basic, and a single request is
        // enough.
        EXPECT_EQ(server.requestCount(), listing == 0 ? 2 : 1);
        EXPECT_EQ(server.lastRequest().header("Authorization"), expected);
    }
    // The asynchronous listing too.
    server.clearRequests();
    RecordingListCallback callback;
    ASSERT_EQ(200, backEnd._LIST_SEND(url(QStringLiteral("/dav/f/")), login, password, nullptr, &callback));
    ASSERT_TRUE(QTest::qWaitFor([&] { return callback.callCount() > 0; }, 60000));
    // One request means that the asynchronous path uses what the synchronous listings learned.
    EXPECT_EQ(server.requestCount(), 1);

    // A wrong password is still refused, in one request, and nothing is forgotten.
    server.clearRequests();
    EXPECT_EQ(401, backEnd._LIST(url(QStringLiteral("/dav/f/")), login, QStringLiteral("wrong"), nullptr));
    // The wrong password was sent at once, and after the refusal it was not tried a second time.
    EXPECT_EQ(server.requestCount(), 1);

    // The server now asks for Digest: the listing answers its challenge instead.
    server.clearRoutes();
    server.reply("PROPFIND", "/dav/f/", challenge("Digest realm=\"dav\", nonce=\"n1\", qop=\"auth\""));
    server.clearRequests();
    // This listing may still begin with Basic, since that was the last scheme known. It meets the
    // Digest challenge, and its requests are cleared without being checked. The rule applies from
    // the next listing on.
    EXPECT_EQ(401, backEnd._LIST(url(QStringLiteral("/dav/f/")), login, password, nullptr));
    server.clearRequests();
    EXPECT_EQ(401, backEnd._LIST(url(QStringLiteral("/dav/f/")), login, password, nullptr));
    // A lower bound only, because answering the Digest challenge may add requests.
    EXPECT_GE(server.requestCount(), 1);
    EXPECT_FALSE(server.requests().front().hasHeader("Authorization")) << "nothing sent unasked";
    // Later requests may carry an Authorization header, as long as it is not Basic.
    for (const FakeRequest& request : server.requests())
        EXPECT_FALSE(request.header("Authorization").startsWith("Basic"));
}

TEST_F(WebDavFakeTest, ListingRepliesAreBoundedByTheSetting)
{
    // Lowers the bound to 2000 bytes for this test.
    testsupport::ScopedEnvVar limit("VELMORA_LISTING_REPLY_LIMIT", QByteArray("2000"));
    // The design's time-outs: each case ends on its bound long before any of them
    // (were the bound not kept, the listing would hang until its time-out).

    const QByteArray small = davMultistatus({davResponse("/dav/f/", true)});
    // Guards the case below: a reply over the bound would be refused for its size and prove
    // nothing about small ones.
    ASSERT_LT(small.size(), 2000);
    server.reply("PROPFIND", "/dav/f/", multistatus(small));
    EXPECT_EQ(200, backEnd._LIST(url(QStringLiteral("/dav/f/")), login, password, nullptr));

    // Counted as the bytes arrive: the server sends more and then hangs.
    FakeResponse streamed = FakeResponse::pattern(100000, false);
    streamed.status = 207;
    // The stall comes after 5000 bytes, well past the bound of 2000, so the listing has enough to
    // decide on before the server goes silent.
    streamed.stallAfter = 5000;
    server.reply("PROPFIND", "/dav/big/", streamed);
    EXPECT_EQ(CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE, backEnd._LIST(url(QStringLiteral("/dav/big/")), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());

    // An announced length over the bound is refused before the body.
    FakeResponse announced = FakeResponse::text(207, "<x/>");
    // The real body is four bytes long, so counting what arrives could never reach the bound. Only
    // the announced length can.
    announced.headers = {{"Content-Type", "application/xml"}, {"Content-Length", "50000000"}};
    announced.stallAfter = 300;
    server.reply("PROPFIND", "/dav/announced/", announced);
    EXPECT_EQ(CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE, backEnd._LIST(url(QStringLiteral("/dav/announced/")), login, password, nullptr));

    RecordingListCallback callback;
    // The request is started normally, since its size is not known yet. The refusal arrives
    // through the callback, with the same code as above.
    ASSERT_EQ(200, backEnd._LIST_SEND(url(QStringLiteral("/dav/big/")), login, password, nullptr, &callback));
    ASSERT_TRUE(QTest::qWaitFor([&] { return callback.callCount() > 0; }, 60000));
    EXPECT_EQ(std::vector<int>{CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE}, callback.errorStatuses());
    EXPECT_EQ(0, backEnd.GetFileCount());
}

TEST_F(WebDavFakeTest, LargeListingsAreReadWhileTheyArrive)
{
    // Several megabytes: many pieces, and the reading runs behind the transfer.
    std::vector<QByteArray> responses{davResponse("/dav/big/", true)};
    // Together with the folder this makes 16001 entries. Entry number i sits at index i + 1, so
    // the last one, 15999, is at 16000.
    for (int i = 0; i < 16000; ++i)
        responses.push_back(davResponse("/dav/big/entry%20" + QByteArray::number(i) + ".txt"));
    const QByteArray reply = davMultistatus(responses);
    // Makes sure the reply stays big enough to arrive in many pieces, should the response helper
    // ever get shorter.
    ASSERT_GT(reply.size(), 4 * 1024 * 1024);
    server.reply("PROPFIND", "/dav/big/", multistatus(reply));
    ASSERT_EQ(200, backEnd._LIST(url(QStringLiteral("/dav/big/")), login, password, nullptr));
    ASSERT_EQ(16001, backEnd.GetFileCount());
    EXPECT_EQ(QStringLiteral("/dav/big/entry 15999.txt"), backEnd.GetFileAt(16000)->getHref());

    // The same with the listing cache: the text it gets is the whole reply.
    RecordingCache cache;
    ASSERT_EQ(200, backEnd._LIST(url(QStringLiteral("/dav/big/")), login, password, &cache));
    EXPECT_EQ(16001, backEnd.GetFileCount());
    ASSERT_EQ(1u, cache.texts.size());
    // The reply is plain ASCII, so the text turned back into UTF-8 must have the same length. A
    // piece lost or doubled on the way would change it.
    EXPECT_EQ(reply.size(), cache.texts[0].toUtf8().size());

    // Broken at the end: nothing of what came before is listed.
    server.reply("PROPFIND", "/dav/big/", multistatus(reply.left(reply.size() - 40) + "<D:oops"));
    // The damage lies in the last bytes, after thousands of entries have already been read, so
    // these must be held back or dropped when the end turns out to be bad.
    EXPECT_EQ(-1, backEnd._LIST(url(QStringLiteral("/dav/big/")), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());
}

// A listing is read on the thread that receives its reply: blocking or not, it
// starts no thread of its own, and an asynchronous one runs on a kept request
// thread (one is started only when none waits idle).
TEST_F(WebDavFakeTest, AListingStartsNoThreadOfItsOwn)
{
    std::vector<QByteArray> responses{davResponse("/dav/many/", true)};
    // 2000 files and the folder give the 2001 entries expected below.
    for (int i = 0; i < 2000; ++i)
        responses.push_back(davResponse("/dav/many/f" + QByteArray::number(i)));
    server.reply("PROPFIND", "/dav/many/", multistatus(davMultistatus(responses)));
    const QString listed = url(QStringLiteral("/dav/many/"));
    // Atomic because the hook may be called from threads other than the test's.
    std::atomic<int> started{0};
    platform::StoppableThread::setRegistrationHookForTesting([&] { ++started; });
    // Several rounds, so that both situations can occur: a request thread has to be started, or an
    // idle one is there to be used again.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const int before = started.load();
        // Taken before both listings, so the comparison at the end covers the blocking one and the
        // asynchronous one together.
        const int requestThreadsBefore = platform::HttpRequestThreads::threadsStarted();
        ASSERT_EQ(200, backEnd._LIST(listed, login, password, nullptr));
        EXPECT_EQ(2001, backEnd.GetFileCount());
        RecordingListCallback callback;
        ASSERT_EQ(200, backEnd._LIST_SEND(listed, login, password, nullptr, &callback));
        ASSERT_TRUE(QTest::qWaitFor([&] { return callback.callCount() > 0; }, 60000));
        EXPECT_EQ(1, callback.successCount());
        EXPECT_EQ(2001, backEnd.GetFileCount());
        // Each thread registered in this round has to be a request thread. If the round starts
        // one, both differences are 1, and if an idle one is reused, both are 0. A thread started
        // just for reading would raise the left side alone.
        EXPECT_EQ(started.load() - before, platform::HttpRequestThreads::threadsStarted() - requestThreadsBefore);
    }
    // The hook refers to the local counter, so it has to be removed before that goes out of scope.
    platform::StoppableThread::setRegistrationHookForTesting({});
}

} // namespace
