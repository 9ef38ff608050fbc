// A program with the fault its argument names, each one the sanitizers report:
//   FaultPeer overflow | use-after-free | leak [nobody]
// With "nobody", started by root, it first becomes uid and gid 65534, as the peers
// that give up root do (exits 3 when it cannot).
#include <climits>
#include <cstring>

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {
int* volatile g_held = nullptr;
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    if (argc > 2 && std::strcmp(argv[2], "nobody") == 0) {
        constexpr uid_t Nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(Nobody) != 0 || ::setuid(Nobody) != 0)
            return 3;
        // A changed user leaves the process undumpable, which the leak check cannot inspect.
        ::prctl(PR_SET_DUMPABLE, 1);
    }
    if (std::strcmp(argv[1], "overflow") == 0) {
        volatile int largest = INT_MAX;
        return largest + argc;
    }
    if (std::strcmp(argv[1], "use-after-free") == 0) {
        g_held = new int(argc);
        delete g_held;
        return *g_held;
    }
    if (std::strcmp(argv[1], "leak") == 0) {
        g_held = new int[argc];
        g_held = nullptr;
        return 0;
    }
    return 2;
}
