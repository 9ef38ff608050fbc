#include "core/actions/TvnSyncAction.h"

#include "core/actions/TvnSyncLocal.h"
#include "core/actions/TvnSyncManager.h"
#include "core/actions/TvnSyncMarks.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ReasonWords.h"
#include "core/foundation/SQLiteCom.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/res/CoreStrings.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/windows/TvnComnProgressDlg.h"

#include <QTimeZone>

#include <cerrno>
#include <cstring>

namespace {

QString withSlash(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
}

const QString kSetTime = QStringLiteral("CTvnSyncAction::RunSetFileModifyTime(): ");

// Tests: a step of another node than the batch's goes past the check at its start.
std::atomic<bool> g_skipNodeCheck{false};

} // namespace

// ---- CTvnSyncAction ----

CTvnSyncAction::CTvnSyncAction(const CTvnNode* node, const QString& localRoot, const QString& remoteRoot,
                               const QString& localPath, const QString& remotePath)
    : m_node(node ? std::make_shared<const CTvnNode>(node) : nullptr)
    , m_localRoot(withSlash(localRoot))
    , m_remoteRoot(withSlash(remoteRoot))
{
    // The path rule: one path is given, the other is made from it, and both must
    // stay inside their roots.
    if (!localPath.isEmpty()) {
        if (localPath == m_localRoot || SyncLocal::IsStrictlyBelow(localPath, m_localRoot)) {
            m_localPath = localPath;
            m_remotePath = m_remoteRoot + localPath.mid(m_localRoot.size());
        } else {
            m_pathValid = false;
        }
    } else if (!remotePath.isEmpty()) {
        m_remotePath = remotePath;
        if (const auto local = SyncLocal::LocalPathFor(m_localRoot, m_remoteRoot, remotePath))
            m_localPath = *local;
        else
            m_pathValid = false;
    }
    if (!m_pathValid)
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSyncAction::CTvnSyncAction(): path outside the sync root refused: \"%1\"")
                                         .arg(localPath.isEmpty() ? remotePath : localPath));
}

CTvnSyncAction::~CTvnSyncAction() = default;

void CTvnSyncAction::SkipNodeCheckForTesting(bool skip)
{
    g_skipNodeCheck.store(skip);
}

void CTvnSyncAction::SetCacheAction(int)
{
    m_cache = TVN_SA_CACHE_NONE;
}

void CTvnSyncAction::Abort()
{
    m_abort.store(true);
}

void CTvnSyncAction::SetModifyTime(const QDateTime* time)
{
    if (time && time->isValid())
        m_modifyTime = *time;
    else
        m_modifyTime.reset();
}

QString CTvnSyncAction::GetRemoteFolder() const
{
    const QStringView path = QStringView(m_remotePath).chopped(m_remotePath.size() > 1 && m_remotePath.endsWith(u'/') ? 1 : 0);
    return path.left(path.lastIndexOf(u'/') + 1).toString();
}

QString CTvnSyncAction::Title() const
{
    return m_node ? m_node->GetTitle() : QString();
}

QString CTvnSyncAction::ModifyTimeText() const
{
    return m_modifyTime ? SyncLocal::LocalTimeText(*m_modifyTime) : QString();
}

int CTvnSyncAction::Run()
{
    if (!Begin())
        return TVN_SA_SUCCESS;
    return Complete(RunTransfer());
}

bool CTvnSyncAction::Begin()
{
    if (!m_pathValid || !m_node) {
        // Nothing outside the sync root is ever touched; the rest of the sync goes on.
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSyncAction::Run(): step with a refused path skipped."));
        return false;
    }
    // The root pin of the running batch (none outside a batch a request began), taken
    // with the node it pins once for the whole step: a root path written another way
    // (a home with a trailing "//") names the same root. A batch that pinned its sync
    // root runs the steps of that root only; every open of the step refuses the pin
    // of another node's root as well.
    m_pin = m_syncManager ? m_syncManager->BatchRoot() : nullptr;
    if (m_pin && m_pin->title != Title() && !g_skipNodeCheck.load()) {
        CFWLog::Log(CFWLog::WARNING, QStringLiteral("CTvnSyncAction::Run(): a step of \"%1\" in the sync of \"%2\" left over: \"%3\"")
                                         .arg(Title(), m_pin->title, m_localPath));
        return false;
    }
    return true;
}

