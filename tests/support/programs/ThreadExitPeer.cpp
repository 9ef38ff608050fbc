// A process that ends through exit() while StoppableThreads still wait, as the
// program does when a library gives up (Xlib when the display goes away).
//   ThreadExitPeer main|worker [stubborn]
// Two threads wait for their stop and then print "stopped"; two objects of static
// storage duration, one made before them and one after they started, print
// "destroyed" when exit-time destruction reaches them. exit() is called on the main
// thread, or on a plain thread of its own ("worker"). "stubborn" adds a thread that never looks at its stop; the stop
// time-out is shortened a hundredfold.
#include "platform/Clock.h"
#include "platform/StoppableThread.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

void say(const char* line)
{
    // Unbuffered: the order of the lines is what the test reads.
    const ssize_t written = ::write(STDOUT_FILENO, line, std::strlen(line));
    (void)written;
}

struct Witness {
    ~Witness() { say("destroyed\n"); }
};

} // namespace

int main(int argc, char** argv)
{
    static Witness witness;
    platform::ScaledClock shortened(100);
    platform::Clock::install(&shortened);
    // Owners that are never destroyed: exit() does not unwind the stack.
    std::vector<std::unique_ptr<platform::StoppableThread>> threads;
    for (int i = 0; i < 2; ++i) {
        threads.push_back(std::make_unique<platform::StoppableThread>(QStringLiteral("waiting")));
        threads.back()->start([](const platform::StopToken& stop) {
            while (!stop.waitForWake(std::chrono::hours(1))) {
            }
            say("stopped\n");
        });
    }
    if (argc > 2 && std::strcmp(argv[2], "stubborn") == 0) {
        threads.push_back(std::make_unique<platform::StoppableThread>(QStringLiteral("stubborn")));
        threads.back()->start([](const platform::StopToken&) {
            for (;;)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    }
    static Witness late;
    if (argc > 1 && std::strcmp(argv[1], "worker") == 0) {
        std::thread([] { std::exit(0); }).join();
    }
    std::exit(0);
}
