#pragma once

#include <cerrno>
#include <cstddef>

#include <unistd.h>

namespace platform {

// Writes all `size` bytes to `fd`, resuming after short writes and interruptions.
// False on a failure, with errno telling why (a full disk is ENOSPC).
inline bool WriteAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace platform
