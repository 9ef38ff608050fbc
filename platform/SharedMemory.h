#pragma once

#include "platform/Export.h"

#include <QByteArray>
#include <QString>

#include <cstddef>

namespace platform {

// A named block of memory shared by the user's processes: the file
// "<runtime folder>/<name>.shm" (0600), mapped into each process.
//
// The block lives as long as a process holds it open (every holder keeps a shared
// flock on the file): create() zeroes a block that nobody holds, even when a file
// of that name outlived a crashed creator, and opens the block of a live holder as
// it is. open() takes whatever file is there, so a record an outside program wrote
// and left can still be read.
//
// The contents are byte records only. Another process writes them at any time, so
// never keep a pointer, handle or offset read from the block without checking it;
// copy what is read (read()), bound every length, and guard multi-field updates
// with a NamedMutex.
//
// One object belongs to one thread at a time; objects of the same name share
// the memory, not the object state.
class VELMORA_CORE_EXPORT SharedMemory {
public:
    enum Access { ReadOnly, ReadWrite };

    explicit SharedMemory(QString name);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Opens the block read-write: zero-filled with `size` bytes when nobody holds it
    // (*existed = false), or the live holders' block when it is at least `size`
    // bytes (*existed = true). False when the name is no single file name, the
    // runtime folder is unusable, or the existing block is too small.
    bool create(std::size_t size, bool* existed = nullptr);
    // Opens an existing block. Refused (false) when it is missing, empty, not a
    // regular file of this user, or open to group or others.
    bool open(Access access);
    // Unmaps the block and releases this holder; the file stays (see remove()).
    void close();

    bool isOpen() const { return m_data != nullptr; }
    bool isWritable() const { return m_writable; }
    std::size_t size() const { return m_size; }
    const QString& name() const { return m_name; }

    // The mapped bytes; data() is null unless open for writing.
    unsigned char* data() { return m_writable ? m_data : nullptr; }
    const unsigned char* constData() const { return m_data; }
    // A copy of `length` bytes at `offset`; empty when not open or out of range.
    QByteArray read(std::size_t offset, std::size_t length) const;
    // Copies `bytes` to `offset`; false when not writable or out of range.
    bool write(std::size_t offset, const QByteArray& bytes);

    // Deletes the named block's file (holders keep their mapping).
    static bool remove(const QString& name);
    // "<runtime folder>/<name>.shm"; empty for an invalid name or unusable folder.
    static QString filePath(const QString& name);
    // One file name: not empty, no '/' or NUL, not "." or "..", at most 200 characters.
    static bool isValidName(const QString& name);

private:
    bool map(int fd, bool writable);

    QString m_name;
    int m_fd = -1;
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
    bool m_writable = false;
};

} // namespace platform
