#include "shellext/ExtCoreFrames.h"

namespace shellext {

ExtCoreFrameFactory CoreWindowFrames()
{
    // The core library has no search or backup window yet: none can be opened.
    return {};
}

} // namespace shellext
