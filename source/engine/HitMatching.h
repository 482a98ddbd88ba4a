#pragma once

// The arithmetic of learning and recognising the key's repeated hit: sums of
// products over strided samples, medians, and the least-squares alignment of
// one waveform with another. Plain functions on caller-provided arrays; none
// allocates.

#include <cstddef>
#include <cstdint>

namespace velmora::sorbane
{

/** C = sum of a[i stride] b[i stride] and E = sum of a[i stride]^2, i < count. */
struct Correlation
{
    double cross = 0.0;
    double energy = 0.0;
};

Correlation stridedCorrelation (const double* a, const double* b, std::size_t count, std::size_t stride) noexcept;

/** The median of values[from, to), the mean of the two middle values for an
    even count; scratch holds at least to - from values. 0 for an empty range. */
double medianOf (const double* values, std::size_t from, std::size_t to, double* scratch) noexcept;

/** Residual in dB of the least-squares fit of a candidate (energy
    candidateEnergy) to a stretch of capture (energy captureEnergy, cross
    product cross): 10 log10 ((Ex - C^2 / Ec) / Ex), floored at 1e-300 on
    both sides. Non-finite sums give 0 dB, which never counts as a match. */
double alignmentResidualDb (double cross, double captureEnergy, double candidateEnergy) noexcept;

/** How a capture lines up with a stored candidate: capture sample lag + i
    goes with candidate sample i, capture ~ gain x candidate. */
struct CaptureAlignment
{
    double residualDb = 0.0;
    std::int32_t lag = 0;
    double gain = 1.0;
};

/** Searches the lags -maxLag .. maxLag for the lowest residual of the first
    min (candidateLength, captureLength, compareLength) candidate samples
    against the capture: every step-th lag and sample first when step > 1,
    then every lag around the best one at full rate. Of equal residuals the
    first lag wins. */
CaptureAlignment alignCapture (const double* capture, std::int64_t captureLength, const double* candidate,
    std::int64_t candidateLength, std::int64_t compareLength, std::int32_t maxLag, std::int32_t step) noexcept;

/** Gain and residual of the least-squares fit of hit[0, length) to x[0, length). */
struct WaveformFit
{
    double gain = 0.0;
    double residual = 0.0;
};

/** A ring of samples indexed by absolute position (position mod length). */
struct SampleRing
{
    const double* samples;
    std::size_t length;

    double operator[] (std::int64_t position) const noexcept
    {
        const auto n = static_cast<std::int64_t> (length);
        return samples[static_cast<std::size_t> (((position % n) + n) % n)];
    }
};

/** g = sum h x / max (1e-300, sum h^2) and sum (x - g h)^2 over length
    samples of the ring from position. */
WaveformFit fitWaveform (SampleRing x, std::int64_t position, const double* hit, std::int64_t length) noexcept;

} // namespace velmora::sorbane
