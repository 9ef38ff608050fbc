#pragma once

#include "platform/Export.h"

class CTvnSyncManager;

// Lets the sync progress window's Stop find the sync manager (the main program's
// application object implements it).
class VELMORA_CORE_EXPORT ITvnSyncManagerProvider {
public:
    ITvnSyncManagerProvider() = default;
    ITvnSyncManagerProvider(const ITvnSyncManagerProvider&) = default;
    ITvnSyncManagerProvider& operator=(const ITvnSyncManagerProvider&) = default;
    virtual ~ITvnSyncManagerProvider() = default;

    virtual CTvnSyncManager* GetTvnSyncManager() = 0;
};
