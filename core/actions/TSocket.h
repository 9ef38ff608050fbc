#pragma once

#include "platform/Export.h"

#include <QByteArray>

#include <chrono>
#include <mutex>

// A small blocking-style TCP client socket over IPv4 (the push-notification
// connection). The descriptor is non-blocking underneath: every wait is a poll()
// that also watches an eventfd, so Interrupt() from another thread ends a connect,
// a wait for data or a wait for room at once, and every later wait fails.
//
// One thread uses the socket; Interrupt(), Shutdown() and SendBytes() may also be
// called from another thread while the owner guarantees the object stays alive
// (the push monitor does both under its connection lock).
class VELMORA_CORE_EXPORT TSocket {
public:
    TSocket();
    ~TSocket(); // closes
    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;

    // Resolves `host` (IPv4 name lookup) and connects to its first address on
    // `port`, waiting at most `timeout`. 0 on success; 1 when the name does not
    // resolve, the connection fails or times out, or the socket was interrupted.
    int Connect(const QByteArray& host, int port, std::chrono::milliseconds timeout);

    // The same as SendBytes.
    int Write(const char* data, int length) { return SendBytes(data, length); }
    // One send call that never blocks (no SIGPIPE): bytes sent, or a negative
    // error: -errno (-EAGAIN when there is no room now), -1 when the socket is closed.
    int SendBytes(const char* data, int length);
    // Sends every byte, waiting for room at most `timeout` each time; false when
    // not all bytes went out.
    bool SendAll(const QByteArray& bytes, std::chrono::milliseconds timeout);
    // One receive call: bytes received, 0 when the peer closed, negative on an error
    // (also when no data is waiting: call WaitReadable first).
    int ReceiveBytes(char* buffer, int size);
    // 0 readable (data, end of stream or an error to collect), 1 time-out, -1 error
    // or interrupted.
    int WaitReadable(std::chrono::milliseconds timeout);
    // 0 writable, 1 otherwise (time-out, error, interrupted).
    int WaitWritable(std::chrono::milliseconds timeout);
    // Closes the socket when open.
    void Close();
    // Dotted address of the last name lookup (empty before one succeeded).
    QByteArray GetHost() const;
    // shutdown(2) in the given direction (SHUT_RD, SHUT_WR, SHUT_RDWR) when open;
    // a blocked send or receive returns.
    void Shutdown(int how);
    // Wakes every wait of the socket now and makes every later wait fail. Any thread.
    void Interrupt();
    bool IsInterrupted() const;
    bool IsOpen() const;

private:
    // poll() on the descriptor for `events` and on the wake descriptor: 0 ready,
    // 1 time-out, -1 error or interrupted.
    int waitFor(short events, std::chrono::milliseconds timeout);

    mutable std::mutex m_mutex; // guards m_fd against Close() racing Shutdown()/SendBytes()
    int m_fd = -1;
    int m_wakeFd = -1;
    QByteArray m_host;
};
