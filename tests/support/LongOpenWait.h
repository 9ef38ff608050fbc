#pragma once

// The desktop's opener ("xdg-open") watched far longer than any stand-in of it
// runs: how soon a window answers then depends on its own thread alone.

#include "core/foundation/shared/SystemUtils.h"
#include "platform/Clock.h"

#include <chrono>

namespace testsupport {

class ScopedLongOpenWait {
public:
    ScopedLongOpenWait() { platform::Clock::install(&clock()); }
    ~ScopedLongOpenWait() { platform::Clock::install(nullptr); }
    ScopedLongOpenWait(const ScopedLongOpenWait&) = delete;
    ScopedLongOpenWait& operator=(const ScopedLongOpenWait&) = delete;

private:
    class LongWait : public platform::Clock {
    public:
        std::chrono::milliseconds timeout(std::chrono::milliseconds nominal) const override
        {
            return nominal == Utils::OPEN_WAIT ? std::chrono::minutes(10) : nominal;
        }
    };
    // Lives as long as the program: an opening thread may still be reading it.
    static platform::Clock& clock()
    {
        static LongWait wait;
        return wait;
    }
};

} // namespace testsupport
