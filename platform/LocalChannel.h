#pragma once

#include "platform/Export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QLocalServer;
class QLocalSocket;

namespace platform {

// A message that crosses processes: numbers and bytes only (a pointer or handle
// means nothing in another process).
struct VELMORA_CORE_EXPORT ChannelMessage {
    quint32 message = 0;
    quint64 wParam = 0;
    qint64 lParam = 0;
    QByteArray data;

    bool operator==(const ChannelMessage&) const = default;
};

// Messages to a named receiver in another process of the same user, over a local
// socket "<runtime folder>/<name>.sock" (0600, in the private runtime folder).
//
// Receiving: a LocalChannel object listens on its thread, which must run a Qt event
// loop; each message is delivered there through messageReceived() (a handler may
// close() the channel, but deletes it only with deleteLater()). Peers of another
// user are refused (SO_PEERCRED); a malformed or oversized frame ends its connection
// and nothing of it is delivered. A socket left by a killed receiver is removed
// before listening; a live receiver keeps its name (listen() fails).
//
// Sending: send() works from any thread, with or without an event loop: a blocking
// connect and write bounded by a short time-out.
//
// Frame (little-endian): "VMC1", message (u32), wParam (u64), lParam (i64), data
// length (u32), data.
class VELMORA_CORE_EXPORT LocalChannel : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype MaxData = 64 * 1024;
    static constexpr qsizetype HeaderSize = 28;
    static constexpr std::chrono::milliseconds DefaultSendTimeout{2000};

    explicit LocalChannel(QObject* parent = nullptr);
    ~LocalChannel() override;

    // Listens under `name`; false for an invalid name, an unusable runtime folder, or
    // a name a live receiver holds.
    bool listen(const QString& name);
    // Stops listening, drops open connections and removes the socket.
    void close();
    bool isListening() const;
    const QString& name() const { return m_name; }

    // Delivers `message` to the receiver `name`. False when there is no receiver, the
    // message is too large or the time-out passed.
    static bool send(const QString& name, const ChannelMessage& message,
                     std::chrono::milliseconds timeout = DefaultSendTimeout);
    // True while a receiver (in any process) listens under `name`.
    static bool hasReceiver(const QString& name);

    // One file name of at most 64 characters: letters, digits, '-', '_' and '.', not
    // starting with '.'.
    static bool isValidName(const QString& name);
    // "<runtime folder>/<name>.sock"; empty for an invalid name or unusable folder.
    static QString socketPath(const QString& name);

    // The frame of `message`; empty when its data is too large.
    static QByteArray encode(const ChannelMessage& message);
    // Reads one frame from the front of `buffer`: the message and the frame's length,
    // nullopt with `*malformed` false when more bytes are needed, or nullopt with
    // `*malformed` true when the bytes are no frame.
    static std::optional<ChannelMessage> decode(QByteArrayView buffer, qsizetype* frameLength, bool* malformed);

signals:
    void messageReceived(const platform::ChannelMessage& message);

private:
    void acceptConnections();
    void readFrom(QLocalSocket* socket);

    QString m_name;
    QLocalServer* m_server = nullptr;
};

} // namespace platform
