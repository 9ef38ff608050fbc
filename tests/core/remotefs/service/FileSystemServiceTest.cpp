// Routing of the file-system service: which back end, which address form, and the
// cached-then-fresh listing.
#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "support/RecordingListCallback.h"
#include "support/ScriptedHttpTransport.h"
#include "support/TestHelpers.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>


using namespace std::chrono_literals;
using testsupport::ScriptedHttpTransport;

namespace {

// Success is stated twice, as status.statusCode and as resultCode. answer() sends this body for
// every URL that none of its earlier branches claims.
const QByteArray kDiskOk = R"({"status":{"statusCode":200,"message":"OK"},"resultCode":200})";
// One item with a space in its name. A listing of it counts two entries, because the folder itself
// is added to the item.
const QByteArray kDiskListing =
    R"({"response":{"items":[{"name":"a b.txt","prop":{"actualsize":"12","contenttype":"text/plain","datetime":"2024/12/14 13:03:00"},"ticketcount":0}]}})";

// nodeType and deviceType decide which back end the service picks. The root name "my pc" holds a
// space, so addresses that include it must show "my%20pc". Tests that use the listing cache pass
// the title under which they also store the node's database row.
std::unique_ptr<CTvnNode> makeNode(int nodeType, int deviceType, const QString& title = QStringLiteral("node"))
{
    return std::make_unique<CTvnNode>(nodeType, deviceType, QStringLiteral("http://dav.example:8081"),
                                      QStringLiteral("my pc"), QStringLiteral("login"), QStringLiteral("secret"),
                                      QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4, 48, 48, 0, 0, 0, 0);
}

// The branches are tried from top to bottom. The token check stands before the wider Theater
// check, so a URL that contains both parts gets the token body and not the empty item list.
platform::HttpExchangeResult answer(const platform::HttpExchange& exchange)
{
    platform::HttpExchangeResult result;
    result.status = 200;
    if (exchange.url.contains(QLatin1String("/theater/getToken/")))
        result.body = R"({"status":{"statusCode":200,"message":"OK"},"info":{"token":"T"}})";
    else if (exchange.url.contains(QLatin1String("/tvapi/theater/")))
        result.body = R"({"status":{"statusCode":200,"message":"OK"},"items":[]})";
    else if (exchange.url.contains(QLatin1String("/backup/getList/")))
        result.body = kDiskListing;
    else
        result.body = kDiskOk;
    return result;
}

using testsupport::pumpUntil;

// Each test drives the real service against a scripted transport: a service call becomes an
// HttpExchange, the handler answers it, and the test then reads the recorded exchanges. GoogleTest
// builds a new fixture per test, so the recorded requests start empty each time, but they add up
// over the cases of a loop within one test.
class FileSystemServiceTest : public ::testing::Test {
protected:
    // Installs the default replies before the test body runs. A test that needs other replies
    // calls setHandler again, which replaces these.
    void SetUp() override
    {
        transport->setHandler(answer);
    }

    // URLs of the requests other than the Theater token requests.
    QStringList urls() const
    {
        QStringList out;
        for (const platform::HttpExchange& exchange : transport->exchanges())
            if (!exchange.url.contains(QLatin1String("/getToken/")))
                out << exchange.url;
        return out;
    }

    // Must stay declared before scope: members are initialised in declaration order, and scope is
    // built from this pointer. Both share one transport, so what the service sends is what the
    // tests read back.
    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    platform::ScopedHttpTransport scope{transport};
};

} // namespace

