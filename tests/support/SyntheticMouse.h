#pragma once

// Mouse events handed straight to one component in the order the framework
// sends them (a double-click arrives after the second release), so that a
// test can drive a widget without a real pointer.

#include <juce_gui_basics/juce_gui_basics.h>

namespace sorbane_test
{

class SyntheticMouse
{
public:
    explicit SyntheticMouse (juce::Component& targetComponent)
        : target (targetComponent)
    {
    }

    /** Presses the left button at a point in the target's coordinates with these keys held. */
    void down (juce::Point<float> at, juce::ModifierKeys keys = {}, int clickCount = 1)
    {
        downAt = lastAt = at;
        held = keys.withFlags (juce::ModifierKeys::leftButtonModifier);
        clicks = clickCount;
        dragged = false;
        target.mouseDown (event (at));
    }

    /** Moves with the button held, to a point relative to where it went down. */
    void dragBy (float dx, float dy)
    {
        lastAt = downAt + juce::Point<float> (dx, dy);
        dragged = true;
        target.mouseDrag (event (lastAt));
    }

    /** Releases the button where it last was. */
    void up() { target.mouseUp (event (lastAt)); }

    void click (juce::Point<float> at, juce::ModifierKeys keys = {})
    {
        down (at, keys);
        up();
    }

    void doubleClick (juce::Point<float> at, juce::ModifierKeys keys = {})
    {
        click (at, keys);
        down (at, keys, 2);
        up();
        target.mouseDoubleClick (event (at));
    }

private:
    juce::MouseEvent event (juce::Point<float> at) const
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), at, held, juce::MouseInputSource::defaultPressure,
            juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
            juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &target, &target, now, downAt,
            now, clicks, dragged };
    }

    juce::Component& target;
    juce::Point<float> downAt, lastAt;
    juce::ModifierKeys held;
    int clicks = 1;
    bool dragged = false;
};

} // namespace sorbane_test
