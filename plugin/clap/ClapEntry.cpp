// The file's single export: the CLAP entry and its plug-in factory. Hosts
// call the entry's init and deinit when they scan, so both stay trivial; the
// framework starts per instance, in the plug-in's init.

#include "ClapPlugin.h"

#include <cstring>

namespace velmora::sorbane::clap
{

namespace
{
    const char* const features[]{
        CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, CLAP_PLUGIN_FEATURE_COMPRESSOR, CLAP_PLUGIN_FEATURE_STEREO, nullptr};
} // namespace

const clap_plugin_descriptor_t descriptor{
    CLAP_VERSION_INIT,
    "com.velmora.sorbane",
    JucePlugin_Name,
    JucePlugin_Manufacturer,
    "",
    "",
    "",
    JucePlugin_VersionString,
    JucePlugin_Desc,
    const_cast<const char**> (features),
};

namespace
{
    const clap_plugin_factory_t factory{
        [] (const clap_plugin_factory_t*) -> uint32_t { return 1; },
        [] (const clap_plugin_factory_t*, uint32_t index) -> const clap_plugin_descriptor_t*
        { return index == 0 ? &descriptor : nullptr; },
        [] (const clap_plugin_factory_t*, const clap_host_t* host, const char* pluginId) -> const clap_plugin_t*
        {
            if (host == nullptr || pluginId == nullptr || std::strcmp (pluginId, descriptor.id) != 0
                || ! clap_version_is_compatible (host->clap_version))
                return nullptr;

            return (new ClapPlugin (host))->clapPlugin();
        },
    };
} // namespace

} // namespace velmora::sorbane::clap

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry{
    CLAP_VERSION_INIT,
    [] (const char*) { return true; },
    []() {},
    [] (const char* factoryId) -> const void*
    {
        if (factoryId != nullptr && std::strcmp (factoryId, CLAP_PLUGIN_FACTORY_ID) == 0)
            return &velmora::sorbane::clap::factory;
        return nullptr;
    },
};
