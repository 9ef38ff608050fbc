/*
 * Drives the server API back end over real local connections to a fake server and checks returned
 * numbers, the queries sent, the parsed file list and the fake's file tree. The fixture points the
 * back end at the fake through an environment variable, so that has to be set before the first
 * request. Canned replies laid over the fake's route stand in for failures it would not produce
 * itself. A listing can run blocking, or be sent and finish through a callback, and both fill the
 * same back end object that hrefs() reads.
 */
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFsTvnApi.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "support/FakeServer.h"
#include "support/RecordingListCallback.h"
#include "support/TestHelpers.h"
#include "support/fake/FakeServerApi.h"

#include <QDir>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

using testsupport::FakeFileTree;
using testsupport::FakeRequest;
using testsupport::FakeResponse;
using testsupport::FakeServer;
using testsupport::FakeServerApi;

namespace {

// Keeps what a listing hands over for caching. Both vectors grow together, so one index names a
// text and its format.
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

// The back end with its address split reachable from the tests.
class TestTvnApi : public CTvnFsTvnApi {
public:
    using CTvnFsTvnApi::ExtractNodeAndPath;
};

// Gives each test its own server with one node, N, holding two files and a folder. Names in the
// tree leave the node out: /a b.txt in the tree is listed as /N/a b.txt and addressed as
// N:/N/a%20b.txt.
class ServerApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        api.attach(server);
        // Read before setHost overwrites it, so that TearDown can put it back.
        m_savedHost = qgetenv("VELMORA_SERVER_API_HOST");
        // The back end member already exists at this point, and tests change the host again
        // halfway through, so the variable has to be read at the time of each request.
        setHost(QStringLiteral("127.0.0.1:%1").arg(server.port()));
        api.tree(QStringLiteral("N")).addFile(QStringLiteral("/a b.txt"), 12);
        // The characters + # and % have a meaning of their own in an address, so this name shows
        // any step that encodes or decodes wrongly.
        api.tree(QStringLiteral("N")).addFile(QStringLiteral("/p+q#1%.txt"), 7);
        api.tree(QStringLiteral("N")).addFolder(QStringLiteral("/sub"));
    }
    void TearDown() override
    {
        // qgetenv gives a null array for an unset variable and an empty one for a variable set to
        // nothing. Testing for null keeps the two apart, so an unset variable is removed again.
        if (m_savedHost.isNull())
            qunsetenv("VELMORA_SERVER_API_HOST");
        else
            qputenv("VELMORA_SERVER_API_HOST", m_savedHost);
    }
    static void setHost(const QString& host) { qputenv("VELMORA_SERVER_API_HOST", host.toUtf8()); }

    std::vector<QString> hrefs()
    {
        std::vector<QString> result;
        for (int i = 0; i < backEnd.GetFileCount(); ++i)
            result.push_back(backEnd.GetFileAt(i)->getHref());
        return result;
    }

    FakeServer server;
    FakeServerApi api;
    TestTvnApi backEnd;
    const QString login = QStringLiteral("tester");
    const QString password = QStringLiteral("secret");

private:
    QByteArray m_savedHost;
};

TEST_F(ServerApiTest, AddressesWithoutNodeOrPathFailWithoutARequest)
{
    // An address is a node, a colon and a path. These lack the colon, the node, the path, or
    // everything.
    for (const QString& address : {QStringLiteral("N"), QStringLiteral(":/x"), QStringLiteral("N:"), QString()}) {
        SCOPED_TRACE(address.toStdString());
        EXPECT_EQ(-1, backEnd._LIST(address, login, password, nullptr));
        EXPECT_EQ(-1, backEnd._LIST_SEND(address, login, password, nullptr, nullptr));
        EXPECT_EQ(-1, backEnd._CREATE(address, login, password));
        EXPECT_EQ(-1, backEnd._DELETE(address, login, password, false));
        EXPECT_EQ(-1, backEnd._COPY(address, QStringLiteral("N:/N/y"), login, password));
        // The bad address is the source in the copy and the target in the move, so both places are
        // checked.
        EXPECT_EQ(-1, backEnd._MOVE(QStringLiteral("N:/N/y"), address, login, password));
    }
    EXPECT_EQ(0, server.requestCount());

    QString node, path;
    // The split is at the first colon; later ones belong to the path.
    EXPECT_TRUE(TestTvnApi::ExtractNodeAndPath(QStringLiteral("N:/N/a:b"), node, path));
    EXPECT_EQ(QStringLiteral("N"), node);
    EXPECT_EQ(QStringLiteral("/N/a:b"), path);
}

