// The hop's cut per band: threshold and knee, depth and depth scale inside
// the frequency window, Margin, Mask and the automatic threshold. Cuts are
// measured as the track's level change at a band centre, or read from the
// cut vectors where the cut rule itself is the subject.

#include "EngineTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using namespace velmora::sorbane;
using namespace velmora::sorbane::testing;

namespace
{
constexpr double fs = 44100.0;

// The track tone's level change in dB (positive = cut) over the last
// `measureSeconds` of a render long enough for the analysis and the cut to
// settle.
double measuredCut (SpectralEngine& engine, double trackHz, double trackAmplitude, const Source& key,
    double seconds = 0.8, double measureSeconds = 0.3)
{
    const Source track = tone (trackHz, trackAmplitude);
    const int frames = static_cast<int> (seconds * fs);
    const auto out = render (engine, frames, track, key);
    const auto from = static_cast<std::size_t> (frames - static_cast<int> (measureSeconds * fs));
    const auto to = static_cast<std::size_t> (frames);
    return 20.0 * std::log10 (trackAmplitude) - toneLevelDb (out.left, trackHz, from, to);
}
} // namespace

TEST (GainComputer, ThresholdKneeDepthAndWindowMakeTheCut)
{
    // The cut rule on one band at 440 Hz (window weight 1) and one band per
    // soft or closed window edge; the key stands `over` dB above the threshold.
    const struct
    {
        double knee, range, depthScale, over, expected;
    } cases[] = {
        { 0.0, 6.0, 1.0, 1.0, 1.0 },     // hard knee: 1 dB over cuts 1 dB
        { 0.0, 6.0, 1.0, 0.0, 0.0 },     // at the threshold nothing
        { 0.0, 6.0, 1.0, -1.0, 0.0 },    //
        { 0.0, 6.0, 1.0, 30.0, 6.0 },    // never more than the depth
        { 0.0, 24.0, 0.5, 10.0, 5.0 },   // depth scale scales the cut
        { 0.0, 6.0, 0.25, 30.0, 1.5 },   // ... and the depth
        { 0.0, 0.0, 1.0, 30.0, 0.0 },    // no depth, no cut
        { 12.0, 24.0, 1.0, -6.0, 0.0 },  // soft knee: zero at its lower end
        { 12.0, 24.0, 1.0, -7.0, 0.0 },  //
        { 12.0, 24.0, 1.0, 0.0, 1.5 },   // 1.5 dB at the threshold
        { 12.0, 24.0, 1.0, 3.0, 3.375 }, // quadratic between
        { 12.0, 24.0, 1.0, 6.0, 6.0 },   // meets the hard line at its upper end
        { 12.0, 24.0, 1.0, 9.0, 9.0 },
    };
    auto& engine = preparedEngine();
    const std::size_t n = engine.bandCount;
    const std::size_t band = bandNear (engine, 440.0) + 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message()
                      << "knee " << c.knee << " range " << c.range << " scale " << c.depthScale << " over " << c.over);
        EngineSettings s;
        s.knee = c.knee;
        s.range = c.range;
        s.depthScale = c.depthScale;
        engine.setParameters (s);
        std::vector<double> key (n + 2, levelFloorDb), cut (n + 2, -1.0);
        key[band] = -20.0 + c.over;
        engine.thresholdCuts (key, nullptr, -20.0, cut);
        EXPECT_NEAR (cut[band], c.expected, 1e-12);
        EXPECT_EQ (cut[band + 3], 0.0); // a silent band
    }

    // Soft window flanks scale the cut by the band's weight; outside the window nothing.
    EngineSettings s;
    s.range = 12.0;
    s.loSlope = 0.5; // the lower half of the window in octaves is a raised-cosine flank
    s.windowLoHz = 100.0;
    s.windowHiHz = 1000.0;
    engine.setParameters (s);
    std::vector<double> key (n + 2, 0.0), cut (n + 2, -1.0);
    engine.thresholdCuts (key, nullptr, -40.0, cut);
    const std::size_t inFlank = bandNear (engine, 150.0) + 1;
    ASSERT_GT (engine.windowWeight[inFlank], 0.05);
    ASSERT_LT (engine.windowWeight[inFlank], 0.95);
    EXPECT_NEAR (cut[inFlank], 12.0 * engine.windowWeight[inFlank], 1e-12);
    EXPECT_EQ (cut[bandNear (engine, 1000.0) + 1], 12.0); // hard upper edge
    EXPECT_EQ (cut[bandNear (engine, 1200.0) + 1], 0.0);
    EXPECT_EQ (cut[bandNear (engine, 90.0) + 1], 0.0);

    // Margin targets cap the cut band by band.
    std::vector<double> margin (n + 2, 20.0);
    margin[band] = 2.5;
    engine.thresholdCuts (key, &margin, -40.0, cut);
    EXPECT_EQ (cut[band], 2.5);
    EXPECT_EQ (cut[bandNear (engine, 800.0) + 1], 12.0);
}

