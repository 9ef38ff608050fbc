// Routing of the file-system service: which back end, which address form, and the
// cached-then-fresh listing.
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnNode.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "support/RecordingListCallback.h"
#include "support/ScriptedHttpTransport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using testsupport::ScriptedHttpTransport;

namespace {

const QByteArray kDiskOk = R"({"status":{"statusCode":200,"message":"OK"},"resultCode":200})";
const QByteArray kDiskListing =
    R"({"response":{"items":[{"name":"a b.txt","prop":{"actualsize":"12","contenttype":"text/plain","datetime":"2024/12/14 13:03:00"},"ticketcount":0}]}})";

std::unique_ptr<CTvnNode> makeNode(int nodeType, int deviceType, const QString& title = QStringLiteral("node"))
{
    return std::make_unique<CTvnNode>(nodeType, deviceType, QStringLiteral("http://dav.example:8081"),
                                      QStringLiteral("my pc"), QStringLiteral("login"), QStringLiteral("secret"),
                                      QStringLiteral("/"), QStringLiteral("/Sync/"), title, 0, 4, 48, 48, 0, 0, 0, 0);
}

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

bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class FileSystemServiceTest : public ::testing::Test {
protected:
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

    std::shared_ptr<ScriptedHttpTransport> transport = std::make_shared<ScriptedHttpTransport>();
    platform::ScopedHttpTransport scope{transport};
};

} // namespace

TEST_F(FileSystemServiceTest, EachNodeGoesToItsBackEndWithItsAddressForm)
{
    struct Case {
        int nodeType;
        int deviceType;
        const char* expected; // part of the URL; nullptr: -1 and nothing sent
    };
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
        const int before = transport->count();
        const int result = service._CREATE(QStringLiteral("/a b/x?y"), node.get());
        if (!c.expected) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(transport->count(), before);
            continue;
        }
        ASSERT_GT(transport->count(), before);
        const QString url = transport->lastExchange().url;
        EXPECT_TRUE(url.contains(QLatin1String(c.expected))) << url.toStdString();
    }
    CTvnFileSystemService service;
    EXPECT_EQ(service._CREATE(QStringLiteral("/a/"), nullptr), -1);
    EXPECT_EQ(service._HISTORY_LIST(QString(), makeNode(1, 9).get()), -1);
    EXPECT_EQ(urls().size(), 6); // one per routed node, token requests aside
}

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

TEST_F(FileSystemServiceTest, TheaterCopyOfAFolderGoesToTheParentOfTheDestination)
{
    auto node = makeNode(3, 0);
    CTvnFileSystemService service;
    service._COPY(QStringLiteral("/a/"), QStringLiteral("/c/a/"), node.get());
    const QStringList sent = urls();
    ASSERT_FALSE(sent.isEmpty());
    EXPECT_TRUE(sent.last().endsWith(QLatin1String("srcpath=/a/&destpath=/c/"))) << sent.last().toStdString();
}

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
    EXPECT_NE(service._DELETE(QStringLiteral("/a.txt"), node.get(), false), 200);
    EXPECT_EQ(transport->count(), 0);
}

