// Latency. The host reads the latency on the main thread, and may take a new
// one only while the plug-in is inactive. The processor reports a change from
// any thread (often the audio thread): it is only flagged there; the main
// thread then asks the host for a restart, and the host hears changed()
// inside the activation that follows (ClapPlugin.cpp). A change of the saved
// state without a parameter change (a newly learned hit) takes the same road
// to the host's mark_dirty (ClapState.cpp).

#include "ClapPlugin.h"

#include <algorithm>

namespace velmora::sorbane::clap
{

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // May come from the audio thread: only flag it and let the main thread tell the host.
    if (details.nonParameterStateChanged)
    {
        stateChanged.store (true);
        host->request_callback (host);
    }

    if (! details.latencyChanged || ! active.load())
        return;

    if (processor->getLatencySamples() == latencyAtActivation)
        return;

    latencyChanged.store (true);
    host->request_callback (host);
}

void ClapPlugin::reportLatencyChange()
{
    if (! latencyChanged.exchange (false))
        return;

    // Already inactive: the next activation tells the host by itself.
    latencyRestartPending = true;
    if (active)
        host->request_restart (host);
}

const clap_plugin_latency_t ClapPlugin::latencyExtension{
    [] (const clap_plugin_t* p)
    { return static_cast<uint32_t> (std::max (0, from (p).processor->getLatencySamples())); },
};

} // namespace velmora::sorbane::clap
