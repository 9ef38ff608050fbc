#include "platform/Paths.h"

#include "platform/HeldFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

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

// The folder `path` (absolute), its missing levels made 0700 whatever the umask,
// each in the one above it as held; levels already there are taken as the user
// laid them out (a home reached through a link). With `privateNames`, the folders
// below it, one in the other, each made when missing and held as it is checked:
// this user's, closed to others (a folder of one's own open to them, as an earlier
// release left it under umask 000, is made private through the descriptor
// checked), and writable (a folder of one's own that cannot be written is no use
// either). Invalid (errno set) otherwise.
HoldRequest requestFor(const QString& path, const QStringList& privateNames)
{
    HoldRequest request;
    request.base = QFile::encodeName(QDir::cleanPath(path)).toStdString();
    request.makeBase = 0700;
    for (const QString& name : privateNames)
        request.levels.push_back({QFile::encodeName(name).toStdString(), 0700, true});
    return request;
}

FileDescriptor holdAt(const QString& path, const QStringList& privateNames = {})
{
    HoldRequest request = requestFor(path, privateNames);
    request.judged = false;
    HeldFolder held = HoldFolder(request);
    errno = held.error;
    if (held.held() && !privateNames.isEmpty() && ::faccessat(held.fd.get(), ".", W_OK | X_OK, 0) != 0)
        return {};
    return std::move(held.fd);
}

QString cacheHome()
{
    return envDir("XDG_CACHE_HOME", QStringLiteral("/.cache"));
}

// The folder `below` of the product's cache folder, both held private.
FileDescriptor holdInCache(const char* below)
{
    return holdAt(cacheHome(), {QLatin1String(Paths::ProductName), QLatin1String(below)});
}


QString configPath()
{
    return productPath("XDG_CONFIG_HOME", QStringLiteral("/.config"));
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

QString Paths::tempPath()
{
    return productPath("XDG_CACHE_HOME", QStringLiteral("/.cache"), QStringLiteral("/tmp"));
}

QString Paths::dataPath()
{
    return productPath("XDG_DATA_HOME", QStringLiteral("/.local/share"));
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

HeldFolder Paths::holdTempFolder()
{
    HoldRequest request = requestFor(cacheHome(), {QLatin1String(ProductName), QStringLiteral("tmp")});
    request.stopWhereExposed = true;
    return HoldFolder(request);
}

HeldFolder Paths::holdPrivateFolder(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    if (path.isEmpty() || !QDir::isAbsolutePath(clean) || clean == QLatin1String("/")) {
        HeldFolder none;
        none.error = EINVAL;
        return none;
    }
    HoldRequest request = requestFor(QFileInfo(clean).path(), {QFileInfo(clean).fileName()});
    request.stopWhereExposed = true;
    return HoldFolder(request);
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
    return holdAt(QFileInfo(clean).path(), {QFileInfo(clean).fileName()});
}

bool Paths::makePath(const QString& path)
{
    return QDir::isAbsolutePath(path) && holdAt(path).valid();
}

} // namespace platform
