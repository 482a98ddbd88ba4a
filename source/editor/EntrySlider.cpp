/*
 * Sorts each press into one of three paths: a note drag, typed entry or the base slider's own
 * drag. The choice is made in mouseDown and kept in noteDragActive and typing, which the later
 * drag and release handlers read, so the base class gets no drag or release for a press it never
 * received. The note path holds its list and start index from startNoteDrag until endNoteDrag
 * clears the list.
 */
#include "editor/EntrySlider.h"

#include <cmath>

namespace velmora::sorbane
{

EntrySlider::~EntrySlider() = default;

juce::ModifierKeys EntrySlider::keyboardModifiers (const juce::MouseEvent& e)
{
    return e.mods.withoutMouseButtons();
}

bool EntrySlider::isAltClick (const juce::MouseEvent& e)
{
    // The equality is exact once the button flags are stripped, so Alt with Shift held too is not
    // a note click.
    return e.mods.isLeftButtonDown() && keyboardModifiers (e) == juce::ModifierKeys (juce::ModifierKeys::altModifier);
}

bool EntrySlider::isTypingClick (const juce::MouseEvent& e)
{
    return e.mods.isLeftButtonDown()
           && keyboardModifiers (e) == juce::ModifierKeys (juce::ModifierKeys::commandModifier);
}

void EntrySlider::mouseDown (const juce::MouseEvent& e)
{
    if (isEnabled() && getTempo != nullptr && isAltClick (e))
    {
        startNoteDrag();
        return;
    }

    if (isEnabled() && isTypingClick (e))
    {
        typing = true;
        openValueEditor();
        return;
    }

    typing = false;
    juce::Slider::mouseDown (e);
}

void EntrySlider::startNoteDrag()
{
    hideTextBox (true);
    noteDragActive = true;

    // The tempo is read once: a later tempo change does not move this drag.
    notes = makeNoteLengths (getTempo(), getMaximum());

    if (notes.empty())
    {
        showNoteInfo ("BPM?");
        return; // the drag stays open but moves nothing
    }

    noteStartIndex = nearestNoteIndex (notes, getValue());
}

void EntrySlider::mouseDrag (const juce::MouseEvent& e)
{
    if (noteDragActive)
    {
        stepNoteDrag (e);
        return;
    }

    if (typing || ! isEnabled())
        return;

    juce::Slider::mouseDrag (e);
}

void EntrySlider::stepNoteDrag (const juce::MouseEvent& e)
{
    if (! isEnabled() || notes.empty())
        return;

    const auto dy = juce::roundToInt (e.position.y - e.mouseDownPosition.y);

    // The dead zone guards only the start: a dy of 2 does nothing, -3 opens the gesture, and a
    // later return to 1 still sets a note.
    if (dragNotification == nullptr)
    {
        if (std::abs (dy) < 3)
            return; // a small dead zone, so a click does not pick a note

        // Construction sends the drag start and destruction the drag end, so a click without
        // movement sends neither.
        dragNotification = std::make_unique<juce::Slider::ScopedDragNotification> (*this);
    }

    const auto& note = notes[static_cast<size_t> (noteIndexAfterDrag (noteStartIndex, dy, (int)notes.size()))];
    setValue (note.milliseconds, juce::sendNotificationSync);
    showNoteInfo (note.label);
}

void EntrySlider::mouseUp (const juce::MouseEvent& e)
{
    if (noteDragActive)
        endNoteDrag();
    else if (typing)
        typing = false; // the typing click's own release must not move the knob
    else
        juce::Slider::mouseUp (e);
}

void EntrySlider::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (noteDragActive || (getTempo != nullptr && keyboardModifiers (e).isAltDown()))
        return;

    if (typing)
        openValueEditor();
    else if (! isEnabled())
        return;
    else if (isTypingClick (e))
        openValueEditor();
    else
        juce::Slider::mouseDoubleClick (e);
}

void EntrySlider::endNoteDrag()
{
    dragNotification.reset();

    // cancelTyping also comes here with no note drag open, and then no empty note text must be
    // sent.
    if (noteDragActive)
        showNoteInfo ({});

    noteDragActive = false;
    notes.clear();
}

void EntrySlider::cancelTyping()
{
    hideTextBox (true);
    typing = false;
    endNoteDrag();
}

void EntrySlider::openValueEditor()
{
    if (getTextBoxPosition() != juce::Slider::NoTextBox)
        showTextBox();
}

void EntrySlider::showNoteInfo (const juce::String& info) const
{
    if (onNoteInfo != nullptr)
        onNoteInfo (info);
}

} // namespace velmora::sorbane
