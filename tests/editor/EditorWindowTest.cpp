// The editor window built headlessly on a real processor: its controls and
// fixed components, the rules that enable and disable controls, the stereo
// and timing-curve rules, the scaling, and the layout on the design grid.

#include "EditorTestSupport.h"

#include <set>

namespace velmora::sorbane
{
namespace
{
    using testing::EditorFixture;
    using testing::setParameter;

    // Names which one of a control's three widget pointers must be set; the other two must then be
    // null.
    enum class Kind
    {
        knob,
        switchButton,
        list
    };

    // One row of the expected set. The identifier is the key in the content's control map and must
    // also equal the control's own parameterId field.
    struct ExpectedControl
    {
        const char* parameterId;
        Kind kind;
    };

    // 22 knobs, 10 switches and 4 lists, 36 in all. Three tests walk this table, so a new control
    // needs a row here or the size check fails; if a switch enables or disables it,
    // expectedEnabled needs a rule for it too. The order of the rows does not matter.
    const ExpectedControl expectedControls[] = {
        { "threshold", Kind::knob },
        { "range", Kind::knob },
        { "attack", Kind::knob },
        { "release", Kind::knob },
        { "window_lo", Kind::knob },
        { "window_hi", Kind::knob },
        { "depth", Kind::knob },
        { "mix", Kind::knob },
        { "sc_gain", Kind::knob },
        { "sc_hpf", Kind::knob },
        { "sc_lpf", Kind::knob },
        { "knee", Kind::knob },
        { "trans_ms", Kind::knob },
        { "output", Kind::knob },
        { "detector_release", Kind::knob },
        { "margin", Kind::knob },
        { "time_tilt", Kind::knob },
        { "auto_offset", Kind::knob },
        { "auto_return", Kind::knob },
        { "lo_slope", Kind::knob },
        { "hi_slope", Kind::knob },
        { "stereo_balance", Kind::knob },
        { "mode", Kind::switchButton },
        { "sc_listen", Kind::switchButton },
        { "diff", Kind::switchButton },
        { "trans_hold", Kind::switchButton },
        { "auto_thresh", Kind::switchButton },
        { "bypass", Kind::switchButton },
        { "mask", Kind::switchButton },
        { "margin_on", Kind::switchButton },
        { "low_lookahead", Kind::switchButton },
        { "key_model", Kind::switchButton },
        { "detect", Kind::list },
        { "lookahead", Kind::list },
        { "stereo_mode", Kind::list },
        { "timing_curve", Kind::list },
    };

    TEST (EditorWindow, OneControlPerEditedParameterKeyedByIdentifier)
    {
        EditorFixture f;
        // content() and control() reach through the editor that open() creates, so open() has to
        // come before either of them.
        f.open();
        const auto& controls = f.content().controls;

        // Catches a control that has no row; the loop below can only notice rows without a
        // control.
        EXPECT_EQ (controls.size(), std::size (expectedControls));
        for (const auto& expected : expectedControls)
        {
            SCOPED_TRACE (expected.parameterId);
            const auto found = controls.find (expected.parameterId);
            // Has to stop the test here, because the next line dereferences the iterator.
            ASSERT_NE (found, controls.end());
            const auto& control = *found->second;
            EXPECT_EQ (control.parameterId, expected.parameterId);
            // Each of these three lines compares two truth values, so a wrong extra widget fails
            // as well as a missing one: a knob needs a slider and neither a button nor a list.
            EXPECT_EQ (control.slider != nullptr, expected.kind == Kind::knob);
            EXPECT_EQ (control.button != nullptr, expected.kind == Kind::switchButton);
            EXPECT_EQ (control.comboBox != nullptr, expected.kind == Kind::list);
            // Being a direct child matters for the layout tests, which read each control's bounds
            // as design coordinates of the content.
            EXPECT_EQ (control.getParentComponent(), &f.content());
        }

        // These have no control of their own. "curve" and "bio" still exist as parameters and are
        // shown through the "timing_curve" list, as SavedTimingShowsTheOlderCurveSetting checks.
        for (const auto* kept : { "balance", "route", "stereo_link", "curve", "bio" })
            EXPECT_EQ (controls.count (kept), 0u) << kept << " has a control";
    }

