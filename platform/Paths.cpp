#include "platform/Paths.h"

#include "platform/FolderWalk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

QString envDir(const char* variable, const QString& fallbackBelowHome)
{
    const QByteArray value = qgetenv(variable);
    // The XDG rules ignore relative values.
    if (!value.isEmpty() && value.startsWith('/'))
        return QString::fromLocal8Bit(value);
    return Paths::homeDir() + fallbackBelowHome;
}

QString productPath(const char* variable, const QString& fallbackBelowHome, const QString& below = {})
{
    return envDir(variable, fallbackBelowHome) + QLatin1Char('/') + QLatin1String(Paths::ProductName) + below;
}

QString usable(const QString& dir)
{
    return Paths::ensurePrivateDir(dir) ? dir : QString();
}

// The missing levels of the absolute `path` made (0700 whatever the umask), each
// in the one above it as held, and the deepest held (O_PATH); levels already
// there are taken as the user laid them out (a home reached through a link).
// Invalid (errno set) when a level cannot be made or is no folder.
FileDescriptor holdPath(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(clean)) {
        errno = EINVAL;
        return {};
    }
    FileDescriptor folder(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    for (const QString& part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (!folder.valid())
            return {};
        const QByteArray name = QFile::encodeName(part);
        FileDescriptor next(::openat(folder.get(), name.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!next.valid() && errno == ENOENT) {
            const bool made = ::mkdirat(folder.get(), name.constData(), 0700) == 0;
            if (!made && errno != EEXIST)
                return {};
            next = FileDescriptor(
                ::openat(folder.get(), name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            // The umask takes away; nothing gives back what it took from the owner.
            if (made && next.valid() && !SetModeOf(next.get(), 0700))
                return {};
        }
        folder = std::move(next);
    }
    return folder;
}

// The folder `name` of the held folder `parent`, made when missing and held as it
// is checked: this user's, closed to others (a folder of one's own open to them,
// as an earlier release left it under umask 000, is made private through the
// descriptor checked), and writable. Invalid otherwise (errno set).
FileDescriptor holdPrivateAt(int parent, const QByteArray& name)
{
    const bool made = ::mkdirat(parent, name.constData(), 0700) == 0;
    if (!made && errno != EEXIST)
        return {};
    FileDescriptor folder(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!folder.valid() || ::fstat(folder.get(), &info) != 0)
        return {};
    if (info.st_uid != ::geteuid()) {
        errno = EPERM; // another user's
        return {};
    }
    if ((made || (info.st_mode & 0077) != 0) && ::fchmod(folder.get(), 0700) != 0)
        return {};
    // A folder of one's own that cannot be written (read-only) is no use either.
    if (::faccessat(folder.get(), ".", W_OK | X_OK, 0) != 0)
        return {};
    return folder;
}

// The folder `below` of the product's cache folder, both held private.
FileDescriptor holdInCache(const char* below)
{
    const FileDescriptor product = Paths::holdPrivateDir(productPath("XDG_CACHE_HOME", QStringLiteral("/.cache")));
    return product.valid() ? holdPrivateAt(product.get(), below) : FileDescriptor();
}

QString dataPath()
{
    return productPath("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QString configPath()
{
    return productPath("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString tempPath()
{
    return productPath("XDG_CACHE_HOME", QStringLiteral("/.cache"), QStringLiteral("/tmp"));
}

QString privateRuntimePath()
{
    return productPath("XDG_CACHE_HOME", QStringLiteral("/.cache"), QStringLiteral("/run"));
}

// The product's folder in $XDG_RUNTIME_DIR, held, when that names an existing
// folder and the entry there is (or can be made) this user's private folder;
// invalid otherwise. The runtime folder itself is the session's: it is never
// created.
FileDescriptor holdGivenRuntimeDir(QString& path)
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !runtime.startsWith('/'))
        return {};
    struct stat info {};
    if (::stat(runtime.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    path = QString::fromLocal8Bit(runtime) + QLatin1Char('/') + QLatin1String(Paths::ProductName);
    return Paths::holdPrivateDir(path);
}

} // namespace

QString Paths::homeDir()
{
    const QByteArray home = qgetenv("HOME");
    return home.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(home);
}

QString Paths::dataDir()
{
    return usable(dataPath());
}

QString Paths::configDir()
{
    return usable(configPath());
}

QString Paths::tempDir()
{
    return holdTempDir().valid() ? tempPath() : QString();
}

FileDescriptor Paths::holdTempDir()
{
    return holdInCache("tmp");
}

QString Paths::runtimeDir()
{
    QString path;
    return holdRuntimeDir(&path).valid() ? path : QString();
}

FileDescriptor Paths::holdRuntimeDir(QString* path)
{
    QString given;
    if (FileDescriptor held = holdGivenRuntimeDir(given); held.valid()) {
        if (path)
            *path = given;
        return held;
    }
    FileDescriptor held = holdInCache("run");
    if (path)
        *path = held.valid() ? privateRuntimePath() : QString();
    return held;
}

QString Paths::unusableFolder()
{
    for (const QString& dir : {dataPath(), configPath()}) {
        if (!ensurePrivateDir(dir))
            return dir;
    }
    if (tempDir().isEmpty())
        return tempPath();
    if (runtimeDir().isEmpty())
        return privateRuntimePath();
    return {};
}

bool Paths::ensurePrivateDir(const QString& path)
{
    return holdPrivateDir(path).valid();
}

FileDescriptor Paths::holdPrivateDir(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    if (path.isEmpty() || !QDir::isAbsolutePath(clean) || clean == QLatin1String("/"))
        return {};
    const FileDescriptor parent = holdPath(QFileInfo(clean).path());
    return parent.valid() ? holdPrivateAt(parent.get(), QFile::encodeName(QFileInfo(clean).fileName()))
                          : FileDescriptor();
}

bool Paths::makePath(const QString& path)
{
    return holdPath(path).valid();
}

} // namespace platform
