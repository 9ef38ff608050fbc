#include "core/actions/ZipArchiveWriter.h"

#include "platform/Clock.h"

#include <zip.h>

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uLong VersionMadeByUnix = (3u << 8) | 20u; // host 3 (Unix): the upper attribute half is st_mode
constexpr uLong Utf8NameFlag = 0x800;                // general purpose bit 11
constexpr uLong DosDirectoryAttribute = 0x10;
constexpr uLong TextAttribute = 1;                   // the internal attribute deflate's text judgment sets
// What is read, and deflated, at a time: what minizip's own writes are given.
constexpr std::size_t Block = 64 * 1024;

zip_fileinfo entryInfo(const struct stat& st, const CZipArchiveWriter::LocalTime& time, bool folder)
{
    zip_fileinfo info {};
    info.tmz_date.tm_year = time.year;
    info.tmz_date.tm_mon = time.month;
    info.tmz_date.tm_mday = time.day;
    info.tmz_date.tm_hour = time.hour;
    info.tmz_date.tm_min = time.minute;
    info.tmz_date.tm_sec = time.second;
    info.external_fa = (uLong(st.st_mode & 0xFFFF) << 16) | (folder ? DosDirectoryAttribute : 0);
    return info;
}

bool openEntry(zipFile archive, const QString& name, const zip_fileinfo& info, bool zip64, bool raw)
{
    return zipOpenNewFileInZip4_64(archive, name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL,
                                   Z_DEFAULT_STRATEGY, nullptr, 0, VersionMadeByUnix, Utf8NameFlag, zip64 ? 1 : 0)
           == ZIP_OK;
}

// One read of `fd` into `buffer`: the bytes read, 0 at its end, -1 (errno set).
ssize_t readSome(int fd, std::vector<char>& buffer)
{
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

} // namespace

CZipArchiveWriter::LocalTime CZipArchiveWriter::LocalTimeOf(qint64 seconds)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(seconds, platform::LocalZone::zone());
    const QDate date = local.date();
    const QTime time = local.time();
    // DOS dates start in 1980.
    if (date.year() < 1980 || date.year() > 2107)
        return {};
    return {unsigned(date.year()), unsigned(date.month() - 1), unsigned(date.day()),
            unsigned(time.hour()), unsigned(time.minute()), unsigned(time.second())};
}

// The archive file, written through a buffer: minizip writes an entry's local
// header, its data, then goes back to put the sizes and CRC into that header; while
// the header is still in the buffer, that lands there.
struct CZipArchiveWriter::Output {
    static constexpr std::size_t Capacity = 1 << 20;

    int fd = -1;
    int error = 0;
    std::vector<char> buffer;
    quint64 bufferStart = 0; // where the buffer's first byte goes
    std::size_t used = 0;    // bytes of the buffer that hold data
    quint64 position = 0;    // where minizip writes next
    quint64 end = 0;         // the file's length as written so far

    bool writeAt(const char* data, std::size_t size, quint64 at)
    {
        std::size_t done = 0;
        while (error == 0 && done < size) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, off_t(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error = n < 0 ? errno : EIO;
            else
                done += std::size_t(n);
        }
        return error == 0;
    }
    bool flush()
    {
        const bool written = writeAt(buffer.data(), used, bufferStart);
        bufferStart += used;
        used = 0;
        return written;
    }
    uLong write(const char* data, uLong size)
    {
        // Where the buffer cannot take it as it is, what it holds goes first.
        if (position < bufferStart || position > bufferStart + used || position + size > bufferStart + Capacity) {
            if (!flush())
                return 0;
            bufferStart = position;
        }
        if (size > Capacity) {
            // More than the buffer holds goes at once.
            if (!writeAt(data, size, position))
                return 0;
            bufferStart = position + size;
        } else {
            std::memcpy(buffer.data() + (position - bufferStart), data, size);
            used = std::max(used, std::size_t(position - bufferStart + size));
        }
        position += size;
        end = std::max(end, position);
        return size;
    }

    static voidpf open(voidpf opaque, const void* name, int)
    {
        auto* self = static_cast<Output*>(opaque);
        self->fd = ::open(static_cast<const char*>(name), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (self->fd < 0)
            return nullptr;
        self->buffer.resize(Capacity);
        return self;
    }
    static uLong read(voidpf, voidpf, void*, uLong) { return 0; }
    static uLong write(voidpf, voidpf stream, const void* data, uLong size)
    {
        return static_cast<Output*>(stream)->write(static_cast<const char*>(data), size);
    }
    static ZPOS64_T tell(voidpf, voidpf stream) { return static_cast<Output*>(stream)->position; }
    static long seek(voidpf, voidpf stream, ZPOS64_T offset, int origin)
    {
        auto* self = static_cast<Output*>(stream);
        switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: self->position = offset; return 0;
        case ZLIB_FILEFUNC_SEEK_CUR: self->position += offset; return 0;
        case ZLIB_FILEFUNC_SEEK_END: self->position = self->end + offset; return 0;
        default: return -1;
        }
    }
    static int close(voidpf, voidpf stream)
    {
        auto* self = static_cast<Output*>(stream);
        const bool flushed = self->flush();
        const bool closed = ::close(self->fd) == 0;
        self->fd = -1;
        return flushed && closed ? 0 : -1;
    }
    static int testError(voidpf, voidpf stream) { return static_cast<Output*>(stream)->error; }
};

CZipArchiveWriter::CZipArchiveWriter() = default;

CZipArchiveWriter::~CZipArchiveWriter()
{
    if (m_archive)
        Close();
}