    TEST (EditorWindow, FixedComponentsCarryTheirIdentifiers)
    {
        EditorFixture f;
        f.open();
        auto& content = f.content();

        struct Case
        {
            const char* componentId;
            juce::Component* expected;
        };
        const Case cases[] = {
            { "spectrum", &content.spectrumView },
            { "output_meter", &content.meter },
            { "help", &content.helpButton },
            { "tooltip_card", &content.tooltip.card },
        };
        for (const auto& c : cases)
        {
            // The search covers direct children only and compares addresses, so another component
            // carrying the same identifier would not pass.
            EXPECT_EQ (content.findChildWithID (c.componentId), c.expected) << c.componentId;
            ASSERT_NE (c.expected, nullptr);
            EXPECT_EQ (c.expected->getParentComponent(), &content) << c.componentId;
        }

        // Looked up in the spectrum view, since it is a child of that view and a search from the
        // content would not descend to it.
        auto* status = content.spectrumView.findChildWithID ("sidechain_status");
        ASSERT_NE (status, nullptr);
        EXPECT_FALSE (status->isVisible()) << "the sidechain status starts hidden";
        EXPECT_FALSE (content.tooltip.card.isVisible());
        EXPECT_EQ (f.editor->getTitle(), "Velmora Sorbane");
        // The button shows no text, so its title and description are what assistive technology has
        // to announce.
        EXPECT_EQ (content.helpButton.getTitle(), "Help");
        EXPECT_EQ (content.helpButton.getDescription(), "Show hints when hovering over controls.");
        EXPECT_TRUE (content.helpButton.getButtonText().isEmpty());
        EXPECT_EQ (&content.getLookAndFeel(), &content.theme);
        // A component without a look of its own takes the nearest parent's. Finding the same theme
        // object at the slider shows that nothing between it and the content overrides it.
        EXPECT_EQ (&f.control ("threshold").slider->getLookAndFeel(), &content.theme);
    }

    TEST (EditorWindow, HelpButtonSwitchesTheTips)
    {
        EditorFixture f;
        f.open();
        auto& content = f.content();
        EXPECT_FALSE (content.tooltip.helpEnabled);

        content.helpButton.triggerClick();
        // triggerClick() only posts a message; the toggle state and the tips change once the loop
        // has run.
        testing::pumpMessages (5.0);
        EXPECT_TRUE (content.helpButton.getToggleState());
        EXPECT_TRUE (content.tooltip.helpEnabled);

        content.helpButton.triggerClick();
        testing::pumpMessages (5.0);
        EXPECT_FALSE (content.tooltip.helpEnabled);
    }

    // The enable rules, written out: every control named here needs Mask off,
    // some need one more switch.
    bool expectedEnabled (const juce::String& id, bool mask, bool marginOn, bool autoThresh, bool transHold)
    {
        if (id == "margin")
            return ! mask && marginOn;
        if (id == "auto_offset" || id == "auto_return")
            return ! mask && autoThresh;
        // The opposite of the two rules above: with Mask off, automatic threshold swaps the manual
        // knob for the offset and return knobs, so the two sides are never enabled together.
        if (id == "threshold")
            return ! mask && ! autoThresh;
        if (id == "trans_ms")
            return ! mask && transHold;
        for (const auto* maskOnly : { "margin_on", "time_tilt", "auto_thresh", "low_lookahead", "attack", "release",
                 "knee", "trans_hold", "timing_curve" })
            if (id == maskOnly)
                return ! mask;
        // "stereo_balance" ends up here too, although stereo mode 2 disables it. The tests that
        // call this function leave "stereo_mode" alone; one that sets it to 2 needs a separate
        // expectation for that control.
        return true;
    }

