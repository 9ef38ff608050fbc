#pragma once

#include "platform/Export.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Work of one backup or restore spread over the processors this process may run
// on: each piece's work runs on a thread of its own pool, and what follows it (its
// bytes written into the archive, its outcome judged) runs on the thread that gave
// it, in the order the pieces were given. At most a few pieces a thread are in
// flight at once: giving one more first waits for the oldest to be followed up, so
// what the pieces hold stays bounded.
class VELMORA_CORE_EXPORT OrderedWork {
public:
    // Pieces in flight a thread.
    static constexpr std::size_t PerThread = 4;

    // `threads` 0: one for each processor this process may run on.
    explicit OrderedWork(std::size_t threads = 0);
    // Waits for the work that has begun (its follow-up is not run) and ends the
    // threads; work not begun yet is dropped.
    ~OrderedWork();
    OrderedWork(const OrderedWork&) = delete;
    OrderedWork& operator=(const OrderedWork&) = delete;

    // Runs `work` on the pool, and `then` on this thread once the pieces given
    // before have been followed up and `work` has ended. Follow-ups that are due
    // run before it returns.
    void Add(std::function<void()> work, std::function<void()> then);
    // Follows up every piece given, in order, waiting for their work.
    void Finish();

    std::size_t Threads() const { return m_threads.size(); }
    // The most pieces in flight at once so far (tests: what is held stays bounded).
    std::size_t MostInFlight() const { return m_most; }

    // The processors this process may run on (its affinity), at least 1.
    static std::size_t Processors();

private:
    struct Piece {
        std::function<void()> work;
        std::function<void()> then;
        bool done = false;
    };
    void run();
    // Follows up the oldest piece, waiting for its work when `wait`; false when it
    // is not done (without `wait`) or there is none.
    bool followUp(bool wait);

    std::vector<std::thread> m_threads;
    std::deque<std::shared_ptr<Piece>> m_order; // this thread's: given, not followed up
    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_ended;
    std::deque<std::shared_ptr<Piece>> m_queue; // not begun
    bool m_closing = false;
    std::size_t m_most = 0;
};
