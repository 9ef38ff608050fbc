#pragma once

#include "platform/Export.h"

#include <chrono>
#include <functional>

namespace platform {

// The threads on which asynchronous HttpRequests run their transfers, kept for the
// process. A transfer goes to a thread that waits idle; a thread is started only
// when every kept one is busy, so threads are started for the most transfers ever
// in flight at once, not for each request. Nothing waits in a queue: a transfer has
// a thread of its own from the moment it is handed over, so its time-outs count
// from its send and no transfer waits behind another.
//
// The threads are StoppableThreads named "HttpRequest": the process's end stops and
// awaits them as it does every other (each transfer itself ends at its own
// HttpCancel's stop). A thread idle for a minute ends while more than a few others
// wait idle. A child made by fork() starts threads of its own.
class VELMORA_CORE_EXPORT HttpRequestThreads {
public:
    // Runs `transfer` on a kept thread, starting one when none waits idle. False when
    // no thread could be started (`transfer` is then destroyed before the return).
    static bool run(std::function<void()> transfer);
    // How many threads this process has started for transfers so far.
    static int threadsStarted();
    // How many of them wait idle now.
    static int idleThreads();
    // Tests: how long a thread beyond the few kept waits idle before it ends (real
    // time; a minute unless set), from now on for those waiting already.
    static void setIdleLimitForTesting(std::chrono::milliseconds limit);
};

} // namespace platform
