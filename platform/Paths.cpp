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

QString productDir(const char* variable, const QString& fallbackBelowHome, const QString& below = {})
{
    const QString dir = envDir(variable, fallbackBelowHome) + QLatin1Char('/') + QLatin1String(Paths::ProductName) + below;
    return Paths::ensurePrivateDir(dir) ? dir : QString();
}

} // namespace

QString Paths::homeDir()
{
    const QByteArray home = qgetenv("HOME");
    return home.isEmpty() ? QDir::homePath() : QString::fromLocal8Bit(home);
}

QString Paths::dataDir()
{
    return productDir("XDG_DATA_HOME", QStringLiteral("/.local/share"));
}

QString Paths::configDir()
{
    return productDir("XDG_CONFIG_HOME", QStringLiteral("/.config"));
}

QString Paths::tempDir()
{
    return productDir("XDG_CACHE_HOME", QStringLiteral("/.cache"), QStringLiteral("/tmp"));
}

QString Paths::runtimeDir()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && runtime.startsWith('/')) {
        const QString dir = QString::fromLocal8Bit(runtime) + QLatin1Char('/') + QLatin1String(ProductName);
        return ensurePrivateDir(dir) ? dir : QString();
    }
    return productDir("XDG_CACHE_HOME", QStringLiteral("/.cache"), QStringLiteral("/run"));
}

bool Paths::ensurePrivateDir(const QString& path)
{
    if (path.isEmpty())
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) {
        // Parents are ordinary per-user folders; only the last level must be private.
        if (!QDir().mkpath(QFileInfo(path).absolutePath()))
            return false;
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(native.constData(), &info) != 0)
            return false;
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    if ((info.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return true;
}

} // namespace platform
