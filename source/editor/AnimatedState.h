#pragma once

// Fades between a control's enabled and disabled looks and between a switch's
// off and on looks. The amount (0..1) is written into a component property on
// every frame of a fade; the look and feel reads it back when it draws, and
// falls back to the plain enabled or toggle state where no property is set.
// Everything here runs on the message thread.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::sorbane::ui
{

/** Property names: "uiEnabledAmount" on the watched component, "uiToggleAmount" on its button. */
extern const juce::Identifier uiEnabledAmount;
extern const juce::Identifier uiToggleAmount;

/** The time every fade reads, in milliseconds: the framework's high-resolution
    counter, or the clock a test put in its place (nullptr puts it back). */
double animationNowMs();
void setAnimationClock (double (*clock)());

/** 0 for a non-finite x, else x limited to 0..1. */
float clampUnit (float x) noexcept;

/** A smoothstep movement between two amounts; times are milliseconds. */
struct Tween
{
    float from = 0.0f;
    float to = 0.0f;
    double startMs = 0.0;
    double durationMs = 0.0; // 0: at rest

    /** A tween at rest at the given amount. */
    static Tween atRest (float value) noexcept { return { value, value, 0.0, 0.0 }; }

    /** Starts a movement to the target from the value at now; false when the
        target is the current end, so a movement there goes on undisturbed. */
    bool retarget (float target, double nowMs, double duration) noexcept;

    float valueAt (double nowMs) const noexcept;
    bool isRunning (double nowMs) const noexcept;
};

/** Watches one component (and optionally one button) and fades the
    properties above whenever its enabled or toggle state changes. */
class AnimatedState : private juce::Timer, private juce::ComponentListener, private juce::Button::Listener
{
public:
    static constexpr double enabledFadeMs = 200.0;
    static constexpr double toggleFadeMs = 150.0;
    static constexpr int frameIntervalMs = 16;

    AnimatedState (juce::Component& component, juce::Button* button);
    ~AnimatedState() override;

    /** Jumps to the current states without a fade. */
    void snap();

    bool isAnimating() const { return isTimerRunning(); }

private:
    void timerCallback() override;
    void componentEnablementChanged (juce::Component&) override;
    void buttonClicked (juce::Button*) override;
    void buttonStateChanged (juce::Button*) override;
    void followToggle (juce::Button* changed);

    juce::Component& component;
    juce::Button* button;
    Tween enabled;
    Tween toggle;

    JUCE_DECLARE_NON_COPYABLE (AnimatedState)
};

/** The property's value limited to 0..1 when it holds a finite number, else the fallback. */
float readAmount (const juce::Component& component, const juce::Identifier& name, float fallback);

/** The fade of the component or of its nearest ancestor that has one; else 1 or 0 from its enabled state. */
float enabledAmount (const juce::Component& component);

/** The button's own toggle fade; else 1 or 0 from its toggle state. */
float toggleAmount (const juce::Button& button);

} // namespace velmora::sorbane::ui
