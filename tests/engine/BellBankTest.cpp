/*
 * Exercises a chain of peaking filters, the bells, that turns a list of wanted cuts in dB into an
 * equaliser for two channels. A bank is designed once; then setGains solves the bell gains for a
 * hop and starts a ramp of 64 samples, and the process calls filter one sample at a time while
 * moving along that ramp. A correction carried from hop to hop makes the result depend on the
 * calls before it. The tests read the bank's tables, targets and states directly and compare them
 * with separate references: the analytic response, a plain form of the solver and a scalar filter
 * path.
 */
#include "engine/BellBank.h"
#include "engine/BandLayout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

using velmora::sorbane::BellBank;
using velmora::sorbane::BellSectionPair;
using velmora::sorbane::BellSection;

namespace
{
constexpr double pi = std::numbers::pi;
// 5.5 octaves above 440 Hz is 19912.13 Hz, the highest centre of the band grid.
const double topFrequency = 440.0 * std::pow (2.0, 5.5);

std::vector<double> bandGrid (double sampleRate, bool hd)
{
    return velmora::sorbane::makeBandLayout (sampleRate, hd);
}

// HD bells lie a third as far apart and have three times the Q (21.6 = 3 x 7.2), so neighbours
// overlap about as much as in the Normal bank. The bank is returned by value, and tests copy it to
// get banks with separate states.
BellBank designedBank (double sampleRate, bool hd)
{
    BellBank bank;
    if (hd)
        bank.design (sampleRate, bandGrid (sampleRate, true), 21.6, 72, topFrequency, 36, 12);
    else
        bank.design (sampleRate, bandGrid (sampleRate, false), 7.2, 24, topFrequency, 18, 8);
    return bank;
}

// Response of the whole cascade of one channel at angular frequency w, taken
// from the coefficient targets alone: a trapezoidal state-variable section
// with a1 = 1 / (1 + g (g + k)), a2 = g a1 has the band-pass
// g (1 - z^-2) / ((1 + gk + g^2) + 2 (g^2 - 1) z^-1 + (1 - gk + g^2) z^-2)
// and the bell adds m times it to its input.
double cascadeResponseDb (const BellBank& bank, std::size_t channel, double w)
{
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = std::polar (1.0, -2.0 * w);
    std::complex<double> response = 1.0;
    for (std::size_t i = 0; i < bank.bellCount(); ++i)
    {
        const double a1 = bank.targetA1[channel][i];
        // Undoes the coefficient formulas: a2 / a1 is g, and 1 / a1 = 1 + g g + g k then gives k.
        // Because it reads the targets, the response is that of the finished ramp, whatever the
        // filters currently hold.
        const double g = bank.targetA2[channel][i] / a1;
        const double k = (1.0 / a1 - 1.0 - g * g) / g;
        const auto bandPass =
            g * (1.0 - z2) / ((1.0 + g * k + g * g) + 2.0 * (g * g - 1.0) * z1 + (1.0 - g * k + g * g) * z2);
        response *= 1.0 + bank.targetM[channel][i] * bandPass;
    }
    return 20.0 * std::log10 (std::abs (response));
}

// In radians per sample. The index may also name an extension bell, since those follow the
// analysis bands in bellCentres.
double centreOmega (const BellBank& bank, std::size_t band)
{
    return 2.0 * pi * bank.bellCentres[band] / bank.sampleRate;
}

// Largest distance, over the analysis bands, between the cascade's response
// at a band centre and the cut asked for there.
double worstCentreError (const BellBank& bank, const std::vector<double>& cuts)
{
    double worst = 0.0;
    // Cuts are positive and the response is negative, so the sum is the error: -11.95 dB for a cut
    // of 12 leaves 0.05. Extension bells have no cut of their own and are not judged.
    for (std::size_t j = 0; j < cuts.size(); ++j)
        worst = std::max (worst, std::abs (cascadeResponseDb (bank, 0, centreOmega (bank, j)) + cuts[j]));
    return worst;
}

// The same for the linear solution alone (the solver's x), as cookbook bells.
double worstLinearOnlyError (const BellBank& bank, const std::vector<double>& cuts)
{
    double worst = 0.0;
    // Bells in series add up in dB. The vector x has inputPadding entries in front of the first
    // bell and no channel index, so it describes the latest setGains call; read it before solving
    // for something else.
    for (std::size_t j = 0; j < cuts.size(); ++j)
    {
        double db = 0.0;
        for (std::size_t i = 0; i < bank.bellCount(); ++i)
            db +=
                BellBank::bellResponseDb (centreOmega (bank, i), bank.effectiveQ[i], bank.x[bank.inputPadding + i], centreOmega (bank, j));
        worst = std::max (worst, std::abs (db + cuts[j]));
    }
    return worst;
}

// Runs the solver without filtering audio. That is enough for tests of the targets, because the
// correction moves on with each call and not with the samples.
void solveHops (BellBank& bank, std::size_t channel, const std::vector<double>& cuts, int hops)
{
    for (int i = 0; i < hops; ++i)
        bank.setGains (channel, cuts.data(), 64);
}

// Level in dB of a sine of known frequency, by a least-squares fit of a sine
// and a cosine over the block.
double sineLevelDb (const std::vector<double>& y, std::size_t start, double w)
{
    double ss = 0, cc = 0, sc = 0, ys = 0, yc = 0;
    for (std::size_t i = start; i < y.size(); ++i)
    {
        const double s = std::sin (w * static_cast<double> (i)), c = std::cos (w * static_cast<double> (i));
        ss += s * s;
        cc += c * c;
        sc += s * c;
        ys += y[i] * s;
        yc += y[i] * c;
    }
    // Solves the two normal equations for the sine and cosine parts. Their combined length is the
    // amplitude, so the phase of the output does not matter and a sine of amplitude 1 reads 0 dB.
    // The frequency must lie strictly between 0 and Nyquist, or the determinant vanishes.
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
    return 20.0 * std::log10 (std::hypot (a, b));
}

bool sectionsIdentical (const std::vector<BellSectionPair>& a, const std::vector<BellSectionPair>& b)
{
    // Compares bytes, so even a change from 0.0 to -0.0 counts as a difference.
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (BellSectionPair)) == 0;
}
} // namespace

