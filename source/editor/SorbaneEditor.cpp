/*
 * Builds the plug-in window and keeps its controls in step with the parameters. The outer editor
 * only fills the background and scales its content, while the inner component owns the controls,
 * the spectrum, the meter and the help tip. Attachments to a few parameters all lead to one update
 * that rereads the current values and sets which controls are enabled, the balance mode, the
 * routing message and the selected timing curve. The same update runs once during construction,
 * before the controls' animated states are synchronised.
 */
#include "editor/SorbaneEditor.h"

#include "editor/EditorContent.h"
#include "processor/SorbaneProcessor.h"

namespace velmora::sorbane
{

namespace
{
    // Controls that a setting switches off; all of them also need Mask off.
    enum class Needs
    {
        maskOff,
        marginOn,
        autoThreshold,
        manualThreshold,
        transientHold
    };

    // One row ties a control to the condition that enables it. A condition that reads a further
    // parameter also needs that parameter in stateParameterIds, or its changes would not refresh
    // the controls.
    struct EnableRule
    {
        const char* parameterId;
        Needs needs;
    };

    // The mask switch itself is not listed, so it stays usable while it disables everything in
    // this table.
    constexpr EnableRule enableRules[] = {
        { "margin_on", Needs::maskOff },
        { "margin", Needs::marginOn },
        { "time_tilt", Needs::maskOff },
        { "auto_thresh", Needs::maskOff },
        { "auto_offset", Needs::autoThreshold },
        { "auto_return", Needs::autoThreshold },
        { "threshold", Needs::manualThreshold },
        { "low_lookahead", Needs::maskOff },
        { "attack", Needs::maskOff },
        { "release", Needs::maskOff },
        { "knee", Needs::maskOff },
        { "trans_hold", Needs::maskOff },
        { "trans_ms", Needs::transientHold },
        { "timing_curve", Needs::maskOff },
    };

    // The parameters whose changes can change what the controls show.
    constexpr const char* stateParameterIds[] = {
        "mask",
        "margin_on",
        "auto_thresh",
        "trans_hold",
        "stereo_mode",
        "timing_curve",
        "curve",
        "bio",
    };

    // Parameters kept for older projects, shown by no control.
    bool hasControl (const juce::String& parameterId)
    {
        // Without a control of their own, curve and bio still matter: both help to choose the
        // entry shown in the timing curve list.
        for (const auto* hidden : { "balance", "route", "stereo_link", "curve", "bio" })
            if (parameterId == hidden)
                return false;
        return true;
    }

    // The stereo_mode value for which the balance control is disabled and the routing message
    // appears.
    constexpr int savedRouting = 2;
} // namespace

//==============================================================================
SorbaneEditor::SorbaneEditor (SorbaneProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit)
    , impl (std::make_unique<Impl> (processorToEdit))
{
    setTitle ("Velmora Sorbane");
    addAndMakeVisible (*impl);
    setResizable (true, true);
    getConstrainer()->setFixedAspectRatio (static_cast<double> (designWidth) / static_cast<double> (designHeight));
    setResizeLimits (minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    // Setting the size comes last because it triggers resized(), which needs the content to exist,
    // and because the limits and the aspect ratio are then already in place.
    setSize (designWidth, designHeight);
}

SorbaneEditor::~SorbaneEditor()
{
    // reset() clears the pointer before it deletes the content, so a resized() call during
    // teardown returns at its null check.
    impl.reset();
}

void SorbaneEditor::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);
}

void SorbaneEditor::resized()
{
    if (impl == nullptr)
        return;

    // The content always lays out at the design size; one transform fits it to the window.
    const auto scale = juce::jmin (static_cast<float> (getHeight()) / static_cast<float> (designHeight),
        static_cast<float> (getWidth()) / static_cast<float> (designWidth));
    // The smaller ratio wins so that the whole design fits. At 900 x 794 the ratios are about
    // 0.8036 for both sides, with the width slightly smaller. The bounds below keep the content's
    // own unscaled size, since the transform already does the scaling; using the window size there
    // would scale twice.
    impl->setTransform (juce::AffineTransform::scale (scale));
    impl->setBounds (0, 0, impl->getWidth(), impl->getHeight());
}

