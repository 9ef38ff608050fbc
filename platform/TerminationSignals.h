#pragma once

#include "platform/Export.h"

#include <functional>

class QObject;

namespace platform {

// Runs `handler` on `context`'s thread (through its event loop) when the process
// gets SIGTERM or SIGINT, so a program ends through its normal exit path. Once per
// process; later calls replace the handler.
VELMORA_CORE_EXPORT void OnTerminationSignals(QObject* context, std::function<void()> handler);

} // namespace platform
