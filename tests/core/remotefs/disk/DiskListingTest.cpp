/*
 * Checks folder listings of the Disk back end, from the request sent to the entries held by the
 * provider, and then the reply parser by itself. A listing runs either synchronously, with its
 * result as the return value, or asynchronously, where the return value covers only the sending
 * and a callback brings the outcome. In both forms a listing that succeeds fills the CTvnFsDiskApi
 * object, which is itself the provider, and hands the reply text to the cache callback. The parser
 * tests call ParseListing directly with reply text and need no server.
 */
#include "DiskTestFixture.h"

#include "core/foundation/TvnProviders.h"
#include "core/foundation/shared/Utils.h"
#include "core/remotefs/ITvnFsRequestInternalCallback.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "platform/Event.h"
#include "support/RecordingListCallback.h"
#include "support/TestHelpers.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace disktest;
using testsupport::FakeResponse;

namespace {

// Keeps what the listing hands over for caching. The two vectors grow together, so the same index
// in both belongs to one call.
struct RecordingCache : ITvnFsRequestInternalCallback {
    void OnTvnFsResponseRecv(const QString& text, quint32 format) override
    {
        texts.push_back(text);
        formats.push_back(format);
    }
    std::vector<QString> texts;
    std::vector<quint32> formats;
};

// Keeps the provider's order, so comparing the result checks the order of the entries as well as
// their names.
std::vector<QString> hrefs(CTvnFileProvider& provider)
{
    std::vector<QString> out;
    for (int i = 0; i < provider.GetFileCount(); ++i)
        out.push_back(provider.GetFileAt(i)->getHref());
    return out;
}

// /docs/ holds two files and a folder, which makes four entries in a listing, since the listed
// folder itself is added at the end.
class DiskListing : public DiskFixture {
protected:
    void SetUp() override
    {
        tree().addFile(QStringLiteral("/docs/a.txt"), 12);
        tree().addFile(QStringLiteral("/docs/b c.txt"), 34);
        tree().addFolder(QStringLiteral("/docs/sub"));
    }
    CTvnFsDiskApi disk;
    RecordingCache cache;
};

TEST_F(DiskListing, SynchronousListingFillsTheProviderAndFeedsTheCache)
{
    ASSERT_EQ(disk._LIST(QStringLiteral("/docs/"), login(), password(), &cache), 200);

    // Folders end in a slash and files do not. The listed folder comes last, after its content.
    EXPECT_EQ(hrefs(disk), (std::vector<QString>{QStringLiteral("/docs/a.txt"), QStringLiteral("/docs/b c.txt"),
                                                 QStringLiteral("/docs/sub/"), QStringLiteral("/docs/")}));
    EXPECT_EQ(disk.GetFileAt(0)->getContentLen(), 12u);
    EXPECT_FALSE(disk.GetFileAt(0)->getIsDirectory());
    EXPECT_TRUE(disk.GetFileAt(2)->getIsDirectory());
    EXPECT_TRUE(disk.GetFileAt(3)->getIsDirectory());
    ASSERT_EQ(cache.texts.size(), 1u);
    EXPECT_EQ(cache.formats[0], 2u);
    // The cache receives the text of the reply, in which the name with a space appears as it is
    // and not encoded.
    EXPECT_TRUE(cache.texts[0].contains(QStringLiteral("b c.txt")));

    const auto requests = requestsTo(testsupport::FakeDiskFiles::ListPath);
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_TRUE(r.tls);
    EXPECT_EQ(r.method, "GET");
    // The whole query is compared, so an added, missing or reordered parameter shows up here.
    EXPECT_EQ(r.query, "path=/docs/&mode=hidden");
    EXPECT_EQ(r.header("Content-Type"), "text/xml");
    EXPECT_EQ(r.header("Connection"), "close");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    EXPECT_EQ(r.header("Authorization"),
              "Basic " + QByteArray(QByteArray(Login) + ':' + QByteArray(Password)).toBase64());
}

TEST_F(DiskListing, AsynchronousListingCompletesOnTheSendingThread)
{
    RecordingListCallback done;
    // The 200 says that the request was sent, not that the listing worked; the missing folder in
    // the next test gives 200 here too.
    ASSERT_EQ(disk._LIST_SEND(QStringLiteral("/docs/"), login(), password(), &cache, &done), 200);
    // Keeps this thread's events running while it waits, for up to 60 seconds. A plain blocking
    // wait would keep back a completion delivered through the event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.callCount() > 0; }, 60000));

    EXPECT_EQ(done.successCount(), 1);
    EXPECT_EQ(disk.GetFileCount(), 4);
    ASSERT_EQ(cache.formats, std::vector<quint32>{2u});
    // Goes on processing events for 50 ms, so that a second call of the callback would be counted
    // below.
    QTest::qWait(50);
    EXPECT_EQ(done.callCount(), 1);
}

TEST_F(DiskListing, AsynchronousFailureReachesTheCallbackWithItsStatus)
{
    RecordingListCallback done;
    ASSERT_EQ(disk._LIST_SEND(QStringLiteral("/missing/"), login(), password(), &cache, &done), 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.callCount() > 0; }, 60000));
    EXPECT_EQ(done.errorStatuses(), std::vector<int>{404});
    // A failed listing must not reach the cache, or an error reply could later pass for the
    // content of the folder.
    EXPECT_TRUE(cache.texts.empty());
}

