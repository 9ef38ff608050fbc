// The chunked upload of the Disk back end over the fake Disk web API: sizes and
// ranges, resume from the server's range, every refusal's handling under the
// counters, aborts.
#include "DiskTransferSupport.h"

#include "core/foundation/shared/Utils.h"

#include <QRegularExpression>

#include <zlib.h>

using namespace disktest;

namespace {

// The CRC-32 as eight lowercase hex digits, padded with zeros, so an empty array gives "00000000".
// `from` would carry on a running CRC from earlier bytes; the calls below leave it at 0 and pass
// the whole prefix instead.
QString crcText(const QByteArray& bytes, quint32 from = 0)
{
    const uLong crc = ::crc32(from, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size()));
    return QStringLiteral("%1").arg(quint32(crc), 8, 16, QLatin1Char('0'));
}

// An absent code reads as an empty string and fails the anchored pattern, so the same check proves
// both that a code is present and well formed and, when false is expected, that a request went
// without one.
bool hasBusinessCode(const FakeDiskTransfer::Record& record)
{
    return QRegularExpression(QStringLiteral("^WIN0X6[0-9]{10}$")).match(record.query.value(QStringLiteral("businessCode"))).hasMatch();
}

} // namespace

// 5242880 bytes make exactly ten chunks of 524288, so this case has no short last chunk. It checks
// the form fields of the initial request once in full; the later tests look only at ranges,
// checksums and counts.
TEST_F(DiskTransferTest, FiveMebibytesArriveInChunksByteExact)
{
    const QByteArray bytes = testsupport::patternBytes(3, 5 * 1024 * 1024);
    testsupport::RecordingProgressDlg progress;
    testsupport::ProgressReceiver receiver;
    backEnd.SetProgressDialog(&progress);
    backEnd.SetControlWindow(&receiver);
    // 1700000000 seconds is 2023-11-14 22:13:20 in UTC. Fixing the zone keeps the expected
    // timestamp the same on a machine set to any other zone.
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc());
    ASSERT_EQ(200, upload(bytes, QStringLiteral("/docs/a.bin"), &modified));
    EXPECT_EQ(remoteBytes(), bytes);

    const auto first = initials();
    ASSERT_EQ(first.size(), 1u);
    // The initial request announces the checksum of the whole file, before any data is sent.
    EXPECT_EQ(first[0].fields.value(QStringLiteral("chksum")), crcText(bytes));
    // No data goes with the initial request: its range is 0-0 whatever the size, and only the
    // total after the slash says something about the file.
    EXPECT_EQ(rangeOf(first[0]), QStringLiteral("0-0/5242880"));
    EXPECT_EQ(first[0].fields.value(QStringLiteral("opesrc")), backEnd.GetComputerName());
    // The expected value is built from the back end's own computer name and MAC address, joined by
    // a colon, so the check holds on every machine.
    EXPECT_EQ(first[0].fields.value(QStringLiteral("devid")),
              Utils::GetMd5HexOfText(backEnd.GetComputerName() + QLatin1Char(':') + backEnd.GetMacAddress()));
    EXPECT_EQ(first[0].fields.value(QStringLiteral("confrictmode")), QStringLiteral("overwrite"));
    // The moment's wall clock in the zone it carries.
    EXPECT_EQ(first[0].fields.value(QStringLiteral("timestamp")), QStringLiteral("20231114221320"));
    // Only the folder goes here, with its closing slash; the file's own name travels with the data
    // chunks, as checked below.
    EXPECT_EQ(first[0].fields.value(QStringLiteral("path")), QStringLiteral("/docs/"));
    EXPECT_TRUE(hasBusinessCode(first[0]));

    const auto data = chunks();
    ASSERT_EQ(data.size(), 10u);
    for (std::size_t i = 0; i < data.size(); ++i) {
        SCOPED_TRACE(i);
        const qint64 from = qint64(i) * Chunk;
        // Both ends of a range are inclusive, hence the -1. For i = 9 this gives
        // 4718592-5242879/5242880.
        EXPECT_EQ(rangeOf(data[i]), QStringLiteral("%1-%2/5242880").arg(from).arg(from + Chunk - 1));
        // A chunk's checksum is cumulative: it covers the file from byte 0 to the end of that
        // chunk, not the chunk alone. The tenth one therefore equals the checksum of the initial
        // request.
        EXPECT_EQ(data[i].fields.value(QStringLiteral("chksum")), crcText(bytes.left(from + Chunk)));
        EXPECT_EQ(data[i].fileName, QStringLiteral("a.bin"));
        // Only the last chunk carries a business code.
        EXPECT_EQ(hasBusinessCode(data[i]), i == 9);
    }
    // The initial request and the last chunk each get a code of their own; the first is not
    // carried over.
    EXPECT_NE(first[0].query.value(QStringLiteral("businessCode")), data[9].query.value(QStringLiteral("businessCode")));
    // Progress: the percentage climbs to 100 and the messages carry the size.
    ASSERT_FALSE(progress.positionsSeen().empty());
    // Only the last position is pinned down, so the number of progress steps in between may change
    // without breaking the test.
    EXPECT_EQ(progress.positionsSeen().back(), 100);
    receiver.deliver();
    ASSERT_FALSE(receiver.texts.empty());
    EXPECT_EQ(receiver.texts.back(), QStringLiteral("100%"));
    EXPECT_EQ(receiver.lParams.back(), qint64(bytes.size()));
}