TEST (BellBank, CorrectionLevelsSpanTheFittedGains)
{
    const auto levels = BellBank::correctionLevels();
    // The checked values fit steps of 1.5 dB in two groups: 36 levels from -54 to -1.5, then 12
    // from 0.75 to 17.25. The second group is offset by half a step, which keeps 0 out.
    ASSERT_EQ (levels.size(), 48u);
    EXPECT_EQ (levels.front(), -54.0);
    EXPECT_EQ (levels[35], -1.5);
    EXPECT_EQ (levels[36], 0.75);
    EXPECT_EQ (levels.back(), 17.25);
    for (double level : levels)
        EXPECT_NE (level, 0.0); // the fit divides by the level
}

TEST (BellBank, InvertMatrixNeedsPivotingAndGivesTheInverse)
{
    // A zero on the diagonal forces a row swap; the product must be the identity.
    const std::vector<double> original = {0, 2, 1, 4, //
        1, 0, 3, 2,                                   //
        5, 1, 0, 1,                                   //
        2, 3, 1, 0};
    // The inversion works in place, so the original is kept for the product.
    auto inverse = original;
    BellBank::invertMatrix (inverse, 4);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
        {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += original[r * 4 + k] * inverse[k * 4 + c];
            EXPECT_NEAR (sum, r == c ? 1.0 : 0.0, 1e-14) << r << "," << c;
        }
}

TEST (BellBank, ExtensionBellsContinueTheGridUpToTheTop)
{
    // The analysis grid stops at 0.45 of the rate, the bells at 0.47. At 22.05 kHz that is 10363.5
    // Hz: 9956.06 fits and the next semitone, about 10548, does not. HD adds three bells of a
    // third of a semitone each and ends at 10346.93.
    const struct
    {
        double rate;
        bool hd;
        std::size_t bands, bells;
        double lastBell;
    } cases[] = {
        {22050.0, false, 111, 112, 9956.06}, // stops below 0.47 fs
        {22050.0, true, 333, 336, 10346.93},
        {44100.0, false, 123, 124, 19912.13}, // the one bell up to the top of the grid
        {44100.0, true, 369, 370, 19912.13},
        {48000.0, false, 124, 124, 19912.13}, // full grid: nothing added
        {96000.0, true, 370, 370, 19912.13},
    };
    for (const auto& c : cases)
    {
        const auto bank = designedBank (c.rate, c.hd);
        EXPECT_EQ (bank.analysisBandCount, c.bands) << c.rate << " hd " << c.hd;
        EXPECT_EQ (bank.bellCount(), c.bells) << c.rate << " hd " << c.hd;
        EXPECT_NEAR (bank.bellCentres.back(), c.lastBell, 0.01) << c.rate << " hd " << c.hd;
        EXPECT_TRUE (bank.isIdle (0) && bank.isIdle (1));
    }
}

TEST (BellBank, EffectiveQKeepsTheOctaveBandwidthOfTheNominalQ)
{
    // The digital bell's width between its half-gain (in dB) points, in
    // octaves, stays the analog width of q wherever warping is moderate.
    for (const bool hd : {false, true})
    {
        const double q = hd ? 21.6 : 7.2;
        // The analog bandwidth in octaves is 2 asinh (1 / 2q) / ln 2: about 0.200 for a q of 7.2
        // and 0.067 for 21.6.
        const double octaves = std::asinh (1.0 / (2.0 * q)) * 2.0 / std::numbers::ln2;
        const auto bank = designedBank (48000.0, hd);
        // The lowest bell sits near 16 Hz, where warping is negligible, so its Q is almost the
        // nominal one.
        EXPECT_NEAR (bank.getEffectiveQ (0), q, 1e-4 * q);
        for (std::size_t i = 0; i < bank.bellCount(); i += 7)
        {
            // Centres ascend, so the loop can stop at the first one above 6 kHz, where warping is
            // no longer moderate.
            if (bank.bellCentres[i] > 6000.0)
                break;
            const double w0 = centreOmega (bank, i);
            const double qi = bank.getEffectiveQ (i);
            double lo = w0, hi = w0;
            // Walks down from the centre, then up, in steps of a millionth until the 12 dB cut has
            // shrunk to 6. The steps are tiny beside the tolerance of 0.5 % of the width.
            while (BellBank::bellResponseDb (w0, qi, -12.0, lo) < -6.0)
                lo *= 1.0 - 1e-6;
            while (BellBank::bellResponseDb (w0, qi, -12.0, hi) < -6.0)
                hi *= 1.0 + 1e-6;
            EXPECT_NEAR (std::log2 (hi / lo), octaves, 0.005 * octaves) << bank.bellCentres[i];
            // The bilinear transform narrows a bell as it nears Nyquist. A lower Q widens it
            // again, so the corrected value has to lie below the nominal one.
            EXPECT_LT (qi, q);
        }
    }
}

