#pragma once

#include "SQLiteComBase.h"
#include "SQLiteComFiles.h"

#include <QIODevice>
#include <QString>
#include <QStringView>

#include <functional>
#include <optional>
#include <vector>

struct sqlite3_context;
struct sqlite3_value;

// One sync cache row as a pass over many rows reads it (CSQLiteCom::VisitSyncCache...),
// its texts as SelectSyncCacheRecord gives them; the views and the row are valid
// only during the visit (a pass over many rows copies only what it keeps).
class VELMORA_CORE_EXPORT CSQLiteSyncCacheRow {
public:
    QStringView storedName; // file_name as stored (percent-encoded)
    QStringView fileName;   // decoded
    QStringView modifyDate;
    qint64 rowid = 0;
    // The other columns, read when asked for.
    QString ContentType() const;
    QStringView ContentTypeView() const; // valid as the views above
    QString CreateDate() const;
    QStringView CreateDateView() const; // valid as the views above
    QString SizeInBytes() const;
    // The size as a number where the column holds an integer (most do; its text is
    // then QString::number of it), else nullopt: read its text.
    std::optional<qint64> SizeInBytesNumber() const;

private:
    friend class CSQLiteCom;
    // The column's text as a select gives it; `decoded` holds it where the stored
    // text is not already that.
    QStringView Read(int column, QString& decoded) const;
    const CSQLiteRowView* m_row = nullptr;
    QString m_storedCopy; // storedName's text where the row's own could not be kept
    QString m_nameDecoded;
    QString m_modifyDecoded;
    mutable QString m_typeDecoded;
    mutable QString m_createDecoded;
};

// The process's local database "VelmoraDB" in the data folder (schema version 6),
// with one method per statement the system runs on it. Nodes are named by their
// title everywhere; text columns that hold arbitrary characters are stored
// percent-encoded and come back decoded (except the backup record's device, folder
// and status texts, which come back encoded). Node passwords are stored protected
// and come back plain. Every method returns true when all its statements ran;
// read methods append to the given row list. Methods write no log lines.
class VELMORA_CORE_EXPORT CSQLiteCom : public CSQLiteBase {
public:
    static constexpr int DB_VERSION = 6;
    static constexpr const char* DB_FILE_NAME = SQLiteComFiles::kDatabase;
    static constexpr const char* DB_MUTEX_NAME = SQLiteComFiles::kMutex;
    static constexpr const char* BACKUP_DIR_NAME = "VelmoraBackup";

    // The process's database object, created and opened on first call; nullptr when
    // the data folder is not available or the file could not be opened (both tried
    // again at the next call).
    static CSQLiteCom* GetInstance();
    // Closes and destroys the process's database object; the next GetInstance
    // opens the file again. Only for library unload and tests: no other thread may
    // be using the object.
    static void ReleaseInstance();
    // Called on the writing thread after a change of the nodes was stamped (null
    // removes it): the main program keeps the file manager's menus in step.
    static void SetNodeChangeObserver(std::function<void()> observer);
    // Answers in place of fstatfs's file-system type of the data folder (tests: a
    // folder on a network file system); an empty function removes it.
    static void SetFileSystemTypeForTesting(std::function<long(const QString& folder)> type);

    ~CSQLiteCom() override;

    // Writes what the write-ahead log holds into the database file and empties the
    // log (PRAGMA wal_checkpoint(TRUNCATE)), under the database's lock; true when
    // done. Another connection reading meanwhile keeps the log from being emptied
    // (the statement then waits for it, as for any lock).
    bool Checkpoint();

    // ---- client row (client_info) ----
    bool InsertClientFullInfo(int version, const QString& diskOemInfo, quint64 timestamp);
    bool UpdateDbVersionInfo(int version);
    bool UpdateDiskOemInfo(const QString& diskOemInfo);
    bool UpdateNodeInfoTimestamp(quint64 seconds);
    // Stamps a node change: the current second, or one more than the stored value
    // when that is not smaller, so every change makes the stamp grow.
    bool UpdateNodeInfoTimestamp();
    bool SelectClientFullInfo(CSQLiteRows& rows);
    bool SelectNodeInfoTimestamp(CSQLiteRows& rows);

