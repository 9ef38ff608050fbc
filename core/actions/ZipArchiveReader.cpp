/*
 * Lists the entries of a ZIP archive from its central directory and delivers one entry's bytes to
 * a callback, inflated where needed and checked against the declared size and CRC. Open comes
 * first: it finds the end record in the archive's tail, has listDirectory fill m_entries and
 * m_byName, then has checkLayout work out where the entries' data starts. A malformed directory
 * refuses the whole archive, while a bad layout is noted in the entry's own fault, on which
 * Extract refuses that entry. Archive bytes are read by position through readAt, and Extract
 * changes no member and keeps its buffers per thread, so several threads can extract from one
 * opened reader.
 */
#include "core/actions/ZipArchiveReader.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Signatures are compared after a little-endian read: 0x04034b50 stands in the archive as the
// bytes 50 4b 03 04, "PK" and two numbers.
constexpr quint32 LocalHeaderSignature = 0x04034b50;
constexpr quint32 CentralHeaderSignature = 0x02014b50;
constexpr quint32 EndSignature = 0x06054b50;
constexpr quint32 Zip64EndSignature = 0x06064b50;
constexpr quint32 Zip64LocatorSignature = 0x07064b50;
// The sizes are those of the fixed parts only; names, extra fields and comments follow and are
// added from the lengths each record gives.
constexpr std::size_t LocalHeaderSize = 30;
constexpr std::size_t CentralHeaderSize = 46;
constexpr std::size_t EndSize = 22;
constexpr std::size_t Zip64EndSize = 56;
constexpr std::size_t Zip64LocatorSize = 20;
constexpr std::size_t MaxComment = 0xFFFF;
constexpr quint16 Zip64ExtraId = 0x0001;
// A 32-bit or 16-bit field with all bits set holds no value of its own but says that the real one
// stands in a Zip64 record.
constexpr quint32 Full32 = 0xFFFFFFFFu;
constexpr quint16 Full16 = 0xFFFFu;
constexpr unsigned MethodStored = 0;
constexpr unsigned MethodDeflated = 8;
constexpr unsigned FlagEncrypted = 0x1;

// Records start at any byte of a buffer, so the values are read through Qt's unaligned conversion
// and not by casting the pointer.
quint16 u16(const char* at)
{
    return qFromLittleEndian<quint16>(at);
}
quint32 u32(const char* at)
{
    return qFromLittleEndian<quint32>(at);
}
quint64 u64(const char* at)
{
    return qFromLittleEndian<quint64>(at);
}

// Takes the Zip64 values of `extra` for the fields whose 32-bit form is full, in
// the order the format gives them; false when the field is missing or too short.
bool applyZip64(const char* extra, std::size_t length, CZipArchiveReader::Entry& entry, bool sizeFull,
                bool compressedFull, bool offsetFull)
{
    // Extra data is a chain of records, each a 2-byte id, a 2-byte size and that many bytes. Fewer
    // than 4 bytes left at the end are ignored, but a record that overruns the extra data fails
    // the entry, even one that needs no Zip64 value.
    for (std::size_t at = 0; at + 4 <= length;) {
        const quint16 id = u16(extra + at);
        const std::size_t size = u16(extra + at + 2);
        if (at + 4 + size > length)
            return false;
        if (id == Zip64ExtraId) {
            const char* field = extra + at + 4;
            std::size_t used = 0;
            // Only the full fields have a value here, packed without gaps, so `used` moves on for
            // those alone. With the size and the offset full but not the compressed size, the size
            // is read from bytes 0 to 7 and the offset from 8 to 15, and the record must hold at
            // least 16 bytes.
            for (auto [full, value] : {std::pair{sizeFull, &entry.size},
                                       std::pair{compressedFull, &entry.compressedSize},
                                       std::pair{offsetFull, &entry.localHeaderOffset}}) {
                if (!full)
                    continue;
                if (used + 8 > size)
                    return false;
                *value = u64(field + used);
                used += 8;
            }
            return true;
        }
        at += 4 + size;
    }
    // Without a Zip64 record the entry is fine only if none of its fields asked for one.
    return !sizeFull && !compressedFull && !offsetFull;
}

} // namespace

