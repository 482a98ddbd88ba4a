/*
 * Builds a caption and one editor, a knob, switch or list, from a parameter row, binds it to the
 * processor's parameter state and arranges it for a layout mode. The constructors set the caption
 * first, then make the editor, and create the fade last because it watches the finished button.
 * Edits reach the parameter through an attachment and parameter changes come back the same way;
 * the timing curve list uses its own callbacks because one parameter value has no item of its own.
 * Later calls find out which kind of control this is from the editor pointer that is set.
 */
#include "editor/Control.h"

#include "editor/HelpTexts.h"
#include "editor/Palette.h"
#include "editor/ValueText.h"
#include "processor/SorbaneProcessor.h"

namespace velmora::sorbane
{

namespace
{
    const juce::Identifier compactProperty{ "compact" };
    const juce::Identifier primaryProperty{ "primary" };
    const juce::Identifier balanceModeProperty{ "balanceMode" };

    bool isOneOf (const juce::String& id, std::initializer_list<const char*> ids)
    {
        for (const auto* candidate : ids)
            if (id == candidate)
                return true;
        return false;
    }

    // A length as the usage texts quote it: "200", "2000", "20000".
    juce::String wholeNumber (float value)
    {
        return juce::String (static_cast<double> (value), 0);
    }

    juce::String usageText (const parameters::Continuous& row)
    {
        const juce::String id{ row.id };
        juce::String text{ "Hold Shift while dragging for fine adjustment. Click the value to type one, or Cmd-click "
                           "the knob: Enter accepts, Escape cancels; point or comma." };

        if (isOneOf (id, { "attack", "release" }))
            text << " Alt-drag: note lengths from 1/512 at the host tempo (T: triplet, D: dotted), up to "
                 << wholeNumber (row.maximum)
                 << " ms. Uses the tempo at the start of the drag and saves milliseconds, not ongoing tempo sync. "
                    "BPM? means the host tempo is unavailable or no note fits this range.";

        // The off position is the low end of the range for sc_hpf and the high end for sc_lpf, so
        // each text quotes a different limit.
        if (isOneOf (id, { "sc_hpf", "sc_lpf" }))
            text << " Type Off or " << wholeNumber (id == "sc_hpf" ? row.minimum : row.maximum)
                 << " Hz to disable this filter.";

        return text;
    }

    // The knob travels logarithmically over frequencies and times, so the
    // short end gets as much of the turn as the long one; the parameter
    // itself stays linear for the host and still decides what is legal.
    void makeTravelLogarithmic (juce::Slider& slider, const juce::RangedAudioParameter& parameter)
    {
        const auto legal = parameter.getNormalisableRange();

        // Start must be above zero, since both directions divide by it. Over a range of 20 to
        // 20000, half the turn gives 20 * 1000^0.5, about 632, where linear travel would give
        // 10010. The third function hands snapping to the parameter's own range.
        juce::NormalisableRange<double> logarithmic{
            static_cast<double> (legal.start),
            static_cast<double> (legal.end),
            [] (double start, double end, double position)
            {
                // The ends are returned as they are, so rounding in the power cannot leave the
                // knob just short of a limit.
                if (position <= 0.0)
                    return start;
                if (position >= 1.0)
                    return end;
                return start * std::pow (end / start, position);
            },
            [] (double start, double end, double value)
            {
                if (value <= start)
                    return 0.0;
                if (value >= end)
                    return 1.0;
                return std::log (value / start) / std::log (end / start);
            },
            [legal] (double, double, double value)
            { return static_cast<double> (legal.snapToLegalValue (static_cast<float> (value))); },
        };
        // The constructor that takes functions leaves the interval at zero; the slider derives its
        // decimal places from it.
        logarithmic.interval = legal.interval;
        slider.setNormalisableRange (logarithmic);
    }

