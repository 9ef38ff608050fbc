/*
 * Shows the properties of one remote file or folder on tabbed pages and turns what is asked of the
 * versions and tickets into queued actions. Saving, rewinding and deleting take the same path: an
 * empty request is dropped silently, the user is asked for a target or a yes, and then either the
 * action is queued with a PENDING_ kind or the refusal goes to ReportDeclined. Creating or editing
 * a ticket opens a child dialog instead. OnOperationFinished receives the kind and the outcome,
 * and acts on deleted tickets.
 */
#include "app/dialogs/DlgFileProperty.h"

#include "app/application/AppMessages.h"
#include "app/dialogs/DlgPropertyFileDetail.h"
#include "app/dialogs/DlgPropertyHistoryList.h"
#include "app/dialogs/DlgPropertyTicketList.h"
#include "app/dialogs/DlgPublishFileTicket.h"
#include "app/dialogs/DlgPublishFolderTicket.h"
#include "app/explorer/ExplorerText.h"
#include "core/actions/TvnComnActionHistorySave.h"
#include "core/actions/TvnComnActionRemote.h"
#include "core/foundation/TvnFile.h"
#include "core/foundation/TvnNode.h"
#include "core/foundation/TvnRecords.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QStandardPaths>
#include <QTabWidget>

CDlgFileProperty::CDlgFileProperty(const PropertyItem& item, const QString& folderPath, const QString& key,
                                   std::shared_ptr<CTvnNode> node, QWidget* parentFrame, IPropertyDialogHost* host,
                                   ITvnShellCoreClientInterface* client)
    : CDlgProperty(key, std::move(node), parentFrame, host, client), m_item(item), m_folderPath(folderPath)
{
    // The type and icon as the desktop gives them for the name; no local file is read.
    CTvnFile shell(QLatin1Char('/') + m_item.name, m_item.folder, QString(), QString(), m_item.size);
    // Type and icon are asked of a temporary CTvnFile built from the name, the folder flag and the
    // size, and are kept here because that object ends with the constructor.
    m_typeName = shell.getSysFileDesc();
    m_itemIcon = CTvnFile::GetSysIcon(shell.getSysIconIdx());
    setWindowIcon(m_itemIcon);
    setWindowTitle(ExplorerText::Format(1050, {m_item.name}));
    m_icon->setPixmap(m_itemIcon.pixmap(32, 32));
    m_name->setText(m_item.name);
    // These rows of the shared property dialog concern the name caption and the account, which an
    // item's properties do not show.
    for (QWidget* unused : {static_cast<QWidget*>(m_nameCaption), static_cast<QWidget*>(m_accountCaption),
                            static_cast<QWidget*>(m_account), static_cast<QWidget*>(m_changePassword),
                            static_cast<QWidget*>(m_changeAccount)})
        unused->hide();
    // Room for the columns of the version and ticket lists.
    resize(600, 520);
    // The picker is held as a function, so SaveHistory depends on nothing but the returned path,
    // where an empty one means that the user cancelled.
    m_savePath = [this](const QString& proposed) {
        // The picker opens in the user's documents (or home) folder, never in the
        // program's working folder.
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // The documents folder may be unknown or not exist on disk; the home folder replaces it in
        // both cases.
        if (folder.isEmpty() || !QDir(folder).exists())
            folder = QDir::homePath();
        return QFileDialog::getSaveFileName(this, QString(), QDir(folder).filePath(proposed), ExplorerText::Format(15115) + QStringLiteral(" (*)"),
                                            nullptr, QFileDialog::DontUseNativeDialog);
    };
}

QString CDlgFileProperty::RemotePath() const
{
    // The parts are joined without a separator, so the folder path has to end with a slash:
    // "/docs/" and "a.txt" give "/docs/a.txt", and ListingPath then gives "/docs/a.txt/".
    return m_folderPath + m_item.name;
}

QString CDlgFileProperty::ListingPath() const
{
    return RemotePath() + QLatin1Char('/');
}

// The order of the AddPage calls fixes the tab numbers that ShowPage relies on, so the two methods
// must change together. A folder gets no version page.
int CDlgFileProperty::CreatePages()
{
    m_detail = new CDlgPropertyFileDetail(this);
    AddPage(m_detail, ExplorerText::Format(1096));
    if (!m_item.folder)
        AddPage(new CDlgPropertyHistoryList(this), ExplorerText::Format(1097));
    AddPage(new CDlgPropertyTicketList(this), ExplorerText::Format(1005));
    return PageCount();
}

void CDlgFileProperty::ShowPage(int kind)
{
    int index = -1;
    // A file has details, versions and tickets at 0, 1 and 2; a folder has details and tickets at
    // 0 and 1. Asking for a folder's versions or for an unknown kind leaves the index at -1, and
    // the current tab stays.
    switch (kind) {
    case PAGE_DETAIL:
        index = 0;
        break;
    case PAGE_HISTORY:
        index = m_item.folder ? -1 : 1;
        break;
    case PAGE_TICKETS:
        index = m_item.folder ? 1 : 2;
        break;
    default:
        break;
    }
    if (index >= 0 && index < PageCount())
        Tabs()->setCurrentIndex(index);
}