CZipArchiveReader::CZipArchiveReader() = default;

CZipArchiveReader::~CZipArchiveReader() = default;

// Reads exactly `size` bytes or fails. pread takes the offset as an argument and leaves the
// descriptor's position alone, so concurrent readers do not disturb each other.
bool CZipArchiveReader::readAt(quint64 offset, char* data, std::size_t size) const
{
    // The offset is tested first so that the subtraction cannot wrap, as a sum of two values from
    // the archive could. In a file of 100 bytes, 20 bytes at offset 90 fail because only 10 are
    // left.
    if (offset > m_fileSize || size > m_fileSize - offset)
        return false;
    while (size > 0) {
        const ssize_t got = ::pread(m_fd.get(), data, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // Zero bytes here mean the file has become shorter since its size was taken; going on
        // would loop forever.
        if (got <= 0)
            return false;
        data += got;
        size -= std::size_t(got);
        offset += quint64(got);
    }
    return true;
}

// Leaves no entries behind, so that a half-read directory is never searched. `why` may be
// m_openError itself, as when listDirectory has already set it; assigning a QString to itself is
// harmless.
CZipArchiveReader::OpenResult CZipArchiveReader::refuse(OpenResult result, const QString& why)
{
    m_openError = why;
    m_entries.clear();
    m_byName.clear();
    return result;
}

CZipArchiveReader::OpenResult CZipArchiveReader::Open(const QString& path)
{
    m_entries.clear();
    m_byName.clear();
    m_openError.clear();
    m_fd = platform::FileDescriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!m_fd.valid() || ::fstat(m_fd.get(), &st) != 0)
        return refuse(OpenResult::NotOpened, QStringLiteral("it cannot be opened: %1").arg(qt_error_string(errno)));
    // A folder can be opened for reading too, so the open alone does not show that this is a file.
    if (!S_ISREG(st.st_mode))
        return refuse(OpenResult::NotOpened, QStringLiteral("it is not a file"));
    m_fileSize = quint64(st.st_size);

    // The end record is the last one holding its signature, a comment after it.
    const std::size_t tailSize = std::size_t(std::min<quint64>(m_fileSize, EndSize + MaxComment));
    // The tail is at most 22 + 65535 = 65557 bytes, the end record with the longest comment. For
    // an archive of 1000000 bytes it starts at 934443.
    const quint64 tailStart = m_fileSize - tailSize;
    std::vector<char> tail(tailSize);
    if (tailSize < EndSize || !readAt(tailStart, tail.data(), tailSize))
        return refuse(OpenResult::NotOpened, QStringLiteral("it is too short to be a ZIP archive"));
    // Starts one past the last place a whole record fits, as the loop steps back before it looks.
    // A tail of 22 bytes gives 1, so only position 0 is tried.
    std::size_t end = tailSize - EndSize + 1;
    do {
        --end;
    } while (end > 0 && u32(tail.data() + end) != EndSignature);
    // The loop also stops at position 0 without a match, so the signature is tested once more.
    if (u32(tail.data() + end) != EndSignature)
        return refuse(OpenResult::NotOpened, QStringLiteral("it has no end of central directory"));
    const char* record = tail.data() + end;
    quint64 count = u16(record + 10);
    quint64 directorySize = u32(record + 12);
    quint64 directoryOffset = u32(record + 16);

    // A Zip64 end record, found through the locator just before the end record,
    // carries the counts and offsets that do not fit there.
    const quint64 endOffset = tailStart + end;
    char locator[Zip64LocatorSize];
    if (endOffset >= Zip64LocatorSize && readAt(endOffset - Zip64LocatorSize, locator, sizeof locator)
        && u32(locator) == Zip64LocatorSignature) {
        char zip64End[Zip64EndSize];
        // The locator holds the Zip64 end record's offset at byte 8. From here on the refusals are
        // NotListed: an end record was found, but what it leads to cannot be used.
        if (!readAt(u64(locator + 8), zip64End, sizeof zip64End) || u32(zip64End) != Zip64EndSignature)
            return refuse(OpenResult::NotListed, QStringLiteral("its Zip64 end record is missing"));
        // The Zip64 values replace all three, including those that would have fitted in the end
        // record.
        count = u64(zip64End + 32);
        directorySize = u64(zip64End + 40);
        directoryOffset = u64(zip64End + 48);
    } else if (count == Full16 || directorySize == Full32 || directoryOffset == Full32) {
        return refuse(OpenResult::NotListed, QStringLiteral("its end record points to a Zip64 end record it lacks"));
    }
    if (!listDirectory(directoryOffset, directorySize, count))
        return refuse(OpenResult::NotListed, m_openError);
    // Needs the complete list, since entries are compared with each other. It refuses nothing
    // itself, so an archive with faulty entries still opens.
    checkLayout(directoryOffset);
    return OpenResult::Opened;
}

