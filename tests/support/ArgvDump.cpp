// Test program: writes each of its arguments (after the program name) to the file
// named by VELMORA_ARGV_DUMP, one per line, so tests can see how a command was split.
// The file appears whole (written beside, then renamed), so a test that waits for it
// never reads half of it.
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv)
{
    const char* target = std::getenv("VELMORA_ARGV_DUMP");
    const std::string part = target ? std::string(target) + ".part" : std::string();
    FILE* out = target ? std::fopen(part.c_str(), "w") : stdout;
    if (!out)
        return 1;
    for (int i = 1; i < argc; ++i)
        std::fprintf(out, "%s\n", argv[i]);
    if (out != stdout) {
        std::fclose(out);
        if (std::rename(part.c_str(), target) != 0)
            return 1;
    }
    return 0;
}
