#pragma once

#include "core/actions/TvnSyncLocal.h"
#include "core/foundation/SQLiteComBase.h"
#include "platform/Export.h"
#include "platform/LocalFailure.h"
#include "platform/WindowMessage.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class CTvnFile;
class CTvnNode;
class CTvnSyncManager;
class CTvnSyncProgressDlg;
class CTvnFileSystemService;
class ITvnSyncTransfer;

// One step of a two-way sync of an online-disk node: compare a remote folder with
// its local twin, create or delete a folder or file on either side, download or
// upload one file. After its own work succeeded a step brings the sync cache (the
// last state both sides agreed on) up to date and clears its need-sync mark.
//
// Paths: the local root and local paths are '/'-separated and end with '/' for
// folders; remote paths are plain (not encoded). A step is built from its remote
// path; the local path is made from it and must stay inside the local sync root
// (every segment below the remote root one plain name). A step whose path breaks
// that rule does nothing (logged).
class VELMORA_CORE_EXPORT CTvnSyncAction {
public:
    enum TvnSaType : int {
        TVN_SA_TYPE_NONE = 0,
        TVN_SA_TYPE_COMPARE = 1,
        TVN_SA_TYPE_CREATE_LOCAL = 2,
        TVN_SA_TYPE_CREATE_REMOTE = 3,
        TVN_SA_TYPE_DELETE_LOCAL = 4,
        TVN_SA_TYPE_DELETE_REMOTE = 5,
        TVN_SA_TYPE_DOWNLOAD = 6,
        TVN_SA_TYPE_UPLOAD = 7,
    };
    enum TvnSaCache : int { TVN_SA_CACHE_NONE = 0, TVN_SA_CACHE_INSERT = 1, TVN_SA_CACHE_UPDATE = 2, TVN_SA_CACHE_DELETE = 3 };
    enum TvnSaResult : int { TVN_SA_SUCCESS = 0, TVN_SA_FAILURE = 10, TVN_SA_ABORTED = 100 };

    CTvnSyncAction(const CTvnNode* node, const QString& localRoot, const QString& remoteRoot,
                   const QString& localPath, const QString& remotePath);
    virtual ~CTvnSyncAction();
    CTvnSyncAction(const CTvnSyncAction&) = delete;
    CTvnSyncAction& operator=(const CTvnSyncAction&) = delete;

    // Runs the step and its cache update: Begin, RunTransfer and Complete on the
    // calling thread.
    int Run();
    // The three parts of Run, for an engine that has several steps in flight:
    // - Begin, on the engine's thread: takes the batch's root pin; false for a step
    //   that does nothing (a path the rule refused, a step of another node than the
    //   batch's), whose result is success;
    // - RunTransfer, on a thread of the engine's workers: the step's requests and the
    //   local work they go with; its result;
    // - Complete, on the engine's thread with the result of RunTransfer: the rest of
    //   the step's work (a comparison decides here), its cache update, its
    //   follow-ups; the step's result.
    bool Begin();
    virtual int RunTransfer();
    int Complete(int transferResult);
    // The remote folder's time, read on the worker's thread once the step's transfer
    // ended as the last of the batch's steps in that folder (see
    // CTvnSyncManager::EndInFolder): the folder-time walk of Complete starts from it,
    // and runs only then.
    void ReadFolderTimeForWalk();
    // A step whose transfer ended without reading its folder's time: Complete does
    // not walk (another step of that folder is still in flight or to come).
    void SkipFolderTimeWalk();
    // Whether a successful transfer leaves a record to write (and so a folder time to read).
    bool WritesRecord() const { return m_cache != TVN_SA_CACHE_NONE; }
    // Tests: whether a step of another node than the running batch's goes on past
    // the check at the start of Run (its opens still refuse the batch's pin).
    static void SkipNodeCheckForTesting(bool skip);

    virtual void SetCacheAction(int cache);
    // From any thread: sets the abort mark (transfers end with 0).
    virtual void Abort();
    bool IsAborted() const { return m_abort.load(); }
    // The step failed (10) for its own item alone, which the service refuses at
    // every sync: told once, and the rest of the batch goes on.
    bool FailedAlone() const { return m_failedAlone; }

