// A program with the fault its argument names, each one the sanitizers report:
//   FaultPeer overflow | use-after-free | leak
#include <climits>
#include <cstring>

namespace {
int* volatile g_held = nullptr;
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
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
