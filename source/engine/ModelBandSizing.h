#pragma once

// Widths and delays of the key model's bands below 600 Hz.
//
// The key model reads the low key through bands narrower than the analysis
// bands: a band's bandwidth is the analysis bandwidth divided by a divisor of
// 4 to 8. Its level stands for a tone the tone tracker follows, so the time a
// band level takes to answer a tone is measured by running a real tracker on
// a test tone, cosine and sine start, when the engine meets a new sample
// rate. In Normal quality a band that would answer later than the slowest
// analysis band is widened in quarter steps until it keeps up (or reaches 4),
// so the key model adds no latency; HD keeps 8 throughout.
//
// All functions are pure; the measurements allocate a little.

#include <cstddef>

namespace velmora::sorbane
{

struct ModelBandSize
{
    double divisor = 1.0;
    int delay = 0; // samples
};

/** Amplitude response at frequencyHz of a four-stage gammatone band centred
    at centreHz whose bandwidth is the analysis bandwidth over divisor;
    exactly 1 at the centre. */
double bandResponse (double centreHz, double frequencyHz, double sampleRate, double divisor) noexcept;

/** The part of bandResponse that depends on the band alone: the pole radius
    of each stage. */
double bandStageRadius (double centreHz, double sampleRate, double divisor) noexcept;

/** bandResponse with the band's stage radius already known: the same bits,
    for callers that evaluate one band at many frequencies. */
double bandResponseWithRadius (double radius, double centreHz, double frequencyHz, double sampleRate) noexcept;

/** bandResponseWithRadius of count bands, each at its own frequency, with the
    sines and cosines in vector form and the magnitude as a plain square root:
    within 1e-14 of it, relative (tested). out may not alias the inputs. */
void bandResponses (const double* radii, const double* centresHz, const double* frequenciesHz, double sampleRate,
    double* out, std::size_t count) noexcept;

/** 8 in HD; in Normal the divisor that makes the band one semitone wide,
    limited to 4..8. */
double modelBandDivisor (double centreHz, bool hd) noexcept;

/** Samples until a key-model band level answers a tone at its centre: the
    first sample at which it reaches a tenth of its settled value, averaged
    over cosine and sine start; 0.3 s of signal at most. */
int measureModelBandDelay (double centreHz, double sampleRate, double divisor);

/** The divisor and delay of one band below 600 Hz; in Normal the band is
    widened while it answers later than maxDelay. */
ModelBandSize sizeModelBand (double centreHz, double sampleRate, bool hd, int maxDelay);

} // namespace velmora::sorbane
