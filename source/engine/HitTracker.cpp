/*
 * Turns a stream of key samples into located onsets and into orders for playing a learned hit in
 * step with them. Each sample updates the tone tracker and two ring histories; hop powers then
 * flag an onset, which is located a little later, queued, checked as more samples arrive and
 * finally dropped from the queue. Playback segments started along the way become per-sample feeds
 * at the end of the call. All of this shares one clock, sampleCount, which indexes the histories
 * and marks hop ends, so it advances only after the other steps. prepare() must run first, since
 * an empty rawHistory makes the per-sample methods return early.
 */
#include "engine/HitTracker.h"

// Preparation, resets and the per-sample work of the hit tracker: tone
// tracking, histories, the onset detector and its localisation, the
// checkpoints of pending onsets and the playback feeds. The learning and
// recognition steps it calls live in HitLearning.cpp and HitRecognition.cpp,
// the per-hop level model in KeyModelSpectrum.cpp.

#include "engine/ModelBandSizing.h"

#include <algorithm>
#include <cmath>

namespace velmora::sorbane
{

namespace
{
    // The processor only compares generations for equality, so wrapping is harmless.
    void advance (std::int32_t& generation) noexcept
    {
        // The sum is made unsigned because signed overflow is undefined in C++; 2147483647 is
        // followed by -2147483648.
        generation = static_cast<std::int32_t> (static_cast<std::uint32_t> (generation) + 1u);
    }

    std::int32_t roundToInt (double x) noexcept
    {
        return static_cast<std::int32_t> (std::lround (x));
    }

    std::size_t ringIndex (std::int64_t position, std::size_t length) noexcept
    {
        const auto n = static_cast<std::int64_t> (length);
        // The second modulo brings negative positions into range: -1 in a ring of 400 gives 399.
        // The length must not be zero.
        return static_cast<std::size_t> (((position % n) + n) % n);
    }