    const CTvnNode* GetSyncActionNode() const { return m_node.get(); }
    TvnSaType GetSyncActionType() const { return m_type; }
    int GetSyncActionCache() const { return m_cache; }
    const QString& GetLocalRoot() const { return m_localRoot; }
    const QString& GetRemoteRoot() const { return m_remoteRoot; }
    const QString& GetLocalPath() const { return m_localPath; }
    const QString& GetRemotePath() const { return m_remotePath; }
    // The remote folder that holds the item (with a trailing '/'; "/" holds itself).
    QString GetRemoteFolder() const;
    const QString& GetContentType() const { return m_contentType; }
    quint64 GetSize() const { return m_size; }
    const std::optional<QDateTime>& GetModifyTime() const { return m_modifyTime; }
    // False when the path rule refused the step's paths.
    bool IsPathValid() const { return m_pathValid; }
    void SetModifyTime(const QDateTime* time);

    // ---- sync cache and need-sync marks of the node ----
    // True when a record exists (`*out` set when its date reads as a time).
    bool GetCacheRecordForFileModifyTime(const QString& name, QDateTime* out) const;
    // True when some mark begins with `prefix`, or the database cannot answer.
    bool IsSyncFileUnFinished(const QString& prefix) const;
    // Distinct marked names beginning with `prefix`; 1 without a database, 2 when the query fails.
    int GetSyncFileUnFinishedRecordCount(const QString& prefix) const;
    int RunAddNeedSynFileRecord(const QString& name, const QString& contentType) const;
    int RunDeleteFinishSyncFileRecord(const QString& name) const;

    // The folder-time walk for a given item and time text (see the .cpp).
    void RunSetFileModifyTime(const QString& localPath, const QString& remotePath, const QString& timeText);

protected:
    virtual int RunMainAction() = 0;
    // The part of the main work that runs on the engine's thread after RunTransfer
    // (`r` its result): nothing here; the comparison decides in it.
    virtual int FinishMainAction(int r) { return r; }
    virtual int RunCacheInsertAction();
    virtual int RunCacheUpdateAction();
    virtual int RunCacheDeleteAction();
    virtual void RunOnSyncActionSuccess() {}
    virtual void RunOnSyncActionAborted() {}
    virtual void RunOnSyncActionFailure() {}
    // The folder-time walk from the item's folder up to the remote sync root.
    virtual void RunSetFileModifyTime();

    // The remote folder's time (local time); nullopt when not known. What its request
    // could not do on this computer goes to `failure` (when given).
    std::optional<QDateTime> RemoteFolderTime(const QString& remoteFolder, platform::LocalFailure* failure = nullptr);
    // After a cache write: the folder-time walk and the mark cleared (0), or 10. A
    // folder made here keeps its mark and its time until its own comparison has
    // listed it; a folder deleted here loses every mark below it.
    int FinishCacheStep(bool written);
    // The local `folder` (or the folder holding `path`, and its last name) opened
    // from the local sync root now, through the pin the step took when it started
    // (see SyncLocal::OpenSyncFolder): a pin of another node's root opens nothing.
    SyncLocal::SyncFolder OpenInRoot(const QString& folder, bool create = false) const;
    SyncLocal::SyncFolder OpenParentInRoot(const QString& path, QByteArray& name) const;

