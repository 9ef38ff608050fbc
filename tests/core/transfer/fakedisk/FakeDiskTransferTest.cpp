/*
 * Exercises a fake disk service over real HTTPS requests and checks both sides of it: the replies
 * a client sees, and the partials, versions, history, records and violations the fake keeps. An
 * upload starts with an initial request that yields a content key, goes on with chunks whose check
 * sums continue the one the server last reported, and ends as the current version of the file. A
 * download asks for the file key first and then for the data from a start position. The fixture
 * holds the server and the helpers for these steps, while the last test runs the same exchanges
 * against a separate program.
 */
#include "DiskWire.h"

#include "support/FakeDiskApi.h"
#include "support/FakeServer.h"
#include "support/TestCertificates.h"
#include "support/fake/FakeDiskFiles.h"
#include "support/fake/FakeDiskTransfer.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <atomic>

using testsupport::FakeDiskContent;
using testsupport::FakeDiskTransfer;
using Endpoint = testsupport::FakeDiskTransfer::Endpoint;
using Action = testsupport::FakeDiskTransfer::Action;

namespace {

// The ranges written out as numbers in the tests rest on this being 524288; 2 * Chunk + 1000, for
// example, is 1049576.
constexpr qint64 Chunk = FakeDiskTransfer::ChunkSize;

// Gives each test a server, an account and an empty /docs folder of its own. The helpers build on
// one another: open sends an initial request, initial fills in the real check sum for it, chunk
// sends one piece, sendFrom repeats chunk to the end of the file, and upload joins initial and
// sendFrom.
class FakeDiskTransferTest : public ::testing::Test {
protected:
    // The fakes go before the server: stop it first, so a request the client
    // gave up on is not still being answered by a destroyed fake.
    ~FakeDiskTransferTest() override { server.stop(); }

    static constexpr const char* Login = "user@example.com";
    // Holds a colon and an ampersand, characters that separate parts in a user:password pair and
    // in a query.
    static constexpr const char* Password = "pa:ss&word";

    FakeDiskTransferTest()
    {
        api.addAccount(login(), QString::fromLatin1(Password));
        // The helpers upload to /docs/ by default, and an upload into a folder that does not exist
        // is answered with resultCode 404.
        files.tree(login()).addFolder(QStringLiteral("/docs"));
    }

    static QString login() { return QString::fromLatin1(Login); }

    // Each call makes a new session and connection, so requests sent through separate calls share
    // no client state.
    fakedisk::Client client() { return fakedisk::Client(server.port(), login(), QString::fromLatin1(Password)); }

    // The initial request of an upload of `size` bytes to <folder><name> announcing `chksum`.
    fakedisk::Reply open(qint64 size, const QString& chksum, const QString& name = QStringLiteral("a.bin"),
                         const QString& folder = QStringLiteral("/docs/"))
    {
        fakedisk::UploadForm form;
        form.fileName = name;
        form.folder = folder;
        form.chksum = chksum;
        // A range of 0-0 together with the empty content key marks the request as the initial one;
        // only the total carries information.
        form.range = QStringLiteral("0-0/%1").arg(size);
        // The counter fills four digits, so the codes of one test run WIN0X61200000001,
        // WIN0X61200000002 and so on, shared between open and chunk.
        return client().post(QStringLiteral("/tvapi/upLoadExtension/?businessCode=WIN0X6120000%1").arg(++m_code, 4, 10, QLatin1Char('0')),
                             fakedisk::formBody(form, {}));
    }

    // The initial request of an upload of `bytes` to /docs/<name>.
    fakedisk::Reply initial(const QByteArray& bytes, const QString& name = QStringLiteral("a.bin"))
    {
        // The announced sum covers the whole file, unlike the running sum that goes with a chunk.
        return open(bytes.size(), fakedisk::hex8(fakedisk::crcOf(bytes)), name);
    }

    // The data request of bytes [from, from + length) of `bytes`, continuing `serverCrc`.
    fakedisk::Reply chunk(const QByteArray& bytes, const QByteArray& contentKey, qint64 from, qint64 length,
                          quint32 serverCrc, const QString& name = QStringLiteral("a.bin"))
    {
        const QByteArray part = bytes.mid(from, length);
        fakedisk::UploadForm form;
        form.fileName = name;
        // The sum runs from the start of the file to the end of this part. With serverCrc being
        // the sum of the first `from` bytes, the result equals the sum of the first from + length
        // bytes.
        form.chksum = fakedisk::hex8(fakedisk::crcOf(part, serverCrc));
        form.contentKey = QString::fromLatin1(contentKey);
        // The last position is inclusive: 1000 bytes from 1048576 end at 1049575. An empty file
        // would give -1 here, so it is set to 0 and the range reads 0-0/0.
        const qint64 last = bytes.isEmpty() ? 0 : from + length - 1;
        form.range = QStringLiteral("%1-%2/%3").arg(from).arg(last).arg(bytes.size());
        // Only the chunk that ends the file carries a business code; a middle chunk goes out
        // without a query, and the fake reports one that has it. The empty file needs its own
        // test, because its last position 0 never equals size - 1.
        const bool lastChunk = bytes.isEmpty() || last == bytes.size() - 1;
        const QString object = lastChunk
            ? QStringLiteral("/tvapi/upLoadExtension/?businessCode=WIN0X6120000%1").arg(++m_code, 4, 10, QLatin1Char('0'))
            : QStringLiteral("/tvapi/upLoadExtension/");
        return client().post(object, fakedisk::formBody(form, part));
    }

    // Sends the chunks of `bytes` from `from` on, each continuing the server's
    // check sum; returns the last reply.
    fakedisk::Reply sendFrom(const QByteArray& bytes, const QByteArray& contentKey, qint64 from, quint32 serverCrc,
                             const QString& name = QStringLiteral("a.bin"))
    {
        fakedisk::Reply reply;
        // The body runs before the condition is tested, so an empty file still sends its one empty
        // chunk.
        do {
            const qint64 length = std::min<qint64>(Chunk, bytes.size() - from);
            reply = chunk(bytes, contentKey, from, length, serverCrc, name);
            // Stops at the first chunk that is not accepted and hands that reply to the caller,
            // which is why tests need to look only at the last reply.
            if (fakedisk::member(reply.body, "resultCode") != "100")
                return reply;
            // The next chunk continues from the sum the server reported, not from one worked out
            // here, so a wrong sum in a reply makes the following chunk fail.
            serverCrc = fakedisk::member(reply.body, "chksum").toUInt(nullptr, 16);
            from += length;
        } while (from < bytes.size());
        return reply;
    }

