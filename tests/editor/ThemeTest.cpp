// The look and feel: its colour table, fonts, value-box layout, squeezed
// text lines and tooltips.

#include "EditorTestSupport.h"

#include "editor/Theme.h"

namespace velmora::sorbane
{
namespace
{
    TEST (EditorTheme, SetsTheFrameworkColoursTheWidgetsRead)
    {
        Theme theme;
        struct Case
        {
            int id;
            juce::uint32 argb;
        };
        // The values are ARGB with alpha in the top byte. The accent 64D8FF appears opaque and as
        // tints: 4C is 76 of 255 or about 30 %, 1F is about 12 % and 59 about 35 %.
        const Case cases[] = {
            { juce::Label::textColourId, 0xFFF1EDE4 },
            { juce::Slider::textBoxTextColourId, 0xFFF1EDE4 },
            { juce::Slider::textBoxBackgroundColourId, 0x00000000 },
            { juce::Slider::textBoxOutlineColourId, 0x00000000 },
            { juce::Slider::trackColourId, 0x4C64D8FF },
            { juce::Slider::backgroundColourId, 0xFF2B3E42 },
            { juce::Slider::thumbColourId, 0xFF64D8FF },
            { juce::ComboBox::backgroundColourId, 0xFF081113 },
            { juce::ComboBox::outlineColourId, 0xFF2B3E42 },
            { juce::ComboBox::textColourId, 0xFFF1EDE4 },
            { juce::ComboBox::arrowColourId, 0xFF9EAFB0 },
            { juce::TextButton::buttonColourId, 0xFF081113 },
            { juce::TextButton::buttonOnColourId, 0x1F64D8FF },
            { juce::TextButton::textColourOffId, 0xFF9EAFB0 },
            { juce::TextButton::textColourOnId, 0xFFF1EDE4 },
            { juce::PopupMenu::backgroundColourId, 0xFE14272B },
            { juce::PopupMenu::textColourId, 0xFFF1EDE4 },
            { juce::PopupMenu::highlightedBackgroundColourId, 0xFF2B3E42 },
            { juce::PopupMenu::highlightedTextColourId, 0xFFF1EDE4 },
            { juce::TooltipWindow::backgroundColourId, 0xFF14272B },
            { juce::TooltipWindow::textColourId, 0xFFF1EDE4 },
            { juce::TooltipWindow::outlineColourId, 0xFF2B3E42 },
            { juce::TextEditor::backgroundColourId, 0xFF081113 },
            { juce::TextEditor::textColourId, 0xFFF1EDE4 },
            { juce::TextEditor::highlightColourId, 0x5964D8FF },
            { juce::TextEditor::outlineColourId, 0xFF2B3E42 },
            { juce::TextEditor::focusedOutlineColourId, 0xFF64D8FF },
        };
        for (const auto& c : cases)
            EXPECT_EQ (theme.findColour (c.id).getARGB(), c.argb) << std::hex << c.id;
    }

    // withOpacity sets the alpha from a fraction of 255, while withAlphaMultiplied scales the
    // alpha the colour already has. Both limit the result to 0 to 255, and a tie goes to the even
    // number, so 2.5 gives 2 where rounding half up would give 3.
    TEST (EditorTheme, AlphaArithmeticRoundsToNearestEven)
    {
        const auto c = juce::Colour (0xFF102030);
        EXPECT_EQ (palette::withOpacity (c, 0.5).getAlpha(), 128); // 127.5 to even
        EXPECT_EQ (palette::withOpacity (c, -1.0).getAlpha(), 0);
        EXPECT_EQ (palette::withOpacity (c, 2.0).getAlpha(), 255);
        EXPECT_EQ (palette::withAlphaMultiplied (juce::Colour (0x05102030), 0.5).getAlpha(), 2); // 2.5 to even
        // CC is 204, and 204 x 0.7 = 142.8 rounds to 143.
        EXPECT_EQ (palette::withAlphaMultiplied (juce::Colour (0xCC102030), 0.7).getAlpha(), 143);
        EXPECT_EQ (palette::withAlphaMultiplied (c, 3.0).getAlpha(), 255);
        // Putting the alpha back to full must give the first colour again, which shows that red,
        // green and blue were left alone.
        EXPECT_EQ (palette::withAlphaMultiplied (c, 0.5).withAlpha (1.0f), c);
    }

    TEST (EditorTheme, ValueBoxFontFollowsTheSliderLayout)
    {
        Theme theme;
        struct Case
        {
            bool compact, primary;
            float height;
        };
        const Case cases[] = {
            { false, false, 14.5f }, { false, true, 18.0f }, { true, false, 13.0f },
            { true, true, 13.0f }, // compact wins
        };
        for (const auto& c : cases)
        {
            juce::Slider slider;
            slider.getProperties().set ("compact", c.compact);
            slider.getProperties().set ("primary", c.primary);
            juce::Label box;
            // The label has to be a child of the slider, because the font is chosen from the
            // properties of the label's parent. The label is declared after the slider, so it is
            // destroyed first and leaves its parent cleanly.
            slider.addChildComponent (box);
            EXPECT_FLOAT_EQ (theme.getLabelFont (box).getHeight(), c.height) << c.compact << c.primary;
        }

        // A label without a slider around it keeps the font it was given.
        juce::Label plain;
        plain.setFont (juce::Font (21.0f));
        EXPECT_FLOAT_EQ (theme.getLabelFont (plain).getHeight(), 21.0f);
    }

