// The whole editor while the plug-in ducks a bass under a kick with its
// default key model: spectrum, gain reduction and output meter live, at the
// smallest, design and largest window sizes. The pictures are for people to
// look at; the probes guard that every live part shows something.

#include "../processor/ProcessorHarness.h"
#include "EditorTestSupport.h"

#include <cmath>

namespace velmora::sorbane
{
namespace
{
    constexpr double rate = 48000.0;
    constexpr double twoPi = 6.283185307179586;

    float bassLine (int channel, int n)
    {
        const auto t = n / rate;
        return static_cast<float> (0.35 * std::sin (twoPi * 55.0 * t + 0.3 * channel) + 0.12 * std::sin (twoPi * 110.0 * t)
                                   + 0.04 * std::sin (twoPi * 1800.0 * t));
    }

    float kickDrum (int, int n)
    {
        const auto t = (n % 24000) / rate; // two beats a second
        return static_cast<float> (0.95 * std::exp (-t * 22.0) * std::sin (twoPi * (48.0 * t + 3.0 * (1.0 - std::exp (-t * 40.0)))));
    }
} // namespace

TEST (FinishedEditor, DuckingRunAtEveryWindowSize)
{
    struct Size
    {
        int width, height;
    };
    for (const auto size : { Size { 900, 794 }, Size { 1120, 988 }, Size { 1560, 1376 } })
    {
        SCOPED_TRACE (size.width);
        testing::ProcessorHarness host (rate, testing::Sidechain::stereo, 512);
        host.set ("threshold", -36.0f);
        host.set ("range", 18.0f);
        host.set ("window_hi", 300.0f);
        host.prepare();

        testing::EditorFixture view;
        auto* editor = dynamic_cast<SorbaneEditor*> (host.processor.createEditor());
        ASSERT_NE (editor, nullptr);
        view.editor.reset (editor);
        editor->setSize (size.width, size.height);
        auto& content = view.content();

        // Six seconds, with the views' timers' work done by hand every 40 ms or so.
        auto deepest = 0.0f;
        for (int tick = 0; tick < 150; ++tick)
        {
            host.render (1920, bassLine, kickDrum);
            content.spectrumView.update (1000.0 + 40.0 * tick);
            content.meter.readAndStep();

            const auto& frame = content.spectrumView.latestFrame();
            auto reduction = 0.0f;
            for (int i = 0; i < frame.numBands; ++i)
                reduction = std::max (reduction, -20.0f * std::log10 (std::max (1.0e-6f, frame.bandGain[i])));
            // Stop on a late beat near its deepest cut, for the picture.
            if (tick > 100 && reduction > 0.9f * deepest && reduction > 3.0f)
                break;
            deepest = std::max (deepest, reduction);
        }

        EXPECT_GT (deepest, 3.0f) << "the key model run did not duck";
        EXPECT_GT (content.meter.displayedLevel (0), -20.0f) << "the meter shows the output";
        EXPECT_TRUE (content.spectrumView.hasSpectrum());

        const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
        ASSERT_TRUE (testing::writePng (image, "finished-editor-" + juce::String (size.width) + "x"
                                                   + juce::String (size.height) + ".png"));

        // The meter's left bar is lit in the lower part of its track.
        const auto scale = size.width / 1120.0f;
        auto brightest = 0.0f;
        for (float x = 31.0f; x <= 35.0f; x += 0.5f)
            for (float y = 44.0f; y <= 58.0f; y += 1.0f)
                brightest = std::max (brightest,
                    image.getPixelAt (juce::roundToInt (x * scale), juce::roundToInt (y * scale)).getBrightness());
        EXPECT_GT (brightest, 0.45f) << "brighter than the empty track";
    }
}

} // namespace velmora::sorbane
