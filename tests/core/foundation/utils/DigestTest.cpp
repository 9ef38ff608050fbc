/*
 * Checks Base64, MD5 and CRC-32 over file ranges, against fixed vectors and against Qt's hash and
 * zlib as second implementations. The CRC tests share a fixture that writes 10000 bytes to a
 * temporary file before each test and keeps the same bytes in memory, so an expected value can be
 * computed from a slice of them. The CRC argument is both the starting value and the result, and
 * the return value is 0 or an errno code.
 */
#include "foundation/shared/Crc32.h"
#include "foundation/shared/Utils.h"
#include "platform/Paths.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>

namespace {

TEST(Base64, EncodesRfc4648Vectors)
{
    const std::pair<QByteArray, QByteArray> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"}, {"ab", "YWI="}, {"a", "YQ=="},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Utils::Base64Encode(plain), encoded);
        EXPECT_EQ(Utils::Base64Decode(encoded), plain) << encoded.constData();
    }
}

TEST(Base64, DecoderSkipsJunkAndStopsAtFirstPad)
{
    EXPECT_EQ(Utils::Base64Decode("Zm9v\r\nYmFy"), "foobar");
    // Without the spaces, '*', '!', the tab and the byte 0x80, what remains is Zm9vYmFy.
    EXPECT_EQ(Utils::Base64Decode(" Z m9*v!Ym\tFy\x80"), "foobar");
    EXPECT_EQ(Utils::Base64Decode("Zm8=Zm9v"), "fo");
    EXPECT_EQ(Utils::Base64Decode("=Zm9v"), "");
    // Three characters carry 18 bits: two whole bytes come out and the last two bits are dropped.
    EXPECT_EQ(Utils::Base64Decode("Zm8"), "fo");     // missing padding
    EXPECT_EQ(Utils::Base64Decode("Zm9vY"), "foo");  // a lone trailing character gives nothing
    EXPECT_EQ(Utils::Base64Decode("-_"), "");        // URL-safe letters are not ours
}

TEST(Base64, RoundTripsEveryByte)
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(static_cast<char>(b));
    // 256 bytes encode to 344 characters, well past the length at which MIME encoders wrap, and
    // the output must still be one line.
    EXPECT_FALSE(Utils::Base64Encode(all).contains('\n'));
    EXPECT_EQ(Utils::Base64Decode(Utils::Base64Encode(all)), all);
}

TEST(Md5, MatchesRfc1321Suite)
{
    const std::pair<QString, QString> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, hex] : suite)
        EXPECT_EQ(Utils::GetMd5HexOfText(text), hex) << text.toStdString();
}

TEST(Md5, DigestsUtf8OfText)
{
    // One three-byte and one four-byte character around a slash: hashing UTF-16 units or a local
    // 8-bit encoding would give another digest.
    const QString text = QString::fromUtf8("\xE3\x81\x82/\xF0\x9F\x98\x80");
    EXPECT_EQ(Utils::GetMd5HexOfText(text),
              QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex()));
}

// --- CRC-32 of file ranges ----------------------------------------------------------

class Crc32File : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works on a missing
        // or partial file.
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath("data.bin");
        data.resize(10000); // spans several 4096-byte reads, not a multiple of them
        // The fixed seed gives the same bytes on each run, so a failure can be repeated.
        QRandomGenerator rng(42);
        for (char& c : data)
            c = static_cast<char>(rng.bounded(256));
        // The file closes when SetUp returns, which flushes its buffer before a test opens the
        // path again.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_EQ(f.write(data), data.size());
    }

    // zlib continues from the seed, so a non-zero seed stands for bytes already summed. For an
    // empty array constData() is still not null and the seed comes back unchanged; a null pointer
    // would make zlib return 0.
    static quint32 zlibCrc(const QByteArray& bytes, quint32 seed = 0)
    {
        return static_cast<quint32>(
            crc32(seed, reinterpret_cast<const Bytef*>(bytes.constData()), static_cast<uInt>(bytes.size())));
    }

    QTemporaryDir dir{platform::Paths::tempDir() + "/crc-XXXXXX"};
    QString path;
    QByteArray data;
};

