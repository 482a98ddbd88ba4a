// Value box texts and typed values through a real slider, so that the suffix
// the slider adds and strips is part of every case.

#include "editor/ValueText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace velmora::sorbane;

namespace
{
const parameters::Continuous& rowOf (const juce::String& id)
{
    // The balance row is not part of continuousTable, so it is matched before the search.
    if (id == parameters::stereoBalance.id)
        return parameters::stereoBalance;

    for (const auto& row : parameters::continuousTable)
        if (id == row.id)
            return row;

    // An id that matches no row throws, so a misspelt case fails its test instead of running
    // against some other knob.
    throw std::invalid_argument (id.toStdString());
}

// A knob with the row's range and texts, its balance mode and the
// "stereo_mode" index set by the test.
struct Knob
{
    // A negative stereoModeIndex means "the same as mode", so the two agree unless a test asks for
    // them to differ.
    explicit Knob (const juce::String& id, int mode = leftRight, int stereoModeIndex = -1)
        : row (rowOf (id))
        , balanceMode (mode)
        , stereoMode (stereoModeIndex < 0 ? mode : stereoModeIndex)
    {
        slider.setRange (row.minimum, row.maximum);
        slider.setValue (row.defaultValue, juce::dontSendNotification);
        // The callbacks read the members of this Knob each time they are called, so a test can
        // change a mode after construction. They hold its address, so a Knob must stay where it
        // was built; its slider already prevents copying.
        installValueText (
            slider, row, [this] { return balanceMode; }, [this] { return stereoMode; });
    }

    const parameters::Continuous& row;
    int balanceMode, stereoMode;
    // Declared last and so destroyed first, while the modes its callbacks read still exist.
    juce::Slider slider;
};
} // namespace

TEST (ValueText, ShownTextPerKnob)
{
    struct Case
    {
        const char* id;
        double value;
        int mode;
        const char* shown;
    };

    // Times are rounded to two decimals and lose one trailing zero: 5 gives 5.00, then 5.0, while
    // 1.25 stays. mix is a fraction shown times 100. The balance turns its sign into a side, so
    // -25 reads "L 25.0%" in mode 0 and a negative value reads "Mid" in mode 1; mode 2 shows
    // "Saved" for both values tried.
    const Case cases[] = {
        { "threshold", -18, 0, "-18.0 dB" },
        { "sc_gain", -0.04, 0, "0.0 dB" }, // rounds to zero: no minus sign
        { "sc_gain", -0.05, 0, "-0.1 dB" },
        { "output", 17.96, 0, "18.0 dB" },
        { "attack", 5, 0, "5.0 ms" }, // only one trailing zero is dropped
        { "attack", 1.25, 0, "1.25 ms" },
        { "attack", 0.1, 0, "0.1 ms" },
        { "attack", 200, 0, "200.0 ms" },
        { "release", 12.5, 0, "12.5 ms" },
        { "release", -0.004, 0, "0.0 ms" },
        { "trans_ms", 10.05, 0, "10.05 ms" },
        { "detector_release", 0.5, 0, "0.5 ms" },
        { "window_lo", 80, 0, "80.0 Hz" },
        { "window_hi", 632.456, 0, "632.5 Hz" },
        { "mix", 0.5, 0, "50.0 %" },
        { "mix", 0.0004, 0, "0.0 %" },
        { "mix", 1, 0, "100.0 %" },
        { "depth", 1, 0, "1.0" },
        { "depth", 0.333, 0, "0.3" },
        { "auto_return", 2, 0, "2.0 s" },
        { "time_tilt", -42.26, 0, "-42.3 %" },
        { "lo_slope", 100, 0, "100.0 %" },
        { "sc_hpf", 20, 0, "Off" },
        { "sc_hpf", 19.5, 0, "Off" }, // at or below the off value
        { "sc_hpf", 20.01, 0, "20.0 Hz" },
        { "sc_hpf", 150, 0, "150.0 Hz" },
        { "sc_lpf", 20000, 0, "Off" },
        { "sc_lpf", 20001, 0, "Off" }, // at or above the off value
        { "sc_lpf", 8000, 0, "8000.0 Hz" },
        { "sc_lpf", 500, 0, "500.0 Hz" },
        { "stereo_balance", -25, 0, "L 25.0%" },
        { "stereo_balance", 0.04, 0, "0.0%" },
        { "stereo_balance", -0.04, 1, "0.0%" },
        { "stereo_balance", 100, 0, "R 100.0%" },
        { "stereo_balance", 30, 1, "Side 30.0%" },
        { "stereo_balance", -12.34, 1, "Mid 12.3%" },
        { "stereo_balance", 30, 2, "Saved" },
        { "stereo_balance", 0, 2, "Saved" },
    };

    for (const auto& c : cases)
    {
        Knob knob (c.id, c.mode);
        // getTextFromValue formats its argument without limiting it to the range, which is how
        // 20001 reaches the "Off" rule of sc_lpf.
        EXPECT_EQ (knob.slider.getTextFromValue (c.value), juce::String (c.shown)) << c.id << " at " << c.value;
    }
}

