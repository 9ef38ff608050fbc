/*
 * Keeps labelled links to local folders in the desktop's bookmarks file. Add, Exists and Remove
 * each read the whole file anew, so edits made by other programs between calls are seen and no
 * copy is held in memory. Lines stay raw bytes and are decoded only for comparison, which is why a
 * change leaves the other lines as they were. Add and Remove hand the full list to writeLines,
 * which replaces the file in one step.
 */
#include "app/explorer/SyncFolderLink.h"

#include "app/explorer/ExplorerText.h"
#include "core/foundation/FWLog.h"
#include "platform/Paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace SyncFolderLink {
namespace {

// The local folder a bookmark line leads to (empty for other URIs and blank lines).
QString folderOf(const QByteArray& line)
{
    const QByteArray uri = line.left(line.indexOf(' '));
    const QUrl url = QUrl::fromEncoded(uri, QUrl::StrictMode);
    return url.isLocalFile() ? QDir::cleanPath(url.toLocalFile()) : QString();
}

QString labelOf(const QByteArray& line)
{
    const qsizetype blank = line.indexOf(' ');
    return blank < 0 ? QString() : QString::fromUtf8(line.mid(blank + 1));
}

// The slash in the prefix test keeps siblings apart: "/home/u/Sync2" is not inside "/home/u/Sync",
// while "/home/u/Sync/x" is. An empty `below` matches nothing.
bool isInside(const QString& folder, const QString& below)
{
    const QString root = QDir::cleanPath(below);
    return !root.isEmpty() && (folder == root || folder.startsWith(root + QLatin1Char('/')));
}

QList<QByteArray> readLines()
{
    QFile file(BookmarksFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> lines = file.readAll().split('\n');
    // split() yields an empty last piece after a closing line break. Were it kept, writeLines
    // would add one more blank line at each rewrite.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the final line break
    return lines;
}

bool writeLines(const QList<QByteArray>& lines)
{
    const QString path = BookmarksFile();
    // QSaveFile does not create parent folders, and a desktop that never used GTK may lack this
    // one.
    if (!platform::Paths::makePath(QFileInfo(path).absolutePath()))
        return false;
    // Written beside the file and renamed over it: a reader never sees half a file.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (const QByteArray& line : lines)
        file.write(line + '\n');
    // QSaveFile remembers a failed write, so this one result covers the loop above too, and the
    // old file stays when it is false.
    if (file.commit())
        return true;
    CFWLog::Log(CFWLog::ERROR, QStringLiteral("SyncFolderLink: \"%1\" could not be written!").arg(path));
    return false;
}

} // namespace

QString BookmarksFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/gtk-3.0/bookmarks");
}

QString Label(const QString& title)
{
    return ExplorerText::Format(871, {title});
}

bool Add(const QString& folder, const QString& label)
{
    const QString target = QDir::cleanPath(folder);
    QList<QByteArray> lines = readLines();
    // Only the folder decides here, so a line with another label for it is replaced as well. The
    // target was cleaned above because folderOf returns clean paths: "/a/Sync/" must equal
    // "/a/Sync".
    lines.removeIf([&](const QByteArray& line) { return folderOf(line) == target; });
    lines.append(QUrl::fromLocalFile(target).toEncoded() + ' ' + label.toUtf8());
    return writeLines(lines);
}

bool Exists(const QString& below, const QString& label)
{
    for (const QByteArray& line : readLines()) {
        if (labelOf(line) == label && isInside(folderOf(line), below))
            return true;
    }
    return false;
}

bool Remove(const QString& below, const QString& label)
{
    QList<QByteArray> lines = readLines();
    const qsizetype before = lines.size();
    lines.removeIf([&](const QByteArray& line) { return labelOf(line) == label && isInside(folderOf(line), below); });
    // When no line matched, the result is true and the file is not touched.
    return lines.size() == before || writeLines(lines);
}

} // namespace SyncFolderLink
