/*
 * Describes the plug-in's parameters as table rows and turns them into the layout from which the
 * value tree state is built. createParameterLayout() walks the tables in a fixed sequence and
 * hands each row to one of two helpers, one for continuous ranges and one for choices. The
 * sequence fixes each parameter's index, and the ID strings are what ParameterReferences looks up,
 * so both matter beyond this code.
 */
#include "processor/Parameters.h"

namespace velmora::sorbane::parameters
{

// Note: "range" is the maximum cut, shown to hosts as "Depth"; "depth" is the
// 0..1 factor "Depth Scale".
const std::array<Continuous, 22> continuousTable { {
    { "threshold", "Threshold", -60.0f, 0.0f, -18.0f, "dB", false },
    { "range", "Depth", 0.0f, 48.0f, 6.0f, "dB", false },
    { "attack", "Attack", 0.1f, 200.0f, 5.0f, "ms", false },
    { "release", "Release", 0.1f, 2000.0f, 80.0f, "ms", false },
    { "window_lo", "Window Lo", 20.0f, 20000.0f, 80.0f, "Hz", false },
    { "window_hi", "Window Hi", 20.0f, 20000.0f, 8000.0f, "Hz", false },
    { "depth", "Depth Scale", 0.0f, 1.0f, 1.0f, "", false },
    { "mix", "Mix", 0.0f, 1.0f, 1.0f, "", false },
    { "sc_gain", "SC Gain", -12.0f, 12.0f, 0.0f, "dB", false },
    { "sc_hpf", "SC High-pass", 20.0f, 2000.0f, 20.0f, "Hz", false },
    { "sc_lpf", "SC Low-pass", 500.0f, 20000.0f, 20000.0f, "Hz", false },
    { "knee", "Knee", 0.0f, 12.0f, 0.0f, "dB", false },
    { "trans_ms", "Transient Hold Time", 1.0f, 50.0f, 10.0f, "ms", false },
    { "balance", "Balance L / R", -1.0f, 1.0f, 0.0f, "", false },
    { "output", "Gain", -18.0f, 18.0f, 0.0f, "dB", false },
    { "detector_release", "Detector Release", 0.5f, 10.0f, 10.0f, "ms", false },
    { "margin", "Margin Amount", -12.0f, 24.0f, 6.0f, "dB", true },
    { "time_tilt", "Time Tilt", -100.0f, 100.0f, 0.0f, "%", true },
    { "auto_offset", "Auto Offset", 0.0f, 24.0f, 6.0f, "dB", true },
    { "auto_return", "Auto Return", 0.1f, 10.0f, 2.0f, "s", true },
    { "lo_slope", "Lo Slope", 0.0f, 100.0f, 100.0f, "%", true },
    { "hi_slope", "Hi Slope", 0.0f, 100.0f, 100.0f, "%", true },
} };

// Kept out of continuousTable because it is added after both passes over the tables. Its appended
// flag is therefore not consulted; in the table, false would place it among the first parameters.
const Continuous stereoBalance { "stereo_balance", "Balance", -100.0f, 100.0f, 0.0f, "%", false };

// The position of a choice is the value that readers see, so reordering choices changes the
// meaning of stored settings. The number before the flag is the default index: stereo_link and
// key_model start at 1, On.
const std::array<Stepped, 16> steppedTable { {
    { "detect", "Detect", { "Mono", "Stereo", "Mid-Side" }, 0, false },
    { "mode", "Quality", { "Normal", "HD" }, 0, false },
    { "stereo_link", "Stereo Link", { "Off", "On" }, 1, false },
    { "sc_listen", "SC Listen", { "Off", "On" }, 0, false },
    { "diff", "Diff", { "Off", "On" }, 0, false },
    { "lookahead", "Lookahead", { "Off", "2 ms", "5 ms", "10 ms" }, 0, false },
    { "trans_hold", "Transient Hold", { "Off", "On" }, 0, false },
    { "auto_thresh", "Auto Thresh", { "Off", "On" }, 0, false },
    { "curve", "Curve", { "Flat", "Nat", "Steep" }, 0, false },
    { "bio", "Bio", { "Off", "On" }, 0, false },
    { "route", "Route", { "Both", "Mid", "Side" }, 0, false },
    { "bypass", "Bypass", { "Off", "On" }, 0, false },
    { "mask", "Mask", { "Off", "On" }, 0, false },
    { "margin_on", "Margin", { "Off", "On" }, 0, false },
    { "low_lookahead", "Bass Lookahead", { "Off", "On" }, 0, true },
    { "key_model", "Key Model", { "Off", "On" }, 1, true },
} };

// "stereo_mode" and "timing_curve" override the older "stereo_link"/"route"/
// "balance" and "curve"/"bio" unless set to their last, "Saved ..." choice.
const std::array<Stepped, 2> modeSelectors { {
    { "stereo_mode", "Processing", { "Stereo", "Mid-Side", "Saved routing" }, 0, false },
    { "timing_curve", "Timing Curve", { "Flat", "Natural", "Steep", "Bio", "Saved timing" }, 0, false },
} };

void addContinuousParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const Continuous& row)
{
    // The interval 0 means no snapping and the skew 1 a linear range: for window_lo, the
    // normalised value 0.5 is 10010 Hz. Changing either would make existing automation land on
    // other values. The 1 beside the ID is JUCE's version hint.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID { row.id, 1 },
        row.name,
        juce::NormalisableRange<float> { row.minimum, row.maximum, 0.0f, 1.0f },
        row.defaultValue,
        juce::AudioParameterFloatAttributes {}.withLabel (row.unit)));
}

void addSteppedParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const Stepped& row)
{
    // JUCE spreads the choices evenly over 0..1, so even adding one at the end moves the others:
    // with four lookahead choices "2 ms" sits at 1/3, with five it would sit at 1/4.
    layout.add (std::make_unique<juce::AudioParameterChoice> (
        juce::ParameterID { row.id, 1 }, row.name, row.choices, row.defaultIndex));
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    // The first pass adds the 30 rows not marked appended, at indices 0 to 29; the second adds the
    // marked ones, 30 to 37. A row marked true thus leaves the first 30 in place wherever it
    // stands in its table, though it can still shift later ones.
    for (const bool appended : { false, true })
    {
        for (const auto& row : continuousTable)
            if (row.appended == appended)
                addContinuousParameter (layout, row);

        for (const auto& row : steppedTable)
            if (row.appended == appended)
                addSteppedParameter (layout, row);
    }

    // These last three take indices 38 to 40. A further parameter goes after them if the existing
    // indices are to hold.
    addContinuousParameter (layout, stereoBalance);

    // Both selectors default to index 0, not to their last choice.
    for (const auto& row : modeSelectors)
        addSteppedParameter (layout, row);

    return layout;
}

} // namespace velmora::sorbane::parameters
