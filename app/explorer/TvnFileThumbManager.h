#pragma once

#include "app/explorer/TvnFileThumb.h"
#include "platform/StoppableThread.h"

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

// The thumbnail engine of an explorer frame: one thread that fetches the queued
// requests one after the other and hands each picture to the callback (the
// folder view). Requests queued while a batch runs join it; the callback hears
// the start and the end of every batch.
//
// Enqueue, ClearQueue, AbortActive and SetCallback belong to the GUI thread and
// take the lock only for the queue; the lock is never held during a fetch or a
// callback. Stop ends the engine cooperatively within its wait: a fetch in
// progress is aborted and a delivery waiting on the GUI thread is released.
class CTvnFileThumbManager {
public:
    static constexpr std::chrono::milliseconds ENGINE_WAIT{5000};
    static constexpr std::chrono::milliseconds STOP_WAIT{5000};

    CTvnFileThumbManager();
    // Stops the engine (STOP_WAIT) when it still runs.
    ~CTvnFileThumbManager();
    CTvnFileThumbManager(const CTvnFileThumbManager&) = delete;
    CTvnFileThumbManager& operator=(const CTvnFileThumbManager&) = delete;

    // Starts the engine (once; false when it already runs).
    bool Start();
    // True when the engine ended within `wait` (it is left running, detached, when not).
    bool Stop(std::chrono::milliseconds wait = STOP_WAIT);
    bool IsRunning() const { return m_thread.isRunning(); }

    // Null: nothing is reported.
    void SetCallback(std::shared_ptr<IFileThumbManagerCallback> callback);
    // The manager owns the request from now on.
    void Enqueue(std::unique_ptr<CTvnFileThumb> request);
    // Drops every request not yet fetched.
    void ClearQueue();
    // Aborts the request being fetched (its picture is not delivered) and drops
    // the rest of the batch: the shown folder, node or view changed.
    void AbortActive();
    int QueueSize() const;

private:
    struct State {
        mutable std::mutex mutex;
        std::deque<std::unique_ptr<CTvnFileThumb>> queue;
        CTvnFileThumb* active = nullptr;
        std::shared_ptr<IFileThumbManagerCallback> callback;
    };
    static void Engine(const std::shared_ptr<State>& state, const platform::StopToken& stop);

    std::shared_ptr<State> m_state;
    platform::StoppableThread m_thread{QStringLiteral("CTvnFileThumbManager::TvnFileThumbManagerEngine")};
};
