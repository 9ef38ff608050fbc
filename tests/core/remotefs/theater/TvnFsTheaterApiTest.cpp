/*
 * Runs the theater back end's file operations against a local TLS server whose fakes issue access
 * tokens and keep a file tree in memory. The fixture points the back end at that server through an
 * environment variable, registers one ticket and clears the cached token, so a test's first
 * operation has to fetch one. Tests then judge an operation by its return code, by the requests
 * the server counted and by the resulting tree or listing. Much depends on the count of token
 * requests, which tells reuse, renewal and forgetting apart. Some tests replace the server's
 * reply, the transport or the trust anchors to reach failures the fakes don't produce by
 * themselves.
 */
#include "core/foundation/FWLog.h"
#include "core/foundation/ReasonWords.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFsTheaterApi.h"
#include "platform/HttpRequest.h"
#include "platform/Paths.h"
#include "platform/StoppableThread.h"
#include "support/SessionLog.h"
#include "support/FakeServer.h"
#include "support/RecordingListCallback.h"
#include "support/RefusingAnchors.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TestCertificates.h"
#include "support/TestHelpers.h"
#include "support/fake/FakeTheaterFiles.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

using testsupport::FakeFileTree;
using testsupport::FakeRequest;
using testsupport::FakeResponse;
using testsupport::FakeServer;
using testsupport::FakeTheaterApi;
using testsupport::FakeTheaterFiles;

namespace {

// The one ticket SetUp registers. Tests that need a refusal pair this code with another password
// or use a code that was never added.
const QString kCode = QStringLiteral("CODE1");
const QString kPassword = QStringLiteral("pw");

// Keeps the format number of each response and ignores the text, so a test can check both the
// number and how often the callback came.
class RecordingCache : public ITvnFsRequestInternalCallback {
public:
    void OnTvnFsResponseRecv(const QString&, quint32 format) override { formats.push_back(format); }
    std::vector<quint32> formats;
};

// The back end with the token cache reachable from the tests.
class TestTheater : public CTvnFsTheaterApi {
public:
    // Storing an empty string counts as having no token: the next operation has to request one.
    void forgetToken(const QString& code) { SetAccessTokenForAccessCode(code, QString()); }
    // The cached token, or a new one from a token request.
    QString token(const QString& code, const QString& password)
    {
        // Stays empty when no token could be had. The call's own result is dropped, so callers
        // test the returned string with isEmpty().
        QString value;
        GetAccessTokenForAccessCode(code, password, value);
        return value;
    }
};

class TheaterTest : public ::testing::Test {
protected:
    // The fakes go before the server: stop it first, so a request the client
    // gave up on is not still being answered by a destroyed fake.
    ~TheaterTest() override { server.stop(); }

    void SetUp() override
    {
        ASSERT_TRUE(server.isListening());
        // Must be read before setHost() overwrites it. qgetenv() gives a null array for an unset
        // variable, and TearDown relies on that.
        m_savedHost = qgetenv("VELMORA_DISK_API_HOST");
        setHost(server.port());
        api.addTicket(kCode, FakeTheaterApi::Ticket{kPassword, {}});
        FakeFileTree& share = files.tree(kCode);
        // The space in the name makes the tests cover percent-encoding. With the folder below, a
        // listing of the root has three entries, because the listed folder itself is an entry too.
        share.addFile(QStringLiteral("/a b.txt"), 12);
        share.addFolder(QStringLiteral("/sub"));
        backEnd.forgetToken(kCode);
    }
    void TearDown() override
    {
        // The token belongs to this test's server, so it must not be left in the cache for a later
        // one.
        backEnd.forgetToken(kCode);
        // Null, not merely empty: a variable that was set to an empty value is put back as empty,
        // while one that was unset is removed again.
        if (m_savedHost.isNull())
            qunsetenv("VELMORA_DISK_API_HOST");
        else
            qputenv("VELMORA_DISK_API_HOST", m_savedHost);
        // Checked after every test of the fixture: the token travels in a cookie, and the file
        // requests must not carry an Authorization header.
        EXPECT_EQ(0, files.authorizationHeadersSeen());
    }
    // Can be called again in the middle of a test. NetworkFailures does so and expects the
    // operations that follow to use the new address.
    static void setHost(quint16 port) { qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(port)); }

