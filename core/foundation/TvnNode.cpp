/*
 * Holds the settings of one storage node in memory and writes them to the local database in three
 * groups: node, view and cache. Most setters change a field and save its group at once; SetTitle
 * and SetConnectionInfo change memory only. A group marked dirty is written by the destructor
 * unless a successful save came first. The title names the node's record in the database calls.
 * One recursive mutex guards the fields, so a locked method may call another. The static functions
 * at the end translate device types, account words and view styles.
 */
#include "core/foundation/TvnNode.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/SQLiteCom.h"
#include "core/res/CoreStrings.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

void logError(const QString& text)
{
    CFWLog::Log(CFWLog::ERROR, text);
}

} // namespace

// Both flags are computed from the parameters, not from members, so the order in which the members
// are declared does not matter.
CTvnNode::CTvnNode(int nodeType, int deviceType, const QString& baseAddress, const QString& nodeName,
                   const QString& login, const QString& password, const QString& rootDir,
                   const QString& syncRootDir, const QString& title, int sortStyle, int viewStyle,
                   quint32 thumbWidth, quint32 thumbHeight, quint64 storageMax, quint64 storageUsed,
                   quint64 storageReal, quint64 storageTrash)
    : m_nodeType(nodeType)
    , m_deviceType(deviceType)
    , m_baseAddress(baseAddress)
    , m_nodeName(nodeName)
    , m_login(login)
    , m_password(password)
    , m_rootDir(rootDir)
    , m_syncRootDir(syncRootDir)
    , m_title(title)
    , m_sortStyle(sortStyle)
    , m_viewStyle(viewStyle)
    , m_thumbWidth(thumbWidth)
    , m_thumbHeight(thumbHeight)
    , m_storageMax(storageMax)
    , m_storageUsed(storageUsed)
    , m_storageReal(storageReal)
    , m_storageTrash(storageTrash)
    , m_webDav(ComputeWebDavFlag(nodeType, deviceType))
    , m_rootIsSyncRoot(rootDir == syncRootDir)
{
    // Has to come after the fields are set: the defaults depend on node and device type, and the
    // record is looked up by title.
    loadCacheInfo();
}

// Copies field by field under the source's lock, because the mutex itself cannot be copied. The
// dirty marks and the deleted mark are not taken over, so a copy does not inherit pending saves. A
// new field has to be added here by hand. A null source leaves the initial values.
CTvnNode::CTvnNode(const CTvnNode* other)
{
    if (!other)
        return;
    Lock lock(other->m_mutex);
    m_nodeType = other->m_nodeType;
    m_deviceType = other->m_deviceType;
    m_baseAddress = other->m_baseAddress;
    m_nodeName = other->m_nodeName;
    m_login = other->m_login;
    m_password = other->m_password;
    m_rootDir = other->m_rootDir;
    m_syncRootDir = other->m_syncRootDir;
    m_title = other->m_title;
    m_sortStyle = other->m_sortStyle;
    m_viewStyle = other->m_viewStyle;
    m_thumbWidth = other->m_thumbWidth;
    m_thumbHeight = other->m_thumbHeight;
    m_storageMax = other->m_storageMax;
    m_storageUsed = other->m_storageUsed;
    m_storageReal = other->m_storageReal;
    m_storageTrash = other->m_storageTrash;
    m_bkgdCacheUpdate = other->m_bkgdCacheUpdate;
    m_fileCache = other->m_fileCache;
    m_cacheSizeLimitOn = other->m_cacheSizeLimitOn;
    m_cacheSizeLimit = other->m_cacheSizeLimit;
    m_onlineState = other->m_onlineState;
    m_storageReported = other->m_storageReported;
    m_webDav = other->m_webDav;
    m_rootIsSyncRoot = other->m_rootIsSyncRoot;
}