TEST (BellBank, CoefficientsAreTheCookbookPeakingFilterOfTheSolvedGain)
{
    auto bank = designedBank (44100.0, false);
    std::vector<double> cuts (bank.analysisBandCount);
    for (std::size_t j = 0; j < cuts.size(); ++j)
        cuts[j] = 9.0 + 8.0 * std::sin (0.3 * static_cast<double> (j));
    bank.setGains (0, cuts.data(), 64);

    for (std::size_t i = 0; i < bank.bellCount(); i += 5)
    {
        const double a1 = bank.targetA1[0][i];
        const double g = bank.targetA2[0][i] / a1;
        const double k = (1.0 / a1 - 1.0 - g * g) / g;
        EXPECT_NEAR (bank.targetA3[0][i], bank.targetA2[0][i] * g, 1e-15);
        // g is the tangent of half the centre's angular frequency, the usual prewarping, which
        // places the digital bell exactly on its centre.
        EXPECT_NEAR (g, std::tan (pi * bank.bellCentres[i] / 44100.0), 1e-12 * g);
        for (const double ratio : {0.5, 0.97, 1.0, 1.03, 2.0})
        {
            // Twice the centre of a high bell would pass Nyquist, which is pi here, so the
            // frequency is held at 3.1.
            const double w = std::min (centreOmega (bank, i) * ratio, 3.1);
            const auto z1 = std::polar (1.0, -w), z2 = std::polar (1.0, -2.0 * w);
            const auto bandPass =
                g * (1.0 - z2) / ((1.0 + g * k + g * g) + 2.0 * (g * g - 1.0) * z1 + (1.0 - g * k + g * g) * z2);
            const double svfDb = 20.0 * std::log10 (std::abs (1.0 + bank.targetM[0][i] * bandPass));
            const double cookbookDb =
                BellBank::bellResponseDb (centreOmega (bank, i), bank.effectiveQ[i], bank.getLastGainsDb (0)[i], w);
            EXPECT_NEAR (svfDb, cookbookDb, 1e-9) << "bell " << i << " ratio " << ratio;
        }
    }
}

// The per-hop solve written row by row from the row-major tables, each sum
// in ascending order: the bell gains and the carried correction of one channel.
struct RowMajorSolve
{
    const BellBank& bank;
    // Carried from call to call like the bank's own correction, so one object serves one channel
    // and must be called once for each setGains call there. The initial size comes from bank,
    // which is therefore declared first.
    std::vector<double> correction = std::vector<double> (bank.bellCount(), 0.0);

    // Solves for one hop: the inverse matrix gives a linear answer x, the tables predict the error
    // that x and the old correction would leave, and that error, sent through the inverse again,
    // moves the correction. The gains are x plus the new correction.
    std::vector<double> gains (const std::vector<double>& cuts)
    {
        const auto count = static_cast<std::ptrdiff_t> (bank.bellCount());
        // Multiplies one row of a banded matrix by u. A row stores 2 half + 1 entries with the
        // diagonal in the middle: with half 2, row 3 and column 4 are at 3 x 5 + 4 - 3 + 2 = 18. A
        // reach below half uses just the inner part. The ascending order of the sum matters, since
        // the results are compared to the bit.
        const auto band = [&] (const std::vector<double>& table, std::ptrdiff_t half, std::ptrdiff_t reach,
                              const std::vector<double>& u, std::ptrdiff_t i)
        {
            double sum = 0.0;
            for (auto k = std::max<std::ptrdiff_t> (0, i - reach); k <= std::min (count - 1, i + reach); ++k)
                sum += table[static_cast<std::size_t> (i * (2 * half + 1) + k - i + half)] * u[static_cast<std::size_t> (k)];
            return sum;
        };
        std::vector<double> work (bank.bellCount()), x (work.size()), h (work.size()), l (work.size());
        // Extension bells have no band of their own and take the cut of the last band.
        for (std::size_t i = 0; i < work.size(); ++i)
            work[i] = cuts[std::min (i, cuts.size() - 1)];
        // The minus sign turns positive cuts into negative gains.
        for (std::ptrdiff_t i = 0; i < count; ++i)
            x[static_cast<std::size_t> (i)] = -band (bank.inverseBand, bank.window, bank.window, work, i);
        for (std::size_t i = 0; i < x.size(); ++i)
        {
            // The error is predicted at the gain the bell would have with last hop's correction.
            // Both terms are 0 at gains of 0 and -6 dB; at -12 they are 72 and -432.
            const double y = x[i] + correction[i];
            h[i] = (y + 6.0) * y;
            l[i] = (y + 6.0) * (y + 6.0) * y;
        }
        std::vector<double> predicted (x.size());
        const std::ptrdiff_t cw = bank.correctionWindow;
        for (std::ptrdiff_t i = 0; i < count; ++i)
        {
            double sum = 0.0;
            for (auto k = std::max<std::ptrdiff_t> (0, i - cw); k <= std::min (count - 1, i + cw); ++k)
            {
                const auto at = static_cast<std::size_t> (i * (2 * cw + 1) + k - i + cw);
                sum += bank.corrA[at] * h[static_cast<std::size_t> (k)] + bank.corrB[at] * l[static_cast<std::size_t> (k)];
            }
            predicted[static_cast<std::size_t> (i)] = sum;
        }
        std::vector<double> gains (x.size());
        for (std::ptrdiff_t i = 0; i < count; ++i)
        {
            const auto u = static_cast<std::size_t> (i);
            // The second pass uses the same inverse table, but with the reach of finalWindow.
            const double target = -band (bank.inverseBand, bank.window, bank.finalWindow, predicted, i);
            // Goes 70 % of the way to the target: with a steady target of 10 the correction is 7,
            // then 9.1, then 9.73. The limit of 24 dB keeps extreme cuts from driving it away.
            correction[u] = std::clamp (correction[u] + 0.7 * (target - correction[u]), -24.0, 24.0);
            gains[u] = x[u] + correction[u];
            // Tiny gains become exactly 0, so the bell is truly flat. The carried correction is
            // not rounded and keeps its small value.
            if (std::abs (gains[u]) < 0.001)
                gains[u] = 0.0;
        }
        return gains;
    }
};

