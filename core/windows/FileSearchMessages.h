#pragma once

#include "platform/WindowMessage.h"

// A search started / finished: posted by the search window to every frame of its
// host (the explorer frames disable their search box meanwhile).
inline constexpr uint WM_TVN_FILESEARCH_START = platform::WM_APP + 2030;
inline constexpr uint WM_TVN_FILESEARCH_FINISH = platform::WM_APP + 2031;