TEST_F(ServerApiTest, CopyAndMoveStayInsideOneNodeAndNeedTwoPaths)
{
    // Three refusals: another node, a target equal to its source, and a node name that differs
    // only in case, which counts as another node.
    EXPECT_EQ(-1, backEnd._COPY(QStringLiteral("N:/N/a%20b.txt"), QStringLiteral("M:/M/a%20b.txt"), login, password));
    EXPECT_EQ(-1, backEnd._MOVE(QStringLiteral("N:/N/a%20b.txt"), QStringLiteral("N:/N/a%20b.txt"), login, password));
    EXPECT_EQ(-1, backEnd._COPY(QStringLiteral("N:/N/a"), QStringLiteral("n:/N/b"), login, password));
    EXPECT_EQ(0, server.requestCount());
}

TEST_F(ServerApiTest, ListsAFolderWithBasicCredentialsAndHandsTheReplyToTheCache)
{
    RecordingCache cache;
    ASSERT_EQ(200, backEnd._LIST(QStringLiteral("N:/N/"), login, password, &cache));

    const FakeRequest request = server.lastRequest();
    EXPECT_EQ("GET", request.method);
    EXPECT_EQ("/N/do", request.path);
    // The node prefix N: is gone and the slashes of the path are sent as they are.
    EXPECT_EQ("action=vq.file.getList&path=/N/", request.query);
    EXPECT_EQ("Basic " + QByteArray("tester:secret").toBase64(), request.header("Authorization"));
    EXPECT_EQ(1, request.headerCount("Authorization"));
    EXPECT_EQ("close", request.header("Connection"));
    EXPECT_EQ("no-cache", request.header("Cache-Control"));

    // Names come back decoded with the node in front. The listed folder itself is added as the
    // last entry, so three children give four entries and the folder has index 3.
    EXPECT_EQ((std::vector<QString>{QStringLiteral("/N/a b.txt"), QStringLiteral("/N/p+q#1%.txt"),
                                    QStringLiteral("/N/sub/"), QStringLiteral("/N/")}),
              hrefs());
    EXPECT_EQ(12u, backEnd.GetFileAt(0)->getContentLen());
    EXPECT_FALSE(backEnd.GetFileAt(0)->getIsDirectory());
    ASSERT_NE(nullptr, backEnd.GetFileAt(0)->getModifyTime());
    EXPECT_TRUE(backEnd.GetFileAt(2)->getIsDirectory());
    EXPECT_TRUE(backEnd.GetFileAt(3)->getIsDirectory());
    ASSERT_EQ(1u, cache.texts.size());
    EXPECT_EQ(1u, cache.formats[0]);
    // The cache gets the server's text and not the parsed list, so it can be parsed again later.
    EXPECT_TRUE(cache.texts[0].contains(QStringLiteral("\"response\"")));
}

