// Saved states through the VST3 file, as a host stores them: the component
// state is the plug-in's own blob followed by the framework client's trailer.
// Golden blobs written from the documented layout load with the migrated
// values, and every parameter survives a save and reload byte for byte.

#include "Vst3TestHost.h"
#include "../../support/StateFixtures.h"

#include <gtest/gtest.h>

namespace velmora::sorbane::host
{
namespace
{
    using namespace sorbane_fixtures;

    /** The component's state inside the host-side state the framework keeps. */
    std::vector<std::uint8_t> componentState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
        juce::MemoryBlock component;
        // The checks run in this order because the child is only dereferenced once the document
        // and the child are known to exist. Any failure yields an empty vector, which callers have
        // to rule out before comparing.
        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr
            || ! component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()))
            return {};
        const auto* bytes = static_cast<const std::uint8_t*> (component.getData());
        // Copies the bytes out, since the memory block they point into ends with this function.
        return { bytes, bytes + component.getSize() };
    }

    void setComponentState (juce::AudioPluginInstance& plugin, const std::vector<std::uint8_t>& state)
    {
        // The reverse of componentState: the bytes go base-64 coded into an IComponent child, and
        // the document is packed into the binary form that getXmlFromBinary reads.
        juce::XmlElement hostState ("VST3PluginState");
        hostState.createNewChildElement ("IComponent")
            ->addTextElement (juce::MemoryBlock (state.data(), state.size()).toBase64Encoding());
        juce::MemoryBlock blob;
        juce::AudioProcessor::copyXmlToBinary (hostState, blob);
        plugin.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    }

    double plainValue (juce::AudioPluginInstance& plugin, const std::string& id)
    {
        auto* parameter = findParameter (plugin, id);
        // ASSERT_NE cannot be used in a function that returns a value, so a missing parameter is
        // recorded as a failure here and the null is handled again below.
        EXPECT_NE (parameter, nullptr) << id;
        const auto [lo, hi] = plainRange (id);
        // Linear mapping from the normalised value: in a range of 0 to 10, a value of 0.25 gives
        // 2.5.
        return parameter == nullptr ? 0.0 : lo + parameter->getValue() * (hi - lo);
    }

    TEST (Vst3State, DefaultStateStartsWithTheDocumentedBlob)
    {
        const auto plugin = createVst3Instance();
        ASSERT_NE (plugin, nullptr);
        const auto state = componentState (*plugin);
        const auto expected = defaultStateBlob();
        ASSERT_GE (state.size(), expected.size());
        // Only the leading bytes are compared, because the framework's trailer follows them; the
        // size check above keeps the end iterator inside the state. Building the strings from
        // iterators keeps zero bytes.
        EXPECT_EQ (std::string (state.begin(), state.begin() + static_cast<std::ptrdiff_t> (expected.size())),
            std::string (expected.begin(), expected.end()));
    }

    TEST (Vst3State, OlderStatesLoadMigrated)
    {
        const auto plugin = createVst3Instance();
        ASSERT_NE (plugin, nullptr);
        // One instance takes all cases in turn, so each state has to replace whatever the previous
        // one left in the parameters it checks.
        for (const auto& c : migrationCases())
        {
            SCOPED_TRACE (c.name);
            setComponentState (*plugin, stateBlob (stateXml (c.params, {}, c.root)));
            // The tolerance is 0.2 % of the parameter's range, for example 0.02 in a range of 0 to
            // 10.
            for (const auto& [id, value] : c.expected)
                EXPECT_NEAR (plainValue (*plugin, id), value, 2e-3 * (plainRange (id).second - plainRange (id).first))
                    << id;
        }
    }

    TEST (Vst3State, EveryParameterRoundTripsByteForByte)
    {
        const auto source = createVst3Instance();
        ASSERT_NE (source, nullptr);
        for (const auto& [id, value] : nonDefaultValues())
        {
            auto* parameter = findParameter (*source, id);
            ASSERT_NE (parameter, nullptr) << id;
            parameter->setValueNotifyingHost (static_cast<float> (normalised (id, value)));
        }
        const auto first = componentState (*source);
        // componentState returns an empty vector on failure, and two empty states would compare
        // equal at the end.
        ASSERT_FALSE (first.empty());

        // A second, untouched instance, so the non-default values can only come from the loaded
        // state.
        const auto restored = createVst3Instance();
        ASSERT_NE (restored, nullptr);
        setComponentState (*restored, first);
        // Twenty times tighter than for migrated states. Checking by identifier also names the
        // parameter that was lost, which the byte comparison cannot.
        for (const auto& [id, value] : nonDefaultValues())
            EXPECT_NEAR (plainValue (*restored, id), value, 1e-4 * (plainRange (id).second - plainRange (id).first)) << id;
        // Compares the whole component state, trailer included, not just the plug-in's own blob.
        EXPECT_EQ (componentState (*restored), first);
    }

} // namespace
} // namespace velmora::sorbane::host
