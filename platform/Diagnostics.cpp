/*
 * Passes one-line reports from any thread to a replaceable callback; without one, warnings and
 * errors go to qWarning() and info lines are dropped.
 */
#include "platform/Diagnostics.h"

#include <QDebug>

#include <mutex>

namespace platform {
namespace {

struct SinkStore {
    std::mutex mutex;
    Diagnostics::Sink sink;
};

// Never destroyed: threads and static destructors may still report at exit.
SinkStore& store()
{
    static auto* s = new SinkStore;
    return *s;
}

void report(Diagnostics::Level level, const QString& line)
{
    Diagnostics::Sink sink;
    {
        // Only the copy is made under the lock: a slow sink does not hold up other reporters, but
        // one just replaced may still receive this line.
        std::lock_guard lock(store().mutex);
        sink = store().sink;
    }
    if (sink)
        sink(level, line);
    else if (level != Diagnostics::Level::Info)
        qWarning().noquote() << line;
}

} // namespace

void Diagnostics::info(const QString& line)
{
    report(Level::Info, line);
}

void Diagnostics::warning(const QString& line)
{
    report(Level::Warning, line);
}

void Diagnostics::error(const QString& line)
{
    report(Level::Error, line);
}

void Diagnostics::setSink(Sink sink)
{
    std::lock_guard lock(store().mutex);
    store().sink = std::move(sink);
}

} // namespace platform
