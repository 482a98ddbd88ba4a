#include "engine/HitTracker.h"
#include "engine/SpectralEngine.h"

// The key model's band levels below 600 Hz. A kick or a bass note smears
// its energy over several semitone bands of the analysis, so once per hop the
// measured low levels are replaced by what the key's tones (the tone
// tracker's single tone, the estimator's tone model) and a recognised repeat
// of its learned hit would produce in each band, plus what of the measured
// power those models leave unexplained. Per sample, the learned hit is
// played through the key model's own analysers at each recognised repeat,
// so that its levels line up with the key's.

#include "engine/ModelBandSizing.h"
#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>

namespace velmora::sorbane
{

namespace
{
    // The analysers read 20 log10 0.7 dB under the envelope; a modelled
    // amplitude is scaled the same way before it becomes a power.
    constexpr double levelFactor = 0.7;

    // Powers of levels in dB for a whole run of bands at once.
    void powersOf (const double* levelsDb, double* powers, std::size_t count) noexcept
    {
        for (std::size_t j = 0; j < count; ++j)
            powers[j] = levelsDb[j] / 10.0;
        vectorMath::exp10 (powers, powers, count);
    }
} // namespace

double HitTracker::modelLevels (std::vector<double>& levels, const double* slot0, const double* slot1) noexcept
{
    const double fs = sampleRate;
    const std::size_t n = bandCentres.size();
    const std::size_t lowCount = lowBandCount;
    const std::size_t rowLength = std::max<std::size_t> (lowCount, 1);
    const std::int64_t now = sampleCount;

    // The live tone, trusted from a coherence of 0.8 up, fully from 0.95.
    const double amplitude = toneTracker.amplitude();
    const double frequency = toneTracker.frequencyHz (fs);
    const double confidence = std::clamp ((toneTracker.coherence() - 0.8) / (0.95 - 0.8), 0.0, 1.0);

    double* frequencies = levelScratch.data() + 3 * lowCount;
    double* responses = frequencies + lowCount;
    std::fill_n (frequencies, lowCount, frequency);
    bandResponses (bandRadii.data(), bandCentres.data(), frequencies, fs, responses, lowCount);
    double* toneRow = toneModelRing.data() + toneModelRow * rowLength;
    for (std::size_t j = 0; j < lowCount; ++j)
    {
        const double a = levelFactor * amplitude * responses[j];
        toneRow[j] = confidence * a * a;
    }
    toneConfidenceRing[toneModelRow] = confidence;

    const double estimatorConfidence = toneEstimator.processHop (now);
    const double fitQuality = toneEstimator.delayedFitQuality();
    const double* modelPower = toneEstimator.delayedBandPowers();
    const auto estimatedPower = [modelPower] (std::size_t j) { return modelPower != nullptr ? modelPower[j] : 0.0; };

    // The input sample that this hop's aligned levels stand for, and the repeat sounding there.
    const std::int64_t t = now - referenceDelay - 1;
    const Occurrence* current = nullptr;
    for (std::size_t back = 1; back <= occurrenceCount && current == nullptr; ++back)
    {
        const auto& o = occurrences[(occurrenceHead + maxOccurrences - back) % maxOccurrences];
        if (o.start <= t && t < o.end)
            current = &o;
    }
    const double overlap = current != nullptr ? overlapWeight (*current, t) : 0.0;

    const double gain0 = segments[0].gain;
    const double gain1 = segments[1].gain;
    const bool play0 = gain0 != 0.0 && slot0 != nullptr;
    const bool play1 = gain1 != 0.0 && slot1 != nullptr;
    bool endA = segments[0].liveUntil >= 0 && play0 && now - 1 >= referenceDelay + segments[0].end;
    bool endB = segments[1].liveUntil >= 0 && play1 && now - 1 >= referenceDelay + segments[1].end;

    double* measuredPowers = levelScratch.data();
    double* playbackPowers0 = measuredPowers + lowCount;
    double* playbackPowers1 = playbackPowers0 + lowCount;
    powersOf (levels.data() + 1, measuredPowers, lowCount);
    if (play0)
        powersOf (slot0 + 1, playbackPowers0, lowCount);
    if (play1)
        powersOf (slot1 + 1, playbackPowers1, lowCount);

    // The hit's track at each band's own delay, its responses all at once.
    if (current != nullptr)
    {
        for (std::size_t j = 0; j < lowCount; ++j)
        {
            const std::int64_t k = std::min (analysisLength - 1, t - current->start + bandDelays[j]);
            analyseHitUpTo (k);
            frequencies[j] = hitFrequency[static_cast<std::size_t> (k)];
        }
        bandResponses (bandRadii.data(), bandCentres.data(), frequencies, fs, responses, lowCount);
    }

    // The totals are gathered in place of the measured powers, read before.
    double* totals = measuredPowers;
    for (std::size_t j = 0; j < lowCount; ++j)
    {
        const double measured = measuredPowers[j];
        const double audible = std::max (1.0e-14, 1.0e-6 * measured);
        const double playback0 = play0 ? playbackPowers0[j] * gain0 * gain0 : 0.0;
        const double playback1 = play1 ? playbackPowers1[j] * gain1 * gain1 : 0.0;
        if (endA && playback0 > audible)
            endA = false;
        if (endB && playback1 > audible)
            endB = false;

        const std::size_t row =
            (toneModelRows - static_cast<std::size_t> (alignHops[j]) + toneModelRow) % toneModelRows;
        const double tone = toneModelRing[row * rowLength + j];
        const double toneConfidence = toneConfidenceRing[row];

        double total, model;
        if (current != nullptr)
        {
            const auto at =
                static_cast<std::size_t> (std::min (analysisLength - 1, t - current->start + bandDelays[j]));
            const double h = levelFactor * current->gain * hitEnvelope[at] * responses[j];
            double hitModel = h * h;
            const double playback = playback0 + playback1;
            if (overlap > 0.0)
            {
                const double u = 0.25 * overlap;
                hitModel = u * tone + (1.0 - u * toneConfidence) * hitModel;
            }
            const double residual = measured > std::pow (10.0, 0.1) * playback ? measured - playback : 0.0;
            total = residual + hitModel;
            model = hitModel;
            if (noisyHit && classified)
            {
                model = (1.0 - fitQuality) * hitModel + fitQuality * estimatedPower (j);
                total = (1.0 - fitQuality) * total + fitQuality * estimatedPower (j);
            }
        }
        else
        {
            const double e = estimatorConfidence;
            model = (1.0 - e) * tone + e * estimatedPower (j);
            total = (1.0 - e) * ((1.0 - toneConfidence) * measured + tone) + e * estimatedPower (j);
        }

        tonalShare[j] = total > 0.0 ? std::clamp (model / total, 0.0, 1.0) : 0.0;
        totals[j] = std::max (1.0e-300, total);
    }
    vectorMath::log10 (totals, totals, lowCount);
    for (std::size_t j = 0; j < lowCount; ++j)
        levels[j + 1] = std::max (levelFloorDb, 10.0 * totals[j]);

    double highest = -1.0e9;
    for (std::size_t j = 0; j < n; ++j)
        highest = std::max (highest, levels[j + 1]);

    // A playback ends once it has fallen out of hearing in every low band.
    if (endA)
        segments[0].liveUntil = now;
    if (endB)
        segments[1].liveUntil = now;
    toneModelRow = (toneModelRow + 1) % toneModelRows;
    return highest;
}

double HitTracker::overlapWeight (const Occurrence& o, std::int64_t t) const noexcept
{
    const std::int64_t now = sampleCount;
    const auto historyLength = static_cast<std::int64_t> (rawHistory.size());
    if (noisyHit || t < now - historyLength || historyLength == 0)
        return 0.0;

    // Only a hit that starts while an earlier one still rings needs the blend.
    bool overlapsEarlier = false;
    for (std::size_t i = 0; i < occurrenceCount; ++i)
    {
        const std::int64_t distance = o.start - occurrences[i].start;
        if (0 < distance && distance + 2 < static_cast<std::int64_t> (learnedLength))
            overlapsEarlier = true;
    }
    if (! overlapsEarlier)
        return 0.0;

    const std::int64_t length = std::min (o.end - t, fitLength);
    if (length <= 0 || t + length > now)
        return 0.0;

    double keyEnergy = 0.0, hitEnergy = 0.0, differenceEnergy = 0.0;
    for (std::int64_t i = 0; i < length; ++i)
    {
        const double x = rawHistory[static_cast<std::size_t> ((t + i) % historyLength)];
        const double h = o.gain * learnedHit[static_cast<std::size_t> (t + i - o.start)];
        keyEnergy += x * x;
        hitEnergy += h * h;
        differenceEnergy += (x - h) * (x - h);
    }
    // 1 when the scaled hit explains the key to -50 dB, 0 from -30 dB, smooth between.
    const double z =
        std::clamp ((0.001 - differenceEnergy / std::max ({ keyEnergy, hitEnergy, 1.0e-20 })) / 0.00099, 0.0, 1.0);
    return (3.0 - 2.0 * z) * z * z;
}

//==============================================================================
void SpectralEngine::keyModelSample (int channel, double x) noexcept
{
    auto& tracker = keyHitTrackers[channel];
    tracker.processSample (x);

    auto& analysers = keyModelAnalysers[channel];
    auto& rings = keyModelAlignRings[channel];
    auto& levels = keyModelLevels[channel];

    // Each analyser stays with its playback when a probe is promoted.
    if (const int d = tracker.promotedSlot; d >= 0)
    {
        std::swap (analysers[d], analysers[2]);
        std::swap (rings[d], rings[2]);
        std::swap (levels[d], levels[2]);
    }

    const AnalysisShared shared{ halfPiCoefficients, bandPoles, envelopeAttack, envelopeRelease };
    const std::size_t lowCount = lowBandCount;
    for (std::size_t s = 0; s < 3; ++s)
    {
        const PlaybackFeed& feed = tracker.feeds[s];
        if (feed.reset)
        {
            analysers[s].clear();
            std::fill (rings[s].begin(), rings[s].end(), levelFloorDb);
        }

        for (std::int32_t i = 0; i < feed.count; ++i)
        {
            const std::int64_t index = feed.index + i;
            const double v = index < feed.limit ? tracker.learnedHit[static_cast<std::size_t> (index)] : 0.0;
            analysers[s].process (v, lowCount, shared);

            // A catch-up sample that closes a hop already run fills that
            // hop's ring row, as if the analyser had run in real time.
            const std::int64_t age = feed.count - 1 - i + feed.behind;
            if (age > hopCounter && (age - hopCounter - 1) % hopSize == 0)
            {
                const auto m = static_cast<std::size_t> ((age - hopCounter - 1) / hopSize);
                analysers[s].levelsDb (keyModelScratch, lowCount);
                const std::size_t row = (alignPos + alignRingLength - 1 - (m % alignRingLength)) % alignRingLength;
                std::copy_n (keyModelScratch.begin() + 1, lowCount,
                    rings[s].begin() + static_cast<std::ptrdiff_t> (row * lowCount));
            }
        }
    }
}

} // namespace velmora::sorbane