    // A whole upload: the initial request, then every chunk from the server's range.
    fakedisk::Reply upload(const QByteArray& bytes, const QString& name = QStringLiteral("a.bin"))
    {
        const fakedisk::Reply first = initial(bytes, name);
        // Starts at byte 0 with sum 0, so this is meant for a file of which the server holds no
        // part yet.
        return sendFrom(bytes, fakedisk::member(first.body, "contentkey"), 0, 0, name);
    }

    // The order of these members matters: the certificate authority is in place before the server
    // that uses it, and api, files and transfer each take references to members declared above
    // them.
    testsupport::ScopedTestCa ca;
    testsupport::FakeServer server{testsupport::FakeServer::Tls::TestCa};
    testsupport::FakeDiskApi api{server};
    testsupport::FakeDiskFiles files{api};
    FakeDiskTransfer transfer{api, files};
    // Counts the business codes handed out so far.
    int m_code = 0;
};

// Builds the object of both download steps. With the path alone it asks for the file key; with a
// key or a start position it asks for the data. The path goes in as it is, so the caller has to
// percent-encode it, as in /docs/b%20c.bin.
QString downloadObject(const QString& path, const QByteArray& key = {}, const QString& start = {})
{
    // Only one arg call may be made on this string. The "%2D" of the encoded hyphen also reads as
    // place marker %2, and a second call would replace it; this is why the key and position are
    // formatted as a string of their own.
    QString object = QStringLiteral("/tvapi/downLoadExtension/?path=%1&opesrc=PC%2D1").arg(path);
    // A key with an empty start still adds startposition=, which the download test uses to send a
    // request without a number.
    if (!key.isEmpty() || !start.isEmpty())
        object += QStringLiteral("&filekey=%1&startposition=%2").arg(QString::fromLatin1(key), start);
    return object;
}

} // namespace

// Follows one upload from the first reply to the stored version. The 1049576 bytes travel as
// chunks of 524288, 524288 and 1000 bytes.
TEST_F(FakeDiskTransferTest, ChunkedUploadArrivesByteExact)
{
    const QByteArray bytes = testsupport::patternBytes(0, 2 * Chunk + 1000);
    const fakedisk::Reply first = initial(bytes);
    ASSERT_EQ(first.status, 200);
    // Compares the reply as a whole, so the order of members and the line breaks count too. The
    // content key is made by the server and is taken from the reply itself; its value is not
    // checked here.
    EXPECT_EQ(first.body, "{\n\"resultCode\": 100,\n\"chksum\": \"00000000\",\n\"contentkey\": \""
                              + fakedisk::member(first.body, "contentkey") + "\",\n\"contentrange\": \"0-0/"
                              + QByteArray::number(bytes.size()) + "\",\n\"statusCode\": 200\n}");

    const fakedisk::Reply last = sendFrom(bytes, fakedisk::member(first.body, "contentkey"), 0, 0);
    EXPECT_EQ(fakedisk::member(last.body, "resultCode"), "100");
    EXPECT_EQ(fakedisk::member(last.body, "statusCode"), "200");
    // Since every chunk continues the sum before it, the sum in the last reply is that of the
    // whole file.
    EXPECT_EQ(fakedisk::member(last.body, "chksum"), fakedisk::hex8(fakedisk::crcOf(bytes)).toLatin1());

    const auto version = transfer.current(login(), QStringLiteral("/docs/a.bin"));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->content.all(), bytes);
    // A file key is sixteen decimal digits.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9]{16}$")).match(QString::fromLatin1(version->fileKey)).hasMatch());
    EXPECT_EQ(version->opeSrc, QStringLiteral("PC-1"));
    // The finished upload has to show up in the folder tree as well, not only in the transfer
    // fake.
    EXPECT_EQ(files.tree(login()).entry(QStringLiteral("/docs/a.bin"))->size, quint64(bytes.size()));
    EXPECT_TRUE(transfer.partials(login()).empty());
    EXPECT_TRUE(transfer.violations().isEmpty()) << transfer.violations().join(u'\n').toStdString();

    // What was read off the wire.
    const auto chunks = transfer.records(Endpoint::UploadChunk);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].fields.value(QStringLiteral("contentrange")), QStringLiteral("0-524287/1049576"));
    EXPECT_EQ(chunks[2].fields.value(QStringLiteral("contentrange")), QStringLiteral("1048576-1049575/1049576"));
    EXPECT_EQ(chunks[2].fileBytes, 1000);
    // The middle chunk has no query at all, while the last one has just the business code.
    EXPECT_TRUE(chunks[0].queryKeys.isEmpty());
    EXPECT_EQ(chunks[2].queryKeys, QStringList{QStringLiteral("businessCode")});
    // The list has no timestamp, because the form leaves it empty and formBody then skips the
    // field.
    EXPECT_EQ(chunks[1].fieldNames.join(u','), QStringLiteral("opesrc,devid,confrictmode,chksum,contentkey,contentrange,path,file"));
    EXPECT_EQ(chunks[2].outcome, QStringLiteral("completed: 1049576 bytes"));
}

// A file of no bytes still takes an initial request and one chunk; without that chunk no version
// would be made.
TEST_F(FakeDiskTransferTest, EmptyFileIsOneEmptyChunk)
{
    const fakedisk::Reply reply = upload(QByteArray());
    EXPECT_EQ(fakedisk::member(reply.body, "resultCode"), "100");
    const auto chunks = transfer.records(Endpoint::UploadChunk);
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].fields.value(QStringLiteral("contentrange")), QStringLiteral("0-0/0"));
    const auto version = transfer.current(login(), QStringLiteral("/docs/a.bin"));
    ASSERT_TRUE(version);
    EXPECT_EQ(version->content.size(), 0);
    EXPECT_TRUE(transfer.violations().isEmpty()) << transfer.violations().join(u'\n').toStdString();
}