// The path "/a b/x?y" has a space and a question mark. A raw question mark would start a query
// string and cut the path short, so each address must carry "/a%20b/x%3Fy".
TEST_F(FileSystemServiceTest, EachNodeGoesToItsBackEndWithItsAddressForm)
{
    struct Case {
        int nodeType;
        int deviceType;
        const char* expected; // part of the URL; nullptr: -1 and nothing sent
    };
    // Node types 1 and 2 with device type 9 both reach the Disk API. With node type 1, device 6
    // means WebDAV and device 10 the server API, which node type 2 with device 0 reaches as well.
    // Node type 3 is Theater. Types 0 and 4 are refused although their device types are routed for
    // node type 1.
    const Case cases[] = {
        {1, 9, "/tvapi/mkdir/?path=/a%20b/x%3Fy"},
        {2, 9, "/tvapi/mkdir/?path=/a%20b/x%3Fy"},
        {1, 6, "http://dav.example:8081/my%20pc/a%20b/x%3Fy"},
        {1, 10, "/my%20pc/do?action=vq.file.mkdir&path=/my%20pc/a%20b/x%3Fy"},
        {2, 0, "/my%20pc/do?action=vq.file.mkdir&path=/my%20pc/a%20b/x%3Fy"},
        {3, 0, "/tvapi/theater/mkdir/?path=/a%20b/x%3Fy"},
        {0, 9, nullptr},
        {4, 6, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nodeType << "/" << c.deviceType);
        auto node = makeNode(c.nodeType, c.deviceType);
        CTvnFileSystemService service;
        // The transport is shared by all cases, so "nothing sent" can only be judged against the
        // count taken just before the call.
        const int before = transport->count();
        const int result = service._CREATE(QStringLiteral("/a b/x?y"), node.get());
        if (!c.expected) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(transport->count(), before);
            continue;
        }
        // Asks for growth, not for exactly one request, because a Theater call may send a token
        // request as well. The request of the operation itself is the last one, and that is the
        // one compared.
        ASSERT_GT(transport->count(), before);
        const QString url = transport->lastExchange().url;
        EXPECT_TRUE(url.contains(QLatin1String(c.expected))) << url.toStdString();
    }
    CTvnFileSystemService service;
    // A missing node and an empty history path are both refused with -1. The total below covers
    // these two calls too: eight cases less two refused leaves six, so neither of them sent
    // anything.
    EXPECT_EQ(service._CREATE(QStringLiteral("/a/"), nullptr), -1);
    EXPECT_EQ(service._HISTORY_LIST(QString(), makeNode(1, 9).get()), -1);
    EXPECT_EQ(urls().size(), 6); // one per routed node, token requests aside
}

// When the last name stays the same, destpath is only the target folder; when it changes, destpath
// is the full new path. So "/a/b.txt" to "/c/b.txt" sends "/c/", while "/a/x.txt" and "/c/x.txt"
// go out whole. The closing ampersand in the expected text pins the end of the value, so
// "/c/b.txt" would not pass for "/c/".
TEST_F(FileSystemServiceTest, DiskMoveTellsARenameFromAMove)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/c/b.txt", "destpath=/c/&"},
        {"/a/x.txt", "destpath=/a/x.txt&"},
        {"/c/x.txt", "destpath=/c/x.txt&"},
    };
    auto node = makeNode(1, 9);
    for (const auto& [destination, expected] : cases) {
        SCOPED_TRACE(destination);
        CTvnFileSystemService service;
        EXPECT_EQ(service._MOVE(QStringLiteral("/a/b.txt"), QString::fromUtf8(destination), node.get()), 200);
        const QString url = transport->lastExchange().url;
        EXPECT_TRUE(url.contains(QLatin1String("srcpath=/a/b.txt"))) << url.toStdString();
        EXPECT_TRUE(url.contains(QLatin1String(expected))) << url.toStdString();
    }
}

// The destination "/c/a/" names the new folder itself, but the request must name the folder that
// will hold it, "/c/". The trailing slash must not count as an empty last name, or the parent
// would come out as "/c/a/".
TEST_F(FileSystemServiceTest, TheaterCopyOfAFolderGoesToTheParentOfTheDestination)
{
    auto node = makeNode(3, 0);
    CTvnFileSystemService service;
    service._COPY(QStringLiteral("/a/"), QStringLiteral("/c/a/"), node.get());
    const QStringList sent = urls();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent.last().endsWith(QLatin1String("srcpath=/a/&destpath=/c/"))) << sent.last().toStdString();
}

// The service is made of several back-end parts, each with its own abort mark. The casts choose
// whose mark is read, since the parts share the method name.
TEST_F(FileSystemServiceTest, AbortMarksOnlyTheDiskPart)
{
    auto node = makeNode(1, 9);
    CTvnFileSystemService service;
    service.Abort();
    EXPECT_EQ(static_cast<CTvnFsDiskApi&>(service).IsAborted(), 1);
    EXPECT_EQ(static_cast<CTvnFsWebDav&>(service).IsAborted(), 0);
    EXPECT_EQ(static_cast<CTvnFsTheaterApi&>(service).IsAborted(), 0);
    static_cast<CTvnFsWebDav&>(service).Abort(); // any part lands in the same override
    EXPECT_EQ(static_cast<CTvnFsWebDav&>(service).IsAborted(), 0);
    // The mark outlasts the Abort call: a delete started afterwards on a Disk node neither
    // succeeds nor reaches the transport.
    EXPECT_NE(service._DELETE(QStringLiteral("/a.txt"), node.get(), false), 200);
    EXPECT_EQ(transport->count(), 0);
}

