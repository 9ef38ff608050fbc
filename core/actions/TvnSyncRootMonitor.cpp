/*
 * Runs a background thread that watches a folder tree and, once changes have been quiet for a
 * while, reports one folder that covers them all through a callback. The public methods only write
 * to a state block shared with the thread and wake it; the loop in Engine reads that state afresh
 * on each pass and does the watching, collecting and reporting. Path, title and quiet period are
 * guarded by one mutex and the callback by another, so the callback runs without the first being
 * held. Changes seen during a suspension are folded into a single report of the sync root after
 * resuming.
 */
#include "core/actions/TvnSyncRootMonitor.h"

#include "core/foundation/FWLog.h"
#include "platform/Clock.h"
#include "platform/DirectoryWatcher.h"

#include <algorithm>
#include <chrono>

namespace {
const QString kEngine = QStringLiteral("CTvnSyncRootMonitor::TvnSyncRootMonitorEngine(): ");
}

// Held through a shared_ptr that the thread's function also copies, so it stays valid for as long
// as the thread uses it.
struct CTvnSyncRootMonitor::State {
    std::mutex mutex; // guards the texts below and the flags' meaning together
    QString title;
    QString localSyncRoot;
    QString watchedFolder;
    std::atomic<bool> suspended{false};
    std::atomic<bool> restart{false};
    // Zero means not set: StartSyncRootMonitor then puts in the default.
    std::chrono::milliseconds quiet{0};

    std::mutex callbackMutex; // held while the callback runs, so clearing it waits
    ISyncRootMonitorCallback* callback = nullptr;

    platform::DirectoryWatcher watcher; // the thread's own; wake() from any thread
};

CTvnSyncRootMonitor::CTvnSyncRootMonitor()
    : m_state(std::make_shared<State>())
{
}

CTvnSyncRootMonitor::~CTvnSyncRootMonitor()
{
    // The stop is requested and the watcher woken first, so the loop is already on its way out
    // while the callback is cleared and the thread is waited for.
    m_thread.requestStop();
    m_state->watcher.wake();
    SetMonitorCallback(nullptr);
    m_thread.stop();
}

// Must not be called from within the callback: the loop holds callbackMutex during the call, and a
// std::mutex cannot be locked twice by one thread.
void CTvnSyncRootMonitor::SetMonitorCallback(ISyncRootMonitorCallback* callback)
{
    std::lock_guard lock(m_state->callbackMutex);
    m_state->callback = callback;
}

void CTvnSyncRootMonitor::SetLocalSyncRootPath(const QString& title, const QString& localSyncRoot,
                                               const QString& watchedFolder)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->title = title;
        m_state->localSyncRoot = localSyncRoot;
        m_state->watchedFolder = watchedFolder;
    }
    m_state->restart.store(true);
    // The loop sleeps either in the watcher or, when nothing is watched, on the thread's own wake,
    // so both are woken.
    m_state->watcher.wake();
    m_thread.wake();
}

// Wakes nobody: a running loop reads the value on its next pass, and a deadline already set does
// not move.
void CTvnSyncRootMonitor::SetQuietPeriod(std::chrono::milliseconds period)
{
    std::lock_guard lock(m_state->mutex);
    m_state->quiet = period;
}

bool CTvnSyncRootMonitor::StartSyncRootMonitor()
{
    if (m_thread.isRunning())
        return true;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->quiet.count() == 0)
            m_state->quiet = platform::Clock::instance().timeout(QUIET_PERIOD);
    }
    auto state = m_state;
    return m_thread.start([state](const platform::StopToken& stop) { Engine(state, stop); });
}

void CTvnSyncRootMonitor::SuspendSyncRootMonitor()
{
    m_state->suspended.store(true);
    m_state->watcher.wake();
    m_thread.wake();
}

void CTvnSyncRootMonitor::ResumeSyncRootMonitor()
{
    m_state->suspended.store(false);
    m_state->watcher.wake();
    m_thread.wake();
}

void CTvnSyncRootMonitor::StopSyncRootMonitor(std::chrono::milliseconds wait)
{
    m_thread.requestStop();
    m_state->watcher.wake();
    // A zero wait only asks the thread to end and returns at once.
    if (wait.count() != 0)
        m_thread.stop(wait);
}

// Compares whole path components, not characters: "/a/bc" and "/a/bd" give "/a". "/a" and "/b"
// share only the empty part before the first slash, which joins to an empty text and is turned
// into "/". Relative paths with nothing in common give an empty text, which Engine does not
// report.
QString CTvnSyncRootMonitor::ComputeCommonPathPrefix(const QStringList& folders)
{
    if (folders.isEmpty())
        return QString();
    QStringList common = folders.first().split(QLatin1Char('/'));
    for (const QString& folder : folders) {
        const QStringList parts = folder.split(QLatin1Char('/'));
        qsizetype n = 0;
        while (n < common.size() && n < parts.size() && common[n] == parts[n])
            ++n;
        common = common.mid(0, n);
    }
    QString result = common.join(QLatin1Char('/'));
    return result.isEmpty() && folders.first().startsWith(QLatin1Char('/')) ? QStringLiteral("/") : result;
}

