#include "engine/SpectralEngine.h"

#include "engine/VectorMath.h"

// The second half of the hop: from the hop's raw cuts to the bell gains.
// Sudden key onsets can freeze the cut's growth for the hold time (so a
// kick's click passes before the duck), each band's cut moves with its own
// attack or release, the cuts are smoothed across neighbouring bands in dB,
// the stereo route and balance decide which processing channel takes how
// much, and Bass Lookahead lets the slow low bells start early out of a
// history of future cuts, since the wet path is delayed by that history.

#include <algorithm>
#include <cmath>

namespace velmora::sorbane
{

void SpectralEngine::detectOnsets (bool (&onset)[2]) noexcept
{
    const int channels = keyChannelCount();
    for (int c = 0; c < channels; ++c)
    {
        auto& d = onsetDetectors[c];
        const double power = d.hopPower / 64.0;
        d.hopPower = 0.0;

        if (holdActive)
        {
            // An onset is the 3 ms mean jumping past four times the 60 ms mean;
            // the detector re-arms once the fast mean has stayed under twice
            // the slow one for the re-arm time.
            d.fast += (power - d.fast) * onsetFastCoef;
            if (d.inHit)
            {
                d.belowCount = d.fast < 2.0 * d.slow ? d.belowCount + 1 : 0;
                d.inHit = d.belowCount < rearmHops;
            }
            else if (d.fast > 1.0e-8 && d.fast > 4.0 * d.slow)
            {
                d.inHit = true;
                d.belowCount = 0;
                onset[c] = true;
            }
            d.slow += (power - d.slow) * onsetSlowCoef;
        }

        // The key's levels reach the gain computer only after the analysis
        // latency, so its onsets wait as long.
        if (transientDelayHops > 0)
        {
            const bool out = d.flagRing[d.ringPos] != 0;
            d.flagRing[d.ringPos] = onset[c] ? 1 : 0;
            d.ringPos = (d.ringPos + 1) % static_cast<std::size_t> (transientDelayHops);
            onset[c] = out;
        }
    }

    if (channels == 2 && settings.stereoLink)
        onset[0] = onset[1] = onset[0] || onset[1];
}

void SpectralEngine::holdTransients (const bool (&onset)[2], bool (&holding)[2]) noexcept
{
    for (int c = 0; c < keyChannelCount(); ++c)
    {
        auto& d = onsetDetectors[c];
        if (onset[c])
            d.holdCounter = holdHops;
        if (settings.holdMs > 0.0)
        {
            holding[c] = d.holdCounter > 0;
            if (d.holdCounter > 0)
                --d.holdCounter;
        }
    }
}

void SpectralEngine::updateCutTiming (const bool (&holding)[2]) noexcept
{
    for (int c = 0; c < keyChannelCount(); ++c)
    {
        const double* target = cutDb[c].data();
        double* smoothed = smoothedCutDb[c].data();
        for (std::size_t i = 1; i <= bandCount; ++i)
        {
            // A hold stops the cut growing; it never stops it letting go.
            if (target[i] > smoothed[i])
            {
                if (! holding[c])
                    smoothed[i] += (target[i] - smoothed[i]) * attackCoef[i];
            }
            else
            {
                smoothed[i] += (target[i] - smoothed[i]) * releaseCoef[i];
            }
        }
    }
}

void SpectralEngine::smoothAcrossBands() noexcept
{
    static constexpr double weights[5] = {1.0, 4.0, 6.0, 4.0, 1.0};
    const auto n = static_cast<std::ptrdiff_t> (bandCount);
    const int channels = keyChannelCount();

    for (int c = 0; c < channels; ++c)
    {
        const double* cut = smoothedCutDb[c].data();
        double* targets = gainTargets[c].data();
        // Averaged in dB; at the edges over the bands that exist.
        const auto edge = [&] (std::ptrdiff_t i)
        {
            double sum = 0.0;
            double weight = 0.0;
            for (std::ptrdiff_t m = -2; m <= 2; ++m)
            {
                const std::ptrdiff_t k = i + m;
                if (k < 1 || k > n)
                    continue;
                sum += weights[m + 2] * cut[k];
                weight += weights[m + 2];
            }
            targets[i] = -sum / (20.0 * weight);
        };
        for (std::ptrdiff_t i = 1; i <= std::min<std::ptrdiff_t> (2, n); ++i)
            edge (i);
        // The same sums in the same order where all five bands exist, in a
        // form that vectorises.
        for (std::ptrdiff_t i = 3; i <= n - 2; ++i)
        {
            const double sum = (((0.0 + 1.0 * cut[i - 2]) + 4.0 * cut[i - 1]) + 6.0 * cut[i]) + 4.0 * cut[i + 1]
                               + 1.0 * cut[i + 2];
            targets[i] = -sum / (20.0 * 16.0);
        }
        for (std::ptrdiff_t i = std::max<std::ptrdiff_t> (3, n - 1); i <= n; ++i)
            edge (i);
        vectorMath::exp10 (targets + 1, targets + 1, bandCount);
        targets[n + 1] = targets[n];
    }

    if (channels == 1)
        std::copy (gainTargets[0].begin(), gainTargets[0].end(), gainTargets[1].begin());
}

void SpectralEngine::routeAndBalance() noexcept
{
    const std::size_t size = paddedBandCount;

    if (settings.route != 0)
    {
        // Stereo detection with a single processed channel: that channel takes
        // the more reducing of the two detections.
        if (settings.detect == 1)
        {
            for (std::size_t i = 0; i < size; ++i)
            {
                const double smaller = std::min (gainTargets[0][i], gainTargets[1][i]);
                gainTargets[0][i] = gainTargets[1][i] = smaller;
            }
        }
        auto& untouched = gainTargets[settings.route == 1 ? 1 : 0];
        std::fill (untouched.begin(), untouched.end(), 1.0);
    }

    // Balance scales each channel's amplitude change, not its dB.
    const double share[2] = {1.0 - std::max (0.0, -settings.balance), 1.0 - std::max (0.0, settings.balance)};
    for (int c = 0; c < 2; ++c)
    {
        double* targets = gainTargets[c].data();
        double* deltas = gainDeltas[c].data();
        double* gains = rampedGains[c].data(); // the previous targets: the hop trigger copied them
        for (std::size_t i = 0; i < size; ++i)
        {
            const double t = 1.0 - (1.0 - targets[i]) * share[c];
            targets[i] = t;
            deltas[i] = (t - gains[i]) / 64.0;
            // Each sample adds its increment before it is read, so the ramp starts half a step back.
            gains[i] -= deltas[i] / 2.0;
        }
    }
}

void SpectralEngine::handOverCuts() noexcept
{
    if (bassLookaheadActive)
    {
        handOverWithLookahead();
        return;
    }

    // The second channel copies the first when both asked for the same twice in a row.
    const std::size_t n = bandCount;
    const bool equal = gainTargets[0] == gainTargets[1];
    for (int c = 0; c < 2; ++c)
    {
        if (c == 1 && equal && channelsEqualLastHop)
        {
            activeBellBank->mirrorChannel0();
            break;
        }
        vectorMath::log10 (gainTargets[c].data() + 1, handoverCutDb.data(), n);
        for (std::size_t j = 0; j < n; ++j)
            handoverCutDb[j] *= -20.0;
        activeBellBank->setGains (static_cast<std::size_t> (c), handoverCutDb.data(), hopSize);
    }
    channelsEqualLastHop = equal;
}

void SpectralEngine::handOverWithLookahead() noexcept
{
    const std::size_t n = bandCount;
    const auto slots = static_cast<std::size_t> (lookaheadMaxHops) + 1;
    const std::size_t oldest = (lookaheadPos + 1) % slots;

    for (int c = 0; c < 2; ++c)
    {
        double* history = lookaheadHistory[c].data();
        double* newest = history + lookaheadPos * n;
        vectorMath::log10 (gainTargets[c].data() + 1, newest, n);
        for (std::size_t j = 0; j < n; ++j)
            newest[j] *= -20.0;

        // The oldest slot is the cut of the moment the delayed track has
        // reached; a slow band also takes the largest cut coming within its
        // reach, the first hops at full weight and later ones fading.
        for (std::size_t j = 0; j < n; ++j)
        {
            const std::int32_t reach = lookaheadHops[j];
            const std::int32_t full = std::min (lookaheadFullHops, reach);
            const std::int32_t ahead = std::min (lookaheadMaxHops, reach + full);
            double applied = history[oldest * n + j];
            for (std::int32_t k = 1; k <= ahead; ++k)
            {
                const double weight =
                    k <= full ? 1.0 : 1.0 - static_cast<double> (k - full) / static_cast<double> (ahead - full + 1);
                const std::size_t slot = (oldest + static_cast<std::size_t> (k)) % slots;
                applied = std::max (applied, weight * history[slot * n + j]);
            }
            appliedCutDb[c][j] = applied;
        }
    }
    lookaheadPos = (lookaheadPos + 1) % slots;

    const bool equal = appliedCutDb[0] == appliedCutDb[1];
    activeBellBank->setGains (0, appliedCutDb[0].data(), hopSize);
    if (equal && channelsEqualLastHop)
        activeBellBank->mirrorChannel0();
    else
        activeBellBank->setGains (1, appliedCutDb[1].data(), hopSize);
    channelsEqualLastHop = equal;
}

} // namespace velmora::sorbane
