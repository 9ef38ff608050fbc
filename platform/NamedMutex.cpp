#include "platform/NamedMutex.h"

#include "platform/Diagnostics.h"
#include "platform/FileDescriptor.h"
#include "platform/Paths.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using SteadyClock = std::chrono::steady_clock;

// The runtime folder as this process holds it: walked and checked from / once,
// then every lock file is opened through it. Held again when the environment
// that names it changes (a test points the program elsewhere) or when it is gone.
struct HeldRuntimeFolder {
    FileDescriptor fd;
    QString path;
    QByteArray key; // the environment it was found by
};

struct NamedMutex::State {
    explicit State(QString fileName) : lockFile(std::move(fileName)) {}
    ~State()
    {
        if (fd >= 0)
            ::close(fd);
    }

    const QString lockFile;
    std::mutex mutex;
    std::condition_variable released;
    std::thread::id owner;
    int depth = 0;
    // The lock file, kept open between takings (flock on it, LOCK_UN to release),
    // and the holding of the runtime folder it was opened through.
    int fd = -1;
    std::shared_ptr<const HeldRuntimeFolder> openedIn;
    unsigned openedInFork = 0; // forkCount() when it was opened
};

namespace {

// Counts the forks this process made a child by, in the child: a child that takes
// a mutex opens its own lock file, since a lock on a file description its parent
// shares would be its parent's as well.
std::atomic<unsigned> g_forks{0};

unsigned forkCount()
{
    static const bool registered = [] {
        ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)registered;
    return g_forks.load(std::memory_order_relaxed);
}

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

// What decides where the runtime folder is (Paths::runtimeDir reads the same).
QByteArray runtimeKey()
{
    return qgetenv("XDG_RUNTIME_DIR") + '\0' + qgetenv("XDG_CACHE_HOME") + '\0' + qgetenv("HOME");
}

// The process's holding of the runtime folder; nullptr when it cannot be used.
// `stale` is a holding found unusable (its folder removed): it is held again.
std::shared_ptr<const HeldRuntimeFolder> runtimeFolder(const HeldRuntimeFolder* stale = nullptr)
{
    // Never destroyed: mutexes are taken until the very end.
    struct Holder {
        std::mutex mutex;
        std::shared_ptr<const HeldRuntimeFolder> held;
    };
    static Holder* const holder = new Holder;

    const QByteArray key = runtimeKey();
    std::lock_guard lock(holder->mutex);
    if (holder->held && holder->held->key == key && holder->held.get() != stale)
        return holder->held;
    auto held = std::make_shared<HeldRuntimeFolder>();
    held->fd = Paths::holdRuntimeDir(&held->path);
    held->key = key;
    // A folder that cannot be used now is looked for again at the next taking.
    holder->held = held->fd.valid() ? std::move(held) : nullptr;
    return holder->held;
}

struct FileLock {
    bool locked = false;
    QString unusable; // why the lock folder or file cannot be used; empty after a time-out
};

// Opens the state's lock file through the held runtime folder when it has none
// open there; an empty text when it has, why not otherwise.
QString openLockFile(NamedMutex::State& state)
{
    auto folder = runtimeFolder();
    const unsigned forks = forkCount();
    if (state.fd >= 0 && state.openedIn == folder && state.openedInFork == forks)
        return {};
    if (state.fd >= 0) {
        // (A parent's file description, closed here, stays locked as the parent holds it.)
        ::close(state.fd);
        state.fd = -1;
    }
    const QByteArray name = QFile::encodeName(state.lockFile);
    for (int attempt = 0; folder; ++attempt) {
        state.fd = ::openat(folder->fd.get(), name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (state.fd >= 0) {
            state.openedIn = std::move(folder);
            state.openedInFork = forks;
            return {};
        }
        const int error = errno;
        // The folder removed since it was held: held again, once.
        if (error != ENOENT || attempt > 0)
            return QStringLiteral("open(\"%1\") failed with error: \"%2\"")
                .arg(folder->path + QLatin1Char('/') + state.lockFile, qt_error_string(error));
        folder = runtimeFolder(folder.get());
    }
    return QStringLiteral("Paths::runtimeDir() failed!");
}

// Takes the cross-process lock on the state's lock file, kept open between
// takings; the kernel drops the lock when this process dies. A lock file removed
// meanwhile is no lock another process can see: the one at the name is opened.
FileLock lockFile(NamedMutex::State& state, std::optional<SteadyClock::time_point> deadline)
{
    for (;;) {
        if (QString why = openLockFile(state); !why.isEmpty())
            return {false, why};
        auto pause = std::chrono::microseconds(200);
        for (;;) {
            const int flags = deadline ? (LOCK_EX | LOCK_NB) : LOCK_EX;
            if (::flock(state.fd, flags) == 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK) {
                const QString path = state.openedIn->path + QLatin1Char('/') + state.lockFile;
                return {false, QStringLiteral("flock(\"%1\") failed with error: \"%2\"").arg(path, qt_error_string(errno))};
            }
            if (SteadyClock::now() >= *deadline)
                return {};
            std::this_thread::sleep_for(pause);
            pause = std::min(pause * 2, std::chrono::microseconds(5000));
        }
        struct stat info {};
        if (::fstat(state.fd, &info) == 0 && info.st_nlink > 0)
            return {true, {}};
        ::flock(state.fd, LOCK_UN);
        ::close(state.fd);
        state.fd = -1;
        state.openedIn = nullptr;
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
    ::flock(state.fd, LOCK_UN); // the file stays open for the next taking
    state.owner = {};
    guard.unlock();
    state.released.notify_one();
}

} // namespace platform