int CTvnSyncAction::RunTransfer()
{
    return RunMainAction();
}

void CTvnSyncAction::ReadFolderTimeForWalk()
{
    WalkTime read;
    read.walk = true;
    // (The walk reads no time for an item directly in the online disk's root.)
    if (const QString folder = GetRemoteFolder(); folder != QLatin1String("/"))
        read.time = RemoteFolderTime(folder, &read.failure);
    m_walkTime = std::move(read);
}

void CTvnSyncAction::SkipFolderTimeWalk()
{
    m_walkTime = WalkTime();
}

int CTvnSyncAction::Complete(int transferResult)
{
    int r = FinishMainAction(transferResult);
    if (r == TVN_SA_SUCCESS) {
        switch (m_cache) {
        case TVN_SA_CACHE_NONE:
            RunOnSyncActionSuccess();
            return TVN_SA_SUCCESS;
        case TVN_SA_CACHE_INSERT:
            r = RunCacheInsertAction();
            break;
        case TVN_SA_CACHE_UPDATE:
            r = RunCacheUpdateAction();
            break;
        case TVN_SA_CACHE_DELETE:
            r = RunCacheDeleteAction();
            break;
        default:
            RunOnSyncActionFailure();
            return TVN_SA_FAILURE;
        }
        if (r == TVN_SA_SUCCESS) {
            // Synchronized: a later trouble with the item is news again.
            if (m_syncManager)
                m_syncManager->ForgetTold(m_localPath);
            RunOnSyncActionSuccess();
            return TVN_SA_SUCCESS;
        }
    }
    if (r == TVN_SA_FAILURE)
        RunOnSyncActionFailure();
    else if (r == TVN_SA_ABORTED)
        RunOnSyncActionAborted();
    return r;
}

int CTvnSyncAction::FinishCacheStep(bool written)
{
    if (!written)
        return TVN_SA_FAILURE;
    m_timeWalkFailed = false;
    // The folder's time is read once, after the batch's last step in it: each of the
    // sync's own changes there moves it again (the engine that ran the transfer
    // knows; else no step is left to run). After a stop nothing is sent.
    const bool last = m_walkTime ? m_walkTime->walk : !m_syncManager || !m_syncManager->HasStepLeftIn(GetRemoteFolder());
    if (last && !(m_syncManager && m_syncManager->IsStopping()))
        RunSetFileModifyTime();
    if (m_timeWalkFailed)
        return TVN_SA_FAILURE;
    const bool folder = m_contentType == CTvnFile::TVN_CONTENT_TYPE_DIRECTORY;
    // A folder made here is settled by its own comparison, which may still fail.
    if (folder && (m_type == TVN_SA_TYPE_CREATE_LOCAL || m_type == TVN_SA_TYPE_CREATE_REMOTE))
        return TVN_SA_SUCCESS;
    if (folder && m_cache == TVN_SA_CACHE_DELETE && m_remotePath != m_remoteRoot) {
        if (CSQLiteCom* db = CSQLiteCom::GetInstance())
            db->DeleteFinishSyncRecordFolder(m_remotePath, Title());
        return TVN_SA_SUCCESS;
    }
    RunDeleteFinishSyncFileRecord(m_remotePath);
    return TVN_SA_SUCCESS;
}

SyncLocal::SyncFolder CTvnSyncAction::OpenInRoot(const QString& folder, bool create) const
{
    return SyncLocal::OpenSyncFolder(m_localRoot, folder, create, m_pin.get(), Title());
}

SyncLocal::SyncFolder CTvnSyncAction::OpenParentInRoot(const QString& path, QByteArray& name) const
{
    return SyncLocal::OpenSyncParent(m_localRoot, path, name, m_pin.get(), Title());
}

bool CTvnSyncAction::IsItemsRefusal(int error)
{
    return error == EACCES || error == EPERM || error == ENAMETOOLONG;
}

QString CTvnSyncAction::RefusalNotice(const QString& item, int error)
{
    const int id = error == ENAMETOOLONG ? 2518 : IsItemsRefusal(error) ? 2514 : 2515;
    return CoreStrings::Format(id, {item, ReasonOf(error)});
}

