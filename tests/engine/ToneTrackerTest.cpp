#include "engine/ToneTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

using namespace velmora::sorbane;

namespace
{
constexpr double pi = std::numbers::pi;

// A tracker prepared as the key model prepares it: 2 ms lag and 5 ms
// demodulation windows, the wide splitter with a 25 Hz transition.
struct Tracker
{
    double rate;
    WideHalfPiCoefficients halfPi{};
    ToneTracker tracker;

    explicit Tracker (double sampleRate)
        : rate (sampleRate)
    {
        HalfPiFilter::designWide (halfPi, rate, 25.0);
        tracker.prepare (rate, std::max (2, static_cast<int> (std::lround (0.002 * rate))),
            std::max (2, static_cast<int> (std::lround (0.005 * rate))));
    }

    void run (const std::function<double (int)>& signal, double seconds)
    {
        const auto samples = static_cast<int> (seconds * rate);
        for (int i = 0; i < samples; ++i)
            tracker.process (halfPi, signal (i));
    }
};

// The cookbook low-pass is a bilinear transform of the analogue Butterworth
// at the cutoff's own digital frequency, so its magnitude is the analogue
// one at the warped frequency.
double butterworthGain (double hz, double rate)
{
    const double ratio = std::tan (pi * hz / rate) / std::tan (pi * 600.0 / rate);
    return 1.0 / std::sqrt (1.0 + std::pow (ratio, 8.0));
}
} // namespace