// Each refused chunk has to leave the held bytes and their sum untouched. That also makes the
// cases independent of their order, since each one starts from the same single chunk.
TEST_F(FakeDiskTransferTest, RefusedChunksLeaveWhatIsHeld)
{
    const QByteArray bytes = testsupport::patternBytes(0, 3 * Chunk);
    const QByteArray key = fakedisk::member(initial(bytes).body, "contentkey");
    ASSERT_EQ(fakedisk::member(chunk(bytes, key, 0, Chunk, 0).body, "resultCode"), "100");
    // The sum the server has reached after the first chunk, and so the right start for the second.
    const quint32 heldCrc = fakedisk::crcOf(bytes.left(Chunk));

    struct Case {
        const char* what;
        // The request is kept as a function so that it goes out only in its turn in the loop, with
        // the checks for one case done before the next is sent.
        std::function<fakedisk::Reply()> send;
        const char* outcome;
    };
    // The first case changes one bit of the starting sum, which always changes the result for the
    // same bytes. The two range cases start at 1048576 and at 1000, while the server holds 524288
    // bytes and expects the next chunk to begin there.
    const Case cases[] = {
        {"check sum of other bytes", [&] { return chunk(bytes, key, Chunk, Chunk, heldCrc ^ 1); }, "refused: chksum"},
        {"range skipping a chunk", [&] { return chunk(bytes, key, 2 * Chunk, Chunk, heldCrc); }, "refused: range 1048576-"},
        {"range repeating held bytes", [&] { return chunk(bytes, key, 1000, Chunk, heldCrc); }, "refused: range 1000-"},
        {"unknown content key", [&] { return chunk(bytes, "CK999", Chunk, Chunk, heldCrc); }, "refused: unknown content key"},
        {"range longer than the part",
         [&] {
             fakedisk::UploadForm form;
             form.chksum = fakedisk::hex8(fakedisk::crcOf(bytes.mid(Chunk, 10), heldCrc));
             form.contentKey = QString::fromLatin1(key);
             // The range claims 20 bytes, 524288 to 524307, but the part has 10. The sum is right
             // for those 10 bytes, so the range alone is at fault.
             form.range = QStringLiteral("524288-524307/1572864");
             return client().post(QStringLiteral("/tvapi/upLoadExtension/"), fakedisk::formBody(form, bytes.mid(Chunk, 10)));
         },
         "refused: range 524288-524307/1572864 with 10 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fakedisk::Reply reply = c.send();
        // A refusal travels in the body; the HTTP status stays 200.
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(fakedisk::member(reply.body, "resultCode"), "204");
        EXPECT_EQ(fakedisk::member(reply.body, "statusCode"), "400");
        // The outcome is compared by its beginning only, so a case may leave out the rest of the
        // text, such as the end of a range.
        EXPECT_TRUE(transfer.records().back().outcome.startsWith(QLatin1String(c.outcome)))
            << transfer.records().back().outcome.toStdString();
        const auto held = transfer.partial(login(), QStringLiteral("/docs/a.bin"), quint64(bytes.size()));
        ASSERT_TRUE(held);
        EXPECT_EQ(held->held, quint64(Chunk));
        EXPECT_EQ(held->crc, heldCrc);
    }
    // The upload still completes from where it stood.
    const fakedisk::Reply last = sendFrom(bytes, key, Chunk, heldCrc);
    EXPECT_EQ(fakedisk::member(last.body, "resultCode"), "100");
    EXPECT_EQ(transfer.current(login(), QStringLiteral("/docs/a.bin"))->content.all(), bytes);
}

// Three of six chunks arrive before the upload is opened again. The total is 5 * 524288 + 7 =
// 2621447 bytes.
TEST_F(FakeDiskTransferTest, InterruptedUploadResumesFromTheReportedRange)
{
    const QByteArray bytes = testsupport::patternBytes(0, 5 * Chunk + 7);
    const QByteArray key = fakedisk::member(initial(bytes).body, "contentkey");
    quint32 crc = 0;
    for (qint64 i = 0; i < 3; ++i) {
        const fakedisk::Reply reply = chunk(bytes, key, i * Chunk, Chunk, crc);
        crc = fakedisk::member(reply.body, "chksum").toUInt(nullptr, 16);
    }

    // A new initial request learns what the server holds.
    const fakedisk::Reply again = initial(bytes);
    // Three chunks are 1572864 bytes, so the inclusive last position is 1572863.
    EXPECT_EQ(fakedisk::member(again.body, "contentrange"), "0-1572863/2621447");
    EXPECT_EQ(fakedisk::member(again.body, "chksum"), fakedisk::hex8(fakedisk::crcOf(bytes.left(3 * Chunk))).toLatin1());
    // The same key comes back, which shows that the old partial is being continued and not a new
    // one started.
    EXPECT_EQ(fakedisk::member(again.body, "contentkey"), key);

    // Position and sum have to belong together: the sum reported with the range covers exactly the
    // bytes before 3 * Chunk.
    const fakedisk::Reply last = sendFrom(bytes, key, 3 * Chunk, fakedisk::member(again.body, "chksum").toUInt(nullptr, 16));
    EXPECT_EQ(fakedisk::member(last.body, "resultCode"), "100");
    EXPECT_EQ(transfer.current(login(), QStringLiteral("/docs/a.bin"))->content.all(), bytes);
    // Three chunks from before the break and three after it, the last of 7 bytes; nothing already
    // held is sent twice.
    EXPECT_EQ(transfer.records(Endpoint::UploadChunk).size(), 6u);
    EXPECT_TRUE(transfer.violations().isEmpty()) << transfer.violations().join(u'\n').toStdString();
}

// Path and size are the same for both files, so the announced check sum is what tells the server
// that the held bytes belong to another file.
TEST_F(FakeDiskTransferTest, AnotherFileOfTheSameSizeStartsAfresh)
{
    const QByteArray first = testsupport::patternBytes(0, 2 * Chunk);
    const QByteArray key = fakedisk::member(initial(first).body, "contentkey");
    chunk(first, key, 0, Chunk, 0);

    const QByteArray second = testsupport::patternBytes(99, 2 * Chunk);
    const fakedisk::Reply reply = initial(second);
    // The answer is that of a fresh upload, with range 0-0 and sum zero, although a chunk of the
    // first file was held.
    EXPECT_EQ(fakedisk::member(reply.body, "contentrange"), "0-0/1048576");
    EXPECT_EQ(fakedisk::member(reply.body, "chksum"), "00000000");
    EXPECT_NE(fakedisk::member(reply.body, "contentkey"), key);
    sendFrom(second, fakedisk::member(reply.body, "contentkey"), 0, 0);
    EXPECT_EQ(transfer.current(login(), QStringLiteral("/docs/a.bin"))->content.all(), second);
}

// The held part may end anywhere. Here it is 100 of 524588 bytes, so the chunks sent next are 100
// to 524387 and then the 200 bytes that remain.
TEST_F(FakeDiskTransferTest, SeededPartialOffAChunkBoundary)
{
    const QByteArray bytes = testsupport::patternBytes(0, Chunk + 300);
    transfer.seedPartial(login(), QStringLiteral("/docs/a.bin"), quint64(bytes.size()), bytes.left(100));
    const fakedisk::Reply reply = initial(bytes);
    EXPECT_EQ(fakedisk::member(reply.body, "contentrange"), "0-99/524588");
    const quint32 held = fakedisk::member(reply.body, "chksum").toUInt(nullptr, 16);
    // The sum of a seeded partial is worked out from its bytes, just as if they had been uploaded.
    EXPECT_EQ(held, fakedisk::crcOf(bytes.left(100)));

    const fakedisk::Reply last = sendFrom(bytes, fakedisk::member(reply.body, "contentkey"), 100, held);
    EXPECT_EQ(fakedisk::member(last.body, "resultCode"), "100");
    EXPECT_EQ(transfer.current(login(), QStringLiteral("/docs/a.bin"))->content.all(), bytes);
}

// With "00000000" announced there is no whole-file sum to compare at the end, and a second opening
// with the same zeros finds the same partial. The pieces of 100000 and 200000 bytes show that a
// chunk need not be ChunkSize long.
TEST_F(FakeDiskTransferTest, SessionOpenAnnouncesNoCheckSum)
{
    // A streamed upload opens with "00000000" and sends pieces of its own size.
    const QByteArray bytes = testsupport::patternBytes(3, 300000);
    const QByteArray key = fakedisk::member(open(bytes.size(), QStringLiteral("00000000")).body, "contentkey");
    const fakedisk::Reply first = chunk(bytes, key, 0, 100000, 0);
    ASSERT_EQ(fakedisk::member(first.body, "resultCode"), "100");
    // Opened again mid-way: the same partial, resumed.
    const fakedisk::Reply reopen = open(bytes.size(), QStringLiteral("00000000"));
    EXPECT_EQ(fakedisk::member(reopen.body, "contentrange"), "0-99999/300000");
    // Uses the key from the first opening, which has to stay valid after the second.
    const fakedisk::Reply last = chunk(bytes, key, 100000, 200000, fakedisk::member(first.body, "chksum").toUInt(nullptr, 16));
    EXPECT_EQ(fakedisk::member(last.body, "resultCode"), "100");
    EXPECT_EQ(transfer.current(login(), QStringLiteral("/docs/a.bin"))->content.all(), bytes);
    EXPECT_TRUE(transfer.violations().isEmpty()) << transfer.violations().join(u'\n').toStdString();
}

// The chunk's own sum is right, so it is the announced "deadbeef" that gets the upload refused.
TEST_F(FakeDiskTransferTest, WholeFileCheckSumMustMatchTheBytes)
{
    const QByteArray bytes = testsupport::patternBytes(0, 1000);
    const fakedisk::Reply first = open(bytes.size(), QStringLiteral("deadbeef"));
    const fakedisk::Reply last = chunk(bytes, fakedisk::member(first.body, "contentkey"), 0, 1000, 0);
    EXPECT_EQ(fakedisk::member(last.body, "resultCode"), "204");
    // The refused bytes must not become a version, even though all 1000 of them arrived.
    EXPECT_FALSE(transfer.current(login(), QStringLiteral("/docs/a.bin")));
    EXPECT_TRUE(transfer.violations().join(u'\n').contains(QStringLiteral("whole-file chksum deadbeef")));
}

// A client that lost the reply to its last chunk sends that chunk again. The answer has to be a
// success with the same sum, and the finished file has to stay as it is.
TEST_F(FakeDiskTransferTest, RepeatedLastChunkIsAnsweredAgain)
{
    const QByteArray bytes = testsupport::patternBytes(0, 2000);
    const QByteArray key = fakedisk::member(initial(bytes).body, "contentkey");
    ASSERT_EQ(fakedisk::member(chunk(bytes, key, 0, 2000, 0).body, "resultCode"), "100");
    const QByteArray firstKey = transfer.fileKey(login(), QStringLiteral("/docs/a.bin"));
    // The file fits in one chunk, so this repeats the request that completed it, under the content
    // key of the finished upload.
    const fakedisk::Reply repeat = chunk(bytes, key, 0, 2000, 0);
    EXPECT_EQ(fakedisk::member(repeat.body, "resultCode"), "100");
    EXPECT_EQ(fakedisk::member(repeat.body, "chksum"), fakedisk::hex8(fakedisk::crcOf(bytes)).toLatin1());
    // The repeat makes no new version.
    EXPECT_EQ(transfer.fileKey(login(), QStringLiteral("/docs/a.bin")), firstKey);
    EXPECT_TRUE(transfer.history(login(), QStringLiteral("/docs/a.bin")).empty());
}

// Unlike a repeated last chunk, a replay that begins with a middle chunk, 0-524287, starts the
// upload over under the same content key.
TEST_F(FakeDiskTransferTest, SameChunkRequestsSentAgainMakeANewVersion)
{
    // The chunk requests of a finished upload, replayed as they were, upload it again.
    const QByteArray bytes = testsupport::patternBytes(0, 2 * Chunk + 3);
    const QByteArray key = fakedisk::member(initial(bytes).body, "contentkey");
    sendFrom(bytes, key, 0, 0);
    const QByteArray firstKey = transfer.fileKey(login(), QStringLiteral("/docs/a.bin"));
    EXPECT_EQ(fakedisk::member(sendFrom(bytes, key, 0, 0).body, "resultCode"), "100");
    EXPECT_NE(transfer.fileKey(login(), QStringLiteral("/docs/a.bin")), firstKey);
    EXPECT_EQ(transfer.current(login(), QStringLiteral("/docs/a.bin"))->content.all(), bytes);
    // The version that was replaced moves into the history, so two uploads leave one entry.
    ASSERT_EQ(transfer.history(login(), QStringLiteral("/docs/a.bin")).size(), 1u);

    // Only as many old versions as the limit allows are kept.
    transfer.setHistoryLimit(1);
    sendFrom(bytes, key, 0, 0);
    const auto history = transfer.history(login(), QStringLiteral("/docs/a.bin"));
    ASSERT_EQ(history.size(), 1u);
    // The third upload would make two old versions. With a limit of one, the first has to go and
    // the second stays.
    EXPECT_NE(history[0].fileKey, firstKey);
}

// Only the initial request is needed, since the folder is checked before a content key is given
// out. As with a refused chunk, the HTTP status is 200 and the 404 is in the body.
TEST_F(FakeDiskTransferTest, UploadIntoAMissingFolderIsRefused)
{
    const fakedisk::Reply reply = open(0, QStringLiteral("00000000"), QStringLiteral("a.bin"), QStringLiteral("/nowhere/"));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\n\"resultCode\": 404,\n\"statusCode\": 404\n}");
}

