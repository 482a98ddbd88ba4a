/*
 * Decides where the learned hit starts again and keeps three playback slots in step with that.
 * Slots 0 and 1 take turns: currentSlot holds the last accepted hit and the other the newest
 * attempt, while slot 2 belongs to the probe. An onset goes through checkLowEnd before
 * fitOccurrence, a probe from startProbe to confirmProbe, and both routes end in pushOccurrence
 * and a new currentSlot. fitOccurrence, matchAtOnset and scanForRepeat all fill windowScratch, so
 * its contents last only within one call.
 */
#include "engine/HitMatching.h"
#include "engine/HitTracker.h"

// Recognising repeats of the learned hit, with their exact start and level,
// and playing the hit at each. Two paths find them. The onset path: every
// detected onset starts a playback at once, must show a low end within
// 15 ms, and about 16 ms after the onset the learned hit is fitted to it and
// the repeat accepted or the playback withdrawn. The match path: the hit's
// start is searched for around each onset, and once per hop anywhere in the
// recent key by its 3 ms difference signature, so that repeats without a
// clear onset or close behind another hit are found too; a candidate plays
// in the probe slot until it is confirmed or cancelled. Four failed fits in a
// row make the tracker forget the hit and learn again.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

namespace velmora::sorbane
{

namespace
{
    constexpr PlaybackFeed resetFeed{ 0, 0, 0, true, 0 };

    std::int32_t toFeedCount (std::int64_t n) noexcept
    {
        return static_cast<std::int32_t> (n);
    }

    /** A stretch of the key against the hit, summed in sample order. */
    struct FitSums
    {
        double cross = 0.0;     // sum x h
        double hitEnergy = 0.0; // sum h^2
        double keyEnergy = 0.0; // sum x^2
    };

