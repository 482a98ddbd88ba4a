#include "engine/SpectralEngine.h"

#include "engine/CpuDispatch.h"

// The first half of the hop: from the aligned band levels to the hop's cut
// per band and key analysis channel. Three ways to a cut: threshold with soft
// knee (optionally against an automatic threshold that follows the key's
// loudest band), the same limited by Margin (the key should stand a set
// number of dB over the track), or Mask (each band turned down by how far the
// key covers the track, at once). The cut only ever reduces.

#include <algorithm>
#include <cmath>

namespace velmora::sorbane
{

namespace
{
    // The largest a[k] + b[k]. A maximum does not depend on the order it is
    // taken in, so eight running maxima in vector lanes give the same value
    // as one.
    SORBANE_ALWAYS_INLINE double largestSumInline (const double* a, const double* b, std::size_t count) noexcept
    {
        double largest = -1.0e300;
        std::size_t k = 0;
#if SORBANE_HAS_LANES
        Lanes4 low = { largest, largest, largest, largest }, high = low;
        for (; k + 8 <= count; k += 8)
        {
            const Lanes4 v = lanesAt (a + k) + lanesAt (b + k), w = lanesAt (a + k + 4) + lanesAt (b + k + 4);
            low = low < v ? v : low;
            high = high < w ? w : high;
        }
        low = low < high ? high : low;
        for (int j = 0; j < 4; ++j)
            largest = std::max (largest, low[j]);
#endif
        for (; k < count; ++k)
            largest = std::max (largest, a[k] + b[k]);
        return largest;
    }

    double largestSumBaseline (const double* a, const double* b, std::size_t count) noexcept
    {
        return largestSumInline (a, b, count);
    }

#if SORBANE_WIDE_VECTORS
    SORBANE_WIDE_TARGET double largestSumWide (const double* a, const double* b, std::size_t count) noexcept
    {
        return largestSumInline (a, b, count);
    }
#endif

