#pragma once

// The editor's one look and feel. It fixes the framework colours the standard
// widgets read, the fonts, labels, the slider value box and its layout, and the
// tooltip. It keeps no state: animated looks come from the enabled and toggle
// amounts of ui::AnimatedState, read on every draw. Message thread only.

#include "editor/AnimatedState.h"
#include "editor/Palette.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::sorbane
{

class Theme : public juce::LookAndFeel_V4
{
public:
    Theme();

    static juce::Font plainFont (float height) { return juce::Font (height, juce::Font::plain); }

    // Buttons, lists and menus: fonts only here.
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    juce::Font getComboBoxFont (juce::ComboBox&) override;
    juce::Font getPopupMenuFont() override;

    // Labels
    void drawLabel (juce::Graphics&, juce::Label&) override;
    juce::Font getLabelFont (juce::Label&) override;

    // Sliders
    juce::Label* createSliderTextBox (juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout (juce::Slider&) override;

    // Tooltips
    juce::Rectangle<int> getTooltipBounds (
        const juce::String& tipText, juce::Point<int> mousePosition, juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    JUCE_DECLARE_NON_COPYABLE (Theme)
};

/** One line of text, left-aligned and vertically centred on its glyphs' ink in
    the area; squeezed horizontally to the area's width when wider, never cut. */
void drawFittedLine (juce::Graphics&, const juce::String& text, const juce::Font& font, juce::Colour colour,
    juce::Rectangle<float> area);

/** The tooltip's wrapped text; a leading "Name:" is bold in the accent colour. */
juce::TextLayout makeTooltipLayout (const juce::String& text, float maxWidth);

} // namespace velmora::sorbane
