/*
 * Turns one input sample at a time into a per-band envelope, and on request reads those envelopes
 * out as levels in dB. A sample passes through the phase splitter once to become a real and
 * imaginary pair, then through four complex resonator stages per band, whose output magnitude
 * drives that band's envelope. Coefficients and poles are worked out beforehand and shared
 * read-only, while filter states and envelopes belong to each bank. A bank has to be sized by
 * prepare before it processes samples, and its band loop runs in the widest vector form that the
 * processor offers.
 */
#include "GammatoneBank.h"

#include "BandLayout.h"
#include "CpuDispatch.h"
#include "VectorMath.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmora::sorbane
{

namespace
{
    // Coefficients of the two-path allpass phase splitter of the given odd
    // order from its transition width: elliptic modulus k, nome q, then the
    // theta-function series for each pole (each series stops once a term is
    // negligible).
    template <std::size_t Count>
    void designSplitter (std::array<double, Count>& coefficients, double sampleRate, double transitionHz)
    {
        // Six coefficients give order 13 and ten give order 21; the array size alone decides it.
        constexpr double order = 2.0 * static_cast<double> (Count) + 1.0;
        const double pi = std::numbers::pi;

        // The transition width has to lie strictly between zero and half the sample rate. As it
        // approaches half the rate, k falls to 0 and the later division by k breaks down; as it
        // approaches zero, k rises to 1 and the series converge more slowly.
        const double t = transitionHz / sampleRate;
        const double k = std::pow (std::tan ((1.0 - 2.0 * t) * pi / 4.0), 2.0);
        const double s = std::pow (1.0 - k * k, 0.25);
        const double e = (1.0 - s) / (2.0 * (1.0 + s));
        // The nome as a truncated power series in e. Since e stays below 0.5, each further term is
        // smaller than the one before, and a narrow transition is where the higher terms matter.
        const double q = e + 2.0 * std::pow (e, 5.0) + 15.0 * std::pow (e, 9.0) + 150.0 * std::pow (e, 13.0);

        for (std::size_t i = 1; i <= Count; ++i)
        {
            const double index = static_cast<double> (i);

            double num = 0.0;
            // The exponent m(m+1) grows quadratically and q is below 1, so the terms collapse
            // quickly and the exit test is reached after few rounds.
            for (int m = 0;; ++m)
            {
                const double md = static_cast<double> (m);
                const double sign = (m % 2 == 0) ? 1.0 : -1.0;
                const double term =
                    sign * std::pow (q, md * (md + 1.0)) * std::sin ((2.0 * md + 1.0) * index * pi / order);
                num += term;
                if (std::abs (term) <= 1.0e-100)
                    break;
            }

            // The theta series is 1 plus twice a sum. Here it is halved, starting at 0.5, and the
            // numerator leaves out its own factor of 2, so the ratio comes out the same.
            double den = 0.5;
            for (int m = 1;; ++m)
            {
                const double md = static_cast<double> (m);
                const double sign = (m % 2 == 0) ? 1.0 : -1.0;
                const double term = sign * std::pow (q, md * md) * std::cos (2.0 * md * index * pi / order);
                den += term;
                if (std::abs (term) <= 1.0e-100)
                    break;
            }

            // v runs from 0 towards k as the index rises, which keeps the square root real and c
            // between 0 and 1. The coefficients therefore lie between 0 and 1 in rising order,
            // which keeps the allpass sections stable. The order has to stay, because the filter
            // deals them alternately to its two chains.
            const double v = std::pow (std::pow (q, 0.25) * num / den, 2.0);
            const double c = std::sqrt ((1.0 - v / k) * (1.0 - v * k)) / (1.0 + v);
            coefficients[i - 1] = (1.0 - c) / (1.0 + c);
        }
    }

    // The band loop over blocks of bands: the stages leave each band's
    // squared magnitude in a small buffer that stays in L1, then the
    // envelopes (fast attack, slower release; the choice becomes a blend)
    // read it back. Fusing the two loops measured slower with SSE2 and no
    // faster with AVX2. Every operation is a separate IEEE multiply, add or
    // square root in the reference's order, so any vector width gives the
    // same bits.
    SORBANE_ALWAYS_INLINE void runBandsInline (std::size_t bandCount, double a, double b,
        const double* __restrict gain, const double* __restrict rc, const double* __restrict rs,
        double* __restrict re1, double* __restrict im1, double* __restrict re2, double* __restrict im2,
        double* __restrict re3, double* __restrict im3, double* __restrict re4, double* __restrict im4,
        double* __restrict envelope, double attack, double release) noexcept
    {
        // A last block may be shorter: 150 bands run as 64, 64 and 22. The power buffer is indexed
        // from the start of the block, not by band number.
        constexpr std::size_t block = 64;
        double power[block];
        for (std::size_t first = 0; first < bandCount; first += block)
        {
            const std::size_t end = std::min (bandCount, first + block);
            for (std::size_t j = first; j < end; ++j)
            {
                const double g = gain[j];
                const double c = rc[j];
                const double s = rs[j];

                // Both old state components are read before either is replaced, since the real and
                // imaginary updates each need both. Every stage takes the previous stage's new
                // output, so the cascade adds no extra sample of delay between stages.
                const double p1 = re1[j], q1 = im1[j];
                const double r1 = p1 * c - q1 * s + g * a;
                const double i1 = q1 * c + p1 * s + g * b;
                const double p2 = re2[j], q2 = im2[j];
                const double r2 = p2 * c - q2 * s + g * r1;
                const double i2 = q2 * c + p2 * s + g * i1;
                const double p3 = re3[j], q3 = im3[j];
                const double r3 = p3 * c - q3 * s + g * r2;
                const double i3 = q3 * c + p3 * s + g * i2;
                const double p4 = re4[j], q4 = im4[j];
                const double r4 = p4 * c - q4 * s + g * r3;
                const double i4 = q4 * c + p4 * s + g * i3;

                re1[j] = r1;
                im1[j] = i1;
                re2[j] = r2;
                im2[j] = i2;
                re3[j] = r3;
                im3[j] = i3;
                re4[j] = r4;
                im4[j] = i4;
                power[j - first] = r4 * r4 + i4 * i4;
            }
            for (std::size_t j = first; j < end; ++j)
            {
                const double m = std::sqrt (power[j - first]);
                const double env = envelope[j];
                // The envelope moves by a fraction of its distance to the magnitude: from 1
                // towards 3 with a coefficient of 0.25 it becomes 1.5. Equal values pick the
                // release, but the distance is then zero.
                envelope[j] = env + (m - env) * (m > env ? attack : release);
            }
        }
    }

// One parameter list serves every runner and the function pointer type. Most entries are pointers
// to double, so a changed order here without the same change in the argument list and in
// runBandsInline would still compile and mix up the states.
#define SORBANE_BAND_PARAMETERS                                                                                   \
    std::size_t bandCount, double a, double b, const double* __restrict gain, const double* __restrict rc,       \
        const double* __restrict rs, double* __restrict re1, double* __restrict im1, double* __restrict re2,     \
        double* __restrict im2, double* __restrict re3, double* __restrict im3, double* __restrict re4,           \
        double* __restrict im4, double* __restrict envelope, double attack, double release
#define SORBANE_BAND_ARGUMENTS \
    bandCount, a, b, gain, rc, rs, re1, im1, re2, im2, re3, im3, re4, im4, envelope, attack, release

    // The x86-64 baseline (SSE2, two bands per instruction).
    void runBandsBaseline (SORBANE_BAND_PARAMETERS) noexcept { runBandsInline (SORBANE_BAND_ARGUMENTS); }

    using BandRunner = void (*) (SORBANE_BAND_PARAMETERS) noexcept;

    void runBands (GammatoneBank& bank, BandRunner runner, double x, std::size_t bandCount,
        const AnalysisShared& shared) noexcept
    {
        double b = 0.0;
        // The splitter holds state and advances exactly once per sample, whichever runner follows.
        // Its imaginary part comes back through b.
        const double a = bank.halfPi.process (shared.halfPiCoefficients, x, b);
        const BandPoles& poles = shared.bandPoles;
        // The runner checks no lengths, and its pointers are declared as not overlapping, so each
        // array needs at least bandCount entries of its own.
        runner (bandCount, a, b, poles.gain.data(), poles.rotationCos.data(), poles.rotationSin.data(),
            bank.re1.data(), bank.im1.data(), bank.re2.data(), bank.im2.data(), bank.re3.data(), bank.im3.data(),
            bank.re4.data(), bank.im4.data(), bank.envelope.data(), shared.envelopeAttack, shared.envelopeRelease);
    }

#if SORBANE_WIDE_VECTORS
    // Four bands per instruction where the processor has AVX2.
    SORBANE_WIDE_TARGET void runBandsWide (SORBANE_BAND_PARAMETERS) noexcept { runBandsInline (SORBANE_BAND_ARGUMENTS); }
#endif

#if SORBANE_WIDEST_VECTORS
    // Eight bands per instruction where the processor has AVX-512.
    SORBANE_WIDEST_TARGET void runBandsWidest (SORBANE_BAND_PARAMETERS) noexcept
    {
        runBandsInline (SORBANE_BAND_ARGUMENTS);
    }
#endif

    // Leaves out the eight-band form even where it is available; bandRunner falls back to this
    // choice.
    BandRunner fourLaneRunner() noexcept
    {
#if SORBANE_WIDE_VECTORS
        if (velmora::sorbane::wideVectorsAvailable())
            return runBandsWide;
#endif
        return runBandsBaseline;
    }

    BandRunner bandRunner() noexcept
    {
#if SORBANE_WIDEST_VECTORS
        if (velmora::sorbane::widestVectorsAvailable())
            return runBandsWidest;
#endif
        return fourLaneRunner();
    }

    // About -3.1 dB, so an envelope of 1.0 reads as roughly -3.1 dB.
    const double readOutOffsetDb = 20.0 * std::log10 (0.7);
} // namespace

void HalfPiFilter::design (HalfPiCoefficients& coefficients, double sampleRate, double transitionHz)
{
    designSplitter (coefficients, sampleRate, transitionHz);
}

void HalfPiFilter::designWide (WideHalfPiCoefficients& coefficients, double sampleRate, double transitionHz)
{
    designSplitter (coefficients, sampleRate, transitionHz);
}

BandPole makeBandPole (double centreHz, double sampleRate, double divisor) noexcept
{
    const double pi = std::numbers::pi;
    // The clamp keeps the rotation angle below pi, so a centre near or above half the rate does
    // not alias. At 48000 Hz the limit is 23520 Hz, and the bandwidth is taken at the clamped
    // centre too.
    const double fc = std::min (centreHz, 0.49 * sampleRate);
    // A larger divisor brings the radius closer to 1, which makes the band narrower and slower to
    // respond.
    const double radius = std::exp (-2.0 * pi * erb (fc) / 0.982 / divisor / sampleRate);
    const double w = 2.0 * pi * fc / sampleRate;
    // With a gain of 1 - radius, each stage passes its own centre frequency at unity, so four
    // stages in a row do not change the level there.
    return { 1.0 - radius, radius * std::cos (w), radius * std::sin (w) };
}

void BandPoles::assign (const std::vector<double>& centres, double sampleRate, double divisor)
{
    // The three arrays keep equal lengths, because size() looks at the gains alone while the band
    // loop indexes all three.
    gain.resize (centres.size());
    rotationCos.resize (centres.size());
    rotationSin.resize (centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i)
    {
        const BandPole pole = makeBandPole (centres[i], sampleRate, divisor);
        gain[i] = pole.gain;
        rotationCos[i] = pole.rotationCos;
        rotationSin[i] = pole.rotationSin;
    }
}

void GammatoneBank::prepare (std::size_t bandCount)
{
    for (auto* v : { &re1, &re2, &re3, &re4, &im1, &im2, &im3, &im4, &envelope })
        v->assign (bandCount, 0.0);
    halfPi.clear();
}

void GammatoneBank::clear() noexcept
{
    for (auto* v : { &re1, &re2, &re3, &re4, &im1, &im2, &im3, &im4, &envelope })
        std::fill (v->begin(), v->end(), 0.0);
    halfPi.clear();
}

// Where the sizes differ, only the shared leading bands are copied. A 40-band state taken into a
// 60-band bank leaves its last 20 bands as they were.
void GammatoneBank::copyStateFrom (const GammatoneBank& other) noexcept
{
    halfPi = other.halfPi;
    std::vector<double> GammatoneBank::*const parts[] = { &GammatoneBank::re1, &GammatoneBank::re2, &GammatoneBank::re3,
        &GammatoneBank::re4, &GammatoneBank::im1, &GammatoneBank::im2, &GammatoneBank::im3, &GammatoneBank::im4,
        &GammatoneBank::envelope };
    for (const auto part : parts)
    {
        const auto& from = other.*part;
        auto& to = this->*part;
        std::copy (from.begin(), from.begin() + static_cast<std::ptrdiff_t> (std::min (from.size(), to.size())), to.begin());
    }
}

void GammatoneBank::process (double x, std::size_t bandCount, const AnalysisShared& shared) noexcept
{
    // The processor is queried on the first call only; later calls, from any bank, reuse the
    // stored pointer.
    static const BandRunner runner = bandRunner();
    runBands (*this, runner, x, bandCount, shared);
}

void GammatoneBank::processBaseline (double x, std::size_t bandCount, const AnalysisShared& shared) noexcept
{
    runBands (*this, runBandsBaseline, x, bandCount, shared);
}

void GammatoneBank::processFourLanes (double x, std::size_t bandCount, const AnalysisShared& shared) noexcept
{
    static const BandRunner runner = fourLaneRunner();
    runBands (*this, runner, x, bandCount, shared);
}

bool GammatoneBank::wideVectorsAvailable() noexcept
{
    // The qualified name is needed: unqualified, it would find this member function and call
    // itself without end.
    return velmora::sorbane::wideVectorsAvailable();
}

bool GammatoneBank::widestVectorsAvailable() noexcept
{
    return velmora::sorbane::widestVectorsAvailable();
}

double GammatoneBank::levelsDb (double* levels, std::size_t bandCount) const noexcept
{
    // The logarithms go over the whole vector at once; a floored band takes
    // the silent level as it stands, so silence reads it exactly.
    static const double floorLevelDb = 20.0 * std::log10 (1.0e-12) + readOutOffsetDb;
    // Band j goes to entry j + 1, so levels needs room for bandCount + 1 values.
    double* out = levels + 1;
    // The floor comes before the logarithm, as a zero envelope would otherwise give minus
    // infinity.
    for (std::size_t j = 0; j < bandCount; ++j)
        out[j] = std::max (1.0e-12, envelope[j]);
    vectorMath::log10 (out, out, bandCount);

    double highest = -1.0e9;
    for (std::size_t j = 0; j < bandCount; ++j)
    {
        // out already holds logarithms here, so the floor test goes back to the envelope. The
        // comparison can be exact because max returns the constant itself. An envelope of 0.1
        // reads about -23.1 dB, a floored one about -243.1 dB.
        const double level = std::max (1.0e-12, envelope[j]) == 1.0e-12 ? floorLevelDb : 20.0 * out[j] + readOutOffsetDb;
        out[j] = level;
        highest = std::max (highest, level);
    }
    return highest;
}

void ReferenceGammatoneBank::process (double x, std::size_t bandCount, const AnalysisShared& shared) noexcept
{
    double inIm = 0.0;
    const double inRe = halfPi.process (shared.halfPiCoefficients, x, inIm);

    for (std::size_t j = 0; j < bandCount; ++j)
    {
        const BandPole pole = shared.bandPoles[j];
        Band& band = bands[j];
        double re = inRe;
        double im = inIm;
        for (int stage = 0; stage < 4; ++stage)
        {
            const double newRe = band.re[stage] * pole.rotationCos - band.im[stage] * pole.rotationSin + pole.gain * re;
            const double newIm = band.im[stage] * pole.rotationCos + band.re[stage] * pole.rotationSin + pole.gain * im;
            // The new values are both stored and handed on as the next stage's input. They are
            // computed in full first, because newIm still needs the old real state.
            band.re[stage] = re = newRe;
            band.im[stage] = im = newIm;
        }
        const double m = std::sqrt (re * re + im * im);
        band.envelope += (m - band.envelope) * (m > band.envelope ? shared.envelopeAttack : shared.envelopeRelease);
    }
}

} // namespace velmora::sorbane
