#pragma once

#include "core/actions/TvnComnActionBackup.h"
#include "platform/Export.h"

#include <memory>

class CTvnFileTransferService;

// The backup actions' transfers through the file transfer service: the existence
// test on the node's own server, the archive's upload (no modification time sent),
// its length and its download (a whole download, not a check).
class VELMORA_CORE_EXPORT CTvnBackupTransferService : public ITvnBackupTransfer {
public:
    CTvnBackupTransferService();
    ~CTvnBackupTransferService() override;
    CTvnBackupTransferService(const CTvnBackupTransferService&) = delete;
    CTvnBackupTransferService& operator=(const CTvnBackupTransferService&) = delete;

    int Exist(const QString& remotePath, const CTvnNode* node) override;
    int Upload(const QString& localPath, const QString& remotePath, const CTvnNode* node) override;
    int Download(const QString& remotePath, const QString& localPath, const CTvnNode* node) override;
    int Length(const QString& remotePath, const CTvnNode* node, quint64& length) override;
    void SetProgressDialog(CTvnComnProgressDlg* dialog) override;
    void SetControlWindow(const platform::WindowHandle& window) override;
    void Abort() override;

private:
    std::unique_ptr<CTvnFileTransferService> m_service;
};