TEST (GainComputer, KeyToneCutsTheTrackByTheDepthOnlyNearItsBand)
{
    // A key tone at 1 kHz, about -9 dB in its band. A toy broadband ducker
    // would cut the distant track tones as well.
    const struct
    {
        const char* what;
        double keyHz, trackHz, threshold, range, depthScale, knee, windowHi;
        double expected, tolerance;
    } cases[] = {
        { "far above threshold", 1000.0, 1000.0, -40.0, 6.0, 1.0, 0.0, 8000.0, 6.0, 0.1 },
        { "deeper depth", 1000.0, 1000.0, -40.0, 12.0, 1.0, 0.0, 8000.0, 12.0, 0.15 },
        { "depth scale", 1000.0, 1000.0, -40.0, 6.0, 0.5, 0.0, 8000.0, 3.0, 0.05 },
        { "neighbour a semitone up", 1000.0, 1059.5, -40.0, 6.0, 1.0, 0.0, 8000.0, 6.0, 0.1 },
        { "track three octaves down", 1000.0, 125.0, -40.0, 6.0, 1.0, 0.0, 8000.0, 0.0, 0.02 },
        { "track two octaves up", 1000.0, 4000.0, -40.0, 6.0, 1.0, 0.0, 8000.0, 0.0, 0.02 },
        { "outside the window", 10000.0, 10000.0, -40.0, 6.0, 1.0, 0.0, 8000.0, 0.0, 0.01 },
        { "under the knee", 1000.0, 1000.0, -2.0, 6.0, 1.0, 12.0, 8000.0, 0.0, 0.001 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineSettings s;
        s.threshold = c.threshold;
        s.range = c.range;
        s.depthScale = c.depthScale;
        s.knee = c.knee;
        s.windowHiHz = c.windowHi;
        auto& engine = freshEngine (s);
        EXPECT_NEAR (measuredCut (engine, c.trackHz, 0.05, tone (c.keyHz, 0.5)), c.expected, c.tolerance);
    }
}

TEST (GainComputer, MarginKeepsTheTrackTheMarginUnderTheKey)
{
    // Key and track tones in the same band, threshold far below both and a
    // deep depth: without Margin the full depth would be taken.
    const struct
    {
        double trackOverKeyDb, margin, expectedCut, tolerance;
    } cases[] = {
        { 6.0, 6.0, 12.0, 0.3 },   // track ahead: brought to 6 dB under the key
        { 0.0, 12.0, 12.0, 0.3 },  //
        { -10.0, 6.0, 0.0, 0.01 }, // track already 10 dB under: nothing taken
        { -3.0, -6.0, 0.0, 0.01 }, // a negative margin lets the track stand over the key
    };
    const double keyAmplitude = 0.1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "track over key " << c.trackOverKeyDb << " margin " << c.margin);
        EngineSettings s;
        s.threshold = -60.0;
        s.range = 40.0;
        s.marginOn = true;
        s.margin = c.margin;
        auto& engine = freshEngine (s);
        const double trackAmplitude = keyAmplitude * std::pow (10.0, c.trackOverKeyDb / 20.0);
        EXPECT_NEAR (
            measuredCut (engine, 1000.0, trackAmplitude, tone (1000.0, keyAmplitude)), c.expectedCut, c.tolerance);

        // In the key's band the need is what the levels say.
        const std::size_t band = bandNear (engine, 1000.0) + 1;
        const double need = engine.trackLevels[0][band] - engine.keyLevels[0][band] + c.margin;
        EXPECT_NEAR (engine.marginTargets[0][band], std::max (0.0, need), 0.5);
        EXPECT_LE (engine.cutDb[0][band], engine.marginTargets[0][band]);
    }
}

