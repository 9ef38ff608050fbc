// Downloads of the Disk back end over the fake Disk web API: the file key on the
// partial file, resume, history versions, check-only, length, streams, thumbnails,
// and the streamed uploads.
#include "DiskTransferSupport.h"

#include "core/foundation/shared/Utils.h"
#include "platform/StoppableThread.h"
#include "platform/VersionStamp.h"
#include "support/SessionLog.h"
#include "platform/CurlCommon.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

#include <atomic>
#include <functional>
#include <future>

#include <fcntl.h>

using namespace disktest;

namespace {

// The download, check, length and thumbnail calls take a remote path encoded this way, while the
// upload calls below are given the plain path. The encoding has to survive the trip: the first
// test asks for "/docs/b c?.bin" and expects the server to see exactly that text in the path query
// value.
QString enc(const QString& path)
{
    return Utils::UrlSafe(Utils::UrlEncode(path));
}

// The name comes from the transfer interface itself, so these tests look at the partial file that
// a download really uses and need no copy of the naming rule.
QString partialOf(const QString& destination)
{
    return CTvnFileTransferInterface::PartialPathFor(destination);
}

} // namespace

// Covers a whole download over an existing file: one key request, one data request that quotes the
// key, then the replacement of the destination. The space and the question mark in the remote name
// would break an unencoded query.
TEST_F(DiskTransferTest, DownloadFetchesTheKeyThenTheBytes)
{
    const QByteArray bytes = testsupport::patternBytes(0, 100000);
    const QByteArray key = transfer.addFile(login(), QStringLiteral("/docs/b c?.bin"), FakeDiskContent::bytes(bytes));
    const QString destination = local(QStringLiteral("b.bin"));
    // The old content makes the later comparison prove a replacement, not just the creation of a
    // file.
    ASSERT_TRUE(testsupport::writeLocal(destination, "old"));
    testsupport::ProgressReceiver receiver;
    backEnd.SetControlWindow(&receiver);
    // The last argument selects the mode: 0 fetches the bytes, 1 only checks that the file can be
    // had, as the check-only test uses it.
    ASSERT_EQ(200, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/b c?.bin")), destination, login(), password(), 0));
    EXPECT_EQ(testsupport::readLocal(destination), bytes);
    EXPECT_TRUE(testsupport::noPartialLeft(destination));
    // The stamp belongs to the partial file only. A finished file that still carried it would show
    // the user an attribute that has lost its purpose.
    EXPECT_FALSE(platform::VersionStamp::read(destination));
    const auto data = transfer.records(Endpoint::Data);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].query.value(QStringLiteral("filekey")), QString::fromLatin1(key));
    EXPECT_EQ(data[0].query.value(QStringLiteral("startposition")), QStringLiteral("0"));
    EXPECT_EQ(data[0].query.value(QStringLiteral("path")), QStringLiteral("/docs/b c?.bin"));
    // The texts are looked at only after deliver(), so notices still waiting for the receiver are
    // counted before the last one is compared.
    receiver.deliver();
    ASSERT_FALSE(receiver.texts.empty());
    EXPECT_EQ(receiver.texts.back(), QStringLiteral("100%"));
    EXPECT_EQ(receiver.lParams.back(), 0);
    // Every request carried the account's credentials and "Connection: close".
    for (const testsupport::FakeRequest& request : server.requests()) {
        // Basic authentication is the Base64 form of "login:password", built here from the UTF-8
        // bytes.
        EXPECT_EQ(request.header("Authorization"),
                  "Basic " + (login() + QLatin1Char(':') + password()).toUtf8().toBase64());
        // Under HTTP/1.0 a connection ends after its reply unless keeping it open is agreed on, so
        // each request stands on its own.
        EXPECT_EQ(request.version, "HTTP/1.0");
    }
}

// Resuming is shown twice: inside one call, where the repeat goes on from what was written, and
// across two calls, where a new back end knows only what the partial file and its stamp tell it.
TEST_F(DiskTransferTest, ADownloadCutMidBodyResumesFromThePartialFile)
{
    // The file key is kept in an extended attribute of the partial. Where the file system has
    // none, a partial counts as unstamped and the download starts from zero, so nothing here could
    // be resumed.
    if (!platform::VersionStamp::isSupported(dir.path()))
        GTEST_SKIP() << "no user extended attributes here";
    const QByteArray bytes = testsupport::patternBytes(7, 300000);
    const QByteArray key = transfer.addFile(login(), QStringLiteral("/docs/a.bin"), FakeDiskContent::bytes(bytes));
    const QString destination = local(QStringLiteral("a.bin"));
    ASSERT_TRUE(testsupport::writeLocal(destination, "before"));

    // Within one call: the cut body is taken up again from the partial's length.
    transfer.script(Endpoint::Data, {Action::cutBody(120000)});
    // A scripted action is used up by one request. The single cut meets the first data request,
    // and the second one is served normally, hence 200 and two records.
    ASSERT_EQ(200, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 0));
    EXPECT_EQ(testsupport::readLocal(destination), bytes);
    auto data = transfer.records(Endpoint::Data);
    ASSERT_EQ(data.size(), 2u);
    const qint64 resumedAt = data[1].query.value(QStringLiteral("startposition")).toLongLong();
    // Only bounds are checked, because how many of the 120000 sent bytes reached the partial
    // before the cut is not fixed. Zero would mean a fresh start, and more than 120000 would leave
    // a gap in the file.
    EXPECT_GT(resumedAt, 0);
    EXPECT_LE(resumedAt, 120000);

    // Across calls: every data request cut, the partial keeps the key; the next call
    // goes on at its size, and the percentages count what it held.
    transfer.clearRecords();
    // Put back after the successful first half, so that the failed call below can be seen to leave
    // the destination alone.
    ASSERT_TRUE(testsupport::writeLocal(destination, "before"));
    // Four cuts cover the first request and its three repeats. Together they deliver at most 4 *
    // 50000 = 200000 of the 300000 bytes, so this call cannot finish the file by resuming.
    transfer.script(Endpoint::Data, std::vector<Action>(4, Action::cutBody(50000)));
    // -4 is the result when the connection keeps breaking until the repeats are used up. The
    // destination is replaced only by a complete download, so it still reads "before".
    EXPECT_EQ(-4, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 0));
    EXPECT_EQ(testsupport::readLocal(destination), "before");
    EXPECT_EQ(transfer.records(Endpoint::Data).size(), 4u);
    // Measured on disk and not computed, since the next call has to start at exactly this size.
    const qint64 held = QFileInfo(partialOf(destination)).size();
    EXPECT_GT(held, 0);
    EXPECT_EQ(platform::VersionStamp::read(partialOf(destination)).value_or(QString()), QString::fromLatin1(key));

    transfer.clearRecords();
    testsupport::RecordingProgressDlg progress;
    // A new object carries no state over from the failed call, so a resume can come only from the
    // partial file and the key stamped on it.
    CTvnFtDiskApi next;
    next.SetProgressDialog(&progress);
    ASSERT_EQ(200, next._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 0));
    EXPECT_EQ(testsupport::readLocal(destination), bytes);
    data = transfer.records(Endpoint::Data);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].query.value(QStringLiteral("startposition")), QString::number(held));
    // The progress window starts at 0; the first block already counts the held bytes.
    ASSERT_GE(progress.positionsSeen().size(), 2u);
    EXPECT_EQ(progress.positionsSeen()[0], 0);
    // The position is the truncated percentage of held bytes plus one block of 16384. With 200000
    // bytes held, for example, (200000 + 16384) * 100 / 300000 is 72.1, shown as 72. Counting from
    // zero would show 5.
    EXPECT_EQ(progress.positionsSeen()[1], int(double(held + 16384) * 100.0 / double(bytes.size())));
    EXPECT_TRUE(testsupport::noPartialLeft(destination));
}

