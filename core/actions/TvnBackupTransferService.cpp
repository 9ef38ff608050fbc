#include "core/actions/TvnBackupTransferService.h"

#include "core/transfer/TvnFileTransferService.h"

CTvnBackupTransferService::CTvnBackupTransferService() : m_service(std::make_unique<CTvnFileTransferService>()) {}

CTvnBackupTransferService::~CTvnBackupTransferService() = default;

int CTvnBackupTransferService::Exist(const QString& remotePath, const CTvnNode* node)
{
    return m_service->_EXIST(remotePath, node);
}

int CTvnBackupTransferService::Upload(const QString& localPath, const QString& remotePath, const CTvnNode* node)
{
    return m_service->_UPLOAD(localPath, remotePath, node, nullptr);
}

int CTvnBackupTransferService::Download(const QString& remotePath, const QString& localPath, const CTvnNode* node)
{
    return m_service->_DOWNLOAD(remotePath, localPath, node, 0);
}

void CTvnBackupTransferService::SetProgressDialog(CTvnComnProgressDlg* dialog)
{
    m_service->SetProgressDialog(dialog);
}

void CTvnBackupTransferService::SetControlWindow(const platform::WindowHandle& window)
{
    m_service->SetControlWindow(window);
}

void CTvnBackupTransferService::Abort()
{
    m_service->Abort();
}