    int nearestIndex (const std::atomic<float>* value)
    {
        return value != nullptr ? juce::roundToInt (value->load()) : 0;
    }
} // namespace

// The mode row is a switch whatever its choices are called; other rows must match both texts and
// their order.
bool isSwitchRow (const parameters::Stepped& row)
{
    return juce::String (row.id) == "mode"
           || (row.choices.size() == 2 && row.choices[0] == "Off" && row.choices[1] == "On");
}

int timingCurveListIndex (float timingCurve, float curve, float bio)
{
    constexpr int savedTiming = 4;
    const auto v = juce::roundToInt (timingCurve);
    // With the saved value 4, bio at 1 gives item 3 whatever the curve is, while bio at 0 and
    // curve at 2 gives item 2. Other values are used directly, limited to the four items.
    if (v == savedTiming)
        return bio >= 0.5f ? 3 : juce::jlimit (0, 2, juce::roundToInt (curve));
    return juce::jlimit (0, 3, v);
}

juce::String captionFor (const juce::String& parameterId, const juce::String& name)
{
    static const std::pair<const char*, const char*> shortened[]{
        { "trans_ms", "Hold Time" },
        { "detector_release", "Det. Release" },
        { "margin", "Margin Amt." },
        { "sc_hpf", "SC HPF" },
        { "sc_lpf", "SC LPF" },
        { "stereo_balance", "Balance" },
        { "detect", "SC Detect" },
    };

    for (const auto& [id, caption] : shortened)
        if (parameterId == id)
            return caption;

    return name;
}

//==============================================================================
Control::Control (SorbaneProcessor& processor, const parameters::Continuous& row)
    : parameterId (row.id)
{
    initialiseCaption (captionFor (row.id, row.name));
    makeKnob (processor, row);
    animatedState = std::make_unique<ui::AnimatedState> (*this, nullptr);
}

Control::Control (SorbaneProcessor& processor, const parameters::Stepped& row)
    : parameterId (row.id)
{
    initialiseCaption (captionFor (row.id, row.name));

    if (isSwitchRow (row))
        makeSwitch (processor, row);
    else
        makeList (processor, row);

    // For a list the button is null, and the fade then follows the enabled state alone.
    animatedState = std::make_unique<ui::AnimatedState> (*this, button.get());
}

// Members are destroyed in reverse order, so the attachment goes before the slider; waiting for
// the slider's own destructor would be too late.
Control::~Control()
{
    // An open note drag ends its host gesture while the attachment still exists.
    if (slider != nullptr)
        slider->endNoteDrag();
}

void Control::initialiseCaption (const juce::String& caption)
{
    label.setText (caption, juce::dontSendNotification);
    label.setFont (juce::Font (14.0f, juce::Font::plain));
    label.setColour (juce::Label::textColourId, palette::muted);
    addAndMakeVisible (label);
}

void Control::makeKnob (SorbaneProcessor& processor, const parameters::Continuous& row)
{
    const juce::String id{ row.id };
    const juce::String name{ row.name };

    slider = std::make_unique<EntrySlider>();

    if (isOneOf (id, { "attack", "release" }))
    {
        // The processor is captured by reference and must outlive this control. Relaxed order is
        // enough because the tempo is read as a single number, with no other data depending on it.
        slider->getTempo = [&processor] { return processor.hostTempo.load (std::memory_order_relaxed); };
        slider->onNoteInfo = [this, name] (const juce::String& info) { updateNoteInfo (name, info); };
    }

    slider->setTitle (name);
    slider->setComponentID (id);
    slider->setTooltip (name + ": type a value; Enter accepts, Escape cancels. Point or comma.");
    slider->setWantsKeyboardFocus (true);
    slider->setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // Angles run clockwise from the top: 225 to 495 degrees, a sweep of 270 that leaves the gap at
    // the bottom. The last argument stops the knob at its ends.
    slider->setRotaryParameters (juce::MathConstants<float>::pi * 1.25f, juce::MathConstants<float>::pi * 2.75f, true);
    slider->setMouseDragSensitivity (220);
    // Velocity dragging only while Shift is held: the fine adjustment.
    slider->setVelocityModeParameters (1.0, 1, 0.0, true, juce::ModifierKeys::shiftModifier);
    addAndMakeVisible (*slider);

    // The attachment sets the slider's range, text functions and value, so the travel and texts
    // below must come after it or they would be overwritten.
    sliderAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (processor.parameterState, id, *slider);

    if (auto* parameter = processor.parameterState.getParameter (id);
        parameter != nullptr && isOneOf (row.unit, { "Hz", "ms", "s" }))
        makeTravelLogarithmic (*slider, *parameter);

    // After the attachment, which installs the parameter's own texts.
    stereoModeValue = processor.parameterState.getRawParameterValue ("stereo_mode");
    // Both modes are fetched when a text is converted, not stored now, so a later change needs
    // only a text update to show.
    installValueText (
        *slider, row, [this] { return currentBalanceMode; }, [this] { return nearestIndex (stereoModeValue); });

    const auto help = helpText (id);
    slider->setTooltip ((help.isNotEmpty() ? help + " " : name + ": ") + usageText (row));
    label.setTooltip (slider->getTooltip());

    // Alt-click resets too, except where Alt starts the note drag.
    slider->setDoubleClickReturnValue (true, row.defaultValue, juce::ModifierKeys::altModifier);
    // The attachment set the value while its own text functions were in place; this rewrites the
    // box with the ones just installed.
    slider->updateText();
}

void Control::makeSwitch (SorbaneProcessor& processor, const parameters::Stepped& row)
{
    const juce::String id{ row.id };
    const auto help = helpText (id);

    button = std::make_unique<juce::TextButton>();
    button->setClickingTogglesState (true);
    button->setTitle (row.name);
    button->setComponentID (id);
    button->setTooltip (help.isNotEmpty() ? help : juce::String (row.name));
    button->setButtonText (id == "mode" ? juce::String ("HD") : juce::String (row.name));

    if (id == "mode")
    {
        button->setTooltip ("HD: off is Normal, on is HD. " + help);
        button->setTitle ("HD quality");
    }

    label.setTooltip (button->getTooltip());
    addAndMakeVisible (*button);

    // Brings the button to the parameter's current value before the constructor creates the fade,
    // so a switch that is already on appears on without moving.
    buttonAttachment =
        std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (processor.parameterState, id, *button);
}

void Control::makeList (SorbaneProcessor& processor, const parameters::Stepped& row)
{
    const juce::String id{ row.id };
    const auto caption = captionFor (id, row.name);
    const auto help = helpText (id);

    comboBox = std::make_unique<juce::ComboBox>();
    comboBox->setTitle (caption);
    comboBox->setComponentID (id);
    comboBox->setTooltip (help.isNotEmpty() ? help : caption);
    label.setTooltip (comboBox->getTooltip());

    if (id == "timing_curve")
    {
        makeTimingCurveList (processor, row);
    }
    else
    {
        // Ids are the choice index plus one, because a combo box keeps id 0 for no selection.
        for (int i = 0; i < row.choices.size(); ++i)
            if (row.choices[i].isNotEmpty())
                comboBox->addItem (row.choices[i], i + 1);

        // Listed so that a loaded project shows it, but never picked by hand.
        if (id == "stereo_mode")
            comboBox->setItemEnabled (3, false);

        // Made once the items are in, since it selects the current one straight away and an empty
        // list has nothing to select.
        comboBoxAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (
            processor.parameterState, id, *comboBox);
    }

    addAndMakeVisible (*comboBox);
}

// "Saved timing" is not offered: while the parameter holds it, the list shows
// the older curve it stands for, and any pick replaces it.
void Control::makeTimingCurveList (SorbaneProcessor& processor, const parameters::Stepped& row)
{
    for (int i = 0; i < juce::jmin (4, row.choices.size()); ++i)
        if (row.choices[i].isNotEmpty())
            comboBox->addItem (row.choices[i], i + 1);

    comboBox->onChange = [this] { onTimingCurveSelected(); };

    // Both pointers must be set before the initial update below, whose callback reads them to find
    // the item for a saved timing.
    curveValue = processor.parameterState.getRawParameterValue ("curve");
    bioValue = processor.parameterState.getRawParameterValue ("bio");

    if (auto* parameter = processor.parameterState.getParameter (row.id))
    {
        timingCurveAttachment = std::make_unique<juce::ParameterAttachment> (
            *parameter, [this] (float value) { onTimingCurveChanged (value); }, nullptr);
        timingCurveAttachment->sendInitialUpdate();
    }
}

// The item's position is sent as the parameter value, which relies on the first four choices all
// having text. Begin, change and end go out together, so the host sees one finished edit.
void Control::onTimingCurveSelected()
{
    if (timingCurveAttachment != nullptr)
        timingCurveAttachment->setValueAsCompleteGesture (static_cast<float> (comboBox->getSelectedItemIndex()));
}

void Control::onTimingCurveChanged (float value)
{
    const auto raw = [] (const std::atomic<float>* p) { return p != nullptr ? p->load() : 0.0f; };
    // Selecting without notification keeps a change from the host from coming back through
    // onChange as a new edit, which would also overwrite a saved timing with the curve shown for
    // it.
    selectItemIndex (timingCurveListIndex (value, raw (curveValue), raw (bioValue)));
}

//==============================================================================
void Control::setLayoutMode (juce::Rectangle<int> bounds, int mode)
{
    // Stored before the bounds, because setBounds calls resized itself when the size changes and
    // would otherwise lay out for the old mode. The layout can therefore run twice in one call and
    // must give the same result each time.
    layoutMode = mode;
    setBounds (bounds);
    resized();
}

void Control::resized()
{
    const auto w = getWidth(), h = getHeight();

    if (slider != nullptr)
    {
        const auto isCompact = layoutMode == compact;
        const auto isPrimary = layoutMode == primary;
        // The layout mode reaches the drawing code only as these two flags; with both false the
        // knob is drawn as an ordinary one.
        slider->getProperties().set (compactProperty, isCompact);
        slider->getProperties().set (primaryProperty, isPrimary);

        label.setVisible (true);
        if (label.getJustificationType() != juce::Justification::centred)
            label.setJustificationType (juce::Justification::centred);

        // In the compact header knobs the caption sits on the knob: clicks go through to it.
        label.setInterceptsMouseClicks (! isCompact, ! isCompact);
        label.setColour (juce::Label::textColourId, palette::muted);

        if (isCompact)
        {
            label.setText (label.getText().toUpperCase(), juce::dontSendNotification);
            label.setFont (juce::Font (9.5f, juce::Font::bold).withExtraKerningFactor (0.105f));
            slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, 76, 20);
            slider->setBounds (0, 0, w, h);
            label.setBounds (12, 12, 76, 16);
            // The label was added before the slider and so lies beneath it; here the two overlap
            // and the caption would be covered. False leaves the keyboard focus where it is.
            label.toFront (false);
        }
        else
        {
            label.setFont (juce::Font (isPrimary ? 14.0f : 13.5f, juce::Font::plain));
            if (isPrimary)
                label.setText (label.getText().toUpperCase(), juce::dontSendNotification);

            // The caption gets up to 20 pixels and the knob the rest: a height of 100 splits into
            // 20 and 80, while a height of 15 leaves the knob none.
            const auto c = juce::jmin (h, 20);
            label.setBounds (0, 0, w, c);
            if (isPrimary)
                slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, juce::jmin (w, 146), 28);
            else
                slider->setTextBoxStyle (juce::Slider::TextBoxBelow, false, juce::jmin (w, 116), 24);
            slider->setBounds (0, c, w, h - c);
        }
    }
    else if (button != nullptr)
    {
        // The button carries its own text, so the caption would only repeat it.
        label.setVisible (false);
        button->setBounds (0, 0, w, h);
    }
    else if (comboBox != nullptr)
    {
        label.setVisible (true);
        if (label.getJustificationType() != juce::Justification::centredLeft)
            label.setJustificationType (juce::Justification::centredLeft);

        // Caption and gap are served first: a width of 200 gives 88, 8 and 104 for the list, while
        // 90 gives 88, 2 and 0. No width becomes negative.
        const auto a = juce::jmin (w, 88);
        label.setBounds (0, 0, a, h);
        const auto gap = juce::jmin (w - a, 8);
        comboBox->setBounds (a + gap, 0, w - a - gap, h);
    }
}

