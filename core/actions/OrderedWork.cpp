/*
 * Runs pieces on a pool and their follow-ups in giving order, by way of two queues that share each
 * piece. Pool threads take from m_queue under m_mutex and mark a piece done; followUp looks only
 * at the front of m_order, so a piece that ends early waits for those before it. m_order has no
 * lock, so Add and Finish belong to one thread.
 */
#include "core/actions/OrderedWork.h"

#include <algorithm>

#include <sched.h>

OrderedWork::OrderedWork(std::size_t threads)
{
    const std::size_t count = threads ? threads : Processors();
    m_threads.reserve(count);
    for (std::size_t k = 0; k < count; ++k)
        m_threads.emplace_back([this] { run(); });
}

OrderedWork::~OrderedWork()
{
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_queue.clear();
    }
    m_queued.notify_all();
    for (std::thread& thread : m_threads)
        thread.join();
}

std::size_t OrderedWork::Processors()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(std::size_t(CPU_COUNT(&set)), std::size_t(1));
    return std::max(std::size_t(std::thread::hardware_concurrency()), std::size_t(1));
}

void OrderedWork::run()
{
    for (;;) {
        std::shared_ptr<Piece> piece;
        {
            std::unique_lock lock(m_mutex);
            m_queued.wait(lock, [this] { return m_closing || !m_queue.empty(); });
            // Empty after the wait means closing, as the destructor clears the queue under this
            // lock.
            if (m_queue.empty())
                return;
            piece = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (piece->work)
            piece->work();
        {
            std::lock_guard lock(m_mutex);
            piece->done = true;
        }
        m_ended.notify_all();
    }
}

bool OrderedWork::followUp(bool wait)
{
    if (m_order.empty())
        return false;
    const std::shared_ptr<Piece> oldest = m_order.front();
    {
        std::unique_lock lock(m_mutex);
        if (wait)
            m_ended.wait(lock, [&] { return oldest->done; });
        else if (!oldest->done)
            return false;
    }
    // Taken off before its follow-up runs, so that one calling Add or Finish does not meet its own
    // piece again.
    m_order.pop_front();
    if (oldest->then)
        oldest->then();
    return true;
}

void OrderedWork::Add(std::function<void()> work, std::function<void()> then)
{
    auto piece = std::make_shared<Piece>();
    piece->work = std::move(work);
    piece->then = std::move(then);
    // With 2 threads the bound is 8: a ninth piece first waits for the oldest.
    while (m_order.size() >= PerThread * m_threads.size())
        followUp(true);
    m_order.push_back(piece);
    m_most = std::max(m_most, m_order.size());
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(piece));
    }
    m_queued.notify_one();
    while (followUp(false)) {
    }
}

void OrderedWork::Finish()
{
    while (followUp(true)) {
    }
}