    // Where a step goes after an open of the sync (a folder on its way, its file).
    enum class OpenWay {
        GoOn,     // opened
        Done,     // nothing to do there, the cache step stays (a delete whose folder is gone)
        LeftOver, // the step's item stays as it is: no cache change, its mark kept; the batch goes on
        Failed,   // the step failed: the batch ends
    };
    // The one rule for every open a step makes, whatever it met:
    // - a missing level: left over and logged (`missingIsDone`: done);
    // - a level that is a link (or anything but a folder): left over, logged and told once;
    // - a sync root that is missing, a link or another folder: left over, logged, and
    //   the batch ends there;
    // - refused by the system for this item (no right: EACCES, EPERM; a name too
    //   long: ENAMETOOLONG), which comes again at every sync: left over, logged and
    //   told once with the item and the reason;
    // - any other refusal is the machine's (no room, out of descriptors, no memory, an
    //   I/O error): failed, logged with the item and the reason, and told.
    OpenWay WayAfterOpen(const SyncLocal::SyncFolder& folder, const QString& caller, bool missingIsDone = false);
    // The same for a file open (or a folder's listing) that failed with `error` at `path`.
    OpenWay WayAfterFileOpen(int error, const QString& path, const QString& caller);
    // The same for the step's request about `path` that met `failure` on this
    // computer, told as whose it is: the item's own file as any open of it; a
    // socket (or a trust anchors' file this computer could not open: out of
    // descriptors, say) as the machine's failure at the item; the trust anchors'
    // file itself (missing, unreadable, no certificate in it) or a server
    // certificate the anchors refuse as the sync's own set-up, never the item's:
    // logged, told once per sync naming the file (and the server), and the batch
    // ends.
    OpenWay WayAfterRequestFailed(const platform::LocalFailure& failure, const QString& path, const QString& caller);
    // The time of the local folder `folder` that the system would not set (`error`):
    // no right (or a name too long) is that folder's refusal, logged and told once,
    // and the sync goes on without that time (GoOn); anything else is the machine's
    // failure, as above (Failed).
    OpenWay WayAfterTimeNotSet(int error, const QString& folder, const QString& caller);
    // A file at `path` this computer could not write, its reason unknown (the
    // transfer's local open or write error): the machine's failure, as above.
    OpenWay WayAfterWriteFailed(const QString& path, const QString& caller);
    // The step's result on a way that does not go on: 10 when it failed, else 0.
    static int ResultOf(OpenWay way);

public:
    // A refusal that belongs to the item and comes again at every sync: no right, or
    // a name this computer's file system cannot hold (else it is the machine's
    // failure).
    static bool IsItemsRefusal(int error);
    // What the user is told of `item` the system refused with `error`: the item's
    // own refusal (a name too long, no right) or the machine's failure.
    static QString RefusalNotice(const QString& item, int error);
    // Why the system refused, in the person's words, with what to do where the person
    // can do something (the system's own words, in brackets, for a rare errno).
    static QString ReasonOf(int error);

protected:
    // Marks `name` (content type by its trailing '/') at once.
    // True once it is in the database, with every mark the batch held: a change made
    // next may stand on it, and a crash must not lose it.
    bool MarkNow(const QString& name) const;
    QString Title() const;
    QString ModifyTimeText() const;

    std::atomic<bool> m_abort{false};
    CTvnSyncManager* m_syncManager = nullptr;
    TvnSaType m_type = TVN_SA_TYPE_NONE;
    int m_cache = TVN_SA_CACHE_NONE;
    std::shared_ptr<const CTvnNode> m_node;
    QString m_localRoot;
    QString m_remoteRoot;
    QString m_localPath;
    QString m_remotePath;
    std::optional<QDateTime> m_modifyTime;
    QString m_contentType;
    quint64 m_size = 0;
    bool m_pathValid = true;
    bool m_failedAlone = false;

private:
    // The running batch's root pin, with the node it pins, as the step found it when
    // it started (none outside a batch a request began).
    std::shared_ptr<const SyncLocal::RootPin> m_pin;
    // The folder-time walk met the machine's failure: the step fails with it.
    bool m_timeWalkFailed = false;
    // The engine's word on the walk (none: decided at Complete, as Run does): run it
    // or not, and the folder's time read for it on the worker's thread.
    struct WalkTime {
        bool walk = false;
        std::optional<QDateTime> time;
        platform::LocalFailure failure;
    };
    std::optional<WalkTime> m_walkTime;
    // WayAfterOpen, told as about `item` (a folder with a trailing '/'): told once
    // until that item is synchronized again.
    OpenWay WayAfter(const SyncLocal::SyncFolder& folder, const QString& caller, bool missingIsDone,
                     const QString& item);
    // The machine's failure at `shown` (told as about `item`): logged, told once, and the batch ends.
    OpenWay MachineFailed(const QString& shown, const QString& reason, const QString& caller, const QString& item);
};