// The same refused connection has a different number in each form: the synchronous call returns
// -2, while the callback gets 12029, the WinHTTP error for a connection that could not be made.
// Code that handles both forms has to know both.
TEST_F(DiskListing, RefusedConnectionIsMinusTwoSynchronouslyAndTheWinHttpNumberAsynchronously)
{
    qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(testsupport::FakeServer::refusedPort()));
    EXPECT_EQ(disk._LIST(QStringLiteral("/docs/"), login(), password(), &cache), -2);

    RecordingListCallback done;
    ASSERT_EQ(disk._LIST_SEND(QStringLiteral("/docs/"), login(), password(), &cache, &done), 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.callCount() > 0; }, 60000));
    EXPECT_EQ(done.errorStatuses(), std::vector<int>{12029});
}

TEST_F(DiskListing, FailuresGiveTheirStatusAndLeaveTheProviderEmpty)
{
    // A reply can fail in its HTTP status or in its content: {} with 403 gives 403, while
    // unreadable content under a 200 gives -1. One item with a number for a name fails the whole
    // listing.
    const disktest::ReplyCase cases[] = {
        {"forbidden", FakeResponse::json("{}", 403), 403},
        {"not JSON", FakeResponse::text(200, "<html>maintenance</html>"), -1},
        {"name of a wrong type", FakeResponse::json(R"({"response":{"items":[{"name":5,"prop":{"actualsize":"1","contenttype":"a","datetime":"d"}}]}})"), -1},
        {"multi-status parsed like 200", FakeResponse::json(R"({"response":{"items":[]}})", 207), 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        files.script(testsupport::FakeDiskFiles::ListPath, {c.reply});
        const int result = disk._LIST(QStringLiteral("/docs/"), login(), password(), &cache);
        EXPECT_EQ(result, c.expected);
        // The 207 row is a success and lists the folder itself, so the check for an empty provider
        // covers the failures only.
        if (result != 200) {
            EXPECT_EQ(disk.GetFileCount(), 0);
        }
    }
    // Wrong password: the service's 401; a missing folder: 404.
    EXPECT_EQ(disk._LIST(QStringLiteral("/docs/"), login(), QStringLiteral("wrong"), &cache), 401);
    EXPECT_EQ(disk._LIST(QStringLiteral("/missing/"), login(), password(), &cache), 404);
    // Two of the failing replies came with HTTP 200, and their text did not reach the cache
    // either, so a good status is not enough: the reply must also parse.
    EXPECT_TRUE(cache.texts.size() == 1u); // only the 207 listing
}

// At most four requests are made, the first and three repetitions. In the first part 500, 500 and
// 900 are used up and the fourth request lists the folder; in the second, the fourth 500 becomes
// the result. A 503 is returned at once.
TEST_F(DiskListing, ServerErrorsAreRepeatedThreeTimesAtMost)
{
    files.script(testsupport::FakeDiskFiles::ListPath, {FakeResponse::json("{}", 500), FakeResponse::json("{}", 500),
                                                        FakeResponse::json("{}", 900)});
    // The cache callback is optional; a listing without one still fills the provider.
    EXPECT_EQ(disk._LIST(QStringLiteral("/docs/"), login(), password(), nullptr), 200);
    EXPECT_EQ(requestsTo(testsupport::FakeDiskFiles::ListPath).size(), 4u);
    EXPECT_EQ(disk.GetFileCount(), 4);

    server.clearRequests();
    files.script(testsupport::FakeDiskFiles::ListPath, std::vector<FakeResponse>(4, FakeResponse::json("{}", 500)));
    EXPECT_EQ(disk._LIST(QStringLiteral("/docs/"), login(), password(), nullptr), 500);
    EXPECT_EQ(requestsTo(testsupport::FakeDiskFiles::ListPath).size(), 4u);

    // Requests are recorded until cleared, so without this the four of the part before would be
    // counted again.
    server.clearRequests();
    files.script(testsupport::FakeDiskFiles::ListPath, {FakeResponse::json("{}", 503)});
    EXPECT_EQ(disk._LIST(QStringLiteral("/docs/"), login(), password(), nullptr), 503);
    EXPECT_EQ(requestsTo(testsupport::FakeDiskFiles::ListPath).size(), 1u);
}

TEST_F(DiskListing, ExpiredWaitIsATimeOutTriedFourTimes)
{
    int waits = 0;
    // Takes the place of the wait for the reply. Returning false reports that the time ran out, so
    // the test goes through the time-out without waiting for it, and the counter shows how many
    // attempts were made.
    const CTvnDiskApiRequest::AsyncWait expire = [&](platform::HttpRequest&, platform::Event&) {
        ++waits;
        return false;
    };
    QByteArray reply;
    EXPECT_EQ(CTvnDiskApiRequest::List(QStringLiteral("/docs/"), login(), password(), &disk, reply, expire), 408);
    EXPECT_EQ(waits, 4);
    EXPECT_EQ(disk.GetFileCount(), 0);
    // The output buffer must stay empty after the failure, so a caller does not take old or
    // partial text for a listing.
    EXPECT_TRUE(reply.isEmpty());
}

// Numbers are padded to five digits, which makes the order by name the order by number, and each
// size equals its number. Entry 9999 must therefore be file09999.dat with size 9999; an entry lost
// or swapped on the way would shift it.
TEST_F(DiskListing, TenThousandEntries)
{
    for (int i = 0; i < 10000; ++i)
        tree().addFile(QStringLiteral("/big/file%1.dat").arg(i, 5, 10, QLatin1Char('0')), quint64(i));
    files.setListingPageSize(4096); // the reply arrives page by page
    ASSERT_EQ(disk._LIST(QStringLiteral("/big/"), login(), password(), &cache), 200);
    // The 10000 files and the folder itself. An ASSERT, since the lines below read entries near
    // the end of the list.
    ASSERT_EQ(disk.GetFileCount(), 10001);
    EXPECT_EQ(disk.GetFileAt(9999)->getHref(), QStringLiteral("/big/file09999.dat"));
    EXPECT_EQ(disk.GetFileAt(9999)->getContentLen(), 9999u);
    EXPECT_EQ(disk.GetFileAt(10000)->getHref(), QStringLiteral("/big/"));
}

// The reply parser on its own.
struct ParserCase {
    const char* what;
    const char* reply;
    int result;
    // The entries expected afterwards, in order. The list is empty for a failure, and also for a
    // reply that has a result code but no items; an empty items list still yields the folder
    // itself.
    std::vector<QString> hrefs;
};

// Runs the test below once for each ParserCase given in the instantiation further down.
class DiskListParser : public ::testing::TestWithParam<ParserCase> {};

TEST_P(DiskListParser, ReadsTheReply)
{
    const ParserCase& c = GetParam();
    CTvnFileProvider provider;
    // An entry from before the parse. No case expects /stale, so ParseListing must clear the
    // provider even when it then fails.
    provider.AddFile(std::make_unique<CTvnFile>(QStringLiteral("/stale"), false, QString(), QString(), 0));
    EXPECT_EQ(CTvnDiskApiRequest::ParseListing(QStringLiteral("/p/"), QByteArray(c.reply), &provider), c.result);
    EXPECT_EQ(hrefs(provider), c.hrefs);
}

// The listed folder comes in as it went into the request (encoded); it is read
// back once, like the names below it.
TEST(DiskListParserFolder, AnEncodedFolderHoldingPercentSequencesIsReadOnce)
{
    // The percent sequences are part of the folder's real name. Decoding once gives this text
    // back; decoding a second time would turn %41 into 'A' and %25 into '%' and yield "/d A%/". In
    // the same way, the %2F in the item's name must not become a slash.
    const QString folder = QStringLiteral("/d %41%25/");
    CTvnFileProvider provider;
    ASSERT_EQ(CTvnDiskApiRequest::ParseListing(
                  CTvnFileSystemService::EncodePath(folder),
                  QByteArray(R"({"response":{"items":[{"name":"in %2F.txt","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}}]}})"),
                  &provider),
              200);
    EXPECT_EQ(hrefs(provider), (std::vector<QString>{folder + QStringLiteral("in %2F.txt"), folder}));
}

