#include "engine/BandLayout.h"
#include "engine/EngineConstants.h"
#include "engine/GammatoneBank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

using namespace velmora::sorbane;

namespace
{
constexpr double pi = std::numbers::pi;

// The engine's shared analysis coefficients for one rate and quality, with
// the 1 ms attack and the 10 ms detector release of the default settings.
struct Analysis
{
    double sampleRate;
    std::vector<double> centres;
    HalfPiCoefficients halfPiCoefficients {};
    BandPoles poles;
    double attack, release;

    Analysis (double rate, bool hd)
        : sampleRate (rate)
        , centres (makeBandLayout (rate, hd))
        , attack (1.0 - std::exp (-1.0 / (0.001 * rate)))
        , release (1.0 - std::exp (-1.0 / (10.0 * 0.001 * rate)))
    {
        HalfPiFilter::design (halfPiCoefficients, rate, 25.0);
        poles.assign (centres, rate, hd ? 2.0 : 1.0);
    }

    AnalysisShared shared() const { return { halfPiCoefficients, poles, attack, release }; }

    std::size_t bandCount() const { return centres.size(); }
};

// Levels in dB (1-based, with guards) after rendering a unit sine at hz.
std::vector<double> toneLevels (const Analysis& analysis, double hz, double seconds)
{
    GammatoneBank bank;
    bank.prepare (analysis.bandCount());
    const auto shared = analysis.shared();
    const auto samples = static_cast<int> (seconds * analysis.sampleRate);
    const double w = 2.0 * pi * hz / analysis.sampleRate;
    for (int i = 0; i < samples; ++i)
        bank.process (std::sin (w * i), analysis.bandCount(), shared);
    std::vector<double> levels (analysis.bandCount() + 2, 0.0);
    bank.levelsDb (levels, analysis.bandCount());
    return levels;
}

// Steady magnitude of four cascaded stages G / (1 - E e^{j(wc - w)}) for an
// analytic unit tone at w: the band's response away from its centre.
double predictedLevelDb (const BandPole& pole, double wTone)
{
    const std::complex<double> rotation (pole.rotationCos, pole.rotationSin);
    const std::complex<double> stage = pole.gain / (1.0 - rotation * std::polar (1.0, -wTone));
    return 80.0 * std::log10 (std::abs (stage)) + 20.0 * std::log10 (0.7);
}
} // namespace

TEST (HalfPiFilter, DesignGivesTheEllipticCoefficients)
{
    HalfPiCoefficients c;
    HalfPiFilter::design (c, 44100.0, 25.0);
    const double expected[] = { 0.2835409523, 0.6884293366, 0.8926406294, 0.9660345368, 0.9897830375, 0.9977616692 };
    for (std::size_t i = 0; i < c.size(); ++i)
        EXPECT_NEAR (c[i], expected[i], 1e-9) << i;

    WideHalfPiCoefficients wide;
    HalfPiFilter::designWide (wide, 44100.0, 25.0);
    const double expectedWide[] = { 0.12374778, 0.39197702, 0.64218916, 0.80921199, 0.90355576,
        0.95258609, 0.97707914, 0.98915843, 0.99523948, 0.99866222 };
    for (std::size_t i = 0; i < wide.size(); ++i)
        EXPECT_NEAR (wide[i], expectedWide[i], 1e-8) << i;
}

