// How the Theme draws the controls: the knob (a track with a value arc from
// its origin, over a shaded body), the pill switches with their LED, the help
// glyph, the lists and their popup menus. Everything is vector drawing from
// the component's size, properties and animated amounts; nothing is cached.

#include "editor/Theme.h"

namespace velmora::sorbane
{

namespace
{
    using palette::withAlphaMultiplied;
    using palette::withOpacity;

    const juce::PathStrokeType::JointStyle curved = juce::PathStrokeType::curved;
    const juce::PathStrokeType::EndCapStyle rounded = juce::PathStrokeType::rounded;

    // Angles are in radians, clockwise from the top, as the framework's rotary sliders use them.
    void strokeArc (
        juce::Graphics& g, float cx, float cy, float radius, float from, float to, float width, juce::Colour colour)
    {
        juce::Path arc;
        arc.addCentredArc (cx, cy, radius, radius, 0.0f, from, to, true);
        g.setColour (colour);
        g.strokePath (arc, juce::PathStrokeType (width, curved, rounded));
    }

    void strokeOpenPath (
        juce::Graphics& g, std::initializer_list<juce::Point<float>> points, float width, juce::Colour colour)
    {
        juce::Path path;
        for (const auto& point : points)
        {
            if (path.isEmpty())
                path.startNewSubPath (point);
            else
                path.lineTo (point);
        }
        g.setColour (colour);
        g.strokePath (path, juce::PathStrokeType (width, curved, rounded));
    }

    // Compares the text of the IDs, not the pointers.
    bool hasComponentId (const juce::Component& component, std::initializer_list<const char*> ids)
    {
        for (const auto* id : ids)
            if (component.getComponentID() == id)
                return true;
        return false;
    }

    // The angle the value arc grows from: the value 0 on a knob that spans
    // it, the end of travel for the knobs whose useful side is the top.
    float originAngle (juce::Slider& slider, float start, float end)
    {
        // The comparisons are strict, so a range that merely touches 0 falls through to the ends.
        // The proportion follows the slider's skew: a linear range of -24 to 12 puts 0 at two
        // thirds of the sweep, and the arc then grows either way from there.
        if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
            return start + (end - start) * static_cast<float> (slider.valueToProportionOfLength (0.0));

        return hasComponentId (slider, { "window_hi", "sc_lpf" }) ? end : start;
    }