    // ---- nodes (node_info, node_view_info) ----
    bool InsertNodeFullInfo(int nodeType, int deviceType, const QString& login, const QString& password,
                            const QString& tvnProxy, const QString& nodeName, const QString& rootDir,
                            const QString& syncRootDir, const QString& title, int sortStyle, int viewStyle,
                            int thumbWidth, int thumbHeight, quint64 storageMax, quint64 storageUsed,
                            quint64 storageReal, quint64 storageTrash);
    bool UpdateNodeInfoByTitleName(int nodeType, int deviceType, const QString& login, const QString& password,
                                   const QString& tvnProxy, const QString& nodeName, const QString& rootDir,
                                   const QString& syncRootDir, const QString& newTitle, const QString& oldTitle);
    bool UpdateNodeTitleByTitleName(const QString& newTitle, const QString& oldTitle);
    bool UpdateNodeSyncRootByTitleName(const QString& syncRootDir, const QString& title);
    bool UpdateNodeViewInfoByTitleName(int sortStyle, int viewStyle, int thumbWidth, int thumbHeight,
                                       quint64 storageMax, quint64 storageUsed, quint64 storageReal,
                                       quint64 storageTrash, const QString& title);
    bool DeleteNodeFullInfoByTitleName(const QString& title);
    bool SelectNodeFullInfoByTitleName(CSQLiteRows& rows, const QString& title);
    bool SelectAllNodesFullInfo(CSQLiteRows& rows);
    // True only with a row.
    bool SelectTitleNameByNodeID(CSQLiteRows& rows, qint64 nodeInfoId);

    // ---- synchronisation records (sync_cache_file_info, sync_status_file_info) ----
    bool InsertSyncCacheRecord(const QString& path, const QString& contentType, const QString& createDate,
                               const QString& modifyDate, quint64 size, const QString& title);
    bool UpdateSyncCacheRecord(const QString& contentType, const QString& createDate, const QString& modifyDate,
                               quint64 size, const QString& path, const QString& title);
    bool UpdateSyncCacheRecordModifyTime(const QString& modifyDate, const QString& path, const QString& title);
    // The path's one record, whatever it had before (its rows deleted, one inserted),
    // in one transaction.
    bool ReplaceSyncCacheRecord(const QString& path, const QString& contentType, const QString& createDate,
                                const QString& modifyDate, quint64 size, const QString& title);
    bool SelectSyncCacheRecord(CSQLiteRows& rows, const QString& path, const QString& title);
    // The folder's own row and its direct children.
    bool SelectSyncCacheRecordRegexp(CSQLiteRows& rows, const QString& folder, const QString& title);
    // The same rows as SelectSyncCacheRecordRegexp (the folder's own and its direct
    // children's), by a plain prefix test: a comparison reads them in one query.
    bool SelectSyncCacheRecordChildren(CSQLiteRows& rows, const QString& folder, const QString& title);
    // file_name and modify_date of the folder's own row and every row below it
    // (case-sensitive).
    bool SelectSyncCacheModifyDatesBelow(CSQLiteRows& rows, const QString& folder, const QString& title);
    // The same rows as SelectSyncCacheModifyDatesBelow and all the node's rows,
    // handed to `each` one by one as they are read, nothing collected (for a pass
    // over a large cache). `each` must not use the database.
    using SyncCacheVisitor = std::function<void(const CSQLiteSyncCacheRow& row)>;
    bool VisitSyncCacheRecordsBelow(const QString& folder, const QString& title, const SyncCacheVisitor& each);
    bool VisitSyncCacheRecords(const QString& title, const SyncCacheVisitor& each);
    // The rows of SelectSyncCacheRecordChildren, visited.
    bool VisitSyncCacheRecordChildren(const QString& folder, const QString& title, const SyncCacheVisitor& each);
    // Whether a stored (encoded) name is the stored folder or one of its direct
    // children (a sub-folder's name ends with its only '/').
    static bool IsStoredChild(QStringView stored, QStringView storedFolder);
    // Newest modification time first.
    bool SelectAllSyncCacheRecord(CSQLiteRows& rows, const QString& title);
    // Only file_name, in the same order.
    bool SelectAllSyncCacheFileNames(CSQLiteRows& rows, const QString& title);
    bool DeleteSyncCacheRecordFile(const QString& path, const QString& title);
    // The folder and everything below it (case-sensitive).
    bool DeleteSyncCacheRecordFolder(const QString& folder, const QString& title);
    bool DeleteSyncCacheRecordAll(const QString& title);
    bool InsertNeedSyncRecord(const QString& path, const QString& contentType, const QString& title);
    bool DeleteFinishSyncRecordFile(const QString& path, const QString& title);
    bool DeleteFinishSyncRecordFolder(const QString& folder, const QString& title);
    // Need-sync marks changed together, in order, in one transaction: a mark is
    // added (unless the name has one), removed, or every mark beginning with the
    // name removed.
    struct NeedSyncChange {
        enum Kind { Add, Remove, RemoveBelow } kind;
        QString path;
        QString contentType;
    };
    bool ApplyNeedSyncChanges(const std::vector<NeedSyncChange>& changes, const QString& title);
    // Distinct file_name values beginning with `prefix`.
    bool SelectUnFinishSyncRecord(CSQLiteRows& rows, const QString& prefix, const QString& title);
    bool SelectAllNeedSyncCacheRecord(CSQLiteRows& rows, const QString& title);

