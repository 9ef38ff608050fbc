#include "platform/TimerQueue.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace platform {

struct TimerQueue::Impl {
    using SteadyTime = std::chrono::steady_clock::time_point;
    struct Timer {
        SteadyTime due;
        std::function<void()> callback;
    };

    std::mutex mutex;
    std::condition_variable wake;      // new timer, cancellation, shutdown
    std::condition_variable finished;  // a callback returned
    std::map<TimerId, Timer> pending;
    TimerId nextId = 1;
    TimerId running = InvalidTimer;    // the timer whose callback runs now
    bool stopping = false;
    bool selfOwned = false;            // the queue was destroyed from a callback
    std::thread thread;

    void run()
    {
        std::unique_lock lock(mutex);
        while (!stopping) {
            if (pending.empty()) {
                wake.wait(lock);
                continue;
            }
            auto next = pending.begin();
            for (auto it = pending.begin(); it != pending.end(); ++it)
                if (it->second.due < next->second.due)
                    next = it;
            const auto now = std::chrono::steady_clock::now();
            if (next->second.due > now) {
                const SteadyTime due = next->second.due; // the timer may go while we wait
                wake.wait_until(lock, due);
                continue;
            }
            const TimerId id = next->first;
            std::function<void()> callback = std::move(next->second.callback);
            pending.erase(next);
            running = id;
            lock.unlock();
            callback();
            callback = nullptr; // release captured state outside the lock
            lock.lock();
            running = InvalidTimer;
            finished.notify_all();
        }
        if (selfOwned) {
            // The queue went away under this thread: the thread frees what is left.
            lock.unlock();
            delete this;
        }
    }
};

TimerQueue::TimerQueue()
    : d(std::make_unique<Impl>())
{
    d->thread = std::thread([impl = d.get()] { impl->run(); });
}

TimerQueue::~TimerQueue()
{
    {
        std::lock_guard lock(d->mutex);
        d->stopping = true;
        d->pending.clear();
    }
    d->wake.notify_all();
    if (d->thread.get_id() == std::this_thread::get_id()) {
        // Destroyed from its own callback: it cannot join itself, so the thread
        // takes the state over and frees it once the callback has returned.
        d->thread.detach();
        d->selfOwned = true;
        static_cast<void>(d.release());
    } else {
        d->thread.join();
    }
}

TimerQueue& TimerQueue::defaultQueue()
{
    static TimerQueue queue;
    return queue;
}

TimerQueue::TimerId TimerQueue::create(std::chrono::milliseconds due, std::function<void()> callback)
{
    if (due.count() < 0)
        due = std::chrono::milliseconds(0);
    std::lock_guard lock(d->mutex);
    const TimerId id = d->nextId++;
    d->pending.emplace(id, Impl::Timer{std::chrono::steady_clock::now() + due, std::move(callback)});
    d->wake.notify_all();
    return id;
}

bool TimerQueue::cancel(TimerId id, bool waitForCallback)
{
    if (id == InvalidTimer)
        return false;
    std::function<void()> dropped; // destroyed outside the lock
    std::unique_lock lock(d->mutex);
    auto it = d->pending.find(id);
    if (it != d->pending.end()) {
        dropped = std::move(it->second.callback);
        d->pending.erase(it);
        d->wake.notify_all();
        lock.unlock();
        return true;
    }
    if (waitForCallback && d->thread.get_id() != std::this_thread::get_id())
        d->finished.wait(lock, [&] { return d->running != id; });
    return false;
}

bool TimerQueue::isPending(TimerId id) const
{
    std::lock_guard lock(d->mutex);
    return d->pending.count(id) != 0;
}

} // namespace platform