TEST (GainComputer, MarginTakesNothingWhereTheKeyOnlyLeaksIn)
{
    // A key tone between two track tones a whole tone either side: the key's
    // own bands are cut, the bands that see only its leakage are not, even
    // though the key's level there is over the threshold.
    EngineSettings s;
    s.threshold = -60.0;
    s.range = 40.0;
    s.marginOn = true;
    auto& engine = freshEngine (s);
    const double upHz = 1000.0 * std::pow (2.0, 3.0 / 12.0);
    const Source track = sum (tone (1000.0, 0.1), tone (upHz, 0.1));
    render (engine, static_cast<int> (0.5 * fs), track, tone (1000.0, 0.1));

    const std::size_t key = bandNear (engine, 1000.0) + 1;
    const std::size_t up = bandNear (engine, upHz) + 1;
    ASSERT_GT (engine.keyLevels[0][up], -60.0);
    EXPECT_GT (engine.cutDb[0][key], 4.0);
    EXPECT_EQ (engine.cutDb[0][up], 0.0);
}

TEST (GainComputer, MarginNeedsEqualTheNeighbourTableReadEntryByEntry)
{
    // Levels from silent to loud, often close to each other, so that both
    // sides of the leakage test and of the spread occur in every row; and
    // keys silent but for a few loud bands, where most rows are decided
    // without reading every neighbour.
    for (const bool hd : { false, true })
    {
        EngineSettings s;
        s.marginOn = true;
        s.margin = 6.0;
        auto& engine = freshEngine (s, 48000.0, hd);
        const std::size_t n = engine.bandCount;
        std::mt19937 random (hd ? 5 : 3);
        std::uniform_real_distribution<double> level (-90.0, 0.0);
        std::vector<double> key (n + 2), track (n + 2), targets (n + 2);
        std::vector<double> need (n);

        for (int trial = 0; trial < 20; ++trial)
        {
            const bool sparse = trial % 2 == 1;
            for (std::size_t i = 1; i <= n; ++i)
            {
                if (sparse)
                    key[i] = random() % 40 == 0 ? level (random) : levelFloorDb + 0.01 * static_cast<double> (i % 7);
                else
                    key[i] = random() % 5 == 0 ? levelFloorDb : level (random);
                track[i] = level (random);
            }
            engine.marginNeeds (key, track, targets);

            for (std::size_t j = 0; j < n; ++j)
            {
                double leak = -1.0e300;
                for (std::size_t e = engine.marginRowStart[j]; e < engine.marginRowStart[j + 1]; ++e)
                    leak = std::max (leak, key[engine.marginNeighbourIndex[e] + 1] + engine.marginNeighbourWeightDb[e]);
                const double own = key[j + 1];
                const bool present = engine.marginRowStart[j] == engine.marginRowStart[j + 1] || own > leak + 3.0;
                need[j] = present ? std::max (0.0, track[j + 1] - own + s.margin) : 0.0;
            }
            for (std::size_t j = 0; j < n; ++j)
            {
                double largest = 0.0;
                for (std::size_t k = engine.marginSpreadLo[j]; k <= engine.marginSpreadHi[j]; ++k)
                    largest = std::max (largest, need[k]);
                ASSERT_EQ (targets[j + 1], largest) << "hd " << hd << " trial " << trial << " band " << j;
            }
        }
    }
}

TEST (GainComputer, HopMarginLimitEqualsTheFullMarginTable)
{
    // The hop works the margin out only for bands that have a threshold cut;
    // the cuts must be those of the full table, bit for bit. A key with
    // tones loud and quiet against a louder track, gated so that bands come
    // and go, and both signs of the leakage test.
    for (const bool hd : { false, true })
    {
        EngineSettings s;
        s.marginOn = true;
        s.threshold = -40.0;
        s.range = 24.0;
        s.windowLoHz = 20.0;
        s.windowHiHz = 20000.0;
        auto& engine = freshEngine (s, fs, hd);
        const Source key = sum (gated (tone (200.0, 0.3), 0, 9000),
            sum (tone (230.0, 0.01), gated (sum (tone (2000.0, 0.5), tone (2600.0, 0.02)), 4000, 14000)));
        const Source track = sum (tone (210.0, 0.5), sum (tone (2100.0, 0.2), tone (9000.0, 0.3)));
        std::vector<double> targets (engine.bandCount + 2), expected (engine.bandCount + 2);
        int hops = 0, limited = 0;
        render (engine, 16000, track, key, 0,
            [&]
            {
                engine.marginNeeds (engine.keyLevels[0], engine.trackLevels[0], targets);
                engine.thresholdCuts (engine.keyLevels[0], &targets, s.threshold, expected);
                for (std::size_t i = 1; i <= engine.bandCount; ++i)
                {
                    ASSERT_EQ (engine.cutDb[0][i], expected[i]) << "hd " << hd << " hop " << hops << " band " << i;
                    limited += expected[i] > 0.0 && targets[i] < std::min (24.0, engine.keyLevels[0][i] + 40.0);
                }
                ++hops;
            });
        EXPECT_GT (hops, 200);
        EXPECT_GT (limited, 100); // the margin did lower cuts
    }
}

