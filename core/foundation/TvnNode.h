#pragma once

#include "platform/Export.h"

#include <QString>

#include <cstdint>
#include <mutex>
#include <optional>

// One storage node the user registered. Setters write the local database at once;
// a holder that changes fields in bulk marks them dirty instead and the node saves
// them when it is destroyed, unless it was marked deleted. Nodes are shared
// (std::shared_ptr) between the node list and the threads that use them; every
// accessor is guarded by the node's own mutex, taken before the database's.
class VELMORA_CORE_EXPORT CTvnNode {
public:
    enum TvnNodeType : int {
        TVN_NODE_TYPE_DEVICE = 1,       // a device of the user's account, the online disk included
        TVN_NODE_TYPE_SHARED_FOLDER = 2,
        TVN_NODE_TYPE_ACCESS_TICKET = 3,
    };
    enum TvnDeviceType : int {
        TVN_DEVICE_TYPE_NONE = 0, // shared folders
        TVN_DEVICE_TYPE_PHONE = 1,
        TVN_DEVICE_TYPE_PDA = 2,
        TVN_DEVICE_TYPE_MOBILE = 3,
        TVN_DEVICE_TYPE_NAS = 4,
        TVN_DEVICE_TYPE_VSERVER = 5,
        TVN_DEVICE_TYPE_PC = 6,
        TVN_DEVICE_TYPE_TABLET = 7,
        TVN_DEVICE_TYPE_FRAME = 8,
        TVN_DEVICE_TYPE_DISK = 9, // the service's online disk
        TVN_DEVICE_TYPE_QMERE_PHONE = 10,
        TVN_DEVICE_TYPE_QMERE_DESKTOP = 11,
    };
    enum TvnOnlineState : int { TVN_ONLINE_UNKNOWN = 0, TVN_ONLINE_OFFLINE = 1, TVN_ONLINE_ONLINE = 2 };

    // The back end that serves a node's remote operations.
    enum class BackEnd { DiskApi, WebDav, ServerApi, TheaterApi, None };

    static constexpr quint64 DEFAULT_CACHE_SIZE_LIMIT = 1073741824ULL;  // 1 GiB
    static constexpr quint64 DEFAULT_STORAGE_MAX = 10737418240ULL;      // 10 GiB for new nodes
    static constexpr int DEFAULT_SORT_STYLE = 0;
    static constexpr int DEFAULT_VIEW_STYLE = 4;
    static constexpr quint32 DEFAULT_THUMB_SIZE = 48;
    static constexpr quint32 LIST_VIEW_STYLE_THUMBNAILS = 0xFFFFFFFFu;

    // Reads the node's offline-cache settings from the database (defaults when it
    // has none); computes the WebDAV flag and root-is-sync-root.
    CTvnNode(int nodeType, int deviceType, const QString& baseAddress, const QString& nodeName,
             const QString& login, const QString& password, const QString& rootDir, const QString& syncRootDir,
             const QString& title, int sortStyle, int viewStyle, quint32 thumbWidth, quint32 thumbHeight,
             quint64 storageMax, quint64 storageUsed, quint64 storageReal, quint64 storageTrash);
    // Copies every field; the copy starts clean (no dirty or deleted marks).
    explicit CTvnNode(const CTvnNode* other);
    CTvnNode(const CTvnNode&) = delete;
    CTvnNode& operator=(const CTvnNode&) = delete;
    // Saves what is marked dirty (view, node, cache info) unless marked deleted.
    virtual ~CTvnNode();

    int GetNodeType() const;
    int GetDeviceType() const;
    QString GetBaseAddress() const; // the tvn_proxy column
    QString GetNodeName() const;
    QString GetLogin() const;
    QString GetPassword() const;
    QString GetRootDir() const;
    QString GetSyncRootDir() const;
    QString GetTitle() const;
    int GetSortStyle() const;
    int GetViewStyle() const;
    quint32 GetThumbWidth() const;
    quint32 GetThumbHeight() const;
    quint64 GetStorageSizeMax() const;
    quint64 GetStorageSizeUsed() const;
    quint64 GetStorageSizeReal() const;
    quint64 GetStorageSizeTrash() const;
    bool GetEnableBkgdCacheUpdate() const;
    bool GetEnableFileCache() const;
    bool GetEnableCacheSizeLimit() const;
    quint64 GetCacheSizeLimit() const;
    int GetOnlineState() const;
    void SetOnlineState(int state); // memory only
    // Whether a storage check reported this node's figures in this run (memory
    // only): the stored ones may be the defaults a new node starts with.
    bool IsStorageReported() const;
    void SetStorageReported(bool reported);
    bool IsWebDav() const;
    bool IsRootSyncRoot() const;
    BackEnd GetBackEnd() const;

