// The output meter against a real processor: peaks read and reset per tick,
// the ballistics of bar, hold and clip marks, the generation rules, and the
// colours it paints.

#include "../processor/ProcessorHarness.h"
#include "editor/OutputMeter.h"
#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmora::sorbane
{
namespace
{
    using testing::ProcessorHarness;

    // Bypassed, the output is the track delayed by the latency: peaks are scripted exactly.
    struct MeteredRun
    {
        MeteredRun()
        {
            host.set ("bypass", 1);
            host.prepare();
        }

        // Renders at the given constant level until the delayed output carries it throughout.
        void play (float amplitude, int samples)
        {
            host.render (samples, [amplitude] (int c, int i) { return (c + i) % 2 == 0 ? amplitude : -amplitude; });
        }

        float dbOf (float amplitude) const { return 20.0f * std::log10 (amplitude); }

        ProcessorHarness host;
    };

    // Pixels come back from premultiplied storage: allow one step per channel.
    ::testing::AssertionResult isColour (juce::Colour pixel, juce::uint32 expected)
    {
        const juce::Colour want (expected);
        const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs (int (a) - int (b)) <= 1; };
        if (near (pixel.getAlpha(), want.getAlpha()) && near (pixel.getRed(), want.getRed())
            && near (pixel.getGreen(), want.getGreen()) && near (pixel.getBlue(), want.getBlue()))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << pixel.toDisplayString (true) << " is not " << want.toDisplayString (true);
    }

    juce::Image paintMeter (OutputMeter& meter)
    {
        meter.setBounds (0, 0, 12, 48);
        juce::Image image (juce::Image::ARGB, 12, 48, true);
        juce::Graphics g (image);
        meter.paintEntireComponent (g, false);
        return image;
    }
} // namespace

TEST (OutputMeter, AttachesForItsLifetimeAndStartsFromTheFloor)
{
    MeteredRun run;
    auto& store = run.host.processor.outputPeaks;
    const auto before = store.state.load();
    {
        OutputMeter meter (run.host.processor);
        EXPECT_EQ (store.state.load() & 1, 1);
        EXPECT_EQ (store.state.load() >> 1, (before >> 1) + 1);
        EXPECT_EQ (meter.getComponentID(), "output_meter");

        // Silence shows empty bars and no hold marks.
        run.play (0.0f, 2048);
        meter.readAndStep();
        for (int c = 0; c < 2; ++c)
        {
            EXPECT_EQ (meter.displayedLevel (c), OutputMeter::floorDb);
            EXPECT_EQ (meter.holdLevel (c), OutputMeter::floorDb);
        }
        const auto image = paintMeter (meter);
        EXPECT_TRUE (isColour (image.getPixelAt (2, 20), 0xA82B3E42u));
        EXPECT_TRUE (isColour (image.getPixelAt (6, 43), 0xA82B3E42u));
    }
    EXPECT_EQ (store.state.load() & 1, 0);
    EXPECT_EQ (store.state.load() >> 1, (before >> 1) + 2);
}

TEST (OutputMeter, BarFallsAtOnceAndHoldWaitsThenFollowsDown)
{
    MeteredRun run;
    OutputMeter meter (run.host.processor);
    const float peak = std::pow (10.0f, -10.0f / 20.0f);
    run.play (peak, 8192);
    meter.readAndStep();
    EXPECT_NEAR (meter.displayedLevel (0), -10.0f, 1e-4f);
    EXPECT_NEAR (meter.holdLevel (1), -10.0f, 1e-4f);

    // The first tick after the switch to silence still reads the delayed tail;
    // the reading reset the store, so the next one sees no peak.
    run.play (0.0f, 8192);
    meter.readAndStep();
    meter.readAndStep();
    EXPECT_NEAR (meter.displayedLevel (0), -10.6f, 1e-3f);
    for (int tick = 2; tick < 30; ++tick)
        meter.readAndStep();
    EXPECT_NEAR (meter.holdLevel (0), -10.0f, 1e-4f) << "held for 30 ticks";
    meter.readAndStep();
    meter.readAndStep();
    EXPECT_NEAR (meter.holdLevel (0), -10.4f, 1e-3f);

    for (int tick = 0; tick < 200; ++tick)
        meter.readAndStep();
    EXPECT_EQ (meter.displayedLevel (0), OutputMeter::floorDb);
    EXPECT_GE (meter.holdLevel (0), meter.displayedLevel (0));
    EXPECT_EQ (meter.holdLevel (0), OutputMeter::floorDb);
}

