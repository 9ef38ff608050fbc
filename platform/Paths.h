#pragma once

#include "platform/Export.h"
#include "platform/FileDescriptor.h"
#include "platform/HeldFolder.h"

#include <QString>

namespace platform {

// Per-user folders of the product. Each call reads the XDG environment again, so a
// test can point the whole program at a sandbox. Every getter creates its folder
// when missing; the private ones (data, temporary, runtime, configuration) are
// created 0700 and refused (empty result) when owned by another user.
class VELMORA_CORE_EXPORT Paths {
public:
    static constexpr const char* ProductName = "Velmora";

    // $XDG_DATA_HOME/Velmora: the database and the session logs.
    static QString dataDir();
    // $XDG_CONFIG_HOME/Velmora: settings.ini, the profile, the data-protection key.
    static QString configDir();
    // $XDG_CACHE_HOME/Velmora/tmp: the program's private temporary folder (never /tmp).
    // The product's cache folder above it is made private too (as ensurePrivateDir
    // does), so no other user can put another folder at the name.
    static QString tempDir();
    // The same folder held open as it is checked: what is then done in it goes
    // through the descriptor, whatever is put at its name meanwhile. Invalid when
    // it (or the cache folder above it) cannot be used.
    static FileDescriptor holdTempDir();
    // $XDG_RUNTIME_DIR/Velmora, or $XDG_CACHE_HOME/Velmora/run when the variable is
    // unset or that folder cannot be used (missing, not a folder, or an entry of
    // another user there): lock files and local sockets.
    static QString runtimeDir();
    // The same folder held open as it is checked (its path in `path` when given);
    // invalid when it cannot be used.
    static FileDescriptor holdRuntimeDir(QString* path = nullptr);
    // The user's home folder.
    static QString homeDir();

    // Creates `path` (and its parents) with mode 0700 when missing, then checks that
    // it is a folder (not a link) owned by the current user and writable, and
    // closes it to others (through the descriptor checked) when it was open to
    // them; false otherwise.
    static bool ensurePrivateDir(const QString& path);
    // The same, holding the folder checked; invalid otherwise.
    static FileDescriptor holdPrivateDir(const QString& path);

    // The temporary folder, and the private folder `path` (the data folder), held
    // as holdTempDir and holdPrivateDir hold them, writable or not, for an update:
    // the walk ends at a folder another user could change (HeldFolder::exposed),
    // which the update refuses, before anything is made below it.
    static HeldFolder holdTempFolder();
    static HeldFolder holdPrivateFolder(const QString& path);
    // The temporary folder's and the data folder's paths, whether or not they can
    // be used.
    static QString tempPath();
    static QString dataPath();

    // Creates the missing folders of the absolute `path`, each with mode 0700
    // whatever the umask (as the base-directory rules ask of folders they make),
    // each made in the folder above it as held and its mode set through its own
    // descriptor; folders already there are left as they are. False when one
    // cannot be made or a level is no folder.
    static bool makePath(const QString& path);

    // The first of the product's folders (data, configuration, temporary, runtime)
    // that cannot be created or used, by its path; empty when all of them can.
    static QString unusableFolder();
};

} // namespace platform
