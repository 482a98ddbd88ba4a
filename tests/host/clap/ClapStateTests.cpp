// Saved states through the CLAP file: the host's stream carries the plug-in's
// blob as it is. Golden blobs written from the documented layout load with
// the migrated values, and every parameter survives a save and reload byte
// for byte.

#include "PluginFixture.h"
#include "../../support/StateFixtures.h"

#include <gtest/gtest.h>

#include <string>

using namespace sorbane_test;
using namespace sorbane_fixtures;

namespace
{
class ClapState : public PluginFixture
{
protected:
    static std::vector<std::uint8_t> save (const Instance& plugin) { return saveState (plugin, 1000); }

    static bool load (const Instance& plugin, const std::vector<std::uint8_t>& blob)
    {
        return loadState (plugin, blob, 777);
    }
};

TEST_F (ClapState, DefaultStateIsTheDocumentedBlob)
{
    Instance plugin (library, host);
    const auto expected = defaultStateBlob();
    const auto state = save (plugin);
    EXPECT_EQ (std::string (state.begin(), state.end()), std::string (expected.begin(), expected.end()));
}

TEST_F (ClapState, OlderStatesLoadMigrated)
{
    Instance plugin (library, host);
    for (const auto& c : migrationCases())
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (load (plugin, stateBlob (stateXml (c.params, {}, c.root))));
        for (const auto& [id, value] : c.expected)
            EXPECT_NEAR (valueOf (plugin, idOf (id)), value, 1e-3) << id;
    }
}

TEST_F (ClapState, EveryParameterRoundTripsByteForByte)
{
    Instance source (library, host);
    {
        InputEvents in;
        for (const auto& [id, value] : nonDefaultValues())
            in.addParamValue (idOf (id), value);
        OutputEvents out;
        paramsOf (source)->flush (source.get(), in.get(), out.get());
    }
    const auto first = save (source);
    for (const auto& [id, value] : nonDefaultValues())
        EXPECT_NEAR (valueOf (source, idOf (id)), value, 1e-4) << id;

    TestHost otherHost;
    Instance restored (library, otherHost);
    ASSERT_TRUE (load (restored, first));
    for (const auto& [id, value] : nonDefaultValues())
        EXPECT_EQ (valueOf (restored, idOf (id)), valueOf (source, idOf (id))) << id;
    EXPECT_EQ (save (restored), first);
}
} // namespace