TEST_F(FileSystemServiceTest, CachedListingFirstThenTheFreshOne)
{
    const QString title = QStringLiteral("Disk cache node");
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->InsertNodeFullInfo(1, 9, QStringLiteral("login"), QStringLiteral("secret"),
                                       QStringLiteral("https://h"), QStringLiteral("my pc"), QStringLiteral("/"),
                                       QStringLiteral("/Sync/"), title, 0, 4, 48, 48, 0, 0, 0, 0));
    auto node = makeNode(1, 9, title);
    CTvnFileSystemService service;

    // Never listed: nothing cached, the fresh listing starts and is remembered.
    RecordingListCallback first;
    std::unique_ptr<CTvnFileProvider> cached;
    EXPECT_EQ(service._LIST_CACHE(QStringLiteral("/docs/"), node.get(), &cached, &first), 200);
    EXPECT_FALSE(cached);
    ASSERT_TRUE(pumpUntil([&] { return first.callCount() == 1; }));
    EXPECT_EQ(first.successCount(), 1);
    ASSERT_EQ(service.getTvnFileProvider()->GetFileCount(), 2); // the item and the folder itself

    // Listed before: the cached reply comes back parsed at once, then the fresh one.
    RecordingListCallback second;
    EXPECT_EQ(service._LIST_CACHE(QStringLiteral("/docs/"), node.get(), &cached, &second), 200);
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->GetFileCount(), 2);
    EXPECT_EQ(cached->GetFileAt(0)->getHref(), QStringLiteral("/docs/a b.txt"));
    EXPECT_EQ(cached->GetViewStyle(), 65535);
    ASSERT_TRUE(pumpUntil([&] { return second.callCount() == 1; }));
    EXPECT_EQ(service._LIST_ABORT(node.get()), 200);
    EXPECT_TRUE(service.RememberedTitle().isEmpty());

    // A row written by another back end (WebDAV XML) is no cached listing for a Disk node.
    ASSERT_TRUE(service.OfflineCacheUpdate(QStringLiteral("/xml/"), title, QStringLiteral("<x/>"), 0));
    RecordingListCallback third;
    EXPECT_EQ(service._LIST_CACHE(QStringLiteral("/xml/"), node.get(), &cached, &third), 200);
    EXPECT_FALSE(cached);
    ASSERT_TRUE(pumpUntil([&] { return third.callCount() == 1; }));
    QString text;
    quint32 format = 0;
    int sort, view, width, height;
    ASSERT_TRUE(service.OfflineCacheLookup(QStringLiteral("/xml/"), title, text, format, sort, view, width, height));
    EXPECT_EQ(format, 2u); // the fresh Disk reply replaced it
    EXPECT_EQ(service._LIST_CACHE(QStringLiteral("/xml/"), node.get(), nullptr, &third), -1);
}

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

TEST(FileSystemServiceAddressTest, NodeNamesCannotChangeTheAddressStructure)
{
    auto node = std::make_unique<CTvnNode>(1, 10, QStringLiteral("http://h"), QStringLiteral("a:b?c"),
                                           QStringLiteral("l"), QStringLiteral("p"), QStringLiteral("/"),
                                           QStringLiteral("/Sync/"), QStringLiteral("colon node"), 0, 4, 48, 48, 0, 0,
                                           0, 0);
    EXPECT_EQ(CTvnFileSystemService::ServerApiAddress(node.get(), QStringLiteral("/x y/")),
              QStringLiteral("a%3Ab%3Fc:/a%3Ab%3Fc/x%20y/"));
    EXPECT_EQ(CTvnFileSystemService::WebDavAddress(node.get(), QStringLiteral("/[z]")),
              QStringLiteral("http://h/a%3Ab%3Fc/%5Bz%5D"));
    // Escapes in the encoded text are never taken for placeholders.
    EXPECT_EQ(CTvnFileSystemService::ServerApiAddress(node.get(), QStringLiteral("/a-b/%1")),
              QStringLiteral("a%3Ab%3Fc:/a%3Ab%3Fc/a%2Db/%251"));
}

TEST_F(FileSystemServiceTest, TokenAndPropertyComeFromTheNodesApiBase)
{
    CTvnFileSystemService service;
    QString token;
    EXPECT_EQ(service._GET_TOKEN(makeNode(1, 9).get(), token, 260), 501);
    EXPECT_EQ(service._GET_TOKEN(makeNode(1, 6).get(), token, 260), 501);
    EXPECT_EQ(service._GET_TOKEN(makeNode(4, 6).get(), token, 260), -1);
    EXPECT_EQ(service._GET_TOKEN(nullptr, token, 260), -1);
    EXPECT_EQ(service._GET_TOKEN(makeNode(3, 0).get(), token, 260), 200);
    EXPECT_EQ(token, QStringLiteral("T"));
    EXPECT_EQ(service._GET_PROPERTY(makeNode(2, 0).get(), nullptr), 501);
    EXPECT_EQ(service._GET_PROPERTY(makeNode(0, 0).get(), nullptr), -1);
}
