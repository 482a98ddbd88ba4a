#pragma once

// The plug-in's window: one fixed 1120 x 988 design drawn by a content
// component and scaled as a whole to whatever size the host gives the window.
// Message thread only.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velmora::sorbane
{

class SorbaneProcessor;

class SorbaneEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = 1120;
    static constexpr int designHeight = 988;
    static constexpr int minimumWidth = 900, minimumHeight = 794;
    static constexpr int maximumWidth = 1560, maximumHeight = 1376;

    explicit SorbaneEditor (SorbaneProcessor& processorToEdit);
    ~SorbaneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE (SorbaneEditor)
};

} // namespace velmora::sorbane
