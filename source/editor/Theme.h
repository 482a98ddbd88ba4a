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

    // Controls: the knob, switches and the help button, lists and menus.
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float position, float startAngle,
        float endAngle, juce::Slider&) override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
        bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
    int getTextButtonWidthToFitText (juce::TextButton&, int buttonHeight) override;
    void drawComboBox (juce::Graphics&, int width, int height, bool buttonDown, int buttonX, int buttonY,
        int buttonW, int buttonH, juce::ComboBox&) override;
    void positionComboBoxText (juce::ComboBox&, juce::Label&) override;
    juce::PopupMenu::Options getOptionsForComboBoxPopupMenu (juce::ComboBox&, juce::Label&) override;
    void drawPopupMenuBackgroundWithOptions (juce::Graphics&, int width, int height,
        const juce::PopupMenu::Options&) override;
    void drawPopupMenuItemWithOptions (juce::Graphics&, const juce::Rectangle<int>& area, bool highlighted,
        const juce::PopupMenu::Item&, const juce::PopupMenu::Options&) override;
    void getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool separator, int standardHeight,
        int& width, int& height, const juce::PopupMenu::Options&) override;
    int getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&) override;

    // Fonts of buttons, lists and menus.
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
