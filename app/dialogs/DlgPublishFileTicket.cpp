/*
 * Adapts the common ticket dialog to files by showing the download-limit box in place of the
 * permission box and refusing a limit of zero.
 */
#include "app/dialogs/DlgPublishFileTicket.h"

#include "app/explorer/ExplorerText.h"

#include <QComboBox>
#include <QLabel>

CDlgPublishFileTicket::CDlgPublishFileTicket(const QString& remotePath, std::shared_ptr<CTvnNode> node,
                                             QWidget* parent, ITvnShellCoreClientInterface* client)
    : CDlgPublishTicket(remotePath, std::move(node), parent, client)
{
}

CDlgPublishFileTicket::CDlgPublishFileTicket(std::shared_ptr<CTvnTicket> ticket, std::shared_ptr<CTvnNode> node,
                                             QWidget* parent, ITvnShellCoreClientInterface* client)
    : CDlgPublishTicket(std::move(ticket), std::move(node), parent, client)
{
}

void CDlgPublishFileTicket::InitKindControls()
{
    m_limitLabel->setText(ExplorerText::Format(956));
    m_limitLabel->setBuddy(m_limitBox);
    m_permissionBox->hide();
    // OnOK reads the permission only from an enabled box, so disabling it yields -1 and the ticket
    // is given share kind 0.
    m_permissionBox->setEnabled(false);
}

bool CDlgPublishFileTicket::CheckInput()
{
    // The common check goes first, so only one message appears at a time.
    if (!CDlgPublishTicket::CheckInput())
        return false;
    // 0 is no limit of its own: "No Limit" is chosen, and OK is pressed again.
    if (LimitNumber(m_limitText) == 0 && m_limitText != ExplorerText::Format(958)) {
        ShowMessage(973, 1);
        m_limitBox->setCurrentIndex(0);
        m_limitText = m_limitBox->currentText();
        return false;
    }
    return true;
}

void CDlgPublishFileTicket::UpdateModeLayout()
{
    CDlgPublishTicket::UpdateModeLayout();
    // The base layout leaves the limit row alone; here the box and its read-only text take turns.
    SetRowVisible(nullptr, m_limitBox, m_editMode);
    m_shownLimit->setVisible(!m_editMode);
    m_shownLimit->setText(m_limitText);
}
