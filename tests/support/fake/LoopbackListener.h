#pragma once

#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// A bare listening TCP socket on 127.0.0.1 whose connections the test accepts by
// hand. fillQueue() fills its accept queue (made with backlog 0), so that a
// further connect gets no answer and hangs until its time-out or an interrupt.
class LoopbackListener {
public:
    explicit LoopbackListener(int backlog = 4)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        m_address.sin_family = AF_INET;
        m_address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof m_address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&m_address), sizeof m_address) == 0 &&
            ::listen(m_fd, backlog) == 0 && ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&m_address), &length) == 0)
            m_port = ntohs(m_address.sin_port);
    }
    ~LoopbackListener()
    {
        for (int fd : m_fillers)
            ::close(fd);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return m_port; } // 0 when the socket could not listen
    int fd() const { return m_fd; }
    // The next waiting connection (blocks until one comes); -1 on failure.
    int accept() const { return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC); }
    void fillQueue()
    {
        for (int i = 0; i < 4; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address);
            m_fillers.push_back(fd);
        }
    }

private:
    int m_fd = -1;
    int m_port = 0;
    sockaddr_in m_address{};
    std::vector<int> m_fillers;
};

} // namespace testsupport
