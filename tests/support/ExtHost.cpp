/*
 * Keeps a balance per window: Register and Opened add one, other slots take one away.
 */
#include "ExtHost.h"

int ExtHost::windowCount(QObject* window) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(window);
    return it == m_windows.end() ? 0 : it->second;
}

CTvnSyncManager* ExtHost::GetTvnSyncManager()
{
    return nullptr;
}

// A window not seen before starts at 0, so an unmatched removal leaves -1.
void ExtHost::windowNotified(Slot slot, QObject* window)
{
    if (slot == Slot::Register || slot == Slot::Opened)
        ++m_windows[window];
    else
        --m_windows[window];
}