// A step shown in the progress window and the tray tool tip.
class VELMORA_CORE_EXPORT CTvnSyncProgressAction : public CTvnSyncAction {
public:
    CTvnSyncProgressAction(const QString& displayText, const CTvnNode* node, const QString& localRoot,
                           const QString& remoteRoot, const QString& localPath, const QString& remotePath);
    ~CTvnSyncProgressAction() override;

    void SetControlWindow(const platform::WindowHandle& window) { m_controlWindow = window; }
    void SetProgressDialog(CTvnSyncProgressDlg* dialog) { m_progress.store(dialog); }
    // The manager that runs the step (set by the engine): steps that leave work for
    // later in the batch queue it there. Without one, the next sync finds that work.
    void SetSyncManager(CTvnSyncManager* manager) { m_syncManager = manager; }
    CTvnSyncProgressDlg* GetProgressDialog() const { return m_progress.load(); }
    const QString& GetDisplayText() const { return m_displayText; }

protected:
    void SetDisplayText(const QString& text) { m_displayText = text; }
    // The indefinite bar around create and delete work (when a dialog is set).
    void StartIndefinite();
    void StopIndefinite();
    // `path` without its first `root.size()` characters.
    static QString Relative(const QString& path, const QString& root);
    // Queues `step` (owned from here) on the manager, marked as unfinished; deleted
    // when there is no manager.
    void QueueFollowUp(CTvnSyncAction* step, int cache);
    // The upload of a conflict copy made locally at `path`, in this batch; the copy
    // is read in the open folder `dirFd` that holds it, never by its path.
    void QueueConflictCopyUpload(int dirFd, const QString& path);
    // False for a remote path whose name the online disk does not take (one holding
    // '"').
    static bool IsNameTaken(const QString& remotePath);
    // When the step's name is one the service does not take: told to the user once,
    // and the step is to end without a cache change (its mark stays, so the item
    // is not forgotten). The rest of the batch goes on.
    bool SkipRefusedName(const QString& caller);
    // The remote item at the step's path now, against the step's sync-cache record:
    // Unchanged only for a file the record describes (Unknown when it could not be
    // learnt; `status` then holds the listing's status). One property request of the
    // path answers when it says nothing is there or gives the item's time, size and
    // kind; else the folder that holds it is listed. `found` receives the item.
    enum class FileState { Unchanged, Changed, Gone, Unknown };
    FileState CheckFile(int& status, std::optional<CTvnFile>* found = nullptr);
    // The step's result where a check's request failed (Unknown): this computer's own
    // trouble (what the request could not do, kept in m_checkFailure) is told as
    // WayAfterRequestFailed tells it; anything else is the step's failure.
    int ResultOfFailedCheck(const QString& caller);
    // An item of the other kind made in the step's place since the comparison (a
    // folder where a file goes, or a file where a folder goes) stays as it is: told
    // once, as the comparison tells it; the step ends without a cache change and
    // the batch goes on.
    int OtherKindInPlace(const QString& caller);

    // Registers the follow-ups once the step and its cache update succeeded, or the
    // step failed for its own item alone (what else it did stands).
    void RunOnSyncActionSuccess() override;
    void RunOnSyncActionFailure() override;

    QString m_displayText;
    platform::LocalFailure m_checkFailure; // of the last check's request
    std::vector<std::pair<std::unique_ptr<CTvnSyncAction>, int>> m_followUps;
    platform::WindowHandle m_controlWindow;
    std::atomic<CTvnSyncProgressDlg*> m_progress{nullptr};
};

class VELMORA_CORE_EXPORT CTvnSyncActionCreateLocal : public CTvnSyncProgressAction {
public:
    CTvnSyncActionCreateLocal(const CTvnNode* node, const QString& localRoot, const QString& remoteRoot,
                              const QString& localPath, const QString& remotePath, const QDateTime* modifyTime);
    void SetCacheAction(int cache) override;

protected:
    int RunMainAction() override;
};

