#include "platform/Event.h"

namespace platform {

Event::Event(Mode mode, bool initiallySet)
    : m_mode(mode), m_signalled(initiallySet)
{
}

// Waiters are notified under the lock: a waiter may destroy the event as soon as
// its wait returns (a done event on its stack), which it can only do once the lock
// is let go, so nothing here touches the event after that.
void Event::set()
{
    std::lock_guard lock(m_mutex);
    m_signalled = true;
    if (m_mode == ManualReset)
        m_cv.notify_all();
    else
        m_cv.notify_one();
}

void Event::reset()
{
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

void Event::pulse()
{
    std::lock_guard lock(m_mutex); // (notified under it, as set() does)
    if (m_mode == ManualReset) {
        ++m_pulses;
        m_signalled = false;
        m_cv.notify_all();
        return;
    }
    // Auto-reset: the signal is left for exactly one present waiter to consume.
    if (m_waiters == 0) {
        m_signalled = false;
        return;
    }
    m_signalled = true;
    m_cv.notify_one();
}

bool Event::wait(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    const std::uint64_t pulsesAtStart = m_pulses;
    const auto released = [&] { return m_signalled || m_pulses != pulsesAtStart; };

    bool signalled;
    ++m_waiters;
    if (timeout < std::chrono::milliseconds::zero()) {
        m_cv.wait(lock, released);
        signalled = true;
    } else {
        signalled = m_cv.wait_for(lock, timeout, released);
    }
    --m_waiters;

    if (signalled && m_mode == AutoReset)
        m_signalled = false;
    return signalled;
}

bool Event::isSet() const
{
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

} // namespace platform
