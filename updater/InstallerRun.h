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
// pipe), the wait is given up. After a stop, whatever ended the wait, what the
// installer left is ended: the group and what this process took over as subreaper
// since the installer started (a child that daemonized holds no pipe), never a
// child it had before; SIGTERM, SIGKILL 10 s later, and what SIGKILL has not
// ended 10 s after that (a process in uninterruptible sleep) is given up and told
// through `tell`. Signals go through `signal` (empty: kill(2)); `started` (when
// given) is told the installer's process group once it runs. `record` (when not
// empty) is told the installer in its environment (install::kRecordVariable).
// `folder` (when not -1) is handed down to it held (install::kProgramFolderVariable):
// the folder it runs from.
std::optional<CFenwoldUpdaterApp::InstallerEnd> RunInstallerAndWait(const QString& program, const StopWatch& stop,
                                                                    const CFenwoldUpdaterApp::Tell& tell,
                                                                    const ProcessTerminator::SignalFunction& signal = {},
                                                                    const CFenwoldUpdaterApp::Started& started = {},
                                                                    const std::string& record = {},
                                                                    int folder = -1);
