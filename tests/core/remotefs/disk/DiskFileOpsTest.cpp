/*
 * Runs the create, copy, move and delete calls of CTvnFsDiskApi against a fake Disk service and
 * checks the returned code, the requests sent and the resulting file tree. A test either lets the
 * fake answer from its tree or scripts replies for one path first; once the script is used up, the
 * tree answers again. Tables of cases drive the same calls through many replies to pin down what
 * counts as success, what is repeated and how often. Pauses are read from the fixture's clock, so
 * expected waits are compared as sums. Scripts, recorded requests and tree entries outlive a
 * single call, so the table loops reset them before each case.
 */
#include "DiskTestFixture.h"

#include "core/foundation/shared/Utils.h"

#include <gtest/gtest.h>

#include <functional>

using namespace disktest;
using namespace std::chrono_literals;
using testsupport::FakeDiskFiles;
using testsupport::FakeResponse;

namespace {

// Starting point of each test: two files in /a and an empty folder /c. The files have different
// sizes, 5 and 6, so a test can tell whether one has overwritten the other.
class DiskFileOps : public DiskFixture {
protected:
    void SetUp() override
    {
        tree().addFile(QStringLiteral("/a/x.txt"), 5);
        tree().addFile(QStringLiteral("/a/y.txt"), 6);
        tree().addFolder(QStringLiteral("/c"));
    }
    // Runs after each test, so a request the fake objects to fails the test even when the call
    // returned the expected code. The collected messages are printed one per line.
    void TearDown() override { EXPECT_TRUE(files.violations().isEmpty()) << files.violations().join(u'\n').toStdString(); }

    // The operations take paths already encoded. Tests with plain names such as /n skip this step,
    // since encoding would have nothing to change there.
    static QString enc(const QString& path) { return Utils::UrlEncode(path); }

