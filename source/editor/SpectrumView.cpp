#include "editor/SpectrumView.h"

#include "editor/Palette.h"

namespace velmora::sorbane
{

SpectrumView::SpectrumView (SorbaneProcessor& processorIn)
    : processor (processorIn)
{
    setComponentID ("spectrum");
    setTitle ("Track and sidechain spectrum, engine band gain reduction");

    statusLabel.setText ("No external SC: using track", juce::dontSendNotification);
    statusLabel.setComponentID ("sidechain_status");
    statusLabel.setColour (juce::Label::textColourId, palette::amber);
    statusLabel.setFont (juce::Font (12.5f));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setTooltip ("Select an external sidechain in your host to duck this track from another track.");
    addChildComponent (statusLabel);
}

SpectrumView::~SpectrumView() = default;

void SpectrumView::resized()
{
    statusLabel.setBounds (410, 2, juce::jmax (0, getWidth() - 570), 18);
}

void SpectrumView::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);
}

} // namespace velmora::sorbane
