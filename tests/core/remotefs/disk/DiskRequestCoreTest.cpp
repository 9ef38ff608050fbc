/*
 * Exercises the client side of the Disk web API against a fake HTTPS server. The first group sends
 * raw calls through the static request core and checks how replies become result codes, which ones
 * are repeated and what reaches the log. The second group goes through the disk object and checks
 * storage figures, folder times, item properties and existence. A test scripts its replies first,
 * makes the call, then looks at the result together with the requests the server recorded, since a
 * wrong number of attempts can hide behind a right result. Sleeps run on the fixture's manual
 * clock, so long retry waits cost no real time.
 */
#include "DiskTestFixture.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnRecords.h"
#include "core/remotefs/TvnDiskApiRequest.h"
#include "platform/Paths.h"
#include "platform/StoppableThread.h"
#include "support/SessionLog.h"
#include "support/TestHelpers.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

using namespace disktest;
using namespace std::chrono_literals;
using testsupport::FakeDiskFiles;
using testsupport::FakeRequest;
using testsupport::FakeResponse;

namespace {

// script() answers this path, call() builds its URL from it and sent() filters by it, so the three
// have to use the same constant.
constexpr const char* kPath = "/tvapi/history/delhistory/";

// Drives CallDiskApi directly, without the disk object in between, so the retry rules are seen on
// bare operation numbers.
class DiskRequestCore : public DiskFixture {
protected:
    // Answers `path` with `replies` in order, then with 404.
    void script(const QByteArray& path, std::vector<FakeResponse> replies)
    {
        // The handler outlives this call, so it holds the queue and its lock through shared
        // pointers. Copies of the handler then still draw from one queue.
        auto queue = std::make_shared<std::deque<FakeResponse>>(replies.begin(), replies.end());
        auto mutex = std::make_shared<std::mutex>();
        server.on("GET", path, [queue, mutex](const FakeRequest&) {
            std::lock_guard lock(*mutex);
            // The tail is a 404 because the core does not repeat one: a surplus attempt ends the
            // call at once and shows up as a wrong result or request count.
            if (queue->empty())
                return FakeResponse::json("{}", 404);
            // Copied before the pop, because front() returns a reference to the element that
            // pop_front() destroys.
            FakeResponse r = queue->front();
            queue->pop_front();
            return r;
        });
    }
    // Runs one call with the fixture's account and returns its final result after any repeats. In
    // these tests operations 12, 13 and 14 act as writes, which carry a business code, and 0 acts
    // as a read, which carries none.
    int call(int opCode, bool async = false, QByteArray* reply = nullptr,
             const QString& query = QStringLiteral("?path=/a.txt&opesrc=pc"))
    {
        QByteArray text;
        const int result = CTvnDiskApiRequest::CallDiskApi(CTvnDiskApiRequest::ApiOrigin() + QLatin1String(kPath) + query,
                                                           login(), password(), text, opCode, async);
        // The text is handed over whatever the result was, so a test can see what a failed call
        // left in it.
        if (reply)
            *reply = text;
        return result;
    }
    // Leaves out requests to other paths, so the counts below cover the scripted endpoint alone.
    std::vector<FakeRequest> sent() const { return requestsTo(kPath); }
};

// Five busy replies and one success make six requests. The waits between them add up to 50 s on
// the manual clock, 10 s for each busy reply on average.
TEST_F(DiskRequestCore, WriteOperationRepeatsBusyRepliesWithTheSameCode)
{
    std::vector<FakeResponse> replies(5, FakeDiskFiles::busy());
    replies.push_back(FakeDiskFiles::ok());
    script(kPath, replies);
    EXPECT_EQ(call(12), 200);
    EXPECT_EQ(clock.slept(), 50s);
    const auto r = sent();
    // Has to be an ASSERT, since the lines below index into the list.
    ASSERT_EQ(r.size(), 6u);
    // The prefix ends in the operation number in hexadecimal: 12 gives WIN0XC here, and 14 gives
    // WIN0XE in a later test.
    const QString code = queryValue(r[0], QStringLiteral("businessCode"));
    EXPECT_TRUE(code.startsWith(QStringLiteral("WIN0XC")));
    EXPECT_TRUE(r[0].query.endsWith("&opesrc=pc&businessCode=" + code.toLatin1()));
    // Starts at 1 because the first attempt carries no retry marker. From the second on, the
    // marker must be the last parameter and the business code must stay that of the first attempt.
    for (size_t i = 1; i < r.size(); ++i) {
        EXPECT_EQ(queryValue(r[i], QStringLiteral("businessCode")), code);
        EXPECT_TRUE(r[i].query.endsWith("&retry=true"));
    }
}

// A read gives up after 19 attempts and returns the busy result 203. Its repeats look just like
// the first request, with neither a business code nor a retry marker.
TEST_F(DiskRequestCore, ReadOperationStopsAfterNineteenBusyReplies)
{
    // Thirty replies are more than the client may use, so the stop at 19 is its own decision and
    // not the 404 that follows an exhausted script.
    script(kPath, std::vector<FakeResponse>(30, FakeDiskFiles::busy()));
    EXPECT_EQ(call(0), 203);
    const auto r = sent();
    ASSERT_EQ(r.size(), 19u);
    for (const auto& request : r) {
        EXPECT_FALSE(hasKey(request, QStringLiteral("businessCode")));
        EXPECT_FALSE(hasKey(request, QStringLiteral("retry")));
    }
}

// The second server error ends the call, so the success in third place is never fetched. The
// result is that of the last attempt, 500, and not the 503 before it. Unlike a busy repeat, this
// one draws a fresh business code and has no retry marker.
TEST_F(DiskRequestCore, ServerErrorsAreTriedTwiceWithANewCode)
{
    script(kPath, {FakeResponse::json("{}", 503), FakeDiskFiles::serverError(500), FakeDiskFiles::ok()});
    EXPECT_EQ(call(13), 500);
    const auto r = sent();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_NE(queryValue(r[0], QStringLiteral("businessCode")), queryValue(r[1], QStringLiteral("businessCode")));
    EXPECT_FALSE(hasKey(r[1], QStringLiteral("retry")));
}

// Three time-outs in a row end the call, but another reply in between starts the count again. In
// the first script the count goes 1, back to 0 at the busy reply, then 1, 2, and the fifth request
// succeeds. Without the reset the fourth request would be the third time-out and the call would
// return 408.
TEST_F(DiskRequestCore, TimeOutsCountUntilAReplyArrives)
{
    script(kPath, {FakeResponse::json("{}", 408), FakeDiskFiles::busy(), FakeResponse::json("{}", 408),
                   FakeResponse::json("{}", 408), FakeDiskFiles::ok()});
    EXPECT_EQ(call(12), 200);
    EXPECT_EQ(sent().size(), 5u);

    // Drops the five requests already recorded, so the next count covers the second call only.
    server.clearRequests();
    // Four time-outs are on offer and three are taken, which shows that the limit and not the
    // script ends the call.
    script(kPath, std::vector<FakeResponse>(4, FakeResponse::json("{}", 408)));
    EXPECT_EQ(call(12), 408);
    EXPECT_EQ(sent().size(), 3u);
}

// Maps a single reply to a result. Each row also expects exactly one request, so none of these
// replies may set off a repeat.
TEST_F(DiskRequestCore, RepliesAndResults)
{
    struct Case {
        const char* what;
        FakeResponse reply;
        int result;
    };
    // The body is examined only if it contains the text "status", which is why the first row's
    // resultCode of 500 is ignored. The two rows expecting -1 contain that word on purpose: they
    // get past this test and then fail to parse as a JSON object. Where both codes are present
    // resultCode wins, so 404 becomes 410.
    const Case cases[] = {
        {"no status text: not examined", FakeResponse::json(R"({"resultCode":500})"), 200},
        {"status 200", FakeDiskFiles::ok(), 200},
        {"status object's code", FakeResponse::json(R"({"status":{"statusCode":404,"message":"x"}})"), 404},
        {"replaced by resultCode", FakeResponse::json(R"({"status":{"statusCode":404,"message":"x"},"resultCode":410})"), 410},
        {"101", FakeDiskFiles::exCode101(), 101},
        {"203 without 403", FakeResponse::json(R"({"status":{"statusCode":403,"message":"x"},"resultCode":203})"), 203},
        {"2xx that is no JSON", FakeResponse::text(200, "status: fine"), -1},
        {"2xx JSON but no object", FakeResponse::json("[\"status\"]"), -1},
        {"HTTP error", FakeResponse::json("{}", 404), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The server keeps recording across rows, so without this the expected count of one would
        // hold for the first row only.
        server.clearRequests();
        script(kPath, {c.reply});
        EXPECT_EQ(call(12), c.result);
        EXPECT_EQ(sent().size(), 1u);
    }
}

// The busy reply's body is stored although the call goes on, and the 404 that ends the call does
// not overwrite it. A caller must therefore judge by the result and not by whether the string has
// content.
TEST_F(DiskRequestCore, TheReplyStringKeepsTheLastSuccessfulReply)
{
    script(kPath, {FakeDiskFiles::busy(), FakeResponse::json(R"({"gone":true})", 404)});
    QByteArray reply;
    EXPECT_EQ(call(12, false, &reply), 404);
    EXPECT_TRUE(reply.contains("busy"));
}

// With no query in the URL the code must open one itself; a leading "&" would leave an empty first
// parameter and fail the startsWith check.
TEST_F(DiskRequestCore, BusinessCodeStartsTheQueryWhenThereIsNone)
{
    script(kPath, {FakeDiskFiles::ok()});
    EXPECT_EQ(call(14, false, nullptr, QString()), 200);
    EXPECT_TRUE(sent().at(0).query.startsWith("businessCode=WIN0XE"));
}

TEST_F(DiskRequestCore, NetworkFailures)
{
    // Must come before call(), which asks ApiOrigin() for the host each time. Nothing listens on
    // the port, so both results below are the client's own mapping and not a server's answer.
    qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(testsupport::FakeServer::refusedPort()));
    // Asynchronous: the WinHTTP number arrives as the status.
    EXPECT_EQ(call(0, true), -2);
    // Blocking: the request object raises an error, counted as a time-out.
    EXPECT_EQ(call(0, false), 408);
}

// Even in asynchronous mode the call returns only once the reply is in, so the result and the text
// can be read straight away.
TEST_F(DiskRequestCore, AsynchronousModePumpsUntilTheReply)
{
    script(kPath, {FakeDiskFiles::ok()});
    QByteArray reply;
    EXPECT_EQ(call(0, true, &reply), 200);
    EXPECT_TRUE(reply.contains("OK"));
}

TEST_F(DiskRequestCore, SecretsStayOutOfTheLog)
{
    // The log is reset and reopened at DEBUG level, so that the detailed lines, where a URL is
    // likeliest to appear, are written and searched too.
    CFWLog::ResetForTesting();
    CFWLog::Initialize(QStringLiteral("DiskCoreLog.txt"), CFWLog::DEBUG);
    // The three replies lead through a busy repeat, a server-error repeat and a final failure, so
    // the log lines of each of these paths are covered.
    script(kPath, {FakeDiskFiles::busy(), FakeDiskFiles::serverError(500), FakeResponse::json("{}", 404)});
    call(14, false, nullptr, QStringLiteral("?password=Sekr3t&accessPassword=Acc3ss&opesrc=pc"));
    // Logging is shut down before the files are read back.
    CFWLog::Uninitialize();
    CFWLog::ResetForTesting();

    QString all;
    // The wildcard also picks up further files whose names begin the same way, so text cannot
    // escape the search by landing in a second file.
    for (const QFileInfo& f : QDir(platform::Paths::dataDir()).entryInfoList({QStringLiteral("DiskCoreLog*")}, QDir::Files)) {
        QFile file(f.absoluteFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        all += QString::fromUtf8(file.readAll());
    }
    // These two positive checks give the negative ones below their meaning: an empty log would
    // pass those as well.
    EXPECT_TRUE(all.contains(QStringLiteral("callDiskApi() with arg:")));
    EXPECT_TRUE(all.contains(QStringLiteral("__do_again")));
    EXPECT_FALSE(all.contains(QStringLiteral("Sekr3t")));
    EXPECT_FALSE(all.contains(QStringLiteral("Acc3ss")));
    EXPECT_FALSE(all.contains(QString::fromLatin1(Password)));
    // This is the form in which HTTP Basic authentication carries the login and password, so a
    // logged header would expose them even though the plain password never appears.
    EXPECT_FALSE(all.contains(QString::fromLatin1(QByteArray(QByteArray(Login) + ':' + QByteArray(Password)).toBase64())));
    // The values are blanked but the keys stay, and other parameters such as path are left whole,
    // so a logged URL still shows what was asked.
    EXPECT_EQ(CTvnDiskApiRequest::LoggableUrl(QStringLiteral("/x/?password=a&accessPassword=b&path=/c")),
              QStringLiteral("/x/?password=&accessPassword=&path=/c"));
}

// A request its thread's stop ended is no failure to repeat, whichever rule set
// sent it (the request core, blocking and asynchronous, the listing, the folder
// operations in both forms, the storage request): it was sent once, no attempt
// follows, and the log holds no ERROR line.
TEST_F(DiskRequestCore, ARequestEndedByItsStopIsNotSentAgain)
{
    // Taken as local values so that the lambdas below hold copies and need nothing from the
    // fixture while they run on another thread.
    const QString origin = CTvnDiskApiRequest::ApiOrigin();
    const QString target = QStringLiteral("?path=/a.txt");
    const QString user = login();
    const QString secret = password();
    // Each row is one way of sending a request. Two pairs of rows share a path, which matters for
    // the counting below.
    const struct {
        const char* name;
        QByteArray path;
        std::function<void()> send;
    } cases[] = {
        {"request core", kPath,
         [=] {
             QByteArray reply;
             CTvnDiskApiRequest::CallDiskApi(origin + QLatin1String(kPath) + target, user, secret, reply, 14, false);
         }},
        {"request core, asynchronous", kPath,
         [=] {
             QByteArray reply;
             CTvnDiskApiRequest::CallDiskApi(origin + QLatin1String(kPath) + target, user, secret, reply, 0, true);
         }},
        {"listing", FakeDiskFiles::ListPath,
         [=] {
             CTvnFileProvider provider;
             QByteArray reply;
             CTvnDiskApiRequest::List(QStringLiteral("/a/"), user, secret, &provider, reply);
         }},
        {"folder operation", FakeDiskFiles::DeletePath,
         [=] {
             CTvnDiskApiRequest::FileOperation(CTvnDiskApiRequest::FileOp::Delete,
                                               origin + QLatin1String(FakeDiskFiles::DeletePath) + target, false,
                                               QStringLiteral("pc"), user, secret, {});
         }},
        {"folder operation, the _EX form", FakeDiskFiles::DeletePath,
         [=] {
             CTvnDiskApiRequest::SimpleFileOperation(CTvnDiskApiRequest::FileOp::Delete,
                                                     origin + QLatin1String(FakeDiskFiles::DeletePath) + target, false,
                                                     QStringLiteral("pc"), user, secret);
         }},
        {"storage", FakeDiskFiles::StoragePath,
         [=] {
             CTvnStorageInfo info;
             CTvnDiskApiRequest::StorageInfo(user, secret, &info, false);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reply is held back, so the request is still under way when the stop arrives.
        server.reply("GET", c.path, FakeResponse::stalled());
        // Declared before the thread and so destroyed after it: the log scope is still in place
        // for whatever the thread writes while ending.
        const testsupport::ScopedSessionLog log(QStringLiteral("DiskStopLog"));
        // Requests are not cleared between rows, so the count is relative. The asynchronous core
        // row, for example, starts with one request to its path already recorded by the row before
        // it.
        const size_t before = requestsTo(c.path).size();
        platform::StoppableThread thread(QStringLiteral("requests"));
        // The lambda ignores its stop token, so the request has to learn of the stop through the
        // thread it runs on and not through an argument.
        ASSERT_TRUE(thread.start([send = c.send](const platform::StopToken&) { send(); }));
        // Waits until the request has reached the server. A stop given earlier could end the
        // thread before anything was sent, and the checks would then prove nothing.
        ASSERT_TRUE(testsupport::eventually([&] { return requestsTo(c.path).size() == before + 1; }, 60s));
        EXPECT_TRUE(thread.stop(1min)) << "the request outlived its thread's stop";
        EXPECT_EQ(requestsTo(c.path).size(), before + 1) << "sent again after its stop";
        const QString text = log.text();
        EXPECT_FALSE(text.contains(QLatin1String("LVL:ERROR"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("__do_again"))) << text.toStdString();
        // Confirms that the request ended by way of the stop and that this was logged, so the two
        // absence checks above are not met by an empty log.
        EXPECT_TRUE(text.contains(QLatin1String(" ended at the stop"))) << text.toStdString();
    }
}

// ---------------------------------------------------------------------------
// Storage figures, folder time, existence

class DiskStorage : public DiskFixture {
protected:
    // As a member of the derived class it is destroyed before the base destructor stops the
    // server.
    CTvnFsDiskApi disk;
};

// Free space is the maximum less the used size, but never below zero: 1000 - 1500 would wrap round
// to a huge number in the unsigned type, so it reads 0.
TEST_F(DiskStorage, FiguresWithAndWithoutTheAllFlag)
{
    files.setStorage(login(), 1000, 1500, 700, 300); // more used than allowed
    CTvnStorageInfo info;
    ASSERT_EQ(disk._STORAGE_INFO(QString(), login(), password(), &info, false), 200);
    EXPECT_EQ(info.m_maxSize, 1000u);
    EXPECT_EQ(info.m_usedSize, 1500u);
    // The account does have 700 and 300 here, but without the flag the two figures are not asked
    // for and stay 0.
    EXPECT_EQ(info.m_realSize, 0u);
    EXPECT_EQ(info.m_trashSize, 0u);
    EXPECT_EQ(info.GetFreeSizeBytes(), 0u);
    EXPECT_FALSE(hasKey(server.lastRequest(), QStringLiteral("mode")));
    EXPECT_FALSE(hasKey(server.lastRequest(), QStringLiteral("opesrc")));

    ASSERT_EQ(disk._STORAGE_INFO(QString(), login(), password(), &info, true), 200);
    EXPECT_EQ(info.m_realSize, 700u);
    EXPECT_EQ(info.m_trashSize, 300u);
    EXPECT_EQ(queryValue(server.lastRequest(), QStringLiteral("mode")), QStringLiteral("all"));

    // 5 TiB is 5,497,558,138,880, far beyond 32 bits. Using one byte less makes the free size
    // exactly 1, so any rounding or truncation on the way would show. The ull on the first factor
    // keeps the whole product in 64 bits.
    const quint64 big = 5ull * 1024 * 1024 * 1024 * 1024;
    files.setStorage(login(), big, big - 1, 0, 0);
    ASSERT_EQ(disk._STORAGE_INFO(QString(), login(), password(), &info, false), 200);
    EXPECT_EQ(info.m_maxSize, big);
    EXPECT_EQ(info.GetFreeSizeBytes(), 1u);
}

// The storage request has rules of its own, unlike those of the request core: 500 is tried four
// times, 900 is repeated, 501 is not, and a failing status object inside a successful reply is
// ignored.
TEST_F(DiskStorage, RepliesAndRepetitions)
{
    struct Case {
        const char* what;
        std::vector<FakeResponse> replies;
        int result;
        size_t requests;
        // The m_maxSize expected after the call; it is 0 in the rows that fail.
        quint64 max;
    };
    // A size sent as text is read up to its first non-digit, so "123abc" counts as 123, while an
    // array in its place fails the whole reply with -1.
    const Case cases[] = {
        {"text with letters", {FakeResponse::json(R"({"maxsize":"123abc","usesize":7})")}, 200, 1, 123},
        {"multi-status", {FakeResponse::json(R"({"maxsize":"9"})", 207)}, 200, 1, 9},
        {"status object not checked", {FakeResponse::json(R"({"status":{"statusCode":500},"maxsize":"4"})")}, 200, 1, 4},
        {"not JSON", {FakeResponse::text(200, "nope")}, -1, 1, 0},
        {"size of a wrong type", {FakeResponse::json(R"({"maxsize":[1]})")}, -1, 1, 0},
        {"500 four times", std::vector<FakeResponse>(4, FakeResponse::json("{}", 500)), 500, 4, 0},
        {"900 then success", {FakeResponse::json("{}", 900), FakeResponse::json(R"({"maxsize":"5"})")}, 200, 2, 5},
        {"501 not repeated", {FakeResponse::json("{}", 501)}, 501, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.clearRequests();
        // Removes replies an earlier row may have left unused, which would otherwise be served to
        // this one.
        files.clearScripts();
        files.script(FakeDiskFiles::StoragePath, c.replies);
        CTvnStorageInfo info;
        // A value that no row expects. The failing rows want 0, so this shows that the call clears
        // the record even when it has nothing to put there.
        info.m_maxSize = 77;
        EXPECT_EQ(disk._STORAGE_INFO(QString(), login(), password(), &info, false), c.result);
        EXPECT_EQ(requestsTo(FakeDiskFiles::StoragePath).size(), c.requests);
        EXPECT_EQ(info.m_maxSize, c.max);
    }
    // A missing output record is refused with -1 instead of being written through.
    EXPECT_EQ(disk._STORAGE_INFO(QString(), login(), password(), nullptr, false), -1);
}

TEST_F(DiskStorage, FolderTimeAndExistence)
{
    // Tokyo has the same offset as the service, so the expected time below is the one the service
    // sends, without conversion.
    platform::ScopedLocalZone zone("Asia/Tokyo");
    tree().addFolder(QStringLiteral("/a b"));
    QDateTime time;
    ASSERT_EQ(disk._GET_FOLDER_MODIFYTIME(QStringLiteral("/a%20b"), login(), password(), &time), 200);
    EXPECT_EQ(time, QDateTime(QDate(2024, 12, 14), QTime(13, 3), QTimeZone("Asia/Tokyo")));
    // The caller passes the path percent-encoded and the server must see it decoded. Encoding it a
    // second time would make it look for a folder literally named "a%20b".
    EXPECT_EQ(queryValue(server.lastRequest(), QStringLiteral("path")), QStringLiteral("/a b"));

    const QDateTime before = time;
    // The date is written with dashes instead of slashes and is not accepted. The call still
    // returns 200 and leaves the caller's time as it was, so 200 alone does not prove that a time
    // was read.
    files.script(FakeDiskFiles::PropertyPath,
                 {FakeResponse::json(R"({"status":{"statusCode":200,"message":"OK"},"response":{"items":[{"prop":{"datetime":"2024-01-02 03:04:05"}}]}})")});
    EXPECT_EQ(disk._GET_FOLDER_MODIFYTIME(QStringLiteral("/a%20b"), login(), password(), &time), 200);
    EXPECT_EQ(time, before);

    EXPECT_EQ(disk._GET_FOLDER_MODIFYTIME(QStringLiteral("/none"), login(), password(), &time), 404);
    EXPECT_EQ(disk._EXIST(QStringLiteral("/a%20b"), login(), password()), 200);
    EXPECT_EQ(disk._EXIST(QStringLiteral("/none"), login(), password()), 404);
    EXPECT_EQ(disk._EXIST(QStringLiteral("/a%20b"), login(), QStringLiteral("bad")), 401);
}

// One item's property read whole, as its listing entry reads: its time, size and
// kind. A reply lacking any of them (the time alone, as an older service gives it),
// or holding one of a wrong type, leaves the item unknown; nothing there is a 404
// asked for, logged without a WARNING.
TEST_F(DiskStorage, ItemPropertyReadsTheWholeEntryOrNothing)
{
    platform::ScopedLocalZone zone("Asia/Tokyo");
    tree().addFolder(QStringLiteral("/a b"));
    // The plus sign is there for the decoding: %2B must arrive as a plus, whereas a bare plus in a
    // query is often read as a space.
    tree().addFile(QStringLiteral("/a b/f+1.txt"), 1234, "text/plain", "2026/01/15 09:00:00");
    std::optional<CTvnFile> item;
    ASSERT_EQ(disk._GET_ITEM_PROPERTY(QStringLiteral("/a%20b/f%2B1.txt"), login(), password(), &item), 200);
    ASSERT_TRUE(item);
    EXPECT_FALSE(item->getIsDirectory());
    EXPECT_EQ(item->getContentLen(), 1234u);
    ASSERT_TRUE(item->getModifyTime());
    EXPECT_EQ(*item->getModifyTime(), QDateTime(QDate(2026, 1, 15), QTime(9, 0), QTimeZone("Asia/Tokyo")));
    EXPECT_EQ(queryValue(server.lastRequest(), QStringLiteral("path")), QStringLiteral("/a b/f+1.txt"));
    // The same optional is passed again, so the folder has to replace the file read before it.
    ASSERT_EQ(disk._GET_ITEM_PROPERTY(QStringLiteral("/a%20b"), login(), password(), &item), 200);
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->getIsDirectory());

    // In order: the time alone, no content type, no time, a size given as an array, and no item at
    // all.
    const char* lacking[] = {
        R"({"status":{"statusCode":200,"message":"OK"},"response":{"items":[{"prop":{"datetime":"2026/01/15 09:00:00"}}]}})",
        R"({"status":{"statusCode":200,"message":"OK"},"response":{"items":[{"prop":{"datetime":"2026/01/15 09:00:00","actualsize":"5"}}]}})",
        R"({"status":{"statusCode":200,"message":"OK"},"response":{"items":[{"prop":{"actualsize":"5","contenttype":"text/plain"}}]}})",
        R"({"status":{"statusCode":200,"message":"OK"},"response":{"items":[{"prop":{"datetime":"2026/01/15 09:00:00","actualsize":[5],"contenttype":"text/plain"}}]}})",
        R"({"status":{"statusCode":200,"message":"OK"},"response":{"items":[]}})",
    };
    // In the first round the optional still holds the folder from above, so an empty result means
    // that the call cleared it. The result stays 200, so callers must test the optional as well.
    for (const char* reply : lacking) {
        SCOPED_TRACE(reply);
        files.script(FakeDiskFiles::PropertyPath, {FakeResponse::json(reply)});
        EXPECT_EQ(disk._GET_ITEM_PROPERTY(QStringLiteral("/a%20b"), login(), password(), &item), 200);
        EXPECT_FALSE(item);
    }

    // Opened only now, so the search covers the lookups below and not the incomplete replies
    // above.
    const testsupport::ScopedSessionLog log(QStringLiteral("DiskItemPropertyLog"));
    EXPECT_EQ(disk._GET_ITEM_PROPERTY(QStringLiteral("/none"), login(), password(), &item), 404);
    EXPECT_FALSE(item);
    EXPECT_EQ(disk._EXIST(QStringLiteral("/none"), login(), password()), 404);
    EXPECT_FALSE(log.text().contains(QLatin1String("WARNING"))) << log.text().toStdString();
    EXPECT_FALSE(log.text().contains(QLatin1String("ERROR"))) << log.text().toStdString();
    // Where a 404 was not asked for, it stays a WARNING.
    QDateTime time;
    // Comes last because it adds a WARNING to the same log, which would break the absence checks
    // if it ran before them.
    EXPECT_EQ(disk._GET_FOLDER_MODIFYTIME(QStringLiteral("/none"), login(), password(), &time), 404);
    EXPECT_TRUE(log.text().contains(QLatin1String("CheckStatusCode(): Code=404"))) << log.text().toStdString();
    EXPECT_TRUE(log.text().contains(QLatin1String("WARNING"))) << log.text().toStdString();
}

// A folder time has no zone: it is the service's time (UTC+9), read into the local
// zone with the offset in force at that date, exactly as a listed record reads it.
TEST_F(DiskStorage, FolderTimeIsTheServicesTimeInEveryLocalZone)
{
    struct Case {
        const char* zone;
        const char* server; // as the service sends it
        const char* local;  // the local wall clock it stands for
    };
    // To trace one row: 09:00 at UTC+9 is 00:00 UTC, and New York in January is five hours behind
    // that, so the clock shows 19:00 on the day before. In July the gap to UTC is four hours, so
    // 12:00 becomes 03:00 UTC and then 23:00 of the previous day.
    const Case cases[] = {
        {"Asia/Tokyo", "2026/01/15 09:00:00", "2026/01/15 09:00:00"},
        {"Asia/Tokyo", "2026/07/01 12:00:00", "2026/07/01 12:00:00"},
        {"America/New_York", "2026/01/15 09:00:00", "2026/01/14 19:00:00"},
        {"America/New_York", "2026/07/01 12:00:00", "2026/06/30 23:00:00"},
        // Either side of the spring change (2026-03-08 07:00 UTC).
        {"America/New_York", "2026/03/08 15:59:59", "2026/03/08 01:59:59"},
        {"America/New_York", "2026/03/08 16:00:00", "2026/03/08 03:00:00"},
        {"Europe/Berlin", "2026/01/15 09:00:00", "2026/01/15 01:00:00"},
        {"Europe/Berlin", "2026/07/01 12:00:00", "2026/07/01 05:00:00"},
        // Either side of the spring change (2026-03-29 01:00 UTC)...
        {"Europe/Berlin", "2026/03/29 09:59:59", "2026/03/29 01:59:59"},
        {"Europe/Berlin", "2026/03/29 10:00:00", "2026/03/29 03:00:00"},
        // ...and the autumn hour that happens twice (2026-10-25 01:00 UTC).
        {"Europe/Berlin", "2026/10/25 09:30:00", "2026/10/25 02:30:00"},
        {"Europe/Berlin", "2026/10/25 10:30:00", "2026/10/25 02:30:00"},
    };
    // A fixed offset of 32,400 seconds with no daylight saving, so the expected moment does not
    // depend on the local zone set in the loop.
    const QTimeZone service(9 * 3600);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.server);
        platform::ScopedLocalZone zone(c.zone);
        const QString text = QString::fromLatin1(c.server);
        files.script(FakeDiskFiles::PropertyPath,
                     {FakeResponse::json(QByteArray(R"({"status":{"statusCode":200,"message":"OK"},"response":{"items":[{"prop":{"datetime":")")
                                         + c.server + R"("}}]}})")});
        QDateTime time;
        ASSERT_EQ(disk._GET_FOLDER_MODIFYTIME(QStringLiteral("/a"), login(), password(), &time), 200);
        ASSERT_TRUE(time.isValid());
        // Compares moments and not wall clocks, because the two autumn rows for Berlin both read
        // 02:30 locally although they lie an hour apart, at 00:30 and 01:30 UTC. The text is split
        // at fixed positions: ten characters of date, one space, then the time.
        EXPECT_EQ(time.toSecsSinceEpoch(),
                  QDateTime(QDate::fromString(text.left(10), QStringLiteral("yyyy/MM/dd")),
                            QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss")), service)
                      .toSecsSinceEpoch());
        EXPECT_EQ(CTvnFile::CreateDateTimeString(time), QString::fromLatin1(c.local));
        // The same moment as a listed record with that time.
        QDateTime record;
        // Parses the same text by the route a listed record takes. If the two routes differed, a
        // folder's own time would not match the time in its listing.
        ASSERT_TRUE(CTvnFile::CreateDateTimeObject(text, record));
        EXPECT_EQ(time, record);
    }
}

} // namespace
