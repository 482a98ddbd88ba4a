#pragma once

// The editor's widget group for one parameter: a caption and one editor (a
// knob with typed entry for a continuous parameter, a switch for an
// "Off"/"On" choice and for the quality, a list for any other choice), bound
// to the parameter through the framework's attachments. The window places it
// and switches its enabled state; the Theme draws it from the properties set
// here. Message thread only.

#include "editor/AnimatedState.h"
#include "editor/EntrySlider.h"
#include "processor/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace velmora::sorbane
{

class SorbaneProcessor;

/** How a control arranges its caption and editor inside its bounds. */
enum LayoutMode
{
    normal = 0,
    primary = 1,
    compact = 2,
    header = 3,
    row = 4
};

class Control : public juce::Component
{
public:
    Control (SorbaneProcessor& processor, const parameters::Continuous& row);
    Control (SorbaneProcessor& processor, const parameters::Stepped& row);
    ~Control() override;

    void resized() override;

    /** Stores the mode, sets the bounds and lays out again, even when the bounds stay. */
    void setLayoutMode (juce::Rectangle<int> bounds, int mode);

    /** "stereo_balance" only: 0 left/right, 1 mid/side, 2 saved routing. */
    void setBalanceMode (int mode);

    /** A switch's width for its text at the header height. */
    int preferredSwitchWidth() const;

    /** Selects the list item at the index (none when there is no such item), without notification. */
    void selectItemIndex (int index);

    /** Enabled and toggle amounts jump to the current states. */
    void syncAnimatedState();

    /** The caption while a note drag shows a note: name, " · ", note; plain name for "". */
    void updateNoteInfo (const juce::String& name, const juce::String& info);

    juce::String parameterId;
    int currentBalanceMode = 0;
    int layoutMode = normal;

    juce::Label label;
    std::unique_ptr<EntrySlider> slider;
    std::unique_ptr<juce::ComboBox> comboBox;
    std::unique_ptr<juce::TextButton> button;

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> sliderAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> comboBoxAttachment;
    std::unique_ptr<juce::ParameterAttachment> timingCurveAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> buttonAttachment;

    std::unique_ptr<ui::AnimatedState> animatedState;

private:
    void initialiseCaption (const juce::String& caption);
    void makeKnob (SorbaneProcessor& processor, const parameters::Continuous& row);
    void makeSwitch (SorbaneProcessor& processor, const parameters::Stepped& row);
    void makeList (SorbaneProcessor& processor, const parameters::Stepped& row);
    void makeTimingCurveList (SorbaneProcessor& processor, const parameters::Stepped& row);

    void onTimingCurveSelected();
    void onTimingCurveChanged (float value);

    // Raw values the balance parsing and the timing curve list read.
    const std::atomic<float>* stereoModeValue = nullptr;
    const std::atomic<float>* curveValue = nullptr;
    const std::atomic<float>* bioValue = nullptr;

    JUCE_DECLARE_NON_COPYABLE (Control)
};

/** The timing-curve list's item index for the parameters' raw values: "Saved
    timing" (4) shows the older setting it keeps, Bio or else the curve. */
int timingCurveListIndex (float timingCurve, float curve, float bio);

/** A choice row gets a switch when its choices are exactly "Off", "On", and for the quality. */
bool isSwitchRow (const parameters::Stepped& row);

/** The caption of a parameter's control: its name, or a shorter one where the name is long. */
juce::String captionFor (const juce::String& parameterId, const juce::String& name);

} // namespace velmora::sorbane
