#pragma once

#include "platform/Export.h"
#include "platform/FileDescriptor.h"

#include <QByteArray>
#include <QObject>
#include <QString>

struct sockaddr_un;

namespace platform {

// The path by which this process binds or connects to the local socket file
// `path`. A path is taken as it is up to 106 bytes (a socket address holds 107,
// Qt's local sockets one less), which a deep folder passes: then the socket
// (still at `path`, where every process looks for it) is reached through a
// descriptor of its folder as /proc/self/fd/<n>/<file name>, valid while this
// object lives (in a child forked meanwhile too).
class VELMORA_CORE_EXPORT SocketAddress : public QObject {
public:
    explicit SocketAddress(const QString& path);
    // Empty when the socket cannot be reached.
    const QByteArray& path() const { return m_path; }
    // Fills `address` with path(); false when it is empty.
    bool fill(sockaddr_un& address) const;

private:
    FileDescriptor m_folder;
    QByteArray m_path;
};

} // namespace platform
