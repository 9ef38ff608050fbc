/*
 * Every call is passed on unchanged to one CTvnFileTransferService that the object creates for
 * itself and keeps for life, so the actions depend on the interface and not on the service. State
 * such as the open session, the abort flag and the last local failure is asked of that service. An
 * open, its reads or writes and its close must therefore go through the same transfer object.
 */
#include "core/actions/TvnActionTransfer.h"

#include "core/transfer/TvnFileTransferService.h"

// The service is made here and not replaced later, which is why the methods below use m_service
// without a null check.
CTvnActionTransfer::CTvnActionTransfer() : m_service(std::make_unique<CTvnFileTransferService>()) {}

// Defined here, where the service's header is included: the class header only declares that type,
// and the unique_ptr needs it complete to delete it.
CTvnActionTransfer::~CTvnActionTransfer() = default;

std::unique_ptr<ITvnActionTransfer> CTvnActionTransfer::Create()
{
    return std::make_unique<CTvnActionTransfer>();
}

void CTvnActionTransfer::SetProgressDialog(CTvnComnProgressDlg* dialog)
{
    m_service->SetProgressDialog(dialog);
}

void CTvnActionTransfer::Abort()
{
    m_service->Abort();
}

bool CTvnActionTransfer::IsAborted() const
{
    return m_service->IsAborted();
}

// Overrides the interface's default, which reports no failure; without this the actions would not
// learn of the service's local errors.
platform::LocalFailure CTvnActionTransfer::LastLocalFailure() const
{
    return m_service->LastLocalFailure();
}

int CTvnActionTransfer::_EXIST(const QString& path, const CTvnNode* node)
{
    return m_service->_EXIST(path, node);
}

int CTvnActionTransfer::_UPLOAD(const QString& localPath, const QString& remotePath, const CTvnNode* node,
                                const QDateTime* modified)
{
    return m_service->_UPLOAD(localPath, remotePath, node, modified);
}

int CTvnActionTransfer::_HISTORY_DOWNLOAD(const QString& remotePath, const QString& localPath, const CTvnNode* node,
                                          const QString& historyKey)
{
    return m_service->_HISTORY_DOWNLOAD(remotePath, localPath, node, historyKey);
}

int CTvnActionTransfer::_GET_CONTENT_LENGHT(const QString& path, const CTvnNode* node, quint64* length)
{
    return m_service->_GET_CONTENT_LENGHT(path, node, length);
}

int CTvnActionTransfer::_DOWNLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64* length,
                                                  quint64 offset)
{
    return m_service->_DOWNLOAD_SESSION_OPEN_EX(path, node, length, offset);
}

int CTvnActionTransfer::_UPLOAD_SESSION_OPEN(const QString& path, const CTvnNode* node, quint64 size)
{
    return m_service->_UPLOAD_SESSION_OPEN(path, node, size);
}

int CTvnActionTransfer::_UPLOAD_SESSION_OPEN_EX(const QString& path, const CTvnNode* node, quint64 size,
                                                quint64* offset)
{
    return m_service->_UPLOAD_SESSION_OPEN_EX(path, node, size, offset);
}

int CTvnActionTransfer::_DOWNLOAD_SESSION_READ(void* buffer, quint32 size, quint32* read)
{
    return m_service->_DOWNLOAD_SESSION_READ(buffer, size, read);
}

int CTvnActionTransfer::_UPLOAD_SESSION_WRITE(const void* data, quint32 length, quint32* written)
{
    return m_service->_UPLOAD_SESSION_WRITE(data, length, written);
}

int CTvnActionTransfer::_SESSION_CLOSE(int finish)
{
    return m_service->_SESSION_CLOSE(finish);
}

QString CTvnActionTransfer::SessionVersion() const
{
    return m_service->GetSessionVersion();
}

// An empty optional means no sum is named, which differs from a sum that is 0.
std::optional<quint32> CTvnActionTransfer::HeldCheckSum() const
{
    return m_service->GetUploadCheckSum();
}