    // Writes the names of the two sides next to the knob, in the strips between its square and the
    // edges of the slider area. Each strip keeps a gap of 4 pixels to the knob, and its width is
    // held at zero when the knob fills the area.
    void drawBalanceSides (juce::Graphics& g, const juce::Slider& slider, juce::Rectangle<float> area,
        juce::Rectangle<float> square, float cy, float e)
    {
        // A missing property converts to 0, which selects L and R.
        const auto midSide = static_cast<int> (slider.getProperties()["balanceMode"]) == 1;

        g.setFont (Theme::plainFont (10.0f));
        g.setColour (withAlphaMultiplied (palette::muted, e));
        g.drawText (midSide ? "Mid" : "L",
            juce::Rectangle<float> (
                area.getX(), cy - 7.0f, juce::jmax (0.0f, square.getX() - area.getX() - 4.0f), 14.0f),
            juce::Justification::centredRight, true);
        g.drawText (midSide ? "Side" : "R",
            juce::Rectangle<float> (square.getRight() + 4.0f, cy - 7.0f,
                juce::jmax (0.0f, area.getRight() - square.getRight() - 4.0f), 14.0f),
            juce::Justification::centredLeft, true);
    }
} // namespace

//==============================================================================
void Theme::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position, float start,
    float end, juce::Slider& slider)
{
    // Scale for every stroke and inset of the knob, 1 at 80 pixels. The 52 pixel compact knob
    // gives exactly the lower limit of 0.65; from 120 pixels up it stays at 1.5.
    const auto m = juce::jlimit (0.65f, 1.5f, static_cast<float> (juce::jmin (width, height)) / 80.0f);
    // Compact knobs give up most of the margin to stay readable at their small size. The wider
    // margin also leaves room for the glow, which reaches about 2.24 m beyond the square.
    const auto margin = static_cast<bool> (slider.getProperties()["compact"]) ? m : 6.0f * m;

    const juce::Rectangle<float> area (
        static_cast<float> (x), static_cast<float> (y), static_cast<float> (width), static_cast<float> (height));
    const auto bounds = juce::Rectangle<float> (area.getX() + margin, area.getY() + margin,
        juce::jmax (0.0f, area.getWidth() - 2.0f * margin), juce::jmax (0.0f, area.getHeight() - 2.0f * margin));

    // The knob is the largest centred square that fits. An 80 by 80 area has a margin of 6, so the
    // square is 68 and the radius 34.
    const auto size = juce::jmax (0.0f, juce::jmin (bounds.getWidth(), bounds.getHeight()));
    const auto square = juce::Rectangle<float> (size, size).withCentre (bounds.getCentre());
    const auto radius = size / 2.0f;
    const auto cx = square.getCentreX(), cy = square.getCentreY();
    // Too small to draw anything useful, and the arc radius below stays positive because of this
    // check.
    if (radius <= 3.0f)
        return;

    const auto e = ui::enabledAmount (slider);
    // Common fade of the parts below, 1 when enabled and 0.35 when fully disabled. The track has
    // its own, fainter range.
    const auto a = 0.35f + 0.65f * e;

    // The position is clamped so that the arc cannot run past the ends of the track.
    const auto valueAngle = start + juce::jlimit (0.0f, 1.0f, position) * (end - start);
    const auto origin = originAngle (slider, start, end);

    const auto track = 2.6f * m;
    // A stroke extends half its width to each side, so pulling the arc in by 0.6 of it keeps the
    // track just inside the square. At m = 1 and radius 34 the arc radius is 32.44.
    const auto arcRadius = radius - 0.6f * track;

    strokeArc (g, cx, cy, arcRadius, start, end, track, withAlphaMultiplied (palette::outline, 0.34f + 0.38f * e));

    // A knob resting at its origin shows the bare track. The tolerance absorbs rounding in the two
    // angle calculations.
    if (std::abs (valueAngle - origin) > 1.0e-5f)
    {
        // The value can lie on either side of the origin, so the angles are sorted before the arc
        // is built.
        const auto from = juce::jmin (origin, valueAngle), to = juce::jmax (origin, valueAngle);
        // The wide, faint stroke goes first, so that it glows around the solid arc instead of
        // veiling it.
        strokeArc (g, cx, cy, arcRadius, from, to, track + 5.0f * m, withOpacity (palette::accent, 0.075f * a));
        strokeArc (g, cx, cy, arcRadius, from, to, track, withAlphaMultiplied (palette::accent, a));
    }

    // The body carries no pointer: the arc alone shows the value.
    const auto diameter = juce::jmax (0.0f, size - 20.0f * m);
    // Inset by 10 m on each side to clear the arc, matching the 20 m taken off the diameter. In
    // squares smaller than that the diameter is zero and only the arcs remain visible.
    const juce::Rectangle<float> body (square.getX() + 10.0f * m, square.getY() + 10.0f * m, diameter, diameter);

    // A shadow slightly below the body. It must be painted before the face, which covers most of
    // it.
    g.setColour (withOpacity (juce::Colours::black, 0.34f * a));
    g.fillEllipse (body.translated (0.0f, 1.7f * m));

    // The false makes the gradient linear, running from the top left corner to the bottom right.
    // The darkest colour sits just before the middle, so the face reads as slightly hollow.
    juce::ColourGradient face (withAlphaMultiplied (juce::Colour (0xFF28373B), a), body.getX(), body.getY(),
        withAlphaMultiplied (juce::Colour (0xFF171D1E), a), body.getRight(), body.getBottom(), false);
    face.addColour (0.46, withAlphaMultiplied (juce::Colour (0xFF0F1E21), a));
    g.setGradientFill (face);
    g.fillEllipse (body);

    g.setColour (withOpacity (palette::outline.brighter (0.07f), 0.88f * a));
    // Reducing by half the stroke width keeps the rim inside the body's edge.
    g.drawEllipse (body.reduced (0.5f * m), m);

    g.setColour (withOpacity (palette::text, 0.045f * a));
    g.drawEllipse (body.reduced (3.5f * m), 0.8f * m);

    // The side names fade with the enabled amount alone, so at zero there is nothing to draw.
    if (slider.getComponentID() == "stereo_balance" && e > 0.0f)
        drawBalanceSides (g, slider, area, square, cy, e);
}

