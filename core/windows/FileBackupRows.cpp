/*
 * Works out what the backup window shows and does with its rows: their sort order, the newest
 * marks, the automatic archives to drop, and the names a restore offers. The functions keep no
 * state between calls; some look at the local file system, the rest work on their arguments alone.
 * Sorting goes through CompareRows(), which asks keysOf() for a list of small comparators and
 * stops at the first that tells the rows apart. The SaveAs names share firstFree(), which numbers
 * a name until it is unused.
 */
#include "core/windows/FileBackupRows.h"

#include "core/actions/TvnBackupArchive.h"

#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace FileBackupRows {
namespace {

using Key = std::function<int(const Row&, const Row&)>;

// Reduces a compare result to -1, 0 or 1, so that multiplying it by a direction of -1 cannot
// overflow.
int sign(int value)
{
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

// Upper-cases both sides, so "Docs" and "docs" tie and the next key decides.
Key byName(int direction)
{
    return [direction](const Row& a, const Row& b) {
        return direction * sign(QString::compare(a.name.toUpper(), b.name.toUpper()));
    };
}
Key byLocation(int direction)
{
    return [direction](const Row& a, const Row& b) {
        return direction * sign(QString::compare(a.location.toUpper(), b.location.toUpper()));
    };
}
// Unlike name and location, the status is compared case-sensitively.
Key byStatus(int direction)
{
    return [direction](const Row& a, const Row& b) { return direction * sign(QString::compare(a.status, b.status)); };
}
// The date texts sort chronologically; 1 oldest first, -1 newest first.
Key byDate(int direction)
{
    return [direction](const Row& a, const Row& b) { return direction * sign(QString::compare(a.date, b.date)); };
}
// 1: unmarked first, -1: marked first.
Key byMark(int direction)
{
    return [direction](const Row& a, const Row& b) { return direction * (int(a.newest) - int(b.newest)); };
}
// 1: manual first, -1: automatic first.
Key byKind(int direction)
{
    return [direction](const Row& a, const Row& b) { return direction * (int(a.automatic) - int(b.automatic)); };
}
// Sizes are unsigned 64-bit, so they are compared rather than subtracted: a difference could wrap
// or not fit an int.
Key bySize(int direction)
{
    return [direction](const Row& a, const Row& b) {
        return direction * (a.size < b.size ? -1 : a.size > b.size ? 1 : 0);
    };
}

// The keys of each column and order, most significant first.
std::vector<Key> keysOf(int column, bool ascending, bool firstSort)
{
    constexpr int up = 1;
    constexpr int down = -1;
    switch (column) {
    case 0:
        // A descending sort has no further keys here, so rows with equal names compare as 0 and
        // their order is left to the caller's sort.
        if (!ascending)
            return {byName(down)};
        return {byName(up), byLocation(down), byMark(down), byStatus(up), byDate(down)};
    case 1:
        if (!ascending)
            return {byKind(down)};
        return {byKind(up), byName(up), byLocation(up), byMark(down), byStatus(down), byDate(down)};
    case 2:
        // The mark column has its own tie-breakers for the first sort; for instance, descending
        // then puts the newest date first among otherwise equal rows, while later descending sorts
        // put the oldest first.
        if (firstSort) {
            if (ascending)
                return {byMark(up), byName(down), byLocation(down), byStatus(up), byDate(up)};
            return {byMark(down), byName(up), byLocation(up), byStatus(down), byDate(down)};
        }
        if (ascending)
            return {byMark(up), byName(up), byLocation(up), byStatus(down), byDate(down)};
        return {byMark(down), byName(up), byLocation(up), byStatus(up), byDate(up)};
    case 3:
        if (!ascending)
            return {byStatus(down), byDate(down)};
        return {byStatus(up), byDate(up), byName(up), byLocation(up), byMark(down)};
    case 4:
        if (!ascending)
            return {byLocation(down)};
        return {byLocation(up), byName(up), byMark(down), byStatus(down), byDate(down)};
    case 5:
        if (!ascending)
            return {bySize(down)};
        return {bySize(up), byName(up), byLocation(up), byMark(down), byStatus(down), byDate(down)};
    default:
        // An unknown column has no keys, which makes CompareRows() return 0 for every pair.
        return {};
    }
}

QString lastSegment(QString path)
{
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Without a '/' lastIndexOf() gives -1, so mid(0) returns the whole text.
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "<first>(n)<last>" for the first n from 1 that is free in `folder` (or the plain
// "<first><last>" when that is).
QString firstFree(const QString& folder, const QString& first, const QString& last)
{
    QString candidate = first + last;
    // Each pass tests the candidate of the pass before: the plain name first, then "(1)", "(2)"
    // and so on. The folder must end with '/', as it is joined to the name directly.
    for (int n = 1; QFileInfo::exists(folder + candidate); ++n)
        candidate = first + QStringLiteral("(%1)").arg(n) + last;
    return candidate;
}

} // namespace

bool IsNoteRow(int kind)
{
    return kind == Row::KIND_PLACEHOLDER || kind == Row::KIND_OFFLINE || kind == Row::KIND_NO_BACKUPS;
}

int CompareRows(const Row& a, const Row& b, int column, bool ascending, bool firstSort)
{
    for (const Key& key : keysOf(column, ascending, firstSort)) {
        if (const int order = key(a, b); order != 0)
            return order;
    }
    return 0;
}

std::vector<size_t> NewestArchives(const std::vector<Row>& rows)
{
    std::map<QString, size_t> best;
    // Runs from the last row to the first and replaces only on a strictly greater date, so of rows
    // 2 and 5 with equal dates row 5 stays.
    for (size_t i = rows.size(); i-- > 0;) {
        const Row& row = rows[i];
        if (!row.archive || row.date.isEmpty() || row.date == QLatin1String("-"))
            continue;
        const QString key = row.location + row.name;
        const auto it = best.find(key);
        if (it == best.end())
            best.emplace(key, i);
        else if (row.date > rows[it->second].date)
            it->second = i;
    }
    std::vector<size_t> marked;
    for (const auto& [key, index] : best)
        marked.push_back(index);
    // The map yields the indexes in key order; sorting returns them in row order.
    std::sort(marked.begin(), marked.end());
    return marked;
}

QString ArchiveSourceKey(const QString& archiveName)
{
    QString source;
    QDateTime time;
    QString tag;
    if (archiveName.isEmpty() || !TvnBackupArchive::DecomposeArchiveFileName(archiveName, source, time, tag) ||
        tag != QString::fromUtf16(TvnBackupArchive::DataTag))
        return {};
    // The size test keeps a source of "/" from becoming empty, which would read as a foreign file.
    if (source.size() > 1 && source.endsWith(QLatin1Char('/')))
        source.chop(1);
    return source;
}

std::vector<size_t> SelectOlderArchives(const std::vector<PruneCandidate>& candidates, int keep)
{
    // A keep of 0 or less counts as 1, so the newest time of each source survives.
    keep = std::max(keep, 1);
    // Collects the distinct times per source, newest first. With keep 2 and the times 10:00,
    // 10:00, 09:00 and 08:00 the set is 10:00, 09:00, 08:00, and only the 08:00 archive is chosen.
    std::map<QString, std::set<QString, std::greater<>>> times;
    for (const PruneCandidate& c : candidates)
        if (!c.key.isEmpty())
            times[c.key].insert(c.time);
    std::vector<size_t> doomed;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const PruneCandidate& c = candidates[i];
        if (c.key.isEmpty())
            continue;
        const auto& newest = times[c.key];
        // The cut stops at the end of the set when a source has fewer times than keep; nothing of
        // it is chosen then.
        const auto cut = std::next(newest.begin(), std::min<ptrdiff_t>(keep, ptrdiff_t(newest.size())));
        if (std::find(newest.begin(), cut, c.time) == cut)
            doomed.push_back(i);
    }
    return doomed;
}

QString ComputerOfArchive(const QString& path, bool automatic)
{
    if (automatic) {
        // "/PC1/AutoBackup/x" gives "PC1"; the first "/AutoBackup/" in the path counts.
        const qsizetype at = path.indexOf(QLatin1String("/AutoBackup/"));
        return at < 0 ? QString() : lastSegment(path.left(at));
    }
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // A file directly under the root, or a path without '/', has no computer folder.
    return slash <= 0 ? QString() : lastSegment(path.left(slash));
}

void SplitSource(const QString& sourcePath, QString& location, QString& name)
{
    // Works on a copy, so either output may be the same string as the input.
    QString path = sourcePath;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    // "/home/a/docs/" splits into "docs" and "/home/a/"; "/" gives an empty name and the location
    // "/".
    name = path.mid(slash + 1);
    location = slash < 0 ? QString() : path.left(slash + 1);
}

QString SaveAsTimeText(const QDateTime& time)
{
    // Minutes are dropped, so archives of the same hour get the same text and rely on the "(n)"
    // numbering to differ.
    return time.toString(QStringLiteral("yyyy-MM-dd.HH"));
}

QString SaveAsStartFolder(const QString& location)
{
    QString folder = location;
    while (folder.endsWith(QLatin1Char('/')))
        folder.chop(1);
    // Cuts one segment per pass until a folder exists. The clamp to 0 matters for a path without
    // '/': left(-1) would return the whole text and the loop would not end.
    while (!folder.isEmpty() && !QFileInfo(folder).isDir())
        folder = folder.left(std::max<qsizetype>(folder.lastIndexOf(QLatin1Char('/')), 0));
    // An empty folder, reached when no parent exists, becomes "/".
    return folder + QLatin1Char('/');
}

QString SaveAsFileName(const QString& folder, const QString& name, const QString& timeText)
{
    // "report.tar.gz" splits into "report.tar" and ".gz", so the time lands before ".gz".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    const QString extension = dot < 0 ? QString() : name.mid(dot);
    return firstFree(folder, base + QLatin1Char('_') + timeText, extension);
}

// A folder name is not split at a dot: "my.dir" becomes "my.dir_<time>".
QString SaveAsFolderName(const QString& folder, const QString& name, const QString& timeText)
{
    return firstFree(folder, name + QLatin1Char('_') + timeText, QString());
}

bool IsLinkSource(const QString& path)
{
    QString item = path;
    // With the '/' left on, the path would name the folder the link points to, and the link itself
    // would go unnoticed.
    while (item.size() > 1 && item.endsWith(QLatin1Char('/')))
        item.chop(1);
    return QFileInfo(item).isSymLink();
}

} // namespace FileBackupRows
