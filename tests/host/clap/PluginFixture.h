#pragma once

// What the host-level tests of the CLAP file share: the file loaded as a host
// loads it, a host for the instances, and parameters looked up by identifier.

#include "ParameterIds.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace sorbane_test
{

constexpr clap_id idOf (std::string_view identifier)
{
    return velmora::sorbane::clap::parameterIdFor (identifier);
}

inline const clap_plugin_params_t* paramsOf (const Instance& plugin)
{
    return plugin.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS);
}

/** Every parameter's info, in the plug-in's order. */
inline std::vector<clap_param_info_t> infosOf (const Instance& plugin)
{
    std::vector<clap_param_info_t> infos (paramsOf (plugin)->count (plugin.get()));
    for (uint32_t i = 0; i < infos.size(); ++i)
        EXPECT_TRUE (paramsOf (plugin)->get_info (plugin.get(), i, &infos[i])) << "parameter index " << i;
    return infos;
}

/** The plain value the plug-in reports; NaN, and a failure, when it reports none. */
inline double valueOf (const Instance& plugin, clap_id id)
{
    double value = std::nan ("");
    EXPECT_TRUE (paramsOf (plugin)->get_value (plugin.get(), id, &value)) << "parameter " << id;
    return value;
}

/** The plug-in's saved state, written through a stream of at most maxChunk bytes a call; a failure when refused. */
inline std::vector<std::uint8_t> saveState (const Instance& plugin, size_t maxChunk)
{
    ChunkedWriter writer (maxChunk);
    EXPECT_TRUE (plugin.extension<clap_plugin_state_t> (CLAP_EXT_STATE)->save (plugin.get(), writer.get()));
    return writer.data;
}

/** Loads a state through a stream of at most maxChunk bytes a call; whether the plug-in took it. */
inline bool loadState (const Instance& plugin, const std::vector<std::uint8_t>& state, size_t maxChunk)
{
    ChunkedReader reader (state, maxChunk);
    return plugin.extension<clap_plugin_state_t> (CLAP_EXT_STATE)->load (plugin.get(), reader.get());
}

class PluginFixture : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (library.isLoaded()) << PluginLibrary::lastError(); }

    PluginLibrary library{ SORBANE_CLAP_FILE };
    TestHost host;
};

} // namespace sorbane_test