QString CTvnSyncAction::ReasonOf(int error)
{
    // What passes once the person acts goes on by itself at the next sync.
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOMEM:
        return CoreStrings::Format(3054, {ReasonInWords(error)});
    case ENOSPC:
    case EDQUOT:
        return CoreStrings::Format(3055, {ReasonInWords(error)});
    case EIO:
        return CoreStrings::Format(3056, {ReasonInWords(error)});
    default:
        return ReasonInWords(error);
    }
}

CTvnSyncAction::OpenWay CTvnSyncAction::WayAfterOpen(const SyncLocal::SyncFolder& folder, const QString& caller,
                                                     bool missingIsDone)
{
    return WayAfter(folder, caller, missingIsDone, folder.blocker + QLatin1Char('/'));
}

CTvnSyncAction::OpenWay CTvnSyncAction::WayAfter(const SyncLocal::SyncFolder& folder, const QString& caller,
                                                 bool missingIsDone, const QString& item)
{
    using Result = SyncLocal::SyncFolder::Result;
    OpenWay way = OpenWay::LeftOver;
    switch (folder.result) {
    case Result::Opened:
        return OpenWay::GoOn;
    case Result::Missing:
        if (missingIsDone)
            return OpenWay::Done;
        CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("a folder on the way is missing, left over: \"%1\"").arg(folder.blocker));
        break;
    case Result::NotAFolder:
        CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("not a folder on the way, left alone: \"%1\"").arg(folder.blocker));
        if (m_syncManager)
            m_syncManager->ReportMessageOnce(CoreStrings::Format(2510, {folder.blocker}), item);
        break;
    case Result::RootNotAFolder:
    case Result::RootMissing:
    case Result::RootMoved:
        CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("the sync folder is not the one the sync began in, left over: \"%1\"").arg(folder.blocker));
        if (m_syncManager)
            m_syncManager->EndBatchAtLostRoot(m_node.get(), folder);
        break;
    case Result::OtherNode:
        CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("the sync folder pinned is another node's, left over: \"%1\"").arg(folder.blocker));
        break;
    case Result::Failed:
        if (folder.error == ENOENT) {
            // Gone at one look and there at the next: another program removed or
            // replaced it meanwhile. Only this item waits for the next sync.
            CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("removed or replaced meanwhile, left over: \"%1\"").arg(folder.blocker));
            if (m_syncManager)
                // Nothing to do: the next sync takes it.
                m_syncManager->ReportMessageOnce(CoreStrings::Format(2519, {folder.blocker}), item,
                                                 CoreMessageKind::Information);
        } else if (IsItemsRefusal(folder.error)) {
            CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("refused by the system, left over: \"%1\": %2").arg(folder.blocker, ReasonOf(folder.error)));
            if (m_syncManager)
                m_syncManager->ReportMessageOnce(RefusalNotice(folder.blocker, folder.error), item);
        } else {
            return MachineFailed(folder.blocker, ReasonOf(folder.error), caller, item);
        }
        break;
    }
    m_cache = TVN_SA_CACHE_NONE;
    return way;
}

CTvnSyncAction::OpenWay CTvnSyncAction::MachineFailed(const QString& shown, const QString& reason, const QString& caller,
                                                      const QString& item)
{
    CFWLog::Log(CFWLog::ERROR, caller + QStringLiteral("the system failed, the sync ends: \"%1\": %2").arg(shown, reason));
    if (m_syncManager)
        m_syncManager->ReportMessageOnce(CoreStrings::Format(2515, {shown, reason}), item);
    m_cache = TVN_SA_CACHE_NONE;
    return OpenWay::Failed;
}

CTvnSyncAction::OpenWay CTvnSyncAction::WayAfterWriteFailed(const QString& path, const QString& caller)
{
    return MachineFailed(path, CoreStrings::text(2516), caller, path);
}

