/*
 * Checks a stereo delay line that crossfades between two taps when its delay changes. The tests
 * prepare a line for a sample rate and a longest delay, may jump to a starting delay with reset,
 * then push samples through process; setDelay during the run starts a fade. Output values show
 * which tap is heard, while some tests read the fade's own fields.
 */
#include "engine/CrossfadeDelay.h"

#include <gtest/gtest.h>

#include <vector>

using velmora::sorbane::CrossfadeDelay;

namespace
{
// Input whose every sample names its own index, so a tap can be read off the
// output; before the first sample the line holds silence.
double ramp (int i) { return i < 0 ? 0.0 : static_cast<double> (i + 1); }
} // namespace

TEST (CrossfadeDelay, DelayZeroReturnsTheSameSample)
{
    CrossfadeDelay line;
    line.prepare (44100.0, 100);
    for (int i = 0; i < 300; ++i)
    {
        const auto [l, r] = line.process (ramp (i), -ramp (i));
        ASSERT_EQ (l, ramp (i));
        ASSERT_EQ (r, -ramp (i));
    }
}

TEST (CrossfadeDelay, FadeLengthRoundsHalfSamplesAway)
{
    // The fade lasts 10 ms: 22050 Hz gives 220.5 samples, rounded to 221. At 10 Hz the product is
    // 0.1, yet the length must still be 1.
    const struct { double rate; int length; } cases[] = {
        { 22050.0, 221 }, { 44100.0, 441 }, { 48000.0, 480 }, { 88200.0, 882 }, { 96000.0, 960 }, { 10.0, 1 },
    };
    for (const auto& c : cases)
    {
        CrossfadeDelay line;
        line.prepare (c.rate, 10);
        EXPECT_EQ (line.rampLength, c.length) << c.rate;
        EXPECT_FALSE (line.isCrossfading());
    }
}

TEST (CrossfadeDelay, FadesLinearlyFromOldTapToNewTap)
{
    CrossfadeDelay line;
    line.prepare (44100.0, 1000);
    line.reset (100);

    int i = 0;
    for (; i < 500; ++i)
        ASSERT_EQ (line.process (ramp (i), 0.0).first, ramp (i - 100));

    line.setDelay (200);
    // Position 0 is still wholly the old tap and position 440 has 440/441 of the new one. At k =
    // 147 the mix is one third: 548 + (448 - 548) / 3, about 514.67.
    for (int k = 0; k < 441; ++k, ++i)
    {
        const double fraction = k / 441.0;
        const double expected = ramp (i - 100) + fraction * (ramp (i - 200) - ramp (i - 100));
        ASSERT_DOUBLE_EQ (line.process (ramp (i), 0.0).first, expected) << k;
    }
    for (int k = 0; k < 100; ++k, ++i)
        ASSERT_EQ (line.process (ramp (i), 0.0).first, ramp (i - 200));
}

TEST (CrossfadeDelay, SettingTheCurrentDelayStartsNoFade)
{
    CrossfadeDelay line;
    line.prepare (44100.0, 1000);
    line.reset (100);
    line.setDelay (100);
    EXPECT_FALSE (line.isCrossfading());
}

TEST (CrossfadeDelay, ResetMidFadeEndsItOnTheNewDelayWithClearedBuffers)
{
    CrossfadeDelay line;
    line.prepare (44100.0, 1000);
    line.reset (100);
    for (int i = 0; i < 300; ++i)
        line.process (ramp (i), ramp (i));
    line.setDelay (200);
    for (int i = 0; i < 50; ++i)
        line.process (1.0, 1.0);

    line.reset (50);
    EXPECT_FALSE (line.isCrossfading());
    // Fifty zeros show that nothing fed before the reset survives; the next call reads the first
    // ramp sample.
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ (line.process (ramp (i), ramp (i)).first, 0.0);
    ASSERT_EQ (line.process (7.0, 7.0).first, ramp (0));
}

TEST (CrossfadeDelay, SecondChangeRightAfterTheFirstDoesNotJump)
{
    // A block first sets a stepped delay and one sample later the real target.
    CrossfadeDelay line;
    line.prepare (96000.0, 2000);
    line.reset (0);
    int i = 0;
    for (; i < 2000; ++i)
        line.process (ramp (i), 0.0);

    line.setDelay (480);
    double previous = line.process (ramp (i), 0.0).first;
    ++i;
    // Only one of 960 fade samples has passed, so the output is still near tap 0. Restarting from
    // tap 480 would drop it by about 480 at once.
    line.setDelay (960);
    // 1200 samples outlast the 960-sample fade, so the final check sees the new tap alone.
    for (int k = 0; k < 1200; ++k, ++i)
    {
        const double out = line.process (ramp (i), 0.0).first;
        // The input rises by 1 per sample; a fade moves the output by at most
        // 1 + (tap distance / fade length) per sample.
        ASSERT_LE (std::abs (out - previous), 1.0 + 960.0 / 960.0 + 1e-9) << k;
        previous = out;
    }
    EXPECT_EQ (line.process (ramp (i), 0.0).first, ramp (i - 960));
}

TEST (CrossfadeDelay, LateSecondChangeFadesFromTheNearerTap)
{
    CrossfadeDelay line;
    line.prepare (44100.0, 1000);
    line.reset (100);
    for (int i = 0; i < 1000; ++i)
        line.process (0.0, 0.0);
    line.setDelay (200);
    for (int i = 0; i < 300; ++i) // past half of the 441-sample fade
        line.process (0.0, 0.0);
    // 300 of 441 samples lies beyond the midpoint, so the new fade starts from 200 instead of 100.
    line.setDelay (300);
    EXPECT_EQ (line.previousDelay, 200);
    EXPECT_EQ (line.rampPos, 0);
}

TEST (CrossfadeDelay, DelaysAreClampedToTheLine)
{
    CrossfadeDelay line;
    line.prepare (44100.0, 64);
    line.reset (1000);
    EXPECT_EQ (line.delay, 64);
    line.setDelay (-5);
    EXPECT_EQ (line.delay, 0);
}

TEST (CrossfadeDelay, UnpreparedLineReturnsSilence)
{
    CrossfadeDelay line;
    line.setDelay (10);
    // Nonzero input shows that the zeros are not the input passed through.
    const auto [l, r] = line.process (1.0, 1.0);
    EXPECT_EQ (l, 0.0);
    EXPECT_EQ (r, 0.0);
}