    FitSums fitSums (SampleRing x, std::int64_t position, const double* h, std::int64_t length) noexcept
    {
        FitSums sums;
        for (std::int64_t k = 0; k < length; ++k)
        {
            const double hk = h[k];
            const double xk = x[position + k];
            sums.cross += xk * hk;
            sums.hitEnergy += hk * hk;
            sums.keyEnergy += xk * xk;
        }
        return sums;
    }
} // namespace

//==============================================================================
const Occurrence* HitTracker::latestOccurrence() const noexcept
{
    if (occurrenceCount == 0)
        return nullptr;
    return &occurrences[(occurrenceHead + maxOccurrences - 1) % maxOccurrences];
}

Occurrence* HitTracker::latestOccurrence() noexcept
{
    return const_cast<Occurrence*> (std::as_const (*this).latestOccurrence());
}

void HitTracker::pushOccurrence (const Occurrence& occurrence) noexcept
{
    occurrences[occurrenceHead] = occurrence;
    occurrenceHead = (occurrenceHead + 1) % maxOccurrences;
    occurrenceCount = std::min (maxOccurrences, occurrenceCount + 1);
}

void HitTracker::releaseSlot (std::int32_t slot) noexcept
{
    if (slot < 0)
        return;
    segments[static_cast<std::size_t> (slot)] = {};
    feeds[static_cast<std::size_t> (slot)] = resetFeed;
}

// scanHoldOff stays as startProbe set it, so the scan does not pick the same start again straight
// after a cancel.
void HitTracker::cancelProbe() noexcept
{
    probeStart = -1;
    segments[2] = {};
    feeds[2] = resetFeed;
}

bool HitTracker::pendingOnsetNear (
    std::int64_t position, std::int64_t distance, bool confirmedOnly, bool playingOnly) const noexcept
{
    for (std::size_t i = 0; i < pendingCount; ++i)
    {
        const auto& onset = pendingOnsets[i];
        if (confirmedOnly && ! onset.lowEndConfirmed)
            continue;
        if (playingOnly && onset.slot < 0)
            continue;
        if (std::abs (onset.position - position) <= distance)
            return true;
    }
    return false;
}

//==============================================================================
void HitTracker::startPlayback (std::size_t onset, std::int64_t now, std::int64_t length) noexcept
{
    auto& pending = pendingOnsets[onset];
    const std::int32_t d = 1 - currentSlot;
    bool busy = false;
    for (std::size_t i = 0; i < pendingCount; ++i)
        busy = busy || (i != onset && pendingOnsets[i].slot == d);

    auto& segment = segments[static_cast<std::size_t> (d)];
    segment = {};
    segment.start = pending.position;
    segment.end = pending.position + length;
    segment.liveUntil = PlaybackSegment::openEnded;
    pending.slot = d;

    // The samples of the hit already due are fed at once when the other slot
    // is busy, otherwise spread so the backlog is gone before the final fit.
    const std::int64_t due = now - pending.position + 1;
    std::int64_t perSample = due;
    if (! busy)
    {
        // h counts the samples from now to the final fit, and perSample is the backlog divided by
        // h, rounded up, plus one for the sample that falls due each time. With the start at 1000,
        // now at 1099 and maxLag + minLength = 700, due is 100 and h is 601, so two samples go out
        // at a time and 98 remain.
        const std::int64_t h = std::max (now, pending.position + maxLag + minLength - 1) - now + 1;
        perSample = (due - 2 + h) / h + 1;
    }
    segment.maxPerSample = perSample;
    segment.position = std::min (perSample, due);
    feeds[static_cast<std::size_t> (d)] = { toFeedCount (segment.position), 0, length, true,
        toFeedCount (due - segment.position) };
}

void HitTracker::checkLowEnd (std::size_t onset, std::int64_t now) noexcept
{
    // The low history must already hold p to p + minLength - 1, since the whole stretch is read.
    auto& pending = pendingOnsets[onset];
    const std::int64_t p = pending.position;
    const SampleRing low{ lowHistory.data(), lowHistory.size() };
    double sum = 0.0;
    for (std::int64_t k = 0; k < minLength; ++k)
        sum += low[p + k] * low[p + k];
    const double rms = std::sqrt (sum / static_cast<double> (std::max<std::int64_t> (1, minLength)));

    // A hi-hat or a click: nothing below 600 Hz, or far less than the hit has.
    if (rms < 0.001 || (hasLearnedHit && rms < 0.1 * lowRms))
    {
        releaseSlot (pending.slot);
        pending.slot = -2;
        // A match made at a rejected onset is dropped, but the capture itself stays open for the
        // next onset with a low end.
        if (captureMatch.valid && captureMatch.position == p)
            captureMatch = {};
        return;
    }

    pending.lowEndConfirmed = true;
    // startProbe looks only at onsets confirmed before it. One confirmed later is noted here, and
    // it can lower the correlation confirmProbe asks for.
    if (probeStart >= 0 && (std::abs (probeStart - p) <= maxLag || p == probeOnset))
        probeNear = true;

    // closeCapture clears captureMatch and may adopt a hit, so this has to be read first. It tells
    // whether a playback begun from a capture used the match being adopted now.
    const bool matchedHere = pending.fromCapture && captureMatch.valid && captureMatch.position == p;
    closeCapture (p);

    // A new hit with a low end cuts the previous hit's playback.
    if (auto* latest = latestOccurrence(); latest != nullptr && p < latest->end)
    {
        latest->end = p;
        auto& current = segments[static_cast<std::size_t> (currentSlot)];
        current.end = std::min (latest->end, now);
    }

    if (! hasLearnedHit)
    {
        if (pending.fromCapture)
            releaseSlot (pending.slot);
        // Only after closeCapture has compared or stored the old capture may its buffer be
        // overwritten. The onset is then finished, as there is no hit to fit.
        startCapture (p, now);
        pending.slot = -2;
        return;
    }

    const bool replay = pending.fromCapture && ! matchedHere;
    if (replay)
        releaseSlot (pending.slot);
    if (pending.slot < 0 || replay)
        startPlayback (onset, now, static_cast<std::int64_t> (learnedLength));
}

void HitTracker::fitOccurrence (std::size_t onset, std::int64_t now) noexcept
{
    // The low band finds the rough lag, the raw waveform settles it to the sample, and level and
    // residual decide. The onset must own a slot, because acceptance uses it as an index.
    auto& pending = pendingOnsets[onset];
    const std::int64_t p = pending.position;
    const SampleRing low{ lowHistory.data(), lowHistory.size() };
    const SampleRing raw{ rawHistory.data(), rawHistory.size() };
    const double* lowHit = lowLearnedHit.data();
    const auto shortest = static_cast<std::size_t> (minLength);

    double lowEnergy = 0.0;
    for (std::size_t k = 0; k < shortest; ++k)
        lowEnergy += lowHit[k] * lowHit[k];
    const double lowNorm = std::sqrt (lowEnergy);
    const std::int64_t span = 2 * maxLag + minLength;
    for (std::int64_t m = 0; m < span; ++m)
        windowScratch[static_cast<std::size_t> (m)] = p - maxLag + m < 0 ? 0.0 : low[p - maxLag + m];

    // The lag of the low band's best normalised correlation.
    auto search = [&] (std::int64_t from, std::int64_t to, std::int64_t lagStep, std::size_t stride)
    {
        const std::size_t count = (shortest + stride - 1) / stride;
        double norm = lowNorm;
        if (stride > 1)
            norm = std::sqrt (stridedCorrelation (lowHit, lowHit, count, stride).energy);
        std::int64_t bestLag = 0;
        // This lies below the lowest possible correlation of -1, so a search with no usable lag,
        // or only NaN results, returns -2 and fails the 0.45 test.
        double best = -2.0;
        for (std::int64_t lag = from; lag <= to; lag += lagStep)
        {
            if (p + lag < 0)
                continue;
            const Correlation c = stridedCorrelation (windowScratch.data() + maxLag + lag, lowHit, count, stride);
            const double ncc = c.cross / std::max (1.0e-300, std::sqrt (c.energy) * norm);
            if (ncc > best)
            {
                best = ncc;
                bestLag = lag;
            }
        }
        return std::pair{ bestLag, best };
    };
    std::int64_t from = -maxLag, to = maxLag;
    if (step > 1)
    {
        const std::int64_t reach = maxLag / step;
        const std::int64_t coarse = search (-reach * step, reach * step, step, static_cast<std::size_t> (step)).first;
        from = std::max<std::int64_t> (-maxLag, coarse - step + 1);
        to = std::min<std::int64_t> (maxLag, coarse + step - 1);
    }
    const auto [lag, ncc] = search (from, to, 1, 1);

    double g = 0.0;
    for (std::size_t k = 0; k < shortest; ++k)
        g += low[p + lag + static_cast<std::int64_t> (k)] * lowHit[k];
    const double ratio = g / std::max (1.0e-300, lowEnergy);
    bool accept = ncc > 0.45 && ratio > 0.25 && ratio < 4.0;

    // The sample-exact start from the raw waveform, two samples either way.
    double best = std::numeric_limits<double>::infinity();
    double gain = 0.0;
    std::int64_t shift = 0;
    bool fitted = false;
    double residualBefore = 0.0, residualAfter = 0.0;
    if (accept)
    {
        for (std::int64_t d = -2; d <= 2; ++d)
        {
            const std::int64_t q = p + lag + d;
            if (q < 0)
                continue;
            const WaveformFit fit = fitWaveform (raw, q, learnedHit.data(), fitLength);
            if (d == -1)
                residualBefore = fit.residual;
            if (d == 1)
                residualAfter = fit.residual;
            if (fit.residual < best)
            {
                best = fit.residual;
                gain = fit.gain;
                shift = d;
                fitted = true;
            }
        }
    }

    if (accept && fitted)
    {
        double hitEnergy = 0.0;
        for (std::int64_t k = 0; k < fitLength; ++k)
            hitEnergy += learnedHit[static_cast<std::size_t> (k)] * learnedHit[static_cast<std::size_t> (k)];
        // The best start sits at the outer end of everything searched and the residual is still
        // falling there, so the true start may lie beyond. Such a fit must at least leave no more
        // energy than the scaled hit holds.
        const bool edge = (lag == maxLag && shift == 2 && best < residualAfter)
                          || (lag == -maxLag && shift == -2 && best < residualBefore);
        const double scaled = gain * gain * hitEnergy;
        // For gain 0.5 and hit energy 100 the scaled hit holds 25, so a tonal hit may leave at
        // most 6.25. A noisy hit is excused from this limit and needs only the gain range and the
        // edge test.
        accept = gain > 0.25 && gain < 4.0 && ! (edge && best > scaled) && (noisyHit || best <= 0.25 * scaled);
    }
    else
    {
        // A fit whose residuals are all non-finite is no fit.
        accept = false;
    }

    if (accept)
    {
        const std::int64_t start = p + lag + shift;
        pushOccurrence ({ start, start + static_cast<std::int64_t> (learnedLength), gain });
        segments[static_cast<std::size_t> (pending.slot)].gain = gain;
        currentSlot = pending.slot;
        missCount = 0;
        return;
    }

    releaseSlot (pending.slot);
    if (++missCount > 3)
    {
        forgetHit();
        startCapture (p, now);
    }
}

//==============================================================================
void HitTracker::matchAtOnset (std::int64_t position, std::int64_t now) noexcept
{
    if (! hasLearnedHit || ! classified || noisyHit || probeStart >= 0 || ! (signatureEnergy > 1.0e-20))
        return;

    const std::int64_t length = matchLength;
    const std::int64_t radius = searchRadius();
    // The latest start tried reads up to position + radius + length - 1, so the method does
    // nothing until that sample is in.
    if (radius <= 0 || now < position + radius + length - 1)
        return;
    const std::int64_t lo = std::max<std::int64_t> (0, position - radius);
    const std::int64_t count = position + radius + length - lo;
    if (count > static_cast<std::int64_t> (windowScratch.size()))
        return;
    const SampleRing raw{ rawHistory.data(), rawHistory.size() };
    for (std::int64_t m = 0; m < count; ++m)
        windowScratch[static_cast<std::size_t> (m)] = raw[lo + m];

    const auto stride = static_cast<std::size_t> (step);
    const std::size_t products = (static_cast<std::size_t> (length) + stride - 1) / stride;
    const double hitEnergy = stridedCorrelation (learnedHit.data(), learnedHit.data(), products, stride).energy;
    // A squared correlation above 0.8 means the scaled hit explains more than 80 percent of the
    // window's energy.
    double best = std::sqrt (0.8);
    std::int64_t found = -1;
    const Occurrence* latest = latestOccurrence();
    for (std::int64_t q = lo; q <= position + radius; ++q)
    {
        if (latest != nullptr && q - latest->start < repeatGuard)
            continue;
        const Correlation c = stridedCorrelation (windowScratch.data() + (q - lo), learnedHit.data(), products, stride);
        const double ratio = c.cross / std::max (1.0e-300, hitEnergy);
        const double ncc = c.cross / std::max (1.0e-300, std::sqrt (c.energy * hitEnergy));
        if (ratio > 0.25 && ratio < 4.0 && ncc > best)
        {
            best = ncc;
            found = q;
        }
    }

    // The candidate's age may be no more than the samples left before the probe's fit. With maxLag
    // + minLength = 700 an age of 350 passes and 351 does not, which lets startProbe catch up with
    // at most two samples at a time.
    if (found >= 0 && now - found <= std::max<std::int64_t> (1, maxLag + minLength - (now - found)))
        startProbe (found, now, false, position);
}

void HitTracker::scanForRepeat (std::int64_t now) noexcept
{
    if (! hasLearnedHit || ! classified || noisyHit || probeStart >= 0 || now < scanHoldOff
        || ! (signatureEnergy > 1.0e-20))
        return;

    const std::int64_t d = signatureLength;
    const std::int64_t s = step;
    SignatureScan scan;
    // The window ends at now and begins early enough for the quiet test of the earliest start. The
    // 64 starts tried run from now - d - 62 to now - d + 1, and the last of them reads its final
    // signature sample at now.
    scan.windowStart = now - d - 62 - preWindow - preGap - s;
    const std::int64_t length = preGap + 63 + preWindow + s + d;
    if (length > static_cast<std::int64_t> (windowScratch.size()))
        return;
    const SampleRing raw{ rawHistory.data(), rawHistory.size() };
    for (std::int64_t m = 0; m < length; ++m)
    {
        const std::int64_t at = scan.windowStart + m;
        windowScratch[static_cast<std::size_t> (m)] = at < 0 ? 0.0 : raw[at];
    }

    // Too little change in the window to hold the hit's start.
    double change = 0.0;
    for (std::int64_t i = s; i < length; ++i)
    {
        const double v = windowScratch[static_cast<std::size_t> (i)] - windowScratch[static_cast<std::size_t> (i - s)];
        change += v * v;
    }
    // testSignatureAt needs a ratio above 0.25, and by the Cauchy-Schwarz inequality that takes a
    // change above 0.25 squared, or 1/16, of the signature energy. A window below this holds no
    // start it would accept, so the loop is skipped.
    if (! (change > signatureEnergy / 16.0))
        return;

    for (std::int64_t k = now - d - 62; k <= now - d + 1; ++k)
        testSignatureAt (k, scan);
    if (scan.found >= 0)
        startProbe (scan.found, now, scan.clean, -1);
}

void HitTracker::testSignatureAt (std::int64_t k, SignatureScan& scan) noexcept
{
    const Occurrence* latest = latestOccurrence();
    if (k < 0 || k < scanHoldOff || (latest != nullptr && k - latest->start < repeatGuard))
        return;

    const std::int64_t e = k - scan.windowStart;
    const std::int64_t s = step;
    const double* w = windowScratch.data();
    double c = 0.0, energy = 0.0;
    for (std::int64_t i = s; i < signatureLength; i += s)
    {
        const double v = w[e + i] - w[e + i - s];
        c += v * signature[static_cast<std::size_t> (i)];
        energy += v * v;
    }
    const double ratio = c / signatureEnergy;
    const double norm = std::sqrt (signatureEnergy * energy);
    // Multiplying by norm instead of dividing copes with a window without change: c is then 0 and
    // the ratio test fails, so the division by norm below never meets zero.
    if (! (ratio > 0.25 && ratio < 4.0 && c > norm * scan.best))
        return;

    // Quiet in the millisecond before: a clean start.
    double before = 0.0;
    for (std::int64_t i = s; i <= preWindow; i += s)
    {
        const double v = w[e - preGap - i] - w[e - preGap - i - s];
        before += v * v;
    }
    // Two mean squared changes are compared by cross-multiplying: the mean before the start must
    // be under a quarter of the mean inside it.
    const bool clean =
        static_cast<double> (signatureLength - s) * before * 4.0 < static_cast<double> (preWindow) * energy;
    const bool near = pendingOnsetNear (k, maxLag, false, true);
    // A start that is neither clean nor near an onset with a playback leaves scan.best alone, so a
    // weaker but better placed one can still win.
    if (clean || near)
    {
        scan.best = c / norm;
        scan.found = k;
        scan.clean = clean;
    }
}

//==============================================================================
void HitTracker::startProbe (std::int64_t position, std::int64_t now, bool clean, std::int64_t onset) noexcept
{
    probeClean = clean;
    probeStart = position;
    probeOnset = onset;
    probeNear = false;
    for (std::size_t i = 0; i < pendingCount; ++i)
    {
        const auto& pending = pendingOnsets[i];
        if (pending.lowEndConfirmed
            && (std::abs (pending.position - position) <= maxLag || (onset >= 0 && pending.position == onset)))
            probeNear = true;
    }

    const Occurrence* latest = latestOccurrence();
    // While the probe waits, checkLowEnd may cut the latest hit at a nearby onset; confirmProbe
    // uses these values to undo that cut.
    rememberedStart = latest != nullptr ? latest->start : -1;
    rememberedEnd = latest != nullptr ? latest->end : -1;
    scanHoldOff = position + repeatGuard;

    const auto length = static_cast<std::int64_t> (learnedLength);
    auto& segment = segments[2];
    segment = {};
    segment.start = position;
    segment.end = position + length;
    segment.liveUntil = PlaybackSegment::openEnded;
    // k is the number of samples left until the fit and g the share of the backlog due at each. At
    // an age of 100 with maxLag + minLength = 700, k is 600 and g is 1: two samples are fed now
    // and 99 remain.
    const std::int64_t k = std::max<std::int64_t> (1, maxLag + minLength - now + position);
    const std::int64_t g = (now - position - 1 + k) / k;
    segment.maxPerSample = g + 1;
    segment.position = std::min (g, now - position) + 1;
    feeds[2] = { toFeedCount (segment.position), 0, length, true, toFeedCount (now - position + 1 - segment.position) };
}

void HitTracker::confirmProbe (std::int64_t now) noexcept
{
    if (probeStart < 0)
        return;
    const std::int64_t p = probeStart;
    const Occurrence* latest = latestOccurrence();
    // The hit may have been forgotten meanwhile, or the onset path may have accepted the same
    // repeat already; a second occurrence within repeatGuard must not be added.
    if (! hasLearnedHit || (latest != nullptr && std::abs (latest->start - p) < repeatGuard))
    {
        cancelProbe();
        return;
    }

    // Wait for the onset's own fit, and for the whole stretch the fits read.
    if (probeOnset >= 0 && now < probeOnset + maxLag + minLength - 1)
        for (std::size_t i = 0; i < pendingCount; ++i)
            if (pendingOnsets[i].position == probeOnset && pendingOnsets[i].slot >= 0)
                return;
    // The extra wait takes up to 64 samples of what referenceDelay leaves. With maxLag + minLength
    // = 700 it is 0 up to a delay of 764, 36 at 800 and 64 from 828.
    const std::int64_t wait =
        std::min<std::int64_t> (64, std::max<std::int64_t> (0, referenceDelay - maxLag - minLength - 64));
    if (now < p + wait + maxLag + minLength - 1)
        return;

    const SampleRing raw{ rawHistory.data(), rawHistory.size() };
    const SampleRing low{ lowHistory.data(), lowHistory.size() };
    // The bindings follow the declaration order of FitSums, so reordering its members would swap
    // the sums unnoticed.
    const auto [xh, hh, xx] = fitSums (raw, p, learnedHit.data(), fitLength);
    const double g = xh / std::max (1.0e-300, hh);
    const double residual = std::max (0.0, xx - g * xh);
    const auto [yh, lowHh, yy] = fitSums (low, p, lowLearnedHit.data(), minLength);
    const double lowRatio = yh / std::max (1.0e-300, lowHh);
    // A start found at an onset must match almost exactly; one from the scan needs 0.75, or 0.45
    // when a confirmed onset supports it.
    const double rho = probeOnset >= 0 ? 0.99 : (probeNear ? 0.45 : 0.75);

    // matchAtOnset passes clean as false, so its probe survives only if a nearby onset showed a
    // low end. The yy limit is the 0.001 RMS floor of checkLowEnd in squared form.
    const bool keep = (probeClean || probeNear) && g > 0.25 && g < 4.0 && 0.25 * g * g * hh >= residual
                      && lowRatio > 0.25 && lowRatio < 4.0 && yy >= static_cast<double> (minLength) * 1.0e-6
                      && yh > rho * std::sqrt (lowHh * yy);
    if (! keep)
    {
        cancelProbe();
        return;
    }

    probeStart = -1;
    for (std::size_t i = 0; i < pendingCount;)
    {
        // These onsets belong to the repeat just confirmed; left pending, they could be fitted and
        // counted again. The index stands still after a removal because the entry now at i has not
        // been checked.
        if (std::abs (pendingOnsets[i].position - p) < repeatGuard)
        {
            releaseSlot (pendingOnsets[i].slot);
            removePendingOnset (i);
            continue;
        }
        ++i;
    }

    // The previous hit ends where this one starts.
    if (auto* previous = latestOccurrence())
    {
        const std::int64_t tolerance = probeOnset >= 0 ? searchRadius() : maxLag;
        // An onset of this same repeat may have cut the previous hit a little early. If that hit
        // ended at 9000, was cut at 4990 and p is 5000, the remembered 9000 replaces the cut and
        // the end becomes 5000; otherwise 4990 would stand.
        const bool keepRemembered =
            probeNear && previous->start == rememberedStart && std::abs (previous->end - p) <= tolerance;
        const std::int64_t end = keepRemembered ? rememberedEnd : previous->end;
        previous->end = std::min (end, p);
        if (p < end)
        {
            auto& current = segments[static_cast<std::size_t> (currentSlot)];
            current.end = std::min (previous->end, now);
        }
    }

    const std::int32_t d = 1 - currentSlot;
    // The probe's segment moves with its progress, so playback goes on where it was rather than
    // starting over.
    std::swap (segments[static_cast<std::size_t> (d)], segments[2]);
    feeds[static_cast<std::size_t> (d)] = feeds[2];
    segments[2] = {};
    feeds[2] = resetFeed;
    promotedSlot = d;
    segments[static_cast<std::size_t> (d)].gain = g;
    currentSlot = d;

    // This comes after the trimming above, because latestOccurrence would otherwise return the new
    // entry instead of the previous hit.
    pushOccurrence ({ p, p + static_cast<std::int64_t> (learnedLength), g });
    lastAcceptedStart = p;
    missCount = 0;
}

} // namespace velmora::sorbane
