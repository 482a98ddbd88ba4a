#pragma once

// Help tips: the framework's tooltip window looks for tips only while the
// editor's help button is on. The window itself stays invisible; its card, a
// sibling in the editor, is what shows a tip.

#include <juce_gui_basics/juce_gui_basics.h>

namespace velmora::sorbane
{

class HelpTooltip : public juce::TooltipWindow
{
public:
    explicit HelpTooltip (juce::Component& parent);
    ~HelpTooltip() override;

    juce::String getTipFor (juce::Component&) override;

    /** Set by the help button. */
    bool helpEnabled = false;

    class Card : public juce::Component
    {
    public:
        Card();
    };

    Card card;

private:
    JUCE_DECLARE_NON_COPYABLE (HelpTooltip)
};

} // namespace velmora::sorbane
