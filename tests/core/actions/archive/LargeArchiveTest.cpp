// Archives past 4 GiB, as the backup writes them (Zip64 sizes and offsets), read
// back whole. The archive is a sparse file of a few megabytes on disk, written once
// for the program through the writer's own library in raw mode; the entries are
// read through a sink that counts their bytes and CRC, so no disk holds them.
#include "ArchiveFiles.h"
#include "core/actions/XZip.h"
#include "core/actions/ZipArchiveReader.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <zip.h>

#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint64 FourGiB = quint64(1) << 32;
constexpr std::size_t Chunk = 1 << 20;

// A file written through minizip's I/O hooks that leaves runs of zeros written
// past its end as holes.
struct SparseFile {
    int fd = -1;
    quint64 position = 0;
    quint64 size = 0;
};

voidpf openSparse(voidpf, const void* name, int)
{
    const int fd = ::open(static_cast<const char*>(name), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    return fd < 0 ? nullptr : new SparseFile {fd};
}
uLong readSparse(voidpf, voidpf stream, void* data, uLong size)
{
    auto* file = static_cast<SparseFile*>(stream);
    const ssize_t got = ::pread(file->fd, data, size, static_cast<off_t>(file->position));
    file->position += got > 0 ? quint64(got) : 0;
    return got > 0 ? uLong(got) : 0;
}
uLong writeSparse(voidpf, voidpf stream, const void* data, uLong size)
{
    auto* file = static_cast<SparseFile*>(stream);
    const auto* bytes = static_cast<const char*>(data);
    const bool zeros = size > 0 && bytes[0] == 0 && std::memcmp(bytes, bytes + 1, size - 1) == 0;
    if (!(zeros && file->position >= file->size)
        && ::pwrite(file->fd, data, size, static_cast<off_t>(file->position)) != static_cast<ssize_t>(size))
        return 0;
    file->position += size;
    file->size = std::max(file->size, file->position);
    return size;
}
ZPOS64_T tellSparse(voidpf, voidpf stream)
{
    return static_cast<SparseFile*>(stream)->position;
}
long seekSparse(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    auto* file = static_cast<SparseFile*>(stream);
    const quint64 base = origin == ZLIB_FILEFUNC_SEEK_CUR ? file->position
                         : origin == ZLIB_FILEFUNC_SEEK_END ? file->size
                                                            : 0;
    file->position = base + offset;
    return 0;
}
int closeSparse(voidpf, voidpf stream)
{
    auto* file = static_cast<SparseFile*>(stream);
    const bool sized = ::ftruncate(file->fd, static_cast<off_t>(file->size)) == 0;
    const bool closed = ::close(file->fd) == 0;
    delete file;
    return sized && closed ? 0 : -1;
}
int errorSparse(voidpf, voidpf)
{
    return 0;
}

// The CRC-32 of `length` zero bytes.
uLong crcOfZeros(quint64 length)
{
    const std::vector<Bytef> zeros(Chunk, 0);
    const uLong chunkCrc = crc32(0, zeros.data(), Chunk);
    uLong crc = crc32(0, nullptr, 0);
    for (quint64 left = length; left > 0;) {
        const std::size_t n = std::size_t(std::min<quint64>(left, Chunk));
        crc = crc32_combine(crc, n == Chunk ? chunkCrc : crc32(0, zeros.data(), uInt(n)), z_off_t(n));
        left -= n;
    }
    return crc;
}

// Hands the raw deflate stream of `length` zeros to `put`, piece by piece: the
// stream is flushed fully after every megabyte, so after the first one each
// megabyte compresses to the same bytes, made once.
void deflatedZeros(quint64 length, const std::function<void(const QByteArray&)>& put)
{
    z_stream stream {};
    ASSERT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY),
              Z_OK);
    std::vector<Bytef> zeros(Chunk, 0);
    const auto compress = [&](std::size_t size, int flush) {
        QByteArray out(static_cast<qsizetype>(deflateBound(&stream, uLong(size)) + 64), '\0');
        stream.next_in = zeros.data();
        stream.avail_in = uInt(size);
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        EXPECT_EQ(deflate(&stream, flush), flush == Z_FINISH ? Z_STREAM_END : Z_OK);
        out.resize(out.size() - qsizetype(stream.avail_out));
        return out;
    };
    const quint64 whole = length / Chunk;
    if (whole > 0)
        put(compress(Chunk, Z_FULL_FLUSH));
    if (whole > 1) {
        const QByteArray repeated = compress(Chunk, Z_FULL_FLUSH);
        ASSERT_EQ(compress(Chunk, Z_FULL_FLUSH), repeated) << "a full flush makes every megabyte alike";
        for (quint64 i = 1; i < whole; ++i)
            put(repeated);
    }
    put(compress(std::size_t(length % Chunk), Z_FINISH));
    deflateEnd(&stream);
}