// Separates what drops one item from what fails the whole reply. An item without datetime, or with
// a name that is empty, "..", holds slashes or control characters, is left out and the others
// stay. A value of the wrong kind, such as datetime 5 or ticketcount -1, gives -1 and no entries.
// Items given as an object are taken in key order: "b" stands first in the text, yet "one" under
// "a" is listed first.
INSTANTIATE_TEST_SUITE_P(
    Replies, DiskListParser,
    ::testing::Values(
        ParserCase{"result code alone", R"({"resultCode":0})", 200, {}},
        ParserCase{"empty items", R"({"response":{"items":[]}})", 200, {QStringLiteral("/p/")}},
        ParserCase{"items as an object, walked by key",
                   R"({"response":{"items":{"b":{"name":"two","prop":{"actualsize":"1","contenttype":"x","datetime":"2024/01/01 00:00:00"}},
                                            "a":{"name":"one","prop":{"actualsize":"1","contenttype":"x","datetime":"2024/01/01 00:00:00"}}}}})",
                   200, {QStringLiteral("/p/one"), QStringLiteral("/p/two"), QStringLiteral("/p/")}},
        ParserCase{"item without datetime skipped",
                   R"({"response":{"items":[{"name":"a","prop":{"actualsize":"1","contenttype":"x"}},
                                            {"name":"b","prop":{"actualsize":"1","contenttype":"x","datetime":"2024/01/01 00:00:00"}}]}})",
                   200, {QStringLiteral("/p/b"), QStringLiteral("/p/")}},
        ParserCase{"non-ASCII name round-trips", R"({"response":{"items":[{"name":"日本 ?%.txt","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}}]}})",
                   200, {QStringLiteral("/p/日本 ?%.txt"), QStringLiteral("/p/")}},
        ParserCase{"names holding percent sequences read exactly as given",
                   R"({"response":{"items":[{"name":"100%41 #.txt","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}},
                                            {"name":"x%25y.txt","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}},
                                            {"name":"a%2Fb","prop":{"actualsize":"0","contenttype":"httpd/unix-directory","datetime":"d"}},
                                            {"name":"p%2Bq+r.txt","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}},
                                            {"name":"nul%00.txt","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}}]}})",
                   200, {QStringLiteral("/p/100%41 #.txt"), QStringLiteral("/p/x%25y.txt"), QStringLiteral("/p/a%2Fb/"),
                         QStringLiteral("/p/p%2Bq+r.txt"), QStringLiteral("/p/nul%00.txt"), QStringLiteral("/p/")}},
        ParserCase{"names that are no single segment skipped",
                   R"({"response":{"items":[{"name":"..","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}},
                                            {"name":"a/../../b","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}},
                                            {"name":"","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}},
                                            {"name":"ok","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}}]}})",
                   200, {QStringLiteral("/p/ok"), QStringLiteral("/p/")}},
        ParserCase{"not JSON", "<html/>", -1, {}},
        ParserCase{"top level an array", "[1]", -1, {}},
        ParserCase{"resultCode an object", R"({"resultCode":{}})", -1, {}},
        ParserCase{"negative ticket count", R"({"response":{"items":[{"name":"a","ticketcount":-1,"prop":{"actualsize":"1","contenttype":"x","datetime":"d"}}]}})",
                   -1, {}},
        ParserCase{"datetime a number", R"({"response":{"items":[{"name":"a","prop":{"actualsize":"1","contenttype":"x","datetime":5}}]}})",
                   -1, {}},
        ParserCase{"items of another type", R"({"response":{"items":"x"}})", -1, {}},
        ParserCase{"names holding control characters skipped",
                   R"({"response":{"items":[{"name":"bad\u0001name","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}},
                                            {"name":"tab\tname","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}},
                                            {"name":"ok","prop":{"actualsize":"1","contenttype":"x","datetime":"d"}}]}})",
                   200, {QStringLiteral("/p/ok"), QStringLiteral("/p/")}}));

