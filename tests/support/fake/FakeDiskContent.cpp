/*
 * Holds file content for the fake disk as bytes, a generated pattern, a file on disk, or just a
 * size and CRC. Copies share one Source, so the open file and the computed CRC are shared too.
 */
#include "support/fake/FakeDiskContent.h"

#include "support/FakeServer.h"

#include <QFile>

#include <zlib.h>

#include <mutex>
#include <optional>

namespace testsupport {

struct FakeDiskContent::Source {
    enum class Kind { Bytes, Pattern, File, Digest };

    // Runs when the last copy is gone. The file is closed first because some platforms refuse to
    // remove an open one.
    ~Source()
    {
        if (kind == Kind::File && owned) {
            file.reset();
            QFile::remove(path);
        }
    }

    Kind kind = Kind::Bytes;
    qint64 size = 0;
    QByteArray bytes;
    QString path;
    bool owned = false;
    std::mutex mutex;              // guards the open file and the CRC
    std::unique_ptr<QFile> file;   // opened on the first read
    std::optional<quint32> crc;
};

FakeDiskContent::FakeDiskContent()
    : d(std::make_shared<Source>())
{
}

FakeDiskContent FakeDiskContent::bytes(const QByteArray& bytes)
{
    FakeDiskContent c;
    c.d->bytes = bytes;
    c.d->size = bytes.size();
    return c;
}

FakeDiskContent FakeDiskContent::pattern(qint64 size)
{
    FakeDiskContent c;
    c.d->kind = Source::Kind::Pattern;
    // A negative size becomes 0.
    c.d->size = std::max<qint64>(0, size);
    return c;
}

FakeDiskContent FakeDiskContent::file(const QString& path, bool owned)
{
    FakeDiskContent c;
    c.d->kind = Source::Kind::File;
    c.d->path = path;
    c.d->owned = owned;
    c.d->size = QFile(path).size();
    return c;
}

FakeDiskContent FakeDiskContent::digest(qint64 size, quint32 crc)
{
    FakeDiskContent c;
    c.d->kind = Source::Kind::Digest;
    c.d->size = size;
    // The CRC must be given here, since there are no bytes to compute it from.
    c.d->crc = crc;
    return c;
}

qint64 FakeDiskContent::size() const
{
    return d->size;
}

bool FakeDiskContent::readable() const
{
    return d->kind != Source::Kind::Digest;
}

QByteArray FakeDiskContent::read(qint64 offset, qint64 count) const
{
    // Cuts the request at the end: with size 10, offset 8 and count 5, two bytes are returned. An
    // offset at or past the end gives none.
    count = std::min(count, d->size - offset);
    if (offset < 0 || count <= 0)
        return {};
    switch (d->kind) {
    case Source::Kind::Bytes:
        return d->bytes.mid(offset, count);
    case Source::Kind::Pattern:
        return patternBytes(offset, count);
    case Source::Kind::File: {
        // Copies share one file position, so seek and read must not be interleaved.
        std::lock_guard lock(d->mutex);
        if (!d->file) {
            d->file = std::make_unique<QFile>(d->path);
            if (!d->file->open(QIODevice::ReadOnly)) {
                d->file.reset();
                return {};
            }
        }
        if (!d->file->seek(offset))
            return {};
        return d->file->read(count);
    }
    case Source::Kind::Digest:
        break;
    }
    return {};
}

quint32 FakeDiskContent::crc32() const
{
    {
        // This lock ends before the loop below, because read() takes the same non-recursive mutex
        // for files.
        std::lock_guard lock(d->mutex);
        if (d->crc)
            return *d->crc;
    }
    uLong crc = ::crc32(0L, Z_NULL, 0);
    for (qint64 offset = 0; offset < d->size;) {
        const QByteArray block = read(offset, 1 << 20);
        // Stops the loop when a file cannot be read, as the offset would no longer advance.
        if (block.isEmpty())
            break;
        crc = ::crc32(crc, reinterpret_cast<const Bytef*>(block.constData()), uInt(block.size()));
        offset += block.size();
    }
    std::lock_guard lock(d->mutex);
    d->crc = quint32(crc);
    return *d->crc;
}

} // namespace testsupport
