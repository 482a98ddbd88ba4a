// The analysis: four sample histories of 8192 samples (track and key, left
// and right) under a periodic Hann window, their power spectra averaged per
// signal, read at 360 log-spaced display frequencies by linear interpolation
// between bins, in dB scaled so that a full-scale sine on a bin centre in both
// channels reads 0 dB, with a fast rise (70 % per tick) and a slower fall (18 %).

#include "editor/SpectrumView.h"

#include "editor/Palette.h"
#include "processor/SorbaneProcessor.h"

#include <cmath>

namespace velmora::sorbane
{

namespace
{
    constexpr double minimumFrequency = 20.0;
    constexpr double maximumFrequency = 20000.0;
    constexpr double riseFactor = 0.7, fallFactor = 0.18;
    constexpr float staleFallDb = 3.0f;

    // |X|² of a full-scale sine on a bin centre under the Hann window is N² / 16.
    constexpr double levelScale = 16.0 / (static_cast<double> (SpectrumView::fftSize) * SpectrumView::fftSize);

    double nowMs()
    {
        return juce::Time::getMillisecondCounterHiRes();
    }
} // namespace

SpectrumView::SpectrumView (SorbaneProcessor& processorIn)
    : processor (processorIn)
    , fifo (&processorIn.analysisFifo)
    , windowLo (processorIn.parameterState.getRawParameterValue ("window_lo"))
    , windowHi (processorIn.parameterState.getRawParameterValue ("window_hi"))
    , loSlope (processorIn.parameterState.getRawParameterValue ("lo_slope"))
    , hiSlope (processorIn.parameterState.getRawParameterValue ("hi_slope"))
    , range (processorIn.parameterState.getRawParameterValue ("range"))
{
    setComponentID ("spectrum");
    setTitle ("Track and sidechain spectrum, engine band gain reduction");

    statusLabel.setText ("No external SC: using track", juce::dontSendNotification);
    statusLabel.setComponentID ("sidechain_status");
    statusLabel.setColour (juce::Label::textColourId, palette::amber);
    statusLabel.setFont (juce::Font (12.5f));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setTooltip ("Select an external sidechain in your host to duck this track from another track.");
    addChildComponent (statusLabel);

    for (int k = 0; k < fftSize; ++k)
        window[static_cast<size_t> (k)] = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * k / fftSize);

    for (auto& curve : levelCurves)
        curve.fill (floorDb);

    last.clear (44100.0);

    fifo->registerConsumer();
    startTimer (tickIntervalMs);
}

SpectrumView::~SpectrumView()
{
    stopTimer();
    fifo->unregisterConsumer();
}

void SpectrumView::resized()
{
    statusLabel.setBounds (410, 2, juce::jmax (0, getWidth() - 570), 18);
}

double SpectrumView::displayFrequency (int j) noexcept
{
    return minimumFrequency * std::pow (1000.0, static_cast<double> (j) / (numPoints - 1));
}

//==============================================================================
void SpectrumView::timerCallback()
{
    update (nowMs());
    repaint();
}

void SpectrumView::update (double now)
{
    // A new generation (the view registered, or the processor was prepared):
    // what was shown belongs to the old one.
    if (fifo->generation.load() != last.generation)
    {
        statusLabel.setVisible (false);
        hasData = false;
        last.numBands = 0;
    }

    auto arrived = false;
    while (fifo->pop (incoming))
    {
        if (incoming.generation != fifo->generation.load())
            continue; // left over from before a preparation

        append (incoming);
        arrived = true;
    }

    if (arrived)
    {
        hasData = true;
        lastDataMs = now;
        statusLabel.setVisible (! last.sidechainActive);
        analyse();
        return;
    }

    if (now - lastDataMs > staleAfterMs)
    {
        // Frames have stopped: the reduction curve goes, the spectra sink to the floor.
        last.numBands = 0;
        for (auto& curve : levelCurves)
            for (auto& level : curve)
                level = juce::jmax (level - staleFallDb, floorDb);
    }
}

void SpectrumView::append (const AnalysisFrame& frame)
{
    // The FFT never mixes audio from either side of a gap or a rate change.
    if (frame.generation != last.generation || frame.sampleRate != ringRate
        || ! AnalysisFrame::follows (last.sequence, frame.sequence))
    {
        for (auto& ring : rings)
            ring.fill (0.0);
        ringPosition = 0;
    }

    ringRate = frame.sampleRate;

    for (int i = 0; i < AnalysisFrame::length; ++i)
    {
        for (size_t r = 0; r < rings.size(); ++r)
            rings[r][static_cast<size_t> (ringPosition)] = frame.samples[r][i];
        ringPosition = (ringPosition + 1) & (fftSize - 1);
    }

    last = frame;
}

void SpectrumView::analyse()
{
    for (auto& bins : power)
        bins.fill (0.0);

    for (size_t r = 0; r < rings.size(); ++r)
    {
        // Oldest sample first.
        for (int k = 0; k < fftSize; ++k)
            fftBuffer[static_cast<size_t> (k)] = static_cast<float> (
                rings[r][static_cast<size_t> ((ringPosition + k) & (fftSize - 1))] * window[static_cast<size_t> (k)]);

        fft.performRealOnlyForwardTransform (fftBuffer.data(), true);

        auto& bins = power[r / 2];
        for (size_t b = 0; b < static_cast<size_t> (numBins); ++b)
        {
            const double re = fftBuffer[2 * b], im = fftBuffer[2 * b + 1];
            bins[b] += 0.5 * (re * re + im * im);
        }
    }

    for (size_t c = 0; c < levelCurves.size(); ++c)
    {
        const auto& bins = power[c];
        for (int j = 0; j < numPoints; ++j)
        {
            auto p = displayFrequency (j) * fftSize / ringRate;
            p = std::isfinite (p) ? juce::jlimit (0.0, static_cast<double> (fftSize / 2 - 1), p) : 0.0;
            const auto i = static_cast<size_t> (p);
            const auto interpolated = bins[i] + (bins[i + 1] - bins[i]) * (p - static_cast<double> (i));

            // jmax keeps a non-finite power (a NaN sample in the history) at the floor.
            const auto level = 10.0 * std::log10 (juce::jmax (1.0e-12, interpolated * levelScale));

            auto& shown = levelCurves[c][static_cast<size_t> (j)];
            const double old = shown;
            shown = static_cast<float> (old + (level - old) * (level > old ? riseFactor : fallFactor));
        }
    }
}

} // namespace velmora::sorbane
