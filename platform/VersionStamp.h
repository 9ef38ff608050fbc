#pragma once

#include "platform/Export.h"

#include <QString>

#include <optional>

namespace platform {

// A small text kept with a file in its extended attribute "user.velmora.filekey"
// (the server's version key of a partial download, so a later run knows whether
// the bytes it holds belong to the same version). File systems without user
// extended attributes keep no stamp: read() then finds none and write() fails,
// and the caller starts over instead of resuming. Thread-safe (no shared state).
class VELMORA_CORE_EXPORT VersionStamp {
public:
    static constexpr const char* AttributeName = "user.velmora.filekey";
    // Longest stamp in UTF-8 bytes; a longer attribute is not ours and reads as none.
    static constexpr int MaxSize = 255;

    // The stamp of `path`; nullopt when it has none (or an empty one), the file
    // system keeps no attributes, or the file cannot be read.
    static std::optional<QString> read(const QString& path);
    // Stores `value` on `path`; an empty value clears the stamp. False when the
    // value is too long, the file system keeps no attributes or the write failed.
    static bool write(const QString& path, const QString& value);
    // Removes the stamp. True when `path` carries none afterwards (also when the
    // file system keeps no attributes); false when the file is missing or the
    // removal failed.
    static bool clear(const QString& path);
    // True when the file system of the existing `path` keeps user attributes.
    static bool isSupported(const QString& path);

    // The same on the open file `fd` (whatever names it now).
    static std::optional<QString> read(int fd);
    static bool write(int fd, const QString& value);
    static bool clear(int fd);
};

} // namespace platform