TEST (GainComputer, MaskCutsByHowFarTheKeyCoversTheTrack)
{
    auto& engine = preparedEngine();
    const std::size_t n = engine.bandCount;
    const std::size_t band = bandNear (engine, 440.0) + 1;
    const struct
    {
        double range, depthScale, keyLevel, trackLevel, expected;
    } cases[] = {
        { 24.0, 1.0, -20.0, -20.0, -20.0 * std::log10 (0.2) }, // equal: the track keeps a fifth
        { 24.0, 0.5, -20.0, -20.0, -20.0 * std::log10 (0.6) },
        { 6.0, 1.0, -20.0, -20.0, 6.0 }, // never more than the depth
        { 24.0, 1.0, -30.0, -20.0, -20.0 * std::log10 (1.0 / 1.4) },
        { 24.0, 1.0, levelFloorDb, -20.0, 0.0 }, // a silent key band masks nothing
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "range " << c.range << " key " << c.keyLevel);
        EngineSettings s;
        s.mask = true;
        s.range = c.range;
        s.depthScale = c.depthScale;
        engine.setParameters (s);
        std::vector<double> key (n + 2, levelFloorDb), track (n + 2, -20.0), cut (n + 2, -1.0);
        key[band] = c.keyLevel;
        engine.maskCuts (key, track, cut);
        EXPECT_NEAR (cut[band], c.expected, 1e-12);
    }

    // Rendered: key and track equal in a band lose 14 dB there at once, with
    // the latency of plain analysis although Margin was asked for.
    EngineSettings s;
    s.mask = true;
    s.marginOn = true;
    s.range = 24.0;
    auto& fresh = freshEngine (s);
    EXPECT_EQ (fresh.latency, fresh.preparedLatency);
    EXPECT_NEAR (measuredCut (fresh, 1000.0, 0.1, tone (1000.0, 0.1)), -20.0 * std::log10 (0.2), 0.2);
    for (std::size_t i = 1; i <= n; ++i)
        ASSERT_EQ (fresh.smoothedCutDb[0][i], fresh.cutDb[0][i]) << i; // no attack or release
}

TEST (GainComputer, AutomaticThresholdFollowsTheKeyPeakLessTheOffset)
{
    // Whatever the key's level, the loudest band ends up the offset over the
    // threshold, so its cut is the offset (the depth is larger).
    for (const double amplitude : { 0.02, 0.5 })
    {
        SCOPED_TRACE (amplitude);
        EngineSettings s;
        s.autoThreshold = true;
        s.autoOffset = 6.0;
        s.range = 24.0;
        s.threshold = 0.0; // ignored
        auto& engine = freshEngine (s);
        render (engine, static_cast<int> (0.4 * fs), silence(), tone (1000.0, amplitude));
        const std::size_t band = bandNear (engine, 1000.0) + 1;
        const double peak = *std::max_element (engine.keyLevels[0].begin() + 1, engine.keyLevels[0].end() - 1);
        EXPECT_NEAR (20.0 * std::log10 (engine.autoFollower[0]), peak, 0.05);
        EXPECT_NEAR (engine.cutDb[0][band], 6.0, 0.05);
        EXPECT_EQ (engine.autoFollower[1], 0.0); // mono detection: one linked follower
    }

    // Unlinked stereo detection runs a follower per channel.
    {
        EngineSettings s;
        s.detect = 1;
        s.stereoLink = false;
        auto& engine = freshEngine (s);
        render (engine, static_cast<int> (0.3 * fs), silence(), scaled (tone (1000.0, 0.5), 1.0, 0.1));
        EXPECT_NEAR (20.0 * std::log10 (engine.autoFollower[0] / engine.autoFollower[1]), 20.0, 0.2);
    }

    // After the key stops, the follower returns over the return time.
    EngineSettings s;
    s.autoThreshold = true;
    s.autoReturnMs = 100.0;
    auto& engine = freshEngine (s);
    render (engine, static_cast<int> (0.3 * fs), silence(), tone (1000.0, 0.5));
    render (engine, static_cast<int> (0.1 * fs), silence(), silence()); // the aligned levels fall silent
    const double before = engine.autoFollower[0];
    const int hops = static_cast<int> (std::lround (0.1 * fs / 64.0));
    render (engine, hops * 64, silence(), silence());
    const double fallDb = 20.0 * std::log10 (before / engine.autoFollower[0]);
    EXPECT_NEAR (fallDb, 20.0 * std::log10 (std::exp (1.0)), 0.1); // one time constant: 8.7 dB
}
