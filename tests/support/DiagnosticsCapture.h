#pragma once

#include "platform/Diagnostics.h"

#include <QStringList>

#include <memory>
#include <mutex>

namespace testsupport {

// Collects what platform code reports through platform::Diagnostics while it lives.
// A thread that reports after the capture ended (one left running) still finds the
// storage alive.
class DiagnosticsCapture {
public:
    using Level = platform::Diagnostics::Level;

    DiagnosticsCapture()
    {
        platform::Diagnostics::setSink([lines = m_lines](Level level, const QString& line) {
            std::lock_guard lock(lines->mutex);
            (level == Level::Error ? lines->errors : level == Level::Warning ? lines->warnings : lines->infos).append(line);
        });
    }
    ~DiagnosticsCapture() { platform::Diagnostics::setSink({}); }
    DiagnosticsCapture(const DiagnosticsCapture&) = delete;
    DiagnosticsCapture& operator=(const DiagnosticsCapture&) = delete;

    QStringList warnings() const
    {
        std::lock_guard lock(m_lines->mutex);
        return m_lines->warnings;
    }
    QStringList errors() const
    {
        std::lock_guard lock(m_lines->mutex);
        return m_lines->errors;
    }
    QStringList infos() const
    {
        std::lock_guard lock(m_lines->mutex);
        return m_lines->infos;
    }

private:
    struct Lines {
        std::mutex mutex;
        QStringList warnings;
        QStringList errors;
        QStringList infos;
    };
    std::shared_ptr<Lines> m_lines = std::make_shared<Lines>();
};

} // namespace testsupport
