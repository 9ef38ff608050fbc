/*
 * Runs one automatic backup at a time without user interaction and afterwards removes archives
 * beyond the number to keep. StartBackup checks the source and registers an upload with the
 * manager; progress comes back as window messages and results as engine callbacks, which are
 * posted to the window before they touch any state. The handlers share m_record, which is null
 * while no backup is held, so late events find nothing to change. A finished transfer releases the
 * record, signals idle and starts a worker that lists the remote folder; the choice of what to
 * delete is made back in the window's thread.
 */
#include "app/application/TvnAutoBackupDlg.h"

#include "app/application/AutoBackupHost.h"
#include "app/application/TvnAutoBackupScheduler.h"
#include "core/actions/TvnBackupArchive.h"
#include "core/actions/TvnComnActionBackup.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "core/remotefs/TvnFileSystemService.h"
#include "core/res/CoreStrings.h"
#include "core/transfer/TvnFileTransferInterface.h"
#include "core/remotefs/TvnListedName.h"
#include "core/windows/AutoBackupMessages.h"
#include "core/windows/DBFileBackupInfo.h"
#include "core/windows/FileBackupRows.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/WindowRegistry.h"

#include <QFileInfo>

namespace {

QString preparing()
{
    return CoreStrings::text(2315);
}

// String 2314 ("%s Abnormal end") with the finish date, a blank and the reason.
QString abnormalText(const CFileBackupInfo& record, const QString& reason)
{
    // The date is taken from the record as it stands, so StampFinishDate must have run before;
    // StartBackup sees to that.
    return CoreStrings::text(2314).replace(QStringLiteral("%s"), record.finishDate) + QLatin1Char(' ') + reason;
}

// The path on the node without the node name's leading segment.
QString pathOnNode(const QString& href, const CTvnNode& node)
{
    const QString name = node.GetNodeName();
    if (!name.isEmpty()) {
        // The slash after the name is part of the test: with node name "disk",
        // "/disk/AutoBackup/a" becomes "/AutoBackup/a", while "/disk2/a" and a bare "/disk" stay
        // as they are.
        const QString prefix = QLatin1Char('/') + name;
        if (href.startsWith(prefix + QLatin1Char('/')))
            return href.mid(prefix.size());
    }
    return href;
}

} // namespace

CTvnAutoBackupDlg::CTvnAutoBackupDlg(IAutoBackupHost& host, CTvnAutoBackupScheduler* scheduler)
    : CTvnComnManagerDialog(IDD, nullptr, host.CoreClient()), m_host(host), m_scheduler(scheduler)
{
}

CTvnAutoBackupDlg::~CTvnAutoBackupDlg()
{
    m_pruneThread.stop();
}

bool CTvnAutoBackupDlg::OnInitDialog()
{
    CTvnComnManagerDialog::OnInitDialog();
    // A title, not a class name: the backup tool finds the runners by it.
    const QString title = QString::fromLatin1(TITLE);
    setWindowTitle(title);
    platform::WindowRegistry::registerWindow(this, title, title);
    return true;
}

void CTvnAutoBackupDlg::OnDestroy()
{
    CTvnComnManagerDialog::OnDestroy();
    m_pruneThread.requestStop();
    platform::WindowRegistry::unregisterWindow(this);
    // A pruning worker may still post its result after this; the ended flag makes that call return
    // without registering deletes. Clearing the record below does the same for late transfer
    // results.
    m_ended = true;
    m_busy = false;
    m_record.reset();
}

void CTvnAutoBackupDlg::Write()
{
    if (m_record)
        CDBFileBackupInfo().UpdateBackupStatus(*m_record);
}

void CTvnAutoBackupDlg::BecomeIdle()
{
    m_busy = false;
    // The record is released before the signal, so a slot of idle() may start the next backup at
    // once. Callers must therefore copy what they still need beforehand and must not use m_record
    // afterwards.
    m_record.reset();
    emit idle();
}

