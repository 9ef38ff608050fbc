// Test program: writes each of its arguments (after the program name) to the file
// named by VELMORA_ARGV_DUMP, one per line, so tests can see how a command was split.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    const char* target = std::getenv("VELMORA_ARGV_DUMP");
    FILE* out = target ? std::fopen(target, "w") : stdout;
    if (!out)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    if (out != stdout)
        std::fclose(out);
    return 0;
}
