// Ducking as a CLAP host hears it: a 1 kHz key on the sidechain port turns
// the track down by the depth at 1 kHz only; "Depth Scale" halves it.

#include "PluginFixture.h"
#include "../support/DuckingProbe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace sorbane_test;
using namespace velmora::sorbane;

namespace
{
// Feeds one second of a track and a sidechain key through a fresh plug-in instance per case, then
// measures how much the track lost at two frequencies. Settings go in through a parameter flush
// before activation, and the audio is processed in place, so the track buffers hold the result
// once the last block is done. The key is rewritten for each block from the same running sample
// position as the track, which keeps both tones continuous across block borders.
class ClapDucking : public PluginFixture
{
};
} // namespace

TEST_F (ClapDucking, KeyToneCutsTheTrackInItsBandOnly)
{
    constexpr double rate = 48000.0;
    constexpr uint32_t blockSize = 256;
    // The expected cut is the product of the first two numbers: 12 dB at scale 0.5 gives 6 dB.
    const struct { double depth, depthScale, expected; } cases[] = { { 12.0, 1.0, 12.0 }, { 12.0, 0.5, 6.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("depth " + std::to_string (c.depth) + " scale " + std::to_string (c.depthScale));
        Instance plugin (library, host);
        ASSERT_NE (plugin.get(), nullptr);

        InputEvents settings;
        settings.addParamValue (idOf ("key_model"), 0.0);
        settings.addParamValue (idOf ("threshold"), -40.0);
        // The identifiers differ from the displayed names: "range" carries the depth in dB, and
        // "depth" carries the scale.
        settings.addParamValue (idOf ("range"), c.depth);
        settings.addParamValue (idOf ("depth"), c.depthScale);
        OutputEvents ignored;
        paramsOf (plugin)->flush (plugin.get(), settings.get(), ignored.get());

        ASSERT_TRUE (plugin->activate (plugin.get(), rate, 1, blockSize));
        ASSERT_TRUE (plugin->start_processing (plugin.get()));

        const int n = static_cast<int> (rate);
        std::vector<float> left (static_cast<size_t> (n)), right (static_cast<size_t> (n));
        std::vector<float> keyLeft (blockSize), keyRight (blockSize);
        for (int start = 0; start < n; start += static_cast<int> (blockSize))
        {
            // 48000 is no multiple of 256: after 187 full blocks the last one has 128 frames.
            const auto frames = std::min (static_cast<int> (blockSize), n - start);
            for (int i = 0; i < frames; ++i)
            {
                left[static_cast<size_t> (start + i)] = right[static_cast<size_t> (start + i)] = ducking::trackSample (rate, start + i);
                keyLeft[static_cast<size_t> (i)] = keyRight[static_cast<size_t> (i)] = ducking::keySample (rate, start + i);
            }

            InputEvents in;
            OutputEvents out;
            ASSERT_EQ (processStereoInPlace (plugin, left.data() + start, right.data() + start, keyLeft.data(),
                           keyRight.data(), static_cast<uint32_t> (frames), start, in, out),
                CLAP_PROCESS_CONTINUE);
        }

        for (const auto* channel : { &left, &right })
        {
            EXPECT_NEAR (ducking::cutDb (channel->data(), n, rate, 1000.0), c.expected, 0.3);
            // 125 Hz lies outside the key's band, so a cut here would mean the whole track is
            // turned down.
            EXPECT_NEAR (ducking::cutDb (channel->data(), n, rate, 125.0), 0.0, 0.1);
        }

        plugin->stop_processing (plugin.get());
        plugin->deactivate (plugin.get());
    }
}
