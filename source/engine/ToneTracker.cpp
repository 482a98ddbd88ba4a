/*
 * Each input sample is low-passed, split into an analytic pair and added to the lag-window sums at
 * once. What needs an arctangent, sine or cosine is queued in pending, at most eight samples,
 * until settle() works it off in order. The frequency and coherence readers settle first, while
 * amplitude() reads a sum that is already current. prepare() has to come first, because it sizes
 * the rings that the tracking indexes unchecked.
 */
#include "engine/ToneTracker.h"

#include "engine/VectorMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::sorbane
{

void designLowPassSection (LowPassSection& section, double cutoffHz, double q, double sampleRate) noexcept
{
    const double w = 2.0 * std::numbers::pi * cutoffHz / sampleRate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double cosW = std::cos (w);
    // The taps stand as 1 : 2 : 1, a double zero at half the sample rate, and their sum equals 1 +
    // a1 + a2, so the gain at 0 Hz is 1.
    section.b0 = (1.0 - cosW) / 2.0 / a0;
    section.b1 = (1.0 - cosW) / a0;
    section.b2 = section.b0;
    section.a1 = -2.0 * cosW / a0;
    section.a2 = (1.0 - alpha) / a0;
}

void ToneTracker::prepare (double sampleRate, int lagWindow, int demodWindow)
{
    // The two quality factors of a fourth-order Butterworth: 1 / (2 cos (pi/8)) and 1 / (2 cos (3 pi/8)).
    designLowPassSection (lowPass[0], 600.0, 1.0 / (2.0 * std::cos (std::numbers::pi / 8.0)), sampleRate);
    // Each section's gain at the cutoff is its q: 0.541 times 1.307 is 0.707, so the cascade is 3
    // dB down at 600 Hz.
    designLowPassSection (lowPass[1], 600.0, 1.0 / (2.0 * std::cos (3.0 * std::numbers::pi / 8.0)), sampleRate);

    // An empty ring would be indexed out of bounds, and its index, compared with the size after
    // the increment, would never wrap.
    const auto lagLength = static_cast<std::size_t> (std::max (1, lagWindow));
    const auto demodLength = static_cast<std::size_t> (std::max (1, demodWindow));
    lagRing.assign (lagLength, {});
    powerRing1.assign (lagLength, 0.0);
    demodRing.assign (demodLength, {});
    powerRing2.assign (demodLength, 0.0);
    reset();
}

void ToneTracker::reset() noexcept
{
    for (auto& section : lowPass)
        section.s1 = section.s2 = 0.0;
    splitterInputs1.fill (0.0);
    splitterInputs2.fill (0.0);
    splitterOutputs1.fill (0.0);
    splitterOutputs2.fill (0.0);
    chainBPrevious = 0.0;
    analyticRe = analyticIm = 0.0;
    std::fill (lagRing.begin(), lagRing.end(), ComplexPair{});
    std::fill (demodRing.begin(), demodRing.end(), ComplexPair{});
    std::fill (powerRing1.begin(), powerRing1.end(), 0.0);
    std::fill (powerRing2.begin(), powerRing2.end(), 0.0);
    lagIndex = demodIndex = 0;
    lagSum = demodSum = {};
    powerSum1 = powerSum2 = 0.0;
    phase = phaseStep = 0.0;
    lowPassOut = 0.0;
    // Drops the queued samples; settled later, they would feed old sums into the cleared phase and
    // rings.
    pending.count = 0;
}

void ToneTracker::process (const WideHalfPiCoefficients& halfPi, double x) noexcept
{
    trackFrequency (halfPi, x, true);
}

void ToneTracker::processFrequencyOnly (const WideHalfPiCoefficients& halfPi, double x) noexcept
{
    trackFrequency (halfPi, x, false);
}

void ToneTracker::trackFrequency (const WideHalfPiCoefficients& halfPi, double x, bool demodulate) noexcept
{
    if (pending.count == maxPending)
        settle();

    const double u = lowPass[1].process (lowPass[0].process (x));
    lowPassOut = u;

    // Even sections form chain A (real part), odd ones chain B (imaginary
    // part, read one sample late).
    double a = u;
    double b = u;
    for (std::size_t i = 0; i < 10; ++i)
    {
        double& in = (i % 2 == 0) ? a : b;
        // An allpass in z^-2: y[n] = c (x[n] + y[n - 2]) - x[n - 2]. The section's output replaces
        // a or b, so the next section of the same chain, two indices on, takes it as input.
        const double y = halfPi[i] * (in + splitterOutputs2[i]) - splitterInputs2[i];
        splitterInputs2[i] = splitterInputs1[i];
        splitterInputs1[i] = in;
        splitterOutputs2[i] = splitterOutputs1[i];
        splitterOutputs1[i] = y;
        in = y;
    }
    const double re = a;
    const double im = chainBPrevious;
    chainBPrevious = b;

    const double previousRe = analyticRe;
    const double previousIm = analyticIm;
    analyticRe = re;
    analyticIm = im;

    // The angle of this product is the phase advance since the previous sample. Summing products
    // before taking the angle weights each advance by its power, so near-silent samples hardly
    // disturb the estimate.
    const ComplexPair lag{ re * previousRe + im * previousIm, previousRe * im - previousIm * re };
    const double power = re * re + im * im;
    ComplexPair& oldLag = lagRing[lagIndex];
    lagSum.re += lag.re - oldLag.re;
    lagSum.im += lag.im - oldLag.im;
    oldLag = lag;
    powerSum1 += power - powerRing1[lagIndex];
    powerRing1[lagIndex] = power;
    if (++lagIndex == lagRing.size())
        lagIndex = 0;

    const std::size_t k = pending.count++;
    pending.lagRe[k] = lagSum.re;
    pending.lagIm[k] = lagSum.im;
    pending.re[k] = re;
    pending.im[k] = im;
    pending.power[k] = power;
    pending.demodulate[k] = demodulate;
}

void ToneTracker::processFrequencyOnly (const WideHalfPiCoefficients& halfPi, const double* x, std::size_t count,
    double sampleRate, double* amplitudes, double* frequencies) noexcept
{
    // Samples left from earlier calls would shift the entries of steps. With the queue empty and
    // at most eight samples per block, trackFrequency() never settles by itself in between, so
    // steps[k] belongs to sample start + k.
    settle();
    double steps[maxPending];
    for (std::size_t start = 0; start < count; start += maxPending)
    {
        const std::size_t n = std::min (maxPending, count - start);
        for (std::size_t k = 0; k < n; ++k)
        {
            trackFrequency (halfPi, x[start + k], false);
            // Read inside the loop because pending keeps no copy of powerSum1.
            amplitudes[start + k] = amplitude();
        }
        settle (steps);
        for (std::size_t k = 0; k < n; ++k)
            frequencies[start + k] = frequencyOfStep (steps[k], sampleRate);
    }
}

void ToneTracker::settle (double* steps) noexcept
{
    const std::size_t count = pending.count;
    if (count == 0)
        return;
    pending.count = 0;

    double phases[maxPending], sines[maxPending], cosines[maxPending];
    vectorMath::atan2 (pending.lagIm, pending.lagRe, phases, count);
    bool anyDemodulated = false;
    for (std::size_t k = 0; k < count; ++k)
    {
        // A silent window has no direction: its step is 0.
        phaseStep = (pending.lagRe[k] != 0.0 || pending.lagIm[k] != 0.0) ? phases[k] : 0.0;
        phase += phaseStep;
        phases[k] = phase;
        if (steps != nullptr)
            steps[k] = phaseStep;
        anyDemodulated = anyDemodulated || pending.demodulate[k];
    }
    if (! anyDemodulated)
        return;

    vectorMath::sinCos (phases, sines, cosines, count);
    for (std::size_t k = 0; k < count; ++k)
    {
        // A frequency-only sample has already advanced the phase but takes no slot here, so the
        // demodulation window counts demodulated samples, not elapsed time.
        if (! pending.demodulate[k])
            continue;
        const double c = cosines[k];
        const double s = sines[k];
        const double re = pending.re[k];
        const double im = pending.im[k];
        const ComplexPair demodulated{ re * c + im * s, im * c - re * s };
        ComplexPair& oldDemodulated = demodRing[demodIndex];
        demodSum.re += demodulated.re - oldDemodulated.re;
        demodSum.im += demodulated.im - oldDemodulated.im;
        oldDemodulated = demodulated;
        powerSum2 += pending.power[k] - powerRing2[demodIndex];
        powerRing2[demodIndex] = pending.power[k];
        if (++demodIndex == demodRing.size())
            demodIndex = 0;
    }
}

double ToneTracker::amplitude() const noexcept
{
    // Adding and subtracting in a running sum can leave it slightly below 0 by rounding, hence the
    // floor. The divisor is the full ring size even while the ring is filling, so the value climbs
    // over the first window after a reset.
    return std::sqrt (std::max (0.0, powerSum1) / static_cast<double> (std::max<std::size_t> (1, lagRing.size())));
}

double ToneTracker::frequencyOfStep (double step, double sampleRate) noexcept
{
    return std::clamp (step * sampleRate / (2.0 * std::numbers::pi), 1.0, 0.45 * sampleRate);
}

double ToneTracker::frequencyHz (double sampleRate) noexcept
{
    settle();
    return frequencyOfStep (phaseStep, sampleRate);
}

double ToneTracker::coherence() noexcept
{
    settle();
    // By the Cauchy-Schwarz inequality |sum|^2 is at most N times the summed power. Four unit
    // samples in line give 16 / (4 x 4) = 1; two against two give 0. The floor on the divisor
    // turns a silent window into 0 instead of 0 / 0.
    const double magnitude = demodSum.re * demodSum.re + demodSum.im * demodSum.im;
    const double total = static_cast<double> (std::max<std::size_t> (1, demodRing.size())) * powerSum2;
    return std::clamp (magnitude / std::max (1.0e-300, total), 0.0, 1.0);
}

} // namespace velmora::sorbane
