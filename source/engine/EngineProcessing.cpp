#include "engine/SpectralEngine.h"

// The audio-thread side of the engine: one sample frame at a time, the hop
// that runs after every 64th frame, and the state changes around idling and
// hard resets. Nothing here allocates, locks or logs.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace velmora::sorbane
{

namespace
{
    // One non-finite sample would poison every recursive state for good; it
    // counts as silence before it reaches any of them.
    double finiteOrZero (double x) noexcept
    {
        return std::isfinite (x) ? x : 0.0;
    }

    void fillWith (std::vector<double>& v, double value) noexcept
    {
        std::fill (v.begin(), v.end(), value);
    }

    bool sameBits (double a, double b) noexcept
    {
        std::uint64_t x, y;
        std::memcpy (&x, &a, sizeof (x));
        std::memcpy (&y, &b, sizeof (y));
        return x == y;
    }

    // One sample of a channel pair's analysis (the second channel only when
    // both is set). A mirrored second bank takes the first's state the first
    // time its input differs, or it is left out, before the first moves on.
    void analysePair (GammatoneBank (&banks)[2], bool& mirrored, bool both, double x0, double x1, std::size_t n,
        const AnalysisShared& shared) noexcept
    {
        if (mirrored && ! (both && sameBits (x0, x1)))
        {
            banks[1].copyStateFrom (banks[0]);
            mirrored = false;
        }
        banks[0].process (x0, n, shared);
        if (both && ! mirrored)
            banks[1].process (x1, n, shared);
    }
} // namespace

bool SpectralEngine::usesMidSide() const noexcept
{
    if (settings.processingMode == 2)
        return true;
    if (settings.processingMode != 0)
        return false;
    return settings.detect == 2 || settings.route != 0;
}

void SpectralEngine::processSample (
    double trackLeft, double trackRight, double keyLeft, double keyRight, double& wetLeft, double& wetRight) noexcept
    SORBANE_NONBLOCKING
{
    trackLeft = finiteOrZero (trackLeft);
    trackRight = finiteOrZero (trackRight);
    keyLeft = finiteOrZero (keyLeft);
    keyRight = finiteOrZero (keyRight);

    runHopTrigger();

    const std::size_t n = bandCount;
    const int detect = settings.detect;
    const bool twoChannels = detect != 0;
    const AnalysisShared shared{halfPiCoefficients, bandPoles, envelopeAttack, envelopeRelease};

    // Key analysis channels: mono sum, left and right, or mid and side.
    const auto split = [detect] (double l, double r, double& c0, double& c1)
    {
        if (detect == 1)
        {
            c0 = l;
            c1 = r;
        }
        else
        {
            c0 = (l + r) / 2.0;
            c1 = (l - r) / 2.0;
        }
    };

    double k0, k1;
    split (keyLeft, keyRight, k0, k1);
    analysePair (keyAnalysers, keyPairMirrored, twoChannels, k0, k1, n, shared);

    if (settings.keyModel)
    {
        keyModelSample (0, k0);
        if (twoChannels)
            keyModelSample (1, k1);
    }

    if (trackAnalysed())
    {
        double t0, t1;
        split (trackLeft, trackRight, t0, t1);
        analysePair (trackAnalysers, trackPairMirrored, twoChannels, t0, t1, n, shared);
        if (settings.keyModel)
        {
            trackHitTrackers[0].processToneOnly (t0);
            if (twoChannels)
                trackHitTrackers[1].processToneOnly (t1);
        }
    }

    // Summed whatever the hold setting, so the onset detector finds a full hop when hold comes on.
    onsetDetectors[0].hopPower += k0 * k0;
    if (twoChannels)
        onsetDetectors[1].hopPower += k1 * k1;

    const auto [delayedLeft, delayedRight] = wetDelay.process (trackLeft, trackRight);

    const bool midSide = usesMidSide();
    double x0 = delayedLeft;
    double x1 = delayedRight;
    if (midSide)
    {
        x0 = (delayedLeft + delayedRight) / 2.0;
        x1 = (delayedLeft - delayedRight) / 2.0;
    }

    rampGains();
    activeBellBank->process (x0, x1);

    if (midSide)
    {
        wetLeft = x0 + x1;
        wetRight = x0 - x1;
    }
    else
    {
        wetLeft = x0;
        wetRight = x1;
    }

    countHop();
}

void SpectralEngine::processIdleSample() noexcept SORBANE_NONBLOCKING
{
    runHopTrigger();
    rampGains();
    countHop();
}

void SpectralEngine::runHopTrigger() noexcept
{
    if (! hopDue)
        return;

    hopDue = false;
    // The last hop's ramp ends exactly on its target, whatever rounding the increments left.
    for (int c = 0; c < 2; ++c)
        std::copy (gainTargets[c].begin(), gainTargets[c].end(), rampedGains[c].begin());
    pendingRampSteps = 0;
    processHop();
}

void SpectralEngine::rampGains() noexcept
{
    // Counted here, added when read: see currentGains().
    ++pendingRampSteps;
}

const std::vector<double>& SpectralEngine::currentGains (int channel) noexcept
{
    for (; pendingRampSteps > 0; --pendingRampSteps)
    {
        for (int c = 0; c < 2; ++c)
        {
            double* gains = rampedGains[c].data();
            const double* deltas = gainDeltas[c].data();
            const std::size_t size = rampedGains[c].size();
            for (std::size_t i = 0; i < size; ++i)
                gains[i] += deltas[i];
        }
    }
    return rampedGains[channel == 0 ? 0 : 1];
}

void SpectralEngine::countHop() noexcept
{
    if (++hopCounter == hopSize)
    {
        hopCounter = 0;
        hopDue = true;
        holdActive = settings.holdMs > 0.0;
    }
}

//==============================================================================
void SpectralEngine::processHop() noexcept SORBANE_NONBLOCKING
{
    // Nothing to compute before a band layout exists.
    if (bandCount == 0)
        return;

    // Levels, key model, thresholds, cuts (GainComputer.cpp); then onsets,
    // hold, attack and release, smoothing, routing, hand-over (CutTiming.cpp).
    double maxKey[2] = {-1.0e9, -1.0e9};
    measureLevels (maxKey);
    if (settings.keyModel)
        rewriteLevelsByKeyModel (maxKey);

    double threshold[2];
    followThresholds (maxKey, threshold);
    computeCuts (threshold);

    bool onset[2] = {false, false};
    bool holding[2] = {false, false};
    detectOnsets (onset);
    holdTransients (onset, holding);
    updateCutTiming (holding);
    smoothAcrossBands();
    routeAndBalance();
    handOverCuts();
}

void SpectralEngine::measureLevels (double (&maxKey)[2]) noexcept
{
    const std::size_t n = bandCount;
    const int channels = keyChannelCount();
    const bool track = trackAnalysed();
    const bool keyModel = settings.keyModel;

    for (int c = 0; c < channels; ++c)
    {
        keyAnalyser (c).levelsDb (keyLevels[c], n);
        if (track)
            trackAnalyser (c).levelsDb (trackLevels[c], n);
        if (keyModel)
            for (int k = 0; k < 3; ++k)
                keyModelAnalysers[c][k].levelsDb (keyModelLevels[c][k], lowBandCount);
    }

    // Every band is held back to the slowest band's timing; all rings share one slot index.
    for (int c = 0; c < channels; ++c)
        maxKey[c] = alignLevels (keyAlignRings[c], keyLevels[c], alignDelayHops, n);
    if (track)
        for (int c = 0; c < channels; ++c)
            alignLevels (trackAlignRings[c], trackLevels[c], alignDelayHops, n);
    if (keyModel)
        for (int c = 0; c < channels; ++c)
            for (int k = 0; k < 3; ++k)
                alignLevels (keyModelAlignRings[c][k], keyModelLevels[c][k], alignDelayHops, lowBandCount);

    alignPos = (alignPos + 1) % alignRingLength;
}

//==============================================================================
// The track's trackers restart whenever the track analysis does (idle entry,
// Margin or Mask coming on); the key's keep their histories through an idle
// pause and restart only with the key model, a wake-up or a reset.
void SpectralEngine::resetTrackHitTrackers() noexcept
{
    for (auto& tracker : trackHitTrackers)
        tracker.reset();
}

void SpectralEngine::resetAllHitTrackers() noexcept
{
    for (auto& tracker : keyHitTrackers)
        tracker.reset();
    resetTrackHitTrackers();
}

//==============================================================================
void SpectralEngine::clearKeySide() noexcept
{
    for (auto& analyser : keyAnalysers)
        analyser.clear();
    keyPairMirrored = true;
    for (auto& ring : keyAlignRings)
        fillWith (ring, levelFloorDb);
}

void SpectralEngine::clearTrackSide() noexcept
{
    for (auto& analyser : trackAnalysers)
        analyser.clear();
    trackPairMirrored = true;
    for (auto& ring : trackAlignRings)
        fillWith (ring, levelFloorDb);
    resetTrackHitTrackers();
    for (auto& held : modelHeld)
        fillWith (held, 0.0);
}

void SpectralEngine::clearKeyModelSide() noexcept
{
    for (auto& channel : keyModelAnalysers)
        for (auto& analyser : channel)
            analyser.clear();
    for (auto& channel : keyModelAlignRings)
        for (auto& ring : channel)
            fillWith (ring, levelFloorDb);
}

void SpectralEngine::clear() noexcept
{
    clearKeySide();
    clearTrackSide();
    clearKeyModelSide();
    for (auto& tracker : keyHitTrackers)
        tracker.clear();
}

void SpectralEngine::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        fillWith (rampedGains[c], 1.0);
        fillWith (gainDeltas[c], 0.0);
        fillWith (gainTargets[c], 1.0);
        fillWith (smoothedCutDb[c], 0.0);
    }
    pendingRampSteps = 0;

    for (auto& bank : bellBanks)
        bank.resetEq();

    channelsEqualLastHop = true;
    autoFollower[0] = autoFollower[1] = 0.0;

    for (auto& detector : onsetDetectors)
    {
        detector.hopPower = detector.fast = detector.slow = 0.0;
        detector.inHit = false;
        detector.belowCount = detector.holdCounter = 0;
        std::fill (detector.flagRing.begin(), detector.flagRing.end(), static_cast<unsigned char> (0));
        detector.ringPos = 0;
    }

    holdActive = false;
    hopDue = false;

    for (int c = 0; c < 2; ++c)
    {
        fillWith (lookaheadHistory[c], 0.0);
        fillWith (appliedCutDb[c], 0.0);
    }
    lookaheadPos = 0;

    clear();
    wakeUp();
}

void SpectralEngine::wakeUp() noexcept
{
    activeBellBank->clearStates();
    wetDelay.reset (settings.lookaheadSamples + latency);
    resetAllHitTrackers();
    for (auto& held : modelHeld)
        fillWith (held, 0.0);
    if (bassLookaheadActive)
        refillLookahead();
    hopCounter = 0;
}

} // namespace velmora::sorbane
