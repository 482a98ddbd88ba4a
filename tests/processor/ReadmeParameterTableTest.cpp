// The README's parameter table is written by hand; this keeps it true to the
// parameter tables the plug-in is built from.

#include "processor/Parameters.h"

#include <gtest/gtest.h>

#ifndef SORBANE_README_PATH
 #error "SORBANE_README_PATH must name the README"
#endif

namespace
{
juce::String number (float value)
{
    // Whole values are written without decimals and others with one, so 12 gives 12 and 0.5 gives
    // 0.5. A value with finer steps would be rounded to one place, and the README has to show it
    // that way.
    return juce::String (value, value == std::floor (value) ? 0 : 1);
}
} // namespace

TEST (ReadmeParameterTable, ListsEveryParameterWithItsRangeAndDefault)
{
    const auto readme = juce::File (SORBANE_README_PATH).loadFileAsString();
    // A file that cannot be read loads as an empty string; stopping here gives one clear failure
    // instead of one per row.
    ASSERT_TRUE (readme.isNotEmpty());

    using namespace velmora::sorbane::parameters;
    // The row is searched for as plain text, so spacing and column order must match exactly. It
    // ends at the unit, without a closing bar.
    auto continuousRow = [] (const Continuous& row) {
        return "| " + juce::String (row.id) + " | " + row.name + " | " + number (row.minimum) + " .. "
             + number (row.maximum) + " | " + number (row.defaultValue) + " | " + row.unit;
    };
    auto steppedRow = [] (const Stepped& row) {
        return "| " + juce::String (row.id) + " | " + row.name + " | " + row.choices.joinIntoString (", ") + " | "
             + row.choices[row.defaultIndex] + " |";
    };

    for (const auto& row : continuousTable)
        EXPECT_TRUE (readme.contains (continuousRow (row))) << continuousRow (row);
    // stereoBalance is not an entry of continuousTable, so it needs a check of its own.
    EXPECT_TRUE (readme.contains (continuousRow (stereoBalance))) << continuousRow (stereoBalance);
    for (const auto& row : steppedTable)
        EXPECT_TRUE (readme.contains (steppedRow (row))) << steppedRow (row);
    for (const auto& row : modeSelectors)
        EXPECT_TRUE (readme.contains (steppedRow (row))) << steppedRow (row);
}