// Three items, each for a different way the service may write its fields; the fourth entry is the
// listed folder "/".
TEST(DiskListParserFields, SizesTypesAndTicketCounts)
{
    CTvnFileProvider provider;
    const char* reply = R"({"response":{"items":[
        {"name":"a","prop":{"actualsize":"123xyz","contenttype":"HTTPD/UNIX-DIRECTORY","datetime":"2024/12/14 13:03:00"},"ticketcount":2},
        {"name":"b","prop":{"actualsize":"","contenttype":"httpd/unix-directory","datetime":"2024/12/14 13:03:00"},"ticketcount":"3"},
        {"name":"c","prop":{"actualsize":18446744073709551615,"contenttype":"text/plain","datetime":"2024/12/14 13:03:00"}}]}})";
    ASSERT_EQ(CTvnDiskApiRequest::ParseListing(QStringLiteral("/"), QByteArray(reply), &provider), 200);
    ASSERT_EQ(provider.GetFileCount(), 4);
    // A size given as text is read up to the first character that is no digit, so "123xyz" gives
    // 123; the empty text of the next item gives 0.
    EXPECT_EQ(provider.GetFileAt(0)->getContentLen(), 123u);
    // The content type is compared with regard to case: HTTPD/UNIX-DIRECTORY is listed as a file,
    // and only the lower-case form makes a folder.
    EXPECT_FALSE(provider.GetFileAt(0)->getIsDirectory());
    EXPECT_EQ(provider.GetFileAt(0)->getTicketCount(), 2u);
    EXPECT_EQ(provider.GetFileAt(1)->getContentLen(), 0u);
    EXPECT_TRUE(provider.GetFileAt(1)->getIsDirectory());
    // The ticket count may be a JSON number, as in the first item, or a number in quotes, as here.
    EXPECT_EQ(provider.GetFileAt(1)->getTicketCount(), 3u);
    // The largest unsigned 64-bit value must survive exactly. Reading it through a double or a
    // signed 64-bit integer would change it.
    EXPECT_EQ(provider.GetFileAt(2)->getContentLen(), 18446744073709551615ull);
    EXPECT_EQ(provider.GetFileAt(2)->getModifyTimeStr().isEmpty(), false);
}

} // namespace

