// The backup window's commands: manual backups, restores with the names they
// propose, deletions, the settings dialog and the runners' reports.
#include "core/windows/FileBackupFormView.h"

#include "core/actions/TvnBackupArchive.h"
#include "core/actions/TvnComnActionBackup.h"
#include "core/actions/TvnComnActionRefresh.h"
#include "core/actions/TvnComnManager.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/ShellCoreLib.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnNodeList.h"
#include "core/foundation/TvnShellSettings.h"
#include "core/foundation/shared/SystemUtils.h"
#include "core/res/CoreStrings.h"
#include "core/windows/AutoBackupMessages.h"
#include "core/windows/CoreMessageBox.h"
#include "core/windows/DBFileBackupInfo.h"
#include "core/windows/FileAutoBackupDlg.h"
#include "core/windows/FileBackupFrame.h"
#include "core/windows/NodeSelectBox.h"
#include "core/windows/SListView.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QToolButton>
#include <QTreeView>

namespace {

// Carries out what the buttons, context menu and runner reports ask of the backup window. Manual
// backups, restores and archive deletions follow one path: check the busy flags, find the node,
// ask the person, then take a manager from PrepareManager and register the action with a refresh
// behind it, so that the list is read again by OnRefresh. Pending automatic backups have no
// archive and go through the runner or the database instead. Since dialogs let other events run,
// the commands copy the row they work on before opening one.
ITvnShellCoreClientInterface* host()
{
    return TvnShellCoreConf().pClientInterface;
}

// Reads the name under the settings' own lock. Without a client or settings the result is an empty
// string.
QString computerName()
{
    ITvnShellCoreClientInterface* client = host();
    CTvnShellSettings* settings = client ? client->GetTvnShellSettings() : nullptr;
    if (!settings)
        return {};
    std::lock_guard lock(*settings);
    return settings->GetComputerNameW();
}

// Gives null when there is no client or node list, so a caller has to test the result before using
// the node.
std::shared_ptr<CTvnNode> lookupNode(const QString& title)
{
    ITvnShellCoreClientInterface* client = host();
    CTvnNodeList* nodes = client ? client->GetTvnNodeList() : nullptr;
    return nodes ? nodes->LookupNode(title) : nullptr;
}

void logRegistered(const char* method, const char* action)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CFileBackupFormView::%1(): registered %2()")
                                  .arg(QLatin1String(method), QLatin1String(action)));
}

// Registers `action` (named `actionClass` in the log) and after it a refresh of
// `window`, logging each as registered by `method`.
void registerWithRefresh(CTvnComnManager* manager, CTvnComnAction* action, const char* actionClass, QObject* window,
                         const char* method)
{
    manager->RegisterComnAction(action);
    logRegistered(method, actionClass);
    manager->RegisterComnAction(new CTvnComnActionRefresh(window));
    logRegistered(method, "CTvnComnActionRefresh");
}

// Year first and zero-padded, so that comparing two such texts as strings also orders them by
// time.
QString nowText()
{
    return platform::LocalZone::now().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

} // namespace

// Sets up an idle manager for one batch. In silent mode the progress window is not touched and
// titleId is ignored, which is why silent callers pass 0. m_frame is used without a test here:
// callers must have checked it.
CTvnComnManager* CFileBackupFormView::PrepareManager(bool silent, int titleId)
{
    CTvnComnManager* manager = m_frame->GetIdleTvnComnManager();
    manager->SetSilentMode(silent);
    manager->SetManualHide(false);
    manager->SetActionCallback(m_frame);
    manager->SetAsyncCallback(m_frame);
    if (!silent) {
        manager->SetProgressWindowTitle(titleId);
        manager->SetProgressWindowText(2006);
        manager->ShowProgressWindow(true, false);
    }
    return manager;
}

// Two results: oneChosen tells whether exactly one node is picked, the return value whether that
// node could be found. oneChosen can be true with a null node when the title is no longer in the
// node list, and callers show a different message for each case.
std::shared_ptr<CTvnNode> CFileBackupFormView::ChosenNode(bool& oneChosen)
{
    std::vector<QString> titles;
    m_chooser->GetSelectedNodeTitles(titles);
    // Entry 0 does not count as a choice, even when it stands for a single node.
    oneChosen = m_chooser->currentIndex() > 0 && titles.size() == 1;
    return oneChosen ? lookupNode(titles.front()) : nullptr;
}

