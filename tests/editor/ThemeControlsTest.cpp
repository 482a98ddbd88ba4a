// The Theme's drawing of controls at its edges: knobs too small to draw,
// where the value arc starts, menu item sizes and the items a menu never
// highlights or draws.

#include "EditorTestSupport.h"

#include "editor/Theme.h"

namespace velmora::sorbane
{
namespace
{
    // The last argument clears the pixels, so the image starts fully transparent and a pixel with
    // alpha above 0 must come from the drawing under test.
    juce::Image blank (int width, int height)
    {
        return { juce::Image::ARGB, width, height, true };
    }

    // The area is clipped to the image first, so one that reaches past the edge counts what lies
    // inside and one that misses the image gives 0.
    int paintedPixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        int count = 0;
        const auto pixels = area.getIntersection (image.getBounds());
        for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
            for (int x = pixels.getX(); x < pixels.getRight(); ++x)
                count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return count;
    }

    // Pixels close to the accent and mostly opaque: the value arc.
    int accentPixels (const juce::Image& image, juce::Rectangle<int> area)
    {
        int count = 0;
        const auto pixels = area.getIntersection (image.getBounds());
        for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
            for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                // The accent is 64D8FF in hex, so green is matched around 216 and blue around 255.
                // Alpha must exceed 200, which leaves out translucent tints and soft edge pixels.
                count += c.getAlpha() > 200 && std::abs (c.getBlue() - 255) < 20 && std::abs (c.getGreen() - 216) < 20
                             ? 1
                             : 0;
            }
        return count;
    }

    struct Knob
    {
        Knob (const char* id, double minimum, double maximum, double value, bool compact = false)
        {
            slider.setComponentID (id);
            // The range goes in before the value because a slider limits its value to the current
            // range: with the framework's default of 0 to 10, a value of -18 would become 0.
            slider.setRange (minimum, maximum);
            slider.setValue (value, juce::dontSendNotification);
            slider.getProperties().set ("compact", compact);
        }

        juce::Image draw (Theme& theme, int width, int height)
        {
            auto image = blank (width, height);
            juce::Graphics g (image);
            const auto position = static_cast<float> (slider.valueToProportionOfLength (slider.getValue()));
            // Angles run clockwise from the top, so the travel starts at the lower left (225
            // degrees), passes the top half way and ends at the lower right (495, that is 135
            // degrees).
            theme.drawRotarySlider (g, 0, 0, width, height, position, 1.25f * juce::MathConstants<float>::pi,
                2.75f * juce::MathConstants<float>::pi, slider);
            return image;
        }

        juce::Slider slider;
    };
} // namespace

TEST (ThemeControls, KnobsTooSmallForTheirMarginDrawNothing)
{
    Theme theme;
    struct Case
    {
        bool compact;
        int side;
        bool drawn;
    };
    // The radius left after the margin must exceed 3 pixels: a side of 13.8 or
    // less draws nothing, 7.3 or less in the compact layout.
    const Case cases[] = { { false, 13, false }, { false, 14, true }, { true, 7, false }, { true, 8, true } };

    for (const auto& c : cases)
    {
        Knob knob ("threshold", -60, 0, -18, c.compact);
        const auto image = knob.draw (theme, c.side, c.side + 30); // the smaller side decides
        EXPECT_EQ (paintedPixels (image, image.getBounds()) > 0, c.drawn) << c.side << (c.compact ? " compact" : "");
    }
}

