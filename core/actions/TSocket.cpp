/*
 * Opens an IPv4 TCP connection and moves bytes over it, with the waiting for the socket gathered
 * in waitFor(): connect, send and receive calls return at once. Connect() stores the descriptor in
 * m_fd under m_mutex; waits and receives copy it under the lock and then run without it, so a long
 * wait does not hold up another thread's SendBytes() or Shutdown(). The wake descriptor lives as
 * long as the object and is never read, so an interrupted object stays interrupted, through
 * Close() and a new Connect() too.
 */
#include "core/actions/TSocket.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A negative time-out becomes poll()'s endless wait. One longer than an int holds is cut to
// INT_MAX, since a plain cast could turn it negative and so endless.
int pollTimeout(std::chrono::milliseconds timeout)
{
    if (timeout.count() < 0)
        return -1;
    return int(std::min<long long>(timeout.count(), INT_MAX));
}

} // namespace

TSocket::TSocket()
    : m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

TSocket::~TSocket()
{
    Close();
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

int TSocket::Connect(const QByteArray& host, int port, std::chrono::milliseconds timeout)
{
    Close();
    if (host.isEmpty() || port <= 0 || port > 65535 || m_wakeFd < 0 || IsInterrupted())
        return 1;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.constData(), nullptr, &hints, &found) != 0 || !found)
        return 1;
    // Copied so that the lookup's list can be freed; the port is filled in below, as the lookup
    // was given no service.
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, std::min<size_t>(sizeof address, found->ai_addrlen));
    ::freeaddrinfo(found);
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text))
        m_host = QByteArray(text);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return 1;
    {
        // Stored before connect() because waitFor() and Close() work on m_fd.
        std::lock_guard lock(m_mutex);
        m_fd = fd;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return 0;
    if (errno != EINPROGRESS) {
        Close();
        return 1;
    }
    if (waitFor(POLLOUT, timeout) != 0) {
        Close();
        return 1;
    }
    // Writable only says that the attempt is over; SO_ERROR holds its outcome.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        Close();
        return 1;
    }
    return 0;
}

int TSocket::SendBytes(const char* data, int length)
{
    // Held across send() so that Close() cannot close the descriptor meanwhile; MSG_DONTWAIT keeps
    // that short.
    std::lock_guard lock(m_mutex);
    if (m_fd < 0 || length < 0)
        return -1;
    const ssize_t sent = ::send(m_fd, data, size_t(length), MSG_NOSIGNAL | MSG_DONTWAIT);
    return sent < 0 ? -errno : int(std::min<ssize_t>(sent, INT_MAX));
}

bool TSocket::SendAll(const QByteArray& bytes, std::chrono::milliseconds timeout)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        if (WaitWritable(timeout) != 0)
            return false;
        const int chunk = int(std::min<qsizetype>(bytes.size() - done, INT_MAX));
        const int sent = SendBytes(bytes.constData() + done, chunk);
        if (sent < 0) {
            // The room poll() saw can be gone by now, or a signal came first: nothing was sent, so
            // wait again for the same bytes.
            if (sent == -EAGAIN || sent == -EWOULDBLOCK || sent == -EINTR)
                continue;
            return false;
        }
        done += sent;
    }
    return true;
}

int TSocket::ReceiveBytes(char* buffer, int size)
{
    int fd;
    {
        std::lock_guard lock(m_mutex);
        fd = m_fd;
    }
    // With size 0 refused, a result of 0 can only mean the end of the stream.
    if (fd < 0 || size <= 0)
        return -1;
    ssize_t got;
    do {
        got = ::recv(fd, buffer, size_t(size), MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    return got < 0 ? -1 : int(got);
}

int TSocket::WaitReadable(std::chrono::milliseconds timeout)
{
    return waitFor(POLLIN, timeout);
}

int TSocket::WaitWritable(std::chrono::milliseconds timeout)
{
    return waitFor(POLLOUT, timeout) == 0 ? 0 : 1;
}

int TSocket::waitFor(short events, std::chrono::milliseconds timeout)
{
    int fd;
    {
        std::lock_guard lock(m_mutex);
        fd = m_fd;
    }
    if (fd < 0 || m_wakeFd < 0)
        return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, pollTimeout(timeout));
        if (ready < 0) {
            if (errno != EINTR)
                return -1;
            if (timeout.count() >= 0) {
                // A signal does not restart the wait: 500 ms interrupted after 200 go on with 300.
                // Below zero becomes 0, as poll() would otherwise wait without end.
                timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (timeout.count() < 0)
                    timeout = std::chrono::milliseconds(0);
            }
            continue;
        }
        // Checked before the socket, so an interrupt wins over data that is ready.
        if (fds[1].revents)
            return -1;
        if (ready == 0)
            return 1;
        // POLLHUP/POLLERR count as readable: the next receive reports the end or the error.
        if (events & POLLIN)
            return 0;
        // In a wait for room, an error or hang-up is a failure even with POLLOUT set.
        return (fds[0].revents & POLLOUT) && !(fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) ? 0 : -1;
    }
}

void TSocket::Close()
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

QByteArray TSocket::GetHost() const
{
    return m_host;
}

void TSocket::Shutdown(int how)
{
    std::lock_guard lock(m_mutex);
    if (m_fd >= 0)
        ::shutdown(m_fd, how);
}

void TSocket::Interrupt()
{
    if (m_wakeFd >= 0) {
        const eventfd_t one = 1;
        // A full counter refuses the write but is readable already, so the wake-up stands.
        [[maybe_unused]] const ssize_t ignored = ::write(m_wakeFd, &one, sizeof one);
    }
}

bool TSocket::IsInterrupted() const
{
    if (m_wakeFd < 0)
        return false;
    pollfd fd{m_wakeFd, POLLIN, 0};
    return ::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN);
}

bool TSocket::IsOpen() const
{
    std::lock_guard lock(m_mutex);
    return m_fd >= 0;
}
