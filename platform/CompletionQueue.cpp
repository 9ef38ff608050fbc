#include "platform/CompletionQueue.h"

#include "platform/Clock.h"
#include "platform/Event.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QObject>

#include <algorithm>
#include <utility>

namespace platform {

// Owns the calling thread's queue and its Qt receiver; destroyed when the thread
// ends. Posters hold the queue itself, so a completion that arrives later finds it
// closed instead of freed.
struct CompletionQueue::ThreadHolder {
    std::shared_ptr<CompletionQueue> queue;
    std::unique_ptr<QObject> qtTarget;

    ThreadHolder()
        : queue(new CompletionQueue)
        , qtTarget(std::make_unique<QObject>())
    {
        queue->m_qtTarget = qtTarget.get();
    }
    ~ThreadHolder()
    {
        // Detach first: a poster never reaches the receiver once deletion starts,
        // and deleting it drops a wake-up still in its thread's event queue.
        queue->close();
        qtTarget.reset();
    }
};

std::shared_ptr<CompletionQueue> CompletionQueue::current()
{
    thread_local ThreadHolder holder;
    return holder.queue;
}

CompletionQueue::~CompletionQueue() = default;

void CompletionQueue::post(std::function<void()> completion)
{
    std::unique_lock lock(m_mutex);
    if (m_closed) {
        lock.unlock();
        completion = nullptr; // dropped here, on the posting thread
        return;
    }
    m_queue.push_back(std::move(completion));
    if (m_qtTarget && !m_qtWakePending) {
        m_qtWakePending = true;
        // Runs on the owning thread's event loop, if it has one. `this` outlives the
        // receiver (the thread's holder deletes the receiver first).
        QMetaObject::invokeMethod(
            m_qtTarget,
            [this] {
                {
                    std::lock_guard wakeLock(m_mutex);
                    m_qtWakePending = false;
                }
                drain();
            },
            Qt::QueuedConnection);
    }
    lock.unlock();
    m_posted.notify_all();
}

void CompletionQueue::drain()
{
    // One completion at a time, so one that pumps again (a nested wait) still sees
    // the rest in order; those posted meanwhile wait for the next pass.
    size_t count = 0;
    {
        std::lock_guard lock(m_mutex);
        count = m_queue.size();
    }
    for (; count > 0; --count) {
        std::function<void()> completion;
        {
            std::lock_guard lock(m_mutex);
            if (m_queue.empty())
                return;
            completion = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (completion)
            completion();
    }
}

void CompletionQueue::waitForPost(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_posted.wait_for(lock, timeout, [this] { return !m_queue.empty() || m_closed; });
}

void CompletionQueue::close()
{
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
        m_qtTarget = nullptr;
        dropped.swap(m_queue);
    }
    m_posted.notify_all();
}

void CompletionQueue::pump()
{
    current()->drain();
    // Only where the thread has a dispatcher: elsewhere processEvents() does nothing.
    if (QAbstractEventDispatcher::instance())
        QCoreApplication::processEvents();
}

bool CompletionQueue::pumpUntil(Event& done, std::chrono::milliseconds nominal)
{
    Clock& clock = Clock::instance();
    const std::int64_t deadline = clock.ticks() + std::max<std::int64_t>(clock.timeout(nominal).count(), 0);
    const std::shared_ptr<CompletionQueue> queue = current();
    for (;;) {
        pump();
        if (done.isSet())
            return true;
        const std::int64_t remaining = deadline - clock.ticks();
        if (remaining <= 0)
            break;
        queue->waitForPost(std::chrono::milliseconds(std::min<std::int64_t>(remaining, 1)));
    }
    // A completion that came in with the deadline still counts.
    queue->drain();
    return done.isSet();
}

} // namespace platform
