#pragma once

#include "platform/Export.h"

#include <QDateTime>
#include <QTimeZone>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform {

class StopToken;

// The one source of "now", of long sleeps and of design time-outs. Production code
// never reads the system clock or sleeps directly for these; tests install their
// own clock (see ScopedClock) to move time, skip sleeps and shorten time-outs.
class VELMORA_CORE_EXPORT Clock {
public:
    virtual ~Clock();

    // The current moment (UTC-based QDateTime with milliseconds).
    virtual QDateTime now() const;
    // Monotonic milliseconds since an arbitrary start (the design's tick count,
    // 64 bits so it never wraps). Speeds, throttles and deadlines read it.
    virtual std::int64_t ticks() const;
    // Blocks the calling thread (busy-retry sleeps, pauses between attempts).
    virtual void sleep(std::chrono::milliseconds duration);
    // Like sleep(duration), but returns early once `stop` is stopping or `abort`
    // (when given) is set. True when the whole duration passed, false when ended
    // early. Worker paths that wait long (busy pauses, retry pauses) use this one,
    // so a Stop or an Abort never waits out a 10-second pause.
    bool sleep(std::chrono::milliseconds duration, const StopToken& stop,
               const std::atomic<bool>* abort = nullptr);
    // The same for callers whose abort mark is read through a function.
    bool sleep(std::chrono::milliseconds duration, const StopToken& stop, const std::function<bool()>& aborted);
    // The duration to use for a time-out the design gives as `nominal`; a test clock
    // returns a shorter one.
    virtual std::chrono::milliseconds timeout(std::chrono::milliseconds nominal) const;

    // The installed clock (the system clock unless a test installed another).
    static Clock& instance();
    // Installs `clock` (not owned; nullptr restores the system clock).
    static void install(Clock* clock);
};

// The local time zone used for every local-time text and conversion. Defaults to
// the system zone; tests pin it (Asia/Tokyo, UTC, Europe/Berlin).
class VELMORA_CORE_EXPORT LocalZone {
public:
    static QTimeZone zone();
    static void install(const QTimeZone& zone); // an invalid zone restores the system zone

    // Local wall-clock time of `moment` in the installed zone.
    static QDateTime toLocal(const QDateTime& moment);
    // The current local time (Clock::instance().now() in the installed zone).
    static QDateTime now();
};

// A clock for tests: time stands still until advanced; sleep() advances it instead
// of blocking; time-outs are divided by `timeoutDivisor`.
class VELMORA_CORE_EXPORT ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime start = QDateTime::currentDateTimeUtc(), int timeoutDivisor = 1);
    using Clock::sleep;
    QDateTime now() const override;
    std::int64_t ticks() const override;
    void sleep(std::chrono::milliseconds duration) override;
    std::chrono::milliseconds timeout(std::chrono::milliseconds nominal) const override;

    void set(const QDateTime& moment);
    void setTicks(std::int64_t ticks);
    // Moves now() and ticks() forward together.
    void advance(std::chrono::milliseconds duration);
    // Total time passed to sleep() so far.
    std::chrono::milliseconds slept() const;

private:
    mutable std::mutex m_mutex;
    QDateTime m_now;
    std::int64_t m_ticks = 0;
    std::chrono::milliseconds m_slept{0};
    int m_divisor;
};

// A clock for tests that need real time to pass (idle deadlines, network waits)
// but short: now() and ticks() are the system's, plus whatever jump() added;
// sleeps and time-outs are divided.
class VELMORA_CORE_EXPORT ScaledClock : public Clock {
public:
    explicit ScaledClock(int divisor) : m_divisor(divisor > 0 ? divisor : 1) {}
    using Clock::sleep;
    QDateTime now() const override { return Clock::now().addMSecs(m_jumped.load()); }
    std::int64_t ticks() const override { return Clock::ticks() + m_jumped.load(); }
    void sleep(std::chrono::milliseconds duration) override { Clock::sleep(duration / m_divisor); }
    std::chrono::milliseconds timeout(std::chrono::milliseconds nominal) const override { return nominal / m_divisor; }
    // Moves now() and ticks() on at once: every deadline that reads this clock
    // passes by that much (a test's way to time a silent peer out, whatever the load).
    void jump(std::chrono::milliseconds duration) { m_jumped += duration.count(); }

private:
    int m_divisor;
    std::atomic<qint64> m_jumped{0};
};

// Installs a clock for the lifetime of the scope.
class VELMORA_CORE_EXPORT ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { Clock::install(&clock); }
    ~ScopedClock() { Clock::install(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

// Pins the local zone for the lifetime of the scope.
class VELMORA_CORE_EXPORT ScopedLocalZone {
public:
    explicit ScopedLocalZone(const QByteArray& ianaId) { LocalZone::install(QTimeZone(ianaId)); }
    ~ScopedLocalZone() { LocalZone::install(QTimeZone()); }
    ScopedLocalZone(const ScopedLocalZone&) = delete;
    ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;
};

} // namespace platform