// Sets the bound to 1024 and lists once within it, then has the server send far more. Both forms
// must report the same "too large" code, the synchronous one as its return value and the
// asynchronous one through the callback.
TEST_F(DiskListing, ListingRepliesAreBoundedByTheSetting)
{
    testsupport::ScopedEnvVar limit("VELMORA_LISTING_REPLY_LIMIT", QByteArray("1024"));
    // Shows that an ordinary reply fits the bound. It also leaves entries in the provider, so the
    // count of 0 further down proves that the refused listing cleared them.
    ASSERT_EQ(disk._LIST(QStringLiteral("/docs/"), login(), password(), nullptr), 200);

    // Over the bound: "too large" at once (no repetition), nothing listed.
    FakeResponse big = FakeResponse::pattern(100000, false);
    // The stall point of 4000 lies past the bound of 1024 but well short of the full 100000, so
    // the call has to give up on a part of the reply and cannot wait for its end.
    big.stallAfter = 4000;
    // Set on the server for this path, not scripted for a single request, so it also answers the
    // asynchronous listing at the end of the test.
    server.reply("GET", testsupport::FakeDiskFiles::ListPath, big);
    server.clearRequests();
    EXPECT_EQ(disk._LIST(QStringLiteral("/docs/"), login(), password(), &cache), CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE);
    EXPECT_EQ(disk.GetFileCount(), 0);
    EXPECT_EQ(requestsTo(testsupport::FakeDiskFiles::ListPath).size(), 1u);

    RecordingListCallback callback;
    ASSERT_EQ(disk._LIST_SEND(QStringLiteral("/docs/"), login(), password(), nullptr, &callback), 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return callback.callCount() > 0; }, 60000));
    EXPECT_EQ(callback.errorStatuses(), std::vector<int>{CTvnFileSystemInterface::TVN_FS_REPLY_TOO_LARGE});
}