// Gives -1 both for no selection and for several rows, so callers handle just one row or none.
int CFileBackupFormView::SelectedRow() const
{
    const QModelIndexList rows = m_list->SelectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().row() : -1;
}

// The pointer leads into m_rows and dies when the list is cleared or the row is replaced. Copy the
// row before anything that runs events, such as a message box.
const CFileBackupFormView::Row* CFileBackupFormView::SelectedRowOrAsk(int* index)
{
    const int selected = SelectedRow();
    // Written before the test, so the caller's index is also set, to -1, when nothing is selected.
    if (index)
        *index = selected;
    if (selected >= 0)
        return RowAt(selected);
    // No request to select a row while a listing or backup runs: the commands refuse to work then
    // anyway.
    if (!m_browsing && !m_backingUp)
        CoreMessageBox::Show(this, CoreStrings::text(2313));
    return nullptr;
}

void CFileBackupFormView::SetBackupNode(const QString& nodeTitle)
{
    // The choice must not change under a running listing, which has already taken its nodes from
    // the chooser.
    if (m_browsing || !m_chooser->isEnabled())
        return;
    if (nodeTitle.isEmpty()) {
        m_chooser->setCurrentIndex(0);
        m_backup->setEnabled(false);
    } else {
        const int found = m_chooser->findText(nodeTitle, Qt::MatchExactly | Qt::MatchCaseSensitive);
        // findText gives -1 for an unknown title; that and a match on entry 0 both end at entry 0.
        m_chooser->setCurrentIndex(found > 0 ? found : 0);
        m_backup->setEnabled(true);
    }
    // setCurrentIndex does not emit activated, so the chooser's own handler does not run and the
    // refresh has to be asked for here.
    platform::postCommand(this, CTvnComnActionRefresh::ID_TVN_REFRESH);
}

void CFileBackupFormView::OnBnClickedBackup()
{
    if (m_browsing || m_backingUp)
        return;
    bool oneChosen = false;
    // Only the flag matters at this point. BackupFile looks the node up again once the source has
    // been chosen.
    ChosenNode(oneChosen);
    if (!oneChosen) {
        CoreMessageBox::Show(FrameWindow(), CoreStrings::text(2400));
        return;
    }
    const QString path = CFileAutoBackupDlg::ChooseBackupSource(this, m_chooseSource);
    if (path.isEmpty())
        return;
    // A source of exactly MAX_SOURCE_SIZE still passes; one byte more is refused.
    if (Utils::GetFolderSize(path) > FileBackupRows::MAX_SOURCE_SIZE) {
        CoreMessageBox::Show(this, CoreStrings::text(2407));
        return;
    }
    BackupFile(path);
}

// Tests the busy flags again, because a listing or backup may have begun while the source browser
// was open. The size limit is not tested here but in OnBnClickedBackup.
void CFileBackupFormView::BackupFile(const QString& path)
{
    if (m_browsing || m_backingUp)
        return;
    bool oneChosen = false;
    const std::shared_ptr<CTvnNode> node = ChosenNode(oneChosen);
    // ChosenNode also returns null when no single node is chosen, so this one test covers both
    // cases.
    if (!node) {
        CoreMessageBox::Show(FrameWindow(), CoreStrings::text(2054));
        return;
    }
    if (!m_frame)
        return;
    if (FileBackupRows::IsLinkSource(path)) {
        CoreMessageBox::Show(this, CoreStrings::Format(2950, {path}));
        return;
    }
    // Set before the action is registered, so that a second click cannot start another backup.
    // With 0 the chooser and refresh button stay usable unless a listing is running.
    DisableUiOnBackupStart(0);
    CTvnComnManager* manager = PrepareManager(false, 2087);
    registerWithRefresh(manager,
                        new CTvnComnActionBackupCreate(computerName(), CoreStrings::text(2006), node.get(), path, 0),
                        "CTvnComnActionBackupCreate", m_frame, "BackupFile");
}

