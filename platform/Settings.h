#pragma once

#include "platform/Export.h"

#include <QString>

namespace platform {

// Service settings: "$XDG_CONFIG_HOME/Velmora/settings.ini", section [Service], each
// value overridable by the environment variable VELMORA_<NAME> (the name in upper
// case with '_' between words: DiskApiHost -> VELMORA_DISK_API_HOST). Read afresh on
// every call. A value holding a comma must be quoted in the file.
class VELMORA_CORE_EXPORT Settings {
public:
    static constexpr const char* DiskApiHost = "DiskApiHost";
    static constexpr const char* ServerApiHost = "ServerApiHost";
    static constexpr const char* AccountHost = "AccountHost";
    static constexpr const char* PushHost = "PushHost";
    static constexpr const char* PushPort = "PushPort";
    // Ports a shared folder's WebDAV server is tried on when its base address names
    // none (80, then 8081).
    static constexpr const char* WebDavPort = "WebDavPort";
    static constexpr const char* WebDavAltPort = "WebDavAltPort";
    static constexpr const char* NotifyHost = "NotifyHost";
    static constexpr const char* UpdateHost = "UpdateHost";
    static constexpr const char* SharedFolderHost = "SharedFolderHost";
    static constexpr const char* DiskApiKey = "DiskApiKey";
    static constexpr const char* CaFile = "CaFile";
    static constexpr const char* ReleasePublicKey = "ReleasePublicKey";
    // Bound of every listing reply in bytes ("67108864", or with a KiB/MiB/GiB suffix).
    static constexpr const char* ListingReplyLimit = "ListingReplyLimit";

    // Section [Sync]: the sync engine's. Steps of a batch in flight at once ("4"; "1"
    // runs them one after another).
    static constexpr const char* SyncSection = "Sync";
    static constexpr const char* SyncTransfers = "Transfers";

    // The environment variable (when set and not empty), else the file's value
    // (when present), else `defaultValue`.
    static QString value(const QString& name, const QString& defaultValue = {});
    // The same for `name` of another section: its variable is named after both
    // ([Sync] Transfers -> VELMORA_SYNC_TRANSFERS).
    static QString value(const QString& section, const QString& name, const QString& defaultValue);

    // "VELMORA_" + the name in upper case, words split by '_'.
    static QByteArray environmentName(const QString& name);
    // Full path of settings.ini.
    static QString filePath();
};

} // namespace platform
