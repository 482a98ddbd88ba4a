// The learned hit as a VST3 host sees it: learning one tells the host that
// the state changed (the component handler's setDirty), it travels with the
// saved state into a fresh instance at the same rate, where it changes how
// the next hit is ducked; at another rate it is not loaded.

#include "../support/KickTrain.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

using namespace velmora::sorbane;

namespace
{
// Counts only reports flagged as a change of non-parameter state. HostedSorbane's own counter
// takes every audioProcessorChanged, so a latency report would satisfy its wait but not the one
// made on this count.
struct StateChanges : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        count += details.nonParameterStateChanged ? 1 : 0;
    }
    std::atomic<int> count{ 0 };
};

juce::AudioBuffer<float> signal (double rate, int samples, int hits, bool bass)
{
    juce::AudioBuffer<float> buffer (2, samples);
    // Both channels get the same sample, so it is enough to compare one of them later. The bass
    // flag wins over hits, which then has no effect.
    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, bass ? kicks::bassSample (rate, i) : kicks::kickSample (rate, i, hits));
    return buffer;
}

// The host keeps the component's own state, base-64 coded, in an XML wrapper of its own.
std::string keyModelIn (const juce::MemoryBlock& hostState)
{
    const auto wrapper =
        juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize()));
    const auto* component = wrapper != nullptr ? wrapper->getChildByName ("IComponent") : nullptr;
    juce::MemoryBlock own;
    // A missing wrapper, a missing child or undecodable text gives this marker instead of an empty
    // string. The last check of the test expects an empty key model, and a state that could not be
    // read must not pass for one.
    if (component == nullptr || ! own.fromBase64Encoding (component->getAllSubText()))
        return "(no component state)";
    return kicks::keyModelText (own.getData(), own.getSize());
}

std::string keyModelOf (juce::AudioPluginInstance& plugin)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    return keyModelIn (state);
}
} // namespace

TEST (Vst3LearnedHit, SurvivesSavingAndReloadingAtTheSameRateOnly)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    const auto silence = signal (rate, block, 0, false);

    juce::MemoryBlock state;
    {
        host::HostedSorbane learner (rate, block);
        ASSERT_TRUE (learner.isLoaded());
        StateChanges changes;
        learner.instance().addListener (&changes);
        learner.render (silence, silence);
        const auto key = signal (rate, kicks::length (rate, 4), 4, false);
        // The main input sets how much is rendered, so it is made exactly as long as the key.
        learner.render (signal (rate, key.getNumSamples(), 0, false), key);
        // The report may arrive as a queued message, so messages are dispatched for up to two
        // seconds until the count rises.
        EXPECT_TRUE (host::dispatchMessagesUntil ([&] { return changes.count > 0; }, 2000));
        // The counter is declared after the instance and so is destroyed first; left registered,
        // it would be a dangling listener while the instance shuts down.
        learner.instance().removeListener (&changes);
        learner.instance().getStateInformation (state);
    }
    const auto saved = keyModelIn (state);
    // Fatal on purpose: without a stored hit, the comparison after reloading could succeed on two
    // models that hold none.
    ASSERT_NE (saved.find ("<Hit key=\"0\""), std::string::npos) << saved;

    const auto key = signal (rate, kicks::length (rate, 1), 1, false);
    const auto bass = signal (rate, key.getNumSamples(), 0, true);
    juce::AudioBuffer<float> withHit, without;
    {
        host::HostedSorbane restored (rate, block);
        ASSERT_TRUE (restored.isLoaded());
        restored.instance().setStateInformation (state.getData(), static_cast<int> (state.getSize()));
        restored.render (silence, silence);
        // Read before the key is rendered, so that hit cannot yet have influenced the model being
        // compared.
        EXPECT_EQ (keyModelOf (restored.instance()), saved);
        withHit = restored.render (bass, key);
    }
    {
        host::HostedSorbane fresh (rate, block);
        ASSERT_TRUE (fresh.isLoaded());
        // The same silent block as in the restored instance, so both runs get identical input and
        // differ only in the loaded state.
        fresh.render (silence, silence);
        without = fresh.render (bass, key);
    }
    float difference = 0.0f;
    for (int i = 0; i < withHit.getNumSamples(); ++i)
        difference = std::max (difference, std::abs (withHit.getSample (0, i) - without.getSample (0, i)));
    // The largest gap between the two outputs on the first channel must exceed 0.001, so tiny
    // rounding differences do not count as a changed duck.
    EXPECT_GT (difference, 1e-3f);

    host::HostedSorbane other (44100.0, block);
    ASSERT_TRUE (other.isLoaded());
    other.instance().setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    other.render (silence, silence);
    // Empty, not the marker from keyModelIn: the component state must still be readable and merely
    // lack a key model.
    EXPECT_EQ (keyModelOf (other.instance()), "");
}
