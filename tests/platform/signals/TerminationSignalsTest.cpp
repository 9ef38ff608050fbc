// A termination signal marks the whole process as ending, at once and for good:
// every thread sees it before the handler runs on its loop, and every HTTP
// exchange's cancel reads it, so no quiet server holds the end. The mark never
// resets, so each case runs in a process of its own.
#include "platform/HttpRequest.h"
#include "platform/TerminationSignals.h"

#include "support/TestHelpers.h"

#include <QObject>

#include <gtest/gtest.h>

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
