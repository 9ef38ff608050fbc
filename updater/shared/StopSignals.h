#pragma once

// SIGTERM, SIGINT and SIGHUP (a logout, a shutdown, a user's kill) asking a
// long-running installation step to stop: once caught, such a signal no longer
// ends the process; it is kept, long steps look at it and end early, and a wait
// can watch a descriptor that becomes readable. Plain POSIX; no Qt.

namespace install {

// Catches the three signals from now on for the whole process (interrupted
// system calls are resumed). False when a handler could not be set.
bool CatchStopSignals();

// The signal that asked this process to stop; 0 while none did (always 0 in a
// process that does not catch them).
int StopSignal();

// Readable once a stop signal arrived; -1 before CatchStopSignals.
int StopWakeDescriptor();

} // namespace install