void CTvnSyncRootMonitor::Engine(const std::shared_ptr<State>& state, const platform::StopToken& stop)
{
    using Clock = std::chrono::steady_clock;
    platform::DirectoryWatcher& watcher = state->watcher;
    QStringList changed;
    bool changedWhileSuspended = false;
    bool wasSuspended = state->suspended.load();
    // The end of the quiet period after a change; kNoDeadline while none runs.
    constexpr Clock::time_point kNoDeadline = Clock::time_point::max();
    Clock::time_point deadline = kNoDeadline;
    bool rootMissing = false;

    while (!stop.isStopping()) {
        QString watched;
        QString root;
        std::chrono::milliseconds quiet;
        {
            std::lock_guard lock(state->mutex);
            watched = state->watchedFolder;
            root = state->localSyncRoot;
            quiet = state->quiet;
        }
        // Besides a requested restart, this retries a watch that is not running, but not while
        // rootMissing is set; that flag is cleared by a timeout, which spaces out the attempts.
        if (state->restart.exchange(false) || (!watcher.isWatching() && !watched.isEmpty() && !rootMissing)) {
            watcher.unwatch();
            rootMissing = !watched.isEmpty() && !watcher.watch(watched);
        }

        // Suspend and resume: what changed meanwhile becomes one report of the root.
        const bool suspended = state->suspended.load();
        if (suspended && !wasSuspended && !changed.isEmpty()) {
            changedWhileSuspended = true;
            changed.clear();
            deadline = kNoDeadline;
        }
        if (!suspended && wasSuspended && changedWhileSuspended) {
            QString r = root;
            while (r.size() > 1 && r.endsWith(QLatin1Char('/')))
                r.chop(1);
            // The trailing slashes are cut because a lone entry passes through
            // ComputeCommonPathPrefix unchanged: "/sync/" would be reported with its slash.
            changed << r;
            changedWhileSuspended = false;
            deadline = Clock::now() + quiet;
        }
        wasSuspended = suspended;

        // Negative means no deadline is running; a deadline already past gives 0.
        std::chrono::milliseconds timeout{-1};
        if (deadline != kNoDeadline && !suspended)
            timeout = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
        if (rootMissing && timeout.count() < 0)
            timeout = platform::Clock::instance().timeout(std::chrono::milliseconds(5000)); // look again later
        std::vector<platform::DirectoryWatcher::Change> changes;
        const auto result = watcher.isWatching() ? watcher.wait(timeout, changes, stop)
                                                 : (stop.waitForWake(timeout.count() < 0 ? std::chrono::milliseconds(5000) : timeout)
                                                        ? platform::DirectoryWatcher::Woken
                                                        : platform::DirectoryWatcher::TimedOut);
        switch (result) {
        case platform::DirectoryWatcher::Changed:
            for (const auto& change : changes) {
                CFWLog::Log(CFWLog::DEBUG, kEngine + QStringLiteral("change in \"%1\"").arg(change.directory));
                // With rootMissing set, the next pass does not try to watch the vanished folder
                // again at once.
                if (change.kind == platform::DirectoryWatcher::Change::RootGone) {
                    watcher.unwatch();
                    rootMissing = true;
                }
                if (state->suspended.load())
                    changedWhileSuspended = true;
                else
                    changed << (change.kind == platform::DirectoryWatcher::Change::Rescan
                                        || change.kind == platform::DirectoryWatcher::Change::RootGone
                                    ? watched
                                    : change.directory);
            }
            // Each batch of changes restarts the quiet period: with 2 s, changes at 0 s and 1.5 s
            // lead to one report at 3.5 s.
            if (!state->suspended.load() && !changed.isEmpty())
                deadline = Clock::now() + quiet;
            break;
        case platform::DirectoryWatcher::TimedOut:
            if (rootMissing) {
                rootMissing = false; // try the watch again
            }
            // The deadline is tested again because the timeout may have been the retry for a
            // missing root, or was rounded down: 0.4 ms left becomes 0, and the loop then goes
            // round once more.
            if (deadline != kNoDeadline && Clock::now() >= deadline && !state->suspended.load()) {
                const QString folder = ComputeCommonPathPrefix(changed);
                QString title;
                {
                    std::lock_guard lock(state->mutex);
                    title = state->title;
                }
                // Emptied before the call, so the batch is dropped even when no callback is set.
                changed.clear();
                deadline = kNoDeadline;
                std::lock_guard lock(state->callbackMutex);
                if (state->callback && !stop.isStopping() && !folder.isEmpty())
                    state->callback->OnSyncRootDirectoryChanged(title, folder);
            }
            break;
        case platform::DirectoryWatcher::Woken:
            break;
        case platform::DirectoryWatcher::Stopped:
        // A failed wait is not retried; it ends the thread just as a stop does.
        case platform::DirectoryWatcher::Failed:
            if (result == platform::DirectoryWatcher::Failed)
                CFWLog::Log(CFWLog::ERROR, kEngine + QStringLiteral("DirectoryWatcher::wait() failed!"));
            CFWLog::Log(CFWLog::INFO, kEngine + QStringLiteral("TvnSyncRootMonitor will terminate!"));
            watcher.unwatch();
            return;
        }
    }
    CFWLog::Log(CFWLog::INFO, kEngine + QStringLiteral("TvnSyncRootMonitor will terminate!"));
    // The watches go with the thread: dropping them takes the kernel a while, and the
    // threads of all monitors stopped together do it at once.
    watcher.unwatch();
}
