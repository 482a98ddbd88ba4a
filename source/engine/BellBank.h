#pragma once

// Applies the per-band cuts to the track: a cascade of peaking (bell) filters,
// one per analysis band plus extension bells above the grid, for two
// processing channels at once.
//
// Neighbouring bells overlap, so the gain a bell needs is not the cut asked
// for in its band. The bank precomputes the interaction matrix (each bell's
// dB effect at every other centre, for a -6 dB prototype) and keeps a band of
// rows of its inverse; each hop it solves for the bell gains with that band,
// then runs one correction pass from least-squares tables fitted at design
// time (how a neighbour's shape departs from the prototype as its gain moves
// away from -6 dB). Bells are RBJ Audio EQ Cookbook peaking filters realised
// as trapezoidal (zero-delay) state-variable filters in bell form, whose
// coefficients ramp linearly over one hop and whose states are rescaled with
// the gain so that a ramping bell does not click.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::sorbane
{

/** Two consecutive bells, both processing channels of each, in four lanes:
    [first bell channel 0, channel 1, second bell channel 0, channel 1]. A
    wide register then holds one field of a whole pair, and a narrow one one
    field of one bell. Each field follows the per-bell recurrence of the
    cascade; an odd bank's last pair has a second bell that stays flat and
    silent. */
struct BellSectionPair
{
    alignas (32) double a1[4]; // current coefficients
    double a2[4];
    double a3[4];
    double m[4];
    double da1[4]; // per-sample increments during a ramp
    double da2[4];
    double da3[4];
    double dm[4];
    double ic1[4]; // integrator states
    double ic2[4];
    double stateScale[4]; // per-sample factor on both states while the gain moves
};

/** One bell's fields inside its pair: each points at the bell's two channel
    lanes ([0] and [1]). */
struct BellSection
{
    double *a1, *a2, *a3, *m;
    double *da1, *da2, *da3, *dm;
    double *ic1, *ic2;
    double* stateScale;
};

/** Consecutive pairs [begin, end) of the cascade that are all flat and
    still (m = 0, no increments, state scale 1, in every lane), or all not. */
struct BellPairRun
{
    std::uint32_t begin, end;
    bool flat;
};

struct BellBank
{
    // Design (message thread; allocates).
    double sampleRate = 0.0;
    std::int32_t window = 0; // half-width in bells of the banded inverse
    std::int32_t correctionWindow = 0;
    std::int32_t finalWindow = 0;
    std::size_t analysisBandCount = 0; // n: bands of the layout; bells = n + extension bells

    std::vector<double> bellCentres; // Hz, ascending, extension bells last
    std::vector<double> prewarp;     // g = tan (pi f / fs)
    std::vector<double> effectiveQ;
    std::vector<double> inverseBand;  // bellCount x (2 window + 1), row-major
    std::vector<double> corrA, corrB; // bellCount x (2 correctionWindow + 1), row-major

    // Per-hop solver state, per processing channel.
    std::vector<double> correction[2]; // dB, carried from hop to hop
    std::vector<double> targetA1[2], targetA2[2], targetA3[2], targetM[2];
    std::vector<double> lastGainDb[2];
    bool idle[2] = {true, true};

    // The same tables diagonal by diagonal ([t][row], rows padded to
    // paddedRows), the form the per-hop sums read.
    std::vector<double> inverseDiagonals, corrADiagonals, corrBDiagonals;
    std::size_t paddedRows = 0;

    // Working vectors of the solver (sized at design, never reallocated):
    // bell i at index inputPadding + i, zeros on both sides.
    std::vector<double> x, h, l, predicted, work;
    std::size_t inputPadding = 0;
    std::vector<double> nextTargets; // a1, a2, a3, m of every bell, one after another

    std::vector<BellSectionPair> sectionPairs; // bells 2p and 2p + 1 in pair p
    std::size_t bells = 0;

    // Flat pairs pass their input unchanged and only their states move, so
    // the cascade runs them without the output and ramp arithmetic. Found
    // again at the first sample after anything changed the coefficients.
    std::vector<BellPairRun> pairRuns; // sized to the pair count at design
    std::size_t pairRunCount = 0;
    bool pairRunsStale = true;

    /** Designs the bank for a band layout: Normal (q 7.2, window 24, correction
        18, final 8), HD (q 21.6, window 72, correction 36, final 12), top
        frequency 440 x 2^5.5 Hz. Allocates; ends with resetEq(). */
    void design (double newSampleRate, const std::vector<double>& bandCentres, double q, int newWindow,
        double topFrequency, int newCorrectionWindow, int newFinalWindow);

    /** Audio thread, once per hop and channel: turns n cuts in dB (positive =
        reduction, one per analysis band) into bell gains and coefficient
        targets that the cascade reaches over rampSamples samples. An idle
        channel given all-zero cuts costs nothing. Allocates nothing. */
    void setGains (std::size_t channel, const double* cutsDb, int rampSamples) noexcept;

    /** Audio thread: channel 1 takes channel 0's coefficients, ramps,
        targets, gains, correction and idle flag; integrator states stay each
        channel's own. Used instead of a second setGains when both channels
        ask for the same cuts. */
    void mirrorChannel0() noexcept;

    /** Every bell flat, nothing moving, states zero, both channels idle. */
    void resetEq() noexcept;

    /** Zeroes the integrator states of every bell and channel. */
    void clearStates() noexcept;

    /** Audio thread, once per sample: runs both processing channels through
        every bell in ascending order, in place. A flat bank passes its input
        unchanged, bit for bit. Where the processor has wider vectors, two
        bells go per step and the output agrees with processChannel() to
        rounding (relative 1e-12). */
    void process (double& x0, double& x1) noexcept;

    /** process() with both channels in one register, on the baseline
        instruction set: the same values as processChannel(). */
    void processBaseline (double& x0, double& x1) noexcept;

    /** Scalar reference of the cascade for one channel from bell firstBell on
        (the per-section recurrence as written, one lane). */
    double processChannel (std::size_t channel, double input, std::size_t firstBell = 0) noexcept;

    std::size_t bellCount() const noexcept { return bells; }

    /** Audio thread: groups the pairs into flat and moving runs. */
    void findPairRuns() noexcept;

    /** The fields of one bell, in ascending order of frequency. The cascade
        notices coefficients written through it only after the next setGains,
        mirrorChannel0, resetEq or freezeRamps. */
    BellSection section (std::size_t bell) noexcept;

    /** Audio thread or tests: every ramp ends where it stands (increments 0). */
    void freezeRamps() noexcept;

    /** Effective Q of a bell (analysis band index or extension bell). */
    double getEffectiveQ (std::size_t bell) const noexcept { return effectiveQ[bell]; }

    /** Bell gains in dB of the channel's last setGains (or mirror). */
    const std::vector<double>& getLastGainsDb (std::size_t channel) const noexcept { return lastGainDb[channel]; }

    bool isIdle (std::size_t channel) const noexcept { return idle[channel]; }

    /** The 48 gain levels the correction tables are fitted over:
        -54 to -1.5 dB in 1.5 dB steps, then 0.75 to 17.25 dB. */
    static std::vector<double> correctionLevels();

    /** Inverts a row-major size x size matrix in place (Gauss-Jordan with
        partial pivoting; no test for a singular matrix). */
    static void invertMatrix (std::vector<double>& matrix, std::size_t size);

    /** Response in dB at angular frequency w of a cookbook peaking filter
        centred at w0 with the given Q and gain in dB. */
    static double bellResponseDb (double w0, double q, double gainDb, double w) noexcept;
};

} // namespace velmora::sorbane