    // ---- listing and offline-file cache (offline_cache_file_info, offline_cache_conf_info) ----
    // Folder paths end with '/'; otherwise these return false and run nothing.
    bool InsertOfflineCacheRecord(const QString& folder, const QString& content, int format, const QString& title);
    bool UpdateOfflineCacheRecord(const QString& content, int format, const QString& folder, const QString& title);
    bool UpdateOfflineCacheSortStyleRecord(int sortStyle, const QString& folder, const QString& title);
    bool UpdateOfflineCacheViewStyleRecord(int viewStyle, const QString& folder, const QString& title);
    bool UpdateOfflineCacheThumbSizeRecord(int width, int height, const QString& folder, const QString& title);
    bool SelectOfflineCacheRecord(CSQLiteRows& rows, const QString& folder, const QString& title);
    bool SelectOfflineCacheRecordFolder(CSQLiteRows& rows, const QString& folder, const QString& title);
    bool SelectOfflineCacheRecordFolderRegexp(CSQLiteRows& rows, const QString& folder, const QString& title);
    bool DeleteOfflineCacheRecordFolder(const QString& folder, const QString& title);
    bool DeleteOfflineCacheRecordAll(const QString& title);
    bool InsertOfflineCacheDefaultConfigRecord(const QString& title, bool backgroundUpdate);
    bool UpdateOfflineCacheConfigRecord(int backgroundUpdate, int fileCache, int sizeLimitOn, quint64 sizeLimit,
                                        const QString& title);
    bool SelectOfflineCacheConfigRecord(CSQLiteRows& rows, const QString& title);
    bool DeleteOfflineCacheConfigRecord(const QString& title);

    // A folder's cached listing moved block by block, never whole in memory (a large
    // folder's reply runs to tens of megabytes): stored in the same form as
    // UpdateOfflineCacheRecord's (the percent-encoding of the reply), read back as
    // the reply's own bytes.
    // Appends the stored form of `size` reply bytes to `out`: the bytes
    // Utils::UrlEncode keeps as they are, "%XX" for every other.
    static void AppendOfflineCacheText(const char* data, qsizetype size, QByteArray& out);
    // Stores the reply whose stored form `text` holds (read from its start, its size
    // the form's length) for the folder, inserting the row when missing; one
    // transaction. A row that already holds that reply and format is not written
    // again (a folder listed again unchanged costs a read, not a rewrite).
    bool StoreOfflineCacheText(const QString& folder, const QString& title, QIODevice& text, int format);
    // The same from the reply's own bytes.
    bool StoreOfflineCacheContent(const QString& folder, const QString& title, QIODevice& reply, int format);
    struct OfflineCacheContent {
        int format = 0;
        int sortStyle = 0;
        int viewStyle = 0;
        int thumbWidth = 0;
        int thumbHeight = 0;
    };
    // Yields the next bytes of the reply into `buffer` (at most `size`): their
    // count, 0 at the end, -1 when the stored form can't be read.
    using ContentSource = std::function<qint64(char* buffer, qint64 size)>;
    // When the folder has exactly one row with content: its format and view
    // settings in `content`, then `consume` reads the reply from the source (under
    // the database lock, so nothing changes it meanwhile). True when both went well.
    bool ReadOfflineCacheContent(const QString& folder, const QString& title, OfflineCacheContent& content,
                                 const std::function<bool(const ContentSource& source)>& consume);

    // ---- operation history (event_log_info; online-disk nodes) ----
    bool InsertEventLogInfoRecord(const QString& title, const QString& entry, const quint64& eventLogNo);
    bool UpdateEventLogInfoRecordDisable(const quint64& eventLogNo);
    bool UpdateEventLogInfoRecordEnable(const QString& title);
    // event_log_item and enable_item of the node's rows in insertion order, as the
    // stored UTF-8 bytes.
    bool SelectEventLogInfoRecord(CSQLiteRawRows& rows, const QString& title);
    bool DeleteEventLogInfoRecordAll(const QString& title);

