#pragma once

#include "core/actions/TvnFileMonitorManager.h"
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>

namespace testsupport {

// The system clock, except that the opened-file monitor's 2500 ms wait between
// passes becomes 25 ms and skip() moves the ticks on, so the quiet time after a
// write to a watched copy passes at once. Other time-outs keep their length.
class MonitorPassClock : public platform::Clock {
public:
    std::chrono::milliseconds timeout(std::chrono::milliseconds nominal) const override
    {
        return nominal == CTvnFileMonitorManager::CheckInterval ? std::chrono::milliseconds(25) : nominal;
    }
    std::int64_t ticks() const override { return platform::Clock::ticks() + m_skipped.load(); }
    void skip(std::chrono::milliseconds duration) { m_skipped += duration.count(); }

private:
    std::atomic<std::int64_t> m_skipped{0};
};

} // namespace testsupport