TEST (BellBank, SolveMatchesTheRowByRowFormBitForBit)
{
    // Smooth cuts that move every hop, a deep one and one band alone, on both
    // channels, at rates where the bank has extension bells and where not.
    const struct
    {
        double rate;
        bool hd;
    } cases[] = { { 44100.0, false }, { 44100.0, true }, { 48000.0, false }, { 48000.0, true } };
    for (const auto [rate, hd] : cases)
    {
        auto bank = designedBank (rate, hd);
        // One reference per channel, because the carried corrections must not mix.
        RowMajorSolve reference[2] = { { bank }, { bank } };
        const std::size_t n = bank.analysisBandCount;
        std::vector<double> cuts (n);
        for (int hop = 0; hop < 12; ++hop)
        {
            for (std::size_t c = 0; c < 2; ++c)
            {
                for (std::size_t j = 0; j < n; ++j)
                {
                    const double phase = 0.11 * static_cast<double> (j) + 0.4 * hop + 1.7 * static_cast<double> (c);
                    // Hops 0 and 1 of every four use a wave from 1 to 15 dB that shifts with hop
                    // and channel, hop 2 a uniform 40 dB, and hop 3 a single band of 18 dB.
                    cuts[j] = hop % 4 == 3 ? (j == n / 3 ? 18.0 : 0.0) : (hop % 4 == 2 ? 40.0 : 8.0 + 7.0 * std::sin (phase));
                }
                bank.setGains (c, cuts.data(), 64);
                const auto expected = reference[c].gains (cuts);
                // The comparison is exact. It stops at the first mismatch, because the carried
                // correction would spread one difference into the later hops.
                ASSERT_EQ (bank.getLastGainsDb (c), expected) << rate << " hd " << hd << " hop " << hop << " channel " << c;
                ASSERT_EQ (bank.correction[c], reference[c].correction) << rate << " hd " << hd << " hop " << hop;
            }
        }
    }
}

TEST (BellBank, EveryBellTakesTheCoefficientsOfItsGainWhetherItMovedOrNot)
{
    // A cut over a few bands: bells near it move every hop while the
    // correction settles, bells far from it stay flat from hop to hop.
    auto bank = designedBank (48000.0, true);
    std::vector<double> cuts (bank.analysisBandCount, 0.0);
    std::fill (cuts.begin() + 100, cuts.begin() + 112, 12.0);
    std::vector<double> previous (bank.bellCount(), 0.0);
    for (int hop = 0; hop < 6; ++hop)
    {
        bank.setGains (0, cuts.data(), 64);
        for (std::size_t i = 0; i < bank.bellCount(); ++i)
        {
            const double gain = bank.getLastGainsDb (0)[i];
            // a is the cookbook amplitude, with the gain divided by 40 because the filter applies
            // it twice: -12 dB gives 0.501, and a squared is 0.251, the full cut.
            const double a = std::pow (10.0, gain / 40.0), g = bank.prewarp[i];
            const double k = 1.0 / (a * bank.effectiveQ[i]);
            const double a1 = 1.0 / ((k + g) * g + 1.0);
            // The exponentials are the engine's own, within 2 ulp of the library's.
            const double scale = std::exp ((gain - previous[i]) * std::numbers::ln10 / 40.0 * (1.0 / 64.0));
            ASSERT_NEAR (bank.targetA1[0][i], a1, 1e-15 * a1) << "hop " << hop << " bell " << i;
            ASSERT_NEAR (bank.targetA3[0][i], a1 * g * g, 1e-15 * a1 * g * g) << "hop " << hop << " bell " << i;
            // The tolerance uses a a + 1 because a a - 1 cancels near a flat gain, where an error
            // relative to the small result would be far too strict.
            ASSERT_NEAR (bank.targetM[0][i], (a * a - 1.0) * k, 1e-15 * (a * a + 1.0) * k) << "hop " << hop << " bell " << i;
            ASSERT_NEAR (bank.section (i).stateScale[0], scale, 1e-15 * scale) << "hop " << hop << " bell " << i;
            // A bell whose gain did not change must get exactly 1, or its states would drift a
            // little with each sample.
            if (gain == previous[i])
                ASSERT_EQ (bank.section (i).stateScale[0], 1.0) << "hop " << hop << " bell " << i;
            previous[i] = gain;
        }
    }
    EXPECT_EQ (bank.getLastGainsDb (0).front(), 0.0);
    EXPECT_NE (bank.getLastGainsDb (0)[105], 0.0);
}

