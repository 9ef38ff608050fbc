#include "platform/StoppableThread.h"

#include "platform/Clock.h"
#include "platform/Diagnostics.h"
#include "platform/TerminationSignals.h"
#include "platform/TestHook.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace platform {

namespace detail {

struct StoppableThreadState {
    explicit StoppableThreadState(QString threadName) : name(std::move(threadName)) {}

    const QString name;
    std::stop_source stopSource;
    Event wake{Event::AutoReset};
    std::mutex mutex;
    std::condition_variable finishedCv;
    bool started = false;
    bool finished = false;
    // The thread's id, for the process's end: its body's end is not yet the thread's.
    std::atomic<pid_t> thread{0};
    // A child made by fork() has none of its parent's threads.
    const pid_t process = ::getpid();
};

} // namespace detail

using detail::StoppableThreadState;

namespace {

thread_local std::shared_ptr<StoppableThreadState> t_current;

// Reported through the platform's diagnostics (the session log once it is open).
void report(const QString& line)
{
    Diagnostics::warning(line);
}

// The runs started so far whose state is still held, for the stop at the process's
// end. Never destroyed: that stop runs while exit-time destruction goes on.
struct Runs {
    std::mutex mutex;
    std::vector<std::weak_ptr<StoppableThreadState>> states;
};

// The tests' hold of the list while a run registers (none in the product).
TestHook<void()> g_registering;

Runs& runs()
{
    static Runs* const instance = [] {
        // A child made by fork() while another thread held the list would find it
        // held for ever: the fork waits for the list, and both sides let it go.
        ::pthread_atfork([] { runs().mutex.lock(); }, [] { runs().mutex.unlock(); }, [] { runs().mutex.unlock(); });
        return new Runs;
    }();
    return *instance;
}

// The stop of the process's end (StoppableThread::processEnd()). Never destroyed:
// requests end at it while exit-time destruction goes on.
const std::shared_ptr<StoppableThreadState>& processEndState()
{
    static const auto* const state =
        new std::shared_ptr<StoppableThreadState>(std::make_shared<StoppableThreadState>(QStringLiteral("the process's end")));
    return *state;
}

// After its body has ended, a thread still destroys its thread-local objects (the
// libraries' among them: TLS state that their exit functions also free). Until the
// thread itself is gone, nothing of the process may be destroyed beneath it.
bool threadGone(const StoppableThreadState& state, std::chrono::steady_clock::time_point deadline)
{
    const pid_t thread = state.thread.load();
    if (thread == 0)
        return true; // ended before it ran its first step
    while (::tgkill(::getpid(), thread, 0) == 0) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return errno == ESRCH;
}

// A process may end while threads still run: a library gives up through exit()
// (Xlib when the display goes away), or the owners were never destroyed. What
// ends at the process's end is stopped, then every thread still running is
// stopped and awaited (for one stop time-out in all) before exit-time destruction
// reaches what the threads use; one that does not end in time is reported and
// left, never killed. False then.
bool stopRunningAtExit()
{
    // exit(), the main thread's end and the exit function all come here: the first stops.
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return true;
    // A child made by fork() ends none of its parent's requests.
    if (processEndState()->process == ::getpid())
        processEndState()->stopSource.request_stop();
    std::vector<std::shared_ptr<StoppableThreadState>> running;
    {
        std::lock_guard lock(runs().mutex);
        for (const auto& weak : runs().states) {
            auto state = weak.lock();
            // exit() called by a thread body: it cannot wait for itself; a child
            // made by fork() waits for none of its parent's threads.
            if (state && state != t_current && state->process == ::getpid())
                running.push_back(std::move(state));
        }
    }
    for (const auto& state : running) {
        state->stopSource.request_stop();
        state->wake.set();
    }
    const auto deadline =
        std::chrono::steady_clock::now() + Clock::instance().timeout(StoppableThread::DefaultStopTimeout);
    bool allEnded = true;
    for (const auto& state : running) {
        std::unique_lock lock(state->mutex);
        const bool finished = state->finishedCv.wait_until(lock, deadline, [&] { return state->finished; });
        lock.unlock();
        if (!finished || !threadGone(*state, deadline)) {
            allEnded = false;
            report(QStringLiteral("StoppableThread: thread \"%1\" did not end before the process ended; left running")
                       .arg(state->name));
        }
    }
    if (allEnded && !running.empty())
        Diagnostics::info(QStringLiteral("StoppableThread: every thread ended before the process's end"));
    return allEnded;
}

// A thread left running may use anything of the process: nothing is destroyed
// beneath it. The process ends at once, without exit-time destruction (destructors
// of static storage, the libraries' exit functions). The session log writes each
// line as it comes, the report of the left thread included; what the standard
// streams hold is written out, unless the left thread holds one (it may wait in
// that very write).
[[noreturn]] void endWithoutDestruction(int status)
{
    for (FILE* stream : {stdout, stderr}) {
        if (::ftrylockfile(stream) == 0) {
            ::fflush_unlocked(stream);
            ::funlockfile(stream);
        }
    }
    ::_exit(status);
}

// The end of the process, with exit()'s status: the threads are stopped first.
void endAfterStopping(int status, void* = nullptr)
{
    if (!stopRunningAtExit())
        endWithoutDestruction(status);
}

// The main thread's end ends the process (a return from main, or exit() called on
// it), and its thread-local objects go before any object of static storage
// duration: the surest moment for the stop. The status a return from main hands to
// exit reaches exit functions only: one registered now runs before every other.
struct AtMainThreadEnd {
    ~AtMainThreadEnd()
    {
        if (!stopRunningAtExit())
            ::on_exit([](int status, void*) { endWithoutDestruction(status); }, nullptr);
    }
};

// Keeps `state` for the stop at the end. The first run sets that stop up, once the
// clock it reads exists; a return from main on a process whose threads were all
// started elsewhere reaches it through an exit function.
void registerRun(const std::shared_ptr<StoppableThreadState>& state)
{
    static const int atExit = (Clock::instance(), ::on_exit(endAfterStopping, nullptr));
    (void)atExit;
    if (::gettid() == ::getpid()) {
        static thread_local AtMainThreadEnd mainThreadEnd;
        (void)mainThreadEnd;
    }
    std::lock_guard lock(runs().mutex);
    g_registering.ask();
    std::erase_if(runs().states, [](const auto& weak) { return weak.expired(); });
    runs().states.push_back(state);
}

} // namespace

} // namespace platform

