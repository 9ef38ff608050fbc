// The WebDAV transfer back end against a real Apache httpd with mod_dav on loopback.
#include "core/foundation/TvnNode.h"
#include "core/foundation/shared/Utils.h"
#include "core/transfer/TvnFileTransferService.h"
#include "core/transfer/TvnFtWebDav.h"
#include "platform/HttpRequest.h"
#include "support/ApacheDav.h"
#include "support/FakeServer.h"
#include "support/TransferTestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <memory>

using namespace testsupport;

namespace {

// zlib CRC-32 and size of a local file, read in blocks.
std::pair<quint32, qint64> crcOf(const QString& path)
{
    // A file that cannot be opened gives {0, -1}. That differs from an empty file, which gives {0,
    // 0}, so the two never compare equal.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {0, -1};
    // crc32 with a null buffer returns zlib's starting value, which the first block then continues
    // from.
    uLong crc = crc32(0, nullptr, 0);
    qint64 size = 0;
    QByteArray block(1024 * 1024, Qt::Uninitialized);
    // Each round reads up to 1 MiB and feeds just the n bytes read into the running CRC. Zero at
    // the end of the file and -1 on a read error both end the loop, so size counts the bytes that
    // were hashed.
    for (qint64 n; (n = file.read(block.data(), block.size())) > 0; size += n)
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.constData()), uInt(n));
    return {quint32(crc), size};
}

// A file of `size` bytes whose 64 KiB blocks all differ.
bool writeNumbered(const QString& path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block = patternBytes(0, 64 * 1024);
    for (qint64 at = 0; at < size; at += block.size()) {
        // The block's own file offset overwrites its first eight bytes. Without it every block
        // would be the same, and a block that was lost, repeated or swapped in transit could go
        // unnoticed.
        std::memcpy(block.data(), &at, sizeof at);
        // The last piece is cut to what remains: a size of 16385 writes one piece of 16385 bytes
        // out of the 64 KiB buffer. For size 0 the loop does not run and the file stays empty.
        const qint64 n = std::min<qint64>(block.size(), size - at);
        if (file.write(block.constData(), n) != n)
            return false;
    }
    return true;
}

// What a download session of `url` reads to its end (then closed); `length`
// receives the length it announced.
QByteArray readSession(CTvnFtWebDav& backEnd, const QString& url, const QString& user, const QString& password,
                       quint64& length)
{
    // Cleared first, so a session that fails to open cannot leave the caller with a length from an
    // earlier one.
    length = 0;
    if (backEnd._DOWNLOAD_SESSION_OPEN(url, user, password, &length) != 200)
        return "<not opened>";
    QByteArray got;
    char buffer[16384];
    // The 1 only lets the loop start. Afterwards n is what the last read delivered, and a read
    // that succeeds with 0 bytes marks the end.
    for (quint32 n = 1; n > 0;) {
        if (backEnd._DOWNLOAD_SESSION_READ(buffer, sizeof buffer, &n) != 200)
            return got + "<read failed>";
        got.append(buffer, n);
    }
    // A download session is closed with 0; StreamsAndThumbnails closes its upload session with 1.
    backEnd._SESSION_CLOSE(0);
    return got;
}

