#pragma once

#include "app/dialogs/DlgPublishTicket.h"

// The publishing dialog of a folder: a permission (downloads, uploads or both), the
// password required when the ticket is created.
class CDlgPublishFolderTicket : public CDlgPublishTicket {
    Q_OBJECT
public:
    CDlgPublishFolderTicket(const QString& remotePath, std::shared_ptr<CTvnNode> node, QWidget* parent,
                            ITvnShellCoreClientInterface* client = nullptr);
    CDlgPublishFolderTicket(std::shared_ptr<CTvnTicket> ticket, std::shared_ptr<CTvnNode> node, QWidget* parent,
                            ITvnShellCoreClientInterface* client = nullptr);

protected:
    void InitKindControls() override;
    bool CheckInput() override;
    void UpdateModeLayout() override;
    int GetFileFolderFlag() const override { return 2; }
};
