#pragma once

#include "platform/Export.h"

#include <functional>

class QObject;

namespace platform {

// Runs `handler` with the signal's number on `context`'s thread (through its event
// loop) when the process gets SIGTERM, SIGINT or SIGHUP, so a program ends through
// its normal exit path. Later calls replace the handler.
VELMORA_CORE_EXPORT void OnTerminationSignals(QObject* context, std::function<void(int signal)> handler);

// True from the moment one of those signals arrived (set by the signal itself, so
// it holds before the handler runs, on every thread). What could hold the
// program's end looks at it: an HTTP exchange waiting for its server ends as
// aborted (HttpCancel), the window system's events go unhandled.
VELMORA_CORE_EXPORT bool TerminationRequested();

} // namespace platform
