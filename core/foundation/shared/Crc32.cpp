#include "Crc32.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int CCrc32::FileCrc32Assembly(const QString& path, quint32& crc, qint64 start, qint64 end)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        // A folder is not a file to checksum; report it as the open failing.
        const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return error;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

    if (end == 0)
        end = st.st_size;
    qint64 remaining = std::max<qint64>(0, end - start);
    uLong value = crc;
    if (remaining > 0 && ::lseek(fd, start, SEEK_SET) == start) {
        // Large reads: a whole-file check sum of an upload reads gigabytes.
        std::vector<unsigned char> buffer(64 * 1024);
        while (remaining > 0) {
            const ssize_t got = ::read(fd, buffer.data(), buffer.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                // A check sum over bytes that could not be read would pass a
                // wrong value off as the file's.
                const int error = errno;
                ::close(fd);
                return error;
            }
            if (got == 0)
                break; // the file ends before the range: the value so far
            const auto used = static_cast<uInt>(std::min<qint64>(got, remaining));
            value = ::crc32(value, buffer.data(), used);
            remaining -= used;
        }
    }
    ::close(fd);
    crc = static_cast<quint32>(value);
    return 0;
}
