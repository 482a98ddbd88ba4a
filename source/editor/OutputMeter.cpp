#include "editor/OutputMeter.h"

#include "editor/Palette.h"

namespace velmora::sorbane
{

OutputMeter::OutputMeter (SorbaneProcessor&)
{
    setComponentID ("output_meter");
    setTitle ("Stereo output level");
    setTooltip ("Final stereo sample peaks after processing, Gain and Mix. This is not true-peak metering.");
    setMouseClickGrabsKeyboardFocus (false);
    setWantsKeyboardFocus (false);
    setInterceptsMouseClicks (true, false);
}

OutputMeter::~OutputMeter() = default;

void OutputMeter::paint (juce::Graphics& g)
{
    g.setColour (palette::outline.withAlpha (static_cast<juce::uint8> (0xA8)));
    for (int channel = 0; channel < 2; ++channel)
        g.fillRect (juce::Rectangle<float> (static_cast<float> (2 + 4 * channel), 4.0f, 2.0f, 40.0f));
}

} // namespace velmora::sorbane
