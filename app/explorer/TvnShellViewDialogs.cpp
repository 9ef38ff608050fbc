// The views' dialogs: access tickets and the property dialogs of listed items.
#include "app/dialogs/DlgFileProperty.h"
#include "app/dialogs/DlgPublishFileTicket.h"
#include "app/dialogs/DlgPublishFolderTicket.h"
#include "app/explorer/ITvnShellViewHost.h"
#include "app/explorer/TvnShellView.h"
#include "app/explorer/TvnShellViewFolder.h"
#include "core/windows/DlgModalNativeDialog.h"

// With no ticket dialog open the frame may close at once. Otherwise 8 is posted to the dialog, and
// once its exec() returns 8, ShowTicketDialog asks the host to close the frame.
bool CTvnShellView::CanCloseView()
{
    if (!m_ticketDialog)
        return true;
    platform::postMessage(m_ticketDialog.data(), platform::WindowMessage(WM_TVN_MODAL_DIALOG_CLOSE, 8));
    return false;
}

int CTvnShellView::ShowTicketDialog(QDialog* dialog)
{
    delete m_ticketDialog.data();
    m_ticketDialog = dialog;
    // exec() runs a nested event loop in which this view can be destroyed, so members are read
    // after it only while self is still set.
    QPointer<CTvnShellView> self(this);
    // The dialog may go with the frame while it runs its own loop.
    const QPointer<QDialog> guard(dialog);
    const int result = dialog->exec();
    delete guard.data();
    if (result == 8 && self && m_host)
        m_host->PostCloseFrame();
    return result;
}

void CTvnShellViewFolder::OnItemProperties(int page)
{
    const int row = FirstSelectedRow();
    const auto* item = dynamic_cast<const ListItemFolderView*>(GetListItem(row));
    // Rows of another kind, such as the trash, have no properties here, and a failed cast leaves
    // item null.
    if (!m_host || !item || (item->kind != ListItemFolderView::KIND_FILE && item->kind != ListItemFolderView::KIND_FOLDER))
        return;
    PropertyItem shown;
    shown.folder = item->kind == ListItemFolderView::KIND_FOLDER;
    shown.name = item->name;
    shown.size = item->size;
    shown.modifyTime = item->modifyTime;
    shown.ticketCount = item->ticketCount;
    m_host->ShowPropertyDialog(GetCurrentPath(), nullptr, &shown, page);
}

void CTvnShellViewFolder::OnNewTicket()
{
    const int row = FirstSelectedRow();
    const auto* item = dynamic_cast<const ListItemFolderView*>(GetListItem(row));
    const std::shared_ptr<CTvnNode> node = m_host ? m_host->GetCurrentNode() : nullptr;
    if (!node || !item)
        return;
    // The current path ends in a slash, so "/Photos/" and "a.jpg" give "/Photos/a.jpg". A folder's
    // path gets no closing slash, and ShowTicketDialog deletes the dialog created below.
    const QString path = GetCurrentPath() + item->name;
    if (item->kind == ListItemFolderView::KIND_FOLDER)
        ShowTicketDialog(new CDlgPublishFolderTicket(path, node, window()));
    else if (item->kind == ListItemFolderView::KIND_FILE)
        ShowTicketDialog(new CDlgPublishFileTicket(path, node, window()));
}
