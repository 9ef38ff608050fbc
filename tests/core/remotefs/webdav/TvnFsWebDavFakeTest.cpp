// The WebDAV back end against the fake service: the wire form of each request and
// the replies a real server rarely gives.
#include "core/remotefs/TvnFsWebDav.h"
#include "platform/Clock.h"
#include "support/FakeServer.h"
#include "support/RecordingListCallback.h"

#include <QTest>
#include <gtest/gtest.h>

#include <vector>

using testsupport::FakeRequest;
using testsupport::FakeResponse;
using testsupport::FakeServer;

namespace {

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

FakeResponse multistatus(const QByteArray& body, int status = 207)
{
    return FakeResponse::text(status, body, "application/xml; charset=utf-8");
}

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
    void SetUp() override { ASSERT_TRUE(server.isListening()); }

    QString url(const QString& path) const { return server.origin() + path; }
    std::vector<QString> hrefs(CTvnFileProvider& provider) const
    {
        std::vector<QString> result;
        for (int i = 0; i < provider.GetFileCount(); ++i)
            result.push_back(provider.GetFileAt(i)->getHref());
        return result;
    }

    FakeServer server;
    CTvnFsWebDav backEnd;
    const QString login = QStringLiteral("tester");
    const QString password = QStringLiteral("secret");
};

TEST_F(WebDavFakeTest, PropfindCarriesItsBodyAndDepthByTrailingSlash)
{
    server.reply("PROPFIND", "/dav/f/", multistatus(kTwoResponses));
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
    EXPECT_EQ((std::vector<QString>{QStringLiteral("/dav/f/"), QStringLiteral("/dav/f/a b+c.txt")}), hrefs(backEnd));
    EXPECT_TRUE(backEnd.GetFileAt(0)->getIsDirectory());
    EXPECT_EQ(0u, backEnd.GetFileAt(0)->getContentLen());
    EXPECT_FALSE(backEnd.GetFileAt(1)->getIsDirectory());
    EXPECT_EQ(12u, backEnd.GetFileAt(1)->getContentLen());
    ASSERT_EQ(1u, cache.formats.size());
    EXPECT_EQ(0u, cache.formats[0]);
    EXPECT_EQ(QString::fromUtf8(kTwoResponses), cache.texts[0]);

    ASSERT_EQ(200, backEnd._LIST(url(QStringLiteral("/dav/f/a%20b%2Bc.txt")), login, password, nullptr));
    EXPECT_EQ("0", server.lastRequest().header("Depth"));
}

TEST_F(WebDavFakeTest, ParserTable)
{
    struct Case {
        const char* name;
        QByteArray reply;
        int result;
        std::vector<QString> hrefs;
    };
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
    EXPECT_EQ(-1, backEnd._LIST(url(QStringLiteral("/dav/bad/")), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());

    server.reply("PROPFIND", "/dav/gone/", FakeResponse::text(404, "no"), FakeServer::Match::Exact, 1);
    EXPECT_EQ(404, backEnd._LIST(url(QStringLiteral("/dav/gone/")), login, password, nullptr));

    const QString refused = QStringLiteral("http://127.0.0.1:%1/dav/").arg(FakeServer::refusedPort());
    EXPECT_EQ(-2, backEnd._LIST(refused, login, password, nullptr));
    EXPECT_EQ(-1, backEnd._CREATE(refused + QStringLiteral("x/"), login, password));
}

TEST_F(WebDavFakeTest, SynchronousListingTimesOut)
{
    platform::ScaledClock clock(600); // 60 s -> 100 ms
    platform::ScopedClock scoped(clock);
    server.reply("PROPFIND", "/dav/slow/", FakeResponse::stalled());
    EXPECT_EQ(408, backEnd._LIST(url(QStringLiteral("/dav/slow/")), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());
}

TEST_F(WebDavFakeTest, ChangingRequestsCarryTheirHeaders)
{
    server.setCatchAll([](const FakeRequest&) { return FakeResponse::text(201, ""); });
    const QString folder = url(QStringLiteral("/dav/a%3Fb/"));
    const QString file = url(QStringLiteral("/dav/a%3Fb/c%23d.txt"));

    EXPECT_EQ(200, backEnd._CREATE(folder, login, password));
    FakeRequest request = server.lastRequest();
    EXPECT_EQ("MKCOL", request.method);
    EXPECT_EQ("/dav/a%3Fb/", request.target);
    EXPECT_TRUE(request.body.isEmpty());

    server.setCatchAll([](const FakeRequest&) { return FakeResponse::text(204, ""); });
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
    EXPECT_EQ(200, backEnd._COPY(file, file, login, password));
    EXPECT_EQ(200, backEnd._MOVE(file, file, login, password));
    EXPECT_EQ(before, server.requestCount());
}

TEST_F(WebDavFakeTest, SuccessStatusesPerOperation)
{
    struct Case {
        int status;
        int create, remove, copy;
    };
    for (const Case c : {Case{200, 200, 200, 200}, Case{201, 200, 201, 200}, Case{204, 204, 200, 200},
                         Case{207, 207, 200, 200}, Case{405, 405, 405, 405}, Case{412, 412, 412, 412}}) {
        SCOPED_TRACE(c.status);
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
    ASSERT_EQ(200, backEnd._LIST_SEND(url(QStringLiteral("/dav/f/")), login, password, &cache, &callback));
    ASSERT_TRUE(QTest::qWaitFor([&] { return callback.callCount() > 0; }, 10000));
    EXPECT_EQ(1, callback.successCount());
    EXPECT_EQ(2, backEnd.GetFileCount());
    EXPECT_EQ(std::vector<quint32>{0u}, cache.formats);

    server.reply("PROPFIND", "/dav/bad/", multistatus("<oops"));
    RecordingListCallback failing;
    ASSERT_EQ(200, backEnd._LIST_SEND(url(QStringLiteral("/dav/bad/")), login, password, nullptr, &failing));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing.callCount() > 0; }, 10000));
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
    ASSERT_TRUE(QTest::qWaitFor([&] { return timedOut.callCount() > 0; }, 10000));
    EXPECT_EQ(std::vector<int>{408}, timedOut.errorStatuses());

    RecordingListCallback aborted;
    ASSERT_EQ(200, backEnd._LIST_SEND(url(QStringLiteral("/dav/slow/")), login, password, nullptr, &aborted));
    EXPECT_EQ(200, backEnd._LIST_ABORT());
    QTest::qWait(300);
    EXPECT_EQ(0, aborted.callCount());
}

TEST_F(WebDavFakeTest, OperationsNotOffered)
{
    CTvnStorageInfo info{1, 2, 3, 4};
    EXPECT_EQ(501, backEnd._STORAGE_INFO(url(QStringLiteral("/dav/")), login, password, &info, false));
    EXPECT_EQ(0u, info.m_maxSize + info.m_usedSize + info.m_realSize + info.m_trashSize);
    EXPECT_EQ(-1, backEnd._STORAGE_INFO(url(QStringLiteral("/dav/")), login, password, nullptr, false));
    int number = 3;
    EXPECT_EQ(501, backEnd._CONFIG_GET_HISTORY_NUM(url(QStringLiteral("/dav/")), number, login, password));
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

} // namespace
