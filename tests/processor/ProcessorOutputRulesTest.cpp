// The output rules of the block, row by row: idle, bypass, listen, neutral,
// diff and the normal mix, with every key routing.

#include "ProcessorHarness.h"

#include <cmath>

using namespace velmora::sorbane::testing;

namespace
{
float trackSignal (int c, int i) { return static_cast<float> ((c == 0 ? 0.5 : 0.3) * std::sin (0.01 * i + c)); }
float keySignal (int c, int i) { return static_cast<float> ((c == 0 ? 0.4 : 0.2) * std::sin (0.003 * i + 2 * c)); }

// Renders enough to settle, then compares a window of output against the
// expected function of the delayed inputs.
template <typename Expected>
void expectOutput (ProcessorHarness& host, const std::function<float (int, int)>& key, Expected expected,
                   bool hostBypass = false, float tolerance = 0.0f)
{
    const int latency = host.processor.getLatencySamples();
    const int total = latency + 3000;
    const auto out = host.render (total, trackSignal, key, hostBypass);
    for (int i = latency + 100; i < total; ++i)
    {
        const auto [l, r] = expected (i - latency);
        ASSERT_NEAR (out.left[static_cast<size_t> (i)], l, tolerance) << "left at " << i;
        ASSERT_NEAR (out.right[static_cast<size_t> (i)], r, tolerance) << "right at " << i;
    }
}

std::pair<float, float> delayedTrack (int i) { return { trackSignal (0, i), trackSignal (1, i) }; }
} // namespace

TEST (ProcessorOutputRules, BypassPassesTheDelayedTrackWhetherParameterOrHost)
{
    {
        ProcessorHarness host;
        host.set ("bypass", 1);
        host.set ("output", -6.0f);
        host.set ("sc_listen", 1);
        host.prepare();
        expectOutput (host, keySignal, delayedTrack);
    }
    {
        ProcessorHarness host;
        host.set ("output", -6.0f);
        host.prepare();
        expectOutput (host, keySignal, delayedTrack, true);
    }
}

TEST (ProcessorOutputRules, ListenPlaysTheFilteredKeyByRouting)
{
    const float gain = static_cast<float> (std::pow (10.0, 6.0 / 20.0));
    {
        // Stereo detect: each key channel as it is, after the sidechain gain.
        ProcessorHarness host;
        host.set ("sc_listen", 1);
        host.set ("detect", 1);
        host.set ("sc_gain", 6.0f);
        host.prepare();
        expectOutput (host, keySignal, [&] (int i) { return std::pair { keySignal (0, i) * gain, keySignal (1, i) * gain }; },
                      false, 1e-6f);
    }
    {
        // Mono detect listens to the sum of both key channels.
        ProcessorHarness host;
        host.set ("sc_listen", 1);
        host.prepare();
        expectOutput (host, keySignal, [] (int i) {
            const float sum = (keySignal (0, i) + keySignal (1, i)) * 0.5f;
            return std::pair { sum, sum };
        }, false, 1e-6f);
    }
    {
        // A mono sidechain keys both sides.
        ProcessorHarness host (44100.0, Sidechain::mono);
        host.set ("sc_listen", 1);
        host.set ("detect", 1);
        host.prepare();
        expectOutput (host, keySignal, [] (int i) { return std::pair { keySignal (0, i), keySignal (0, i) }; });
    }
    {
        // Without a sidechain the track keys itself.
        ProcessorHarness host (44100.0, Sidechain::none);
        host.set ("sc_listen", 1);
        host.set ("detect", 1);
        host.prepare();
        expectOutput (host, {}, delayedTrack);
    }
}

TEST (ProcessorOutputRules, NeutralDepthPassesTheDelayedTrackTimesTheOutputGain)
{
    for (const char* neutralParameter : { "range", "depth" })
    {
        ProcessorHarness host;
        host.set (neutralParameter, 0.0f);
        host.set ("output", 6.0f);
        host.set ("range", 0.0f);
        host.prepare();
        const double gain = std::pow (10.0, 6.0 / 20.0);
        expectOutput (host, keySignal, [&] (int i) {
            return std::pair { static_cast<float> (gain * trackSignal (0, i)), static_cast<float> (gain * trackSignal (1, i)) };
        }, false, 1e-6f);
    }
}

TEST (ProcessorOutputRules, DiffAndMixWithAQuietKey)
{
    {
        // Nothing is ducked, so the difference is silence, without the output gain.
        ProcessorHarness host;
        host.set ("diff", 1);
        host.set ("output", 12.0f);
        host.prepare();
        expectOutput (host, {}, [] (int) { return std::pair { 0.0f, 0.0f }; }, false, 1e-7f);
    }
    {
        // Mix blends the wet path, with its output gain, and the dry path.
        ProcessorHarness host;
        host.set ("mix", 0.25f);
        host.set ("output", -6.0f);
        host.prepare();
        const double g = std::pow (10.0, -6.0 / 20.0);
        expectOutput (host, {}, [&] (int i) {
            auto blend = [&] (float x) { return static_cast<float> (0.25 * g * x + 0.75 * x); };
            return std::pair { blend (trackSignal (0, i)), blend (trackSignal (1, i)) };
        }, false, 1e-6f);
    }
    {
        // A mix of 0.9995 counts as full: exactly the wet path.
        ProcessorHarness host;
        host.set ("mix", 0.9995f);
        host.set ("output", -6.0f);
        host.prepare();
        const double g = std::pow (10.0, -6.0 / 20.0);
        expectOutput (host, {}, [&] (int i) {
            return std::pair { static_cast<float> (g * trackSignal (0, i)), static_cast<float> (g * trackSignal (1, i)) };
        });
    }
}

