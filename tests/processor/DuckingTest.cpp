// Ducking through the whole processor: a key tone on the sidechain turns the
// track down by the depth in the key's band only, and the stereo balance of
// the processing modes decides which side is turned down.

#include "ProcessorHarness.h"

#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

using namespace velmora::sorbane::testing;

namespace
{
constexpr double fs = 44100.0;

float sine (double hz, double amplitude, int i)
{
    return static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * hz * i / fs));
}

double levelDb (const std::vector<float>& x, double hz, std::size_t from)
{
    double re = 0.0, im = 0.0;
    for (std::size_t i = from; i < x.size(); ++i)
    {
        const double phase = 2.0 * std::numbers::pi * hz * static_cast<double> (i) / fs;
        re += x[i] * std::cos (phase);
        im += x[i] * std::sin (phase);
    }
    return 20.0 * std::log10 (2.0 * std::sqrt (re * re + im * im) / static_cast<double> (x.size() - from));
}

// One second of a track with tones at 1 kHz and 125 Hz (0.05 each) and a
// 1 kHz key (0.5) in the sidechain channels given; the level changes of both
// track tones in each output channel over the last 0.3 s.
struct Changes
{
    double left1k, right1k, left125, right125;
};

Changes duck (ProcessorHarness& host, double keyLeft = 1.0, double keyRight = 1.0)
{
    host.set ("key_model", 0);
    host.set ("threshold", -40.0f);
    host.prepare();
    const auto out = host.render (
        44100, [] (int, int i) { return sine (1000.0, 0.05, i) + sine (125.0, 0.05, i); },
        [=] (int c, int i) { return static_cast<float> (c == 0 ? keyLeft : keyRight) * sine (1000.0, 0.5, i); });
    const auto from = out.left.size() - static_cast<std::size_t> (0.3 * fs);
    const double input = 20.0 * std::log10 (0.05);
    return { input - levelDb (out.left, 1000.0, from), input - levelDb (out.right, 1000.0, from),
        input - levelDb (out.left, 125.0, from), input - levelDb (out.right, 125.0, from) };
}
} // namespace

TEST (Ducking, KeyToneTurnsTheTrackDownByTheDepthInItsBandOnly)
{
    const struct
    {
        float depth, depthScale;
        double expected;
    } cases[] = { { 6.0f, 1.0f, 6.0 }, { 12.0f, 1.0f, 12.0 }, { 12.0f, 0.5f, 6.0 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << "depth " << c.depth << " scale " << c.depthScale);
        ProcessorHarness host;
        host.set ("range", c.depth);
        host.set ("depth", c.depthScale);
        const auto r = duck (host);
        EXPECT_NEAR (r.left1k, c.expected, 0.2);
        EXPECT_NEAR (r.right1k, c.expected, 0.2);
        EXPECT_NEAR (r.left125, 0.0, 0.05);
        EXPECT_NEAR (r.right125, 0.0, 0.05);
    }
}

TEST (Ducking, StereoBalanceChoosesTheSideThatIsDucked)
{
    const struct
    {
        const char* name;
        std::vector<std::pair<const char*, float>> settings;
        double keyLeft, keyRight;
        double left1k, right1k; // expected cuts; an untouched side stays within 0.01 dB
    } cases[] = {
        { "stereo processing, balance fully to the left: only left is ducked",
            { { "stereo_mode", 0.0f }, { "stereo_balance", -100.0f } }, 1.0, 1.0, 6.0, 0.0 },
        { "saved routing, stereo detection, key on the right only, unlinked: only right is ducked",
            { { "stereo_mode", 2.0f }, { "detect", 1.0f }, { "stereo_link", 0.0f } }, 0.0, 1.0, 0.0, 6.0 },
        { "the same linked: both sides take the larger cut",
            { { "stereo_mode", 2.0f }, { "detect", 1.0f }, { "stereo_link", 1.0f } }, 0.0, 1.0, 6.0, 6.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ProcessorHarness host;
        for (const auto& [id, value] : c.settings)
            host.set (id, value);
        const auto r = duck (host, c.keyLeft, c.keyRight);
        EXPECT_NEAR (r.left1k, c.left1k, c.left1k == 0.0 ? 0.01 : 0.2);
        EXPECT_NEAR (r.right1k, c.right1k, c.right1k == 0.0 ? 0.01 : 0.2);
    }
}