TEST (ToneTracker, SteadySineGivesItsFrequencyCoherenceAndLowPassedAmplitude)
{
    const struct
    {
        double rate, hz, amplitude;
    } cases[] = {
        { 44100.0, 100.0, 0.5 },
        { 44100.0, 40.0, 1.0 },
        { 44100.0, 600.0, 1.0 },
        { 44100.0, 1000.0, 1.0 },
        { 48000.0, 250.0, 0.1 },
        { 96000.0, 60.0, 1.0 },
        { 22050.0, 440.0, 2.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz rate, " << c.hz << " Hz tone");
        Tracker t (c.rate);
        const double w = 2.0 * pi * c.hz / c.rate;
        t.run ([&] (int i) { return c.amplitude * std::sin (w * i); }, 0.5);

        // The analytic signal of a sine has the sine's amplitude as its magnitude.
        const double expected = c.amplitude * butterworthGain (c.hz, c.rate);
        // The splitter's small departure from quadrature ripples both readings a little.
        EXPECT_NEAR (t.tracker.amplitude(), expected, 3e-3 * expected);
        EXPECT_NEAR (t.tracker.frequencyHz (c.rate), c.hz, 5e-3 * c.hz);
        EXPECT_GT (t.tracker.coherence(), 0.999);
        EXPECT_LE (t.tracker.coherence(), 1.0);
    }

    // 600 Hz is the -3 dB point and 1 kHz is far down the fourth-order skirt.
    EXPECT_NEAR (butterworthGain (600.0, 44100.0), std::sqrt (0.5), 1e-12);
    EXPECT_LT (butterworthGain (1000.0, 44100.0), 0.13);
}

TEST (ToneTracker, SeveralTonesOrNoiseAreNotCoherent)
{
    // Averaged over time: two equal tones beat faster than the 5 ms window
    // can follow, and noise has no tone at all.
    const double rate = 44100.0;
    std::mt19937 random (7);
    std::normal_distribution<double> normal (0.0, 0.3);
    const auto tones = [rate] (double a, double b)
    { return [=] (int i) { return std::sin (2.0 * pi * a * i / rate) + std::sin (2.0 * pi * b * i / rate); }; };
    const struct
    {
        const char* name;
        std::function<double (int)> signal;
    } cases[] = {
        { "100 and 300 Hz", tones (100.0, 300.0) },
        { "60 and 250 Hz", tones (60.0, 250.0) },
        { "noise", [&] (int) { return normal (random); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Tracker t (rate);
        t.run (c.signal, 0.2);
        double sum = 0.0;
        const int samples = static_cast<int> (0.3 * rate);
        for (int i = 0; i < samples; ++i)
        {
            t.tracker.process (t.halfPi, c.signal (i));
            sum += t.tracker.coherence();
        }
        EXPECT_LT (sum / samples, 0.5);
        EXPECT_GT (t.tracker.amplitude(), 0.01);
    }
}

TEST (ToneTracker, ResetThenSilenceReadsNothingAndOneHertz)
{
    Tracker t (44100.0);
    t.run ([] (int i) { return std::sin (2.0 * pi * 220.0 * i / 44100.0); }, 0.1);
    ASSERT_GT (t.tracker.amplitude(), 0.5);

    const double b0 = t.tracker.lowPass[1].b0;
    t.tracker.reset();
    EXPECT_EQ (t.tracker.lowPass[1].b0, b0);
    t.run ([] (int) { return 0.0; }, 0.05);
    EXPECT_EQ (t.tracker.amplitude(), 0.0);
    EXPECT_EQ (t.tracker.coherence(), 0.0);
    EXPECT_EQ (t.tracker.phaseStep, 0.0);
    EXPECT_EQ (t.tracker.phase, 0.0);
    EXPECT_EQ (t.tracker.frequencyHz (44100.0), 1.0);
    EXPECT_EQ (t.tracker.lowPassOut, 0.0);
    EXPECT_EQ (t.tracker.analyticRe, 0.0);
    EXPECT_EQ (t.tracker.analyticIm, 0.0);

    // The coefficients and ring sizes survive, so the same tone reads the same again.
    t.run ([] (int i) { return std::sin (2.0 * pi * 220.0 * i / 44100.0); }, 0.3);
    EXPECT_NEAR (t.tracker.frequencyHz (44100.0), 220.0, 1.0);
    EXPECT_EQ (t.tracker.lagRing.size(), 88u);
    EXPECT_EQ (t.tracker.demodRing.size(), 221u);
}

TEST (ToneTracker, FrequencyOnlyStepReadsTheSameToneBitForBit)
{
    Tracker full (48000.0), light (48000.0), block (48000.0);
    std::vector<double> x (20000), amplitudes (x.size()), frequencies (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i);
        x[i] = std::sin (2.0 * pi * (80.0 + 0.01 * t) * t / 48000.0) * (i < 12000 ? 1.0 : 0.01);
    }
    // The block form in uneven pieces, some shorter and some longer than its batch.
    const std::size_t pieces[] = { 1, 3, 8, 13, 64, 7, 9 };
    for (std::size_t start = 0, p = 0; start < x.size(); start += pieces[p++ % std::size (pieces)])
    {
        const std::size_t n = std::min (pieces[p % std::size (pieces)], x.size() - start);
        block.tracker.processFrequencyOnly (
            block.halfPi, x.data() + start, n, 48000.0, amplitudes.data() + start, frequencies.data() + start);
    }

    for (std::size_t i = 0; i < x.size(); ++i)
    {
        full.tracker.process (full.halfPi, x[i]);
        light.tracker.processFrequencyOnly (light.halfPi, x[i]);
        ASSERT_EQ (light.tracker.amplitude(), full.tracker.amplitude()) << i;
        ASSERT_EQ (light.tracker.frequencyHz (48000.0), full.tracker.frequencyHz (48000.0)) << i;
        ASSERT_EQ (light.tracker.analyticIm, full.tracker.analyticIm) << i;
        ASSERT_EQ (light.tracker.lowPassOut, full.tracker.lowPassOut) << i;
        ASSERT_EQ (amplitudes[i], full.tracker.amplitude()) << i;
        ASSERT_EQ (frequencies[i], full.tracker.frequencyHz (48000.0)) << i;
    }
    EXPECT_EQ (block.tracker.phase, full.tracker.phase);
}

TEST (ToneTracker, LowPassSectionIsTheBilinearSecondOrderLowPass)
{
    // Unity at DC, zero at Nyquist, gain q at the cutoff.
    for (const double q : { 0.5412, 0.7071, 1.3066 })
    {
        LowPassSection s;
        designLowPassSection (s, 600.0, q, 44100.0);
        EXPECT_NEAR ((s.b0 + s.b1 + s.b2) / (1.0 + s.a1 + s.a2), 1.0, 1e-12);
        EXPECT_NEAR (s.b0 - s.b1 + s.b2, 0.0, 1e-15);

        const std::complex<double> z = std::polar (1.0, 2.0 * pi * 600.0 / 44100.0);
        const auto h = (s.b0 + s.b1 / z + s.b2 / (z * z)) / (1.0 + s.a1 / z + s.a2 / (z * z));
        EXPECT_NEAR (std::abs (h), q, 1e-9);
    }
}

namespace
{
// The tracker written out sample by sample with the standard library's
// arctangent, sine and cosine, each value used as soon as it is known.
struct PlainTracker
{
    ToneTracker filters; // low-pass and splitter states only
    std::vector<std::complex<double>> lags, demods;
    std::vector<double> powers1, powers2;
    std::size_t lagAt = 0, demodAt = 0;
    std::complex<double> lagSum, demodSum, z;
    double powerSum1 = 0.0, powerSum2 = 0.0, phase = 0.0, step = 0.0;

    PlainTracker (double rate, int lagWindow, int demodWindow)
        : lags (static_cast<std::size_t> (lagWindow))
        , demods (static_cast<std::size_t> (demodWindow))
        , powers1 (lags.size())
        , powers2 (demods.size())
    {
        filters.prepare (rate, lagWindow, demodWindow);
    }

    void process (const WideHalfPiCoefficients& halfPi, double x, bool demodulate)
    {
        // The filters are shared with the tracker under test; its analytic
        // sample is exact, so only the phase path is written out here.
        filters.processFrequencyOnly (halfPi, x);
        const std::complex<double> previous = z;
        z = { filters.analyticRe, filters.analyticIm };
        const std::complex<double> r{ z.real() * previous.real() + z.imag() * previous.imag(),
            previous.real() * z.imag() - previous.imag() * z.real() };
        const double p = z.real() * z.real() + z.imag() * z.imag();
        lagSum = { lagSum.real() + (r.real() - lags[lagAt].real()), lagSum.imag() + (r.imag() - lags[lagAt].imag()) };
        lags[lagAt] = r;
        powerSum1 += p - powers1[lagAt];
        powers1[lagAt] = p;
        lagAt = (lagAt + 1) % lags.size();
        step = (lagSum.real() != 0.0 || lagSum.imag() != 0.0) ? std::atan2 (lagSum.imag(), lagSum.real()) : 0.0;
        phase += step;
        if (! demodulate)
            return;
        const double c = std::cos (phase), s = std::sin (phase);
        const std::complex<double> d{ z.real() * c + z.imag() * s, z.imag() * c - z.real() * s };
        demodSum = { demodSum.real() + (d.real() - demods[demodAt].real()),
            demodSum.imag() + (d.imag() - demods[demodAt].imag()) };
        demods[demodAt] = d;
        powerSum2 += p - powers2[demodAt];
        powers2[demodAt] = p;
        demodAt = (demodAt + 1) % demods.size();
    }
};
} // namespace

TEST (ToneTracker, BatchedPhaseFollowsThePlainFormAndDoesNotDependOnWhenItIsRead)
{
    // A kick-like sweep, a steady bass, noise, a silent gap and a loud
    // stretch, fed partly without demodulation.
    const double rate = 48000.0;
    std::mt19937 random (11);
    std::normal_distribution<double> normal (0.0, 0.2);
    const auto signal = [&] (int i)
    {
        const double t = static_cast<double> (i % 24000) / rate;
        const double kick =
            std::exp (-t / 0.05) * std::sin (2.0 * pi * (45.0 * t + 1.5 * (1.0 - std::exp (-t / 0.015))));
        const double bass = 0.3 * std::sin (2.0 * pi * 55.0 * i / rate);
        if (i >= 30000 && i < 33000)
            return 0.0;
        return (i < 60000 ? kick + bass : 30.0 * bass) + (i >= 40000 && i < 50000 ? normal (random) : 0.0);
    };
    Tracker everySample (rate), everyHop (rate), never (rate);
    PlainTracker plain (rate, 96, 240);
    double worstStep = 0.0, worstCoherence = 0.0;
    for (int i = 0; i < 80000; ++i)
    {
        const double x = signal (i);
        const bool demodulate = ! (i >= 20000 && i < 20500);
        for (auto* t : { &everySample, &everyHop, &never })
            demodulate ? t->tracker.process (t->halfPi, x) : t->tracker.processFrequencyOnly (t->halfPi, x);
        plain.process (everySample.halfPi, x, demodulate);

        const double coherence = everySample.tracker.coherence();
        worstStep = std::max (worstStep, std::abs (everySample.tracker.phaseStep - plain.step));
        const double plainCoherence =
            std::clamp (std::norm (plain.demodSum) / std::max (1e-300, 240.0 * plain.powerSum2), 0.0, 1.0);
        worstCoherence = std::max (worstCoherence, std::abs (coherence - plainCoherence));
        ASSERT_EQ (everySample.tracker.amplitude(), std::sqrt (std::max (0.0, plain.powerSum1) / 96.0)) << i;
        if (i % 64 == 63)
        {
            ASSERT_EQ (everyHop.tracker.frequencyHz (rate), everySample.tracker.frequencyHz (rate)) << i;
            ASSERT_EQ (everyHop.tracker.coherence(), coherence) << i;
        }
    }
    // The steps differ from the library's by an ulp or two; the phase sums
    // them over 80000 samples and the demodulation rotates by it.
    EXPECT_LT (worstStep, 1e-15);
    EXPECT_LT (worstCoherence, 1e-12);
    never.tracker.settle();
    EXPECT_EQ (never.tracker.phase, everySample.tracker.phase);
    EXPECT_EQ (never.tracker.demodSum.re, everySample.tracker.demodSum.re);
    EXPECT_EQ (never.tracker.demodSum.im, everySample.tracker.demodSum.im);
    EXPECT_NEAR (everySample.tracker.phase, plain.phase, 1e-12 * std::abs (plain.phase));
}