    double largestSum (const double* a, const double* b, std::size_t count) noexcept
    {
#if SORBANE_WIDE_VECTORS
        if (wideVectorsAvailable())
            return largestSumWide (a, b, count);
#endif
        return largestSumBaseline (a, b, count);
    }
} // namespace

void SpectralEngine::rewriteLevelsByKeyModel (double (&maxKey)[2]) noexcept
{
    const int channels = keyChannelCount();
    for (int c = 0; c < channels; ++c)
        maxKey[c] =
            keyHitTrackers[c].modelLevels (keyLevels[c], keyModelLevels[c][0].data(), keyModelLevels[c][1].data());

    if (! trackAnalysed())
        return;

    // The track is read the same way, as far as the key's own bands are
    // explained by its models: a held modelled amplitude (instant rise,
    // 20 ms release) takes the place of the measured power by that share.
    for (int c = 0; c < channels; ++c)
    {
        auto& track = trackLevels[c];
        std::copy (track.begin(), track.end(), plainTrackLevels.begin());
        trackHitTrackers[c].modelLevels (track, nullptr, nullptr);

        const auto& share = keyHitTrackers[c].tonalShare;
        auto& held = modelHeld[c];
        for (std::size_t k = 0; k < share.size(); ++k)
        {
            const double a = std::pow (10.0, track[k + 1] / 20.0);
            held[k] = a > held[k] ? a : held[k] + (a - held[k]) * modelReleaseCoef;
            const double w = share[k];
            const double p = (1.0 - w) * std::pow (10.0, plainTrackLevels[k + 1] / 10.0) + w * held[k] * held[k];
            track[k + 1] = std::max (levelFloorDb, 10.0 * std::log10 (std::max (1.0e-300, p)));
        }
    }
}

void SpectralEngine::followThresholds (const double (&maxKey)[2], double (&threshold)[2]) noexcept
{
    threshold[0] = threshold[1] = settings.threshold;

    // The followers run whether or not the automatic threshold is on, so
    // switching it on starts from the key's current peak.
    const bool linked = keyChannelCount() == 1 || settings.stereoLink;
    for (int j = 0; j < (linked ? 1 : 2); ++j)
    {
        const double peak = linked ? std::max (maxKey[0], maxKey[1]) : maxKey[j];
        const double h = std::pow (10.0, peak / 20.0);
        if (h > autoFollower[j])
            autoFollower[j] = h;
        else
            autoFollower[j] += (h - autoFollower[j]) * autoReturnCoef;

        if (settings.autoThreshold)
            threshold[j] = 20.0 * std::log10 (std::max (1.0e-9, autoFollower[j])) - settings.autoOffset;
    }
    if (linked)
        threshold[1] = threshold[0];
}

void SpectralEngine::computeCuts (const double (&threshold)[2]) noexcept
{
    const int channels = keyChannelCount();

    if (settings.marginOn)
        for (int c = 0; c < channels; ++c)
            marginNeeds (keyLevels[c], trackLevels[c], marginTargets[c]);

    for (int c = 0; c < channels; ++c)
    {
        if (settings.mask)
            maskCuts (keyLevels[c], trackLevels[c], cutDb[c]);
        else
            thresholdCuts (keyLevels[c], settings.marginOn ? &marginTargets[c] : nullptr, threshold[c], cutDb[c]);
    }

    if (channels == 2 && settings.stereoLink)
    {
        for (std::size_t i = 1; i <= bandCount; ++i)
        {
            const double larger = std::max (cutDb[0][i], cutDb[1][i]);
            cutDb[0][i] = cutDb[1][i] = larger;
        }
    }
}

void SpectralEngine::thresholdCuts (const std::vector<double>& key, const std::vector<double>* margin, double threshold,
    std::vector<double>& cut) const noexcept
{
    const double knee = settings.knee;
    const double range = settings.range;
    const double depthScale = settings.depthScale;

    for (std::size_t i = 1; i <= bandCount; ++i)
    {
        double d = key[i] - threshold;
        if (knee > 0.0)
        {
            if (d < -knee / 2.0)
                d = 0.0;
            else if (d <= knee / 2.0)
                d = (d + knee / 2.0) * (d + knee / 2.0) / (2.0 * knee);
        }
        else
        {
            d = std::max (0.0, d);
        }

        double c = std::min (range, d) * depthScale * windowWeight[i];
        if (margin != nullptr)
            c = std::min (c, (*margin)[i]);
        cut[i] = c;
    }
}

void SpectralEngine::marginNeeds (
    const std::vector<double>& key, const std::vector<double>& track, std::vector<double>& targets) noexcept
{
    const std::size_t n = bandCount;
    const double margin = settings.margin;

    for (std::size_t j = 0; j < n; ++j)
    {
        const double own = key[j + 1];
        const double need = std::max (0.0, track[j + 1] - own + margin);
        const std::size_t first = marginRowStart[j];
        const std::size_t last = marginRowStart[j + 1];
        if (first == last)
        {
            marginNeed[j] = need;
            continue;
        }

        // A key no more than 3 dB above what its neighbours leak into the band
        // is not present there, so the band asks for nothing.
        // With nothing needed the test cannot change the result.
        if (need == 0.0)
        {
            marginNeed[j] = 0.0;
            continue;
        }

        // A row's neighbours are two runs of consecutive bands, below and
        // above the band's own half bandwidth; find where the first ends.
        const std::size_t* index = marginNeighbourIndex.data();
        std::size_t lo = first + 1, hi = last;
        while (lo < hi)
        {
            const std::size_t mid = lo + (hi - lo) / 2;
            if (index[mid] - index[first] == mid - first)
                lo = mid + 1;
            else
                hi = mid;
        }
        const double* weights = marginNeighbourWeightDb.data();
        const double* levels = key.data() + 1;
        const double leak = std::max (largestSum (levels + index[first], weights + first, lo - first),
            lo < last ? largestSum (levels + index[lo], weights + lo, last - lo) : -1.0e300);
        marginNeed[j] = own > leak + 3.0 ? need : 0.0;
    }

    for (std::size_t j = 0; j < n; ++j)
    {
        double largest = 0.0;
        for (std::size_t k = marginSpreadLo[j]; k <= marginSpreadHi[j]; ++k)
            largest = std::max (largest, marginNeed[k]);
        targets[j + 1] = largest;
    }
}

void SpectralEngine::maskCuts (
    const std::vector<double>& key, const std::vector<double>& track, std::vector<double>& cut) const noexcept
{
    const double floorGain = std::pow (10.0, -settings.range / 20.0);
    const double depthScale = settings.depthScale;

    for (std::size_t i = 1; i <= bandCount; ++i)
    {
        // The track's power against four times the key's; a silent key band masks nothing.
        const double g = key[i] <= levelFloorDb ? 1.0 : 1.0 / (1.0 + 4.0 * std::pow (10.0, (key[i] - track[i]) / 10.0));
        const double gain = 1.0 - (1.0 - g) * depthScale;
        cut[i] = -20.0 * std::log10 (std::max (floorGain, gain)) * windowWeight[i];
    }
}

} // namespace velmora::sorbane
