#include "core/actions/TvnSyncWorkers.h"

SyncWorkers::SyncWorkers(QString name) : m_name(std::move(name)) {}

SyncWorkers::~SyncWorkers()
{
    Stop(platform::StoppableThread::DefaultStopTimeout);
}

void SyncWorkers::Prepare(int count)
{
    std::lock_guard lock(m_threadsLock);
    while (int(m_threads.size()) < count)
        m_threads.push_back(std::make_unique<platform::StoppableThread>(m_name));
    for (auto& thread : m_threads) {
        if (thread->isRunning() && !thread->isStopping())
            continue;
        thread->stop();
        {
            std::lock_guard jobs(m_mutex);
            ++m_live;
        }
        if (!thread->start([this](const platform::StopToken& stop) { Loop(stop); })) {
            std::lock_guard jobs(m_mutex);
            --m_live;
        }
    }
}

void SyncWorkers::Run(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        // A thread still taking jobs takes it; with none left (all stopped) it is
        // handed over at once, stopped.
        if (m_live > 0) {
            m_jobs.push_back(std::move(job));
            job = nullptr;
        }
    }
    if (job)
        job(true);
    else
        m_more.notify_one();
}

void SyncWorkers::StopRequests()
{
    std::lock_guard lock(m_threadsLock);
    for (auto& thread : m_threads)
        thread->requestStop();
}

void SyncWorkers::Stop(std::chrono::milliseconds wait)
{
    std::lock_guard lock(m_threadsLock);
    for (auto& thread : m_threads)
        thread->requestStop();
    for (auto& thread : m_threads)
        thread->stop(wait);
}

void SyncWorkers::Loop(const platform::StopToken& stop)
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_more.wait(lock, stop.stopToken(), [this] { return !m_jobs.empty(); });
            if (m_jobs.empty()) {
                --m_live; // stopped, nothing handed over: takes no job any more
                return;
            }
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        // A job taken after the stop is told so: it begins nothing.
        job(stop.isStopping());
    }
}
