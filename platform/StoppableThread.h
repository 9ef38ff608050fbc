#pragma once

#include "platform/Event.h"
#include "platform/Export.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace platform {

namespace detail {
struct StoppableThreadState;
}

// What a thread body sees of its thread: the stop request and the wake event. It
// shares the thread's state, so it stays valid after the owning StoppableThread is
// gone (a body left running by a timed-out stop only touches this state and what
// it captured itself: capture shared state by std::shared_ptr, never `this`
// of an object that may be destroyed first).
class VELMORA_CORE_EXPORT StopToken {
public:
    StopToken() = default; // a token that is never stopped (outside any StoppableThread)

    // The stop was requested, or a termination signal came (TerminationRequested):
    // the program ends, and every thread with it.
    bool isStopping() const;
    // For std::stop_callback and std::condition_variable_any waits that must end at
    // a stop request.
    std::stop_token stopToken() const;
    // The thread's wake event (auto-reset); Stop() sets it. Null for a default token.
    Event* wakeEvent() const;
    // Waits on the wake event for at most the design time-out `nominal` (through
    // Clock::timeout(), so tests shorten it). True when woken (by wake() or a stop
    // request), false when the time ran out.
    bool waitForWake(std::chrono::milliseconds nominal) const;

private:
    friend class StoppableThread;
    explicit StopToken(std::shared_ptr<detail::StoppableThreadState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::StoppableThreadState> m_state;
};

// A worker thread that is stopped cooperatively and never killed: stop() requests
// the stop, sets the wake event and waits at most the given time for the body to
// return. A body that does not end in time is left running, detached, and the
// stop is reported (platform::Diagnostics warning, false result); the object may still be destroyed.
// When the process ends with threads still running, each is stopped and awaited,
// for one stop time-out in all, before exit-time destruction: exit() called on any
// thread (a library giving up) stops them before any function registered with
// atexit runs; a return from main at the main thread's end (or, where no thread
// was started on the main thread, at the first thread's exit function). When one
// is still running then, the process ends with exit's status without exit-time
// destruction, so nothing is destroyed beneath it. A child made by fork() waits
// for none of its parent's threads.
//
// start(), stop() and the destructor belong to the owner's thread; wake(),
// requestStop(), isRunning() and isStopping() may be called from any thread.
class VELMORA_CORE_EXPORT StoppableThread {
public:
    using Body = std::function<void(const StopToken&)>;
    static constexpr std::chrono::milliseconds DefaultStopTimeout{5000};
    static constexpr std::chrono::milliseconds Infinite{-1};

    // `name` appears in the log line of a stop that timed out.
    explicit StoppableThread(QString name = {});
    // Stops the thread (DefaultStopTimeout) when it still runs.
    ~StoppableThread();
    StoppableThread(const StoppableThread&) = delete;
    StoppableThread& operator=(const StoppableThread&) = delete;

    // Starts `body` on a new thread with a fresh stop state. False when the thread
    // started before still runs and was not stopped, or no thread can be created.
    // (A thread left running by a timed-out stop keeps its own, stopped state.)
    bool start(Body body);
    // Requests the stop, wakes the thread and waits at most the design time-out
    // `nominal` (through Clock::timeout(); Infinite: until it ends). True when no
    // thread runs any more; false when it was left running detached.
    bool stop(std::chrono::milliseconds nominal = DefaultStopTimeout);
    // Requests the stop and wakes the thread without waiting.
    void requestStop();
    // Sets the wake event.
    void wake();

    bool isRunning() const;   // started and its body has not returned
    bool isStopping() const;  // a stop was requested for the current run
    StopToken token() const;  // the current run's token
    const QString& name() const { return m_name; }

    // The token of the StoppableThread running the calling code (a default token
    // on any other thread).
    static StopToken current();
    // The stop of the process's end, on every thread: requested once the process
    // ends (exit() on any thread, the main thread's end) before its threads are
    // awaited. What must not outlive the process whatever thread made it (an HTTP
    // request of the GUI thread) ends at it.
    static StopToken processEnd();

    // Tests: runs while a start registers its run, with the list of runs held (an
    // empty function ends it).
    static void setRegistrationHookForTesting(std::function<void()> hook);

private:
    std::shared_ptr<detail::StoppableThreadState> state() const;

    const QString m_name;
    mutable std::mutex m_mutex;
    std::shared_ptr<detail::StoppableThreadState> m_state;
    std::thread m_thread;
};

} // namespace platform
