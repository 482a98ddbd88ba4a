// The parameter controls inside a real editor: which widget each parameter
// gets, captions and tooltips, the knobs' travel, and the mouse: drags,
// typed values after a command click, double-click and Alt-click resets and
// the note-length drag, each seen as parameter changes and gestures.

#include "EditorTestSupport.h"
#include "SyntheticMouse.h"

#include "editor/HelpTexts.h"

#include <string>
#include <vector>

namespace velmora::sorbane
{
namespace
{
    using sorbane_test::SyntheticMouse;

    const juce::ModifierKeys alt{ juce::ModifierKeys::altModifier };
    const juce::ModifierKeys command{ juce::ModifierKeys::commandModifier };
    const juce::ModifierKeys shift{ juce::ModifierKeys::shiftModifier };

    // What one parameter went through: "begin", "value", "end", with runs of
    // values folded into one.
    struct GestureLog : private juce::AudioProcessorParameter::Listener
    {
        // Listens for as long as the log lives. The tests declare the log after their fixture, so
        // it unregisters while the parameter still exists.
        explicit GestureLog (juce::AudioProcessorParameter& watched)
            : parameter (watched)
        {
            parameter.addListener (this);
        }
        ~GestureLog() override { parameter.removeListener (this); }

        // Gives the events as one line, such as "begin value end", so a test can compare order and
        // count in a single check.
        std::string text() const { return juce::StringArray (events).joinIntoString (" ").toStdString(); }

    private:
        // Folding makes the text independent of how many mouse moves a drag had. A value after
        // "end" still adds an entry, so a change outside a gesture stays visible.
        void parameterValueChanged (int, float) override
        {
            if (events.isEmpty() || events[events.size() - 1] != "value")
                events.add ("value");
        }
        void parameterGestureChanged (int, bool starting) override { events.add (starting ? "begin" : "end"); }

        juce::AudioProcessorParameter& parameter;
        juce::StringArray events;
    };

    // Opens the editor on construction, so each test starts with the controls laid out and
    // attached to the processor.
    struct Controls : testing::EditorFixture
    {
        Controls() { open(); }

        // The id must name a knob: switches and lists have a null slider, and this dereferences it
        // unchecked.
        EntrySlider& knob (const char* id) { return *control (id).slider; }

        // In the parameter's own units (dB, ms, Hz), not the 0 to 1 a host sees. An unknown id
        // gives a null pointer here and in parameter().
        float value (const char* id) const { return processor.parameterState.getRawParameterValue (id)->load(); }

        juce::AudioProcessorParameter& parameter (const char* id)
        {
            return *processor.parameterState.getParameter (id);
        }

        // The slider's text box is a Label among its children. Null when the slider has none, so
        // check the result before relying on it.
        static juce::Label* valueBox (juce::Slider& slider)
        {
            for (auto* child : slider.getChildren())
                if (auto* label = dynamic_cast<juce::Label*> (child))
                    return label;
            return nullptr;
        }

