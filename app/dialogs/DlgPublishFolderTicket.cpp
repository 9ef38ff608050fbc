/*
 * Adapts the common ticket dialog to folders by showing the permission box in place of the
 * download limit and requiring a password for a new ticket.
 */
#include "app/dialogs/DlgPublishFolderTicket.h"

#include "app/explorer/ExplorerText.h"

#include <QComboBox>
#include <QLabel>

CDlgPublishFolderTicket::CDlgPublishFolderTicket(const QString& remotePath, std::shared_ptr<CTvnNode> node,
                                                 QWidget* parent, ITvnShellCoreClientInterface* client)
    : CDlgPublishTicket(remotePath, std::move(node), parent, client)
{
}

CDlgPublishFolderTicket::CDlgPublishFolderTicket(std::shared_ptr<CTvnTicket> ticket, std::shared_ptr<CTvnNode> node,
                                                 QWidget* parent, ITvnShellCoreClientInterface* client)
    : CDlgPublishTicket(std::move(ticket), std::move(node), parent, client)
{
}

void CDlgPublishFolderTicket::InitKindControls()
{
    m_limitLabel->setText(ExplorerText::Format(990));
    m_limitLabel->setBuddy(m_permissionBox);
    m_limitBox->hide();
    // OnOK skips a disabled limit box, so m_limitText keeps the "No Limit" text from FillControls
    // and the limit sent is 0.
    m_limitBox->setEnabled(false);
}

bool CDlgPublishFolderTicket::CheckInput()
{
    if (!CDlgPublishTicket::CheckInput())
        return false;
    // A new folder ticket needs a password; an existing one keeps its own.
    if (!TicketExists() && EffectivePassword().isEmpty()) {
        ShowMessage(977, 0);
        return false;
    }
    return true;
}

void CDlgPublishFolderTicket::UpdateModeLayout()
{
    CDlgPublishTicket::UpdateModeLayout();
    SetRowVisible(nullptr, m_permissionBox, m_editMode);
    m_shownLimit->setVisible(!m_editMode);
    // With nothing selected the index is -1, so the first entry is shown instead.
    m_shownLimit->setText(m_permissionBox->itemText(std::max(0, m_permissionBox->currentIndex())));
}