    TEST (EditorWindow, EnableRulesOverEveryCombinationOfTheFourSwitches)
    {
        EditorFixture f;
        f.open();

        // One editor stays open for all sixteen steps, so each step also tests a change from the
        // one before: going from 7 to 8 flips all four switches at once.
        for (int bits = 0; bits < 16; ++bits)
        {
            // One bit per switch. For example, 12 is automatic threshold and hold without Mask or
            // margin: "threshold" and "margin" are disabled, "auto_offset", "auto_return" and
            // "trans_ms" enabled.
            const bool mask = bits & 1, marginOn = bits & 2, autoThresh = bits & 4, transHold = bits & 8;
            SCOPED_TRACE (juce::String ("mask ") + (mask ? "on" : "off") + ", margin " + (marginOn ? "on" : "off")
                          + ", auto " + (autoThresh ? "on" : "off") + ", hold " + (transHold ? "on" : "off"));

            // As automation does: changes arrive through the attachments.
            setParameter (f.processor, "mask", mask ? 1.0f : 0.0f);
            setParameter (f.processor, "margin_on", marginOn ? 1.0f : 0.0f);
            setParameter (f.processor, "auto_thresh", autoThresh ? 1.0f : 0.0f);
            setParameter (f.processor, "trans_hold", transHold ? 1.0f : 0.0f);
            testing::pumpMessages (2.0);

            for (const auto& expected : expectedControls)
                EXPECT_EQ (f.control (expected.parameterId).isEnabled(),
                    expectedEnabled (expected.parameterId, mask, marginOn, autoThresh, transHold))
                    << expected.parameterId;
        }
    }

    TEST (EditorWindow, OpeningWithMaskOnShowsTheDisabledLookAtOnce)
    {
        // Declared before the fixture so that it is in place when the editor is built and outlives
        // it, as locals are destroyed in reverse order.
        testing::ManualAnimationClock clock; // no fade can end unseen
        EditorFixture f;
        // Set before open(), so the editor has to take the state from the processor while it is
        // being built, not from a later change.
        setParameter (f.processor, "mask", 1.0f);
        setParameter (f.processor, "trans_hold", 1.0f);
        f.open();

        for (const auto& expected : expectedControls)
        {
            SCOPED_TRACE (expected.parameterId);
            auto& control = f.control (expected.parameterId);
            // With Mask on, every rule that looks at another switch already gives false, so the
            // last three arguments do not affect the result.
            const auto enabled = expectedEnabled (expected.parameterId, true, false, false, true);
            EXPECT_EQ (control.isEnabled(), enabled);
            // Exactly 1 or 0 means the look is at an end of its fade; a value between them would
            // be a fade under way.
            EXPECT_EQ (ui::enabledAmount (control), enabled ? 1.0f : 0.0f);
            EXPECT_FALSE (control.animatedState->isAnimating()) << "the window opened with a fade";
        }
        EXPECT_FALSE (f.control ("trans_ms").isEnabled()) << "hold is on but Mask wins";

        // Turning Mask off enables the hold time, now with a fade.
        setParameter (f.processor, "mask", 0.0f);
        testing::pumpMessages (2.0);
        EXPECT_TRUE (f.control ("trans_ms").isEnabled());
        // The pump takes real time but the manual clock has not been advanced, so the fade is
        // still running here however slow the machine is.
        EXPECT_TRUE (f.control ("trans_ms").animatedState->isAnimating());
    }

