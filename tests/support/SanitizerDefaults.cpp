// Sanitizer options (and the hook that leaves each report's summary where the test
// programs look) built into every test program and the programs tests start,
// so they hold however the program is run (ctest, by hand, under a debugger).
// The sanitizer runtime looks these up in the program's dynamic symbols: they keep
// default visibility whatever the build's preset hides.
#define VELMORA_SANITIZER_OPTION extern "C" __attribute__((visibility("default"), used))

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

// Reports inside third-party libraries are suppressed (asan.supp).
VELMORA_SANITIZER_OPTION const char* __asan_default_options()
{
    return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
           ":suppressions=" VELMORA_ASAN_SUPPRESSIONS;
}

// With its summary line, which this runtime leaves out unless asked (see below).
VELMORA_SANITIZER_OPTION const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1:print_summary=1";
}

// Leaks inside third-party libraries only (see lsan.supp).
VELMORA_SANITIZER_OPTION const char* __lsan_default_options()
{
    return "suppressions=" VELMORA_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

// Where a test program names a folder for them (VELMORA_SANITIZER_REPORTS, see
// SanitizerReports.h), each report is also told there, in files named after the
// process, so the test fails on a report of any program it started, or of their
// children, whatever became of their output. A report is told as it begins (a
// process that ends meanwhile cuts it short: a thread's report while another
// thread ends the process) and again with its summary line; a leak report, made at
// the end, has its summary only.
namespace {

void put(int fd, const char* text, std::size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= std::size_t(written);
    }
}

// Each line goes to a file of its own, made here (never one that stood at the name:
// not a link another user put there, which would have the report written through it).
void tell(const char* what)
{
    const char* folder = std::getenv("VELMORA_SANITIZER_REPORTS");
    if (!folder || !*folder)
        return;
    char program[4096];
    const ssize_t programLength = ::readlink("/proc/self/exe", program, sizeof program - 1);
    program[programLength > 0 ? programLength : 0] = '\0';
    static std::atomic<unsigned> told{0};
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        char path[4096];
        if (std::snprintf(path, sizeof path, "%s/%ld-%04u", folder, long(::getpid()), told++) >= int(sizeof path))
            return;
        fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return;
    }
    if (fd < 0)
        return;
    char line[8192];
    const int length = std::snprintf(line, sizeof line, "%s (pid %ld): %s\n", program, long(::getpid()), what);
    put(fd, line, std::size_t(std::clamp(length, 0, int(sizeof line) - 1)));
    ::close(fd);
}

} // namespace

VELMORA_SANITIZER_OPTION void __asan_on_error()
{
    tell("ERROR: AddressSanitizer: a report begins");
}

VELMORA_SANITIZER_OPTION void __ubsan_on_report()
{
    tell("runtime error: an UndefinedBehaviorSanitizer report begins");
}

// Printed as the runtime prints it.
VELMORA_SANITIZER_OPTION void __sanitizer_report_error_summary(const char* summary)
{
    put(STDERR_FILENO, summary, std::strlen(summary));
    put(STDERR_FILENO, "\n", 1);
    tell(summary);
}
