/*
 * Reads a gzip-compressed tar stream strictly forward, one 512-byte header at a time, and either
 * writes its entries below an open folder or copies one top-level file into memory. Both jobs
 * share one loop: walk() has nextEntry() check a header, then hands the entry to a callback that
 * must consume the entry's contents and padding before the next header can be read. Everything on
 * disk is reached through descriptors opened part by part from the destination, so no path is
 * resolved as a whole. Symbolic links are only collected during the pass and made after it. The
 * first failure stops the work and its reason travels back through the `error` string.
 */
#include "PackageArchive.h"

#include "platform/FileDescriptor.h"
#include "updater/shared/StopSignals.h"
#include "updater/shared/TreeCopy.h"

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace PackageArchive {

namespace {

// Tar headers are one block long, and contents are padded to a multiple of it.
constexpr int kBlock = 512;

// Returns false in every case, so a caller can store the reason and leave in a single return
// statement; a null `error` just drops the text.
bool fail(QString* error, const QString& reason)
{
    if (error)
        *error = reason;
    return false;
}

// Reads errno at the moment of the call, so it has to run before anything else that may overwrite
// errno.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// The text of a fixed-width header field (up to its first NUL).
QByteArray field(const char* data, int size)
{
    // A field filled to its last byte has no NUL, so the search is bounded by the field's width
    // and the whole width is then the text.
    const void* end = std::memchr(data, '\0', std::size_t(size));
    return QByteArray(data, end ? int(static_cast<const char*>(end) - data) : size);
}

// An octal number field (blanks and NULs around it allowed); -1 when malformed.
qint64 octal(const char* data, int size)
{
    const QByteArray text = field(data, size).trimmed();
    // At most 11 digits are taken, so the largest value is 8^11 - 1 = 8589934591, which a qint64
    // holds without overflow.
    if (text.isEmpty() || text.size() > 11)
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '7')
            return -1;
        // For example "644" goes 6, 6 * 8 + 4 = 52, 52 * 8 + 4 = 420, which is 0644.
        value = value * 8 + (c - '0');
    }
    return value;
}

// The stored sum covers the header with the eight bytes of the checksum field itself (148 to 155)
// counted as blanks, since the sum can't include its own digits. A malformed field gives -1 and
// never equals the sum, which can't be negative.
bool checksumMatches(const unsigned char* header)
{
    const qint64 stored = octal(reinterpret_cast<const char*>(header) + 148, 8);
    qint64 sum = 0;
    for (int i = 0; i < kBlock; ++i)
        sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return stored == sum;
}

// A relative name of plain parts; empty when refused ("." alone stands for the
// top and gives an empty list with `top` set).
std::optional<QStringList> safeParts(const QByteArray& raw, bool* top)
{
    *top = false;
    QByteArray name = raw;
    // Archives made from "." name their entries "./a/b", so the leading "./" goes first; what is
    // left still passes every check below, and ".//etc" becomes "/etc" and is refused as absolute.
    while (name.startsWith("./"))
        name.remove(0, 2);
    // Folder names usually end in a slash, which would otherwise yield an empty last part and be
    // refused.
    while (name.endsWith('/'))
        name.chop(1);
    if (name.isEmpty() || name == ".") {
        *top = true;
        return QStringList();
    }
    if (name.startsWith('/'))
        return std::nullopt;
    QStringList parts;
    for (const QByteArray& part : name.split('/')) {
        // An empty part comes from a doubled slash. Together with the "." and ".." test this
        // leaves only parts that each go exactly one level down, which openFolders() relies on.
        if (part.isEmpty() || part == "." || part == "..")
            return std::nullopt;
        parts << QFile::decodeName(part);
    }
    return parts;
}

