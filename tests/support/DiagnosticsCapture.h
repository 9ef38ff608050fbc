#pragma once

#include "platform/Diagnostics.h"

#include <QStringList>

#include <mutex>

namespace testsupport {

// Collects what platform code reports through platform::Diagnostics while it lives.
class DiagnosticsCapture {
public:
    using Level = platform::Diagnostics::Level;

    DiagnosticsCapture()
    {
        platform::Diagnostics::setSink([this](Level level, const QString& line) {
            std::lock_guard lock(m_mutex);
            (level == Level::Error ? m_errors : m_warnings).append(line);
        });
    }
    ~DiagnosticsCapture() { platform::Diagnostics::setSink({}); }
    DiagnosticsCapture(const DiagnosticsCapture&) = delete;
    DiagnosticsCapture& operator=(const DiagnosticsCapture&) = delete;

    QStringList warnings() const
    {
        std::lock_guard lock(m_mutex);
        return m_warnings;
    }
    QStringList errors() const
    {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_warnings;
    QStringList m_errors;
};

} // namespace testsupport
