#pragma once

#include <cerrno>
#include <cstddef>
#include <functional>
#include <vector>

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

// Copies what `in` holds from its offset to its end into `out`, resuming after
// interruptions. 0 once all is copied, else the errno that stopped it (the read's
// or the write's; ECANCELED when `stopped`, asked before each read, says so).
inline int CopyAll(int in, int out, const std::function<bool()>& stopped = {})
{
    std::vector<char> buffer(std::size_t(64) * 1024);
    for (;;) {
        if (stopped && stopped())
            return ECANCELED;
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (!WriteAll(out, buffer.data(), std::size_t(n)))
            return errno;
    }
}

} // namespace platform
