/*
 * Turns a change of enabled or toggle state into timer ticks that write an eased 0..1 amount into
 * component properties, which the read functions at the end hand back to drawing code. A listener
 * callback retargets a tween and starts the timer; each tick samples both tweens at one clock
 * reading, stores the amounts, repaints, and stops the timer once neither is moving. Snapping puts
 * the tweens at rest and writes the properties at once, so they exist from construction on.
 */
#include "editor/AnimatedState.h"

#include <cmath>

namespace velmora::sorbane::ui
{

const juce::Identifier uiEnabledAmount{ "uiEnabledAmount" };
const juce::Identifier uiToggleAmount{ "uiToggleAmount" };

namespace
{
    double (*animationClock)() = nullptr;

    float unitOf (bool state) noexcept
    {
        return state ? 1.0f : 0.0f;
    }
} // namespace

double animationNowMs()
{
    return animationClock != nullptr ? animationClock() : juce::Time::getMillisecondCounterHiRes();
}

void setAnimationClock (double (*clock)())
{
    animationClock = clock;
}

float clampUnit (float x) noexcept
{
    // Tested first because NaN fails both comparisons of the limit and would pass through
    // unchanged. Infinity reads as 0 too, not as 1.
    if (! std::isfinite (x))
        return 0.0f;

    return juce::jlimit (0.0f, 1.0f, x);
}

//==============================================================================
bool Tween::retarget (float target, double now, double duration) noexcept
{
    const auto t = clampUnit (target);
    if (t == to)
        return false;

    if (! std::isfinite (now))
        now = 0.0;

    // A change in the middle of a movement reverses from where the value is.
    const auto start = (durationMs > 0.0 && std::isfinite (now - startMs)) ? valueAt (now) : to;

    // Overwritten only after start has been sampled from the old movement. Turning back 100 ms
    // into a 200 ms fade from 0 to 1 starts at 0.5 and takes the full new duration to reach 0.
    from = start;
    to = t;
    startMs = now;
    durationMs = (std::isfinite (duration) && duration > 0.0) ? duration : 0.0;
    return true;
}

float Tween::valueAt (double now) const noexcept
{
    if (to == from || durationMs <= 0.0)
        return to;

    if (! std::isfinite (now) || ! (now > startMs))
        return from;

    // Eased to start and end slowly: 50 ms into a 200 ms fade from 0 to 1, x is 0.25 and the
    // amount is 0.0625 * 2.5, about 0.156.
    const auto x = juce::jlimit (0.0, 1.0, (now - startMs) / durationMs);
    return clampUnit (static_cast<float> (from + (to - from) * x * x * (3.0 - 2.0 * x)));
}

bool Tween::isRunning (double now) const noexcept
{
    return to != from && durationMs > 0.0 && std::isfinite (now) && now < startMs + durationMs;
}

//==============================================================================
AnimatedState::AnimatedState (juce::Component& componentToWatch, juce::Button* buttonToWatch)
    : component (componentToWatch)
    , button (buttonToWatch)
{
    component.addComponentListener (this);
    if (button != nullptr)
        button->addListener (this);

    snap();
}

// The component and button are not owned and must still exist here. Control declares its fade
// after its button, so the fade is destroyed first.
AnimatedState::~AnimatedState()
{
    stopTimer();
    if (button != nullptr)
        button->removeListener (this);
    component.removeComponentListener (this);
}

void AnimatedState::snap()
{
    const auto e = unitOf (component.isEnabled());
    enabled = Tween::atRest (e);
    component.getProperties().set (uiEnabledAmount, static_cast<double> (e));

    if (button != nullptr)
    {
        const auto t = unitOf (button->getToggleState());
        toggle = Tween::atRest (t);
        button->getProperties().set (uiToggleAmount, static_cast<double> (t));
    }

    stopTimer();
    component.repaint();
    if (button != nullptr)
        button->repaint();
}

void AnimatedState::componentEnablementChanged (juce::Component&)
{
    if (enabled.retarget (unitOf (component.isEnabled()), animationNowMs(), enabledFadeMs))
        startTimer (frameIntervalMs);
}

// A click can arrive through both button callbacks; the second finds the tween already heading for
// that target and leaves it alone.
void AnimatedState::buttonClicked (juce::Button* changed)
{
    followToggle (changed);
}

void AnimatedState::buttonStateChanged (juce::Button* changed)
{
    followToggle (changed);
}

void AnimatedState::followToggle (juce::Button* changed)
{
    // Hover and press changes arrive here too; only a new toggle state moves.
    if (changed == nullptr || changed != button)
        return;

    if (toggle.retarget (unitOf (button->getToggleState()), animationNowMs(), toggleFadeMs))
        startTimer (frameIntervalMs);
}

void AnimatedState::timerCallback()
{
    const auto now = animationNowMs();

    component.getProperties().set (uiEnabledAmount, static_cast<double> (enabled.valueAt (now)));
    component.repaint();

    if (button != nullptr)
    {
        button->getProperties().set (uiToggleAmount, static_cast<double> (toggle.valueAt (now)));
        button->repaint();
    }

    // Checked after the writes: once a tween stops running its value is the target, so the last
    // tick has already stored the end amount.
    if (! enabled.isRunning (now) && ! toggle.isRunning (now))
        stopTimer();
}

//==============================================================================
float readAmount (const juce::Component& component, const juce::Identifier& name, float fallback)
{
    const auto* value = component.getProperties().getVarPointer (name);
    if (value == nullptr || value->isVoid())
        return fallback;

    if (! (value->isDouble() || value->isInt() || value->isInt64()))
        return fallback;

    const auto amount = static_cast<double> (*value);
    // Limited before narrowing, so a huge finite number reads as 1, not as an overflow.
    return std::isfinite (amount) ? clampUnit (static_cast<float> (juce::jlimit (0.0, 1.0, amount))) : fallback;
}

float enabledAmount (const juce::Component& component)
{
    // A child without the property, such as a control's slider, takes the fade of the nearest
    // parent that has one.
    for (auto* c = &component; c != nullptr; c = c->getParentComponent())
        if (c->getProperties().contains (uiEnabledAmount))
            return readAmount (*c, uiEnabledAmount, unitOf (c->isEnabled()));

    return unitOf (component.isEnabled());
}

float toggleAmount (const juce::Button& button)
{
    const auto fallback = unitOf (button.getToggleState());

    if (button.getProperties().contains (uiToggleAmount))
        return readAmount (button, uiToggleAmount, fallback);

    return fallback;
}

} // namespace velmora::sorbane::ui