    // Compares the path alone; the query string is held in a separate field, so requests with
    // different arguments count together.
    int requestsTo(const char* path) const
    {
        int count = 0;
        for (const FakeRequest& request : server.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }
    int tokenRequests() const { return requestsTo(FakeTheaterApi::TokenPath); }
    // Keeps the provider's order, so comparing the result also checks the order of the entries.
    static std::vector<QString> hrefs(const CTvnFileProvider& provider)
    {
        std::vector<QString> result;
        for (int i = 0; i < provider.GetFileCount(); ++i)
            result.push_back(provider.GetFileAt(i)->getHref());
        return result;
    }

    // The order of these members matters, as they are constructed from top to bottom: the test CA
    // before the server that uses it, the token fake on the server, the file fake on the token
    // fake.
    testsupport::ScopedTestCa ca;
    FakeServer server{FakeServer::Tls::TestCa};
    FakeTheaterApi api{server};
    FakeTheaterFiles files{api};
    TestTheater backEnd;

private:
    QByteArray m_savedHost;
};

// One token must serve the first listing and the seven operations after it, whether they succeed
// or fail.
TEST_F(TheaterTest, FirstRequestFetchesATokenThatLaterRequestsReuse)
{
    RecordingCache cache;
    ASSERT_EQ(200, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, &cache));
    EXPECT_EQ(1, tokenRequests());
    // The token request came earlier, so the last request is the listing itself.
    const FakeRequest list = server.lastRequest();
    EXPECT_TRUE(list.tls);
    EXPECT_EQ(FakeTheaterFiles::ListPath, list.path);
    EXPECT_EQ("path=/", list.query);
    ASSERT_EQ(1, api.issuedTokens().size());
    EXPECT_EQ("THEATER_TOKEN_CODE=" + api.issuedTokens().first().toUtf8(), list.header("Cookie"));
    EXPECT_FALSE(list.hasHeader("Authorization"));
    // Names come back decoded, folders end in a slash, and the listed folder follows its contents
    // as the last entry.
    EXPECT_EQ((std::vector<QString>{QStringLiteral("/a b.txt"), QStringLiteral("/sub/"), QStringLiteral("/")}),
              hrefs(backEnd));
    EXPECT_EQ(12u, backEnd.GetFileAt(0)->getContentLen());
    EXPECT_TRUE(backEnd.GetFileAt(1)->getIsDirectory());
    EXPECT_EQ(std::vector<quint32>{3u}, cache.formats);

    // Callers pass paths already percent-encoded, and they must reach the query unchanged.
    // Encoding them again would turn %20 into %2520, and a decoded question mark would no longer
    // be told from a separator.
    EXPECT_EQ(200, backEnd._CREATE(QStringLiteral("/new%20dir%3F"), kCode, kPassword));
    EXPECT_EQ("path=/new%20dir%3F", server.lastRequest().query);
    EXPECT_TRUE(files.tree(kCode).isFolder(QStringLiteral("/new dir?")));
    // A destination ending in a slash names the folder to put the item into, so the result is
    // /sub/a b.txt. Without the slash, as in the first move below, it is the item's new full path.
    EXPECT_EQ(200, backEnd._COPY(QStringLiteral("/a%20b.txt"), QStringLiteral("/sub/"), kCode, kPassword));
    EXPECT_EQ("srcpath=/a%20b.txt&destpath=/sub/", server.lastRequest().query);
    EXPECT_TRUE(files.tree(kCode).exists(QStringLiteral("/sub/a b.txt")));
    // The plus sign has to stay encoded as %2B on the way, since a bare plus in a query is often
    // read as a space.
    EXPECT_EQ(200, backEnd._MOVE(QStringLiteral("/sub/a%20b.txt"), QStringLiteral("/sub/c%2Bd.txt"), kCode, kPassword));
    EXPECT_TRUE(files.tree(kCode).exists(QStringLiteral("/sub/c+d.txt")));
    EXPECT_EQ(200, backEnd._MOVE(QStringLiteral("/sub/c%2Bd.txt"), QStringLiteral("/new%20dir%3F/"), kCode, kPassword));
    EXPECT_TRUE(files.tree(kCode).exists(QStringLiteral("/new dir?/c+d.txt")));
    EXPECT_EQ(200, backEnd._DELETE(QStringLiteral("/sub/"), kCode, kPassword, false));
    EXPECT_FALSE(files.tree(kCode).exists(QStringLiteral("/sub")));
    // The folder is already gone, and the one created below already exists. Results such as 404
    // and 405 say nothing against the token, so the count after them is still one.
    EXPECT_EQ(404, backEnd._DELETE(QStringLiteral("/sub/"), kCode, kPassword, true));
    EXPECT_EQ(405, backEnd._CREATE(QStringLiteral("/new%20dir%3F"), kCode, kPassword));
    EXPECT_EQ(1, tokenRequests());
}

