/*
 * Tests the filter applied to the key signal: an optional high-pass, an optional low-pass and a
 * gain, set together by one configure call and run a sample at a time. Some tests read the
 * switches, coefficients and state directly, while others measure the level of a sine after it has
 * settled. Between them they fix when a section counts as off, how cut-offs near Nyquist are
 * limited, and what happens to a section's state when settings change.
 */
#include "engine/SidechainFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using velmora::sorbane::SidechainFilter;

namespace
{
SidechainFilter makeFilter (double rate, double gainDb, double highPassHz, double lowPassHz)
{
    // The sample rate has to be set before configure, which depends on it for the Nyquist limits
    // and the coefficients.
    SidechainFilter filter;
    filter.sampleRate = rate;
    filter.configure (gainDb, highPassHz, lowPassHz);
    return filter;
}

// Renders a unit sine through the filter and returns its settled gain in dB.
double measuredGainDb (SidechainFilter filter, double frequency)
{
    // The filter is taken by value, so the measurement leaves the caller's state untouched.
    const double rate = filter.sampleRate;
    // The first second is run but not counted, which keeps the start-up transient out of the
    // energies. The second one holds whole cycles for a probe at a whole number of hertz.
    const int settle = static_cast<int> (rate);
    const int measure = static_cast<int> (rate);
    double inEnergy = 0.0, outEnergy = 0.0;
    for (int i = 0; i < settle + measure; ++i)
    {
        const double x = std::sin (2.0 * std::numbers::pi * frequency * i / rate);
        const double y = filter.process (x);
        if (i >= settle)
        {
            inEnergy += x * x;
            outEnergy += y * y;
        }
    }
    // These are energies, so the factor is 10; it equals 20 times the logarithm of the amplitude
    // ratio.
    return 10.0 * std::log10 (outEnergy / inEnergy);
}
} // namespace

TEST (SidechainFilter, NeutralSettingsPassTheKeyBitExact)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        auto filter = makeFilter (rate, 0.0, 20.0, 20000.0);
        EXPECT_FALSE (filter.highPassOn);
        EXPECT_FALSE (filter.lowPassOn);
        EXPECT_EQ (filter.gain, 1.0);
        // The very small and the large value would reveal flushing to zero or clipping on the
        // neutral path.
        for (const double x : { 0.0, 1.0, -0.37, 1e-30, 123.456 })
            EXPECT_EQ (filter.process (x), x) << rate;
    }
}

TEST (SidechainFilter, SectionsSwitchAtTheirBoundaries)
{
    // The high-pass is on strictly above 20 Hz. The low-pass is on only when its cut-off is below
    // both 20 kHz and Nyquist, so 12000 Hz at a 22050 Hz rate is off because Nyquist is 11025 Hz.
    const struct { double rate, highPassHz, lowPassHz; bool highOn, lowOn; } cases[] = {
        { 44100.0, 20.0, 20000.0, false, false },
        { 44100.0, 20.5, 20000.0, true, false },
        { 96000.0, 20.0, 20000.0, false, false }, // 20 kHz is off even where it is below Nyquist
        { 96000.0, 20.0, 19999.0, false, true },
        { 44100.0, 20.0, 22050.0, false, false },
        { 44100.0, 20.0, 20001.0, false, false }, // above 20 kHz is off at every rate
        { 32000.0, 20.0, 16000.0, false, false }, // Nyquist is off
        { 32000.0, 20.0, 15999.0, false, true },
        { 22050.0, 20.0, 12000.0, false, false },
        { 22050.0, 15000.0, 20000.0, true, false }, // above Nyquist, still on
    };
    for (const auto& c : cases)
    {
        const auto filter = makeFilter (c.rate, 0.0, c.highPassHz, c.lowPassHz);
        EXPECT_EQ (filter.highPassOn, c.highOn) << c.rate << " " << c.highPassHz;
        EXPECT_EQ (filter.lowPassOn, c.lowOn) << c.rate << " " << c.lowPassHz;
    }
}

