// Audio ports and their configurations. All calls come on the main thread;
// a configuration is only selected while the plug-in is inactive, and the
// ports reported follow the selected configuration.

#include "ClapPlugin.h"
#include "ClapSupport.h"

#include <algorithm>
#include <iterator>

namespace velmora::sorbane::clap
{

namespace
{
    struct PortsConfig
    {
        clap_id id;
        const char* name;
        int sidechainChannels;
    };

    constexpr PortsConfig portsConfigs[]{
        {0, "Stereo sidechain", 2},
        {1, "Mono sidechain", 1},
        {2, "No sidechain", 0},
    };

    constexpr clap_id mainPortId = 0;
    constexpr clap_id sidechainPortId = 1;
} // namespace

uint32_t ClapPlugin::portCount (bool isInput) const
{
    if (isInput)
        return sidechainChannels > 0 ? 2u : 1u;

    return 1u;
}

bool ClapPlugin::getPort (uint32_t index, bool isInput, clap_audio_port_info_t& info) const
{
    if (index >= portCount (isInput))
        return false;

    const auto busIndex = static_cast<int> (index);
    const auto* bus = processor->getBus (isInput, busIndex);
    if (bus == nullptr)
        return false;

    const auto isMain = index == 0;
    const auto channels = isMain ? 2 : sidechainChannels;

    info = {};
    info.id = isMain ? mainPortId : sidechainPortId;
    copyString (bus->getName(), info.name, sizeof (info.name));
    info.flags = isMain ? static_cast<uint32_t> (CLAP_AUDIO_PORT_IS_MAIN) : 0u;
    info.channel_count = static_cast<uint32_t> (channels);
    info.port_type = channels == 1 ? CLAP_PORT_MONO : CLAP_PORT_STEREO;
    info.in_place_pair = isMain ? mainPortId : CLAP_INVALID_ID;
    return true;
}

bool ClapPlugin::selectPortsConfig (clap_id configId)
{
    if (active)
        return false;

    const auto* config = std::find_if (std::begin (portsConfigs), std::end (portsConfigs),
        [configId] (const PortsConfig& c) { return c.id == configId; });
    if (config == std::end (portsConfigs))
        return false;

    auto layout = processor->getBusesLayout();
    if (layout.inputBuses.size() < 2)
        return false;

    layout.inputBuses.getReference (1) = config->sidechainChannels == 2   ? juce::AudioChannelSet::stereo()
                                         : config->sidechainChannels == 1 ? juce::AudioChannelSet::mono()
                                                                          : juce::AudioChannelSet::disabled();

    if (! processor->setBusesLayout (layout))
        return false;

    sidechainChannels = processor->getChannelCountOfBus (true, 1);
    return true;
}

const clap_plugin_audio_ports_t ClapPlugin::audioPortsExtension{
    [] (const clap_plugin_t* p, bool isInput) { return from (p).portCount (isInput); },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    { return info != nullptr && from (p).getPort (index, isInput, *info); },
};

const clap_plugin_audio_ports_config_t ClapPlugin::audioPortsConfigExtension{
    [] (const clap_plugin_t*) { return static_cast<uint32_t> (std::size (portsConfigs)); },
    [] (const clap_plugin_t*, uint32_t index, clap_audio_ports_config_t* config)
    {
        if (config == nullptr || index >= std::size (portsConfigs))
            return false;

        const auto& entry = portsConfigs[index];
        *config = {};
        config->id = entry.id;
        copyString (entry.name, config->name, sizeof (config->name));
        config->input_port_count = entry.sidechainChannels > 0 ? 2u : 1u;
        config->output_port_count = 1;
        config->has_main_input = true;
        config->main_input_channel_count = 2;
        config->main_input_port_type = CLAP_PORT_STEREO;
        config->has_main_output = true;
        config->main_output_channel_count = 2;
        config->main_output_port_type = CLAP_PORT_STEREO;
        return true;
    },
    [] (const clap_plugin_t* p, clap_id configId) { return from (p).selectPortsConfig (configId); },
};

} // namespace velmora::sorbane::clap