// A destination folder given as an open descriptor decides where the partial and the finished file
// live. The path still supplies the file name, but what its folder part leads to later must not
// matter.
TEST_F(DiskTransferTest, ADownloadIntoAHeldFolderResumesThereWhateverItsPathNamesLater)
{
    if (!platform::VersionStamp::isSupported(dir.path()))
        GTEST_SKIP() << "no user extended attributes here";
    const QByteArray bytes = testsupport::patternBytes(8, 300000);
    const QByteArray key = transfer.addFile(login(), QStringLiteral("/docs/h.bin"), FakeDiskContent::bytes(bytes));
    const QString folder = local(QStringLiteral("F"));
    const QString moved = local(QStringLiteral("F moved"));
    const QString outside = local(QStringLiteral("Outside"));
    ASSERT_TRUE(QDir().mkpath(folder) && QDir().mkpath(outside));
    // An O_PATH descriptor refers to the folder itself and not to its name, so it stays good after
    // the rename below. O_DIRECTORY makes the open fail if the name is not a folder.
    const platform::FileDescriptor held(
        ::open(QFile::encodeName(folder).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    const QString destination = folder + QStringLiteral("/h.bin");

    // Cut every time: the partial in the held folder keeps the bytes and the key.
    transfer.script(Endpoint::Data, std::vector<Action>(4, Action::cutBody(50000)));
    // The back end is handed the bare descriptor number while the local object keeps the
    // descriptor open, so that object has to outlive each download made with it.
    backEnd.SetDestinationFolder(held.get());
    EXPECT_EQ(-4, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/h.bin")), destination, login(), password(), 0));
    // The path still leads to the held folder at this point, so the partial can be measured
    // through it. After the rename it could not.
    const qint64 kept = QFileInfo(partialOf(destination)).size();
    // A partial of size 0 would make the later start position "0", which a download from scratch
    // sends as well.
    ASSERT_GT(kept, 0);

    // The folder goes elsewhere and a link to another one takes its name: the next
    // download goes on from the held folder's partial, and ends there.
    ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(moved).constData()), 0);
    // The rename has to come first, because symlink() fails while the name is still taken. From
    // here on, a download that followed the path would write into the other folder.
    ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(folder).constData()), 0);
    transfer.clearRecords();
    ASSERT_EQ(200, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/h.bin")), destination, login(), password(), 0));
    const auto data = transfer.records(Endpoint::Data);
    ASSERT_EQ(data.size(), 1u);
    // The same key as before together with the kept size as start position shows a true resume of
    // the partial in the moved folder.
    EXPECT_EQ(data[0].query.value(QStringLiteral("filekey")), QString::fromLatin1(key));
    EXPECT_EQ(data[0].query.value(QStringLiteral("startposition")), QString::number(kept));
    EXPECT_EQ(testsupport::readLocal(moved + QStringLiteral("/h.bin")), bytes);
    EXPECT_TRUE(testsupport::noPartialLeft(moved + QStringLiteral("/h.bin")));
    // Hidden entries are included, so a partial file with a leading dot would be noticed too.
    EXPECT_TRUE(QDir(outside).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
    // Detaches the descriptor before the local object that owns it goes out of scope. The back end
    // belongs to the fixture and lives longer than this function.
    backEnd.SetDestinationFolder(-1);
}

// Long names first: 251 + 4 = 255 bytes is the usual Linux limit for one name, so nothing can be
// appended to it for the partial, and 81 * 3 = 243 bytes counts bytes against letters. Then two
// downloads compete for one destination.
TEST_F(DiskTransferTest, EveryNameDownloadsAndAHeldPartialIsLeftAlone)
{
    // 255 bytes, and 81 letters of three bytes each: uploaded and downloaded byte-exact.
    for (const QString& name : {QString(251, QLatin1Char('n')) + QStringLiteral(".bin"), QString(81, QChar(0x65E5))}) {
        // The trace shows the length in bytes, 255 or 243, which tells the two names apart in a
        // failure.
        SCOPED_TRACE(name.toUtf8().size());
        const QByteArray bytes = testsupport::patternBytes(3, 50000);
        ASSERT_EQ(200, upload(bytes, QStringLiteral("/docs/") + name));
        // The upload is checked on the server before the download begins, so a difference found
        // later belongs to the download.
        ASSERT_EQ(remoteBytes(QStringLiteral("/docs/") + name), bytes);
        const QString destination = local(name);
        ASSERT_EQ(200, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/") + name), destination, login(), password(), 0));
        EXPECT_EQ(testsupport::readLocal(destination), bytes);
        EXPECT_TRUE(testsupport::noPartialLeft(destination));
    }

    // A second download onto the destination while the first holds its partial ends
    // at once with -5 (busy) and asks nothing; the first finishes with its own bytes.
    const QByteArray bytes = testsupport::patternBytes(5, 200000);
    transfer.addFile(login(), QStringLiteral("/docs/a.bin"), FakeDiskContent::bytes(bytes));
    transfer.addFile(login(), QStringLiteral("/docs/b.bin"), FakeDiskContent::bytes("other"));
    const QString destination = local(QStringLiteral("both.bin"));
    // The downloads in the loop above asked for keys as well. Without this the count of one key
    // request at the end would not hold.
    transfer.clearRecords();
    testsupport::RecordingProgressDlg progress;
    CTvnFtDiskApi first;
    // 1 stands for "not run yet". The callback tests for it, so the second download runs once even
    // though further positions follow.
    int second = 1;
    // Waiting for 30 percent makes sure the first download is writing its partial. With full
    // blocks of 16384 bytes the first position to pass is 65536 of 200000, which is 32.
    progress.onPosition = [&](int position) {
        if (position < 30 || second != 1)
            return;
        // The get() holds the callback until the second download has ended, so the two are certain
        // to overlap and the result is set before the first goes on.
        second = std::async(std::launch::async, [&] {
            CTvnFtDiskApi other;
            return other._DOWNLOAD(enc(QStringLiteral("/docs/b.bin")), destination, login(), password(), 0);
        }).get();
    };
    first.SetProgressDialog(&progress);
    auto result = std::async(std::launch::async, [&] {
        return first._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 0);
    });
    EXPECT_EQ(200, result.get());
    EXPECT_EQ(-5, second);
    EXPECT_EQ(testsupport::readLocal(destination), bytes);
    // The one key request is the first download's. The busy destination is noticed before the
    // second one sends anything.
    EXPECT_EQ(transfer.records(Endpoint::FileKey).size(), 1u);
    EXPECT_TRUE(testsupport::noPartialLeft(destination));
}

// A partial may be continued only if its stamp equals the key the server gives now. Otherwise its
// bytes may come from another version, and joining the two would produce a mixed file.
TEST_F(DiskTransferTest, AChangedFileKeyStartsFromZero)
{
    if (!platform::VersionStamp::isSupported(dir.path()))
        GTEST_SKIP() << "no user extended attributes here";
    const QString destination = local(QStringLiteral("a.bin"));
    struct Case {
        const char* name;
        // Brings the stamp of an already written partial into the state under test.
        std::function<void(const QString& partial)> prepare;
    };
    const std::vector<Case> cases{
        {"stamp of an older version", [](const QString& partial) { platform::VersionStamp::write(partial, QStringLiteral("2020010100000000")); }},
        {"no stamp", [](const QString& partial) { platform::VersionStamp::clear(partial); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transfer.clearRecords();
        const QByteArray bytes = testsupport::patternBytes(9, 70000);
        const QByteArray key = transfer.addFile(login(), QStringLiteral("/docs/a.bin"), FakeDiskContent::bytes(bytes));
        // These bytes differ from the real content, so a wrong resume would show twice: as start
        // position 5000 and as 5000 letters x at the head of the file.
        ASSERT_TRUE(testsupport::writeLocal(partialOf(destination), QByteArray(5000, 'x')));
        // The stamp sits on the file, so the partial has to exist before it can be stamped or
        // cleared.
        c.prepare(partialOf(destination));
        ASSERT_EQ(200, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 0));
        EXPECT_EQ(testsupport::readLocal(destination), bytes);
        ASSERT_EQ(transfer.records(Endpoint::Data).size(), 1u);
        EXPECT_EQ(transfer.records(Endpoint::Data)[0].query.value(QStringLiteral("startposition")), QStringLiteral("0"));
        EXPECT_EQ(transfer.records(Endpoint::Data)[0].query.value(QStringLiteral("filekey")), QString::fromLatin1(key));
    }
}

// Data requests and key requests treat errors differently. A server error on the data is repeated
// up to three times within the call, while an error status on the key ends the call at once.
TEST_F(DiskTransferTest, DataRefusalsAreRepeatedFromTheCurrentLength)
{
    const QByteArray bytes = testsupport::patternBytes(0, 40000);
    transfer.addFile(login(), QStringLiteral("/docs/a.bin"), FakeDiskContent::bytes(bytes));
    const QString destination = local(QStringLiteral("a.bin"));
    // Three refusals use up the repeats exactly, and the fourth request is served: 3 + 1 = 4
    // records. The bodies of the refusals must not end up in the file.
    transfer.script(Endpoint::Data, std::vector<Action>(3, Action::refuse(FakeDiskTransfer::httpStatus(500))));
    ASSERT_EQ(200, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 0));
    EXPECT_EQ(transfer.records(Endpoint::Data).size(), 4u);
    EXPECT_EQ(testsupport::readLocal(destination), bytes);

    // Always refused: the status after the fourth request; the destination stays.
    transfer.clearRecords();
    ASSERT_TRUE(testsupport::writeLocal(destination, "kept"));
    // One refusal more than above leaves no request to succeed, so the call returns the last
    // status, 503, and not a general error code.
    transfer.script(Endpoint::Data, std::vector<Action>(4, Action::refuse(FakeDiskTransfer::httpStatus(503))));
    EXPECT_EQ(503, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 0));
    EXPECT_EQ(transfer.records(Endpoint::Data).size(), 4u);
    EXPECT_EQ(testsupport::readLocal(destination), "kept");

    // The key request: a refusal is the result at once; a dropped connection is
    // repeated 3 times; a missing key or a refused reply is 400.
    struct Case {
        const char* name;
        std::vector<Action> script;
        int result;
        int keyRequests;
    };
    // The last two cases answer 200 and still fail. One reply has no key. The other has a key, but
    // a further member follows statusCode, and such a reply is not accepted either.
    const std::vector<Case> cases{
        {"404", {Action::refuse(FakeDiskTransfer::httpStatus(404))}, 404, 1},
        {"dropped always", std::vector<Action>(4, Action::drop()), -4, 4},
        {"no key", {Action::refuse(FakeDiskTransfer::layoutReply(100, 200))}, 400, 1},
        {"statusCode ends with a comma",
         {Action::refuse(testsupport::FakeResponse::text(200, "{\n\"resultCode\": 100,\n\"filekey\": \"2024010100000000\",\n\"statusCode\": 200,\n\"x\": 1\n}"))},
         400, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Actions left over from one case would answer the requests of the next, so scripts are
        // cleared along with the records.
        transfer.clearScripts();
        transfer.clearRecords();
        transfer.script(Endpoint::FileKey, c.script);
        EXPECT_EQ(c.result, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 0));
        EXPECT_EQ(c.keyRequests, transfer.requestCount(Endpoint::FileKey));
        // Without a key there is nothing to ask data for, so a failure in the key phase costs no
        // data request and leaves the destination as it was.
        EXPECT_EQ(0, transfer.requestCount(Endpoint::Data));
        EXPECT_EQ(testsupport::readLocal(destination), "kept");
    }
}