void CFileBackupFormView::OnBnClickedRestore()
{
    const Row* found = SelectedRowOrAsk();
    if (!found || m_browsing || m_backingUp || m_restoring)
        return;
    // A copy, since the boxes and the target dialog below run events: a refresh in that time
    // clears m_rows and would leave the pointer dangling.
    const Row row = *found;
    // Pending automatic backups and note rows have no archive, so there is nothing to restore
    // from.
    if (!row.archive) {
        CoreMessageBox::Show(this, CoreStrings::text(2401), CoreMessageBox::Ok, CoreMessageBox::Question);
        return;
    }
    const std::shared_ptr<CTvnNode> node = lookupNode(row.nodeTitle);
    if (!node) {
        CoreMessageBox::Show(FrameWindow(), CoreStrings::text(2054));
        return;
    }
    const QString computer = FileBackupRows::ComputerOfArchive(row.path, row.automatic);
    if (computer.isEmpty())
        return;
    if (CoreMessageBox::Show(FrameWindow(), CoreStrings::text(2085), CoreMessageBox::OkCancel,
                             CoreMessageBox::Question) != CoreMessageBox::AnswerOk)
        return;
    // Keeps what follows the last '/': "/x/PC1/AutoBackup/name" gives "name". Without a slash
    // lastIndexOf is -1, and mid(0) keeps the whole text.
    const QString archive = row.path.mid(row.path.lastIndexOf(QLatin1Char('/')) + 1);
    QString source;
    QDateTime time;
    QString tag;
    // The same test by which AddFileFoundEx admits an archive to the list: the name must decompose
    // and carry the data tag.
    if (!TvnBackupArchive::DecomposeArchiveFileName(archive, source, time, tag) ||
        tag != QString::fromUtf16(TvnBackupArchive::DataTag))
        return;
    // Raised before the target dialog opens, so that a second restore is refused meanwhile. It is
    // lowered here on cancel, otherwise by OnRefresh or EnableUiOnBackupFinish(0).
    m_restoring = true;
    // The source path taken from the archive's name decides. Without a trailing '/' it still
    // counts as a folder if a folder lies at that path on this computer now.
    const bool folder = source.endsWith(QLatin1Char('/')) || QFileInfo(source).isDir();
    const QString target = GetSaveAsFileName(row.location, row.name, time, folder);
    if (target.isEmpty() || !m_frame) {
        m_restoring = false;
        return;
    }
    CTvnComnManager* manager = PrepareManager(false, 2089);
    registerWithRefresh(manager,
                        new CTvnComnActionBackupRestore(computer, CoreStrings::text(2006), archive, target, node.get(),
                                                        row.automatic ? 1 : 0),
                        "CTvnComnActionBackupRestore", m_frame, "OpenItem");
}

// Returns the full target path, or "" when cancelled. For a folder the person picks the parent and
// the last part is made here; for a file the person picks the whole name and is asked until it is
// unused.
QString CFileBackupFormView::GetSaveAsFileName(const QString& location, const QString& name, const QDateTime& time,
                                               bool folder)
{
    const QString timeText = FileBackupRows::SaveAsTimeText(time);
    const QString start = FileBackupRows::SaveAsStartFolder(location);
    if (folder) {
        // Opens inside the original folder if it still exists: with start "/home/u/" and name
        // "docs" that is "/home/u/docs/", otherwise "/home/u/".
        const QString initial = QFileInfo(start + name).isDir() ? start + name + QLatin1Char('/') : start;
        QString chosen = m_chooseTarget ? m_chooseTarget(initial, QString(), true)
                                        : Utils::BrowseForFolder(this, CoreStrings::text(2409),
                                                                 CoreStrings::text(2318), initial);
        // A choice that is not an existing folder is treated like a cancel.
        if (chosen.isEmpty() || !QFileInfo(chosen).isDir())
            return {};
        // The name is appended directly, so the separator must be there.
        if (!chosen.endsWith(QLatin1Char('/')))
            chosen += QLatin1Char('/');
        return chosen + FileBackupRows::SaveAsFolderName(chosen, name, timeText);
    }
    const QString proposal = FileBackupRows::SaveAsFileName(start, name, timeText);
    // Left only by a return: on cancel, or with a name that does not exist yet. After a refusal
    // the dialog opens again with the same proposal.
    for (;;) {
        QString chosen;
        if (m_chooseTarget) {
            chosen = m_chooseTarget(start, proposal, false);
        } else {
            // An existing file is refused below with its own message, not replaced.
            QFileDialog dialog(this, QString(), start, CoreStrings::text(2979));
            dialog.setAcceptMode(QFileDialog::AcceptSave);
            dialog.setOption(QFileDialog::DontUseNativeDialog, true);
            dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
            dialog.selectFile(proposal);
            if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
                chosen = dialog.selectedFiles().first();
        }
        if (chosen.isEmpty())
            return {};
        if (!QFileInfo::exists(chosen))
            return chosen;
        CoreMessageBox::Show(FrameWindow(), CoreStrings::Format(2411, {chosen}));
    }
}

