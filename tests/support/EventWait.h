#pragma once

#include <chrono>

namespace testsupport {

// The bound of a wait for something that is to happen (a reply, another thread or
// process): far above what the slowest busy machine takes, as a wait ends as soon
// as the thing happens and so costs nothing when all is well.
inline constexpr std::chrono::seconds kEventWait{60};

} // namespace testsupport
