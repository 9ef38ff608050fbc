/*
 * Keeps a short text in an extended attribute of a file, reached by path or by open descriptor.
 * Both forms share the helpers, which hold the size limit and the reading of errors, and pass in
 * only the system call. Writing an empty value goes to clear(), so an empty stamp is never stored.
 */
#include "platform/VersionStamp.h"

#include <QFile>

#include <cerrno>

#include <sys/xattr.h>

namespace platform {

namespace {

// The stamp's reads and writes, on a path or on an open file alike.
template <class Get>
std::optional<QString> readWith(Get get)
{
    char buffer[VersionStamp::MaxSize];
    // A value longer than the buffer (ERANGE) was not written by us.
    const ssize_t length = get(buffer, sizeof buffer);
    // Covers a failed call (-1) and an empty value (0). The value has no terminating null, hence
    // the explicit length below.
    if (length <= 0)
        return std::nullopt;
    return QString::fromUtf8(buffer, length);
}

template <class Set>
bool writeWith(const QString& value, Set set)
{
    const QByteArray bytes = value.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 85 kana of 3 bytes make 255 and fit, 86 make
    // 258 and fail before `set` is called.
    return bytes.size() <= VersionStamp::MaxSize && set(bytes) == 0;
}

bool cleared(int removed)
{
    // errno still belongs to the removal here, so callers must put nothing between the two. A
    // missing attribute or an unsupporting file system counts as cleared.
    return removed == 0 || errno == ENODATA || errno == ENOTSUP;
}

} // namespace

std::optional<QString> VersionStamp::read(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    return readWith(
        [&](char* buffer, size_t size) { return ::getxattr(native.constData(), AttributeName, buffer, size); });
}

bool VersionStamp::write(const QString& path, const QString& value)
{
    if (value.isEmpty())
        return clear(path);
    const QByteArray native = QFile::encodeName(path);
    return writeWith(value, [&](const QByteArray& bytes) {
        return ::setxattr(native.constData(), AttributeName, bytes.constData(), size_t(bytes.size()), 0);
    });
}

bool VersionStamp::clear(const QString& path)
{
    return cleared(::removexattr(QFile::encodeName(path).constData(), AttributeName));
}

std::optional<QString> VersionStamp::read(int fd)
{
    return readWith([&](char* buffer, size_t size) { return ::fgetxattr(fd, AttributeName, buffer, size); });
}

bool VersionStamp::write(int fd, const QString& value)
{
    if (value.isEmpty())
        return clear(fd);
    return writeWith(value, [&](const QByteArray& bytes) {
        return ::fsetxattr(fd, AttributeName, bytes.constData(), size_t(bytes.size()), 0);
    });
}

bool VersionStamp::clear(int fd)
{
    return cleared(::fremovexattr(fd, AttributeName));
}

bool VersionStamp::isSupported(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Size 0 asks only for the value's length. Without a stamp, ENODATA still shows that
    // attributes are kept; a missing file gives false.
    if (::getxattr(native.constData(), AttributeName, nullptr, 0) >= 0)
        return true;
    return errno == ENODATA || errno == ERANGE;
}

} // namespace platform
