/*
 * Checks two functions that build on each other: one makes the ascending list of band centres for
 * a sample rate, the other simulates a band and returns its delay in samples. The centres start at
 * C0 and rise in equal pitch steps, three times finer in HD, up to a limit set by the rate or by
 * the top of the grid. The last test feeds whole grids into the delay measurement, with a divisor
 * of 1 for Normal and 2 for HD, to show that the first band is the slowest.
 */
#include "engine/BandLayout.h"
#include "engine/EngineConstants.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace velmora::sorbane;

TEST (BandLayout, ConstantsHaveTheirValues)
{
    // C0 lies 4.75 octaves below 440 Hz. The ERB formula gives 24.7 x (4.37 + 1) = 132.639 at 1
    // kHz.
    EXPECT_NEAR (C0, 16.351597831287414, 1e-13);
    EXPECT_NEAR (levelFloorDb, -243.09803919971486, 1e-12);
    EXPECT_NEAR (erb (1000.0), 132.639, 1e-9);
}

TEST (BandLayout, GridPerRateAndQuality)
{
    // At 44.1 kHz the limit is 0.45 x 44100 = 19845 Hz, so the next semitone, 19912.13, is left
    // out. From 48 kHz on the grid's own top is reached: 123 semitones give 124 bands, and 3 x 123
    // + 1 = 370 in HD.
    const struct { double rate; bool hd; std::size_t count; double highest; } cases[] = {
        { 22050.0, false, 111, 9397.27 },  { 22050.0, true, 333, 9766.20 },  { 32000.0, false, 118, 14080.00 },
        { 32000.0, true, 353, 14353.72 },  { 44100.0, false, 123, 18794.55 }, { 44100.0, true, 369, 19532.40 },
        { 48000.0, false, 124, 19912.13 }, { 48000.0, true, 370, 19912.13 }, { 96000.0, false, 124, 19912.13 },
        { 96000.0, true, 370, 19912.13 },  { 192000.0, false, 124, 19912.13 }, { 192000.0, true, 370, 19912.13 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << (c.hd ? " HD" : " Normal"));
        const auto centres = makeBandLayout (c.rate, c.hd);
        ASSERT_EQ (centres.size(), c.count);
        EXPECT_EQ (centres.front(), C0);
        EXPECT_NEAR (centres.back(), c.highest, 0.005);
        EXPECT_LT (centres.back(), 0.45 * c.rate);

        // Equal steps in pitch: a semitone or a third of one.
        const double step = std::pow (2.0, 1.0 / (c.hd ? 36.0 : 12.0));
        for (std::size_t i = 1; i < centres.size(); ++i)
            ASSERT_NEAR (centres[i] / centres[i - 1], step, 1e-12) << i;
    }
}

TEST (BandLayout, C0IsKeptAtAnyRate)
{
    // 0.45 x 30 Hz is below C0, yet the lowest band is always there.
    for (const bool hd : { false, true })
    {
        const auto centres = makeBandLayout (30.0, hd);
        ASSERT_EQ (centres.size(), 1u);
        EXPECT_EQ (centres[0], C0);
    }
}

TEST (BandDelay, C0BandDelaysGiveTheAnalysisLatencies)
{
    // 816 samples at 48 kHz and 752 at 44.1 kHz are both about 17 ms; with a divisor of 2 it is
    // about 29 ms.
    const struct { double rate, divisor; int delay; } cases[] = {
        { 44100.0, 1.0, 752 },
        { 44100.0, 2.0, 1274 },
        { 48000.0, 1.0, 816 },
        { 48000.0, 2.0, 1382 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (measureBandDelay (C0, c.rate, c.divisor), c.delay) << c.rate << " / " << c.divisor;
        // Each run starts from silence, so a repeat gives the same answer.
        EXPECT_EQ (measureBandDelay (C0, c.rate, c.divisor), c.delay);
    }
}

TEST (BandDelay, CentresFromNinetyEightPercentOfNyquistAreSimulatedThere)
{
    for (const double rate : { 22050.0, 44100.0, 48000.0 })
    {
        const int atLimit = measureBandDelay (0.49 * rate, rate, 1.0);
        EXPECT_GT (atLimit, 0);
        for (const double above : { 0.495 * rate, 0.6 * rate, 2.0 * rate })
            EXPECT_EQ (measureBandDelay (above, rate, 1.0), atLimit) << rate << " " << above;
    }
}

TEST (BandDelay, NoBandIsSlowerThanTheC0Band)
{
    // Alignment holds every band back by its lead over the C0 band, which
    // must therefore be the slowest; narrower HD bands are slower than Normal.
    for (const double rate : { 22050.0, 44100.0, 96000.0 })
    {
        // Starting from 0, the Normal pass just asks for a positive delay; the HD pass must then
        // exceed the Normal one.
        int previousReference = 0;
        for (const bool hd : { false, true })
        {
            const double divisor = hd ? 2.0 : 1.0;
            const auto centres = makeBandLayout (rate, hd);
            const int reference = measureBandDelay (centres[0], rate, divisor);
            EXPECT_GT (reference, previousReference);
            previousReference = reference;
            int previous = reference;
            for (std::size_t i = 1; i < centres.size(); ++i)
            {
                const int delay = measureBandDelay (centres[i], rate, divisor);
                // Delays are whole samples, so a neighbour may come out one higher through
                // rounding. The limit against the C0 band has no such slack.
                ASSERT_LE (delay, previous + 1) << rate << " band " << i; // falls with frequency
                ASSERT_LE (delay, reference);
                ASSERT_GT (delay, 0);
                previous = delay;
            }
        }
    }
}