void CFileBackupFormView::OnBnClickedDelete()
{
    int selected = -1;
    const Row* found = SelectedRowOrAsk(&selected);
    if (!found || m_browsing || m_backingUp || found->kind == Row::KIND_OFFLINE || found->kind == Row::KIND_COMPUTER)
        return;
    // Copied because the question below runs events, in which a refresh may clear m_rows.
    const Row row = *found;
    if (CoreMessageBox::Show(this, CoreStrings::text(2086), CoreMessageBox::YesNo, CoreMessageBox::Question) !=
        CoreMessageBox::AnswerYes)
        return;
    if (!row.archive) {
        // A pending automatic backup: its runner stops it, or an abnormal end is
        // cleared.
        CFileBackupInfo record;
        // The reverse of AddFileFoundEx for a setting, which stored startDate as date, fileName as
        // name, fileDir as location and backupDevice as computer. Change both together, or the
        // record no longer describes the same backup.
        record.nodeTitle = row.nodeTitle;
        record.startDate = row.date;
        record.fileName = row.name;
        record.fileDir = row.location;
        record.backupDevice = row.computer;
        record.finishDate = nowText();
        // The fixed words of the abnormal-end text: were it "%s Abnormal end", "Abnormal end"
        // would remain, to be found in a status with whatever time in front.
        const QString abnormal = CoreStrings::text(2314).remove(QStringLiteral("%s")).trimmed();
        if (!row.status.contains(abnormal)) {
            AutoBackupMessages::PostToRunner(WM_TVN_AUTOBACKUP_STOP, &record);
        } else {
            record.backupProgress = CFileBackupInfo::STATE_IDLE;
            record.backupStatus = CoreStrings::text(2315);
            CDBFileBackupInfo().UpdateBackupStatus(record);
        }
        // No action is registered on this path and so no refresh follows; the row is taken out by
        // hand.
        DeleteRow(selected);
        SortList();
        return;
    }
    const std::shared_ptr<CTvnNode> node = lookupNode(row.nodeTitle);
    if (!node) {
        CoreMessageBox::Show(FrameWindow(), CoreStrings::text(2054));
        return;
    }
    if (!m_frame)
        return;
    // Silent, with no progress window. The refresh registered behind the deletion reads the list
    // again, so the row is not removed here.
    CTvnComnManager* manager = PrepareManager(true, 0);
    registerWithRefresh(manager, new CTvnComnActionBackupDelete(row.path, node.get()), "CTvnComnActionBackupDelete",
                        m_frame, "DeleteItem");
}