    // GoogleTest builds a new fixture object for each TEST_F, so an abort requested in one test
    // does not carry over to the next.
    CTvnFsDiskApi disk;
};

// The steps build on each other: y.txt is renamed to z.txt, z.txt is moved to /c, and only then is
// /a deleted with what is left in it. Changing the order changes what the later checks can find.
TEST_F(DiskFileOps, EachOperationChangesTheTree)
{
    EXPECT_EQ(disk._CREATE(enc(QStringLiteral("/new folder")), login(), password()), 200);
    EXPECT_TRUE(tree().isFolder(QStringLiteral("/new folder")));

    EXPECT_EQ(disk._COPY(enc(QStringLiteral("/a/x.txt")), enc(QStringLiteral("/c/x copy.txt")), login(), password()), 200);
    EXPECT_TRUE(tree().exists(QStringLiteral("/c/x copy.txt")));
    // The source must still be there, which is what tells a copy from a move.
    EXPECT_TRUE(tree().exists(QStringLiteral("/a/x.txt")));

    // Rename: the new full path; move: the target folder with a trailing '/'.
    EXPECT_EQ(disk._MOVE(enc(QStringLiteral("/a/y.txt")), enc(QStringLiteral("/a/z.txt")), login(), password()), 200);
    EXPECT_TRUE(tree().exists(QStringLiteral("/a/z.txt")));
    // Only the folder is named, so the file keeps its own name: /a/z.txt moved to /c/ becomes
    // /c/z.txt.
    EXPECT_EQ(disk._MOVE(enc(QStringLiteral("/a/z.txt")), enc(QStringLiteral("/c/")), login(), password()), 200);
    EXPECT_TRUE(tree().exists(QStringLiteral("/c/z.txt")));
    EXPECT_FALSE(tree().exists(QStringLiteral("/a/z.txt")));

    EXPECT_EQ(disk._DELETE(enc(QStringLiteral("/a")), login(), password(), false), 200);
    EXPECT_FALSE(tree().exists(QStringLiteral("/a/x.txt")));

    const auto deletes = requestsTo(FakeDiskFiles::DeletePath);
    // An ASSERT rather than an EXPECT, because the lines below index deletes[0] and must not run
    // on an empty list.
    ASSERT_EQ(deletes.size(), 1u);
    // With the last argument false the key is left out of the query altogether; it is not sent as
    // physical=false.
    EXPECT_FALSE(hasKey(deletes[0], QStringLiteral("physical")));
    EXPECT_EQ(queryValue(deletes[0], QStringLiteral("opesrc")), QStringLiteral("UNKNOWN PC"));
    // The prefix of the business code depends on the operation: WIN0X1 for copy, WIN0X2 for move,
    // WIN0X3 for delete and WIN0X4 for create. Only the start is compared, as the rest differs
    // from one draw to the next.
    EXPECT_TRUE(queryValue(deletes[0], QStringLiteral("businessCode")).startsWith(QStringLiteral("WIN0X3")));
    EXPECT_TRUE(queryValue(requestsTo(FakeDiskFiles::MkdirPath)[0], QStringLiteral("businessCode")).startsWith(QStringLiteral("WIN0X4")));
    EXPECT_TRUE(queryValue(requestsTo(FakeDiskFiles::CopyPath)[0], QStringLiteral("businessCode")).startsWith(QStringLiteral("WIN0X1")));
    EXPECT_TRUE(queryValue(requestsTo(FakeDiskFiles::MovePath)[0], QStringLiteral("businessCode")).startsWith(QStringLiteral("WIN0X2")));
}

// The name holds characters with a meaning of their own in a URL. Left bare, '&' would end the
// path parameter and '#' would end the query, so the request would name another file.
TEST_F(DiskFileOps, PhysicalDeleteAndUrlUnsafeNames)
{
    tree().addFile(QStringLiteral("/a/q?[1]#&.txt"));
    EXPECT_EQ(disk._DELETE(Utils::UrlSafe(enc(QStringLiteral("/a/q?[1]#&.txt"))), login(), password(), true), 200);
    EXPECT_FALSE(tree().exists(QStringLiteral("/a/q?[1]#&.txt")));
    EXPECT_TRUE(tree().exists(QStringLiteral("/a/x.txt")));
    const auto r = requestsTo(FakeDiskFiles::DeletePath).at(0);
    EXPECT_EQ(queryValue(r, QStringLiteral("physical")), QStringLiteral("true"));
    // Checks the raw query, since the decoded lookup would hide a wrong encoding. Each special
    // character is encoded exactly once: '?' as %3F, '[' as %5B, ']' as %5D, '#' as %23 and '&' as
    // %26, while the slashes stay as they are. The order of the parameters is fixed here too.
    EXPECT_TRUE(r.query.startsWith("path=/a/q%3F%5B1%5D%23%26.txt&physical=true&businessCode="));
}

// Each call meets one kind of refusal: 409 where the target exists, 404 where the source or the
// parent folder is missing, 401 for a wrong password. Eight calls must make eight requests, so a
// call added here also changes the count below.
TEST_F(DiskFileOps, RefusalsGiveTheServiceCode)
{
    EXPECT_EQ(disk._CREATE(enc(QStringLiteral("/c")), login(), password()), 409);
    EXPECT_EQ(disk._CREATE(enc(QStringLiteral("/none/d")), login(), password()), 404);
    EXPECT_EQ(disk._DELETE(enc(QStringLiteral("/none")), login(), password(), false), 404);
    EXPECT_EQ(disk._COPY(enc(QStringLiteral("/a/x.txt")), enc(QStringLiteral("/a/y.txt")), login(), password()), 409);
    EXPECT_EQ(disk._MOVE(enc(QStringLiteral("/a/x.txt")), enc(QStringLiteral("/a/y.txt")), login(), password()), 409);
    tree().addFile(QStringLiteral("/c/x.txt"));
    EXPECT_EQ(disk._MOVE(enc(QStringLiteral("/a/x.txt")), enc(QStringLiteral("/c/")), login(), password()), 409);
    EXPECT_EQ(disk._COPY(enc(QStringLiteral("/none.txt")), enc(QStringLiteral("/c/n.txt")), login(), password()), 404);
    EXPECT_EQ(disk._CREATE(enc(QStringLiteral("/d")), login(), QStringLiteral("wrong")), 401);
    // Nothing above was retried.
    EXPECT_EQ(server.requestCount(), 8);
    EXPECT_TRUE(tree().exists(QStringLiteral("/a/x.txt")));
    EXPECT_TRUE(tree().exists(QStringLiteral("/a/y.txt")));
}

// One scripted call: the replies, the operation, the expected result and request count.
struct RetryCase {
    const char* what;
    QByteArray path;
    // Served in order to requests for `path`. If the call sends more requests than there are
    // replies, the fake answers the rest from its tree.
    std::vector<FakeResponse> replies;
    std::function<int(CTvnFsDiskApi&, const QString&, const QString&)> call;
    int result;
    // Counted on `path` alone, and includes the first attempt: 1 means that nothing was repeated.
    size_t requests;
};

// These wrappers give all operations one signature, so that a table row can name the one to call.
// Their paths are fixed, and the loops below restore exactly these entries between cases.
int create(CTvnFsDiskApi& d, const QString& l, const QString& p) { return d._CREATE(QStringLiteral("/n"), l, p); }
int remove(CTvnFsDiskApi& d, const QString& l, const QString& p) { return d._DELETE(QStringLiteral("/a/x.txt"), l, p, false); }
int copy(CTvnFsDiskApi& d, const QString& l, const QString& p) { return d._COPY(QStringLiteral("/a/x.txt"), QStringLiteral("/c/x.txt"), l, p); }
int createEx(CTvnFsDiskApi& d, const QString& l, const QString& p) { return d._CREATE_EX(QStringLiteral("/n"), l, p); }
int deleteEx(CTvnFsDiskApi& d, const QString& l, const QString& p) { return d._DELETE_EX(QStringLiteral("/a/x.txt"), l, p, false); }
int copyEx(CTvnFsDiskApi& d, const QString& l, const QString& p) { return d._COPY_EX(QStringLiteral("/a/x.txt"), QStringLiteral("/c/x.txt"), l, p); }
// The target is the folder, so the file ends up at /c/x.txt, the same place copy and copyEx write
// to. Removing that one entry therefore resets all three.
int moveEx(CTvnFsDiskApi& d, const QString& l, const QString& p) { return d._MOVE_EX(QStringLiteral("/a/x.txt"), QStringLiteral("/c/"), l, p); }

// A 204 reply has no content, so its body is empty. The other codes carry a single letter, which
// is not JSON, so such a reply can only be judged by its HTTP status.
FakeResponse status(int code) { return FakeResponse::text(code, code == 204 ? QByteArray() : QByteArray("x")); }
FakeResponse body(const char* json) { return FakeResponse::json(json); }
std::vector<FakeResponse> times(int n, const FakeResponse& r) { return std::vector<FakeResponse>(size_t(n), r); }

TEST_F(DiskFileOps, RepliesAndRetries)
{
    // Success needs fewer scripted replies than requests, or a scripted success. In the split
    // time-out row, two 408s are followed by a server error inside a 200 reply, which starts the
    // count anew; two more 408s stay below the limit of three, and the sixth request deletes the
    // file. The limits differ by form: create gives up after two server errors, deleteEx after
    // four 500s, yet deleteEx does not repeat a 503 while copy does.
    const RetryCase cases[] = {
        {"success without a body", FakeDiskFiles::MkdirPath, {status(201)}, create, 200, 1},
        {"204 is no success for create", FakeDiskFiles::MkdirPath, {status(204)}, create, 204, 1},
        {"204 is one for delete", FakeDiskFiles::DeletePath, {status(204)}, remove, 200, 1},
        {"207 too", FakeDiskFiles::DeletePath, {status(207)}, remove, 200, 1},
        {"201 is not", FakeDiskFiles::DeletePath, {status(201)}, remove, 201, 1},
        {"{} passes the result-code rule", FakeDiskFiles::MkdirPath, {body("{}")}, create, 200, 1},
        {"{} fails the status-object rule", FakeDiskFiles::CopyPath, {body("{}")}, copy, -1, 1},
        {"status 200 wins over resultCode for copy", FakeDiskFiles::CopyPath,
         {body(R"({"status":{"statusCode":200,"message":"OK"},"resultCode":500})")}, copy, 200, 1},
        {"resultCode alone judges create", FakeDiskFiles::MkdirPath,
         {body(R"({"status":{"statusCode":200,"message":"OK"},"resultCode":404})")}, create, 404, 1},
        {"200 whose body is no JSON is a failure", FakeDiskFiles::MkdirPath, {FakeResponse::text(200, "<html>")}, create, -1, 1},
        {"result members of a wrong type", FakeDiskFiles::MkdirPath, {body(R"({"resultCode":[1]})")}, create, -1, 1},
        {"101 at once", FakeDiskFiles::CopyPath, {FakeDiskFiles::exCode101()}, copy, 101, 1},
        {"two server errors", FakeDiskFiles::MkdirPath, times(2, FakeDiskFiles::serverError(500)), create, 500, 2},
        {"an HTTP server error, then success", FakeDiskFiles::CopyPath, {status(503)}, copy, 200, 2},
        {"501 draws a new code for create", FakeDiskFiles::MkdirPath, {FakeDiskFiles::serverError(501)}, create, 200, 2},
        {"busy 203 without 403 ends", FakeDiskFiles::MkdirPath, {body(R"({"resultCode":203,"statusCode":500})")}, create, 203, 1},
        {"busy 19 times", FakeDiskFiles::MkdirPath, times(19, FakeDiskFiles::busy()), create, 203, 19},
        {"three time-outs", FakeDiskFiles::DeletePath, times(3, status(408)), remove, 408, 3},
        {"time-outs split by a 200 reply", FakeDiskFiles::DeletePath,
         {status(408), status(408), FakeDiskFiles::serverError(500), status(408), status(408)}, remove, 200, 6},
        {"a resultCode 408 does not reset the count", FakeDiskFiles::DeletePath,
         {status(408), FakeDiskFiles::failure(408), status(408)}, remove, 408, 3},
        {"create_ex: 501 ends at once", FakeDiskFiles::MkdirPath, {FakeDiskFiles::serverError(501)}, createEx, 501, 1},
        {"create_ex: status-object rule", FakeDiskFiles::MkdirPath, {body(R"({"status":{"statusCode":404,"message":"x"}})")}, createEx, 404, 1},
        {"create: a failing status object without resultCode refuses", FakeDiskFiles::MkdirPath, {body(R"({"status":{"statusCode":404,"message":"x"}})")}, create, 404, 1},
        {"delete: a failing status object without resultCode refuses", FakeDiskFiles::DeletePath, {body(R"({"status":{"statusCode":423,"message":"locked"}})")}, remove, 423, 1},
        {"delete: a status object without a code stays success", FakeDiskFiles::DeletePath, {body(R"({"status":{"message":"x"}})")}, remove, 200, 1},
        {"delete: status 200 without resultCode", FakeDiskFiles::DeletePath, {testsupport::FakeWebApi::statusReply(200)}, remove, 200, 1},
        {"delete: busy in the status object alone is no busy reply", FakeDiskFiles::DeletePath, {body(R"({"status":{"statusCode":403,"message":"busy"}})")}, remove, 403, 1},
        {"delete_ex: 500 four times", FakeDiskFiles::DeletePath, times(4, status(500)), deleteEx, 500, 4},
        {"delete_ex: 503 once", FakeDiskFiles::DeletePath, {status(503)}, deleteEx, 503, 1},
        {"copy_ex: a server error in the body is repeated", FakeDiskFiles::CopyPath, {FakeDiskFiles::serverError(500)}, copyEx, 200, 2},
    };
    for (const RetryCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts back what an earlier case may have changed. Without this, a remove that succeeded
        // would make the next one fail with 404, and a leftover /n or /c/x.txt would turn a create
        // or copy into a 409.
        tree().addFile(QStringLiteral("/a/x.txt"), 5);
        tree().remove(QStringLiteral("/c/x.txt"));
        tree().remove(QStringLiteral("/n"));
        server.clearRequests();
        // Drops replies an earlier case left unused, which would otherwise be served first in this
        // one.
        files.clearScripts();
        files.script(c.path, c.replies);
        EXPECT_EQ(c.call(disk, login(), password()), c.result);
        EXPECT_EQ(requestsTo(c.path).size(), c.requests);
    }
}

// The simple asynchronous forms: a success status whose body carries the service's
// status object is judged by it, as the request core judges it; a body without one
// (empty, not JSON, no status) keeps the success.
TEST_F(DiskFileOps, SimpleFormsReadTheStatusObjectInTheBody)
{
    // Each operation runs through the whole table of cases, so a rule listed there must hold for
    // delete, copy and move alike.
    struct Op {
        const char* name;
        QByteArray path;
        std::function<int(CTvnFsDiskApi&, const QString&, const QString&)> call;
    };
    const Op ops[] = {{"_DELETE_EX", FakeDiskFiles::DeletePath, deleteEx},
                      {"_COPY_EX", FakeDiskFiles::CopyPath, copyEx},
                      {"_MOVE_EX", FakeDiskFiles::MovePath, moveEx}};
    struct Case {
        const char* what;
        std::vector<FakeResponse> replies; // then the fake's own state answers (success)
        int result;
        size_t requests;
        std::chrono::seconds slept;
    };
    // Where both codes are present and resultCode is readable, it wins: 409 with resultCode 410
    // gives 410. A status object without a code, or a resultCode of a wrong type, gives -1.
    // Without a status object, even resultCode 500 leaves the HTTP success standing, unlike in the
    // create rows above. Server errors in the body are repeated without a pause, up to four
    // requests in all.
    const Case cases[] = {
        {"failure status object", {FakeDiskFiles::failure(423, QStringLiteral("locked"))}, 423, 1, 0s},
        {"its code replaced by resultCode", {body(R"({"status":{"statusCode":409,"message":"x"},"resultCode":410})")}, 410, 1, 0s},
        {"status object without a code", {body(R"({"status":{"message":"x"}})")}, -1, 1, 0s},
        {"result members of a wrong type", {body(R"({"status":{"statusCode":500},"resultCode":{}})")}, -1, 1, 0s},
        {"statusCode 100 with exCode 101", {FakeDiskFiles::exCode101()}, 101, 1, 0s},
        {"busy, then done", {FakeDiskFiles::busy()}, 200, 2, 10s},
        {"busy throughout", times(19, FakeDiskFiles::busy()), 203, 19, 190s},
        {"207 carrying a refusal", {FakeResponse::json(R"({"status":{"statusCode":403,"message":"x"}})", 207)}, 403, 1, 0s},
        {"server error in the body, then done", {FakeDiskFiles::serverError(900)}, 200, 2, 0s},
        {"server errors in the body throughout", times(4, FakeDiskFiles::serverError(500)), 500, 4, 0s},
        {"status 200", {FakeDiskFiles::ok()}, 200, 1, 0s},
        {"empty body", {FakeResponse::text(200, QByteArray())}, 200, 1, 0s},
        {"body that is no JSON", {FakeResponse::text(200, "<html>status: refused</html>")}, 200, 1, 0s},
        {"JSON that is no object", {body(R"(["status"])")}, 200, 1, 0s},
        {"no status text", {body(R"({"resultCode":500})")}, 200, 1, 0s},
        {"207 with an XML body", {FakeResponse::text(207, "<multistatus>status</multistatus>", "text/xml")}, 200, 1, 0s},
        {"204", {status(204)}, 200, 1, 0s},
    };
    for (const Op& op : ops) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(op.name) + ": " + c.what);
            tree().addFile(QStringLiteral("/a/x.txt"), 5);
            tree().remove(QStringLiteral("/c/x.txt"));
            server.clearRequests();
            files.clearScripts();
            files.script(op.path, c.replies);
            // The clock keeps adding up over all cases, so only the difference belongs to this
            // call.
            const auto before = clock.slept();
            EXPECT_EQ(op.call(disk, login(), password()), c.result);
            EXPECT_EQ(requestsTo(op.path).size(), c.requests);
            // Nineteen busy replies at ten seconds each make 190 seconds, so the pause follows the
            // last busy reply as well, although no further request is sent.
            EXPECT_EQ(clock.slept() - before, c.slept);
        }
    }
}