TEST_F(FakeDiskTransferTest, UploadedVersionsAndHistory)
{
    const QByteArray one = testsupport::patternBytes(0, 3000);
    const QByteArray two = testsupport::patternBytes(5, 2500);
    // Atomic, so that the callback may raise it from a thread other than the test's.
    std::atomic<int> completed{0};
    transfer.setOnUploadComplete([&](const QString& who, const QString& path, quint64 size, quint32 crc) {
        EXPECT_EQ(who, login());
        EXPECT_EQ(path, QStringLiteral("/docs/a.bin"));
        // The counter is raised at the end of the callback, so it is still 0 while the first
        // upload is checked and 1 during the second.
        EXPECT_EQ(crc, fakedisk::crcOf(completed == 0 ? one : two));
        EXPECT_EQ(size, quint64(completed == 0 ? one.size() : two.size()));
        ++completed;
    });
    upload(one);
    const QByteArray firstKey = transfer.fileKey(login(), QStringLiteral("/docs/a.bin"));
    upload(two);
    // Read as soon as the second upload returns, so the callback has to have run before the client
    // gets its last reply.
    EXPECT_EQ(completed, 2);
    const QByteArray secondKey = transfer.fileKey(login(), QStringLiteral("/docs/a.bin"));
    EXPECT_NE(firstKey, secondKey);

    const auto history = transfer.history(login(), QStringLiteral("/docs/a.bin"));
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].fileKey, firstKey);

    // Takes a single arg call for the same reason as downloadObject: "%2D" would count as a second
    // place marker.
    const fakedisk::Reply old = client().get(
        QStringLiteral("/tvapi/history/get/?path=/docs/a.bin&historyKey=%1&opesrc=PC%2D1").arg(history[0].historyKey));
    EXPECT_EQ(old.status, 200);
    EXPECT_EQ(old.body, one);
    const fakedisk::Reply missing =
        client().get(QStringLiteral("/tvapi/history/get/?path=/docs/a.bin&historyKey=H0&opesrc=PC%2D1"));
    // An unknown history key is answered with a real HTTP 404, unlike an upload refusal.
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(transfer.violations().isEmpty()) << transfer.violations().join(u'\n').toStdString();
}

