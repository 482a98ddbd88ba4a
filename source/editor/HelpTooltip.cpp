/*
 * Turns the tooltip window's changes into images for the card. Becoming visible takes a snapshot
 * at once, while new text, moves and resizes ask for one through the async updater, so several
 * changes in a row cost one rendering. The card keeps the image on show and at most one waiting;
 * its timer fades the first out, swaps, and fades the second in.
 */
#include "editor/HelpTooltip.h"

#include <cstring>

namespace velmora::sorbane
{

namespace
{
    constexpr int fadeFrameMs = 16;

    double nowMs()
    {
        return ui::animationNowMs();
    }
} // namespace

HelpTooltip::HelpTooltip (juce::Component& parent)
    : juce::TooltipWindow (&parent, 700)
{
    // Never seen itself: only its rendered image, on the card.
    setOpaque (false);
    setAlpha (0.0f);
    parent.addChildComponent (card);
}

HelpTooltip::~HelpTooltip()
{
    // An AsyncUpdater must not be destroyed with an update still pending.
    cancelPendingUpdate();
}

juce::String HelpTooltip::getTipFor (juce::Component& component)
{
    const auto* parent = getParentComponent();
    juce::String tip;
    if (helpEnabled && parent != nullptr && parent->isParentOf (&component))
        tip = juce::TooltipWindow::getTipFor (component);

    // The base window lays out the new text only after this call returns, so the snapshot is
    // deferred; taken here it would show the old tip.
    if (tip != lastTip)
    {
        lastTip = tip;
        if (isVisible())
            triggerAsyncUpdate();
    }
    return tip;
}

void HelpTooltip::visibilityChanged()
{
    cancelPendingUpdate();
    if (isVisible())
    {
        takeSnapshot();
    }
    else
    {
        // The waiting image goes first, or the timer would show it once the fade-out ended.
        card.dropPending();
        card.fadeTo (0.0f);
    }
}

void HelpTooltip::resized()
{
    if (isVisible())
        triggerAsyncUpdate();
}

void HelpTooltip::moved()
{
    resized();
}

void HelpTooltip::handleAsyncUpdate()
{
    takeSnapshot();
}

float HelpTooltip::snapshotScale (float componentScale, double platformScale) noexcept
{
    // For example, 1.5 on a display of 2 gives 3, while 0.5 on a display of 1 is raised to 1.
    return juce::jlimit (1.0f, 4.0f, componentScale * static_cast<float> (platformScale));
}

void HelpTooltip::takeSnapshot()
{
    if (! isVisible() || getWidth() <= 0 || getHeight() <= 0)
        return;

    auto* peer = getPeer();
    const auto scale = snapshotScale (juce::Component::getApproximateScaleFactorForComponent (this),
        peer != nullptr ? peer->getPlatformScaleFactor() : 1.0);

    // The snapshot paints through the look and feel and ignores the window's alpha of 0.
    const auto snapshot = createComponentSnapshot (getLocalBounds(), true, scale);
    card.setImage (snapshot, getBounds());
    card.toBehind (this);
}

HelpTooltip::Card::Card()
{
    setComponentID ("tooltip_card");
    setAlwaysOnTop (true);
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
    setAccessible (false);
    setOpaque (false);
    setAlpha (0.0f);
}

HelpTooltip::Card::~Card()
{
    stopTimer();
    image = {};
    pendingImage = {};
}

void HelpTooltip::Card::applyFade()
{
    const auto value = juce::jlimit (0.0f, 1.0f, fade.valueAt (nowMs()));
    // Rounded to steps of 1/255, so a nearly finished fade-out lands on exactly 0, which the tests
    // against 0.0f rely on.
    setAlpha (static_cast<float> (juce::roundToInt (value * 255.0f)) / 255.0f);
}

void HelpTooltip::Card::setImage (const juce::Image& newImage, juce::Rectangle<int> bounds)
{
    if (! newImage.isValid())
        return;

    if (sameImage (newImage, image) && getBounds() == bounds)
    {
        // The same tip back at the same place: no swap.
        pendingImage = {};
        setVisible (true);
        fadeTo (1.0f);
        return;
    }

    // A newer tip overwrites one still waiting, so only the latest is shown after the fade-out.
    pendingImage = newImage;
    pendingBounds = bounds;
    if (isVisible() && getAlpha() != 0.0f)
        fadeTo (0.0f); // the new image replaces the old one at the end of this fade-out
    else
        showPending();
}

void HelpTooltip::Card::showPending()
{
    image = pendingImage;
    pendingImage = {};
    setBounds (pendingBounds);
    fade = ui::Tween::atRest (0.0f);
    setAlpha (0.0f);
    setVisible (true);
    repaint();
    fadeTo (1.0f);
}

void HelpTooltip::Card::fadeTo (float target)
{
    if (fade.retarget (target, nowMs(), fadeMs))
    {
        applyFade();
        startTimer (fadeFrameMs);
    }
}

void HelpTooltip::Card::timerCallback()
{
    applyFade();
    if (fade.isRunning (nowMs()))
        return;

    // Checked before hiding: showPending starts the fade-in on this same timer, so the return must
    // skip stopTimer.
    if (pendingImage.isValid())
    {
        showPending();
        return;
    }

    if (getAlpha() == 0.0f)
        setVisible (false);
    stopTimer();
}

void HelpTooltip::Card::paint (juce::Graphics& g)
{
    if (! image.isValid())
        return;

    // A snapshot taken at scale 2 is drawn at half its pixel size.
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    g.drawImage (image, getLocalBounds().toFloat());
}

bool HelpTooltip::Card::sameImage (const juce::Image& a, const juce::Image& b)
{
    if (! a.isValid() || ! b.isValid() || a.getWidth() != b.getWidth() || a.getHeight() != b.getHeight()
        || a.getFormat() != b.getFormat())
        return false;

    const juce::Image::BitmapData first (a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData second (b, juce::Image::BitmapData::readOnly);
    // Counts pixel bytes only, since any padding at a line's end may differ between equal images:
    // 100 pixels of 4 bytes compare 400 bytes.
    const auto rowBytes = static_cast<size_t> (first.width * first.pixelStride);
    for (int y = 0; y < first.height; ++y)
        if (std::memcmp (first.getLinePointer (y), second.getLinePointer (y), rowBytes) != 0)
            return false;
    return true;
}

} // namespace velmora::sorbane
