#pragma once

#include "platform/Export.h"
#include "platform/WindowMessage.h"

#include <QString>

class CTvnSyncAction;

// Posted to the host's control window to ask for a sync: payload StartSyncRequest.
inline constexpr uint WM_TVN_START_SYNC = platform::WM_APP + 2012;       // 0x87DC
// Posted by the engine before each step: payload the step's display text (QString).
inline constexpr uint WM_TVN_SYNC_ACTION_TEXT = platform::WM_APP + 2013; // 0x87DD

// What WM_TVN_START_SYNC carries: the node's title and the remote sub-path to
// synchronise ("" = the whole sync folder).
struct StartSyncRequest {
    QString title;
    QString subPath;
};

// A root monitor's report: the common local folder of the changes that came to rest.
class VELMORA_CORE_EXPORT ISyncRootMonitorCallback {
public:
    ISyncRootMonitorCallback() = default;
    ISyncRootMonitorCallback(const ISyncRootMonitorCallback&) = default;
    ISyncRootMonitorCallback& operator=(const ISyncRootMonitorCallback&) = default;
    virtual ~ISyncRootMonitorCallback() = default;
    virtual void OnSyncRootDirectoryChanged(const QString& title, const QString& changedFolder) = 0;
};

// Batch start and finish, on the engine thread.
class VELMORA_CORE_EXPORT ISyncManagerSyncOperationCallback {
public:
    ISyncManagerSyncOperationCallback() = default;
    ISyncManagerSyncOperationCallback(const ISyncManagerSyncOperationCallback&) = default;
    ISyncManagerSyncOperationCallback& operator=(const ISyncManagerSyncOperationCallback&) = default;
    virtual ~ISyncManagerSyncOperationCallback() = default;
    virtual void OnSyncOperationStart(QString title) = 0;
    virtual void OnSyncOperationFinish(QString title) = 0;
};

// One report per step result, on the engine thread; the step is valid during the call only.
class VELMORA_CORE_EXPORT ISyncManagerSyncActionCallback {
public:
    ISyncManagerSyncActionCallback() = default;
    ISyncManagerSyncActionCallback(const ISyncManagerSyncActionCallback&) = default;
    ISyncManagerSyncActionCallback& operator=(const ISyncManagerSyncActionCallback&) = default;
    virtual ~ISyncManagerSyncActionCallback() = default;
    virtual void OnSyncActionSuccess(CTvnSyncAction* action) = 0;
    virtual void OnSyncActionAborted(CTvnSyncAction* action) = 0;
    virtual void OnSyncActionFailure(CTvnSyncAction* action) = 0;
};
