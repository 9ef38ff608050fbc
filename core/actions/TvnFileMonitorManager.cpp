/*
 * Runs the periodic check of watched file copies on one engine thread and serves lookups to
 * callers on other threads. A pass first turns folder change events into NoteWrite calls, then
 * checks the monitors one by one and hands each new state to the status callback, and last drops
 * the released ones. Callers only append to the array, read it or set flags; while the engine
 * runs, removal is left to its thread. The state both sides need sits in one shared block, so an
 * engine that outlasts a timed-out stop still has valid memory.
 */
#include "core/actions/TvnFileMonitorManager.h"

#include "core/foundation/FWLog.h"
#include "core/foundation/TvnNode.h"
#include "platform/DirectoryWatcher.h"

#include <QDir>
#include <QFileInfo>

#include <atomic>
#include <map>
#include <mutex>

// Two locks live here, and code that needs both takes callbackMutex first. Nothing here takes
// callbackMutex while holding mutex, so a callback may call the manager's lookups without
// deadlock.
struct CTvnFileMonitorManager::Shared {
    // Guards the array and the monitor being checked. The engine holds it only to
    // read the size and one element; it checks and reports without it.
    std::mutex mutex;
    std::vector<MonitorPtr> monitors;
    // Non-null only during a check. It lets a stop reach that monitor from another thread and
    // keeps it alive while Abort runs.
    MonitorPtr checking;
    // A request that the engine consumes with exchange(false), so each request is served once and
    // the array is not emptied by the caller in the middle of a walk.
    std::atomic<bool> removeAll{false};

    // The folders holding watched copies, each watched for writes (its own entries
    // only). The engine thread alone touches them.
    std::map<QString, std::unique_ptr<platform::DirectoryWatcher>> watchers;

    // Held while a callback runs; a stop takes it, so once the stop is requested
    // no callback starts and none is still running.
    std::mutex callbackMutex;
    IMonitorManagerFileStatusCallback* callback = nullptr;

    void removeAllMonitors()
    {
        std::lock_guard lock(mutex);
        monitors.clear();
    }

