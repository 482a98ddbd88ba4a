// Saved state: the processor's blob, passed through the host's streams.
// Main thread only; a load may come while active, so the processor's own
// state code takes care of the audio thread.

#include "ClapPlugin.h"
#include "ClapSupport.h"

#include "processor/SorbaneProcessor.h"
#include "processor/StateText.h"

#include <algorithm>
#include <climits>

namespace velmora::sorbane::clap
{

bool ClapPlugin::saveState (const clap_ostream_t& stream)
{
    juce::MemoryBlock data;
    processor->getStateInformation (data);

    const auto* bytes = static_cast<const char*> (data.getData());
    const auto size = static_cast<uint64_t> (data.getSize());

    for (uint64_t written = 0; written < size;)
    {
        const auto result = stream.write (&stream, bytes + written, size - written);
        if (result <= 0)
            return false;

        written += static_cast<uint64_t> (result);
    }

    return true;
}

bool ClapPlugin::loadState (const clap_istream_t& stream)
{
    // A stream longer than any state the processor accepts is refused before it
    // is read whole, so a damaged project cannot make the host allocate without bound.
    constexpr size_t largestStream = StateTextLimits::largestText + (64u << 10);
    juce::MemoryOutputStream data;
    char chunk[4096];

    for (;;)
    {
        const auto result = stream.read (&stream, chunk, sizeof (chunk));
        if (result < 0)
            return false;
        if (result == 0)
            break;
        if (data.getDataSize() + static_cast<size_t> (result) > largestStream)
            return false;

        data.write (chunk, static_cast<size_t> (result));
    }

    bool accepted = true;

    {
        // The host rescans the values below, so the changes are not also sent as events.
        const ScopedHostChange fromHost (hostChanges);
        const auto size = static_cast<int> (std::min (data.getDataSize(), static_cast<size_t> (INT_MAX)));

        if (auto* ours = dynamic_cast<SorbaneProcessor*> (processor.get()))
            accepted = ours->restoreState (data.getData(), size);
        else
            processor->setStateInformation (data.getData(), size);
    }

    if (hostParams != nullptr && hostParams->rescan != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);

    return accepted;
}

const clap_plugin_state_t ClapPlugin::stateExtension{
    [] (const clap_plugin_t* p, const clap_ostream_t* stream)
    { return stream != nullptr && from (p).saveState (*stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream)
    { return stream != nullptr && from (p).loadState (*stream); },
};

void ClapPlugin::reportStateChange()
{
    if (stateChanged.exchange (false) && hostState != nullptr && hostState->mark_dirty != nullptr)
        hostState->mark_dirty (host);
}

} // namespace velmora::sorbane::clap