void CTvnAutoBackupDlg::StartBackup(const std::shared_ptr<CTvnNode>& node,
                                    const std::shared_ptr<CFileBackupInfo>& record)
{
    if (!record)
        return;
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnAutoBackupDlg::StartBackup() invoked..."));
    m_record = record;
    m_node = node;
    m_busy = true;
    // Flags left from the previous run would hold back this run's progress reports or turn its
    // failure into a plain stop.
    m_stopped = m_ended = m_finished = false;

    CFileBackupInfo& r = *record;
    // A source that is gone, or that became a link (a backup follows none), ends here.
    const bool missing = !QFileInfo::exists(r.SourcePath());
    if (missing || FileBackupRows::IsLinkSource(r.SourcePath())) {
        StampFinishDate(r);
        r.backupStatus = r.progressText =
            abnormalText(r, missing ? CoreStrings::text(2228) : CoreStrings::Format(2950, {r.SourcePath()}));
        PostBackupStatus(r, false);
        r.backupProgress = CFileBackupInfo::STATE_ABNORMAL;
        Write();
        BecomeIdle();
        return;
    }
    // An acknowledged failure waits until the scheduler says it is time again; until then the
    // record is neither changed nor written. Without a scheduler there is no wait and the backup
    // runs.
    if (r.backupProgress == CFileBackupInfo::STATE_ABNORMAL_ACKNOWLEDGED && m_scheduler
        && !m_scheduler->IsTimeToRestart(r)) {
        BecomeIdle();
        return;
    }
    r.backupStatus = r.progressText = preparing();
    r.backupProgress = CFileBackupInfo::STATE_RUNNING;
    StampFinishDate(r);
    // The running state is only posted here; OnAsyncTransferStarted writes it to the database once
    // the transfer begins.
    PostBackupStatus(r, false);

    CTvnComnManager* manager = GetTvnComnManager();
    // Mode and callbacks are set before the action is registered, so that none of its reports can
    // come while the manager has no receiver for them.
    manager->SetSilentMode(true);
    manager->SetManualHide(false);
    manager->SetActionCallback(this);
    manager->SetAsyncCallback(this);
    // The upload reports its percentage to the runner.
    manager->SetControlWindow(this);
    RegisterBackupActions(node, r);
}

void CTvnAutoBackupDlg::RegisterBackupActions(const std::shared_ptr<CTvnNode>& node, const CFileBackupInfo& record)
{
    GetTvnComnManager()->RegisterComnAction(new CTvnComnActionBackupCreate(
        record.backupDevice, QString(), node.get(), record.SourcePath(), 1, m_host.MakeBackupTransfer()));
}

void CTvnAutoBackupDlg::StopRunning()
{
    // Set before the transfer is stopped, so the abort or error that follows finds the flag and is
    // recorded as a return to idle, not as an abnormal end.
    m_stopped = true;
    GetTvnComnManager()->StopTransfer();
}

// ---- handlers ----

qintptr CTvnAutoBackupDlg::OnAsyncTransferStart(quintptr, qintptr)
{
    OnAsyncTransferStarted();
    return 0;
}

qintptr CTvnAutoBackupDlg::OnAsyncTransferFinish(quintptr, qintptr)
{
    OnAsyncTransferFinished();
    return 0;
}

void CTvnAutoBackupDlg::OnAsyncTransferStarted()
{
    if (!m_record)
        return;
    m_record->backupStatus = m_record->progressText = preparing();
    m_record->backupProgress = CFileBackupInfo::STATE_RUNNING;
    PostBackupStatus(*m_record, false);
    Write();
}

void CTvnAutoBackupDlg::OnTransferProgress(const QString& percent, qint64 total)
{
    if (!m_record)
        return;
    CFileBackupInfo& r = *m_record;
    const QString transfering = CoreStrings::text(2316);
    if (r.backupStatus != transfering)
        r.backupStatus = transfering;
    // After 100% the record in memory is idle, so further progress messages no longer post a
    // percentage; nor do they after a stop.
    if (r.backupProgress != CFileBackupInfo::STATE_IDLE && m_busy && !m_stopped && !m_ended) {
        r.progressText = transfering + QLatin1Char(' ') + percent;
        // A negative total is taken as 0, because -1 converted to quint64 would become
        // 18446744073709551615.
        r.sizeInBytes = quint64(qMax<qint64>(total, 0));
        PostBackupStatus(r, false);
    }
    if (percent == QLatin1String("100%")) {
        m_finished = true;
        r.backupStatus = preparing();
        StampFinishDate(r);
        // Written before the state changes, so the database still says running when the last byte
        // is sent. STATE_IDLE is set in memory only and is stored by the next Write, in BackToIdle
        // or OnAsyncTransferFinished.
        Write();
        r.backupProgress = CFileBackupInfo::STATE_IDLE;
    }
}

