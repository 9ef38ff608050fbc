#pragma once

#include "app/application/AppServices.h"
#include "app/application/TvnOnlineAction.h"

class CTvnOnlineManager;

// The application's queuing of online work on the online-status engine: each kind
// of action with the application as its callback; the online check probes nodes
// with the transfer service's reachability test.
class CAppOnlineQueue : public IAppOnlineQueue {
public:
    CAppOnlineQueue(CTvnOnlineManager& manager, CTvnOnlineAction::ICallback* callback,
                    TvnOnlineProbeFactory probes = TransferProbes());

    void AddCheckOnlineOnce() override;
    void AddUpdateOfflineCache(const QString& nodeTitle) override;
    void AddCheckStorage(const QString& nodeTitle) override;
    void AddCheckOemInfo(int delayMs) override;

    // Probes through a transfer service of their own (aborted from any thread).
    static TvnOnlineProbeFactory TransferProbes();

private:
    CTvnOnlineManager& m_manager;
    CTvnOnlineAction::ICallback* m_callback;
    TvnOnlineProbeFactory m_probes;
};
