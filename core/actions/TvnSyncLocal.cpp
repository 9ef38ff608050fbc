#include "core/actions/TvnSyncLocal.h"

#include "core/transfer/PartialFile.h"
#include "platform/Clock.h"
#include "platform/FolderWalk.h"
#include "platform/TestHook.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTextBoundaryFinder>
#include <QTimeZone>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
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

// `base + ext` in `dir`, or `base (n) + ext` for the first n from 2 that is free:
// only a name nothing is at (ENOENT) is. Empty (errno set) when the system would
// not say.
QString firstFree(const QString& dir, const QString& base, const QString& ext)
{
    QString name = base + ext;
    for (int n = 2;; ++n) {
        const QString path = dir + QLatin1Char('/') + name;
        if (const Stat st = StatPath(path); !st.exists) {
            errno = st.error;
            return st.error == ENOENT ? path : QString();
        }
        name = base + QStringLiteral(" (%1)").arg(n) + ext;
    }
}

// The first `kept` UTF-16 units of `text`, at the last boundary between two whole
// characters (graphemes) for which `fits(kept)` holds; the first character at
// least.
QString cutToFit(const QString& text, const std::function<bool(qsizetype kept)>& fits)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.toEnd();
    qsizetype kept = text.size();
    while (!fits(kept)) {
        const qsizetype before = characters.toPreviousBoundary();
        if (before <= 0)
            break;
        kept = before;
    }
    return text.left(kept);
}

std::atomic<bool> g_oneStepOpen{true};

// The tests' refusal of sync opens (none in the product).
// Each answers the errno a test makes that call fail with; 0 to make it.
platform::TestHook<int(int dirFd, const char* name)> g_openRefusal;
platform::TestHook<int(int dirFd)> g_readRefusal;
platform::TestHook<int(int dirFd, const char* name, Write what)> g_writeRefusal;
platform::TestHook<int(int dirFd, const char* name)> g_statRefusal;

// The errno a test makes the open of `name` in `dirFd` fail with; 0 to open it.
int refusal(int dirFd, const char* name)
{
    return g_openRefusal.ask(dirFd, name);
}

// `path` without trailing '/' (but "/" itself).
QString withoutSlash(QString path)
{
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path;
}

// Why `name` of the open folder `dirFd` (at `level`) did not open with `error`.
void levelFailed(SyncFolder& out, int dirFd, const char* name, const QString& level, int error)
{
    const Stat st = StatAt(dirFd, name);
    out.blocker = level;
    out.error = error;
    out.result = !st.exists && error == ENOENT ? SyncFolder::Result::Missing
                 : st.exists && !st.isDirectory ? SyncFolder::Result::NotAFolder
                                                : SyncFolder::Result::Failed;
}

// What the folder walk opened, or where it stopped (`level`, the path of the level
// it stopped at), as the sync tells it.
SyncFolder fromWalk(platform::WalkedFolder walked, const QString& level)
{
    SyncFolder out;
    using Walked = platform::WalkedFolder::Result;
    switch (walked.result) {
    case Walked::Opened:
        out.fd = std::move(walked.fd);
        out.result = SyncFolder::Result::Opened;
        return out;
    case Walked::Missing:
        out.result = SyncFolder::Result::Missing;
        break;
    case Walked::Link:
    case Walked::NotAFolder:
        out.result = SyncFolder::Result::NotAFolder;
        break;
    case Walked::Failed:
    case Walked::Replaced:
        out.result = SyncFolder::Result::Failed;
        break;
    }
    out.blocker = level;
    out.error = walked.error;
    return out;
}

// The path of the level `stopped` of `levels` below `base` (`base` itself for -1).
QString levelPath(const QString& base, const QStringList& levels, qsizetype stopped)
{
    if (stopped < 0)
        return base;
    QString path = withoutSlash(base);
    for (qsizetype k = 0; k <= stopped && k < levels.size(); ++k)
        path += QLatin1Char('/') + levels.at(k);
    return path;
}

