#pragma once

#include "platform/Export.h"
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <cstddef>
#include <functional>
#include <vector>

// Reads a ZIP archive: its central directory, with the Zip64 sizes and offsets
// wherever the 32-bit fields are full, and each entry's bytes, inflated with zlib
// to exactly the size it declares and checked against its CRC. An archive of any
// size is read whole (minizip's reader stops at 4 GiB on 64-bit systems).
class VELMORA_CORE_EXPORT CZipArchiveReader {
public:
    // One entry as the central directory records it, the Zip64 values in place.
    struct Entry {
        QByteArray name;            // raw bytes, as stored
        unsigned versionMadeBy = 0; // the upper byte is the host (3: Unix)
        unsigned flags = 0;
        unsigned method = 0;
        quint32 crc = 0;
        quint32 externalAttributes = 0; // a Unix host keeps st_mode in the upper half
        quint64 compressedSize = 0;
        quint64 size = 0;
        quint64 localHeaderOffset = 0;
        // When it was last changed, as DOS keeps it: local time in 2-second steps.
        quint16 dosTime = 0;
        quint16 dosDate = 0;
        // Read from the local header when the archive is opened.
        quint64 dataOffset = 0; // where its stored bytes start
        // Why its bytes are not its own (empty when they are): its local header is
        // missing or another entry's, or its bytes overlap another entry's or the
        // central directory. Such an entry is never extracted.
        QString fault;
    };
    enum class OpenResult { Opened, NotOpened, NotListed };
    // Receives an entry's bytes in order; false stops the extraction.
    using Sink = std::function<bool(const char* data, std::size_t size)>;

    CZipArchiveReader();
    ~CZipArchiveReader();

    // NotOpened: the file cannot be read or holds no end of central directory;
    // NotListed: its central directory is cut or malformed. OpenError() says why.
    OpenResult Open(const QString& path);
    const QString& OpenError() const { return m_openError; }
    const std::vector<Entry>& Entries() const { return m_entries; }
    // The first entry of that exact name; nullptr when none.
    const Entry* Find(const QByteArray& name) const;
    // Hands the entry's bytes to `sink`. False, with the reason, when its data cannot
    // be read, holds more or less than it declares, fails its CRC, is encrypted or
    // compressed in a way not read here, or the sink refused. Several threads may
    // extract entries at once. `stored`: its stored bytes, already read (all of its
    // compressed size), else they are read from the archive.
    bool Extract(const Entry& entry, const Sink& sink, QString& reason, const char* stored = nullptr) const;
    // Reads `size` bytes at `offset` of the archive into `data`; false when they
    // cannot be (past its end too).
    bool ReadAt(quint64 offset, char* data, std::size_t size) const { return readAt(offset, data, size); }
    // Extract hands this entry's bytes to its sink in one piece: its data, read and
    // inflated, fits one block.
    static bool InOnePiece(const Entry& entry) { return entry.size <= Block && entry.compressedSize <= Block; }

private:
    // What Extract reads, and inflates, at a time.
    static constexpr std::size_t Block = 64 * 1024;

    bool readAt(quint64 offset, char* data, std::size_t size) const;
    OpenResult refuse(OpenResult result, const QString& why);
    bool listDirectory(quint64 offset, quint64 size, quint64 count);
    void checkLayout(quint64 directoryOffset);

    platform::FileDescriptor m_fd;
    quint64 m_fileSize = 0;
    QString m_openError;
    std::vector<Entry> m_entries;
    QHash<QByteArray, std::size_t> m_byName;
};
