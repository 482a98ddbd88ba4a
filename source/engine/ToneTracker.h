#pragma once

// Follows the strongest tone of a signal below 600 Hz, one sample at a time.
//
// The signal is low-passed at 600 Hz (fourth-order Butterworth, two biquads),
// made analytic by the wide 90-degree phase splitter (two chains of five
// allpass sections, order 21), and then read two ways: the mean phase step of
// the analytic signal over a short window is the tone's frequency, and after
// turning the signal back by the accumulated phase, the share of its power
// that still points one way over a longer window is its coherence (1 for one
// steady tone, lower for several tones, a glide or noise).
//
// Running sums are updated incrementally from the rings and never recomputed.
// The phase steps and the demodulation lag behind by a few samples: each
// sample's lag-window sum is kept, and settle() turns the ones kept so far
// into phase steps, the phase and the demodulated sums, in sample order, with
// the arctangents, sines and cosines of several samples computed at once
// (within 2 ulp of the standard library's). The readers of the frequency and
// the coherence settle first, so when they read makes no difference.

#include "engine/GammatoneBank.h"

#include <array>
#include <cstddef>
#include <vector>

namespace velmora::sorbane
{

/** One biquad in transposed direct form II; the default passes its input. */
struct LowPassSection
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double process (double in) noexcept
    {
        const double out = in * b0 + s1;
        s1 = in * b1 - out * a1 + s2;
        s2 = in * b2 - out * a2;
        return out;
    }
};

/** Bilinear second-order low-pass at cutoffHz with quality q; keeps the state. */
void designLowPassSection (LowPassSection& section, double cutoffHz, double q, double sampleRate) noexcept;

/** A complex value as stored in the tracker's rings: real part first. */
struct ComplexPair
{
    double re = 0.0, im = 0.0;
};

struct ToneTracker
{
    LowPassSection lowPass[2];
    std::array<double, 10> splitterInputs1{}, splitterInputs2{};
    std::array<double, 10> splitterOutputs1{}, splitterOutputs2{};
    double chainBPrevious = 0.0;
    double analyticRe = 0.0, analyticIm = 0.0; // the current analytic sample after a tick
    std::vector<ComplexPair> lagRing;          // last lag-one products z[n] conj (z[n - 1])
    std::vector<ComplexPair> demodRing;        // last demodulated samples
    std::vector<double> powerRing1;            // last |z|^2 over the lag window
    std::vector<double> powerRing2;            // last |z|^2 over the demodulation window
    std::size_t lagIndex = 0, demodIndex = 0;
    ComplexPair lagSum, demodSum;
    double powerSum1 = 0.0, powerSum2 = 0.0;
    double phase = 0.0;     // accumulated, not wrapped; current after settle()
    double phaseStep = 0.0; // latest frequency estimate in radians per sample; current after settle()
    double lowPassOut = 0.0;

    /** Samples whose phase step and demodulation wait for settle(). */
    static constexpr std::size_t maxPending = 8;
    struct Pending
    {
        double lagRe[maxPending], lagIm[maxPending]; // the lag-window sum after each sample
        double re[maxPending], im[maxPending];       // the analytic sample
        double power[maxPending];                    // its |z|^2
        bool demodulate[maxPending];
        std::size_t count = 0;
    } pending;

    /** Designs the low-pass, sizes the rings to the two windows (at least 1
        sample each) and resets. Allocates. */
    void prepare (double sampleRate, int lagWindow, int demodWindow);

    /** Every state, ring, sum, index and the phase back to 0; coefficients
        and ring sizes stay. */
    void reset() noexcept;

    /** Audio thread: one sample. Needs prepare(). */
    void process (const WideHalfPiCoefficients& halfPi, double x) noexcept;

    /** One sample without the demodulation: amplitude, frequency and the
        analytic sample come out as from process(), the coherence is not kept. */
    void processFrequencyOnly (const WideHalfPiCoefficients& halfPi, double x) noexcept;

    /** processFrequencyOnly over count samples, writing what amplitude() and
        frequencyHz() read after each: the same values, without settling
        sample by sample. */
    void processFrequencyOnly (const WideHalfPiCoefficients& halfPi, const double* x, std::size_t count,
        double sampleRate, double* amplitudes, double* frequencies) noexcept;

    /** Brings phaseStep, phase, demodSum and powerSum2 up to the latest
        sample; steps, if given, gets the phase step of each sample settled. */
    void settle (double* steps = nullptr) noexcept;

    /** RMS of the analytic signal over the lag window. */
    double amplitude() const noexcept;

    /** Tracked frequency in Hz, limited to 1 .. 0.45 x sampleRate. Settles first. */
    double frequencyHz (double sampleRate) noexcept;

    /** A phase step in radians per sample as a frequency, limited as frequencyHz() limits it. */
    static double frequencyOfStep (double step, double sampleRate) noexcept;

    /** 0..1: how much of the power over the demodulation window is one steady tone. Settles first. */
    double coherence() noexcept;

private:
    /** Low-pass, splitter and lag window; keeps the sample for settle(). */
    void trackFrequency (const WideHalfPiCoefficients& halfPi, double x, bool demodulate) noexcept;
};

} // namespace velmora::sorbane