platform::FolderWalkMode walkMode(bool create)
{
    return {false, create ? std::optional<mode_t>(0777) : std::nullopt};
}

// `name` of the open folder `dirFd` (at `level`), made first where it is missing
// and `create`: opened by the folder walk, or refused as a test asks.
SyncFolder openLevel(int dirFd, const QByteArray& name, const QString& level, bool create)
{
    if (const int refused = refusal(dirFd, name.constData())) {
        SyncFolder out;
        levelFailed(out, dirFd, name.constData(), level, refused);
        return out;
    }
    return fromWalk(platform::OpenFolderAt(dirFd, name, walkMode(create)), level);
}

// The levels `rel` below the open root `rootFd` (at `base`), one at a time.
SyncFolder walkDown(Fd rootFd, const QString& base, const QString& rel, bool create)
{
    Fd at = std::move(rootFd);
    QString level = base;
    for (const QStringView segment : QStringView(rel).split(u'/', Qt::SkipEmptyParts)) {
        level += u'/';
        level += segment;
        SyncFolder next = openLevel(at.get(), native(segment.toString()), level, create);
        if (!next.opened())
            return next;
        at = std::move(next.fd);
    }
    SyncFolder out;
    out.fd = std::move(at);
    out.result = SyncFolder::Result::Opened;
    return out;
}

// The text of a moment in `zone` and back, through QDateTime: what LocalTimeText
// and ParseLocalTimeText answer.
QString textIn(const QTimeZone& zone, qint64 seconds)
{
    const QDateTime moment = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
    if (!moment.isValid())
        return QString();
    return moment.toTimeZone(zone).toString(kTimeFormat);
}

std::optional<qint64> parseIn(const QTimeZone& zone, const QString& text)
{
    int f[6] = {};
    const QByteArray latin = text.toLatin1();
    if (std::sscanf(latin.constData(), "%4d/%2d/%2d %2d:%2d:%2d", &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]) != 6)
        return std::nullopt;
    const QDate date(f[0], f[1], f[2]);
    const QTime time(f[3], f[4], f[5]);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime local(date, time, zone);
    if (!local.isValid())
        local = QDateTime(date, time, QTimeZone(zone.standardTimeOffset(QDateTime(date, time, QTimeZone::utc()))));
    if (!local.isValid())
        return std::nullopt;
    return local.toSecsSinceEpoch();
}

constexpr qint64 kDay = 86400;
// Wall times this close to a transition are converted by QDateTime.
constexpr qint64 kTransitionMargin = 2 * kDay;
constexpr qint64 kFar = qint64(1) << 50;
constexpr int kFirstFastYear = 1900;
constexpr int kLastFastYear = 9999;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
qint64 daysFromCivil(qint64 y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const qint64 yoe = y - era * 400;
    const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, qint64& y, int& m, int& d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const qint64 doe = z - era * 146097;
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

int daysInMonth(qint64 y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

QDateTime utcAt(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc());
}

} // namespace

Stat StatAt(int dirFd, const char* name)
{
    Stat s;
    if (*name && dirFd != AT_FDCWD && (s.error = g_statRefusal.ask(dirFd, name)) != 0)
        return s;
    struct statx sx {};
    const int flags = AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH);
    if (::statx(dirFd, name, flags, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
        s.error = errno;
        return s;
    }
    s.exists = true;
    s.isDirectory = S_ISDIR(sx.stx_mode);
    s.isRegular = S_ISREG(sx.stx_mode);
    s.size = s.isDirectory ? 0 : sx.stx_size;
    s.mtime = sx.stx_mtime.tv_sec;
    s.mtimeNsec = sx.stx_mtime.tv_nsec;
    s.id = platform::IdOfStatx(sx);
    return s;
}

Stat StatPath(const QString& path)
{
    return StatAt(AT_FDCWD, native(path).constData());
}

Stat StatOf(int fd)
{
    return StatAt(fd, "");
}

void SetOneStepOpen(bool use)
{
    g_oneStepOpen = use;
}

