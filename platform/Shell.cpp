/*
 * Hands paths and URLs to the desktop through Qt, and derives type names and icons from the MIME
 * database. Those lookups match the file name's extension and never read the file, so they also
 * work for items that are not on this machine.
 */
#include "platform/Shell.h"

#include <QDesktopServices>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QUrl>

namespace platform {

bool Shell::open(const QString& pathOrUrl)
{
    if (pathOrUrl.isEmpty())
        return false;
    QUrl url;
    // A leading slash marks a local path, so characters such as '#' or '?' in a file name are not
    // parsed as URL parts.
    if (pathOrUrl.startsWith(QLatin1Char('/'))) {
        url = QUrl::fromLocalFile(pathOrUrl);
    } else {
        url = QUrl(pathOrUrl, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        // A relative path such as "docs/a.txt" has an empty scheme and is refused here.
        if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")
                               && scheme != QLatin1String("file")))
            return false;
        if (scheme != QLatin1String("file") && url.host().isEmpty())
            return false;
    }
    return QDesktopServices::openUrl(url);
}

QString Shell::typeName(const QString& fileName, bool isFolder)
{
    QMimeDatabase db;
    const QMimeType type = isFolder ? db.mimeTypeForName(QStringLiteral("inode/directory"))
                                    : db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    return type.comment();
}

QIcon Shell::icon(const QString& fileName, bool isFolder)
{
    QFileIconProvider fallback;
    if (isFolder)
        return QIcon::fromTheme(QStringLiteral("folder"), fallback.icon(QAbstractFileIconProvider::Folder));
    QMimeDatabase db;
    const QMimeType type = db.mimeTypeForFile(fileName, QMimeDatabase::MatchExtension);
    // The lookup goes from the type's own icon to its generic one and then to the provider's plain
    // file icon.
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull())
        icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull())
        icon = fallback.icon(QAbstractFileIconProvider::File);
    return icon;
}

QString Shell::mimeTypeName(const QString& fileName)
{
    return QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
}

} // namespace platform
