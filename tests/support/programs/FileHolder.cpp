// A local program for the opened-file monitor tests: it opens a file, changes it
// and lets go of it, one step per marker file the test creates in <control folder>.
//   FileHolder <file> <control folder>          opens the file ("opened"), appends
//       a line on "modify" ("modified"), closes it and exits on "close"
//   FileHolder <file> <control folder> handoff  as above up to "modified", then
//       passes the open file on to a child process and exits; the child
//       ("handed") closes it and exits on "release"
// Each step is answered by creating the named marker. Every wait is bounded.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string g_control;

bool exists(const char* name)
{
    struct stat info {};
    return ::stat((g_control + "/" + name).c_str(), &info) == 0;
}

bool waitFor(const char* name)
{
    for (int i = 0; i < 60000; ++i) { // a minute at most
        if (exists(name))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

void mark(const char* name, const std::string& text = {})
{
    // Written under another name and renamed, so the test never sees half a marker.
    const std::string path = g_control + "/" + name;
    const std::string part = path + ".part";
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        if (!text.empty() && ::write(fd, text.data(), text.size()) < 0)
            std::perror("write");
        ::close(fd);
        ::rename(part.c_str(), path.c_str());
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: FileHolder <file> <control folder> [handoff]\n", stderr);
        return 2;
    }
    g_control = argv[2];
    const bool handoff = argc >= 4 && std::strcmp(argv[3], "handoff") == 0;

    // Not O_CLOEXEC: the handed-off child keeps this descriptor.
    const int fd = ::open(argv[1], O_RDWR);
    if (fd < 0)
        return 3;
    mark("opened");
    if (!waitFor("modify"))
        return 4;
    const char line[] = "changed by FileHolder\n";
    if (::lseek(fd, 0, SEEK_END) < 0 || ::write(fd, line, sizeof line - 1) != sizeof line - 1)
        return 5;
    mark("modified");

    if (handoff) {
        const pid_t child = ::fork();
        if (child < 0)
            return 6;
        if (child == 0) {
            mark("handed", std::to_string(::getpid()));
            waitFor("release");
            ::close(fd);
            ::_exit(0);
        }
        ::close(fd);
        return 0;
    }

    if (!waitFor("close"))
        return 7;
    ::close(fd);
    return 0;
}