// Both ways of checking are covered, the online check and a download in mode 1. The destination is
// looked at afterwards because a check must create neither the file nor a partial.
TEST_F(DiskTransferTest, CheckOnlyAsksForTheKeyAndTouchesNothing)
{
    transfer.addFile(login(), QStringLiteral("/docs/a.bin"), FakeDiskContent::bytes("abc"));
    const QString destination = local(QStringLiteral("a.bin"));
    EXPECT_EQ(200, backEnd._CHECK_ONLINE(enc(QStringLiteral("/docs/a.bin")), login(), password()));
    EXPECT_EQ(401, backEnd._CHECK_ONLINE(enc(QStringLiteral("/docs/a.bin")), login(), QStringLiteral("wrong")));
    transfer.script(Endpoint::FileKey, {Action::refuse(FakeDiskTransfer::layoutReply(410, 404)), Action::drop()});
    EXPECT_EQ(400, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 1));
    // The dropped connection is answered with 400 after a single request here, whereas a real
    // download repeats it and ends with -4.
    EXPECT_EQ(400, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 1));
    // Two online checks and two check-only downloads make four requests, which also proves that
    // none was repeated.
    EXPECT_EQ(4, transfer.requestCount(Endpoint::FileKey));
    EXPECT_EQ(0, transfer.requestCount(Endpoint::Data));
    EXPECT_FALSE(QFileInfo::exists(destination));
    EXPECT_TRUE(testsupport::noPartialLeft(destination));
}