//==============================================================================
void Theme::drawButtonBackground (
    juce::Graphics& g, juce::Button& button, const juce::Colour&, bool highlighted, bool down)
{
    // Fades the whole switch, down to 0.38 when disabled. It is independent of the toggle amount,
    // so a disabled switch still shows whether it is on.
    const auto k = 0.38f + 0.62f * ui::enabledAmount (button);
    const auto t = ui::toggleAmount (button);

    const juce::Rectangle<float> body (0.75f, 0.75f, juce::jmax (0.0f, static_cast<float> (button.getWidth()) - 1.5f),
        juce::jmax (0.0f, static_cast<float> (button.getHeight()) - 1.5f));
    // Half the height as corner radius turns the ends into semicircles.
    const auto corner = body.getHeight() / 2.0f;

    // Pressed wins over hovered: opaque when down, about 0.9 when hovered and 0.74 at rest.
    const auto fillAlpha = static_cast<juce::uint8> (down ? 255 : (highlighted ? 230 : 189));
    g.setColour (withAlphaMultiplied (palette::panel.withAlpha (fillAlpha), k));
    g.fillRoundedRectangle (body, corner);

    g.setColour (withAlphaMultiplied (palette::outline.withAlpha (static_cast<juce::uint8> (214)), k));
    g.drawRoundedRectangle (body, corner, 1.0f);

    // The help button has no on or off state to show, and its glyph is centred where the LED would
    // be in the way.
    if (button.getComponentID() == "help")
        return;

    // The vertical centre of the pill; the 0.75 is the inset of the body. The LED and its ring
    // share the centre x of 14.5, since 12 + 2.5 and 9.5 + 5 agree.
    const auto c = 0.75f + body.getHeight() / 2.0f;
    // The toggle amount blends the colours, so the LED changes gradually while the switch
    // animates.
    g.setColour (withAlphaMultiplied (palette::dim.interpolatedWith (palette::accent, t), k));
    g.fillEllipse (12.0f, c - 2.5f, 5.0f, 5.0f);

    if (t > 0.0f)
    {
        // The ring fades in with the toggle amount and is left out entirely when the switch is
        // off.
        g.setColour (withOpacity (palette::accent, 0.15f * k * t));
        g.drawEllipse (9.5f, c - 5.0f, 10.0f, 10.0f, 1.0f);
    }
}

// Text runs from x 25 to 12 pixels before the right edge; getTextButtonWidthToFitText reserves the
// same 37 pixels. The help button shows a drawn question mark instead of its text.
void Theme::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto w = static_cast<float> (button.getWidth()), h = static_cast<float> (button.getHeight());
    const auto colour =
        withAlphaMultiplied (palette::muted.interpolatedWith (palette::accent, ui::toggleAmount (button)),
            0.4f + 0.6f * ui::enabledAmount (button));

    if (button.getComponentID() != "help")
    {
        // The first 25 pixels hold the LED.
        drawFittedLine (g, button.getButtonText(), plainFont (14.0f), colour,
            { 25.0f, 0.0f, juce::jmax (0.0f, juce::jmax (0.0f, w - 25.0f) - 12.0f), h });
        return;
    }

    const auto cx = w / 2.0f, cy = h / 2.0f;
    // The hook has a fixed size around the centre, about 8 pixels wide, and does not grow with the
    // button.
    juce::Path hook;
    hook.startNewSubPath (cx - 3.6f, cy - 4.0f);
    hook.cubicTo (cx - 3.6f, cy - 9.0f, cx + 4.5f, cy - 9.0f, cx + 4.5f, cy - 4.5f);
    hook.cubicTo (cx + 4.5f, cy - 2.2f, cx, cy - 2.0f, cx, cy + 1.0f);

    g.setColour (colour);
    g.strokePath (hook, juce::PathStrokeType (1.6f, curved, rounded));
    // The dot is centred under the end of the hook, which stops at cy + 1.
    g.fillEllipse (cx - 1.0f, cy + 4.5f, 2.0f, 2.0f);
}

