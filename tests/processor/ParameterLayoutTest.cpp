/*
 * Checks the parameters that a newly built SorbaneProcessor shows to a host. A table lists them in
 * host order, and one test compares it with getParameters() index by index, so adding, moving or
 * altering a parameter means changing the table too. The remaining tests pin the wording of
 * several choices, the linear mapping from the normalised range, and how raw float values become
 * switches and indices. No test prepares a processor or sets a parameter, so the current values
 * read here are the defaults.
 */
#include "processor/Parameters.h"
#include "processor/SorbaneProcessor.h"

#include <gtest/gtest.h>

using velmora::sorbane::SorbaneProcessor;

namespace
{
// One table row. The row's position matters as much as its contents, because rows are matched to
// parameters by index and not looked up by id.
struct Expected
{
    const char* id;
    const char* name;
    float minimum, maximum, defaultValue; // for choices: 0, choice count - 1, default index
    const char* label;
    bool isChoice;
};

// Host order with everything a host reads off a parameter.
const Expected hostOrder[] = {
    { "threshold", "Threshold", -60, 0, -18, "dB", false },
    { "range", "Depth", 0, 48, 6, "dB", false },
    { "attack", "Attack", 0.1f, 200, 5, "ms", false },
    { "release", "Release", 0.1f, 2000, 80, "ms", false },
    { "window_lo", "Window Lo", 20, 20000, 80, "Hz", false },
    { "window_hi", "Window Hi", 20, 20000, 8000, "Hz", false },
    { "depth", "Depth Scale", 0, 1, 1, "", false },
    { "mix", "Mix", 0, 1, 1, "", false },
    { "sc_gain", "SC Gain", -12, 12, 0, "dB", false },
    { "sc_hpf", "SC High-pass", 20, 2000, 20, "Hz", false },
    { "sc_lpf", "SC Low-pass", 500, 20000, 20000, "Hz", false },
    { "knee", "Knee", 0, 12, 0, "dB", false },
    { "trans_ms", "Transient Hold Time", 1, 50, 10, "ms", false },
    { "balance", "Balance L / R", -1, 1, 0, "", false },
    { "output", "Gain", -18, 18, 0, "dB", false },
    { "detector_release", "Detector Release", 0.5f, 10, 10, "ms", false },
    { "detect", "Detect", 0, 2, 0, "", true },
    { "mode", "Quality", 0, 1, 0, "", true },
    { "stereo_link", "Stereo Link", 0, 1, 1, "", true },
    { "sc_listen", "SC Listen", 0, 1, 0, "", true },
    { "diff", "Diff", 0, 1, 0, "", true },
    { "lookahead", "Lookahead", 0, 3, 0, "", true },
    { "trans_hold", "Transient Hold", 0, 1, 0, "", true },
    { "auto_thresh", "Auto Thresh", 0, 1, 0, "", true },
    { "curve", "Curve", 0, 2, 0, "", true },
    { "bio", "Bio", 0, 1, 0, "", true },
    { "route", "Route", 0, 2, 0, "", true },
    { "bypass", "Bypass", 0, 1, 0, "", true },
    { "mask", "Mask", 0, 1, 0, "", true },
    { "margin_on", "Margin", 0, 1, 0, "", true },
    { "margin", "Margin Amount", -12, 24, 6, "dB", false },
    { "time_tilt", "Time Tilt", -100, 100, 0, "%", false },
    { "auto_offset", "Auto Offset", 0, 24, 6, "dB", false },
    { "auto_return", "Auto Return", 0.1f, 10, 2, "s", false },
    { "lo_slope", "Lo Slope", 0, 100, 100, "%", false },
    { "hi_slope", "Hi Slope", 0, 100, 100, "%", false },
    { "low_lookahead", "Bass Lookahead", 0, 1, 0, "", true },
    { "key_model", "Key Model", 0, 1, 1, "", true },
    { "stereo_balance", "Balance", -100, 100, 0, "%", false },
    { "stereo_mode", "Processing", 0, 2, 0, "", true },
    { "timing_curve", "Timing Curve", 0, 4, 0, "", true },
};
} // namespace