namespace {

// What a failed open of the root (or a level of its pin) `blocker` means.
void rootFailed(SyncFolder& out, const QString& blocker, int error)
{
    out.blocker = blocker;
    out.error = error;
    out.result = error == ENOENT                       ? SyncFolder::Result::RootMissing
                 : error == ELOOP || error == ENOTDIR ? SyncFolder::Result::RootNotAFolder
                                                      : SyncFolder::Result::Failed;
}

// The levels from `base` down, each opened in the one above without following a
// link (`base` itself may be one); `out` says where it stopped.
Fd openLevels(const QString& base, const QStringList& levels, SyncFolder& out)
{
    // (A test's refusal is asked of the root by its path.)
    if (g_openRefusal.isSet()) {
        const QString root = levelPath(base, levels, levels.size() - 1);
        if (const int refused = refusal(AT_FDCWD, native(root).constData())) {
            rootFailed(out, root, refused);
            return Fd();
        }
    }
    platform::WalkedFolder walked = platform::OpenFolderBelow(base, levels);
    if (!walked.opened())
        rootFailed(out, levelPath(base, levels, walked.level), walked.error);
    return std::move(walked.fd);
}

// The root `base` (no trailing '/'): through its pin where there is one, and only
// while it is the pinned folder.
Fd openRoot(const QString& base, const RootPin* pin, SyncFolder& out)
{
    if (!pin) {
        Fd fd(::openat(AT_FDCWD, native(base).constData(), platform::FolderOpenFlags()));
        if (!fd.valid())
            rootFailed(out, base, errno);
        return fd;
    }
    Fd fd = openLevels(pin->base, pin->levels, out);
    if (!fd.valid())
        return fd;
    if (const Stat st = StatOf(fd.get()); st.id.device != pin->device || st.id.inode != pin->inode) {
        out.blocker = base;
        out.result = SyncFolder::Result::RootMoved;
        return Fd();
    }
    return fd;
}

} // namespace

std::optional<RootPin> PinRoot(const QString& base, const QStringList& levels, SyncFolder* failed)
{
    SyncFolder out;
    const Fd fd = openLevels(base, levels, out);
    if (!fd.valid()) {
        if (failed)
            *failed = std::move(out);
        return std::nullopt;
    }
    const Stat st = StatOf(fd.get());
    return RootPin{base, levels, st.id.device, st.id.inode, {}};
}

SyncFolder OpenSyncFolder(const QString& root, const QString& folder, bool create, const RootPin* pin,
                          const QString& node)
{
    SyncFolder out;
    const QString base = withoutSlash(root);
    const QString path = withoutSlash(folder);
    if (path != base && !path.startsWith(base == QLatin1String("/") ? base : base + QLatin1Char('/')))
        return out;
    if (pin && pin->title != node) {
        out.blocker = base;
        out.result = SyncFolder::Result::OtherNode;
        return out;
    }
    Fd rootFd = openRoot(base, pin, out);
    if (!rootFd.valid())
        return out;
    const QString rel = path.mid(base.size());
    // (A test's refusal is asked level by level.)
    if (g_oneStepOpen && !g_openRefusal.isSet() && !rel.isEmpty()) {
        const QStringList levels = rel.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        platform::WalkedFolder walked = platform::OpenFolderBelow(rootFd.get(), levels, walkMode(create));
        const QString stopped = walked.opened() ? QString() : levelPath(base, levels, walked.level);
        return fromWalk(std::move(walked), stopped);
    }
    return walkDown(std::move(rootFd), base, rel, create);
}

SyncFolder OpenFolderAt(int dirFd, const QByteArray& name, const QString& path)
{
    return openLevel(dirFd, name, path, false);
}

Fd OpenFileAt(int dirFd, const char* name, int flags, mode_t mode)
{
    if (const int refused = refusal(dirFd, name)) {
        errno = refused;
        return Fd();
    }
    return Fd(::openat(dirFd, name, flags | O_NOFOLLOW | O_CLOEXEC, mode));
}

