/*
 * Looks an icon up in the desktop's theme first and takes the application style's picture when the
 * theme has none, so a QApplication must exist before the first call.
 */
#include "app/dialogs/DialogLook.h"

#include <QApplication>
#include <QStyle>

namespace DialogLook {

QIcon ThemeIcon(const char* name, int fallbackStandardPixmap)
{
    const QIcon icon = QIcon::fromTheme(QString::fromLatin1(name));
    if (!icon.isNull())
        return icon;
    return QApplication::style()->standardIcon(static_cast<QStyle::StandardPixmap>(fallbackStandardPixmap));
}

QIcon ProductIcon()
{
    return ThemeIcon("folder-cloud", QStyle::SP_DriveNetIcon);
}

QIcon DiskIcon()
{
    return ThemeIcon("drive-harddisk", QStyle::SP_DriveHDIcon);
}

} // namespace DialogLook