//==============================================================================
SorbaneEditor::Impl::Impl (SorbaneProcessor& processorIn)
    : processor (processorIn)
    , spectrumView (processorIn)
    , meter (processorIn)
    , tooltip (*this)
{
    setLookAndFeel (&theme);

    helpButton.setButtonText ({});
    helpButton.setComponentID ("help");
    helpButton.setTitle ("Help");
    helpButton.setDescription ("Show hints when hovering over controls.");
    helpButton.setClickingTogglesState (true);
    helpButton.onClick = [this] { onHelpClicked(); };
    addAndMakeVisible (helpButton);

    helpAnimation = std::make_unique<ui::AnimatedState> (helpButton, &helpButton);

    // Both tables pass through hasControl(), so a parameter kept only for older projects gets no
    // control. The balance control and the mode selectors are added separately afterwards.
    for (const auto& row : parameters::continuousTable)
        if (hasControl (row.id))
            addControl (std::make_unique<Control> (processor, row));

    for (const auto& row : parameters::steppedTable)
        if (hasControl (row.id))
            addControl (std::make_unique<Control> (processor, row));

    addControl (std::make_unique<Control> (processor, parameters::stereoBalance));

    for (const auto& row : parameters::modeSelectors)
        addControl (std::make_unique<Control> (processor, row));

    routingMessage.setText ("Saved routing preserved.\nChoose a mode to use Balance.", juce::dontSendNotification);
    routingMessage.setFont (Theme::plainFont (11.0f));
    routingMessage.setColour (juce::Label::textColourId, palette::muted.withAlpha (static_cast<juce::uint8> (0xCC)));
    routingMessage.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (routingMessage);

    addAndMakeVisible (spectrumView);
    addAndMakeVisible (meter);

    // The size is set after the controls, message, spectrum and meter have been added, so a layout
    // caused by this call finds them.
    setSize (designWidth, designHeight);

    // An id without a parameter is skipped. The callbacks only announce a change; the update reads
    // all the values it needs afresh.
    for (const auto* parameterId : stateParameterIds)
        if (auto* parameter = processor.parameterState.getParameter (parameterId))
            stateAttachments.push_back (std::make_unique<juce::ParameterAttachment> (
                *parameter, [this] (float value) { onParameterChanged (value); }, nullptr));

    // The attachments send no initial value here, so the first state has to be set by hand.
    updateControlStates();

    // The window opens showing these states, without fading towards them.
    for (auto& [parameterId, control] : controls)
        control->syncAnimatedState();
}

SorbaneEditor::Impl::~Impl()
{
    // The attachments go first because their callbacks use this object and its controls. The look
    // and feel is then released before the theme member is destroyed, as JUCE requires of a
    // component that still refers to it.
    stateAttachments.clear();
    setLookAndFeel (nullptr);
}

void SorbaneEditor::Impl::addControl (std::unique_ptr<Control> control)
{
    // If the id is already in the map, try_emplace leaves the new control with its local owner. It
    // is destroyed when this method returns, and its destructor also removes it from the parent,
    // so no stray child remains.
    addAndMakeVisible (*control);
    const auto parameterId = control->parameterId;
    controls.try_emplace (parameterId, std::move (control)); // a duplicate is dropped
}

float SorbaneEditor::Impl::currentValue (const juce::String& parameterId) const
{
    auto* parameter = processor.parameterState.getParameter (parameterId);
    if (parameter == nullptr)
        return 0.0f;

    // getValue() is normalised to 0..1, so it is converted to the parameter's own range before
    // anything compares it with a choice number or a switch threshold. A missing parameter reads
    // as 0, which counts as off.
    return parameter->convertFrom0to1 (juce::jlimit (0.0f, 1.0f, parameter->getValue()));
}

void SorbaneEditor::Impl::onParameterChanged (float)
{
    updateControlStates();
}

void SorbaneEditor::Impl::onHelpClicked()
{
    tooltip.helpEnabled = helpButton.getToggleState();
    // Switching help off also takes down a tip that is already showing.
    if (! tooltip.helpEnabled)
        tooltip.hideTip();
}

void SorbaneEditor::Impl::updateControlStates()
{
    const auto isOn = [this] (const char* parameterId) { return currentValue (parameterId) >= 0.5f; };
    const auto choice = [this] (const char* parameterId) { return juce::roundToInt (currentValue (parameterId)); };

    const auto mask = isOn ("mask");
    const auto marginOn = isOn ("margin_on");
    const auto autoThresh = isOn ("auto_thresh");
    const auto transHold = isOn ("trans_hold");
    const auto stereoMode = choice ("stereo_mode");

    for (const auto& rule : enableRules)
    {
        // Each rule starts from the mask and can only narrow it. With mask off and auto_thresh on,
        // auto_offset is enabled and threshold disabled; with mask on, both are disabled.
        auto enabled = ! mask;
        switch (rule.needs)
        {
            case Needs::maskOff:
                break;
            case Needs::marginOn:
                enabled = enabled && marginOn;
                break;
            case Needs::autoThreshold:
                enabled = enabled && autoThresh;
                break;
            case Needs::manualThreshold:
                enabled = enabled && ! autoThresh;
                break;
            case Needs::transientHold:
                enabled = enabled && transHold;
                break;
        }

        if (const auto found = controls.find (rule.parameterId); found != controls.end())
            found->second->setEnabled (enabled);
    }

    // Balance follows only the stereo mode, not the mask. Modes 0 and 1 pass through as they are,
    // and the saved routing keeps its own display while the control is locked.
    if (const auto balance = controls.find ("stereo_balance"); balance != controls.end())
    {
        balance->second->setBalanceMode (stereoMode == savedRouting ? 2 : (stereoMode == 1 ? 1 : 0));
        balance->second->setEnabled (stereoMode != savedRouting);
    }

    routingMessage.setVisible (stereoMode == savedRouting);

    // The selected entry depends on three parameters together, so it is recomputed on every update
    // and not only when timing_curve changes.
    if (const auto list = controls.find ("timing_curve"); list != controls.end())
        list->second->selectItemIndex (
            timingCurveListIndex (currentValue ("timing_curve"), currentValue ("curve"), currentValue ("bio")));
}

} // namespace velmora::sorbane
