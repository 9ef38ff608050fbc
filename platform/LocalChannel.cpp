/*
 * Carries small framed messages between processes of one user over a Unix socket in the runtime
 * folder. On the receiving side listen() claims the socket path, acceptConnections() admits peers
 * of the same user, and readFrom() gathers bytes until decode() yields whole frames, each emitted
 * as a signal. send() takes the opposite path, through encode() and a short-lived blocking
 * connection. m_server is the shared state: it is null whenever the channel is closed, and the
 * loops test it again after each handler, since a handler may call close().
 */
#include "platform/LocalChannel.h"

#include "platform/NamedMutex.h"
#include "platform/Paths.h"
#include "platform/SocketAddress.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QVariant>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <memory>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr quint32 Magic = 0x31434D56; // "VMC1" read as little-endian
constexpr char BufferProperty[] = "velmoraChannelBuffer";

// Only Stale lets listen() unlink the file, so Alive is also the answer when probe() cannot tell.
enum class Probe { Absent, Alive, Stale };

// Whether a receiver listens on the socket file at `where`.
Probe probe(const SocketAddress& where)
{
    struct stat info {};
    // lstat, so a symbolic link is judged as itself and not by its target; being no socket, it
    // counts as Alive and stays in place.
    if (::lstat(where.path().constData(), &info) != 0)
        return Probe::Absent;
    if (!S_ISSOCK(info.st_mode))
        return Probe::Alive; // not ours to remove
    sockaddr_un address {};
    if (!where.fill(address))
        return Probe::Alive;
    // Non-blocking, so a receiver with a full backlog answers EAGAIN at once instead of holding up
    // the probe.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Probe::Alive;
    const int result = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    // Saved before close(), which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (result == 0)
        return Probe::Alive;
    if (error == ECONNREFUSED)
        return Probe::Stale; // nobody listens: left by a receiver that died
    return error == ENOENT ? Probe::Absent : Probe::Alive; // EAGAIN: a busy receiver
}

bool samePeerUser(QLocalSocket* socket)
{
    ucred credentials {};
    socklen_t length = sizeof credentials;
    const auto fd = static_cast<int>(socket->socketDescriptor());
    // The kernel supplies these credentials, not the peer's messages; a failed query counts as
    // another user.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0 && credentials.uid == ::geteuid();
}

} // namespace

LocalChannel::LocalChannel(QObject* parent) : QObject(parent) {}

LocalChannel::~LocalChannel()
{
    close();
}

bool LocalChannel::isValidName(const QString& name)
{
    // The leading dot rules out "." and ".."; the loop below refuses '/', so a name cannot lead
    // out of the runtime folder.
    if (name.isEmpty() || name.size() > 64 || name.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : name) {
        const bool allowed = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') || c == QLatin1Char('_')
            || c == QLatin1Char('.');
        if (!allowed)
            return false;
    }
    return true;
}

QString LocalChannel::socketPath(const QString& name)
{
    if (!isValidName(name))
        return {};
    const QString dir = Paths::runtimeDir();
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + name + QStringLiteral(".sock");
}

QByteArray LocalChannel::encode(const ChannelMessage& message)
{
    // Empty can only mean failure: a message without data still makes a frame of 28 bytes.
    if (message.data.size() > MaxData)
        return {};
    // The five writes below fill every header byte: 4 + 4 + 8 + 8 + 4 = 28.
    QByteArray frame(HeaderSize, Qt::Uninitialized);
    char* out = frame.data();
    qToLittleEndian<quint32>(Magic, out);
    qToLittleEndian<quint32>(message.message, out + 4);
    qToLittleEndian<quint64>(message.wParam, out + 8);
    qToLittleEndian<qint64>(message.lParam, out + 16);
    qToLittleEndian<quint32>(static_cast<quint32>(message.data.size()), out + 24);
    frame += message.data;
    return frame;
}

std::optional<ChannelMessage> LocalChannel::decode(QByteArrayView buffer, qsizetype* frameLength, bool* malformed)
{
    *malformed = false;
    *frameLength = 0;
    if (buffer.isEmpty())
        return std::nullopt;
    const char* in = buffer.data();
    // A wrong magic is seen as soon as its bytes are there.
    const qsizetype magicBytes = std::min<qsizetype>(buffer.size(), 4);
    // Compares only what has arrived: "VM" passes and waits for more, while "VX" is refused after
    // two bytes.
    if (std::memcmp(in, "VMC1", static_cast<std::size_t>(magicBytes)) != 0) {
        *malformed = true;
        return std::nullopt;
    }
    if (buffer.size() < HeaderSize)
        return std::nullopt;
    const quint32 length = qFromLittleEndian<quint32>(in + 24);
    // Checked before waiting for the data, so a huge announced length ends the connection instead
    // of letting the buffer grow towards it.
    if (length > static_cast<quint32>(MaxData)) {
        *malformed = true;
        return std::nullopt;
    }
    // With a length of 3 the frame is complete at 31 bytes; at 30 the caller is told to wait.
    if (buffer.size() < HeaderSize + static_cast<qsizetype>(length))
        return std::nullopt;
    ChannelMessage message;
    message.message = qFromLittleEndian<quint32>(in + 4);
    message.wParam = qFromLittleEndian<quint64>(in + 8);
    message.lParam = qFromLittleEndian<qint64>(in + 16);
    // A copy of its own, since `buffer` is only a view of the caller's bytes.
    message.data = buffer.sliced(HeaderSize, length).toByteArray();
    *frameLength = HeaderSize + length;
    return message;
}

