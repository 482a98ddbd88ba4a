// The block function shared by processBlock and processBlockBypassed: block
// set-up (bypass, quality and latency changes, engine settings, key filters,
// ramps), then the per-sample loop that idles on silence, lets the engine
// duck, delays the dry path by the same latency and mixes.

#include "processor/Parameters.h"
#include "processor/SorbaneProcessor.h"

#include <algorithm>
#include <cmath>

namespace velmora::sorbane
{

namespace
{
    using parameters::choiceIndex;
    using parameters::isOn;

    int nearestInteger (double value) noexcept { return static_cast<int> (std::lround (value)); }
} // namespace

void SorbaneProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockInternal (buffer, false);
}

void SorbaneProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processBlockInternal (buffer, true);
}

// Hold time and lookahead are arguments because a block can need two versions of the settings: one
// for its first sample and one for the rest. Everything else is read here once, from atomics the
// host may change at any moment.
EngineSettings SorbaneProcessor::readEngineSettings (double holdMs, int lookahead) const noexcept
{
    const auto& p = parameterValues;
    auto value = [] (const std::atomic<float>& v) { return static_cast<double> (v.load()); };

    EngineSettings s;
    s.threshold = value (p.threshold);
    s.range = value (p.range);
    s.attackMs = value (p.attack);
    s.releaseMs = value (p.release);
    s.windowLoHz = value (p.windowLo);
    s.windowHiHz = value (p.windowHi);
    s.depthScale = value (p.depth);
    s.knee = value (p.knee);
    s.detectorReleaseMs = value (p.detectorRelease);
    s.holdMs = holdMs;
    s.balance = value (p.balance);
    s.loSlope = value (p.loSlope) / 100.0;
    s.hiSlope = value (p.hiSlope) / 100.0;

    // "Saved timing" (the last choice) keeps the older "curve" and "bio" switches.
    const int timing = choiceIndex (p.timingCurve.load());
    // Choices 0 to 2 select the curve directly. Choice 3 is limited to curve 2 and also turns bio
    // on, while choice 4 takes both values from the older parameters.
    s.curve = timing != 4 ? std::min (timing, 2) : choiceIndex (p.curve.load());
    s.bio = timing != 4 ? timing == 3 : isOn (p.bio.load());

    s.autoThreshold = isOn (p.autoThreshold.load());
    s.stereoLink = isOn (p.stereoLink.load());
    s.detect = choiceIndex (p.detect.load());
    s.route = choiceIndex (p.route.load());

    const int stereoMode = choiceIndex (p.stereoMode.load());
    // The order of the choices differs from the engine's numbering: 0 becomes 1, 1 becomes 2 and 2
    // becomes 0.
    s.processingMode = stereoMode == 2 ? 0 : (stereoMode == 1 ? 2 : 1);
    s.stereoBalance = value (p.stereoBalance) / 100.0;
    s.marginOn = isOn (p.marginOn.load());
    s.margin = value (p.margin);
    s.timeTilt = value (p.timeTilt) / 100.0;
    s.autoOffset = value (p.autoOffset);
    s.autoReturnMs = value (p.autoReturn) * 1000.0;
    s.bassLookahead = isOn (p.bassLookahead.load());
    s.lookaheadSamples = lookahead;
    s.mask = isOn (p.mask.load());
    s.keyModel = isOn (p.keyModel.load());
    return s;
}

// Ends the first-sample step. Engine and dry delay must move together, otherwise the wet and dry
// signals would be mixed at different latencies.
void SorbaneProcessor::handOverFinalSettings (const EngineSettings& finalSettings) noexcept
{
    engine.setParameters (finalSettings);
    dryDelay.setDelay (currentLatency);
}

void SorbaneProcessor::stepMixRamp() noexcept
{
    if (mixRampRemaining > 0)
    {
        mixCurrent += mixStep;
        // Landing on the target exactly removes the rounding error the repeated additions have
        // gathered; without it the target of 1 might never be reached.
        if (--mixRampRemaining == 0)
            mixCurrent = mixTarget;
    }
}

void SorbaneProcessor::stepGainRamp() noexcept
{
    if (gainRampRemaining > 0)
    {
        // The ramp is linear in decibels: halfway from 0 to -6 dB it stands at -3 dB, a factor of
        // about 0.708. Once it ends, gainFactor keeps its value and no power is computed.
        gainCurrentDb += gainStepDb;
        if (--gainRampRemaining == 0)
            gainCurrentDb = gainTargetDb;
        gainFactor = std::pow (10.0, gainCurrentDb / 20.0);
    }
}