void CTvnAutoBackupDlg::OnAsyncTransferFinished()
{
    if (!m_record)
        return;
    StampFinishDate(*m_record);
    Write();
    m_finished = true;
    // Taken before BecomeIdle, since a slot of idle() may start another backup and replace m_node;
    // the pruning must be for the node just served.
    const std::shared_ptr<CTvnNode> node = m_node;
    BecomeIdle();
    if (node)
        PruneAutoBackups(node);
}

void CTvnAutoBackupDlg::AbnormalEnd(const QString& reason)
{
    // The caller must have checked that m_record is set. The status is posted before
    // backupProgress changes, so receivers get the new text with the earlier state, while the
    // database gets the abnormal state.
    CFileBackupInfo& r = *m_record;
    r.backupStatus = r.progressText = abnormalText(r, reason);
    PostBackupStatus(r, false);
    r.backupProgress = CFileBackupInfo::STATE_ABNORMAL;
    Write();
}

void CTvnAutoBackupDlg::BackToIdle()
{
    // Needs m_record set, like AbnormalEnd. progressText is left alone, so it keeps the last text
    // shown.
    CFileBackupInfo& r = *m_record;
    r.backupStatus = preparing();
    StampFinishDate(r);
    r.backupProgress = CFileBackupInfo::STATE_IDLE;
    Write();
}

void CTvnAutoBackupDlg::OnActionResult(ResultSlot slot)
{
    if (!m_record)
        return;
    // Of the results only SLOT_ABORTED makes the runner idle here. After the others the record
    // stays held, and OnAsyncTransferFinished stamps, writes and releases it.
    switch (slot) {
    case SLOT_SUCCESS:
        if (!m_ended) {
            BackToIdle();
            // The one status post that asks for a refresh; the others only change the text and
            // state shown.
            PostBackupStatus(*m_record, true);
        }
        return;
    case SLOT_ABORTED:
        // Recorded whether or not the upload had reached 100%: a run aborted before
        // the server completed it has not succeeded.
        if (m_stopped) {
            BackToIdle();
        } else {
            CFileBackupInfo& r = *m_record;
            r.backupStatus = r.progressText = abnormalText(r, CoreStrings::text(2317));
            PostBackupStatus(r, false);
            r.backupProgress = CFileBackupInfo::STATE_ABNORMAL;
            Write();
        }
        BecomeIdle();
        return;
    case SLOT_ERROR:
        if (m_stopped)
            BackToIdle();
        else
            AbnormalEnd(CoreStrings::text(2015));
        return;
    case SLOT_OVERSIZE: AbnormalEnd(CoreStrings::text(2319)); return;
    case SLOT_LOCAL_DISK_FULL: AbnormalEnd(CoreStrings::text(2079)); return;
    case SLOT_REMOTE_DISK_FULL: AbnormalEnd(CoreStrings::text(2230)); return;
    case SLOT_LOCAL_OPEN: AbnormalEnd(CoreStrings::text(2012)); return;
    case SLOT_LOCAL_READ: AbnormalEnd(CoreStrings::text(2013)); return;
    case SLOT_LOCAL_WRITE: AbnormalEnd(CoreStrings::text(2014)); return;
    case SLOT_UNAUTHORIZED: AbnormalEnd(CoreStrings::text(2224)); return;
    }
}

// Engine thread: only post.
void CTvnAutoBackupDlg::PostResult(ResultSlot slot)
{
    // The handle is captured instead of this and resolved again when the call runs. If it no
    // longer gives a runner, the result is dropped.
    Handle().invoke([handle = Handle(), slot] {
        if (auto* runner = qobject_cast<CTvnAutoBackupDlg*>(handle.get()))
            runner->OnActionResult(slot);
    });
}