CTvnNode::~CTvnNode()
{
    Lock lock(m_mutex);
    // A node marked as deleted writes nothing back, whatever its dirty marks say.
    if (m_deleted)
        return;
    // Each group is saved on its own, so a failure in one does not stop the next. The results are
    // dropped here; saveWith has already logged a failure.
    if (m_viewInfoDirty)
        saveViewInfoLocked();
    if (m_nodeInfoDirty)
        saveNodeInfoLocked();
    if (m_cacheInfoDirty)
        saveCacheInfoLocked();
}

// Sets defaults first and replaces them only when a record is found. A missing database and a
// failed query are logged and keep the defaults; an empty result keeps them silently.
void CTvnNode::loadCacheInfo()
{
    // Defaults, also when the database has no settings for the node yet.
    m_bkgdCacheUpdate = m_nodeType == TVN_NODE_TYPE_DEVICE && m_deviceType == TVN_DEVICE_TYPE_DISK;
    m_fileCache = true;
    m_cacheSizeLimitOn = true;
    m_cacheSizeLimit = DEFAULT_CACHE_SIZE_LIMIT;

    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db) {
        logError(QStringLiteral("CTvnNode::CTvnNode(): CSQLiteCom::GetInstance() returned NULL!"));
        return;
    }
    CSQLiteRows rows;
    if (!db->SelectOfflineCacheConfigRecord(rows, m_title)) {
        logError(QStringLiteral("CTvnNode::CTvnNode(): CSQLiteCom::SelectOfflineCacheConfigRecord() failed!"));
        return;
    }
    if (rows.isEmpty())
        return;
    const CSQLiteRow& row = rows.first();
    // Switches are stored as numbers, and anything above 0 means on. saveCacheInfoLocked writes
    // them as 1 or 0.
    m_bkgdCacheUpdate = row.value(QStringLiteral("enable_bkgd_cache_update")).toInt() > 0;
    m_fileCache = row.value(QStringLiteral("enable_file_cache")).toInt() > 0;
    m_cacheSizeLimitOn = row.value(QStringLiteral("enable_cache_size_limit")).toInt() > 0;
    m_cacheSizeLimit = row.value(QStringLiteral("cache_size_limit")).toULongLong();
}

// ---- getters ----

int CTvnNode::GetNodeType() const { Lock l(m_mutex); return m_nodeType; }
int CTvnNode::GetDeviceType() const { Lock l(m_mutex); return m_deviceType; }
QString CTvnNode::GetBaseAddress() const { Lock l(m_mutex); return m_baseAddress; }
QString CTvnNode::GetNodeName() const { Lock l(m_mutex); return m_nodeName; }
QString CTvnNode::GetLogin() const { Lock l(m_mutex); return m_login; }
QString CTvnNode::GetPassword() const { Lock l(m_mutex); return m_password; }
QString CTvnNode::GetRootDir() const { Lock l(m_mutex); return m_rootDir; }
QString CTvnNode::GetSyncRootDir() const { Lock l(m_mutex); return m_syncRootDir; }
QString CTvnNode::GetTitle() const { Lock l(m_mutex); return m_title; }
int CTvnNode::GetSortStyle() const { Lock l(m_mutex); return m_sortStyle; }
int CTvnNode::GetViewStyle() const { Lock l(m_mutex); return m_viewStyle; }
quint32 CTvnNode::GetThumbWidth() const { Lock l(m_mutex); return m_thumbWidth; }
quint32 CTvnNode::GetThumbHeight() const { Lock l(m_mutex); return m_thumbHeight; }
quint64 CTvnNode::GetStorageSizeMax() const { Lock l(m_mutex); return m_storageMax; }
quint64 CTvnNode::GetStorageSizeUsed() const { Lock l(m_mutex); return m_storageUsed; }
quint64 CTvnNode::GetStorageSizeReal() const { Lock l(m_mutex); return m_storageReal; }
quint64 CTvnNode::GetStorageSizeTrash() const { Lock l(m_mutex); return m_storageTrash; }
bool CTvnNode::GetEnableBkgdCacheUpdate() const { Lock l(m_mutex); return m_bkgdCacheUpdate; }
bool CTvnNode::GetEnableFileCache() const { Lock l(m_mutex); return m_fileCache; }
bool CTvnNode::GetEnableCacheSizeLimit() const { Lock l(m_mutex); return m_cacheSizeLimitOn; }
quint64 CTvnNode::GetCacheSizeLimit() const { Lock l(m_mutex); return m_cacheSizeLimit; }
int CTvnNode::GetOnlineState() const { Lock l(m_mutex); return m_onlineState; }
void CTvnNode::SetOnlineState(int state) { Lock l(m_mutex); m_onlineState = state; }
bool CTvnNode::IsStorageReported() const { Lock l(m_mutex); return m_storageReported; }
void CTvnNode::SetStorageReported(bool reported) { Lock l(m_mutex); m_storageReported = reported; }
bool CTvnNode::IsWebDav() const { Lock l(m_mutex); return m_webDav; }
bool CTvnNode::IsRootSyncRoot() const { Lock l(m_mutex); return m_rootIsSyncRoot; }
bool CTvnNode::IsMarkedDeleted() const { Lock l(m_mutex); return m_deleted; }

