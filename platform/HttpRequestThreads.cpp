#include "platform/HttpRequestThreads.h"

#include "platform/StoppableThread.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace platform {

namespace {

// Idle threads kept however long they wait: more than a sync's transfers in flight
// beside a listing and a folder view.
constexpr size_t kKeptIdle = 8;
// A thread beyond those ends once it has waited this long. Real time, not the clock
// seam's: the threads outlive every test's clock.
std::atomic<std::int64_t> g_idleLimitMs{60000};

struct Worker {
    enum State { Free, Busy, Idle };

    StoppableThread thread{QStringLiteral("HttpRequest")};
    State state = Free;              // Free: no body runs, the slot may be started again
    std::function<void()> transfer;  // handed over, not yet taken by the body
};

// Never destroyed, nor are its workers: a transfer may still end while the
// process's exit-time destruction goes on.
class Pool {
public:
    static Pool& instance()
    {
        static Pool* const pool = [] {
            auto* made = new Pool;
            // A child made by fork() has none of the threads: it forgets them (never
            // joins them) and starts its own. The list is held across the fork, so the
            // child never finds it held by a thread it does not have.
            ::pthread_atfork([] { Pool::instance().m_mutex.lock(); }, [] { Pool::instance().m_mutex.unlock(); },
                             [] { Pool::instance().forgetParentsThreads(); });
            return made;
        }();
        return *pool;
    }

    bool run(std::function<void()> transfer)
    {
        Worker* worker = nullptr;
        bool start = false;
        {
            std::lock_guard lock(m_mutex);
            if (!m_idle.empty()) {
                worker = m_idle.back(); // the one most recently busy
                m_idle.pop_back();
            } else {
                worker = freeSlot();
                start = true;
            }
            worker->state = Worker::Busy;
            worker->transfer = std::move(transfer);
        }
        if (!start) {
            worker->thread.wake();
            return true;
        }
        // (Not under the list's lock: a start takes the list of runs, which a fork
        // holds before this one.)
        if (worker->thread.start([this, worker](const StopToken& stop) { serve(*worker, stop); })) {
            ++m_started;
            return true;
        }
        std::function<void()> dropped;
        {
            std::lock_guard lock(m_mutex);
            dropped.swap(worker->transfer);
            worker->state = Worker::Free;
        }
        return false;
    }

    int started() const { return m_started.load(); }
    // Each idle thread waits again, for the limit as it is now.
    void wakeIdle()
    {
        std::lock_guard lock(m_mutex);
        for (Worker* worker : m_idle)
            worker->thread.wake();
    }
    int idle()
    {
        std::lock_guard lock(m_mutex);
        return int(m_idle.size());
    }

private:
    Pool() = default;

    // A slot whose thread has ended (its StoppableThread is started again), or a new
    // one. Under the lock.
    Worker* freeSlot()
    {
        for (const std::unique_ptr<Worker>& worker : m_workers) {
            if (worker->state == Worker::Free && !worker->thread.isRunning())
                return worker.get();
        }
        return m_workers.emplace_back(std::make_unique<Worker>()).get();
    }

    // A worker's thread: runs what it is handed, then waits idle for the next.
    void serve(Worker& worker, const StopToken& stop)
    {
        for (;;) {
            std::function<void()> transfer;
            {
                std::lock_guard lock(m_mutex);
                transfer.swap(worker.transfer);
            }
            if (transfer) {
                transfer();
                transfer = nullptr; // what it holds goes before the thread is handed another
                std::lock_guard lock(m_mutex);
                if (stop.isStopping()) {
                    worker.state = Worker::Free;
                    return;
                }
                worker.state = Worker::Idle;
                m_idle.push_back(&worker);
                continue; // (one handed over meanwhile is taken at once)
            }
            const bool woken =
                stop.isStopping() || stop.wakeEvent()->wait(std::chrono::milliseconds(g_idleLimitMs.load()));
            std::lock_guard lock(m_mutex);
            if (worker.transfer)
                continue;
            if (stop.isStopping() || (!woken && m_idle.size() > kKeptIdle)) {
                std::erase(m_idle, &worker);
                worker.state = Worker::Free;
                return;
            }
        }
    }

    // In the child of a fork, which holds the lock taken before it.
    void forgetParentsThreads()
    {
        for (std::unique_ptr<Worker>& worker : m_workers)
            (void)worker.release();
        m_workers.clear();
        m_idle.clear();
        m_mutex.unlock();
    }

    std::mutex m_mutex;
    std::vector<std::unique_ptr<Worker>> m_workers;
    std::vector<Worker*> m_idle; // waiting for a transfer, the longest idle first
    std::atomic<int> m_started{0};
};

} // namespace

bool HttpRequestThreads::run(std::function<void()> transfer)
{
    return Pool::instance().run(std::move(transfer));
}

int HttpRequestThreads::threadsStarted()
{
    return Pool::instance().started();
}

int HttpRequestThreads::idleThreads()
{
    return Pool::instance().idle();
}

void HttpRequestThreads::setIdleLimitForTesting(std::chrono::milliseconds limit)
{
    g_idleLimitMs = limit.count();
    Pool::instance().wakeIdle();
}

} // namespace platform
