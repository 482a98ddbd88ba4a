#pragma once

// The plug-in's audio processor: one per plug-in instance, created by the
// VST3 and CLAP format clients. It owns the parameter state, the engine, the
// key's sidechain filters and the dry-path delay, and runs the block path
// around the engine: latency, mix, gain, bypass, listen, diff and idling.

#include "engine/CrossfadeDelay.h"
#include "engine/SidechainFilter.h"
#include "engine/Realtime.h"
#include "engine/SpectralEngine.h"
#include "processor/AnalysisFifo.h"
#include "processor/LearnedHitExchange.h"
#include "processor/OutputPeakStore.h"
#include "processor/ParameterReferences.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

namespace velmora::sorbane
{

/** Message thread. Appends a "PARAM" child with the id and value when no
    child of the root has that id. */
void addParamIfMissing (juce::XmlElement& root, const char* id, double defaultValue);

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

    /** Audio thread, between blocks (a host's reset, or the end of processing): forgets all audio so far, the
        dry and wet lines, the engine's and the key filters' states and the ramps, so nothing from before comes
        out afterwards. Keeps the prepared buffers and the latency; never allocates. */
    void reset() override;

    // Audio thread, never blocks (except on a latency or quality change).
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
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    // Message thread.
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    /** As setStateInformation, and says whether the blob was taken (false: not ours or unreadable, nothing
        changed), for the hosts that ask. */
    bool restoreState (const void* data, int sizeInBytes);

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    /** Samples of the "lookahead" choice at the prepared rate (index limited to 0..3). */
    int lookaheadSamples (int lookaheadIndex) const noexcept;
    /** The engine's latency for the current parameters and the prepared quality. */
    int engineLatencySamples() const noexcept;
    /** Lookahead plus engine latency: reported to the host and the delay of both paths. */
    int totalLatencySamples() const noexcept;

    /** True while input and output have been silent long enough that the engine only ticks. */
    bool isIdle() const noexcept { return idle; }

    juce::AudioProcessorValueTreeState parameterState;

    // Feeds the editor reads directly. hostTempo is in beats per minute, 0
    // until the host reports one; written by the audio thread.
    std::atomic<double> hostTempo { 0.0 };
    AnalysisFifo analysisFifo;
    OutputPeakStore outputPeaks;

    /** Set by any parameter change, on any thread; the block consumes it. */
    std::atomic<bool> parametersChanged { false };

    // The learned key model as the message thread sees it, exchanged with the
    // engine's key hit trackers by the audio thread.
    LearnedHitExchange learnedHitExchange;

    /** Read-only view of the engine, for tests and diagnostics on the thread that runs the blocks. */
    const SpectralEngine& spectralEngine() const noexcept { return engine; }

private:
    void processBlockInternal (juce::AudioBuffer<float>& buffer, bool forcedBypass) SORBANE_NONBLOCKING;
    /** Audio thread, twice per block, never waits: hands loaded hits to the
        engine and copies changed ones out; tells the host when that changed
        the saved state. */
    void exchangeKeyModel() noexcept;
    void setUpAnalysisFrame (int sidechainChannels, bool bypass) noexcept;
    EngineSettings readEngineSettings (double holdMs, int lookahead) const noexcept;
    void handOverFinalSettings (const EngineSettings& finalSettings) noexcept;
    void stepMixRamp() noexcept;
    void stepGainRamp() noexcept;
    int limitedLookaheadIndex() const noexcept;
    void resetRunState() noexcept;

    void parameterValueChanged (int parameterIndex, float newValue) override;
    void parameterGestureChanged (int, bool) override {}

    const ParameterReferences parameterValues { parameterState };

    double sampleRate = 44100.0;
    SpectralEngine engine;
    bool preparedHighQuality = false;
    std::array<SidechainFilter, 2> sidechainFilters; // key left, key right
    CrossfadeDelay dryDelay;
    int currentLatency = 0;
    // Normal, HD, Normal with margin, HD with margin
    std::array<int, 4> analysisLatencies { 848, 1370, 1289, 1811 };
    int bassLookaheadExtra = 2624;
    double latencyStepFactor = 1.0;
    bool previousMask = false;
    int previousLookaheadIndex = 0;
    bool previousHoldOn = false;
    double previousHoldMs = 0.0;
    int rampLength = 32;
    double gainCurrentDb = 0.0, gainTargetDb = 0.0, gainStepDb = 0.0;
    double gainFactor = 1.0;
    int gainRampRemaining = 0;
    float mixCurrent = 1.0f, mixTarget = 1.0f;
    float mixStep = 0.0f;
    int mixRampRemaining = 0;
    bool idle = true;
    bool firstBlock = true;
    double quietOutputSamples = 0.0, silentInputSamples = 0.0, settleSamples = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SorbaneProcessor)
};

} // namespace velmora::sorbane
