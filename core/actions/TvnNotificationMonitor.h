#pragma once

#include "core/foundation/ShellCoreLib.h"
#include "platform/Export.h"
#include "platform/StoppableThread.h"

#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

class CTvnNode;
class INotificationMonitorCallback;

// The minimum time between two delivered sync or notify events of one monitor (ms).
inline constexpr int NM_NOTIFY_BUFFER_INTERVAL = 5000;

// Holds one online-disk node's push-notification connection on a thread of its
// own: registers this computer with the push server over HTTPS, keeps a plain TCP
// connection to it, answers "ping" and turns "sync", "notify" and "all" lines into
// calls of INotificationMonitorCallback. Every failure is reported once and
// followed by a new attempt after a delay that grows with the attempts.
//
// Start/Stop belong to the owner's thread; the setters, Suspend and Resume may be
// called from any thread. The thread shares only its own state object with the
// monitor, so a thread left running by a timed-out stop touches nothing that is
// gone, and it calls no callback once StopNotificationMonitor has returned. The
// thread's stop, whoever asks for it (also the stop at the process's end), ends a
// registration and the connection, so no wait of the thread outlasts it; the
// unregistration sent after it is bounded by UNREGISTER_AFTER_STOP_LIMIT.
class VELMORA_CORE_EXPORT CTvnNotificationMonitor {
public:
    CTvnNotificationMonitor();
    // Stops the thread (unregistering as the last stop asked) when it still runs.
    ~CTvnNotificationMonitor();
    CTvnNotificationMonitor(const CTvnNotificationMonitor&) = delete;
    CTvnNotificationMonitor& operator=(const CTvnNotificationMonitor&) = delete;

    // Not owned; must outlive the monitor's thread or a StopNotificationMonitor call.
    void SetMonitorCallback(INotificationMonitorCallback* callback);
    void SetTvnNodeTitleName(const QString& title);
    void SetTvnNodeGlobalSync(int globalSync);

    // Nothing when the thread runs; otherwise copies the node's login, password,
    // device name (node name, else login) and title, forgets the token and starts
    // the thread. A null node starts with no credentials (a registration error at
    // every attempt).
    void StartNotificationMonitor(CoreModuleHandle resourceHandle, const CTvnNode* node);
    // While suspended (the node synchronises) notices are still delivered, marked
    // with suspended = 1.
    void SuspendNotificationMonitor();
    void ResumeNotificationMonitor();
    // Asks the thread to end: wakes a waiting thread, aborts a registration, sends
    // "quit" on a live connection and shuts it down. `milliseconds` not 0: waits that
    // long for the thread (a thread still running is left to end on its own). The
    // thread then unregisters: with `unregisterMode` 0 the account's notify-0 form,
    // otherwise the device-only form. A callback running at the time is waited for;
    // no callback is made after this returns.
    void StopNotificationMonitor(std::uint32_t milliseconds, int unregisterMode);

    bool IsRunning() const { return m_thread.isRunning(); }

    // The whole of the unregistration sent after a stop: well inside the waits for
    // the thread (its owner's, and the one at the process's end), so it never
    // leaves the thread running.
    static constexpr std::chrono::milliseconds UNREGISTER_AFTER_STOP_LIMIT{2000};

    // The wait before attempt `attempt` (1, 2, ...): (attempt / 10 + 10) seconds.
    static std::chrono::milliseconds AttemptDelay(std::uint32_t attempt);
    // The process-wide flag that lets the very first attempt start at once.
    static void ResetFirstStartForTesting(bool firstStartPending = true);

    struct State;

private:
    std::shared_ptr<State> m_state;
    CoreModuleHandle m_resourceHandle;
    platform::StoppableThread m_thread;
};
