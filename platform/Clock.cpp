#include "platform/Clock.h"

#include "platform/StoppableThread.h"

#include <QMutex>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {
namespace {

Clock& systemClock()
{
    // Never destroyed: a thread still running while the process ends (a library
    // that calls exit()) may read it after exit-time destruction has begun.
    static Clock* const clock = new Clock;
    return *clock;
}

std::atomic<Clock*> g_clock{nullptr};

struct ZoneState {
    QMutex mutex;
    QTimeZone zone;
    bool pinned = false;
    // Looking up the system zone reads several files each time, and listings
    // convert every entry's date; a change of zone is noticed within a second.
    QTimeZone system;
    std::chrono::steady_clock::time_point systemReadAt;
    bool systemRead = false;
};

ZoneState& zoneState()
{
    static ZoneState state;
    return state;
}

} // namespace

Clock::~Clock() = default;

QDateTime Clock::now() const
{
    return QDateTime::currentDateTimeUtc();
}

std::int64_t Clock::ticks() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Clock::sleep(std::chrono::milliseconds duration)
{
    if (duration.count() > 0)
        std::this_thread::sleep_for(duration);
}

bool Clock::sleep(std::chrono::milliseconds duration, const StopToken& stop, const std::atomic<bool>* abort)
{
    if (!abort)
        return sleep(duration, stop, std::function<bool()>());
    return sleep(duration, stop, [abort] { return abort->load(std::memory_order_acquire); });
}

bool Clock::sleep(std::chrono::milliseconds duration, const StopToken& stop, const std::function<bool()>& aborted)
{
    // Short slices, so an abort (which signals nothing) is seen within one. The
    // system clock waits on the stop itself, so a stop ends the sleep at once (a
    // shutdown stops many threads one after another); a test clock decides how
    // long each slice takes through the virtual sleep.
    constexpr std::chrono::milliseconds slice{20};
    const auto interrupted = [&] { return stop.isStopping() || (aborted && aborted()); };
    const bool system = this == &systemClock();
    std::mutex mutex;
    std::condition_variable_any stopped;
    for (auto left = duration; left.count() > 0; left -= std::min(left, slice)) {
        if (interrupted())
            return false;
        if (system) {
            std::unique_lock lock(mutex);
            stopped.wait_for(lock, stop.stopToken(), std::min(left, slice), [] { return false; });
        } else {
            sleep(std::min(left, slice));
        }
    }
    return !interrupted();
}

std::chrono::milliseconds Clock::timeout(std::chrono::milliseconds nominal) const
{
    return nominal;
}

Clock& Clock::instance()
{
    Clock* installed = g_clock.load(std::memory_order_acquire);
    return installed ? *installed : systemClock();
}

void Clock::install(Clock* clock)
{
    g_clock.store(clock, std::memory_order_release);
}

QTimeZone LocalZone::zone()
{
    ZoneState& state = zoneState();
    QMutexLocker lock(&state.mutex);
    if (state.pinned)
        return state.zone;
    const auto now = std::chrono::steady_clock::now();
    if (!state.systemRead || now - state.systemReadAt >= std::chrono::seconds(1)) {
        state.system = QTimeZone::systemTimeZone();
        state.systemReadAt = now;
        state.systemRead = true;
    }
    return state.system;
}

void LocalZone::install(const QTimeZone& zone)
{
    ZoneState& state = zoneState();
    QMutexLocker lock(&state.mutex);
    state.pinned = zone.isValid();
    state.zone = zone;
}

QDateTime LocalZone::toLocal(const QDateTime& moment)
{
    return moment.toTimeZone(zone());
}

QDateTime LocalZone::now()
{
    return toLocal(Clock::instance().now());
}

ManualClock::ManualClock(QDateTime start, int timeoutDivisor)
    : m_now(start.toUTC()), m_divisor(timeoutDivisor > 0 ? timeoutDivisor : 1)
{
}

QDateTime ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

std::int64_t ManualClock::ticks() const
{
    std::lock_guard lock(m_mutex);
    return m_ticks;
}

void ManualClock::sleep(std::chrono::milliseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_now = m_now.addMSecs(duration.count());
    m_ticks += duration.count();
    m_slept += duration;
}

std::chrono::milliseconds ManualClock::timeout(std::chrono::milliseconds nominal) const
{
    return nominal / m_divisor;
}

void ManualClock::set(const QDateTime& moment)
{
    std::lock_guard lock(m_mutex);
    m_now = moment.toUTC();
}

void ManualClock::setTicks(std::int64_t ticks)
{
    std::lock_guard lock(m_mutex);
    m_ticks = ticks;
}

void ManualClock::advance(std::chrono::milliseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_now = m_now.addMSecs(duration.count());
    m_ticks += duration.count();
}

std::chrono::milliseconds ManualClock::slept() const
{
    std::lock_guard lock(m_mutex);
    return m_slept;
}

} // namespace platform