    // Setters that save at once (the in-memory value changes even when the save fails).
    void SetLogin(const QString& login);
    void SetPassword(const QString& password);
    void SetSyncRoot(const QString& syncRootDir);
    void SetSortStyle(int sortStyle);
    void SetViewStyle(int viewStyle);
    void SetThumbSize(quint32 width, quint32 height);
    void SetStorageSizeMax(quint64 bytes);
    void SetStorageSizeUsed(quint64 bytes);
    void SetStorageSizeReal(quint64 bytes);
    void SetStorageSizeTrash(quint64 bytes);
    void SetCacheInfo(bool fileCache, bool sizeLimitOn, quint64 sizeLimit);

    // Memory only; for the node list's rename.
    void SetTitle(const QString& title);
    // Memory only, saved together by SaveNodeInfoToDB: the fields an edit of a shared
    // folder or access ticket changes (root-is-sync-root follows the two folders).
    void SetConnectionInfo(const QString& baseAddress, const QString& nodeName, const QString& rootDir,
                           const QString& syncRootDir, const QString& login, const QString& password);

    bool SaveNodeInfoToDB();
    bool SaveViewInfoToDB();
    bool SaveCacheInfoToDB();

    void MarkNodeInfoAsDirty();
    void MarkViewInfoAsDirty();
    void MarkCacheInfoAsDirty();
    void MarkAsDeleted();
    bool IsMarkedDeleted() const;

    // Display name of the device type (core strings 2040-2051).
    QString GetDeviceName() const;
    // "Offline", "Online" or "Unknown" (core strings 2052, 2077, 2076).
    QString GetOnlineStatus() const;

    static QString DeviceTypeName(int deviceType);
    // Set unless the node type is 2 or 3 or the device type is 9, 10 or 11.
    static bool ComputeWebDavFlag(int nodeType, int deviceType);
    static BackEnd BackEndFor(int nodeType, int deviceType, bool webDav);
    // Device word of the account server -> device type; nullopt for the words that
    // are skipped ("pda", "card", "compact", unknown words).
    static std::optional<TvnDeviceType> DeviceTypeFromAccountWord(const QString& word);
    // Device type 1-11 -> its account-server word ("pda" for 2); empty otherwise.
    static QString AccountWordFromDeviceType(int deviceType);
    // Remote sync folder of a device node: "/Sync/", "/iCloud/Sync/" or "/MyStorage/Sync/".
    static QString DefaultSyncRootDir(int deviceType);
    // Stored view style (0 icons, 1 small icons, 2 list, 3 details, 4 thumbnails)
    // <-> list-view style (0, 2, 3, 1, 0xFFFFFFFF). Unknown list-view styles store 0;
    // stored values outside 0-3 read as 0xFFFFFFFF.
    static quint32 ListViewStyleFromViewStyle(int viewStyle);
    static int ViewStyleFromListViewStyle(quint32 listViewStyle);

private:
    // Sets one field and saves its group at once, under the node's mutex.
    template <class T>
    void setAndSave(T& field, const T& value, bool (CTvnNode::*save)());
    bool saveNodeInfoLocked();
    bool saveViewInfoLocked();
    bool saveCacheInfoLocked();
    void loadCacheInfo();

    mutable std::recursive_mutex m_mutex;
    int m_nodeType = 0;
    int m_deviceType = 0;
    QString m_baseAddress;
    QString m_nodeName;
    QString m_login;
    QString m_password;
    QString m_rootDir;
    QString m_syncRootDir;
    QString m_title;
    int m_sortStyle = DEFAULT_SORT_STYLE;
    int m_viewStyle = DEFAULT_VIEW_STYLE;
    quint32 m_thumbWidth = DEFAULT_THUMB_SIZE;
    quint32 m_thumbHeight = DEFAULT_THUMB_SIZE;
    quint64 m_storageMax = 0;
    quint64 m_storageUsed = 0;
    quint64 m_storageReal = 0;
    quint64 m_storageTrash = 0;
    bool m_bkgdCacheUpdate = false;
    bool m_fileCache = true;
    bool m_cacheSizeLimitOn = true;
    quint64 m_cacheSizeLimit = DEFAULT_CACHE_SIZE_LIMIT;
    int m_onlineState = TVN_ONLINE_UNKNOWN;
    bool m_storageReported = false;
    bool m_webDav = true;
    bool m_rootIsSyncRoot = false;
    bool m_nodeInfoDirty = false;
    bool m_viewInfoDirty = false;
    bool m_cacheInfoDirty = false;
    bool m_deleted = false;
};