TEST (BellBank, UniformTwelveDbCutIsMetAtEveryCentreByShallowBells)
{
    const struct
    {
        double rate;
        bool hd;
        double tolerance;
    } cases[] = {
        {44100.0, false, 0.1},
        {48000.0, false, 0.1},
        {44100.0, true, 0.1},
        {96000.0, true, 0.1},
    };
    for (const auto& c : cases)
    {
        auto bank = designedBank (c.rate, c.hd);
        const std::vector<double> cuts (bank.analysisBandCount, 12.0);
        // The first hop alone must already meet the tolerance, and ten more must not make it worse
        // than that.
        solveHops (bank, 0, cuts, 1);
        EXPECT_LT (worstCentreError (bank, cuts), c.tolerance) << c.rate << " hd " << c.hd << " first hop";
        solveHops (bank, 0, cuts, 10);
        EXPECT_LT (worstCentreError (bank, cuts), c.tolerance) << c.rate << " hd " << c.hd << " settled";

        // Away from the ends each bell carries only a share of the cut.
        const auto& gains = bank.getLastGainsDb (0);
        // The end bells lack neighbours on one side and take other gains, so they are left out. 60
        // HD bells and 20 Normal ones both span 20 semitones.
        const std::size_t margin = c.hd ? 60 : 20;
        // Overlapping neighbours add up, so a bell needs only about 3.3 of the 12 dB. The margin
        // is added to i and not subtracted from the unsigned count, which could wrap.
        for (std::size_t i = margin; i + margin < bank.analysisBandCount; ++i)
            EXPECT_NEAR (gains[i], c.hd ? -3.2 : -3.3, 0.15) << c.rate << " bell " << i;
    }
}

TEST (BellBank, SingleBandCutAlternatesAroundItsBandAndBeatsTheLinearSolution)
{
    auto bank = designedBank (44100.0, false);
    const std::size_t band = 60;
    std::vector<double> cuts (bank.analysisBandCount, 0.0);
    cuts[band] = 12.0;
    solveHops (bank, 0, cuts, 1);
    // x depends on the cuts and not on the correction, so it can be measured after a single hop.
    const double linearError = worstLinearOnlyError (bank, cuts);
    solveHops (bank, 0, cuts, 10);

    const auto& gains = bank.getLastGainsDb (0);
    // Raised neighbours fill in part of the dip, so the bell itself has to go far below -12 dB for
    // the response to reach it.
    EXPECT_LT (gains[band], -20.0);
    for (int d = 1; d <= 3; ++d)
    {
        const double sign = d % 2 == 1 ? 1.0 : -1.0; // raised, lowered, raised ...
        EXPECT_GT (sign * gains[band - d], 0.0) << d;
        EXPECT_GT (sign * gains[band + d], 0.0) << d;
        // The bells are evenly spaced in pitch, so the gains on both sides of the band nearly
        // match.
        EXPECT_NEAR (gains[band - d], gains[band + d], 0.05) << d;
    }

    EXPECT_NEAR (cascadeResponseDb (bank, 0, centreOmega (bank, band)), -12.0, 0.25);
    const double error = worstCentreError (bank, cuts);
    EXPECT_LT (error, 0.7);
    EXPECT_LT (error, 0.5 * linearError);
}

TEST (BellBank, CorrectionPassShrinksTheErrorOfADeepCutHopByHop)
{
    auto bank = designedBank (44100.0, false);
    const std::vector<double> cuts (bank.analysisBandCount, 40.0);
    bank.setGains (0, cuts.data(), 64);
    // A depth of 40 dB is far from linear: x alone misses by more than 3 dB. The same cuts are
    // then solved again, so further improvement comes from the carried correction.
    const double linearError = worstLinearOnlyError (bank, cuts);
    const double firstHop = worstCentreError (bank, cuts);
    bank.setGains (0, cuts.data(), 64);
    const double secondHop = worstCentreError (bank, cuts);
    solveHops (bank, 0, cuts, 20);
    const double settled = worstCentreError (bank, cuts);

    EXPECT_GT (linearError, 3.0);
    EXPECT_LT (firstHop, linearError);
    EXPECT_LT (secondHop, firstHop);
    EXPECT_LT (settled, 1.5);
}

TEST (BellBank, RenderedSineMatchesTheAnalyticResponse)
{
    const struct
    {
        const char* name;
        std::size_t band;
        bool single;
    } cases[] = {
        {"uniform, 110 Hz", 45, false},
        {"uniform, 1760 Hz", 93, false},
        {"single band, 1047 Hz", 84, true},
        {"next to a single band, 1109 Hz", 85, true},
    };
    for (const auto& c : cases)
    {
        auto bank = designedBank (44100.0, false);
        std::vector<double> cuts (bank.analysisBandCount, c.single ? 0.0 : 12.0);
        // For a single band the cut stays at band 84 even when the tone is at 85, which measures
        // the response next to the cut. In the uniform cases this line changes nothing.
        cuts[c.single ? 84 : c.band] = 12.0;
        solveHops (bank, 0, cuts, 12);
        solveHops (bank, 1, cuts, 12);
        const double w = centreOmega (bank, c.band);
        const double expectedDb = cascadeResponseDb (bank, 0, w);

        // Hops go on as in the engine; the gains have settled, so they move
        // by far less than the tolerance.
        std::vector<double> left (88200), right (88200);
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            if (i % 64 == 0)
            {
                bank.setGains (0, cuts.data(), 64);
                bank.setGains (1, cuts.data(), 64);
            }
            // The right channel gets half the level, so it must come out 6.02 dB lower; equal
            // inputs could hide a mix-up of the channels.
            double l = std::sin (w * static_cast<double> (i)), r = 0.5 * l;
            bank.process (l, r);
            left[i] = l;
            right[i] = r;
        }
        EXPECT_NEAR (sineLevelDb (left, 66150, w), expectedDb, 0.01) << c.name;
        EXPECT_NEAR (sineLevelDb (right, 66150, w), expectedDb + 20.0 * std::log10 (0.5), 0.01) << c.name;
        if (! c.single)
            EXPECT_NEAR (expectedDb, -12.0, 0.1) << c.name;
    }
}

