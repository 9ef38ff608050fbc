#pragma once

#include "platform/Export.h"

#include <functional>

class QObject;

namespace platform {

// Runs `handler` with the signal's number on `context`'s thread (through its event
// loop) when the process gets SIGTERM, SIGINT or SIGHUP, so a program ends through
// its normal exit path. Later calls replace the handler.
VELMORA_CORE_EXPORT void OnTerminationSignals(QObject* context, std::function<void(int signal)> handler);

} // namespace platform
