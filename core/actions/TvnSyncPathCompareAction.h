#pragma once

#include "core/actions/TvnSyncAction.h"
#include "core/actions/TvnSyncLister.h"
#include "core/actions/TvnSyncLocal.h"
#include "core/foundation/TvnFile.h"
#include "platform/Export.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class CTvnSyncManager;
class CTvnSyncMarks;

// The sync step that decides: compares one remote folder with its local twin,
// using the sync cache as the last state both sides agreed on, and queues the
// steps that bring them together (and a comparison of each sub-folder that needs
// one) on its manager.
//
// Nothing is ever deleted on the strength of a listing that failed or is not
// whole: the remote listing must name the folder itself, and the local folder
// must be read without error, or the folder is left for the next sync.
class VELMORA_CORE_EXPORT CTvnSyncPathCompareAction : public CTvnSyncProgressAction {
public:
    // Longest remote path taken (characters); longer ones are reported and skipped.
    static constexpr int MAX_HREF_LENGTH = 255;

    // One entry of either side, keyed by its remote path (folders end with '/').
    struct Item {
        QString key;
        bool isDirectory = false;
        std::optional<qint64> modify; // seconds since the epoch
        QString modifyText;           // local "yyyy/MM/dd HH:mm:ss", or empty
        QString createText;
        quint64 size = 0;
        QString contentType() const;
    };

    CTvnSyncPathCompareAction(CTvnSyncManager* manager, const CTvnNode* node, const QString& localRoot,
                              const QString& remoteRoot, const QString& localPath, const QString& remotePath,
                              const QDateTime* modifyTime, int depth, bool force);
    ~CTvnSyncPathCompareAction() override;

    int GetDepth() const { return m_depth; }
    // The comparison a sync starts with looks at its whole local subtree for what
    // changed (files written, made or deleted at any depth), however the folders'
    // own times look: a local folder's time does not move when something deeper
    // changes.
    void SetCheckWholeTree(bool check) { m_checkWholeTree = check; }
    bool GetCheckWholeTree() const { return m_checkWholeTree; }
    bool GetForce() const { return m_force; }

    // The local folder's entries (nullopt when it cannot be read). Public for tests.
    std::optional<std::vector<Item>> ListLocalDir(const QString& localFolder);

    // The comparison's requests (its folder's time where it was not listed with one,
    // and its listing), on a worker's thread; Complete decides on what they gave.
    int RunTransfer() override;

protected:
    int RunMainAction() override;
    int FinishMainAction(int r) override;

private:
    // What a comparison reads of the sync cache, each read once per folder rather
    // than once per item. Writes made meanwhile keep it exact: a key deleted is
    // known empty, a key written is read from the database again.
    // A sync cache record as the comparison reads it: the texts a select gives (its
    // dates and size kept in one text: a folder's view holds many records).
    struct CacheRecord {
        CacheRecord(QString name, QString type, QStringView create, QStringView modify, QStringView size);
        QString fileName;
        QString contentType;
        QStringView createDate() const { return QStringView(m_texts).first(m_createSize); }
        QStringView modifyDate() const { return QStringView(m_texts).sliced(m_createSize, m_modifySize); }
        QStringView sizeInBytes() const { return QStringView(m_texts).sliced(m_createSize + m_modifySize); }

    private:
        QString m_texts;
        qsizetype m_createSize = 0;
        qsizetype m_modifySize = 0;
    };
    using CacheRecords = QList<CacheRecord>;
    struct CacheView {
        QString folder;      // records: the folder's own and its direct children
        bool records = false;
        std::map<QString, CacheRecords> rows;
        std::set<QString> stale;
        bool marks = false;  // need-sync marks: every one beginning with `folder`
        std::set<QString> marked;
        // Marks made and not yet written (key, content type), in order; written
        // together when the comparison ends.
        std::vector<std::pair<QString, QString>> pending;
        bool Covers(const QString& key) const;
    };

