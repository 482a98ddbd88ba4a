// Every kind of control in its states (values at and away from the origin,
// on, off, disabled, half-way through a fade, compact and primary layouts),
// rendered as the window draws them into sheets in the build tree, with
// pixel probes where the drawing rules fix what must or must not appear.

#include "EditorTestSupport.h"

#include <functional>
#include <vector>

namespace velmora::sorbane
{
namespace
{
    struct Shot
    {
        juce::String caption;
        juce::Image image;
    };

    // One snapshot per state of one control, laid out in a labelled row.
    struct Sheet
    {
        void add (const juce::String& caption, juce::Component& component)
        {
            testing::pumpMessages (5);

            // Over the window's background, as it is seen: probes then read what shows.
            const auto snapshot = component.createComponentSnapshot (component.getLocalBounds(), true, 2.0f);
            juce::Image shot (juce::Image::RGB, snapshot.getWidth(), snapshot.getHeight(), false);
            juce::Graphics g (shot);
            g.fillAll (palette::background);
            g.drawImageAt (snapshot, 0, 0);
            shots.push_back ({ caption, shot });
        }

        // Rows of five, each shot under its caption.
        juce::Image compose() const
        {
            constexpr int perRow = 5, gap = 16, captionHeight = 28;
            int cellWidth = 0, cellHeight = 0;
            for (const auto& shot : shots)
            {
                cellWidth = juce::jmax (cellWidth, shot.image.getWidth());
                cellHeight = juce::jmax (cellHeight, shot.image.getHeight());
            }

            const auto rows = (static_cast<int> (shots.size()) + perRow - 1) / perRow;
            juce::Image sheet (juce::Image::RGB, gap + perRow * (cellWidth + gap),
                gap + rows * (captionHeight + cellHeight + gap), true);
            juce::Graphics g (sheet);
            g.fillAll (palette::background);
            g.setFont (juce::Font (15.0f));

            for (int i = 0; i < static_cast<int> (shots.size()); ++i)
            {
                const auto x = gap + (i % perRow) * (cellWidth + gap);
                const auto y = gap + (i / perRow) * (captionHeight + cellHeight + gap);
                g.setColour (palette::muted);
                g.drawText (
                    shots[(size_t)i].caption, x, y, cellWidth, captionHeight - 6, juce::Justification::centredLeft);
                g.drawImageAt (shots[(size_t)i].image, x, y + captionHeight);
            }
            return sheet;
        }

        std::vector<Shot> shots;
    };

    bool hasColourNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 24)
    {
        const auto pixels = area.getIntersection (image.getBounds());
        for (int y = pixels.getY(); y < pixels.getBottom(); ++y)
            for (int x = pixels.getX(); x < pixels.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                if (std::abs (c.getRed() - colour.getRed()) <= tolerance
                    && std::abs (c.getGreen() - colour.getGreen()) <= tolerance
                    && std::abs (c.getBlue() - colour.getBlue()) <= tolerance)
                    return true;
            }
        return false;
    }

    bool showsAccent (const Shot& shot)
    {
        return hasColourNear (shot.image, shot.image.getBounds(), palette::accent);
    }

    void setAmount (juce::Component& component, const juce::Identifier& property, float amount)
    {
        component.getProperties().set (property, amount);
        component.repaint();
    }
} // namespace

TEST (ControlScreenshot, KnobsInTheirLayoutsAndStates)
{
    testing::EditorFixture f;
    f.open();
    Sheet sheet;

    const auto knob = [&] (const char* id) -> juce::Component& { return f.control (id); };
    const auto set = [&] (const char* id, float value)
    {
        testing::setParameter (f.processor, id, value);
        testing::pumpMessages (20);
    };

    sheet.add ("threshold -18 (primary)", knob ("threshold"));
    set ("window_hi", 20000.0f);
    sheet.add ("window hi at max", knob ("window_hi"));
    set ("window_hi", 2000.0f);
    sheet.add ("window hi 2 kHz", knob ("window_hi"));
    sheet.add ("gain 0 (compact)", knob ("output"));
    set ("output", 6.0f);
    sheet.add ("gain +6 (compact)", knob ("output"));
    sheet.add ("mix 100 % (compact)", knob ("mix"));
    sheet.add ("sc gain 0", knob ("sc_gain"));
    set ("sc_gain", -6.0f);
    sheet.add ("sc gain -6", knob ("sc_gain"));
    sheet.add ("sc hpf Off", knob ("sc_hpf"));
    set ("stereo_balance", -40.0f);
    sheet.add ("balance L 40", knob ("stereo_balance"));
    set ("stereo_mode", 1.0f);
    sheet.add ("balance Mid 40", knob ("stereo_balance"));
    set ("stereo_mode", 2.0f);
    f.control ("stereo_balance").syncAnimatedState();
    sheet.add ("balance saved (disabled)", knob ("stereo_balance"));
    set ("mask", 1.0f);
    f.control ("threshold").syncAnimatedState();
    sheet.add ("threshold disabled", knob ("threshold"));
    setAmount (knob ("threshold"), ui::uiEnabledAmount, 0.5f);
    sheet.add ("threshold fading", knob ("threshold"));

    ASSERT_TRUE (testing::writePng (sheet.compose(), "controls-knobs.png"));

    const auto& shots = sheet.shots;
    EXPECT_TRUE (showsAccent (shots[0]));  // value arc from the start of travel
    EXPECT_FALSE (showsAccent (shots[1])); // window hi fills from the end: nothing at its maximum
    EXPECT_TRUE (showsAccent (shots[2]));
    EXPECT_FALSE (showsAccent (shots[6])); // a bipolar knob at 0 has no arc
    EXPECT_TRUE (showsAccent (shots[7]));
    EXPECT_FALSE (showsAccent (shots[12])); // disabled: the arc is dimmed well below the accent
}

