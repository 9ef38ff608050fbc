#pragma once

#include "platform/Export.h"

class CTvnComnAction;
class CTvnComnManager;

// Results of a manager's actions, one slot per reported result (0, 2, 3 ... 10).
// Called on the manager's engine thread: implementations post to their windows
// instead of touching them, and never block on the GUI thread.
class VELMORA_CORE_EXPORT IComnManagerComnActionCallback {
public:
    IComnManagerComnActionCallback() = default;
    IComnManagerComnActionCallback(const IComnManagerComnActionCallback&) = default;
    IComnManagerComnActionCallback& operator=(const IComnManagerComnActionCallback&) = default;
    virtual ~IComnManagerComnActionCallback() = default;

    virtual void OnComnActionSuccess(CTvnComnManager* manager, CTvnComnAction* action) = 0;
    virtual void OnComnActionAborted(CTvnComnManager* manager, CTvnComnAction* action) = 0;
    virtual void OnComnActionError(CTvnComnManager* manager, CTvnComnAction* action) = 0;
    virtual void OnComnActionErrorOversize(CTvnComnManager* manager, CTvnComnAction* action) = 0;
    virtual void OnComnActionErrorLocalDiskFull(CTvnComnManager* manager, CTvnComnAction* action) = 0;
    virtual void OnComnActionErrorRemoteDiskFull(CTvnComnManager* manager, CTvnComnAction* action) = 0;
    virtual void OnComnActionErrorLocalOpen(CTvnComnManager* manager, CTvnComnAction* action) = 0;
    virtual void OnComnActionErrorLocalRead(CTvnComnManager* manager, CTvnComnAction* action) = 0;
    virtual void OnComnActionErrorLocalWrite(CTvnComnManager* manager, CTvnComnAction* action) = 0;
    virtual void OnComnActionErrorUnauthorized(CTvnComnManager* manager, CTvnComnAction* action) = 0;
};

// Start and end of each batch, on the engine thread (the engine passes 0, 0).
class VELMORA_CORE_EXPORT IComnManagerAsyncOperationCallback {
public:
    IComnManagerAsyncOperationCallback() = default;
    IComnManagerAsyncOperationCallback(const IComnManagerAsyncOperationCallback&) = default;
    IComnManagerAsyncOperationCallback& operator=(const IComnManagerAsyncOperationCallback&) = default;
    virtual ~IComnManagerAsyncOperationCallback() = default;

    virtual void OnAsyncOperationStart(CTvnComnManager* manager) = 0;
    virtual void OnAsyncOperationFinish(CTvnComnManager* manager, long param, unsigned long extra) = 0;
};

// Lets the progress window's Stop find the manager it belongs to.
class VELMORA_CORE_EXPORT ITvnComnManagerProvider {
public:
    ITvnComnManagerProvider() = default;
    ITvnComnManagerProvider(const ITvnComnManagerProvider&) = default;
    ITvnComnManagerProvider& operator=(const ITvnComnManagerProvider&) = default;
    virtual ~ITvnComnManagerProvider() = default;

    virtual CTvnComnManager* GetTvnComnManager() = 0;
};