TEST (SidechainFilter, CutoffsAreLimitedBelowNyquist)
{
    // 15999 Hz at 32 kHz designs the same section as 0.499 x 32000 = 15968 Hz.
    const auto limited = makeFilter (32000.0, 0.0, 20.0, 15999.0);
    const auto exact = makeFilter (32000.0, 0.0, 20.0, 0.499 * 32000.0);
    EXPECT_EQ (limited.lowPass.b0, exact.lowPass.b0);
    EXPECT_EQ (limited.lowPass.a1, exact.lowPass.a1);
    EXPECT_EQ (limited.lowPass.a2, exact.lowPass.a2);

    // The high-pass stays on above Nyquist, so it needs the same limit: 15000 Hz becomes 0.499 x
    // 22050 = 11002.55 Hz.
    const auto highLimited = makeFilter (22050.0, 0.0, 15000.0, 20000.0);
    const auto highExact = makeFilter (22050.0, 0.0, 0.499 * 22050.0, 20000.0);
    EXPECT_EQ (highLimited.highPass.b0, highExact.highPass.b0);
    EXPECT_EQ (highLimited.highPass.a1, highExact.highPass.a1);
}

TEST (SidechainFilter, ButterworthSectionsAreThreeDecibelsDownAtCutoff)
{
    // -3.0103 dB is half power. Two octaves into the pass band a second-order section still loses
    // 10 log10 (1 + 1/256) = 0.017 dB, just inside the 0.02 tolerance; two octaves below the
    // cut-off it loses 10 log10 (1 + 256) = 24.1 dB.
    const struct { double rate, highPassHz, lowPassHz, probeHz, expectedDb, tolerance; } cases[] = {
        { 44100.0, 200.0, 20000.0, 200.0, -3.0103, 0.01 },
        { 44100.0, 200.0, 20000.0, 800.0, 0.0, 0.02 },   // two octaves into the pass band
        { 48000.0, 20.0, 2000.0, 2000.0, -3.0103, 0.01 },
        { 48000.0, 20.0, 2000.0, 500.0, 0.0, 0.02 },
        { 96000.0, 1000.0, 20000.0, 1000.0, -3.0103, 0.01 },
        { 44100.0, 400.0, 20000.0, 100.0, -24.1, 0.2 },  // 12 dB per octave below the cut-off
    };
    for (const auto& c : cases)
    {
        const auto filter = makeFilter (c.rate, 0.0, c.highPassHz, c.lowPassHz);
        EXPECT_NEAR (measuredGainDb (filter, c.probeHz), c.expectedDb, c.tolerance)
            << c.rate << " hp " << c.highPassHz << " lp " << c.lowPassHz << " at " << c.probeHz;
    }
}

TEST (SidechainFilter, GainIsAppliedAfterTheSections)
{
    // Both sections are off here, so one sample shows the bare gain: 12 dB is 10^(12/20) = 10^0.6,
    // about 3.98.
    auto filter = makeFilter (44100.0, 12.0, 20.0, 20000.0);
    EXPECT_NEAR (filter.process (1.0), std::pow (10.0, 0.6), 1e-12);
    EXPECT_NEAR (measuredGainDb (makeFilter (44100.0, -6.0, 100.0, 20000.0), 1000.0), -6.0, 0.02);
}

TEST (SidechainFilter, RunningSectionKeepsStateAndARestartedOneStartsFromSilence)
{
    auto filter = makeFilter (44100.0, 0.0, 100.0, 20000.0);
    for (int i = 0; i < 10; ++i)
        filter.process (1.0);
    const double s1 = filter.highPass.s1;
    // Without a nonzero state the comparisons that follow would pass trivially.
    ASSERT_NE (s1, 0.0);

    filter.configure (0.0, 120.0, 20000.0); // moving cut-off: same state
    EXPECT_EQ (filter.highPass.s1, s1);

    filter.configure (0.0, 20.0, 20000.0); // off
    filter.configure (0.0, 100.0, 20000.0); // on again
    // Turning a section off and on must clear its state, or the output would begin with a remnant
    // of the earlier signal.
    EXPECT_EQ (filter.highPass.s1, 0.0);
    EXPECT_EQ (filter.highPass.s2, 0.0);

    const auto fresh = makeFilter (44100.0, 0.0, 100.0, 20000.0);
    auto copy = fresh;
    // Both filters now have the same 100 Hz cut-off and empty state, so their first outputs must
    // match exactly.
    EXPECT_EQ (filter.process (0.5), copy.process (0.5));
}
