#include "TestHost.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

void TestHost::setShellSettings(CTvnShellSettings* settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
}

void TestHost::setNodeList(CTvnNodeList* nodes)
{
    std::lock_guard lock(m_mutex);
    m_nodes = nodes;
}

void TestHost::setFileMonitorManager(CTvnFileMonitorManager* manager)
{
    std::lock_guard lock(m_mutex);
    m_monitor = manager;
}

void TestHost::setSyncManager(CTvnSyncManager* manager)
{
    std::lock_guard lock(m_mutex);
    m_sync = manager;
}

void TestHost::addFrame(QObject* frame)
{
    std::lock_guard lock(m_mutex);
    m_frames.emplace_back(frame, platform::WindowHandle(frame));
}

void TestHost::removeFrame(QObject* frame)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_frames, [frame](const auto& entry) { return entry.first == frame; });
}

std::vector<QObject*> TestHost::activeTransferWindows() const
{
    std::lock_guard lock(m_mutex);
    return m_transferWindows;
}

TestHost::Counters TestHost::counters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

std::vector<TestHost::Message> TestHost::messages() const
{
    std::lock_guard lock(m_mutex);
    return m_messages;
}

std::vector<TestHost::Folder> TestHost::openedFolders() const
{
    std::lock_guard lock(m_mutex);
    return m_folders;
}

CTvnShellSettings* TestHost::GetTvnShellSettings()
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

CTvnNodeList* TestHost::GetTvnNodeList()
{
    std::lock_guard lock(m_mutex);
    return m_nodes;
}

CTvnFileMonitorManager* TestHost::GetTvnFileMonitorManager()
{
    std::lock_guard lock(m_mutex);
    return m_monitor;
}

CTvnSyncManager* TestHost::GetTvnSyncManager()
{
    std::lock_guard lock(m_mutex);
    return m_sync;
}

void TestHost::RegisterActiveTransferWindow(QObject* window)
{
    std::lock_guard lock(m_mutex);
    ++m_counters.registered;
    m_transferWindows.push_back(window);
}

void TestHost::UnregisterActiveTransferWindow(QObject* window)
{
    std::lock_guard lock(m_mutex);
    ++m_counters.unregistered;
    const auto it = std::find(m_transferWindows.begin(), m_transferWindows.end(), window);
    if (it != m_transferWindows.end())
        m_transferWindows.erase(it);
}

void TestHost::OnFrameWindowOpened(QObject*)
{
    std::lock_guard lock(m_mutex);
    ++m_counters.opened;
}

void TestHost::OnFrameWindowClosed(QObject*)
{
    std::lock_guard lock(m_mutex);
    ++m_counters.closed;
}

void TestHost::PostMessageToAllFrames(uint message, quintptr wParam, qintptr lParam)
{
    deliver(message, wParam, lParam, false);
}

void TestHost::SendMessageToAllFrames(uint message, quintptr wParam, qintptr lParam)
{
    deliver(message, wParam, lParam, true);
}

void TestHost::OpenNewFolder(const QString& nodeTitle, const QString& remoteFolderPath)
{
    std::lock_guard lock(m_mutex);
    m_folders.push_back(Folder{nodeTitle, remoteFolderPath});
}

void TestHost::deliver(uint message, quintptr wParam, qintptr lParam, bool send)
{
    // Copy the frame list under the lock and deliver after releasing it: a frame's
    // handler may call back into the host.
    std::vector<std::pair<QObject*, platform::WindowHandle>> frames;
    {
        std::lock_guard lock(m_mutex);
        m_messages.push_back(Message{message, wParam, lParam, send});
        frames = m_frames;
    }
    const bool onGuiThread = QCoreApplication::instance() != nullptr
        && QThread::currentThread() == QCoreApplication::instance()->thread();
    for (const auto& entry : frames) {
        const platform::WindowHandle& handle = entry.second;
        // A send on the GUI thread (where the frames live) is delivered at once; from
        // any other thread it travels as a post, so a worker never blocks on the GUI.
        QObject* target = send && onGuiThread ? handle.get() : nullptr;
        if (target != nullptr) {
            platform::MessageEvent event(platform::WindowMessage(message, wParam, lParam));
            QCoreApplication::sendEvent(target, &event);
        } else {
            handle.post(platform::WindowMessage(message, wParam, lParam));
        }
    }
}
