// Fades of the enabled and toggle looks: the smoothstep arithmetic, reversals,
// the properties the look and feel reads, and the timer that runs only while
// something moves.

#include "EditorTestSupport.h"

#include "editor/AnimatedState.h"

#include <limits>

namespace velmora::sorbane
{
namespace
{
    using ui::Tween;

    // Non-finite inputs shared by the cases below. NaN compares unequal to everything, itself
    // included, so a range check alone does not catch it.
    constexpr auto infinity = std::numeric_limits<double>::infinity();
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();

    // An infinity goes to 0, not to the nearer limit: plus infinity gives 0 where 1.5 gives 1. A
    // plain min/max clamp would therefore fail here.
    TEST (EditorAnimatedState, ClampUnitLimitsAndZeroesNonFinite)
    {
        struct Case
        {
            float x, expected;
        };
        const Case cases[] = {
            { -0.5f, 0.0f },
            { 0.25f, 0.25f },
            { 1.5f, 1.0f },
            { std::numeric_limits<float>::infinity(), 0.0f },
            { -std::numeric_limits<float>::infinity(), 0.0f },
            { std::numeric_limits<float>::quiet_NaN(), 0.0f },
        };
        for (const auto& c : cases)
            EXPECT_EQ (ui::clampUnit (c.x), c.expected) << c.x;
    }

    TEST (EditorAnimatedState, SmoothstepFadeOverItsDuration)
    {
        auto tween = Tween::atRest (1.0f);
        // Arguments are target, current time and duration. The result is true when the target
        // changed; without a started movement the points below would mean nothing.
        ASSERT_TRUE (tween.retarget (0.0f, 1000.0, 200.0));

        // At 1050 ms x is 0.25, so the value is 1 - (3 * 0.0625 - 2 * 0.015625) = 0.84375. Times
        // before the start hold the starting value, times after the end hold the target, and NaN
        // reads as the start.
        struct Point
        {
            double now;
            float value;
        };
        // 1 - (3x² - 2x³) at x = t / 200
        const Point points[] = {
            { 900.0, 1.0f },
            { 1000.0, 1.0f },
            { 1050.0, 0.84375f },
            { 1100.0, 0.5f },
            { 1150.0, 0.15625f },
            { 1200.0, 0.0f },
            { 5000.0, 0.0f },
            { nan, 1.0f },
        };
        for (const auto& p : points)
            EXPECT_NEAR (tween.valueAt (p.now), p.value, 1.0e-6f) << p.now;

        // The end time itself no longer counts as running, so a timer that asks at exactly 1200
        // may stop. NaN counts as not running, which keeps a bad time from holding a fade open.
        EXPECT_TRUE (tween.isRunning (1199.0));
        EXPECT_FALSE (tween.isRunning (1200.0));
        EXPECT_FALSE (tween.isRunning (nan));
    }

    TEST (EditorAnimatedState, ReversalStartsFromTheCurrentValueAndTakesTheFullDuration)
    {
        auto tween = Tween::atRest (1.0f);
        tween.retarget (0.0f, 0.0, 200.0);

        // Re-enabled 50 ms into the fade.
        ASSERT_TRUE (tween.retarget (1.0f, 50.0, 200.0));
        // The new movement starts where the old one stood at 50 ms, a quarter of the way through.
        // Starting from 0 or 1 instead would show as a jump.
        EXPECT_NEAR (tween.from, 0.84375f, 1.0e-6f);
        EXPECT_NEAR (tween.valueAt (50.0), 0.84375f, 1.0e-6f);
        // The second movement runs from 50 to 250 ms, so 150 is its middle, where smoothstep gives
        // one half: 0.84375 + 0.078125 = 0.921875. The full 200 ms apply although only 0.15625 is
        // left to travel.
        EXPECT_NEAR (tween.valueAt (150.0), 0.84375f + 0.15625f * 0.5f, 1.0e-6f);
        EXPECT_TRUE (tween.isRunning (249.0));
        EXPECT_FLOAT_EQ (tween.valueAt (250.0), 1.0f);

        // The same target again changes nothing, mid-movement or not.
        const auto before = tween;
        // If a repeated target restarted the movement, a stream of identical notifications would
        // keep pushing its end away.
        EXPECT_FALSE (tween.retarget (1.0f, 100.0, 200.0));
        EXPECT_EQ (tween.startMs, before.startMs);
        EXPECT_EQ (tween.from, before.from);
    }

