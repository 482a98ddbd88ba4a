#pragma once

// The latency a host must hear, at 44.1 and 48 kHz, for settings made before
// activation: the same for both plug-in formats. A setting names a choice by
// its position: a switch's "On" is 1, "lookahead" counts Off, 2 ms, 5 ms and
// 10 ms from 0. Each format's test turns positions into its own values.

#include <vector>

namespace velmora::sorbane::latencies
{

struct Choice
{
    const char* identifier;
    int position;
};

struct Row
{
    const char* name;
    std::vector<Choice> settings;
    int at44100, at48000;
};

constexpr int on = 1;
constexpr int lookahead5ms = 2, lookahead10ms = 3;
constexpr int lookaheadChoices = 4;

inline const std::vector<Row> beforeActivation = {
    { "lookahead 10 ms", { { "lookahead", lookahead10ms } }, 848 + 441, 912 + 480 },
    { "lookahead 5 ms, half a sample rounds up", { { "lookahead", lookahead5ms } }, 848 + 221, 912 + 240 },
    { "margin", { { "margin_on", on } }, 1289, 1392 },
    { "HD", { { "mode", on } }, 1370, 1478 },
    { "HD with margin", { { "mode", on }, { "margin_on", on } }, 1811, 1958 },
    { "bass lookahead", { { "low_lookahead", on } }, 848 + 2624, 912 + 2880 },
    { "margin and bass lookahead", { { "margin_on", on }, { "low_lookahead", on } }, 1289 + 2624, 1392 + 2880 },
    { "mask drops margin and bass lookahead", { { "mask", on }, { "margin_on", on }, { "low_lookahead", on } }, 848,
        912 },
    { "mask keeps the HD share", { { "mask", on }, { "mode", on }, { "margin_on", on }, { "low_lookahead", on } },
        1370, 1478 },
    { "mask keeps the lookahead", { { "mask", on }, { "lookahead", lookahead10ms } }, 848 + 441, 912 + 480 },
    { "everything but mask",
        { { "lookahead", lookahead10ms }, { "mode", on }, { "margin_on", on }, { "low_lookahead", on } },
        441 + 1811 + 2624, 480 + 1958 + 2880 },
    { "defaults", {}, 848, 912 },
};

} // namespace velmora::sorbane::latencies