bool CZipArchiveReader::listDirectory(quint64 offset, quint64 size, quint64 count)
{
    const auto malformed = [this](const QString& why) {
        m_openError = why;
        return false;
    };
    // Besides catching a wrong offset, this keeps the buffer allocated below no larger than the
    // archive itself.
    if (offset > m_fileSize || size > m_fileSize - offset)
        return malformed(QStringLiteral("its central directory lies beyond the archive's end"));
    // Each record takes at least its fixed part: a count beyond that is a lie.
    if (count > size / CentralHeaderSize)
        return malformed(QStringLiteral("it counts %1 entries, more than its central directory holds").arg(count));
    std::vector<char> directory(static_cast<std::size_t>(size));
    if (!readAt(offset, directory.data(), directory.size()))
        return malformed(QStringLiteral("its central directory cannot be read"));
    // The count has been held against the directory's size, so a false one cannot reserve memory
    // out of proportion: 460 bytes of directory allow at most 10 entries.
    m_entries.reserve(static_cast<std::size_t>(count));
    std::size_t at = 0;
    for (quint64 i = 0; i < count; ++i) {
        // `at` never passes the directory's end, because each record is checked to fit before it
        // is stepped over; the subtraction therefore cannot wrap.
        if (directory.size() - at < CentralHeaderSize || u32(directory.data() + at) != CentralHeaderSignature)
            return malformed(QStringLiteral("record %1 of its central directory is no entry record").arg(i + 1));
        const char* header = directory.data() + at;
        const std::size_t nameLength = u16(header + 28);
        const std::size_t extraLength = u16(header + 30);
        const std::size_t commentLength = u16(header + 32);
        const std::size_t recordSize = CentralHeaderSize + nameLength + extraLength + commentLength;
        if (directory.size() - at < recordSize)
            return malformed(QStringLiteral("record %1 of its central directory runs past its end").arg(i + 1));
        Entry entry;
        entry.versionMadeBy = u16(header + 4);
        entry.flags = u16(header + 8);
        entry.method = u16(header + 10);
        entry.dosTime = u16(header + 12);
        entry.dosDate = u16(header + 14);
        entry.crc = u32(header + 16);
        entry.compressedSize = u32(header + 20);
        entry.size = u32(header + 24);
        entry.externalAttributes = u32(header + 38);
        entry.localHeaderOffset = u32(header + 42);
        entry.name = QByteArray(header + CentralHeaderSize, static_cast<qsizetype>(nameLength));
        // The three comparisons are made before the call, while the entry still holds its 32-bit
        // values; applyZip64 then overwrites those that are full.
        if (!applyZip64(header + CentralHeaderSize + nameLength, extraLength, entry, entry.size == Full32,
                        entry.compressedSize == Full32, entry.localHeaderOffset == Full32))
            return malformed(
                QStringLiteral("record %1 of its central directory lacks the Zip64 sizes it calls for").arg(i + 1));
        m_entries.push_back(std::move(entry));
        at += recordSize;
    }
    // The first of a name counts, as a lookup by name finds it.
    for (std::size_t i = m_entries.size(); i-- > 0;)
        m_byName.insert(m_entries[i].name, i);
    return true;
}

