#pragma once

#include "core/foundation/ShellCoreLib.h"
#include "platform/Export.h"

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

class CTvnComnManager;
class CTvnFileMonitorManager;

// Started action managers kept ready for a window: one is handed out for each new
// batch (the last idle one first) and taken back when the batch has ended; when
// none is idle the pool may grow. The pool owns every manager in both lists.
// Its operations belong to the owning window's (GUI) thread.
class VELMORA_CORE_EXPORT CTvnComnManagerPool {
public:
    static constexpr std::chrono::milliseconds STOP_WAIT{5000};

    CTvnComnManagerPool();
    // Stops and deletes every manager, waiting up to STOP_WAIT for each engine.
    ~CTvnComnManagerPool();
    CTvnComnManagerPool(const CTvnComnManagerPool&) = delete;
    CTvnComnManagerPool& operator=(const CTvnComnManagerPool&) = delete;

    // Once (until PoolUninitialize): keeps the settings and starts `initialCount`
    // idle managers.
    void PoolInitialize(unsigned initialCount, unsigned growBy, CoreModuleHandle resources, QWidget* parent,
                        CTvnFileMonitorManager* fileMonitor);
    // Stops every manager (idle ones first) and forgets the settings. With a wait
    // other than 0 the managers are also deleted; with 0 they are only told to stop
    // and stay in the lists (a later call with a wait deletes them).
    void PoolUninitialize(std::chrono::milliseconds wait);

    // The last idle manager, moved to the busy list; null before PoolInitialize,
    // after PoolUninitialize, or when none is idle and `grow` is false (with `grow`
    // the pool first adds its grow-by count).
    CTvnComnManager* GetIdleTvnComnManager(bool grow);
    // Moves a busy manager back to the idle list. A manager from outside the pool is
    // taken in (the pool owns it from then on); one already idle is left as it is.
    void ReturnTvnComnManagerToIdlePool(CTvnComnManager* manager);

    void HideIdleProgressWindows();
    void FocusVisibleProgressWindows();
    void CoverWithVisibleProgressWindows(QWidget* window);

    bool IsInitialized() const;
    int ManagerCount() const;
    std::size_t IdleCount() const;
    std::size_t BusyCount() const;

private:
    void AddComnManagers(unsigned count);
    void RemoveAllComnManagers(std::chrono::milliseconds wait);

    mutable std::mutex m_mutex;
    bool m_initialized = false;
    unsigned m_initialCount = 0;
    unsigned m_growBy = 0;
    int m_managerCount = 0;
    QPointer<QWidget> m_parent;
    CTvnFileMonitorManager* m_fileMonitor = nullptr;
    CoreModuleHandle m_resources;
    std::vector<std::unique_ptr<CTvnComnManager>> m_idle;
    std::vector<std::unique_ptr<CTvnComnManager>> m_busy;
};