    TEST (EditorWindow, StereoModeSetsTheBalanceModeAndTheRoutingMessage)
    {
        EditorFixture f;
        f.open();
        auto& balance = f.control ("stereo_balance");
        auto& message = f.content().routingMessage;
        // The wording is checked once, before any mode is set; the rows below check only whether
        // the message shows.
        EXPECT_EQ (message.getText(), "Saved routing preserved.\nChoose a mode to use Balance.");
        EXPECT_FALSE (balance.slider->getProperties().contains ("balanceMode"))
            << "a balance control that never left left/right has no mode property";

        struct Case
        {
            float stereoMode;
            int balanceMode;
            bool balanceEnabled, messageShown;
        };
        // Mode 2 comes first and last: the final row shows that the balance is disabled and the
        // message returns after the other modes have been used.
        const Case cases[] = {
            { 2.0f, 2, false, true },
            { 1.0f, 1, true, false },
            { 0.0f, 0, true, false },
            { 2.0f, 2, false, true },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.stereoMode);
            setParameter (f.processor, "stereo_mode", c.stereoMode);
            testing::pumpMessages (2.0);
            EXPECT_EQ (balance.currentBalanceMode, c.balanceMode);
            // An absent property reads as an empty value, which converts to 0, so for mode 0 this
            // holds whether the property is stored or missing. The check of currentBalanceMode
            // above does not depend on it.
            EXPECT_EQ (static_cast<int> (balance.slider->getProperties()["balanceMode"]), c.balanceMode);
            EXPECT_EQ (balance.isEnabled(), c.balanceEnabled);
            EXPECT_EQ (message.isVisible(), c.messageShown);
        }
    }

    TEST (EditorWindow, SavedTimingShowsTheOlderCurveSetting)
    {
        EditorFixture f;
        f.open();
        auto& list = *f.control ("timing_curve").comboBox;

        struct Case
        {
            float timingCurve, curve, bio;
            const char* shown;
        };
        // At 4 the text comes from the older pair: "bio" at 1 gives Bio, otherwise "curve" at 0, 1
        // or 2 gives Flat, Natural or Steep. At 1 and 3 the pair is ignored, so the fifth row
        // shows Natural despite a "curve" of 2 and "bio" on.
        const Case cases[] = {
            { 4.0f, 0.0f, 1.0f, "Bio" },
            { 4.0f, 2.0f, 0.0f, "Steep" },
            { 4.0f, 1.0f, 0.0f, "Natural" },
            { 4.0f, 0.0f, 0.0f, "Flat" },
            { 1.0f, 2.0f, 1.0f, "Natural" }, // not saved timing: the list shows its own value
            { 3.0f, 0.0f, 0.0f, "Bio" },
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.shown);
            // In the second to fourth rows "timing_curve" stays at 4, so the text can change only
            // if the list also follows "curve" and "bio".
            setParameter (f.processor, "curve", c.curve);
            setParameter (f.processor, "bio", c.bio);
            setParameter (f.processor, "timing_curve", c.timingCurve);
            testing::pumpMessages (2.0);
            EXPECT_EQ (list.getText(), c.shown);
        }