    TEST (EditorTheme, CompactSliderPutsTheKnobAtTheRightEnd)
    {
        Theme theme;
        juce::Slider slider (juce::Slider::RotaryVerticalDrag, juce::Slider::TextBoxBelow);
        slider.setSize (144, 64);
        slider.getProperties().set ("compact", true);

        const auto layout = theme.getSliderLayout (slider);
        // The knob is 52 pixels square and ends at 88 + 52 = 140, 4 short of the right edge, with
        // (64 - 52) / 2 = 6 above it. The text box runs from 12 to 88 and so meets the knob
        // without overlapping it.
        EXPECT_EQ (layout.sliderBounds, juce::Rectangle<int> (88, 6, 52, 52));
        EXPECT_EQ (layout.textBoxBounds, juce::Rectangle<int> (12, 34, 76, 20));

        slider.setSize (145, 65); // odd height: integer division
        EXPECT_EQ (theme.getSliderLayout (slider).sliderBounds, juce::Rectangle<int> (89, 6, 52, 52));
    }

    /** Horizontal extent of the drawn pixels, or empty. */
    juce::Range<int> inkColumns (const juce::Image& image)
    {
        // Alpha up to 40 is ignored, so the faint fringe of antialiased glyphs does not widen the
        // measured extent.
        const auto ink = testing::inkBounds (image, [] (juce::Colour c) { return c.getAlpha() > 40; });
        return ink.isEmpty() ? juce::Range<int>() : juce::Range<int> (ink.getX(), ink.getRight());
    }

    juce::Image drawLine (const juce::String& text, juce::Rectangle<float> area)
    {
        // The image is larger than the narrow areas passed in, so text that ran past its area
        // would show up as ink and not be cut off by the image edge.
        juce::Image image (juce::Image::ARGB, 400, 40, true);
        juce::Graphics g (image);
        drawFittedLine (g, text, Theme::plainFont (14.0f), juce::Colours::white, area);
        return image;
    }

    TEST (EditorTheme, FittedLineSqueezesWideTextToExactlyTheArea)
    {
        const juce::String text ("A rather long caption for a small box");
        const auto natural = inkColumns (drawLine (text, { 10.0f, 0.0f, 390.0f, 40.0f }));
        ASSERT_FALSE (natural.isEmpty());
        EXPECT_NEAR (natural.getStart(), 10, 1);
        // Guards the next step: the text must be clearly wider than the 100 pixel area, or nothing
        // would need squeezing.
        ASSERT_GT (natural.getLength(), 150);

        // The area spans 20 to 120. Ink that ends near 120 shows that the line was neither cut
        // short nor squeezed more than needed.
        const auto squeezed = inkColumns (drawLine (text, { 20.0f, 0.0f, 100.0f, 40.0f }));
        EXPECT_NEAR (squeezed.getStart(), 20, 1);
        EXPECT_NEAR (squeezed.getEnd(), 120, 2);

        // Empty text or an empty area draws nothing and does not fail.
        EXPECT_TRUE (inkColumns (drawLine ({}, { 0.0f, 0.0f, 100.0f, 40.0f })).isEmpty());
        EXPECT_TRUE (inkColumns (drawLine (text, { 0.0f, 0.0f, 0.0f, 40.0f })).isEmpty());
        EXPECT_TRUE (inkColumns (drawLine (text, { 0.0f, 0.0f, 100.0f, -1.0f })).isEmpty());
    }

    TEST (EditorTheme, FittedLineCentresTheInkVertically)
    {
        const auto image = drawLine ("HHHH", { 0.0f, 0.0f, 400.0f, 40.0f });
        const auto ink = testing::inkBounds (image, [] (juce::Colour c) { return c.getAlpha() > 40; });
        ASSERT_FALSE (ink.isEmpty());
        // The glyph box (ascent and descent), not the capitals' ink, is centred;
        // the capitals sit a little above the middle but never far from it.
        EXPECT_NEAR (ink.toFloat().getCentreY(), 20.0f, 4.0f);
    }