TEST_F(FakeDiskTransferTest, FileKeyAndRangedDownload)
{
    const QByteArray bytes = testsupport::patternBytes(0, 100000);
    // The fake is given the path with a plain space, while the requests below carry it as %20, so
    // the server has to decode it.
    const QByteArray key = transfer.addFile(login(), QStringLiteral("/docs/b c.bin"), FakeDiskContent::bytes(bytes));

    const fakedisk::Reply first = client().get(downloadObject(QStringLiteral("/docs/b%20c.bin")));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "{\n\"resultCode\": 100,\n\"filekey\": \"" + key + "\",\n\"statusCode\": 200\n}");

    struct Case {
        const char* start;
        int status;
        // The offset the body has to start from, or -1 where the request is refused and there is
        // no body to compare.
        qint64 from;
    };
    // A start equal to the size is still valid and gives an empty body of length 0; one byte
    // further is answered with 416. A negative or empty start counts as malformed and gives 400.
    for (const Case& c : {Case{"0", 200, 0}, Case{"65536", 200, 65536}, Case{"99999", 200, 99999},
                          Case{"100000", 200, 100000}, Case{"100001", 416, -1}, Case{"-1", 400, -1}, Case{"", 400, -1}}) {
        SCOPED_TRACE(c.start);
        const fakedisk::Reply data =
            client().get(downloadObject(QStringLiteral("/docs/b%20c.bin"), key, QString::fromLatin1(c.start)));
        EXPECT_EQ(data.status, c.status);
        if (c.from >= 0) {
            // The length is that of the rest, not of the file: from 65536 it is 34464.
            EXPECT_EQ(data.contentLength, bytes.size() - c.from);
            EXPECT_EQ(data.body, bytes.mid(c.from));
        }
    }

    // A key of another version is refused.
    transfer.addFile(login(), QStringLiteral("/docs/b c.bin"), FakeDiskContent::bytes("new"));
    // The new content got a new key, so a download begun with the old one cannot go on with bytes
    // of a different version.
    EXPECT_EQ(client().get(downloadObject(QStringLiteral("/docs/b%20c.bin"), key, QStringLiteral("0"))).status, 412);
    EXPECT_EQ(client().get(downloadObject(QStringLiteral("/docs/none"))).status, 404);
}

// A file known only by its size in the folder tree can still be downloaded; its content is the
// generated pattern.
TEST_F(FakeDiskTransferTest, FilesOfTheTreeAloneServePatternBytes)
{
    files.tree(login()).addFile(QStringLiteral("/docs/listed.txt"), 70000);
    const QByteArray key = transfer.fileKey(login(), QStringLiteral("/docs/listed.txt"));
    ASSERT_EQ(key.size(), 16);
    const fakedisk::Reply data = client().get(downloadObject(QStringLiteral("/docs/listed.txt"), key, QStringLiteral("5")));
    // From position 5, 69995 of the 70000 bytes are left, and the pattern has to go on from offset
    // 5 rather than start again.
    EXPECT_EQ(data.body, testsupport::patternBytes(5, 69995));
}