        // Showing the older setting writes nothing back.
        setParameter (f.processor, "timing_curve", 4.0f);
        setParameter (f.processor, "bio", 1.0f);
        testing::pumpMessages (2.0);
        // The list now reads Bio, which is also the text for value 3. Had the display been written
        // back, the parameter would have moved from 4 to 3.
        EXPECT_EQ (f.processor.parameterState.getRawParameterValue ("timing_curve")->load(), 4.0f);
    }

    TEST (EditorWindow, ContentScalesByTheSmallerRatioOfTheWindow)
    {
        EditorFixture f;
        auto& editor = f.open();
        EXPECT_EQ (editor.getWidth(), 1120);
        EXPECT_EQ (editor.getHeight(), 988);

        struct Case
        {
            int width, height;
            float scale;
        };
        // The scale is the smaller of width / 1120 and height / 988. The width decides the first
        // row (0.80357 against 0.80364) and the height the last (1.39271 against 1.39286), so both
        // sides of the choice are covered. The larger ratio would push the content slightly past
        // the window's edge.
        const Case cases[] = {
            { 900, 794, 900.0f / 1120.0f },                        // 0.80357, below 794 / 988
            { 1120, 988, 1.0f }, { 1560, 1376, 1376.0f / 988.0f }, // 1.39271, below 1560 / 1120
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.width);
            editor.setSize (c.width, c.height);
            auto& content = f.content();
            // getBounds() leaves the transform out, so it stays at the design size while the
            // transform alone does the scaling.
            EXPECT_EQ (content.getBounds(), juce::Rectangle<int> (0, 0, 1120, 988))
                << "the content lays out at the design size";
            const auto t = content.getTransform();
            EXPECT_FLOAT_EQ (t.mat00, c.scale);
            EXPECT_FLOAT_EQ (t.mat11, c.scale);
            // No offset: the content stays at the top left, and a leftover fraction of a pixel
            // falls at the right or bottom edge.
            EXPECT_FLOAT_EQ (t.mat02, 0.0f);
            EXPECT_FLOAT_EQ (t.mat12, 0.0f);
        }
        EXPECT_NEAR (1376.0 / 988.0, 1.39271, 1.0e-5);
    }

    TEST (EditorWindow, ConstrainerKeepsTheLimitsAndTheAspectRatio)
    {
        EditorFixture f;
        auto& editor = f.open();
        auto* constrainer = editor.getConstrainer();
        ASSERT_NE (constrainer, nullptr);
        EXPECT_TRUE (editor.isResizable());
        EXPECT_DOUBLE_EQ (constrainer->getFixedAspectRatio(), 1120.0 / 988.0);
        EXPECT_EQ (constrainer->getMinimumWidth(), 900);
        EXPECT_EQ (constrainer->getMinimumHeight(), 794);
        EXPECT_EQ (constrainer->getMaximumWidth(), 1560);
        EXPECT_EQ (constrainer->getMaximumHeight(), 1376);

        // Below the minimum, above the maximum, too wide for the ratio (1400 / 900 is 1.56) and
        // too tall for it (950 / 1300 is 0.73).
        for (const auto wanted : { juce::Rectangle<int> (0, 0, 100, 100), juce::Rectangle<int> (0, 0, 5000, 5000),
                 juce::Rectangle<int> (0, 0, 1400, 900), juce::Rectangle<int> (0, 0, 950, 1300) })
        {
            SCOPED_TRACE (wanted.toString());
            editor.setBoundsConstrained (wanted);
            EXPECT_GE (editor.getWidth(), 900);
            EXPECT_LE (editor.getWidth(), 1560);
            EXPECT_GE (editor.getHeight(), 794);
            EXPECT_LE (editor.getHeight(), 1376);
            // Whole pixels cannot hold the ratio exactly: 900 / 794 is 1.13350 against 1.13360,
            // and one pixel of height there moves it by about 0.0014. The tolerance leaves room
            // for that rounding.
            EXPECT_NEAR (static_cast<double> (editor.getWidth()) / editor.getHeight(), 1120.0 / 988.0, 0.003);
        }
    }

    TEST (EditorWindow, HeaderSwitchesStandRightToLeftFromTheirFittedWidths)
    {
        EditorFixture f;
        f.open();
        // The right edge of the first switch; the loop moves it left as it goes, so the
        // identifiers must stay in their right-to-left order.
        auto right = 744;
        for (const auto* id : { "bypass", "diff", "mask", "mode" })
        {
            SCOPED_TRACE (id);
            auto& control = f.control (id);
            // Measured, not written as a number, because the fitted width follows the button's
            // text and font. 34 is the button height.
            const auto width = control.button->getLookAndFeel().getTextButtonWidthToFitText (*control.button, 34);
            EXPECT_EQ (control.getBounds(), juce::Rectangle<int> (right - width, 23, width, 34));
            EXPECT_EQ (control.layoutMode, LayoutMode::header);
            // A gap of 10 between neighbours: a switch 70 wide ending at 744 starts at 674, and
            // the next one ends at 664.
            right -= width + 10;
        }
        // 44 is the help button's own width of 34 plus the same gap of 10.
        EXPECT_EQ (
            f.content().helpButton.getBounds(), juce::Rectangle<int> (f.control ("mode").getX() - 44, 23, 34, 34));
    }

    TEST (EditorWindow, EveryControlHasItsPlaceOnTheDesignGrid)
    {
        EditorFixture f;
        f.open();

        struct Case
        {
            const char* id;
            juce::Rectangle<int> bounds;
            int mode;
        };
        // Samples that pin the grid. The primary row has columns 133 wide from x = 28, so column 7
        // starts at 959 and ends at 1092. The panels below start at 28, 302, 576 and 850, each 242
        // wide with 32 between them; "sc_lpf" and "depth" end flush with the right edges of the
        // first and last, at 270 and 1092.
        const Case cases[] = {
            { "output", { 792, 8, 144, 64 }, LayoutMode::compact },
            { "mix", { 944, 8, 144, 64 }, LayoutMode::compact },
            { "window_lo", { 28, 464, 133, 124 }, LayoutMode::primary },
            { "release", { 28 + 133 * 7, 464, 133, 124 }, LayoutMode::primary },
            { "threshold", { 28 + 133 * 4, 464, 133, 124 }, LayoutMode::primary },
            { "sc_lpf", { 156, 752, 114, 90 }, LayoutMode::normal },
            { "depth", { 978, 654, 114, 90 }, LayoutMode::normal },
            { "sc_listen", { 28, 930, 242, 30 }, LayoutMode::row },
            { "auto_thresh", { 302, 892, 242, 30 }, LayoutMode::row },
            { "timing_curve", { 576, 872, 242, 30 }, LayoutMode::row },
            { "stereo_mode", { 850, 758, 242, 30 }, LayoutMode::row },
        };
        for (const auto& c : cases)
        {
            EXPECT_EQ (f.control (c.id).getBounds(), c.bounds) << c.id;
            EXPECT_EQ (f.control (c.id).layoutMode, c.mode) << c.id;
        }

        auto& content = f.content();
        // The overlap check below looks at controls only, so these three components are held in
        // place by their exact bounds.
        EXPECT_EQ (content.spectrumView.getBounds(), juce::Rectangle<int> (28, 92, 1064, 360));
        EXPECT_EQ (content.meter.getBounds(), juce::Rectangle<int> (30, 16, 12, 48));
        EXPECT_EQ (content.routingMessage.getBounds(), juce::Rectangle<int> (850, 798, 242, 38));

        // All 36 placed once: inside the design and overlapping no other control.
        const juce::Rectangle<int> design (0, 0, 1120, 988);
        std::vector<std::pair<juce::String, juce::Rectangle<int>>> placed;
        for (const auto& [id, control] : content.controls)
        {
            // A control the layout forgot would keep an empty rectangle, which lies inside the
            // design and overlaps nothing, so the two checks below would miss it.
            EXPECT_FALSE (control->getBounds().isEmpty()) << id;
            EXPECT_TRUE (design.contains (control->getBounds())) << id;
            // Compares with the controls already visited, so each pair is tested once. Rectangles
            // that merely share an edge, as the primary columns do, do not count as intersecting.
            for (const auto& [otherId, other] : placed)
                EXPECT_FALSE (other.intersects (control->getBounds())) << id << " overlaps " << otherId;
            placed.emplace_back (id, control->getBounds());
        }

        // Laying out again places everything identically.
        content.resized();
        // The rectangles in the list are copies from the first pass, so a layout that built on a
        // control's current position would show up here as a shift.
        for (const auto& [id, bounds] : placed)
            EXPECT_EQ (content.controls.at (id)->getBounds(), bounds) << id;
    }
} // namespace
} // namespace velmora::sorbane
