#pragma once

// Describes the key below 600 Hz as a sum of at most 12 damped complex tones
// and predicts from them the power each low analysis band would report, with
// two grades of the model: how well a fit on the outer two thirds of the
// window predicts its middle third (confidence) and how much of the whole
// window the fit explains (fit quality).
//
// The method is subspace estimation with rotational invariance (ESPRIT, Roy
// and Kailath, 1989) on a decimated history of the key's analytic low band:
// the correlation matrix of the history's overlapping snapshots, a basis of
// 12 columns tracked from run to run by orthogonal iteration and refined by a
// Rayleigh-Ritz step, the signal subspace chosen by an eigenvalue threshold,
// the poles as the eigenvalues of the least-squares shift between the
// subspace and itself one row on, and the tone amplitudes by least squares on
// the Vandermonde matrix of the poles.
//
// Its hit tracker writes one analytic sample every `decimation` input samples
// and calls processHop once per 64-sample hop; a run happens every
// `runPeriod` hops, and the outputs reach the caller `outputDelayHops` late,
// so that they line up with the slowest analysis band.

#include "engine/ComplexKernels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::sorbane
{

struct ToneEstimator
{
    /** Columns of the tracked basis, and the most tones a model holds. */
    static constexpr std::size_t subspaceWidth = 12;

    // Settings, fixed by prepare(); until then those of 44.1 kHz in Normal.
    std::int32_t decimation = 16;     // D: one history sample per D input samples
    std::int32_t runPeriod = 4;       // P: a run on every P-th hop
    std::size_t historyLength = 95;   // N: history samples per run
    std::size_t halfLength = 47;      // N / 2: the window centre's row
    std::size_t correlationSize = 48; // M = N / 2 + 1
    std::size_t holdoutStart = 32;    // first row of the held-out middle third
    std::size_t holdoutLength = 31;   // its rows
    std::size_t bandCount = 0;        // B: low bands that get a model power
    std::size_t outputDelayHops = 0;
    std::vector<double> bandPoleRadius, bandCentreCos, bandCentreSin; // per band b < B

    // State.
    ComplexArray history; // 2N: sample s at s mod N and again N later
    std::int64_t samplesWritten = 0;
    std::int64_t lastHop = -1;
    ComplexArray basis; // M x 12
    double confidence = 0.0;
    double fitQuality = 0.0;
    std::vector<double> bandPower;                      // B linear powers
    std::vector<double> confidenceRing, fitQualityRing; // outputDelayHops + 1
    std::vector<double> bandPowerRing;                  // outputDelayHops + 1 rows of max (B, 1)
    std::size_t ringIndex = 0;

    /** Host thread, or the audio thread when the engine is prepared inside a
        block. bandCentres: the key's band centres in Hz, ascending;
        lowBandCount: how many lead below 600 Hz; bandwidthDivisors: the
        bandwidth divisor of each of those (a missing entry counts as 1);
        lowestBandDelay: the delay in samples of band 0. Allocates, then resets. */
    void prepare (double sampleRate, const std::vector<double>& bandCentres, std::size_t lowBandCount,
        const std::vector<double>& bandwidthDivisors, std::int32_t lowestBandDelay);

    /** Empties the history and the delay rings, restarts the basis and zeroes
        the outputs; keeps the sizes. Allocates nothing. */
    void reset() noexcept;

    /** Audio thread: one history sample (a decimated analytic sample of the
        key's low band). Does nothing before prepare(). */
    void pushSample (double re, double im) noexcept;

    /** Audio thread, once per hop, with the hit tracker's sample count: runs
        an estimation when one is due, pushes the latest outputs into the
        delay rings and returns the delayed confidence (0 before prepare()).
        Allocates nothing. */
    double processHop (std::int64_t sampleCount) noexcept;

    /** The delayed fit quality that goes with processHop's result (0 before prepare()). */
    double delayedFitQuality() const noexcept { return fitQualityRing.empty() ? 0.0 : fitQualityRing[ringIndex]; }

    /** The delayed model band powers that go with processHop's result, B of
        them in band order (none before prepare()). */
    const double* delayedBandPowers() const noexcept
    {
        return bandPowerRing.empty() ? nullptr : bandPowerRing.data() + ringIndex * ringRowLength();
    }

    std::size_t ringRowLength() const noexcept { return bandCount > 0 ? bandCount : 1; }

private:
    // Work storage, sized by prepare() so that a run allocates nothing.
    ComplexArray correlation;            // R, M x M
    ComplexArray iteration;              // M x 12
    ComplexArray signalBasis;            // U, M x K packed
    ComplexArray projected, ritzVectors; // S and W, 12 x 12
    double ritzValues[subspaceWidth]{};
    ComplexArray invarianceGram, invarianceShift; // U1^H U1 and U1^H U2, K x K packed
    ComplexArray eigenvalues, poles;              // K, and the T kept
    ComplexArray vandermonde;                     // N x T packed
    ComplexArray gram, gramLoaded, gramTraining;  // T x T packed
    ComplexArray amplitudes, trainingAmplitudes;  // right-hand sides in, amplitudes out
    ComplexArray centreAmplitude;
    double columnNorm[subspaceWidth]{}, toneCos[subspaceWidth]{}, toneSin[subspaceWidth]{};
    ComplexArray crossPower; // T x T packed

    // The correlation matrix and the first iteration product, R Q, only read
    // the window and the basis, and a leading block of both is known before
    // the window is complete: on the hops before a run the estimator works
    // out what the samples already written allow, and the run finishes it.
    // primedSize: the order of the leading block of R, and the rows of R Q
    // summed over that many columns, that hold; primedTarget: samplesWritten
    // at the run they were worked out for.
    std::size_t primedSize = 0;
    std::int64_t primedTarget = -1;

    void clearOutputs() noexcept;
    /** One estimation run; false when it failed (the outputs are then zero). */
    bool estimate() noexcept;
    /** Works out ahead what the next run's window already allows. */
    void primeNextRun (std::int64_t hop) noexcept;
    /** Extends the leading block of R and of R Q from order `from` to `to`. */
    void extendFirstStep (ConstComplexSpan x, std::size_t from, std::size_t to) noexcept;
    std::size_t refineBasis() noexcept;
    std::size_t findPoles (std::size_t k) noexcept;
    bool fitAmplitudes (ConstComplexSpan x, double energy, std::size_t t) noexcept;
    void modelBandPowers (std::size_t t) noexcept;
};

} // namespace velmora::sorbane