void SetOpenRefusalForTesting(OpenRefusal refuse)
{
    g_openRefusal.set(std::move(refuse));
}

void SetWriteRefusalForTesting(WriteRefusal refuse)
{
    g_writeRefusal.set(std::move(refuse));
}

namespace {

// A test refuses the write `what` of `name` in `dirFd` (errno set).
bool writeRefused(int dirFd, const char* name, Write what)
{
    if (const int refused = g_writeRefusal.ask(dirFd, name, what)) {
        errno = refused;
        return true;
    }
    return false;
}

} // namespace

bool RemoveAt(int dirFd, const char* name, int flags)
{
    return !writeRefused(dirFd, name, Write::Remove) && ::unlinkat(dirFd, name, flags) == 0;
}

bool RenameAt(int fromFd, const char* from, int toFd, const char* to)
{
    return !writeRefused(fromFd, from, Write::Rename) && ::renameat(fromFd, from, toFd, to) == 0;
}

namespace {

// `from` of the open folder `dirFd` renamed to `to` there (a path in that folder)
// only while that name is free, asked of the tests as RenameAt is; errno set
// (EEXIST where the name is taken) when false.
bool RenameNoReplaceAt(int dirFd, const QByteArray& from, const QString& to)
{
    if (writeRefused(dirFd, from.constData(), Write::Rename))
        return false;
    const QString folder = to.left(to.lastIndexOf(QLatin1Char('/')) + 1);
    errno = platform::RenameNoReplace({dirFd, from, folder + QFile::decodeName(from)},
                                      {dirFd, native(to.mid(folder.size())), to});
    return errno == 0;
}

} // namespace

void SetStatRefusalForTesting(StatRefusal refuse)
{
    g_statRefusal.set(std::move(refuse));
}

void SetReadRefusalForTesting(ReadRefusal refuse)
{
    g_readRefusal.set(std::move(refuse));
}

namespace {

// The test's refusal of the sync's reads, where one is set.
platform::ReadHook readHook()
{
    if (!g_readRefusal.isSet())
        return {};
    return [](int dirFd) { return g_readRefusal.ask(dirFd); };
}

} // namespace

int ReadFolder(DIR* dir, const std::function<int(const char* name)>& each)
{
    return platform::ReadFolder(dir, each, readHook());
}

int ReadWhole(int dirFd)
{
    DIR* dir = platform::OpenListing(dirFd);
    if (!dir)
        return errno;
    const int error = ReadFolder(dir, [dirFd](const char* name) {
        const Stat st = StatAt(dirFd, name);
        return st.unknown() ? st.error : 0;
    });
    ::closedir(dir);
    return error;
}

SyncFolder OpenSyncParent(const QString& root, const QString& path, QByteArray& name, const RootPin* pin,
                          const QString& node)
{
    const QString p = withoutSlash(path);
    if (!IsStrictlyBelow(p, root))
        return {};
    const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
    name = native(p.mid(slash + 1));
    return OpenSyncFolder(root, p.left(slash), false, pin, node);
}

QString DescriptorPath(int dirFd, const QByteArray& name)
{
    QString path = QStringLiteral("/proc/self/fd/%1").arg(dirFd);
    if (!name.isEmpty())
        path += QLatin1Char('/') + QFile::decodeName(name);
    return path;
}

void FolderEntries::Add(QStringView name, const Stat& st)
{
    m_entries.push_back({m_names.size(), size_t(name.size()), st});
    m_names.append(name.utf16(), size_t(name.size()));
}

void FolderListings::Put(const QString& folder, Listing listing)
{
    std::lock_guard lock(m_mutex);
    m_listings.insert(folder, std::move(listing));
}

