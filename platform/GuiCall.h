#pragma once

#include "platform/Export.h"
#include "platform/StoppableThread.h"
#include "platform/WindowMessage.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace platform {

// A blocking call on a window's (the GUI) thread from a worker: the worker waits for
// the answer, as the design's SendMessage and worker-thread message boxes do. Used
// only where the worker needs the answer; everything else is posted.
//
// The wait never outlives its reasons: the call answers `negative` (No, Abort, ...)
//  - when the window is gone, or is destroyed before the question ran;
//  - when the calling StoppableThread is asked to stop, before or during the wait
//    (a Stop cancels its thread's pending asks; a 5000 ms stop never deadlocks);
//  - at once while the GUI is shutting down (beginShutdown(), or the application
//    object is closing down or gone), and pending asks are released then too.
// Called on the window's own thread, the question simply runs.
//
// Never make a GuiCall while holding a lock: the GUI thread may need that lock to
// get to the question. The question must own what it uses (capture by value): after
// a cancelled wait it may still be running on the GUI thread.
class VELMORA_CORE_EXPORT GuiCall {
public:
    GuiCall() = delete;

    template <class T>
    static T ask(const WindowHandle& window, std::function<T()> question, T negative,
                 const StopToken& stop = StoppableThread::current())
    {
        auto answer = std::make_shared<std::optional<T>>();
        const bool answered = run(window, [answer, question = std::move(question)] { *answer = question(); }, stop);
        return answered && answer->has_value() ? std::move(**answer) : std::move(negative);
    }

    // Runs `work` on the window's thread and waits until it has run (true) or the
    // call was released for one of the reasons above (false; `work` then did not
    // run, or is still running and its effect is not waited for).
    static bool run(const WindowHandle& window, std::function<void()> work,
                    const StopToken& stop = StoppableThread::current());

    // GUI shutdown: from now on asks answer at once, and the pending ones are
    // released. endShutdown() (tests) allows asks again.
    static void beginShutdown();
    static void endShutdown();
    static bool isShuttingDown();
};

} // namespace platform