TEST (ControlScreenshot, SwitchesAndTheHelpButton)
{
    testing::EditorFixture f;
    f.open();
    Sheet sheet;

    auto& diff = f.control ("diff");
    sheet.add ("diff off", diff);
    diff.button->setToggleState (true, juce::sendNotificationSync);
    diff.syncAnimatedState();
    sheet.add ("diff on", diff);
    setAmount (*diff.button, ui::uiToggleAmount, 0.5f);
    sheet.add ("diff fading on", diff);
    sheet.add ("HD off", f.control ("mode"));
    testing::setParameter (f.processor, "mask", 1.0f);
    testing::pumpMessages (20);
    f.control ("trans_hold").syncAnimatedState();
    sheet.add ("transient hold disabled", f.control ("trans_hold"));

    juce::Component* help = nullptr;
    for (auto* child : f.content().getChildren())
        if (child->getComponentID() == "help")
            help = child;
    ASSERT_NE (help, nullptr);
    sheet.add ("help", *help);

    ASSERT_TRUE (testing::writePng (sheet.compose(), "controls-switches.png"));

    // The LED dot (centred 14.5 design pixels from the left, twice that in
    // the shot) lights only when on; the help button has none.
    const auto led = [] (const Shot& shot) { return juce::Rectangle<int> (27, shot.image.getHeight() / 2 - 2, 4, 4); };
    EXPECT_TRUE (hasColourNear (sheet.shots[0].image, led (sheet.shots[0]), palette::dim, 12));
    EXPECT_TRUE (hasColourNear (sheet.shots[1].image, led (sheet.shots[1]), palette::accent, 12));
    EXPECT_FALSE (hasColourNear (sheet.shots[5].image, led (sheet.shots[5]), palette::dim, 12));
    EXPECT_FALSE (hasColourNear (sheet.shots[5].image, led (sheet.shots[5]), palette::accent, 12));
}

TEST (ControlScreenshot, ListsAndTheirMenu)
{
    testing::EditorFixture f;
    f.open();
    Sheet sheet;

    sheet.add ("detect", f.control ("detect"));
    sheet.add ("lookahead", f.control ("lookahead"));
    testing::setParameter (f.processor, "stereo_mode", 2.0f);
    testing::setParameter (f.processor, "mask", 1.0f);
    testing::pumpMessages (20);
    f.control ("timing_curve").syncAnimatedState();
    sheet.add ("processing saved routing", f.control ("stereo_mode"));
    sheet.add ("timing curve disabled", f.control ("timing_curve"));

    // A menu as the lists open it, drawn through the window's look and feel:
    // the ticked item, a highlighted one, a disabled one, a separator and a
    // sub-menu.
    auto& theme = f.content().theme;
    juce::PopupMenu subMenu;
    subMenu.addItem (1, "inside");
    const juce::PopupMenu::Options options;

    struct Row
    {
        juce::PopupMenu::Item item;
        bool highlighted;
    };
    std::vector<Row> rows;
    rows.push_back ({ juce::PopupMenu::Item ("Stereo").setTicked (true), false });
    rows.push_back ({ juce::PopupMenu::Item ("Mid-Side"), true });
    rows.push_back ({ juce::PopupMenu::Item ("Saved routing").setEnabled (false), true });
    juce::PopupMenu::Item separator;
    separator.isSeparator = true;
    rows.push_back ({ std::move (separator), false });
    juce::PopupMenu::Item more ("More");
    more.subMenu = std::make_unique<juce::PopupMenu> (subMenu);
    rows.push_back ({ std::move (more), false });

    const auto width = 180, height = 6 + 30 * 4 + 9 + 6;
    juce::Image menu (juce::Image::ARGB, width, height, true);
    {
        juce::Graphics g (menu);
        theme.drawPopupMenuBackgroundWithOptions (g, width, height, options);
        auto y = 6;
        for (const auto& row : rows)
        {
            const auto rowHeight = row.item.isSeparator ? 9 : 30;
            theme.drawPopupMenuItemWithOptions (g, { 6, y, width - 12, rowHeight }, row.highlighted, row.item, options);
            y += rowHeight;
        }
    }
    sheet.shots.push_back ({ "menu", menu });

    ASSERT_TRUE (testing::writePng (sheet.compose(), "controls-lists.png"));

    // The ticked item's dot and the highlight are accent; the disabled row is never highlighted.
    EXPECT_TRUE (hasColourNear (menu, { 20, 6, 12, 30 }, palette::accent, 12));
    EXPECT_FALSE (hasColourNear (menu, { 6, 66, width - 12, 30 }, palette::accent, 40));
}

} // namespace velmora::sorbane