TEST_F(DiskTransferTest, AFolderPassesTheCheckButHasNothingToDownload)
{
    files.tree(login()).addFolder(QStringLiteral("/docs"));
    const QString destination = local(QStringLiteral("docs"));
    // The online check probes the root folder: the service accepts the login there.
    EXPECT_EQ(200, backEnd._CHECK_ONLINE(enc(QStringLiteral("/")), login(), password()));
    // The check accepts a folder although downloading the same path gives 400 below, so a 200 from
    // the check does not promise that a file can be fetched.
    EXPECT_EQ(200, backEnd._CHECK_ONLINE(enc(QStringLiteral("/docs")), login(), password()));
    EXPECT_EQ(401, backEnd._CHECK_ONLINE(enc(QStringLiteral("/")), login(), QStringLiteral("wrong")));
    // A path that does not exist is still reported, so the 200 for a folder is a real answer and
    // not a login check alone.
    EXPECT_EQ(404, backEnd._CHECK_ONLINE(enc(QStringLiteral("/none")), login(), password()));
    // A folder has no file key: nothing is fetched or written.
    EXPECT_EQ(400, backEnd._DOWNLOAD(enc(QStringLiteral("/docs")), destination, login(), password(), 0));
    EXPECT_EQ(0, transfer.requestCount(Endpoint::Data));
    EXPECT_TRUE(testsupport::noPartialLeft(destination));
}

// An abort ends the call with 0, leaves the destination untouched and keeps what was fetched,
// stamped with its key, for a later resume.
TEST_F(DiskTransferTest, AbortInTheDataPhaseKeepsTheStampedPartial)
{
    const QByteArray bytes = testsupport::patternBytes(0, 200000);
    const QByteArray key = transfer.addFile(login(), QStringLiteral("/docs/a.bin"), FakeDiskContent::bytes(bytes));
    const QString destination = local(QStringLiteral("a.bin"));
    ASSERT_TRUE(testsupport::writeLocal(destination, "kept"));
    testsupport::RecordingProgressDlg progress;
    // At 20 percent at least 40000 of the 200000 bytes have arrived, so the abort falls in the
    // data phase and the partial is not empty.
    progress.onPosition = [&](int position) {
        if (position >= 20)
            backEnd.Abort();
    };
    backEnd.SetProgressDialog(&progress);
    EXPECT_EQ(0, backEnd._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 0));
    EXPECT_EQ(testsupport::readLocal(destination), "kept");
    EXPECT_GT(QFileInfo(partialOf(destination)).size(), 0);
    // Only the stamp needs extended attributes. The rest of the test holds without them, so it is
    // not skipped as a whole.
    if (platform::VersionStamp::isSupported(dir.path())) {
        EXPECT_EQ(platform::VersionStamp::read(partialOf(destination)).value_or(QString()), QString::fromLatin1(key));
    }
}