// One Apache serves the whole suite, while each test gets its own back end and temporary folder.
// What the tests share is the folder the server publishes, so SetUp empties it before each test.
class WebDavTransferTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_dav = ApacheDav::startIfAvailable(); }
    static void TearDownTestSuite() { s_dav.reset(); }

    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so the bodies and
        // helpers may use s_dav without a null check.
        if (!s_dav)
            GTEST_SKIP() << "apache2 with mod_dav is not available (scripts/setup.sh installs it)";
        ASSERT_TRUE(dir.isValid());
        QDir served(s_dav->nodeDir(QStringLiteral("dav")));
        // The server outlives a test, so files of an earlier one would still be there and could
        // answer for names expected to be missing, such as /gone.txt. The entry list is taken once
        // before the loop, so removing entries does not disturb the iteration.
        for (const QString& entry : served.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            QFileInfo(served.filePath(entry)).isDir() ? QDir(served.filePath(entry)).removeRecursively() : served.remove(entry);
    }

    // The URL of a path inside the node, as the transfer service builds it.
    static QString url(const QString& path)
    {
        // The path must begin with a slash, because it is joined directly to the node name. Only
        // the path is encoded; a query has to be added to the result afterwards.
        return s_dav->baseUrl() + QStringLiteral("/dav") + Utils::UrlSafe(Utils::UrlEncode(path));
    }
    // The file on disk behind url() of the same path, unencoded. Tests use it to plant files or
    // check what arrived without going through HTTP.
    static QString served(const QString& path) { return s_dav->nodeDir(QStringLiteral("dav")) + path; }
    QString local(const QString& name) const { return dir.filePath(name); }

    int upload(const QString& source, const QString& path)
    {
        // Passes on the back end's result: an HTTP status such as 200, 401 or 409, or 0 for a
        // transfer that was aborted.
        return backEnd._UPLOAD(source, url(path), s_dav->user(), s_dav->password(), nullptr);
    }
    int download(const QString& path, const QString& destination)
    {
        return backEnd._DOWNLOAD(url(path), destination, s_dav->user(), s_dav->password(), 0);
    }

    // Static because the suite's set-up runs before any fixture object exists. It is null when the
    // server could not be started.
    static std::unique_ptr<ApacheDav> s_dav;
    QTemporaryDir dir;
    CTvnFtWebDav backEnd;
};

// Suites derived from this fixture use the same pointer. They run one after another, and each
// starts its server in SetUpTestSuite and releases it in TearDownTestSuite.
std::unique_ptr<ApacheDav> WebDavTransferTest::s_dav;