// When the server refuses the token, the operation fetches a new one and repeats itself, and the
// caller sees just the final 200. Each expiry therefore adds exactly one token request: the count
// goes from 1 to 5 over four expiries.
TEST_F(TheaterTest, ARefusedTokenIsRenewedOnce)
{
    ASSERT_EQ(200, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr));
    // HTTP 401.
    api.expireTokens();
    EXPECT_EQ(200, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr));
    // The repeated listing replaces the earlier one: three entries, not six.
    EXPECT_EQ(3, backEnd.GetFileCount());
    EXPECT_EQ(2, tokenRequests());
    api.expireTokens();
    EXPECT_EQ(200, backEnd._CREATE(QStringLiteral("/x"), kCode, kPassword));
    EXPECT_EQ(3, tokenRequests());
    // 200 with statusCode 401 counts the same.
    files.setBadTokenInBody(true);
    api.expireTokens();
    EXPECT_EQ(200, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr));
    EXPECT_EQ(4, tokenRequests());
    api.expireTokens();
    EXPECT_EQ(200, backEnd._DELETE(QStringLiteral("/x"), kCode, kPassword, false));
    EXPECT_EQ(5, tokenRequests());
}

// Here the refusal outlasts the renewal. The listing gets 401 as the HTTP status, while the create
// reply carries it in the body's statusCode.
TEST_F(TheaterTest, ASecondRefusalIsFinal)
{
    server.reply("GET", FakeTheaterFiles::ListPath, FakeResponse::json(R"({"status":{"statusCode":401}})", 401));
    server.reply("GET", FakeTheaterFiles::CreatePath, FakeResponse::json(R"({"status":{"statusCode":401}})"));
    EXPECT_EQ(401, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr));
    // One token for the first attempt and one for the repeat; after the second 401 the operation
    // gives up instead of looping.
    EXPECT_EQ(2, tokenRequests());
    EXPECT_EQ(2, requestsTo(FakeTheaterFiles::ListPath));
    EXPECT_EQ(0, backEnd.GetFileCount());
    // The second token stays cached: the next operation tries it first, then one new one.
    EXPECT_EQ(401, backEnd._CREATE(QStringLiteral("/x"), kCode, kPassword));
    // Two from the listing and one more here: the create is sent with the cached second token,
    // refused, then sent again with a third.
    EXPECT_EQ(3, tokenRequests());
    EXPECT_EQ(2, requestsTo(FakeTheaterFiles::CreatePath));
}

// Without a token an operation returns -1 and stops there. The asynchronous listing reports this
// through its return value as well, before anything is started.
TEST_F(TheaterTest, NoTokenNoRequest)
{
    const QString wrong = QStringLiteral("nope");
    EXPECT_EQ(-1, backEnd._LIST(QStringLiteral("/"), kCode, wrong, nullptr));
    EXPECT_EQ(-1, backEnd._LIST_SEND(QStringLiteral("/"), kCode, wrong, nullptr, nullptr));
    EXPECT_EQ(-1, backEnd._CREATE(QStringLiteral("/x"), kCode, wrong));
    EXPECT_EQ(-1, backEnd._DELETE(QStringLiteral("/x"), kCode, wrong, false));
    EXPECT_EQ(-1, backEnd._COPY(QStringLiteral("/x"), QStringLiteral("/"), QStringLiteral("UNKNOWN"), QString()));
    EXPECT_EQ(-1, backEnd._MOVE(QStringLiteral("/x"), QStringLiteral("/y"), QStringLiteral("UNKNOWN"), QString()));
    // Equal counts mean that every request the server saw was for a token, so no file request went
    // out without one.
    EXPECT_EQ(server.requestCount(), tokenRequests());
}