// The stop of the thread that downloads, in the data phase (the process's end stops
// an action's thread without its Abort): the download ends as aborted, told at
// INFO, with no ERROR line.
TEST_F(DiskTransferTest, AStopInTheDataPhaseEndsTheDownloadAsAborted)
{
    // 4 MiB leaves more than 3 MiB to fetch after the 20 percent mark, so the stop has time to be
    // noticed before the download is complete.
    const QByteArray bytes = testsupport::patternBytes(0, 4 * 1024 * 1024);
    transfer.addFile(login(), QStringLiteral("/docs/a.bin"), FakeDiskContent::bytes(bytes));
    const QString destination = local(QStringLiteral("a.bin"));
    // Opened before the thread starts, so the lines of the whole download can be searched
    // afterwards.
    const testsupport::ScopedSessionLog log(QStringLiteral("DiskTransferStopLog"));
    platform::StoppableThread thread(QStringLiteral("transfer"));
    testsupport::RecordingProgressDlg progress;
    progress.onPosition = [&](int position) {
        if (position >= 20)
            thread.requestStop();
    };
    backEnd.SetProgressDialog(&progress);
    // Starts at a value other than 0, so the 0 expected below has to be stored by the thread.
    std::atomic<int> result{-100};
    // The stop token is left unused and nobody calls Abort(), so the back end has to notice the
    // stop of the thread it runs on by itself.
    ASSERT_TRUE(thread.start([&](const platform::StopToken&) {
        result = backEnd._DOWNLOAD(enc(QStringLiteral("/docs/a.bin")), destination, login(), password(), 0);
    }));
    // The result and the log are read only after the thread is known to have ended. Before that
    // both could still change.
    EXPECT_TRUE(thread.stop(std::chrono::minutes(1)));
    EXPECT_EQ(result.load(), 0);
    EXPECT_FALSE(QFileInfo::exists(destination));
    const QString text = log.text();
    EXPECT_FALSE(text.contains(QLatin1String("LVL:ERROR"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QLatin1String("::IsAborted() returned TRUE."))) << text.toStdString();
}

// Older versions are fetched with a history key through an endpoint of their own, without a file
// key request. The cases then pin how each failure is counted and reported.
TEST_F(DiskTransferTest, HistoryDownloadFetchesAnOlderVersion)
{
    const QByteArray one = testsupport::patternBytes(0, 50000);
    transfer.addFile(login(), QStringLiteral("/docs/h.bin"), FakeDiskContent::bytes(one));
    // Storing a second file under the same path turns the first one into the single history entry
    // checked below.
    transfer.addFile(login(), QStringLiteral("/docs/h.bin"), FakeDiskContent::bytes("newer"));
    const auto history = transfer.history(login(), QStringLiteral("/docs/h.bin"));
    ASSERT_EQ(history.size(), 1u);
    const QString destination = local(QStringLiteral("h.bin"));
    testsupport::ProgressReceiver receiver;
    backEnd.SetControlWindow(&receiver);
    ASSERT_EQ(200, backEnd._HISTORY_DOWNLOAD(enc(QStringLiteral("/docs/h.bin")), destination, login(), password(),
                                             history[0].historyKey));
    EXPECT_EQ(testsupport::readLocal(destination), one);
    receiver.deliver();
    // Unlike a normal download, a history download sends no percentage texts, even with a receiver
    // set.
    EXPECT_TRUE(receiver.texts.empty());
    const auto records = transfer.records(Endpoint::History);
    ASSERT_EQ(records.size(), 1u);
    // Lists are compared element by element, so the order of the query keys is fixed as well as
    // their names.
    EXPECT_EQ(records[0].queryKeys, (QStringList{QStringLiteral("path"), QStringLiteral("historyKey"), QStringLiteral("opesrc")}));

    struct Case {
        const char* name;
        QString key;
        std::vector<Action> script;
        int result;
        int requests;
    };
    // A lasting 408 is repeated like a server error but ends as 400, not as its own status. The
    // unknown key is refused without a repeat. An empty script leaves the server to answer
    // normally.
    const std::vector<Case> cases{
        {"unknown key", QStringLiteral("H&0=1"), {}, 400, 1},
        {"408 always", history[0].historyKey, std::vector<Action>(4, Action::refuse(FakeDiskTransfer::httpStatus(408))), 400, 4},
        {"500 then served", history[0].historyKey, {Action::refuse(FakeDiskTransfer::httpStatus(500))}, 200, 2},
        {"dropped always", history[0].historyKey, std::vector<Action>(4, Action::drop()), -4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transfer.clearScripts();
        transfer.clearRecords();
        transfer.script(Endpoint::History, c.script);
        EXPECT_EQ(c.result, backEnd._HISTORY_DOWNLOAD(enc(QStringLiteral("/docs/h.bin")), destination, login(),
                                                      password(), c.key));
        EXPECT_EQ(c.requests, transfer.requestCount(Endpoint::History));
        // Holds for the failures, which must leave the file alone, and for the successful case,
        // which writes the same old version again.
        EXPECT_EQ(testsupport::readLocal(destination), one);
        // The key "H&0=1" has to arrive whole. Unencoded, the ampersand would end the value after
        // "H" and start another parameter.
        EXPECT_EQ(transfer.records(Endpoint::History).at(0).query.value(QStringLiteral("historyKey")), c.key);
    }
}

// Lengths that do not parse as one 64-bit count, and codings nobody asked for, are
// failures, not "no length"; a key reply cut short is a broken connection.
TEST_F(DiskTransferTest, RepliesWhoseLengthOrCodingCantBeTrustedFail)
{
    const QByteArray bytes = testsupport::patternBytes(0, 40000);
    transfer.addFile(login(), QStringLiteral("/docs/t.bin"), FakeDiskContent::bytes(bytes));
    const QString remote = enc(QStringLiteral("/docs/t.bin"));
    // Builds a 200 reply with a body of 16 bytes. The automatic length is switched off, so the
    // headers of the case are the only statement about the body.
    const auto with = [](std::vector<std::pair<QByteArray, QByteArray>> headers) {
        testsupport::FakeResponse reply = testsupport::FakeResponse::text(200, QByteArray(16, 'a'));
        reply.contentLength = false;
        reply.headers = std::move(headers);
        return reply;
    };
    struct Case {
        const char* name;
        testsupport::FakeResponse reply;
    };
    // 2^64 is 18446744073709551616, so a parser that wraps at 64 bits would read the first length
    // as 0 and the third as 5. The gzip reply has a correct length and fails for its coding alone.
    const std::vector<Case> cases{
        {"length 2^64", with({{"Content-Length", "18446744073709551616"}})},
        {"26 digits", with({{"Content-Length", "12345678901234567890123456"}})},
        {"length 2^64 + 5", with({{"Content-Length", "18446744073709551621"}})},
        {"gzip", with({{"Content-Encoding", "gzip"}, {"Content-Length", "16"}})},
    };
    const QString destination = local(QStringLiteral("t.bin"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transfer.clearScripts();
        ASSERT_TRUE(testsupport::writeLocal(destination, "mine"));
        // A reply of this kind is treated like a broken connection, so the download uses its first
        // request and three repeats before it returns -4.
        transfer.script(Endpoint::Data, std::vector<Action>(4, Action::refuse(c.reply)));
        EXPECT_EQ(-4, backEnd._DOWNLOAD(remote, destination, login(), password(), 0));
        EXPECT_EQ(testsupport::readLocal(destination), "mine");
        // One for the length request, four for the session open and its repeats.
        transfer.script(Endpoint::Get, std::vector<Action>(5, Action::refuse(c.reply)));
        // A value other than 0 at the start shows that the failed call resets the length and does
        // not leave it as it was.
        quint64 length = 9;
        EXPECT_EQ(400, backEnd._GET_CONTENT_LENGHT(remote, login(), password(), &length));
        EXPECT_EQ(length, 0u);
        EXPECT_EQ(-4, backEnd._DOWNLOAD_SESSION_OPEN(remote, login(), password(), &length));
        backEnd._SESSION_CLOSE(0);
        // The key request in front is not scripted and succeeds, so these four replies meet the
        // session's data requests.
        transfer.script(Endpoint::Data, std::vector<Action>(4, Action::refuse(c.reply)));
        EXPECT_EQ(-4, backEnd._DOWNLOAD_SESSION_OPEN_EX(remote, login(), password(), &length, 0));
        backEnd._SESSION_CLOSE(0);
    }
    // The gzip case above is a failure because of this header: the client asks for the plain bytes
    // only.
    EXPECT_EQ(server.lastRequest().header("Accept-Encoding"), "identity");

    // A key reply cut after 20 bytes is sent again, as a dropped one is.
    transfer.clearScripts();
    transfer.clearRecords();
    // Only one cut is scripted, so the repeated key request gets the full reply and the download
    // goes on to its end.
    transfer.script(Endpoint::FileKey, {Action::cutBody(20)});
    EXPECT_EQ(200, backEnd._DOWNLOAD(remote, destination, login(), password(), 0));
    EXPECT_EQ(testsupport::readLocal(destination), bytes);
    EXPECT_EQ(transfer.records(Endpoint::FileKey).size(), 2u);
}

// Follows a session through open, read and close. Reads are valid only between a successful open
// and the close. The end of the file is a 200 with a count of 0, and a read without an open
// session is a 400.
TEST_F(DiskTransferTest, LengthRequestAndDownloadSessions)
{
    // 3 * 16384 + 5 = 49157 bytes: three full blocks and a short rest, so the last read has to
    // cope with an incomplete block.
    const QByteArray bytes = testsupport::patternBytes(0, 3 * 16384 + 5);
    transfer.addFile(login(), QStringLiteral("/docs/s.bin"), FakeDiskContent::bytes(bytes));
    quint64 length = 0;
    EXPECT_EQ(200, backEnd._GET_CONTENT_LENGHT(enc(QStringLiteral("/docs/s.bin")), login(), password(), &length));
    EXPECT_EQ(length, quint64(bytes.size()));

    // Server errors: four requests, then 400, the bodies never read.
    transfer.script(Endpoint::Get, std::vector<Action>(4, Action::refuse(FakeDiskTransfer::httpStatus(500))));
    transfer.clearRecords();
    // A 500 is repeated here, in contrast to an unusable length, which the test above shows to end
    // this request after one reply.
    EXPECT_EQ(400, backEnd._GET_CONTENT_LENGHT(enc(QStringLiteral("/docs/s.bin")), login(), password(), &length));
    EXPECT_EQ(4u, transfer.records(Endpoint::Get).size());
    transfer.clearScripts();

    // Plain session: whole file; a read after the end gives 200 with 0.
    ASSERT_EQ(200, backEnd._DOWNLOAD_SESSION_OPEN(enc(QStringLiteral("/docs/s.bin")), login(), password(), &length));
    EXPECT_EQ(length, quint64(bytes.size()));
    QByteArray got;
    // The buffer is no multiple of 16384, so the ends of the reads and the blocks do not fall
    // together.
    char buffer[20000];
    // A read may return less than the buffer holds, so the loop goes by the returned count and
    // stops only at 0.
    for (;;) {
        quint32 n = 0;
        ASSERT_EQ(200, backEnd._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n));
        if (n == 0)
            break;
        got.append(buffer, n);
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(0));
    // The count starts at 7 to show that a refused read sets it to 0, and no caller takes old
    // buffer content for new data.
    quint32 n = 7;
    EXPECT_EQ(400, backEnd._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n));
    EXPECT_EQ(n, 0u);

    // A missing file: 400, closed, the length of the refusal given out.
    EXPECT_EQ(400, backEnd._DOWNLOAD_SESSION_OPEN(enc(QStringLiteral("/docs/none")), login(), password(), &length));
    EXPECT_EQ(400, backEnd._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n));

    // Extended session from an offset: length = offset + rest, first byte = byte n.
    transfer.clearRecords();
    // From offset 1000 the server sends 49157 - 1000 = 48157 bytes, yet the reported length is the
    // whole 49157. A caller must not add the offset again.
    ASSERT_EQ(200, backEnd._DOWNLOAD_SESSION_OPEN_EX(enc(QStringLiteral("/docs/s.bin")), login(), password(), &length, 1000));
    EXPECT_EQ(length, quint64(bytes.size()));
    got.clear();
    for (;;) {
        ASSERT_EQ(200, backEnd._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n));
        if (n == 0)
            break;
        got.append(buffer, n);
    }
    EXPECT_EQ(got, bytes.mid(1000));
    EXPECT_EQ(transfer.records(Endpoint::Data).at(0).query.value(QStringLiteral("startposition")), QStringLiteral("1000"));
    backEnd._SESSION_CLOSE(0);

    // A refused key request: its status; the session reads nothing.
    transfer.script(Endpoint::FileKey, {Action::refuse(FakeDiskTransfer::httpStatus(404))});
    EXPECT_EQ(404, backEnd._DOWNLOAD_SESSION_OPEN_EX(enc(QStringLiteral("/docs/s.bin")), login(), password(), &length, 0));
    EXPECT_EQ(400, backEnd._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n));
    // Closing after a failed open is allowed and gives 200, so a caller can close without looking
    // at how the open ended.
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(0));
}

