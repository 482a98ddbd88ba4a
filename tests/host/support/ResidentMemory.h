#pragma once

// The test process's resident memory, for coarse leak checks over many cycles.

#if defined(_WIN32)
 #include "WindowsApi.h"
 #include <psapi.h>
#else
 #include <fstream>
 #include <string>
#endif

namespace sorbane_test
{

inline long residentKilobytes()
{
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof (counters);
    if (K32GetProcessMemoryInfo (GetCurrentProcess(), &counters, sizeof (counters)))
        return static_cast<long> (counters.WorkingSetSize / 1024);
#else
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
#endif
    return 0;
}

} // namespace sorbane_test
