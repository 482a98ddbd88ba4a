// Help tips: the card's fades and image swaps, the snapshot scale, and, in a
// real window under the virtual display, a tip that appears after the
// framework's delay only while help is on.

#include "EditorTestSupport.h"
#include "editor/HelpTooltip.h"

namespace sorbane_test
{
bool prepareDisplayForEditors();
} // namespace sorbane_test

namespace velmora::sorbane
{
namespace
{
    using testing::EditorFixture;
    using testing::pumpMessages;

    juce::Image solidImage (juce::Colour colour, int width = 40, int height = 20)
    {
        juce::Image image (juce::Image::ARGB, width, height, true);
        image.clear (image.getBounds(), colour);
        return image;
    }

    struct CardFixture
    {
        CardFixture()
        {
            parent.setSize (400, 300);
            parent.addChildComponent (card);
        }

        juce::Component parent;
        HelpTooltip::Card card;
    };

    const juce::Rectangle<int> place { 10, 10, 40, 20 };

    // Before the framework first talks to the display, which it does once per process.
    const bool hasDisplay = sorbane_test::prepareDisplayForEditors();
} // namespace

TEST (HelpTooltip, SnapshotScaleIsTheProductWithinOneToFour)
{
    struct Case
    {
        float editorScale;
        double platformScale;
        float expected;
    };
    const Case cases[] = { { 1.0f, 2.0, 2.0f }, { 1.39f, 3.0, 4.0f }, { 0.8f, 1.0, 1.0f }, { 1.2f, 1.0, 1.2f } };
    for (const auto& row : cases)
        EXPECT_FLOAT_EQ (HelpTooltip::snapshotScale (row.editorScale, row.platformScale), row.expected);
}

TEST (HelpTooltip, SameImageComparesSizeFormatAndPixels)
{
    const auto a = solidImage (juce::Colours::red);
    EXPECT_TRUE (HelpTooltip::Card::sameImage (a, solidImage (juce::Colours::red)));
    EXPECT_FALSE (HelpTooltip::Card::sameImage (a, solidImage (juce::Colours::blue)));
    EXPECT_FALSE (HelpTooltip::Card::sameImage (a, solidImage (juce::Colours::red, 41)));
    EXPECT_FALSE (HelpTooltip::Card::sameImage ({}, a));
    juce::Image rgb (juce::Image::RGB, 40, 20, true);
    EXPECT_FALSE (HelpTooltip::Card::sameImage (a, rgb));
}

TEST (HelpTooltip, CardFadesInSwapsThroughAFadeOutAndHides)
{
    testing::ManualAnimationClock clock;
    CardFixture f;
    auto& card = f.card;
    const auto alphaReaches = [&] (float alpha) { return testing::pumpUntil ([&] { return card.getAlpha() == alpha; }); };

    // A first tip shows at once and fades in over 200 ms.
    card.setImage (solidImage (juce::Colours::red), place);
    EXPECT_TRUE (card.isVisible());
    EXPECT_EQ (card.getBounds(), place);
    clock.advance (300);
    EXPECT_TRUE (alphaReaches (1.0f));

    // The same tip at the same place keeps the card.
    card.setImage (solidImage (juce::Colours::red), place);
    EXPECT_FALSE (card.hasPendingImage());
    EXPECT_EQ (card.getAlpha(), 1.0f);

    // A new tip waits for the fade-out; a second one during it replaces the first.
    card.setImage (solidImage (juce::Colours::blue), place.translated (50, 0));
    EXPECT_TRUE (card.hasPendingImage());
    clock.advance (60);
    EXPECT_TRUE (testing::pumpUntil ([&] { return card.getAlpha() < 1.0f; }));
    EXPECT_GT (card.getAlpha(), 0.0f);
    card.setImage (solidImage (juce::Colours::green), place.translated (100, 0));
    clock.advance (200);
    EXPECT_TRUE (testing::pumpUntil ([&] { return ! card.hasPendingImage(); }));
    EXPECT_TRUE (HelpTooltip::Card::sameImage (card.shownImage(), solidImage (juce::Colours::green)));
    EXPECT_EQ (card.getBounds(), place.translated (100, 0));
    EXPECT_EQ (card.getAlpha(), 0.0f) << "the new tip fades in from nothing";
    clock.advance (300);
    EXPECT_TRUE (alphaReaches (1.0f));

    // Hidden tip: the card fades out and hides itself.
    card.fadeTo (0.0f);
    clock.advance (300);
    EXPECT_TRUE (testing::pumpUntil ([&] { return ! card.isVisible(); }));
    EXPECT_EQ (card.getAlpha(), 0.0f);

    // A null image changes nothing.
    card.setImage ({}, place);
    EXPECT_FALSE (card.isVisible());
}

TEST (HelpTooltip, CardShowsTheMetersTipAfterTheDelayOnlyWithHelpOn)
{
    if (! hasDisplay)
        GTEST_SKIP() << "no display";

    EditorFixture f;
    auto& editor = f.open();
    editor.setSize (1120, 988);
    editor.addToDesktop (0);
    editor.setVisible (true);
    editor.toFront (true); // tips are shown only while the process is in the foreground
    pumpMessages (200);

    auto& content = f.content();
    auto* meter = content.findChildWithID ("output_meter");
    auto* card = content.findChildWithID ("tooltip_card");
    ASSERT_NE (meter, nullptr);
    ASSERT_NE (card, nullptr);
    auto* helpButton = dynamic_cast<juce::Button*> (content.findChildWithID ("help"));
    ASSERT_NE (helpButton, nullptr);

    // The framework's tooltip timer runs on the real clock: a tip is awaited
    // with a generous bound, its absence over well past the delay.
    const auto restOnMeter = [&] (double milliseconds) {
        juce::Desktop::setMousePosition (editor.getScreenPosition() + juce::Point<int> (300, 300));
        pumpMessages (150);
        juce::Desktop::setMousePosition (meter->getScreenBounds().getCentre());
        pumpMessages (milliseconds);
    };
    // Other tests' windows can open over this one on a shared display: while
    // waiting for the tip, the editor is raised again now and then.
    double lastRaise = 0.0;
    const auto tipShown = [&] {
        if (const auto now = juce::Time::getMillisecondCounterHiRes(); now > lastRaise + 50.0)
        {
            editor.toFront (false);
            lastRaise = now;
        }
        return card->isVisible() && card->getAlpha() == 1.0f;
    };

    restOnMeter (1200);
    EXPECT_FALSE (card->isVisible()) << "help is off";
    EXPECT_FALSE (content.tooltip.isVisible() && content.tooltip.getTipFor (*meter).isNotEmpty());

    helpButton->setToggleState (true, juce::sendNotificationSync);
    ASSERT_TRUE (content.tooltip.helpEnabled);
    restOnMeter (0);
    ASSERT_TRUE (testing::pumpUntil (tipShown));
    EXPECT_EQ (content.tooltip.getAlpha(), 0.0f) << "the framework's window stays invisible";
    EXPECT_TRUE (dynamic_cast<HelpTooltip::Card*> (card)->shownImage().isValid());
    testing::writePng (card->createComponentSnapshot (card->getLocalBounds(), true, 2.0f), "help-card.png");

    // Help off hides the tip at once and fades the card out.
    helpButton->setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (content.tooltip.isVisible());
    EXPECT_TRUE (testing::pumpUntil ([&] { return ! card->isVisible(); }));
}

} // namespace velmora::sorbane