CTvnNode::BackEnd CTvnNode::GetBackEnd() const
{
    // One lock for all three fields, so they belong to the same state of the node.
    Lock l(m_mutex);
    return BackEndFor(m_nodeType, m_deviceType, m_webDav);
}

// ---- setters that save at once ----

template <class T>
void CTvnNode::setAndSave(T& field, const T& value, bool (CTvnNode::*save)())
{
    // Held over both the change and the save, so no other thread can alter the group in between.
    // Callers that already hold the mutex can enter because it is recursive. The save writes the
    // whole group, not just this field. Its result is ignored: after a failed write the new value
    // stays in memory.
    Lock l(m_mutex);
    field = value;
    (this->*save)();
}

void CTvnNode::SetLogin(const QString& login) { setAndSave(m_login, login, &CTvnNode::saveNodeInfoLocked); }
void CTvnNode::SetPassword(const QString& password) { setAndSave(m_password, password, &CTvnNode::saveNodeInfoLocked); }

void CTvnNode::SetSyncRoot(const QString& syncRootDir)
{
    Lock l(m_mutex);
    // Kept in step with the new directory here, since setAndSave changes only the one field. The
    // comparison is by exact text: "/Sync" and "/Sync/" count as different.
    m_rootIsSyncRoot = m_rootDir == syncRootDir;
    setAndSave(m_syncRootDir, syncRootDir, &CTvnNode::saveNodeInfoLocked);
}

void CTvnNode::SetSortStyle(int sortStyle) { setAndSave(m_sortStyle, sortStyle, &CTvnNode::saveViewInfoLocked); }
void CTvnNode::SetViewStyle(int viewStyle) { setAndSave(m_viewStyle, viewStyle, &CTvnNode::saveViewInfoLocked); }

void CTvnNode::SetThumbSize(quint32 width, quint32 height)
{
    Lock l(m_mutex);
    // Set before the call below, so that its single save writes width and height together.
    m_thumbWidth = width;
    setAndSave(m_thumbHeight, height, &CTvnNode::saveViewInfoLocked);
}

void CTvnNode::SetStorageSizeMax(quint64 bytes) { setAndSave(m_storageMax, bytes, &CTvnNode::saveViewInfoLocked); }
void CTvnNode::SetStorageSizeUsed(quint64 bytes) { setAndSave(m_storageUsed, bytes, &CTvnNode::saveViewInfoLocked); }
void CTvnNode::SetStorageSizeReal(quint64 bytes) { setAndSave(m_storageReal, bytes, &CTvnNode::saveViewInfoLocked); }
void CTvnNode::SetStorageSizeTrash(quint64 bytes) { setAndSave(m_storageTrash, bytes, &CTvnNode::saveViewInfoLocked); }

