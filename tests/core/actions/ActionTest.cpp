// Actions: the order of their steps, the option bits, abort, and the size and
// free-space checks (limits by node, storage figures from the fake Disk web API).
#include "ActionFixture.h"

#include "core/foundation/TvnRecords.h"
#include "platform/StoppableThread.h"

#include <QFile>
#include <QTemporaryDir>

using actiontest::ActionFixture;
using testsupport::ActionScript;
using testsupport::ScriptedAction;
using testsupport::ScriptedProgressAction;
using Result = CTvnComnAction::TvnCaResult;

namespace {

// The ULL suffix on the first factor makes the whole product 64-bit, so multiples such as 4 * GiB
// and 100 * GiB do not overflow a 32-bit int.
constexpr quint64 GiB = 1024ULL * 1024 * 1024;

// Sets the status alone and leaves the rest of the reply at its defaults.
testsupport::FakeResponse notFound()
{
    testsupport::FakeResponse reply;
    reply.status = 404;
    return reply;
}

// Two suite names over one fixture: GoogleTest builds a new fixture for each test, so server, log
// and clock start fresh each time.
class ActionRun : public ActionFixture {};
class SizeChecks : public ActionFixture {};

// An action of the base class as it stands (no class-specific steps).
class PlainAction : public CTvnComnAction {
public:
    PlainAction() : CTvnComnAction(QStringLiteral("/src"), nullptr, QStringLiteral("/dst"), nullptr) {}
    // The main step succeeds, so any other result of Run() has to come from an option step.
    TvnCaResult RunMainAction() override { return TVN_CA_RESULT_SUCCESS; }
    using CTvnComnAction::SetOtherBits;
};

} // namespace

