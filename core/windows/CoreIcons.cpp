/*
 * Turns an icon number into a QIcon through a fixed table that pairs each number with a desktop
 * theme name and a standard pixmap of the style.
 */
#include "core/windows/CoreIcons.h"

#include <QApplication>
#include <QStyle>

namespace CoreIcons {

QIcon Icon(int id)
{
    struct Choice {
        int id;
        const char* theme;
        QStyle::StandardPixmap fallback;
    };
    static constexpr Choice kChoices[] = {
        {ICON_INFORMATION, "dialog-information", QStyle::SP_MessageBoxInformation},
        {ICON_OFFLINE, "network-offline", QStyle::SP_MessageBoxWarning},
        {ICON_BACKUP_WINDOW, "document-save", QStyle::SP_DialogSaveButton},
        {ICON_ARCHIVE, "package-x-generic", QStyle::SP_FileIcon},
        {ICON_COMPUTER, "computer", QStyle::SP_ComputerIcon},
        {ICON_SEARCH_WINDOW, "system-search", QStyle::SP_FileDialogContentsView},
        {ICON_SCHEDULE, "appointment-new", QStyle::SP_FileDialogDetailedView},
    };
    for (const Choice& choice : kChoices) {
        if (choice.id != id)
            continue;
        QIcon icon = QIcon::fromTheme(QString::fromLatin1(choice.theme));
        // A theme may lack the name, and then the style's pixmap steps in. The style needs a
        // running application, so without one the null icon is returned.
        if (icon.isNull() && qApp)
            icon = QApplication::style()->standardIcon(choice.fallback);
        return icon;
    }
    // An unknown number gives a null icon, which callers can test with isNull().
    return {};
}

} // namespace CoreIcons
