#include "GammatoneBank.h"

#include "BandLayout.h"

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
        constexpr double order = 2.0 * static_cast<double> (Count) + 1.0;
        const double pi = std::numbers::pi;

        const double t = transitionHz / sampleRate;
        const double k = std::pow (std::tan ((1.0 - 2.0 * t) * pi / 4.0), 2.0);
        const double s = std::pow (1.0 - k * k, 0.25);
        const double e = (1.0 - s) / (2.0 * (1.0 + s));
        const double q = e + 2.0 * std::pow (e, 5.0) + 15.0 * std::pow (e, 9.0) + 150.0 * std::pow (e, 13.0);

        for (std::size_t i = 1; i <= Count; ++i)
        {
            const double index = static_cast<double> (i);

            double num = 0.0;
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

            const double v = std::pow (std::pow (q, 0.25) * num / den, 2.0);
            const double c = std::sqrt ((1.0 - v / k) * (1.0 - v * k)) / (1.0 + v);
            coefficients[i - 1] = (1.0 - c) / (1.0 + c);
        }
    }

    // The band loop, split in two so that each half vectorises at -O3 over
    // arrays that nothing aliases. The stages are the bulk of the work; the
    // magnitude's square root sits in its own loop because, while the build
    // lets sqrt set errno, GCC keeps a call in it and that loop stays scalar.
    void runStages (std::size_t bandCount, double a, double b, const double* __restrict gain,
        const double* __restrict rc, const double* __restrict rs, double* __restrict re1, double* __restrict im1,
        double* __restrict re2, double* __restrict im2, double* __restrict re3, double* __restrict im3,
        double* __restrict re4, double* __restrict im4, double* __restrict power) noexcept
    {
        for (std::size_t j = 0; j < bandCount; ++j)
        {
            const double g = gain[j];
            const double c = rc[j];
            const double s = rs[j];

            const double r1 = re1[j] * c - im1[j] * s + g * a;
            const double i1 = im1[j] * c + re1[j] * s + g * b;
            const double r2 = re2[j] * c - im2[j] * s + g * r1;
            const double i2 = im2[j] * c + re2[j] * s + g * i1;
            const double r3 = re3[j] * c - im3[j] * s + g * r2;
            const double i3 = im3[j] * c + re3[j] * s + g * i2;
            const double r4 = re4[j] * c - im4[j] * s + g * r3;
            const double i4 = im4[j] * c + re4[j] * s + g * i3;

            re1[j] = r1;
            im1[j] = i1;
            re2[j] = r2;
            im2[j] = i2;
            re3[j] = r3;
            im3[j] = i3;
            re4[j] = r4;
            im4[j] = i4;
            power[j] = r4 * r4 + i4 * i4;
        }
    }

    // Fast attack, slower release; the choice becomes a blend.
    void runEnvelopes (std::size_t bandCount, const double* __restrict power, double* __restrict envelope,
        double attack, double release) noexcept
    {
        for (std::size_t j = 0; j < bandCount; ++j)
        {
            const double m = std::sqrt (power[j]);
            const double env = envelope[j];
            envelope[j] = env + (m - env) * (m > env ? attack : release);
        }
    }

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
    const double fc = std::min (centreHz, 0.49 * sampleRate);
    const double radius = std::exp (-2.0 * pi * erb (fc) / 0.982 / divisor / sampleRate);
    const double w = 2.0 * pi * fc / sampleRate;
    return { 1.0 - radius, radius * std::cos (w), radius * std::sin (w) };
}

void BandPoles::assign (const std::vector<double>& centres, double sampleRate, double divisor)
{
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
    for (auto* v : { &re1, &re2, &re3, &re4, &im1, &im2, &im3, &im4, &envelope, &power })
        v->assign (bandCount, 0.0);
    halfPi.clear();
}

void GammatoneBank::clear() noexcept
{
    for (auto* v : { &re1, &re2, &re3, &re4, &im1, &im2, &im3, &im4, &envelope })
        std::fill (v->begin(), v->end(), 0.0);
    halfPi.clear();
}

void GammatoneBank::process (double x, std::size_t bandCount, const AnalysisShared& shared) noexcept
{
    double b = 0.0;
    const double a = halfPi.process (shared.halfPiCoefficients, x, b);
    const BandPoles& poles = shared.bandPoles;
    runStages (bandCount, a, b, poles.gain.data(), poles.rotationCos.data(), poles.rotationSin.data(), re1.data(),
        im1.data(), re2.data(), im2.data(), re3.data(), im3.data(), re4.data(), im4.data(), power.data());
    runEnvelopes (bandCount, power.data(), envelope.data(), shared.envelopeAttack, shared.envelopeRelease);
}

double GammatoneBank::levelsDb (double* levels, std::size_t bandCount) const noexcept
{
    double highest = -1.0e9;
    for (std::size_t j = 0; j < bandCount; ++j)
    {
        const double level = 20.0 * std::log10 (std::max (1.0e-12, envelope[j])) + readOutOffsetDb;
        levels[j + 1] = level;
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
            band.re[stage] = re = newRe;
            band.im[stage] = im = newIm;
        }
        const double m = std::sqrt (re * re + im * im);
        band.envelope += (m - band.envelope) * (m > band.envelope ? shared.envelopeAttack : shared.envelopeRelease);
    }
}

} // namespace velmora::sorbane
