// Renders the whole window at its smallest, design and largest sizes into PNGs
// in the build tree, and probes pixels where the design fixes a colour.

#include "EditorTestSupport.h"

namespace velmora::sorbane
{
namespace
{
    struct Size
    {
        int width, height;
    };

    const Size sizes[] = { { 900, 794 }, { 1120, 988 }, { 1560, 1376 } };

    juce::Image render (SorbaneEditor& editor, Size size)
    {
        editor.setSize (size.width, size.height);
        return editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
    }

    /** The pixel under a design coordinate at the given window scale. */
    juce::Colour at (const juce::Image& image, float scale, float x, float y)
    {
        return image.getPixelAt (juce::roundToInt (x * scale), juce::roundToInt (y * scale));
    }

    /** True when a pixel of the colour lies within the design rectangle. */
    bool contains (
        const juce::Image& image, float scale, juce::Rectangle<float> area, juce::Colour colour, int tolerance)
    {
        const auto close = [&] (juce::Colour c)
        {
            return std::abs (c.getRed() - colour.getRed()) <= tolerance
                   && std::abs (c.getGreen() - colour.getGreen()) <= tolerance
                   && std::abs (c.getBlue() - colour.getBlue()) <= tolerance;
        };
        const auto pixels = (area * scale).getSmallestIntegerContainer().getIntersection (image.getBounds());
        for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
            for (int x = pixels.getX(); x < pixels.getRight(); ++x)
                if (close (image.getPixelAt (x, y)))
                    return true;
        return false;
    }

    TEST (EditorScreenshot, ThreeSizesShowTheDesignColours)
    {
        testing::EditorFixture f;
        auto& editor = f.open();

        for (const auto& size : sizes)
        {
            SCOPED_TRACE (juce::String (size.width) + " x " + juce::String (size.height));
            const auto image = render (editor, size);
            ASSERT_EQ (image.getWidth(), size.width);
            ASSERT_TRUE (testing::writePng (
                image, "editor-" + juce::String (size.width) + "x" + juce::String (size.height) + ".png"));

            const auto scale = static_cast<float> (size.height) / 988.0f;

            // Background between the header and the spectrum, and in the spectrum.
            EXPECT_EQ (at (image, scale, 600.0f, 86.0f), palette::background);
            EXPECT_EQ (at (image, scale, 20.0f, 300.0f), palette::background);

            // The rules, in the middle of their length; widths under a pixel
            // blend with the background, so look across their neighbourhood.
            EXPECT_TRUE (contains (image, scale, { 500.0f, 79.0f, 4.0f, 3.0f }, palette::outline, 6)) << "header rule";
            EXPECT_TRUE (contains (image, scale, { 500.0f, 607.0f, 4.0f, 3.0f }, palette::outline, 6)) << "panel rule";
            EXPECT_TRUE (contains (image, scale, { 285.0f, 800.0f, 3.0f, 4.0f }, palette::outline, 6))
                << "panel divider";

            // Header text: the title's first word in the text colour, its
            // second in the accent, the subtitle muted.
            EXPECT_TRUE (contains (image, scale, { 56.0f, 22.0f, 80.0f, 20.0f }, palette::text, 24)) << "VELMORA";
            EXPECT_TRUE (contains (image, scale, { 140.0f, 22.0f, 90.0f, 20.0f }, palette::accent, 24)) << "SORBANE";
            EXPECT_TRUE (contains (image, scale, { 56.0f, 44.0f, 110.0f, 14.0f }, palette::muted, 30)) << "subtitle";
            EXPECT_FALSE (contains (image, scale, { 56.0f, 22.0f, 70.0f, 20.0f }, palette::accent, 24))
                << "the first word is drawn in the accent";

            // A panel heading in the accent.
            EXPECT_TRUE (contains (image, scale, { 28.0f, 628.0f, 80.0f, 18.0f }, palette::accent, 30)) << "SIDECHAIN";
        }
    }

    TEST (EditorScreenshot, HeaderTextIsCentredOnItsLine)
    {
        testing::EditorFixture f;
        auto& editor = f.open();
        const auto image = render (editor, { 1120, 988 });

        // The drawn part of the header area (x 50..400, y 0..80).
        const auto ink = testing::inkBounds (
            image.getClippedImage ({ 50, 0, 350, 80 }), [] (juce::Colour c) { return c != palette::background; });
        ASSERT_FALSE (ink.isEmpty());
        // The glyph boxes are centred on y = 40; the ink sits within them.
        EXPECT_GT (ink.getY(), 16);
        EXPECT_LT (ink.getBottom(), 64);
        EXPECT_NEAR (ink.toFloat().getCentreY(), 40.0f, 6.0f);
    }
} // namespace
} // namespace velmora::sorbane