// The order of the three listings matters. The first stores the reply that the second one finds,
// and the third uses another path, so that only the row written by hand can be found for it.
TEST_F(FileSystemServiceTest, CachedListingFirstThenTheFreshOne)
{
    const QString title = QStringLiteral("Disk cache node");
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    ASSERT_TRUE(db);
    // The row carries the same title as the node object made below. The cache calls in this test
    // are addressed by path and title, so the two must agree.
    ASSERT_TRUE(db->InsertNodeFullInfo(1, 9, QStringLiteral("login"), QStringLiteral("secret"),
                                       QStringLiteral("https://h"), QStringLiteral("my pc"), QStringLiteral("/"),
                                       QStringLiteral("/Sync/"), title, 0, 4, 48, 48, 0, 0, 0, 0));
    auto node = makeNode(1, 9, title);
    CTvnFileSystemService service;

    // Never listed: nothing cached, the fresh listing starts and is remembered.
    RecordingListCallback first;
    std::unique_ptr<CTvnFileProvider> cached;
    // A 200 here says that the fresh listing was started, not that a cached one exists. The caller
    // has to test the pointer, which stays null when there is nothing to show yet.
    EXPECT_EQ(service._LIST_CACHE(QStringLiteral("/docs/"), node.get(), &cached, &first), 200);
    EXPECT_FALSE(cached);
    // The fresh listing reports through the callback while events are pumped. Waiting for it is
    // needed before the provider is read, and before the second listing, which relies on the
    // stored reply.
    ASSERT_TRUE(pumpUntil([&] { return first.callCount() == 1; }));
    EXPECT_EQ(first.successCount(), 1);
    ASSERT_EQ(service.getTvnFileProvider()->GetFileCount(), 2); // the item and the folder itself

    // Listed before: the cached reply comes back parsed at once, then the fresh one.
    RecordingListCallback second;
    EXPECT_EQ(service._LIST_CACHE(QStringLiteral("/docs/"), node.get(), &cached, &second), 200);
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->GetFileCount(), 2);
    // The href is the listed folder joined with the item's name and is kept unencoded: "/docs/"
    // and "a b.txt" give "/docs/a b.txt", not "a%20b.txt".
    EXPECT_EQ(cached->GetFileAt(0)->getHref(), QStringLiteral("/docs/a b.txt"));
    EXPECT_EQ(cached->GetViewStyle(), 65535);
    ASSERT_TRUE(pumpUntil([&] { return second.callCount() == 1; }));
    // The second listing has already reported when the abort comes. It still returns 200, and no
    // remembered title is left behind.
    EXPECT_EQ(service._LIST_ABORT(node.get()), 200);
    EXPECT_TRUE(service.RememberedTitle().isEmpty());

    // A row written by another back end (WebDAV XML) is no cached listing for a Disk node.
    ASSERT_TRUE(service.OfflineCacheUpdate(QStringLiteral("/xml/"), title, QStringLiteral("<x/>"), 0));
    RecordingListCallback third;
    EXPECT_EQ(service._LIST_CACHE(QStringLiteral("/xml/"), node.get(), &cached, &third), 200);
    // The pointer still held the provider of the second listing when the call was made, so null
    // here also shows that an old result is cleared and cannot be taken for this path's listing.
    EXPECT_FALSE(cached);
    ASSERT_TRUE(pumpUntil([&] { return third.callCount() == 1; }));
    QString text;
    quint32 format = 0;
    int sort, view, width, height;
    // The four layout numbers have no starting value, so nothing may read them unless the lookup
    // succeeds. Only the format is checked here.
    ASSERT_TRUE(service.OfflineCacheLookup(QStringLiteral("/xml/"), title, text, format, sort, view, width, height));
    EXPECT_EQ(format, 2u); // the fresh Disk reply replaced it
    // The place for the cached provider is required: without it the call is refused, even with a
    // good path, node and callback.
    EXPECT_EQ(service._LIST_CACHE(QStringLiteral("/xml/"), node.get(), nullptr, &third), -1);
}

