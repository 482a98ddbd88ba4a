/*
 * Supplies the colours, fonts, label drawing, compact slider layout and tooltips that the
 * framework asks its look and feel for. The constructor loads a colour table once; after that the
 * overrides run as components are laid out and painted. Tooltips take two passes, bounds first and
 * drawing later, and both build their text through makeTooltipLayout so that the wrapping agrees.
 * Sliders choose their variant through the "compact" and "primary" properties, and disabled text
 * fades with the enabled amount.
 */
#include "editor/Theme.h"

#include <cmath>

namespace velmora::sorbane
{

namespace
{
    // A property that was never set counts as false, so a component opts in by setting it.
    bool isTrue (const juce::Component& component, const char* property)
    {
        return static_cast<bool> (component.getProperties().getWithDefault (property, false));
    }

    constexpr float tooltipTextHeight = 14.0f;
    // getTooltipBounds adds 24 and drawTooltip subtracts 24, twice this margin. Change them
    // together, or the text wraps differently from the box that was measured for it.
    constexpr float tooltipMargin = 12.0f;
} // namespace

// Runs after the base constructor has filled in its own colours, so these entries replace them. A
// colour set on an individual component still takes precedence over this table.
Theme::Theme()
{
    using namespace palette;

    struct Entry
    {
        int id;
        juce::Colour colour;
    };

    // A popup background that is not fully opaque makes the framework create the
    // menu window non-opaque, so its rounded corners stay transparent.
    const Entry settings[] = {
        { juce::Label::textColourId, text },
        { juce::Slider::textBoxTextColourId, text },
        { juce::Slider::textBoxBackgroundColourId, juce::Colour (0x00000000) },
        { juce::Slider::textBoxOutlineColourId, juce::Colour (0x00000000) },
        { juce::Slider::trackColourId, accent.withAlpha (static_cast<juce::uint8> (0x4C)) },
        { juce::Slider::backgroundColourId, outline },
        { juce::Slider::thumbColourId, accent },
        { juce::ComboBox::backgroundColourId, field },
        { juce::ComboBox::outlineColourId, outline },
        { juce::ComboBox::textColourId, text },
        { juce::ComboBox::arrowColourId, muted },
        { juce::TextButton::buttonColourId, field },
        { juce::TextButton::buttonOnColourId, accent.withAlpha (static_cast<juce::uint8> (0x1F)) },
        { juce::TextButton::textColourOffId, muted },
        { juce::TextButton::textColourOnId, text },
        { juce::PopupMenu::backgroundColourId, panel.withAlpha (static_cast<juce::uint8> (0xFE)) },
        { juce::PopupMenu::textColourId, text },
        { juce::PopupMenu::highlightedBackgroundColourId, outline },
        { juce::PopupMenu::highlightedTextColourId, text },
        { juce::TooltipWindow::backgroundColourId, panel },
        { juce::TooltipWindow::textColourId, text },
        { juce::TooltipWindow::outlineColourId, outline },
        { juce::TextEditor::backgroundColourId, field },
        { juce::TextEditor::textColourId, text },
        { juce::TextEditor::highlightColourId, accent.withAlpha (static_cast<juce::uint8> (0x59)) },
        { juce::TextEditor::outlineColourId, outline },
        { juce::TextEditor::focusedOutlineColourId, accent },
    };

    for (const auto& setting : settings)
        setColour (setting.id, setting.colour);
}

// The 14 is repeated as a literal where button text is drawn and measured, so a new size has to be
// changed there too.
juce::Font Theme::getTextButtonFont (juce::TextButton&, int)
{
    return plainFont (14.0f);
}

juce::Font Theme::getComboBoxFont (juce::ComboBox&)
{
    return plainFont (14.0f);
}

juce::Font Theme::getPopupMenuFont()
{
    return plainFont (14.0f);
}

//==============================================================================
juce::Font Theme::getLabelFont (juce::Label& label)
{
    // A slider's value box: its size follows the slider's layout.
    if (auto* slider = dynamic_cast<juce::Slider*> (label.getParentComponent()))
    {
        // Compact is tested first, so a slider with both properties gets 13, not 18.
        if (isTrue (*slider, "compact"))
            return plainFont (13.0f);
        if (isTrue (*slider, "primary"))
            return plainFont (18.0f);
        return plainFont (14.5f);
    }

    return label.getFont();
}

void Theme::drawLabel (juce::Graphics& g, juce::Label& label)
{
    // A list's text is recognised by its parent. It fades to 0.4 strength when disabled, and the
    // early return skips the background and outline that other labels get.
    if (auto* combo = dynamic_cast<juce::ComboBox*> (label.getParentComponent()))
    {
        const auto e = ui::enabledAmount (*combo);
        drawFittedLine (g, label.getText(), plainFont (14.0f),
            palette::withAlphaMultiplied (palette::text, 0.4 + 0.6 * e), label.getLocalBounds().toFloat());
        return;
    }

    g.fillAll (label.findColour (juce::Label::backgroundColourId));

    if (! label.isBeingEdited())
    {
        const auto k = 0.5 + 0.5 * ui::enabledAmount (label);
        // Asking getLabelFont instead of the label itself gives a slider's value box the size that
        // suits its variant.
        const auto font = getLabelFont (label);
        const auto area = label.getBorderSize().subtractedFrom (label.getLocalBounds());

        g.setColour (palette::withAlphaMultiplied (label.findColour (juce::Label::textColourId), k));
        g.setFont (font);
        // As many whole lines as the height holds, but at least one: 40 pixels at a font height of
        // 14.5 give 2.75, so two lines.
        g.drawFittedText (label.getText(), area, label.getJustificationType(),
            juce::jmax (1, static_cast<int> (static_cast<float> (area.getHeight()) / font.getHeight())),
            label.getMinimumHorizontalScale());

        g.setColour (palette::withAlphaMultiplied (label.findColour (juce::Label::outlineColourId), k));
    }
    else if (label.isEnabled())
    {
        g.setColour (label.findColour (juce::Label::outlineColourId));
    }

    g.drawRect (label.getLocalBounds());
}

//==============================================================================
juce::Label* Theme::createSliderTextBox (juce::Slider& slider)
{
    auto* box = juce::LookAndFeel_V4::createSliderTextBox (slider);

    // The editor that opens when the user types a value.
    box->setColour (juce::TextEditor::backgroundColourId, palette::field);
    // Set on the label itself, because component colours win over the look and feel's table and
    // the base method may have set its own.
    box->setColour (juce::TextEditor::outlineColourId, palette::outline);
    box->setColour (juce::TextEditor::focusedOutlineColourId, palette::accent);
    box->setColour (juce::TextEditor::highlightColourId, palette::accent.withAlpha (static_cast<juce::uint8> (0x59)));
    return box;
}

juce::Slider::SliderLayout Theme::getSliderLayout (juce::Slider& slider)
{
    if (! isTrue (slider, "compact"))
        return juce::LookAndFeel_V4::getSliderLayout (slider);

    // Compact: the knob at the right end, the value under the caption at the left.
    const auto w = slider.getWidth(), h = slider.getHeight();
    juce::Slider::SliderLayout layout;
    // At 160 by 60 the knob sits at x 104, y 4 and ends 4 pixels short of the right edge. The
    // value box ends at x 88, so the two stay apart from a width of 144 up.
    layout.sliderBounds = { w - 56, (h - 52) / 2, 52, 52 };
    layout.textBoxBounds = { 12, 34, 76, 20 };
    return layout;
}

//==============================================================================
juce::Rectangle<int> Theme::getTooltipBounds (
    const juce::String& tipText, juce::Point<int> mouse, juce::Rectangle<int> parentArea)
{
    const auto& p = parentArea;
    // At most 380, and at least 1 even when the parent is narrower than 40 pixels.
    const auto maxWidth = juce::jlimit (1, 380, p.getWidth() - 40);
    const auto layout = makeTooltipLayout (tipText, static_cast<float> (maxWidth));

    // Rounded up, so that drawTooltip gets back at least the measured width after removing the 24.
    // A text 200.3 wide gives 201 + 24 = 225.
    const auto w = static_cast<int> (std::ceil (layout.getWidth())) + 24;
    const auto h = static_cast<int> (std::ceil (layout.getHeight())) + 24;

    // Open away from the nearer edges, so the tip never covers the mouse.
    const auto x = mouse.x > p.getX() + p.getWidth() / 2 ? mouse.x - w - 12 : mouse.x + 20;
    // With a parent 600 high at y 0, a mouse at 500 puts a 50 high tip at 438, above it; a mouse
    // at 100 puts it at 116, below.
    const auto y = mouse.y > p.getY() + p.getHeight() / 2 ? mouse.y - h - 12 : mouse.y + 16;

    const juce::Rectangle<int> allowed{ p.getX() + 8, p.getY() + 8, juce::jmax (0, p.getWidth() - 16),
        juce::jmax (0, p.getHeight() - 16) };
    // Moves the tip inside the 8 pixel inset, and shrinks it only when it is larger than that
    // area.
    return juce::Rectangle<int>{ x, y, w, h }.constrainedWithin (allowed);
}

void Theme::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The half pixel inset centres the 1 pixel outline on whole pixels, so it is neither blurred
    // nor clipped.
    const juce::Rectangle<float> body{ 0.5f, 0.5f, static_cast<float> (juce::jmax (0, width - 1)),
        static_cast<float> (juce::jmax (0, height - 1)) };