// A raw deflate stream of `length` zeros that is longer than they are: one block
// whose code for the byte 0 is eight zero bits, so the stream is zeros (holes on
// disk) between a header of a few bytes and the end-of-block code.
void literalZeros(quint64 length, const std::function<void(const QByteArray&)>& put)
{
    struct Bits {
        QByteArray bytes;
        int used = 0; // bits of the last byte taken
        void add(unsigned value, int count) // the lowest bit first
        {
            for (int i = 0; i < count; ++i) {
                if (used % 8 == 0) {
                    bytes.append('\0');
                    used = 0;
                }
                bytes.back() = char(bytes.back() | char(((value >> i) & 1u) << used));
                ++used;
            }
        }
        void code(unsigned value, int count) // a Huffman code: its highest bit first
        {
            for (int i = count - 1; i >= 0; --i)
                add((value >> i) & 1u, 1);
        }
    };
    Bits head;
    head.add(1, 1);  // the last block
    head.add(2, 2);  // dynamic codes
    head.add(0, 5);  // 257 literal and length codes
    head.add(0, 5);  // one distance code
    head.add(14, 4); // 18 code-length codes
    // Code lengths for the code-length alphabet, in the format's order: 8 takes
    // one bit ("0"), 1 and 9 two ("10", "11").
    const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
    for (int symbol : order)
        head.add(symbol == 8 ? 1 : symbol == 1 || symbol == 9 ? 2 : 0, 3);
    // Bytes 0-254 take eight bits (byte 0 "00000000"), 255 and the end of block
    // nine; the one distance code one bit.
    for (int i = 0; i < 255; ++i)
        head.code(0, 1);
    head.code(3, 2);
    head.code(3, 2);
    head.code(2, 2);
    const int offset = head.used % 8;
    put(head.bytes);
    // The zero bytes of the codes for byte 0; a partly used last header byte holds
    // the first bits of them.
    const QByteArray zeros(Chunk, '\0');
    for (quint64 left = length - (offset ? 1 : 0); left > 0;) {
        const quint64 n = std::min<quint64>(left, Chunk);
        put(n == Chunk ? zeros : zeros.left(qsizetype(n)));
        left -= n;
    }
    Bits tail;
    tail.add(0, offset);
    tail.code(0x1FF, 9); // end of block
    put(tail.bytes);
}

struct Expected {
    QByteArray name;
    quint64 size;
    uLong crc;
    bool compressedPastFourGiB;
};

// Written once for the program.
class LargeArchive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_dir = new QTemporaryDir;
        ASSERT_TRUE(s_dir->isValid());
        s_archive = s_dir->filePath(QStringLiteral("large.zip"));
        zlib_filefunc64_def io {openSparse, readSparse, writeSparse, tellSparse, seekSparse, closeSparse, errorSparse,
                                nullptr};
        zipFile archive = zipOpen2_64(QFile::encodeName(s_archive).constData(), APPEND_STATUS_CREATE, nullptr, &io);
        ASSERT_NE(archive, nullptr);
        const auto add = [&](const QByteArray& name, quint64 size, uLong crc,
                             void (*stream)(quint64, const std::function<void(const QByteArray&)>&)) {
            zip_fileinfo info {};
            info.tmz_date.tm_year = 2024;
            info.tmz_date.tm_mday = 1;
            info.external_fa = uLong(S_IFREG | 0644) << 16;
            // As the backup opens a file's entry: Zip64 from 0xFFFFFFFF bytes on.
            ASSERT_EQ(zipOpenNewFileInZip4_64(archive, name.constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                              Z_DEFLATED, Z_DEFAULT_COMPRESSION, 1, -MAX_WBITS, DEF_MEM_LEVEL,
                                              Z_DEFAULT_STRATEGY, nullptr, 0, (3u << 8) | 20u, 0x800,
                                              size >= 0xFFFFFFFFu ? 1 : 0),
                      ZIP_OK);
            stream(size, [&](const QByteArray& piece) {
                ASSERT_EQ(zipWriteInFileInZip(archive, piece.constData(), unsigned(piece.size())), ZIP_OK);
            });
            ASSERT_EQ(zipCloseFileInZipRaw64(archive, size, crc), ZIP_OK);
        };
        const Expected entries[] = {
            {"Big//below.bin", FourGiB - 1, crcOfZeros(FourGiB - 1), false},
            {"Big//four.bin", FourGiB, crcOfZeros(FourGiB), false},
            // Its compressed size passes 4 GiB too.
            {"Big//above.bin", FourGiB + 2, crcOfZeros(FourGiB + 2), true},
        };
        for (const Expected& e : entries) {
            add(e.name, e.size, e.crc, e.compressedPastFourGiB ? literalZeros : deflatedZeros);
            s_expected.push_back(e);
        }
        // Its local header lies past 4 GiB.
        const QByteArray last = "the last entry";
        const uLong lastCrc = crc32(0, reinterpret_cast<const Bytef*>(last.constData()), uInt(last.size()));
        add("Big//last.txt", quint64(last.size()), lastCrc, [](quint64, const std::function<void(const QByteArray&)>& put) {
            put(archivetest::rawDeflate("the last entry"));
        });
        s_expected.push_back({"Big//last.txt", quint64(last.size()), lastCrc, false});
        ASSERT_EQ(zipClose(archive, nullptr), ZIP_OK);
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }

    static QTemporaryDir* s_dir;
    static QString s_archive;
    static std::vector<Expected> s_expected;
};