// Sizes on both sides of the chunk boundary. A file of exactly 524288 bytes must not be followed
// by an empty chunk, and one byte more must produce a second chunk holding that byte alone.
TEST_F(DiskTransferTest, SizesMakeTheirChunksAndRanges)
{
    struct Case {
        qint64 size;
        std::vector<const char*> ranges;
    };
    // An empty file still sends one chunk. Its range 0-0 is the same as that of a one-byte file,
    // since an inclusive range cannot express zero bytes; just the total, 0 or 1, tells them
    // apart.
    const std::vector<Case> cases{
        {0, {"0-0/0"}},
        {1, {"0-0/1"}},
        {524287, {"0-524286/524287"}},
        {524288, {"0-524287/524288"}},
        {524289, {"0-524287/524289", "524288-524288/524289"}},
        {1048576, {"0-524287/1048576", "524288-1048575/1048576"}},
        {1048577, {"0-524287/1048577", "524288-1048575/1048577", "1048576-1048576/1048577"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Records pile up over the whole test, so they are emptied here to let the counts and
        // indexes below refer to this size alone.
        transfer.clearRecords();
        const QString remote = QStringLiteral("/docs/s%1.bin").arg(c.size);
        const QByteArray bytes = testsupport::patternBytes(c.size, c.size);
        ASSERT_EQ(200, upload(bytes, remote));
        EXPECT_EQ(remoteBytes(remote), bytes);
        const auto data = chunks();
        // This has to be an ASSERT: the loop below indexes c.ranges by the position in data, and
        // would run past its end if there were more chunks than expected.
        ASSERT_EQ(data.size(), c.ranges.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(rangeOf(data[i]), QLatin1String(c.ranges[i]));
            // With a single chunk, the first is also the last, so it carries the code.
            EXPECT_EQ(hasBusinessCode(data[i]), i + 1 == data.size());
        }
        EXPECT_EQ(rangeOf(initials().at(0)), QStringLiteral("0-0/%1").arg(c.size));
    }
}

// Covers both ways to a resume: within one call after a lost connection, and in a fresh call that
// finds data already held. In both, the position comes from the range in the reply to the initial
// request.
TEST_F(DiskTransferTest, AnInterruptedUploadResumesFromTheServersRange)
{
    // 5 * 524288 + 1234 = 2622674 bytes, which is six chunks, the last one short.
    const QByteArray bytes = testsupport::patternBytes(11, 5 * Chunk + 1234);
    // The connection drops during the fourth chunk: the upload starts again and the
    // server's range says three chunks are held.
    transfer.scriptAt(Endpoint::UploadChunk, 4, Action::drop());
    ASSERT_EQ(200, upload(bytes));
    EXPECT_EQ(remoteBytes(), bytes);
    const auto data = chunks();
    // Four requests up to the dropped one, then chunks four, five and six after the restart: 4 + 3
    // = 7. Sending again from byte 0 would make ten.
    ASSERT_EQ(data.size(), 7u);
    EXPECT_EQ(rangeOf(data[3]), QStringLiteral("1572864-2097151/2622674"));
    // The same range as the dropped request, because the server took nothing of it.
    EXPECT_EQ(rangeOf(data[4]), QStringLiteral("1572864-2097151/2622674"));
    EXPECT_EQ(initials().size(), 2u);

    // A later call picks up what an earlier one left on the server.
    transfer.clearRecords();
    const QByteArray other = testsupport::patternBytes(5, 4 * Chunk);
    // The fake is given three of the four chunks, so a single request for bytes 1572864 to 2097151
    // remains.
    transfer.seedPartial(login(), QStringLiteral("/docs/b.bin"), quint64(other.size()), other.left(3 * Chunk));
    ASSERT_EQ(200, upload(other, QStringLiteral("/docs/b.bin")));
    EXPECT_EQ(remoteBytes(QStringLiteral("/docs/b.bin")), other);
    ASSERT_EQ(chunks().size(), 1u);
    EXPECT_EQ(rangeOf(chunks()[0]), QStringLiteral("1572864-2097151/2097152"));
    // Although only the last quarter is sent, the checksum spans the whole file. A resumed upload
    // must therefore run the CRC over the skipped local bytes as well.
    EXPECT_EQ(chunks()[0].fields.value(QStringLiteral("chksum")), crcText(other));
}

// Chunks are counted from the resume point and not realigned to multiples of 524288. With 100
// bytes held, the first is a full chunk from 100 to 524387, and the second holds the rest: 1048577
// - 524388 = 524189 bytes.
TEST_F(DiskTransferTest, AResumePointOffAChunkBoundarySendsFromThere)
{
    const QByteArray bytes = testsupport::patternBytes(1, 2 * Chunk + 1);
    transfer.seedPartial(login(), QStringLiteral("/docs/a.bin"), quint64(bytes.size()), bytes.left(100));
    ASSERT_EQ(200, upload(bytes));
    EXPECT_EQ(remoteBytes(), bytes);
    const auto data = chunks();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(rangeOf(data[0]), QStringLiteral("100-524387/1048577"));
    EXPECT_EQ(rangeOf(data[1]), QStringLiteral("524388-1048576/1048577"));
    EXPECT_EQ(data[1].fileBytes, 524189);
}

TEST_F(DiskTransferTest, TheServerHoldingEverythingOrAnotherSizeStartsAgainOrEnds)
{
    const QByteArray bytes = testsupport::patternBytes(2, Chunk + 10);
    // A range ending at the last byte: everything is sent again from byte 0.
    transfer.script(Endpoint::UploadInitial,
                    {Action::refuse(FakeDiskTransfer::layoutReply(100, 200, {{"chksum", "\"" + crcText(bytes).toLatin1() + "\""},
                                                                             {"contentkey", "\"K\""},
                                                                             {"contentrange", "\"0-524297/524298\""}}))});
    // The fake does not know the key "K": the chunk is refused and the upload restarts.
    ASSERT_EQ(200, upload(bytes));
    EXPECT_EQ(remoteBytes(), bytes);
    // The first chunk sent starts at 0 although the reply claimed every byte was held. This is the
    // request that fails on the unknown key; the restart then gets the fake's own answer to its
    // initial request.
    EXPECT_EQ(rangeOf(chunks().at(0)), QStringLiteral("0-524287/524298"));

    // A total other than the file's size ends the upload before any data.
    transfer.clearRecords();
    transfer.script(Endpoint::UploadInitial,
                    {Action::refuse(FakeDiskTransfer::layoutReply(100, 200, {{"chksum", "\"00000000\""},
                                                                             {"contentkey", "\"K\""},
                                                                             {"contentrange", "\"0-0/7\""}}))});
    // The reply speaks of 7 bytes while the file has 524298.
    EXPECT_EQ(400, upload(bytes, QStringLiteral("/docs/c.bin")));
    EXPECT_TRUE(chunks().empty());

    // A destination without a folder, or a name a form cannot carry: nothing is sent.
    server.clearRequests();
    EXPECT_EQ(400, upload(bytes, QStringLiteral("nofolder.bin")));
    EXPECT_EQ(400, upload(bytes, QStringLiteral("/docs/a\"b.bin")));
    // A local file that cannot be found gives -1, which sets it apart from the 400 of an unusable
    // destination.
    EXPECT_EQ(-1, backEnd._UPLOAD(local(QStringLiteral("missing")), QStringLiteral("/docs/x"), login(), password(), nullptr));
    // Checked once for the three calls above, counting requests of every kind since the clearing,
    // not just those to the upload endpoints.
    EXPECT_EQ(0, server.requestCount());
}

// Each refusal: waits and repeats, restarts, or gives up, under its counter.
TEST_F(DiskTransferTest, RefusalsAreRepeatedRestartedOrEndedUnderTheirCounters)
{
    const QByteArray small = testsupport::patternBytes(0, 1000);
    const QByteArray two = testsupport::patternBytes(0, 2 * Chunk);
    struct Case {
        const char* name;
        QByteArray bytes;
        // Kept as a function and run inside the loop, after the previous case's scripts are
        // cleared. Scripting while the table is built would mix the replies of all cases.
        std::function<void()> script;
        int result;
        int initialRequests;
        int chunkRequests;
        qint64 waitedSeconds;
    };
    // 40 replies are more than any case uses up (the highest count is 19), so the upload must end
    // by its own counter and not because the fake starts accepting.
    const auto always = [this](Endpoint endpoint, testsupport::FakeResponse reply) {
        return [this, endpoint, reply] { transfer.script(endpoint, std::vector<Action>(40, Action::refuse(reply))); };
    };
    // After `count` refusals the fake answers normally again, which lets a case check that the
    // next attempt succeeds. Endpoint and reply are captured by value, since the function runs
    // long after this call has returned.
    const auto times = [this](Endpoint endpoint, int count, testsupport::FakeResponse reply) {
        return [this, endpoint, count, reply] { transfer.script(endpoint, std::vector<Action>(count, Action::refuse(reply))); };
    };
    // The numbers are result, initial requests, chunk requests and seconds waited, at ten seconds
    // a wait. Eighteen busy replies to the initial request cost 180 seconds and the nineteenth
    // request succeeds; a nineteenth busy reply is still waited for (190) before 203 is returned.
    // A busy chunk also gets 19 requests, but the last refusal ends the upload without another
    // wait, hence 180.
    const std::vector<Case> cases{
        {"initial busy x19", small, times(Endpoint::UploadInitial, 19, FakeDiskTransfer::waitRefusal()), 203, 19, 0, 190},
        {"initial busy x18", small, times(Endpoint::UploadInitial, 18, FakeDiskTransfer::waitRefusal()), 200, 19, 1, 180},
        {"chunk busy always", small, always(Endpoint::UploadChunk, FakeDiskTransfer::waitRefusal()), 400, 1, 19, 180},
        {"initial resultCode 500 x2", small, times(Endpoint::UploadInitial, 2, FakeDiskTransfer::serverError(500)), 500, 2, 0, 0},
        {"initial resultCode 500 once", small, times(Endpoint::UploadInitial, 1, FakeDiskTransfer::serverError(500)), 200, 2, 1, 0},
        {"last chunk HTTP 503 x2", two,
         [this] {
             // Request 2 is the last chunk and request 3 its repeat. The last chunk is repeated on
             // its own, without a new initial request, whereas a 503 on the middle chunk below
             // goes back to the initial request.
             transfer.scriptAt(Endpoint::UploadChunk, 2, Action::refuse(FakeDiskTransfer::httpStatus(503)));
             transfer.scriptAt(Endpoint::UploadChunk, 3, Action::refuse(FakeDiskTransfer::httpStatus(503)));
         },
         503, 1, 3, 0},
        {"last chunk HTTP 503 once", two,
         [this] { transfer.scriptAt(Endpoint::UploadChunk, 2, Action::refuse(FakeDiskTransfer::httpStatus(503))); }, 200, 1, 3, 0},
        {"middle chunk HTTP 503", two,
         [this] { transfer.scriptAt(Endpoint::UploadChunk, 1, Action::refuse(FakeDiskTransfer::httpStatus(503))); }, 200, 2, 3, 0},
        {"last chunk resultCode 500 x2", two,
         [this] {
             // The same course as with HTTP 503, yet the result is 400: the HTTP status is handed
             // on to the caller, the resultCode of a chunk reply is not.
             transfer.scriptAt(Endpoint::UploadChunk, 2, Action::refuse(FakeDiskTransfer::serverError(500)));
             transfer.scriptAt(Endpoint::UploadChunk, 3, Action::refuse(FakeDiskTransfer::serverError(500)));
         },
         400, 1, 3, 0},
        {"chunk 204/400", two,
         [this] { transfer.scriptAt(Endpoint::UploadChunk, 2, Action::refuse(FakeDiskTransfer::restartRefusal())); }, 200, 2, 3, 0},
        {"initial HTTP 404", small, times(Endpoint::UploadInitial, 1, FakeDiskTransfer::httpStatus(404)), 404, 1, 0, 0},
        {"initial HTTP 405 always", small, always(Endpoint::UploadInitial, FakeDiskTransfer::httpStatus(405)), 405, 4, 0, 0},
        {"initial statusCode 404", small,
         times(Endpoint::UploadInitial, 1, FakeDiskTransfer::layoutReply(410, 404)), 410, 1, 0, 0},
        {"initial other refusal always", small,
         always(Endpoint::UploadInitial, FakeDiskTransfer::layoutReply(410, 409)), 410, 4, 0, 0},
        {"initial without contentkey always", small,
         always(Endpoint::UploadInitial, FakeDiskTransfer::layoutReply(100, 200, {{"chksum", "\"00000000\""}, {"contentrange", "\"0-0/1000\""}})),
         400, 4, 0, 0},
        {"chunk exCode 101", small, times(Endpoint::UploadChunk, 1, FakeDiskTransfer::exCode101()), 101, 1, 1, 0},
        {"chunk other refusal", small, times(Endpoint::UploadChunk, 1, FakeDiskTransfer::layoutReply(410, 409)), 400, 1, 1, 0},
        {"chunk reply no JSON", small, times(Endpoint::UploadChunk, 1, testsupport::FakeResponse::text(200, "busy")), 400, 1, 1, 0},
        {"chunk HTTP 404", small, times(Endpoint::UploadChunk, 1, FakeDiskTransfer::httpStatus(404)), 404, 1, 1, 0},
        {"nested status 203/403 then accepted", small,
         times(Endpoint::UploadChunk, 1, FakeDiskTransfer::nestedStatus(203, 403)), 200, 1, 2, 10},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transfer.clearScripts();
        transfer.clearRecords();
        // The clock adds up waits over the whole test, so each case is measured as a difference.
        const qint64 sleptBefore = clock.slept();
        c.script();
        // A new name for each case. Some cases fail with the first chunk already accepted, and a
        // later upload of the same size to the same path could resume from it and send fewer
        // chunks.
        const QString remote = QStringLiteral("/docs/r%1.bin").arg(++n);
        EXPECT_EQ(c.result, upload(c.bytes, remote));
        EXPECT_EQ(c.initialRequests, transfer.requestCount(Endpoint::UploadInitial));
        EXPECT_EQ(c.chunkRequests, transfer.requestCount(Endpoint::UploadChunk));
        // Rows with 0 also prove that repeats and restarts after those refusals happen without any
        // wait.
        EXPECT_EQ(c.waitedSeconds * 1000, clock.slept() - sleptBefore);
        if (c.result == 200) {
            EXPECT_EQ(remoteBytes(remote), c.bytes);
        }
    }
}

// The retry mark belongs to requests that carry a business code: the initial request and the last
// chunk. A middle chunk is repeated without it.
TEST_F(DiskTransferTest, BusyRepeatsCarryTheRetryMark)
{
    const QByteArray two = testsupport::patternBytes(0, 2 * Chunk);
    transfer.script(Endpoint::UploadInitial, {Action::refuse(FakeDiskTransfer::waitRefusal())});
    transfer.scriptAt(Endpoint::UploadChunk, 1, Action::refuse(FakeDiskTransfer::waitRefusal()));
    // Number 3 is the first sending of the last chunk, as the repeat of the first chunk has taken
    // number 2.
    transfer.scriptAt(Endpoint::UploadChunk, 3, Action::refuse(FakeDiskTransfer::waitRefusal()));
    ASSERT_EQ(200, upload(two));
    const auto first = initials();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_FALSE(first[0].query.contains(QStringLiteral("retry")));
    EXPECT_EQ(first[1].query.value(QStringLiteral("retry")), QStringLiteral("true"));
    // The business code stays while the initial request is repeated.
    EXPECT_EQ(first[0].query.value(QStringLiteral("businessCode")), first[1].query.value(QStringLiteral("businessCode")));
    const auto data = chunks();
    ASSERT_EQ(data.size(), 4u);
    EXPECT_FALSE(data[1].query.contains(QStringLiteral("retry"))); // a middle chunk goes to the bare path
    EXPECT_FALSE(data[2].query.contains(QStringLiteral("retry")));
    EXPECT_EQ(data[3].query.value(QStringLiteral("retry")), QStringLiteral("true"));
    EXPECT_EQ(rangeOf(data[0]), rangeOf(data[1]));
    // The repeat must not run the CRC over the same bytes a second time.
    EXPECT_EQ(data[0].fields.value(QStringLiteral("chksum")), data[1].fields.value(QStringLiteral("chksum")));
}

// A failed connection on the last chunk repeats only that chunk; the third failure in a row gives
// 408. The files here are a single chunk, so their first chunk already follows these rules.
TEST_F(DiskTransferTest, TimeOutsOnTheLastChunkCountUntilAReply)
{
    const QByteArray small = testsupport::patternBytes(0, 1000);
    // Three failures in a row: 408.
    transfer.script(Endpoint::UploadChunk, {Action::drop(), Action::drop(), Action::drop()});
    EXPECT_EQ(408, upload(small));
    EXPECT_EQ(3, transfer.requestCount(Endpoint::UploadChunk));
    // The chunk was repeated within the same session, with no restart.
    EXPECT_EQ(1, transfer.requestCount(Endpoint::UploadInitial));

    // A reply between them sets the count back.
    transfer.clearScripts();
    // Four drops in all, but never three in a row: the busy reply after the second starts the
    // count again. The sixth request is accepted.
    transfer.script(Endpoint::UploadChunk, {Action::drop(), Action::drop(), Action::refuse(FakeDiskTransfer::waitRefusal()),
                                            Action::drop(), Action::drop()});
    EXPECT_EQ(200, upload(small, QStringLiteral("/docs/t.bin")));
    EXPECT_EQ(6, transfer.requestCount(Endpoint::UploadChunk));
    EXPECT_EQ(remoteBytes(QStringLiteral("/docs/t.bin")), small);

    // A reply that never comes is a time-out too.
    transfer.clearScripts();
    transfer.script(Endpoint::UploadChunk, std::vector<Action>(3, Action::refuse(testsupport::FakeResponse::stalled())));
    EXPECT_EQ(408, upload(small, QStringLiteral("/docs/u.bin")));
}

// A reply cut short of its length is a broken connection, never the server's
// refusal: the chunk goes by the rules for a failed connection.
TEST_F(DiskTransferTest, AChunkReplyCutShortIsABrokenConnection)
{
    const QByteArray two = testsupport::patternBytes(2, 2 * Chunk);
    struct Case {
        const char* name;
        int chunk; // the request whose reply is cut
    };
    int n = 0;
    for (const Case& c : {Case{"the last chunk", 2}, Case{"a middle chunk", 1}}) {
        SCOPED_TRACE(c.name);
        transfer.clearScripts();
        transfer.clearRecords();
        // The server keeps the chunk; its reply breaks off after 20 bytes.
        transfer.scriptAt(Endpoint::UploadChunk, c.chunk, Action::cutBody(20));
        const QString remote = QStringLiteral("/docs/cut%1.bin").arg(++n);
        EXPECT_EQ(200, upload(two, remote));
        // The server already holds the chunk whose reply was lost, so comparing the content shows
        // that recovering neither doubles nor skips it.
        EXPECT_EQ(remoteBytes(remote), two);
    }

    // A session piece: the connection broke, so -4 (the caller opens again).
    transfer.clearScripts();
    const QByteArray piece = testsupport::patternBytes(0, 1000);
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(QStringLiteral("/docs/s.bin"), login(), password(), 1000));
    // Scripted after the open has succeeded, so that the cut falls on the reply to the piece.
    transfer.script(Endpoint::UploadChunk, {Action::cutBody(20)});
    EXPECT_EQ(-4, backEnd._UPLOAD_SESSION_WRITE(piece.constData(), 1000, nullptr));
}

// A server that accepts the initial request and then never takes a byte of data
// ends the upload after three restarts that got nowhere, however it refuses.
TEST_F(DiskTransferTest, RestartsThatGetNoFurtherEndTheUpload)
{
    const QByteArray two = testsupport::patternBytes(0, 2 * Chunk);
    struct Case {
        const char* name;
        Action action;
    };
    testsupport::FakeResponse cut = FakeDiskTransfer::serverError(500);
    // Cutting the body turns a readable refusal into a broken connection. Unlike cutBody above,
    // which lets the server keep the chunk, this reply belongs to a refused one, so no progress is
    // made.
    cut.closeAfterBody = 20;
    const std::vector<Case> cases{
        {"connection cut", Action::drop()},
        {"reply cut", Action::refuse(cut)},
        {"resultCode 500", Action::refuse(FakeDiskTransfer::serverError(500))},
        {"HTTP 503", Action::refuse(FakeDiskTransfer::httpStatus(503))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        transfer.clearScripts();
        transfer.clearRecords();
        // The file has two chunks, so the first is a middle one, whose failure leads back to the
        // initial request. All cases can share one path, because no chunk is accepted and nothing
        // is left to resume.
        transfer.script(Endpoint::UploadChunk, std::vector<Action>(40, c.action));
        EXPECT_EQ(408, upload(two));
        // One initial request plus at most three restarts. The lower bound shows that at least one
        // restart was tried before giving up.
        EXPECT_LE(transfer.requestCount(Endpoint::UploadInitial), 4);
        EXPECT_GE(transfer.requestCount(Endpoint::UploadInitial), 2);
    }
    // Progress between restarts keeps the upload going.
    transfer.clearScripts();
    transfer.clearRecords();
    const QByteArray four = testsupport::patternBytes(0, 4 * Chunk);
    // Each drop meets a different chunk: requests 2, 4 and 6 are the first sendings of chunks two,
    // three and four, and the requests between them are accepted. Three failures in total thus do
    // not add up to the limit.
    for (int chunk : {2, 4, 6})
        transfer.scriptAt(Endpoint::UploadChunk, chunk, Action::drop());
    EXPECT_EQ(200, upload(four, QStringLiteral("/docs/four.bin")));
    EXPECT_EQ(remoteBytes(QStringLiteral("/docs/four.bin")), four);
}

TEST_F(DiskTransferTest, AbortEndsTheUploadAndKeepsWhatTheServerAccepted)
{
    const QByteArray bytes = testsupport::patternBytes(0, 4 * Chunk);
    testsupport::RecordingProgressDlg progress;
    // Aborted while the third chunk is written (at 50%).
    progress.onPosition = [&](int position) {
        // Two of four chunks are 50%, and the third ends at 75%, so 55 can only be reached while
        // the third is under way.
        if (position >= 55)
            backEnd.Abort();
    };
    backEnd.SetProgressDialog(&progress);
    EXPECT_EQ(0, upload(bytes));
    const auto partial = transfer.partial(login(), QStringLiteral("/docs/a.bin"), quint64(bytes.size()));
    ASSERT_TRUE(partial);
    // The third chunk was broken off and does not count, which leaves 2 * 524288 = 1048576 bytes.
    EXPECT_EQ(partial->held, quint64(2 * Chunk));
    // Nothing more is sent by an aborted object.
    ASSERT_TRUE(server.waitForNoConnections());
    const int before = server.requestCount();
    EXPECT_EQ(0, upload(bytes));
    EXPECT_EQ(before, server.requestCount());

    // A new object resumes after the accepted chunks.
    transfer.clearRecords();
    // The abort sticks to the object, as the second call above shows, so resuming takes another
    // one. This one has no progress dialog, so the callback cannot abort it.
    CTvnFtDiskApi next;
    ASSERT_EQ(200, next._UPLOAD(source(bytes), QStringLiteral("/docs/a.bin"), login(), password(), nullptr));
    EXPECT_EQ(remoteBytes(), bytes);
    ASSERT_EQ(chunks().size(), 2u);
    EXPECT_EQ(rangeOf(chunks()[0]), QStringLiteral("1048576-1572863/2097152"));
}

// Runs the upload on a second thread, with real waits, so that Abort() comes from outside while
// the worker sits in the pause after a busy reply.
TEST_F(DiskTransferTest, AbortDuringATenSecondWaitReturnsPromptly)
{
    clock.realSleep = true;
    transfer.script(Endpoint::UploadInitial, std::vector<Action>(5, Action::refuse(FakeDiskTransfer::waitRefusal())));
    // Starts at a value no outcome here uses, so the 0 of an aborted upload cannot be mistaken for
    // a result that was never set.
    std::atomic<int> result{-100};
    std::thread worker([&] { result = upload(testsupport::patternBytes(0, 100)); });
    ASSERT_TRUE(server.waitForRequests(1));
    // The worker is now in (or about to enter) its 10-second wait.
    while (clock.slept() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The clock adds a duration before sleeping it, so a non-zero total means that the wait has
    // begun or is just about to.
    backEnd.Abort();
    worker.join();
    EXPECT_EQ(0, result.load());
    // Because a duration is counted in full up front, one single ten-second sleep would already
    // show 10000 here. Staying below it means the wait is cut into shorter sleeps, between which
    // the abort is noticed.
    EXPECT_LT(clock.slept(), 10000);
    // Four more busy replies were ready, so a second request would have been recorded had the
    // worker gone on after the abort.
    EXPECT_EQ(1, transfer.requestCount(Endpoint::UploadInitial));
}
