/*
 * Shows the processor's stereo output peaks as two bars with hold markers and a clip line. A timer
 * takes one reading per tick, converts the peaks to decibels and advances the levels, hold markers
 * and countdowns, which painting then only reads. The peak store belongs to the processor, so the
 * processor must outlive the meter. All fall rates and hold times are counted in ticks, so a
 * different timer interval changes their speed.
 */
#include "editor/OutputMeter.h"

#include "editor/Palette.h"
#include "processor/SorbaneProcessor.h"

#include <cmath>

namespace velmora::sorbane
{

namespace
{
    constexpr int tickMs = 33;
    // At 33 ms a tick this is about 18 dB per second, so a bar needs 100 ticks, or 3.3 s, to sink
    // from 0 dB to the floor.
    constexpr float fallPerTickDb = 0.6f;
    constexpr float holdFallPerTickDb = 0.4f;
    // About one second of standstill for a hold marker; the clip line below stays for about two.
    constexpr int holdTickCount = 30;
    constexpr int clipTickCount = 60;

    // The accent brightened by 0.4, for levels at or above 0 dB.
    const juce::Colour hot { 0xFF90E3FF };

    float toDb (float peak) noexcept
    {
        // Zero would give minus infinity in the logarithm; the negated test sends NaN to the floor
        // too.
        if (! (peak > 0.0f))
            return OutputMeter::floorDb;
        return std::max (OutputMeter::floorDb, 20.0f * std::log10 (peak));
    }

    // -48 dB at the bottom of the track (y 44), +3 dB at its top (y 4).
    float yOf (float db) noexcept
    {
        // 0 dB lands at 44 - 40 * 48 / 51, about y 6.4. Levels from -60 to -48 dB all sit on the
        // bottom edge, which gives a bar of no height.
        return 44.0f - 40.0f * juce::jlimit (0.0f, 1.0f, (db + 48.0f) / 51.0f);
    }
} // namespace

OutputMeter::OutputMeter (SorbaneProcessor& processor)
    : store (&processor.outputPeaks)
{
    setComponentID ("output_meter");
    setTitle ("Stereo output level");
    setTooltip ("Final stereo sample peaks after processing, Gain and Mix. This is not true-peak metering.");
    setMouseClickGrabsKeyboardFocus (false);
    setWantsKeyboardFocus (false);
    setInterceptsMouseClicks (true, false);

    store->attach();
    startTimer (tickMs);
}

OutputMeter::~OutputMeter()
{
    // The timer stops first so that no tick reads the store after the meter has detached.
    stopTimer();
    store->detach();
}

void OutputMeter::timerCallback()
{
    readAndStep();
}

void OutputMeter::readAndStep()
{
    const auto reading = store->read();
    float peaks[2] { 0.0f, 0.0f };
    bool clip = false;
    int generation = static_cast<int> (reading.generation);
    // Without a valid reading the peaks stay at zero, so the step below lets the bars fall instead
    // of freezing them.
    if (reading.attached && reading.valid)
    {
        for (int c = 0; c < 2; ++c)
        {
            peaks[c] = reading.channels[c].peak;
            clip = clip || reading.channels[c].clip;
        }
    }
    else if (reading.attached)
    {
        // The state moved while the slots were taken: show nothing of either generation.
        generation = static_cast<int> (static_cast<std::uint32_t> (store->state.load()) >> 1);
    }

    // The reset runs before the ballistics, so the first peaks of a new generation show in the
    // same tick.
    if (generation != lastGeneration)
    {
        lastGeneration = generation;
        for (int c = 0; c < 2; ++c)
        {
            level[c] = hold[c] = floorDb;
            holdTicks[c] = 0;
        }
        clipTicks = 0;
    }

    for (int c = 0; c < 2; ++c)
    {
        const float d = toDb (peaks[c]);
        // Rises are immediate; falls are limited per tick and stop at the current peak. With
        // silence, -6 dB becomes -6.6 dB on the next tick.
        level[c] = d >= level[c] ? d : std::max (level[c] - fallPerTickDb, d);

        if (d >= hold[c])
        {
            hold[c] = d;
            holdTicks[c] = holdTickCount;
        }
        else if (holdTicks[c] > 0)
        {
            --holdTicks[c];
        }
        else
        {
            // The marker sinks only after its countdown and never below the bar, which keeps hold
            // at or above level.
            hold[c] = std::max (hold[c] - holdFallPerTickDb, level[c]);
        }
    }

    if (clip)
        clipTicks = clipTickCount;
    else if (clipTicks > 0)
        --clipTicks;

    repaint();
}

void OutputMeter::paint (juce::Graphics& g)
{
    for (int c = 0; c < 2; ++c)
    {
        const auto x = static_cast<float> (2 + 4 * c);

        g.setColour (palette::outline.withAlpha (static_cast<juce::uint8> (0xA8)));
        g.fillRect (juce::Rectangle<float> (x, 4.0f, 2.0f, 40.0f));

        const auto barColour = level[c] >= 0.0f   ? hot
                               : level[c] >= -6.0f ? palette::accent
                                                   : palette::muted.withAlpha (static_cast<juce::uint8> (0xB8));
        const auto top = yOf (level[c]);
        g.setColour (barColour);
        g.fillRect (juce::Rectangle<float> (x, top, 2.0f, 44.0f - top));

        // At -48 dB and below the marker would stick to the bottom of the track, so it is left
        // out.
        if (hold[c] > -48.0f)
        {
            g.setColour (hold[c] >= 0.0f ? hot : palette::text.withAlpha (static_cast<juce::uint8> (0xB8)));
            g.fillRect (juce::Rectangle<float> (x, yOf (hold[c]), 2.0f, 1.0f));
        }
    }

    if (clipTicks > 0)
    {
        g.setColour (hot);
        g.fillRect (juce::Rectangle<float> (2.0f, 1.0f, 6.0f, 1.5f));
    }
}

} // namespace velmora::sorbane
