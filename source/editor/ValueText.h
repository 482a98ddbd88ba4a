#pragma once

// The text a knob shows in its value box and the rules for reading a typed
// value back. Hosts keep the parameter's own text; these forms are the
// editor's: "Off" at the far end of the sidechain filters, percent for the
// mix, two decimals for times, the balance as left/right or mid/side.

#include "processor/Parameters.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <optional>

namespace velmora::sorbane
{

/** How one knob's value reads as text, derived once from its parameter row. */
struct ValueTextRules
{
    bool percent = false;      // a 0..1 value shown and typed in percent
    bool balance = false;      // shown with a side prefix, depends on the balance mode
    bool hasOff = false;       // a filter that is off at one end of its range
    bool offAtOrBelow = false; // off at or below offValue (else at or above)
    double offValue = 0.0;
    bool milliseconds = false; // two decimals, one trailing zero dropped
    juce::String unitText;

    static ValueTextRules forRow (const parameters::Continuous& row);
};

/** Balance modes of the stereo balance knob, following "stereo_mode". */
enum BalanceMode
{
    leftRight = 0,
    midSide = 1,
    savedRouting = 2
};

/** The value box text for a value in the parameter's unit, without the
    slider's suffix. balanceMode is read only by the balance knob. */
juce::String formatValue (const ValueTextRules& rules, double value, int balanceMode);

/** What a typed text asks for, once the slider has removed leading blanks
    and its exact suffix; nothing when the text is rejected, and the knob
    then keeps its value. balanceMode is the knob's mode and stereoMode the
    "stereo_mode" index the parameter holds now: the balance refuses text
    while the two disagree. Only the balance is bounded by the row's range
    here; the slider limits every other knob itself. */
std::optional<double> parseValue (const ValueTextRules& rules, const parameters::Continuous& row,
    const juce::String& text, int balanceMode, int stereoMode);

/** The slider's suffix after the formatted text: a blank and the unit, but
    nothing for the filters (their text carries its own unit or reads "Off"),
    for unitless knobs and for the balance. */
juce::String textValueSuffix (const ValueTextRules& rules);

/** Gives a knob these texts: its text-from-value and value-from-text
    functions (replacing any the parameter attachment installed) and its
    suffix. A rejected text returns the knob's current value, so nothing
    changes. The two mode sources are read on every call. */
void installValueText (juce::Slider& slider, const parameters::Continuous& row, std::function<int()> balanceMode,
    std::function<int()> stereoMode);

} // namespace velmora::sorbane