// Owns a decompressing stream over a duplicate of the caller's descriptor. Check isOpen() before
// the first read(). The duplicate shares its file position with the original, so two readers on
// the same descriptor must not be used in turns.
class GzReader {
public:
    // The file open at `fd`, from its start (the descriptor stays the caller's).
    explicit GzReader(int fd) : m_file(nullptr)
    {
        // gzclose() closes the descriptor it was given, so it gets a duplicate and the caller's
        // stays open.
        const int own = fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (own < 0)
            return;
        // Rewinding lets the same descriptor be read again by a later call, whatever position an
        // earlier one left; something that can't seek, such as a pipe, is not opened.
        if (::lseek(own, 0, SEEK_SET) == 0)
            m_file = gzdopen(own, "rb");
        // Until gzdopen() succeeds the duplicate belongs to nobody else, so it is closed here.
        if (!m_file)
            ::close(own);
    }
    ~GzReader()
    {
        if (m_file)
            gzclose(m_file);
    }
    // A copy would close the same stream twice.
    GzReader(const GzReader&) = delete;
    GzReader& operator=(const GzReader&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    // Reads exactly `size` bytes; false at a short or failed read.
    bool read(void* data, std::size_t size)
    {
        auto* out = static_cast<char*>(data);
        while (size > 0) {
            // gzread() takes an unsigned length and returns an int, so large requests are split
            // into pieces of at most 1 MiB.
            const unsigned chunk = unsigned(std::min<std::size_t>(size, 1u << 20));
            const int n = gzread(m_file, out, chunk);
            // Zero is the end of the data and a negative number an error; both mean the `size`
            // bytes can't be delivered.
            if (n <= 0)
                return false;
            out += n;
            size -= std::size_t(n);
        }
        return true;
    }

private:
    gzFile m_file;
};

// The folder of the first `count` parts below the open folder `root`, made where
// missing (0755) and opened in the one above, never through a link; invalid
// (errno set) otherwise.
platform::FileDescriptor openFolders(int root, const QStringList& parts, qsizetype count)
{
    // With a count of 0 the loop does not run and the result is a duplicate of `root`, which is
    // how files at the top get their folder.
    platform::FileDescriptor folder(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    for (qsizetype i = 0; i < count && folder.valid(); ++i) {
        const QByteArray name = QFile::encodeName(parts[i]);
        // An existing name is accepted here, whatever it is; the open below then fails if it is a
        // file or a link, because of O_DIRECTORY and O_NOFOLLOW.
        if (::mkdirat(folder.get(), name.constData(), 0755) != 0 && errno != EEXIST)
            return {};
        folder = platform::FileDescriptor(
            ::openat(folder.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return folder;
}

// One entry's header, read and checked.
struct Entry {
    QStringList parts; // the name's parts (empty for the top)
    bool top = false;
    QString shown;     // the name as it may be told
    char type = 0;
    qint64 size = 0;
    qint64 mode = 0;
    qint64 padding = 0;
    QByteArray linkTarget;
};

// The end mark is kept apart from a failure, so that a package cut off between two entries does
// not pass for a complete one.
enum class Next { Entry, End, Failed };

Next failed(QString* error, const QString& reason)
{
    fail(error, reason);
    return Next::Failed;
}

Next nextEntry(GzReader& reader, Entry& entry, QString* error)
{
    unsigned char header[kBlock];
    if (!reader.read(header, kBlock))
        return failed(error, QStringLiteral("the package ends without its end mark"));
    // An all-zero block is the end mark. It is tested before the checksum, which such a block
    // would fail.
    if (std::all_of(std::begin(header), std::end(header), [](unsigned char c) { return c == 0; }))
        return Next::End;
    const char* h = reinterpret_cast<const char*>(header);
    // The comparison is by prefix because the text after "ustar" in the magic field may be a NUL
    // or a blank, depending on the tar that wrote it.
    if (!checksumMatches(header) || !field(h + 257, 6).startsWith("ustar"))
        return failed(error, QStringLiteral("the package holds a damaged entry header"));
    entry.size = octal(h + 124, 12);
    entry.mode = octal(h + 100, 8);
    if (entry.size < 0 || entry.mode < 0)
        return failed(error, QStringLiteral("the package holds a damaged entry header"));
    const QByteArray prefix = field(h + 345, 155);
    // ustar splits names longer than 100 bytes: the front part sits in the prefix field and the
    // slash between the two is not stored.
    const QByteArray rawName = prefix.isEmpty() ? field(h, 100) : prefix + '/' + field(h, 100);
    const std::optional<QStringList> parts = safeParts(rawName, &entry.top);
    // Percent-encoding keeps control characters out of messages, a line feed showing as %0A. It is
    // set before the refusal below, which already needs it.
    entry.shown = QString::fromUtf8(rawName.toPercentEncoding("/._-+~"));
    if (!parts)
        return failed(error, QStringLiteral("refused entry name: %1").arg(entry.shown));
    entry.parts = *parts;
    entry.type = h[156];
    entry.linkTarget = field(h + 157, 100);
    // Bytes up to the next block boundary: a size of 1000 leaves 488 in its last block and gives
    // 24, and 1024 gives 0 thanks to the outer remainder.
    entry.padding = (kBlock - entry.size % kBlock) % kBlock;
    return Next::Entry;
}

bool isRegularFile(const Entry& entry)
{
    // Older archives mark a regular file with a NUL instead of '0'.
    return entry.type == '0' || entry.type == '\0';
}

// Reads the package's entries in order and hands each to `visit`, which reads or
// skips its contents and answers whether to go on. True at the end mark, or when
// `visit` stopped with true; false on a malformed package (the reason in `error`).
enum class Visit { Next, Done, Failed };

Visit refused(QString* error, const QString& reason)
{
    fail(error, reason);
    return Visit::Failed;
}

// The callback must leave the reader behind the contents and padding when it answers Visit::Next,
// or file data would be taken for a header. With Visit::Done the position no longer matters, as
// nothing more is read.
bool walk(GzReader& reader, QString* error, const std::function<Visit(GzReader&, const Entry&)>& visit)
{
    if (!reader.isOpen())
        return fail(error, QStringLiteral("cannot open the package: %1").arg(errnoText()));
    for (;;) {
        Entry entry;
        const Next next = nextEntry(reader, entry, error);
        if (next != Next::Entry)
            return next == Next::End;
        const Visit visited = visit(reader, entry);
        if (visited != Visit::Next)
            return visited == Visit::Done;
    }
}

} // namespace

// Walks the package once, making folders and files as they come and the collected links at the
// end.
bool Unpack(int package, int destination, QString* error)
{
    std::vector<std::pair<QStringList, QByteArray>> links;
    std::vector<char> buffer(1 << 20);
    GzReader reader(package);
    const bool unpacked = walk(reader, error, [&](GzReader& from, const Entry& entry) {
        const QString& shown = entry.shown;

        if (entry.type == '5') {
            // The entry for the top itself needs no work, since `destination` already exists. For
            // others openFolders() makes the last part too, and a folder that appears twice is
            // simply opened again.
            if (!entry.top && !openFolders(destination, entry.parts, entry.parts.size()).valid())
                return refused(error, QStringLiteral("cannot make the folder %1: %2").arg(shown, errnoText()));
            // No contents are read for folders or links, so a size other than 0 would put the next
            // header out of step.
            if (entry.size != 0)
                return refused(error, QStringLiteral("a folder entry with contents: %1").arg(shown));
            return Visit::Next;
        }
        if (entry.top)
            return refused(error, QStringLiteral("an entry without a name"));
        if (entry.type == '2') {
            if (!install::IsContainedLink(entry.linkTarget.toStdString()) || entry.size != 0)
                return refused(error, QStringLiteral("refused link: %1").arg(shown));
            links.emplace_back(entry.parts, entry.linkTarget);
            return Visit::Next;
        }
        // Hard links, devices and pipes end up here as well, so an archive with one of them fails
        // as a whole.
        if (!isRegularFile(entry))
            return refused(error, QStringLiteral("unsupported entry type '%1': %2").arg(QString(QLatin1Char(entry.type)), shown));

        // The archive need not list a folder before its files: whatever is missing above the file
        // is made here.
        const platform::FileDescriptor folder = openFolders(destination, entry.parts, entry.parts.size() - 1);
        if (!folder.valid())
            return refused(error, QStringLiteral("cannot make the folder of %1").arg(shown));
        // O_EXCL makes a name that already exists fail, be it a duplicate entry or something
        // already in the destination. Of the stored mode just the execute bits count: 0750 becomes
        // 0755, 0640 becomes 0644, and set-user-ID bits are dropped.
        const platform::FileDescriptor file(::openat(folder.get(), QFile::encodeName(entry.parts.last()).constData(),
                                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                                     (entry.mode & 0111) ? 0755 : 0644));
        if (!file.valid())
            return refused(error, QStringLiteral("cannot write %1: %2").arg(shown, errnoText()));
        const int fd = file.get();
        qint64 left = entry.size;
        while (left > 0) {
            // Asked before each piece of up to 1 MiB, so a stop takes effect within a large file
            // and not just between entries.
            if (install::StopSignal() != 0)
                return refused(error, QStringLiteral("stopped inside %1").arg(shown));
            const std::size_t chunk = std::size_t(std::min<qint64>(left, qint64(buffer.size())));
            if (!from.read(buffer.data(), chunk))
                return refused(error, QStringLiteral("the package ends inside %1").arg(shown));
            std::size_t written = 0;
            // write() may take fewer bytes than offered or be interrupted by a signal before
            // taking any; the loop goes on from what was taken.
            while (written < chunk) {
                const ssize_t n = ::write(fd, buffer.data() + written, chunk - written);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    return refused(error, QStringLiteral("cannot write %1: %2").arg(shown, errnoText()));
                written += std::size_t(n);
            }
            left -= qint64(chunk);
        }
        // Padding is at most 511 bytes, so it fits the buffer. It must be read even though it is
        // thrown away, to reach the next header.
        if (entry.padding > 0 && !from.read(buffer.data(), std::size_t(entry.padding)))
            return refused(error, QStringLiteral("the package ends inside %1").arg(shown));
        return Visit::Next;
    });
    if (!unpacked)
        return false;

    // Links last: no file above went through one.
    for (const auto& [parts, target] : links) {
        // Parents are opened without following links here too, so a link placed below one made
        // earlier in this loop fails.
        const platform::FileDescriptor folder = openFolders(destination, parts, parts.size() - 1);
        if (!folder.valid())
            return fail(error, QStringLiteral("cannot make the folder of a link"));
        if (::symlinkat(target.constData(), folder.get(), QFile::encodeName(parts.last()).constData()) != 0)
            return fail(error, QStringLiteral("cannot make a link: %1").arg(errnoText()));
    }
    return true;
}

// Stops at the first match, so what follows that entry in the package is neither read nor checked.
bool ReadFile(int package, const QString& name, qint64 limit, QByteArray& content, QString* error)
{
    content.clear();
    bool found = false;
    std::vector<char> buffer(1 << 16);
    GzReader reader(package);
    const bool read = walk(reader, error, [&](GzReader& from, const Entry& entry) {
        // The parts are compared, not the raw name, so "./name" matches as well, while
        // "folder/name" has two parts and does not.
        if (isRegularFile(entry) && entry.parts == QStringList{name}) {
            // Checked before the resize, so the size claimed in the header can't cause an
            // allocation beyond `limit`. A file of exactly `limit` bytes is taken.
            if (entry.size > limit)
                return refused(error, QStringLiteral("%1 exceeds %2 bytes").arg(name).arg(limit));
            content.resize(entry.size);
            found = from.read(content.data(), std::size_t(entry.size));
            return found ? Visit::Done : refused(error, QStringLiteral("the package ends inside %1").arg(entry.shown));
        }
        // A compressed stream is skipped by reading it: contents and padding together, in pieces
        // of at most 64 KiB.
        for (qint64 left = entry.size + entry.padding; left > 0;) {
            const std::size_t chunk = std::size_t(std::min<qint64>(left, qint64(buffer.size())));
            if (!from.read(buffer.data(), chunk))
                return refused(error, QStringLiteral("the package ends inside %1").arg(entry.shown));
            left -= qint64(chunk);
        }
        return Visit::Next;
    });
    // The walk reached the end mark without a match, which is no error to walk() but is one here.
    if (read && !found)
        return fail(error, QStringLiteral("the package holds no %1").arg(name));
    // A read that broke off inside the file leaves a buffer of full size, partly filled; the
    // caller gets an empty one instead.
    if (!read)
        content.clear();
    return read;
}

} // namespace PackageArchive
