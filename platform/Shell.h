#pragma once

#include "platform/Export.h"

#include <QIcon>
#include <QString>

namespace platform {

// The desktop's file handling: opening items with their default program, and the
// type names and icons the file manager shows.
class VELMORA_CORE_EXPORT Shell {
public:
    // Opens a local file or folder (absolute path), or a file/http/https URL, with
    // the desktop's handler. Any other URL scheme is refused. True when the desktop
    // accepted the request.
    static bool open(const QString& pathOrUrl);

    // Type name shown for an item ("PDF document", "Folder"), from the MIME database
    // by file name only (the item need not exist locally). Any thread.
    static QString typeName(const QString& fileName, bool isFolder = false);
    // Icon for an item from the current icon theme, by file name only; a generic
    // file (or folder) icon when the theme has none for the type. GUI thread.
    static QIcon icon(const QString& fileName, bool isFolder = false);
    // The MIME type name ("text/plain") for a file name.
    static QString mimeTypeName(const QString& fileName);
};

} // namespace platform
