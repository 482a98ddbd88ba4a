#pragma once

// Tempo-based note lengths for the attack and release knobs: an Alt drag
// steps through straight, triplet and dotted notes from 1/512 upwards at the
// host tempo read when the drag starts, and stores plain milliseconds.

#include <juce_core/juce_core.h>

#include <vector>

namespace velmora::sorbane
{

struct NoteLength
{
    double milliseconds;
    juce::String label; // "1/16", "1/16T" (triplet), "1/16D" (dotted), "2/1"
};

/** Every note from 1/512 up that is at least 0.1 ms and at most the longest
    length (and 2 s) at this tempo, shortest first. Empty without a usable
    tempo or when no note fits. */
std::vector<NoteLength> makeNoteLengths (double bpm, double maximumMs);

/** The note nearest to a value in log distance; the shorter one on a tie.
    The list must not be empty, and the value must be above 0. */
int nearestNoteIndex (const std::vector<NoteLength>& notes, double milliseconds);

/** The note a drag of dy pixels (downwards positive) from the start note
    reaches: one note per 8 pixels, upwards towards longer notes, limited to
    the list. */
int noteIndexAfterDrag (int startIndex, int dy, int noteCount);

} // namespace velmora::sorbane