TEST_F(WebDavTransferTest, SizesRoundTripByteExact)
{
    // An empty file, exactly 16 KiB, one byte more, and 100 MiB, which is 1600 blocks of
    // writeNumbered.
    for (const qint64 size : {qint64(0), qint64(16384), qint64(16385), qint64(100) * 1024 * 1024}) {
        SCOPED_TRACE(size);
        const QString source = local(QStringLiteral("source.bin"));
        ASSERT_TRUE(writeNumbered(source, size));
        const auto expected = crcOf(source);
        ASSERT_EQ(200, upload(source, QStringLiteral("/sized.bin"))) << s_dav->errorLog().toStdString();
        EXPECT_EQ(expected, crcOf(served(QStringLiteral("/sized.bin"))));
        const QString destination = local(QStringLiteral("back.bin"));
        // The destination already holds 13 bytes, so the download has to replace a file. In the
        // round with size 0 any bytes left from the old copy would change both the size and the
        // CRC.
        ASSERT_TRUE(writeLocal(destination, "an older copy"));
        ASSERT_EQ(200, download(QStringLiteral("/sized.bin"), destination));
        EXPECT_EQ(expected, crcOf(destination));
        EXPECT_TRUE(noPartialLeft(destination));
    }
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one of WebDavTransferTest.
class WebDavTransferNames : public WebDavTransferTest, public ::testing::WithParamInterface<const char16_t*> {};

TEST_P(WebDavTransferNames, ReachTheNamedFile)
{
    const QString name = QString::fromUtf16(GetParam());
    // The name is used for a folder and for a file, so its characters must survive in the middle
    // and at the end of the path: "a b" gives "/a b dir/a b.txt".
    const QString remote = QStringLiteral("/") + name + QStringLiteral(" dir/") + name + QStringLiteral(".txt");
    // The folder is made directly on disk, because a PUT does not create missing parents;
    // CheckOnlineAndRefusals expects 409 for that.
    ASSERT_TRUE(QDir().mkpath(served(QStringLiteral("/") + name + QStringLiteral(" dir"))));
    s_dav->shareWithServer();
    // The name is part of the contents, so reaching a file of another name shows up as different
    // bytes.
    const QByteArray bytes = "contents of " + name.toUtf8();
    const QString source = local(QStringLiteral("in.txt"));
    ASSERT_TRUE(writeLocal(source, bytes));
    ASSERT_EQ(200, upload(source, remote)) << s_dav->errorLog().toStdString();
    EXPECT_EQ(bytes, readLocal(served(remote)));
    // Downloaded into a local file of the same name.
    const QString destination = local(name + QStringLiteral(".txt"));
    ASSERT_EQ(200, download(remote, destination));
    EXPECT_EQ(bytes, readLocal(destination));
    EXPECT_TRUE(noPartialLeft(destination));
    EXPECT_EQ(200, backEnd._CHECK_ONLINE(url(remote), s_dav->user(), s_dav->password()));
}

// Most of these characters mean something in a URL if left unencoded: "what?x" would ask for
// "what" with a query, "hash#x" would lose its end as a fragment, and the "%of" in "50%off" is no
// valid escape. The last name needs several UTF-8 bytes for some of its characters.
INSTANTIATE_TEST_SUITE_P(Names, WebDavTransferNames,
                         ::testing::Values(u"a b", u"what?x", u"hash#x", u"50%off", u"plus+x", u"semi;x", u"amp&x",
                                           u"br[x]", u"dq\"x", u"sq'x", u"Grüße 日本"));

// Every name a folder can hold can be downloaded: the partial's name does not grow
// with the destination's.
TEST_F(WebDavTransferTest, NamesAsLongAsAFolderAllowsRoundTrip)
{
    // The usual limit of 255 counts bytes, not characters: U+65E5 takes three bytes in UTF-8, so
    // 81 of them already make 243.
    const std::vector<QString> names{
        QString(251, QLatin1Char('n')) + QStringLiteral(".txt"), // 255 bytes
        QString(81, QChar(0x65E5)),                            // 243 bytes
    };
    for (const QString& name : names) {
        SCOPED_TRACE(name.toUtf8().size());
        const QByteArray bytes = "contents of " + name.toUtf8();
        const QString source = local(QStringLiteral("in.txt"));
        ASSERT_TRUE(writeLocal(source, bytes));
        ASSERT_EQ(200, upload(source, QStringLiteral("/") + name)) << s_dav->errorLog().toStdString();
        s_dav->shareWithServer();
        EXPECT_EQ(bytes, readLocal(served(QStringLiteral("/") + name)));
        const QString destination = local(name);
        ASSERT_EQ(200, download(QStringLiteral("/") + name, destination));
        EXPECT_EQ(bytes, readLocal(destination));
        EXPECT_TRUE(noPartialLeft(destination));
    }
}

TEST_F(WebDavTransferTest, CheckOnlineAndRefusals)
{
    ASSERT_TRUE(writeLocal(served(QStringLiteral("/here.txt")), "x"));
    s_dav->shareWithServer();
    EXPECT_EQ(200, backEnd._CHECK_ONLINE(url(QStringLiteral("/here.txt")), s_dav->user(), s_dav->password()));
    EXPECT_EQ(404, backEnd._CHECK_ONLINE(url(QStringLiteral("/gone.txt")), s_dav->user(), s_dav->password()));
    EXPECT_EQ(401, backEnd._CHECK_ONLINE(url(QStringLiteral("/here.txt")), s_dav->user(), QStringLiteral("wrong")));
    const QString destination = local(QStringLiteral("d.txt"));
    // The destination exists before the refused downloads, so the checks below can tell that
    // neither the 404 nor the 401 touched it.
    ASSERT_TRUE(writeLocal(destination, "mine"));
    EXPECT_EQ(404, download(QStringLiteral("/gone.txt"), destination));
    EXPECT_EQ(401, backEnd._DOWNLOAD(url(QStringLiteral("/here.txt")), destination, s_dav->user(), QStringLiteral("wrong"), 0));
    EXPECT_EQ("mine", readLocal(destination));
    EXPECT_TRUE(noPartialLeft(destination));
    // The same local file now serves as the source of two uploads that must be refused.
    EXPECT_EQ(401, backEnd._UPLOAD(destination, url(QStringLiteral("/new.txt")), s_dav->user(), QStringLiteral("wrong"), nullptr));
    // A PUT into a folder that does not exist.
    EXPECT_EQ(409, upload(destination, QStringLiteral("/no/such/folder.txt")));
}

// The node's online check asks for its root folder as a WebDAV server answers it
// (Apache refuses HEAD of a collection with 404).
TEST_F(WebDavTransferTest, TheNodeIsOnlineWhenItsRootFolderIsThere)
{
    ASSERT_TRUE(QDir().mkpath(served(QStringLiteral("/root folder"))));
    s_dav->shareWithServer();
    struct Case {
        const char* name;
        QString root;
        QString password;
        int result;
    };
    const std::vector<Case> cases{
        {"the root folder", QStringLiteral("/root folder/"), s_dav->password(), 200},
        {"the node's top", QStringLiteral("/"), s_dav->password(), 200},
        {"a missing root", QStringLiteral("/gone/"), s_dav->password(), 404},
        {"a wrong password", QStringLiteral("/root folder/"), QStringLiteral("wrong"), 401},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the root and the password differ between the cases. The check goes through
        // CTvnFileTransferService, which gets the address and login from the node instead of a
        // finished URL.
        const CTvnNode node(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC, s_dav->baseUrl(),
                            QStringLiteral("dav"), s_dav->user(), c.password, c.root, QStringLiteral("/MyStorage/Sync/"),
                            QStringLiteral("Device"), 0, 4, 48, 48, 0, 0, 0, 0);
        // Makes sure the node counts as WebDAV, since the results below are those of a WebDAV
        // server.
        ASSERT_TRUE(node.IsWebDav());
        CTvnFileTransferService service;
        EXPECT_EQ(c.result, service._CHECK_ONLINE(&node));
    }
}

TEST_F(WebDavTransferTest, AbortMidTransferLeavesTheDestinationAsItWas)
{
    SteppingClock clock(5);
    // Declared after the clock it refers to, so it is destroyed first.
    platform::ScopedClock scoped(clock);
    const QString source = local(QStringLiteral("big.bin"));
    ASSERT_TRUE(writeNumbered(source, 8 * 1024 * 1024));
    ASSERT_EQ(200, upload(source, QStringLiteral("/big.bin")));

    RecordingProgressDlg dialog;
    // Declared after the dialog whose address it is given, so the dialog outlives it. The
    // fixture's own back end is left out of the abort.
    CTvnFtWebDav aborting;
    // The abort comes from the position callback, at the first report of 10 or more, so it depends
    // on the progress made and not on a delay chosen by the test.
    dialog.onPosition = [&](int position) {
        if (position >= 10)
            aborting.Abort();
    };
    aborting.SetProgressDialog(&dialog);
    const QString destination = local(QStringLiteral("target.bin"));
    ASSERT_TRUE(writeLocal(destination, "the user's own file"));
    // 0 is no HTTP status, which lets a caller tell an abort from a server's refusal.
    EXPECT_EQ(0, aborting._DOWNLOAD(url(QStringLiteral("/big.bin")), destination, s_dav->user(), s_dav->password(), 0));
    EXPECT_EQ("the user's own file", readLocal(destination));
    EXPECT_TRUE(noPartialLeft(destination));

    // An aborted upload reports 0, never success.
    CTvnFtWebDav abortingUp;
    // The dialog is reused, so its callback must be replaced; the old one would abort the finished
    // download object and let this upload run through.
    dialog.onPosition = [&](int position) {
        if (position >= 10)
            abortingUp.Abort();
    };
    abortingUp.SetProgressDialog(&dialog);
    EXPECT_EQ(0, abortingUp._UPLOAD(source, url(QStringLiteral("/other.bin")), s_dav->user(), s_dav->password(), nullptr));
}

TEST_F(WebDavTransferTest, StreamsAndThumbnails)
{
    const QByteArray bytes = patternBytes(0, 70000);
    // The total is announced before any data, and the pieces below add up to exactly that: 70000
    // bytes are seven pieces of 9000 and a last one of 7000.
    ASSERT_EQ(200, backEnd._UPLOAD_SESSION_OPEN(url(QStringLiteral("/stream.bin")), s_dav->user(), s_dav->password(),
                                                quint64(bytes.size())));
    for (qsizetype at = 0; at < bytes.size(); at += 9000) {
        quint32 written = 0;
        const quint32 piece = quint32(std::min<qsizetype>(9000, bytes.size() - at));
        ASSERT_EQ(200, backEnd._UPLOAD_SESSION_WRITE(bytes.constData() + at, piece, &written));
    }
    // The stored file is read only after the close has returned 200, which ends the upload.
    ASSERT_EQ(200, backEnd._SESSION_CLOSE(1));
    EXPECT_EQ(bytes, readLocal(served(QStringLiteral("/stream.bin"))));

    quint64 length = 0;
    EXPECT_EQ(bytes, readSession(backEnd, url(QStringLiteral("/stream.bin")), s_dav->user(), s_dav->password(), length));
    EXPECT_EQ(quint64(bytes.size()), length);

    // Apache ignores the size query and serves the picture itself.
    ASSERT_TRUE(writeLocal(served(QStringLiteral("/pic one.png")), noisePng(40, 30)));
    s_dav->shareWithServer();
    // The query is appended after url() has encoded the path; passed through url(), its question
    // mark would become part of the file name.
    auto bitmap = backEnd._GET_THUMBNAIL(url(QStringLiteral("/pic one.png")) + QStringLiteral("?cx=40&cy=30"),
                                         s_dav->user(), s_dav->password(), 40, 30);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(40, bitmap->width());
    EXPECT_EQ(30, bitmap->height());
    // The file exists but holds no picture, and the result is a null bitmap rather than an error.
    EXPECT_EQ(nullptr, backEnd._GET_THUMBNAIL(url(QStringLiteral("/stream.bin")), s_dav->user(), s_dav->password(), 1, 1));
}

// An Apache that labels stored .gz and .tgz files with their coding, as a common
// configuration does ("AddEncoding x-gzip .gz .tgz"): such a file still downloads
// as it is stored, by every download path.
class WebDavCodedFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ApacheDav::Options options;
        // AddEncoding belongs to mod_mime, so the server needs that module in addition to its
        // usual ones.
        options.modules = {QStringLiteral("mime")};
        // The types file would be looked for inside the server's own folder.
        options.directives = {QStringLiteral("TypesConfig /dev/null"), QStringLiteral("AddEncoding x-gzip .gz .tgz")};
        s_dav = ApacheDav::startIfAvailable(options);
    }
    static void TearDownTestSuite() { s_dav.reset(); }
    void SetUp() override
    {
        if (!s_dav)
            GTEST_SKIP() << "apache2 with mod_dav and mod_mime is not available (scripts/setup.sh installs it)";
        ASSERT_TRUE(dir.isValid());
    }

    static std::unique_ptr<ApacheDav> s_dav;
    QTemporaryDir dir;
};

