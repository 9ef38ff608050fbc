#include "core/actions/TvnSyncTransfer.h"

#include "core/transfer/TvnFileTransferService.h"

#include <mutex>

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
    void SetControlWindow(const platform::WindowHandle& window) override { m_service.SetControlWindow(window); }
    void SetProgressDialog(CTvnComnProgressDlg* dialog) override { m_service.SetProgressDialog(dialog); }
    void Abort() override { m_service.Abort(); }

private:
    CTvnFileTransferService m_service;
};

std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

ITvnSyncTransfer::Factory defaultFactory()
{
    return [] { return std::make_unique<ServiceTransfer>(); };
}

ITvnSyncTransfer::Factory& factory()
{
    static ITvnSyncTransfer::Factory f = defaultFactory();
    return f;
}

} // namespace

ITvnSyncTransfer::~ITvnSyncTransfer() = default;

void ITvnSyncTransfer::SetFactory(Factory f)
{
    std::lock_guard lock(factoryMutex());
    factory() = f ? std::move(f) : defaultFactory();
}

std::unique_ptr<ITvnSyncTransfer> ITvnSyncTransfer::Create()
{
    Factory f;
    {
        std::lock_guard lock(factoryMutex());
        f = factory();
    }
    return f();
}