bool CZipArchiveWriter::Create(const QString& path)
{
    m_output = new Output;
    zlib_filefunc64_def functions {};
    functions.zopen64_file = &Output::open;
    functions.zread_file = &Output::read;
    functions.zwrite_file = &Output::write;
    functions.ztell64_file = &Output::tell;
    functions.zseek64_file = &Output::seek;
    functions.zclose_file = &Output::close;
    functions.zerror_file = &Output::testError;
    functions.opaque = m_output;
    m_archive = zipOpen2_64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE, nullptr, &functions);
    if (m_archive)
        return true;
    delete m_output;
    m_output = nullptr;
    return false;
}

bool CZipArchiveWriter::Close()
{
    const bool closed = zipClose(m_archive, nullptr) == ZIP_OK;
    m_archive = nullptr;
    const bool written = m_output && m_output->error == 0;
    delete m_output;
    m_output = nullptr;
    return closed && written;
}

bool CZipArchiveWriter::AddFolder(const QString& name, const struct stat& st)
{
    const QString stored = name.endsWith(QLatin1Char('/')) ? name : name + QLatin1Char('/');
    return openEntry(m_archive, stored, entryInfo(st, LocalTimeOf(st.st_mtime), true), false, false)
           && zipCloseFileInZip(m_archive) == ZIP_OK;
}

bool CZipArchiveWriter::AddDeflated(const QString& name, const struct stat& st, const LocalTime& time,
                                    const Deflated& deflated)
{
    zip_fileinfo info = entryInfo(st, time, false);
    info.internal_fa = deflated.text ? TextAttribute : 0;
    const bool zip64 = deflated.size >= 0xFFFFFFFFull || quint64(deflated.data.size()) >= 0xFFFFFFFFull;
    if (!openEntry(m_archive, name, info, zip64, true))
        return false;
    bool written = true;
    for (qsizetype at = 0; written && at < deflated.data.size();) {
        const qsizetype piece = std::min<qsizetype>(deflated.data.size() - at, std::numeric_limits<int>::max());
        written = zipWriteInFileInZip(m_archive, deflated.data.constData() + at, unsigned(piece)) == ZIP_OK;
        at += piece;
    }
    return zipCloseFileInZipRaw64(m_archive, deflated.size, deflated.crc) == ZIP_OK && written;
}

bool CZipArchiveWriter::AddStreamed(const QString& name, const struct stat& st, int fd,
                                    const std::function<bool()>& stopped, Deflated::Read& read)
{
    read = Deflated::Read::Whole;
    if (!openEntry(m_archive, name, entryInfo(st, LocalTimeOf(st.st_mtime), false), st.st_size >= 0xFFFFFFFFLL, false))
        return false;
    std::vector<char> buffer(Block);
    bool written = true;
    while (written) {
        if (stopped && stopped()) {
            read = Deflated::Read::Stopped;
            break;
        }
        const ssize_t got = readSome(fd, buffer);
        if (got < 0) {
            // The entry keeps what was read; the file is reported as not backed up whole.
            read = Deflated::Read::Unreadable;
            break;
        }
        if (got == 0)
            break;
        written = zipWriteInFileInZip(m_archive, buffer.data(), unsigned(got)) == ZIP_OK;
    }
    return zipCloseFileInZip(m_archive) == ZIP_OK && written;
}

CZipArchiveWriter::Deflated CZipArchiveWriter::Deflate(int fd, qint64 size, const std::function<bool()>& stopped)
{
    Deflated out;
    // Each thread's compressor, made once and set back to its start for each file.
    struct Compressor {
        z_stream stream {};
        bool ready = false;
        Compressor()
        {
            ready = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL,
                                 Z_DEFAULT_STRATEGY)
                    == Z_OK;
        }
        ~Compressor()
        {
            if (ready)
                deflateEnd(&stream);
        }
    };
    thread_local Compressor compressor;
    if (!compressor.ready || deflateReset(&compressor.stream) != Z_OK) {
        out.read = Deflated::Read::Unreadable;
        return out;
    }
    z_stream& stream = compressor.stream;
    // Room for what the expected bytes deflate to at most, more as it is needed.
    thread_local std::vector<char> buffer(Block);
    out.data.resize(qsizetype(deflateBound(&stream, uLong(std::max<qint64>(size, 0)))));
    qsizetype used = 0;
    uLong crc = crc32(0, nullptr, 0);
    // Deflates what `stream` holds (all of it, or to its end with Z_FINISH).
    const auto pump = [&](int flush) {
        int status = Z_OK;
        do {
            if (out.data.size() == used)
                out.data.resize(used + qsizetype(Block));
            const uInt room = uInt(std::min<qsizetype>(out.data.size() - used, qsizetype(Block)));
            stream.next_out = reinterpret_cast<Bytef*>(out.data.data() + used);
            stream.avail_out = room;
            status = deflate(&stream, flush);
            used += qsizetype(room - stream.avail_out);
        } while (flush == Z_FINISH ? status == Z_OK : stream.avail_in > 0 || stream.avail_out == 0);
    };
    for (;;) {
        if (stopped && stopped()) {
            out.read = Deflated::Read::Stopped;
            break;
        }
        const ssize_t got = readSome(fd, buffer);
        if (got < 0) {
            out.read = Deflated::Read::Unreadable;
            break;
        }
        if (got == 0)
            break;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), uInt(got));
        out.size += quint64(got);
        stream.next_in = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_in = uInt(got);
        pump(Z_NO_FLUSH);
        // A short read of all that was expected is the end (a file of many pieces,
        // or one still growing, is read until a read gives nothing).
        if (got < ssize_t(buffer.size()) && out.size >= quint64(std::max<qint64>(size, 0)))
            break;
    }
    pump(Z_FINISH);
    out.text = stream.data_type == Z_TEXT;
    out.data.truncate(used);
    out.crc = quint32(crc);
    return out;
}
