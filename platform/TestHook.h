#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>

namespace platform {

// A seam through which tests make a system call fail (or answer otherwise). The
// product sets none: asking then costs one atomic load. Set and asked from any
// thread; the hook runs under the seam's lock, so it is never replaced while it runs.
template <class Signature>
class TestHook;

template <class Result, class... Args>
class TestHook<Result(Args...)> {
public:
    using Function = std::function<Result(Args...)>;

    // An empty function removes the hook.
    void set(Function hook)
    {
        std::lock_guard lock(m_mutex);
        m_hook = std::move(hook);
        m_set.store(bool(m_hook), std::memory_order_release);
    }
    bool isSet() const { return m_set.load(std::memory_order_acquire); }
    // The hook's answer; Result() while none is set.
    Result ask(Args... args) const
    {
        if (!isSet())
            return Result();
        std::lock_guard lock(m_mutex);
        return m_hook ? m_hook(args...) : Result();
    }

private:
    std::atomic<bool> m_set{false};
    mutable std::mutex m_mutex;
    Function m_hook;
};

} // namespace platform
