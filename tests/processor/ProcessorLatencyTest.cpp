/*
 * Checks the delay the processor reports against the delay its audio really has, using a
 * ProcessorHarness that sets parameters, prepares the processor and renders generated signals. The
 * signal functions receive the running sample position, while the returned vectors start at index
 * 0, so a test that places an impulse after an earlier render reads host.position first and counts
 * from there. Settings made before prepare() shape the starting latency; settings made between
 * renders exercise a change while audio runs. Where nothing should alter the signal, samples are
 * compared exactly.
 */
#include "ProcessorHarness.h"

#include <cmath>
#include <numbers>

using namespace velmora::sorbane::testing;
using velmora::sorbane::SpectralEngine;

namespace
{
struct LatencyCase
{
    double rate;
    std::vector<std::pair<const char*, float>> settings;
    int expected;
};

// Finds the first output sample that is not zero.
int firstNonZero (const std::vector<float>& samples)
{
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0.0f)
            return static_cast<int> (i);
    // No expected position is negative, so an output that stays silent fails the comparison.
    return -1;
}
} // namespace

TEST (ProcessorLatency, ReportedLatencyFollowsLookaheadMaskMarginQualityAndBassLookahead)
{
    // The terms add up. At 44100 Hz lookahead 1, 2 and 3 add 88, 221 and 441 samples, which is 2,
    // 5 and 10 ms rounded to the nearest sample (5 ms is 220.5). margin_on adds another 10 ms, 848
    // + 441 = 1289, and mode 1 raises the base from 848 to 1370. With mask on, margin_on and
    // low_lookahead add nothing, while lookahead still counts: 1370 + 441.
    const LatencyCase cases[] = {
        { 44100.0, {}, 848 },
        { 48000.0, {}, 912 },
        { 44100.0, { { "lookahead", 3 } }, 848 + 441 },
        { 48000.0, { { "lookahead", 3 } }, 912 + 480 },
        { 44100.0, { { "lookahead", 1 } }, 848 + 88 },
        { 44100.0, { { "lookahead", 2 } }, 848 + 221 },
        { 44100.0, { { "margin_on", 1 } }, 1289 },
        { 48000.0, { { "margin_on", 1 } }, 1392 },
        { 44100.0, { { "mode", 1 } }, 1370 },
        { 48000.0, { { "mode", 1 }, { "margin_on", 1 } }, 1958 },
        { 44100.0, { { "low_lookahead", 1 } }, 848 + 2624 },
        { 48000.0, { { "low_lookahead", 1 }, { "margin_on", 1 } }, 1392 + 2880 },
        { 44100.0, { { "mask", 1 }, { "margin_on", 1 }, { "low_lookahead", 1 } }, 848 },
        { 44100.0, { { "mask", 1 }, { "mode", 1 }, { "lookahead", 3 } }, 1370 + 441 },
    };

    // The loop variable must be a reference, since the failure message gets the row number from
    // its address.
    for (const auto& c : cases)
    {
        ProcessorHarness host (c.rate);
        for (const auto& [id, value] : c.settings)
            host.set (id, value);
        host.prepare();
        EXPECT_EQ (host.processor.getLatencySamples(), c.expected) << c.rate << " case " << (&c - cases);
    }
}

TEST (ProcessorLatency, SilentKeyGivesTheTrackDelayedByExactlyTheReportedLatency)
{
    for (const double rate : { 44100.0, 48000.0 })
        for (const int blockSize : { 1, 64, 500 })
        {
            ProcessorHarness host (rate, Sidechain::stereo, blockSize);
            host.set ("lookahead", 2);
            host.prepare();
            const int latency = host.processor.getLatencySamples();

            // The two channels carry different values, so swapped or summed channels fail as well
            // as a wrong delay. The extra 400 samples leave room to see that nothing follows the
            // impulse.
            const auto out = host.render (latency + 400, [] (int c, int i) { return i == 3 ? (c == 0 ? 0.5f : -0.25f) : 0.0f; });
            EXPECT_EQ (firstNonZero (out.left), latency + 3) << rate << " " << blockSize;
            EXPECT_EQ (out.left[static_cast<size_t> (latency + 3)], 0.5f);
            EXPECT_EQ (out.right[static_cast<size_t> (latency + 3)], -0.25f);
            for (size_t i = static_cast<size_t> (latency + 4); i < out.left.size(); ++i)
                ASSERT_EQ (out.left[i], 0.0f) << i;
        }
}

TEST (ProcessorLatency, RampLengthsScaleWithTheRate)
{
    // The length is 32 samples at 44100 Hz scaled by the rate and rounded: 32 * 48000 / 44100 =
    // 34.8 gives 35, and 96000 Hz gives 69.7, so 70.
    const struct { double rate; int ramp; } cases[] = { { 44100.0, 32 }, { 48000.0, 35 }, { 88200.0, 64 }, { 96000.0, 70 } };
    for (const auto& c : cases)
    {
        ProcessorHarness host (c.rate, Sidechain::stereo, 4096);
        host.prepare();
        const int latency = host.processor.getLatencySamples();
        auto dc = [] (int, int) { return 0.5f; };
        // Rendering past the latency fills the output with steady 0.5, so that later changes in
        // level come from the gain alone.
        host.render (latency + 100, dc);

        host.set ("output", -12.0f);
        const auto out = host.render (200, dc);
        const float final = static_cast<float> (0.5 * std::pow (10.0, -12.0 / 20.0));
        int settled = -1;
        // The exact comparison requires the ramp to land on its target, not just to come near it.
        // With 32 steps the last one falls on index 31, hence ramp - 1 below.
        for (size_t i = 0; i < out.left.size() && settled < 0; ++i)
            if (out.left[i] == final)
                settled = static_cast<int> (i);
        EXPECT_EQ (settled, c.ramp - 1) << c.rate;
        // The gain moves linearly in dB: the first sample is one step of the ramp.
        EXPECT_NEAR (out.left[0], 0.5 * std::pow (10.0, -12.0 / c.ramp / 20.0), 1e-6) << c.rate;
    }
}

