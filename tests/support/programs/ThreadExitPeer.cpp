// A process that ends through exit() while StoppableThreads still wait, as the
// program does when a library gives up (Xlib when the display goes away).
//   ThreadExitPeer main|worker|return|fork [stubborn|registering]
//   ThreadExitPeer request <url> [unending]
//   ThreadExitPeer listing <url> awaits|ignores
// Two threads wait for their stop and then print "stopped", and their thread-local
// objects linger a moment after; two objects of static storage duration, one made
// before them and one after they started, print "destroyed" when exit-time
// destruction reaches them ("destroyed while a thread still ended" before both
// threads are gone); "ending" waits in stdio's
// buffer for the end. The process ends with status
// 3: exit() on the main thread, on a plain thread of its own ("worker"), or a
// return from main ("return"). "fork": a child made by fork() calls exit(0) and
// the process tells how the child ended ("child ended <status>"), or ends it after
// 30 s ("child hung"), then ends as "main" does; with "registering" the fork comes
// while another thread's start holds the list of runs. "stubborn" adds a thread
// that never looks at its stop. "request": the main thread sends an asynchronous
// GET to <url> and ends as "main" does, never waiting for it; what the platform
// reports is printed as "told: <line>"; "unending": the request's transport
// never ends its exchange, whatever asks it to. "listing": the main thread sends
// an asynchronous PROPFIND to <url> whose reply a streamed WebDAV listing reads as
// it arrives, and ends as "main" does once the reading is held at the reply's
// first piece on the request's thread ("reading"): "awaits" holds it until that
// thread's stop comes ("stop seen"), "ignores" for ever. The stop time-out is the product's
// own (5 s): the threads that are to end are given what a busy machine takes to
// run them, and only the threads that never end cost it.
#include "core/remotefs/TvnFsListParsers.h"
#include "platform/Diagnostics.h"
#include "platform/Event.h"
#include "platform/HttpRequest.h"
#include "platform/StoppableThread.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void say(const char* line)
{
    // Unbuffered: the order of the lines is what the test reads.
    const ssize_t written = ::write(STDOUT_FILENO, line, std::strlen(line));
    (void)written;
}

// Waiting threads of this process whose thread-local objects are all destroyed.
std::atomic<int> g_threadsGone{0};
std::atomic<int> g_threadsWaiting{0};
pid_t g_threadsProcess = 0;

// Lingers in its destructor, as a library's thread-local state does, after the
// thread's body has returned.
struct ThreadLocalState {
    void touch() {}
    ~ThreadLocalState()
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        ++g_threadsGone;
    }
};

struct Witness {
    ~Witness()
    {
        // A child made by fork() has none of the threads.
        const int expected = ::getpid() == g_threadsProcess ? g_threadsWaiting.load() : 0;
        say(g_threadsGone.load() >= expected ? "destroyed\n" : "destroyed while a thread still ended\n");
    }
};

