#include "engine/SpectralEngine.h"

#include "engine/ModelBandSizing.h"

// Readies the engine for a sample rate and a quality. The costly work (the
// band-delay simulations and the bell-bank designs with their matrix
// inversions) is cached per rate for both qualities at once, so a quality
// change inside a block only re-sizes buffers. After this nothing on the
// audio path allocates.

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::sorbane
{

namespace
{
    struct QualityConstants
    {
        double bellQ;
        int interactionWindow;
        int correctionWindow;
        int finalWindow;
        double bandwidthDivisor;
        std::size_t marginWindow; // neighbour bands each side
    };

    constexpr QualityConstants qualities[2] = {
        {7.2, 24, 18, 8, 1.0, 24},   // Normal: 12 bands per octave
        {21.6, 72, 36, 12, 2.0, 72}, // HD: 36 bands per octave
    };

    const double topFrequency = 440.0 * std::pow (2.0, 66.0 / 12.0);

    int roundToInt (double x) noexcept
    {
        return static_cast<int> (std::lround (x));
    }
} // namespace

void SpectralEngine::prepare (double newSampleRate, bool hd)
{
    const double fs = newSampleRate;
    const int q = hd ? 1 : 0;
    const auto& constants = qualities[q];
    const double u = constants.bandwidthDivisor;

    sampleRate = fs;

    const std::vector<double> layouts[2] = {makeBandLayout (fs, false), makeBandLayout (fs, true)};
    bandCentres = layouts[q];
    const std::size_t n = bandCentres.size();
    bandCount = n;
    paddedBandCount = n + 2;

    lowBandCount = 0;
    while (lowBandCount < n && bandCentres[lowBandCount] < 600.0)
        ++lowBandCount;

    // Both banks stay designed, so a later quality change at this rate needs no new design.
    for (int p = 0; p < 2; ++p)
    {
        auto& bank = bellBanks[p];
        if (! (bank.sampleRate == fs) || bank.analysisBandCount != layouts[p].size())
            bank.design (fs, layouts[p], qualities[p].bellQ, qualities[p].interactionWindow, topFrequency,
                qualities[p].correctionWindow, qualities[p].finalWindow);
    }
    activeBellBank = &bellBanks[q];

    handoverCutDb.assign (n, 0.0);
    envelopeAttack = 1.0 - std::exp (-1.0 / (0.001 * fs));

    if (! (fs == tablesRate))
    {
        for (int p = 0; p < 2; ++p)
        {
            const double divisor = qualities[p].bandwidthDivisor;
            auto& delays = bandDelays[p];
            delays.clear();
            delays.reserve (layouts[p].size());
            for (const double f : layouts[p])
                delays.push_back (measureBandDelay (f, fs, divisor));

            // Band 0 is the C0 band, so its delay is the latency's reference.
            qualityLatencies[p] = delays.front() + 96;
            qualityMarginLatencies[p] = qualityLatencies[p] + roundToInt (0.01 * fs);

            // The key model's bands below 600 Hz must answer no later than the C0 band.
            const bool pHd = p == 1;
            modelBandDivisors[p].clear();
            modelBandDelays[p].clear();
            for (const double f : layouts[p])
            {
                const ModelBandSize size = f < 600.0 ? sizeModelBand (f, fs, pHd, delays.front())
                                                     : ModelBandSize { modelBandDivisor (f, pHd), 0 };
                modelBandDivisors[p].push_back (size.divisor);
                modelBandDelays[p].push_back (size.delay);
            }
        }
        flagReferenceLatency = roundToInt (0.0006 * fs) + 96;
        tablesRate = fs;
    }

    preparedLatency = qualityLatencies[q];
    preparedMarginLatency = qualityMarginLatencies[q];

    // Every band's level is held back to line up with the slowest band (C0).
    bandPoles.assign (bandCentres, fs, u);
    alignDelayHops.assign (n, 0);
    HalfPiFilter::design (halfPiCoefficients, fs, 25.0);

    const auto& delays = bandDelays[q];
    std::int64_t maxAlign = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        alignDelayHops[i] = std::lround (static_cast<double> (delays[0] - delays[i]) / 64.0);
        maxAlign = std::max (maxAlign, alignDelayHops[i]);
    }

    transientDelayNoMargin = roundToInt (static_cast<double> (preparedLatency - flagReferenceLatency) / 64.0);
    transientDelayWithMargin = roundToInt (static_cast<double> (preparedMarginLatency - flagReferenceLatency) / 64.0);

    // The key model looks this many hops back into the alignment rings.
    const long keyModelReach = std::max (std::lround (0.015 * fs), std::lround (0.002 * fs) + 128) / 64 + 1;
    alignRingLength = 1
                      + static_cast<std::size_t> (std::max<std::int64_t> (
                          {maxAlign, std::int64_t{transientDelayNoMargin}, std::int64_t{keyModelReach}}));

    for (auto& ring : keyAlignRings)
        ring.assign (alignRingLength * n, levelFloorDb);
    alignPos = 0;

    buildMarginTable (u, constants.marginWindow);
    marginNeed.assign (n, 0.0);
    marginNeedWanted.assign (n, 0);
    marginNeedRows.assign (n, 0);
    for (auto& targets : marginTargets)
        targets.assign (n + 2, 0.0);

    for (auto& detector : onsetDetectors)
    {
        detector.flagRing.assign (static_cast<std::size_t> (std::max (1, transientDelayWithMargin)), 0);
        detector.ringPos = 0;
    }

    rearmHops = static_cast<std::int32_t> (std::ceil (25.0 * fs / 64000.0 - 1.0e-9));
    onsetFastCoef = 1.0 - std::exp (-64.0 / (0.003 * fs));
    onsetSlowCoef = 1.0 - std::exp (-64.0 / (0.06 * fs));

    for (int c = 0; c < 2; ++c)
    {
        rampedGains[c].assign (n + 2, 1.0);
        gainDeltas[c].assign (n + 2, 0.0);
        gainTargets[c].assign (n + 2, 1.0);

        keyAnalysers[c].prepare (n);
        smoothedCutDb[c].assign (n + 2, 0.0);

        trackAnalysers[c].prepare (n);
        trackLevels[c].assign (n + 2, 0.0);
        trackAlignRings[c].assign (alignRingLength * n, levelFloorDb);

        for (int k = 0; k < 3; ++k)
        {
            keyModelAnalysers[c][k].prepare (n);
            keyModelLevels[c][k].assign (n + 2, levelFloorDb);
            keyModelAlignRings[c][k].assign (alignRingLength * n, levelFloorDb);
        }
        keyModelScratch.assign (n + 2, levelFloorDb);

        plainTrackLevels.assign (n + 2, levelFloorDb);
        modelHeld[c].assign (n + 2, 0.0);

        for (auto* tracker : { &keyHitTrackers[c], &trackHitTrackers[c] })
            tracker->prepare (fs, bandCentres, hd, delays[0], modelBandDelays[q], modelBandDivisors[q]);
    }

    windowWeight.assign (n + 2, 0.0);
    attackCoef.assign (n + 2, 1.0);
    releaseCoef.assign (n + 2, 1.0);

    for (int c = 0; c < 2; ++c)
    {
        keyLevels[c].assign (n + 2, 0.0);
        cutDb[c].assign (n + 2, 0.0);
    }

    lookaheadMaxHops = roundToInt (fs * 0.06 / 64.0);
    lookaheadFullHops = roundToInt (fs * 0.006 / 64.0);
    for (int c = 0; c < 2; ++c)
    {
        lookaheadHistory[c].assign (static_cast<std::size_t> (lookaheadMaxHops + 1) * n, 0.0);
        appliedCutDb[c].assign (n, 0.0);
    }
    lookaheadHops.assign (n, 0);
    lookaheadPos = 0;
    bassLookaheadActive = settings.bassLookahead;

    latency = (settings.marginOn ? preparedMarginLatency : preparedLatency)
              + (settings.bassLookahead ? hopSize * lookaheadMaxHops : 0);
    transientDelayHops = settings.marginOn ? transientDelayWithMargin : transientDelayNoMargin;

    // Room for the largest latency of either quality, Bass Lookahead and 11 ms of lookahead.
    const auto wetCapacity = hopSize * lookaheadMaxHops
                             + std::max (qualityMarginLatencies[0], qualityMarginLatencies[1])
                             + static_cast<int> (fs * 0.011) + 4;
    wetDelay.prepare (fs, static_cast<std::size_t> (wetCapacity));

    updateBandTiming();
    reset();
}

