#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace testsupport {

// The bytes of one stored file version: held in memory, generated on the fly
// (pattern bytes, so a gigabyte file costs nothing), read from a file on disk, or
// only known by length and CRC-32 (an upload kept without its bytes). Cheap to
// copy; the bytes are shared.
class FakeDiskContent {
public:
    FakeDiskContent();
    static FakeDiskContent bytes(const QByteArray& bytes);
    // patternBytes(0, size) of FakeServer.h.
    static FakeDiskContent pattern(qint64 size);
    // An existing file, read when served; `owned` removes it when the last copy goes.
    static FakeDiskContent file(const QString& path, bool owned = false);
    static FakeDiskContent digest(qint64 size, quint32 crc);

    qint64 size() const;
    // False for a digest: its bytes are gone.
    bool readable() const;
    // Bytes [offset, offset + count) (fewer at the end; empty when not readable).
    QByteArray read(qint64 offset, qint64 count) const;
    // Every byte (for small files in tests).
    QByteArray all() const { return read(0, size()); }
    // zlib CRC-32 of every byte (computed once, in blocks).
    quint32 crc32() const;

private:
    struct Source;
    std::shared_ptr<Source> d;
};

} // namespace testsupport
