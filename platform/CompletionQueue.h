#pragma once

#include "platform/Export.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace platform {

class Event;

// Where the completions of asynchronous work (an HttpRequest sent asynchronously)
// run: on the thread that started the work, whatever kind of thread it is.
//
// Each thread has one queue. A completion posted to it runs on that thread
//  - through the thread's Qt event loop, when it runs one (GUI thread, a QThread
//    in exec()), without anyone waiting for it; and
//  - whenever the thread pumps: pump(), or a synchronous wait (pumpUntil()).
// So a synchronous request waits the same way on the GUI thread, on a QThread,
// on a StoppableThread, on the timer thread or on a bare std::thread; a thread
// without a Qt event loop that starts asynchronous work pumps until it ends.
class VELMORA_CORE_EXPORT CompletionQueue {
public:
    // The calling thread's queue (made on first use; it lives as long as the thread
    // or the last poster holding it).
    static std::shared_ptr<CompletionQueue> current();

    // Queues `completion` to run on the owning thread. Any thread. Once the owning
    // thread has ended, completions are dropped (destroyed on the posting thread).
    void post(std::function<void()> completion);

    // Runs, on the calling thread, the completions queued for it so far and, where
    // the thread has a Qt event dispatcher, its pending Qt events. Returns at once.
    static void pump();

    // Pumps the calling thread until `done` is set or the design time-out `nominal`
    // has passed: a deadline on Clock::ticks() at Clock::timeout(nominal) from now,
    // so a slow pump (long GUI events) never stretches it. Makes at least one pass;
    // between passes it sleeps at most 1 ms, woken early by a posted completion. At
    // the deadline the completions already queued still run before the final look
    // at `done`. True when `done` is set.
    static bool pumpUntil(Event& done, std::chrono::milliseconds nominal);

    ~CompletionQueue();
    CompletionQueue(const CompletionQueue&) = delete;
    CompletionQueue& operator=(const CompletionQueue&) = delete;

private:
    struct ThreadHolder;
    CompletionQueue() = default;

    // Runs what is queued now (owning thread). Completions posted while it runs wait
    // for the next pass.
    void drain();
    // Blocks at most `timeout` until something is posted.
    void waitForPost(std::chrono::milliseconds timeout);
    // The owning thread ends: drops what is queued, accepts nothing more.
    void close();

    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_queue;
    // Receives the Qt wake-ups on the owning thread; null once the thread ends.
    QObject* m_qtTarget = nullptr;
    // A Qt wake-up is on its way: at most one is ever outstanding, so a thread
    // without an event loop never piles them up.
    bool m_qtWakePending = false;
    bool m_closed = false;
};

} // namespace platform