    void zero (std::vector<double>& v) noexcept
    {
        std::fill (v.begin(), v.end(), 0.0);
    }
} // namespace

void HitTracker::prepare (double newSampleRate, const std::vector<double>& newBandCentres, bool hd,
    std::int32_t newReferenceDelay, const std::vector<std::int32_t>& newBandDelays,
    const std::vector<double>& newBandDivisors)
{
    const double fs = newSampleRate;
    // Must be read before sampleRate is overwritten. The empty-history test catches the first
    // preparation, when sampleRate still holds its default and may equal the new rate by chance.
    const bool sameRate = fs == sampleRate && ! rawHistory.empty();

    referenceDelay = newReferenceDelay;
    sampleRate = fs;
    HalfPiFilter::designWide (halfPiCoefficients, fs, 25.0);

    bandCentres = newBandCentres;
    const std::size_t n = bandCentres.size();
    lowBandCount = 0;
    // Counting stops at the first centre of 600 Hz or more, so the centres must ascend; the low
    // bands are then the indices below lowBandCount.
    while (lowBandCount < n && bandCentres[lowBandCount] < 600.0)
        ++lowBandCount;
    bandDivisors.resize (lowBandCount);
    bandRadii.resize (lowBandCount);
    for (std::size_t j = 0; j < lowBandCount; ++j)
    {
        bandDivisors[j] = j < newBandDivisors.size() ? newBandDivisors[j] : modelBandDivisor (bandCentres[j], hd);
        bandRadii[j] = bandStageRadius (bandCentres[j], fs, bandDivisors[j]);
    }

    // Each low band's modelled level is held back to line up with analysis band 0.
    bandDelays = newBandDelays;
    // Pads missing delays with 0 and cuts surplus ones, so indexing by band stays in range.
    bandDelays.resize (n, 0);
    alignHops.assign (n, 0);
    std::int32_t maxAlign = 0;
    for (std::size_t j = 0; j < lowBandCount; ++j)
    {
        // The delay difference in whole hops: a reference of 1000 and a band delay of 360 leave
        // 640 samples, or 10 hops. A band slower than the reference gets 0, as it cannot be moved
        // forward.
        alignHops[j] = std::max (0, roundToInt (static_cast<double> (referenceDelay - bandDelays[j]) / hopSize));
        maxAlign = std::max (maxAlign, alignHops[j]);
    }

    frequencyWindow = std::max (2, roundToInt (0.002 * fs));
    coherenceWindow = std::max (2, roundToInt (0.005 * fs));
    toneTracker.prepare (fs, frequencyWindow, coherenceWindow);
    toneEstimator.prepare (fs, bandCentres, lowBandCount, bandDivisors, referenceDelay);

    // Holding a value back by maxAlign hops takes that many past rows plus the current one, so
    // there is one row even without any delay.
    toneModelRows = static_cast<std::size_t> (maxAlign) + 1;
    toneModelRing.assign (std::max<std::size_t> (lowBandCount, 1) * toneModelRows, 0.0);
    toneConfidenceRing.assign (toneModelRows, 0.0);
    tonalShare.assign (lowBandCount, 0.0);
    levelScratch.assign (5 * lowBandCount, 0.0);

    // One-pole smoothing steps for one hop of 64 samples. At 44100 Hz the 3 ms average moves about
    // 0.38 of the way to each new hop power, the 60 ms one about 0.024.
    fastCoefficient = 1.0 - std::exp (-64.0 / (0.003 * fs));
    slowCoefficient = 1.0 - std::exp (-64.0 / (0.06 * fs));
    // 25 ms in hops, rounded up: 18.75 becomes 19 at 48000 Hz. The tiny subtraction keeps rounding
    // noise on a whole result from adding a hop.
    reArmHops = static_cast<std::int32_t> (std::ceil (25.0 * fs / 64000.0 - 1.0e-9));
    localiseDelay = roundToInt (0.002 * fs);

    maxLag = std::max (1, roundToInt (32.0 * fs / 44100.0));
    step = std::max (1, roundToInt (fs / 44100.0));
    signatureLength = std::max (2 * step, roundToInt (0.003 * fs));
    preWindow = std::max (step, roundToInt (0.001 * fs));
    preGap = std::max (step, roundToInt (0.0005 * fs));
    repeatGuard = roundToInt (0.025 * fs);
    minLength = std::lround (0.015 * fs);
    compareLength = std::lround (0.05 * fs);
    fitLength = std::lround (0.01 * fs);
    capacity = std::lround (0.5 * fs);
    matchLength = std::max (2, roundToInt (0.004 * fs));
    signature.assign (static_cast<std::size_t> (signatureLength), 0.0);

    const auto lagSpan = static_cast<std::size_t> (2 * maxLag);
    const auto hitLength = static_cast<std::size_t> (std::max<std::int64_t> (capacity, 0));
    const auto shortest = static_cast<std::size_t> (std::max<std::int64_t> (minLength, 0));
    // At 48000 Hz this is 96 + 260 + 70 + 720 + 8 = 1154 samples. locateOnset() reads back over
    // 128 + localiseDelay samples, here 224, so the ring must stay longer than that or old samples
    // would already be overwritten.
    const std::size_t historyLength =
        static_cast<std::size_t> (std::max (0, localiseDelay)) + 260 + lagSpan + shortest + 8;
    rawHistory.assign (historyLength, 0.0);
    lowHistory.assign (historyLength, 0.0);
    captureBuffer.assign (hitLength, 0.0);
    for (auto& candidate : candidates)
        candidate.assign (hitLength, 0.0);
    loadScratch.assign (hitLength + 1 + lagSpan, 0.0);
    windowScratch.assign (shortest + 1 + lagSpan, 0.0);
    hitToneTracker.prepare (fs, frequencyWindow, coherenceWindow);
    // An empty layout has no largest element to dereference, hence the separate 0.
    maxBandDelay = bandDelays.empty() ? 0 : *std::max_element (bandDelays.begin(), bandDelays.end());

    // A learned hit is a waveform at its rate: it does not survive a new one.
    if (! sameRate)
    {
        learnedHit.assign (hitLength, 0.0);
        lowLearnedHit.assign (hitLength, 0.0);
        learnedLength = 0;
        hasLearnedHit = false;
    }

    hitEnvelope.assign (hitLength + 1 + static_cast<std::size_t> (std::max<std::int64_t> (maxBandDelay, 0)), 0.0);
    hitFrequency.assign (hitEnvelope.size(), 1.0);
    for (auto& scratch : medianScratch)
        scratch.assign (static_cast<std::size_t> (std::trunc (0.031 * fs)) + 2, 0.0);

    // Its analysis depends on the band layout, so it is made again.
    if (hasLearnedHit)
        adoptHit (learnedLength);

    // Comes last because it clears the buffers at their new sizes and, for a hit not yet
    // classified, sets classifyAt from classifyLength.
    reset();
}

void HitTracker::reset() noexcept
{
    toneTracker.reset();
    toneEstimator.reset();
    zero (toneModelRing);
    zero (toneConfidenceRing);
    zero (tonalShare);
    toneModelRow = 0;

    hopEnergy = fastPower = slowPower = 0.0;
    onsetHeld = false;
    quietHops = 0;
    onsetHop = -1;
    sampleCount = 0;
    zero (rawHistory);
    zero (lowHistory);

    captureMatch = {};
    for (auto& segment : segments)
        segment = {};
    pendingCount = 0;
    captureStart = -1;
    capturedLength = 0;
    // Only the count is cleared; the stored candidate samples stay in their buffers and are
    // overruled by it.
    candidateCount = 0;
    occurrenceCount = 0;
    occurrenceHead = 0;
    currentSlot = 1;
    dropProbe();
    scanHoldOff = 0;
    promotedSlot = -1;
    missCount = 0;

    // The spread analysis of a new hit restarts from the new sample count of 0.
    if (! classified)
        classifyAt = (classifyLength + 3) / 4;
}

// sampleCount keeps running here, unlike in reset(), so stored positions remain comparable with
// later ones.
void HitTracker::clear() noexcept
{
    scanHoldOff = sampleCount;
    dropProbe();

    // A playback started from a capture match is withdrawn until its onset proves a low end.
    for (std::size_t i = 0; i < pendingCount; ++i)
    {
        auto& onset = pendingOnsets[i];
        if (onset.fromCapture && ! onset.lowEndConfirmed && onset.slot >= 0)
        {
            segments[static_cast<std::size_t> (onset.slot)] = {};
            // The onset itself stays queued without a slot, so runCheckpoints() still tests its
            // low end.
            onset.slot = -1;
            onset.fromCapture = false;
        }
    }

    // Skips what a live segment still owed. With start 1000, 200 samples fed and sampleCount 1500,
    // position jumps to 500 and the next call owes just one sample. The maximum keeps position
    // from moving backwards.
    for (auto& segment : segments)
        if (segment.liveUntil >= 0)
            segment.position = std::max (segment.position, sampleCount - segment.start);
}

void HitTracker::dropProbe() noexcept
{
    probeStart = -1;
    segments[2] = {};
    probeClean = probeNear = false;
    // -1 stands for none, because 0 is a valid sample position. Clearing lastAcceptedStart also
    // lifts the repeat guard in locateOnset().
    probeOnset = rememberedStart = rememberedEnd = lastAcceptedStart = -1;
}

// The tightest of three limits wins. At 48000 Hz the first is 70, the second (35 + 720 - 384) / 4
// = 92 and the third referenceDelay - 755, so a reference delay of 800 gives 45. A short reference
// delay makes the result negative, which runCheckpoints() clamps to 0 for its deadline.
std::int64_t HitTracker::searchRadius() const noexcept
{
    const std::int64_t rateRadius = std::lround (64.0 * sampleRate / 44100.0);
    const std::int64_t fitRadius = (maxLag + minLength - 2 * static_cast<std::int64_t> (matchLength)) / 4;
    const std::int64_t delayRadius = referenceDelay - maxLag - minLength;
    return std::min ({ rateRadius, fitRadius, delayRadius });
}

//==============================================================================
void HitTracker::pushToneSample() noexcept
{
    const std::int64_t d = toneEstimator.decimation;
    // With a decimation of 8 this passes on samples 7, 15, 23 and so on. The tone tracker must
    // have processed the current sample before. Testing d first avoids a modulo by zero.
    if (d > 0 && sampleCount % d == d - 1)
        toneEstimator.pushSample (toneTracker.analyticRe, toneTracker.analyticIm);
}

void HitTracker::processToneOnly (double x) noexcept
{
    if (rawHistory.empty()) // not prepared
        return;
    toneTracker.process (halfPiCoefficients, x);
    pushToneSample();
    ++sampleCount;
}

void HitTracker::processSample (double x) noexcept
{
    // Cleared before any return, so orders from the previous sample are not carried out twice.
    feeds = {};
    promotedSlot = -1;
    if (rawHistory.empty()) // not prepared
        return;

    // A newly adopted hit is analysed a few samples at a time.
    if (! classified)
    {
        // The argument is the last index, inclusive: with 100 samples analysed the call runs up to
        // 103.
        if (analysedCount < classifyLength)
            analyseHitUpTo (std::min (analysedCount + 4, classifyLength) - 1);
        // After a reset classifyAt is a quarter of classifyLength, rounded up. A length of 10 is
        // analysed in calls 0, 1 and 2, and call 3 classifies it.
        if (sampleCount >= classifyAt)
            classifyHit();
    }

    toneTracker.process (halfPiCoefficients, x);
    pushToneSample();

    // Written before the onset steps, because locateOnset() reads up to and including the current
    // sample.
    const std::size_t at = ringIndex (sampleCount, rawHistory.size());
    rawHistory[at] = x;
    lowHistory[at] = toneTracker.lowPassOut;

    // Takes only the sample that directly follows the stored ones, which keeps the capture free of
    // gaps: a start of 1000 with 50 stored accepts 1050 next. It stops growing at capacity.
    if (captureStart >= 0 && capturedLength < capacity && sampleCount == captureStart + capturedLength)
        captureBuffer[static_cast<std::size_t> (capturedLength++)] = x;

    detectOnset (x);
    locateOnset();
    runCheckpoints();

    confirmProbe (sampleCount);
    if (sampleCount % hopSize == hopSize - 1)
        scanForRepeat (sampleCount);

    // Runs after the checkpoints so that segments started or ended in this sample already count.
    advanceFeeds();
    ++sampleCount;
}

void HitTracker::detectOnset (double x) noexcept
{
    hopEnergy += x * x;
    if (sampleCount % hopSize != hopSize - 1)
        return;

    const double p = hopEnergy / hopSize;
    hopEnergy = 0.0;
    fastPower += (p - fastPower) * fastCoefficient;

    if (onsetHeld)
    {
        // Re-arming needs reArmHops quiet hops in a row; one hop with the fast power at twice the
        // slow power or more starts the count again. The slow power keeps following while held,
        // which lets a sustained sound re-arm too.
        quietHops = 2.0 * slowPower > fastPower ? quietHops + 1 : 0;
        onsetHeld = quietHops < reArmHops;
    }
    else if (fastPower > 1.0e-8 && fastPower > 4.0 * slowPower)
    {
        // The absolute floor of 1e-8, an RMS of 0.0001, keeps tiny rises out of silence from
        // firing, when slowPower is near zero and the ratio alone would pass.
        onsetHeld = true;
        quietHops = 0;
        onsetHop = sampleCount / hopSize;
    }

    // Updated after the test, from the raw hop power.
    slowPower += (p - slowPower) * slowCoefficient;
}

void HitTracker::locateOnset() noexcept
{
    const std::int64_t now = sampleCount;
    // Waits localiseDelay samples past the end of the firing hop so that the peak can develop. At
    // 44100 Hz hop 10 is located at sample 640 + 63 + 88 = 791, searching from 576.
    if (onsetHop < 0 || now != hopSize * onsetHop + hopSize - 1 + localiseDelay)
        return;

    // The onset is the first sample, from the hop before the one that fired,
    // that rises over a tenth of the peak since then.
    const std::int64_t from = std::max<std::int64_t> (0, hopSize * onsetHop - hopSize);
    const std::size_t length = rawHistory.size();
    double peak = 0.0;
    for (std::int64_t i = from; i <= now; ++i)
        peak = std::max (peak, std::abs (rawHistory[ringIndex (i, length)]));
    std::int64_t k = from;
    // With a peak of 0.5 the first sample above 0.05 wins. In pure silence nothing passes the
    // strict test and k ends at now.
    while (k < now && ! (std::abs (rawHistory[ringIndex (k, length)]) > 0.1 * peak))
        ++k;
    // Cleared before the returns below, so an onset that is turned away is not tried again.
    onsetHop = -1;

    if (pendingCount == maxPendingOnsets)
        return;
    // An onset this close to an accepted start, on either side, is ignored. At 48000 Hz the guard
    // is 1200 samples: after a start at 10000, an onset at 10500 is dropped and one at 11200 kept.
    if (lastAcceptedStart >= 0 && std::abs (k - lastAcceptedStart) < repeatGuard)
        return;

    const std::size_t index = pendingCount;
    pendingOnsets[index] = { k, -1, false, false };
    if (! hasLearnedHit)
    {
        // The second onset of a capture tells whether the capture repeats an earlier one.
        if (captureStart >= 0 && ! captureMatch.valid)
        {
            captureMatch = matchCapture (k);
            // Marks the comparison as made, whatever its outcome, so later onsets do not repeat it
            // for the same match record.
            captureMatch.valid = true;
            if (captureMatch.matched)
            {
                // The hit has to be formed before playback of it can start.
                formLearnedHit (captureMatch);
                startPlayback (index, now, captureMatch.length);
                pendingOnsets[index].fromCapture = true;
            }
        }
    }
    else
    {
        startPlayback (index, now, static_cast<std::int64_t> (learnedLength));
    }
    // Counted before matching, so matchAtOnset() finds the new onset in the queue.
    ++pendingCount;
    matchAtOnset (k, now);
}

void HitTracker::removePendingOnset (std::size_t index) noexcept
{
    // Moves the later entries down one place, which std::copy allows because the target starts
    // before the source. index must be below pendingCount.
    std::copy (pendingOnsets.begin() + static_cast<std::ptrdiff_t> (index + 1),
        pendingOnsets.begin() + static_cast<std::ptrdiff_t> (pendingCount),
        pendingOnsets.begin() + static_cast<std::ptrdiff_t> (index));
    --pendingCount;
}

void HitTracker::runCheckpoints() noexcept
{
    if (pendingCount == 0)
        return;
    const std::int64_t now = sampleCount;
    // Matching is repeated once the samples for the latest searched position are in. With a match
    // length of 192 and a radius of 70, an onset at 5000 is matched again at 5261.
    const std::int64_t matchDue = matchLength - 1 + std::max<std::int64_t> (0, searchRadius());

    std::size_t i = 0;
    while (i < pendingCount)
    {
        auto& onset = pendingOnsets[i];
        if (onset.slot >= 0 && now == matchDue + onset.position)
            matchAtOnset (onset.position, now);

        // Due from minLength samples on and asked again each sample until confirmed or finished.
        // An exact comparison would miss an onset whose checkpoint had already passed.
        if (! onset.lowEndConfirmed && onset.slot != -2 && now >= onset.position + minLength - 1)
            checkLowEnd (i, now);

        // Waits maxLag samples longer than the low-end check, leaving room for an alignment that
        // lies later than the onset.
        if (onset.lowEndConfirmed && onset.slot >= 0 && now >= onset.position + maxLag + minLength - 1)
        {
            fitOccurrence (i, now);
            onset.slot = -2;
        }

        if (onset.slot == -2)
        {
            // The next onset slides into place i, so i must not advance or that onset would be
            // skipped.
            removePendingOnset (i);
            continue;
        }
        ++i;
    }
}

void HitTracker::advanceFeeds() noexcept
{
    for (std::size_t s = 0; s < segments.size(); ++s)
    {
        auto& segment = segments[s];
        auto& feed = feeds[s];
        // A reset already ordered for this sample stands; the segment's hit samples wait and are
        // made up on the next call.
        if (feed.reset || segment.liveUntil < 0)
            continue;

        if (sampleCount < segment.liveUntil)
        {
            // Hit samples due by now; a backlog is worked off a few per sample.
            const std::int64_t due = sampleCount - segment.start - segment.position + 1;
            // With start 1000, nothing fed, sampleCount 1010 and a maximum of 4, 11 samples are
            // due: 4 are fed and behind is 7. The next calls leave 4, 1 and 0. A maximum of 1
            // merely keeps pace and never shrinks a backlog.
            const std::int64_t count = std::min (due, segment.maxPerSample);
            feed = { static_cast<std::int32_t> (count), segment.position,
                std::max<std::int64_t> (0, segment.end - segment.start), false,
                static_cast<std::int32_t> (due - count) };
            segment.position += count;
        }
        else
        {
            // Ordered once, since the segment turns idle in the same step.
            feed.reset = true;
            segment.liveUntil = -1;
        }
    }
}

//==============================================================================
void HitTracker::forgetHit() noexcept
{
    // Only the flag drops the hit; its samples stay in learnedHit. Segments 0 and 1 and the
    // pending onsets are left as they are.
    hasLearnedHit = false;
    missCount = 0;
    captureMatch = {};
    candidateCount = 0;
    dropProbe();
    scanHoldOff = sampleCount;
    advance (generation);
}

void HitTracker::loadHit (const float* samples, std::size_t count) noexcept
{
    // Before prepare() capacity is 0, so n is 0 and the length test below rejects the load.
    const auto n = std::min (count, static_cast<std::size_t> (std::max<std::int64_t> (capacity, 0)));
    if (samples == nullptr || static_cast<std::int64_t> (n) <= minLength || loadScratch.size() < n
        || learnedHit.size() < n)
    {
        forgetHit();
        return;
    }

    for (std::size_t i = 0; i < n; ++i)
    {
        const double x = samples[i];
        if (! std::isfinite (x))
        {
            forgetHit();
            return;
        }
        // Collected in scratch first, so a bad sample midway leaves learnedHit without a mixture
        // of two hits.
        loadScratch[i] = x;
    }

    std::copy_n (loadScratch.begin(), n, learnedHit.begin());
    adoptHit (n);

    // Whatever was being learned or followed belonged to the previous hit.
    captureMatch = {};
    // Segment 2 is cleared by dropProbe(). The pending onsets go as well, since their slots refer
    // to these segments.
    segments[0] = {};
    segments[1] = {};
    candidateCount = 0;
    captureStart = -1;
    occurrenceCount = 0;
    pendingCount = 0;
    dropProbe();
    scanHoldOff = sampleCount;
}

} // namespace velmora::sorbane