void CTvnNode::SetCacheInfo(bool fileCache, bool sizeLimitOn, quint64 sizeLimit)
{
    Lock l(m_mutex);
    // The first two fields are only assigned; the save that follows the third writes them all in
    // one statement. The background update switch is not a parameter here and is written with its
    // current value.
    m_fileCache = fileCache;
    m_cacheSizeLimitOn = sizeLimitOn;
    setAndSave(m_cacheSizeLimit, sizeLimit, &CTvnNode::saveCacheInfoLocked);
}

// Changes memory only and sets no dirty mark. The save methods pass m_title to the database to
// name the record, so every later save, the destructor's included, uses the new title.
void CTvnNode::SetTitle(const QString& title)
{
    Lock l(m_mutex);
    m_title = title;
}

// ---- saving ----

void CTvnNode::SetConnectionInfo(const QString& baseAddress, const QString& nodeName, const QString& rootDir,
                                 const QString& syncRootDir, const QString& login, const QString& password)
{
    // Replaces the connection fields under one lock, so other threads do not see a new address
    // with an old login. Nothing is written or marked dirty: to store the change, call
    // SaveNodeInfoToDB or MarkNodeInfoAsDirty afterwards.
    Lock l(m_mutex);
    m_baseAddress = baseAddress;
    m_nodeName = nodeName;
    m_rootDir = rootDir;
    m_syncRootDir = syncRootDir;
    m_rootIsSyncRoot = rootDir == syncRootDir;
    m_login = login;
    m_password = password;
}

// The public save methods only add the lock that the Locked ones expect to be held. False means
// that the write failed and was logged.
bool CTvnNode::SaveNodeInfoToDB()
{
    Lock l(m_mutex);
    return saveNodeInfoLocked();
}

bool CTvnNode::SaveViewInfoToDB()
{
    Lock l(m_mutex);
    return saveViewInfoLocked();
}

bool CTvnNode::SaveCacheInfoToDB()
{
    Lock l(m_mutex);
    return saveCacheInfoLocked();
}

namespace {

// Runs one save statement of `method`: logs its failure lines, clears the dirty mark
// on success.
template <class Statement>
bool saveWith(const char* method, const char* call, bool& dirty, Statement statement)
{
    // Must run with the node's mutex held, as dirty is one of its fields and the statement reads
    // others. On failure the mark keeps its value, so a group that was dirty is tried again by the
    // next save or by the destructor.
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db) {
        logError(QStringLiteral("CTvnNode::%1(): CSQLiteCom::GetInstance() returned NULL!").arg(QLatin1String(method)));
        return false;
    }
    if (!statement(*db)) {
        logError(QStringLiteral("CTvnNode::%1(): CSQLiteCom::%2() failed!")
                     .arg(QLatin1String(method), QLatin1String(call)));
        return false;
    }
    dirty = false;
    return true;
}

} // namespace

// Writes every field of the group, so a save started by SetLogin also stores addresses and
// directories that SetConnectionInfo changed earlier, and clears the group's dirty mark.
bool CTvnNode::saveNodeInfoLocked()
{
    return saveWith("SaveNodeInfoToDB", "UpdateNodeInfoByTitleName", m_nodeInfoDirty, [this](CSQLiteCom& db) {
        return db.UpdateNodeInfoByTitleName(m_nodeType, m_deviceType, m_login, m_password, m_baseAddress,
                                            m_nodeName, m_rootDir, m_syncRootDir, m_title, m_title);
    });
}

// Storage sizes share this record with sort style, view style and thumbnail size, so each storage
// setter rewrites them all.
bool CTvnNode::saveViewInfoLocked()
{
    return saveWith("SaveViewInfoToDB", "UpdateNodeViewInfoByTitleName", m_viewInfoDirty, [this](CSQLiteCom& db) {
        return db.UpdateNodeViewInfoByTitleName(m_sortStyle, m_viewStyle, static_cast<int>(m_thumbWidth),
                                                static_cast<int>(m_thumbHeight), m_storageMax, m_storageUsed,
                                                m_storageReal, m_storageTrash, m_title);
    });
}