bool LocalChannel::listen(const QString& name)
{
    // Without this, listening again under the same name would find this channel's own socket
    // alive. It also means a failed listen() leaves the channel closed.
    close();
    // Owned by the server below: the server removes its socket by this path when it closes.
    auto address = std::make_unique<SocketAddress>(socketPath(name));
    const QByteArray path = address->path();
    if (path.isEmpty())
        return false;
    // Receivers starting at once under one name take turns, so neither removes the
    // other's fresh socket as stale.
    NamedMutex starting(name + QStringLiteral(".channel"));
    // Kept in scope until the return, so probing, unlinking and listening happen as one step for
    // other receivers of this name.
    NamedMutexLocker guard(starting, std::chrono::seconds(5));
    if (!guard.locked())
        return false;
    switch (probe(*address)) {
    case Probe::Alive:
        return false;
    case Probe::Stale:
        // ENOENT is fine: the file is already gone, which is all that is wanted here.
        if (::unlink(path.constData()) != 0 && errno != ENOENT)
            return false;
        break;
    case Probe::Absent:
        break;
    }
    auto* server = new QLocalServer(this);
    address.release()->setParent(server);
    if (!server->listen(QFile::decodeName(path))) {
        delete server;
        return false;
    }
    // The folder is private already; the socket is too.
    ::chmod(path.constData(), 0600);
    // Set only after listening has succeeded, so the failure returns above leave no half-open
    // state.
    m_server = server;
    m_name = name;
    connect(server, &QLocalServer::newConnection, this, &LocalChannel::acceptConnections);
    return true;
}

void LocalChannel::close()
{
    if (!m_server)
        return;
    // Closing the server removes its socket file. close() may run inside a
    // connection's own signal (a handler that closes the channel), so the server and
    // its connections are deleted once control is back in the event loop.
    for (QLocalSocket* socket : m_server->findChildren<QLocalSocket*>()) {
        // Cuts the readyRead link first, so abort() leads to no further delivery. The socket's own
        // link from disconnected to deleteLater remains.
        socket->disconnect(this);
        socket->abort();
    }
    m_server->disconnect(this);
    m_server->close();
    m_server->deleteLater();
    // Cleared at once although the deletion is deferred: this is what stops acceptConnections()
    // and readFrom() when a handler closed the channel.
    m_server = nullptr;
    m_name.clear();
}

bool LocalChannel::isListening() const
{
    return m_server && m_server->isListening();
}

void LocalChannel::acceptConnections()
{
    // m_server is read anew each turn because readFrom() below may run a handler that closes the
    // channel.
    while (QLocalSocket* socket = m_server ? m_server->nextPendingConnection() : nullptr) {
        if (!samePeerUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
        // The socket is its own receiver here, so it is deleted on disconnecting even after
        // close() has cut its links to the channel.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Bytes may have arrived with the connection.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void LocalChannel::readFrom(QLocalSocket* socket)
{
    // An incomplete frame waits as a property of its socket, so connections never mix their bytes
    // and the remainder goes when the socket does.
    QByteArray buffer = socket->property(BufferProperty).toByteArray() + socket->readAll();
    QPointer<LocalChannel> self(this);
    QPointer<QLocalSocket> alive(socket);
    qsizetype used = 0;
    for (;;) {
        qsizetype length = 0;
        bool malformed = false;
        // Several frames may arrive together. With 70 bytes holding two 28-byte frames, `used`
        // goes 28, then 56; the third call wants more, and the last 14 bytes are stored below.
        const auto message = decode(QByteArrayView(buffer).sliced(used), &length, &malformed);
        if (malformed) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        if (!message)
            break;
        used += length;
        emit messageReceived(*message);
        // The receiver may close or delete the channel while handling a message.
        if (!self || !alive || !m_server)
            return;
    }
    socket->setProperty(BufferProperty, buffer.mid(used));
}

bool LocalChannel::send(const QString& name, const ChannelMessage& message, std::chrono::milliseconds timeout)
{
    const QByteArray frame = encode(message);
    const SocketAddress address(socketPath(name));
    const QByteArray& path = address.path();
    if (frame.isEmpty() || path.isEmpty())
        return false;
    const int ms = static_cast<int>(timeout.count());
    QLocalSocket socket;
    socket.connectToServer(QFile::decodeName(path), QIODevice::WriteOnly);
    if (!socket.waitForConnected(ms))
        return false;
    if (socket.write(frame) != frame.size())
        return false;
    // write() may only queue the bytes; waiting here pushes them out without an event loop.
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(ms))
            return false;
    }
    socket.disconnectFromServer();
    // True means the frame was handed to the socket, not that the receiver has handled it.
    return true;
}

bool LocalChannel::hasReceiver(const QString& name)
{
    const SocketAddress address(socketPath(name));
    // The receiver sees this probe as a connection that closes without bytes, so no message is
    // delivered for it.
    return !address.path().isEmpty() && probe(address) == Probe::Alive;
}

} // namespace platform