    TEST (EditorAnimatedState, RetargetSanitisesTimeDurationAndTarget)
    {
        auto tween = Tween::atRest (0.0f);
        ASSERT_TRUE (tween.retarget (5.0f, nan, -3.0)); // target clamped to 1, now taken as 0, no movement
        EXPECT_EQ (tween.to, 1.0f);
        EXPECT_EQ (tween.startMs, 0.0);
        EXPECT_EQ (tween.durationMs, 0.0);
        EXPECT_EQ (tween.valueAt (0.0), 1.0f); // a zero-length movement is at its end

        // An infinite duration becomes zero, a jump, since progress along it could not be
        // computed. The start is 1 because the previous zero-length movement had already arrived.
        ASSERT_TRUE (tween.retarget (0.0f, 10.0, infinity));
        EXPECT_EQ (tween.durationMs, 0.0);
        EXPECT_EQ (tween.from, 1.0f);
        EXPECT_EQ (tween.valueAt (11.0), 0.0f);
    }

    TEST (EditorAnimatedState, ReadAmountTakesFiniteNumbersOnly)
    {
        juce::Component component;
        struct Case
        {
            const char* what;
            juce::var value;
            float expected;
        };
        // The fallback 0.75 differs from every clamped result, so a refused value cannot pass for
        // a limited one. 1e300 is finite as a double but past the float range and must still count
        // as above one. The text "0.3" is refused although juce::var would convert it to a number.
        const Case cases[] = {
            { "half", 0.5, 0.5f },
            { "above one", 3.0, 1.0f },
            { "below zero", -2.0, 0.0f },
            { "integer", 1, 1.0f },
            { "huge", 1.0e300, 1.0f },
            { "infinite", infinity, 0.75f },
            { "not a number", nan, 0.75f },
            { "text", "0.3", 0.75f },
            { "void", juce::var(), 0.75f },
        };
        for (const auto& c : cases)
        {
            component.getProperties().set (ui::uiEnabledAmount, c.value);
            EXPECT_FLOAT_EQ (ui::readAmount (component, ui::uiEnabledAmount, 0.75f), c.expected) << c.what;
        }

        // An absent property takes the same fallback as one that is present but holds a void
        // value.
        component.getProperties().remove (ui::uiEnabledAmount);
        EXPECT_FLOAT_EQ (ui::readAmount (component, ui::uiEnabledAmount, 0.75f), 0.75f);
    }

    TEST (EditorAnimatedState, EnabledAmountComesFromTheNearestAncestorWithOne)
    {
        juce::Component outer, inner, leaf;
        outer.addChildComponent (inner);
        inner.addChildComponent (leaf);

        // Nothing holds the property: the plain enabled state.
        EXPECT_EQ (ui::enabledAmount (leaf), 1.0f);
        leaf.setEnabled (false);
        EXPECT_EQ (ui::enabledAmount (leaf), 0.0f);
        leaf.setEnabled (true);

        // The leaf has no amount of its own, so the search climbs through inner, which has none
        // either, to outer.
        outer.getProperties().set (ui::uiEnabledAmount, 0.2);
        EXPECT_FLOAT_EQ (ui::enabledAmount (leaf), 0.2f);
        // The nearest holder replaces the outer amount and is not multiplied with it: the result
        // is 0.6, not 0.12.
        inner.getProperties().set (ui::uiEnabledAmount, 0.6);
        EXPECT_FLOAT_EQ (ui::enabledAmount (leaf), 0.6f);

        // An unreadable value falls back to the holder's own enabled state.
        inner.getProperties().set (ui::uiEnabledAmount, "fading");
        // The search stops at inner even though its value is unusable; going on to outer would
        // give 0.2.
        EXPECT_EQ (ui::enabledAmount (leaf), 1.0f);
        inner.setEnabled (false);
        EXPECT_EQ (ui::enabledAmount (leaf), 0.0f);
    }