// Names are judged by the reply's own bytes, live and from the listing cache: a
// real U+FFFD is a name like any other, bytes that are no UTF-8 are refused. For
// every back end's reply form.
TEST_F(FileSystemServiceTest, NamesAreJudgedByTheRepliesOwnBytesLiveAndCached)
{
    // These three bytes are the valid UTF-8 form of U+FFFD. Decoders commonly put the same
    // character in place of bytes they cannot read, so after decoding, a real one and a damaged
    // name look alike; only the raw bytes tell them apart.
    const QByteArray replacement = "\xEF\xBF\xBD";
    // A continuation byte with no lead byte before it, which is never valid UTF-8.
    const QByteArray invalid = "\x98";
    // Builds an array of two items, one valid name and one broken one. The keys and the prefix
    // vary because the reply forms differ: "name" with an empty prefix gives a bare file name,
    // while "href" with "/f/" gives a whole path.
    const auto jsonItems = [&](const char* key, const char* sizeKey, const QByteArray& prefix) {
        const QByteArray prop = "\"prop\":{\"" + QByteArray(sizeKey)
            + R"(":"1","contenttype":"text/plain","datetime":"2024/12/14 13:03:00"})";
        return "[{\"" + QByteArray(key) + "\":\"" + prefix + "ok" + replacement + ".txt\"," + prop + "},{\"" + key
            + "\":\"" + prefix + "bad" + invalid + ".txt\"," + prop + "}]";
    };
    // QByteArray::replace changes the array in place, so each use below works on a copy and the
    // template keeps its "%1". The names are percent-encoded in the XML: the broken byte arrives
    // as "%98" and shows itself only once the href is decoded.
    const QByteArray davResponse = "<D:response><D:href>%1</D:href><D:propstat><D:prop><D:resourcetype/>"
                                   "<D:getlastmodified>Sat, 14 Dec 2024 04:03:00 GMT</D:getlastmodified>"
                                   "</D:prop></D:propstat></D:response>";
    const QByteArray dav = "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">"
        + QByteArray(davResponse).replace("%1", "/my%20pc/f/") + QByteArray(davResponse).replace("%1", "/my%20pc/f/ok%EF%BF%BD.txt")
        + QByteArray(davResponse).replace("%1", "/my%20pc/f/bad%98.txt") + "</D:multistatus>";
    struct Case {
        const char* name;
        int nodeType;
        int deviceType;
        QByteArray reply;
        QString listed; // the href of the name with U+FFFD
    };
    // The hrefs expected are decoded ones. The server API reply says "/f/ok", yet the listed href
    // begins with "/my pc", so the root name is put in front on the way. The Disk listing has no
    // root name in its hrefs.
    const std::vector<Case> cases{
        {"online disk", 1, 9, R"({"response":{"items":)" + jsonItems("name", "actualsize", "") + "}}",
         QStringLiteral("/f/ok\uFFFD.txt")},
        {"server API", 2, 6, R"({"response":{"items":)" + jsonItems("href", "size", "/f/") + "}}",
         QStringLiteral("/my pc/f/ok\uFFFD.txt")},
        {"WebDAV", 1, 6, dav, QStringLiteral("/my pc/f/ok\uFFFD.txt")},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case lists the same path "/f/", so a title of its own keeps one back end from
        // finding the listing another has stored.
        const QString title = QStringLiteral("Names node %1").arg(++n);
        ASSERT_TRUE(CSQLiteCom::GetInstance()->InsertNodeFullInfo(
            c.nodeType, c.deviceType, QStringLiteral("login"), QStringLiteral("secret"), QStringLiteral("http://dav.example:8081"),
            QStringLiteral("my pc"), QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4, 48, 48, 0, 0, 0, 0));
        auto node = makeNode(c.nodeType, c.deviceType, title);
        transport->setHandler([&c](const platform::HttpExchange&) {
            platform::HttpExchangeResult result;
            // WebDAV answers a listing with 207 Multi-Status; the JSON replies come with a plain
            // 200.
            result.status = c.nodeType == 1 && c.deviceType == 6 ? 207 : 200;
            result.body = c.reply;
            return result;
        });
        CTvnFileSystemService service;
        const auto hrefs = [](CTvnFileProvider& provider) {
            QStringList out;
            for (int i = 0; i < provider.GetFileCount(); ++i)
                out << provider.GetFileAt(i)->getHref();
            return out;
        };
        // The last argument asks for the reply to be remembered. The cached half of this case
        // depends on it, as _LIST_CACHE would otherwise have nothing to parse.
        ASSERT_EQ(service._LIST(QStringLiteral("/f/"), node.get(), true), 200);
        const QStringList live = hrefs(*service.getTvnFileProvider());
        EXPECT_TRUE(live.contains(c.listed)) << live.join(u' ').toStdString();
        // Looks only for the readable start of the name, so the check would catch the broken item
        // however its odd byte had been decoded.
        EXPECT_FALSE(live.join(u' ').contains(QLatin1String("bad")));
        // The same from the listing cache.
        RecordingListCallback fresh;
        std::unique_ptr<CTvnFileProvider> cached;
        ASSERT_EQ(service._LIST_CACHE(QStringLiteral("/f/"), node.get(), &cached, &fresh), 200);
        ASSERT_TRUE(cached);
        // Compares whole lists, so the cached reply must give the same names in the same order as
        // the live one.
        EXPECT_EQ(hrefs(*cached), live);
        // The service and the callback are locals of this round, so the fresh listing has to
        // finish before they go out of scope.
        ASSERT_TRUE(pumpUntil([&] { return fresh.callCount() == 1; }));
    }
}