// A thread whose stop came (File > Exit, a termination signal) asks for no token
// and sends nothing more; the missing token is that stop, no failure.
TEST_F(TheaterTest, AThreadWhoseStopCameAsksForNoToken)
{
    testsupport::ScopedSessionLog log(QStringLiteral("TheaterStop"));
    platform::StoppableThread thread(QStringLiteral("TheaterStop"));
    ASSERT_TRUE(thread.start([&](const platform::StopToken& stop) {
        // Holds the thread back until the stop has come, so both operations below begin on a
        // thread that is already stopping. They take no stop token as an argument; the back end
        // has to notice the stop by itself.
        while (!stop.isStopping())
            stop.waitForWake(std::chrono::seconds(1));
        EXPECT_NE(200, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr));
        EXPECT_NE(200, backEnd._CREATE(QStringLiteral("/x"), kCode, kPassword));
    }));
    thread.requestStop();
    // Waits for the thread to end, so the request count and the log are read after both operations
    // have returned.
    EXPECT_TRUE(thread.stop(std::chrono::seconds(60)));
    EXPECT_EQ(0, server.requestCount());
    // Comparing the joined error lines with an empty string, rather than counting them, makes a
    // failure print the lines themselves.
    EXPECT_EQ(log.text().split(QLatin1Char('\n')).filter(QStringLiteral("LVL:ERROR]")).join(QLatin1Char('\n')).toStdString(), "");
}

// Feeds replies straight to the parser, with no server involved, and checks the result code
// together with the entries left in the provider.
TEST_F(TheaterTest, ParserTable)
{
    struct Case {
        const char* reply;
        int result;
        std::vector<QString> hrefs;
    };
    // An empty items array still yields the folder itself, while a missing one yields nothing. A
    // statusCode other than 200 is returned and its items are ignored; a status that is no object,
    // or a code that is no number, gives -1. In the last case entries lacking a name, size or date
    // are skipped, as are a numeric name and items that are no objects. The folder type is
    // compared with regard to case, so D becomes /a/D/ but E stays a file.
    const std::vector<Case> cases{
        {R"({"status":{"statusCode":200},"items":[]})", 200, {QStringLiteral("/a/")}},
        {R"({"status":{"statusCode":200}})", 200, {}},
        {R"({"status":{"statusCode":404,"message":"x"},"items":[{"name":"b","prop":{"actualsize":"1","contenttype":"t","datetime":"x"}}]})",
         404,
         {}},
        {R"({"items":[]})", -1, {}},
        {R"({"status":{"statusCode":"200"},"items":[]})", -1, {}},
        {R"({"status":7})", -1, {}},
        {"[]", -1, {}},
        {"<html>", -1, {}},
        {R"({"status":{"statusCode":200},"items":[
            {"name":"b c","prop":{"actualsize":"12","contenttype":"text/plain","datetime":"2024/12/14 13:03:00"}},
            {"name":"no date","prop":{"actualsize":"1","contenttype":"text/plain"}},
            {"name":"no size","prop":{"contenttype":"text/plain","datetime":"2024/12/14 13:03:00"}},
            {"name":5,"prop":{"actualsize":"1","contenttype":"text/plain","datetime":"2024/12/14 13:03:00"}},
            {"prop":{"actualsize":"1","contenttype":"text/plain","datetime":"2024/12/14 13:03:00"}},
            {"name":"D","prop":{"actualsize":"0","contenttype":"httpd/unix-directory","datetime":"2024/12/14 13:03:00"},"ticketcount":3},
            {"name":"E","prop":{"actualsize":"0","contenttype":"HTTPD/UNIX-DIRECTORY","datetime":"2024/12/14 13:03:00"},"ticketcount":"x"},
            null, 4
         ]})",
         200,
         {QStringLiteral("/a/b c"), QStringLiteral("/a/D/"), QStringLiteral("/a/E"), QStringLiteral("/a/")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        CTvnFileProvider provider;
        // A leftover entry in each case. No expected list contains it, so the parser must empty
        // the provider even when it then fails.
        provider.AddFile(std::make_unique<CTvnFile>(QStringLiteral("/old"), false, QString(), QString(), quint64(0)));
        EXPECT_EQ(c.result, backEnd._LIST_PARSER(QStringLiteral("/a/"), QString(), QString(), QString::fromUtf8(c.reply), &provider));
        EXPECT_EQ(c.hrefs, hrefs(provider));
        // Only the last case expects four entries, so the indexes below are b c, D and E. The
        // first has no ticketcount and reads as 0.
        if (c.hrefs.size() == 4) {
            EXPECT_EQ(12u, provider.GetFileAt(0)->getContentLen());
            EXPECT_EQ(0u, provider.GetFileAt(0)->getTicketCount());
            EXPECT_EQ(3u, provider.GetFileAt(1)->getTicketCount());
            EXPECT_FALSE(provider.GetFileAt(2)->getIsDirectory());
        }
    }
    EXPECT_EQ(0, server.requestCount());
}