TEST (ParameterLayout, HostSeesAll41ParametersInOrderWithTheirRangesAndLabels)
{
    SorbaneProcessor processor;
    const auto& parameters = processor.getParameters();
    // Both sizes are asserted before the loop, which indexes the table by the processor's count
    // and would otherwise read past its end.
    ASSERT_EQ (parameters.size(), 41);
    ASSERT_EQ (std::size (hostOrder), 41u);

    for (int i = 0; i < parameters.size(); ++i)
    {
        const auto& expected = hostOrder[i];
        SCOPED_TRACE (expected.id);
        // getParameters() hands out the base class, which has no identifier, so the cast is needed
        // to reach it.
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), expected.id);
        // JUCE takes the version hint into account when it orders parameters for Audio Units, so a
        // different hint could move a parameter there.
        EXPECT_EQ (withId->getVersionHint(), 1);
        // 100 is the length limit for the name; the longest one here has 19 characters, so none is
        // cut short.
        EXPECT_EQ (withId->getName (100), expected.name);
        EXPECT_EQ (withId->getLabel(), expected.label);

        if (expected.isChoice)
        {
            // Switches such as "bypass" are choices with two texts too, so a boolean parameter
            // would fail this cast.
            auto* choice = dynamic_cast<juce::AudioParameterChoice*> (withId);
            ASSERT_NE (choice, nullptr);
            // The maximum is the last index: "detect" has three texts, so 3 - 1 = 2.
            EXPECT_EQ (choice->choices.size() - 1, static_cast<int> (expected.maximum));
            EXPECT_EQ (choice->getIndex(), static_cast<int> (expected.defaultValue));
        }
        else
        {
            auto* floatParameter = dynamic_cast<juce::AudioParameterFloat*> (withId);
            ASSERT_NE (floatParameter, nullptr);
            // Exact comparison works because the expected values are floats as well, including
            // 0.1f.
            EXPECT_EQ (floatParameter->range.start, expected.minimum);
            EXPECT_EQ (floatParameter->range.end, expected.maximum);
            // An interval of 0 means that values are not snapped to steps, and a skew of 1 means a
            // linear range.
            EXPECT_EQ (floatParameter->range.interval, 0.0f);
            EXPECT_EQ (floatParameter->range.skew, 1.0f);
            EXPECT_EQ (floatParameter->get(), expected.defaultValue);
        }
    }
}

TEST (ParameterLayout, ChoiceTextsAreTheProductsOwn)
{
    SorbaneProcessor processor;
    // The id must belong to a choice parameter, since the cast result is used directly. The texts
    // are returned as a copy.
    auto choicesOf = [&] (const char* id) {
        return dynamic_cast<juce::AudioParameterChoice*> (processor.parameterState.getParameter (id))->choices;
    };
    // The order of the texts defines the index that stands for each of them. "Steep" is 2 in both
    // curve lists, and "Saved routing" is the 2 that the ducking tests set for "stereo_mode".
    EXPECT_EQ (choicesOf ("curve"), juce::StringArray ({ "Flat", "Nat", "Steep" }));
    EXPECT_EQ (choicesOf ("timing_curve"), juce::StringArray ({ "Flat", "Natural", "Steep", "Bio", "Saved timing" }));
    EXPECT_EQ (choicesOf ("stereo_mode"), juce::StringArray ({ "Stereo", "Mid-Side", "Saved routing" }));
    EXPECT_EQ (choicesOf ("lookahead"), juce::StringArray ({ "Off", "2 ms", "5 ms", "10 ms" }));
    EXPECT_EQ (choicesOf ("detect"), juce::StringArray ({ "Mono", "Stereo", "Mid-Side" }));
}

TEST (ParameterLayout, RangesAreLinear)
{
    SorbaneProcessor processor;
    auto* release = processor.parameterState.getParameter ("release");
    // Halfway through 0.1 to 2000 is 0.1 + 0.5 * 1999.9 = 1000.05. A skewed range would put
    // another value there.
    EXPECT_FLOAT_EQ (release->convertFrom0to1 (0.5f), 1000.05f);
    auto* windowLo = processor.parameterState.getParameter ("window_lo");
    // A quarter of the way is 20 + 4995 = 5015 Hz, so the frequency range is linear too and not
    // logarithmic.
    EXPECT_FLOAT_EQ (windowLo->convertFrom0to1 (0.25f), 20.0f + 0.25f * 19980.0f);
}

TEST (ParameterLayout, RawValueReadingRules)
{
    using velmora::sorbane::parameters::choiceIndex;
    using velmora::sorbane::parameters::isOn;
    // A switch is on only strictly above 0.5, so the exact midpoint is off. A choice is rounded to
    // the nearest index, and there the midpoint 1.5 goes up to 2.
    EXPECT_FALSE (isOn (0.5f));
    EXPECT_TRUE (isOn (0.5001f));
    EXPECT_EQ (choiceIndex (1.49f), 1);
    EXPECT_EQ (choiceIndex (1.5f), 2);
    EXPECT_EQ (choiceIndex (0.0f), 0);
}
