#pragma once

#include "platform/Export.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

#include <sys/stat.h>

// Writes a backup archive with minizip, entry by entry in the order given: the
// local header, the data, and at the end the central directory. A file's bytes are
// deflated beforehand (Deflate, on any thread: entries are independent of each
// other) and written as they came out, or, for a large file, read and deflated
// here as they are written. Either way an entry is what minizip's own deflate
// makes of the file (the same stream, CRC, sizes and text mark), so the archive is
// the same whichever way its entries were made. The archive file is written
// through a buffer of its own, where minizip's update of each local header once
// its entry is written lands without a system call.
class VELMORA_CORE_EXPORT CZipArchiveWriter {
public:
    // A file's bytes, deflated.
    struct Deflated {
        enum class Read { Whole, Unreadable, Stopped };
        Read read = Read::Whole; // Unreadable: what was read before the failure is kept
        QByteArray data;         // the raw deflate stream
        quint64 size = 0;        // the bytes read
        quint32 crc = 0;
        bool text = false;       // deflate judged the bytes text
    };

    // When an entry was last changed, as ZIP tools show it: local time (DOS dates
    // start in 1980; an earlier or later time is written as 1980-01-01 00:00).
    struct LocalTime {
        unsigned year = 1980;
        unsigned month = 0; // 0 to 11
        unsigned day = 1;
        unsigned hour = 0;
        unsigned minute = 0;
        unsigned second = 0;
    };
    // The local time of `seconds` since 1970 (reading the zone takes time: any
    // thread may work it out beforehand).
    static LocalTime LocalTimeOf(qint64 seconds);

    CZipArchiveWriter();
    ~CZipArchiveWriter();
    CZipArchiveWriter(const CZipArchiveWriter&) = delete;
    CZipArchiveWriter& operator=(const CZipArchiveWriter&) = delete;

    // Creates the archive file (replacing one of that name); false when it cannot be.
    bool Create(const QString& path);
    // Writes the central directory and closes the file; false when anything of the
    // archive could not be written.
    bool Close();

    // A folder entry `name` (its trailing '/' added where missing) of `st`.
    bool AddFolder(const QString& name, const struct stat& st);
    // The file entry `name` of `st`, changed at `time`, holding `deflated`.
    bool AddDeflated(const QString& name, const struct stat& st, const LocalTime& time, const Deflated& deflated);
    // The file entry `name` of `st` holding what is read from `fd` to its end,
    // deflated as it is written; `read` says whether it was read whole (`stopped`,
    // asked between blocks, ends it). False when the archive could not be written.
    bool AddStreamed(const QString& name, const struct stat& st, int fd, const std::function<bool()>& stopped,
                     Deflated::Read& read);

    // Reads `fd` to its end and deflates it as minizip does; `stopped` is asked
    // between blocks. `size`: what the file is expected to hold.
    static Deflated Deflate(int fd, qint64 size, const std::function<bool()>& stopped);

private:
    struct Output;
    void* m_archive = nullptr;
    Output* m_output = nullptr;
};