// A server status is returned as it is, an unreadable reply gives -1, and a listing that cannot
// connect gives -2. The canned replies here are good for one request each, after which the fake
// answers again; that is how the wrong password gets a true 401.
TEST_F(ServerApiTest, ListingFailures)
{
    // Status of the server.
    server.reply("GET", "/N/do", FakeResponse::text(500, "x"), FakeServer::Match::Exact, 1);
    EXPECT_EQ(500, backEnd._LIST(QStringLiteral("N:/N/"), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());
    // Wrong password.
    EXPECT_EQ(401, backEnd._LIST(QStringLiteral("N:/N/"), login, QStringLiteral("wrong"), nullptr));
    // Not JSON: the provider stays empty.
    server.reply("GET", "/N/do", FakeResponse::json("{\"response\":"), FakeServer::Match::Exact, 1);
    EXPECT_EQ(-1, backEnd._LIST(QStringLiteral("N:/N/"), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());
    // 207 is read like 200.
    server.reply("GET", "/N/do", FakeResponse::json(R"({"response":{"items":[]}})", 207), FakeServer::Match::Exact, 1);
    EXPECT_EQ(200, backEnd._LIST(QStringLiteral("N:/N/x/"), login, password, nullptr));
    // An empty folder still lists itself.
    EXPECT_EQ((std::vector<QString>{QStringLiteral("/N/x/")}), hrefs());
    // Nothing listening: a network failure.
    setHost(QStringLiteral("127.0.0.1:%1").arg(FakeServer::refusedPort()));
    // Only the listing tells a network failure apart. Creating a folder reports the same failure
    // as -1.
    EXPECT_EQ(-2, backEnd._LIST(QStringLiteral("N:/N/"), login, password, nullptr));
    EXPECT_EQ(-1, backEnd._CREATE(QStringLiteral("N:/N/new"), login, password));
}

TEST_F(ServerApiTest, SynchronousListingTimesOut)
{
    // Declared before the scope that installs it, so it is destroyed after that scope has ended.
    platform::ScaledClock clock(600); // 60 s -> 100 ms
    platform::ScopedClock scoped(clock);
    server.reply("GET", "/N/do", FakeResponse::stalled());
    EXPECT_EQ(408, backEnd._LIST(QStringLiteral("N:/N/"), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());
}

TEST_F(ServerApiTest, ParserReadsOnlyWellFormedItems)
{
    struct Case {
        const char* reply;
        int result;
        std::vector<QString> hrefs;
    };
    // Only text that is not JSON gives -1; JSON of an unexpected shape gives 200. The folder's own
    // entry is added once response has an items member, even if that is just a string, and is left
    // out when the member is missing. The date has to be present, but "x" is accepted.
    const std::vector<Case> cases{
        {R"({"response":{"items":[]}})", 200, {QStringLiteral("/N/d/")}},
        {R"({"response":{}})", 200, {}},
        {R"({"other":1})", 200, {}},
        {R"([1,2])", 200, {}},
        {R"({"response":{"items":"x"}})", 200, {QStringLiteral("/N/d/")}},
        {"not json", -1, {}},
        {"", -1, {}},
        // Items without size or datetime, or with members of other types, are left out.
        {R"({"response":{"items":[
            {"href":"/d/a","prop":{"contenttype":"text/plain","datetime":"2024/12/14 13:03:00"}},
            {"href":"/d/b","prop":{"size":"1","contenttype":"text/plain"}},
            {"href":"/d/c","prop":{"size":5,"contenttype":"text/plain","datetime":"2024/12/14 13:03:00"}},
            {"href":7,"prop":{"size":"1","contenttype":"text/plain","datetime":"2024/12/14 13:03:00"}},
            "junk",
            {"href":"/d/e","prop":"junk"},
            {"href":"/d/f","prop":{"size":"9x","contenttype":"HTTPD/UNIX-DIRECTORY","datetime":"2024/12/14 13:03:00"}}
         ]}})",
         200,
         {QStringLiteral("/N/d/f"), QStringLiteral("/N/d/")}},
        // Items given as an object are read in member-name order.
        {R"({"response":{"items":{"k2":{"href":"/d/z","prop":{"size":"1","contenttype":"text/plain","datetime":"x"}},
                                  "k1":{"href":"/d/y","prop":{"size":"1","contenttype":"httpd/unix-directory","datetime":"x"}}}}})",
         200,
         {QStringLiteral("/N/d/y/"), QStringLiteral("/N/d/z"), QStringLiteral("/N/d/")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        CTvnFileProvider provider;
        // An old entry is put in first. It is expected nowhere, so the parser has to empty the
        // provider even when it fails.
        provider.AddFile(std::make_unique<CTvnFile>(QStringLiteral("/old"), false, QString(), QString(), quint64(0)));
        EXPECT_EQ(c.result, backEnd._LIST_PARSER(QString(), QStringLiteral("N"), QStringLiteral("/N/d/"),
                                                 QString::fromUtf8(c.reply), &provider));
        std::vector<QString> got;
        for (int i = 0; i < provider.GetFileCount(); ++i)
            got.push_back(provider.GetFileAt(i)->getHref());
        EXPECT_EQ(c.hrefs, got);
    }
    // The case-different folder type is a file; digits up to the first non-digit.
    CTvnFileProvider provider;
    backEnd._LIST_PARSER(QString(), QStringLiteral("N"), QStringLiteral("/N/"),
                         QStringLiteral(R"({"response":{"items":[{"href":"/f","prop":{"size":"9x","contenttype":"HTTPD/UNIX-DIRECTORY","datetime":"2024/12/14 13:03:00"}}]}})"),
                         &provider);
    // The file and the listed folder itself.
    ASSERT_EQ(2, provider.GetFileCount());
    EXPECT_FALSE(provider.GetFileAt(0)->getIsDirectory());
    EXPECT_EQ(9u, provider.GetFileAt(0)->getContentLen());
    // The text is valid JSON, so the -1 comes from the missing provider.
    EXPECT_EQ(-1, backEnd._LIST_PARSER(QString(), QStringLiteral("N"), QStringLiteral("/N/"), QStringLiteral("{}"), nullptr));
}

