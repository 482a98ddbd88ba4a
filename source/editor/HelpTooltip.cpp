#include "editor/HelpTooltip.h"

namespace velmora::sorbane
{

HelpTooltip::HelpTooltip (juce::Component& parent)
    : juce::TooltipWindow (&parent, 700)
{
    setOpaque (false);
    setAlpha (0.0f);
    parent.addChildComponent (card);
}

HelpTooltip::~HelpTooltip() = default;

juce::String HelpTooltip::getTipFor (juce::Component& component)
{
    const auto* parent = getParentComponent();
    if (! helpEnabled || parent == nullptr || ! parent->isParentOf (&component))
        return {};

    return juce::TooltipWindow::getTipFor (component);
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

} // namespace velmora::sorbane