TEST (HalfPiFilter, OutputsFormAnAnalyticSignal)
{
    // For a cosine in, re = cos (t + pa) and im = cos (t + pb), so
    // |z|^2 = 1 + cos (pa - pb) cos (2t + pa + pb): the magnitude swings by the
    // splitter's departure from a 90-degree difference, which the allpass
    // phases give. The phase of z turns forwards by w per sample.
    const struct { double rate, hz; } cases[] = {
        { 22050.0, 9001.0 }, { 44100.0, 40.0 }, { 44100.0, 1000.0 }, { 44100.0, 10001.0 },
        { 44100.0, 19801.0 }, { 48000.0, 100.0 }, { 96000.0, 30011.0 }, { 192000.0, 5003.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz rate, " << c.hz << " Hz tone");
        HalfPiCoefficients coefficients;
        HalfPiFilter::design (coefficients, c.rate, 25.0);
        const double w = 2.0 * pi * c.hz / c.rate;

        const auto zw = std::polar (1.0, -w);
        std::complex<double> chainA = 1.0, chainB = zw; // chain B is one sample late
        for (std::size_t k = 0; k < 6; ++k)
        {
            const double ck = coefficients[k];
            const auto section = (ck - zw * zw) / (1.0 - ck * zw * zw); // y = c (x + y2) - x2
            (k % 2 == 0 ? chainA : chainB) *= section;
        }
        const double swing = std::abs (std::cos (std::arg (chainA) - std::arg (chainB)));
        // The equiripple design keeps the pair within a few degrees of 90; with
        // a fixed order and transition the ripple grows with the rate.
        EXPECT_LT (swing, 0.1);

        HalfPiFilter filter;
        double lowest = 1e9, highest = 0.0, turned = 0.0;
        std::complex<double> previous;
        const int settle = static_cast<int> (c.rate / 2);
        const int measure = static_cast<int> (c.rate / 2);
        for (int i = 0; i < settle + measure; ++i)
        {
            double im = 0.0;
            const double re = filter.process (coefficients, std::cos (w * i), im);
            const std::complex<double> z (re, im);
            if (i >= settle)
            {
                lowest = std::min (lowest, std::abs (z));
                highest = std::max (highest, std::abs (z));
                turned += std::arg (z * std::conj (previous));
            }
            previous = z;
        }
        EXPECT_NEAR (highest, std::sqrt (1.0 + swing), 2e-4);
        EXPECT_NEAR (lowest, std::sqrt (1.0 - swing), 2e-4);
        EXPECT_NEAR (turned / measure, w, 1e-6);
    }
}

TEST (HalfPiFilter, ClearReturnsToSilence)
{
    HalfPiCoefficients coefficients;
    HalfPiFilter::design (coefficients, 48000.0, 25.0);
    HalfPiFilter filter;
    double im = 0.0;
    for (int i = 0; i < 100; ++i)
        filter.process (coefficients, std::sin (0.3 * i), im);
    filter.clear();
    EXPECT_EQ (filter.process (coefficients, 0.0, im), 0.0);
    EXPECT_EQ (im, 0.0);
}

TEST (GammatoneBank, SilenceReadsTheFloorInEveryBand)
{
    const Analysis analysis (48000.0, true);
    GammatoneBank bank;
    bank.prepare (analysis.bandCount());
    for (int i = 0; i < 1000; ++i)
        bank.process (0.0, analysis.bandCount(), analysis.shared());

    std::vector<double> levels (analysis.bandCount() + 2, 1.0);
    EXPECT_EQ (bank.levelsDb (levels, analysis.bandCount()), levelFloorDb);
    for (std::size_t i = 1; i <= analysis.bandCount(); ++i)
        ASSERT_EQ (levels[i], levelFloorDb) << i;
    EXPECT_EQ (levels.front(), 1.0); // guards untouched
    EXPECT_EQ (levels.back(), 1.0);

    EXPECT_EQ (bank.levelsDb (levels, 0), -1e9);
}

TEST (GammatoneBank, ToneAtACentreReadsItsBandResponse)
{
    // At its centre a band passes a unit analytic tone at unit magnitude, so
    // the level settles at 20 log10 0.7 = -3.098 dB; every other band reads
    // its own four-stage response at that frequency, lower with distance.
    const double centreDb = 20.0 * std::log10 (0.7);
    for (const double rate : { 22050.0, 44100.0, 96000.0 })
        for (const bool hd : { false, true })
        {
            const Analysis analysis (rate, hd);
            const std::size_t n = analysis.bandCount();
            for (const std::size_t band : { std::size_t (0), std::size_t (30), n / 2, n - 1 })
            {
                SCOPED_TRACE (testing::Message() << rate << (hd ? " HD" : " Normal") << " band " << band);
                const double hz = analysis.centres[band];
                const auto levels = toneLevels (analysis, hz, 0.6);
                EXPECT_NEAR (levels[band + 1], centreDb, 0.02);
                EXPECT_EQ (*std::max_element (levels.begin() + 1, levels.end() - 1), levels[band + 1]);

                const double wTone = 2.0 * pi * hz / rate;
                for (std::size_t j = 0; j < n; ++j)
                {
                    const double predicted = predictedLevelDb (analysis.poles[j], wTone);
                    // Far out, the splitter's leak to negative frequencies and
                    // the envelope ripple take over from the band's skirt.
                    if (predicted < -30.0)
                        continue;
                    ASSERT_NEAR (levels[j + 1], predicted, 0.03) << "band " << j;
                    if (j + 1 < n && j >= band)
                        ASSERT_GT (levels[j + 1], levels[j + 2]) << "band " << j;
                    if (j > 0 && j <= band)
                        ASSERT_GT (levels[j + 1], levels[j]) << "band " << j;
                }
            }
        }
}

TEST (GammatoneBank, C0ToneCrossesMinusTwentyDbAtTheMeasuredDelay)
{
    // The engine's bank, release included, reaches 0.1 on a C0 tone when the
    // delay measurement says, averaged over a cosine and a sine start.
    for (const bool hd : { false, true })
    {
        const Analysis analysis (44100.0, hd);
        const double w = 2.0 * pi * C0 / analysis.sampleRate;
        int sum = 0;
        for (const bool sine : { false, true })
        {
            GammatoneBank bank;
            bank.prepare (1);
            int i = 0;
            for (;; ++i)
            {
                bank.process (sine ? std::sin (w * i) : std::cos (w * i), 1, analysis.shared());
                if (bank.envelope[0] >= 0.1)
                    break;
            }
            sum += i;
        }
        EXPECT_EQ (sum / 2, hd ? 1274 : 752);
    }
}

TEST (GammatoneBank, FastPathEqualsTheReferenceAndClearRestarts)
{
    // Noise, a loud burst and silence, so that attack and release both run.
    const Analysis analysis (48000.0, true);
    const std::size_t n = analysis.bandCount();
    std::mt19937 random (7);
    std::normal_distribution<double> noise (0.0, 0.3);
    std::vector<double> input (6000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = i < 2000 ? noise (random) : i < 3000 ? 4.0 * std::sin (0.01 * i) : i < 4000 ? 0.0 : noise (random);

    for (const std::size_t active : { n, std::size_t (77), std::size_t (1) })
    {
        SCOPED_TRACE (testing::Message() << active << " active bands");
        GammatoneBank bank;
        ReferenceGammatoneBank reference;
        bank.prepare (n);
        reference.prepare (n);
        for (const double x : input)
        {
            bank.process (x, active, analysis.shared());
            reference.process (x, active, analysis.shared());
        }
        for (std::size_t j = 0; j < n; ++j)
        {
            const auto& r = reference.bands[j];
            ASSERT_EQ (bank.envelope[j], r.envelope) << j;
            ASSERT_EQ (bank.re4[j], r.re[3]) << j;
            ASSERT_EQ (bank.im4[j], r.im[3]) << j;
            ASSERT_EQ (bank.re1[j], r.re[0]) << j;
            ASSERT_EQ (bank.im2[j], r.im[1]) << j;
            if (j >= active)
                ASSERT_EQ (bank.envelope[j], 0.0) << j;
        }

        // Clearing keeps the storage and gives the same run again.
        const double* storage = bank.envelope.data();
        const auto before = bank.envelope;
        bank.clear();
        EXPECT_EQ (bank.envelope.data(), storage);
        for (const double x : input)
            bank.process (x, active, analysis.shared());
        EXPECT_EQ (bank.envelope, before);
    }
}

TEST (GammatoneBank, EveryInstructionSetEqualsTheReferenceForAnyBandCount)
{
    // The vector loops run several bands at once and finish the remainder
    // one by one, so counts around the widths (and the key model's partial
    // counts) must give the reference's bits in every stage, on the path
    // chosen at run time, the four-lane one and the baseline one alike.
    std::mt19937 random (11);
    std::normal_distribution<double> noise (0.0, 0.3);
    std::vector<double> input (3000);
    for (std::size_t i = 0; i < input.size(); ++i)
        input[i] = i < 1000 ? noise (random) : i < 1500 ? 3.0 * std::sin (0.02 * i) : i < 2200 ? 0.0 : noise (random);

    const std::size_t counts[] = { 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 124, 369, 370 };
    SCOPED_TRACE (testing::Message() << "wide vectors " << GammatoneBank::wideVectorsAvailable() << ", AVX-512 "
                                     << GammatoneBank::widestVectorsAvailable());
    for (const bool hd : { false, true })
    {
        const Analysis analysis (48000.0, hd);
        const std::size_t n = analysis.bandCount();
        for (const std::size_t active : counts)
        {
            if (active > n)
                continue;
            SCOPED_TRACE (testing::Message() << (hd ? "HD, " : "Normal, ") << active << " active bands");
            GammatoneBank bank, fourLanes, baseline;
            ReferenceGammatoneBank reference;
            bank.prepare (n);
            fourLanes.prepare (n);
            baseline.prepare (n);
            reference.prepare (n);
            for (const double x : input)
            {
                bank.process (x, active, analysis.shared());
                fourLanes.processFourLanes (x, active, analysis.shared());
                baseline.processBaseline (x, active, analysis.shared());
                reference.process (x, active, analysis.shared());
            }
            for (const GammatoneBank* fast : { &bank, &fourLanes, &baseline })
            {
                const std::vector<double>* re[] = { &fast->re1, &fast->re2, &fast->re3, &fast->re4 };
                const std::vector<double>* im[] = { &fast->im1, &fast->im2, &fast->im3, &fast->im4 };
                for (std::size_t j = 0; j < n; ++j)
                {
                    const auto& r = reference.bands[j];
                    for (std::size_t stage = 0; stage < 4; ++stage)
                    {
                        ASSERT_EQ ((*re[stage])[j], r.re[stage]) << "band " << j << " stage " << stage;
                        ASSERT_EQ ((*im[stage])[j], r.im[stage]) << "band " << j << " stage " << stage;
                    }
                    ASSERT_EQ (fast->envelope[j], r.envelope) << "band " << j;
                    if (j >= active)
                        ASSERT_EQ (fast->envelope[j], 0.0) << "band " << j;
                    else
                        ASSERT_GT (fast->envelope[j], 0.0) << "band " << j;
                }
            }
        }
    }
}
