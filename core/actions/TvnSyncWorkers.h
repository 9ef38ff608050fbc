#pragma once

#include "platform/StoppableThread.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The threads a sync batch runs its steps' requests on, kept while the sync manager
// lives: no thread is started for a step or a request. A job runs on whichever
// thread is idle. A stop of the threads ends every request in flight on them and
// every one they would make after it (a request ends at its thread's stop); a job
// not begun by then is handed `stopped` instead, and does nothing.
class SyncWorkers {
public:
    using Job = std::function<void(bool stopped)>;

    explicit SyncWorkers(QString name);
    // Stops the threads and awaits them.
    ~SyncWorkers();
    SyncWorkers(const SyncWorkers&) = delete;
    SyncWorkers& operator=(const SyncWorkers&) = delete;

    // At least `count` threads running: those stopped are awaited and started again.
    // The owner's thread, with no job in flight.
    void Prepare(int count);
    // Runs `job` on an idle thread (the caller keeps no more in flight than threads).
    void Run(Job job);
    // Any thread: the requests of every thread end, now and after, and each thread
    // ends once its job has returned.
    void StopRequests();
    // StopRequests, then awaits each thread up to `wait`. The owner's thread.
    void Stop(std::chrono::milliseconds wait);

private:
    void Loop(const platform::StopToken& stop);

    const QString m_name;
    std::mutex m_mutex;
    std::condition_variable_any m_more;
    std::deque<Job> m_jobs;
    int m_live = 0; // threads that will still take a job (under m_mutex)
    std::mutex m_threadsLock; // the list and the threads' start and stop
    std::vector<std::unique_ptr<platform::StoppableThread>> m_threads;
};
