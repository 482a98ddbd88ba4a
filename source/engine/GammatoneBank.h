#pragma once

// Per-band level detectors of one analysed signal.
//
// The signal is first made analytic by a 90-degree phase splitter: two chains
// of second-order allpass sections in z^-2 whose outputs stay a quarter period
// apart over the audio band (the polyphase IIR halfband design, elliptic
// coefficients from the theta-function series). Each band then runs four
// cascaded complex one-pole resonators at its centre, a fourth-order complex
// gammatone filter whose bandwidth follows the ERB scale, and follows the
// output magnitude with a fast-attack envelope.
//
// The band loop keeps every state component in its own array so that the
// compiler can run several bands per instruction (four with AVX2 where the
// processor has it, chosen at run time); ReferenceGammatoneBank does
// the same arithmetic one band at a time and is kept for tests and benchmarks.

#include <array>
#include <cstddef>
#include <vector>

namespace velmora::sorbane
{

/** Coefficients c0..c5 of the phase splitter, shared by every analyser. */
using HalfPiCoefficients = std::array<double, 6>;

/** Coefficients of the order-21 splitter used by the key model's tone tracker. */
using WideHalfPiCoefficients = std::array<double, 10>;

struct HalfPiFilter
{
    // Every section works in z^-2: it reads its input and output of two
    // samples back, kept by the parity of the sample (the slots of this
    // sample's parity, which it then overwrites). Even sections form chain A
    // (real output), odd ones chain B (imaginary output, one sample late).
    std::array<double, 6> inputs[2] {}, outputs[2] {};
    unsigned parity = 0;
    double chainBPrevious = 0.0;

    /** Order 13, 6 coefficients, for a transition band of transitionHz at each end. */
    static void design (HalfPiCoefficients& coefficients, double sampleRate, double transitionHz);

    /** Order 21, 10 coefficients: the same design with a flatter phase difference. */
    static void designWide (WideHalfPiCoefficients& coefficients, double sampleRate, double transitionHz);

    /** One sample in; returns the real part and writes the imaginary part. */
    double process (const HalfPiCoefficients& c, double x, double& imaginary) noexcept
    {
        auto& in2 = inputs[parity];
        auto& out2 = outputs[parity];
        parity ^= 1u;
        double a = x;
        double b = x;
        for (std::size_t k = 0; k < 6; k += 2)
        {
            a = section (in2, out2, k, c[k], a);
            b = section (in2, out2, k + 1, c[k + 1], b);
        }
        imaginary = chainBPrevious;
        chainBPrevious = b;
        return a;
    }

    void clear() noexcept { *this = HalfPiFilter {}; }

private:
    static double section (std::array<double, 6>& in2, std::array<double, 6>& out2, std::size_t k, double c,
        double in) noexcept
    {
        const double y = c * (in + out2[k]) - in2[k];
        in2[k] = in;
        out2[k] = y;
        return y;
    }
};

/** One band's resonator: stage gain G = 1 - E and rotation E cos w, E sin w. */
struct BandPole
{
    double gain = 0.0;
    double rotationCos = 0.0;
    double rotationSin = 0.0;
};

/** The pole of a band centred at centreHz (clamped to 0.49 x the rate); its
    radius E = exp (-2 pi ERB / 0.982 / divisor / sampleRate), divided in that
    order (measureBandDelay divides once by the product, which can differ in
    the last bit). */
BandPole makeBandPole (double centreHz, double sampleRate, double divisor) noexcept;

/** The engine's band poles, one array per component so the band loop can read
    consecutive bands at once. */
struct BandPoles
{
    std::vector<double> gain, rotationCos, rotationSin;

    /** One pole per centre. Allocates. */
    void assign (const std::vector<double>& centres, double sampleRate, double divisor);

    std::size_t size() const noexcept { return gain.size(); }
    BandPole operator[] (std::size_t i) const noexcept { return { gain[i], rotationCos[i], rotationSin[i] }; }
};

/** What every analyser of the engine shares; build one per call from the
    engine's members: { halfPiCoefficients, bandPoles, envelopeAttack, envelopeRelease }. */
struct AnalysisShared
{
    const HalfPiCoefficients& halfPiCoefficients;
    const BandPoles& bandPoles;
    double envelopeAttack;
    double envelopeRelease;
};

struct GammatoneBank
{
    HalfPiFilter halfPi;
    // Per band: the four complex stages and the linear envelope.
    std::vector<double> re1, re2, re3, re4, im1, im2, im3, im4, envelope;

    /** Sizes for bandCount bands, all states zero. Allocates. */
    void prepare (std::size_t bandCount);

    /** Zeroes the phase splitter, stages and envelopes; allocates nothing. */
    void clear() noexcept;

    /** Takes the other bank's whole state (both prepared for the same band
        count); allocates nothing. */
    void copyStateFrom (const GammatoneBank& other) noexcept;

    std::size_t size() const noexcept { return envelope.size(); }

    /** Audio thread: one sample through the splitter and the first bandCount
        bands (bandCount <= size() and <= the number of poles). */
    void process (double x, std::size_t bandCount, const AnalysisShared& shared) noexcept;

    /** process() on the baseline instruction set even where wider vectors are
        used, so that both forms can be checked on one machine. */
    void processBaseline (double x, std::size_t bandCount, const AnalysisShared& shared) noexcept;

    /** process() on at most four lanes (AVX2 where the processor has it) even
        where eight are used, so that every form can be checked on one machine. */
    void processFourLanes (double x, std::size_t bandCount, const AnalysisShared& shared) noexcept;

    /** Whether process() runs on wider vectors than the baseline here. */
    static bool wideVectorsAvailable() noexcept;

    /** Whether process() runs eight bands per instruction here. */
    static bool widestVectorsAvailable() noexcept;

    /** levels[1..bandCount] = envelope in dB (floored at 1e-12, plus 20 log10 0.7);
        returns the highest, or -1e9 for no band. levels[0] is not touched. */
    double levelsDb (double* levels, std::size_t bandCount) const noexcept;
    double levelsDb (std::vector<double>& levels, std::size_t bandCount) const noexcept
    {
        return levelsDb (levels.data(), bandCount);
    }
};

/** The bank written one band at a time with each band's state in one record:
    the plain form of GammatoneBank::process, kept to check and time it. */
struct ReferenceGammatoneBank
{
    struct Band
    {
        double re[4] {}, im[4] {};
        double envelope = 0.0;
    };

    HalfPiFilter halfPi;
    std::vector<Band> bands;

    void prepare (std::size_t bandCount) { bands.assign (bandCount, Band {}); }

    void process (double x, std::size_t bandCount, const AnalysisShared& shared) noexcept;
};

} // namespace velmora::sorbane