// A transport that never ends its exchange.
class UnendingTransport : public platform::HttpTransport {
public:
    platform::HttpExchangeResult perform(const platform::HttpExchange&, platform::HttpCancel&) override
    {
        for (;;)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
};

// Forks a child that ends through exit() at once; tells how it ended. With
// `whileRegistering`, the fork comes while another thread's start holds the list of
// runs, for a moment (until the fork is made, at most half a second).
void forkAndEndTheChild(bool whileRegistering)
{
    std::atomic<bool> holding{false};
    platform::Event forked(platform::Event::ManualReset);
    std::thread starting;
    if (whileRegistering) {
        platform::StoppableThread::setRegistrationHookForTesting([&] {
            holding = true;
            forked.wait(std::chrono::milliseconds(500));
        });
        starting = std::thread([] {
            platform::StoppableThread started(QStringLiteral("started"));
            started.start([](const platform::StopToken&) {});
        });
        while (!holding.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const pid_t child = ::fork();
    if (child == 0)
        std::exit(0);
    forked.set();
    if (starting.joinable()) {
        starting.join();
        platform::StoppableThread::setRegistrationHookForTesting({});
    }
    int status = 0;
    for (int waited = 0; waited < 3000; ++waited) {
        if (::waitpid(child, &status, WNOHANG) == child) {
            char line[64];
            std::snprintf(line, sizeof line, "child ended %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
            say(line);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    say("child hung\n");
}

void tellWhatThePlatformReports()
{
    platform::Diagnostics::setSink([](platform::Diagnostics::Level, const QString& line) {
        say(("told: " + line.toUtf8() + '\n').constData());
    });
}

// An asynchronous request whose reply, a WebDAV listing, is read as it arrives:
// its reading is held at the reply's first piece, on the request's thread; returns
// once it is held.
void holdAListingReading(const char* url, bool ignoringItsStop)
{
    static platform::Event reading(platform::Event::ManualReset);
    TvnFsListParsers::WebDavListStream::setReadHookForTesting([ignoringItsStop] {
        say("reading\n");
        reading.set();
        while (ignoringItsStop || !platform::StoppableThread::current().isStopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        say("stop seen\n");
    });
    // Never destroyed, as the program's frames at their end.
    static auto* const stream = new TvnFsListParsers::WebDavListStream(QString::fromLocal8Bit(url));
    static auto* const request = new platform::HttpRequest;
    request->open(QStringLiteral("PROPFIND"), QString::fromLocal8Bit(url), true);
    request->setResponseObserver([](const platform::HttpBodyChunk& chunk) { stream->onChunk(chunk); }, false);
    request->send();
    if (!reading.wait(std::chrono::seconds(60)))
        say("never read\n");
}

} // namespace

int main(int argc, char** argv)
{
    static Witness witness;
    // Owners that are never destroyed: exit() does not unwind the stack, and a
    // return from main leaves them to the end of the process too.
    static auto* const threads = new std::vector<std::unique_ptr<platform::StoppableThread>>;
    g_threadsProcess = ::getpid();
    for (int i = 0; i < 2; ++i) {
        threads->push_back(std::make_unique<platform::StoppableThread>(QStringLiteral("waiting")));
        threads->back()->start([](const platform::StopToken& stop) {
            static thread_local ThreadLocalState state;
            state.touch();
            ++g_threadsWaiting;
            while (!stop.waitForWake(std::chrono::hours(1))) {
            }
            say("stopped\n");
        });
    }
    // Both wait: no lock of theirs (the allocator's) is held across a fork.
    while (g_threadsWaiting.load() < 2)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (argc > 2 && std::strcmp(argv[2], "stubborn") == 0) {
        threads->push_back(std::make_unique<platform::StoppableThread>(QStringLiteral("stubborn")));
        threads->back()->start([](const platform::StopToken&) {
            for (;;)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
    }
    static Witness late;
    const char* mode = argc > 1 ? argv[1] : "main";
    if (std::strcmp(mode, "fork") == 0)
        forkAndEndTheChild(argc > 2 && std::strcmp(argv[2], "registering") == 0);
    if (std::strcmp(mode, "request") == 0 && argc > 2) {
        tellWhatThePlatformReports();
        if (argc > 3 && std::strcmp(argv[3], "unending") == 0)
            platform::HttpTransport::install(std::make_shared<UnendingTransport>());
        // Never destroyed, as the program's frames at their end.
        static auto* const request = new platform::HttpRequest;
        request->open(QStringLiteral("GET"), QString::fromLocal8Bit(argv[2]), true);
        request->send();
    }
    if (std::strcmp(mode, "listing") == 0 && argc > 2) {
        tellWhatThePlatformReports();
        holdAListingReading(argv[2], argc > 3 && std::strcmp(argv[3], "ignores") == 0);
    }
    // Held in stdio's buffer (the output is a pipe) until the process ends.
    std::fputs("ending\n", stdout);
    if (std::strcmp(mode, "worker") == 0)
        std::thread([] { std::exit(3); }).join();
    if (std::strcmp(mode, "return") == 0)
        return 3;
    std::exit(3);
}