TEST (ProcessorOutputRules, MixRisingToFullRampsInsteadOfJumping)
{
    ProcessorHarness host (44100.0, Sidechain::stereo, 512);
    host.set ("mix", 0.5f);
    host.set ("output", -12.0f);
    host.prepare();
    const int latency = host.processor.getLatencySamples();
    auto dc = [] (int, int) { return 1.0f; };
    host.render (latency + 600, dc);

    host.set ("mix", 1.0f);
    const auto out = host.render (64, dc);
    const double g = std::pow (10.0, -12.0 / 20.0);
    auto blended = [&] (double mix) { return static_cast<float> (mix * g + (1.0 - mix)); };
    // The first sample has moved one ramp step (of 32) from 0.5 towards 1.
    EXPECT_NEAR (out.left[0], blended (0.5 + 0.5 / 32.0), 1e-6);
    EXPECT_NEAR (out.left[15], blended (0.5 + 16 * 0.5 / 32.0), 1e-6);
    EXPECT_NEAR (out.left[40], blended (1.0), 1e-6);
}

TEST (ProcessorOutputRules, IdlesAfterQuietOutputAndSilentInputAndWakesOnOneSidechainSample)
{
    ProcessorHarness host (44100.0, Sidechain::stereo, 1);
    host.prepare();
    const int latency = host.processor.getLatencySamples();

    // First block: a 10 ms settle, then 50 ms of quiet output, then idle.
    const int settle = 441, quiet = 2205;
    host.render (settle + quiet, {}, {});
    EXPECT_FALSE (host.processor.isIdle());
    host.render (1, {}, {});
    EXPECT_TRUE (host.processor.isIdle());

    // The key alone keeps it awake; idling waits until the key has been
    // silent for the whole latency as well.
    host.render (1, {}, [] (int, int) { return 0.01f; });
    EXPECT_FALSE (host.processor.isIdle());
    host.render (latency - 1, {}, {});
    EXPECT_FALSE (host.processor.isIdle());
    host.render (quiet + 10, {}, {});
    EXPECT_TRUE (host.processor.isIdle());

    const auto out = host.render (100, {}, {});
    for (const float x : out.left)
        ASSERT_EQ (x, 0.0f);
}

TEST (ProcessorOutputRules, NonFiniteKeyBurstDoesNotStickInTheKeyFilters)
{
    ProcessorHarness host;
    host.set ("sc_listen", 1);
    host.set ("detect", 1);
    host.set ("sc_hpf", 100.0f);
    host.set ("sc_lpf", 5000.0f);
    host.prepare();
    const int latency = host.processor.getLatencySamples();

    const int burstStart = 500, burstEnd = 520;
    auto key = [&] (int c, int i) {
        if (i >= burstStart && i < burstEnd)
            return c == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
        return static_cast<float> (0.4 * std::sin (0.05 * i)); // about 350 Hz, inside both filters
    };
    const auto out = host.render (latency + 20000, trackSignal, key);
    // Once the burst has passed the delay line the listened key is finite and alive again.
    for (size_t i = static_cast<size_t> (latency + burstEnd); i < out.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (out.left[i]) && std::isfinite (out.right[i])) << i;
    }
    float tail = 0.0f;
    for (size_t i = out.left.size() - 2000; i < out.left.size(); ++i)
        tail = std::max (tail, std::abs (out.left[i]));
    EXPECT_GT (tail, 0.3f);
}

TEST (ProcessorOutputRules, EmptyAndHugeBlocksKeepTheTimeLine)
{
    ProcessorHarness host (48000.0, Sidechain::stereo, 16384);
    host.prepare();
    const int latency = host.processor.getLatencySamples();

    // An empty block still applies a latency change.
    juce::AudioBuffer<float> empty (4, 0);
    juce::MidiBuffer midi;
    host.set ("lookahead", 3);
    host.processor.processBlock (empty, midi);
    EXPECT_EQ (host.processor.getLatencySamples(), latency + 480);

    const auto out = host.render (16384, [] (int c, int i) { return i == 7 && c == 0 ? 1.0f : 0.0f; });
    for (int i = 0; i < 16384; ++i)
        ASSERT_EQ (out.left[static_cast<size_t> (i)], i == latency + 480 + 7 ? 1.0f : 0.0f) << i;
}
