/*
 * Runs queued searches on one engine thread, in passes. Registering appends to the queue under a
 * lock and wakes the thread; the engine walks the queue by index, publishes each search as the
 * active one while it runs, and frees the whole queue when the pass ends. Stopping aborts the
 * active search and raises flags that the engine reads between searches. The thread's closure
 * co-owns the block holding this state.
 */
#include "core/windows/TvnFileSearchManager.h"

#include "core/foundation/FWLog.h"
#include "core/windows/TvnFileSearch.h"

#include <atomic>
#include <deque>
#include <mutex>

// What the engine thread shares with the manager: a thread left running by a
// timed-out stop touches only this.
struct CTvnFileSearchManager::Shared {
    std::mutex lock;
    std::deque<std::unique_ptr<CTvnFileSearch>> queue;
    CTvnFileSearch* active = nullptr;
    std::shared_ptr<IFileSearchManagerCallback> callback;
    std::atomic<bool> stop{false};
    std::atomic<bool> terminate{false};

    std::shared_ptr<IFileSearchManagerCallback> Callback()
    {
        // Hands out a copy, so the caller can use the object with the lock released, even if
        // another callback is set meanwhile.
        std::lock_guard guard(lock);
        return callback;
    }
    void RemoveAllFileSearch()
    {
        // Declared outside the locked scope: the searches are destroyed after the lock is
        // released, and their destructors never hold up other callers.
        std::deque<std::unique_ptr<CTvnFileSearch>> doomed;
        {
            std::lock_guard guard(lock);
            doomed.swap(queue);
        }
    }
    // Aborts the running search; the engine clears `active` under the lock before
    // it deletes the search, so an abort never reaches a deleted one.
    void AbortActive()
    {
        std::lock_guard guard(lock);
        if (active)
            active->Abort();
    }
};

CTvnFileSearchManager::CTvnFileSearchManager() : m_shared(std::make_shared<Shared>()) {}

CTvnFileSearchManager::~CTvnFileSearchManager()
{
    StopFileSearchManager(platform::StoppableThread::DefaultStopTimeout);
    // Left to a detached engine when it still runs: it deletes them at its pass's end.
    if (!m_thread.isRunning())
        m_shared->RemoveAllFileSearch();
}

void CTvnFileSearchManager::StartFileSearchManager()
{
    if (m_thread.isRunning())
        return;
    // An earlier stop leaves both flags raised; with `terminate` still set the new engine would
    // leave its loop at once.
    m_shared->stop = false;
    m_shared->terminate = false;
    m_thread.start([shared = m_shared](const platform::StopToken& token) { TvnFileSearchManagerEngine(shared, token); });
}

void CTvnFileSearchManager::RegisterFileSearch(std::unique_ptr<CTvnFileSearch> search)
{
    if (!search)
        return;
    {
        std::lock_guard guard(m_shared->lock);
        search->SetManagerCallback(m_shared->callback);
        m_shared->queue.push_back(std::move(search));
    }
    m_thread.wake();
}

void CTvnFileSearchManager::SetManagerCallback(std::shared_ptr<IFileSearchManagerCallback> callback)
{
    std::lock_guard guard(m_shared->lock);
    // Copied here, because the running search may take the argument by move below.
    m_shared->callback = callback;
    if (m_shared->active)
        m_shared->active->SetManagerCallback(std::move(callback));
}

void CTvnFileSearchManager::StopFileSearch()
{
    m_shared->AbortActive();
    m_shared->stop = true;
}

bool CTvnFileSearchManager::StopFileSearchManager(std::chrono::milliseconds wait)
{
    m_shared->AbortActive();
    m_shared->stop = true;
    m_shared->terminate = true;
    m_thread.wake();
    // Zero only asks the thread to stop and reports whether it has already ended.
    if (wait.count() == 0) {
        m_thread.requestStop();
        return !m_thread.isRunning();
    }
    return m_thread.stop(wait);
}

bool CTvnFileSearchManager::IsRunning() const
{
    return m_thread.isRunning();
}

void CTvnFileSearchManager::TvnFileSearchManagerEngine(const std::shared_ptr<Shared>& shared,
                                                       const platform::StopToken& token)
{
    auto ending = [&] { return shared->terminate.load() || token.isStopping(); };
    while (!ending()) {
        bool idle = false;
        {
            std::lock_guard guard(shared->lock);
            idle = shared->queue.empty();
        }
        // Searches queued before the engine started are not waited for.
        if (idle) {
            token.waitForWake(WAKE_WAIT);
            continue;
        }
        if (auto callback = shared->Callback())
            callback->OnFileSearchStart();
        shared->stop = false;
        // The size is read again under the lock each round, and finished searches stay queued
        // until the pass ends, so indexes hold. With two queued and a third registered while the
        // second runs, i = 2 is below the new size 3 and the third runs too.
        for (size_t i = 0;; ++i) {
            CTvnFileSearch* search = nullptr;
            {
                std::lock_guard guard(shared->lock);
                if (i >= shared->queue.size())
                    break;
                search = shared->queue[i].get();
                shared->active = search;
            }
            CFWLog::Log(CFWLog::INFO,
                        QStringLiteral("CTvnFileSearchManager::TvnFileSearchManagerEngine(): Active search pointer = "
                                       "0x%1")
                            .arg(quintptr(search), 0, 16));
            // Runs with the lock released, so registering and aborting can go on meanwhile.
            search->Run();
            {
                std::lock_guard guard(shared->lock);
                shared->active = nullptr;
            }
            // Leaving here skips the remaining searches, which are then deleted without having
            // run.
            if (shared->stop || ending())
                break;
        }
        shared->RemoveAllFileSearch();
        // Fetched afresh, so a callback set during the pass gets the finish without having seen
        // the start.
        if (auto callback = shared->Callback())
            callback->OnFileSearchFinish();
    }
    CFWLog::Log(CFWLog::INFO,
                QStringLiteral("CTvnFileSearchManager::TvnFileSearchManagerEngine(): TvnFileSearchManager will "
                               "terminate!"));
}
