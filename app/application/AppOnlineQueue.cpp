/*
 * Turns each request of the application into an action object carrying the shared callback and
 * hands its ownership to the online manager. The manager is held by reference, so it must outlive
 * the queue. Of these actions, the online check alone also gets the probe factory.
 */
#include "app/application/AppOnlineQueue.h"

#include "app/application/TvnOnlineManager.h"
#include "core/transfer/TvnFileTransferService.h"

namespace {

class TransferProbe : public ITvnOnlineProbe {
public:
    int CheckOnline(const CTvnNode& node) override { return m_service._CHECK_ONLINE(&node); }
    void Abort() override { m_service.Abort(); }

private:
    CTvnFileTransferService m_service;
};

} // namespace

CAppOnlineQueue::CAppOnlineQueue(CTvnOnlineManager& manager, CTvnOnlineAction::ICallback* callback,
                                 TvnOnlineProbeFactory probes)
    : m_manager(manager), m_callback(callback), m_probes(std::move(probes))
{
}

TvnOnlineProbeFactory CAppOnlineQueue::TransferProbes()
{
    // Each call builds a new transfer service, so aborting one probe does not touch another's.
    return [] { return std::make_shared<TransferProbe>(); };
}

void CAppOnlineQueue::AddCheckOnlineOnce()
{
    // The factory is passed without a move, so it stays usable for the next check.
    m_manager.AddActionOnce<CTvnOnlineActionCheckOnline>(
        std::make_unique<CTvnOnlineActionCheckOnline>(m_callback, m_probes));
}

void CAppOnlineQueue::AddUpdateOfflineCache(const QString& nodeTitle)
{
    m_manager.AddAction(std::make_unique<CTvnOnlineActionUpdateOfflineCache>(nodeTitle, m_callback));
}

void CAppOnlineQueue::AddCheckStorage(const QString& nodeTitle)
{
    m_manager.AddAction(std::make_unique<CTvnOnlineActionCheckStorage>(nodeTitle, m_callback));
}

void CAppOnlineQueue::AddCheckOemInfo(int delayMs)
{
    auto action = std::make_unique<CTvnOnlineActionCheckOemInfo>(m_callback);
    // The delay must not be negative: the cast would turn -1 into 4294967295.
    action->SetDelay(quint32(delayMs));
    m_manager.AddAction(std::move(action));
}