    TEST (EditorAnimatedState, ToggleAmountReadsTheButtonOnly)
    {
        juce::Component parent;
        juce::TextButton button;
        parent.addChildComponent (button);
        // Unlike the enabled amount, the toggle amount is not inherited: this 0.5 on the parent
        // must not show up in any result below.
        parent.getProperties().set (ui::uiToggleAmount, 0.5);

        EXPECT_EQ (ui::toggleAmount (button), 0.0f);
        button.setToggleState (true, juce::dontSendNotification);
        EXPECT_EQ (ui::toggleAmount (button), 1.0f);
        button.getProperties().set (ui::uiToggleAmount, 0.3);
        EXPECT_FLOAT_EQ (ui::toggleAmount (button), 0.3f);
    }

    // Reads the raw property, without the clamping of readAmount. A missing property converts to
    // 0, so an expected 0 does not by itself prove that the property was written.
    double amountOf (const juce::Component& c, const juce::Identifier& name)
    {
        return static_cast<double> (c.getProperties()[name]);
    }

    TEST (EditorAnimatedState, DisablingFadesOverTwoHundredMillisecondsThenStops)
    {
        // Time moves only through advance(), so the fade does not depend on how fast the machine
        // runs. The clock is declared before the state and so outlives it.
        testing::ManualAnimationClock clock;
        juce::Component component;
        ui::AnimatedState state (component, nullptr);
        // The constructor writes the current amount straight away, before any message is pumped,
        // so a first paint finds the property in place.
        EXPECT_EQ (amountOf (component, ui::uiEnabledAmount), 1.0);
        EXPECT_FALSE (state.isAnimating());

        component.setEnabled (false);
        EXPECT_TRUE (state.isAnimating());

        // The timer shows the fade at the clock's time, whenever it gets to run.
        clock.advance (90.0);
        // The timer needs the message loop to run, hence the pumping. Only bounds are checked
        // afterwards, not an exact value.
        ASSERT_TRUE (testing::pumpUntil ([&] { return amountOf (component, ui::uiEnabledAmount) < 1.0; }));
        const auto midway = amountOf (component, ui::uiEnabledAmount);
        EXPECT_GT (midway, 0.0);
        EXPECT_LT (midway, 1.0);
        EXPECT_TRUE (state.isAnimating());

        // The clock now stands 340 ms after the change, past the end of the fade.
        clock.advance (250.0);
        EXPECT_TRUE (testing::pumpUntil ([&] { return ! state.isAnimating(); }))
            << "the timer runs on after the fade";
        // The last tick has to write the end value before the timer stops, or the component would
        // stay slightly lit.
        EXPECT_EQ (amountOf (component, ui::uiEnabledAmount), 0.0);

        // Setting the same state again starts nothing.
        component.setEnabled (false);
        EXPECT_FALSE (state.isAnimating());
    }

    TEST (EditorAnimatedState, ToggleFadesWhileHoverStartsNothing)
    {
        testing::ManualAnimationClock clock;
        juce::Component holder;
        juce::TextButton button;
        holder.addAndMakeVisible (button);
        // The two amounts live on different components: the enabled amount on the holder, the
        // toggle amount on the button.
        ui::AnimatedState state (holder, &button);
        EXPECT_EQ (amountOf (button, ui::uiToggleAmount), 0.0);

        // JUCE reports hover and toggle changes through the same button state callback, so a
        // listener has to compare the toggle state before it starts a fade.
        button.setState (juce::Button::buttonOver);
        button.setState (juce::Button::buttonNormal);
        EXPECT_FALSE (state.isAnimating()) << "hover started a movement";

        button.setToggleState (true, juce::sendNotificationSync);
        EXPECT_TRUE (state.isAnimating());
        clock.advance (220.0);
        EXPECT_TRUE (testing::pumpUntil ([&] { return ! state.isAnimating(); }));
        EXPECT_EQ (amountOf (button, ui::uiToggleAmount), 1.0);
    }

    // Both fades are under way when snap() is called. No messages are pumped after it, so the end
    // values must be written and the timer stopped inside the call.
    TEST (EditorAnimatedState, SnapShowsTheStateAtOnce)
    {
        juce::Component holder;
        juce::TextButton button;
        ui::AnimatedState state (holder, &button);

        holder.setEnabled (false);
        button.setToggleState (true, juce::sendNotificationSync);
        ASSERT_TRUE (state.isAnimating());

        state.snap();
        EXPECT_FALSE (state.isAnimating());
        EXPECT_EQ (amountOf (holder, ui::uiEnabledAmount), 0.0);
        EXPECT_EQ (amountOf (button, ui::uiToggleAmount), 1.0);
    }
} // namespace
} // namespace velmora::sorbane
