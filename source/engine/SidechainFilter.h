#pragma once

// Conditions one key channel before analysis: gain, then optional
// second-order Butterworth high- and low-pass sections (RBJ cookbook
// bilinear designs, Q = 1/sqrt 2).

namespace velmora::sorbane
{

/** One second-order section in transposed direct form II, a0 = 1. */
struct Biquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0;
    double a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    void clearState() noexcept { s1 = s2 = 0.0; }
};

struct SidechainFilter
{
    double sampleRate = 44100.0;
    double gain = 1.0;
    bool highPassOn = false;
    bool lowPassOn = false;
    Biquad highPass;
    Biquad lowPass;

    /** 20 Hz turns the high-pass off and 20 kHz (or Nyquist and up) the
        low-pass. A running section keeps its state, so a moving cut-off only
        changes coefficients; a section that comes on starts from silence. */
    void configure (double gainDb, double highPassHz, double lowPassHz) noexcept;

    /** Writes the coefficients only; the section's state is untouched. */
    void designButterworth (Biquad& section, double cutoffHz, bool isHighPass) const noexcept;

    double process (double x) noexcept
    {
        if (highPassOn)
            x = highPass.process (x);
        if (lowPassOn)
            x = lowPass.process (x);
        return x * gain;
    }

    void clearState() noexcept
    {
        highPass.clearState();
        lowPass.clearState();
    }
};

} // namespace velmora::sorbane
