/*
 * Runs a single background thread that takes thumbnail requests off a queue, downloads them one by
 * one and passes finished pictures to a callback. The queue, the request in work and the callback
 * live in a State that the manager and the thread share, guarded by one mutex. Enqueue() adds and
 * wakes the thread; AbortActive() and Stop() reach the running download through the active
 * pointer.
 */
#include "app/explorer/TvnFileThumbManager.h"

#include "core/foundation/FWLog.h"

namespace {

void logInfo(const QString& text)
{
    CFWLog::Log(CFWLog::INFO, text);
}

} // namespace

CTvnFileThumbManager::CTvnFileThumbManager() : m_state(std::make_shared<State>())
{
}

CTvnFileThumbManager::~CTvnFileThumbManager()
{
    Stop();
    ClearQueue();
}

bool CTvnFileThumbManager::Start()
{
    if (m_thread.isRunning())
        return false;
    // The thread holds its own reference to the state and never sees the manager, so a thread that
    // outlives a timed-out Stop() still finds its queue and mutex.
    std::shared_ptr<State> state = m_state;
    return m_thread.start([state](const platform::StopToken& stop) { Engine(state, stop); });
}

bool CTvnFileThumbManager::Stop(std::chrono::milliseconds wait)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->callback.reset();
        if (m_state->active)
            m_state->active->Abort();
    }
    // The stop also releases a delivery waiting on the GUI thread.
    return m_thread.stop(wait);
}

void CTvnFileThumbManager::SetCallback(std::shared_ptr<IFileThumbManagerCallback> callback)
{
    std::lock_guard lock(m_state->mutex);
    m_state->callback = std::move(callback);
}

void CTvnFileThumbManager::Enqueue(std::unique_ptr<CTvnFileThumb> request)
{
    if (!request)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->queue.push_back(std::move(request));
    }
    m_thread.wake();
}

void CTvnFileThumbManager::ClearQueue()
{
    std::deque<std::unique_ptr<CTvnFileThumb>> dropped;
    {
        std::lock_guard lock(m_state->mutex);
        dropped.swap(m_state->queue);
    }
    // Freed outside the lock.
}

void CTvnFileThumbManager::AbortActive()
{
    // Declared before the lock guard and so destroyed after it: the dropped requests are freed
    // once the mutex is released.
    std::deque<std::unique_ptr<CTvnFileThumb>> dropped;
    std::lock_guard lock(m_state->mutex);
    if (m_state->active)
        m_state->active->Abort();
    dropped.swap(m_state->queue);
}

int CTvnFileThumbManager::QueueSize() const
{
    std::lock_guard lock(m_state->mutex);
    return static_cast<int>(m_state->queue.size());
}

void CTvnFileThumbManager::Engine(const std::shared_ptr<State>& state, const platform::StopToken& stop)
{
    auto callback = [&state] {
        std::lock_guard lock(state->mutex);
        // Returns a copy, so the callback runs without the lock and stays alive even when
        // SetCallback() replaces it meanwhile.
        return state->callback;
    };
    auto next = [&state]() -> std::unique_ptr<CTvnFileThumb> {
        std::lock_guard lock(state->mutex);
        if (state->queue.empty())
            return nullptr;
        std::unique_ptr<CTvnFileThumb> request = std::move(state->queue.front());
        state->queue.pop_front();
        // Set under the same lock as the removal from the queue, so AbortActive() finds a request
        // either queued or active, never in between.
        state->active = request.get();
        return request;
    };

    while (!stop.isStopping()) {
        // Sleeps between batches; looks at the queue at least every ENGINE_WAIT.
        std::unique_ptr<CTvnFileThumb> request = next();
        if (!request) {
            stop.waitForWake(ENGINE_WAIT);
            continue;
        }
        if (const auto cb = callback())
            cb->OnFileThumbDownloadStart();
        // Requests queued meanwhile join this batch.
        while (request && !stop.isStopping()) {
            logInfo(QStringLiteral("CTvnFileThumbManager::TvnFileThumbManagerEngine(): Active thumb pointer = 0x%1")
                        .arg(reinterpret_cast<quintptr>(request.get()), 0, 16));
            const bool fetched = request->Download();
            {
                std::lock_guard lock(state->mutex);
                state->active = nullptr;
            }
            // An aborted request's picture belongs to a folder no longer shown.
            if (fetched && !request->IsAborted()) {
                if (const auto cb = callback())
                    cb->OnFileThumbDownloaded(*request);
            }
            request = stop.isStopping() ? nullptr : next();
        }
        {
            std::lock_guard lock(state->mutex);
            // A stop can end the inner loop just after next() made a request active. The raw
            // pointer is cleared here, before that request is destroyed.
            state->active = nullptr;
        }
        if (const auto cb = callback())
            cb->OnFileThumbDownloadFinish();
    }
    logInfo(QStringLiteral("CTvnFileThumbManager::TvnFileThumbManagerEngine(): TvnFileThumbManager will terminate!"));
}