void CZipArchiveReader::checkLayout(quint64 directoryOffset)
{
    // In the order of their bytes, each entry must start after the bytes of those
    // before it end; otherwise it would restore (part of) another entry.
    std::vector<std::size_t> order(m_entries.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    // The sort is stable so that entries sharing one local header stay in directory order: the
    // first keeps it and the later ones are marked.
    std::stable_sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return m_entries[a].localHeaderOffset < m_entries[b].localHeaderOffset;
    });
    quint64 reach = 0;
    const Entry* reacher = nullptr; // the entry whose bytes end at `reach`
    // The headers are read a window of the archive at a time: they follow each other.
    constexpr std::size_t Window = 256 * 1024;
    std::vector<char> window;
    quint64 windowStart = 0;
    const auto header = [&](quint64 offset, char* local) {
        if (window.empty() || offset < windowStart || offset + LocalHeaderSize > windowStart + window.size()) {
            window.resize(std::size_t(std::min<quint64>(Window, m_fileSize - std::min(offset, m_fileSize))));
            windowStart = offset;
            if (window.size() < LocalHeaderSize || !readAt(offset, window.data(), window.size())) {
                // An emptied window makes the next call read afresh, instead of copying from bytes
                // that do not belong to windowStart.
                window.clear();
                return false;
            }
        }
        std::memcpy(local, window.data() + (offset - windowStart), LocalHeaderSize);
        return true;
    };
    for (const std::size_t index : order) {
        Entry& entry = m_entries[index];
        char local[LocalHeaderSize];
        if (!header(entry.localHeaderOffset, local) || u32(local) != LocalHeaderSignature) {
            entry.fault = QStringLiteral("its local header is missing");
            continue;
        }
        // The data follows the local header, whose name and extra field may differ
        // in length from the central directory's.
        entry.dataOffset = entry.localHeaderOffset + LocalHeaderSize + u16(local + 26) + u16(local + 28);
        if (entry.dataOffset > m_fileSize || entry.compressedSize > m_fileSize - entry.dataOffset) {
            entry.fault = QStringLiteral("its data runs past the end of the archive");
            continue;
        }
        // A local header at 0 with a 5-byte name, no extra field and 100 bytes of data ends at
        // 135. An entry starting at 120 then overlaps it, and one at 135 does not. Gaps between
        // entries are no fault.
        const quint64 end = entry.dataOffset + entry.compressedSize;
        if (reacher && reacher->localHeaderOffset == entry.localHeaderOffset)
            entry.fault = QStringLiteral("its local header is that of entry \"%1\"").arg(QString::fromUtf8(reacher->name));
        else if (reacher && entry.localHeaderOffset < reach)
            entry.fault = QStringLiteral("its bytes overlap those of entry \"%1\"").arg(QString::fromUtf8(reacher->name));
        else if (end > directoryOffset)
            entry.fault = QStringLiteral("its data runs into the central directory");
        // An entry just marked as overlapping still extends the reach, so those after it are
        // compared with its bytes too.
        if (end > reach) {
            reach = end;
            reacher = &entry;
        }
    }
}

// Returns null for an unknown name. The pointer leads into m_entries and lasts only until the next
// Open, which empties the list.
const CZipArchiveReader::Entry* CZipArchiveReader::Find(const QByteArray& name) const
{
    const auto found = m_byName.constFind(name);
    return found == m_byName.constEnd() ? nullptr : &m_entries[*found];
}