void CFileBackupFormView::OnBnClickedAuto()
{
    if (m_browsing || m_backingUp)
        return;
    bool oneChosen = false;
    const std::shared_ptr<CTvnNode> node = ChosenNode(oneChosen);
    if (!oneChosen) {
        CoreMessageBox::Show(FrameWindow(), CoreStrings::text(2400));
        return;
    }
    if (!node) {
        CoreMessageBox::Show(FrameWindow(), CoreStrings::text(2054));
        return;
    }
    // At most one settings dialog exists at a time. Deleting null does nothing, so the first call
    // needs no test.
    delete m_settings.data();
    m_settings = new CFileAutoBackupDlg(FrameWindow(), node->GetTitle());
    // Closing only hides the dialog; it is deleted by the next call here or by the view's
    // destructor.
    m_settings->setAttribute(Qt::WA_DeleteOnClose, false);
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

// Shows an automatic backup's progress in its row, adding the row if needed. Reports during a
// listing are dropped, since the rows are being rebuilt then and the listing reads pending backups
// from the database itself.
void CFileBackupFormView::OnGetAutoBackupStaus(const CFileBackupInfo& record)
{
    if (m_browsing)
        return;
    // The start date identifies the row; the search runs from the bottom, so the lowest match
    // wins.
    auto lastRowOf = [&] {
        for (int r = m_list->GetItemCount() - 1; r >= 0; --r)
            if (const Row* row = RowAt(r); row && row->date == record.startDate)
                return r;
        return -1;
    };
    if (lastRowOf() < 0) {
        AddAutoBackupFileToList(record);
        SortList();
    }
    // Searched again because sorting moves rows. It is still -1 when the row was refused, for
    // instance for an offline node.
    const int row = lastRowOf();
    if (row < 0)
        return;
    m_list->SetItemText(row, COL_STATUS, record.progressText);
    m_list->FitColumnToContents(COL_STATUS);
    // The size is shown only during the transfer: a progress text such as "45%" gives the size,
    // one without a percent sign gives "-" unless the status is the transfer text.
    const bool transferring = record.backupStatus == CoreStrings::text(2316) || record.progressText.contains('%');
    m_list->SetItemText(row, COL_SIZE,
                        transferring ? CTvnFile::CreateContentLenString(record.sizeInBytes) : QStringLiteral("-"));
}

// Gives false and adds nothing when the node is unknown, not shown or offline. New rows go to the
// end of the node's group, so the caller must sort afterwards to bring them under their computer.
bool CFileBackupFormView::AddAutoBackupFileToList(const CFileBackupInfo& record)
{
    CTvnNodeList list(false);
    list.LoadListFromDB();
    if (m_chooser->currentIndex() < 0 || !list.LookupNode(record.nodeTitle))
        return false;
    const int group = FindGroupIdByNode(record.nodeTitle);
    if (group < 0)
        return false;
    for (int r = m_list->GetItemCount() - 1; r >= 0; --r) {
        const Row* row = RowAt(r);
        if (!row || row->nodeTitle != record.nodeTitle)
            continue;
        if (row->kind == Row::KIND_OFFLINE)
            return false;
        if (row->kind == Row::KIND_NO_BACKUPS) {
            // The note does not count in m_groupCounts, so removing it leaves the count correct.
            // The loop is left right after, so the shifted row numbers do no harm.
            DeleteRow(r);
            AddDeviceName(record.nodeTitle, record.backupDevice);
            AddFileFoundEx(record.nodeTitle, record, true);
            return true;
        }
        if (row->kind == Row::KIND_COMPUTER && row->name == record.backupDevice) {
            AddFileFoundEx(record.nodeTitle, record, true);
            return true;
        }
    }
    // Reached when no row settled the matter, as when only other computers have headings.
    // AddStartNode adds its placeholder only to a group with no counted rows, and AddDeviceName
    // then takes its place.
    AddStartNode(record.nodeTitle);
    if (!HasComputerHeading(group, record.backupDevice))
        AddDeviceName(record.nodeTitle, record.backupDevice);
    AddFileFoundEx(record.nodeTitle, record, true);
    return true;
}

void CFileBackupFormView::contextMenuEvent(QContextMenuEvent* event)
{
    const int selected = SelectedRow();
    const Row* row = selected >= 0 ? RowAt(selected) : nullptr;
    if (!row || row->kind != Row::KIND_BACKUP)
        return;
    QPoint at = event->globalPos();
    // A menu opened by key has no pointer position of use, so it is placed on the row, at the
    // middle of the name column: with left 0 and width 200, at x = 100.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        const QRect rect = m_list->ReportView()->visualRect(m_list->Model()->index(selected, 0));
        at = m_list->ReportView()->viewport()->mapToGlobal(
            QPoint(rect.left() + m_list->GetColumnWidth(COL_NAME) / 2, rect.center().y()));
    }
    QMenu menu(this);
    QAction* restore = menu.addAction(CoreStrings::text(2977));
    menu.addSeparator();
    QAction* remove = menu.addAction(CoreStrings::text(2978));
    const bool busy = m_browsing || m_backingUp || m_restoring;
    restore->setEnabled(!busy);
    remove->setEnabled(!busy);
    // A dismissed menu returns null, which matches neither action.
    QAction* chosen = menu.exec(at);
    if (chosen == restore)
        OnBnClickedRestore();
    else if (chosen == remove)
        OnBnClickedDelete();
}
