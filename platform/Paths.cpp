#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>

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

// The product's folder in $XDG_RUNTIME_DIR when that names an existing folder
// and the entry there is (or can be made) this user's private folder; empty
// otherwise. The runtime folder itself is the session's: it is never created.
QString givenRuntimeDir()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty() || !runtime.startsWith('/'))
        return {};
    struct stat info {};
    if (::stat(runtime.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return {};
    return usable(QString::fromLocal8Bit(runtime) + QLatin1Char('/') + QLatin1String(Paths::ProductName));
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
    return usable(tempPath());
}

QString Paths::runtimeDir()
{
    const QString given = givenRuntimeDir();
    return given.isEmpty() ? usable(privateRuntimePath()) : given;
}

QString Paths::unusableFolder()
{
    for (const QString& dir : {dataPath(), configPath(), tempPath()}) {
        if (!ensurePrivateDir(dir))
            return dir;
    }
    if (runtimeDir().isEmpty())
        return privateRuntimePath();
    return {};
}

bool Paths::ensurePrivateDir(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        if (!makePath(path) || ::lstat(native.constData(), &info) != 0)
            return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    // A folder of one's own that cannot be written (read-only) is no use either.
    return ::access(native.constData(), W_OK | X_OK) == 0;
}

bool Paths::makePath(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    if (!QDir::isAbsolutePath(clean))
        return false;
    // The missing levels, from the deepest one up; made from the top down.
    QList<QByteArray> missing;
    for (QString level = clean; level != QLatin1String("/"); level = QFileInfo(level).path()) {
        const QByteArray native = QFile::encodeName(level);
        struct stat info {};
        if (::stat(native.constData(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                return false;
            break;
        }
        if (errno != ENOENT)
            return false;
        missing.prepend(native);
    }
    for (const QByteArray& level : missing) {
        if (::mkdir(level.constData(), 0700) == 0) {
            // The umask takes away; nothing gives back what it took from the owner.
            if (::chmod(level.constData(), 0700) != 0)
                return false;
        } else if (errno != EEXIST) {
            return false;
        }
    }
    struct stat info {};
    return ::stat(QFile::encodeName(clean).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace platform