// `path` as the opens name it (a folder without its trailing '/').
static QString asOpened(const QString& path)
{
    return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

CTvnSyncAction::OpenWay CTvnSyncAction::WayAfterFileOpen(int error, const QString& path, const QString& caller)
{
    SyncLocal::SyncFolder failed;
    failed.error = error;
    failed.blocker = asOpened(path);
    return WayAfter(failed, caller, false, path);
}

CTvnSyncAction::OpenWay CTvnSyncAction::WayAfterRequestFailed(const platform::LocalFailure& failure,
                                                              const QString& path, const QString& caller)
{
    using Source = platform::LocalFailure::Source;
    if (failure.source == Source::Item)
        return WayAfterFileOpen(failure.error, path, caller);
    // The machine's errno (a socket, the trust anchors' file out of descriptors) ends
    // the sync at this item; a refusal of the set-up itself holds for the whole batch.
    if (!failure.IsTrustAnchorsFile() && failure.source != Source::RefusedCertificate)
        return MachineFailed(asOpened(path), ReasonOf(failure.error), caller, path);
    const QString setUp = SetUpFailureInWords(failure);
    // The sync's own set-up, not the item: no request of the batch can be trusted.
    CFWLog::Log(CFWLog::ERROR, caller + QStringLiteral("the request could not be made, the sync ends: %1").arg(failure.ForLog()));
    if (m_syncManager)
        m_syncManager->ReportOncePerSync(CoreStrings::Format(2520, {setUp}));
    m_cache = TVN_SA_CACHE_NONE;
    return OpenWay::Failed;
}

CTvnSyncAction::OpenWay CTvnSyncAction::WayAfterTimeNotSet(int error, const QString& folder, const QString& caller)
{
    const QString shown = asOpened(folder);
    if (!IsItemsRefusal(error))
        return MachineFailed(shown, ReasonOf(error), caller, folder);
    CFWLog::Log(CFWLog::WARNING, caller + QStringLiteral("the folder's time could not be set: \"%1\": %2").arg(shown, ReasonOf(error)));
    // Once: the folder is in step all the same, and its time is refused at every sync.
    if (m_syncManager)
        m_syncManager->ReportMessageOnce(CoreStrings::Format(2525, {shown, ReasonOf(error)}));
    return OpenWay::GoOn;
}

int CTvnSyncAction::ResultOf(OpenWay way)
{
    return way == OpenWay::Failed ? TVN_SA_FAILURE : TVN_SA_SUCCESS;
}

bool CTvnSyncAction::MarkNow(const QString& name) const
{
    const QString type = name.endsWith(QLatin1Char('/')) ? CTvnFile::TVN_CONTENT_TYPE_DIRECTORY
                                                         : CTvnFile::TVN_CONTENT_TYPE_REGULAR_FILE;
    if (CTvnSyncMarks* marks = m_syncManager ? m_syncManager->BatchMarks() : nullptr) {
        marks->Add(name, type);
        return marks->Flush();
    }
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db && db->ApplyNeedSyncChanges({{CSQLiteCom::NeedSyncChange::Add, name, type}}, Title());
}

// Insert and update both leave exactly one record: the record a step found (or did
// not find) is never trusted to be the one it writes over.
int CTvnSyncAction::RunCacheInsertAction()
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return FinishCacheStep(db && db->ReplaceSyncCacheRecord(m_remotePath, m_contentType, QString(), ModifyTimeText(), m_size, Title()));
}

int CTvnSyncAction::RunCacheUpdateAction()
{
    return RunCacheInsertAction();
}

int CTvnSyncAction::RunCacheDeleteAction()
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    const bool folder = m_contentType == CTvnFile::TVN_CONTENT_TYPE_DIRECTORY;
    return FinishCacheStep(db && db->DeleteSyncCacheRecordFile(m_remotePath, Title())
                           && (!folder || db->DeleteSyncCacheRecordFolder(m_remotePath, Title())));
}

bool CTvnSyncAction::GetCacheRecordForFileModifyTime(const QString& name, QDateTime* out) const
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return false;
    CSQLiteRows rows;
    if (!db->SelectSyncCacheRecord(rows, name, Title()) || rows.isEmpty())
        return false;
    if (out)
        if (const auto seconds = SyncLocal::ParseLocalTimeText(rows.first().value(QStringLiteral("modify_date"))))
            *out = QDateTime::fromSecsSinceEpoch(*seconds, QTimeZone::utc());
    return true;
}

bool CTvnSyncAction::IsSyncFileUnFinished(const QString& prefix) const
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return true;
    CSQLiteRows rows;
    if (!db->SelectUnFinishSyncRecord(rows, prefix, Title()))
        return true;
    return !rows.isEmpty();
}

int CTvnSyncAction::GetSyncFileUnFinishedRecordCount(const QString& prefix) const
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db)
        return 1;
    CSQLiteRows rows;
    if (!db->SelectUnFinishSyncRecord(rows, prefix, Title()))
        return 2;
    return int(rows.size());
}

