#pragma once

#include "app/application/TvnOnlineAction.h"
#include "platform/StoppableThread.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <typeinfo>

// The application's online-status engine: one thread runs the queued actions one
// after the other, each not before its own delay has passed since it was queued
// (new work never shortens a delay). Actions queued during a pass run in the same
// pass; at the end of every pass all queued actions are deleted.
//
// Main thread: AddAction, AddActionOnce, HasPendingActions, CancelPendingActions,
// Start and Stop. After Stop has returned no callback runs again, even when the
// engine had to be left behind.
class CTvnOnlineManager {
public:
    static constexpr std::chrono::milliseconds IDLE_WAIT{5000};
    static constexpr std::chrono::milliseconds STOP_WAIT{5000};

    CTvnOnlineManager();
    ~CTvnOnlineManager();
    CTvnOnlineManager(const CTvnOnlineManager&) = delete;
    CTvnOnlineManager& operator=(const CTvnOnlineManager&) = delete;

    // Starts the engine when none runs.
    void Start();
    // Takes the action: stamps its enqueue tick, queues it and wakes the engine.
    void AddAction(std::unique_ptr<CTvnOnlineAction> action);
    // As AddAction unless an action of kind T (or derived from it) is queued: then
    // the new one is deleted and the engine is not woken. False then.
    template <class T>
    bool AddActionOnce(std::unique_ptr<CTvnOnlineAction> action)
    {
        return AddActionOnce(std::move(action), [](const CTvnOnlineAction& queued) {
            return dynamic_cast<const T*>(&queued) != nullptr;
        });
    }
    bool AddActionOnce(std::unique_ptr<CTvnOnlineAction> action,
                       const std::function<bool(const CTvnOnlineAction&)>& isKind);
    bool HasPendingActions() const;
    // Aborts the current action and has the rest of the pass deleted; no wait.
    void CancelPendingActions();
    // Deletes every queued action that is not running.
    void RemoveAllActions();
    // Ends the engine (its stop aborts the current action; waiting up to 5000 ms,
    // then leaving it behind) and deletes every queued action.
    void Stop();

    // The engine thread's stop request alone, as the process's end makes it (no
    // Stop(): the reports stay open, nothing waits), for tests.
    void RequestEngineStopForTesting() { m_thread.requestStop(); }

    // Milliseconds still to wait for an action queued at `enqueueTick` with `delay`
    // at `nowTick` (32-bit ticks; unsigned arithmetic carries over the wrap).
    static quint32 RemainingDelay(quint32 nowTick, quint32 enqueueTick, quint32 delay);

    struct State; // shared with the engine thread

private:
    static void Engine(const std::shared_ptr<State>& state, const platform::StopToken& stop);

    std::shared_ptr<State> m_state;
    platform::StoppableThread m_thread{QStringLiteral("CTvnOnlineManager")};
};
