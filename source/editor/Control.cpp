#include "editor/Control.h"

#include "editor/Palette.h"
#include "processor/SorbaneProcessor.h"

namespace velmora::sorbane
{

bool isSwitchRow (const parameters::Stepped& row)
{
    return juce::String (row.id) == "mode"
           || (row.choices.size() == 2 && row.choices[0] == "Off" && row.choices[1] == "On");
}

Control::Control (SorbaneProcessor& processor, const parameters::Continuous& row)
    : parameterId (row.id)
{
    initialiseCaption (row.name);
    makeKnob (processor, row);
    animatedState = std::make_unique<ui::AnimatedState> (*this, nullptr);
}

Control::Control (SorbaneProcessor& processor, const parameters::Stepped& row)
    : parameterId (row.id)
{
    initialiseCaption (row.name);

    if (isSwitchRow (row))
        makeSwitch (processor, row);
    else
        makeList (processor, row);

    animatedState = std::make_unique<ui::AnimatedState> (*this, button.get());
}

Control::~Control() = default;

void Control::initialiseCaption (const juce::String& caption)
{
    label.setText (caption, juce::dontSendNotification);
    label.setFont (juce::Font (14.0f));
    label.setColour (juce::Label::textColourId, palette::muted);
    addAndMakeVisible (label);
}

void Control::makeKnob (SorbaneProcessor& processor, const parameters::Continuous& row)
{
    slider = std::make_unique<juce::Slider>();
    slider->setTitle (row.name);
    slider->setComponentID (row.id);
    slider->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider->setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    addAndMakeVisible (*slider);

    sliderAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameterState, row.id, *slider);
}

void Control::makeSwitch (SorbaneProcessor& processor, const parameters::Stepped& row)
{
    button = std::make_unique<juce::TextButton>();
    button->setClickingTogglesState (true);
    button->setTitle (row.name);
    button->setComponentID (row.id);
    button->setButtonText (parameterId == "mode" ? juce::String ("HD") : juce::String (row.name));
    addAndMakeVisible (*button);

    buttonAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameterState, row.id, *button);
}

int timingCurveListIndex (float timingCurve, float curve, float bio)
{
    constexpr int savedTiming = 4;
    const auto v = juce::roundToInt (timingCurve);
    if (v == savedTiming)
        return bio >= 0.5f ? 3 : juce::jlimit (0, 2, juce::roundToInt (curve));
    return juce::jlimit (0, 3, v);
}

void Control::makeList (SorbaneProcessor& processor, const parameters::Stepped& row)
{
    comboBox = std::make_unique<juce::ComboBox>();
    comboBox->setTitle (row.name);
    comboBox->setComponentID (row.id);

    if (parameterId == "timing_curve")
    {
        makeTimingCurveList (processor, row);
        return;
    }

    for (int i = 0; i < row.choices.size(); ++i)
        if (row.choices[i].isNotEmpty())
            comboBox->addItem (row.choices[i], i + 1);

    addAndMakeVisible (*comboBox);

    comboBoxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
        processor.parameterState, row.id, *comboBox);
}

// The list offers the four curves only; "Saved timing" shows the older setting
// it keeps, and picking any item replaces it.
void Control::makeTimingCurveList (SorbaneProcessor& processor, const parameters::Stepped& row)
{
    for (int i = 0; i < juce::jmin (4, row.choices.size()); ++i)
        if (row.choices[i].isNotEmpty())
            comboBox->addItem (row.choices[i], i + 1);

    addAndMakeVisible (*comboBox);

    auto* parameter = processor.parameterState.getParameter (row.id);
    if (parameter == nullptr)
        return;

    auto& state = processor.parameterState;
    timingCurveAttachment = std::make_unique<juce::ParameterAttachment> (
        *parameter,
        [this, &state] (float value)
        {
            selectItemIndex (timingCurveListIndex (
                value, state.getRawParameterValue ("curve")->load(), state.getRawParameterValue ("bio")->load()));
        },
        nullptr);

    comboBox->onChange = [this]
    {
        if (timingCurveAttachment != nullptr)
            timingCurveAttachment->setValueAsCompleteGesture (static_cast<float> (comboBox->getSelectedItemIndex()));
    };

    timingCurveAttachment->sendInitialUpdate();
}

//==============================================================================
void Control::setLayoutMode (juce::Rectangle<int> bounds, int mode)
{
    layoutMode = mode;
    setBounds (bounds);
    resized();
}

void Control::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (slider != nullptr)
    {
        slider->getProperties().set ("compact", layoutMode == compact);
        slider->getProperties().set ("primary", layoutMode == primary);
        label.setVisible (true);
        label.setJustificationType (juce::Justification::centred);

        if (layoutMode == compact)
        {
            slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 20);
            slider->setBounds (0, 0, w, h);
            label.setBounds (12, 12, 76, 16);
            label.toFront (false);
        }
        else
        {
            const auto c = juce::jmin (h, 20);
            label.setBounds (0, 0, w, c);
            if (layoutMode == primary)
                slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, juce::jmin (w, 146), 28);
            else
                slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, juce::jmin (w, 116), 24);
            slider->setBounds (0, c, w, h - c);
        }
    }
    else if (button != nullptr)
    {
        label.setVisible (false);
        button->setBounds (0, 0, w, h);
    }
    else if (comboBox != nullptr)
    {
        label.setVisible (true);
        label.setJustificationType (juce::Justification::centredLeft);
        const auto a = juce::jmin (w, 88);
        label.setBounds (0, 0, a, h);
        const auto gap = juce::jmin (w - a, 8);
        comboBox->setBounds (a + gap, 0, w - a - gap, h);
    }
}

void Control::setBalanceMode (int mode)
{
    if (parameterId != "stereo_balance" || mode == currentBalanceMode)
        return;

    currentBalanceMode = mode;

    if (slider != nullptr)
    {
        slider->getProperties().set ("balanceMode", mode);
        slider->updateText();
        slider->repaint();
    }
}

int Control::preferredSwitchWidth() const
{
    if (button == nullptr)
        return 0;

    return button->getLookAndFeel().getTextButtonWidthToFitText (*button, 34);
}

void Control::selectItemIndex (int index)
{
    if (comboBox != nullptr)
        comboBox->setSelectedId (comboBox->getItemId (index), juce::dontSendNotification);
}

void Control::syncAnimatedState()
{
    if (animatedState != nullptr)
        animatedState->snap();
}

} // namespace velmora::sorbane