// One URL serves two purposes: without cx it returns the file, with cx a picture of that width.
TEST_F(FakeDiskTransferTest, LengthRequestAndThumbnail)
{
    transfer.addFile(login(), QStringLiteral("/docs/p.jpg"), FakeDiskContent::pattern(3 * Chunk));
    fakedisk::Client c = client();
    const fakedisk::Reply whole = c.get(QStringLiteral("/tvapi/get/?path=/docs/p.jpg&opesrc=PC%2D1"), 64 * 1024);
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.contentLength, 3 * Chunk);
    // Compares check sums, so the 1.5 MB of expected bytes need not be built.
    EXPECT_EQ(fakedisk::crcOf(whole.body), testsupport::patternCrc32(3 * Chunk));

    const fakedisk::Reply thumb = c.get(QStringLiteral("/tvapi/get/?path=/docs/p.jpg&cx=96&opesrc=PC%2D1"));
    EXPECT_EQ(thumb.status, 200);
    const QImage image = QImage::fromData(thumb.body);
    // The stored content is the byte pattern, yet the reply has to decode as an image of the
    // requested width.
    EXPECT_EQ(image.width(), 96);
    EXPECT_EQ(client().get(QStringLiteral("/tvapi/get/?path=/docs/p.jpg&cx=0&opesrc=PC%2D1")).status, 400);
    EXPECT_EQ(client().get(QStringLiteral("/tvapi/get/?path=/docs/none&opesrc=PC%2D1")).status, 404);
    // Refused requests count too: the whole file and the missing one make two, and the widths 96
    // and 0 make two thumbnails.
    EXPECT_EQ(transfer.requestCount(Endpoint::Get), 2);
    EXPECT_EQ(transfer.requestCount(Endpoint::Thumbnail), 2);

    // A length request reads the headers only and drops the connection.
    transfer.addFile(login(), QStringLiteral("/docs/huge.bin"), FakeDiskContent::pattern(qint64(1) << 32));
    {
        // Written out here because Client::exchange reads a body to its end, which for this file
        // would be 4 GB.
        CWHXInternetSession session;
        auto connection = session.GetHttpConnection(QStringLiteral("127.0.0.1"), server.port(), login(),
                                                    QString::fromLatin1(Password));
        auto file = connection->OpenRequest(QStringLiteral("GET"), QStringLiteral("/tvapi/get/?path=/docs/huge.bin&opesrc=PC"),
                                            WHX_FLAG_SECURE);
        file->AddRequestHeaders(QStringLiteral("Connection: close\r\nCache-Control: no-cache"));
        file->SendRequest();
        file->ReceiveResponse();
        QString length;
        ASSERT_TRUE(file->QueryContentLength(length));
        // This is 2 to the power of 32, one more than an unsigned 32-bit number holds, so a length
        // cut to 32 bits would show as 0.
        EXPECT_EQ(length, QStringLiteral("4294967296"));
        file->Close();
    }
    // The server has to notice that the client left and give up on the body; the request after
    // this shows that it still serves others.
    EXPECT_TRUE(server.waitForNoConnections());
    EXPECT_EQ(c.get(QStringLiteral("/tvapi/get/?path=/docs/p.jpg&opesrc=PC%2D1"), 64 * 1024).body.size(), 3 * Chunk);
}

// Scripted actions replace the normal answer for chosen requests: script applies to the next ones
// in turn, scriptAt to one given by its number.
TEST_F(FakeDiskTransferTest, ScriptedRefusalsByRequestNumber)
{
    const QByteArray bytes = testsupport::patternBytes(0, 2 * Chunk);
    transfer.script(Endpoint::UploadInitial, {Action::refuse(FakeDiskTransfer::waitRefusal())});
    transfer.scriptAt(Endpoint::UploadChunk, 2, Action::refuse(FakeDiskTransfer::serverError(503)));

    // The first initial request uses up the scripted refusal, so the same request sent again gets
    // a content key.
    const fakedisk::Reply busy = initial(bytes);
    EXPECT_EQ(busy.body, "{\n\"resultCode\": 203,\n\"statusCode\": 403\n}");
    const QByteArray key = fakedisk::member(initial(bytes).body, "contentkey");
    ASSERT_FALSE(key.isEmpty());
    const fakedisk::Reply first = chunk(bytes, key, 0, Chunk, 0);
    EXPECT_EQ(fakedisk::member(first.body, "resultCode"), "100");
    const quint32 crc = fakedisk::member(first.body, "chksum").toUInt(nullptr, 16);
    // This is chunk request number 2, counted from 1, and the one scripted to fail.
    const fakedisk::Reply refused = chunk(bytes, key, Chunk, Chunk, crc);
    EXPECT_EQ(refused.body, "{\n\"resultCode\": 503,\n\"statusCode\": 503\n}");
    // The refusal came before anything was stored, so the same range can be sent again with the
    // same starting sum.
    EXPECT_EQ(transfer.partial(login(), QStringLiteral("/docs/a.bin"), quint64(bytes.size()))->held, quint64(Chunk));
    EXPECT_EQ(fakedisk::member(chunk(bytes, key, Chunk, Chunk, crc).body, "resultCode"), "100");
    EXPECT_EQ(transfer.requestCount(Endpoint::UploadInitial), 2);
    // The accepted chunk, the refused one and its repeat.
    EXPECT_EQ(transfer.requestCount(Endpoint::UploadChunk), 3);

    // A chunk kept whose reply is lost: the next initial reply shows it held.
    transfer.clearScripts();
    const QByteArray other = testsupport::patternBytes(1, 2 * Chunk);
    // Here the chunk is stored first and the failure sent afterwards, so client and server
    // disagree about what is held until the next initial request.
    transfer.script(Endpoint::UploadChunk, {Action::afterApplying(FakeDiskTransfer::httpStatus(500))});
    const QByteArray otherKey = fakedisk::member(initial(other, QStringLiteral("b.bin")).body, "contentkey");
    EXPECT_EQ(chunk(other, otherKey, 0, Chunk, 0, QStringLiteral("b.bin")).status, 500);
    EXPECT_EQ(fakedisk::member(initial(other, QStringLiteral("b.bin")).body, "contentrange"), "0-524287/1048576");
}