// The steps build on one another: the copy and the move fill /sub, the delete then removes it with
// its contents, and the second delete finds nothing. Changing their order changes the expected
// numbers.
TEST_F(ServerApiTest, FolderOperationsChangeTheNodesTree)
{
    FakeFileTree& tree = api.tree(QStringLiteral("N"));
    EXPECT_EQ(200, backEnd._CREATE(QStringLiteral("N:/N/new%20folder"), login, password));
    EXPECT_TRUE(tree.isFolder(QStringLiteral("/new folder")));
    // The encoding of the address is passed on, neither undone nor applied twice; %2520 would be a
    // double one.
    EXPECT_EQ("action=vq.file.mkdir&path=/N/new%20folder", server.lastRequest().query);
    // The folder exists by now, and the server's refusal is returned unchanged.
    EXPECT_EQ(405, backEnd._CREATE(QStringLiteral("N:/N/new%20folder"), login, password));

    EXPECT_EQ(200, backEnd._COPY(QStringLiteral("N:/N/a%20b.txt"), QStringLiteral("N:/N/sub/a%20b.txt"), login, password));
    EXPECT_EQ("action=vq.file.copy&src=/N/a%20b.txt&dest=/N/sub/a%20b.txt", server.lastRequest().query);
    EXPECT_TRUE(tree.exists(QStringLiteral("/a b.txt")));
    EXPECT_TRUE(tree.exists(QStringLiteral("/sub/a b.txt")));

    // The encoded name stands for /p+q#1%.txt. It is found only if each escape arrives whole and
    // is decoded once.
    EXPECT_EQ(200, backEnd._MOVE(QStringLiteral("N:/N/p%2Bq%231%25.txt"), QStringLiteral("N:/N/sub/r.txt"), login, password));
    EXPECT_FALSE(tree.exists(QStringLiteral("/p+q#1%.txt")));
    EXPECT_TRUE(tree.exists(QStringLiteral("/sub/r.txt")));

    EXPECT_EQ(200, backEnd._DELETE(QStringLiteral("N:/N/sub/"), login, password, true)); // the fake answers 204
    EXPECT_FALSE(tree.exists(QStringLiteral("/sub/r.txt")));
    EXPECT_EQ(404, backEnd._DELETE(QStringLiteral("N:/N/sub/"), login, password, false));
    EXPECT_EQ(404, backEnd._COPY(QStringLiteral("N:/N/gone"), QStringLiteral("N:/N/x"), login, password));
    EXPECT_EQ(401, backEnd._CREATE(QStringLiteral("N:/N/other"), login, QStringLiteral("wrong")));
}