// The callbacks differ only in the slot they post. Manager and action are not passed on, so
// OnActionResult applies each result to the record held at that moment.
void CTvnAutoBackupDlg::OnComnActionSuccess(CTvnComnManager*, CTvnComnAction*) { PostResult(SLOT_SUCCESS); }
void CTvnAutoBackupDlg::OnComnActionAborted(CTvnComnManager*, CTvnComnAction*) { PostResult(SLOT_ABORTED); }
void CTvnAutoBackupDlg::OnComnActionError(CTvnComnManager*, CTvnComnAction*) { PostResult(SLOT_ERROR); }
void CTvnAutoBackupDlg::OnComnActionErrorOversize(CTvnComnManager*, CTvnComnAction*) { PostResult(SLOT_OVERSIZE); }
void CTvnAutoBackupDlg::OnComnActionErrorLocalDiskFull(CTvnComnManager*, CTvnComnAction*)
{
    PostResult(SLOT_LOCAL_DISK_FULL);
}
void CTvnAutoBackupDlg::OnComnActionErrorRemoteDiskFull(CTvnComnManager*, CTvnComnAction*)
{
    PostResult(SLOT_REMOTE_DISK_FULL);
}
void CTvnAutoBackupDlg::OnComnActionErrorLocalOpen(CTvnComnManager*, CTvnComnAction*) { PostResult(SLOT_LOCAL_OPEN); }
void CTvnAutoBackupDlg::OnComnActionErrorLocalRead(CTvnComnManager*, CTvnComnAction*) { PostResult(SLOT_LOCAL_READ); }
void CTvnAutoBackupDlg::OnComnActionErrorLocalWrite(CTvnComnManager*, CTvnComnAction*) { PostResult(SLOT_LOCAL_WRITE); }
void CTvnAutoBackupDlg::OnComnActionErrorUnauthorized(CTvnComnManager*, CTvnComnAction*)
{
    PostResult(SLOT_UNAUTHORIZED);
}

bool CTvnAutoBackupDlg::OnMessage(platform::WindowMessage& message)
{
    switch (message.message) {
    case WM_TVN_TRANSFER_PROGRESS: {
        // A message without text gives an empty percentage, which can never match "100%" and so
        // does not end the run.
        const QString* percent = message.value<QString>();
        OnTransferProgress(percent ? *percent : QString(), message.lParam);
        return true;
    }
    case WM_TVN_AUTOBACKUP_ADD:
        if (m_scheduler) {
            std::optional<CFileBackupInfo> added = AutoBackupMessages::RecordOf(message);
            // From another process only the setting's fields come: the setting
            // itself is read from the database.
            if (added && !message.value<CFileBackupInfo>())
                added = StoredSetting(*added);
            m_scheduler->AddBackup(added ? std::make_unique<CFileBackupInfo>(*added) : nullptr);
        }
        // The message counts as handled even when this runner has no scheduler to pass it to; the
        // same holds for the two cases below.
        return true;
    case WM_TVN_AUTOBACKUP_RELOAD:
        if (m_scheduler)
            m_scheduler->RunAutoBackup();
        return true;
    case WM_TVN_AUTOBACKUP_STOP:
        if (m_scheduler) {
            if (const std::optional<CFileBackupInfo> stopped = AutoBackupMessages::RecordOf(message))
                m_scheduler->StopBackup(*stopped);
        }
        return true;
    default:
        return false;
    }
}

// ---- shared operations ----

std::optional<CFileBackupInfo> CTvnAutoBackupDlg::StoredSetting(const CFileBackupInfo& fields)
{
    CFileBackupInfoList rows;
    CDBFileBackupInfo().GetFileBackupInfoFromDBByTitleAndDevice(&rows, fields.nodeTitle, fields.backupDevice);
    // The query narrows by title and device only, and several settings may share both; the
    // record's own comparison picks the first equal one.
    for (const auto& row : rows) {
        if (*row == fields)
            return *row;
    }
    return std::nullopt;
}

