#pragma once

// Loads the built VST3 file through the framework's own VST3 hosting, the way
// a host does, and renders audio through it. Everything runs on the test's
// main thread, which is the framework's message thread: the framework wants
// preparation and state calls there, and a headless test has no audio thread.
//
// Without an open editor the plug-in on Linux runs its own message thread, so
// what it tells the host (a latency change above all) arrives as a message on
// the host's queue; the test host has to dispatch messages to hear it.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>
#include <vector>

namespace velmora::sorbane::host
{

inline juce::File vst3Bundle()
{
    return juce::File{SORBANE_VST3_BUNDLE_PATH};
}

/** The shared library inside the bundle. */
inline juce::File vst3Binary()
{
#if JUCE_WINDOWS
    return vst3Bundle().getChildFile ("Contents/x86_64-win/Velmora Sorbane.vst3");
#else
    return vst3Bundle().getChildFile ("Contents/x86_64-linux/Velmora Sorbane.so");
#endif
}

/** The path a host hands the framework's hosting: the bundle, except on
    Windows, where the framework loads the very path it is given. */
inline juce::File vst3FileToOpen()
{
#if JUCE_WINDOWS
    return vst3Binary();
#else
    return vst3Bundle();
#endif
}

/** What a host's plug-in scan finds in the bundle: one entry per effect class. */
inline juce::OwnedArray<juce::PluginDescription> describeVst3Bundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, vst3FileToOpen().getFullPathName());
    return types;
}

/** The VST3 client publishes each parameter under a 31-bit hash of its
    identifier; a hosted parameter reports that number as its identifier. */
inline juce::String vst3ParameterId (const juce::String& identifier)
{
    const auto hash = static_cast<juce::uint32> (identifier.hashCode()) & 0x7fffffffu;
    return juce::String (hash);
}

/** Stereo main input and output with the given sidechain (disabled, mono, ...). */
inline juce::AudioProcessor::BusesLayout layoutWithSidechain (
    const juce::AudioChannelSet& sidechain, const juce::AudioChannelSet& main = juce::AudioChannelSet::stereo())
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (main);
    layout.inputBuses.add (sidechain);
    layout.outputBuses.add (main);
    return layout;
}

/** A new, unprepared instance; null when the bundle does not load. */
inline std::unique_ptr<juce::AudioPluginInstance> createVst3Instance (double sampleRate = 44100.0, int blockSize = 512)
{
    const auto types = describeVst3Bundle();
    if (types.isEmpty())
        return {};

    juce::VST3PluginFormat format;
    juce::String error;
    return format.createInstanceFromDescription (*types.getFirst(), sampleRate, blockSize, error);
}

inline juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& identifier)
{
    const auto wanted = vst3ParameterId (identifier);

    for (auto* parameter : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter))
            if (hosted->getParameterID() == wanted)
                return parameter;

    return nullptr;
}

/** Index of the largest magnitude in one channel, or -1 for a silent channel. */
inline int peakIndex (const juce::AudioBuffer<float>& buffer, int channel)
{
    int index = -1;
    float peak = 0.0f;

    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto magnitude = std::abs (buffer.getSample (channel, i));
        if (magnitude > peak)
        {
            peak = magnitude;
            index = i;
        }
    }

    return index;
}

/** Dispatches the host's messages until done() holds or the time is up. */
template <typename Predicate> bool dispatchMessagesUntil (Predicate&& done, int timeoutMilliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMilliseconds);

    while (! done())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;

        juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    }

    return true;
}

/** One hosted, prepared instance with the buses a host would enable. */
class HostedSorbane
{
public:
    enum class Call
    {
        processBlock,
        processBlockBypassed // the host's own bypass
    };

    /** A parameter value a host restores before it activates the plug-in. */
    struct Setting
    {
        const char* identifier;
        float normalisedValue;
    };