TEST (ProcessorLatency, HighRateLookaheadChangeStepsThenCrossfadesWithoutAClick)
{
    ProcessorHarness host (96000.0, Sidechain::stereo, 512);
    host.prepare();
    const int before = host.processor.getLatencySamples();
    auto slowSine = [] (int, int i) { return static_cast<float> (std::sin (2.0 * std::numbers::pi * 50.0 * i / 96000.0)); };
    auto steady = host.render (before + 2000, slowSine);

    host.set ("lookahead", 3);
    const auto changed = host.render (4000, slowSine);
    EXPECT_EQ (host.processor.getLatencySamples(), before + 960);

    float largestStep = 0.0f;
    // Starting from the last sample of the earlier render includes the seam between the two
    // renders in the search.
    float previous = steady.left.back();
    for (const float x : changed.left)
    {
        largestStep = std::max (largestStep, std::abs (x - previous));
        previous = x;
    }
    // A 50 Hz sine moves by at most 0.0033 per sample; the fade adds at most 2/960.
    EXPECT_LT (largestStep, 0.0055f);
}

TEST (ProcessorLatency, QualityChangeInsideABlockRestartsBothPathsAtTheNewLatency)
{
    ProcessorHarness host (44100.0, Sidechain::stereo, 256);
    host.prepare();
    host.render (2000, [] (int, int) { return 0.25f; });

    host.set ("mode", 1);
    const int start = host.position;
    // The constant 0.25 has filled the old delay line by now. If any of it survived the restart, a
    // sample before 1380 would be nonzero.
    const auto out = host.render (3000, [start] (int, int i) { return i == start + 10 ? 1.0f : 0.0f; });
    EXPECT_EQ (host.processor.getLatencySamples(), 1370);
    // Both delay lines were cleared, so only the impulse comes out, on time.
    EXPECT_EQ (firstNonZero (out.left), 1370 + 10);
}

TEST (ProcessorLatency, MaskToggleThatKeepsTheLatencyLeavesTheDelayLinesRunning)
{
    ProcessorHarness host (44100.0, Sidechain::stereo, 256);
    host.prepare();
    auto tone = [] (int, int i) { return static_cast<float> (0.5 * std::sin (0.05 * i)); };
    host.render (3000, tone);

    host.set ("mask", 1);
    const int start = host.position;
    const auto out = host.render (1000, tone);
    // The output continues the tone from before the toggle: with start at 3000, the first sample
    // must be tone (0, 2152). A cleared delay line would give zeros here.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (out.left[static_cast<size_t> (i)], tone (0, start + i - 848)) << i;
}

TEST (ProcessorLatency, HostTempoReachesTheProcessorOnlyWhenValid)
{
    struct FixedPlayHead : juce::AudioPlayHead
    {
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            if (bpm)
                info.setBpm (*bpm);
            return info;
        }
        std::optional<double> bpm;
    };

    ProcessorHarness host;
    host.prepare();
    FixedPlayHead playHead;
    host.processor.setPlayHead (&playHead);
    EXPECT_EQ (host.processor.hostTempo.load(), 0.0);

    // The steps run in order on one processor. A missing, zero, negative or NaN tempo leaves the
    // last good value, 128, in place until 90.5 replaces it.
    const struct { std::optional<double> reported; double kept; } steps[] = {
        { 128.0, 128.0 }, { std::nullopt, 128.0 }, { 0.0, 128.0 }, { -5.0, 128.0 },
        { std::numeric_limits<double>::quiet_NaN(), 128.0 }, { 90.5, 90.5 },
    };
    for (const auto& step : steps)
    {
        playHead.bpm = step.reported;
        host.render (64, {});
        EXPECT_EQ (host.processor.hostTempo.load(), step.kept);
    }
    // The play head is declared after the host and so is destroyed first; detaching it keeps the
    // processor from holding a dangling pointer. Preparing again then drops the remembered tempo
    // back to 0.
    host.processor.setPlayHead (nullptr);
    host.prepare();
    EXPECT_EQ (host.processor.hostTempo.load(), 0.0);
}

TEST (ProcessorLatency, LatencyChangeAfterIdlingReplaysNothingFromBeforeTheSilence)
{
    for (const auto& [id, value] : { std::pair { "lookahead", 3.0f }, std::pair { "low_lookahead", 1.0f },
                                     std::pair { "margin_on", 1.0f } })
    {
        ProcessorHarness host (48000.0, Sidechain::stereo, 256);
        host.prepare();
        // Loud material, then silence until the processor idles.
        host.render (8000, [] (int, int i) { return static_cast<float> (0.8 * std::sin (0.02 * i)); });
        host.render (20000, {});
        ASSERT_TRUE (host.processor.isIdle()) << id;

        host.set (id, value);
        // 6000 samples are longer than the largest latency in the table above, 4272, so old
        // material left in a delay line would come out within this render.
        const auto out = host.render (6000, {});
        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_EQ (out.left[i], 0.0f) << id << " at " << i;

        // And the new latency holds for what comes next.
        const int latency = host.processor.getLatencySamples();
        const int start = host.position;
        const auto impulse = host.render (latency + 100, [start] (int, int i) { return i == start ? 1.0f : 0.0f; });
        EXPECT_EQ (firstNonZero (impulse.left), latency) << id;
    }
}