void CTvnAutoBackupDlg::StampFinishDate(CFileBackupInfo& record)
{
    // Year first and zero-padded, so these texts sort in time order. The stamp is also set when a
    // run starts, not only at its end.
    record.finishDate = platform::LocalZone::now().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

void CTvnAutoBackupDlg::PostBackupStatus(const CFileBackupInfo& record, bool refresh)
{
    // A copy to this process's backup window, the fields to those of other processes.
    AutoBackupMessages::PostStatus(record, refresh);
}

QString CTvnAutoBackupDlg::GetArchiveSourceKey(const QString& remotePath, const CTvnNode& node)
{
    QString path = pathOnNode(remotePath, node);
    // For node name "disk", "/disk/AutoBackup/a.zip/" is cut to "/AutoBackup/a.zip"; the last
    // slash is at 11, so the key is made from "a.zip". A path without a slash gives -1 + 1 = 0 and
    // is used whole.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return FileBackupRows::ArchiveSourceKey(path.mid(path.lastIndexOf(QLatin1Char('/')) + 1));
}

QStringList CTvnAutoBackupDlg::SelectArchivesToPrune(const std::vector<ListedEntry>& entries, const CTvnNode& node,
                                                  int keep)
{
    // Both lists grow together, so an index chosen from candidates names the same entry in
    // archives. The pointers stay valid because entries is not changed meanwhile.
    std::vector<const ListedEntry*> archives;
    std::vector<FileBackupRows::PruneCandidate> candidates;
    for (const ListedEntry& entry : entries) {
        if (entry.isFolder || !entry.href.contains(QLatin1String("/AutoBackup/")))
            continue;
        archives.push_back(&entry);
        // A foreign file or another kind of archive has no source: never ours to delete.
        candidates.push_back({GetArchiveSourceKey(entry.href, node), entry.modified});
    }
    QStringList doomed;
    for (const size_t index : FileBackupRows::SelectOlderArchives(candidates, keep))
        doomed.append(pathOnNode(archives[index]->href, node));
    return doomed;
}

QString CTvnAutoBackupDlg::AutoBackupFolder(const CTvnNode& node, const QString& computerName)
{
    // constLast needs a non-empty list, so BackupRemoteFolders must return at least one folder.
    return TvnBackupArchive::BackupRemoteFolders(node.GetDeviceType(), computerName, true).constLast();
}

void CTvnAutoBackupDlg::PruneAutoBackups(const std::shared_ptr<CTvnNode>& node)
{
    if (!node)
        return;
    const QString folder = AutoBackupFolder(*node, m_host.ComputerName());
    // The worker gets its own copy of the node and a window handle, never this runner, so it does
    // not depend on what the runner does while the listing is under way.
    const auto nodeCopy = std::make_shared<const CTvnNode>(node.get());
    const platform::WindowHandle handle = Handle();
    // The listing may take long: a short worker lists, the main thread decides.
    const bool started = m_pruneThread.start([folder, nodeCopy, handle](const platform::StopToken& stop) {
        CTvnFileSystemService service;
        const int status = service._LIST(folder, nodeCopy.get(), false);
        // Only a listing answered with 200 may lead to deletions; a failed one ends here and
        // leaves the archives as they are.
        if (stop.isStopping() || status != 200)
            return;
        // Each archive by its own name, whatever form the back end gives its href in.
        auto entries = std::make_shared<std::vector<ListedEntry>>();
        const QStringList forms = TvnListedName::FolderForms(*nodeCopy, folder);
        CTvnFileProvider* provider = service.getTvnFileProvider();
        for (int i = 0; provider && i < provider->GetFileCount(); ++i) {
            const CTvnFile* file = provider->GetFileAt(i);
            const QString name = TvnListedName::ListedChildName(file->getHref(), forms);
            // An empty name means the entry is no child of the folder in any of its forms, and it
            // is left out. Folder and name are joined without a separator, so folder has to end
            // with a slash.
            if (!name.isEmpty())
                entries->push_back({folder + name, file->getIsDirectory(), file->getModifyTimeStr()});
        }
        handle.invoke([handle, nodeCopy, entries] {
            auto* runner = qobject_cast<CTvnAutoBackupDlg*>(handle.get());
            if (!runner || runner->IsEnded())
                return;
            // The number of versions to keep is read now, not when the listing began, so a setting
            // changed meanwhile already counts.
            const QStringList doomed =
                SelectArchivesToPrune(*entries, *nodeCopy, CDBFileBackupInfo().KeptVersions(nodeCopy->GetTitle()));
            if (!doomed.isEmpty())
                runner->RegisterPruneDeletes(std::make_shared<CTvnNode>(nodeCopy.get()), doomed);
        });
    });
    // Nothing is queued for later: the surplus archives stay until the next finished transfer on
    // that node prunes again.
    if (!started)
        CFWLog::Log(CFWLog::WARNING,
                    QStringLiteral("CTvnAutoBackupDlg::PruneAutoBackups(): a pruning still runs; skipped."));
}

void CTvnAutoBackupDlg::RegisterPruneDeletes(const std::shared_ptr<CTvnNode>& node, const QStringList& archives)
{
    CTvnComnManager* manager = GetTvnComnManager();
    manager->SetSilentMode(true);
    manager->SetManualHide(false);
    // One action per archive, with the path relative to the node as SelectArchivesToPrune returns
    // it.
    for (const QString& archive : archives)
        manager->RegisterComnAction(new CTvnComnActionBackupDelete(archive, node.get()));
}