class VELMORA_CORE_EXPORT CTvnSyncActionCreateRemote : public CTvnSyncProgressAction {
public:
    CTvnSyncActionCreateRemote(const CTvnNode* node, const QString& localRoot, const QString& remoteRoot,
                               const QString& localPath, const QString& remotePath, bool onlyIfMissing);
    ~CTvnSyncActionCreateRemote() override;
    void SetCacheAction(int cache) override;

protected:
    int RunMainAction() override;

private:
    // The step's result decided by the item at its path, read by kind: a folder there
    // is this step's folder (its comparison follows as usual), a file there is left
    // over (told once); nothing there (nullopt) leaves the folder to be made. Asked
    // where the folder is made only if missing, and after the create's 409.
    std::optional<int> ResultOfItemThere(const QString& caller);

    bool m_onlyIfMissing;
};

// Deletes a local file or folder permanently. Files changed since their sync-cache
// record (or without one) and folders without one are kept: a folder loses
// everything else, and what was kept is sent back to the other side in this batch.
class VELMORA_CORE_EXPORT CTvnSynvActionDeleteLocal : public CTvnSyncProgressAction {
public:
    CTvnSynvActionDeleteLocal(const CTvnNode* node, const QString& localRoot, const QString& remoteRoot,
                              const QString& localPath, const QString& remotePath, const QString& contentType);
    void SetCacheAction(int cache) override;

protected:
    int RunMainAction() override;
};

// Deletes a remote file or folder. A file is deleted only while it is as its
// sync-cache record says (listed again first). A folder is listed first, to its depth: what
// changed since its sync-cache record (or has none) was never seen by this side and
// is kept with the folders that hold it; the rest is deleted, and what was kept is
// brought to this side in this batch. An item whose delete the service refuses
// (answered 404 while it stays) fails the step for that item alone: told once, its
// record kept, and the batch goes on.
class VELMORA_CORE_EXPORT CTvnSynvActionDeleteRemote : public CTvnSyncProgressAction {
public:
    CTvnSynvActionDeleteRemote(const CTvnNode* node, const QString& localRoot, const QString& remoteRoot,
                               const QString& localPath, const QString& remotePath, const QString& contentType);
    void SetCacheAction(int cache) override;

protected:
    int RunMainAction() override;

private:
    // What of `folder` may go: `gone` receives the paths to delete (whole folders
    // where nothing inside is kept); true when nothing inside is kept. `status` is
    // set when a listing failed.
    bool Survey(const QString& folder, QStringList& gone, int& status);
    // Deletes `path` online: Yes once the service deleted it, or answered 404 and a
    // property request of the path finds nothing there either (deleted meanwhile,
    // as the step wanted); Refused when that request finds the item still there (an
    // item still there is never taken as gone; told once); Failed else.
    enum class Deleted { Yes, Refused, Failed };
    Deleted DeleteOnline(CTvnFileSystemService& service, const QString& path);
};

// The download and upload steps: a transfer object of their own, aborted with them.
class VELMORA_CORE_EXPORT CTvnSyncTransferAction : public CTvnSyncProgressAction {
public:
    ~CTvnSyncTransferAction() override;
    // 1 (insert) or 2 (update); anything else stores 0.
    void SetCacheAction(int cache) override;
    void Abort() override;

protected:
    CTvnSyncTransferAction(TvnSaType type, int textId, bool remoteText, const CTvnNode* node, const QString& localRoot,
                           const QString& remoteRoot, const QString& localPath, const QString& remotePath,
                           const QDateTime* modifyTime, quint64 size);
    // Hands the step's windows to its transfer: 0 to go on, 10 without a transfer,
    // 100 when aborted already.
    int PrepareTransfer();
    // Downloads the remote file whole into `staged` (an ignored name beside the
    // local path) of the open folder `dirFd`, with the remote time `time` on it:
    // nullopt when it is there, else the step's result (10 failed, 100 aborted, 0
    // left over: the folder refused the new file, which is made there first so the
    // reason is known; or a time that cannot be set on the new file, which would
    // read as changed here).
    std::optional<int> DownloadStaged(int dirFd, const QByteArray& staged, const std::optional<QDateTime>& time);
    // Removes the staged download `staged` of the open folder `dirFd` (`partialToo`:
    // with the transfer's partial of it); what cannot be removed is logged.
    void DropStaged(int dirFd, const QByteArray& staged, bool partialToo);
    // After a transfer failed: this computer's own trouble, which a transfer tells
    // as the network's or as a file it could not write: the local failure the
    // transfer kept (its request's, or a file or a rename it could not make), else
    // the errno of opening the file `name` of the open folder `dirFd` again (out of
    // descriptors, say); none when neither failed.
    platform::LocalFailure LocalFailureAfterTransfer(int dirFd, const QByteArray& name) const;
    // The folder of the step's file, opened from the sync root now (see
    // WayAfterOpen); `name` receives the file's name there, `staged` that of its
    // staged download.
    SyncLocal::SyncFolder OpenFolderOfFile(QByteArray& name, QByteArray& staged);
    // The longest name a conflict copy of the file may have for its online path to
    // be one the comparison takes (UTF-16 units; see MAX_HREF_LENGTH).
    int ConflictCopyUnits() const;

