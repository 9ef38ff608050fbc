/*
 * Forwards a sync step's downloads, uploads and aborts to a transfer service owned by the object
 * Create() hands out, unless SetFactory() has installed another maker.
 */
#include "core/actions/TvnSyncTransfer.h"

#include "core/actions/SeamFactory.h"
#include "core/transfer/TvnFileTransferService.h"

namespace {

// The steps' transfers through the transfer service, which routes by node.
class ServiceTransfer : public ITvnSyncTransfer {
public:
    int _DOWNLOAD(const QString& path, const QString& local, const CTvnNode* node) override
    {
        return m_service._DOWNLOAD(path, local, node, 0);
    }
    int _UPLOAD(const QString& local, const QString& path, const CTvnNode* node, const QDateTime* modified) override
    {
        return m_service._UPLOAD(local, path, node, modified);
    }
    platform::LocalFailure LastLocalFailure() const override { return m_service.LastLocalFailure(); }
    void SetControlWindow(const platform::WindowHandle& window) override { m_service.SetControlWindow(window); }
    void SetProgressDialog(CTvnComnProgressDlg* dialog) override { m_service.SetProgressDialog(dialog); }
    void Abort() override { m_service.Abort(); }

private:
    // Held by value, so Abort() and LastLocalFailure() reach the same service that ran this
    // object's transfers.
    CTvnFileTransferService m_service;
};

SeamFactory<ITvnSyncTransfer>& factory()
{
    // Built on the first call, so SetFactory() works even during another file's static
    // initialisation.
    static SeamFactory<ITvnSyncTransfer> f([] { return std::make_unique<ServiceTransfer>(); });
    return f;
}

} // namespace

// The only virtual defined outside the class, which anchors the vtable in this library.
ITvnSyncTransfer::~ITvnSyncTransfer() = default;

void ITvnSyncTransfer::SetFactory(Factory f)
{
    factory().Set(std::move(f));
}

std::unique_ptr<ITvnSyncTransfer> ITvnSyncTransfer::Create()
{
    return factory().Create();
}