    // The key's cache records (false when they cannot be read), from the view
    // where it holds them.
    bool SelectRecords(const QString& key, CacheRecords& rows);
    void RecordWritten(const QString& key);
    void RecordDeleted(const QString& key, bool withFolder);
    // Deletes the key's records (and, for a folder, everything below it).
    void DeleteRecords(const QString& key, bool directory);
    bool IsMarkedBelow(const QString& prefix);
    // The running batch's held marks (nullptr outside a batch).
    CTvnSyncMarks* Batch() const;
    // After a comparison that queued nothing: the folder is in step; its remote
    // time (`ownTime`: its own entry's in its listing, else the one it was listed
    // with in its parent's), when certain (IsCertain), goes onto the local folder and
    // its record, and its own mark is cleared. A local folder whose time this
    // computer refuses to set is told once and settled by its record alone.
    void Settle(const std::optional<qint64>& ownTime);
    // The folder's time `time` is certainly older than its listing `listed`
    // (SyncListedTimes): only such a time settles the folder; else it is marked and
    // compared again at the next sync.
    bool IsCertain(qint64 time, const ITvnSyncLister::Moment& listed);
    // Partial downloads in the folder that no queued download resumes are removed
    // (unless a download holds them now).
    void RemoveLeftoverPartials();
    void Unmark(const QString& key);
    // False when a mark could not be written (outside a batch; a batch's are held).
    bool WritePendingMarks();
    // Drops the records found no longer holding, once every mark made so far (those
    // of the steps that settle their items among them) is in the database; false,
    // dropping nothing, when the marks could not be written.
    bool DropSupersededRecords();
    // The online folder's time (from the listing) is the one its record was last
    // settled with (by Settle or a step's folder-time walk); false for a record
    // without a time.
    bool IsSettledAt(const Item& folder);

    // What the walk reads of the sync cache: each key's first record's modify date,
    // and whether the whole-tree walk met the key (defined with the code).
    class RecordIndex;
    // A record of the node as the whole-tree pass keeps it: its name and modify date
    // are those of its key's place in the index, or its own, kept by the index, where
    // the index holds other ones (a key's later record) or none.
    struct NodeRecord {
        qint64 rowid = 0;
        size_t indexed = 0; // its key's place in the index, or none
        bool hasOwn = false;
        const char16_t* own = nullptr;
        quint32 nameSize = 0;
        quint32 modifySize = 0;
    };
    // A folder's entries as a walk read them (the compared folder's are kept for
    // ListLocalDir: each entry is looked at once).
    struct Listed {
        QString folder;
        SyncLocal::Stat self; // the folder itself, as it was read
        int error = 0; // the errno that cut the reading short
        SyncLocal::FolderEntries entries;
        QStringList partials; // partial downloads (ignored names) found there
    };

    // A folder the walk read, each before those below it: its entries, and its own
    // entry in its parent's listing (none for the folder the walk began with).
    struct WalkedFolder {
        std::optional<SyncLocal::Stat> own;
        Listed listed;
    };

