/*
 * Plays the push service for tests: an HTTPS server with the account handlers for registering
 * tokens, and a plain TCP port speaking lines ended by CRLF. One thread polls the listener, an
 * eventfd and the open line connections, and checks the token in a first "regist" line against the
 * account server's registrations. Test threads send, drop and inspect connections through the same
 * Impl, whose mutex guards the connection list and the scripted answers. State changes signal a
 * condition variable, on which the waitFor functions rest.
 */
#include "support/fake/FakePushServer.h"

#include "support/fake/LoopbackListener.h"

#include "platform/Clock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Writes everything to a non-blocking socket, waiting for room (a reader that
// stops reading for 10 s fails the write).
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        // The 10 s limit applies to each wait for room, not to the whole write, so a slow reader
        // that keeps reading can take longer in total.
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, 10000) <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)))
            return false;
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the test process. A short send only advances `done`, and the loop sends the
        // rest.
        const ssize_t sent = ::send(fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        done += sent;
    }
    return true;
}

} // namespace

struct FakePushServer::Impl {
    struct Conn {
        int fd = -1;
        QByteArray inbox;
        Connection record;
    };

    FakeAccountServer* accounts = nullptr;
    LoopbackListener listener{16};
    int listenFd = -1;
    int wakeFd = -1;
    quint16 port = 0;
    std::thread thread;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Connections are appended and stay in the list after closing, so an index names the same
    // connection for the whole test.
    std::vector<std::shared_ptr<Conn>> conns;
    QByteArray answer = "ok\r\n";
    QByteArray withAnswer;
    int dropAfter = 0;
    bool stopping = false;

    // Under the mutex: closes the connection (the server thread stops polling it).
    void close(Conn& c)
    {
        if (c.fd >= 0) {
            ::shutdown(c.fd, SHUT_RDWR);
            ::close(c.fd);
            // The -1 takes the connection out of the next poll set and makes a second close()
            // harmless: the system may already have given the old number to another socket.
            c.fd = -1;
        }
        c.record.open = false;
        changed.notify_all();
    }

    std::shared_ptr<Conn> newestOpen() const
    {
        // Searches from the back because a client that reconnects leaves its closed connections
        // earlier in the list.
        for (auto it = conns.rbegin(); it != conns.rend(); ++it)
            if ((*it)->fd >= 0 && (*it)->record.open)
                return *it;
        return nullptr;
    }

    // Under the mutex: one complete line from the client.
    void onLine(Conn& c, const QByteArray& line, std::size_t index)
    {
        // The line is recorded before it is judged, so a refused "regist" still shows up. Waiters
        // woken here cannot look until the mutex is released, by which time the line has been
        // fully handled.
        c.record.lines << line;
        changed.notify_all();
        // Only the very first line of a connection can register; a later "regist" is merely
        // recorded.
        if (c.record.lines.size() == 1 && line.startsWith("regist ")) {
            // 7 is the length of "regist " with its space, so "regist T1" gives the token "T1".
            c.record.token = line.mid(7);
            c.record.registTicks = platform::Clock::instance().ticks();
            const auto registrations = accounts->registrations();
            c.record.tokenKnown = std::any_of(registrations.begin(), registrations.end(), [&](const auto& r) {
                return r.token.toUtf8() == c.record.token;
            });
            // An unknown token gets no answer, just the closed connection. Its registTicks is
            // already set, so waitForRegist() counts this attempt too.
            if (!c.record.tokenKnown) {
                close(c);
                return;
            }
            // The extra lines go out in the same write as the answer, so the client may find both
            // in one read. With an empty answer neither is sent.
            if (!answer.isEmpty())
                writeAll(c.fd, answer + withAnswer);
            // The index counts connections from 0 since the start: with dropAfter 2, connections 0
            // and 1 are closed after their answer and connection 2 stays open.
            if (int(index) < dropAfter)
                close(c);
        } else if (line == "quit") {
            close(c);
        }
    }