// Refusals of the fake service's own state arrive as a status object with HTTP 200.
TEST_F(DiskFileOps, SimpleFormsReportTheServicesRefusal)
{
    EXPECT_EQ(disk._COPY_EX(enc(QStringLiteral("/a/x.txt")), enc(QStringLiteral("/a/y.txt")), login(), password()), 409);
    EXPECT_EQ(disk._MOVE_EX(enc(QStringLiteral("/none.txt")), enc(QStringLiteral("/c/")), login(), password()), 404);
    EXPECT_EQ(disk._DELETE_EX(enc(QStringLiteral("/none")), login(), password(), false), 404);
    EXPECT_EQ(server.requestCount(), 3);
    // Still 6, the size of y.txt itself; a copy that went through in spite of the 409 would have
    // left the 5 of x.txt.
    EXPECT_EQ(tree().entry(QStringLiteral("/a/y.txt"))->size, 6u);

    EXPECT_EQ(disk._MOVE_EX(enc(QStringLiteral("/a/x.txt")), enc(QStringLiteral("/c/")), login(), password()), 200);
    EXPECT_TRUE(tree().exists(QStringLiteral("/c/x.txt")));
    // Copies the file back before /c is deleted, so the checks at the end can show that the delete
    // took the folder and nothing outside it.
    EXPECT_EQ(disk._COPY_EX(enc(QStringLiteral("/c/x.txt")), enc(QStringLiteral("/a/x.txt")), login(), password()), 200);
    EXPECT_EQ(disk._DELETE_EX(enc(QStringLiteral("/c")), login(), password(), true), 200);
    EXPECT_FALSE(tree().exists(QStringLiteral("/c")));
    EXPECT_TRUE(tree().exists(QStringLiteral("/a/x.txt")));
}