// Each operation has its own list of good statuses, and those are all reported as 200. Creating
// accepts 200 and 201, deleting 200, 204 and 207, copying and moving all four. Any other status
// here comes back as it is, so a delete answered with 201 returns 201.
TEST_F(ServerApiTest, SuccessStatusesPerOperation)
{
    struct Case {
        int status;
        int create, remove, copy;
    };
    for (const Case c : {Case{200, 200, 200, 200}, Case{201, 200, 201, 200}, Case{204, 204, 200, 200},
                         Case{207, 207, 200, 200}, Case{403, 403, 403, 403}}) {
        SCOPED_TRACE(c.status);
        // Given without a count, so it serves all four calls of this pass.
        server.reply("GET", "/N/do", FakeResponse::text(c.status, ""));
        EXPECT_EQ(c.create, backEnd._CREATE(QStringLiteral("N:/N/a"), login, password));
        EXPECT_EQ(c.remove, backEnd._DELETE(QStringLiteral("N:/N/a"), login, password, false));
        EXPECT_EQ(c.copy, backEnd._COPY(QStringLiteral("N:/N/a"), QStringLiteral("N:/N/b"), login, password));
        EXPECT_EQ(c.copy, backEnd._MOVE(QStringLiteral("N:/N/a"), QStringLiteral("N:/N/b"), login, password));
        server.clearRoutes();
        // clearRoutes also dropped the fake's own route, so it is attached again before the next
        // pass.
        api.attach(server);
    }
}

TEST_F(ServerApiTest, AsynchronousListingCompletesOnTheSendingThread)
{
    RecordingCache cache;
    RecordingListCallback callback;
    // 200 means only that the request was started. The outcome comes later through the callback,
    // so the list must not be read before that.
    ASSERT_EQ(200, backEnd._LIST_SEND(QStringLiteral("N:/N/"), login, password, &cache, &callback));
    // qWaitFor processes events while it waits. A plain sleep would block the thread on which the
    // listing has to finish.
    ASSERT_TRUE(QTest::qWaitFor([&] { return callback.callCount() > 0; }, 60000));
    EXPECT_EQ(1, callback.successCount());
    EXPECT_EQ(4, backEnd.GetFileCount());
    ASSERT_EQ(1u, cache.formats.size());
    EXPECT_EQ(1u, cache.formats[0]);

    // A network failure reaches the callback with its number.
    setHost(QStringLiteral("127.0.0.1:%1").arg(FakeServer::refusedPort()));
    RecordingListCallback failing;
    // Starting succeeds even though nothing listens at the port. The failure arrives as 12029 in
    // the callback, where the blocking listing returns -2.
    ASSERT_EQ(200, backEnd._LIST_SEND(QStringLiteral("N:/N/"), login, password, nullptr, &failing));
    ASSERT_TRUE(QTest::qWaitFor([&] { return failing.callCount() > 0; }, 60000));
    EXPECT_EQ(std::vector<int>{12029}, failing.errorStatuses());
    EXPECT_EQ(0, backEnd.GetFileCount());
}