// Trust anchors that fail once a first request was answered (their file removed
// meanwhile): the request after it meets them and is sent once, neither repeated nor
// begun anew, and the failure is kept as the anchors' file's: a download session's
// open after its key, an upload's data after its first request.
TEST_F(DiskTransferTest, TrustAnchorsFailingAfterAFirstAnswerEndTheTransferAtOnce)
{
    transfer.addFile(login(), QStringLiteral("/docs/s.bin"), FakeDiskContent::bytes(testsupport::patternBytes(0, 5000)));
    const QString file = source(testsupport::patternBytes(1, 5000));
    // Each case names the request during whose answer the anchors start to fail, and the call that
    // makes it.
    const struct {
        const char* name;
        Endpoint first;
        std::function<int()> run;
    } cases[] = {
        {"download session", Endpoint::FileKey,
         [&] {
             quint64 length = 0;
             return backEnd._DOWNLOAD_SESSION_OPEN_EX(enc(QStringLiteral("/docs/s.bin")), login(), password(), &length, 0);
         }},
        {"upload", Endpoint::UploadInitial,
         [&] { return backEnd._UPLOAD(file, QStringLiteral("/docs/up.bin"), login(), password(), nullptr); }},
    };
    // The refusal is set through a free function and not on the back end, so it would outlast this
    // test. The guard clears it even when an assertion leaves the function early.
    const auto whole = qScopeGuard([] { platform::setCaFileRefusalForTesting({}); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testsupport::ScopedSessionLog log(QStringLiteral("TrustAnchorsFailingAfterAFirstAnswer"));
        // Stays at -1 if the scripted request never arrives, which the check after the run turns
        // into a clear failure.
        std::atomic<int> then{-1};
        transfer.script(c.first, {Action::runningFirst([&] {
                            // Counted while the first request is being answered, so each
                            // connection above this number belongs to a later request.
                            then = server.connectionCount();
                            platform::setCaFileRefusalForTesting([] { return ENOENT; });
                        })});
        EXPECT_NE(c.run(), 200);
        ASSERT_GE(then.load(), 0);
        // With 1 connection at that moment, for example, the total must become 2 and no more. A
        // repeat or a new beginning would raise the difference above 1.
        EXPECT_EQ(server.connectionsOnceAtLeast(then + 1) - then, 1);
        EXPECT_TRUE(backEnd.LastLocalFailure().IsTrustAnchorsFile()) << backEnd.LastLocalFailure().ForLog().toStdString();
        EXPECT_FALSE(log.text().contains(QLatin1String("__do_again"))) << log.text().toStdString();
        EXPECT_FALSE(log.text().contains(QLatin1String("retransmitting"))) << log.text().toStdString();
        backEnd._SESSION_CLOSE(0);
        // The next case needs a first request that succeeds, so the refusal has to be lifted
        // between the cases, not only at the end.
        platform::setCaFileRefusalForTesting({});
        transfer.clearScripts();
    }
    // The upload failed before its data was accepted, so no file may appear under its name.
    EXPECT_EQ(remoteBytes(QStringLiteral("/docs/up.bin")), "<none>");
}

// After one read of at most 16384 bytes, over 80000 are still to come, so it is the abort that
// ends the session and not the end of the file. The first read then reports 0, and later ones find
// the session closed.
TEST_F(DiskTransferTest, AbortDuringASessionReadClosesIt)
{
    const QByteArray bytes = testsupport::patternBytes(0, 100000);
    transfer.addFile(login(), QStringLiteral("/docs/s.bin"), FakeDiskContent::bytes(bytes));
    quint64 length = 0;
    ASSERT_EQ(200, backEnd._DOWNLOAD_SESSION_OPEN(enc(QStringLiteral("/docs/s.bin")), login(), password(), &length));
    char buffer[16384];
    quint32 n = 0;
    ASSERT_EQ(200, backEnd._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n));
    backEnd.Abort();
    EXPECT_EQ(0, backEnd._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n));
    EXPECT_EQ(400, backEnd._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n));
}

