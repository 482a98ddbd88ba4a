#pragma once

// The stereo output peak meter in the editor's header (12 x 48 design pixels).
// For now it shows the empty bar tracks only; the readings of the processor's
// peak store come with the meter itself.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::sorbane
{

class SorbaneProcessor;

class OutputMeter : public juce::Component, public juce::SettableTooltipClient
{
public:
    explicit OutputMeter (SorbaneProcessor& processor);
    ~OutputMeter() override;

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE (OutputMeter)
};

} // namespace velmora::sorbane