TEST_F(ServerApiTest, CredentialsStayOutOfTheLog)
{
    // Passwords unlike any other text in the log, so that a search for them cannot hit by chance.
    api.setCredentials(login, QStringLiteral("Pa55wordX"));
    // The log is reset before and after, so neither an earlier setup nor this one carries over to
    // another test.
    CFWLog::ResetForTesting();
    CFWLog::Initialize(QStringLiteral("ServerApiLog.txt"), CFWLog::DEBUG);
    EXPECT_EQ(200, backEnd._LIST(QStringLiteral("N:/N/"), login, QStringLiteral("Pa55wordX"), nullptr));
    EXPECT_EQ(401, backEnd._CREATE(QStringLiteral("N:/N/z"), login, QStringLiteral("Wr0ngPass")));
    // Closed before the files are read below.
    CFWLog::Uninitialize();
    CFWLog::ResetForTesting();

    QString all;
    // The pattern takes in each file whose name starts this way, should the log be spread over
    // several.
    for (const QFileInfo& f : QDir(platform::Paths::dataDir()).entryInfoList({QStringLiteral("ServerApiLog*")}, QDir::Files)) {
        QFile file(f.absoluteFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        all += QString::fromUtf8(file.readAll());
    }
    // Proves that the log was written and read. Without this the three checks below would also
    // pass on empty text.
    EXPECT_TRUE(all.contains(QStringLiteral("CTvnFsTvnApi::_CREATE(): IServerXMLHTTPRequest2Ptr::send() failed with status: \"401\"")));
    EXPECT_FALSE(all.contains(QStringLiteral("Pa55wordX")));
    EXPECT_FALSE(all.contains(QStringLiteral("Wr0ngPass")));
    // The Authorization header carries name and password in this form, so a logged header would
    // give them away without showing the plain password.
    EXPECT_FALSE(all.contains(QString::fromLatin1(QByteArray("tester:Pa55wordX").toBase64())));
}

// Operations this back end does not offer return 501 without a request. Output arguments differ:
// the storage numbers are set to zero, while the history number and the token keep what the caller
// put in.
TEST_F(ServerApiTest, OperationsNotOffered)
{
    CTvnStorageInfo info{1, 2, 3, 4};
    EXPECT_EQ(501, backEnd._STORAGE_INFO(QStringLiteral("N:/N/"), login, password, &info, true));
    EXPECT_EQ(0u, info.m_maxSize + info.m_usedSize + info.m_realSize + info.m_trashSize);
    // A missing output argument is noticed first and gives -1, not 501.
    EXPECT_EQ(-1, backEnd._STORAGE_INFO(QStringLiteral("N:/N/"), login, password, nullptr, false));
    int number = 7;
    EXPECT_EQ(501, backEnd._CONFIG_GET_HISTORY_NUM(QStringLiteral("N:/N/"), number, login, password));
    EXPECT_EQ(7, number);
    EXPECT_EQ(501, backEnd._TICKET_LIST(QStringLiteral("N:/N/"), login, password));
    EXPECT_EQ(501, backEnd._HISTORY_LIST(QStringLiteral("N:/N/"), login, password));
    EXPECT_EQ(501, backEnd._CONFIG_PLAN_LIST(login, password));
    EXPECT_EQ(501, backEnd._EVENT_LOG_LIST(QStringLiteral("t")));
    EXPECT_EQ(501, backEnd._EVENT_LOG_LIST(QString(), login, password, QStringLiteral("t")));
    EXPECT_EQ(501, backEnd._TICKET_CREATE(nullptr, login, password));
    EXPECT_EQ(501, backEnd._TRASH_LIST(login, password));
    EXPECT_EQ(501, backEnd._CONFIG_SET_NEW_PLAN(QStringLiteral("p"), login, password));
    QDateTime time;
    EXPECT_EQ(501, backEnd._GET_FOLDER_MODIFYTIME(QStringLiteral("N:/N/"), login, password, &time));
    QString token = QStringLiteral("keep");
    EXPECT_EQ(501, backEnd._GET_TOKEN(QStringLiteral("c"), QString(), token, 260));
    EXPECT_EQ(QStringLiteral("keep"), token);
    EXPECT_EQ(0, server.requestCount());
}

TEST_F(ServerApiTest, ListingsHoldOnlyTheFoldersOwnChildren)
{
    // Joins the href in without escaping, so a JSON escape written in the list below reaches the
    // parser as one.
    const auto item = [](const char* href) {
        return QByteArray(R"({"href":")") + href
            + R"(","prop":{"size":"1","contenttype":"text/plain","datetime":"2024/12/14 13:03:00"}})";
    };
    QByteArray items;
    // Names are judged after decoding. /d/%2e%2e is a parent step, /d/a%2Fb holds a slash, and
    // /d/dup%2Etxt is dup.txt again, of which the first is kept. The NUL is written as a JSON
    // escape because a real one would end the C string.
    for (const char* href : {"/d/ok.txt", "/d/", "/d", "/", "/d/../x.txt", "/d/sub/deep.txt", "/other/y.txt",
                             "d/relative.txt", "/d/%2e%2e", "/d/tab%09.txt", "/d/nul\\u0000.txt", "/d/bad%FF.txt",
                             "/d/a%2Fb", "/d/dup.txt", "/d/dup%2Etxt", "/d/%E6%97%A5.txt"})
        items += (items.isEmpty() ? "" : ",") + item(href);
    const QByteArray reply = R"({"response":{"items":[)" + items + "]}}";
    server.reply("GET", "/N/do", FakeResponse::json(reply));
    ASSERT_EQ(200, backEnd._LIST(QStringLiteral("N:/N/d/"), login, password, nullptr));
    // Three of the sixteen entries remain, followed by the folder itself. The server's own /d/ and
    // /d entries are dropped, so the folder appears once.
    const std::vector<QString> kept{QStringLiteral("/N/d/ok.txt"), QStringLiteral("/N/d/dup.txt"),
                                    QString::fromUtf8("/N/d/日.txt"), QStringLiteral("/N/d/")};
    EXPECT_EQ(kept, hrefs());

    // The same text goes straight to the parser, as it would from a cache, and has to give the
    // same list as the listing over the network.
    CTvnFileProvider cached;
    ASSERT_EQ(200, backEnd._LIST_PARSER(QString(), QStringLiteral("N"), QStringLiteral("/N/d/"),
                                        QString::fromUtf8(reply), &cached));
    ASSERT_EQ(int(kept.size()), cached.GetFileCount());
    for (int i = 0; i < cached.GetFileCount(); ++i)
        EXPECT_EQ(kept[std::size_t(i)], cached.GetFileAt(i)->getHref());
}

