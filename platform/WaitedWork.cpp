#include "platform/WaitedWork.h"

#include "platform/CompletionQueue.h"
#include "platform/Event.h"

#include <memory>

namespace platform {

WaitedWork::WaitedWork(QString name)
    : m_thread(std::move(name))
{
}

WaitedWork::~WaitedWork() = default;

int WaitedWork::run(const std::function<int()>& work)
{
    int result = 0;
    Event done(Event::ManualReset);
    const std::shared_ptr<CompletionQueue> waiter = CompletionQueue::current();
    // The caller's stack outlives the work: run() returns only once the body has,
    // and an exit() from the pumped events never unwinds it.
    const bool started = m_thread.start([&result, &done, &work, waiter](const StopToken&) {
        result = work();
        done.set();
        waiter->post([] {}); // wakes the pump at once
    });
    if (!started)
        return work();
    while (!done.isSet())
        CompletionQueue::pumpUntil(done, StoppableThread::DefaultStopTimeout);
    m_thread.stop(StoppableThread::Infinite);
    return result;
}

void WaitedWork::stop()
{
    m_stopped = true;
    m_thread.requestStop();
}

bool WaitedWork::ended() const
{
    return m_stopped.load() || StoppableThread::processEnd().isStopping();
}

} // namespace platform
