#pragma once

#include "platform/Export.h"

#include <QString>

#include <functional>

namespace platform {

// Where platform code reports what it cannot hand back to its caller (a lock
// folder that cannot be used, a key file whose mode had to be tightened). The core
// library routes these lines into its session log; without a sink they are written
// with qWarning(), except the lines that only say how something ended (info).
class VELMORA_CORE_EXPORT Diagnostics {
public:
    enum class Level { Info, Warning, Error };
    using Sink = std::function<void(Level, const QString&)>;

    static void info(const QString& line);
    static void warning(const QString& line);
    static void error(const QString& line);

    // Installs the sink (an empty one restores qWarning()). The sink may be called
    // from any thread and must not report through Diagnostics itself.
    static void setSink(Sink sink);
};

} // namespace platform
