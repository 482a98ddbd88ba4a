#pragma once

// Small helpers the wrapper's extension files share.

#include <juce_core/juce_core.h>

#include <cstddef>

namespace velmora::sorbane::clap
{

/** Copies text into a fixed C buffer the host gave us, always terminated, cut on a character boundary. */
void copyString (const juce::String& text, char* destination, size_t size);

/** Set while the wrapper itself changes parameters (host values, state loads), so that those changes are not
    reported back to the host. */
class ScopedHostChange
{
public:
    ScopedHostChange() noexcept;
    ~ScopedHostChange();

    static bool isActive() noexcept;

private:
    bool previous;
};

} // namespace velmora::sorbane::clap
