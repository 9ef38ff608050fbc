/*
 * Declares the file variant, which overrides the steps the common dialog leaves to each kind.
 */
#pragma once

#include "app/dialogs/DlgPublishTicket.h"

// The publishing dialog of a file: a download-count limit, the password optional.
class CDlgPublishFileTicket : public CDlgPublishTicket {
    Q_OBJECT
public:
    CDlgPublishFileTicket(const QString& remotePath, std::shared_ptr<CTvnNode> node, QWidget* parent,
                          ITvnShellCoreClientInterface* client = nullptr);
    CDlgPublishFileTicket(std::shared_ptr<CTvnTicket> ticket, std::shared_ptr<CTvnNode> node, QWidget* parent,
                          ITvnShellCoreClientInterface* client = nullptr);

protected:
    void InitKindControls() override;
    bool CheckInput() override;
    void UpdateModeLayout() override;
    // The base class compares this with CTvnTicket::FLAG_FOLDER to choose its texts and also
    // passes it to a new ticket.
    int GetFileFolderFlag() const override { return 1; }
};
