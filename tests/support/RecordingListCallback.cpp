/*
 * Records callbacks under one mutex and wakes the waiting tests after each. Successes are a bare
 * count, while errors keep their statuses in order of arrival, so the total is that count plus the
 * list's length.
 */
#include "RecordingListCallback.h"

void RecordingListCallback::OnTvnFsRequestSuccess()
{
    {
        std::lock_guard lock(m_mutex);
        ++m_successes;
    }
    // Notified after the lock is released, so a woken waiter does not block on it at once.
    m_arrived.notify_all();
}

void RecordingListCallback::OnTvnFsRequestError(int status)
{
    {
        std::lock_guard lock(m_mutex);
        m_errors.push_back(status);
    }
    m_arrived.notify_all();
}

int RecordingListCallback::successCount() const
{
    std::lock_guard lock(m_mutex);
    return m_successes;
}

int RecordingListCallback::errorCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_errors.size());
}

std::vector<int> RecordingListCallback::errorStatuses() const
{
    std::lock_guard lock(m_mutex);
    return m_errors;
}

int RecordingListCallback::callCount() const
{
    std::lock_guard lock(m_mutex);
    return m_successes + static_cast<int>(m_errors.size());
}

bool RecordingListCallback::waitForCalls(int calls, std::chrono::milliseconds timeout) const
{
    // The condition is tested before sleeping, so calls that arrived earlier count too.
    std::unique_lock lock(m_mutex);
    // A safety bound for a test that would otherwise hang; not a design time-out.
    return m_arrived.wait_for(lock, timeout,
                              [&] { return m_successes + static_cast<int>(m_errors.size()) >= calls; });
}
