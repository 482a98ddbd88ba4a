/*
 * Checks the list of note lengths built for a tempo and a longest time, and the two index
 * functions that work on such a list. makeNoteLengths gives labelled times in rising order,
 * nearestNoteIndex turns a time into a position in that list, and noteIndexAfterDrag moves a
 * position by a vertical pixel distance within the list's size. The tests look entries up by label
 * through labelsOf, so the expected positions follow from the list itself.
 */
#include "editor/NoteLengths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora::sorbane;

namespace
{
juce::StringArray labelsOf (const std::vector<NoteLength>& notes)
{
    juce::StringArray labels;
    for (const auto& note : notes)
        labels.add (note.label);
    return labels;
}
} // namespace

TEST (NoteLengths, ListsAtTheHostTempo)
{
    const juce::String attack120 = "1/512 1/256T 1/512D 1/256 1/128T 1/256D 1/128 1/64T 1/128D 1/64 1/32T 1/64D "
                                   "1/32 1/16T 1/32D 1/16 1/8T 1/16D";
    struct Case
    {
        double bpm, maximumMs;
        juce::String labels;
        double first, last;
    };

    // A whole note lasts 240000 / BPM ms; a triplet is two thirds of its plain note and a dotted
    // one three halves. At 120 BPM the whole note is 2000 ms, so 1/512 is 3.90625 and 1/16D is 125
    // * 1.5 = 187.5, while 1/8 at 250 is over the 200 ms limit. A length equal to the limit stays
    // in, as 1/4 = 200 ms at 300 BPM shows.
    const Case cases[] = {
        { 120, 200, attack120, 3.90625, 187.5 },
        { 120, 2000, attack120 + " 1/8 1/4T 1/8D 1/4 1/2T 1/4D 1/2 1/1T 1/2D 1/1", 3.90625, 2000 },
        { 60, 2000,
            "1/512 1/256T 1/512D 1/256 1/128T 1/256D 1/128 1/64T 1/128D 1/64 1/32T 1/64D 1/32 1/16T 1/32D "
            "1/16 1/8T 1/16D 1/8 1/4T 1/8D 1/4 1/2T 1/4D 1/2",
            7.8125, 2000 },
        { 300, 200,
            "1/512 1/256T 1/512D 1/256 1/128T 1/256D 1/128 1/64T 1/128D 1/64 1/32T 1/64D 1/32 1/16T 1/32D "
            "1/16 1/8T 1/16D 1/8 1/4T 1/8D 1/4",
            1.5625, 200 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bpm) + " BPM up to " + juce::String (c.maximumMs) + " ms");
        const auto notes = makeNoteLengths (c.bpm, c.maximumMs);
        const auto expected = juce::StringArray::fromTokens (c.labels, " ", "");

        EXPECT_EQ (labelsOf (notes), expected);
        // front() and back() are undefined on an empty vector, so the test has to stop here.
        ASSERT_FALSE (notes.empty());
        EXPECT_DOUBLE_EQ (notes.front().milliseconds, c.first);
        EXPECT_DOUBLE_EQ (notes.back().milliseconds, c.last);

        for (size_t i = 1; i < notes.size(); ++i)
            EXPECT_LT (notes[i - 1].milliseconds, notes[i].milliseconds) << notes[i].label;
    }

    // Spot values a user reads off the caption at 120 BPM.
    const auto release = makeNoteLengths (120, 2000);
    // The label must be in the list: indexOf gives -1 for a missing one, which the cast would turn
    // into a huge index.
    const auto lengthOf = [&] (const char* label)
    { return release[static_cast<size_t> (labelsOf (release).indexOf (label))].milliseconds; };
    EXPECT_NEAR (lengthOf ("1/256T"), 5.208333, 1e-6);
    EXPECT_NEAR (lengthOf ("1/128T"), 10.416667, 1e-6);
    EXPECT_NEAR (lengthOf ("1/8T"), 166.666667, 1e-6);
    EXPECT_NEAR (lengthOf ("1/1T"), 1333.333333, 1e-6);
}

TEST (NoteLengths, NoListWithoutAUsableTempoOrRoom)
{
    constexpr auto inf = std::numeric_limits<double>::infinity();
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();

    const struct
    {
        double bpm, maximumMs;
    } cases[] = {
        { 0, 2000 },                                                    // no host tempo yet
        { -120, 2000 }, { nan, 2000 }, { inf, 2000 }, { 1e-320, 2000 }, // a whole note too long to compute
        { 1e-300, 2000 },                                               // even 1/512 is longer than 2 s
        { 1e300, 2000 },          // every note shorter than 0.1 ms; the doubling must still end
        { 120, nan }, { 120, 3 }, // shorter than 1/512
    };

    for (const auto& c : cases)
        EXPECT_TRUE (makeNoteLengths (c.bpm, c.maximumMs).empty()) << c.bpm << " BPM up to " << c.maximumMs << " ms";

    // A longest length above 2 s is held to 2 s.
    EXPECT_EQ (makeNoteLengths (60, 1e9).back().label, "1/2");
}

TEST (NoteLengths, DragStartsAtTheNearestNoteAndStepsEveryEightPixels)
{
    const auto attack = makeNoteLengths (120, 200);
    const auto indexOf = [&] (const char* label) { return labelsOf (attack).indexOf (label); };

    // 5 ms lies between 3.906 (1/512) and 5.208 (1/256T). Times outside the list take its first or
    // last entry.
    EXPECT_EQ (nearestNoteIndex (attack, 5.0), indexOf ("1/256T"));
    EXPECT_EQ (nearestNoteIndex (attack, 0.1), indexOf ("1/512"));
    EXPECT_EQ (nearestNoteIndex (attack, 200.0), indexOf ("1/16D"));
    // Halfway in log distance between 1/64 and 1/32T: the shorter wins.
    EXPECT_EQ (nearestNoteIndex (attack, std::sqrt (31.25 * 41.666666666666664)), indexOf ("1/64"));

    const auto start = indexOf ("1/64");
    const struct
    {
        int dy, index;
    } drags[] = {
        { 3, start }, // inside the first step
        { -3, start },
        { 4, start }, // -0.5 steps rounds to the even 0
        { -4, start },
        { 12, start - 2 }, // 1.5 steps rounds to the even 2
        { -12, start + 2 },
        { -24, indexOf ("1/32") },
        { 1, start },
        { -1000, indexOf ("1/16D") },
        { 1000, 0 },
    };

    // Dragging up is a negative dy and lengthens the note. From 1/64 at index 9, -24 pixels are
    // three steps up to index 12, and the result is held between 0 and size - 1.
    for (const auto& drag : drags)
        EXPECT_EQ (noteIndexAfterDrag (start, drag.dy, static_cast<int> (attack.size())), drag.index) << drag.dy;

    // From 5 ms, three steps up reach 1/128T.
    EXPECT_EQ (noteIndexAfterDrag (indexOf ("1/256T"), -24, static_cast<int> (attack.size())), indexOf ("1/128T"));
}
