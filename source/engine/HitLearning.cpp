#include "engine/HitMatching.h"
#include "engine/HitTracker.h"

// Learning the key's repeated hit without help from the user: every onset
// with a low end starts a capture of the key; at the next such onset the
// capture is compared with up to three earlier ones, and two that agree to
// better than -40 dB after the best alignment and scaling are averaged into
// the learned hit. An adopted hit (learned, loaded or kept over a new band
// layout) is analysed into an amplitude and a frequency track and classed as
// tonal (a falling or steady pitch, as a kick's sweep or a bass note) or
// noisy.

#include <algorithm>
#include <cmath>

namespace velmora::sorbane
{

namespace
{
    // The processor only compares generations for equality, so wrapping is harmless.
    void advance (std::int32_t& generation) noexcept
    {
        generation = static_cast<std::int32_t> (static_cast<std::uint32_t> (generation) + 1u);
    }

    std::int64_t samplesIn (double seconds, double sampleRate) noexcept
    {
        return static_cast<std::int64_t> (std::trunc (seconds * sampleRate));
    }
} // namespace

//==============================================================================
void HitTracker::startCapture (std::int64_t position, std::int64_t now) noexcept
{
    captureStart = position;
    captureMatch = {};
    capturedLength = std::max<std::int64_t> (0, std::min (now - position + 1, capacity));
    const SampleRing raw{ rawHistory.data(), rawHistory.size() };
    for (std::int64_t i = 0; i < capturedLength; ++i)
        captureBuffer[static_cast<std::size_t> (i)] = raw[position + i];
}

CaptureMatch HitTracker::matchCapture (std::int64_t position) noexcept
{
    CaptureMatch result;
    result.position = position;
    result.captureLength = std::min ({ position - captureStart, capturedLength, capacity });

    // Newest first; a candidate far below the match threshold ends the search.
    double best = -40.0;
    for (std::size_t c = candidateCount; c-- > 0;)
    {
        const std::int64_t candidateLength = candidateLengths[c];
        const CaptureAlignment a = alignCapture (captureBuffer.data(), result.captureLength, candidates[c].data(),
            candidateLength, compareLength, maxLag, step);
        if (! (a.residualDb < best))
            continue;

        best = a.residualDb;
        result.matched = true;
        result.candidate = static_cast<std::int64_t> (c);
        result.length = std::min (candidateLength, result.captureLength - a.lag);
        result.lag = a.lag;
        result.gain = a.gain;
        if (a.residualDb < -45.0)
            break;
    }
    return result;
}

void HitTracker::formLearnedHit (const CaptureMatch& match) noexcept
{
    // The capture scaled to the candidate's level, and the two averaged.
    const auto& candidate = candidates[static_cast<std::size_t> (match.candidate)];
    const std::int64_t length = std::min<std::int64_t> (match.length, static_cast<std::int64_t> (learnedHit.size()));
    for (std::int64_t i = 0; i < length; ++i)
    {
        const std::int64_t j = match.lag + i;
        const double x = j >= 0 && j < match.captureLength ? captureBuffer[static_cast<std::size_t> (j)] : 0.0;
        learnedHit[static_cast<std::size_t> (i)] = (x / match.gain + candidate[static_cast<std::size_t> (i)]) * 0.5;
    }
}

bool HitTracker::closeCapture (std::int64_t position) noexcept
{
    if (captureStart < 0 || hasLearnedHit)
    {
        captureStart = -1;
        return false;
    }

    const bool stored = captureMatch.valid && captureMatch.position == position;
    const CaptureMatch match = stored ? captureMatch : matchCapture (position);
    captureMatch = {};
    captureStart = -1;

    if (! match.matched)
    {
        if (candidateCount == candidateSlots)
        {
            std::rotate (candidates.begin(), candidates.begin() + 1, candidates.end());
            std::rotate (candidateLengths.begin(), candidateLengths.begin() + 1, candidateLengths.end());
            candidateCount = candidateSlots - 1;
        }
        const std::int64_t length = std::max<std::int64_t> (0, match.captureLength);
        std::copy_n (captureBuffer.begin(), length, candidates[candidateCount].begin());
        candidateLengths[candidateCount] = length;
        ++candidateCount;
        return false;
    }

    // A match stored at the onset already formed the hit there.
    if (! stored)
        formLearnedHit (match);
    adoptHit (static_cast<std::size_t> (std::max<std::int64_t> (0, match.length)));
    candidateCount = 0;
    return true;
}

//==============================================================================
void HitTracker::adoptHit (std::size_t length) noexcept
{
    const std::size_t n = std::min (length, static_cast<std::size_t> (std::max<std::int64_t> (capacity, 0)));
    learnedLength = n;

    // The 3 ms difference signature the scan looks for.
    std::fill (signature.begin(), signature.end(), 0.0);
    signatureEnergy = 0.0;
    const auto s = static_cast<std::size_t> (step);
    for (std::size_t i = s; i < signature.size() && i < learnedHit.size(); i += s)
    {
        const double d = learnedHit[i] - learnedHit[i - s];
        signature[i] = d;
        signatureEnergy += d * d;
    }

    // Its start through the key model's 600 Hz low-pass, from rest.
    LowPassSection lowPass[2] = { toneTracker.lowPass[0], toneTracker.lowPass[1] };
    for (auto& section : lowPass)
        section.s1 = section.s2 = 0.0;
    const auto shortest = static_cast<std::size_t> (std::max<std::int64_t> (minLength, 0));
    double lowSum = 0.0;
    for (std::size_t i = 0; i < shortest && i < lowLearnedHit.size(); ++i)
    {
        const double x = i < n ? learnedHit[i] : 0.0;
        const double y = lowPass[1].process (lowPass[0].process (x));
        lowLearnedHit[i] = y;
        if (i < n)
            lowSum += y * y;
    }
    lowRms = shortest > 0 ? std::sqrt (lowSum / static_cast<double> (shortest)) : 0.0;

    analysisLength = maxBandDelay + static_cast<std::int64_t> (n) + 1;
    hitToneTracker.reset();
    analysedCount = 0;
    noisyHit = false;
    classified = false;

    hasLearnedHit = true;
    missCount = 0;
    classifyLength = std::min (analysisLength, samplesIn (0.05, sampleRate));
    advance (generation);
    classifyAt = (classifyLength + 3) / 4 + sampleCount;
}

void HitTracker::analyseHitUpTo (std::int64_t last) noexcept
{
    const auto limit = std::min<std::int64_t> (analysisLength, static_cast<std::int64_t> (hitEnvelope.size()));
    // Only the tracker's amplitude and frequency are read, a few samples at a time.
    constexpr std::size_t chunk = ToneTracker::maxPending;
    while (analysedCount <= last && analysedCount < limit)
    {
        const auto k = static_cast<std::size_t> (analysedCount);
        const auto n = static_cast<std::size_t> (std::min<std::int64_t> (
            { static_cast<std::int64_t> (chunk), last + 1 - analysedCount, limit - analysedCount }));
        double x[chunk];
        for (std::size_t i = 0; i < n; ++i)
            x[i] = k + i < learnedLength ? learnedHit[k + i] : 0.0;
        hitToneTracker.processFrequencyOnly (
            halfPiCoefficients, x, n, sampleRate, hitEnvelope.data() + k, hitFrequency.data() + k);
        analysedCount += static_cast<std::int64_t> (n);
    }
}

void HitTracker::classifyHit() noexcept
{
    const std::int64_t a = analysisLength;
    const std::int64_t l10 = std::min (a, samplesIn (0.01, sampleRate));
    const std::int64_t l20 = std::min (a, samplesIn (0.02, sampleRate));
    const std::int64_t l40 = std::min (a, samplesIn (0.04, sampleRate));
    const std::int64_t l50 = std::min (a, samplesIn (0.05, sampleRate));
    if (l50 > 0)
        analyseHitUpTo (l50 - 1);

    auto median = [this] (const double* values, std::int64_t from, std::int64_t to) {
        return medianOf (
            values, static_cast<std::size_t> (from), static_cast<std::size_t> (to), medianScratch[1].data());
    };

    // A kick's pitch falls: the median frequency at 10 to 20 ms over that at 40 to 50 ms.
    double ratio = 1.0;
    if (l10 < l20 && l40 < l50)
        ratio = median (hitFrequency.data(), l10, l20) / std::max (1.0e-9, median (hitFrequency.data(), l40, l50));

    // A steady pitch barely moves: the median change of log frequency over 2 ms, from 15 to 45 ms.
    const std::int64_t g = samplesIn (0.002, sampleRate);
    const std::int64_t from = std::min (a, samplesIn (0.015, sampleRate));
    const std::int64_t to = std::min (a, samplesIn (0.045, sampleRate));
    double jitter = 0.0;
    if (from + g < to)
    {
        double* changes = medianScratch[0].data();
        for (std::int64_t k = from; k < to - g; ++k)
            changes[k - from] = std::abs (std::log (std::max (1.0, hitFrequency[static_cast<std::size_t> (k + g)]))
                                          - std::log (std::max (1.0, hitFrequency[static_cast<std::size_t> (k)])));
        jitter = median (changes, 0, to - from - g);
    }

    noisyHit = ! (ratio >= 1.3 || jitter <= 0.05);
    classified = true;
}

} // namespace velmora::sorbane