// The listing without remembering has to come first. After the other one the row exists, and the
// lookup that must fail would find it.
TEST_F(FileSystemServiceTest, SynchronousListingRemembersOnlyWhenAsked)
{
    const QString title = QStringLiteral("Disk sync node");
    ASSERT_TRUE(CSQLiteCom::GetInstance()->InsertNodeFullInfo(
        1, 9, QStringLiteral("login"), QStringLiteral("secret"), QStringLiteral("https://h"), QStringLiteral("n"),
        QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4, 48, 48, 0, 0, 0, 0));
    auto node = makeNode(1, 9, title);
    CTvnFileSystemService service;
    QString localDirName;
    EXPECT_EQ(service._LIST(QStringLiteral("/a/"), node.get(), false), 200);
    EXPECT_FALSE(service.OfflineCacheLookup(QStringLiteral("/a/"), title, localDirName));
    EXPECT_EQ(service._LIST(QStringLiteral("/a/"), node.get(), true), 200);
    EXPECT_TRUE(service.OfflineCacheLookup(QStringLiteral("/a/"), title, localDirName));
    EXPECT_TRUE(service.RememberedTitle().isEmpty());
    EXPECT_TRUE(urls().last().contains(QLatin1String("/tvapi/backup/getList/?path=/a/&mode=hidden")));
}

// Needs no fixture, since the address functions are static and send nothing. In the name "a:b?c"
// the colon would clash with the one that separates root and path in a server API address, and the
// question mark would start a query, so they must become %3A and %3F.
TEST(FileSystemServiceAddressTest, NodeNamesCannotChangeTheAddressStructure)
{
    auto node = std::make_unique<CTvnNode>(1, 10, QStringLiteral("http://h"), QStringLiteral("a:b?c"),
                                           QStringLiteral("l"), QStringLiteral("p"), QStringLiteral("/"),
                                           QStringLiteral("/Sync/"), QStringLiteral("colon node"), 0, 4, 48, 48, 0, 0,
                                           0, 0);
    EXPECT_EQ(CTvnFileSystemService::ServerApiAddress(node.get(), QStringLiteral("/x y/")),
              QStringLiteral("a%3Ab%3Fc:/a%3Ab%3Fc/x%20y/"));
    // The WebDAV address is the node's base URL, the encoded root name and the encoded path, with
    // no root-and-colon prefix.
    EXPECT_EQ(CTvnFileSystemService::WebDavAddress(node.get(), QStringLiteral("/[z]")),
              QStringLiteral("http://h/a%3Ab%3Fc/%5Bz%5D"));
    // Escapes in the encoded text are never taken for placeholders.
    EXPECT_EQ(CTvnFileSystemService::ServerApiAddress(node.get(), QStringLiteral("/a-b/%1")),
              QStringLiteral("a%3Ab%3Fc:/a%3Ab%3Fc/a%2Db/%251"));
}

// Two kinds of refusal are kept apart: 501 means that a back end was found but does not offer the
// operation, -1 that the node leads to no back end at all.
TEST_F(FileSystemServiceTest, TokenAndPropertyComeFromTheNodesApiBase)
{
    CTvnFileSystemService service;
    QString token;
    EXPECT_EQ(service._GET_TOKEN(makeNode(1, 9).get(), token, 260), 501);
    EXPECT_EQ(service._GET_TOKEN(makeNode(1, 6).get(), token, 260), 501);
    EXPECT_EQ(service._GET_TOKEN(makeNode(4, 6).get(), token, 260), -1);
    EXPECT_EQ(service._GET_TOKEN(nullptr, token, 260), -1);
    EXPECT_EQ(service._GET_TOKEN(makeNode(3, 0).get(), token, 260), 200);
    // The value comes from info.token in the reply that answer() gives to token requests, so it
    // shows that the reply was parsed and not just accepted.
    EXPECT_EQ(token, QStringLiteral("T"));
    EXPECT_EQ(service._GET_PROPERTY(makeNode(2, 0).get(), nullptr), 501);
    EXPECT_EQ(service._GET_PROPERTY(makeNode(0, 0).get(), nullptr), -1);
}

