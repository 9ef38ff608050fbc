#include "core/actions/TvnSyncLocal.h"

#include "core/transfer/TvnFileTransferInterface.h"
#include "platform/Clock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SyncLocal {

namespace {

const QString kTimeFormat = QStringLiteral("yyyy/MM/dd HH:mm:ss");

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// Folder, stem and extension of a path (the extension after the last dot, unless
// the dot starts the name).
struct NameParts {
    QString dir, stem, ext;
};

NameParts splitName(const QString& path)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return {info.path(), dot > 0 ? name.left(dot) : name, dot > 0 ? name.mid(dot) : QString()};
}

// `base + ext` in `dir`, or `base (n) + ext` for the first n from 2 that is free.
QString firstFree(const QString& dir, const QString& base, const QString& ext)
{
    QString candidate = dir + QLatin1Char('/') + base + ext;
    for (int n = 2; StatPath(candidate).exists; ++n)
        candidate = dir + QLatin1Char('/') + base + QStringLiteral(" (%1)").arg(n) + ext;
    return candidate;
}

} // namespace

Stat StatPath(const QString& path)
{
    Stat s;
    struct statx sx {};
    const QByteArray p = native(path);
    if (::statx(AT_FDCWD, p.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0)
        return s;
    s.exists = true;
    s.isDirectory = S_ISDIR(sx.stx_mode);
    s.size = s.isDirectory ? 0 : sx.stx_size;
    s.mtime = sx.stx_mtime.tv_sec;
    if (sx.stx_mask & STATX_BTIME)
        s.birthTime = sx.stx_btime.tv_sec;
    return s;
}

bool SetModifyTime(const QString& path, qint64 seconds)
{
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(seconds);
    times[1].tv_nsec = 0;
    return ::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

QString LocalTimeText(qint64 seconds)
{
    return LocalTimeText(QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()));
}

QString LocalTimeText(const QDateTime& moment)
{
    if (!moment.isValid())
        return QString();
    return platform::LocalZone::toLocal(moment).toString(kTimeFormat);
}

std::optional<qint64> ParseLocalTimeText(const QString& text)
{
    int f[6] = {};
    const QByteArray latin = text.toLatin1();
    if (std::sscanf(latin.constData(), "%4d/%2d/%2d %2d:%2d:%2d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6)
        return std::nullopt;
    const QDate date(f[0], f[1], f[2]);
    const QTime time(f[3], f[4], f[5]);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    const QTimeZone zone = platform::LocalZone::zone();
    QDateTime local(date, time, zone);
    if (!local.isValid())
        local = QDateTime(date, time, QTimeZone(zone.standardTimeOffset(QDateTime(date, time, QTimeZone::utc()))));
    if (!local.isValid())
        return std::nullopt;
    return local.toSecsSinceEpoch();
}

bool IsIgnoredName(const QString& name)
{
    return name.endsWith(CTvnFileTransferInterface::kPartialSuffix);
}

bool IsSafeName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c.unicode() < 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

bool IsStrictlyBelow(const QString& path, const QString& folder)
{
    QString base = folder;
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    if (!p.startsWith(base) || p.size() <= base.size())
        return false;
    // No "." or ".." segment may climb back out.
    for (const QString& segment : p.mid(base.size()).split(QLatin1Char('/')))
        if (!IsSafeName(segment))
            return false;
    return true;
}

std::optional<QString> LocalPathFor(const QString& localRoot, const QString& remoteRoot, const QString& remotePath)
{
    if (remotePath == remoteRoot)
        return localRoot;
    if (!remotePath.startsWith(remoteRoot))
        return std::nullopt;
    QString rel = remotePath.mid(remoteRoot.size());
    const bool folder = rel.endsWith(QLatin1Char('/'));
    if (folder)
        rel.chop(1);
    const QStringList segments = rel.split(QLatin1Char('/'));
    for (const QString& segment : segments)
        if (!IsSafeName(segment))
            return std::nullopt;
    return localRoot + rel + (folder ? QStringLiteral("/") : QString());
}

QString ConflictCopyPath(const QString& path, const QString& computer, const QDateTime& when)
{
    const NameParts parts = splitName(path);
    const QString stamp = platform::LocalZone::toLocal(when).toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    const QString base = QStringLiteral("%1 (%2 %3)").arg(parts.stem, computer.isEmpty() ? QStringLiteral("UNKNOWN PC") : computer, stamp);
    return firstFree(parts.dir, base, parts.ext);
}

QString MoveToConflictCopy(const QString& path, const QString& computer)
{
    const QString target = ConflictCopyPath(path, computer, platform::Clock::instance().now());
    if (::rename(native(path).constData(), native(target).constData()) != 0)
        return QString();
    return target;
}

QString MakeUniqueName(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const NameParts parts = splitName(p);
    return firstFree(parts.dir, parts.stem, parts.ext);
}

bool RemoveTreeExcept(const QString& folder, const std::function<bool(const QString& file)>& keep, QStringList& kept)
{
    bool ok = true;
    QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        if (entry.isDir() && !entry.isSymLink()) {
            ok = RemoveTreeExcept(path, keep, kept) && ok;
        } else if (!entry.isSymLink() && entry.isFile() && keep && keep(path)) {
            kept << path;
        } else if (::unlink(native(path).constData()) != 0) {
            ok = false;
        }
    }
    if (QDir(folder).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
        ok = (::rmdir(native(folder).constData()) == 0) && ok;
    return ok;
}

} // namespace SyncLocal
