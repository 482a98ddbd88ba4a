/*
 * Checks how the key model chooses a divisor and a delay for its bands, working up from the
 * closed-form response of one band to the tables an engine stores. The batched response is held
 * against the single-band form, and that form against a real gammatone band driven by a sine. The
 * divisor rule and the measured delay are then tested alone, since the sizing step combines them:
 * it starts from the divisor and lowers it while the delay exceeds a bound. The last test reads
 * the finished tables of a prepared engine for both qualities and compares them with the same free
 * functions.
 */
#include "engine/ModelBandSizing.h"
#include "engine/BandLayout.h"
#include "engine/GammatoneBank.h"
#include "engine/SpectralEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

using namespace velmora::sorbane;

TEST (ModelBandSizing, BandResponseIsOneAtTheCentreAndSymmetricInTheDistance)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const double centre : { 16.35, 100.0, 440.0, 590.0 })
            for (const double divisor : { 1.0, 4.0, 6.08, 8.0 })
            {
                SCOPED_TRACE (testing::Message() << rate << " " << centre << " Hz / " << divisor);
                // Exact equality is intended: the peak is normalised to 1, so no rounding error is
                // tolerated at the centre.
                EXPECT_EQ (bandResponse (centre, centre, rate, divisor), 1.0);
                double previous = 1.0;
                for (const double distance : { 0.5, 2.0, 5.0, 20.0, 80.0 })
                {
                    // With the 16.35 Hz centre, the distances 20 and 80 give -3.65 and -63.65 Hz,
                    // so the response must follow the distance alone and must not clamp the
                    // frequency at 0.
                    const double below = bandResponse (centre, centre - distance, rate, divisor);
                    EXPECT_EQ (below, bandResponse (centre, centre + distance, rate, divisor));
                    EXPECT_LT (below, previous);
                    previous = below;
                }
                // A larger divisor is a narrower band.
                EXPECT_LT (bandResponse (centre, centre + 5.0, rate, divisor * 2.0),
                    bandResponse (centre, centre + 5.0, rate, divisor));
            }
}

TEST (ModelBandSizing, ResponsesOfManyBandsAgreeWithTheSingleBandForm)
{
    // Every low band of both layouts, at frequencies on, near and far from its
    // centre, in runs longer than the batch inside.
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const bool hd : { false, true })
        {
            // Parallel arrays: index i of each describes one band and frequency pair, which is how
            // the batched form reads them.
            std::vector<double> radii, centres, frequencies;
            for (const double centre : makeBandLayout (rate, hd))
            {
                // Stopping at the first band from 600 Hz up relies on the layout being in
                // ascending order.
                if (centre >= 600.0)
                    break;
                const double divisor = modelBandDivisor (centre, hd);
                for (const double frequency : { centre, centre * 1.01, centre + 3.0, 1.0, 0.45 * rate, 2.0 * centre })
                {
                    radii.push_back (bandStageRadius (centre, rate, divisor));
                    centres.push_back (centre);
                    frequencies.push_back (frequency);
                }
            }
            std::vector<double> out (radii.size());
            bandResponses (radii.data(), centres.data(), frequencies.data(), rate, out.data(), out.size());
            for (std::size_t i = 0; i < out.size(); ++i)
            {
                const double expected = bandResponseWithRadius (radii[i], centres[i], frequencies[i], rate);
                // The tolerance scales with the expected value, so the tiny responses far from a
                // centre are held to the same relative accuracy as those near 1.
                ASSERT_NEAR (out[i], expected, 1e-14 * expected) << rate << " " << centres[i] << " " << frequencies[i];
            }
        }
}

TEST (ModelBandSizing, BandResponseIsWhatTheBandAnalyserSettlesAt)
{
    // A gammatone band of the analysers, built with the key model's divisor,
    // settles on a unit sine at the response bandResponse gives.
    const double rate = 44100.0;
    HalfPiCoefficients halfPi;
    HalfPiFilter::design (halfPi, rate, 25.0);
    for (const double divisor : { 4.0, 6.0, 8.0 })
        for (const double offset : { 0.0, -3.0, 4.0, 12.0 })
        {
            SCOPED_TRACE (testing::Message() << "divisor " << divisor << ", " << offset << " Hz off");
            const double centre = 110.0;
            BandPoles poles;
            poles.assign ({ centre }, rate, divisor);
            // The last two values have the form of one-pole smoothing coefficients with time
            // constants of 1 ms and 10 ms, about 0.0224 and 0.0023 at 44.1 kHz.
            const AnalysisShared shared{ halfPi, poles, 1.0 - std::exp (-1.0 / (0.001 * rate)),
                1.0 - std::exp (-1.0 / (0.01 * rate)) };
            GammatoneBank bank;
            bank.prepare (1);
            const double w = 2.0 * std::numbers::pi * (centre + offset) / rate;
            // Two seconds, 88200 samples, let the narrowest band and the envelope smoothing settle
            // before the single reading below.
            for (int i = 0; i < static_cast<int> (2.0 * rate); ++i)
                bank.process (std::sin (w * i), 1, shared);
            const double expected = bandResponse (centre, centre + offset, rate, divisor);
            // The relative part allows 0.2 %, and the 1e-5 floor keeps the check meaningful where
            // the expected response is close to zero.
            EXPECT_NEAR (bank.envelope[0], expected, 2e-3 * expected + 1e-5);
        }
}