// The statusCode in the body wins over the HTTP status: 409 inside a 201 reply is reported as 409.
// The replies after that show what is returned when the body has no status object.
TEST_F(TheaterTest, OperationResultsComeFromTheStatusObject)
{
    ASSERT_EQ(200, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr)); // token cached
    server.reply("GET", FakeTheaterFiles::CopyPath, FakeResponse::json(R"({"status":{"statusCode":409,"message":"x"}})", 201));
    EXPECT_EQ(409, backEnd._COPY(QStringLiteral("/a%20b.txt"), QStringLiteral("/sub/"), kCode, kPassword));
    server.reply("GET", FakeTheaterFiles::CreatePath, FakeResponse::text(204, ""));
    // An empty 204 needs no body. The create hands the 204 on, whereas the delete below turns it
    // into 200.
    EXPECT_EQ(204, backEnd._CREATE(QStringLiteral("/x"), kCode, kPassword));
    server.reply("GET", FakeTheaterFiles::DeletePath, FakeResponse::text(204, ""), FakeServer::Match::Exact, 1);
    EXPECT_EQ(200, backEnd._DELETE(QStringLiteral("/x"), kCode, kPassword, false));
    server.reply("GET", FakeTheaterFiles::DeletePath, FakeResponse::text(200, ""), FakeServer::Match::Exact, 1);
    // With a 200 the body is expected to hold the status object; an empty one leaves nothing to
    // report, hence -1. The 207 with an empty object ends the same way.
    EXPECT_EQ(-1, backEnd._DELETE(QStringLiteral("/x"), kCode, kPassword, false));
    server.reply("GET", FakeTheaterFiles::MovePath, FakeResponse::text(207, "{}"), FakeServer::Match::Exact, 1);
    EXPECT_EQ(-1, backEnd._MOVE(QStringLiteral("/x"), QStringLiteral("/y"), kCode, kPassword));
    server.reply("GET", FakeTheaterFiles::MovePath, FakeResponse::text(500, "{}"), FakeServer::Match::Exact, 1);
    // An HTTP error status is returned as it is, even though the body has no status object.
    EXPECT_EQ(500, backEnd._MOVE(QStringLiteral("/x"), QStringLiteral("/y"), kCode, kPassword));
    server.reply("GET", FakeTheaterFiles::ListPath, FakeResponse::text(503, ""), FakeServer::Match::Exact, 1);
    EXPECT_EQ(503, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr));
    // None of these results is a 401, so the token from the first listing is still in use.
    EXPECT_EQ(1, tokenRequests());
}

// The token is cached first so that the failures below hit the operation's own request, not the
// one for a token.
TEST_F(TheaterTest, NetworkFailures)
{
    ASSERT_EQ(200, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr)); // token cached
    {
        auto transport = std::make_shared<testsupport::ScriptedHttpTransport>();
        // Replaces the network until the end of this block; the requests after it go over real
        // connections again.
        platform::ScopedHttpTransport scoped(transport);
        transport->pushReply(12029);
        // The same number gives different results: arriving as a reply's status it becomes -2 from
        // the listing but is passed through by the create. As a failure of the transport it
        // becomes -1 from the delete.
        EXPECT_EQ(-2, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr));
        transport->pushReply(12029);
        EXPECT_EQ(12029, backEnd._CREATE(QStringLiteral("/x"), kCode, kPassword));
        transport->pushFailure(12029);
        EXPECT_EQ(-1, backEnd._DELETE(QStringLiteral("/x"), kCode, kPassword, false));
    }
    // From here on nothing accepts the connection. The listing and the create return the codes
    // they have for a failed request, -2 and -1.
    setHost(FakeServer::refusedPort());
    EXPECT_EQ(-2, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr));
    EXPECT_EQ(-1, backEnd._CREATE(QStringLiteral("/x"), kCode, kPassword));
    RecordingListCallback callback;
    // 200 only means that the request was started. The failure arrives later through the callback,
    // while qWaitFor() runs the event loop for up to a minute.
    ASSERT_EQ(200, backEnd._LIST_SEND(QStringLiteral("/"), kCode, kPassword, nullptr, &callback));
    ASSERT_TRUE(QTest::qWaitFor([&] { return callback.callCount() > 0; }, 60000));
    EXPECT_EQ(std::vector<int>{12029}, callback.errorStatuses());
}

