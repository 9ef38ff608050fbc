#pragma once

#include <malloc.h>

namespace platform {

// A backup takes and frees the compressor's state (about 260 KB) for every file.
// With glibc's default margin that memory goes back to the system at each free and
// the next file faults it in again, which costs a backup of many small files most
// of its time; a margin of a few megabytes keeps it for reuse. Called once at the
// start of a program that backs up (the main thread's heap and the threads' alike).
inline void KeepFreedMemoryForReuse()
{
    ::mallopt(M_TRIM_THRESHOLD, 4 << 20);
}

} // namespace platform
