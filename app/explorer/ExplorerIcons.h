#pragma once

#include <QIcon>
#include <QString>

// The pictures of the explorer windows: icons of the desktop's icon theme by their
// freedesktop names, with our own drawing only where a theme has none, so a
// window never shows an empty button or row.
namespace ExplorerIcons {

// The theme the program draws from: the desktop's own theme first, then
// "breeze" (installed by scripts/setup.sh) for the names it lacks; where no
// desktop names a theme (offscreen, a bare X server) "breeze" itself. Call once
// after the application object exists.
void UseDesktopTheme();

// The freedesktop name standing for a program picture (its resource number:
// node kinds and device types, special folders, the trash, the add items, the
// access-ticket overlay); empty for numbers without one.
QString ProgramIconName(int resource);
// That picture from the theme, or a drawing of our own; never null.
QIcon Program(int resource);

// The freedesktop name of a command's icon (menus and tool bars); empty for
// commands shown without one.
QString CommandIconName(int id);
// That icon from the theme (a drawing of our own where the theme has none); null
// for commands without an icon.
QIcon Command(int id);

// `base` with `emblem` in its lower right corner, at the sizes the views draw (16,
// 32 and 48 pixels; the emblem 12, 16 and 24 pixels).
QIcon WithEmblem(const QIcon& base, const QIcon& emblem);

} // namespace ExplorerIcons
