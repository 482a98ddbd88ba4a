#pragma once

// The help text of each control, keyed by parameter identifier. Each text begins
// with the control's name and a colon, which the help card sets apart.

#include <juce_core/juce_core.h>

namespace velmora::sorbane
{
    /** The text for a parameter identifier (exact, case-sensitive), or an empty string.
        Message thread in practice; safe from any thread. */
    juce::String helpText (const juce::String& parameterId);
}