std::unique_ptr<ApacheDav> WebDavCodedFilesTest::s_dav;

TEST_F(WebDavCodedFilesTest, StoredGzipFilesDownloadAsTheyAre)
{
    // qCompress writes zlib data behind a four-byte length, which is not gzip. A client that
    // obeyed the x-gzip label and tried to decode the body could not return these same bytes.
    const QByteArray stored = qCompress(patternBytes(0, 100000));
    const CTvnNode node(CTvnNode::TVN_NODE_TYPE_DEVICE, CTvnNode::TVN_DEVICE_TYPE_PC, s_dav->baseUrl(),
                        QStringLiteral("dav"), s_dav->user(), s_dav->password(), QStringLiteral("/"), QString(),
                        QStringLiteral("Coded"), 0, 4, 48, 48, 0, 0, 0, 0);
    for (const QString& name : {QStringLiteral("/backup 1.tgz"), QStringLiteral("/notes.txt.gz")}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(writeLocal(s_dav->nodeDir(QStringLiteral("dav")) + name, stored));
        s_dav->shareWithServer();
        const QString url = s_dav->baseUrl() + QStringLiteral("/dav") + Utils::UrlSafe(Utils::UrlEncode(name));
        // The server does label the file.
        platform::HttpRequest plain;
        plain.open(QStringLiteral("HEAD"), url, false, s_dav->user(), s_dav->password());
        plain.send();
        // Without the label the checks below would pass even for a client that decodes labelled
        // bodies, so the test stops here if it is missing.
        ASSERT_EQ(QStringLiteral("x-gzip"), plain.getResponseHeader(QStringLiteral("Content-Encoding")));

        CTvnFtWebDav backEnd;
        const QString destination = dir.filePath(QStringLiteral("got"));
        EXPECT_EQ(200, backEnd._DOWNLOAD(url, destination, s_dav->user(), s_dav->password(), 0));
        EXPECT_EQ(stored, readLocal(destination));

        quint64 length = 0;
        // The session must deliver the stored bytes and also announce their stored length, as the
        // whole-file download above has no length to compare.
        EXPECT_EQ(stored, readSession(backEnd, url, s_dav->user(), s_dav->password(), length));
        EXPECT_EQ(quint64(stored.size()), length);

        CTvnFileTransferService service;
        // Reset, so the length left by the session cannot satisfy the check of the service's
        // answer.
        length = 0;
        EXPECT_EQ(200, service._GET_CONTENT_LENGHT(name, &node, &length));
        EXPECT_EQ(quint64(stored.size()), length);
    }
}

} // namespace