int CTvnSyncAction::RunAddNeedSynFileRecord(const QString& name, const QString& contentType) const
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db && db->InsertNeedSyncRecord(name, contentType, Title()) ? TVN_SA_SUCCESS : TVN_SA_FAILURE;
}

int CTvnSyncAction::RunDeleteFinishSyncFileRecord(const QString& name) const
{
    if (name == m_remoteRoot)
        return TVN_SA_SUCCESS;
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    return db && db->DeleteFinishSyncRecordFile(name, Title()) ? TVN_SA_SUCCESS : TVN_SA_FAILURE;
}

std::optional<QDateTime> CTvnSyncAction::RemoteFolderTime(const QString& remoteFolder, platform::LocalFailure* failure)
{
    CTvnFileSystemService service;
    QDateTime time;
    const int s = service._GET_FOLDER_MODIFYTIME(remoteFolder, &time, m_node.get());
    if (failure)
        *failure = s == 200 ? platform::LocalFailure() : service.LastLocalFailure(m_node.get());
    if (s != 200 || !time.isValid())
        return std::nullopt;
    return time;
}

// After a step changed something in a remote folder, the server moved the time of
// that folder and its ancestors. The walk copies it onto the local twins up to the
// sync root and into their cache records, so the next comparison finds the folders
// in step. The time only grows on the way up.
void CTvnSyncAction::RunSetFileModifyTime()
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    if (!db || !m_remotePath.startsWith(m_remoteRoot))
        return;
    // A folder item starts at the folder that holds it: its own time is copied by
    // its own comparison once that has listed it.
    QString r = m_remotePath;
    if (r.endsWith(QLatin1Char('/')) && r != m_remoteRoot)
        r.chop(1);
    QString t;
    std::optional<qint64> moment; // t's moment, kept: t may name two
    bool fetched = false;
    bool haveTime = false;
    for (int guard = 0; guard < 4096; ++guard) {
        if (!r.endsWith(QLatin1Char('/')) && r != m_remoteRoot)
            r = r.left(r.lastIndexOf(QLatin1Char('/')) + 1);
        if (!r.startsWith(m_remoteRoot))
            return;
        const bool last = r.compare(m_remoteRoot, Qt::CaseInsensitive) == 0;
        if (r != QLatin1String("/") && !fetched) {
            platform::LocalFailure failure;
            // (Read on the worker's thread already, where the engine ran the transfer.)
            const auto f = m_walkTime ? std::exchange(m_walkTime->time, std::nullopt) : RemoteFolderTime(r, &failure);
            if (m_walkTime)
                failure = std::exchange(m_walkTime->failure, {});
            // A request this computer could not make (its trust anchors refused, say)
            // is not made again for the folder above: the step fails with it, told once.
            if (failure) {
                WayAfterRequestFailed(failure, m_localPath, kSetTime);
                m_timeWalkFailed = true;
                return;
            }
            if (f) {
                t = SyncLocal::LocalTimeText(*f);
                moment = f->toSecsSinceEpoch();
                fetched = true;
                haveTime = true;
                // Another client's change in the same second as this step's leaves the
                // folder's time as it is now: the folder is listed again next time. The
                // mark is in the database before the first time is set: once the times
                // agree, only the mark brings what changed online in this folder or below
                // it that no comparison has marked yet (a comparison of a sub-folder
                // still queued, a change made online after this folder was listed),
                // also after a crash.
                if (r != m_remoteRoot && !MarkNow(r))
                    return;
            }
        }
        if (haveTime) {
            CSQLiteRows rows;
            if (db->SelectSyncCacheRecord(rows, r, Title()) && !rows.isEmpty()) {
                const QString c = rows.first().value(QStringLiteral("modify_date"));
                if (t < c) {
                    t = c;
                    moment = SyncLocal::ParseLocalTimeText(t);
                }
            }
            if (!moment)
                return;
            const auto local = SyncLocal::LocalPathFor(m_localRoot, m_remoteRoot, r);
            if (!local)
                return;
            const SyncLocal::SyncFolder folder = OpenInRoot(*local);
            if (const OpenWay way = WayAfterOpen(folder, kSetTime, true); way == OpenWay::GoOn) {
                // A time refused here goes into the record all the same: the folder's
                // record holds the online time its comparisons read.
                if (!SyncLocal::SetModifyTimeOf(folder.fd.get(), *moment)
                    && WayAfterTimeNotSet(errno, *local, kSetTime) == OpenWay::Failed) {
                    m_timeWalkFailed = true;
                    return;
                }
                db->UpdateSyncCacheRecordModifyTime(t, r, Title());
            } else if (way == OpenWay::Failed) {
                m_timeWalkFailed = true; // (the step fails: the batch ends, as told)
                return;
            }
        }
        if (last)
            return;
        if (r.endsWith(QLatin1Char('/')))
            r.chop(1);
    }
}

