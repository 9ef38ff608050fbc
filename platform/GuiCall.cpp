#include "platform/GuiCall.h"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform {
namespace {

// One pending call, shared by the waiting worker and the posted closure.
struct CallState {
    std::mutex mutex;
    std::condition_variable_any cv;
    bool started = false;   // the question began on the GUI thread
    bool finished = false;  // it ran to its end, or its closure was dropped unrun
    bool answered = false;  // it ran to its end
    bool cancelled = false; // the worker stopped waiting: do not start it any more
};

// Destroyed with the last copy of the posted closure: when the call event is
// dropped unrun (window destroyed), the waiting worker is released.
struct DropGuard {
    explicit DropGuard(std::shared_ptr<CallState> s) : state(std::move(s)) {}
    ~DropGuard()
    {
        {
            std::lock_guard lock(state->mutex);
            state->finished = true;
        }
        state->cv.notify_all();
    }
    std::shared_ptr<CallState> state;
};

std::atomic<bool> g_shuttingDown{false};

// The calls waiting right now, released by beginShutdown().
struct Pending {
    std::mutex mutex;
    std::vector<std::weak_ptr<CallState>> calls;
};

Pending& pending()
{
    static auto* p = new Pending; // never destroyed: detached workers may still wait
    return *p;
}

void cancel(CallState& state)
{
    {
        std::lock_guard lock(state.mutex);
        state.cancelled = true;
    }
    state.cv.notify_all();
}

bool guiGone()
{
    return g_shuttingDown.load(std::memory_order_acquire) || !QCoreApplication::instance()
        || QCoreApplication::closingDown();
}

} // namespace

bool GuiCall::run(const WindowHandle& window, std::function<void()> work, const StopToken& stop)
{
    if (!work || guiGone() || stop.isStopping())
        return false;

    if (window.belongsToCurrentThread()) {
        work();
        return true;
    }

    auto state = std::make_shared<CallState>();
    {
        Pending& p = pending();
        std::lock_guard lock(p.mutex);
        std::erase_if(p.calls, [](const std::weak_ptr<CallState>& w) { return w.expired(); });
        p.calls.push_back(state);
    }

    auto guard = std::make_shared<DropGuard>(state);
    const bool posted = window.invoke([guard, work = std::move(work)] {
        CallState& s = *guard->state;
        {
            std::lock_guard lock(s.mutex);
            if (s.cancelled)
                return;
            s.started = true;
        }
        work();
        {
            std::lock_guard lock(s.mutex);
            s.answered = true;
        }
    });
    guard.reset();
    if (!posted)
        return false;

    // A shutdown that began between the first test and the registration above.
    if (guiGone())
        cancel(*state);

    std::unique_lock lock(state->mutex);
    state->cv.wait(lock, stop.stopToken(), [&] { return state->finished || state->cancelled; });
    if (state->finished)
        return state->answered;
    // Stopped or shut down: the question is not started any more; one already
    // running finishes on its own, unwaited.
    state->cancelled = true;
    return false;
}

void GuiCall::beginShutdown()
{
    g_shuttingDown.store(true, std::memory_order_release);
    std::vector<std::shared_ptr<CallState>> calls;
    {
        Pending& p = pending();
        std::lock_guard lock(p.mutex);
        for (const auto& weak : p.calls)
            if (auto call = weak.lock())
                calls.push_back(std::move(call));
        p.calls.clear();
    }
    for (const auto& call : calls)
        cancel(*call);
}

void GuiCall::endShutdown()
{
    g_shuttingDown.store(false, std::memory_order_release);
}

bool GuiCall::isShuttingDown()
{
    return guiGone();
}

} // namespace platform