    void run()
    {
        for (;;) {
            // The set is rebuilt on each round. Slots 0 and 1 are the listener and the eventfd, so
            // polled[i] belongs to fds[i + 2].
            std::vector<pollfd> fds{{listenFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            // Shared pointers keep the polled connections alive while the mutex is released during
            // poll().
            std::vector<std::shared_ptr<Conn>> polled;
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                for (const auto& c : conns) {
                    if (c->fd >= 0) {
                        fds.push_back({c->fd, POLLIN, 0});
                        polled.push_back(c);
                    }
                }
            }
            // There is no timeout: another thread that changes what should be polled, or wants the
            // loop to stop, has to call wake().
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                return;
            if (fds[1].revents) {
                eventfd_t value;
                // Reading resets the counter to zero; otherwise poll() would report the eventfd
                // again at once and the loop would spin. Several wakes before one read merge into
                // one.
                [[maybe_unused]] const int ignored = ::eventfd_read(wakeFd, &value);
            }
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd >= 0) {
                    // Small writes must leave at once instead of being gathered into one segment;
                    // sendPieces() relies on this.
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    auto c = std::make_shared<Conn>();
                    c->fd = fd;
                    std::lock_guard lock(mutex);
                    conns.push_back(c);
                    changed.notify_all();
                }
            }
            for (std::size_t i = 0; i < polled.size(); ++i) {
                if (!fds[i + 2].revents)
                    continue;
                Conn& c = *polled[i];
                std::lock_guard lock(mutex);
                // drop() or send() may have had the mutex since poll() returned. After a drop the
                // descriptor is -1 and no longer matches the polled one.
                if (c.fd != fds[i + 2].fd)
                    continue; // closed meanwhile
                char buffer[65536];
                const ssize_t got = ::recv(c.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (got < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                // Zero means the client closed its side; other errors are treated the same way.
                if (got <= 0) {
                    close(c);
                    continue;
                }
                c.inbox.append(buffer, got);
                const std::size_t index = std::size_t(std::find(conns.begin(), conns.end(), polled[i]) - conns.begin());
                // One read may hold several lines or only part of one. An unfinished rest such as
                // "regist T1\r" stays in the inbox for the next read. The descriptor is tested
                // first, so lines behind a "quit" are not handled.
                for (qsizetype end; c.fd >= 0 && (end = c.inbox.indexOf("\r\n")) >= 0;) {
                    const QByteArray line = c.inbox.left(end);
                    c.inbox.remove(0, end + 2);
                    onLine(c, line, index);
                }
            }
        }
    }

    void wake() const
    {
        [[maybe_unused]] const int ignored = ::eventfd_write(wakeFd, 1);
    }

    template <class Predicate>
    bool waitUntil(std::chrono::milliseconds timeout, Predicate predicate) const
    {
        std::unique_lock lock(mutex);
        // The predicate runs with the mutex held, so it must not call functions that lock it. On
        // timeout the result is its last value.
        return changed.wait_for(lock, timeout, predicate);
    }
};

FakePushServer::FakePushServer()
    : m_https(std::make_unique<FakeServer>(FakeServer::Tls::TestCa)), d(std::make_shared<Impl>())
{
    m_accounts.installPushHandlers(*m_https);
    d->accounts = &m_accounts;
    d->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    d->listenFd = d->listener.fd();
    d->port = quint16(d->listener.port());
    // Started last, because run() uses the descriptors and the account server set above. The raw
    // pointer stays valid because the destructor joins the thread before `d` is released.
    d->thread = std::thread([impl = d.get()] { impl->run(); });
}

FakePushServer::~FakePushServer()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
    }
    // The flag must be set before the wake: the loop reads it at the top of its next round, and
    // without the wake it could stay in poll() forever.
    d->wake();
    d->thread.join();
    // No lock is needed after the join, as the server thread was the other user of the list.
    for (const auto& c : d->conns)
        d->close(*c);
    ::close(d->wakeFd);
}

void FakePushServer::addAccount(const QString& user, const QString& password)
{
    FakeAccountServer::Account account;
    account.password = password;
    m_accounts.addAccount(user, account);
}

QByteArray FakePushServer::pushHost() const
{
    // This is the port of the HTTPS server; the line protocol listens on another one, given by
    // linePort().
    return "127.0.0.1:" + QByteArray::number(m_https->port());
}

quint16 FakePushServer::linePort() const
{
    return d->port;
}

void FakePushServer::setRegistAnswer(const QByteArray& answer)
{
    // Applies to registrations handled from now on. The bytes are sent as they are, so the answer
    // must bring its own CRLF.
    std::lock_guard lock(d->mutex);
    d->answer = answer;
}

void FakePushServer::setDropAfterAnswer(int count)
{
    std::lock_guard lock(d->mutex);
    d->dropAfter = count;
}

void FakePushServer::setLinesWithAnswer(const QByteArray& bytes)
{
    std::lock_guard lock(d->mutex);
    d->withAnswer = bytes;
}

bool FakePushServer::send(const QByteArray& bytes)
{
    // Holding the mutex through the write keeps the server thread from closing the descriptor
    // midway and from mixing a regist answer into these bytes.
    std::lock_guard lock(d->mutex);
    const auto c = d->newestOpen();
    return c && writeAll(c->fd, bytes);
}

bool FakePushServer::sendPieces(const QList<QByteArray>& pieces)
{
    // The mutex is free between pieces, and each one goes to the connection that is newest then;
    // after a reconnect the remaining pieces reach the new connection.
    for (const QByteArray& piece : pieces) {
        if (!send(piece))
            return false;
        // Not a correctness wait: it only makes separate reads on the client likely.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void FakePushServer::drop()
{
    std::lock_guard lock(d->mutex);
    if (const auto c = d->newestOpen())
        d->close(*c);
    // The server thread may still be polling the closed descriptor; the wake makes it rebuild its
    // set.
    d->wake();
}

std::vector<FakePushServer::Connection> FakePushServer::connections() const
{
    std::lock_guard lock(d->mutex);
    std::vector<Connection> records;
    for (const auto& c : d->conns)
        records.push_back(c->record);
    return records;
}

int FakePushServer::connectionCount() const
{
    std::lock_guard lock(d->mutex);
    return int(d->conns.size());
}

bool FakePushServer::waitForConnections(int count, std::chrono::milliseconds timeout) const
{
    return d->waitUntil(timeout, [&] { return int(d->conns.size()) >= count; });
}

bool FakePushServer::waitForLine(int index, const QByteArray& line, int times, std::chrono::milliseconds timeout) const
{
    return d->waitUntil(timeout, [&] {
        // The index is checked first because the connection may not exist yet. Only complete lines
        // equal to `line`, without CRLF, count, and more than `times` of them also satisfies the
        // wait.
        return index < int(d->conns.size()) && d->conns[index]->record.lines.count(line) >= times;
    });
}

bool FakePushServer::waitForRegist(int index, std::chrono::milliseconds timeout) const
{
    return d->waitUntil(timeout, [&] { return index < int(d->conns.size()) && d->conns[index]->record.registTicks >= 0; });
}

bool FakePushServer::waitForClosed(int index, std::chrono::milliseconds timeout) const
{
    // True whichever side closed the connection, but a connection that was never made does not
    // count as closed.
    return d->waitUntil(timeout, [&] { return index < int(d->conns.size()) && !d->conns[index]->record.open; });
}

} // namespace testsupport
