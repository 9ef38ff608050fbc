/*
 * Forwards the backup actions' calls to one file transfer service, owned for this object's whole
 * life, and hands its status codes back unchanged. The dialog, the control window and an abort
 * therefore reach the same service that runs the transfers.
 */
#include "core/actions/TvnBackupTransferService.h"

#include "core/transfer/TvnFileTransferService.h"

CTvnBackupTransferService::CTvnBackupTransferService() : m_service(std::make_unique<CTvnFileTransferService>()) {}

// Defined here because the header only forward-declares the service, and unique_ptr needs the
// complete type to delete it.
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

int CTvnBackupTransferService::Length(const QString& remotePath, const CTvnNode* node, quint64& length)
{
    // The status is kept before the session is closed, so the close runs after a failure too and
    // cannot replace the result.
    const int status = m_service->_GET_CONTENT_LENGHT(remotePath, node, &length);
    // A WebDAV or server-API length request remembers a session route: forget it.
    m_service->_SESSION_CLOSE(0);
    return status;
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