TEST_F(DiskTransferTest, ThumbnailClearsTheProgressWindow)
{
    transfer.addFile(login(), QStringLiteral("/docs/p.jpg"), FakeDiskContent::pattern(4000));
    testsupport::RecordingProgressDlg progress;
    backEnd.SetProgressDialog(&progress);
    // The size parameter is added after the encoding. Inside enc() its "&" and "=" would become
    // part of the path, and the server would not see cx as a key of its own.
    const auto bitmap = backEnd._GET_THUMBNAIL(enc(QStringLiteral("/docs/p.jpg")) + QStringLiteral("&cx=64"), login(),
                                               password(), 64, 48);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width(), 64);
    // The call detaches the progress window, so a caller who wants one for the next transfer has
    // to set it again.
    EXPECT_EQ(backEnd.GetProgressDialog(), nullptr);
    const auto records = transfer.records(Endpoint::Thumbnail);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].queryKeys, (QStringList{QStringLiteral("path"), QStringLiteral("cx"), QStringLiteral("opesrc")}));
    // A missing picture gives an empty result, so the returned bitmap has to be tested before use.
    EXPECT_FALSE(backEnd._GET_THUMBNAIL(enc(QStringLiteral("/docs/none.jpg")) + QStringLiteral("&cx=64"), login(),
                                        password(), 64, 48));
}

// The size is declared at the open and the bytes follow in writes of at most one chunk. The
// declared size lets the session tell which write is the last, and also when a write goes too far.
TEST_F(DiskTransferTest, UploadSessionsSendOnePiecePerWrite)
{
    // Two full chunks and 77 bytes make three writes, so the last piece is also a short one.
    const QByteArray bytes = testsupport::patternBytes(4, 2 * Chunk + 77);
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(QStringLiteral("/docs/w.bin"), login(), password(), quint64(bytes.size())));
    // The open comes before the session has seen any byte, so the first request carries a checksum
    // of zeros, and no timestamp either.
    EXPECT_EQ(initials().at(0).fields.value(QStringLiteral("chksum")), QStringLiteral("00000000"));
    EXPECT_FALSE(initials().at(0).fields.contains(QStringLiteral("timestamp")));
    for (qint64 at = 0; at < bytes.size(); at += Chunk) {
        const QByteArray piece = bytes.mid(at, Chunk);
        quint32 accepted = 0;
        ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE(piece.constData(), quint32(piece.size()), &accepted));
        EXPECT_EQ(accepted, quint32(piece.size()));
    }
    EXPECT_EQ(200, backEnd._SESSION_CLOSE(1));
    EXPECT_EQ(remoteBytes(QStringLiteral("/docs/w.bin")), bytes);
    const auto data = chunks();
    ASSERT_EQ(data.size(), 3u);
    EXPECT_FALSE(data[0].query.contains(QStringLiteral("businessCode")));
    EXPECT_FALSE(data[1].query.contains(QStringLiteral("businessCode")));
    // Only the piece that reaches the declared size carries this parameter. On an earlier piece it
    // would mark the upload as finished too soon.
    EXPECT_TRUE(data[2].query.contains(QStringLiteral("businessCode")));

    // An empty session: one empty write, the last piece.
    transfer.clearRecords();
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(QStringLiteral("/docs/e.bin"), login(), password(), 0));
    EXPECT_EQ(rangeOf(initials().at(0)), QStringLiteral("0-0/0"));
    // Even an empty file needs this write, since it is the one that sends the last piece. The data
    // pointer and the pointer for the accepted count may both be null here.
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE(nullptr, 0, nullptr));
    EXPECT_EQ(rangeOf(chunks().at(0)), QStringLiteral("0-0/0"));
    EXPECT_TRUE(chunks().at(0).query.contains(QStringLiteral("businessCode")));
    EXPECT_EQ(remoteBytes(QStringLiteral("/docs/e.bin")), QByteArray());
    backEnd._SESSION_CLOSE(1);

    // Pieces over a chunk or past the size are refused unsent, and close the session.
    QByteArray big(int(Chunk) + 1, 'x');
    // The session is opened for 10 bytes. The first size exceeds the chunk limit, while 11 is a
    // small piece that only exceeds the declared size by one.
    for (const quint32 size : {quint32(Chunk + 1), quint32(11)}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(QStringLiteral("/docs/f.bin"), login(), password(), 10));
        // Taken after the open, so an unchanged number proves that the refused write itself sent
        // nothing.
        const int before = server.requestCount();
        EXPECT_EQ(400, backEnd._UPLOAD_SESSION_WRITE(big.constData(), size, nullptr));
        EXPECT_EQ(before, server.requestCount());
        // These 10 bytes would fit the declared size. They are refused because the bad write
        // before them closed the session.
        EXPECT_EQ(400, backEnd._UPLOAD_SESSION_WRITE(big.constData(), 10, nullptr));
    }
}

