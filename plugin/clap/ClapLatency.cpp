// Latency. The host reads the latency on the main thread, and may take a new
// one only while the plug-in is inactive. The processor reports a change from
// any thread (often the audio thread): it is only flagged there, and the main
// thread tells the host.

#include "ClapPlugin.h"

#include <algorithm>

namespace velmora::sorbane::clap
{

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // May come from the audio thread: only flag it and let the main thread tell the host.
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

    if (hostLatency != nullptr && hostLatency->changed != nullptr)
        hostLatency->changed (host);

    // The host may only take a new latency while inactive; a restart gets it there.
    if (active)
        host->request_restart (host);
}

const clap_plugin_latency_t ClapPlugin::latencyExtension{
    [] (const clap_plugin_t* p)
    { return static_cast<uint32_t> (std::max (0, from (p).processor->getLatencySamples())); },
};

} // namespace velmora::sorbane::clap