// The only one of the three groups that the constructor reads back from the database itself; the
// others reach it as parameters.
bool CTvnNode::saveCacheInfoLocked()
{
    return saveWith("SaveCacheInfoToDB", "UpdateOfflineCacheConfigRecord", m_cacheInfoDirty, [this](CSQLiteCom& db) {
        return db.UpdateOfflineCacheConfigRecord(m_bkgdCacheUpdate ? 1 : 0, m_fileCache ? 1 : 0,
                                                 m_cacheSizeLimitOn ? 1 : 0, m_cacheSizeLimit, m_title);
    });
}

// These marks put off the write: a marked group is saved at the latest when the node is destroyed,
// and a successful save before that clears the mark.
void CTvnNode::MarkNodeInfoAsDirty() { Lock l(m_mutex); m_nodeInfoDirty = true; }
void CTvnNode::MarkViewInfoAsDirty() { Lock l(m_mutex); m_viewInfoDirty = true; }
void CTvnNode::MarkCacheInfoAsDirty() { Lock l(m_mutex); m_cacheInfoDirty = true; }
// Only the destructor looks at this mark before saving. Setters and explicit saves still write to
// the database.
void CTvnNode::MarkAsDeleted() { Lock l(m_mutex); m_deleted = true; }

// ---- texts and tables ----

QString CTvnNode::GetDeviceName() const
{
    return DeviceTypeName(GetDeviceType());
}

QString CTvnNode::GetOnlineStatus() const
{
    switch (GetOnlineState()) {
    case TVN_ONLINE_OFFLINE:
        return CoreStrings::text(2052);
    case TVN_ONLINE_ONLINE:
        return CoreStrings::text(2077);
    // Every state other than offline and online shares this text.
    default:
        return CoreStrings::text(2076);
    }
}

QString CTvnNode::DeviceTypeName(int deviceType)
{
    // The texts of the device types have consecutive numbers starting at 2040: disk, type 9, gives
    // 2040 + 9 - 1 = 2048. A new type needs its text at the matching number, and 2051 is already
    // the text for an unknown type.
    if (deviceType >= TVN_DEVICE_TYPE_PHONE && deviceType <= TVN_DEVICE_TYPE_QMERE_DESKTOP)
        return CoreStrings::text(2040 + deviceType - 1);
    return CoreStrings::text(2051);
}

// Shared folders and access tickets do not use WebDAV, whatever the device. For other node types
// the device decides, and all but the three listed here use it. The constructor stores the result,
// and BackEndFor relies on it.
bool CTvnNode::ComputeWebDavFlag(int nodeType, int deviceType)
{
    if (nodeType == TVN_NODE_TYPE_SHARED_FOLDER || nodeType == TVN_NODE_TYPE_ACCESS_TICKET)
        return false;
    return deviceType != TVN_DEVICE_TYPE_DISK && deviceType != TVN_DEVICE_TYPE_QMERE_PHONE
           && deviceType != TVN_DEVICE_TYPE_QMERE_DESKTOP;
}

CTvnNode::BackEnd CTvnNode::BackEndFor(int nodeType, int deviceType, bool webDav)
{
    switch (nodeType) {
    case TVN_NODE_TYPE_DEVICE:
    case TVN_NODE_TYPE_SHARED_FOLDER:
        // Tested before the flag, because ComputeWebDavFlag gives false for a disk and the line
        // below would then choose ServerApi.
        if (deviceType == TVN_DEVICE_TYPE_DISK)
            return BackEnd::DiskApi;
        // With the flag from ComputeWebDavFlag, a device node of type nas gets WebDav, while a
        // shared folder on the same nas gets ServerApi.
        return webDav ? BackEnd::WebDav : BackEnd::ServerApi;
    case TVN_NODE_TYPE_ACCESS_TICKET:
        return BackEnd::TheaterApi;
    default:
        return BackEnd::None;
    }
}

