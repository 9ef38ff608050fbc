// A termination signal marks the whole process as ending, at once and for good:
// every thread sees it before the handler runs on its loop, and every HTTP
// exchange's cancel reads it, so no quiet server holds the end. The mark never
// resets, so each case runs in a process of its own.
#include "platform/HttpRequest.h"
#include "platform/StoppableThread.h"
#include "platform/TerminationSignals.h"

#include "support/TestHelpers.h"

#include <QObject>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// What the process saw, told on standard error for the parent to match.
[[noreturn]] void tell(bool quietBefore, bool markedAtOnce, bool onAnotherThread, int handled, bool stillMarked)
{
    std::fprintf(stderr, "quiet before %d, marked at once %d, on another thread %d, handled %d, still marked %d\n",
                 int(quietBefore), int(markedAtOnce), int(onAnotherThread), handled, int(stillMarked));
    std::fflush(stderr);
    std::_Exit(0);
}

bool ending()
{
    return platform::TerminationRequested() && platform::HttpCancel().cancelled();
}

} // namespace

TEST(TerminationSignals, ASignalMarksTheWholeProcessAsEndingForGood)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        const std::string told = "quiet before 1, marked at once 1, on another thread 1, handled " + std::to_string(signal) +
                                 ", still marked 1";
        EXPECT_EXIT(
            {
                // A cancel made before the signal reads it too.
                platform::HttpCancel before;
                const bool quietBefore = !platform::TerminationRequested() && !before.cancelled();
                QObject context;
                int handled = 0;
                platform::OnTerminationSignals(&context, [&handled](int number) { handled = number; });
                ::raise(signal);
                // Before any loop turned, so before the handler ran.
                const bool markedAtOnce = handled == 0 && ending() && before.cancelled();
                bool onAnotherThread = false;
                std::thread([&onAnotherThread] { onAnotherThread = ending(); }).join();
                testsupport::pumpUntil([&handled] { return handled != 0; });
                // Neither the handler nor a new one clears the mark.
                platform::OnTerminationSignals(&context, [](int) {});
                tell(quietBefore, markedAtOnce, onAnotherThread, handled, ending() && before.cancelled());
            },
            ::testing::ExitedWithCode(0), told);
    }
}

// The signal is every thread's stop from the moment it arrives, as the exit's stop
// is: a StoppableThread's token and the process's end read it before the handler
// runs, so a thread between two requests sends no new one.
TEST(TerminationSignals, ASignalIsEveryThreadsStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            QObject context;
            platform::OnTerminationSignals(&context, [](int) {});
            std::atomic<bool> stoppedBefore{true};
            std::atomic<bool> began{false};
            std::atomic<bool> signalled{false};
            platform::StoppableThread thread(QStringLiteral("SignalStop"));
            thread.start([&](const platform::StopToken& token) {
                stoppedBefore = token.isStopping();
                began = true;
                while (!signalled.load())
                    std::this_thread::yield();
                // Never woken: the token reads the signal.
                while (!token.isStopping())
                    token.waitForWake(std::chrono::seconds(1));
            });
            const bool quietBefore =
                testsupport::eventually([&] { return began.load(); }) && !platform::StoppableThread::processEnd().isStopping();
            ::raise(SIGTERM);
            signalled = true;
            const bool ended = testsupport::eventually([&] { return !thread.isRunning(); });
            std::fprintf(stderr, "quiet before %d, thread quiet before %d, thread ended %d, process's end %d\n",
                         int(quietBefore), int(!stoppedBefore.load()), int(ended),
                         int(platform::StoppableThread::processEnd().isStopping()));
            std::fflush(stderr);
            thread.stop();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "quiet before 1, thread quiet before 1, thread ended 1, process's end 1\n");
}