TEST (OutputMeter, FullScaleAndNonFiniteOutputsLightTheClipLine)
{
    MeteredRun run;
    OutputMeter meter (run.host.processor);
    run.play (1.0f, 8192);
    meter.readAndStep();
    EXPECT_NEAR (meter.displayedLevel (0), 0.0f, 1e-6f);
    EXPECT_EQ (meter.clipTicksLeft(), 60);

    auto image = paintMeter (meter);
    EXPECT_TRUE (isColour (image.getPixelAt (2, 20), 0xFF90E3FFu)) << "bar at 0 dB";
    EXPECT_TRUE (isColour (image.getPixelAt (4, 1), 0xFF90E3FFu)) << "clip line";

    run.play (0.0f, 8192);
    meter.readAndStep(); // the delayed tail still clips
    for (int tick = 0; tick < 59; ++tick)
        meter.readAndStep();
    EXPECT_EQ (meter.clipTicksLeft(), 1);
    meter.readAndStep();
    EXPECT_EQ (meter.clipTicksLeft(), 0);

    // A block with a NaN publishes peak 0 with the clip flag, as the processor does at block end.
    auto& store = run.host.processor.outputPeaks;
    const float block[] = { 0.5f, std::numeric_limits<float>::quiet_NaN(), 0.25f };
    const auto s0 = store.snapshot();
    store.publish (s0, 0, OutputPeakStore::measure (block, 3));
    const auto levelBefore = meter.displayedLevel (0);
    meter.readAndStep();
    EXPECT_EQ (meter.clipTicksLeft(), 60);
    EXPECT_NEAR (meter.displayedLevel (0), std::max (OutputMeter::floorDb, levelBefore - 0.6f), 1e-4f) << "no peak";
}

TEST (OutputMeter, LevelColoursFollowTheBar)
{
    // Levels whose bar top and hold mark fall on whole pixel rows.
    struct Case
    {
        float db;
        int top;
        bool accent;
    };
    const Case cases[] = {
        { -3.375f, 9, true },   // accent from -6 dB
        { -22.5f, 24, false },  // muted below, translucent over the track
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE (row.db);
        MeteredRun run;
        OutputMeter meter (run.host.processor);
        run.play (std::pow (10.0f, row.db / 20.0f), 8192);
        meter.readAndStep();
        const auto image = paintMeter (meter);
        const auto bar = image.getPixelAt (2, 43);
        const auto track = image.getPixelAt (2, row.top - 2);
        EXPECT_TRUE (isColour (track, 0xA82B3E42u)) << "the empty track above the bar";
        if (row.accent)
            EXPECT_TRUE (isColour (bar, 0xFF64D8FFu));
        else
            EXPECT_GT (bar.getBrightness(), track.getBrightness() + 0.2f);
        EXPECT_EQ (image.getPixelAt (2, row.top + 1).getARGB(), bar.getARGB()) << "the bar starts at its level";
        // The hold mark on top of the bar, in the light text colour.
        const auto mark = image.getPixelAt (3, row.top);
        EXPECT_GT (mark.getRed(), bar.getRed() + 40);
    }
}

TEST (OutputMeter, APreparationClearsTheDisplay)
{
    MeteredRun run;
    OutputMeter meter (run.host.processor);
    run.play (0.5f, 8192);
    meter.readAndStep();
    ASSERT_GT (meter.displayedLevel (0), -7.0f);

    run.host.prepare(); // a new generation, as when the host prepares again
    run.play (0.0f, 256);
    meter.readAndStep();
    for (int c = 0; c < 2; ++c)
    {
        EXPECT_EQ (meter.displayedLevel (c), OutputMeter::floorDb);
        EXPECT_EQ (meter.holdLevel (c), OutputMeter::floorDb);
    }
    EXPECT_EQ (meter.clipTicksLeft(), 0);
}

} // namespace velmora::sorbane