namespace {

// The account server's device words; nullptr marks a word whose records are skipped.
struct DeviceWord {
    const char* word;
    int deviceType; // 0: skipped
};

// The numbers are cast straight to TvnDeviceType, so they must match that enum. "pda" is skipped
// when read, although AccountWordFromDeviceType still gives it for type 2.
constexpr DeviceWord kDeviceWords[] = {
    {"phone", 1},   {"pda", 0},     {"mobile", 3}, {"nas", 4},  {"vserver", 5},      {"pc", 6},
    {"tablet", 7},  {"frame", 8},   {"card", 0},   {"compact", 0}, {"disk", 9},      {"qmere_phone", 10},
    {"qmere_desktop", 11},
};

// Ordered by type number, starting at 1: disk is type 9 and stands at index 8. A new type must go
// in at its own place, or the words after it shift.
constexpr const char* kWordsByType[] = {"phone", "pda", "mobile", "nas", "vserver", "pc",
                                        "tablet", "frame", "disk", "qmere_phone", "qmere_desktop"};

} // namespace

// Compares the exact text, so "NAS" does not match "nas". A skipped word and an unknown one both
// give nullopt, and the caller cannot tell them apart.
std::optional<CTvnNode::TvnDeviceType> CTvnNode::DeviceTypeFromAccountWord(const QString& word)
{
    for (const DeviceWord& entry : kDeviceWords) {
        if (word == QLatin1String(entry.word)) {
            if (entry.deviceType == 0)
                return std::nullopt;
            return static_cast<TvnDeviceType>(entry.deviceType);
        }
    }
    return std::nullopt;
}

QString CTvnNode::AccountWordFromDeviceType(int deviceType)
{
    // Keeps the array index between 0 and 10; any other type gives a null text.
    if (deviceType < TVN_DEVICE_TYPE_PHONE || deviceType > TVN_DEVICE_TYPE_QMERE_DESKTOP)
        return QString();
    return QString::fromLatin1(kWordsByType[deviceType - 1]);
}

// Each path ends in a slash. That matters because a node's root and sync root are compared as
// plain text.
QString CTvnNode::DefaultSyncRootDir(int deviceType)
{
    if (deviceType == TVN_DEVICE_TYPE_DISK)
        return QStringLiteral("/Sync/");
    if (deviceType == TVN_DEVICE_TYPE_QMERE_PHONE || deviceType == TVN_DEVICE_TYPE_QMERE_DESKTOP)
        return QStringLiteral("/iCloud/Sync/");
    return QStringLiteral("/MyStorage/Sync/");
}

// The two numberings order the same views differently, so a value must pass through here and not
// be cast. Anything outside 0 to 3, negative values included, becomes the thumbnail style.
quint32 CTvnNode::ListViewStyleFromViewStyle(int viewStyle)
{
    switch (viewStyle) {
    case 0:
        return 0; // icons
    case 1:
        return 2; // small icons
    case 2:
        return 3; // list
    case 3:
        return 1; // details
    default:
        return LIST_VIEW_STYLE_THUMBNAILS;
    }
}

// Reverses the mapping above for styles 0 to 4: 3 becomes 1 there and 3 again here. Other view
// styles do not survive the round trip: 7 becomes thumbnails and comes back as 4. An unknown list
// view style falls back to 0, icons.
int CTvnNode::ViewStyleFromListViewStyle(quint32 listViewStyle)
{
    switch (listViewStyle) {
    case 0:
        return 0;
    case 1:
        return 3;
    case 2:
        return 1;
    case 3:
        return 2;
    case LIST_VIEW_STYLE_THUMBNAILS:
        return 4;
    default:
        return 0;
    }
}