namespace {

// The whole session log written while `run` runs.
QString logOf(const std::function<void()>& run)
{
    // A new file name per call keeps the text of earlier rounds out of the result, which would
    // otherwise satisfy later searches.
    static int round = 0;
    const QString name = QStringLiteral("RoutingLog%1.txt").arg(++round);
    CFWLog::ResetForTesting();
    CFWLog::Initialize(name, CFWLog::DEBUG);
    run();
    // The log is shut down before its files are read back, and reset so that the next round can
    // initialise it under another name.
    CFWLog::Uninitialize();
    CFWLog::ResetForTesting();
    QString all;
    // Cuts the four characters of ".txt", so "RoutingLog1.txt" gives "RoutingLog1". The wildcard
    // then also takes in files whose names continue after the stem.
    const QString stem = name.left(name.size() - 4);
    for (const QFileInfo& f : QDir(platform::Paths::dataDir()).entryInfoList({stem + QLatin1Char('*')}, QDir::Files)) {
        QFile file(f.absoluteFilePath());
        // A file that cannot be opened is left out without notice; the caller then sees it as a
        // log line that was not found.
        if (file.open(QIODevice::ReadOnly))
            all += QString::fromUtf8(file.readAll());
    }
    return all;
}

} // namespace

// Every path-taking operation hands each back end the path in that back end's form.
TEST_F(FileSystemServiceTest, EveryOperationPassesItsBackEndsAddressForm)
{
    // One path in its different forms: WebDAV gets a full URL, the server API the root name, a
    // colon and the path below the root, and Theater the encoded path alone. These calls end in
    // 501 without a request, so the log line is where the argument can be seen.
    const QString path = QStringLiteral("/a b/x");
    const QString webDav = QStringLiteral("http://dav.example:8081/my%20pc/a%20b/x");
    const QString serverApi = QStringLiteral("my%20pc:/my%20pc/a%20b/x");
    struct Case {
        const char* operation;
        std::function<int(CTvnFileSystemService&, const CTvnNode*)> call;
        QString webDavArg, serverApiArg, theaterArg;
    };
    // These three only give the calls somewhere to write; their values are not checked. The
    // lambdas hold them by reference, so they must outlive the table.
    CTvnStorageInfo info;
    int number = 0;
    QDateTime time;
    // Two rows differ from the rest. _STORAGE_INFO takes no path, so it gets the root address, and
    // an empty argument for Theater. _HISTORY_LIST hands Theater the path as it is, "/a b/x", not
    // "/a%20b/x".
    const Case cases[] = {
        {"_STORAGE_INFO", [&](CTvnFileSystemService& s, const CTvnNode* n) { return s._STORAGE_INFO(n, &info, true); },
         QStringLiteral("http://dav.example:8081/my%20pc/"), QStringLiteral("my%20pc:/my%20pc/"), QString()},
        {"_GET_FOLDER_MODIFYTIME",
         [&](CTvnFileSystemService& s, const CTvnNode* n) { return s._GET_FOLDER_MODIFYTIME(path, &time, n); }, webDav,
         serverApi, QStringLiteral("/a%20b/x")},
        {"_EXIST", [&](CTvnFileSystemService& s, const CTvnNode* n) { return s._EXIST(path, n); }, webDav, serverApi,
         QStringLiteral("/a%20b/x")},
        {"_TICKET_LIST", [&](CTvnFileSystemService& s, const CTvnNode* n) { return s._TICKET_LIST(path, n); }, webDav,
         serverApi, QStringLiteral("/a%20b/x")},
        {"_HISTORY_LIST", [&](CTvnFileSystemService& s, const CTvnNode* n) { return s._HISTORY_LIST(path, n); },
         webDav, serverApi, path},
        {"_CONFIG_GET_HISTORY_NUM",
         [&](CTvnFileSystemService& s, const CTvnNode* n) { return s._CONFIG_GET_HISTORY_NUM(path, number, n); },
         webDav, serverApi, QStringLiteral("/a%20b/x")},
        {"_CONFIG_SET_HISTORY_NUM",
         [&](CTvnFileSystemService& s, const CTvnNode* n) { return s._CONFIG_SET_HISTORY_NUM(path, 3, n); }, webDav,
         serverApi, QStringLiteral("/a%20b/x")},
    };
    const std::pair<int, const char*> backEnds[] = {{6, "CTvnFsWebDav"}, {10, "CTvnFsTvnApi"}, {0, "CTvnFsTheaterApi"}};
    for (const Case& c : cases) {
        for (const auto& [deviceType, className] : backEnds) {
            SCOPED_TRACE(std::string(c.operation) + " " + className);
            auto node = makeNode(deviceType == 0 ? 3 : 1, deviceType);
            CTvnFileSystemService service;
            int result = 0;
            const QString log = logOf([&] { result = c.call(service, node.get()); });
            EXPECT_EQ(result, 501);
            const QString arg = deviceType == 6 ? c.webDavArg : deviceType == 10 ? c.serverApiArg : c.theaterArg;
            // All three texts go into a single arg call, which fills the markers in one pass.
            // Chained calls would take the "%20" inside an address for a marker.
            const QString line = QStringLiteral("%1::%2() with arg: \"%3\" invoked...")
                                     .arg(QLatin1String(className), QLatin1String(c.operation), arg);
            EXPECT_TRUE(log.contains(line)) << line.toStdString() << "\n" << log.toStdString();
        }
    }
    // Covers all 21 calls, seven operations on three back ends: none sent anything but possibly a
    // token request.
    EXPECT_EQ(urls().size(), 0);

    // Empty paths stay empty where the operation allows them.
    auto node = makeNode(1, 6);
    CTvnFileSystemService service;
    // An empty path must not be widened to the root address, or the call would quietly apply to
    // the whole root.
    const QString log = logOf([&] { service._TICKET_LIST(QString(), node.get()); });
    EXPECT_TRUE(log.contains(QStringLiteral("CTvnFsWebDav::_TICKET_LIST() with arg: \"\" invoked...")));
}