// The extended open reports how far the server already is, and the caller must write from that
// offset. The plain open has no way to report one and therefore starts the file over.
TEST_F(DiskTransferTest, ExtendedUploadSessionsContinueWhereTheServerStands)
{
    const QByteArray bytes = testsupport::patternBytes(8, 3 * Chunk);
    struct Case {
        const char* name;
        qint64 held;
        quint64 offset;
    };
    for (const Case& c : {Case{"nothing held", 0, 0}, Case{"one chunk", Chunk, quint64(Chunk)}}) {
        SCOPED_TRACE(c.name);
        const QString remote = QStringLiteral("/docs/x%1.bin").arg(c.held);
        if (c.held > 0)
            transfer.seedPartial(login(), remote, quint64(bytes.size()), bytes.left(c.held));
        // Starts at 99, so the case with nothing held shows that the offset is really set to 0.
        quint64 offset = 99;
        ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN_EX(remote, login(), password(), quint64(bytes.size()), &offset));
        EXPECT_EQ(offset, c.offset);
        // Starting at the reported offset means two writes instead of three when one chunk is
        // held. The final comparison proves that the held part and the new ones join without gap
        // or overlap.
        for (quint64 at = offset; at < quint64(bytes.size()); at += Chunk) {
            const QByteArray piece = bytes.mid(qint64(at), Chunk);
            ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE(piece.constData(), quint32(piece.size()), nullptr));
        }
        backEnd._SESSION_CLOSE(1);
        EXPECT_EQ(remoteBytes(remote), bytes);
    }
    // The server holding everything: the offset is the size.
    transfer.script(Endpoint::UploadInitial,
                    {Action::refuse(FakeDiskTransfer::layoutReply(100, 200, {{"chksum", "\"00000000\""}, {"contentkey", "\"K\""},
                                                                             {"contentrange", "\"0-1572863/1572864\""}}))});
    quint64 offset = 0;
    // The scripted range ends at byte 1572863, counted from 0, so the offset is 1572863 + 1 =
    // 1572864. That is the full size of three chunks of 524288 bytes, and no write is left to do.
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN_EX(QStringLiteral("/docs/all.bin"), login(), password(), quint64(bytes.size()), &offset));
    EXPECT_EQ(offset, quint64(bytes.size()));
    backEnd._SESSION_CLOSE(1);
    // The plain open never continues what the server holds (other bytes, for all it
    // knows): it starts at byte 0, and the file is the session's own.
    const QByteArray other = testsupport::patternBytes(9, 3 * Chunk);
    // The held chunk comes from a different pattern, so an upload that continued it would end up
    // with a wrong first third.
    transfer.seedPartial(login(), QStringLiteral("/docs/p.bin"), quint64(bytes.size()), other.left(Chunk));
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(QStringLiteral("/docs/p.bin"), login(), password(), quint64(bytes.size())));
    for (qint64 at = 0; at < bytes.size(); at += Chunk)
        ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE(bytes.constData() + at, quint32(Chunk), nullptr));
    backEnd._SESSION_CLOSE(1);
    EXPECT_EQ(remoteBytes(QStringLiteral("/docs/p.bin")), bytes);
}

// The number of requests has a limit for each kind of failure, and it differs between the open and
// the writes. After a failure the session is unusable until it is opened again.
TEST_F(DiskTransferTest, UploadSessionRefusalsAreBounded)
{
    // One piece of 1000 bytes is the whole file, so each write in these cases is also the last
    // piece.
    const QByteArray piece = testsupport::patternBytes(0, 1000);
    struct Case {
        const char* name;
        std::function<void()> script;
        bool failOpen;
        // The expected result of the open if failOpen is set, otherwise of the single write after
        // a successful open.
        int result;
        int initialRequests;
        int chunkRequests;
    };
    // The actions are captured by value, because the returned function runs later in the loop,
    // when the argument is long gone.
    const auto chunkScript = [this](std::vector<Action> actions) {
        return [this, actions] { transfer.script(Endpoint::UploadChunk, actions); };
    };
    // A dropped piece is not sent again, while a timed-out one is sent three times in all, and a
    // busy or 503 answer gets one more try that can succeed.
    const std::vector<Case> cases{
        {"open without resultCode", [this] {
             // Five replies are scripted but only three requests are expected, so it is the
             // client's own limit that ends the attempts and not the end of the script.
             transfer.script(Endpoint::UploadInitial, std::vector<Action>(5, Action::refuse(testsupport::FakeResponse::text(200, "{}"))));
         }, true, 400, 3, 0},
        {"open 503 twice", [this] {
             // A 503 is tried only twice and its status is returned, in contrast to the three
             // attempts for a reply without a result code, which end as 400.
             transfer.script(Endpoint::UploadInitial, std::vector<Action>(2, Action::refuse(FakeDiskTransfer::httpStatus(503))));
         }, true, 503, 2, 0},
        {"open dropped always", [this] {
             transfer.script(Endpoint::UploadInitial, std::vector<Action>(5, Action::drop()));
         }, true, -4, 3, 0},
        {"last piece 503 twice", chunkScript(std::vector<Action>(2, Action::refuse(FakeDiskTransfer::httpStatus(503)))), false, 503, 1, 2},
        {"last piece 503 once", chunkScript({Action::refuse(FakeDiskTransfer::httpStatus(503))}), false, 200, 1, 2},
        {"piece dropped", chunkScript({Action::drop()}), false, -4, 1, 1},
        {"piece timed out always", chunkScript(std::vector<Action>(3, Action::refuse(testsupport::FakeResponse::stalled()))), false, -4, 1, 3},
        {"piece busy once", chunkScript({Action::refuse(FakeDiskTransfer::waitRefusal())}), false, 200, 1, 2},
        {"piece 204/400", chunkScript({Action::refuse(FakeDiskTransfer::restartRefusal())}), false, 400, 1, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transfer.clearScripts();
        transfer.clearRecords();
        c.script();
        // A new name for each case keeps a file stored by an earlier case from being taken for the
        // result of this one.
        const QString remote = QStringLiteral("/docs/q%1.bin").arg(++n);
        // The offset pointer may be null when the caller has no use for it. Here nothing is held
        // under the new name, so the write starts at 0.
        const int opened = backEnd._UPLOAD_SESSION_OPEN_EX(remote, login(), password(), quint64(piece.size()), nullptr);
        if (c.failOpen) {
            EXPECT_EQ(c.result, opened);
        } else {
            ASSERT_EQ(200, opened);
            EXPECT_EQ(c.result, backEnd._UPLOAD_SESSION_WRITE(piece.constData(), quint32(piece.size()), nullptr));
        }
        EXPECT_EQ(c.initialRequests, transfer.requestCount(Endpoint::UploadInitial));
        EXPECT_EQ(c.chunkRequests, transfer.requestCount(Endpoint::UploadChunk));
        if (c.result == 200) {
            EXPECT_EQ(remoteBytes(remote), piece);
        } else {
            // A write that would be valid in itself gets 400 after a failed open or a failed
            // write, which shows that the session was closed.
            EXPECT_EQ(400, backEnd._UPLOAD_SESSION_WRITE(piece.constData(), quint32(piece.size()), nullptr));
        }
        backEnd._SESSION_CLOSE(1);
    }
}