TEST (BellBank, FlatBankPassesItsInputBitForBit)
{
    auto bank = designedBank (44100.0, false);
    std::mt19937 rng (7);
    std::uniform_real_distribution<double> noise (-1.0, 1.0);
    const auto expectPassThrough = [&] (const char* when)
    {
        for (int i = 0; i < 2000; ++i)
        {
            const double in0 = noise (rng), in1 = noise (rng);
            // process overwrites its arguments, so the inputs are kept for the comparison.
            double y0 = in0, y1 = in1;
            bank.process (y0, y1);
            ASSERT_EQ (y0, in0) << when << " sample " << i;
            ASSERT_EQ (y1, in1) << when << " sample " << i;
        }
    };
    expectPassThrough ("after design");

    // Cut, then ask for nothing: one ramp back to flat, and the following
    // all-zero hop finds every bell flat and still.
    std::vector<double> cuts (bank.analysisBandCount, 6.0);
    const std::vector<double> none (bank.analysisBandCount, 0.0);
    for (std::size_t c = 0; c < 2; ++c)
        bank.setGains (c, cuts.data(), 64);
    for (int i = 0; i < 64; ++i)
    {
        double y0 = noise (rng), y1 = noise (rng);
        bank.process (y0, y1);
    }
    for (std::size_t c = 0; c < 2; ++c)
    {
        // The new targets are flat but the coefficients still have a ramp to run, so the channel
        // may not be treated as idle yet.
        bank.setGains (c, none.data(), 64);
        EXPECT_FALSE (bank.isIdle (c)) << "still ramping back";
    }
    for (int i = 0; i < 64; ++i)
    {
        double y0 = noise (rng), y1 = noise (rng);
        bank.process (y0, y1);
    }
    for (std::size_t c = 0; c < 2; ++c)
    {
        // The ramp has run its 64 samples; it takes this further call to find the channel at rest.
        bank.setGains (c, none.data(), 64);
        EXPECT_TRUE (bank.isIdle (c));
    }
    expectPassThrough ("after ramping back to flat");

    bank.setGains (0, cuts.data(), 64);
    // resetEq drops the gains at once, without a ramp or a further setGains call.
    bank.resetEq();
    EXPECT_TRUE (bank.isIdle (0));
    expectPassThrough ("after resetEq");
}

TEST (BellBank, ZeroCutsOnAnIdleChannelChangeNothing)
{
    auto bank = designedBank (44100.0, false);
    for (int i = 0; i < 500; ++i)
    {
        double y0 = std::sin (0.01 * i), y1 = std::cos (0.02 * i);
        bank.process (y0, y1); // leaves non-zero integrator states
    }
    // The copies include the integrator states, so a call that merely rewrote or cleared them
    // would be noticed.
    const auto before = bank.sectionPairs;
    const auto targetsBefore = bank.targetM[0];
    const std::vector<double> none (bank.analysisBandCount, 0.0);
    bank.setGains (0, none.data(), 64);
    EXPECT_TRUE (sectionsIdentical (bank.sectionPairs, before));
    EXPECT_EQ (bank.targetM[0], targetsBefore);
    EXPECT_TRUE (bank.isIdle (0));
}

TEST (BellBank, GainsUnderAThousandthOfADbAreExactlyFlat)
{
    auto bank = designedBank (44100.0, false);
    // A uniform cut of 0.0001 dB solves to gains below the 0.001 dB limit, so the cuts are not
    // zero but the bells are, and the channel stays idle from this first call.
    const std::vector<double> cuts (bank.analysisBandCount, 1e-4);
    bank.setGains (0, cuts.data(), 64);
    for (std::size_t i = 0; i < bank.bellCount(); ++i)
    {
        EXPECT_EQ (bank.getLastGainsDb (0)[i], 0.0) << i;
        EXPECT_EQ (bank.targetM[0][i], 0.0) << i;
    }
    EXPECT_TRUE (bank.isIdle (0));
    for (int i = 0; i < 200; ++i)
    {
        const double in = std::sin (0.05 * i);
        ASSERT_EQ (bank.processChannel (0, in), in) << i;
    }
}