void SpectralEngine::buildMarginTable (double divisor, std::size_t window)
{
    const std::size_t n = bandCount;
    const auto& f = bandCentres;

    marginRowStart.assign (1, 0);
    marginRowSplit.assign (n, 0);
    marginNeighbourIndex.clear();
    marginNeighbourWeightDb.clear();
    marginNeighbourIndex.reserve (n * 2 * window);
    marginNeighbourWeightDb.reserve (n * 2 * window);
    marginSpreadLo.assign (n, 0);
    marginSpreadHi.assign (n, 0);

    for (std::size_t i = 0; i < n; ++i)
    {
        // Neighbours within half a bandwidth are the band's own response, not leakage.
        const double e = erb (f[i]);
        const double bandwidth = e / 0.982 / divisor;
        const std::size_t first = i > window ? i - window : 0;
        const std::size_t last = std::min (n - 1, i + window);
        for (std::size_t j = first; j <= last; ++j)
        {
            const double distance = f[j] - f[i];
            if (std::abs (distance) > 0.5 * e / divisor)
            {
                const double ratio = distance / bandwidth;
                marginNeighbourIndex.push_back (j);
                marginNeighbourWeightDb.push_back (-40.0 * std::log10 (1.0 + ratio * ratio));
            }
        }
        // The row's two runs of consecutive bands: below the band, then above it.
        std::size_t split = marginRowStart.back();
        while (split < marginNeighbourIndex.size() && marginNeighbourIndex[split] < i)
            ++split;
        marginRowSplit[i] = split;
        marginRowStart.push_back (marginNeighbourIndex.size());

        // Half-ERB neighbourhood, by each neighbour's own (undivided) ERB.
        std::size_t low = i;
        while (low > 0 && std::abs (f[i] - f[low - 1]) <= 0.5 * erb (f[low - 1]))
            --low;
        std::size_t high = i;
        while (high + 1 < n && std::abs (f[i] - f[high + 1]) <= 0.5 * erb (f[high + 1]))
            ++high;
        marginSpreadLo[i] = low;
        marginSpreadHi[i] = high;
    }
}

} // namespace velmora::sorbane