// Trust anchors that refuse the server, or a missing anchors' file, met by the
// token's request or, with a token cached, by the operation's own: the operation
// ends after that one connection and keeps the failure, which names the file.
TEST_F(TheaterTest, AFailureOfTheTrustAnchorsIsKeptByEveryOperation)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const struct {
        const char* name;
        std::function<int()> run;
    } operations[] = {
        {"list", [&] { return backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr); }},
        {"create", [&] { return backEnd._CREATE(QStringLiteral("/x"), kCode, kPassword); }},
        {"delete", [&] { return backEnd._DELETE(QStringLiteral("/a%20b.txt"), kCode, kPassword, false); }},
    };
    for (const bool cached : {false, true})
        for (const auto& operation : operations)
            for (const testsupport::RefusingAnchors& a : testsupport::refusingAnchors(folder.path())) {
                SCOPED_TRACE(std::string(operation.name) + (cached ? ", token cached, " : ", no token, ") + a.name);
                // Each round starts without a token, whatever the round before left behind.
                backEnd.forgetToken(kCode);
                if (cached) {
                    // Has to happen before the variable below is set: with the refusing anchors in
                    // place this request would fail too.
                    ASSERT_FALSE(backEnd.token(kCode, kPassword).isEmpty());
                }
                const testsupport::ScopedEnvVar set("VELMORA_CA_FILE", a.file.toLocal8Bit());
                // Taken after the token was fetched, so that connection isn't counted and the
                // difference belongs to the operation alone.
                const int before = server.connectionCount();
                EXPECT_NE(operation.run(), 200);
                EXPECT_EQ(server.connectionsOnceAtLeast(before + 1) - before, 1);
                // A final failure is one that a retry can't mend, which fits the single connection
                // counted above.
                EXPECT_TRUE(backEnd.LastLocalFailure().IsFinal());
                EXPECT_EQ(SetUpFailureInWords(backEnd.LastLocalFailure()), a.told);
            }
}

// Unlike the synchronous listing, the asynchronous one doesn't repeat itself after a 401. It drops
// the token and reports the failure, and the next operation fetches a new one.
TEST_F(TheaterTest, AsynchronousListingForgetsARefusedToken)
{
    RecordingCache cache;
    RecordingListCallback callback;
    ASSERT_EQ(200, backEnd._LIST_SEND(QStringLiteral("/"), kCode, kPassword, &cache, &callback));
    ASSERT_TRUE(QTest::qWaitFor([&] { return callback.callCount() > 0; }, 60000));
    EXPECT_EQ(1, callback.successCount());
    // The entries are in the back end once the callback has been called.
    EXPECT_EQ(3, backEnd.GetFileCount());
    EXPECT_EQ(std::vector<quint32>{3u}, cache.formats);

    // HTTP 401: no retry, the token is dropped, the next request fetches a new one.
    api.expireTokens();
    // The view asks for the code's token as soon as it hears of the failure.
    struct TokenCheckingCallback : RecordingListCallback {
        std::function<void()> onError;
        // Minus one means the handler never ran, which differs from 0, a token still taken from
        // the cache.
        int tokenRequestsSeen = -1;
        void OnTvnFsRequestError(int status) override
        {
            // Runs before the base class records the call. The test waits for that record, so the
            // number is already set when the wait ends.
            onError();
            RecordingListCallback::OnTvnFsRequestError(status);
        }
    } refused;
    // Set after the declaration because the lambda refers to the object itself.
    refused.onError = [&] {
        // The difference is 1 if the view had to fetch a token, and 0 if the refused one was still
        // handed out.
        const int before = tokenRequests();
        backEnd.token(kCode, kPassword);
        refused.tokenRequestsSeen = tokenRequests() - before;
    };
    ASSERT_EQ(200, backEnd._LIST_SEND(QStringLiteral("/"), kCode, kPassword, nullptr, &refused));
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.callCount() > 0; }, 60000));
    EXPECT_EQ(std::vector<int>{401}, refused.errorStatuses());
    EXPECT_EQ(1, refused.tokenRequestsSeen); // already forgotten when the view heard of it
    EXPECT_EQ(2, tokenRequests());
    EXPECT_EQ(200, backEnd._CREATE(QStringLiteral("/y"), kCode, kPassword));
    EXPECT_EQ(2, tokenRequests()); // the token fetched by the view is reused

    // statusCode 401 in a 200 reply: the parser's 401 is reported.
    files.setBadTokenInBody(true);
    api.expireTokens();
    RecordingListCallback inBody;
    ASSERT_EQ(200, backEnd._LIST_SEND(QStringLiteral("/"), kCode, kPassword, nullptr, &inBody));
    ASSERT_TRUE(QTest::qWaitFor([&] { return inBody.callCount() > 0; }, 60000));
    EXPECT_EQ(std::vector<int>{401}, inBody.errorStatuses());
    EXPECT_EQ(200, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr));
    // Two tokens from before and one for this listing; the failed asynchronous one above asked for
    // none.
    EXPECT_EQ(3, tokenRequests());
}

