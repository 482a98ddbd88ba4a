#pragma once

// The knob of every continuous control: the framework's slider plus typed
// entry after a command click, a double-click back to the default, and on
// attack and release an Alt drag through tempo-based note lengths. Message
// thread only.

#include "editor/NoteLengths.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace velmora::sorbane
{

class EntrySlider : public juce::Slider
{
public:
    EntrySlider() = default;
    ~EntrySlider() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseDoubleClick (const juce::MouseEvent& e) override;

    /** Ends a note drag with its gesture and clears the note text. */
    void endNoteDrag();

    /** Closes the value editor without taking its text, and ends a note drag. */
    void cancelTyping();

    /** Tempo in BPM for the note drag (0: none reported); empty disables the note drag. */
    std::function<double()> getTempo;
    /** Receives the note the drag sits on, "BPM?" when no note fits, and "" when it ends. */
    std::function<void (const juce::String&)> onNoteInfo;

private:
    static juce::ModifierKeys keyboardModifiers (const juce::MouseEvent& e);
    static bool isAltClick (const juce::MouseEvent& e);
    static bool isTypingClick (const juce::MouseEvent& e);

    void startNoteDrag();
    void stepNoteDrag (const juce::MouseEvent& e);
    void openValueEditor();
    void showNoteInfo (const juce::String& info) const;

    bool typing = false;
    bool noteDragActive = false;
    int noteStartIndex = 0;
    std::vector<NoteLength> notes;
    std::unique_ptr<juce::Slider::ScopedDragNotification> dragNotification;

    JUCE_DECLARE_NON_COPYABLE (EntrySlider)
};

} // namespace velmora::sorbane