TEST (ThemeControls, ValueArcGrowsFromTheKnobsOrigin)
{
    Theme theme;
    constexpr int side = 120;
    // The halves cover columns 0 to 57 and 62 to 119. The gap keeps the soft pixels of an arc that
    // starts or ends at the top from counting for the wrong side.
    const juce::Rectangle<int> left (0, 0, side / 2 - 2, side), right (side / 2 + 2, 0, side / 2 - 2, side);

    struct Case
    {
        const char* id;
        double minimum, maximum, value;
        bool arcLeft, arcRight;
    };
    // The threshold at -40 is a third of the way: 1.25 pi + 1.5 pi / 3 = 1.75 pi, an arc that
    // stays on the left. window_hi at 15000 sits at 0.75 of its travel, about 2.37 pi, and fills
    // from there to 2.75 pi on the right.
    const Case cases[] = {
        { "threshold", -60, 0, -60, false, false }, // at the start of travel
        { "threshold", -60, 0, -40, true, false },
        { "sc_gain", -12, 12, 0, false, false }, // bipolar at 0
        { "sc_gain", -12, 12, -6, true, false }, // from the value up to the angle of 0
        { "sc_gain", -12, 12, 6, false, true },
        { "window_hi", 20, 20000, 20000, false, false }, // fills from the end of travel
        { "window_hi", 20, 20000, 15000, false, true },
        { "sc_lpf", 500, 20000, 20000, false, false },
    };

    for (const auto& c : cases)
    {
        Knob knob (c.id, c.minimum, c.maximum, c.value);
        const auto image = knob.draw (theme, side, side);
        SCOPED_TRACE (juce::String (c.id) + " at " + juce::String (c.value));
        EXPECT_EQ (accentPixels (image, left) > 0, c.arcLeft);
        EXPECT_EQ (accentPixels (image, right) > 0, c.arcRight);
    }
}

TEST (ThemeControls, MenuItemSizes)
{
    Theme theme;
    const juce::PopupMenu::Options options;
    // Measured with the same font and rounded up, so the expected width follows the font installed
    // on the machine instead of a fixed number.
    const auto textWidth = static_cast<int> (std::ceil (Theme::plainFont (14.0f).getStringWidthFloat ("Mid-Side")));

    struct Case
    {
        bool separator;
        int standardHeight, height;
    };
    // A positive standard height is taken as it is, zero or a negative one falls back to 30, and a
    // separator is 9 high whatever was passed.
    const Case cases[] = { { false, 0, 30 }, { false, 24, 24 }, { false, -5, 30 }, { true, 24, 9 }, { true, 0, 9 } };

    for (const auto& c : cases)
    {
        int width = 0, height = 0;
        theme.getIdealPopupMenuItemSizeWithOptions ("Mid-Side", c.separator, c.standardHeight, width, height, options);
        EXPECT_EQ (height, c.height) << c.standardHeight;
        EXPECT_EQ (width, textWidth + 64);
    }
    EXPECT_EQ (theme.getPopupMenuBorderSizeWithOptions (options), 6);
}

TEST (ThemeControls, MenuItemsThatDrawNothingOrNoHighlight)
{
    Theme theme;
    const juce::PopupMenu::Options options;

    juce::PopupMenu::Item separator;
    separator.isSeparator = true;
    // The separator line needs an area wider than 24 pixels. The image is 40 wide, so its own edge
    // plays no part in the result.
    for (const auto& [width, drawn] : { std::pair{ 24, false }, std::pair{ 25, true } })
    {
        auto image = blank (40, 9);
        juce::Graphics g (image);
        theme.drawPopupMenuItemWithOptions (g, { 0, 0, width, 9 }, false, separator, options);
        EXPECT_EQ (paintedPixels (image, image.getBounds()) > 0, drawn) << width;
    }

    // A disabled item is drawn faintly and never highlighted, even when asked.
    auto disabled = juce::PopupMenu::Item ("Saved routing").setEnabled (false);
    auto image = blank (200, 30);
    {
        juce::Graphics g (image);
        theme.drawPopupMenuItemWithOptions (g, { 0, 0, 200, 30 }, true, disabled, options);
    }
    EXPECT_EQ (paintedPixels (image, { 0, 0, 30, 30 }), 0); // no highlight, no marker
    // 40 % of 255 is 102, so the limit of 103 leaves one step for rounding.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x)
            ASSERT_LE (image.getPixelAt (x, y).getAlpha(), 103) << x << ", " << y; // 40 % of full
}

} // namespace velmora::sorbane
