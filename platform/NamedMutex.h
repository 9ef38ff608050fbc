#pragma once

#include "platform/Export.h"

#include <QString>

#include <chrono>
#include <memory>

namespace platform {

// A per-user mutex shared by name between threads and processes. Within a process
// it is recursive for the owning thread while other threads wait; across processes
// it is an flock() on "<runtime folder>/<name>.lock", which the kernel releases
// when the holding process dies. Objects of the same name share one state.
class VELMORA_CORE_EXPORT NamedMutex {
public:
    static constexpr std::chrono::milliseconds Infinite{-1};

    explicit NamedMutex(const QString& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits at most `timeout` (Infinite: for ever); false when the wait timed out or
    // the lock file cannot be used.
    bool lock(std::chrono::milliseconds timeout = Infinite);
    void unlock();

    const QString& name() const { return m_name; }

    struct State;

private:
    QString m_name;
    std::shared_ptr<State> m_state;
};

// Holds a NamedMutex for a scope; locked() tells whether the wait succeeded.
class VELMORA_CORE_EXPORT NamedMutexLocker {
public:
    explicit NamedMutexLocker(NamedMutex& mutex, std::chrono::milliseconds timeout = NamedMutex::Infinite)
        : m_mutex(mutex), m_locked(mutex.lock(timeout)) {}
    ~NamedMutexLocker() { if (m_locked) m_mutex.unlock(); }
    NamedMutexLocker(const NamedMutexLocker&) = delete;
    NamedMutexLocker& operator=(const NamedMutexLocker&) = delete;
    bool locked() const { return m_locked; }

private:
    NamedMutex& m_mutex;
    bool m_locked;
};

} // namespace platform