// A repetition after a busy reply is the same piece of work to the service: it keeps the business
// code of the first request and adds retry=true. The first request must not carry the retry key at
// all.
TEST_F(DiskFileOps, BusyRepliesKeepTheBusinessCodeAndSleepTenSeconds)
{
    files.script(FakeDiskFiles::MkdirPath, times(19, FakeDiskFiles::busy()));
    const auto before = clock.slept();
    EXPECT_EQ(disk._CREATE(QStringLiteral("/n"), login(), password()), 203);
    EXPECT_EQ(clock.slept() - before, 190s);
    const auto requests = requestsTo(FakeDiskFiles::MkdirPath);
    ASSERT_EQ(requests.size(), 19u);
    const QString code = queryValue(requests[0], QStringLiteral("businessCode"));
    EXPECT_FALSE(hasKey(requests[0], QStringLiteral("retry")));
    // Starts at 1, because request 0 is the one the others are compared with.
    for (size_t i = 1; i < requests.size(); ++i) {
        EXPECT_EQ(queryValue(requests[i], QStringLiteral("businessCode")), code);
        EXPECT_EQ(queryValue(requests[i], QStringLiteral("retry")), QStringLiteral("true"));
    }
}

// Traces four requests. The first is answered busy, so the second repeats its code with retry and
// meets the 900. The third starts over with a new code and no retry, and is answered busy; the
// fourth repeats the third's code with retry and is answered from the tree.
TEST_F(DiskFileOps, ServerErrorBetweenBusyRepliesDrawsANewCode)
{
    files.script(FakeDiskFiles::CopyPath, {FakeDiskFiles::busy(), FakeDiskFiles::serverError(900), FakeDiskFiles::busy()});
    EXPECT_EQ(disk._COPY(QStringLiteral("/a/x.txt"), QStringLiteral("/c/x.txt"), login(), password()), 200);
    const auto r = requestsTo(FakeDiskFiles::CopyPath);
    ASSERT_EQ(r.size(), 4u);
    const QString first = queryValue(r[0], QStringLiteral("businessCode"));
    EXPECT_EQ(queryValue(r[1], QStringLiteral("businessCode")), first);
    EXPECT_TRUE(hasKey(r[1], QStringLiteral("retry")));
    EXPECT_NE(queryValue(r[2], QStringLiteral("businessCode")), first);
    EXPECT_FALSE(hasKey(r[2], QStringLiteral("retry")));
    EXPECT_EQ(queryValue(r[3], QStringLiteral("businessCode")), queryValue(r[2], QStringLiteral("businessCode")));
    EXPECT_TRUE(hasKey(r[3], QStringLiteral("retry")));
    EXPECT_TRUE(tree().exists(QStringLiteral("/c/x.txt")));
}