    // ---- backups (file_backup_info, file_backup_history_info) ----
    bool InsertBackupInfo(const QString& fileName, unsigned executeDate, unsigned executeTime, const QString& fileDir,
                          const QString& startDate, unsigned progress, const QString& status,
                          const QString& finishDate, quint64 size, unsigned backupType, unsigned historyNum,
                          const QString& title, const QString& device);
    bool SelectBackupInfoRecord(CSQLiteRows& rows);
    bool SelectBackupInfoRecordByTitle(CSQLiteRows& rows, const QString& title);
    bool SelectBackupInfoRecordByTitleAndDevice(CSQLiteRows& rows, const QString& title, const QString& device);
    // Whether the node has a record of that device, folder and file name.
    bool SelectBackupInfoRecord(const QString& title, const QString& device, const QString& fileDir,
                                const QString& fileName);
    // False when a stored schedule of the same file runs at the same time on an
    // overlapping day (day 0 = every day).
    bool IsBackupDateTimeValid(const QString& title, const QString& device, const QString& fileDir,
                               const QString& fileName, unsigned executeDate, unsigned executeTime);
    bool UpdateBackupStatus(const QString& title, const QString& fileDir, const QString& fileName,
                            const QString& startDate, const QString& finishDate, unsigned progress,
                            const QString& status);
    bool DeleteBackupInfoRecord(const QString& title, const QString& device, const QString& fileDir,
                                const QString& fileName, const QString& startDate);
    bool DeleteBackupInfoByNode(const QString& title);
    // True only with a row.
    bool SelectBackupCount(CSQLiteRows& rows);
    bool InsertBackupHistoryInfo(unsigned historyNum, const QString& title);
    // True only with a row.
    bool SelectBackupHistoryNum(const QString& title, CSQLiteRows& rows);
    bool UpdateBackupHistoryNum(const QString& title, unsigned historyNum);

protected:
    // Opens `databasePath` (restoring, creating or upgrading it as needed).
    CSQLiteCom(const QString& mutexName, const QString& databasePath, RowCallback callback = &CSQLiteCom::CallbackFunc);

    bool OpenDB() override;
    bool RestoreDB();

    bool UpdateFromVersion2ToVersion3();
    bool UpdateFromVersion3ToVersion4() { return true; }
    bool UpdateFromVersion4ToVersion5() { return true; }
    bool UpdateFromVersion5ToVersion6() { return true; }

    bool ExtendClientInfoWithDiskOemInfo();
    bool ExtendClientInfoWithNodeInfoTimestamp();
    bool ExtendNodeViewInfoWithStorageSize();
    bool ExtendNodeInfoWithSyncRootDir();

    // The SQL function "regexp"(pattern, subject): 1 on a match, 0 otherwise, NULL
    // for a pattern it does not accept or non-text arguments.
    static void Regexp(sqlite3_context* context, int argc, sqlite3_value** argv);

    // The row collector: decoded texts and plain passwords.
    static void CallbackFunc(CSQLiteRows& rows, int columns, const char* const* values, const char* const* names);

private:
    // Visits the rows `where` selects (a range of stored names begins it, see
    // VisitSyncCacheRecordsBelow) that lie in the stored folder `storedFolder`: below it,
    // or with `children`, the folder itself and its direct children. These tests are
    // made here rather than by the statement, which would run its text functions on
    // every row.
    enum class Within { Below, Children };
    bool VisitSyncCache(const QString& where, const CSQLiteParams& params, const SyncCacheVisitor& each,
                        const QString& storedFolder = QString(), Within within = Within::Below);
    // The node's rows in `folder`, as `within` says.
    bool VisitSyncCacheIn(const QString& folder, const QString& title, Within within, const SyncCacheVisitor& each);

    class Transaction;
    enum class Layout { New, Version2, Version3, Version4, Version5, Version6 };

    bool OpenAndUpgrade();
    bool RegisterFunctions();
    // Sets the file's journal (the write-ahead log, or the rollback journal on a
    // network file system) and the connection's flushing to suit it.
    bool ChooseJournal();
    bool SetAsideUnreadableFile();
    bool CopyAsideUnrecognised(int version, int tables);
    bool Recognise(Layout& layout);
    bool CreateAndUpgrade(Layout layout);
    bool RunInTransaction(const QString& sql, const CSQLiteParams& params, bool stamp);
    bool StampNodeChange();
    static void NotifyNodeChange();
};
