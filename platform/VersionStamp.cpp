#include "platform/VersionStamp.h"

#include <QFile>

#include <cerrno>

#include <sys/xattr.h>

namespace platform {

std::optional<QString> VersionStamp::read(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    char buffer[MaxSize];
    // A value longer than the buffer (ERANGE) was not written by us.
    const ssize_t length = ::getxattr(native.constData(), AttributeName, buffer, sizeof buffer);
    if (length <= 0)
        return std::nullopt;
    return QString::fromUtf8(buffer, length);
}

bool VersionStamp::write(const QString& path, const QString& value)
{
    if (value.isEmpty())
        return clear(path);
    const QByteArray bytes = value.toUtf8();
    if (bytes.size() > MaxSize)
        return false;
    const QByteArray native = QFile::encodeName(path);
    return ::setxattr(native.constData(), AttributeName, bytes.constData(), bytes.size(), 0) == 0;
}

bool VersionStamp::clear(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::removexattr(native.constData(), AttributeName) == 0)
        return true;
    return errno == ENODATA || errno == ENOTSUP;
}

bool VersionStamp::isSupported(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::getxattr(native.constData(), AttributeName, nullptr, 0) >= 0)
        return true;
    return errno == ENODATA || errno == ERANGE;
}

} // namespace platform