// Checks a connection lost before any reply and one lost in the middle of a body, and then that
// the download can be picked up from the bytes that got through.
TEST_F(FakeDiskTransferTest, DroppedConnections)
{
    const QByteArray bytes = testsupport::patternBytes(0, 200000);
    const QByteArray key = transfer.addFile(login(), QStringLiteral("/docs/a.bin"), FakeDiskContent::bytes(bytes));
    transfer.script(Endpoint::FileKey, {Action::drop()});
    transfer.script(Endpoint::Data, {Action::cutBody(70000)});

    const fakedisk::Reply dropped = client().get(downloadObject(QStringLiteral("/docs/a.bin")));
    EXPECT_EQ(dropped.error, uint32_t(WHX_ERROR_CONNECTION_ERROR));
    const fakedisk::Reply cut = client().get(downloadObject(QStringLiteral("/docs/a.bin"), key, QStringLiteral("0")));
    EXPECT_EQ(cut.error, uint32_t(WHX_ERROR_CONNECTION_ERROR));
    // How many bytes reach the client before the cut is not fixed, so the test asks only for a
    // correct beginning of at most 70000 bytes.
    EXPECT_EQ(cut.body, bytes.left(cut.body.size()));
    EXPECT_LE(cut.body.size(), 70000);

    // A slow reply is still the state's.
    transfer.script(Endpoint::FileKey, {Action::delayed(std::chrono::milliseconds(20))});
    EXPECT_EQ(fakedisk::member(client().get(downloadObject(QStringLiteral("/docs/a.bin"))).body, "filekey"), key);

    // The next request is served in full again, from where the client stood.
    const fakedisk::Reply rest =
        client().get(downloadObject(QStringLiteral("/docs/a.bin"), key, QString::number(cut.body.size())));
    EXPECT_EQ(rest.status, 200);
    // Both parts together have to give the file with no gap and no overlap at the seam.
    EXPECT_EQ(cut.body + rest.body, bytes);
}

// Breaks one rule of the wire format after another and then looks for each breach in the list the
// fake collects. Some requests are still answered normally, so the reply alone would not show the
// breach.
TEST_F(FakeDiskTransferTest, WireBreachesAreCollected)
{
    const QByteArray bytes = testsupport::patternBytes(0, 2 * Chunk);
    const QByteArray key = fakedisk::member(initial(bytes).body, "contentkey");

    // A middle chunk that carries a business code; the chunk is still taken.
    fakedisk::UploadForm form;
    form.chksum = fakedisk::hex8(fakedisk::crcOf(bytes.left(Chunk)));
    form.contentKey = QString::fromLatin1(key);
    form.range = QStringLiteral("0-524287/1048576");
    EXPECT_EQ(fakedisk::member(client()
                                   .post(QStringLiteral("/tvapi/upLoadExtension/?businessCode=WIN0X61200001234"),
                                         fakedisk::formBody(form, bytes.left(Chunk)))
                                   .body,
                               "resultCode"),
              "100");

    // Broken framing is refused with 400.
    QByteArray broken = fakedisk::formBody(form, bytes.left(10));
    // Removes the last two hyphens and the line break, so the body ends in an ordinary delimiter
    // instead of the closing one.
    broken.chop(4);
    EXPECT_EQ(client().post(QStringLiteral("/tvapi/upLoadExtension/"), broken).status, 400);
    // Fields out of order.
    const QByteArray body = fakedisk::formBody(form, {}).replace("name=\"opesrc\"", "name=\"tmp\"").replace("name=\"devid\"", "name=\"opesrc\"").replace("name=\"tmp\"", "name=\"devid\"");
    client().post(QStringLiteral("/tvapi/upLoadExtension/"), body);
    // Another boundary form.
    client().post(QStringLiteral("/tvapi/upLoadExtension/"), fakedisk::formBody(form, {}, "xyz"), "xyz");
    // Wrong credentials.
    fakedisk::Client stranger(server.port(), login(), QStringLiteral("wrong"));
    // Checked by its status alone; it has no entry in the list of breaches below.
    EXPECT_EQ(stranger.get(downloadObject(QStringLiteral("/docs/a.bin"))).status, 401);
    // Query keys out of order.
    client().get(QStringLiteral("/tvapi/downLoadExtension/?opesrc=PC&path=/docs/a.bin"));

    // Joined into one text, so the breaches may have been recorded in any order and among others.
    const QString seen = transfer.violations().join(u'\n');
    for (const char* breach : {"middle chunk 0-524287/1048576 with a query", "body does not end with the closing boundary",
                               "field opesrc out of order", "boundary \"xyz\"",
                               "query keys opesrc,path, expected path,opesrc"}) {
        EXPECT_TRUE(seen.contains(QLatin1String(breach))) << breach << "\n" << seen.toStdString();
    }
}

// With the bytes thrown away, size and check sum still have to be right, because they are all that
// is left to compare an upload by.
TEST_F(FakeDiskTransferTest, UploadsKeptAsLengthAndCheckSumOnly)
{
    transfer.setKeepUploadedBytes(false);
    const QByteArray bytes = testsupport::patternBytes(0, Chunk + 5);
    EXPECT_EQ(fakedisk::member(upload(bytes).body, "resultCode"), "100");
    const auto version = transfer.current(login(), QStringLiteral("/docs/a.bin"));
    ASSERT_TRUE(version);
    EXPECT_FALSE(version->content.readable());
    EXPECT_EQ(version->content.size(), bytes.size());
    EXPECT_EQ(version->content.crc32(), fakedisk::crcOf(bytes));
    // The folder name is tested first because a QDir made from an empty name means the current
    // directory, whose files would make the check fail.
    EXPECT_TRUE(transfer.dataFolder().isEmpty() || QDir(transfer.dataFolder()).entryList(QDir::Files).isEmpty());
    // The file key is valid, but there are no bytes to serve, so the answer is 404.
    EXPECT_EQ(client().get(downloadObject(QStringLiteral("/docs/a.bin"), version->fileKey, QStringLiteral("0"))).status, 404);
}

// The bytes of an unfinished upload are kept in a single file that holds exactly what has been
// accepted so far.
TEST_F(FakeDiskTransferTest, PartialsLiveOnDiskInTheDataFolder)
{
    const QByteArray bytes = testsupport::patternBytes(0, 3 * Chunk);
    const QByteArray key = fakedisk::member(initial(bytes).body, "contentkey");
    chunk(bytes, key, 0, Chunk, 0);
    const QStringList stored = QDir(transfer.dataFolder()).entryList(QDir::Files);
    // Has to stop the test on failure, since stored[0] is used next; the name of the file is not
    // known beforehand.
    ASSERT_EQ(stored.size(), 1);
    QFile blob(transfer.dataFolder() + QLatin1Char('/') + stored[0]);
    ASSERT_TRUE(blob.open(QIODevice::ReadOnly));
    EXPECT_EQ(blob.readAll(), bytes.left(Chunk));
}