void Control::setBalanceMode (int mode)
{
    // An unchanged mode returns early, so repeated calls do not cancel a value the user is typing.
    if (parameterId != "stereo_balance" || mode == currentBalanceMode)
        return;

    // Typed text meant for the old form would be read in the new one.
    if (slider != nullptr)
        slider->cancelTyping();

    // Set after the typing is cancelled and before updateText, whose text function reads this
    // member.
    currentBalanceMode = mode;
    label.setText ("Balance", juce::dontSendNotification);

    if (slider != nullptr)
    {
        slider->getProperties().set (balanceModeProperty, mode);
        slider->updateText();
        slider->repaint();
    }
}

void Control::updateNoteInfo (const juce::String& name, const juce::String& info)
{
    // Built from the plain name each time, not from the label, so successive notes replace one
    // another. "Attack" with "1/8" reads "Attack · 1/8", in capitals for the name when the layout
    // is primary.
    auto caption = layoutMode == primary ? name.toUpperCase() : name;
    if (info.isNotEmpty())
        caption << juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 ")) << info;

    label.setText (caption, juce::dontSendNotification);
}

int Control::preferredSwitchWidth() const
{
    if (button == nullptr)
        return 0;

    // Asks the look and feel in effect, which a component inherits from its parents, so the width
    // can differ before the control is added to the editor.
    return button->getLookAndFeel().getTextButtonWidthToFitText (*button, 34);
}

void Control::selectItemIndex (int index)
{
    // An index outside the list yields id 0, which clears the selection.
    if (comboBox != nullptr)
        comboBox->setSelectedId (comboBox->getItemId (index), juce::dontSendNotification);
}

void Control::syncAnimatedState()
{
    // Without this, a change of enabled state made just before would still play out over its 200
    // ms.
    if (animatedState != nullptr)
        animatedState->snap();
}

} // namespace velmora::sorbane