// Returns true for a clear yes. Any other answer is reported as declined here, so callers simply
// return and must not report it again.
bool CDlgFileProperty::ConfirmOrDecline(int textId)
{
    if (Ask(textId, BUTTONS_YES_NO, ICON_QUESTION) == ANSWER_YES)
        return true;
    ReportDeclined();
    return false;
}

// ---- versions ----

void CDlgFileProperty::SaveHistory(const std::shared_ptr<CTvnHistory>& version)
{
    if (!version)
        return;
    // A cancelled picker and an unset m_savePath both give an empty path and count as declined.
    const QString local = m_savePath ? m_savePath(m_item.name) : QString();
    if (local.isEmpty()) {
        ReportDeclined();
        return;
    }
    // The progress title and text are set on the manager before the action is queued, so they are
    // in place when it starts.
    CTvnComnManager* manager = GetTvnComnManager();
    manager->SetProgressWindowTitle(2075);
    manager->SetProgressWindowText(2006);
    QueueAction(new CTvnComnActionHistorySave(m_item.name, local, RemotePath(), m_node.get(), version->getHistoryKey()),
                PENDING_HISTORY_SAVE, true);
}

void CDlgFileProperty::RewindHistory(const std::shared_ptr<CTvnHistory>& version)
{
    if (!version)
        return;
    if (!ConfirmOrDecline(365))
        return;
    // The action receives the node as a raw pointer; m_node keeps the node alive while this dialog
    // exists.
    QueueAction(new CTvnComnActionHistoryRewind(RemotePath(), m_node.get(), version), PENDING_HISTORY_REWIND);
}

void CDlgFileProperty::DeleteSelectedHistories(const std::vector<std::shared_ptr<CTvnHistory>>& versions)
{
    if (versions.empty())
        return;
    if (!ConfirmOrDecline(364))
        return;
    // One question covers the whole selection, but the versions go out as separate actions: three
    // selected versions give three, each with its own result.
    for (size_t i = 0; i < versions.size(); ++i)
        QueueAction(new CTvnComnActionHistoryDelete(RemotePath(), m_node.get(), versions[i]), PENDING_HISTORY_DELETE);
}

void CDlgFileProperty::DeleteAllHistories(const std::shared_ptr<CTvnHistory>& newest)
{
    if (!newest)
        return;
    if (!ConfirmOrDecline(364))
        return;
    // Asks the same question as a deletion of selected versions, but queues a single action, for
    // the newest version. Its own pending kind tells the two apart when the result arrives.
    QueueAction(new CTvnComnActionHistoryDelete(RemotePath(), m_node.get(), newest), PENDING_HISTORY_DELETE_ALL);
}

// ---- tickets ----

void CDlgFileProperty::OpenTicketDialog(const std::shared_ptr<CTvnTicket>& ticket)
{
    QPointer<QDialog> child;
    // A copy: a reload of the page while the dialog is open leaves its record alone.
    const std::shared_ptr<CTvnTicket> copy = ticket ? std::make_shared<CTvnTicket>(*ticket) : nullptr;
    // An existing ticket decides by its own record whether the folder or the file dialog opens;
    // the item's kind counts only for a new ticket, which starts from the remote path.
    const bool folder = copy ? copy->isDirectory() : m_item.folder;
    if (folder)
        child = copy ? new CDlgPublishFolderTicket(copy, m_node, this, Client())
                     : new CDlgPublishFolderTicket(RemotePath(), m_node, this, Client());
    else
        child = copy ? new CDlgPublishFileTicket(copy, m_node, this, Client())
                     : new CDlgPublishFileTicket(RemotePath(), m_node, this, Client());
    DoModalChild(child, true);
}

void CDlgFileProperty::DeleteTickets(const std::vector<std::shared_ptr<CTvnTicket>>& tickets)
{
    if (tickets.empty())
        return;
    if (!ConfirmOrDecline(999))
        return;
    // As with versions, one confirmation is followed by one action for each ticket.
    for (const std::shared_ptr<CTvnTicket>& ticket : tickets)
        QueueAction(new CTvnComnActionTicketDelete(RemotePath(), m_node.get(), ticket), PENDING_TICKET_DELETE);
}

// Failed deletions, other kinds of operation and a dialog without a host send no refresh to the
// frame.
void CDlgFileProperty::OnOperationFinished(int pending, bool success)
{
    // The listing shows the item's new ticket count.
    if (pending == PENDING_TICKET_DELETE && success && m_host)
        platform::postCommand(m_host->PropertyFrameWindow(), ID_TVN_REFRESH);
}