    TEST (EditorTheme, TooltipOpensAwayFromTheMouseAndStaysInsideTheParent)
    {
        Theme theme;
        const juce::Rectangle<int> parent (0, 0, 1120, 988);
        const juce::String tip ("Knee: softens the threshold.");

        // The mouse is left of and above the parent's middle (560, 494), so the tip opens to the
        // right and below, offset by 20 and 16.
        const auto topLeft = theme.getTooltipBounds (tip, { 100, 100 }, parent);
        EXPECT_EQ (topLeft.getX(), 120);
        EXPECT_EQ (topLeft.getY(), 116);

        // Past the middle both ways the tip ends 12 pixels left of and above the mouse. Its width
        // must match the first tip's, since the side changes the position and not the text layout.
        const auto bottomRight = theme.getTooltipBounds (tip, { 1000, 900 }, parent);
        EXPECT_EQ (bottomRight.getRight(), 1000 - 12);
        EXPECT_EQ (bottomRight.getBottom(), 900 - 12);
        EXPECT_EQ (bottomRight.getWidth(), topLeft.getWidth());

        // Near an edge the tip is pushed back inside the parent inset by 8.
        for (const auto mouse :
            { juce::Point<int>{ 1110, 5 }, juce::Point<int>{ 2, 980 }, juce::Point<int>{ -50, -50 } })
            EXPECT_TRUE (parent.reduced (8).contains (theme.getTooltipBounds (tip, mouse, parent))) << mouse.toString();

        // A long tip wraps at 380 pixels.
        const auto wide = theme.getTooltipBounds (juce::String::repeatedString ("word ", 200), { 10, 10 }, parent);
        // The text takes at most 380 pixels and the box adds 24 around it. The height check shows
        // that the 200 words wrapped into many lines and were not cut.
        EXPECT_LE (wide.getWidth(), 380 + 24);
        EXPECT_GT (wide.getHeight(), 100);
    }

    TEST (EditorTheme, TooltipInANarrowParentIsLaidOutAtWidthOne)
    {
        Theme theme;
        const juce::Rectangle<int> parent (0, 0, 40, 500);
        // The parent's inner width is 40 - 2 x 8 = 24, which the 24 pixels around the text use up.
        // The text width is then held at one pixel instead of falling to zero.
        const auto narrow = theme.getTooltipBounds ("Mix: blend", { 5, 5 }, parent);
        // Each word on its own line of at most one pixel's width: the box is
        // tall and at most the parent's inner width.
        EXPECT_LE (narrow.getWidth(), 40 - 16);
        EXPECT_GT (narrow.getHeight(), 2 * 14);
    }

    TEST (EditorTheme, TooltipHeadingUpToTheFirstColonIsBoldAccent)
    {
        // The text holds a second colon, after "lose", which must stay in the plain style.
        const auto layout = makeTooltipLayout ("Depth: the most any band can lose: 0 to 48 dB", 380.0f);
        ASSERT_GT (layout.getNumLines(), 0);

        juce::String boldText, plainText;
        const juce::String all ("Depth: the most any band can lose: 0 to 48 dB");
        for (int l = 0; l < layout.getNumLines(); ++l)
            for (auto* run : layout.getLine (l).runs)
            {
                // A run stores the range of characters it covers in the full text, so the words
                // are cut from that string. Pieces are joined across lines because wrapping can
                // split one style into several runs.
                const auto text = all.substring (run->stringRange.getStart(), run->stringRange.getEnd());
                if (run->font.isBold())
                {
                    EXPECT_EQ (run->colour.getARGB(), 0xFF64D8FFu);
                    boldText += text;
                }
                else
                {
                    EXPECT_EQ (run->colour.getARGB(), 0xFFF1EDE4u);
                    plainText += text;
                }
            }
        EXPECT_EQ (boldText, "Depth:");

        // Without a colon there is no heading, so the whole tip is plain.
        const auto noColon = makeTooltipLayout ("Plain words only", 380.0f);
        for (int l = 0; l < noColon.getNumLines(); ++l)
            for (auto* run : noColon.getLine (l).runs)
            {
                EXPECT_FALSE (run->font.isBold());
                EXPECT_EQ (run->colour.getARGB(), 0xFFF1EDE4u);
            }
    }

    TEST (EditorTheme, DisabledLabelDrawsAtHalfItsAlpha)
    {
        Theme theme;
        // Returns the strongest alpha in the drawn label. The stems of the large letters cover
        // whole pixels, so that peak is the alpha of the text colour itself: 255 when enabled, and
        // about 127.5 when disabled.
        auto brightestAlpha = [&] (bool enabled)
        {
            juce::Label label ({}, "MMMM");
            label.setLookAndFeel (&theme);
            label.setColour (juce::Label::textColourId, juce::Colours::white);
            label.setFont (juce::Font (20.0f));
            label.setBounds (0, 0, 100, 30);
            label.setEnabled (enabled);

            juce::Image image (juce::Image::ARGB, 100, 30, true);
            {
                // The Graphics ends with this scope, before the pixels are read.
                juce::Graphics g (image);
                theme.drawLabel (g, label);
            }
            int peak = 0;
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 100; ++x)
                    peak = juce::jmax (peak, static_cast<int> (image.getPixelAt (x, y).getAlpha()));
            // The label does not own the theme, so it lets go of it before it is destroyed.
            label.setLookAndFeel (nullptr);
            return peak;
        };
        EXPECT_EQ (brightestAlpha (true), 255);
        EXPECT_NEAR (brightestAlpha (false), 128, 1);
    }
} // namespace
} // namespace velmora::sorbane
