#pragma once

#include "core/actions/TvnFileMonitor.h"
#include "core/foundation/ShellCoreLib.h"
#include "platform/Export.h"
#include "platform/StoppableThread.h"

#include <QString>

#include <memory>
#include <vector>

// Keeps the monitors of one host and checks them on an engine thread every
// 2500 ms (at once when a monitor is registered or the manager is stopped). Each
// result goes to the status callback; without one, a closed monitor is released.
// Released monitors leave the array on the engine's next pass. The host stops the
// engine (StopMonitorManager) before it destroys the manager.
class VELMORA_CORE_EXPORT CTvnFileMonitorManager {
public:
    using MonitorPtr = std::shared_ptr<CTvnFileMonitor>;
    static constexpr std::chrono::milliseconds CheckInterval{2500};

    CTvnFileMonitorManager();
    // Stops an engine still running (waiting up to 5000 ms) and drops every monitor.
    ~CTvnFileMonitorManager();
    CTvnFileMonitorManager(const CTvnFileMonitorManager&) = delete;
    CTvnFileMonitorManager& operator=(const CTvnFileMonitorManager&) = delete;

    // Not owned; null detaches it. No callback is called once StopMonitorManager
    // returned (or after this call, for the callback replaced).
    void SetStatusCallback(IMonitorManagerFileStatusCallback* callback);
    // Starts the engine unless it runs.
    void StartMonitorManager(CoreModuleHandle resourceHandle = {});
    // Aborts the monitor being checked and has the engine drop every monitor.
    void StopMonitor();
    // Aborts the monitor being checked, drops every monitor and ends the engine,
    // waiting up to `milliseconds` for it (0: no wait). A thread that does not end
    // in time is left detached; it calls nothing of the host any more.
    void StopMonitorManager(quint32 milliseconds);

    void RegisterFileMonitor(MonitorPtr monitor);
    // The first monitor (array order) of this remote file on this node; null when
    // there is none or the first match is closed or released. `localFile` is unused.
    MonitorPtr GetFileMonitorByName(const QString& localFile, const QString& remoteFile, const CTvnNode* node);
    // The first monitor with this id, null when none or when it is closed or released.
    MonitorPtr GetFileMonitorById(quint32 id);
    // The local path of every monitor in the array (whatever its state), in order.
    void GetListOfOpenedLocalFiles(std::vector<QString>& files);
    // Locks the array and returns it; ReleaseMonitorArray() unlocks it. Callers walk
    // it in between, on one thread.
    const std::vector<MonitorPtr>& AcquireMonitorArray();
    void ReleaseMonitorArray();
    int GetFileMonitorCount();

    bool IsEngineRunning() const { return m_thread.isRunning(); }
    CoreModuleHandle GetResourceHandle() const { return m_resourceHandle; }

    struct Shared; // the state the engine shares with the manager

private:
    std::shared_ptr<Shared> m_shared;
    CoreModuleHandle m_resourceHandle;
    platform::StoppableThread m_thread;
};