    std::unique_ptr<ITvnSyncTransfer> m_transfer;
};

// Downloads one file over its local twin. The bytes are first made whole beside it
// under a name the sync ignores; only then does a local file that changed since its
// sync-cache record (or has none) move aside as its conflict copy
// "<stem> (<computer> <YYYY-MM-DD hhmmss>)<.ext>" (uploaded in this batch), and the
// new file take its place. A link (or anything else but a file) in the way moves
// aside the same way, as it is: it is never read through and never uploaded. A
// download that did not complete changes nothing.
class VELMORA_CORE_EXPORT CTvnSyncActionDownload : public CTvnSyncTransferAction {
public:
    CTvnSyncActionDownload(const CTvnNode* node, const QString& localRoot, const QString& remoteRoot,
                           const QString& localPath, const QString& remotePath, const QDateTime* modifyTime,
                           quint64 size);
    // The conflict copy made by the last run (empty when none).
    const QString& GetConflictCopy() const { return m_conflictCopy; }

protected:
    int RunMainAction() override;

private:
    // The new file did not take its place (`error`) and the local file moved aside
    // could not go back to its name: the user is told where it is now. (The name's
    // record no longer holds for the remote file, so the next sync reads the name as
    // a conflict, not as deleted here, and then brings both.)
    OpenWay WayAfterPutBackFailed(int error, const QString& caller);
    // The step's folder, open as `dirFd`, is no longer the one at its path (known by
    // device and inode): nullopt when it still is, else the step's result, its file
    // left over and told, no record written.
    std::optional<int> FolderMovedAway(int dirFd, const QString& caller);

    QString m_conflictCopy;
};

class VELMORA_CORE_EXPORT CTvnSyncActionUpload : public CTvnSyncTransferAction {
public:
    CTvnSyncActionUpload(const CTvnNode* node, const QString& localRoot, const QString& remoteRoot,
                         const QString& localPath, const QString& remotePath, const QDateTime* modifyTime,
                         quint64 size);
    // The remote file changed too (its time `remoteTime`, may be null): its content
    // is first downloaded as the local file's conflict copy, which the upload of the
    // copy then brings to the other side.
    void SetKeepRemoteAsConflictCopy(const QDateTime* remoteTime);
    const QString& GetConflictCopy() const { return m_conflictCopy; }

protected:
    int RunMainAction() override;

private:
    // `name` of the open folder `dirFd` is the file; `staged` the staged download's
    // name. nullopt when the upload goes on, else the step's result (the remote
    // content could not be kept here: nothing is sent).
    std::optional<int> KeepRemoteAsConflictCopy(int dirFd, const QByteArray& name, const QByteArray& staged);
    // A remote file that is not what the comparison left this upload to replace
    // (another client's write since the folder was listed: a file where none was, or
    // one its sync-cache record does not describe) is kept as the conflict copy
    // first, as a download keeps a local file changed meanwhile; a folder there
    // leaves the file over (FolderInPlace). nullopt when the upload goes on, else
    // the step's result.
    std::optional<int> KeepRemoteWrittenMeanwhile(const QString& caller);

    bool m_keepRemote = false;
    std::optional<QDateTime> m_remoteTime;
    QString m_conflictCopy;
};

// Whether a local file, as `st` read it, still is what its sync-cache record of `key`
// says (same size, same modify time to the second). False without a record.
VELMORA_CORE_EXPORT bool SyncLocalStatMatchesRecord(const QString& title, const QString& key, const SyncLocal::Stat& st);
