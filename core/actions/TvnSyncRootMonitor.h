#pragma once

#include "core/actions/TvnSyncManagerInterfaces.h"
#include "platform/Export.h"
#include "platform/StoppableThread.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

// Watches a node's local sync parent folder and its whole subtree on a thread of
// its own and, once the changes have come to rest (5000 ms without another), tells
// its callback the common folder of what changed.
//
// While suspended (the node's own sync batch runs) the watches stay and changes are
// only noted; after the resume, if anything changed, the whole local sync root is
// reported after the quiet period, so a change made during a batch is never lost.
class VELMORA_CORE_EXPORT CTvnSyncRootMonitor {
public:
    static constexpr std::chrono::milliseconds QUIET_PERIOD{5000};

    CTvnSyncRootMonitor();
    ~CTvnSyncRootMonitor();
    CTvnSyncRootMonitor(const CTvnSyncRootMonitor&) = delete;
    CTvnSyncRootMonitor& operator=(const CTvnSyncRootMonitor&) = delete;

    // The callback must outlive the monitor's thread or be cleared first (null: no reports).
    void SetMonitorCallback(ISyncRootMonitorCallback* callback);
    // Title, local sync root (trailing '/') and the folder watched (the sync parent).
    void SetLocalSyncRootPath(const QString& title, const QString& localSyncRoot, const QString& watchedFolder);
    bool StartSyncRootMonitor();
    void SuspendSyncRootMonitor();
    void ResumeSyncRootMonitor();
    // 0: tell the thread to end and return at once.
    void StopSyncRootMonitor(std::chrono::milliseconds wait);

    // Tests: a shorter quiet period (before the start).
    void SetQuietPeriod(std::chrono::milliseconds period);

    // The component-wise common folder of `folders` ('/'-separated, no trailing '/').
    static QString ComputeCommonPathPrefix(const QStringList& folders);

private:
    struct State;
    static void Engine(const std::shared_ptr<State>& state, const platform::StopToken& stop);

    std::shared_ptr<State> m_state;
    platform::StoppableThread m_thread{QStringLiteral("CTvnSyncRootMonitor")};
};