TEST (BellBank, CoefficientsRampLinearlyAndLandOnTheirTargets)
{
    auto bank = designedBank (44100.0, false);
    std::vector<double> cuts (bank.analysisBandCount, 0.0);
    for (std::size_t j = 40; j < 70; ++j)
        cuts[j] = 15.0;

    const std::size_t bell = 55;
    for (int hop = 0; hop < 3; ++hop)
    {
        // Bell 55 lies inside the cut, whose depth goes from 15 to 10.5, 7.35 and 5.145 dB over
        // the three hops. The first ramp starts from a flat bell, the others from a moving one.
        for (auto& c : cuts)
            c *= 0.7; // a new target every hop
        // Taken before setGains replaces the targets; these are the values the last ramp was
        // headed for.
        const double startA1 = bank.targetA1[0][bell], startM = bank.targetM[0][bell];
        bank.setGains (0, cuts.data(), 64);
        // sec refers to the bank's live values, so the loop below sees them change with each
        // processed sample.
        const auto sec = bank.section (bell);
        const double endA1 = bank.targetA1[0][bell], endM = bank.targetM[0][bell];
        ASSERT_NE (startM, endM);

        // The ramp starts from exactly where the last one was headed, half a
        // step back because every sample adds its step before filtering.
        EXPECT_EQ (sec.da1[0], (endA1 - startA1) / 64.0);
        EXPECT_EQ (sec.a1[0], startA1 - sec.da1[0] / 2.0);
        EXPECT_EQ (sec.m[0], startM - sec.dm[0] / 2.0);

        for (int j = 1; j <= 64; ++j)
        {
            bank.processChannel (0, 0.1);
            // Sample 1 uses 1/128 of the change and sample 64 uses 127/128. The ramp thus ends
            // half a step short of the target, within the full step allowed after the loop.
            const double t = (j - 0.5) / 64.0;                                    // the middle of sample j
            EXPECT_NEAR (sec.a1[0], startA1 + t * (endA1 - startA1), 1e-14) << j; // 64 rounded additions
            EXPECT_NEAR (sec.m[0], startM + t * (endM - startM), 1e-14 * std::abs (endM - startM) + 1e-16) << j;
        }
        EXPECT_NEAR (sec.m[0], endM, std::abs (endM - startM) / 64.0);
    }
}

TEST (BellBank, RampedGainChangesStayFreeOfClicks)
{
    // A steady tone while the cut jumps between 0 and 18 dB every hop: the
    // output never steps by more than the tone itself could move per sample.
    auto bank = designedBank (44100.0, false);
    std::vector<double> deep (bank.analysisBandCount, 18.0), none (bank.analysisBandCount, 0.0);
    const double w = centreOmega (bank, 70);
    double previous = 0.0, worstStep = 0.0;
    for (int i = 0; i < 44100; ++i)
    {
        // The cut stays at 18 dB for four hops and at 0 for the next four.
        if (i % 64 == 0)
            bank.setGains (0, (i / 64) % 8 < 4 ? deep.data() : none.data(), 64);
        const double y = bank.processChannel (0, std::sin (w * i));
        // The first tenth of a second is left out, so the start of the tone does not count as a
        // step.
        if (i > 4410)
            worstStep = std::max (worstStep, std::abs (y - previous));
        previous = y;
    }
    // Between two samples a sine of amplitude 1 can move by at most 2 sin (w / 2). The test allows
    // 5 % more.
    EXPECT_LT (worstStep, 1.05 * 2.0 * std::sin (w / 2.0));
}

TEST (BellBank, CorrectionNeverLeavesTwentyFourDb)
{
    auto bank = designedBank (44100.0, false);
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> cut (0.0, 150.0);
    std::vector<double> cuts (bank.analysisBandCount);
    double largest = 0.0;
    for (int hop = 0; hop < 30; ++hop)
    {
        for (std::size_t j = 0; j < cuts.size(); ++j)
            cuts[j] = j % 2 == 0 ? cut (rng) : 0.0;
        bank.setGains (0, cuts.data(), 64);
        for (const double c : bank.correction[0])
        {
            ASSERT_LE (std::abs (c), 24.0);
            largest = std::max (largest, std::abs (c));
        }
    }
    EXPECT_EQ (largest, 24.0); // the limit is reached, not merely respected
}

TEST (BellBank, MirrorCopiesChannelZeroButKeepsEachChannelsStates)
{
    auto mirrored = designedBank (44100.0, false);
    // A copy with its own states: one bank mirrors channel 0, the other solves both channels from
    // the same cuts.
    auto solved = mirrored;
    std::vector<double> cuts (mirrored.analysisBandCount);
    for (std::size_t j = 0; j < cuts.size(); ++j)
        cuts[j] = 10.0 + 5.0 * std::cos (0.2 * static_cast<double> (j));

    for (int hop = 0; hop < 2; ++hop)
    {
        mirrored.setGains (0, cuts.data(), 64);
        // Mirroring follows the solve in each hop, because the ramp it copies is new each time.
        mirrored.mirrorChannel0();
        solved.setGains (0, cuts.data(), 64);
        solved.setGains (1, cuts.data(), 64);
        for (int i = 0; i < 64; ++i)
        {
            // The channels carry different signals, so copying the states along with the
            // coefficients would change the output of channel 1.
            double a0 = std::sin (0.03 * i), a1 = std::sin (0.07 * i + 1.0);
            double b0 = a0, b1 = a1;
            mirrored.process (a0, a1);
            solved.process (b0, b1);
            ASSERT_EQ (a1, b1) << "hop " << hop << " sample " << i;
        }
    }
    for (std::size_t i = 0; i < mirrored.bellCount(); ++i)
    {
        const auto sec = mirrored.section (i);
        EXPECT_EQ (sec.m[1], sec.m[0]);
        EXPECT_EQ (sec.dm[1], sec.dm[0]);
        EXPECT_EQ (sec.stateScale[1], sec.stateScale[0]);
        EXPECT_NE (sec.ic1[1], sec.ic1[0]); // different signals ran through the two channels
    }
    EXPECT_EQ (mirrored.lastGainDb[1], mirrored.lastGainDb[0]);
    EXPECT_EQ (mirrored.correction[1], mirrored.correction[0]);
    EXPECT_EQ (mirrored.isIdle (1), mirrored.isIdle (0));
}