// Measures with the same font and kind of box as drawFittedLine, so a button of this width shows
// its text without squeezing. The result is rounded up: text 40.2 wide gives 78, which leaves 41.
// Empty text gives 37.
int Theme::getTextButtonWidthToFitText (juce::TextButton& button, int)
{
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (plainFont (14.0f), button.getButtonText(), 0.0f, 0.0f);
    return static_cast<int> (std::ceil (glyphs.getBoundingBox (0, -1, false).getWidth() + 25.0f + 12.0f));
}

//==============================================================================
void Theme::drawComboBox (
    juce::Graphics& g, int width, int height, bool buttonDown, int, int, int, int, juce::ComboBox& box)
{
    const auto k = 0.4f + 0.6f * ui::enabledAmount (box);
    const auto w = static_cast<float> (width), h = static_cast<float> (height);
    const juce::Rectangle<float> body (0.5f, 0.5f, juce::jmax (0.0f, w - 1.0f), juce::jmax (0.0f, h - 1.0f));

    // An open or pressed list takes the panel colour. The fill comes straight from the palette, so
    // the ComboBox colours in the constructor's table have no effect here.
    g.setColour (withAlphaMultiplied (buttonDown ? palette::panel : palette::background, k));
    g.fillRoundedRectangle (body, 6.0f);
    g.setColour (withAlphaMultiplied (palette::outline, k));
    g.drawRoundedRectangle (body, 6.0f, 1.0f);

    strokeOpenPath (g,
        { { w - 19.625f, h / 2.0f - 1.75f }, { w - 16.125f, h / 2.0f + 1.75f }, { w - 12.625f, h / 2.0f - 1.75f } },
        1.25f, withAlphaMultiplied (palette::muted, k));
}

void Theme::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // Starts 12 pixels in and leaves the last 29 for the arrow, so a box 200 wide gets a label of
    // 159. drawLabel squeezes longer text into that width.
    label.setBounds (12, 0, box.getWidth() - 41, box.getHeight());

    if (label.getBorderSize() != juce::BorderSize<int> (0))
        label.setBorderSize (juce::BorderSize<int> (0));

    // The label's parent is no slider, so getLabelFont returns whatever is set here.
    label.setFont (getComboBoxFont (box));
}

juce::PopupMenu::Options Theme::getOptionsForComboBoxPopupMenu (juce::ComboBox& box, juce::Label&)
{
    // A little air above and below the box, in screen pixels.
    const auto pad = juce::roundToInt (4.0f * juce::Component::getApproximateScaleFactorForComponent (&box));
    // The menu is placed in screen coordinates, which is why the padding is scaled first. At a
    // scale of 1.5 it is 6 pixels, making the target 12 taller than the box.
    const auto onScreen = box.localAreaToGlobal (box.getLocalBounds());
    const juce::Rectangle<int> target (onScreen.getX(), onScreen.getY() - pad, juce::jmax (0, onScreen.getWidth()),
        juce::jmax (0, onScreen.getHeight() + 2 * pad));

    // The order matters: setting the target component also sets the target area to its bounds, so
    // the padded area has to come afterwards. The item height of 30 reaches
    // getIdealPopupMenuItemSizeWithOptions as its standard height.
    return juce::PopupMenu::Options()
        .withTargetComponent (&box)
        .withTargetScreenArea (target)
        .withInitiallySelectedItem (box.getSelectedId())
        .withMinimumWidth (box.getWidth())
        .withMaximumNumColumns (1)
        .withStandardItemHeight (30);
}

