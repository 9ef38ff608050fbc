// Sanitizer options built into every test program and the programs tests start,
// so they hold however the program is run (ctest, by hand, under a debugger).
// The sanitizer runtime looks these up in the program's dynamic symbols: they keep
// default visibility whatever the build's preset hides.
#define VELMORA_SANITIZER_OPTION extern "C" __attribute__((visibility("default"), used))

// Reports inside third-party libraries are suppressed (asan.supp).
VELMORA_SANITIZER_OPTION const char* __asan_default_options()
{
    return "detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
           ":suppressions=" VELMORA_ASAN_SUPPRESSIONS;
}

VELMORA_SANITIZER_OPTION const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1";
}

// Leaks inside third-party libraries only (see lsan.supp).
VELMORA_SANITIZER_OPTION const char* __lsan_default_options()
{
    return "suppressions=" VELMORA_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
