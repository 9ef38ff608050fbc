#include "ExtHost.h"

void ExtHost::setShellSettings(CTvnShellSettings* settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
}

void ExtHost::setNodeList(CTvnNodeList* nodes)
{
    std::lock_guard lock(m_mutex);
    m_nodes = nodes;
}

void ExtHost::setFileMonitorManager(CTvnFileMonitorManager* manager)
{
    std::lock_guard lock(m_mutex);
    m_monitor = manager;
}

ExtHost::Counters ExtHost::counters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

int ExtHost::windowCount(QObject* window) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_windows.find(window);
    return it == m_windows.end() ? 0 : it->second;
}

std::vector<ExtHost::Message> ExtHost::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<ExtHost::Folder> ExtHost::openedFolders() const
{
    std::lock_guard lock(m_mutex);
    return m_folders;
}

CTvnShellSettings* ExtHost::GetTvnShellSettings()
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

CTvnNodeList* ExtHost::GetTvnNodeList()
{
    std::lock_guard lock(m_mutex);
    return m_nodes;
}

CTvnFileMonitorManager* ExtHost::GetTvnFileMonitorManager()
{
    std::lock_guard lock(m_mutex);
    return m_monitor;
}

CTvnSyncManager* ExtHost::GetTvnSyncManager()
{
    return nullptr;
}

void ExtHost::RegisterActiveTransferWindow(QObject* window)
{
    std::lock_guard lock(m_mutex);
    ++m_counters.registered;
    ++m_windows[window];
}

void ExtHost::UnregisterActiveTransferWindow(QObject* window)
{
    std::lock_guard lock(m_mutex);
    ++m_counters.unregistered;
    --m_windows[window];
}

void ExtHost::OnFrameWindowOpened(QObject* window)
{
    std::lock_guard lock(m_mutex);
    ++m_counters.opened;
    ++m_windows[window];
}

void ExtHost::OnFrameWindowClosed(QObject* window)
{
    std::lock_guard lock(m_mutex);
    ++m_counters.closed;
    --m_windows[window];
}

void ExtHost::PostMessageToAllFrames(uint message, quintptr wParam, qintptr lParam)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back(Message{message, wParam, lParam, false});
}

void ExtHost::SendMessageToAllFrames(uint message, quintptr wParam, qintptr lParam)
{
    std::lock_guard lock(m_mutex);
    m_messages.push_back(Message{message, wParam, lParam, true});
}

void ExtHost::OpenNewFolder(const QString& nodeTitle, const QString& remoteFolderPath)
{
    std::lock_guard lock(m_mutex);
    m_folders.push_back(Folder{nodeTitle, remoteFolderPath});
}