// Whether an item is there is the Disk web API's property request for its path.
TEST_F(FileSystemServiceTest, ExistIsTheDiskPropertyRequest)
{
    CTvnFileSystemService service;
    // The reply holds only a status and no item, so the 200 rests on the status alone.
    EXPECT_EQ(service._EXIST(QStringLiteral("/a b/x"), makeNode(1, 9).get()), 200);
    ASSERT_EQ(urls().size(), 1);
    EXPECT_TRUE(urls().first().contains(QLatin1String("/tvapi/getProperty/?path=/a%20b/x"))) << urls().first().toStdString();
}

// Changing operations: what reaches the wire for each back end.
TEST_F(FileSystemServiceTest, ChangingOperationsReachEachBackEndInItsForm)
{
    struct Case {
        int nodeType, deviceType;
        std::function<int(CTvnFileSystemService&, const CTvnNode*)> call;
        const char* method;
        const char* url;          // part of the URL
        const char* destination;  // WebDAV Destination header, or nullptr
    };
    const auto del = [](CTvnFileSystemService& s, const CTvnNode* n) {
        return s._DELETE(QStringLiteral("/a/"), n, true);
    };
    // The destination ends in a slash although it names a file. WebDAV and the server API pass it
    // on unchanged, while Theater must skip the slash to find the parent "/c/". The Disk row
    // matches only up to "/c/b.txt", so it holds with or without the slash.
    const auto copy = [](CTvnFileSystemService& s, const CTvnNode* n) {
        return s._COPY(QStringLiteral("/a/b.txt"), QStringLiteral("/c/b.txt/"), n);
    };
    const auto move = [](CTvnFileSystemService& s, const CTvnNode* n) {
        return s._MOVE(QStringLiteral("/a/b.txt"), QStringLiteral("/c/b.txt"), n);
    };
    // Only WebDAV uses its own HTTP methods and a Destination header. The others send GET and
    // carry both the action and the target in the URL, so their header column is null.
    const Case cases[] = {
        {1, 6, del, "DELETE", "http://dav.example:8081/my%20pc/a/", nullptr},
        {1, 10, del, "GET", "/my%20pc/do?action=vq.file.remove&path=/my%20pc/a/", nullptr},
        {3, 0, del, "GET", "/tvapi/theater/delete/?path=/a/", nullptr},
        {1, 6, copy, "COPY", "http://dav.example:8081/my%20pc/a/b.txt", "http://dav.example:8081/my%20pc/c/b.txt/"},
        {1, 10, copy, "GET", "action=vq.file.copy&src=/my%20pc/a/b.txt&dest=/my%20pc/c/b.txt/", nullptr},
        {3, 0, copy, "GET", "/tvapi/theater/copy/?srcpath=/a/b.txt&destpath=/c/", nullptr},
        {1, 9, copy, "GET", "/tvapi/copy/?srcpath=/a/b.txt&destpath=/c/b.txt", nullptr},
        {1, 6, move, "MOVE", "http://dav.example:8081/my%20pc/a/b.txt", "http://dav.example:8081/my%20pc/c/b.txt"},
        {1, 10, move, "GET", "action=vq.file.move&src=/my%20pc/a/b.txt&dest=/my%20pc/c/b.txt", nullptr},
        {3, 0, move, "GET", "/tvapi/theater/move/?srcpath=/a/b.txt&destpath=/c/", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.nodeType << "/" << c.deviceType << " " << c.url);
        auto node = makeNode(c.nodeType, c.deviceType);
        CTvnFileSystemService service;
        c.call(service, node.get());
        ASSERT_GT(transport->count(), 0);
        const platform::HttpExchange exchange = transport->lastExchange();
        EXPECT_EQ(exchange.method, QByteArray(c.method));
        EXPECT_TRUE(exchange.url.contains(QLatin1String(c.url))) << exchange.url.toStdString();
        if (c.destination) {
            // Stays empty if the header is missing, so that the comparison fails instead of being
            // passed over.
            QByteArray destination;
            for (const auto& [name, value] : exchange.headers)
                if (name == "Destination")
                    destination = value;
            EXPECT_EQ(destination, QByteArray(c.destination));
        }
    }
}

