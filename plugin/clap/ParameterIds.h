#pragma once

// CLAP parameter ids are derived from the parameter identifiers rather than
// from their order, so automation saved by a host keeps pointing at the same
// parameter when parameters are added or reordered.

#include <cstdint>
#include <string_view>

namespace velmora::sorbane::clap
{

/** 32-bit FNV-1a hash of an identifier. */
constexpr uint32_t parameterIdFor (std::string_view identifier) noexcept
{
    uint32_t hash = 2166136261u;

    for (const auto c : identifier)
    {
        hash ^= static_cast<uint8_t> (c);
        hash *= 16777619u;
    }

    return hash;
}

} // namespace velmora::sorbane::clap
