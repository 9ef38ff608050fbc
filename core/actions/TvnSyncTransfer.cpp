#include "core/actions/TvnSyncTransfer.h"

#include <mutex>

namespace {

std::mutex& factoryMutex()
{
    static std::mutex mutex;
    return mutex;
}

ITvnSyncTransfer::Factory& factory()
{
    static ITvnSyncTransfer::Factory f;
    return f;
}

} // namespace

ITvnSyncTransfer::~ITvnSyncTransfer() = default;

void ITvnSyncTransfer::SetFactory(Factory f)
{
    std::lock_guard lock(factoryMutex());
    factory() = std::move(f);
}

std::unique_ptr<ITvnSyncTransfer> ITvnSyncTransfer::Create()
{
    Factory f;
    {
        std::lock_guard lock(factoryMutex());
        f = factory();
    }
    return f ? f() : nullptr;
}
