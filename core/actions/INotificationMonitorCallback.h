#pragma once

#include "platform/Export.h"

#include <QString>

// Receiver of a push-notification monitor's events (the main program's application
// object). Every call runs on the monitor's own thread, so a receiver posts work to
// its windows rather than touching them. No call is made once the monitor's
// StopNotificationMonitor has returned.
class VELMORA_CORE_EXPORT INotificationMonitorCallback {
public:
    // The registration with the push server failed (also: no credentials, no MAC address).
    virtual void OnNotifyMonitorRegisterError(const QString& nodeTitle) = 0;
    // The server answered "regist".
    virtual void OnNotifyMonitorConnected(const QString& nodeTitle) = 0;
    // No TCP connection, or no answer to "regist".
    virtual void OnNotifyMonitorConnectError(const QString& nodeTitle) = 0;
    // An established connection ended.
    virtual void OnNotifyMonitorDisconnected(const QString& nodeTitle) = 0;
    // A "sync" line: the node's remote sync folder changed (`source` names the
    // computer that changed it). `suspended` is 1 while the node synchronises.
    virtual void OnNotifyMonotorNotificationSync(const QString& nodeTitle, const QString& source,
                                                 const QString& message, int globalSync, int suspended) = 0;
    // A "notify" or "all" line: a message for the user (plain text).
    virtual void OnNotifyMonitorNotificationNotify(const QString& nodeTitle, const QString& source,
                                                   const QString& message, int globalSync, int suspended) = 0;

protected:
    ~INotificationMonitorCallback() = default;
};
