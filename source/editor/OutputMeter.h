#pragma once

// The stereo output peak meter in the editor's header (12 x 48 design pixels):
// two thin bars with falling hold markers and a clip line across both. It
// reads and resets the processor's peak store about 30 times a second and
// keeps its own ballistics; a new generation of the store resets the display.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::sorbane
{

class SorbaneProcessor;
struct OutputPeakStore;

class OutputMeter : public juce::Component,
                    public juce::SettableTooltipClient,
                    private juce::Timer
{
public:
    /** Attaches to the processor's peak store until destroyed. Message thread. */
    explicit OutputMeter (SorbaneProcessor& processor);
    ~OutputMeter() override;

    void paint (juce::Graphics&) override;

    /** One reading of the store and one display step; the timer's tick. */
    void readAndStep();

    float displayedLevel (int channel) const noexcept { return level[channel & 1]; }
    float holdLevel (int channel) const noexcept { return hold[channel & 1]; }
    int clipTicksLeft() const noexcept { return clipTicks; }

    static constexpr float floorDb = -60.0f;

private:
    void timerCallback() override;

    OutputPeakStore* store;
    float level[2] { floorDb, floorDb };
    float hold[2] { floorDb, floorDb };
    int holdTicks[2] { 0, 0 };
    int lastGeneration = 0;
    int clipTicks = 0;

    JUCE_DECLARE_NON_COPYABLE (OutputMeter)
};

} // namespace velmora::sorbane
