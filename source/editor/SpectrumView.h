#pragma once

// The editor's live analyser: 25 times a second it drains the processor's
// analysis frames, keeps the last 8192 samples of track and key, runs its own
// FFT of them, and shows two smoothed level curves, the band window the
// ducking acts in and the engine's per-band gain reduction. Nothing on the
// audio thread waits for it: frames it does not drain are dropped there.
// Message thread only.

#include "processor/AnalysisFifo.h"

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>

namespace velmora::sorbane
{

class SorbaneProcessor;

class SpectrumView : public juce::Component, private juce::Timer
{
public:
    static constexpr int fftOrder = 13;
    static constexpr int fftSize = 1 << fftOrder; // 8192
    static constexpr int numBins = fftSize / 2 + 1;
    static constexpr int numPoints = 360; // display points, 20 Hz to 20 kHz
    static constexpr float floorDb = -120.0f;
    static constexpr int tickIntervalMs = 40;
    static constexpr double staleAfterMs = 250.0;

    explicit SpectrumView (SorbaneProcessor& processor);
    ~SpectrumView() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** One tick at the given time: drain, analyse, ballistics (the timer passes the clock). */
    void update (double nowMs);

    /** Frequency of display point j: 20 × 1000^(j / 359) Hz. */
    static double displayFrequency (int j) noexcept;

    /** The monotone cubic curve through the points, flat at local extremes. */
    static juce::Path buildSmoothPath (const juce::Point<float>* points, int count);

    // What the view shows, for its owner and tests.
    const std::array<float, numPoints>& levels (int curve) const noexcept { return levelCurves[static_cast<size_t> (curve)]; }
    const AnalysisFrame& latestFrame() const noexcept { return last; }
    bool hasSpectrum() const noexcept { return hasData; }
    double sampleRate() const noexcept { return ringRate; }
    const std::array<double, fftSize>& history (int signal) const noexcept { return rings[static_cast<size_t> (signal)]; }
    int historyPosition() const noexcept { return ringPosition; }

private:
    void timerCallback() override;
    void append (const AnalysisFrame& frame);
    void analyse();

    struct Geometry;
    void paintBandWindow (juce::Graphics&, const Geometry&) const;
    void paintGrid (juce::Graphics&, const Geometry&) const;
    void paintCurves (juce::Graphics&, const Geometry&) const;

    SorbaneProcessor& processor;
    AnalysisFifo* fifo;
    juce::Label statusLabel;

    // The parameters the drawing shows, read at paint time.
    std::atomic<float>* windowLo;
    std::atomic<float>* windowHi;
    std::atomic<float>* loSlope;
    std::atomic<float>* hiSlope;
    std::atomic<float>* range;

    juce::dsp::FFT fft{ fftOrder };
    std::array<std::array<double, fftSize>, 4> rings{}; // track left, right, key left, right
    int ringPosition = 0;                               // oldest sample, next to be written
    double ringRate = 44100.0;
    std::array<double, fftSize> window{};
    std::array<float, 2 * fftSize> fftBuffer{};
    std::array<std::array<double, numBins>, 2> power{}; // track, key
    std::array<std::array<float, numPoints>, 2> levelCurves{};
    AnalysisFrame incoming;
    AnalysisFrame last;
    double lastDataMs = 0.0;
    bool hasData = false;

    JUCE_DECLARE_NON_COPYABLE (SpectrumView)
};

} // namespace velmora::sorbane
