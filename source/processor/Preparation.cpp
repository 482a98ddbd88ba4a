// Preparation for a sample rate, and how the plug-in's latency is made up:
// the lookahead plus the engine's analysis latency (with the Margin and Bass
// Lookahead shares unless Mask is on), so that dry and wet paths line up.
// A host's reset returns the running state to that of a fresh preparation.

#include "processor/Parameters.h"
#include "processor/SorbaneProcessor.h"

#include <algorithm>
#include <cmath>

namespace velmora::sorbane
{

namespace
{
    // Indexed by the lookahead choice, 0 to 3. prepareToPlay sizes the dry delay with its own 10.0
    // ms constant, so a longer entry here needs that one raised too.
    constexpr double lookaheadTableMs[] = { 0.0, 2.0, 5.0, 10.0 };
}

int SorbaneProcessor::limitedLookaheadIndex() const noexcept
{
    return std::clamp (parameters::choiceIndex (parameterValues.lookahead.load()), 0, 3);
}

int SorbaneProcessor::lookaheadSamples (int lookaheadIndex) const noexcept
{
    const auto index = static_cast<std::size_t> (std::clamp (lookaheadIndex, 0, 3));
    // Rounds to the nearest sample, halves up: 5 ms at 44.1 kHz is 220.5 and becomes 221.
    return static_cast<int> (std::floor (lookaheadTableMs[index] * sampleRate / 1000.0 + 0.5));
}

int SorbaneProcessor::engineLatencySamples() const noexcept
{
    // Follows the quality the engine was prepared with, not the mode parameter, which may already
    // have moved on.
    const std::size_t quality = preparedHighQuality ? 1 : 0;
    if (parameters::isOn (parameterValues.mask.load()))
        return analysisLatencies[quality];

    const bool margin = parameters::isOn (parameterValues.marginOn.load());
    // Quality adds 1 and margin adds 2, so high quality with margin reads entry 3. With Mask on,
    // the early return above leaves out both margin and bass share.
    const int latency = analysisLatencies[quality + (margin ? 2 : 0)];
    return latency + (parameters::isOn (parameterValues.bassLookahead.load()) ? bassLookaheadExtra : 0);
}

int SorbaneProcessor::totalLatencySamples() const noexcept
{
    return lookaheadSamples (limitedLookaheadIndex()) + engineLatencySamples();
}

void SorbaneProcessor::prepareToPlay (double newSampleRate, int)
{
    const double fs = newSampleRate;
    // Set before anything below runs, since lookaheadSamples and resetRunState both compute from
    // it.
    sampleRate = fs;
    hostTempo.store (0.0, std::memory_order_relaxed);
    analysisFifo.startNewGeneration();
    outputPeaks.startNewGeneration();

    for (auto& filter : sidechainFilters)
    {
        filter.sampleRate = fs;
        filter.clearState();
        filter.configure (0.0, 20.0, 20000.0);
    }

    analysisLatencies[0] = SpectralEngine::analysisLatency (fs, false, false);
    analysisLatencies[2] = SpectralEngine::analysisLatency (fs, true, false);
    analysisLatencies[1] = SpectralEngine::analysisLatency (fs, false, true);
    analysisLatencies[3] = SpectralEngine::analysisLatency (fs, true, true);
    bassLookaheadExtra = SpectralEngine::bassLookaheadLatency (fs);

    const auto longestLookahead = static_cast<std::size_t> (std::floor (fs * 10.0 / 1000.0 + 0.5));
    // Room for the longest lookahead, the larger margin latency and the bass share together,
    // whatever is selected now. With the header's initial values at 44.1 kHz that is 1811 + 441 +
    // 2624 = 4876 samples.
    const auto longestAnalysis = static_cast<std::size_t> (std::max (analysisLatencies[2], analysisLatencies[3]));
    dryDelay.prepare (fs, longestAnalysis + longestLookahead + static_cast<std::size_t> (bassLookaheadExtra));

    // Must come before setLatencySamples, because engineLatencySamples picks its table entry by
    // this flag.
    preparedHighQuality = parameters::isOn (parameterValues.mode.load());
    engine.prepare (fs, preparedHighQuality);

    learnedHitExchange.prepare (engine.keyHitTrackers[0].capacity);

    currentLatency = 0;
    dryDelay.reset (0);
    setLatencySamples (totalLatencySamples());

    latencyStepFactor = fs >= 176400.0 ? 0.25 : (fs >= 88200.0 ? 0.5 : 1.0);

    previousMask = parameters::isOn (parameterValues.mask.load());
    previousLookaheadIndex = limitedLookaheadIndex();
    previousHoldOn = parameters::isOn (parameterValues.holdOn.load());
    previousHoldMs = parameterValues.holdTime.load();

    // Keeps the ramp time about equal across rates: 32 samples at 44.1 kHz, 70 at 96 kHz, and at
    // least one.
    rampLength = std::max (1, static_cast<int> (std::lround (fs * 32.0 / 44100.0)));
    resetRunState();
    parametersChanged.store (false);
}

void SorbaneProcessor::reset()
{
    // Restarts the dry line at the delay in use, whereas a fresh preparation starts it at 0.
    dryDelay.reset (currentLatency);
    engine.reset();
    resetRunState();
}

void SorbaneProcessor::resetRunState() noexcept
{
    for (auto& filter : sidechainFilters)
        filter.clearState();

    // Current and target start equal with no ramp steps left, so gain and mix begin at their set
    // values instead of gliding from old ones.
    gainCurrentDb = gainTargetDb = parameterValues.output.load();
    gainFactor = std::pow (10.0, gainCurrentDb / 20.0);
    gainRampRemaining = 0;

    mixCurrent = mixTarget = parameterValues.mix.load();
    mixStep = 0.0f;
    mixRampRemaining = 0;

    idle = false;
    firstBlock = true;

    // Preset to 50 ms and one second of samples, 2400 and 48000 at 48 kHz, rather than to zero.
    quietOutputSamples = 0.05 * sampleRate;
    silentInputSamples = sampleRate;
    settleSamples = 0.0;
}

} // namespace velmora::sorbane