TEST (ValueText, TypedTextSetsTheValueOrKeepsIt)
{
    // NaN marks the cases where the text is refused. It does not compare equal even to itself, so
    // the loop has to look for it with isnan.
    constexpr auto keeps = std::numeric_limits<double>::quiet_NaN();

    struct Case
    {
        const char* id;
        int mode;
        const char* typed;
        double result; // keeps: the knob's current value comes back
    };

    // A comma counts as the decimal point, so "1,000.5" has two of them and is refused. mix reads
    // percent: "0.5" is half a percent, 0.005. The balance refuses a number beyond 100 on either
    // side, while sc_hpf passes 5000 on. After a side prefix a plus sign is accepted and a minus
    // sign is not.
    const Case cases[] = {
        { "threshold", 0, "-6", -6 },
        { "threshold", 0, "-6,5", -6.5 },
        { "threshold", 0, "-6 DB", -6 }, // the unit is cut ignoring case
        { "threshold", 0, "  -6 dB  ", -6 },
        { "threshold", 0, "-6dB", -6 },
        { "threshold", 0, "abc", keeps },
        { "threshold", 0, "-6 dBx", keeps }, // whole text must be a number
        { "threshold", 0, "1e999", keeps },  // not finite
        { "threshold", 0, "-1e1", -10 },
        { "threshold", 0, "1 000", keeps }, // no thousands separator
        { "threshold", 0, "1,000.5", keeps },
        { "threshold", 0, ".", keeps },
        { "threshold", 0, "", keeps },
        { "threshold", 0, "-", keeps },
        { "threshold", 0, "5.", 5 },
        { "threshold", 0, ".5", 0.5 },
        { "threshold", 0, "- 6", keeps },
        { "attack", 0, "12ms", 12 },
        { "attack", 0, "+.5", 0.5 },
        { "attack", 0, "1.25 ms", 1.25 },
        { "mix", 0, "50", 0.5 },
        { "mix", 0, "50%", 0.5 },
        { "mix", 0, "5 %", 0.05 }, // the slider removed " %"
        { "mix", 0, "5%", 0.05 },  // the parser cut "%"
        { "mix", 0, "0.5", 0.005 },
        { "depth", 0, "0,25", 0.25 },
        { "auto_return", 0, "2 S", 2 },
        { "sc_hpf", 0, "off", 20 },
        { "sc_hpf", 0, "OFF Hz", 20 },
        { "sc_hpf", 0, "5000", 5000 }, // the slider limits it to its range later
        { "sc_hpf", 0, "150 hz", 150 },
        { "sc_lpf", 0, "Off", 20000 },
        { "threshold", 0, "Off", keeps }, // only the filters know "Off"
        { "stereo_balance", 0, "L 20", -20 },
        { "stereo_balance", 0, "r20%", 20 },
        { "stereo_balance", 0, "l 12,5 %", -12.5 },
        { "stereo_balance", 0, "-20", -20 },
        { "stereo_balance", 0, "-20%", -20 },
        { "stereo_balance", 0, "L 100", -100 },
        { "stereo_balance", 0, "-100", -100 },
        { "stereo_balance", 0, "L 120", keeps },
        { "stereo_balance", 0, "L -20", keeps }, // a prefix and a sign together
        { "stereo_balance", 0, "L +20", -20 },
        { "stereo_balance", 0, "150", keeps },
        { "stereo_balance", 0, "-100.5", keeps },
        { "stereo_balance", 0, "mid 20", keeps },
        { "stereo_balance", 0, "L", keeps },
        { "stereo_balance", 0, "R %", keeps },
        { "stereo_balance", 0, "%", keeps },
        { "stereo_balance", 0, "L 20%%", keeps }, // the side is read before the unit is cut
        { "stereo_balance", 0, "L 1e1", keeps },  // no exponent after a prefix
        { "stereo_balance", 1, "mid 30", -30 },
        { "stereo_balance", 1, "Side 30,5 %", 30.5 },
        { "stereo_balance", 1, "SIDE", keeps },
        { "stereo_balance", 1, "L 20", keeps },
        { "stereo_balance", 1, "40", 40 },
        { "stereo_balance", 2, "10", keeps },
        { "stereo_balance", 2, "L 10", keeps },
    };

    for (const auto& c : cases)
    {
        Knob knob (c.id, c.mode);
        // The knob still holds its row's default here, and refused text must give that value back.
        const auto current = knob.slider.getValue();
        const auto expected = std::isnan (c.result) ? current : c.result;
        EXPECT_DOUBLE_EQ (knob.slider.getValueFromText (c.typed), expected) << c.id << ": \"" << c.typed << "\"";
    }
}