    g.setColour (palette::panel);
    g.fillRoundedRectangle (body, 8.0f);
    g.setColour (palette::outline);
    g.drawRoundedRectangle (body, 8.0f, 1.0f);

    const auto innerWidth = static_cast<float> (juce::jmax (0, width - 24));
    const auto innerHeight = static_cast<float> (juce::jmax (0, height - 24));
    makeTooltipLayout (text, innerWidth).draw (g, { tooltipMargin, tooltipMargin, innerWidth, innerHeight });
}

//==============================================================================
void drawFittedLine (juce::Graphics& g, const juce::String& text, const juce::Font& font, juce::Colour colour,
    juce::Rectangle<float> area)
{
    // Written as negated comparisons so that a NaN size is rejected as well. A positive width also
    // keeps the stretch factor below above zero.
    if (text.isEmpty() || ! (area.getWidth() > 0.0f) || ! (area.getHeight() > 0.0f))
        return;

    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);

    // The count of -1 means all glyphs, and false leaves whitespace out of the box.
    auto ink = glyphs.getBoundingBox (0, -1, false);

    // Squeeze rather than cut: positions, widths and the fonts' horizontal scale together.
    if (ink.getWidth() > area.getWidth())
    {
        // Text 150 wide in an area of 120 is scaled by 0.8. The box must be measured again
        // afterwards, since the move below relies on it.
        glyphs.stretchRangeOfGlyphs (0, -1, area.getWidth() / ink.getWidth());
        ink = glyphs.getBoundingBox (0, -1, false);
    }

    // The line was laid out at the origin, so this shift puts its left edge on the area's and its
    // middle on the area's centre.
    glyphs.moveRangeOfGlyphs (0, -1, area.getX() - ink.getX(), area.getCentreY() - ink.getCentreY());

    g.setColour (colour);
    glyphs.draw (g);
}

juce::TextLayout makeTooltipLayout (const juce::String& text, float maxWidth)
{
    const auto font = Theme::plainFont (tooltipTextHeight);

    juce::AttributedString styled;
    styled.setJustification (juce::Justification::left);
    styled.setWordWrap (juce::AttributedString::byWord);
    styled.setLineSpacing (2.0f);
    // Has to come before the heading is styled, because fonts and colours set on a range only
    // affect text already added.
    styled.append (text, font, palette::text);

    // "Name: explanation": the name and its colon stand out.
    const auto colon = text.indexOfChar (':');
    if (colon >= 0)
    {
        // The end is exclusive, so the colon is included: "Gain: level" has it at 4 and styles
        // characters 0 to 4.
        const juce::Range<int> heading{ 0, colon + 1 };
        styled.setFont (heading, font.boldened());
        styled.setColour (heading, palette::accent);
    }

    juce::TextLayout layout;
    // Created after the bold font is applied, so the wider heading counts in the wrapping. The
    // huge height means that only the width limits the text.
    layout.createLayout (styled, maxWidth, 1.0e7f);
    return layout;
}

} // namespace velmora::sorbane