void SorbaneProcessor::exchangeKeyModel() noexcept
{
    // The saved state changed with no parameter: the host should know the
    // project needs saving.
    if (learnedHitExchange.exchange (engine.keyHitTrackers, sampleRate))
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

// The order matters: quality and latency are settled first, then the settings for the first sample
// go to the engine, then the loop runs and hands over the final settings after one sample. Bypass
// changes only what is written out; the engine keeps running.
void SorbaneProcessor::processBlockInternal (juce::AudioBuffer<float>& buffer, bool forcedBypass) SORBANE_NONBLOCKING
{
    const juce::ScopedNoDenormals noDenormals;
    const auto& p = parameterValues;

    // A missing, non-finite or non-positive tempo leaves the last good one in place.
    if (auto* host = getPlayHead())
        if (const auto position = host->getPosition())
            if (const auto bpm = position->getBpm(); bpm && std::isfinite (*bpm) && *bpm > 0.0)
                hostTempo.store (*bpm, std::memory_order_relaxed);

    exchangeKeyModel();

    // A host that hands over fewer channels than the layout promises gets
    // silence on the missing side rather than a read past the buffer.
    if (buffer.getNumChannels() < 2)
    {
        exchangeKeyModel();
        return;
    }

    float* const mainLeft = buffer.getWritePointer (0);
    float* const mainRight = buffer.getWritePointer (1);

    const float* sidechain[2] = { nullptr, nullptr };
    int sidechainChannels = 0;
    if (getBusCount (true) > 1)
    {
        const int channels = std::min (getChannelCountOfBus (true, 1), 2);
        const int first = getChannelIndexInProcessBlockBuffer (true, 1, 0);
        // The key bus is used only if all its channels lie inside the buffer. Otherwise the count
        // stays 0 and the main input serves as the key.
        if (channels > 0 && first + channels <= buffer.getNumChannels())
        {
            sidechainChannels = channels;
            for (int c = 0; c < channels; ++c)
                sidechain[c] = buffer.getReadPointer (first + c);
        }
    }

    const int numSamples = buffer.getNumSamples();
    // The attached bit tested after the loop comes from this snapshot, so a reader that attaches
    // during the block is served from the next one.
    const auto peakState = outputPeaks.snapshot();
    const bool bypass = forcedBypass || isOn (p.bypass.load());

    // Capture holds for the whole block, even if the view closes meanwhile.
    const bool capture = analysisFifo.enabled.load (std::memory_order_relaxed);
    if (capture)
        setUpAnalysisFrame (sidechainChannels, bypass);

    // Quality acts through a new preparation, here on the audio thread.
    bool qualityChanged = false;
    if (const bool highQuality = isOn (p.mode.load()); highQuality != preparedHighQuality)
    {
        preparedHighQuality = highQuality;
        SORBANE_BLOCKING_ALLOWED_HERE();
        engine.prepare (sampleRate, preparedHighQuality);
        qualityChanged = true;
    }

    // Latency: a mask or quality change (or the first block) restarts both
    // paths at the new delay; anything else crossfades, and at high rates the
    // first sample takes a step part of the way.
    const bool maskNow = isOn (p.mask.load());
    const int lookaheadIndex = limitedLookaheadIndex();
    const int engineLatency = engineLatencySamples();
    const int totalLatency = lookaheadSamples (lookaheadIndex) + engineLatency;
    const bool latencyChanged = totalLatency != currentLatency;
    const bool hardChange = latencyChanged && (firstBlock || maskNow != previousMask || qualityChanged);
    int steppedIndex = lookaheadIndex;
    // Moves the index part of the way and rounds to the nearest: from 0 to 4 with a factor of 0.25
    // gives floor (1 + 0.5) = 1, and with a factor of 1 the full 4.
    if (latencyChanged && ! hardChange)
        steppedIndex = static_cast<int> (std::floor ((lookaheadIndex - previousLookaheadIndex) * latencyStepFactor
                                                     + previousLookaheadIndex + 0.5));
    previousMask = maskNow;
    previousLookaheadIndex = lookaheadIndex;

    // Idling stops feeding both delay lines, so their history is older than it
    // looks: a crossfade to a longer tap would replay audio from before the
    // silence. Leaving idle through a latency change therefore wakes up as
    // leaving it through input does.
    const bool wakeUpForLatency = latencyChanged && idle && ! hardChange;
    if (latencyChanged)
    {
        // Holds the final latency at once, even while the dry delay sits at the stepped one;
        // handOverFinalSettings later brings the delay up to this value.
        currentLatency = totalLatency;
        if (hardChange || wakeUpForLatency)
            dryDelay.reset (totalLatency);
        else
            dryDelay.setDelay (lookaheadSamples (steppedIndex) + engineLatency);
        {
            // The framework tells its listeners (the format client) under its own lock.
            SORBANE_BLOCKING_ALLOWED_HERE();
            setLatencySamples (totalLatency);
        }
        idle = false;
        quietOutputSamples = 0.0;
        // For these 10 ms the quiet count is held at 0. At 48 kHz that is 480 samples, followed by
        // the usual 2400 quiet ones, before idling can begin again.
        settleSamples = nearestInteger (0.01 * sampleRate);
    }

    // Transient hold: at high rates a switch reaches the first sample part of the way.
    const bool holdOn = isOn (p.holdOn.load());
    const double holdMs = p.holdTime.load();
    bool firstHoldOn = holdOn;
    if (holdOn != previousHoldOn)
    {
        const double from = previousHoldOn ? 1.0 : 0.0, to = holdOn ? 1.0 : 0.0;
        // With a factor of 0.25, switching on gives 0.25 and the first sample still has hold off;
        // switching off gives 0.75 and it still has hold on.
        firstHoldOn = from + (to - from) * latencyStepFactor > 0.5;
    }
    const double targetHoldMs = holdOn ? holdMs : 0.0;
    // If hold lingers for one sample after being switched off, it uses the time last in force,
    // which is stored only while hold is on.
    const double firstHoldMs = ! firstHoldOn ? 0.0 : (holdOn ? holdMs : previousHoldMs);
    previousHoldOn = holdOn;

    const EngineSettings firstSettings = readEngineSettings (firstHoldMs, lookaheadSamples (steppedIndex));
    // The settings go in before reset or wakeUp, so either one starts from the values the first
    // sample will use.
    engine.setParameters (firstSettings);
    if (hardChange)
        engine.reset();
    else if (wakeUpForLatency)
        engine.wakeUp();

    EngineSettings finalSettings = firstSettings;
    finalSettings.holdMs = targetHoldMs;
    finalSettings.lookaheadSamples = lookaheadSamples (lookaheadIndex);
    // The last test also covers a block without samples: its loop never reaches the hand-over, so
    // the dry delay can still be at the stepped latency when the next block starts.
    bool settingsDiffer = finalSettings.holdMs != firstSettings.holdMs
                       || finalSettings.lookaheadSamples != firstSettings.lookaheadSamples
                       || currentLatency != dryDelay.delay;

    if (holdOn)
        previousHoldMs = holdMs;

    for (auto& filter : sidechainFilters)
        filter.configure (p.scGain.load(), p.scHighPass.load(), p.scLowPass.load());

    const int quietTarget = nearestInteger (0.05 * sampleRate);
    firstBlock = false;
    // Reading and clearing in one step means a change that arrives later in this block is kept for
    // the next.
    const bool changedParameters = parametersChanged.exchange (false);

    if (const float mix = p.mix.load(); mix != mixTarget)
    {
        mixTarget = mix;
        mixRampRemaining = rampLength;
        // The ramp starts from the current value rather than the old target, so a change in
        // mid-ramp bends the line without a jump.
        mixStep = (mix - mixCurrent) / static_cast<float> (rampLength);
    }

    if (const double outputDb = p.output.load(); outputDb != gainTargetDb)
    {
        gainTargetDb = outputDb;
        gainRampRemaining = rampLength;
        gainStepDb = (outputDb - gainCurrentDb) / rampLength;
    }

    const bool listen = isOn (p.scListen.load());
    const bool diff = isOn (p.diff.load());
    const bool neutral = p.range.load() == 0.0f || p.depth.load() == 0.0f;
    const bool monoDetect = choiceIndex (p.detect.load()) == 0;

    // Full mix: the mix stays at 0.999 or more over the whole span looked at.
    // The ramp is linear, so its two ends decide.
    auto isFullMix = [&] (int span) {
        float end = mixTarget;
        // A ramp that finishes within the span ends at the target. A longer one is added up step
        // by step as stepMixRamp does, so both reach the same rounded value.
        if (mixRampRemaining > span)
        {
            end = mixCurrent;
            for (int i = 0; i < span; ++i)
                end += mixStep;
        }
        return std::min (mixCurrent, end) >= 0.999f && ! diff;
    };
    // After a parameter change the first 32 samples are judged separately and the rest again at
    // sample 32. A mix that leaves or reaches full during a long block is then not decided by one
    // test for all of it.
    bool fullMix = isFullMix (changedParameters ? std::min (numSamples, 32) : numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        if (changedParameters && i == 32)
            fullMix = isFullMix (numSamples - i);

        const double inLeft = mainLeft[i];
        const double inRight = mainRight[i];
        // Input silence means exact zeros, while the output is tested against 1e-7, or -140 dB,
        // since filter and engine tails fade without reaching zero.
        const bool silentMain = inLeft == 0.0 && inRight == 0.0;
        bool allSilent = silentMain;
        for (int c = 0; c < sidechainChannels; ++c)
            allSilent = allSilent && sidechain[c][i] == 0.0f;

        // Idling needs 50 ms of quiet output and at least a full latency of silent input, key
        // included. By then the dry delay holds nothing but zeros, and stopping it cuts nothing
        // off.
        if (! idle && allSilent && quietOutputSamples >= quietTarget && silentInputSamples >= totalLatency)
        {
            idle = true;
            engine.clear();
            for (auto& filter : sidechainFilters)
                filter.clearState();
        }

        if (idle && allSilent)
        {
            // The pending settings are handed over here too, so a block that is silent throughout
            // does not leave the engine on the first-sample values.
            if (settingsDiffer)
            {
                handOverFinalSettings (finalSettings);
                settingsDiffer = false;
            }
            engine.processIdleSample();
            // Both ramps keep moving during silence, so sound that returns meets the mix and gain
            // where they would have been anyway.
            stepGainRamp();
            stepMixRamp();
            mainLeft[i] = 0.0f;
            mainRight[i] = 0.0f;
            if (capture)
                analysisFifo.appendSample (0.0f, 0.0f, 0.0f, 0.0f);
            silentInputSamples += 1.0;
            continue;
        }

        if (idle)
        {
            // The first non-zero sample of track or key ends idling. The dry delay was not fed
            // meanwhile, so it is emptied rather than left to play out old content.
            engine.wakeUp();
            currentLatency = totalLatency;
            dryDelay.reset (totalLatency);
            idle = false;
        }

        stepMixRamp();
        // A mix from 0.999 up counts as exactly 1, which removes the last trace of dry signal.
        const double mix = fullMix ? 1.0 : static_cast<double> (mixCurrent);
        const bool neutralPass = neutral && fullMix;

        double keyLeft = sidechainChannels > 0 ? sidechain[0][i] : inLeft;
        // A mono key feeds both sides, and without a key bus the track itself is the key.
        double keyRight = sidechainChannels > 1 ? sidechain[1][i] : (sidechainChannels == 1 ? sidechain[0][i] : inRight);
        // A non-finite key sample would stay in the filter sections for good
        // and stop all ducking after it; it counts as silence.
        keyLeft = sidechainFilters[0].process (std::isfinite (keyLeft) ? keyLeft : 0.0);
        keyRight = sidechainFilters[1].process (std::isfinite (keyRight) ? keyRight : 0.0);
        if (capture)
            analysisFifo.appendSample (static_cast<float> (inLeft), static_cast<float> (inRight),
                static_cast<float> (keyLeft), static_cast<float> (keyRight));

        // This pair is only for listening: with detect choice 0 both ears get the average of the
        // two key channels. The engine below still receives them separately.
        double listenedLeft = keyLeft, listenedRight = keyRight;
        if (monoDetect)
            listenedLeft = listenedRight = (keyLeft + keyRight) * 0.5;

        double wetLeft = 0.0, wetRight = 0.0;
        // Runs in bypass and while listening as well, though its output is then discarded, so its
        // history is current when normal output returns.
        engine.processSample (inLeft, inRight, keyLeft, keyRight, wetLeft, wetRight);

        const bool listenToKey = listen && ! bypass;
        // The key takes the place of the input in the dry delay, so it is heard with the reported
        // latency. Bypass wins over listening and passes the track.
        const auto [dryLeft, dryRight] = dryDelay.process (listenToKey ? listenedLeft : inLeft,
                                                           listenToKey ? listenedRight : inRight);

        // The first sample has now gone through both paths with the stepped settings; the final
        // ones apply from the next sample.
        if (settingsDiffer)
        {
            handOverFinalSettings (finalSettings);
            settingsDiffer = false;
        }

        stepGainRamp();

        double outLeft, outRight;
        if (bypass || listen)
        {
            outLeft = dryLeft;
            outRight = dryRight;
        }
        else
        {
            if (neutralPass)
            {
                // With nothing to reduce, the delayed input replaces the engine's output and the
                // output gain below still applies.
                wetLeft = dryLeft;
                wetRight = dryRight;
            }

            if (diff)
            {
                // Equals mix times (dry - wet), the part taken away: dry 0.5, wet 0.3 and mix 0.5
                // give 0.1. The output gain is left out.
                outLeft = dryLeft - ((1.0 - mix) * dryLeft + mix * wetLeft);
                outRight = dryRight - ((1.0 - mix) * dryRight + mix * wetRight);
            }
            else
            {
                // The output gain acts on the wet share alone; at a mix of 0 it has no effect.
                outLeft = mix * gainFactor * wetLeft + (1.0 - mix) * dryLeft;
                outRight = mix * gainFactor * wetRight + (1.0 - mix) * dryRight;
            }
        }

        mainLeft[i] = static_cast<float> (outLeft);
        mainRight[i] = static_cast<float> (outRight);

        const bool quietOutput = std::abs (mainLeft[i]) < 1e-7f && std::abs (mainRight[i]) < 1e-7f;
        if (settleSamples > 0.0)
        {
            settleSamples -= 1.0;
            quietOutputSamples = 0.0;
        }
        else
        {
            // The key is not considered here. An active key still prevents idling, because the
            // count below restarts with it.
            quietOutputSamples = silentMain && quietOutput ? quietOutputSamples + 1.0 : 0.0;
        }
        silentInputSamples = allSilent ? silentInputSamples + 1.0 : 0.0;
    }

    exchangeKeyModel();

    if ((static_cast<std::uint32_t> (peakState) & OutputPeakStore::attachedBit) != 0 && numSamples > 0)
    {
        outputPeaks.publish (peakState, 0, OutputPeakStore::measure (mainLeft, numSamples));
        outputPeaks.publish (peakState, 1, OutputPeakStore::measure (mainRight, numSamples));
    }
}

// Band data is refreshed every second frame at most and stays in the staging frame in between, so
// a bypass change can reach the view slightly late.
void SorbaneProcessor::setUpAnalysisFrame (int sidechainChannels, bool bypass) noexcept
{
    if (! analysisFifo.beginBlock (sampleRate))
        return;

    auto& frame = analysisFifo.staging;
    frame.sidechainActive = sidechainChannels > 0;
    if (bypass)
    {
        frame.numBands = 0;
        return;
    }

    // The frame shows the stronger reduction of the two processing channels.
    auto& e = engine;
    const auto& gains0 = e.currentGains (0);
    const auto& gains1 = e.currentGains (1);
    // The guard entry is subtracted only if the vector is longer than it; an empty vector would
    // otherwise wrap round to a huge unsigned size.
    auto entries = [] (const std::vector<double>& v, std::size_t guard) { return v.size() > guard ? v.size() - guard : 0; };
    std::size_t n = std::min (e.bandCentres.size(), static_cast<std::size_t> (AnalysisFrame::maxBands));
    if (e.bassLookaheadActive)
        n = std::min ({ n, e.appliedCutDb[0].size(), e.appliedCutDb[1].size() });
    else // padded vectors: entry i + 1 belongs to band i
        n = std::min ({ n, entries (gains0, 1), entries (gains1, 1) });

    for (std::size_t i = 0; i < n; ++i)
    {
        frame.bandHz[i] = static_cast<float> (e.bandCentres[i]);
        // The larger cut is the smaller gain: cuts of 6 and 3 dB give 10^(-6/20), about 0.5. The
        // other branch holds linear gains, so there the minimum is taken.
        frame.bandGain[i] = static_cast<float> (
            e.bassLookaheadActive ? std::pow (10.0, -std::max (e.appliedCutDb[0][i], e.appliedCutDb[1][i]) / 20.0)
                                  : std::min (gains0[i + 1], gains1[i + 1]));
    }
    frame.numBands = static_cast<int> (n);
}

} // namespace velmora::sorbane
