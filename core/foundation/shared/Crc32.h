#pragma once

// CRC-32 (the standard ISO-HDLC CRC, as zlib computes it) of a file range.
// Compiled into several deliverables; not exported from the core library.

#include <QString>
#include <QtGlobal>

class CCrc32 {
public:
    // Continues `crc` (0 starts a fresh one) over the bytes [start, end) of the file at
    // `path`; `end` 0 means the end of the file. Returns 0, or the errno of a failed
    // open or read, in which case `crc` is left unchanged. A file that ends before
    // `end` ends the range early.
    static int FileCrc32Assembly(const QString& path, quint32& crc, qint64 start = 0, qint64 end = 0);
};
