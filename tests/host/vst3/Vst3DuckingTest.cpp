// Ducking as a VST3 host hears it: a 1 kHz key turns the track down by the
// depth at 1 kHz only, and not at all outside the frequency window.

#include "Vst3TestHost.h"
#include "../support/DuckingProbe.h"

#include <gtest/gtest.h>

using namespace velmora::sorbane;

TEST (Vst3Ducking, KeyToneCutsTheTrackInItsBandOnly)
{
    constexpr double rate = 44100.0;
    const struct
    {
        const char* name;
        float windowHiNormalised; // 8000 Hz by default; 500 Hz puts the key outside
        double expected1k;
    } cases[] = {
        { "key inside the window", (8000.0f - 20.0f) / 19980.0f, 6.0 },
        { "key above the window", (500.0f - 20.0f) / 19980.0f, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        host::HostedSorbane plugin (rate, 512);
        ASSERT_TRUE (plugin.isLoaded());
        ASSERT_TRUE (plugin.setParameter ("key_model", 0.0f));
        ASSERT_TRUE (plugin.setParameter ("threshold", 20.0f / 60.0f)); // -40 dB
        ASSERT_TRUE (plugin.setParameter ("window_hi", c.windowHiNormalised));

        const int n = static_cast<int> (rate);
        juce::AudioBuffer<float> main (2, n), key (2, n);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 2; ++ch)
            {
                main.setSample (ch, i, ducking::trackSample (rate, i));
                key.setSample (ch, i, ducking::keySample (rate, i));
            }

        const auto out = plugin.render (main, key);
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_NEAR (ducking::cutDb (out.getReadPointer (ch), n, rate, 1000.0), c.expected1k, 0.25) << ch;
            EXPECT_NEAR (ducking::cutDb (out.getReadPointer (ch), n, rate, 125.0), 0.0, 0.1) << ch;
        }
    }
}
