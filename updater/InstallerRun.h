#pragma once

#include "updater/FenwoldUpdaterApp.h"

#include <QString>

#include <optional>

// Runs the installer `program` without arguments in a process group of its own,
// its standard error through a pipe, and waits until every writer of that pipe
// and every process of the group has ended; this process becomes the subreaper of
// what it starts, so a setup whose bootstrap died is still waited for. What they
// write on standard error is passed on to ours. nullopt when it could not start.
// Every wait watches `stop`: a stop is passed on to the group as the same signal,
// and what still runs of it 10 s later (through the clock seam) is killed; when
// something has not ended another 10 s after that (it left the group and kept the
// pipe), the wait is given up and every child this process still has (it is their
// subreaper) gets SIGTERM, and SIGKILL 10 s later, and is collected.
std::optional<CFenwoldUpdaterApp::InstallerEnd> RunInstallerAndWait(const QString& program, const StopWatch& stop);
