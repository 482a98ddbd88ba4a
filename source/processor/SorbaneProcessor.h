#pragma once

// The plug-in's audio processor: one per plug-in instance, created by the
// VST3 and CLAP format clients. It owns the parameter state, the key's
// sidechain filters and the dry-path delay, and answers the framework's
// questions about buses, programs, MIDI and the editor.

#include "engine/CrossfadeDelay.h"
#include "engine/SidechainFilter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>

namespace velmora::sorbane
{

class SorbaneProcessor : public juce::AudioProcessor,
                         private juce::AudioProcessorParameter::Listener
{
public:
    SorbaneProcessor();
    ~SorbaneProcessor() override;

    const juce::String getName() const override;

    // Message thread, while no block runs.
    void prepareToPlay (double sampleRate, int maximumBlockSize) override;
    void releaseResources() override {}

    // Audio thread, never blocks.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    // Message thread.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    juce::AudioProcessorValueTreeState parameterState;

    /** Host tempo in beats per minute; written by the audio thread, read by the editor. */
    std::atomic<double> hostTempo { 0.0 };

    /** Set by any parameter change, on any thread; the block consumes it. */
    std::atomic<bool> parametersChanged { false };

private:
    void processBlockInternal (juce::AudioBuffer<float>& buffer, bool forcedBypass);

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    double sampleRate = 44100.0;
    std::array<SidechainFilter, 2> sidechainFilters; // key left, key right
    CrossfadeDelay dryDelay;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorbaneProcessor)
};

} // namespace velmora::sorbane