    void removeReleasedMonitors()
    {
        std::lock_guard lock(mutex);
        // Walks backwards so that an erase shifts only elements already looked at. With two
        // released monitors at 0 and 1, erasing 1 leaves 0 in place for the next step.
        for (size_t i = monitors.size(); i-- > 0;) {
            if (monitors[i]->GetLastState() == CTvnFileMonitor::TVN_FM_STATE_RELEASED)
                monitors.erase(monitors.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }

    // The lock is held through the whole callback. A callback must therefore not call
    // SetStatusCallback or StopMonitorManager, which take the same non-recursive mutex.
    void report(const MonitorPtr& monitor, CTvnFileMonitor::TvnFmState state, const platform::StopToken& token)
    {
        std::lock_guard lock(callbackMutex);
        // Tested under the lock because the stop is requested under it too: a stop that comes
        // first is seen here, and one that comes later waits for the callback to return.
        if (token.isStopping())
            return;
        if (!callback) {
            // Nobody to deal with a closed copy: drop it.
            if (state == CTvnFileMonitor::TVN_FM_STATE_CLOSED
                || state == CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED)
                monitor->Release();
            return;
        }
        switch (state) {
        case CTvnFileMonitor::TVN_FM_STATE_NONE: callback->OnFileStatusNone(monitor); break;
        case CTvnFileMonitor::TVN_FM_STATE_OPENED: callback->OnFileStatusOpened(monitor); break;
        case CTvnFileMonitor::TVN_FM_STATE_MODIFIED: callback->OnFileStatusModified(monitor); break;
        case CTvnFileMonitor::TVN_FM_STATE_CLOSED: callback->OnFileStatusClosed(monitor); break;
        case CTvnFileMonitor::TVN_FM_STATE_CLOSED_MODIFIED: callback->OnFileStatusClosedModified(monitor); break;
        default: break; // released meanwhile
        }
    }

    // Tells each watched copy of the writes made to it since the last pass, and keeps
    // a watch on exactly the folders that hold copies still watched.
    void noteWrites(const platform::StopToken& token)
    {
        std::vector<MonitorPtr> watched;
        {
            std::lock_guard lock(mutex);
            for (const MonitorPtr& monitor : monitors) {
                // Closed (1000), closed after a change (10000) and released (100000) copies are
                // left out; states 0, 10 and 100 still need their writes.
                if (monitor->GetLastState() < CTvnFileMonitor::TVN_FM_STATE_CLOSED)
                    watched.push_back(monitor);
            }
        }
        std::map<QString, std::vector<std::pair<QString, MonitorPtr>>> byFolder;
        for (const MonitorPtr& monitor : watched) {
            // An absolute, cleaned path makes the plain string comparison with the change's path
            // work, and gives copies in one folder the same map key.
            const QString path = QDir::cleanPath(QFileInfo(monitor->GetDstFile()).absoluteFilePath());
            byFolder[QFileInfo(path).path()].emplace_back(path, monitor);
        }
        for (auto it = watchers.begin(); it != watchers.end();)
            it = byFolder.count(it->first) ? std::next(it) : watchers.erase(it);
        for (const auto& [folder, copies] : byFolder) {
            std::unique_ptr<platform::DirectoryWatcher>& watcher = watchers[folder];
            if (!watcher) {
                // A folder that cannot be watched still has its copies' times checked.
                watcher = std::make_unique<platform::DirectoryWatcher>();
                watcher->watch(folder, platform::DirectoryWatcher::Depth::Folder);
                continue; // writes from now on
            }
            std::vector<platform::DirectoryWatcher::Change> changes;
            // A zero timeout collects what is already pending without holding up the pass.
            watcher->wait(std::chrono::milliseconds(0), changes, token);
            for (const platform::DirectoryWatcher::Change& change : changes) {
                if (change.kind == platform::DirectoryWatcher::Change::RootGone)
                    watcher->watch(folder, platform::DirectoryWatcher::Depth::Folder);
                // Created and MovedTo count as writes because many programs save by writing a new
                // file and renaming it over the old one.
                if (change.isDirectory
                    || (change.kind != platform::DirectoryWatcher::Change::Modified
                        && change.kind != platform::DirectoryWatcher::Change::Created
                        && change.kind != platform::DirectoryWatcher::Change::MovedTo))
                    continue;
                for (const auto& [path, monitor] : copies) {
                    if (path == change.path())
                        monitor->NoteWrite();
                }
            }
        }
    }

    // One pass over the array. False when the engine is to end.
    bool pass(const platform::StopToken& token)
    {
        // Comes before the checks, so CheckState in this same pass already knows of the writes.
        noteWrites(token);
        for (size_t i = 0;; ++i) {
            MonitorPtr monitor;
            {
                // The size is read again at each step, so a monitor registered during the pass is
                // still reached, and an array emptied meanwhile ends the loop.
                std::lock_guard lock(mutex);
                if (i >= monitors.size())
                    break;
                monitor = monitors[i];
                checking = monitor;
            }
            CFWLog::Log(CFWLog::INFO,
                        QStringLiteral("CTvnFileMonitorManager::TvnMonitorManagerEngine(): Active monitor pointer = 0x%1")
                            .arg(QString::number(quintptr(monitor.get()), 16).toUpper()));
            // A closed monitor stays in the array until it is released, but is skipped here, so
            // its closing is not reported again on every pass.
            if (monitor->GetLastState() < CTvnFileMonitor::TVN_FM_STATE_CLOSED)
                report(monitor, monitor->CheckState(), token);
            {
                std::lock_guard lock(mutex);
                checking.reset();
            }
            if (removeAll.exchange(false))
                removeAllMonitors();
            if (token.isStopping())
                return false;
        }
        removeReleasedMonitors();
        return !token.isStopping();
    }

    void engine(const platform::StopToken& token)
    {
        while (true) {
            // A remove-all asked for between passes is honoured too, not lost.
            if (removeAll.exchange(false))
                removeAllMonitors();
            // Sleeps up to 2500 ms; a wake from RegisterFileMonitor or a stop ends it early.
            token.waitForWake(CheckInterval);
            if (token.isStopping())
                break;
            bool idle = false;
            {
                std::lock_guard lock(mutex);
                idle = monitors.empty();
            }
            if (idle) {
                // With no monitors there is no pass to prune the folder watches, so they are
                // dropped here.
                watchers.clear();
                continue;
            }
            if (!pass(token))
                break;
        }
        // StopMonitorManager sets the flag before it requests the stop, so an engine leaving the
        // loop because of it still empties the array.
        if (removeAll.exchange(false))
            removeAllMonitors();
        CFWLog::Log(CFWLog::INFO, QStringLiteral("CTvnFileMonitorManager::TvnMonitorManagerEngine(): "
                                                 "TvnFileMonitorManager will terminate!"));
    }

    void abortChecked()
    {
        std::lock_guard lock(mutex);
        if (checking)
            checking->Abort();
    }
};

CTvnFileMonitorManager::CTvnFileMonitorManager()
    : m_shared(std::make_shared<Shared>())
    , m_thread(QStringLiteral("CTvnFileMonitorManager"))
{
}

CTvnFileMonitorManager::~CTvnFileMonitorManager()
{
    if (m_thread.isRunning())
        StopMonitorManager(static_cast<quint32>(platform::StoppableThread::DefaultStopTimeout.count()));
    // Covers monitors that no engine removed, such as those registered without the engine ever
    // being started.
    m_shared->removeAllMonitors();
}

void CTvnFileMonitorManager::SetStatusCallback(IMonitorManagerFileStatusCallback* callback)
{
    std::lock_guard lock(m_shared->callbackMutex);
    m_shared->callback = callback;
}

void CTvnFileMonitorManager::StartMonitorManager(CoreModuleHandle resourceHandle)
{
    if (m_thread.isRunning())
        return;
    m_resourceHandle = resourceHandle;
    // The body holds the shared state, never the manager: a body left running by
    // a timed-out stop outlives nothing it uses.
    std::shared_ptr<Shared> shared = m_shared;
    m_thread.start([shared](const platform::StopToken& token) { shared->engine(token); });
}

void CTvnFileMonitorManager::StopMonitor()
{
    m_shared->abortChecked();
    m_shared->removeAll = true;
}

void CTvnFileMonitorManager::StopMonitorManager(quint32 milliseconds)
{
    m_shared->abortChecked();
    m_shared->removeAll = true;
    {
        // Waits for a callback in progress, even when `milliseconds` is 0; only the wait for the
        // thread itself is skipped then.
        std::lock_guard lock(m_shared->callbackMutex);
        m_thread.requestStop();
    }
    if (milliseconds != 0) {
        m_thread.stop(std::chrono::milliseconds(milliseconds));
        m_resourceHandle = {};
    }
}

void CTvnFileMonitorManager::RegisterFileMonitor(MonitorPtr monitor)
{
    if (!monitor)
        return;
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->monitors.push_back(std::move(monitor));
    }
    // Woken after the push, so the pass this starts finds the new monitor.
    m_thread.wake();
}

CTvnFileMonitorManager::MonitorPtr CTvnFileMonitorManager::GetFileMonitorByName(const QString& /*localFile*/,
                                                                               const QString& remoteFile,
                                                                               const CTvnNode* node)
{
    if (!node)
        return {};
    const bool onlineDisk = node->GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK;
    const QString login = node->GetLogin();
    const QString nodeName = node->GetNodeName();
    std::lock_guard lock(m_shared->mutex);
    for (const MonitorPtr& monitor : m_shared->monitors) {
        if (monitor->GetSrcFile() != remoteFile)
            continue;
        const CTvnNode* held = monitor->GetSrcNode();
        const bool heldOnlineDisk = held->GetDeviceType() == CTvnNode::TVN_DEVICE_TYPE_DISK;
        // Online disks match by login and other nodes by node name; a disk never matches a node of
        // another type, even when the names are equal.
        const bool sameNode = onlineDisk ? heldOnlineDisk && held->GetLogin() == login
                                         : !heldOnlineDisk && held->GetNodeName() == nodeName;
        if (!sameNode)
            continue;
        return monitor->GetLastState() < CTvnFileMonitor::TVN_FM_STATE_CLOSED ? monitor : MonitorPtr();
    }
    return {};
}

CTvnFileMonitorManager::MonitorPtr CTvnFileMonitorManager::GetFileMonitorById(quint32 id)
{
    std::lock_guard lock(m_shared->mutex);
    for (const MonitorPtr& monitor : m_shared->monitors) {
        if (monitor->GetUniqueId() == id)
            return monitor->GetLastState() < CTvnFileMonitor::TVN_FM_STATE_CLOSED ? monitor : MonitorPtr();
    }
    return {};
}

void CTvnFileMonitorManager::GetListOfOpenedLocalFiles(std::vector<QString>& files)
{
    files.clear();
    std::lock_guard lock(m_shared->mutex);
    for (const MonitorPtr& monitor : m_shared->monitors)
        files.push_back(monitor->GetDstFile());
}

// The mutex stays locked on return. Until ReleaseMonitorArray is called on the same thread, the
// engine stalls at its next element, and calling another method that locks the array, such as
// GetFileMonitorCount, would deadlock.
const std::vector<CTvnFileMonitorManager::MonitorPtr>& CTvnFileMonitorManager::AcquireMonitorArray()
{
    m_shared->mutex.lock();
    return m_shared->monitors;
}

void CTvnFileMonitorManager::ReleaseMonitorArray()
{
    m_shared->mutex.unlock();
}

// Counts closed monitors too, and released ones that the engine has not dropped yet.
int CTvnFileMonitorManager::GetFileMonitorCount()
{
    std::lock_guard lock(m_shared->mutex);
    return static_cast<int>(m_shared->monitors.size());
}
