#pragma once

#include "updater/FenwoldUpdaterApp.h"

#include <QString>

#include <functional>
#include <optional>

// What the waits for the installer watch for a request to stop.
struct StopWatch {
    // Readable once a stop was asked for (it stays readable); -1: none is watched.
    int wakeDescriptor = -1;
    // The signal that asked to stop; 0 while none did (set before the descriptor
    // becomes readable).
    std::function<int()> signal;

    // This process's own: the stop signals it catches (install::CatchStopSignals).
    static StopWatch OfThisProcess();
};

// Runs the installer `program` without arguments in a process group of its own,
// its standard error through a pipe, and waits until every writer of that pipe
// and every process of the group has ended; this process becomes the subreaper of
// what it starts, so a setup whose bootstrap died is still waited for. What they
// write on standard error is passed on to ours. nullopt when it could not start.
// Every wait watches `stop`: a stop is passed on to the group as the same signal,
// and what still runs of it 10 s later (through the clock seam) is killed; what
// has not ended another 10 s after that (it left the group and kept the pipe) is
// no longer waited for.
std::optional<CFenwoldUpdaterApp::InstallerEnd> RunInstallerAndWait(const QString& program, const StopWatch& stop);