TEST_F(ServerApiTest, ListingRepliesAreBoundedByTheSetting)
{
    // The setting also takes a unit: 1KiB is 1024 bytes. The fixture's ordinary listing still
    // fits.
    testsupport::ScopedEnvVar limit("VELMORA_LISTING_REPLY_LIMIT", QByteArray("1KiB"));
    // The design's time-outs: each case ends on its bound long before any of them
    // (were the bound not kept, the listing would hang until its time-out).
    ASSERT_EQ(200, backEnd._LIST(QStringLiteral("N:/N/"), login, password, nullptr));
    FakeResponse big = FakeResponse::pattern(100000, false);
    // 4000 bytes arrive, nearly four times the limit, and then nothing more.
    big.stallAfter = 4000;
    server.reply("GET", "/N/do", big);
    EXPECT_EQ(CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE, backEnd._LIST(QStringLiteral("N:/N/"), login, password, nullptr));
    EXPECT_EQ(0, backEnd.GetFileCount());
    RecordingListCallback callback;
    ASSERT_EQ(200, backEnd._LIST_SEND(QStringLiteral("N:/N/"), login, password, nullptr, &callback));
    ASSERT_TRUE(QTest::qWaitFor([&] { return callback.callCount() > 0; }, 60000));
    // The same number as from the blocking call, but through the callback, since the send itself
    // had already returned 200.
    EXPECT_EQ(std::vector<int>{CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE}, callback.errorStatuses());
}

} // namespace
