#pragma once

#include <QIcon>

// Pictures the program's dialogs and tool windows share, from the desktop's icon
// theme (with the style's own as the fallback where a theme has none).
namespace DialogLook {

// The product (the About box, the tool windows' title bars).
QIcon ProductIcon();
// The online disk (the account and plan dialogs, the node property dialog).
QIcon DiskIcon();
// A theme icon by its freedesktop name, or the style's standard picture.
QIcon ThemeIcon(const char* name, int fallbackStandardPixmap);

} // namespace DialogLook
