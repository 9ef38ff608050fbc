#pragma once

#include "core/foundation/SQLiteCom.h"
#include "core/remotefs/ITvnFsRequestInternalCallback.h"
#include "platform/Export.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

// The listing cache (the raw reply of each folder's last successful listing, with
// its format code and the folder's view settings, in offline_cache_file_info) and
// the offline file cache (local copies of downloaded remote files, one local folder
// per cached remote folder, under the private temporary folder + "Velmora/").
//
// Folder paths are remote paths, not percent-encoded; a missing trailing '/' is
// added. Local copies live at <root><local_dir_name>/<name>; names that could leave
// that folder ("", ".", "..", anything with '/' or NUL) are refused, and nothing is
// touched when the root could not be made.
//
// Lock order: folder lock -> update lock -> database mutex.
class VELMORA_CORE_EXPORT CTvnFileSystemCache : public ITvnFsRequestInternalCallback {
public:
    static constexpr const char* CACHE_DIR_NAME = "Velmora";

    CTvnFileSystemCache();
    ~CTvnFileSystemCache() override;
    CTvnFileSystemCache(const CTvnFileSystemCache&) = delete;
    CTvnFileSystemCache& operator=(const CTvnFileSystemCache&) = delete;

    // ---- listing cache (false when the database is not available) ----
    // Stores the reply for the remembered folder of the remembered node, if any.
    void OnTvnFsResponseRecv(const QString& text, quint32 format) override;
    // A reply kept in a private temporary file while it arrives, stored for the
    // remembered folder (as OnTvnFsResponseRecv does) at the commit.
    std::unique_ptr<Record> BeginRecord(quint32 format) override;
    // One row per node and folder, even when several threads or processes store the
    // same new folder at once: inserts the row when missing, then stores text and format.
    bool OfflineCacheUpdate(const QString& folder, const QString& title, const QString& text, quint32 format);
    // The same with the reply's bytes read from `reply`.
    bool OfflineCacheStore(const QString& folder, const QString& title, QIODevice& reply, quint32 format);
    // The same with the reply's stored form (CSQLiteCom::StoreOfflineCacheText) read
    // from `text` block by block; a folder that holds that reply already is not
    // written again.
    bool OfflineCacheStoreText(const QString& folder, const QString& title, QIODevice& text, quint32 format);
    // The cached reply of the folder read back block by block by `consume` (see
    // CSQLiteCom::ReadOfflineCacheContent), with its format and view settings.
    bool OfflineCacheRead(const QString& folder, const QString& title, CSQLiteCom::OfflineCacheContent& content,
                          const std::function<bool(const CSQLiteCom::ContentSource& source)>& consume);
    // True when exactly one row exists and both its text and format are non-empty.
    bool OfflineCacheLookup(const QString& folder, const QString& title, QString& text, quint32& format,
                            int& sortStyle, int& viewStyle, int& thumbWidth, int& thumbHeight);
    // True when exactly one row exists; `localDirName` is its local folder name.
    bool OfflineCacheLookup(const QString& folder, const QString& title, QString& localDirName);
    // Local folder names of the folder and every folder below it; true when any.
    bool OfflineCacheLookupFolders(const QString& folder, const QString& title, QStringList& localDirNames);
    // Remote paths of the folder and its direct sub-folders; true when any.
    bool OfflineCacheLookupFoldersRegexp(const QString& folder, const QString& title, QStringList& folders);
    static bool OfflineCacheSortStyleUpdate(const QString& folder, const QString& title, int sortStyle);
    static bool OfflineCacheViewStyleUpdate(const QString& folder, const QString& title, int viewStyle);
    static bool OfflineCacheThumbSizeUpdate(const QString& folder, const QString& title, int width, int height);
    // Deletes the rows of the folder and of every folder below it.
    bool OfflineCacheClearFolder(const QString& folder, const QString& title);
    // Deletes every row of the node.
    bool OfflineCacheClear(const QString& title);

    // ---- offline file cache ----
    // The private temporary folder + "Velmora/" (created when missing); false and
    // empty when it cannot be made.
    static bool CreateOfflineCachePath(QString& path);
    // The root with a trailing '/', or empty.
    QString GetOfflineCacheRoot() const;
    // The local copy's path <root><localDirName>/<name>; empty when the root is empty,
    // localDirName is not all digits or name could leave the folder.
    QString OfflineCacheFilePath(const QString& localDirName, const QString& name) const;
    // True when the local copy exists with modification time `time` (when given, to
    // the second) and `size`. Creates the local folder when missing and `create` is
    // set; deletes a stale copy when `deleteStale` is set.
    bool IsOfflineCacheFileUpToDate(const QString& localDirName, bool create, const QString& name,
                                    const QDateTime* time, quint64 size, bool deleteStale);
    void RemoveFileFromOfflineCache(const QString& remotePath, const QString& title);
    // Forgets the folder and everything below it and deletes their local folders.
    void RemoveFolderFromOfflineCache(const QString& remoteFolder, const QString& title);
    void CopyFileWithinOfflineCache(const QString& source, const QString& destination, const QString& title);
    // A move into a folder without a local folder deletes the source copy.
    void MoveFileWithinOfflineCache(const QString& source, const QString& destination, const QString& title);
    bool GetOfflineCacheSize(const QString& title, quint64& size);
    // Deletes the node's local copies, least recently used first, until their total
    // is below `limit`; paths in `spared` are kept.
    bool ReduceOfflineCacheSize(const QString& title, quint64 limit, const QStringList& spared);

    // Splits a remote path "/a/b/c" into "/a/b/" and "c"; false when there is no
    // '/' or it is the last character.
    static bool SplitRemotePath(const QString& path, QString& folder, QString& name);

    // ---- the remembered listing (set by the file-system service) ----
    std::recursive_mutex& FolderLock() { return m_folderLock; }
    void SetRememberedListing(const QString& title, const QString& folder);
    void ClearRememberedListing();
    QString RememberedTitle() const;
    QString RememberedFolder() const;

private:
    // Runs `store` on the database with the folder's stored path, under the update lock.
    bool Store(const QString& folder, const std::function<bool(CSQLiteCom& db, const QString& path)>& store);
    bool EnsureRoot();
    void CopyOrMove(const QString& source, const QString& destination, const QString& title, bool move);

    QString Root() const;
    QString LocalFolderPath(const QString& localDirName) const;
    // The node's existing local folders; false when it has no cached folder.
    bool LocalFoldersOf(const QString& title, QStringList& folders);

    std::recursive_mutex m_updateLock;
    mutable std::mutex m_rootMutex; // the root may be made late, from any thread
    QString m_root;
    mutable std::recursive_mutex m_folderLock;
    QString m_rememberedTitle;
    QString m_rememberedFolder;
};
