#include "platform/SocketAddress.h"

#include "platform/Diagnostics.h"

#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace platform {
namespace {

// Whether `path` is taken as it is. A socket address holds 107 bytes and the end
// of the text; Qt's local sockets, which the channels listen and connect with,
// refuse a path of 107 bytes as well.
bool fits(const QByteArray& path)
{
    return path.size() + 1 < static_cast<qsizetype>(sizeof(sockaddr_un::sun_path));
}

} // namespace

SocketAddress::SocketAddress(const QString& path)
{
    if (path.isEmpty())
        return;
    const QByteArray native = QFile::encodeName(path);
    if (fits(native)) {
        m_path = native;
        return;
    }
    const QByteArray folderPath = QFile::encodeName(QFileInfo(path).path());
    m_folder = FileDescriptor(::open(folderPath.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    int error = errno;
    if (m_folder.valid()) {
        const QByteArray folder = "/proc/self/fd/" + QByteArray::number(m_folder.get());
        const QByteArray reached = folder + '/' + QFile::encodeName(QFileInfo(path).fileName());
        struct stat info {};
        if (!fits(reached)) {
            error = ENAMETOOLONG;
        } else if (::stat(folder.constData(), &info) == 0) {
            m_path = reached;
            return;
        } else {
            error = errno;
        }
    }
    // Once per process: a sender may ask again and again.
    static std::atomic<bool> told{false};
    if (!told.exchange(true))
        Diagnostics::error(QStringLiteral("SocketAddress: the socket %1 cannot be reached: its path is longer than a "
                                          "socket address holds, and its folder cannot be reached through /proc (%2)")
                               .arg(path, QString::fromLocal8Bit(std::strerror(error))));
}

bool SocketAddress::fill(sockaddr_un& address) const
{
    if (m_path.isEmpty() || !fits(m_path))
        return false;
    address = sockaddr_un{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, m_path.constData(), static_cast<std::size_t>(m_path.size()));
    return true;
}

} // namespace platform
