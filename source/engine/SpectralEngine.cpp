#include "engine/SpectralEngine.h"

// Settings hand-over, latencies, level alignment and the per-band timing the
// settings imply. Preparation and the per-sample path live in
// EnginePreparation.cpp and EngineProcessing.cpp.

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::sorbane
{

namespace
{
    constexpr double pi = std::numbers::pi;

    // ERB at 1 kHz: with Bio timing a band's speed scales with its bandwidth relative to this.
    constexpr double erbAt1kHz = 132.639;
} // namespace

void SpectralEngine::setParameters (const EngineSettings& newSettings) noexcept
{
    EngineSettings r = newSettings;

    // Outside saved routing the stereo_balance parameter (negated) stands in
    // for balance, and route and link take fixed values.
    if (r.processingMode != 0)
    {
        r.route = 0;
        r.stereoLink = true;
        r.balance = -std::clamp (r.stereoBalance, -1.0, 1.0);
    }

    // Mask sets its own cut at once, so the options that shape or delay a
    // threshold cut have no meaning under it.
    if (r.mask)
    {
        r.autoThreshold = false;
        r.bassLookahead = false;
        r.holdMs = 0.0;
        r.marginOn = false;
    }

    if (r == settings)
        return;

    // The track analysers do not run while unused; they restart from silence
    // rather than from whatever they held when they stopped.
    if ((r.marginOn || r.mask) && ! (settings.marginOn || settings.mask))
        clearTrackSide();

    const bool lookaheadWasActive = bassLookaheadActive;
    bassLookaheadActive = r.bassLookahead;
    if (bassLookaheadActive && ! lookaheadWasActive)
        refillLookahead();

    latency =
        (r.marginOn ? preparedMarginLatency : preparedLatency) + (r.bassLookahead ? hopSize * lookaheadMaxHops : 0);

    // Switching the key model restarts its tracking; learned hits survive a reset.
    if (r.keyModel != settings.keyModel)
    {
        resetAllHitTrackers();
        for (auto& held : modelHeld)
            std::fill (held.begin(), held.end(), 0.0);
        clearKeyModelSide();
    }

    // Onset flags wait for the analysis latency; a new delay invalidates the queue.
    const std::int32_t flagDelay = r.marginOn ? transientDelayWithMargin : transientDelayNoMargin;
    if (flagDelay != transientDelayHops)
    {
        transientDelayHops = flagDelay;
        for (auto& detector : onsetDetectors)
        {
            std::fill (detector.flagRing.begin(), detector.flagRing.end(), static_cast<unsigned char> (0));
            detector.ringPos = 0;
        }
    }

    wetDelay.setDelay (latency + r.lookaheadSamples);
    settings = r;
    updateBandTiming();
}

int SpectralEngine::analysisLatency (double sampleRate, bool margin, bool hd)
{
    const int base = measureBandDelay (C0, sampleRate, hd ? 2.0 : 1.0) + 96;
    return margin ? base + static_cast<int> (std::lround (0.01 * sampleRate)) : base;
}

int SpectralEngine::bassLookaheadLatency (double sampleRate)
{
    return static_cast<int> (std::lround (sampleRate * 0.06 / 64.0)) * hopSize;
}

double SpectralEngine::alignLevels (std::vector<double>& ring, std::vector<double>& levels,
    const std::vector<std::int64_t>& delayHops, std::size_t count) noexcept
{
    const auto ringLength = static_cast<std::int64_t> (alignRingLength);
    const auto position = static_cast<std::int64_t> (alignPos);
    double highest = -1.0e9;

    for (std::size_t j = 0; j < count; ++j)
    {
        ring[alignPos * count + j] = levels[j + 1];
        // The ring's slot delayHops[j] hops back. Delays shorter than the
        // ring wrap with one addition; only a longer one needs the division.
        std::int64_t back = position - delayHops[j];
        if (back < 0)
            back += ringLength;
        if (back < 0)
            back = (ringLength + position - delayHops[j]) % ringLength;
        const auto slot = static_cast<std::size_t> (back);
        const double aligned = ring[slot * count + j];
        levels[j + 1] = aligned;
        if (aligned > highest)
            highest = aligned;
    }
    return highest;
}

void SpectralEngine::updateBandTiming() noexcept
{
    const std::size_t n = bandCount;
    if (n == 0)
        return;

    const double fs = sampleRate;
    const double lo = settings.windowLoHz;
    const double hi = settings.windowHiHz;
    const double windowOctaves = hi > lo ? std::log (hi / lo) : 0.0;

    // Lengths of the two soft flanks as fractions of the window; when they
    // overlap they meet at one point instead.
    const double a = 1.0 - settings.hiSlope;
    const double b = 1.0 - settings.loSlope;
    double loEnd = b;
    double hiStart = 1.0 - a;
    if (a + b > 1.0)
        loEnd = hiStart = b / (a + b);

    const double curveGain = settings.curve == 0 ? 0.0 : (settings.curve == 1 ? 4.0 : 8.0);
    const double logLowest = std::log (1.0 + bandCentres.front());
    const double logSpan = std::log (1.0 + bandCentres.back()) - logLowest;
    const double tilt = settings.timeTilt;
    const double attackSamples = settings.attackMs * 0.001 * fs;
    const double releaseSamples = settings.releaseMs * 0.001 * fs;

    for (std::size_t i = 1; i <= n; ++i)
    {
        const double f = bandCentres[i - 1];
        const double p = windowOctaves > 0.0 ? std::clamp (std::log (f / lo) / windowOctaves, 0.0, 1.0) : 0.0;

        double w = 1.0;
        if (p < loEnd)
            w = std::min (1.0, 0.5 - 0.5 * std::cos (pi * p / loEnd));
        if (p > hiStart)
            w = std::min (w, 0.5 - 0.5 * std::cos (pi * (1.0 - p) / (1.0 - hiStart)));
        windowWeight[i] = (lo <= f && f <= hi) ? std::clamp (w, 0.0, 1.0) : 0.0;

        double d;
        if (settings.bio)
        {
            d = erb (f) / erbAt1kHz;
        }
        else
        {
            // A single-band layout has no span to spread the curve over.
            const double r = logSpan > 0.0 ? std::clamp ((std::log (1.0 + f) - logLowest) / logSpan, 0.0, 1.0) : 0.0;
            d = 1.0 + curveGain * r;
        }
        if (tilt != 0.0)
            d = d * (1.0 + 8.0 * std::abs (tilt) * (tilt > 0.0 ? p : 1.0 - p));

        if (settings.mask)
        {
            attackCoef[i] = 1.0;
            releaseCoef[i] = 1.0;
        }
        else
        {
            attackCoef[i] = 1.0 - std::exp (-64.0 * d / attackSamples);
            releaseCoef[i] = 1.0 - std::exp (-64.0 * d / releaseSamples);
        }

        // Bass Lookahead lets a band's cut start early by about the bell's ring-up time.
        if (settings.attackMs < 10.0 * d)
        {
            const double q = activeBellBank->getEffectiveQ (i - 1);
            const auto reach = std::lround (q * fs / (64.0 * pi * f));
            lookaheadHops[i - 1] = static_cast<std::int32_t> (std::min<long> (lookaheadMaxHops, reach));
        }
        else
        {
            lookaheadHops[i - 1] = 0;
        }
    }

    envelopeRelease = 1.0 - std::exp (-1.0 / (settings.detectorReleaseMs * 0.001 * fs));
    modelReleaseCoef = 1.0 - std::exp (-64.0 / (0.02 * fs));
    autoReturnCoef = 1.0 - std::exp (-64.0 / (settings.autoReturnMs * 0.001 * fs));
    holdHops = static_cast<std::int32_t> (std::ceil (fs * settings.holdMs / 64000.0 - 1.0e-9));
}

void SpectralEngine::refillLookahead() noexcept
{
    // The lookahead starts with no pending change: every slot holds the cut in force now.
    const std::size_t n = bandCount;
    for (int c = 0; c < 2; ++c)
    {
        auto& applied = appliedCutDb[c];
        for (std::size_t j = 0; j < n && j < applied.size(); ++j)
            applied[j] = -20.0 * std::log10 (gainTargets[c][j + 1]);

        auto& history = lookaheadHistory[c];
        for (std::size_t slot = 0; n > 0 && slot + n <= history.size(); slot += n)
            std::copy (applied.begin(), applied.begin() + static_cast<std::ptrdiff_t> (n),
                history.begin() + static_cast<std::ptrdiff_t> (slot));
    }
}

} // namespace velmora::sorbane
