#pragma once

// Marks the audio thread's entry points for the real-time sanitizer build:
// there every call inside them is checked for allocation, locks and other
// blocking system calls. The two changes allowed on the audio thread (the
// latency notification and the engine's preparation on a quality change) are
// exempted where they happen. In every other build both compile to nothing.

#if defined(SORBANE_REALTIME_SANITIZER) && defined(__clang__)
#include <sanitizer/rtsan_interface.h>
#define SORBANE_NONBLOCKING [[clang::nonblocking]]
#define SORBANE_BLOCKING_ALLOWED_HERE() __rtsan::ScopedDisabler sorbaneBlockingAllowedHere
#else
#define SORBANE_NONBLOCKING
#define SORBANE_BLOCKING_ALLOWED_HERE()                                                                               \
    do                                                                                                                 \
    {                                                                                                                  \
    } while (false)
#endif
