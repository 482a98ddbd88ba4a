#pragma once

// The test process's resident memory, for coarse leak checks over many cycles.

#include <fstream>
#include <string>

namespace sorbane_test
{

inline long residentKilobytes()
{
    std::ifstream status ("/proc/self/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("VmRSS:", 0) == 0)
            return std::stol (line.substr (6));
    return 0;
}

} // namespace sorbane_test
