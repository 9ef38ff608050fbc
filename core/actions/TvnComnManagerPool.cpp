/*
 * Keeps two lists of owned managers, idle and busy, and moves a manager between them as work
 * starts and ends. PoolInitialize must come first: it stores the settings with which managers are
 * started, both at once and when the pool grows later. GetIdleTvnComnManager then lends a raw
 * pointer, and ReturnTvnComnManagerToIdlePool finds its owner again by address. The public
 * operations take m_mutex themselves, while the private helpers rely on the caller holding it,
 * because one thread cannot lock a std::mutex twice.
 */
#include "core/actions/TvnComnManagerPool.h"

#include "core/actions/TvnComnManager.h"
#include "core/foundation/FWLog.h"
#include "core/windows/TvnComnProgressDlg.h"

#include <algorithm>

namespace {

using ManagerList = std::vector<std::unique_ptr<CTvnComnManager>>;

// Compares addresses only and never dereferences `manager`, so a pointer the pool does not know is
// simply not found.
ManagerList::iterator find(ManagerList& list, const CTvnComnManager* manager)
{
    return std::find_if(list.begin(), list.end(), [manager](const auto& m) { return m.get() == manager; });
}

} // namespace

CTvnComnManagerPool::CTvnComnManagerPool() = default;

CTvnComnManagerPool::~CTvnComnManagerPool()
{
    std::lock_guard lock(m_mutex);
    RemoveAllComnManagers(STOP_WAIT);
}

void CTvnComnManagerPool::PoolInitialize(unsigned initialCount, unsigned growBy, CoreModuleHandle resources,
                                         QWidget* parent, CTvnFileMonitorManager* fileMonitor)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnManagerPool::PoolInitialize() invoked..."));
    std::lock_guard lock(m_mutex);
    if (m_initialized)
        return;
    m_initialCount = initialCount;
    m_growBy = growBy;
    m_resources = resources;
    m_parent = parent;
    m_fileMonitor = fileMonitor;
    // Zeroed before AddComnManagers, which adds one for each manager it starts; the settings above
    // must be in place by then too, since it reads them.
    m_managerCount = 0;
    m_initialized = true;
    AddComnManagers(initialCount);
}

void CTvnComnManagerPool::PoolUninitialize(std::chrono::milliseconds wait)
{
    CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnComnManagerPool::PoolUninitialize() invoked..."));
    std::lock_guard lock(m_mutex);
    RemoveAllComnManagers(wait);
    m_initialized = false;
    m_initialCount = 0;
    m_growBy = 0;
    m_resources = CoreModuleHandle();
    m_parent.clear();
    m_fileMonitor = nullptr;
}

void CTvnComnManagerPool::AddComnManagers(unsigned count)
{
    for (unsigned i = 0; i < count; ++i) {
        auto manager = std::make_unique<CTvnComnManager>();
        // m_parent is a QPointer, so a parent widget destroyed before a later growth gives null
        // here rather than a dangling pointer.
        manager->StartComnManager(m_resources, m_parent.data(), m_fileMonitor);
        m_idle.push_back(std::move(manager));
        ++m_managerCount;
    }
}

void CTvnComnManagerPool::RemoveAllComnManagers(std::chrono::milliseconds wait)
{
    for (auto& manager : m_idle)
        manager->StopComnManager(wait);
    for (auto& manager : m_busy)
        manager->StopComnManager(wait);
    if (wait.count() == 0)
        return;
    m_idle.clear();
    // Ends the life of lent managers as well: pointers from GetIdleTvnComnManager must not be used
    // after this.
    m_busy.clear();
}

CTvnComnManager* CTvnComnManagerPool::GetIdleTvnComnManager(bool grow)
{
    std::lock_guard lock(m_mutex);
    if (!m_initialized)
        return nullptr;
    if (m_idle.empty()) {
        if (!grow)
            return nullptr;
        AddComnManagers(m_growBy);
        // Still empty when the grow-by count is 0.
        if (m_idle.empty())
            return nullptr;
    }
    std::unique_ptr<CTvnComnManager> manager = std::move(m_idle.back());
    m_idle.pop_back();
    m_busy.push_back(std::move(manager));
    // The pointer stays good while m_busy grows or shrinks, as only the unique_ptr moves and not
    // the manager itself.
    return m_busy.back().get();
}

void CTvnComnManagerPool::ReturnTvnComnManagerToIdlePool(CTvnComnManager* manager)
{
    if (!manager)
        return;
    std::lock_guard lock(m_mutex);
    if (auto it = find(m_busy, manager); it != m_busy.end()) {
        // Ownership moves out first, so the erase removes an empty unique_ptr and deletes nothing.
        m_idle.push_back(std::move(*it));
        m_busy.erase(it);
        return;
    }
    // Returned twice: owning it twice would delete it twice.
    if (find(m_idle, manager) != m_idle.end())
        return;
    // A manager from outside must have been allocated with new, since the unique_ptr will delete
    // it; it is counted here because AddComnManagers did not count it.
    m_idle.emplace_back(manager);
    ++m_managerCount;
}

void CTvnComnManagerPool::HideIdleProgressWindows()
{
    std::lock_guard lock(m_mutex);
    for (auto& manager : m_idle)
        if (CTvnComnProgressDlg* progress = manager->ProgressWindow())
            progress->hide();
}

void CTvnComnManagerPool::FocusVisibleProgressWindows()
{
    std::lock_guard lock(m_mutex);
    for (auto& manager : m_busy)
        if (CTvnComnProgressDlg* progress = manager->ProgressWindow(); progress && progress->isVisible())
            progress->setFocus();
}

void CTvnComnManagerPool::CoverWithVisibleProgressWindows(QWidget* window)
{
    std::lock_guard lock(m_mutex);
    for (auto& manager : m_busy)
        manager->CoverWithProgressWindowIfVisible(window);
}

bool CTvnComnManagerPool::IsInitialized() const
{
    std::lock_guard lock(m_mutex);
    return m_initialized;
}

int CTvnComnManagerPool::ManagerCount() const
{
    std::lock_guard lock(m_mutex);
    return m_managerCount;
}

std::size_t CTvnComnManagerPool::IdleCount() const
{
    std::lock_guard lock(m_mutex);
    return m_idle.size();
}

std::size_t CTvnComnManagerPool::BusyCount() const
{
    std::lock_guard lock(m_mutex);
    return m_busy.size();
}
