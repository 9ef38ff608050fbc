#pragma once

#include "platform/Export.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace platform {

// One-shot timers served by one timer thread. Callbacks run on that thread, one
// at a time; a callback may cancel its own timer (cancel() then does not wait for
// itself). Destroying the queue drops pending timers and waits for a running one.
class VELMORA_CORE_EXPORT TimerQueue {
public:
    using TimerId = std::uint64_t;
    // The "no timer" value: all bits set.
    static constexpr TimerId InvalidTimer = ~TimerId(0);

    TimerQueue();
    ~TimerQueue();
    TimerQueue(const TimerQueue&) = delete;
    TimerQueue& operator=(const TimerQueue&) = delete;

    // The process's shared queue.
    static TimerQueue& defaultQueue();

    // Runs `callback` once on the timer thread after `due` (real time: callers pass
    // durations already shortened by the clock seam). Returns the timer's id.
    TimerId create(std::chrono::milliseconds due, std::function<void()> callback);
    // Deletes a timer: a pending one never runs. With `waitForCallback`, a callback
    // of this timer that is running now has returned when cancel() returns (unless
    // cancel() is called from that very callback). True when the timer was still
    // pending, false when it already ran, is running or is unknown.
    bool cancel(TimerId id, bool waitForCallback);
    // True while the timer is pending (created, not yet started or cancelled).
    bool isPending(TimerId id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace platform
