#include "app/application/TvnOnlineManager.h"

#include "core/foundation/FWLog.h"
#include "platform/Clock.h"

#include <atomic>
#include <stop_token>

struct CTvnOnlineManager::State {
    mutable std::mutex mutex; // the queue and the current action
    std::deque<std::unique_ptr<CTvnOnlineAction>> queue;
    CTvnOnlineAction* current = nullptr; // a queued action, or null
    std::atomic<bool> stop{false};
    std::atomic<bool> clear{false};
    // Closed by Stop: reports of actions, this engine's or one left behind, end there.
    std::shared_ptr<CTvnOnlineReportGate> gate = std::make_shared<CTvnOnlineReportGate>();
};

namespace {

quint32 tick32()
{
    return quint32(platform::Clock::instance().ticks());
}

} // namespace

CTvnOnlineManager::CTvnOnlineManager() : m_state(std::make_shared<State>()) {}

CTvnOnlineManager::~CTvnOnlineManager()
{
    RemoveAllActions();
}

quint32 CTvnOnlineManager::RemainingDelay(quint32 nowTick, quint32 enqueueTick, quint32 delay)
{
    const quint32 elapsed = nowTick - enqueueTick;
    return elapsed < delay ? delay - elapsed : 0;
}

void CTvnOnlineManager::Start()
{
    if (m_thread.isRunning())
        return;
    const std::shared_ptr<State> state = m_state;
    m_thread.start([state](const platform::StopToken& stop) { Engine(state, stop); });
}

void CTvnOnlineManager::AddAction(std::unique_ptr<CTvnOnlineAction> action)
{
    AddActionOnce(std::move(action), {});
}

bool CTvnOnlineManager::AddActionOnce(std::unique_ptr<CTvnOnlineAction> action,
                                      const std::function<bool(const CTvnOnlineAction&)>& isKind)
{
    if (!action)
        return false;
    {
        std::lock_guard lock(m_state->mutex);
        if (isKind) {
            for (const auto& queued : m_state->queue) {
                if (isKind(*queued))
                    return false; // `action` is deleted here
            }
        }
        action->SetEnqueueTick(tick32());
        action->SetReportGate(m_state->gate);
        m_state->queue.push_back(std::move(action));
    }
    m_thread.wake();
    return true;
}

bool CTvnOnlineManager::HasPendingActions() const
{
    std::lock_guard lock(m_state->mutex);
    return !m_state->queue.empty();
}

void CTvnOnlineManager::CancelPendingActions()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->current)
        m_state->current->Abort();
    m_state->clear = true;
}

void CTvnOnlineManager::RemoveAllActions()
{
    std::lock_guard lock(m_state->mutex);
    // The running action stays until its run has returned; the engine deletes it.
    std::deque<std::unique_ptr<CTvnOnlineAction>> kept;
    for (auto& action : m_state->queue) {
        if (action.get() == m_state->current)
            kept.push_back(std::move(action));
    }
    m_state->queue.swap(kept);
}

void CTvnOnlineManager::Stop()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->clear = true;
        m_state->stop = true;
    }
    // No report after this, whatever the engine does next.
    m_state->gate->close();
    if (!m_thread.stop(STOP_WAIT))
        CFWLog::Log(CFWLog::WARNING,
                    QStringLiteral("CTvnOnlineManager::Stop(): the engine did not end in time; left running."));
    RemoveAllActions();
}

void CTvnOnlineManager::Engine(const std::shared_ptr<State>& state, const platform::StopToken& stop)
{
    State& s = *state;
    const auto stopping = [&] { return s.stop.load() || stop.isStopping(); };
    // The engine's stop, whoever asks for it (Stop, or the process's end), aborts
    // the running action, its request included. An action is current before the
    // stop is looked at, so none starts unaborted after it.
    const std::stop_callback abortAtStop(stop.stopToken(), [&s] {
        std::lock_guard lock(s.mutex);
        if (s.current)
            s.current->Abort();
    });
    while (!stopping()) {
        bool empty = false;
        {
            std::lock_guard lock(s.mutex);
            empty = s.queue.empty();
        }
        // Work queued before the engine started is not waited for.
        if (empty) {
            stop.waitForWake(IDLE_WAIT);
            continue;
        }
        s.clear = false;
        for (size_t index = 0;; ++index) {
            CTvnOnlineAction* action = nullptr;
            {
                std::lock_guard lock(s.mutex);
                if (index >= s.queue.size())
                    break;
                action = s.queue[index].get();
                s.current = action;
            }
            CFWLog::Log(CFWLog::INFO,
                        QStringLiteral("CTvnOnlineManager::TvnOnlineManagerEngine(): Active search pointer = 0x%1")
                            .arg(quintptr(action), 0, 16));
            // The delay runs from the enqueue tick; a wake-up by new work does not
            // shorten it, a stop ends it.
            const quint32 remaining = RemainingDelay(tick32(), action->GetEnqueueTick(), action->GetDelay());
            if (remaining > 0)
                platform::Clock::instance().sleep(std::chrono::milliseconds(remaining), stop,
                                                  [&] { return s.stop.load(); });
            if (stopping())
                break;
            action->Run();
            {
                std::lock_guard lock(s.mutex);
                s.current = nullptr;
            }
            if (s.clear)
                break; // the rest of the pass is deleted below
            if (stopping())
                break;
        }
        // End of the pass: every action, run or not, is deleted.
        std::deque<std::unique_ptr<CTvnOnlineAction>> done;
        {
            std::lock_guard lock(s.mutex);
            s.current = nullptr;
            done.swap(s.queue);
        }
    }
    std::lock_guard lock(s.mutex);
    s.current = nullptr;
    s.queue.clear();
    CFWLog::Log(CFWLog::INFO,
                QStringLiteral("CTvnOnlineManager::TvnOnlineManagerEngine(): TvnOnlineManager will terminate!"));
}
