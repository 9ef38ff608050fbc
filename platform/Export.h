#pragma once

// Marks the classes and functions the core library exports; everything else in
// the shared library stays hidden (-fvisibility=hidden).
#define VELMORA_CORE_EXPORT __attribute__((visibility("default")))