void CTvnSyncAction::RunSetFileModifyTime(const QString& localPath, const QString& remotePath, const QString& timeText)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    const auto seconds = SyncLocal::ParseLocalTimeText(timeText);
    if (timeText.isEmpty() || !db || !seconds || !remotePath.startsWith(m_remoteRoot))
        return;
    Q_UNUSED(localPath);
    QString r = remotePath;
    while (r != m_remoteRoot && r != QLatin1String("/")) {
        if (r.endsWith(QLatin1Char('/')))
            r.chop(1);
        const qsizetype slash = r.lastIndexOf(QLatin1Char('/'));
        if (slash < 0)
            return;
        r = r.left(slash + 1);
        if (!r.startsWith(m_remoteRoot))
            return;
        const auto local = SyncLocal::LocalPathFor(m_localRoot, m_remoteRoot, r);
        if (!local)
            return;
        // The folder opened from the sync root, never through a link.
        const SyncLocal::SyncFolder folder = OpenInRoot(*local);
        if (WayAfterOpen(folder, kSetTime, true) != OpenWay::GoOn)
            return;
        const SyncLocal::Stat st = SyncLocal::StatOf(folder.fd.get());
        bool set = *seconds > st.mtime;
        CSQLiteRows rows;
        if (!set && db->SelectSyncCacheRecord(rows, r, Title()) && !rows.isEmpty()) {
            const auto cached = SyncLocal::ParseLocalTimeText(rows.first().value(QStringLiteral("modify_date")));
            set = cached && *cached != 0 && *cached <= *seconds;
        }
        if (!set)
            continue;
        if (!SyncLocal::SetModifyTimeOf(folder.fd.get(), *seconds)
            && WayAfterTimeNotSet(errno, *local, kSetTime) == OpenWay::Failed)
            return;
        db->UpdateSyncCacheRecordModifyTime(timeText, r, Title());
    }
}

bool SyncLocalStatMatchesRecord(const QString& title, const QString& key, const SyncLocal::Stat& st)
{
    CSQLiteCom* db = CSQLiteCom::GetInstance();
    CSQLiteRows rows;
    if (!st.exists || st.isDirectory || !db || !db->SelectSyncCacheRecord(rows, key, title) || rows.size() != 1)
        return false;
    const CSQLiteRow& row = rows.first();
    // Texts, as the record holds them: a wall time of a daylight-saving change's
    // repeated hour reads the same both ways.
    const QString cached = row.value(QStringLiteral("modify_date"));
    return !cached.isEmpty() && cached == SyncLocal::LocalTimeText(st.mtime) && row.value(QStringLiteral("size_in_bytes")) == QString::number(st.size);
}

// ---- CTvnSyncProgressAction ----

CTvnSyncProgressAction::CTvnSyncProgressAction(const QString& displayText, const CTvnNode* node,
                                               const QString& localRoot, const QString& remoteRoot,
                                               const QString& localPath, const QString& remotePath)
    : CTvnSyncAction(node, localRoot, remoteRoot, localPath, remotePath)
    , m_displayText(displayText)
{
}

CTvnSyncProgressAction::~CTvnSyncProgressAction() = default;

void CTvnSyncProgressAction::StartIndefinite()
{
    if (CTvnSyncProgressDlg* dialog = m_progress.load(); dialog && dialog->isWindow())
        dialog->startIndefiniteProgress();
}

void CTvnSyncProgressAction::StopIndefinite()
{
    if (CTvnSyncProgressDlg* dialog = m_progress.load(); dialog && dialog->isWindow())
        dialog->stopIndefiniteProgress();
}

QString CTvnSyncProgressAction::Relative(const QString& path, const QString& root)
{
    return path.mid(root.size());
}