TEST (ValueText, BalanceRefusesTextWhileItsModeLagsTheProcessingMode)
{
    // The balance is already in mid/side while the processing mode still says left/right. Until
    // they agree, a plain number and the side names of both modes are refused.
    Knob lagging ("stereo_balance", midSide, leftRight);
    lagging.slider.setValue (7.0, juce::dontSendNotification);

    for (const auto* typed : { "20", "Side 20", "L 20" })
        EXPECT_EQ (lagging.slider.getValueFromText (typed), 7.0) << typed;

    // The same knob accepts the text as soon as the modes agree; nothing has to be installed
    // again.
    lagging.stereoMode = midSide;
    EXPECT_EQ (lagging.slider.getValueFromText ("Side 20"), 20.0);
}

TEST (ValueText, EveryShownTextReadsBackAsTheSameValue)
{
    auto rows =
        std::vector<parameters::Continuous> (parameters::continuousTable.begin(), parameters::continuousTable.end());
    rows.push_back (parameters::stereoBalance);

    for (const auto& row : rows)
    {
        for (const auto mode : { leftRight, midSide })
        {
            Knob knob (row.id, mode);
            // The fractions include both ends of the range, where the two filters show "Off" and
            // not a number.
            for (const auto fraction : { 0.0, 0.013, 0.37, 0.5, 0.9, 1.0 })
            {
                const auto value = row.minimum + fraction * (row.maximum - row.minimum);
                const auto shown = knob.slider.getTextFromValue (value);
                const auto read = knob.slider.getValueFromText (shown);
                // Reading back can be off by half of the last shown digit: 0.005 with two decimals
                // and 0.05 with one.
                const auto step = ValueTextRules::forRow (row).milliseconds ? 0.005 : 0.05;
                // mix shows percent but stores a fraction, so half a digit of 0.05 % is 0.0005 in
                // its value.
                const auto scale = juce::String (row.id) == "mix" ? 0.01 : 1.0;
                SCOPED_TRACE (juce::String (row.id) + " shows " + shown);

                // "Off" stands for a whole end of the scale, so it reads back as that end: the
                // minimum for sc_hpf and the maximum for the other filter.
                if (shown == "Off")
                    EXPECT_EQ (read, juce::String (row.id) == "sc_hpf" ? row.minimum : row.maximum);
                else
                    EXPECT_NEAR (read, value, step * scale + 1e-9);
            }
        }
    }
}

TEST (ValueText, OutOfRangeTypingIsLimitedByTheKnob)
{
    Knob hpf ("sc_hpf");
    // Reading the text returns 5000 unchanged. The limit comes from setValue, which is why the
    // test passes the result through it.
    hpf.slider.setValue (hpf.slider.getValueFromText ("5000"), juce::dontSendNotification);
    EXPECT_EQ (hpf.slider.getValue(), 2000.0);

    Knob mix ("mix");
    // The parser gives -0.5, and setValue raises it to the minimum of 0.
    mix.slider.setValue (mix.slider.getValueFromText ("-50 %"), juce::dontSendNotification);
    EXPECT_EQ (mix.slider.getValue(), 0.0);
}