// One Abort() holds for the three calls that follow it, and each returns before a request goes
// out. _CREATE is not stopped by it: it succeeds and sends the only request of this test.
TEST_F(DiskFileOps, AbortedOperationsReportAbortedAndSendNothing)
{
    disk.Abort();
    EXPECT_EQ(disk._DELETE(QStringLiteral("/a/x.txt"), login(), password(), false), CTvnFsDiskApi::TVN_FS_ABORTED);
    EXPECT_EQ(disk._COPY(QStringLiteral("/a/x.txt"), QStringLiteral("/c/x.txt"), login(), password()), CTvnFsDiskApi::TVN_FS_ABORTED);
    EXPECT_EQ(disk._MOVE(QStringLiteral("/a/x.txt"), QStringLiteral("/c/"), login(), password()), CTvnFsDiskApi::TVN_FS_ABORTED);
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_TRUE(tree().exists(QStringLiteral("/a/x.txt")));
    EXPECT_EQ(disk._CREATE(QStringLiteral("/n"), login(), password()), 200);
    EXPECT_EQ(server.requestCount(), 1);
}

TEST_F(DiskFileOps, AbortDuringTheBusyPauseStopsTheNextAttempt)
{
    // Requests the abort from within the pause itself, which places it exactly between the busy
    // reply and the next attempt without a second thread or any timing.
    struct AbortingClock : SteppingClock {
        CTvnFsDiskApi* disk = nullptr;
        void sleep(std::chrono::milliseconds d) override
        {
            SteppingClock::sleep(d);
            disk->Abort();
        }
    } aborting;
    aborting.disk = &disk;
    // Declared after `aborting`, so it is destroyed first and the clock is no longer installed
    // when the object goes away.
    platform::ScopedClock scoped(aborting);
    files.script(FakeDiskFiles::DeletePath, {FakeDiskFiles::busy()});
    EXPECT_EQ(disk._DELETE(QStringLiteral("/a/x.txt"), login(), password(), false), CTvnFsDiskApi::TVN_FS_ABORTED);
    // Only the request answered busy was sent. A second one would have found the script empty and
    // deleted the file.
    EXPECT_EQ(requestsTo(FakeDiskFiles::DeletePath).size(), 1u);
    EXPECT_TRUE(tree().exists(QStringLiteral("/a/x.txt")));
}

TEST_F(DiskFileOps, UnreachableServiceCountsAsTimeOut)
{
    // Replaces the host setting with a port that refuses connections, so the failure comes from
    // the network and not from a reply.
    qputenv("VELMORA_DISK_API_HOST", QByteArray("127.0.0.1:") + QByteArray::number(testsupport::FakeServer::refusedPort()));
    EXPECT_EQ(disk._CREATE(QStringLiteral("/n"), login(), password()), 408);
    // The asynchronous form sees the network failure as a status and returns it.
    EXPECT_EQ(disk._DELETE_EX(QStringLiteral("/n"), login(), password(), false), 12029);
}

} // namespace
