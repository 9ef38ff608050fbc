#pragma once

#include "platform/Export.h"

#include <QIcon>

// The icons of the core's windows by the numbers of the design's icon resources,
// taken from the desktop's icon theme (with the style's own as a fallback).
namespace CoreIcons {

enum : int {
    ICON_INFORMATION = 259, // placeholder, no-backups, searching and no-match lines
    ICON_OFFLINE = 260,     // offline lines
    ICON_BACKUP_WINDOW = 262,
    ICON_ARCHIVE = 263,     // backup archives and settings
    ICON_COMPUTER = 324,    // computer headings
    ICON_SEARCH_WINDOW = 254,
    ICON_SCHEDULE = 417,    // the automatic-backup settings dialog
};

VELMORA_CORE_EXPORT QIcon Icon(int id);

} // namespace CoreIcons