QTemporaryDir* LargeArchive::s_dir = nullptr;
QString LargeArchive::s_archive;
std::vector<Expected> LargeArchive::s_expected;

} // namespace

TEST_F(LargeArchive, EveryEntryReadsWholeWithItsSizeAndCrc)
{
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(s_archive).constData(), &st), 0);
    ASSERT_GT(quint64(st.st_size), FourGiB);
    EXPECT_LT(quint64(st.st_blocks) * 512, quint64(64) << 20) << "the archive is sparse";

    CZipArchiveReader reader;
    ASSERT_EQ(reader.Open(s_archive), CZipArchiveReader::OpenResult::Opened);
    ASSERT_EQ(reader.Entries().size(), s_expected.size());
    EXPECT_GT(reader.Entries().back().localHeaderOffset, FourGiB);
    // What the sink received, per entry. The entries are read at once, each by a
    // reader of its own: inflating gigabytes takes seconds.
    struct Received {
        bool extracted = false;
        QString reason;
        quint64 count = 0;
        uLong crc = crc32(0, nullptr, 0);
    };
    std::vector<std::future<Received>> readers;
    for (std::size_t i = 0; i < s_expected.size(); ++i) {
        const CZipArchiveReader::Entry& entry = reader.Entries()[i];
        EXPECT_EQ(entry.name, s_expected[i].name);
        EXPECT_EQ(entry.size, s_expected[i].size) << entry.name.toStdString();
        EXPECT_EQ(entry.compressedSize > FourGiB, s_expected[i].compressedPastFourGiB) << entry.name.toStdString();
        readers.push_back(std::async(std::launch::async, [entry] {
            Received got;
            CZipArchiveReader own;
            if (own.Open(s_archive) != CZipArchiveReader::OpenResult::Opened)
                return got;
            got.extracted = own.Extract(
                entry,
                [&got](const char* data, std::size_t size) {
                    got.count += size;
                    got.crc = crc32(got.crc, reinterpret_cast<const Bytef*>(data), uInt(size));
                    return true;
                },
                got.reason);
            return got;
        }));
    }
    for (std::size_t i = 0; i < s_expected.size(); ++i) {
        const Expected& e = s_expected[i];
        SCOPED_TRACE(e.name.toStdString());
        const Received got = readers[i].get();
        EXPECT_TRUE(got.extracted) << got.reason.toStdString();
        EXPECT_EQ(got.count, e.size);
        EXPECT_EQ(got.crc, e.crc);
    }
}

// The restore writes an entry whose local header lies past 4 GiB to its file.
TEST_F(LargeArchive, AnEntryPastFourGiBIsRestored)
{
    CZipArchiveReader reader;
    ASSERT_EQ(reader.Open(s_archive), CZipArchiveReader::OpenResult::Opened);
    QTemporaryDir target;
    ASSERT_TRUE(target.isValid());
    CXZip::RecordedModes modes;
    ASSERT_TRUE(CXZip::ExtractArchiveEntry(reader, QStringLiteral("Big//last.txt"), target.path(), modes));
    QFile restored(target.filePath(QStringLiteral("Big/last.txt")));
    ASSERT_TRUE(restored.open(QIODevice::ReadOnly));
    EXPECT_EQ(restored.readAll(), QByteArray("the last entry"));
    EXPECT_EQ(restored.permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther) << "its recorded 0644";
}