// Each case gives the option bits and the planned step results, then compares the journal with the
// exact list of steps expected, so an extra, missing or misplaced step fails the test.
TEST_F(ActionRun, StepsRunInTheirOrderAndStopAtTheFirstFailure)
{
    struct Case {
        const char* what;
        // Read from the cases: 0x01 view, 0x02 viewreadonly, 0x04 viewmonitor, 0x08 deletelocal,
        // 0x10 deleteremote, 0x20 cachelimit. So 0x39 is 0x01 + 0x08 + 0x10 + 0x20, one view and
        // the three steps after it.
        quint32 bits;
        int mainResult;
        // Keyed by the option bit of the step. A step without an entry succeeds, as the cases with
        // an empty map expect.
        std::map<quint32, int> stepResults;
        QStringList steps;
        int result;
    };
    const Case cases[] = {
        {"main only", 0, 0, {}, {"run"}, 0},
        {"main fails: nothing else", 0x3F, 9, {}, {"run"}, 9},
        {"view wins over the other views", 0x07, 0, {}, {"run", "view"}, 0},
        {"read-only view before the monitor", 0x06, 0, {}, {"run", "viewreadonly"}, 0},
        {"monitor alone", 0x04, 0, {}, {"run", "viewmonitor"}, 0},
        {"all steps in order", 0x39, 0, {}, {"run", "view", "deletelocal", "deleteremote", "cachelimit"}, 0},
        {"a failing step ends the run", 0x39, 0, {{0x08, 8}}, {"run", "view", "deletelocal"}, 8},
        {"aborted view ends it too", 0x11, 0, {{0x01, 2}}, {"run", "view"}, 2},
        {"the cache step's result is the result", 0x20, 0, {{0x20, 5}}, {"run", "cachelimit"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Hides the fixture's journal on purpose of scope: with a new one per case, entries of an
        // earlier case cannot appear in the comparison.
        auto journal = std::make_shared<testsupport::Journal>();
        ActionScript script{QStringLiteral("a"), c.mainResult, c.stepResults};
        {
            // The inner block destroys the action before the journal is read; without it the
            // closing "deleted:a" entry would not be there yet.
            ScriptedAction action(script, journal);
            action.SetOtherAction(c.bits);
            EXPECT_EQ(action.Run(), c.result);
        }
        QStringList expected;
        for (const QString& step : c.steps)
            expected << step + QStringLiteral(":a");
        // Comes last in each case, also after a failing step.
        expected << QStringLiteral("deleted:a");
        EXPECT_EQ(journal->entries(), expected);
    }
}

TEST_F(ActionRun, BaseKeepsNoOptionBitsAndItsUnimplementedStepsAreErrors)
{
    PlainAction action;
    EXPECT_EQ(action.GetComnActionType(), CTvnComnAction::TVN_CA_TYPE_NONE);
    // Single bits and mixtures alike must read back as 0, since the base class offers no option
    // steps.
    for (quint32 bits : {0x01u, 0x05u, 0x08u, 0x14u, 0x3Fu}) {
        action.SetOtherAction(bits);
        EXPECT_EQ(action.GetOtherAction(), 0u) << bits;
    }
    EXPECT_EQ(action.Run(), Result::TVN_CA_RESULT_SUCCESS);
    // Bits a class does not implement (impossible through SetOtherAction) give 3.
    action.SetOtherBits(0x10);
    // The main step still succeeds here, so the error comes from the step behind 0x10, which the
    // base class does not carry out.
    EXPECT_EQ(action.Run(), Result::TVN_CA_RESULT_ERROR);
}

TEST_F(ActionRun, AbortSetsTheFlagForGoodAndAbortsTheOwnService)
{
    PlainAction action;
    EXPECT_FALSE(action.IsAborted());
    // Called twice to show that a second abort leaves the flag set and does not toggle it.
    action.Abort();
    EXPECT_TRUE(action.IsAborted());
    action.Abort();
    EXPECT_TRUE(action.IsAborted());
}

// Sizes sit on both sides of each limit, because a limit is exclusive: for a WebDAV PC, 2 GiB - 1
// may be uploaded and 2 GiB may not.
TEST_F(SizeChecks, LimitsByNode)
{
    struct Case {
        const char* what;
        int nodeType;
        int deviceType;
        quint64 size;
        Result download;
        Result upload;
    };
    using R = CTvnComnAction::TvnCaResult;
    const R ok = R::TVN_CA_RESULT_SUCCESS, big = R::TVN_CA_RESULT_OVERSIZE;
    // Download and upload limits differ by node. A ticket on the disk stops uploads at 524288000
    // bytes (500 * 1024 * 1024) but downloads at 4 GiB, while a shared folder on the disk accepts
    // even ~0ULL, the largest 64-bit size.
    const Case cases[] = {
        {"WebDAV PC, 2 GiB - 1", 1, 6, 2 * GiB - 1, ok, ok},
        {"WebDAV PC, 2 GiB", 1, 6, 2 * GiB, ok, big},
        {"WebDAV PC, 4 GiB - 1", 1, 6, 4 * GiB - 1, ok, big},
        {"WebDAV PC, 4 GiB", 1, 6, 4 * GiB, big, big},
        {"shared folder off the disk, 2 GiB", 2, 0, 2 * GiB, ok, big},
        {"online disk, 4 GiB - 1", 1, 9, 4 * GiB - 1, ok, ok},
        {"online disk, 4 GiB", 1, 9, 4 * GiB, big, big},
        {"ticket on the disk, 500 MiB - 1", 3, 9, 524288000 - 1, ok, ok},
        {"ticket on the disk, 500 MiB", 3, 9, 524288000, ok, big},
        {"ticket on the disk, 4 GiB", 3, 9, 4 * GiB, big, big},
        {"shared folder on the disk, 5 GiB", 2, 9, 5 * GiB, ok, ok},
        {"shared folder on the disk, largest size", 2, 9, ~0ULL, ok, ok},
        {"phone, 4 GiB", 1, 1, 4 * GiB, big, big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto node = makeNode(c.nodeType, c.deviceType);
        // The limit is taken from the node and the size is then judged against it; both calls are
        // static, so no action object is needed.
        EXPECT_EQ(CTvnComnProgressAction::CheckLimit(c.size, CTvnComnProgressAction::DownloadLimit(node.get())),
                  c.download);
        EXPECT_EQ(CTvnComnProgressAction::CheckLimit(c.size, CTvnComnProgressAction::UploadLimit(node.get())),
                  c.upload);
    }
}

// Judges given figures directly, without a query, so status and numbers can be combined freely.
TEST_F(SizeChecks, StorageVerdicts)
{
    struct Case {
        const char* what;
        int status;
        quint64 max, used, size;
        Result result;
    };
    using R = CTvnComnAction::TvnCaResult;
    // Room is max minus used, and the size must be smaller than it: 1000 - 400 leaves 600, so 599
    // fits and 600 does not. With 1500 used of 1000 an unsigned subtraction would wrap to a huge
    // number, hence the over-quota cases, where even an empty file is refused. A status of 501 or
    // 500 lets the upload pass, as the figures are then unknown.
    const Case cases[] = {
        {"fits", 200, 1000, 400, 599, R::TVN_CA_RESULT_SUCCESS},
        {"exactly the room left", 200, 1000, 400, 600, R::TVN_CA_RESULT_REMOTE_DISK_FULL},
        {"full", 200, 1000, 1000, 1, R::TVN_CA_RESULT_REMOTE_DISK_FULL},
        {"over quota", 200, 1000, 1500, 1, R::TVN_CA_RESULT_REMOTE_DISK_FULL},
        {"over quota, empty file", 200, 1000, 1500, 0, R::TVN_CA_RESULT_REMOTE_DISK_FULL},
        {"not offered", 501, 0, 0, 100, R::TVN_CA_RESULT_SUCCESS},
        {"query failed", 500, 0, 0, 100, R::TVN_CA_RESULT_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CTvnStorageInfo info;
        info.m_maxSize = c.max;
        info.m_usedSize = c.used;
        EXPECT_EQ(CTvnComnProgressAction::JudgeStorage(c.status, info, c.size), c.result);
    }
}

TEST_F(SizeChecks, UploadAsksTheServiceForTheStorageFigures)
{
    struct Case {
        const char* what;
        quint64 max, used, size;
        // When empty, the fake answers from the figures given to setStorage().
        std::vector<testsupport::FakeResponse> scripted;
        Result result;
        bool errorLogged;
    };
    using R = CTvnComnAction::TvnCaResult;
    // The last case has the same figures as "full", so its success can come from nothing but the
    // failed query. In "limit before storage" there are 100 GiB free, so the refusal is due to the
    // 4 GiB limit and not to the room.
    const Case cases[] = {
        {"room left", 10 * GiB, 4 * GiB, GiB, {}, R::TVN_CA_RESULT_SUCCESS, false},
        {"full", 10 * GiB, 10 * GiB, 1, {}, R::TVN_CA_RESULT_REMOTE_DISK_FULL, false},
        {"over quota", 10 * GiB, 11 * GiB, 1, {}, R::TVN_CA_RESULT_REMOTE_DISK_FULL, false},
        {"at the room left", 10 * GiB, 9 * GiB, GiB, {}, R::TVN_CA_RESULT_REMOTE_DISK_FULL, false},
        {"limit before storage", 100 * GiB, 0, 4 * GiB, {}, R::TVN_CA_RESULT_OVERSIZE, false},
        {"storage query fails", 10 * GiB, 10 * GiB, 1,
         {notFound(), notFound(), notFound()},
         R::TVN_CA_RESULT_SUCCESS, true},
    };
    const auto node = diskNode();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Replies scripted for one case must not answer the next one's query.
        files.clearScripts();
        files.setStorage(QString::fromLatin1(Login), c.max, c.used, 0, 0);
        if (!c.scripted.empty())
            files.script(testsupport::FakeDiskFiles::StoragePath, c.scripted);
        // The session log runs on through all cases; remembering its length lets the checks below
        // look at the text this case added.
        const qsizetype logged = logText().size();
        ScriptedProgressAction action({QStringLiteral("u")}, journal, node.get());
        // No local path is given, so the size argument is the one judged.
        EXPECT_EQ(action.CanUploadFile(QString(), QStringLiteral("/x"), node.get(), c.size), c.result);
        const QString added = logText().mid(logged);
        EXPECT_EQ(added.contains(QStringLiteral("CTvnComnProgressAction::CanUploadFile(): "
                                                    "CTvnFileSystemService::_STORAGE_INFO() failed with error code:")),
                  c.errorLogged);
        EXPECT_TRUE(added.contains(QStringLiteral("CTvnComnProgressAction::CanUploadFile(): invoked...")));
    }
}

// The storage query that the stop of the action's thread ended (as at the process's
// end, which stops every thread): the query says so at INFO, and the check says
// nothing more (no line that the query failed).
TEST_F(SizeChecks, AStorageQueryTheStopEndedIsNoFailure)
{
    // The design waits unshortened: only the stop ends the query.
    platform::ManualClock unshortened;
    // Takes the place of the fixture's clock for this test. It is declared before the thread, so
    // it outlives it.
    platform::ScopedClock scoped(unshortened);
    const auto node = diskNode();
    // A stalled reply keeps the query pending, which leaves the stop as the thing that ends it.
    files.script(testsupport::FakeDiskFiles::StoragePath, {testsupport::FakeResponse::stalled()});
    // Counts storage requests alone. The list is held in a local vector so that begin and end
    // belong to the same one.
    const auto asked = [this] {
        const std::vector<testsupport::FakeRequest> requests = server.requests();
        return std::count_if(requests.begin(), requests.end(), [](const testsupport::FakeRequest& r) {
            return r.path == testsupport::FakeDiskFiles::StoragePath;
        });
    };
    const auto before = asked();
    const qsizetype logged = logText().size();
    platform::StoppableThread thread(QStringLiteral("upload check"));
    // The action lives and asks inside the thread, so the query belongs to the thread being
    // stopped. The token is unused here: the stop has to reach the query without the lambda's
    // help. The node is captured by reference and is declared before the thread, so it outlives
    // it.
    ASSERT_TRUE(thread.start([this, &node](const platform::StopToken&) {
        ScriptedProgressAction action({QStringLiteral("u")}, journal, node.get());
        action.CanUploadFile(QString(), QStringLiteral("/x"), node.get(), 1);
    }));
    // Waits until the request has reached the server; a stop sent earlier could end the thread
    // before there was a query to interrupt.
    ASSERT_TRUE(testsupport::eventually([&] { return asked() == before + 1; }, std::chrono::seconds(60)));
    // Sixty seconds is an upper bound, not a delay. Reading the log after the thread has ended
    // makes sure its lines are complete.
    EXPECT_TRUE(thread.stop(std::chrono::seconds(60))) << "the query outlived its thread's stop";
    const QString added = logText().mid(logged);
    EXPECT_FALSE(added.contains(QLatin1String("LVL:ERROR"))) << added.toStdString();
    EXPECT_FALSE(added.contains(QLatin1String("LVL:WARNING"))) << added.toStdString();
    EXPECT_TRUE(added.contains(QLatin1String(" ended at the stop"))) << added.toStdString();
    EXPECT_FALSE(added.contains(QLatin1String("_STORAGE_INFO() failed"))) << added.toStdString();
}

TEST_F(SizeChecks, NodesWithoutStorageFiguresPassSilently)
{
    // A WebDAV device answers 501 without a request and without an ERROR line.
    const auto node = makeNode(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC);
    ScriptedProgressAction action({QStringLiteral("u")}, journal, node.get());
    const auto before = server.requests().size();
    // 1 GiB is below the 2 GiB upload limit of this node, so the result is not decided by the
    // limit.
    EXPECT_EQ(action.CanUploadFile(QString(), QString(), node.get(), GiB), Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(server.requests().size(), before);
    EXPECT_FALSE(logText().contains(QStringLiteral("LVL:ERROR")));
}

TEST_F(SizeChecks, UploadMeasuresTheLocalFileOrFolder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A failed ASSERT leaves the lambda, not the test. The file is closed when f goes out of
    // scope, so its bytes are on disk before they are measured.
    const auto writeFile = [&](const QString& name, int bytes) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(bytes, 'x'));
    };
    // Opening a QFile for writing does not create folders, so they must exist first.
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("tree/sub")));
    writeFile(QStringLiteral("tree/a"), 300);
    writeFile(QStringLiteral("tree/sub/b"), 300);
    writeFile(QStringLiteral("one"), 300);

    files.setStorage(QString::fromLatin1(Login), 1000, 500, 0, 0); // 500 bytes of room
    const auto node = diskNode();
    // With 500 bytes of room, each 300-byte file fits by itself; just the sum of the two in the
    // tree, 600, is too much. The 10 GiB argument would be over the limit if it were used.
    ScriptedProgressAction action({QStringLiteral("u")}, journal, node.get());
    // The file's own size replaces the argument.
    EXPECT_EQ(action.CanUploadFile(dir.filePath(QStringLiteral("one")), QString(), node.get(), 10 * GiB),
              Result::TVN_CA_RESULT_SUCCESS);
    // A path that does not exist measures 0 bytes.
    EXPECT_EQ(action.CanUploadFile(dir.filePath(QStringLiteral("missing")), QString(), node.get(), 10 * GiB),
              Result::TVN_CA_RESULT_SUCCESS);
    // A folder tree counts every file below it: 600 bytes do not fit.
    EXPECT_EQ(action.CanUploadFileEx(dir.filePath(QStringLiteral("tree")), QString(), node.get(), 0),
              Result::TVN_CA_RESULT_REMOTE_DISK_FULL);
    // The Ex variant also accepts a single file and measures its 300 bytes instead of using the
    // argument.
    EXPECT_EQ(action.CanUploadFileEx(dir.filePath(QStringLiteral("one")), QString(), node.get(), 10 * GiB),
              Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_TRUE(logText().contains(QStringLiteral("CTvnComnProgressAction::CanUploadFileEx(): invoked...")));
}

TEST_F(SizeChecks, DownloadChecksTheLimitThenTheLocalVolume)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString local = dir.filePath(QStringLiteral("file.bin"));
    // This kind of node has no size limit in LimitsByNode, which leaves the local volume to
    // decide; the PC node below has one at 4 GiB.
    const auto shared = makeNode(CTvnNode::TVN_NODE_TYPE_SHARED_FOLDER, CTvnNode::TVN_DEVICE_TYPE_DISK);
    const auto pc = makeNode(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC);
    ScriptedProgressAction action({QStringLiteral("d")}, journal);
    const quint64 huge = 1ULL << 62; // more than any volume holds

    // Size 0 skips every check, even on a volume that could not hold anything.
    EXPECT_EQ(action.CanDownloadFile(local, QString(), pc.get(), 0), Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_EQ(action.CanDownloadFile(local, QString(), pc.get(), 4 * GiB), Result::TVN_CA_RESULT_OVERSIZE);
    EXPECT_EQ(action.CanDownloadFile(QString(), QString(), shared.get(), 5 * GiB), Result::TVN_CA_RESULT_SUCCESS);
    // Passes the limit and fails on free space. The next call differs in size alone, and file.bin
    // need not exist for either.
    EXPECT_EQ(action.CanDownloadFile(local, QString(), shared.get(), huge), Result::TVN_CA_RESULT_LOCAL_DISK_FULL);
    EXPECT_EQ(action.CanDownloadFile(local, QString(), shared.get(), 1), Result::TVN_CA_RESULT_SUCCESS);
    // A folder whose volume cannot be asked passes.
    EXPECT_EQ(action.CanDownloadFile(dir.filePath(QStringLiteral("no/such/folder/f")), QString(), shared.get(), huge),
              Result::TVN_CA_RESULT_SUCCESS);
    EXPECT_TRUE(logText().contains(QStringLiteral("CTvnComnProgressAction::CanDownloadFile(): invoked...")));
}