TEST_F(Crc32File, WholeFileEqualsZlibAndChainedHalves)
{
    quint32 whole = 0;
    // An end of 0 means up to the end of the file.
    ASSERT_EQ(CCrc32::FileCrc32Assembly(path, whole, 0, 0), 0);
    EXPECT_EQ(whole, zlibCrc(data));

    // The first call leaves the CRC of bytes 0 to 4999 in the variable and the second goes on from
    // it, so the two halves must give the CRC of the whole.
    quint32 chained = 0;
    ASSERT_EQ(CCrc32::FileCrc32Assembly(path, chained, 0, 5000), 0);
    EXPECT_EQ(chained, zlibCrc(data.left(5000)));
    ASSERT_EQ(CCrc32::FileCrc32Assembly(path, chained, 5000, 0), 0);
    EXPECT_EQ(chained, whole);
}

TEST_F(Crc32File, Ranges)
{
    struct Range {
        qint64 start, end;
        QByteArray bytes;
    };
    // The end is exclusive: 100 to 9000 covers 8900 bytes. The range 4000 to 8200 crosses the read
    // boundaries at 4096 and 8192. The last three are empty: equal ends, an end before the start,
    // and a start beyond the file.
    const Range ranges[] = {
        {100, 9000, data.mid(100, 8900)},
        {4000, 8200, data.mid(4000, 4200)},
        {4096, 4097, data.mid(4096, 1)},
        {9999, 0, data.right(1)},
        {5000, 20000, data.mid(5000)}, // end beyond the file: up to its end
        {7000, 7000, {}},
        {8000, 7000, {}},
        {20000, 0, {}},
    };
    for (const Range& r : ranges) {
        // With a non-zero start, a function that resets the CRC fails here, and an empty range
        // must hand back exactly this value.
        quint32 crc = 0x1234u;
        ASSERT_EQ(CCrc32::FileCrc32Assembly(path, crc, r.start, r.end), 0);
        EXPECT_EQ(crc, zlibCrc(r.bytes, 0x1234u)) << r.start << ".." << r.end;
    }
}

TEST_F(Crc32File, StandardCheckValue)
{
    const QString check = dir.filePath("check.txt");
    QFile f(check);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("123456789");
    // Closing writes out the buffered digits before the file is read through its path.
    f.close();
    quint32 crc = 0;
    ASSERT_EQ(CCrc32::FileCrc32Assembly(check, crc, 0, 0), 0);
    EXPECT_EQ(crc, 0xCBF43926u);
}

TEST_F(Crc32File, OpenFailureReturnsErrnoAndKeepsCrc)
{
    // Three different causes: no such file, a regular file used as a directory, and a directory
    // opened as a file.
    const struct {
        QString path;
        int error;
    } failures[] = {
        {dir.filePath("missing.bin"), ENOENT},
        {path + "/inside", ENOTDIR},
        {dir.path(), EISDIR},
    };
    for (const auto& failure : failures) {
        quint32 crc = 0xDEADBEEFu;
        EXPECT_EQ(CCrc32::FileCrc32Assembly(failure.path, crc, 0, 0), failure.error) << failure.path.toStdString();
        EXPECT_EQ(crc, 0xDEADBEEFu);
    }
}

TEST_F(Crc32File, ReadFailureReturnsErrnoAndKeepsCrc)
{
    // Reading the process's own memory at address 0 opens fine and then fails
    // with EIO: a check sum over bytes never read must not look like success.
    quint32 crc = 0xDEADBEEFu;
    EXPECT_EQ(CCrc32::FileCrc32Assembly(QStringLiteral("/proc/self/mem"), crc, 0, 4096), EIO);
    EXPECT_EQ(crc, 0xDEADBEEFu);
}

TEST_F(Crc32File, NonAsciiPath)
{
    // Besides the non-ASCII letter, '#', '%' and '?' would change the name if the path were ever
    // handled as a URL.
    const QString other = dir.filePath(QString::fromUtf8("\xE3\x81\x82 #%+?.bin"));
    ASSERT_TRUE(QFile::copy(path, other));
    quint32 crc = 0;
    ASSERT_EQ(CCrc32::FileCrc32Assembly(other, crc, 0, 0), 0);
    EXPECT_EQ(crc, zlibCrc(data));
}

} // namespace
