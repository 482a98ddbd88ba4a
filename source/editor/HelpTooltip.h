#pragma once

// Help tips: the framework's tooltip window decides when and where a tip
// appears, but looks for tips only while the editor's help button is on. The
// window itself stays invisible; each time it is shown, moved or given new
// text it is rendered into an image, and its card, a sibling in the editor,
// shows that image with short fades. Message thread only.

#include "editor/AnimatedState.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::sorbane
{

class HelpTooltip : public juce::TooltipWindow,
                    private juce::AsyncUpdater
{
public:
    explicit HelpTooltip (juce::Component& parent);
    ~HelpTooltip() override;

    juce::String getTipFor (juce::Component&) override;

    /** Set by the help button only, which follows a switch to off with hideTip(). */
    bool helpEnabled = false;

    /** Shows the rendered tip and fades between tips over 200 ms. */
    class Card : public juce::Component,
                 private juce::Timer
    {
    public:
        Card();
        ~Card() override;

        void paint (juce::Graphics&) override;

        /** A new tip image at its place in the parent. */
        void setImage (const juce::Image& newImage, juce::Rectangle<int> bounds);
        void fadeTo (float target);
        void dropPending() { pendingImage = {}; }

        const juce::Image& shownImage() const noexcept { return image; }
        bool hasPendingImage() const noexcept { return pendingImage.isValid(); }

        /** True when both images have the same size, format and pixels. */
        static bool sameImage (const juce::Image& a, const juce::Image& b);

        static constexpr double fadeMs = 200.0;

    private:
        void timerCallback() override;
        void showPending();
        void applyFade();

        ui::Tween fade = ui::Tween::atRest (0.0f);
        juce::Image image;
        juce::Image pendingImage;
        juce::Rectangle<int> pendingBounds;

        JUCE_DECLARE_NON_COPYABLE (Card)
    };

    /** The snapshot scale: the window's approximate scale times its display's, within 1..4. */
    static float snapshotScale (float componentScale, double platformScale) noexcept;

    Card card;

private:
    void visibilityChanged() override;
    void resized() override;
    void moved() override;
    void handleAsyncUpdate() override;
    void takeSnapshot();

    juce::String lastTip;

    JUCE_DECLARE_NON_COPYABLE (HelpTooltip)
};

} // namespace velmora::sorbane