TEST (ModelBandSizing, DivisorMakesTheBandASemitoneWideWithinFourToEight)
{
    // The first two rows sit on the upper limit of 8 and the last two on the lower limit of 4;
    // only 100 Hz and 150 Hz show the semitone rule itself. Their values are rounded to two
    // decimals, hence the 5e-3 tolerance.
    const struct
    {
        double hz, normal;
    } cases[] = { { 16.35, 8.0 }, { 60.0, 8.0 }, { 100.0, 6.08 }, { 150.0, 4.67 }, { 200.0, 4.0 }, { 5000.0, 4.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.hz);
        EXPECT_NEAR (modelBandDivisor (c.hz, false), c.normal, 5e-3);
        EXPECT_EQ (modelBandDivisor (c.hz, true), 8.0);
    }
}

TEST (ModelBandSizing, DelayIsReproducibleAndWithinTheSimulatedSpan)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const double centre : { 16.35, 80.0, 400.0 })
        {
            SCOPED_TRACE (testing::Message() << rate << " " << centre);
            const int delay = measureModelBandDelay (centre, rate, 8.0);
            EXPECT_EQ (measureModelBandDelay (centre, rate, 8.0), delay);
            EXPECT_GT (delay, 0);
            // The delay is in samples, so the limit is 13230 at 44.1 kHz and 14400 at 48 kHz.
            EXPECT_LT (delay, static_cast<int> (0.3 * rate));
        }
}

TEST (ModelBandSizing, WideningStopsAtTheDelayBoundOrAtFour)
{
    // With no room at all every Normal band widens to 4 in quarter steps; HD
    // keeps 8 whatever it costs.
    const double rate = 44100.0;
    for (const double centre : { 30.0, 110.0 })
    {
        SCOPED_TRACE (centre);
        const double start = modelBandDivisor (centre, false);
        // A measured delay is above 0, so a bound of 0 can't be met and the widening runs down to
        // its floor of 4.
        const ModelBandSize tight = sizeModelBand (centre, rate, false, 0);
        EXPECT_EQ (tight.divisor, 4.0);
        // The returned delay must belong to the final divisor, not to the one the search started
        // from.
        EXPECT_EQ (tight.delay, measureModelBandDelay (centre, rate, 4.0));
        EXPECT_GT (start, 4.0);

        // 100000 samples is far beyond the 0.3 s limit checked above, so the first divisor fits
        // and is kept.
        const ModelBandSize roomy = sizeModelBand (centre, rate, false, 100000);
        EXPECT_EQ (roomy.divisor, start);
        EXPECT_EQ (roomy.delay, measureModelBandDelay (centre, rate, start));

        const ModelBandSize hd = sizeModelBand (centre, rate, true, 0);
        EXPECT_EQ (hd.divisor, 8.0);
        EXPECT_EQ (hd.delay, measureModelBandDelay (centre, rate, 8.0));
    }
}

TEST (ModelBandSizing, PreparationSizesEveryBandOfBothQualities)
{
    for (const double rate : { 44100.0, 48000.0 })
    {
        SpectralEngine engine;
        // Preparing for one quality must fill the tables of both, because the loop below reads
        // index 0 for Normal and 1 for HD.
        engine.prepare (rate, false);
        for (const bool hd : { false, true })
        {
            SCOPED_TRACE (testing::Message() << rate << (hd ? " HD" : " Normal"));
            const int q = hd ? 1 : 0;
            const auto layout = makeBandLayout (rate, hd);
            const auto& divisors = engine.modelBandDivisors[q];
            const auto& delays = engine.modelBandDelays[q];
            ASSERT_EQ (divisors.size(), layout.size());
            ASSERT_EQ (delays.size(), layout.size());
            // The bound is the delay of analysis band 0 at the same quality; a Normal model band
            // may exceed it only once its divisor has reached 4.
            const int bound = engine.bandDelays[q][0];

            std::size_t low = 0;
            for (std::size_t j = 0; j < layout.size(); ++j)
            {
                const double f = layout[j];
                const double start = modelBandDivisor (f, hd);
                // From 600 Hz up no sizing takes place: the band keeps its starting divisor and
                // stores a delay of 0.
                if (f >= 600.0)
                {
                    ASSERT_EQ (divisors[j], start) << j;
                    ASSERT_EQ (delays[j], 0) << j;
                    continue;
                }
                ++low;
                ASSERT_GT (delays[j], 0) << j;
                if (hd)
                {
                    ASSERT_EQ (divisors[j], 8.0) << j;
                    continue;
                }
                // Narrowed only as far as the delay allows, in quarter steps from the semitone width.
                ASSERT_GE (divisors[j], 4.0) << j;
                ASSERT_LE (divisors[j], start) << j;
                // From a start of 6.08, a divisor of 5.33 is three steps. The floor can fall off
                // this grid: 6.08 to 4 is 8.32 steps, which is why 4.0 is accepted separately.
                const double steps = (start - divisors[j]) / 0.25;
                ASSERT_TRUE (divisors[j] == 4.0 || std::abs (steps - std::round (steps)) < 1e-9) << j;
                ASSERT_TRUE (delays[j] <= bound || divisors[j] == 4.0) << j;
            }
            // The counts hold at both rates. They also make low - 1 the index of the last sized
            // band in the spot checks.
            EXPECT_EQ (low, hd ? 188u : 63u);

            // Spot checks that the stored delays are the measured ones.
            for (const std::size_t j : { std::size_t (0), low / 2, low - 1 })
                EXPECT_EQ (delays[j], measureModelBandDelay (layout[j], rate, divisors[j])) << j;
        }

        // Measured once per rate: another engine, or the other quality, finds the same tables.
        SpectralEngine other;
        other.prepare (rate, true);
        for (int q = 0; q < 2; ++q)
        {
            EXPECT_EQ (other.modelBandDivisors[q], engine.modelBandDivisors[q]);
            EXPECT_EQ (other.modelBandDelays[q], engine.modelBandDelays[q]);
        }
    }
}
