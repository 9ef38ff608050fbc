// The explorer frame's own dialogs: the About box and the property dialogs of
// nodes, files and folders.
#include "app/dialogs/DlgAbout.h"
#include "app/dialogs/DlgFileProperty.h"
#include "app/dialogs/DlgNodeProperty.h"
#include "app/explorer/ITvnShellFrameApp.h"
#include "app/explorer/TvnShellFrame.h"
#include "app/explorer/TvnShellViewNode.h"
#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"

// Runs the About box modally and shows property dialogs without blocking the frame. Every property
// dialog created here is entered in m_propertyDialogs under a key, and callers elsewhere can find
// it again by that key. An entry holds a QPointer, so a dialog deleted elsewhere reads as null
// instead of dangling. An entry leaves the map when its dialog reports closing, when all dialogs
// are closed together, or when a later request finds it null.
void CTvnShellFrame::ShowAbout()
{
    if (m_about) {
        m_about->raise();
        m_about->activateWindow();
        return;
    }
    // On the heap: the frame may go while the box runs its own loop.
    QPointer<CDlgAbout> dialog = new CDlgAbout(this);
    m_about = dialog.data();
    const int result = dialog->exec();
    if (!dialog)
        return;
    delete dialog.data();
    if (result == 8)
        PostCloseFrame();
}

void CTvnShellFrame::ShowPropertyDialog(const QString& folderPath, const std::shared_ptr<CTvnNode>& node,
                                        const PropertyItem* item, int page)
{
    const std::shared_ptr<CTvnNode> shown = node ? node : m_node.GetTvnNode();
    if (!shown)
        return;
    // One dialog per node or item; a dialog closed by the user that still waits for
    // its work to end keeps its key, and the next number is taken.
    const QString base = item ? shown->GetTitle() + folderPath + item->name : shown->GetTitle();
    CDlgProperty* dialog = nullptr;
    // For a node titled Work the first key is Work:0. If that dialog is still closing, neither
    // branch sets dialog, the loop goes on and tries Work:1.
    for (int number = 0; !dialog; ++number) {
        const QString key = QStringLiteral("%1:%2").arg(base).arg(number);
        auto it = m_propertyDialogs.find(key);
        if (it != m_propertyDialogs.end() && !it->second)
            it = m_propertyDialogs.erase(it);
        if (it == m_propertyDialogs.end()) {
            if (item)
                dialog = new CDlgFileProperty(*item, folderPath, key, shown, this, this);
            else
                dialog = new CDlgNodeProperty(key, shown, this, this);
            // Entered before Open, so a lookup through PropertyDialog already finds the dialog
            // while it opens.
            m_propertyDialogs.emplace(key, dialog);
            dialog->Open();
        } else if (!it->second->IsClosing()) {
            dialog = it->second;
            if (dialog->PendingOperation() == CDlgProperty::PENDING_NONE)
                dialog->ReloadPages();
        }
    }
    if (auto* files = qobject_cast<CDlgFileProperty*>(dialog))
        files->ShowPage(page);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

CDlgProperty* CTvnShellFrame::PropertyDialog(const QString& key) const
{
    const auto it = m_propertyDialogs.find(key);
    return it == m_propertyDialogs.end() ? nullptr : it->second.data();
}

void CTvnShellFrame::onPropertyDialogClosed(const QString& key)
{
    const auto it = m_propertyDialogs.find(key);
    if (it == m_propertyDialogs.end())
        return;
    QPointer<CDlgProperty> dialog = it->second;
    m_propertyDialogs.erase(it);
    if (dialog) {
        dialog->DestroyWindow();
        // Deleted only once control is back in the event loop, so a call that came from the dialog
        // itself can still return through it.
        dialog->deleteLater();
    }
}

void CTvnShellFrame::CloseAllPropertyDialogs()
{
    std::map<QString, QPointer<CDlgProperty>> dialogs;
    // The member map is empty before the first dialog is destroyed. A close report arriving during
    // DestroyWindow then finds no entry and cannot disturb the loop.
    dialogs.swap(m_propertyDialogs);
    for (auto& [key, dialog] : dialogs) {
        if (!dialog)
            continue;
        dialog->DestroyWindow();
        delete dialog.data();
    }
}

void CTvnShellFrame::UpdateSyncFolderLink(const std::shared_ptr<CTvnNode>& node)
{
    if (node && m_nodeView)
        m_nodeView->UpdateSyncFolderLink(*node, node->GetTitle());
}

void CTvnShellFrame::UpdateTvnNodeStorageSize(const QString& nodeTitle)
{
    m_app.UpdateTvnNodeStorageSize(nodeTitle);
}