//==============================================================================
void Theme::drawPopupMenuBackgroundWithOptions (
    juce::Graphics& g, int width, int height, const juce::PopupMenu::Options&)
{
    // Painting only the rounded body leaves the window's corners untouched, which relies on the
    // translucent background colour set in the constructor.
    const juce::Rectangle<float> body (0.5f, 0.5f, juce::jmax (0.0f, static_cast<float> (width) - 1.0f),
        juce::jmax (0.0f, static_cast<float> (height) - 1.0f));

    g.setColour (palette::panel);
    g.fillRoundedRectangle (body, 8.0f);
    g.setColour (palette::outline);
    g.drawRoundedRectangle (body, 8.0f, 1.0f);
}

int Theme::getPopupMenuBorderSizeWithOptions (const juce::PopupMenu::Options&)
{
    // Keeps the first and last items away from the rounded corners.
    return 6;
}

void Theme::getIdealPopupMenuItemSizeWithOptions (const juce::String& text, bool separator, int standardHeight,
    int& width, int& height, const juce::PopupMenu::Options&)
{
    // The 64 covers the 32 pixels left of the text and the 16 right of it, with 16 to spare. Text
    // 80.3 wide gives 81 + 64 = 145, and drawing then has 97 for it.
    width = static_cast<int> (std::ceil (plainFont (14.0f).getStringWidthFloat (text))) + 64;
    // A standard height of zero or less means none was given, so 30 is used.
    height = separator ? 9 : (standardHeight > 0 ? standardHeight : 30);
}

// Each row has three columns: the first 32 pixels for a tick or image, then the text, then 16
// pixels for the submenu arrow.
void Theme::drawPopupMenuItemWithOptions (juce::Graphics& g, const juce::Rectangle<int>& area, bool highlighted,
    const juce::PopupMenu::Item& item, const juce::PopupMenu::Options&)
{
    const auto x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();

    if (item.isSeparator)
    {
        g.setColour (palette::outline);
        // Rows of 24 pixels or less have no room between the two insets, so the line is skipped.
        if (x + w - 12 > x + 12)
            g.fillRect (x + 12, y + h / 2, w - 24, 1);
        return;
    }

    const auto fx = static_cast<float> (x), fy = static_cast<float> (y);
    const auto fw = static_cast<float> (w), fh = static_cast<float> (h);
    // Multiplied into the tick, image, text and arrow, so a disabled item dims as a whole.
    const auto l = item.isEnabled ? 1.0f : 0.4f;

    // Disabled items get no highlight, as they cannot be chosen.
    if (highlighted && item.isEnabled)
    {
        g.setColour (palette::accent.withAlpha (static_cast<juce::uint8> (0x1F)));
        g.fillRoundedRectangle (
            fx + 5.0f, fy + 1.0f, juce::jmax (0.0f, fw - 10.0f), juce::jmax (0.0f, fh - 2.0f), 5.0f);
    }

    // A tick takes the place of the image when an item has both. Either one is centred 18 pixels
    // from the left, so rows line up.
    if (item.isTicked)
    {
        g.setColour (withAlphaMultiplied (palette::accent, l));
        g.fillEllipse (fx + 15.0f, fy + fh / 2.0f - 3.0f, 6.0f, 6.0f);
    }
    else if (item.image != nullptr)
    {
        item.image->drawWithin (
            g, { fx + 11.0f, fy + fh / 2.0f - 7.0f, 14.0f, 14.0f }, juce::RectanglePlacement::centred, l);
    }

    const auto textColour = (highlighted || item.isTicked) ? palette::accent : palette::text;
    // The same text area on every row keeps items aligned whether or not they have a tick, an
    // image or a submenu.
    drawFittedLine (g, item.text, plainFont (14.0f), withAlphaMultiplied (textColour, l),
        { fx + 32.0f, fy, juce::jmax (0.0f, juce::jmax (0.0f, fw - 32.0f) - 16.0f), fh });

    if (item.subMenu != nullptr)
        strokeOpenPath (g,
            { { fx + fw - 15.0f, fy + fh / 2.0f - 3.5f }, { fx + fw - 11.5f, fy + fh / 2.0f },
                { fx + fw - 15.0f, fy + fh / 2.0f + 3.5f } },
            1.25f, withAlphaMultiplied (palette::muted, l));
}

} // namespace velmora::sorbane
