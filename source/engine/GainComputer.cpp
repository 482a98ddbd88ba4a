#include "engine/SpectralEngine.h"

#include "engine/CpuDispatch.h"
#include "engine/VectorMath.h"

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

    // The leakage test of the margin, one band per row: a key no more than
    // 3 dB above what its neighbours leak into the band is not present there,
    // so the band asks for nothing. A row's neighbours are two runs of
    // consecutive bands, below and above the band's own half bandwidth.
    struct MarginRows
    {
        const double* key; // levels of band 0, 1, ... (the padded vectors' entry 1 on)
        const double* track;
        const std::size_t* rowStart;
        const std::size_t* rowSplit;
        const std::size_t* neighbour;
        const double* weightDb;
        double margin;
    };

    SORBANE_ALWAYS_INLINE double runLeak (const MarginRows& t, std::size_t first, std::size_t last) noexcept
    {
        return first < last ? largestSumInline (t.key + t.neighbour[first], t.weightDb + first, last - first) : -1.0e300;
    }

    // need[j] for j = rows[0..count), or for every band below count when rows is null.
    SORBANE_ALWAYS_INLINE void needsInline (
        const MarginRows& t, const std::size_t* rows, std::size_t count, double* need) noexcept
    {
        for (std::size_t r = 0; r < count; ++r)
        {
            const std::size_t j = rows != nullptr ? rows[r] : r;
            const double own = t.key[j];
            const double wanted = std::max (0.0, t.track[j] - own + t.margin);
            const std::size_t first = t.rowStart[j], split = t.rowSplit[j], last = t.rowStart[j + 1];
            // With nothing wanted the test cannot change the result.
            if (first == last || wanted == 0.0)
            {
                need[j] = wanted;
                continue;
            }
            const double leak = std::max (runLeak (t, first, split), runLeak (t, split, last));
            need[j] = own > leak + 3.0 ? wanted : 0.0;
        }
    }

    MarginRows marginRows (
        const SpectralEngine& e, const std::vector<double>& key, const std::vector<double>& track) noexcept
    {
        return { key.data() + 1, track.data() + 1, e.marginRowStart.data(), e.marginRowSplit.data(),
            e.marginNeighbourIndex.data(), e.marginNeighbourWeightDb.data(), e.settings.margin };
    }

    void needsBaseline (const MarginRows& t, const std::size_t* rows, std::size_t count, double* need) noexcept
    {
        needsInline (t, rows, count, need);
    }

#if SORBANE_WIDE_VECTORS
    SORBANE_WIDE_TARGET void needsWide (
        const MarginRows& t, const std::size_t* rows, std::size_t count, double* need) noexcept
    {
        needsInline (t, rows, count, need);
    }
#endif

    void needs (const MarginRows& t, const std::size_t* rows, std::size_t count, double* need) noexcept
    {
#if SORBANE_WIDE_VECTORS
        if (wideVectorsAvailable())
            return needsWide (t, rows, count, need);
#endif
        needsBaseline (t, rows, count, need);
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
        // The low bands' amplitudes, powers and levels each in one vector run, in place.
        const std::size_t low = share.size();
        double* values = track.data() + 1;
        double* plainPowers = plainTrackLevels.data() + 1;
        for (std::size_t k = 0; k < low; ++k)
        {
            values[k] /= 20.0;
            plainPowers[k] /= 10.0;
        }
        vectorMath::exp10 (values, values, low);
        vectorMath::exp10 (plainPowers, plainPowers, low);
        for (std::size_t k = 0; k < low; ++k)
        {
            const double a = values[k];
            held[k] = a > held[k] ? a : held[k] + (a - held[k]) * modelReleaseCoef;
            const double w = share[k];
            values[k] = std::max (1.0e-300, (1.0 - w) * plainPowers[k] + w * held[k] * held[k]);
        }
        vectorMath::log10 (values, values, low);
        for (std::size_t k = 0; k < low; ++k)
            values[k] = std::max (levelFloorDb, 10.0 * values[k]);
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

    for (int c = 0; c < channels; ++c)
    {
        if (settings.mask)
            maskCuts (keyLevels[c], trackLevels[c], cutDb[c]);
        else
            thresholdCuts (keyLevels[c], nullptr, threshold[c], cutDb[c]);
        if (settings.marginOn)
            limitCutsByMargin (c);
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

void SpectralEngine::limitCutsByMargin (int channel) noexcept
{
    // The margin can only lower a cut (its targets are never negative), so it
    // is worked out for the bands that have one, over their spread.
    const std::size_t n = bandCount;
    double* cut = cutDb[channel].data();
    double* targets = marginTargets[channel].data();
    std::fill (marginNeedWanted.begin(), marginNeedWanted.end(), static_cast<unsigned char> (0));
    std::size_t count = 0;
    for (std::size_t j = 0; j < n; ++j)
    {
        if (! (cut[j + 1] > 0.0))
            continue;
        for (std::size_t k = marginSpreadLo[j]; k <= marginSpreadHi[j]; ++k)
        {
            if (marginNeedWanted[k] == 0)
            {
                marginNeedWanted[k] = 1;
                marginNeedRows[count++] = k;
            }
        }
    }
    if (count == 0)
        return;

    needs (marginRows (*this, keyLevels[channel], trackLevels[channel]), marginNeedRows.data(), count, marginNeed.data());
    for (std::size_t j = 0; j < n; ++j)
    {
        if (! (cut[j + 1] > 0.0))
            continue;
        double largest = 0.0;
        for (std::size_t k = marginSpreadLo[j]; k <= marginSpreadHi[j]; ++k)
            largest = std::max (largest, marginNeed[k]);
        targets[j + 1] = largest;
        cut[j + 1] = std::min (cut[j + 1], largest);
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
    needs (marginRows (*this, key, track), nullptr, n, marginNeed.data());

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