    /** Loads, activates the buses of the layout, sets the given parameters
        and prepares. Check isLoaded(). */
    HostedSorbane (double sampleRateToUse, int blockSizeToUse,
        const juce::AudioChannelSet& sidechain = juce::AudioChannelSet::stereo(),
        const std::vector<Setting>& settingsBeforePreparation = {})
        : sampleRate (sampleRateToUse)
        , blockSize (blockSizeToUse)
        , plugin (createVst3Instance (sampleRate, blockSize))
    {
        // A hosted bus is inactive until the host enables it, and
        // setPlayConfigDetails would disable the sidechain again; so the
        // layout is set explicitly and only the rate and block size after it.
        if (plugin == nullptr || ! plugin->setBusesLayout (layoutWithSidechain (sidechain)))
        {
            plugin.reset();
            return;
        }

        for (const auto& setting : settingsBeforePreparation)
            if (! setParameter (setting.identifier, setting.normalisedValue))
            {
                plugin.reset();
                return;
            }

        plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
        plugin->addListener (&changes);
        plugin->prepareToPlay (sampleRate, blockSize);

        // The host asks for the latency before it activates the plug-in, and
        // the plug-in reports it while being activated: wait for that report.
        // A plug-in whose latency did not change sends none, hence the bound.
        waitForChange (250);
    }

    ~HostedSorbane()
    {
        if (plugin != nullptr)
        {
            plugin->removeListener (&changes);
            plugin->releaseResources();
        }
    }

    /** Deactivates, returns every parameter to its default, sets the given
        ones and activates again, as a host does for settings made while the
        plug-in is inactive. Waits for the latency report as the constructor does. */
    bool reactivate (const std::vector<Setting>& settings)
    {
        forgetChanges();
        plugin->releaseResources();

        for (auto* parameter : plugin->getParameters())
            parameter->setValueNotifyingHost (parameter->getDefaultValue());

        for (const auto& setting : settings)
            if (! setParameter (setting.identifier, setting.normalisedValue))
                return false;

        plugin->prepareToPlay (sampleRate, blockSize);
        waitForChange (250);
        return true;
    }

    bool isLoaded() const { return plugin != nullptr; }
    juce::AudioPluginInstance& instance() { return *plugin; }

    /** The latency as the host last heard it. */
    int latency() const { return plugin->getLatencySamples(); }

    /** Starts listening afresh for the plug-in's reports to the host. */
    void forgetChanges() { changes.count = 0; }

    /** Dispatches messages until the plug-in has reported a change to the host
        (latency, parameter info, ...) since forgetChanges; false when none came
        in time. Where the plug-in shares the host's message thread, the report
        may already have come during the call that caused it. */
    bool waitForChange (int timeoutMilliseconds)
    {
        return dispatchMessagesUntil ([this] { return changes.count > 0; }, timeoutMilliseconds);
    }

    /** Sets a parameter, by its identifier, to a normalised value, as host automation does. */
    bool setParameter (const juce::String& identifier, float normalisedValue)
    {
        if (auto* parameter = findParameter (*plugin, identifier))
        {
            parameter->setValueNotifyingHost (normalisedValue);
            return true;
        }

        return false;
    }

    /** Renders main (two channels) with the key in sidechain (any number of
        channels; missing ones are silent) in blocks of the prepared size, the
        last one shorter. Returns the two output channels. */
    juce::AudioBuffer<float> render (
        const juce::AudioBuffer<float>& main, const juce::AudioBuffer<float>& sidechain, Call call = Call::processBlock)
    {
        const auto numSamples = main.getNumSamples();
        const auto numChannels = juce::jmax (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels());
        const auto keyChannels = plugin->getChannelCountOfBus (true, 1);
        const auto firstKeyChannel = keyChannels > 0 ? plugin->getChannelIndexInProcessBlockBuffer (true, 1, 0) : 0;

        juce::AudioBuffer<float> output (2, numSamples);
        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::MidiBuffer midi;

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto length = juce::jmin (blockSize, numSamples - start);
            block.setSize (numChannels, length, false, false, true);
            block.clear();

            for (int channel = 0; channel < 2; ++channel)
                block.copyFrom (channel, 0, main, channel, start, length);

            for (int channel = 0; channel < juce::jmin (keyChannels, sidechain.getNumChannels()); ++channel)
                block.copyFrom (firstKeyChannel + channel, 0, sidechain, channel, start, length);

            if (call == Call::processBlockBypassed)
                plugin->processBlockBypassed (block, midi);
            else
                plugin->processBlock (block, midi);

            midi.clear();

            for (int channel = 0; channel < 2; ++channel)
                output.copyFrom (channel, start, block, channel, 0, length);
        }

        return output;
    }

    const double sampleRate;
    const int blockSize;

private:
    struct ChangeCounter : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override { ++count; }

        std::atomic<int> count{0};
    };

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    ChangeCounter changes;

    JUCE_DECLARE_NON_COPYABLE (HostedSorbane)
};

} // namespace velmora::sorbane::host
