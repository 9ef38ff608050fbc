/*
 * Test doubles for the host interface: calls are counted or recorded under one mutex and then
 * handed to a virtual hook. RecordingHost does the bookkeeping; TestHost uses the hooks to keep a
 * list of transfer windows and to pass messages on to its frames. The two hooks differ in locking:
 * windowNotified() runs with the mutex held, deliver() without it. The pointers set by a test are
 * only stored, never deleted here, so they must stay valid while the host hands them out.
 */
#include "TestHost.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

// ---- RecordingHost ----

void RecordingHost::setShellSettings(CTvnShellSettings* settings)
{
    std::lock_guard lock(m_mutex);
    m_settings = settings;
}

void RecordingHost::setNodeList(CTvnNodeList* nodes)
{
    std::lock_guard lock(m_mutex);
    m_nodes = nodes;
}

void RecordingHost::setFileMonitorManager(CTvnFileMonitorManager* manager)
{
    std::lock_guard lock(m_mutex);
    m_monitor = manager;
}

RecordingHost::Counters RecordingHost::counters() const
{
    std::lock_guard lock(m_mutex);
    return m_counters;
}

std::vector<RecordingHost::Message> RecordingHost::messages() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so a test can walk it while other threads go on
    // recording.
    return m_messages;
}

std::vector<RecordingHost::Folder> RecordingHost::openedFolders() const
{
    std::lock_guard lock(m_mutex);
    return m_folders;
}

CTvnShellSettings* RecordingHost::GetTvnShellSettings()
{
    std::lock_guard lock(m_mutex);
    return m_settings;
}

CTvnNodeList* RecordingHost::GetTvnNodeList()
{
    std::lock_guard lock(m_mutex);
    return m_nodes;
}

CTvnFileMonitorManager* RecordingHost::GetTvnFileMonitorManager()
{
    std::lock_guard lock(m_mutex);
    return m_monitor;
}

void RecordingHost::RegisterActiveTransferWindow(QObject* window)
{
    notify(Slot::Register, window);
}

void RecordingHost::UnregisterActiveTransferWindow(QObject* window)
{
    notify(Slot::Unregister, window);
}

void RecordingHost::OnFrameWindowOpened(QObject* window)
{
    notify(Slot::Opened, window);
}

void RecordingHost::OnFrameWindowClosed(QObject* window)
{
    notify(Slot::Closed, window);
}

void RecordingHost::PostMessageToAllFrames(uint message, quintptr wParam, qintptr lParam)
{
    record(message, wParam, lParam, false);
}

void RecordingHost::SendMessageToAllFrames(uint message, quintptr wParam, qintptr lParam)
{
    record(message, wParam, lParam, true);
}

void RecordingHost::OpenNewFolder(const QString& nodeTitle, const QString& remoteFolderPath)
{
    std::lock_guard lock(m_mutex);
    m_folders.push_back(Folder{nodeTitle, remoteFolderPath});
}

void RecordingHost::notify(Slot slot, QObject* window)
{
    std::lock_guard lock(m_mutex);
    switch (slot) {
    case Slot::Register: ++m_counters.registered; break;
    case Slot::Unregister: ++m_counters.unregistered; break;
    case Slot::Opened: ++m_counters.opened; break;
    case Slot::Closed: ++m_counters.closed; break;
    }
    // Still under the lock, so the counters and an override's own state change together. An
    // override must not lock m_mutex or call the public getters, because std::mutex is not
    // recursive.
    windowNotified(slot, window);
}

void RecordingHost::record(uint message, quintptr wParam, qintptr lParam, bool send)
{
    {
        // The inner block ends the lock before deliver(), which in TestHost takes the same mutex
        // and would otherwise deadlock. The message is thus already in messages() when a frame's
        // handler runs.
        std::lock_guard lock(m_mutex);
        m_messages.push_back(Message{message, wParam, lParam, send});
    }
    deliver(message, wParam, lParam, send);
}

// ---- TestHost ----

void TestHost::setSyncManager(CTvnSyncManager* manager)
{
    std::lock_guard lock(m_mutex);
    m_sync = manager;
}

void TestHost::addFrame(QObject* frame)
{
    std::lock_guard lock(m_mutex);
    // The raw pointer serves as the key for removeFrame(), the handle for delivery. A frame added
    // twice gets each message twice.
    m_frames.emplace_back(frame, platform::WindowHandle(frame));
}

void TestHost::removeFrame(QObject* frame)
{
    std::lock_guard lock(m_mutex);
    // Compares addresses only and drops every entry for the frame, including duplicates.
    std::erase_if(m_frames, [frame](const auto& entry) { return entry.first == frame; });
}

std::vector<QObject*> TestHost::activeTransferWindows() const
{
    std::lock_guard lock(m_mutex);
    return m_transferWindows;
}

CTvnSyncManager* TestHost::GetTvnSyncManager()
{
    std::lock_guard lock(m_mutex);
    return m_sync;
}

void TestHost::windowNotified(Slot slot, QObject* window)
{
    // The caller, notify(), already holds the mutex. Opened and closed windows change only the
    // counters. Registering a window twice and unregistering it once leaves one entry in the list.
    if (slot == Slot::Register) {
        m_transferWindows.push_back(window);
    } else if (slot == Slot::Unregister) {
        // Only the first entry of that window goes; an unknown window changes nothing.
        const auto it = std::find(m_transferWindows.begin(), m_transferWindows.end(), window);
        if (it != m_transferWindows.end())
            m_transferWindows.erase(it);
    }
}

void TestHost::deliver(uint message, quintptr wParam, qintptr lParam, bool send)
{
    // Copy the frame list under the lock and deliver after releasing it: a frame's
    // handler may call back into the host.
    std::vector<std::pair<QObject*, platform::WindowHandle>> frames;
    {
        std::lock_guard lock(m_mutex);
        frames = m_frames;
    }
    // Without an application object this is false, and sends are posted as well.
    const bool onGuiThread = QCoreApplication::instance() != nullptr
        && QThread::currentThread() == QCoreApplication::instance()->thread();
    // Walks the copy, so a frame that a handler adds or removes during the loop affects only later
    // messages; a removed one is still tried in this round.
    for (const auto& entry : frames) {
        const platform::WindowHandle& handle = entry.second;
        // A send on the GUI thread (where the frames live) is delivered at once; from
        // any other thread it travels as a post, so a worker never blocks on the GUI.
        QObject* target = send && onGuiThread ? handle.get() : nullptr;
        // A handle that yields no object also takes the post branch, even for a send on the GUI
        // thread.
        if (target != nullptr) {
            // sendEvent() returns after the handler has run and does not take ownership, so the
            // event can live on the stack. Each frame gets a fresh one, so no accepted state
            // carries over to the next.
            platform::MessageEvent event(platform::WindowMessage(message, wParam, lParam));
            QCoreApplication::sendEvent(target, &event);
        } else {
            handle.post(platform::WindowMessage(message, wParam, lParam));
        }
    }
}
