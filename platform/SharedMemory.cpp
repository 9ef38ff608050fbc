/*
 * Backs a named byte block with a file that is mapped shared, and uses flock as the sign of life:
 * every open object keeps a shared lock through its descriptor, so an exclusive lock gained
 * without waiting proves that nobody holds the block. create() and open() check and lock a
 * descriptor, then hand it to map(), which either stores it or closes it. close() undoes both, and
 * read() and write() copy within the mapped size.
 */
#include "platform/SharedMemory.h"

#include "platform/NamedMutex.h"
#include "platform/Paths.h"

#include <QFile>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Takes a shared flock, retrying when a signal interrupts the wait.
bool lockShared(int fd)
{
    while (::flock(fd, LOCK_SH) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

// A regular file of this user that group and others cannot touch.
bool isPrivateFile(const struct stat& info)
{
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

} // namespace

SharedMemory::SharedMemory(QString name) : m_name(std::move(name)) {}

SharedMemory::~SharedMemory()
{
    close();
}

bool SharedMemory::isValidName(const QString& name)
{
    return !name.isEmpty() && name.size() <= 200 && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

QString SharedMemory::filePath(const QString& name)
{
    // An invalid name yields an empty path, which create(), open() and remove() each treat as
    // failure, so the name check lives here alone.
    if (!isValidName(name))
        return {};
    const QString dir = Paths::runtimeDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name + QStringLiteral(".shm");
}

bool SharedMemory::create(std::size_t size, bool* existed)
{
    close();
    const QString path = filePath(m_name);
    if (path.isEmpty() || size == 0)
        return false;
    // Creators take turns, so only one of two simultaneous creators zeroes the block.
    NamedMutex creating(m_name + QStringLiteral(".shm-create"));
    NamedMutexLocker guard(creating, std::chrono::seconds(5));
    if (!guard.locked())
        return false;

    const QByteArray native = QFile::encodeName(path);
    // O_NOFOLLOW makes a symbolic link at this path fail, and O_CLOEXEC keeps the descriptor, and
    // the lock with it, out of programs started by exec.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    struct stat info {};
    // The checks use the descriptor, so they concern the very file that was opened. A file of this
    // user with mode 0644 is narrowed to 0600 here, whereas open() refuses it.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()
        || ((info.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0)) {
        ::close(fd);
        return false;
    }
    bool fresh = false;
    // Cutting to 0 first drops the old bytes, and the growth then reads as zeros; resizing alone
    // would keep them. EWOULDBLOCK means a live holder, whose contents stay untouched.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody holds the block: whatever the file holds is left from an earlier holder.
        fresh = ::ftruncate(fd, 0) == 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0;
        if (!fresh || !lockShared(fd)) {
            ::close(fd);
            return false;
        }
    } else if (errno != EWOULDBLOCK || !lockShared(fd)) {
        ::close(fd);
        return false;
    }
    // map() has already closed the descriptor when it fails.
    if (!map(fd, true))
        return false;
    // The mapping covers the whole file, so a live block of 4096 bytes satisfies a request for
    // 1024 and size() reports 4096. A request for 8192 fails instead of growing it.
    if (m_size < size) {
        close();
        return false;
    }
    if (existed)
        *existed = !fresh;
    return true;
}

bool SharedMemory::open(Access access)
{
    close();
    const QString path = filePath(m_name);
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    const bool writable = access == ReadWrite;
    const int fd = ::open(native.constData(), (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    // Waiting for the shared lock lets a creator finish zeroing first.
    if (::fstat(fd, &info) != 0 || !isPrivateFile(info) || !lockShared(fd)) {
        ::close(fd);
        return false;
    }
    return map(fd, writable);
}

// Maps the whole file behind `fd` (whose lock is held) and takes ownership of it.
bool SharedMemory::map(int fd, bool writable)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0 || info.st_size <= 0) {
        ::close(fd);
        return false;
    }
    const auto size = static_cast<std::size_t>(info.st_size);
    void* address = ::mmap(nullptr, size, writable ? (PROT_READ | PROT_WRITE) : PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        ::close(fd);
        return false;
    }
    // Members change only after mmap succeeded, so a failure leaves the object closed. Callers run
    // close() first, or an earlier mapping would leak here.
    m_fd = fd;
    m_data = static_cast<unsigned char*>(address);
    m_size = size;
    m_writable = writable;
    return true;
}

void SharedMemory::close()
{
    if (m_data)
        ::munmap(m_data, m_size);
    if (m_fd >= 0)
        ::close(m_fd); // releases this holder's lock
    // Resetting the members makes a repeated close() harmless, as when the destructor follows an
    // explicit call.
    m_fd = -1;
    m_data = nullptr;
    m_size = 0;
    m_writable = false;
}

QByteArray SharedMemory::read(std::size_t offset, std::size_t length) const
{
    // Subtracting avoids an overflow in offset + length. With 100 bytes mapped, offset 90 leaves
    // 10, so a length of 20 is refused.
    if (!m_data || offset > m_size || length > m_size - offset)
        return {};
    return QByteArray(reinterpret_cast<const char*>(m_data + offset), static_cast<qsizetype>(length));
}

bool SharedMemory::write(std::size_t offset, const QByteArray& bytes)
{
    const auto length = static_cast<std::size_t>(bytes.size());
    // m_writable is true only while a writable mapping exists, so this also covers a closed
    // object.
    if (!m_writable || offset > m_size || length > m_size - offset)
        return false;
    std::memcpy(m_data + offset, bytes.constData(), length);
    return true;
}

bool SharedMemory::remove(const QString& name)
{
    const QString path = filePath(name);
    // Only the name goes: a later create() makes a new file, whose memory is separate from that of
    // the remaining holders.
    return !path.isEmpty() && ::unlink(QFile::encodeName(path).constData()) == 0;
}

} // namespace platform
