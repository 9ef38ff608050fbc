#pragma once

#include "platform/Export.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

// A waitable event: auto-reset (a successful wait consumes the signal, one waiter
// is released per set) or manual-reset (stays signalled until reset, releases every
// waiter). All operations are thread-safe.
class VELMORA_CORE_EXPORT Event {
public:
    enum Mode { AutoReset, ManualReset };
    static constexpr std::chrono::milliseconds Infinite{-1};

    explicit Event(Mode mode = AutoReset, bool initiallySet = false);
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    // Releases the threads waiting right now (manual-reset: all of them; auto-reset:
    // one, if any) and leaves the event not signalled.
    void pulse();

    // Waits until the event is signalled or `timeout` has passed (Infinite: no limit;
    // zero: just tests). True when signalled.
    bool wait(std::chrono::milliseconds timeout = Infinite);

    bool isSet() const;
    Mode mode() const { return m_mode; }

private:
    const Mode m_mode;
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_signalled;
    int m_waiters = 0;
    // Counts pulses of a manual-reset event, so a waiter sees a pulse it slept through.
    std::uint64_t m_pulses = 0;
};

} // namespace platform