    // Reads the records of `prefix` and below (`all`: every record of the node, kept
    // there) in one pass: their times into `times`, and into `view` the records of
    // the compared folder and its direct children when `prefix` is that folder.
    // False when they cannot be read. Changes nothing of the comparison: it may run
    // on another thread.
    bool ReadRecords(const QString& prefix, RecordIndex& times, std::vector<NodeRecord>* all,
                     std::optional<std::map<QString, CacheRecords>>& view) const;
    // Takes the records ReadRecords gave for the view.
    void UseViewRecords(std::optional<std::map<QString, CacheRecords>> rows);
    void CheckLocalFileChanged(const QString& localFolder);
    void CheckWholeTree();
    // Marks what changed in `localFolder` and below. `below`: the records' times by
    // key (nullptr: read each key's record).
    void CheckLocalTree(const QString& localFolder, RecordIndex* below);
    // Reads `localFolder` (open as `fd`) and every folder below it, each opened
    // through the one above without following a link, handing each to `read` once it
    // is read (`own`: its entry in its parent's listing).
    // A folder below that the system refuses to open or to list whole is left over
    // (WayAfterOpen); a failure of the system ends the walk (m_way), as does a
    // listing of `localFolder` itself cut short.
    void ReadTree(SyncLocal::Fd fd, const QString& localFolder, const SyncLocal::Stat* own,
                  const std::function<void(WalkedFolder&&)>& read);
    // An open of this comparison's own folder through the one rule (WayAfterOpen): true
    // when it opened; else the comparison ends as m_way says.
    bool Opened(const SyncLocal::SyncFolder& folder, const QString& caller);
    bool KeepWay(OpenWay way);
    // `name` lies below a folder the walk could not read whole.
    bool IsBelowUnread(const QString& name) const;
    // Marks what changed in a folder the walk read since the last agreed state, then
    // keeps its listing: the compared folder's for ListLocalDir, in a batch's
    // whole-tree pass every other folder's for the batch (only with its own entry).
    void CheckWalkedFolder(WalkedFolder& folder, RecordIndex* below);
    // Records below this folder whose local twin is gone.
    void MarkLocallyDeletedRecords();
    void MarkLocallyDeletedRecords(const std::vector<NodeRecord>& records, const RecordIndex& walked);
    // True when the record's local twin is gone (it is marked then). A sync root
    // lost meanwhile is not "gone": it sets m_rootLost and ends the batch.
    bool MarkIfGoneLocally(const QString& name);
    // Every record below the sync root names an item gone locally while the remote
    // side has items: the sync would empty the remote tree. False when the user
    // answers No; the remote tree is then kept and downloaded again.
    bool MayEmptyRemoteTree(const std::vector<Item>& remote);
    int IsLocalDeletedNotRemoteCreated(const Item& remote);
    int IsLocalCreatedNotRemoteDeleted(const Item& local);
    bool IsCacheRecordConflict(const CacheRecords& rows, const Item& item);
    void AssertCacheRecordForFileExists(const Item& item);
    void AssertCacheRecordForFileNotExists(const Item& item);
    void AssertZombieCacheRecordsNotExist(const std::vector<Item>& local, const std::vector<Item>& remote);

    // `holds`: this folder is not settled before the step (every step but a look at a
    // sub-folder, see Compare).
    void Queue(CTvnSyncAction* step, int cache, bool holds = true);
    void Mark(const QString& key, bool directory);
    // Queues the comparison of the sub-folder `key` listed with `modify`. `holds`:
    // this folder is not settled before it (else it is only looked at: a folder in
    // step online whose local time differs, which this folder's settle does not wait
    // for).
    void Compare(const QString& key, const std::optional<qint64>& modify, bool holds = true);
    void ReportLongPath(const QString& key);

    // What RunTransfer brought for FinishMainAction: the folder's time it was listed
    // with (its parent's listing's, or read first), and its listing (none when the
    // listing did not answer).
    struct Requests {
        std::optional<QDateTime> listedTime;
        std::vector<CTvnFile> listing;
        ITvnSyncLister::Moment listed;
    };
    std::optional<Requests> m_requests;

    CTvnSyncManager* m_manager;
    int m_depth;
    bool m_force;
    bool m_checkWholeTree = false;
    bool m_allGoneLocally = false; // set by the whole-tree walk
    bool m_rootLost = false;       // the walk found the local sync root lost
    OpenWay m_way = OpenWay::GoOn; // how the comparison ends after an open that did not go on
    CacheView m_view;
    QSet<QString> m_walked; // keys the whole-tree walk found locally (those without a record read)
    std::optional<Listed> m_listed;
    int m_queued = 0;
    QStringList m_partials;
    // Remote folders of this walk whose listing was cut short: what is below them is
    // not known to be gone.
    QStringList m_unread;
    QSet<QString> m_expectedPartials;
    QSet<QString> m_notSynced; // keys (no trailing '/') of the folder's links and the like
    // Records that no longer describe their item (key, a folder's): dropped once the
    // marks are written (DropSupersededRecords).
    std::vector<std::pair<QString, bool>> m_superseded;
    SyncLocal::LocalTimes m_times;
};
