/*
 * Turns the first stop signal into a stored number and a readable pipe, for code that polls and
 * code that waits.
 */
#include "StopSignals.h"

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace install {

namespace {

std::atomic<int> g_signal{0};
int g_wake[2] = {-1, -1};

void OnStopSignal(int signal)
{
    const int saved = errno;
    int none = 0;
    // The first signal is kept; later ones only write another byte.
    g_signal.compare_exchange_strong(none, signal);
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_wake[1], &byte, 1);
    errno = saved;
}

} // namespace

bool CatchStopSignals()
{
    // The pipe must exist before the handler is set, since the handler writes to it.
    if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    bool caught = true;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        caught = ::sigaction(signal, &action, nullptr) == 0 && caught;
    return caught;
}

int StopSignal()
{
    return g_signal.load();
}

int StopWakeDescriptor()
{
    return g_wake[0];
}

} // namespace install
