#pragma once

// The editor's live analyser of track and key with the engine's per-band gain
// reduction. Until the analysis feed is consumed it shows its background and
// the (hidden) sidechain status line only.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::sorbane
{

class SorbaneProcessor;

class SpectrumView : public juce::Component
{
public:
    explicit SpectrumView (SorbaneProcessor& processor);
    ~SpectrumView() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    SorbaneProcessor& processor;
    juce::Label statusLabel;

    JUCE_DECLARE_NON_COPYABLE (SpectrumView)
};

} // namespace velmora::sorbane
