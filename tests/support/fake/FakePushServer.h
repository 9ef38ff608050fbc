#pragma once

#include "support/FakeAccountServer.h"
#include "support/FakeServer.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace testsupport {

// The push server: the registration over HTTPS (POST /register, FakeAccountServer's
// push state on a TLS FakeServer; every registration hands out a new token) and
// the plain TCP line server the monitor connects to.
//
// Line server: each connection is recorded with every line the client sent (CR LF
// framing). A first line "regist <token>" is answered with the regist answer
// (default "ok\r\n") when the token came from a registration; an unknown token
// closes the connection unanswered. "quit" closes the connection. The test writes
// to the newest open connection (one write, several writes, huge lines) and drops
// it. Runs on a thread of its own; every method may be called from the test thread.
class FakePushServer {
public:
    struct Connection {
        QList<QByteArray> lines;     // lines the client sent, without CR LF
        QByteArray token;            // of its "regist" line
        bool tokenKnown = false;     // the token came from a registration
        std::int64_t registTicks = -1; // platform::Clock ticks when "regist" arrived
        bool open = true;            // neither side has closed it yet
    };

    FakePushServer();
    ~FakePushServer();
    FakePushServer(const FakePushServer&) = delete;
    FakePushServer& operator=(const FakePushServer&) = delete;

    // The registration server (script failures with reply()/on()) and its state.
    FakeServer& https() { return *m_https; }
    FakeAccountServer& accounts() { return m_accounts; }
    void addAccount(const QString& user, const QString& password);

    // What the PushHost and PushPort settings name ("127.0.0.1:<https port>", the
    // line server's port).
    QByteArray pushHost() const;
    quint16 linePort() const;

    // Bytes sent in answer to "regist" (empty: none, the client waits). Default "ok\r\n".
    void setRegistAnswer(const QByteArray& answer);
    // The first `count` connections are closed right after the regist answer.
    void setDropAfterAnswer(int count);
    // Lines written in the same write as the regist answer.
    void setLinesWithAnswer(const QByteArray& bytes);

    // Writes `bytes` to the newest open connection in one write; false when none is open.
    bool send(const QByteArray& bytes);
    // Writes each piece with its own write, pausing between them so they tend to
    // arrive in separate reads (the client must cope with any split).
    bool sendPieces(const QList<QByteArray>& pieces);
    // Closes the newest open connection from the server's side.
    void drop();

    std::vector<Connection> connections() const;
    int connectionCount() const;
    // Waits until `count` connections were accepted; false on time-out.
    bool waitForConnections(int count, std::chrono::milliseconds timeout = kEventWait) const;
    // Waits until connection `index` sent `line` for the `times`-th time.
    bool waitForLine(int index, const QByteArray& line, int times = 1,
                     std::chrono::milliseconds timeout = kEventWait) const;
    // Waits until connection `index` sent its "regist" line, or until it is closed.
    bool waitForRegist(int index, std::chrono::milliseconds timeout = kEventWait) const;
    bool waitForClosed(int index, std::chrono::milliseconds timeout = kEventWait) const;

private:
    struct Impl;
    std::unique_ptr<FakeServer> m_https;
    FakeAccountServer m_accounts;
    std::shared_ptr<Impl> d;
};

} // namespace testsupport
