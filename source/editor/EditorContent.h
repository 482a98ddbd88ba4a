#pragma once

// The editor's content component: owns the look and feel, every control and
// view, lays them out on the 1120 x 988 design and keeps the controls' enabled
// states in step with the parameters that switch them. The window scales it.

#include "editor/AnimatedState.h"
#include "editor/Control.h"
#include "editor/HelpTooltip.h"
#include "editor/OutputMeter.h"
#include "editor/SorbaneEditor.h"
#include "editor/SpectrumView.h"
#include "editor/Theme.h"

#include <map>
#include <memory>
#include <vector>

namespace velmora::sorbane
{

struct SorbaneEditor::Impl : public juce::Component
{
    explicit Impl (SorbaneProcessor& processor);
    ~Impl() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void addControl (std::unique_ptr<Control> control);
    void updateControlStates();
    void onParameterChanged (float);
    void onHelpClicked();

    void placeControl (const juce::String& parameterId, juce::Rectangle<int> bounds, int mode);
    void placeRowColumn (int x, int y, std::initializer_list<const char*> parameterIds);

    /** A parameter's current value in its own range: a choice's index, a switch's 0 or 1. */
    float currentValue (const juce::String& parameterId) const;

    SorbaneProcessor& processor;
    Theme theme;
    SpectrumView spectrumView;
    OutputMeter meter;
    HelpTooltip tooltip;
    juce::TextButton helpButton;
    juce::Label routingMessage;
    std::map<juce::String, std::unique_ptr<Control>> controls;
    std::vector<std::unique_ptr<juce::ParameterAttachment>> stateAttachments;
    std::unique_ptr<ui::AnimatedState> helpAnimation;

    JUCE_DECLARE_NON_COPYABLE (Impl)
};

} // namespace velmora::sorbane
