#include "platform/NamedMutex.h"

#include "platform/Diagnostics.h"
#include "platform/Paths.h"

#include <QFile>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

using SteadyClock = std::chrono::steady_clock;

struct NamedMutex::State {
    explicit State(QString fileName) : lockFile(std::move(fileName)) {}

    const QString lockFile;
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
    int fd = -1;
};

namespace {

std::shared_ptr<NamedMutex::State> stateFor(const QString& name)
{
    // Never destroyed, like the record below: mutexes are made until the very end.
    struct Registry {
        std::mutex mutex;
        std::map<QString, std::weak_ptr<NamedMutex::State>> states;
    };
    static Registry* const registry = new Registry;

    std::lock_guard lock(registry->mutex);
    std::weak_ptr<NamedMutex::State>& slot = registry->states[name];
    if (auto existing = slot.lock())
        return existing;
    QString safe = name;
    safe.replace(QLatin1Char('/'), QLatin1Char('_'));
    auto created = std::make_shared<NamedMutex::State>(safe + QStringLiteral(".lock"));
    slot = created;
    return created;
}

struct FileLock {
    bool locked = false;
    QString unusable; // why the lock folder or file cannot be used; empty after a time-out
};

// Takes the cross-process lock: a fresh open file description per acquisition, so
// the kernel drops the lock when this process dies or closes it.
FileLock lockFile(NamedMutex::State& state, std::optional<SteadyClock::time_point> deadline)
{
    const QString dir = Paths::runtimeDir();
    if (dir.isEmpty())
        return {false, QStringLiteral("Paths::runtimeDir() failed!")};
    const QString path = dir + QLatin1Char('/') + state.lockFile;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return {false, QStringLiteral("open(\"%1\") failed with error: \"%2\"").arg(path, qt_error_string(errno))};
    auto pause = std::chrono::microseconds(200);
    for (;;) {
        const int flags = deadline ? (LOCK_EX | LOCK_NB) : LOCK_EX;
        if (::flock(fd, flags) == 0) {
            state.fd = fd;
            return {true, {}};
        }
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            const int error = errno;
            ::close(fd);
            return {false, QStringLiteral("flock(\"%1\") failed with error: \"%2\"").arg(path, qt_error_string(error))};
        }
        if (SteadyClock::now() >= *deadline) {
            ::close(fd);
            return {};
        }
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds(5000));
    }
}

// The first failure of each name is reported; later ones would only repeat it.
// The record is never destroyed: singletons destroyed at exit still lock their
// mutexes and may report.
void reportUnusableOnce(const QString& name, const QString& why)
{
    struct Reported {
        std::mutex mutex;
        std::set<QString> names;
    };
    static Reported* const reported = new Reported;
    {
        std::lock_guard lock(reported->mutex);
        if (!reported->names.insert(name).second)
            return;
    }
    Diagnostics::error(QStringLiteral("NamedMutex::lock(): %1; \"%2\" serialises this process's threads only")
                           .arg(why, name));
}

} // namespace

NamedMutex::NamedMutex(const QString& name)
    : m_name(name), m_state(stateFor(name))
{
}

NamedMutex::~NamedMutex() = default;

bool NamedMutex::lock(std::chrono::milliseconds timeout)
{
    std::optional<SteadyClock::time_point> deadline;
    if (timeout.count() >= 0)
        deadline = SteadyClock::now() + timeout;

    State& state = *m_state;
    std::unique_lock guard(state.mutex);
    const auto self = std::this_thread::get_id();
    if (state.owner == self) {
        ++state.depth;
        return true;
    }
    const auto free = [&state] { return state.depth == 0; };
    if (deadline) {
        if (!state.released.wait_until(guard, *deadline, free))
            return false;
    } else {
        state.released.wait(guard, free);
    }
    // Claim the in-process side first so other threads keep waiting while this one
    // waits for other processes.
    state.owner = self;
    state.depth = 1;
    guard.unlock();

    const FileLock file = lockFile(state, deadline);
    if (file.locked)
        return true;

    guard.lock();
    state.owner = {};
    state.depth = 0;
    guard.unlock();
    state.released.notify_one();
    // Reported only now, with nothing held: the report may take this very mutex.
    if (!file.unusable.isEmpty())
        reportUnusableOnce(m_name, file.unusable);
    return false;
}

void NamedMutex::unlock()
{
    State& state = *m_state;
    std::unique_lock guard(state.mutex);
    if (state.owner != std::this_thread::get_id() || state.depth == 0)
        return;
    if (--state.depth > 0)
        return;
    ::close(state.fd); // releases the flock
    state.fd = -1;
    state.owner = {};
    guard.unlock();
    state.released.notify_one();
}

} // namespace platform