// Sends the log through a success, a renewal and a server error, then searches it for the password
// and for both tokens.
TEST_F(TheaterTest, TokensAndPasswordsStayOutOfTheLog)
{
    // A ticket of its own with a distinctive password: two letters such as pw could turn up in log
    // text by chance.
    const QString code = QStringLiteral("SECRETCODE");
    const QString password = QStringLiteral("Pa55wordX");
    api.addTicket(code, FakeTheaterApi::Ticket{password, {}});
    files.tree(code).addFolder(QStringLiteral("/d"));
    backEnd.forgetToken(code);
    CFWLog::ResetForTesting();
    CFWLog::Initialize(QStringLiteral("TheaterLog.txt"), CFWLog::DEBUG);
    EXPECT_EQ(200, backEnd._LIST(QStringLiteral("/"), code, password, nullptr));
    // Forces the renewal, so a refused token and its replacement both pass through the code that
    // writes the log.
    api.expireTokens();
    EXPECT_EQ(200, backEnd._CREATE(QStringLiteral("/e"), code, password));
    server.reply("GET", FakeTheaterFiles::DeletePath, FakeResponse::text(500, "x"), FakeServer::Match::Exact, 1);
    EXPECT_EQ(500, backEnd._DELETE(QStringLiteral("/e"), code, password, false));
    // The log is shut down before its files are read back.
    CFWLog::Uninitialize();
    CFWLog::ResetForTesting();
    backEnd.forgetToken(code);

    QString all;
    // The wildcard takes in whatever the log adds to the name, so the search isn't limited to a
    // single file.
    for (const QFileInfo& f : QDir(platform::Paths::dataDir()).entryInfoList({QStringLiteral("TheaterLog*")}, QDir::Files)) {
        QFile file(f.absoluteFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        all += QString::fromUtf8(file.readAll());
    }
    // These two lines show that the log was written and that both failure paths ran. Without them
    // the checks for absent text would pass on an empty log.
    EXPECT_TRUE(all.contains(QStringLiteral("CTvnFsTheaterApi::_CREATE(): Authentication error. Retry with new access token...")));
    EXPECT_TRUE(all.contains(QStringLiteral("CTvnFsTheaterApi::_DELETE(): IServerXMLHTTPRequest2Ptr::send() failed with status: \"500\"")));
    EXPECT_FALSE(all.contains(password));
    ASSERT_EQ(2, api.issuedTokens().size());
    for (const QString& token : api.issuedTokens())
        EXPECT_FALSE(all.contains(token)) << token.toStdString();
}

// Operations this back end doesn't offer answer 501 at once, without even asking for a token.
TEST_F(TheaterTest, OperationsNotOffered)
{
    // Nonzero values, so that it shows when the call clears them. A null pointer gives -1 instead
    // of 501.
    CTvnStorageInfo info{1, 2, 3, 4};
    EXPECT_EQ(501, backEnd._STORAGE_INFO(QStringLiteral("/"), kCode, kPassword, &info, true));
    EXPECT_EQ(0u, info.m_maxSize + info.m_usedSize + info.m_realSize + info.m_trashSize);
    EXPECT_EQ(-1, backEnd._STORAGE_INFO(QStringLiteral("/"), kCode, kPassword, nullptr, true));
    int number = 5;
    EXPECT_EQ(501, backEnd._CONFIG_GET_HISTORY_NUM(QStringLiteral("/"), number, kCode, kPassword));
    // In contrast to the storage figures, the caller's number is left untouched.
    EXPECT_EQ(5, number);
    EXPECT_EQ(501, backEnd._TICKET_LIST(QStringLiteral("/"), kCode, kPassword));
    EXPECT_EQ(501, backEnd._HISTORY_LIST(QStringLiteral("/"), kCode, kPassword));
    EXPECT_EQ(501, backEnd._CONFIG_PLAN_LIST(kCode, kPassword));
    EXPECT_EQ(501, backEnd._TRASH_LIST(kCode, kPassword));
    EXPECT_EQ(501, backEnd._TICKET_DELETE(nullptr, kCode, kPassword));
    EXPECT_EQ(501, backEnd._EVENT_LOG_LIST(QString(), kCode, kPassword, QStringLiteral("t")));
    QDateTime time;
    EXPECT_EQ(501, backEnd._GET_FOLDER_MODIFYTIME(QStringLiteral("/"), kCode, kPassword, &time));
    EXPECT_EQ(0, server.requestCount());
}

// A name is kept only if it can stand as a single path component. Of the 13 names four remain: the
// empty name, the two dot names, the one with a slash and the four with control characters are
// dropped, and dup is kept once.
TEST_F(TheaterTest, ListingsHoldOnlyNamesThatDecodeFaithfully)
{
    QByteArray items;
    // The doubled backslashes put JSON escapes into the reply, so the control characters first
    // appear when the parser decodes it.
    for (const char* name : {"ok.txt", "", ".", "..", "a/b", "tab\\t.txt", "nul\\u0000", "lf\\n", "c1\\u0085",
                             "bad\\ufffd", "dup", "dup", "日本"}) {
        // The list is empty only before the first item, so that one gets no comma in front.
        items += QByteArray(items.isEmpty() ? "" : ",") + R"({"name":")" + name
            + R"(","prop":{"actualsize":"1","contenttype":"text/plain","datetime":"2024/12/14 13:03:00"}})";
    }
    const QByteArray reply = R"({"status":{"statusCode":200},"items":[)" + items + "]}";
    // A U+FFFD the server wrote is a character like any other.
    const std::vector<QString> kept{QStringLiteral("/a/ok.txt"), QStringLiteral("/a/bad\uFFFD"), QStringLiteral("/a/dup"),
                                    QString::fromUtf8("/a/日本"), QStringLiteral("/a/")};

    CTvnFileProvider cached;
    ASSERT_EQ(200, backEnd._LIST_PARSER(QStringLiteral("/a/"), QString(), QString(), QString::fromUtf8(reply), &cached));
    EXPECT_EQ(kept, hrefs(cached));

    // The same reply once more, this time as a full listing over the network, which has to keep
    // the same names as the direct call to the parser.
    server.reply("GET", FakeTheaterFiles::ListPath, FakeResponse::json(reply));
    ASSERT_EQ(200, backEnd._LIST(QStringLiteral("/a/"), kCode, kPassword, nullptr));
    EXPECT_EQ(kept, hrefs(backEnd));
}

TEST_F(TheaterTest, ListingRepliesAreBoundedByTheSetting)
{
    testsupport::ScopedEnvVar limit("VELMORA_LISTING_REPLY_LIMIT", QByteArray("1024"));
    // An ordinary small listing still fits within the limit. It also caches the token, so the
    // large reply below meets the listing's own request.
    ASSERT_EQ(200, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr));
    FakeResponse big = FakeResponse::pattern(100000, false);
    // The stall lies beyond the limit of 1024 but far short of the full 100000, so the listing has
    // to give up while the reply is coming in rather than wait for its end.
    big.stallAfter = 4000;
    server.reply("GET", FakeTheaterFiles::ListPath, big);
    EXPECT_EQ(CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE, backEnd._LIST(QStringLiteral("/"), kCode, kPassword, nullptr));
    // The three entries of the earlier listing are gone too; a refused reply doesn't leave old
    // ones standing.
    EXPECT_EQ(0, backEnd.GetFileCount());
}

} // namespace
