#pragma once

#include <functional>
#include <memory>
#include <mutex>

// Where a seam's objects come from: the default maker, or one a test or benchmark
// installs (an empty one restores the default). Safe from any thread.
template <class T>
class SeamFactory {
public:
    using Factory = std::function<std::unique_ptr<T>()>;

    explicit SeamFactory(Factory fallback) : m_default(fallback), m_current(std::move(fallback)) {}

    void Set(Factory factory)
    {
        std::lock_guard lock(m_mutex);
        m_current = factory ? std::move(factory) : m_default;
    }

    std::unique_ptr<T> Create()
    {
        Factory factory;
        {
            std::lock_guard lock(m_mutex);
            factory = m_current;
        }
        return factory();
    }

private:
    std::mutex m_mutex;
    const Factory m_default;
    Factory m_current;
};