std::optional<FolderListings::Listing> FolderListings::Take(const QString& folder, const Stat& now)
{
    std::optional<Listing> listing;
    {
        std::lock_guard lock(m_mutex);
        const auto it = m_listings.find(folder);
        if (it == m_listings.end())
            return std::nullopt;
        listing = std::move(*it);
        m_listings.erase(it);
    }
    if (!now.isDirectory || now.id.device != listing->device || now.id.inode != listing->inode
        || now.mtime != listing->mtime || now.mtimeNsec != listing->mtimeNsec) // (the very folder, unchanged)
        return std::nullopt;
    return listing;
}

void FolderListings::Clear()
{
    std::lock_guard lock(m_mutex);
    m_listings.clear();
}

namespace {

// The access time kept, the last-write time set to whole `seconds`.
struct WriteTime {
    explicit WriteTime(qint64 seconds)
    {
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = static_cast<time_t>(seconds);
        times[1].tv_nsec = 0;
    }
    struct timespec times[2];
};

} // namespace

bool SetModifyTime(const QString& path, qint64 seconds)
{
    return SetModifyTimeAt(AT_FDCWD, native(path).constData(), seconds);
}

bool SetModifyTimeAt(int dirFd, const char* name, qint64 seconds)
{
    const WriteTime time(seconds);
    return !writeRefused(dirFd, name, Write::SetTime) && ::utimensat(dirFd, name, time.times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool SetModifyTimeOf(int fd, qint64 seconds)
{
    const WriteTime time(seconds);
    return !writeRefused(fd, "", Write::SetTime) && ::futimens(fd, time.times) == 0;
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
    return parseIn(platform::LocalZone::zone(), text);
}

LocalTimes::LocalTimes() : LocalTimes(platform::LocalZone::zone()) {}

LocalTimes::LocalTimes(const QTimeZone& zone) : m_zone(zone)
{
    m_fixed = m_zone.isValid() && !m_zone.hasTransitions() && !m_zone.hasDaylightTime();
}

const LocalTimes::Span* LocalTimes::SpanAt(qint64 utc)
{
    for (const Span& span : m_spans)
        if (utc >= span.from && utc < span.to)
            return &span;
    if (!m_zone.isValid() || utc <= -kFar || utc >= kFar)
        return nullptr;
    const QDateTime at = utcAt(utc);
    Span span{-kFar, kFar, m_zone.offsetFromUtc(at)};
    if (!m_fixed) {
        const QTimeZone::OffsetData before = m_zone.previousTransition(at.addSecs(1));
        const QTimeZone::OffsetData after = m_zone.nextTransition(at);
        // No transition on a side: the offset holds that way for good (checked a
        // season away, where a daylight-saving rule the zone lacks would show).
        span.from = before.atUtc.isValid() ? before.atUtc.toSecsSinceEpoch() : -kFar;
        span.to = after.atUtc.isValid() ? after.atUtc.toSecsSinceEpoch() : kFar;
        const qint64 checks[] = {span.from > -kFar ? span.from : utc - 200 * kDay,
                                 span.to < kFar ? span.to - 1 : utc + 200 * kDay};
        if (span.from > utc || span.to <= utc)
            return nullptr;
        for (const qint64 check : checks)
            if (m_zone.offsetFromUtc(utcAt(check)) != span.offset)
                return nullptr;
    }
    if (m_spans.size() >= 64)
        m_spans.clear();
    m_spans.push_back(span);
    return &m_spans.back();
}

QString LocalTimes::Text(qint64 seconds)
{
    const Span* span = SpanAt(seconds);
    if (!span)
        return textIn(m_zone, seconds);
    const qint64 local = seconds + span->offset;
    const qint64 days = local >= 0 ? local / kDay : (local - kDay + 1) / kDay;
    const qint64 inDay = local - days * kDay;
    qint64 y = 0;
    int m = 0;
    int d = 0;
    civilFromDays(days, y, m, d);
    if (y < kFirstFastYear || y > kLastFastYear)
        return textIn(m_zone, seconds);
    const int hms[3] = {int(inDay / 3600), int(inDay / 60 % 60), int(inDay % 60)};
    char16_t out[19];
    auto put = [&out](int at, qint64 value, int digits) {
        for (int i = digits - 1; i >= 0; --i, value /= 10)
            out[at + i] = char16_t(u'0' + value % 10);
    };
    put(0, y, 4);
    out[4] = u'/';
    put(5, m, 2);
    out[7] = u'/';
    put(8, d, 2);
    out[10] = u' ';
    put(11, hms[0], 2);
    out[13] = u':';
    put(14, hms[1], 2);
    out[16] = u':';
    put(17, hms[2], 2);
    return QString(reinterpret_cast<const QChar*>(out), 19);
}

std::optional<qint64> LocalTimes::Parse(QStringView text)
{
    // Exactly "dddd/dd/dd dd:dd:dd"; anything else as the slow reader takes it.
    static constexpr char kShape[] = "dddd/dd/dd dd:dd:dd";
    bool exact = text.size() == 19;
    for (qsizetype i = 0; exact && i < 19; ++i) {
        const char16_t c = text[i].unicode();
        exact = kShape[i] == 'd' ? (c >= u'0' && c <= u'9') : c == char16_t(kShape[i]);
    }
    auto number = [&text](int at, int digits) {
        int value = 0;
        for (int i = 0; i < digits; ++i)
            value = value * 10 + (text[at + i].unicode() - u'0');
        return value;
    };
    if (exact) {
        const int y = number(0, 4);
        const int mo = number(5, 2);
        const int d = number(8, 2);
        const int h = number(11, 2);
        const int mi = number(14, 2);
        const int s = number(17, 2);
        if (y >= kFirstFastYear && y <= kLastFastYear && mo >= 1 && mo <= 12 && d >= 1 && d <= daysInMonth(y, mo)
            && h < 24 && mi < 60 && s < 60) {
            const qint64 wall = daysFromCivil(y, mo, d) * kDay + h * 3600 + mi * 60 + s;
            // One moment shows this wall time when the offset holds for two days
            // around it: no transition skips or repeats it.
            auto clear = [wall](const Span& span) {
                const qint64 utc = wall - span.offset;
                return utc - kTransitionMargin >= span.from && utc + kTransitionMargin < span.to;
            };
            for (const Span& span : m_spans)
                if (clear(span))
                    return wall - span.offset;
            if (m_zone.isValid()) {
                if (const Span* span = SpanAt(wall - m_zone.offsetFromUtc(utcAt(wall))); span && clear(*span))
                    return wall - span->offset;
            }
        }
    }
    return parseIn(m_zone, text.toString());
}

bool IsIgnoredName(QStringView name)
{
    return name.endsWith(PartialFile::Suffix);
}

bool IsValidUtf8(const char* name)
{
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    while (*p) {
        if (*p < 0x80) {
            ++p;
            continue;
        }
        int more;
        unsigned cp;
        if ((*p & 0xE0) == 0xC0) {
            more = 1;
            cp = *p & 0x1F;
        } else if ((*p & 0xF0) == 0xE0) {
            more = 2;
            cp = *p & 0x0F;
        } else if ((*p & 0xF8) == 0xF0) {
            more = 3;
            cp = *p & 0x07;
        } else {
            return false;
        }
        ++p;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr unsigned kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[more] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
    }
    return true;
}

QString StagedPathFor(const QString& localPath)
{
    return PartialFile::PathFor(localPath + QStringLiteral(".velmora-sync"));
}

bool RemoveUnlockedPartial(int dirFd, const QByteArray& name)
{
    const int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return RemoveAt(dirFd, name.constData(), 0) || errno == ENOENT; // a link or the like
    bool gone = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        gone = RemoveAt(dirFd, name.constData(), 0);
        ::flock(fd, LOCK_UN);
    }
    ::close(fd);
    return gone;
}

bool SameContent(int dirFd, const QByteArray& a, const QByteArray& b)
{
    const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
    QFile fa;
    QFile fb;
    if (!fa.open(::openat(dirFd, a.constData(), flags), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
        || !fb.open(::openat(dirFd, b.constData(), flags), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)
        || fa.size() != fb.size())
        return false;
    while (!fa.atEnd()) {
        const QByteArray x = fa.read(64 * 1024);
        if (x.isEmpty() || x != fb.read(x.size()))
            return false;
    }
    return true;
}

bool IsSafeName(QStringView name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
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

QString ConflictCopyName(const QString& name, const QString& computer, const QDateTime& when, int n, int maxUnits)
{
    const QString stamp = platform::LocalZone::toLocal(when).toString(QStringLiteral("yyyy-MM-dd HHmmss"));
    QString tail = QStringLiteral(" (%1 %2)").arg(computer.isEmpty() ? QStringLiteral("UNKNOWN PC") : computer, stamp);
    if (n >= 2)
        tail += QStringLiteral(" (%1)").arg(n);
    const NameParts parts = splitName(name);
    // The online side's bound where it can be met, else the local one alone; the
    // extension kept where it leaves room for the stem's first character.
    for (const int units : {maxUnits, -1}) {
        auto fits = [units](const QString& copy) {
            return copy.toUtf8().size() <= NAME_MAX && (units < 0 || copy.size() <= units);
        };
        for (const auto& [stem, ext] : {std::pair(parts.stem, parts.ext), std::pair(name, QString())}) {
            const QString copy =
                cutToFit(stem, [&](qsizetype kept) { return fits(stem.left(kept) + tail + ext); }) + tail + ext;
            if (fits(copy))
                return copy;
        }
    }
    return parts.stem + tail + parts.ext; // too long whatever is cut: the rename says so
}

QString MoveToConflictCopy(int dirFd, const QByteArray& from, const QString& path, const QString& computer,
                           int maxUnits)
{
    const QDateTime when = platform::Clock::instance().now();
    const QString folder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = path.mid(folder.size());
    for (int n = 1;; ++n) {
        const QString copy = folder + ConflictCopyName(name, computer, when, n, maxUnits);
        if (RenameNoReplaceAt(dirFd, from, copy))
            return copy;
        if (errno != EEXIST)
            return QString();
    }
}

QString MakeUniqueName(const QString& path)
{
    QString p = path;
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    const NameParts parts = splitName(p);
    return firstFree(parts.dir, parts.stem, parts.ext);
}

bool RemoveTreeExcept(int parentFd, const QByteArray& name, const QString& folder, const KeepTest& keep,
                      QStringList& kept, const RemoveFailure& failed)
{
    using Act = platform::TreeEntry::Act;
    platform::TreeRemoval how;
    // Folders one of whose entries the system said nothing of (a folder listed but
    // not searched): what they hold is not known, so each is one item left as it is.
    QSet<QString> unknown;
    how.entry = [&keep, &kept, &unknown](int dirFd, const char* entryName, const QString& path) -> platform::TreeEntry {
        const QString within = path.left(path.lastIndexOf(QLatin1Char('/')));
        if (unknown.contains(within))
            return {Act::Leave, 0};
        const Stat st = StatAt(dirFd, entryName);
        if (st.gone())
            return {Act::Leave, 0}; // gone meanwhile
        if (!st.exists) {
            // Nothing known of it, so nothing of its folder is removed (kept where
            // `keep` says so).
            unknown.insert(within);
            if (keep && keep(within + QLatin1Char('/'), st)) {
                kept << within + QLatin1Char('/');
                return {Act::Leave, 0};
            }
            return {Act::Refuse, st.error};
        }
        if (st.isDirectory) {
            if (keep && keep(path + QLatin1Char('/'), st)) {
                kept << path + QLatin1Char('/');
                return {Act::Leave, 0};
            }
            return {Act::Descend, 0};
        }
        if (keep && keep(path, st)) {
            kept << path;
            return {Act::Leave, 0};
        }
        return {Act::Remove, 0};
    };
    how.remove = RemoveAt;
    how.read = readHook();
    how.failed = failed;
    return platform::RemoveTree(parentFd, name, folder, how);
}

} // namespace SyncLocal