// The standalone program serves the same state: a generated file downloaded from
// an offset, an upload in chunks reported when it completes.
TEST(FakeServiceProgram, ServesDiskTransfers)
{
    // Declared before the process, so the folder is removed only after the process object is gone.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcess service;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VELMORA_TEST_SANDBOX"), folder.path()); // its own certificates
    // OpenSSL's per-thread state outlives the fixture program's exit (its library is
    // unloaded by then, so the suppressions cannot name it); the leak check is for
    // the programs under test, not for this server.
    environment.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    service.setProcessEnvironment(environment);
    // The password in the account argument is "p:w", so the program has to split it at the first
    // colon. 3M stands for 3 * 1024 * 1024 = 3145728 bytes.
    service.start(qEnvironmentVariable("VELMORA_TEST_BIN") + QStringLiteral("/VelmoraFakeService"),
                  {QStringLiteral("--tls"), QStringLiteral("--account"), QStringLiteral("u@example.com:p:w"),
                   QStringLiteral("--folder"), QStringLiteral("/up"), QStringLiteral("--file"),
                   QStringLiteral("/big.bin:3M"), QStringLiteral("--data-dir"), folder.path() + QStringLiteral("/data")});
    ASSERT_TRUE(service.waitForStarted()) << "build the VelmoraFakeService target";

    // Reads output lines until one starts with `prefix`.
    QByteArray pending;
    auto lineStarting = [&](const QByteArray& prefix) -> QByteArray {
        // Gives up after 200 rounds of at most 100 ms, about 20 seconds, and returns an empty
        // array.
        for (int i = 0; i < 200; ++i) {
            // Output is added to pending and never removed, so a line that arrived during an
            // earlier search is still found. It also means that a prefix always yields its first
            // match.
            pending += service.readAllStandardOutput();
            for (const QByteArray& line : pending.split('\n'))
                if (line.startsWith(prefix))
                    return line.mid(prefix.size()).trimmed();
            service.waitForReadyRead(100);
        }
        return {};
    };
    const QByteArray caFile = lineStarting("CA certificate: ");
    ASSERT_FALSE(caFile.isEmpty()) << service.readAllStandardError().toStdString();
    // The rest of this line is the size and the file key, parted by a space.
    const QList<QByteArray> file = lineStarting("file /big.bin ").split(' ');
    ASSERT_EQ(file.size(), 2);
    EXPECT_EQ(file[0], "3145728");
    // Text that is not a number becomes 0, which the next check catches.
    const quint16 port = quint16(lineStarting("VelmoraFakeService listening on https://127.0.0.1:").toUInt());
    ASSERT_NE(port, 0);

    const QByteArray previousCa = qgetenv("VELMORA_CA_FILE");
    // The program makes its own certificates, so this process is pointed to the CA file it printed
    // before the client below is built. Use only EXPECT checks until the old value is put back; a
    // failing ASSERT would leave the test before that.
    qputenv("VELMORA_CA_FILE", caFile);
    {
        fakedisk::Client client(port, QStringLiteral("u@example.com"), QStringLiteral("p:w"));
        const fakedisk::Reply first = client.get(downloadObject(QStringLiteral("/big.bin")));
        EXPECT_EQ(fakedisk::member(first.body, "filekey"), file[1]);
        // Leaves 145728 bytes to read, enough to show that the pattern starts at the requested
        // offset.
        const fakedisk::Reply data = client.get(downloadObject(QStringLiteral("/big.bin"), file[1], QStringLiteral("3000000")));
        EXPECT_EQ(data.status, 200);
        EXPECT_EQ(data.body, testsupport::patternBytes(3000000, 3145728 - 3000000));

        const QByteArray bytes = testsupport::patternBytes(7, Chunk + 10);
        fakedisk::UploadForm form;
        form.folder = QStringLiteral("/up/");
        form.chksum = fakedisk::hex8(fakedisk::crcOf(bytes));
        // The total is 524288 + 10 = 524298 bytes, so the upload takes one full chunk and one of
        // 10 bytes.
        form.range = QStringLiteral("0-0/%1").arg(bytes.size());
        const QByteArray key = fakedisk::member(
            client.post(QStringLiteral("/tvapi/upLoadExtension/?businessCode=WIN0X61200000001"), fakedisk::formBody(form, {})).body,
            "contentkey");
        // The same form is used for all three requests; from here on the content key turns them
        // into data requests.
        form.contentKey = QString::fromLatin1(key);
        form.chksum = fakedisk::hex8(fakedisk::crcOf(bytes.left(Chunk)));
        form.range = QStringLiteral("0-524287/%1").arg(bytes.size());
        EXPECT_EQ(fakedisk::member(client.post(QStringLiteral("/tvapi/upLoadExtension/"), fakedisk::formBody(form, bytes.left(Chunk))).body,
                                   "resultCode"),
                  "100");
        // The running sum at the end of the last chunk is the sum of the whole file, so it can be
        // taken directly.
        form.chksum = fakedisk::hex8(fakedisk::crcOf(bytes));
        form.range = QStringLiteral("524288-524297/%1").arg(bytes.size());
        EXPECT_EQ(fakedisk::member(client.post(QStringLiteral("/tvapi/upLoadExtension/?businessCode=WIN0X61200000002"),
                                               fakedisk::formBody(form, bytes.mid(Chunk)))
                                       .body,
                                   "resultCode"),
                  "100");
        // The program reports the finished upload with its size and check sum, which shows that
        // both chunks were joined correctly.
        EXPECT_EQ(lineStarting("uploaded u@example.com /up/a.bin "),
                  QByteArray::number(bytes.size()) + ' ' + fakedisk::hex8(fakedisk::crcOf(bytes)).toLatin1());
    }
    // Put back so that later tests in this process do not use the CA of a program that has ended.
    qputenv("VELMORA_CA_FILE", previousCa);
    // On Unix this sends SIGTERM. The checks below ask for a normal exit with code 0, so the
    // program has to handle the signal and shut down by itself.
    service.terminate();
    EXPECT_TRUE(service.waitForFinished());
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0) << service.readAllStandardError().toStdString();
}