// exit(), whichever thread calls it, first stops the threads and only then goes on
// to the functions registered with atexit and to the destructors of objects of
// static storage duration: those made after the first thread started are
// destroyed before an exit function registered at that start, so one would come
// too late for them. The calls of every module reach this definition before the
// C library's (a return from main does not: see AtMainThreadEnd).
extern "C" VELMORA_CORE_EXPORT void exit(int status) noexcept
{
    platform::endAfterStopping(status);
    using Exit = void (*)(int);
    static const auto next = reinterpret_cast<Exit>(::dlsym(RTLD_NEXT, "exit"));
    next(status);
    __builtin_unreachable();
}

namespace platform {

bool StopToken::isStopping() const
{
    // A termination signal ends the program as its exit does: every thread's stop
    // holds from the signal on, not only once the exit path reaches the thread.
    return m_state && (m_state->stopSource.stop_requested() || TerminationRequested());
}

std::stop_token StopToken::stopToken() const
{
    return m_state ? m_state->stopSource.get_token() : std::stop_token();
}

Event* StopToken::wakeEvent() const
{
    return m_state ? &m_state->wake : nullptr;
}

bool StopToken::waitForWake(std::chrono::milliseconds nominal) const
{
    if (!m_state) {
        // Nothing can wake a thread that is not a StoppableThread: just pause.
        Clock::instance().sleep(nominal);
        return false;
    }
    if (isStopping())
        return true;
    const auto timeout = nominal < std::chrono::milliseconds::zero() ? Event::Infinite : Clock::instance().timeout(nominal);
    return m_state->wake.wait(timeout) || isStopping();
}

StoppableThread::StoppableThread(QString name)
    : m_name(std::move(name)), m_state(std::make_shared<StoppableThreadState>(m_name))
{
}

StoppableThread::~StoppableThread()
{
    if (m_thread.joinable())
        stop(DefaultStopTimeout);
}

std::shared_ptr<StoppableThreadState> StoppableThread::state() const
{
    std::lock_guard lock(m_mutex);
    return m_state;
}

bool StoppableThread::start(Body body)
{
    if (m_thread.joinable()) {
        if (isRunning())
            return false;
        m_thread.join();
    }

    auto state = std::make_shared<StoppableThreadState>(m_name);
    state->started = true;
    {
        std::lock_guard lock(m_mutex);
        m_state = state;
    }
    try {
        m_thread = std::thread([state, body = std::move(body)]() mutable {
            state->thread = ::gettid();
            t_current = state;
            try {
                if (body)
                    body(StopToken(state));
            } catch (const std::exception& e) {
                report(QStringLiteral("StoppableThread: thread \"%1\" ended with an exception: %2")
                           .arg(state->name, QString::fromLocal8Bit(e.what())));
            } catch (...) {
                report(QStringLiteral("StoppableThread: thread \"%1\" ended with an exception").arg(state->name));
            }
            // What the body captured goes before the run counts as ended.
            body = nullptr;
            t_current.reset();
            {
                std::lock_guard lock(state->mutex);
                state->finished = true;
            }
            state->finishedCv.notify_all();
        });
    } catch (const std::system_error& e) {
        report(QStringLiteral("StoppableThread: thread \"%1\" could not be started: %2")
                   .arg(m_name, QString::fromLocal8Bit(e.what())));
        std::lock_guard lock(state->mutex);
        state->finished = true;
        return false;
    }
    registerRun(state);
    return true;
}

bool StoppableThread::stop(std::chrono::milliseconds nominal)
{
    const auto current = state();
    current->stopSource.request_stop();
    current->wake.set();
    if (!m_thread.joinable()) {
        // Never started, already joined, or left running by an earlier stop.
        std::lock_guard lock(current->mutex);
        return !current->started || current->finished;
    }

    if (m_thread.get_id() == std::this_thread::get_id()) {
        // The body stops its own thread: it cannot wait for itself.
        m_thread.detach();
        return false;
    }

    bool finished;
    {
        std::unique_lock lock(current->mutex);
        const auto ended = [&] { return current->finished; };
        if (nominal < std::chrono::milliseconds::zero()) {
            current->finishedCv.wait(lock, ended);
            finished = true;
        } else {
            const auto timeout = Clock::instance().timeout(nominal);
            finished = current->finishedCv.wait_for(lock, timeout, ended);
            if (!finished) {
                lock.unlock();
                m_thread.detach();
                report(QStringLiteral("StoppableThread::Stop(): thread \"%1\" did not end within %2 ms; left running")
                           .arg(m_name)
                           .arg(timeout.count()));
                return false;
            }
        }
    }
    m_thread.join();
    return finished;
}

void StoppableThread::requestStop()
{
    const auto current = state();
    current->stopSource.request_stop();
    current->wake.set();
}

void StoppableThread::wake()
{
    state()->wake.set();
}

bool StoppableThread::isRunning() const
{
    const auto current = state();
    std::lock_guard lock(current->mutex);
    return current->started && !current->finished;
}

bool StoppableThread::isStopping() const
{
    return state()->stopSource.stop_requested();
}

StopToken StoppableThread::token() const
{
    return StopToken(state());
}

StopToken StoppableThread::current()
{
    return StopToken(t_current);
}

StopToken StoppableThread::processEnd()
{
    return StopToken(processEndState());
}

void StoppableThread::setRegistrationHookForTesting(std::function<void()> hook)
{
    g_registering.set(std::move(hook));
}

} // namespace platform
