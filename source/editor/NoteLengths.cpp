/*
 * Turns a tempo into a sorted list of note durations and maps milliseconds and mouse movement onto
 * positions in that list. A drag takes its start index from the nearest-note search, and the later
 * step function adds an offset to that same start index, so both must work on one unchanged list.
 * Nothing here keeps state between calls.
 */
#include "editor/NoteLengths.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora::sorbane
{

std::vector<NoteLength> makeNoteLengths (double bpm, double maximumMs)
{
    // The negated form also rejects NaN. The last test catches a tempo so small that the division
    // overflows to infinity.
    if (! (std::isfinite (bpm) && bpm > 0.0 && std::isfinite (maximumMs) && std::isfinite (240000.0 / bpm)))
        return {};

    const auto whole = 240000.0 / bpm; // four beats
    auto length = whole * 0.001953125; // 1/512

    // The straight 1/512 is itself the lower limit, so its triplet never enters the list. At 120
    // bpm a whole note is 2000 ms and the list starts at 3.90625 ms.
    const auto lo = std::max (length, 0.1);
    const auto hi = std::min (maximumMs, 2000.0);
    if (lo > hi)
        return {};

    struct Variant
    {
        double factor;
        const char* suffix;
    };
    static constexpr Variant variants[]{ { 0.6666666666666666, "T" }, { 1.0, "" }, { 1.5, "D" } };

    std::vector<NoteLength> notes;
    std::int64_t numerator = 1, denominator = 512;

    // The triplet is the shortest variant, so once it exceeds the upper limit no longer note can
    // fit.
    while (std::isfinite (length) && length * 0.6666666666666666 <= hi)
    {
        const auto label = juce::String (numerator) + "/" + juce::String (denominator);

        for (const auto& variant : variants)
        {
            const auto w = variant.factor * length;
            if (lo <= w && w <= hi)
                notes.push_back ({ w, label + variant.suffix });
        }

        if (denominator > 1)
            denominator /= 2;
        else if (numerator > std::numeric_limits<std::int64_t>::max() / 2)
            break; // only absurd tempos get here; the numerator must not overflow
        else
            numerator *= 2;

        length *= 2.0;
    }

    // Variants of neighbouring lengths interleave: at 120 bpm 1/512D (5.86 ms) is pushed before
    // 1/256T (5.21 ms).
    std::sort (notes.begin(), notes.end(),
        [] (const NoteLength& a, const NoteLength& b) { return a.milliseconds < b.milliseconds; });
    return notes;
}

int nearestNoteIndex (const std::vector<NoteLength>& notes, double milliseconds)
{
    auto best = 0;
    for (int i = 1; i < static_cast<int> (notes.size()); ++i)
    {
        const auto distance = [&] (int index)
        { return std::abs (std::log (notes[static_cast<size_t> (index)].milliseconds / milliseconds)); };

        // Ratios decide, not differences: between 100 and 200 ms, 145 ms goes to 200, although 100
        // is closer in milliseconds.
        if (distance (best) > distance (i))
            best = i;
    }
    return best;
}

int noteIndexAfterDrag (int startIndex, int dy, int noteCount)
{
    // The offset is for the whole drag, not the last movement: dy = -12 gives 1.5, which rounds to
    // 2 notes longer, while dy = -4 gives 0.5 and stays put.
    const auto steps = juce::roundToInt (-static_cast<double> (dy) * 0.125); // a half goes to the even neighbour
    return juce::jlimit (0, noteCount - 1, startIndex + steps);
}

} // namespace velmora::sorbane