TEST (BellBank, CascadeMatchesTheScalarReference)
{
    // Cuts jumping at random every hop keep every coefficient ramping. The
    // baseline two-lane path is the reference to the bit (flat bells only
    // update their states there); the dispatched path (two bells per step
    // where the processor allows) agrees to 1e-12 of the output's peak so
    // far, which holds even where such cuts make the bank's output grow
    // without bound. At 32 kHz the Normal bank has an odd number of bells,
    // so one is left over after the pairs. A cut over a random stretch of
    // bands, now and then none at all, leaves flat bells on either side
    // that turn moving and back from hop to hop.
    const struct
    {
        double rate;
        bool hd;
        bool stretch;
    } cases[] = { { 48000.0, false, false }, { 48000.0, true, false }, { 32000.0, false, false },
        { 48000.0, false, true }, { 48000.0, true, true }, { 32000.0, false, true } };
    for (const auto [rate, hd, stretch] : cases)
    {
        auto dispatched = designedBank (rate, hd);
        if (rate == 32000.0)
            ASSERT_EQ (dispatched.bellCount() % 2, 1u);
        // Copied before the first hop, so the three banks start from the same state and then
        // receive the same cuts and samples.
        auto baseline = dispatched;
        auto scalar = dispatched;
        std::mt19937 rng (11);
        std::uniform_real_distribution<double> cut (0.0, 30.0), noise (-1.0, 1.0);
        const std::size_t n = dispatched.analysisBandCount;
        std::uniform_int_distribution<std::size_t> band (0, n - 1);
        std::vector<double> cuts0 (n), cuts1 (n);
        bool sawFlatAndMoving = false;
        double peak = 1.0;
        for (int i = 0; i < 64 * 40; ++i)
        {
            if (i % 64 == 0)
            {
                const int hop = i / 64;
                const std::size_t b0 = band (rng), b1 = band (rng);
                const std::size_t first = std::min (b0, b1);
                const std::size_t last = std::min (std::max (b0, b1), first + 30); // keeps the growth in bounds
                for (std::size_t j = 0; j < n; ++j)
                {
                    // In the stretch cases a cut covers at most 31 bands, and every fifth hop has
                    // none at all. Without a stretch all bands are cut in all hops.
                    const bool inside = ! stretch || (hop % 5 != 4 && j >= first && j <= last);
                    cuts0[j] = inside ? cut (rng) : 0.0;
                    // In every third hop both channels get the same cuts; in the others the bands
                    // being cut get a separate random value.
                    cuts1[j] = inside && hop % 3 != 0 ? cut (rng) : cuts0[j];
                }
                for (auto* bank : { &dispatched, &baseline, &scalar })
                {
                    bank->setGains (0, cuts0.data(), 64);
                    bank->setGains (1, cuts1.data(), 64);
                }
            }
            const double in0 = noise (rng), in1 = noise (rng);
            const double r0 = scalar.processChannel (0, in0), r1 = scalar.processChannel (1, in1);
            double b0 = in0, b1 = in1, y0 = in0, y1 = in1;
            baseline.processBaseline (b0, b1);
            dispatched.process (y0, y1);
            ASSERT_EQ (b0, r0) << rate << " hd " << hd << " stretch " << stretch << " sample " << i;
            ASSERT_EQ (b1, r1) << rate << " hd " << hd << " stretch " << stretch << " sample " << i;
            // The peak starts at 1, so the tolerance does not shrink to nothing while the output
            // is still small.
            peak = std::max ({ peak, std::abs (r0), std::abs (r1) });
            ASSERT_NEAR (y0, r0, 1e-12 * peak) << rate << " hd " << hd << " stretch " << stretch << " sample " << i;
            ASSERT_NEAR (y1, r1, 1e-12 * peak) << rate << " hd " << hd << " stretch " << stretch << " sample " << i;
            // Flat bells, a moving stretch and flat bells again make three runs. The stretch cases
            // must reach that at least once and the others must not, which shows the mixed path
            // was really tested.
            sawFlatAndMoving = sawFlatAndMoving || dispatched.pairRunCount >= 3;
        }
        EXPECT_EQ (sawFlatAndMoving, stretch) << rate << " hd " << hd;
        // Flat bells keep filtering: their states stay the reference's.
        for (std::size_t k = 0; k < scalar.bellCount(); ++k)
            for (std::size_t c = 0; c < 2; ++c)
            {
                // The baseline's states must match to the bit even for flat bells. Such a bell
                // passes its input on, so a wrong state would stay hidden until the bell starts to
                // move.
                ASSERT_EQ (baseline.section (k).ic1[c], scalar.section (k).ic1[c]) << k;
                ASSERT_EQ (baseline.section (k).ic2[c], scalar.section (k).ic2[c]) << k;
            }
    }
}

TEST (BellBank, ClearStatesSilencesTheTailButKeepsTheGains)
{
    auto bank = designedBank (44100.0, false);
    const std::vector<double> cuts (bank.analysisBandCount, 12.0);
    solveHops (bank, 0, cuts, 2);
    for (int i = 0; i < 1000; ++i)
        bank.processChannel (0, std::sin (0.02 * i));
    // This is a copy, so the later comparison would notice if clearing the states changed the
    // gains.
    const auto gains = bank.getLastGainsDb (0);
    bank.clearStates();
    for (std::size_t i = 0; i < bank.bellCount(); ++i)
    {
        const auto sec = bank.section (i);
        ASSERT_TRUE (sec.ic1[0] == 0.0 && sec.ic2[0] == 0.0 && sec.ic1[1] == 0.0 && sec.ic2[1] == 0.0);
    }
    EXPECT_EQ (bank.getLastGainsDb (0), gains);
    // With the cut still in place, silence in gives exact silence out, as no energy is left in the
    // bells.
    EXPECT_EQ (bank.processChannel (0, 0.0), 0.0);
}
