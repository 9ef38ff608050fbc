#pragma once

#include "platform/Export.h"
#include "platform/StoppableThread.h"

#include <QString>

#include <atomic>
#include <functional>

namespace platform {

// Work a window's thread waits for, such as a dialog's check against a service or
// a start-up step's request. The work runs on a thread of its own while the waiting
// thread's events go on (CompletionQueue::pumpUntil): its windows repaint, and what
// ends the program reaches it meanwhile. The display's loss ends the process
// through exit(), whose stop ends the work's requests and waits for the work; a
// termination signal's handler runs, and the work's requests end at the signal.
// A stop the waiter asks for (its Cancel, its window closed) ends them as well.
// Each request that ends so says it once itself: after an ended wait the waiter
// says and asks nothing more.
class VELMORA_CORE_EXPORT WaitedWork {
public:
    // `name` names the work's thread.
    explicit WaitedWork(QString name);
    ~WaitedWork();
    WaitedWork(const WaitedWork&) = delete;
    WaitedWork& operator=(const WaitedWork&) = delete;

    // Runs `work` on the work's thread and pumps the calling thread until it has
    // returned; its result. `work` may use what the caller holds on its stack.
    int run(const std::function<int()>& work);
    // Ends the work at its requests (its thread's stop); run() returns once the
    // work has returned. Any thread, also from within run()'s pumped events.
    void stop();
    // The wait ended for good: stop() was asked for, or the program ends (a
    // termination signal, the process's end). The waiter then leaves at once.
    bool ended() const;

private:
    StoppableThread m_thread;
    std::atomic<bool> m_stopped{false};
};

} // namespace platform