// Passes the bytes to `sink` in pieces as they come, so on failure it may already have received
// some, and the caller must discard them: the CRC is known only at the end. `stored`, when given,
// must point to the entry's compressedSize bytes as they stand in the archive; they are then used
// instead of reading the file. `sink` must not extract another entry on the same thread, as both
// would share the buffers and the decompressor.
bool CZipArchiveReader::Extract(const Entry& entry, const Sink& sink, QString& reason, const char* stored) const
{
    if (entry.flags & FlagEncrypted) {
        reason = QStringLiteral("it is encrypted");
        return false;
    }
    if (entry.method != MethodStored && entry.method != MethodDeflated) {
        reason = QStringLiteral("it is compressed with method %1, which is not read").arg(entry.method);
        return false;
    }
    // Must come before dataOffset is used, which an entry without a local header was never given.
    if (!entry.fault.isEmpty()) {
        reason = entry.fault;
        return false;
    }
    quint64 position = entry.dataOffset;
    quint64 compressedLeft = entry.compressedSize;
    // Each extracting thread's own, kept across entries: a restore of many small
    // files allocates them once a thread.
    thread_local std::vector<char> input(Block);
    thread_local std::vector<char> output(Block);
    struct Decompressor {
        z_stream stream {};
        bool ready = false;
        // Negative window bits select raw deflate data, which is how ZIP stores it, without zlib's
        // header and checksum.
        Decompressor() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
        ~Decompressor()
        {
            if (ready)
                inflateEnd(&stream);
        }
    };
    thread_local Decompressor decompressor;

    const bool deflated = entry.method == MethodDeflated;
    // The reset drops whatever state the thread's previous entry left, including one that failed
    // half-way.
    if (deflated && (!decompressor.ready || inflateReset(&decompressor.stream) != Z_OK)) {
        reason = QStringLiteral("the decompressor could not start");
        return false;
    }
    z_stream& stream = decompressor.stream;
    quint64 produced = 0;
    uLong crc = crc32(0, nullptr, 0);
    bool ended = false;
    bool ok = true;
    const auto deliver = [&](const char* data, std::size_t size) {
        // Checked before the sink is called, so no byte beyond the declared size gets out: with 10
        // declared and 8 delivered, a piece of 3 is refused whole. `produced` never exceeds
        // entry.size, so the subtraction cannot wrap.
        if (size > entry.size - produced) {
            reason = QStringLiteral("it holds more than the %1 bytes it declares").arg(entry.size);
            return false;
        }
        produced += size;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), static_cast<uInt>(size));
        if (size > 0 && !sink(data, size)) {
            reason = QStringLiteral("its bytes could not be written");
            return false;
        }
        return true;
    };
    // inflateReset leaves the input count alone, and an earlier entry that failed may have left
    // some unread.
    stream.avail_in = 0;
    while (ok && !ended) {
        std::size_t fresh = 0;
        const char* in = nullptr;
        // Deflated data gets new input only when the last piece is used up: inflate can stop
        // because the output is full, and refilling the buffer then would overwrite bytes it has
        // not read.
        if ((!deflated || stream.avail_in == 0) && compressedLeft > 0) {
            fresh = std::size_t(std::min<quint64>(compressedLeft, input.size()));
            in = stored ? stored + (position - entry.dataOffset) : input.data();
            if (!stored && !readAt(position, input.data(), fresh)) {
                reason = QStringLiteral("its data cannot be read");
                ok = false;
                break;
            }
            position += fresh;
            compressedLeft -= fresh;
        }
        // An empty stored entry passes here once with a null pointer and size 0: crc32 answers its
        // starting value, the sink is not called, and the loop ends.
        if (!deflated) {
            ok = deliver(in, fresh);
            ended = compressedLeft == 0;
            continue;
        }
        if (fresh > 0) {
            // The cast only satisfies zlib's non-const field; inflate does not write to its input.
            stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
            stream.avail_in = static_cast<uInt>(fresh);
        }
        stream.next_out = reinterpret_cast<Bytef*>(output.data());
        stream.avail_out = static_cast<uInt>(output.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        // Z_BUF_ERROR only says that no progress was possible in this round; whether the data has
        // run out is decided below.
        if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
            reason = QStringLiteral("its data is damaged");
            ok = false;
            break;
        }
        const std::size_t out = output.size() - stream.avail_out;
        ok = deliver(output.data(), out);
        ended = status == Z_STREAM_END;
        // Output may still be pending after the last input is taken, so the loop goes on while
        // bytes come. A round with no output and no input left means the stream was cut off;
        // without this test the loop would never end.
        if (ok && !ended && out == 0 && stream.avail_in == 0 && compressedLeft == 0) {
            reason = QStringLiteral("its data ends early");
            ok = false;
        }
    }
    if (!ok)
        return false;
    // Too many bytes were caught in deliver, so this finds entries that fell short, such as a
    // stored one with 90 bytes of data that declares 100.
    if (produced != entry.size) {
        reason = QStringLiteral("it holds %1 bytes, not the %2 it declares").arg(produced).arg(entry.size);
        return false;
    }
    if (crc != entry.crc) {
        reason = QStringLiteral("its CRC does not match");
        return false;
    }
    return true;
}
