/*
 * Turns resource numbers and command ids into icons. Two constant tables map a number to a
 * freedesktop name; themed looks that name up and walks a chain of substitutes, and when none of
 * them is found, drawn paints a lettered tile instead. Program also lays an emblem over the result
 * through WithEmblem when the table row names one. No icon is cached here, so each call builds its
 * icon anew. UseDesktopTheme sets the application-wide Qt theme that these lookups read.
 */
#include "app/explorer/ExplorerIcons.h"

#include "app/application/AppMessages.h"
#include "app/explorer/ExplorerCommands.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace ExplorerIcons {

namespace {

struct ProgramLook {
    int resource;
    const char* name;     // freedesktop name
    const char* emblem;   // drawn over it (the add items), or null
    QRgb colour;          // our own drawing where the theme has neither
    // Decoded as UTF-8, unlike the names, because one row holds a character outside Latin-1. Tiles
    // below 24 pixels show just its first character.
    const char* mark;
};

// Node kinds (151, 195, 414 the add items; 196 shared folder, 415 access ticket;
// 191 ... 242 the device types 1 to 11), the special folders, the trash, the
// access-ticket overlay and the program itself.
const ProgramLook kLooks[] = {
    {151, "list-add-user", nullptr, 0x2e7d32, "+"},
    {195, "folder-remote", "list-add", 0x1565c0, "A"},
    {414, "folder-publicshare", "list-add", 0x6a1b9a, "T"},
    {196, "folder-remote", nullptr, 0xef6c00, "S"},
    {415, "folder-publicshare", nullptr, 0x6a1b9a, "T"},
    {191, "phone", nullptr, 0x00838f, "P"},
    {193, "pda", nullptr, 0x00838f, "PD"},
    {187, "smartphone", nullptr, 0x00838f, "M"},
    {188, "drive-multidisk", nullptr, 0x455a64, "N"},
    {192, "network-server", nullptr, 0x455a64, "V"},
    {189, "computer", nullptr, 0x37474f, "PC"},
    {190, "tablet", nullptr, 0x00838f, "Tb"},
    {194, "image-x-generic", nullptr, 0x8d6e63, "F"},
    {231, "folder-cloud", nullptr, 0x1565c0, "D"},
    {241, "phone", nullptr, 0x00695c, "Q"},
    {242, "computer", nullptr, 0x00695c, "QD"},
    {128, "folder-cloud", nullptr, 0x546e7a, "V"},
    {340, "user-trash", nullptr, 0x757575, "\u2716"},
    {384, "drive-harddisk", nullptr, 0x1565c0, "My"},
    {383, "folder-html", nullptr, 0x1565c0, "www"},
    {378, "folder-documents", nullptr, 0xf9a825, "Doc"},
    {379, "folder-videos", nullptr, 0xf9a825, "Mov"},
    {380, "folder-music", nullptr, 0xf9a825, "Mus"},
    {381, "folder-pictures", nullptr, 0xf9a825, "Pic"},
    {270, "folder-sync", nullptr, 0x2e7d32, "Sync"},
    {287, "emblem-shared", nullptr, 0x6a1b9a, "T"},
    {254, "edit-find", nullptr, 0x546e7a, "?"},
};

// Names that some themes lack, with the one to use then.
const char* fallbackName(const QString& name)
{
    // Each call gives one step of the chain, and the steps must not form a loop, because themed
    // follows them until null. "folder-cloud" leads to "folder-remote", that to "folder", and that
    // to null.
    if (name == QLatin1String("pda") || name == QLatin1String("smartphone"))
        return "phone";
    if (name == QLatin1String("folder-cloud") || name == QLatin1String("folder-html") ||
        name == QLatin1String("folder-sync") || name == QLatin1String("drive-multidisk"))
        return name == QLatin1String("drive-multidisk") ? "drive-harddisk" : "folder-remote";
    if (name == QLatin1String("folder-remote") || name == QLatin1String("folder-publicshare"))
        return "folder";
    return nullptr;
}

QIcon themed(const QString& name)
{
    if (name.isEmpty())
        return {};
    QIcon icon = QIcon::fromTheme(name);
    // Stops at the first icon found. If "smartphone" and then "phone" are both missing, the null
    // icon is returned, and callers test for it to draw their own. The pointer is kept from step
    // to step, so fallbackName has to return string literals, not temporary text.
    for (const char* next = fallbackName(name); icon.isNull() && next; next = fallbackName(QLatin1String(next)))
        icon = QIcon::fromTheme(QLatin1String(next));
    return icon;
}

// A rounded tile in the kind's colour with a short mark: what a theme-less system shows.
QIcon drawn(QRgb colour, const QString& mark)
{
    QIcon icon;
    for (int size : {16, 22, 32, 48}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The half-pixel inset keeps the antialiased edge inside the pixmap: at size 16 the tile
        // spans 0.5 to 15.5, with a corner radius of 3.2.
        path.addRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
        // fromRgb ignores the alpha byte, so the table colours, written without one, still paint
        // opaque.
        painter.fillPath(path, QColor::fromRgb(colour));
        painter.setPen(Qt::white);
        QFont font = painter.font();
        font.setBold(true);
        // Marks of three or more characters get smaller type, with 6 as the floor: "Doc" at size
        // 16 gives 16 / 3 = 5, raised to 6, and at size 48 it gives 16.
        font.setPixelSize(std::max(6, size / (mark.size() > 2 ? 3 : 2)));
        painter.setFont(font);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, size < 24 && mark.size() > 1 ? mark.left(1) : mark);
        // Painting has to end before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

const ProgramLook* lookOf(int resource)
{
    // The first match wins, so a second row with the same number would have no effect.
    for (const ProgramLook& look : kLooks)
        if (look.resource == resource)
            return &look;
    return nullptr;
}

struct CommandLook {
    int id;
    const char* name;
};

// The same action can have several ids, and each needs its own row to get an icon: CUT and
// EDIT_CUT both name "edit-cut".
const CommandLook kCommands[] = {
    {ExplorerCommand::OPEN, "document-open"},
    {ID_NEW_WINDOW, "window-new"},
    {ID_EXIT_APPLICATION, "application-exit"},
    {ExplorerCommand::NEW_FOLDER, "folder-new"},
    {ExplorerCommand::NEW_TEXT_FILE, "document-new"},
    {ExplorerCommand::RENAME, "edit-rename"},
    {ExplorerCommand::DELETE_ITEMS, "edit-delete"},
    {ExplorerCommand::PROPERTIES, "document-properties"},
    {ExplorerCommand::COPY_URL, "insert-link"},
    {ExplorerCommand::CUT, "edit-cut"},
    {ExplorerCommand::EDIT_CUT, "edit-cut"},
    {ExplorerCommand::COPY, "edit-copy"},
    {ExplorerCommand::EDIT_COPY, "edit-copy"},
    {ExplorerCommand::PASTE, "edit-paste"},
    {ExplorerCommand::EDIT_PASTE, "edit-paste"},
    {ExplorerCommand::UNDO, "edit-undo"},
    {ExplorerCommand::EDIT_UNDO, "edit-undo"},
    {ExplorerCommand::SELECT_ALL, "edit-select-all"},
    {ExplorerCommand::EDIT_SELECT_ALL, "edit-select-all"},
    {ExplorerCommand::REFRESH, "view-refresh"},
    {ExplorerCommand::RELOAD, "view-refresh"},
    {ExplorerCommand::LARGE_ICONS, "view-preview"},
    {ExplorerCommand::ICONS, "view-list-icons"},
    {ExplorerCommand::DETAILS, "view-list-details"},
    {ExplorerCommand::LIST, "view-list-text"},
    {ExplorerCommand::SYNCHRONIZE, "folder-sync"},
    {ExplorerCommand::SYNCHRONIZE_FOLDER, "folder-sync"},
    {ExplorerCommand::EMPTY_TRASH, "trash-empty"},
    {ExplorerCommand::CLEAR_CACHE, "edit-clear"},
    {ExplorerCommand::FILE_HISTORY, "view-history"},
    {ExplorerCommand::TICKET_LIST, "emblem-shared"},
    {ExplorerCommand::NEW_TICKET, "document-share"},
    {ExplorerCommand::OPEN_LOCAL_SYNC_FOLDER, "folder-open"},
    {ExplorerCommand::SHORTCUT_DESKTOP, "user-desktop"},
    {ExplorerCommand::SHORTCUT_DOCUMENTS, "folder-documents"},
    {ExplorerCommand::SHORTCUT_CUSTOM, "folder-open"},
    {32981, "user-identity"}, // Account Settings
    {ID_APP_ABOUT, "help-about"},
    {ID_CHECK_FOR_UPDATES, "system-software-update"},
    {ID_FIND_FILES, "edit-find"},
    {ID_BACKUP_TOOL, "backup"},
    {ID_ACCESS_TICKET_LIST, "emblem-shared"},
    {ID_OPERATION_HISTORY, "view-history"},
    {ID_OPENED_FILES_LIST, "document-open-recent"},
    {ExplorerCommand::BAR_UP_DISK, "go-up"},
    {ExplorerCommand::BAR_UP_DEVICE, "go-up"},
    {ExplorerCommand::BAR_UP_TICKET, "go-up"},
    {ExplorerCommand::BAR_SYNCHRONIZE, "folder-sync"},
    {ExplorerCommand::BAR_NODE_PROPERTIES, "document-properties"},
    {ExplorerCommand::BAR_ACCESS_TICKETS, "emblem-shared"},
    {ExplorerCommand::BAR_OPERATION_HISTORY, "view-history"},
    {ExplorerCommand::BAR_BACKUP_TOOL, "backup"},
    {ExplorerCommand::BAR_TRASH, "user-trash"},
    {ExplorerCommand::BAR_NEW_TEXT_FILE, "document-new"},
    {ExplorerCommand::BAR_NEW_FOLDER, "folder-new"},
    {ExplorerCommand::BAR_VIEW, "view-list-icons"},
};

} // namespace

void UseDesktopTheme()
{
    QIcon::setFallbackThemeName(QStringLiteral("breeze"));
    // "hicolor" counts as no choice of theme, being the common fallback theme of the freedesktop
    // standard. Another theme set by the desktop stays in place.
    const QString theme = QIcon::themeName();
    if (theme.isEmpty() || theme == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("breeze"));
}

QString ProgramIconName(int resource)
{
    const ProgramLook* look = lookOf(resource);
    return look ? QString::fromLatin1(look->name) : QString();
}

QIcon Program(int resource)
{
    const ProgramLook* look = lookOf(resource);
    // Unknown numbers borrow row 128. That row must stay in the table, because the pointer is
    // dereferenced below without another check.
    if (!look)
        look = lookOf(128);
    QIcon icon = themed(QString::fromLatin1(look->name));
    if (icon.isNull())
        icon = drawn(look->colour, QString::fromUtf8(look->mark));
    // The emblem goes on last, so it marks a themed and a drawn base alike. For 195 the base is
    // "folder-remote", else "folder", else a tile marked "A"; "list-add" or a drawn plus then
    // covers its corner.
    if (look->emblem) {
        QIcon emblem = themed(QString::fromLatin1(look->emblem));
        if (emblem.isNull())
            emblem = drawn(0x2e7d32, QStringLiteral("+"));
        icon = WithEmblem(icon, emblem);
    }
    return icon;
}

QString CommandIconName(int id)
{
    for (const CommandLook& look : kCommands)
        if (look.id == id)
            return QString::fromLatin1(look.name);
    return {};
}

QIcon Command(int id)
{
    const QString name = CommandIconName(id);
    // An id without a row has to leave here, before drawn could give it a tile with an empty mark.
    if (name.isEmpty())
        return {};
    QIcon icon = themed(name);
    if (icon.isNull())
        icon = drawn(0x546e7a, name.left(1).toUpper());
    return icon;
}

QIcon WithEmblem(const QIcon& base, const QIcon& emblem)
{
    QIcon out;
    // Pairs of icon size and emblem size. The emblem's offset is their difference, which puts it
    // flush with the lower right corner: 16 - 12 = 4, 32 - 16 = 16 and 48 - 24 = 24.
    for (const auto& [size, mark] : {std::pair{16, 12}, std::pair{32, 16}, std::pair{48, 24}}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.drawPixmap(0, 0, base.pixmap(size, size));
        painter.drawPixmap(size - mark, size - mark, emblem.pixmap(mark, mark));
        painter.end();
        out.addPixmap(pixmap);
    }
    return out;
}

} // namespace ExplorerIcons