// What an operation's request could not do on this computer is that request's own,
// kept by the back end that made it: a later operation of the same back end reads
// only its own, and one that sends nothing (the server API offers no property
// request: 501) reads none, not the failure of the listing before it.
TEST_F(FileSystemServiceTest, AnOperationReadsOnlyItsOwnRequestsLocalFailure)
{
    // The two failures differ in source and in error number, so a failure left over from the
    // listing cannot be mistaken for the one of the property request.
    const platform::LocalFailure outOfDescriptors = platform::LocalFailure::socket(EMFILE);
    const platform::LocalFailure noAnchors{platform::LocalFailure::Source::TrustAnchors, ENOENT,
                                           QStringLiteral("/nowhere/ca.pem"), {}};
    const struct {
        const char* name;
        int nodeType, deviceType;
        std::optional<platform::LocalFailure> propertyFails; // none: the property request is answered
        int property;                                        // its status
    } cases[] = {
        {"server API: not offered, nothing sent", 1, 10, std::nullopt, 501},
        {"Disk: answered", 1, 9, std::nullopt, 200},
        {"Disk: its own trust anchors", 1, 9, noAnchors, -2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = makeNode(c.nodeType, c.deviceType);
        CTvnFileSystemService service;
        // Returns a handler that keeps its own copy of the failure, as it is called after this
        // function has returned. The return type is spelled out because a capturing lambda and the
        // plain function answer have no common type for the conditional further down.
        const auto failWith = [](const platform::LocalFailure& local) -> std::function<platform::HttpExchangeResult(const platform::HttpExchange&)> {
            return [local](const platform::HttpExchange&) {
                platform::HttpExchangeResult result;
                result.error = local.source == platform::LocalFailure::Source::Socket ? 12029 : 12175;
                result.localFailure = local;
                return result;
            };
        };
        transport->setHandler(failWith(outOfDescriptors));
        EXPECT_NE(service._LIST(QStringLiteral("/a/"), node.get(), false), 200);
        // Makes sure that the listing's failure really was recorded. Without this, the later check
        // for an empty failure would prove nothing.
        EXPECT_EQ(service.LastLocalFailure(node.get()), outOfDescriptors) << service.LastLocalFailure(node.get()).ForLog().toStdString();

        transport->setHandler(c.propertyFails ? failWith(*c.propertyFails) : answer);
        const int before = transport->count();
        std::optional<CTvnFile> item;
        EXPECT_EQ(service._GET_ITEM_PROPERTY(QStringLiteral("/a/b.txt"), &item, node.get()), c.property);
        // A request must go out in every case but the 501 one, which is refused before anything is
        // sent.
        EXPECT_EQ(transport->count() > before, c.property != 501);
        // With no failure set for the property request, the expected value is a default
        // LocalFailure, so the descriptor failure of the listing must be gone even when nothing
        // was sent.
        EXPECT_EQ(service.LastLocalFailure(node.get()), c.propertyFails.value_or(platform::LocalFailure()))
            << service.LastLocalFailure(node.get()).ForLog().toStdString();
    }
}