        // In the component's own coordinates, which is what the synthetic mouse is given in these
        // tests.
        static juce::Point<float> centreOf (const juce::Component& component)
        {
            return component.getLocalBounds().toFloat().getCentre();
        }
    };
} // namespace

TEST (Control, EachParameterGetsItsWidgetAndCaption)
{
    Controls f;
    // 10 switches, 4 lists and 22 knobs. A parameter added to the editor changes this count.
    EXPECT_EQ (f.content().controls.size(), 36u);

    const juce::StringArray switches{ "mode", "sc_listen", "diff", "trans_hold", "auto_thresh", "bypass", "mask",
        "margin_on", "low_lookahead", "key_model" };
    const juce::StringArray lists{ "detect", "lookahead", "stereo_mode", "timing_curve" };

    for (const auto& [id, control] : f.content().controls)
    {
        SCOPED_TRACE (id);
        // 0 is a knob, 1 a switch, 2 a list. An id in neither array must be a knob, so a new
        // switch or list has to be entered above. The equalities below also check that the other
        // two widgets are absent.
        const auto kind = switches.contains (id) ? 1 : (lists.contains (id) ? 2 : 0);
        EXPECT_EQ (control->slider != nullptr, kind == 0);
        EXPECT_EQ (control->button != nullptr, kind == 1);
        EXPECT_EQ (control->comboBox != nullptr, kind == 2);
        EXPECT_EQ (control->sliderAttachment != nullptr, kind == 0);
    }

    // Captions as they stand after the window's layout: the primary row and
    // the compact header knobs are upper-cased.
    const std::pair<const char*, const char*> captions[]{
        { "trans_ms", "Hold Time" },
        { "detector_release", "Det. Release" },
        { "margin", "Margin Amt." },
        { "sc_hpf", "SC HPF" },
        { "sc_lpf", "SC LPF" },
        { "stereo_balance", "Balance" },
        { "detect", "SC Detect" },
        { "lookahead", "Lookahead" },
        { "depth", "Depth Scale" },
        { "range", "DEPTH" },
        { "output", "GAIN" },
        { "attack", "ATTACK" },
    };
    for (const auto& [id, caption] : captions)
        EXPECT_EQ (f.control (id).label.getText(), caption) << id;

    // The button carries its own text, so the separate caption is hidden. The title is what
    // accessibility clients read, and is longer than "HD" for that reason.
    auto& quality = *f.control ("mode").button;
    EXPECT_EQ (quality.getButtonText(), "HD");
    EXPECT_EQ (quality.getTitle(), "HD quality");
    EXPECT_TRUE (quality.getTooltip().startsWith ("HD: off is Normal, on is HD. "));
    EXPECT_FALSE (f.control ("mode").label.isVisible());

    auto& timing = *f.control ("timing_curve").comboBox;
    EXPECT_EQ (timing.getNumItems(), 4); // "Saved timing" is not offered

    auto& processing = *f.control ("stereo_mode").comboBox;
    EXPECT_EQ (processing.getNumItems(), 3);
    // The argument is an item id, not an index: 3 is the saved routing, listed so that it can be
    // shown but not chosen.
    EXPECT_FALSE (processing.isItemEnabled (3));
}

TEST (Control, KnobTooltipsCarryTheirUsage)
{
    Controls f;
    // The part shared by all knobs. It follows the parameter's help text or, where there is none,
    // the knob's title and a colon.
    const juce::String everyKnob = "Hold Shift while dragging for fine adjustment. Click the value to type one, or "
                                   "Cmd-click the knob: Enter accepts, Escape cancels; point or comma.";

    for (const auto& [id, control] : f.content().controls)
    {
        // Switches and lists have no slider and none of this usage text.
        if (control->slider == nullptr)
            continue;

        SCOPED_TRACE (id);
        const auto tip = control->slider->getTooltip();
        const auto help = helpText (id);
        const auto name = control->slider->getTitle();
        EXPECT_TRUE (tip.startsWith (help.isNotEmpty() ? help + " " + everyKnob : name + ": " + everyKnob));
        EXPECT_EQ (control->label.getTooltip(), tip);

        // Comparing with a bool checks both directions: attack and release must carry the
        // sentence, and every other knob must lack it.
        const auto noteDrag = id == "attack" || id == "release";
        EXPECT_EQ (tip.contains ("Alt-drag: note lengths"), noteDrag);
        EXPECT_EQ (tip.contains ("to disable this filter."), id == "sc_hpf" || id == "sc_lpf");
    }

    EXPECT_TRUE (f.knob ("attack").getTooltip().endsWith (
        " Alt-drag: note lengths from 1/512 at the host tempo (T: triplet, D: dotted), up to 200 ms. Uses the tempo "
        "at the start of the drag and saves milliseconds, not ongoing tempo sync. BPM? means the host tempo is "
        "unavailable or no note fits this range."));
    // The limit in the sentence follows the knob: 200 ms for attack, 2000 ms for release.
    EXPECT_TRUE (f.knob ("release").getTooltip().contains ("up to 2000 ms."));
    // The filters switch off at opposite ends: the high-pass at its lowest frequency, the low-pass
    // at its highest.
    EXPECT_TRUE (f.knob ("sc_hpf").getTooltip().endsWith (" Type Off or 20 Hz to disable this filter."));
    EXPECT_TRUE (f.knob ("sc_lpf").getTooltip().endsWith (" Type Off or 20000 Hz to disable this filter."));
}

TEST (Control, FrequencyAndTimeKnobsTurnLogarithmicallyWhileHostsSeeLinearRanges)
{
    Controls f;
    struct Case
    {
        const char* id;
        double midTravel;
        const char* shown;
    };
    // Half travel on a logarithmic knob is the geometric mean of its ends: sqrt (0.1 * 2000) =
    // 14.14 ms for release, sqrt (20 * 20000) = 632.5 Hz for window_lo. Threshold is linear from
    // -60 to 0 dB, so its middle is -30.
    const Case cases[] = {
        { "release", std::sqrt (0.1f * 2000.0), "14.14 ms" }, { "window_lo", std::sqrt (20.0 * 20000.0), "632.5 Hz" },
        { "auto_return", std::sqrt (0.1f * 10.0), "1.0 s" },
        { "threshold", -30.0, "-30.0 dB" }, // not a frequency or a time: linear
    };

    for (const auto& c : cases)
    {
        auto& knob = f.knob (c.id);
        const auto mid = knob.proportionOfLengthToValue (0.5);
        // The tolerance is a thousandth of the expected value. The sign factor keeps it positive
        // for -30, since a negative tolerance could never be met.
        EXPECT_NEAR (mid, c.midTravel, 1e-3 * c.midTravel * (c.midTravel < 0 ? -1 : 1)) << c.id;
        EXPECT_EQ (knob.getTextFromValue (mid), c.shown) << c.id;
    }

    // The host's halfway point of the same parameter stays linear.
    EXPECT_NEAR (f.parameter ("release").getText (0.5f, 0).getFloatValue(), 1000.05f, 0.01f);
}

TEST (Control, DragMovesTheParameterInOneGesture)
{
    Controls f;
    auto& knob = f.knob ("threshold");
    GestureLog log (f.parameter ("threshold"));
    SyntheticMouse mouse (knob);

    mouse.down (Controls::centreOf (knob));
    // Offsets count from the press, not from the previous move. The final 44 of 220 pixels are a
    // fifth of the 60 dB range, so -18 falls by 12 to -30.
    mouse.dragBy (0.0f, 22.0f);
    mouse.dragBy (0.0f, 44.0f); // 220 pixels cover the whole range
    mouse.up();

    EXPECT_NEAR (f.value ("threshold"), -30.0f, 0.01f);
    EXPECT_EQ (log.text(), "begin value end");
}

TEST (Control, CommandClickOpensTheValueBoxAndTypedTextSetsTheValue)
{
    Controls f;
    auto& knob = f.knob ("threshold");
    auto* box = Controls::valueBox (knob);
    ASSERT_NE (box, nullptr);
    GestureLog log (f.parameter ("threshold"));
    SyntheticMouse mouse (knob);

    mouse.down (Controls::centreOf (knob), command);
    EXPECT_TRUE (box->isBeingEdited());
    mouse.dragBy (0.0f, 40.0f); // a drag while typing moves nothing
    mouse.up();
    EXPECT_EQ (f.value ("threshold"), -18.0f);
    // Opening the value box must not open a gesture, or a host would record a touch with no change
    // in it.
    EXPECT_EQ (log.text(), "");

    auto* editor = box->getCurrentTextEditor();
    ASSERT_NE (editor, nullptr);
    // The decimal comma and the unit are both accepted on input.
    editor->setText ("-6,5 dB");
    editor->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    // The text editor posts its return key as a message, so the new value arrives only once
    // messages have run.
    testing::pumpMessages (20);
    EXPECT_FALSE (box->isBeingEdited());
    EXPECT_NEAR (f.value ("threshold"), -6.5f, 1e-4f);
    EXPECT_EQ (log.text(), "begin value end");
    // The box shows the value in its standard form, with a point, rather than the text as typed.
    EXPECT_EQ (box->getText(), "-6.5 dB");

    // Text that does not parse leaves the value, and the box shows it again.
    mouse.click (Controls::centreOf (knob), command);
    box->getCurrentTextEditor()->setText ("loud");
    box->getCurrentTextEditor()->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    testing::pumpMessages (20);
    EXPECT_NEAR (f.value ("threshold"), -6.5f, 1e-4f);
    EXPECT_EQ (box->getText(), "-6.5 dB");

    // Command with Shift is no typing click: the framework drags (finely).
    mouse.down (Controls::centreOf (knob), command.withFlags (juce::ModifierKeys::shiftModifier));
    // A plain command click would have the box open by now, so the extra Shift must be part of the
    // decision at mouse-down.
    EXPECT_FALSE (box->isBeingEdited());
    mouse.up();
}

TEST (Control, DoubleClickAndAltClickReturnToTheDefault)
{
    Controls f;
    // Both start away from their defaults, otherwise a reset would not be visible. The pumping
    // lets the editor catch up with the new values.
    testing::setParameter (f.processor, "threshold", -40.0f);
    testing::setParameter (f.processor, "attack", 50.0f);
    testing::pumpMessages (20);

    {
        GestureLog log (f.parameter ("threshold"));
        SyntheticMouse (f.knob ("threshold")).doubleClick (Controls::centreOf (f.knob ("threshold")));
        EXPECT_EQ (f.value ("threshold"), -18.0f);
        // Each click of the two is an empty drag of its own; the reset is one more gesture.
        EXPECT_EQ (log.text(), "begin end begin end begin value end");
    }

    testing::setParameter (f.processor, "threshold", -40.0f);
    testing::pumpMessages (20);
    // A single Alt-click resets a knob that has no note drag.
    SyntheticMouse (f.knob ("threshold")).click (Controls::centreOf (f.knob ("threshold")), alt);
    EXPECT_EQ (f.value ("threshold"), -18.0f);

    // On attack Alt belongs to the note drag: neither an Alt-click nor an
    // Alt double-click resets it.
    auto& attack = f.knob ("attack");
    SyntheticMouse mouse (attack);
    mouse.click (Controls::centreOf (attack), alt);
    mouse.doubleClick (Controls::centreOf (attack), alt);
    EXPECT_NEAR (f.value ("attack"), 50.0f, 1e-4f);

    // Without Alt the double-click still resets attack, so the note drag takes over only the Alt
    // gestures.
    mouse.doubleClick (Controls::centreOf (attack));
    EXPECT_EQ (f.value ("attack"), 5.0f);
}

TEST (Control, AltDragStepsAttackThroughNoteLengthsAtTheHostTempo)
{
    Controls f;
    f.processor.hostTempo = 120.0;
    auto& control = f.control ("attack");
    auto& knob = *control.slider;
    GestureLog log (f.parameter ("attack"));
    SyntheticMouse mouse (knob);

    mouse.down (Controls::centreOf (knob), alt);
    mouse.dragBy (0.0f, -2.0f); // inside the dead zone
    EXPECT_EQ (f.value ("attack"), 5.0f);
    // The gesture and the caption change wait until the drag leaves the dead zone, so an Alt-click
    // on this knob leaves no trace in the host.
    EXPECT_EQ (log.text(), "");
    EXPECT_EQ (control.label.getText(), "ATTACK");

    const juce::String dot = juce::CharPointer_UTF8 (" \xc2\xb7 ");
    struct Step
    {
        float dy;
        double milliseconds;
        const char* note;
    };
    // At 120 BPM a whole note lasts 2000 ms, so 1/256T is 2000 / 256 * 2/3 = 5.208333. Upward the
    // drag stops at 1/16D = 187.5, because 1/8 = 250 exceeds the 200 ms limit; downward it stops
    // at 2000 / 512 = 3.90625. The second step shows that coming back near the press keeps the
    // note and does not restore 5 ms.
    const Step steps[] = {
        { -3.0f, 5.208333, "1/256T" }, // the nearest note to 5 ms, in log distance
        { 3.0f, 5.208333, "1/256T" },
        { -24.0f, 10.416667, "1/128T" },
        { -2000.0f, 187.5, "1/16D" },
        { 2000.0f, 3.90625, "1/512" },
    };
    for (const auto& step : steps)
    {
        mouse.dragBy (0.0f, step.dy);
        EXPECT_NEAR (f.value ("attack"), step.milliseconds, 1e-4) << step.dy;
        EXPECT_EQ (control.label.getText(), "ATTACK" + dot + step.note) << step.dy;
    }

    mouse.up();
    EXPECT_EQ (control.label.getText(), "ATTACK");
    // All five steps belong to one gesture, which a host can undo as a single change.
    EXPECT_EQ (log.text(), "begin value end");

    // A tempo change afterwards leaves the stored milliseconds alone.
    f.processor.hostTempo = 90.0;
    testing::pumpMessages (20);
    EXPECT_NEAR (f.value ("attack"), 3.90625, 1e-4);
}

TEST (Control, AltDragWithoutHostTempoShowsItAndMovesNothing)
{
    // The fixture's host tempo is left unset here, which is the case under test.
    Controls f;
    auto& control = f.control ("release");
    GestureLog log (f.parameter ("release"));
    SyntheticMouse mouse (*control.slider);

    mouse.down (Controls::centreOf (*control.slider), alt);
    // The notice appears on the press itself, whereas with a tempo the caption waits for the first
    // movement.
    EXPECT_EQ (control.label.getText(), "RELEASE" + juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 BPM?")));
    mouse.dragBy (0.0f, -80.0f);
    mouse.up();

    EXPECT_EQ (f.value ("release"), 80.0f);
    // With no note to move to, not even an empty gesture is sent.
    EXPECT_EQ (log.text(), "");
    EXPECT_EQ (control.label.getText(), "RELEASE");
}

TEST (Control, NoteDragStopsMovingWhenTheKnobIsDisabledMeanwhile)
{
    Controls f;
    f.processor.hostTempo = 120.0;
    GestureLog log (f.parameter ("attack"));
    SyntheticMouse mouse (f.knob ("attack"));

    mouse.down (Controls::centreOf (f.knob ("attack")), alt);
    mouse.dragBy (0.0f, -8.0f);
    // Read back instead of written out: the test is about the value staying put, whichever note
    // the drag has reached.
    const auto reached = f.value ("attack");

    testing::setParameter (f.processor, "mask", 1.0f); // Mask disables attack
    testing::pumpMessages (20);
    // Guards the rest of the test: on a knob that was still enabled, the next drag would rightly
    // move the value.
    ASSERT_FALSE (f.knob ("attack").isEnabled());
    mouse.dragBy (0.0f, -80.0f);
    EXPECT_EQ (f.value ("attack"), reached);

    mouse.up();
    // The gesture opened before the knob was disabled still gets its end, and gets it once.
    EXPECT_EQ (log.text(), "begin value end");
    EXPECT_EQ (f.control ("attack").label.getText(), "ATTACK");
}

TEST (Control, ClosingTheEditorDuringANoteDragEndsTheGesture)
{
    Controls f;
    f.processor.hostTempo = 128.0;
    GestureLog log (f.parameter ("release"));
    SyntheticMouse mouse (f.knob ("release"));

    mouse.down (Controls::centreOf (f.knob ("release")), alt);
    mouse.dragBy (0.0f, -16.0f);
    // Destroys the knob while the button is down, so no mouse-up will come to end the gesture. The
    // mouse must not be used after this; the log stays valid because the parameter belongs to the
    // processor.
    f.editor.reset();

    EXPECT_EQ (log.text(), "begin value end");
}

TEST (Control, CompactCaptionsLetClicksThroughToTheKnob)
{
    Controls f;
    for (const auto* id : { "output", "mix" })
    {
        auto& control = f.control (id);
        // In the compact layout the caption lies over the knob. The hit test must find the slider
        // beneath it, or that part of the knob could not be dragged.
        EXPECT_EQ (control.getComponentAt (control.label.getBounds().getCentre()), control.slider.get()) << id;
    }

    auto& small = f.control ("sc_gain");
    // Elsewhere the caption is hit itself, so its own tooltip can appear.
    EXPECT_EQ (small.getComponentAt (small.label.getBounds().getCentre()), &small.label);
}

TEST (Control, BalanceFollowsTheProcessingMode)
{
    Controls f;
    auto& control = f.control ("stereo_balance");
    auto& knob = *control.slider;
    // In the initial mode the property is absent, not 0.
    EXPECT_FALSE (knob.getProperties().contains ("balanceMode"));
    testing::setParameter (f.processor, "stereo_balance", 30.0f);
    testing::pumpMessages (20);
    EXPECT_EQ (Controls::valueBox (knob)->getText(), "R 30.0%");

    // A half-typed value in the old form is dropped when the mode changes.
    SyntheticMouse (knob).click (Controls::centreOf (knob), command);
    Controls::valueBox (knob)->getCurrentTextEditor()->setText ("L 10");
    testing::setParameter (f.processor, "stereo_mode", 1.0f);
    testing::pumpMessages (20);

    EXPECT_FALSE (Controls::valueBox (knob)->isBeingEdited());
    // The mode travels to the knob as a property, and the value text changes with it: the same 30
    // reads "R 30.0%" before and "Side 30.0%" now.
    EXPECT_EQ (static_cast<int> (knob.getProperties()["balanceMode"]), 1);
    EXPECT_EQ (Controls::valueBox (knob)->getText(), "Side 30.0%");
    // Only the wording changes. Neither the mode change nor the dropped "L 10" may alter the
    // stored value.
    EXPECT_EQ (f.value ("stereo_balance"), 30.0f);

    testing::setParameter (f.processor, "stereo_mode", 2.0f);
    testing::pumpMessages (20);
    EXPECT_EQ (Controls::valueBox (knob)->getText(), "Saved");
    EXPECT_EQ (f.control ("stereo_mode").comboBox->getSelectedId(), 3); // shown, though it cannot be picked
}

TEST (Control, TimingCurveListShowsTheOlderCurveForSavedTiming)
{
    Controls f;
    auto& list = *f.control ("timing_curve").comboBox;

    struct Case
    {
        float curve, bio;
        const char* shown;
    };
    // With curve at 2 the bio flag decides between "Bio" and "Steep"; the other rows have it off
    // and follow curve alone.
    const Case cases[] = { { 2, 1, "Bio" }, { 2, 0, "Steep" }, { 1, 0, "Natural" }, { 0, 0, "Flat" } };

    testing::setParameter (f.processor, "timing_curve", 4.0f);
    for (const auto& c : cases)
    {
        testing::setParameter (f.processor, "curve", c.curve);
        testing::setParameter (f.processor, "bio", c.bio);
        // Passing through 3 makes the return to 4 a real change in every round. Setting 4 over 4
        // could go unnoticed, and the list would keep the previous round's name.
        testing::setParameter (f.processor, "timing_curve", 3.0f);
        testing::setParameter (f.processor, "timing_curve", 4.0f);
        testing::pumpMessages (20);
        EXPECT_EQ (list.getText(), c.shown);
    }

    GestureLog log (f.parameter ("timing_curve"));
    // For this item the list index equals the parameter value. Picking it leaves saved timing and
    // reaches the host as one complete gesture.
    list.setSelectedItemIndex (1, juce::sendNotificationSync);
    EXPECT_EQ (f.value ("timing_curve"), 1.0f);
    EXPECT_EQ (log.text(), "begin value end");
}

} // namespace velmora::sorbane
