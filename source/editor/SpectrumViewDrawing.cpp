// What the spectrum view draws, from the state its timer last left and five
// parameters read at paint time: the band window as a raised-cosine taper in
// log frequency, the level and frequency grid, the track and key spectra, and
// the engine's per-band gain reduction on its own scale. The curves are
// monotone cubic (Fritsch-Butland) so they never overshoot between points.

#include "editor/Palette.h"
#include "editor/SpectrumView.h"

#include <cmath>

namespace velmora::sorbane
{

namespace
{
    constexpr float textHeight = 13.0f;
    constexpr int maxCurvePoints = AnalysisFrame::maxBands + 2; // every band and two edge points
    constexpr int windowShapePoints = 97;

    constexpr int levelGridDb[] = { 0, -20, -40, -60, -80, -100 };
    constexpr int gridFrequencies[] = { 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000 };

    // Integer division would print 1500 as "1k", so grid frequencies from 1000 up must be
    // multiples of 1000.
    juce::String frequencyLabel (int f)
    {
        return f < 1000 ? juce::String (f) : juce::String (f / 1000) + "k";
    }

    juce::Colour withAlpha (juce::Colour colour, int alpha)
    {
        return colour.withAlpha (static_cast<juce::uint8> (alpha));
    }

    // Puts the one-pixel grid lines and their labels on whole coordinates of the view.
    float truncated (float v)
    {
        return std::trunc (v);
    }
} // namespace

// Maps frequency, level and reduction to view coordinates for one paint call, so that the window,
// grid and curves agree. The margins are 40 left, 42 right, 21 above and 24 below: a view 640 wide
// has a plot from x 40 to 598. A view smaller than its margins gets a plot of size zero, never a
// negative one.
struct SpectrumView::Geometry
{
    Geometry (float viewWidth, float height, double rate, float rangeDb)
        : plotWidth (juce::jmax (0.0f, juce::jmax (0.0f, viewWidth - 40.0f) - 42.0f))
        , plotHeight (juce::jmax (0.0f, juce::jmax (0.0f, height - 21.0f) - 24.0f))
        , fmax (juce::jmin (rate / 2.0, 20000.0))
        , logSpan (std::log (fmax / 20.0))
        , reductionScale (rangeDb > 24.0f ? 48.0f : 24.0f)
        , width (viewWidth)
    {
    }

    float xForFrequency (double f) const
    {
        // A rate of 40 Hz or less leaves no span above 20 Hz. The negated test also catches NaN,
        // and everything then falls on the left edge instead of dividing by zero or passing jlimit
        // a reversed range.
        if (! (logSpan > 0.0))
            return plotX;
        // Equal ratios take equal widths: with fmax at 20 kHz, 632 Hz lies halfway across the
        // plot. Frequencies outside the range are clamped to the edges.
        const auto position = std::log (juce::jlimit (20.0, fmax, f) / 20.0) / logSpan;
        return plotX + plotWidth * static_cast<float> (position);
    }

    // 0 dB is the top and -100 dB the bottom, so the analyser's -120 dB floor rests on the bottom
    // edge.
    float yForLevel (float dB) const { return plotY + plotHeight * juce::jlimit (0.0f, 1.0f, -dB / 100.0f); }
    // This one does not clamp, so callers must pass a reduction between 0 and reductionScale.
    float yForReduction (float r) const { return plotY + plotHeight * r / reductionScale; }
    float bottom() const { return plotY + plotHeight; }
    float right() const { return plotX + plotWidth; }

    const float plotX = 40.0f, plotY = 21.0f;
    const float plotWidth, plotHeight;
    // fmax has to be declared before logSpan: members are initialised in declaration order, and
    // logSpan is computed from fmax.
    const double fmax, logSpan;
    const float reductionScale;
    const float width;
};

void SpectrumView::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);

    const Geometry geometry (static_cast<float> (getWidth()), static_cast<float> (getHeight()), ringRate,
        range->load (std::memory_order_relaxed));

    // Later layers cover earlier ones: the window lies under the grid, and the grid under the
    // curves. Window and grid are drawn even before any audio has arrived.
    paintBandWindow (g, geometry);
    g.setFont (juce::Font (textHeight));
    paintGrid (g, geometry);

    if (hasData)
    {
        paintCurves (g, geometry);
    }
    else
    {
        g.setColour (palette::muted);
        g.drawText ("Play audio to see the spectrum",
            juce::Rectangle<float> (geometry.plotX, geometry.plotY, geometry.plotWidth, geometry.plotHeight),
            juce::Justification::centred, true);
    }
}

void SpectrumView::paintBandWindow (juce::Graphics& g, const Geometry& geometry) const
{
    const double lo = windowLo->load (std::memory_order_relaxed), hi = windowHi->load (std::memory_order_relaxed);
    // An empty or reversed window draws nothing, and neither does a NaN edge.
    if (! (lo < hi))
        return;

    const auto xl = geometry.xForFrequency (lo), xh = geometry.xForFrequency (hi);

    // Fractions of the window over which the cut rises from its low edge and
    // falls to its high edge; when they overlap, the tapers meet in between.
    const auto a = 1.0 - juce::jlimit (0.0, 1.0, loSlope->load (std::memory_order_relaxed) / 100.0);
    // Slopes of 70 and 80 give a = 0.3 and b = 0.2: the shape rises until 0.3, stays flat and
    // falls from 0.8. Slopes of 40 and 40 give 0.6 each, which overlap, so both tapers are
    // shortened in proportion and meet at 0.5.
    const auto b = 1.0 - juce::jlimit (0.0, 1.0, hiSlope->load (std::memory_order_relaxed) / 100.0);
    const auto overlap = a + b > 1.0;
    const auto riseEnd = overlap ? a / (a + b) : a;
    const auto fallStart = overlap ? a / (a + b) : 1.0 - b;

    juce::Path outline;
    for (int i = 0; i < windowShapePoints; ++i)
    {
        const auto u = static_cast<double> (i) / (windowShapePoints - 1);
        auto s = 1.0;
        // Half a cosine period from 0 to 1: with riseEnd at 0.3, u = 0.15 gives 0.5. At a slope of
        // 100 riseEnd is 0, so the test skips the division and the edge starts at full height.
        if (riseEnd > u && riseEnd > 0.0)
            s = juce::jmin (1.0, 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * u / riseEnd));
        if (u > fallStart && fallStart < 1.0)
            s = juce::jmin (s, 0.5 - 0.5 * std::cos (juce::MathConstants<double>::pi * (1.0 - u) / (1.0 - fallStart)));
        s = juce::jlimit (0.0, 1.0, s);

        // x is already logarithmic in frequency, so stepping it evenly makes the taper even in log
        // frequency.
        const auto x = xl + (xh - xl) * static_cast<float> (u);
        const auto y = geometry.bottom() - geometry.plotHeight * static_cast<float> (s);
        if (i == 0)
            outline.startNewSubPath (x, y);
        else
            outline.lineTo (x, y);
    }

    // The fill needs a copy closed along the bottom of the plot; the outline stays open so that no
    // baseline is stroked.
    auto area = outline;
    area.lineTo (xh, geometry.bottom());
    area.lineTo (xl, geometry.bottom());
    area.closeSubPath();
    g.setColour (withAlpha (palette::accent, 0x0E));
    g.fillPath (area);

    g.setColour (withAlpha (palette::dim, 0xB2));
    g.strokePath (outline, juce::PathStrokeType (0.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void SpectrumView::paintGrid (juce::Graphics& g, const Geometry& geometry) const
{
    for (const auto dB : levelGridDb)
    {
        const auto y = truncated (geometry.yForLevel (static_cast<float> (dB)));
        if (geometry.plotWidth > 0.0f)
        {
            g.setColour (withAlpha (palette::outline, 0x73));
            g.fillRect (juce::Rectangle<float> (geometry.plotX, y, geometry.plotWidth, 1.0f));
        }
        g.setColour (palette::muted);
        g.drawText (juce::String (dB), juce::Rectangle<float> (1.0f, y - 8.0f, 34.0f, 16.0f),
            juce::Justification::centredRight, true);
    }

    for (const auto f : gridFrequencies)
    {
        // At a sample rate of 32 kHz fmax is 16 kHz, so the 20k line is skipped. Without this test
        // it would be clamped onto the right edge with a wrong label.
        if (f > geometry.fmax)
            continue;

        const auto x = truncated (geometry.xForFrequency (f));
        if (geometry.plotHeight > 0.0f)
        {
            g.setColour (withAlpha (palette::outline, 0x59));
            g.fillRect (juce::Rectangle<float> (x, geometry.plotY, 1.0f, geometry.plotHeight));
        }
        g.setColour (palette::muted);
        g.drawText (frequencyLabel (f),
            juce::Rectangle<float> (x - 20.0f, truncated (geometry.bottom()) + 5.0f, 40.0f, 16.0f),
            juce::Justification::centred, true);
    }

    g.setColour (palette::muted);
    const auto captionY = truncated (geometry.plotY) - 21.0f;
    g.drawText ("dBFS", juce::Rectangle<float> (7.0f, captionY, 40.0f, 16.0f), juce::Justification::centredLeft, true);
    g.drawText ("GR dB", juce::Rectangle<float> (geometry.width - 43.0f, captionY, 40.0f, 16.0f),
        juce::Justification::centredRight, true);

    const auto scale = static_cast<int> (geometry.reductionScale);
    // Four steps fill either scale: 0, -6, -12, -18, -24 or 0, -12, -24, -36, -48.
    const auto step = scale / 4;
    for (int reduction = 0; reduction >= -scale; reduction -= step)
    {
        // The labels count downwards as negative numbers, hence the minus; the result matches
        // yForReduction() for the positive amount.
        const auto y =
            truncated (geometry.plotY - static_cast<float> (reduction) * geometry.plotHeight / geometry.reductionScale);
        g.drawText (juce::String (reduction),
            juce::Rectangle<float> (truncated (geometry.right()) + 5.0f, y - 8.0f, 35.0f, 16.0f),
            juce::Justification::centredLeft, true);
    }
}

void SpectrumView::paintCurves (juce::Graphics& g, const Geometry& geometry) const
{
    const juce::PathStrokeType::JointStyle curved = juce::PathStrokeType::curved;
    std::array<juce::Point<float>, maxCurvePoints> points;

    struct Curve
    {
        int index;
        juce::Colour colour;
        float thickness;
    };
    for (const auto& curve : { Curve{ 0, palette::muted, 1.3f }, Curve{ 1, palette::dim, 1.2f } })
    {
        int count = 0;
        // Display frequencies rise with j, so the loop can stop at fmax. Points beyond it would
        // all be clamped to the same x at the right edge.
        for (int j = 0; j < numPoints && displayFrequency (j) <= geometry.fmax; ++j)
            points[static_cast<size_t> (count++)] = { geometry.xForFrequency (displayFrequency (j)),
                geometry.yForLevel (levelCurves[static_cast<size_t> (curve.index)][static_cast<size_t> (j)]) };

        if (count > 0)
        {
            g.setColour (curve.colour);
            g.strokePath (buildSmoothPath (points.data(), count),
                juce::PathStrokeType (curve.thickness, curved, juce::PathStrokeType::butt));
        }
    }

    // The engine's reduction per band on the reduction axis, carried flat to
    // the plot's edges; points[0] is kept free for the leading edge point.
    int begin = 1, end = 1;
    // The band count is limited to the arrays' size before it is used as an index bound.
    const auto bands = juce::jlimit (0, AnalysisFrame::maxBands, last.numBands);
    for (int i = 0; i < bands; ++i)
    {
        const double frequency = last.bandHz[i];
        const double gain = last.bandGain[i];
        // Bands outside the axis are dropped, not clamped, so they cannot pile up at an edge. A
        // NaN or infinite value would spoil the whole path.
        if (! std::isfinite (frequency) || ! std::isfinite (gain) || frequency < 20.0 || frequency > geometry.fmax)
            continue;

        // The lower bound on the gain keeps log10 away from zero. A gain of 0.5 is about -6 dB and
        // lies a quarter of the way down the 24 dB scale; a gain above 1 is drawn as no reduction.
        const auto dB = juce::jmax (-100.0, 20.0 * std::log10 (juce::jmax (1.0e-6, gain)));
        const auto reduction = juce::jlimit (0.0f, geometry.reductionScale, static_cast<float> (-dB));
        points[static_cast<size_t> (end++)] = { geometry.xForFrequency (frequency),
            geometry.yForReduction (reduction) };
    }

    // The used points are those from begin up to, but not including, end; equal values mean that
    // no band survived.
    if (end == begin)
        return;

    // Three bands fill points 1 to 3, and the edge points then take 0 and 4. Even a single band
    // becomes a flat line across the plot this way.
    if (points[1].x > geometry.plotX)
        points[static_cast<size_t> (--begin)] = { geometry.plotX, points[1].y };
    if (const auto lastPoint = points[static_cast<size_t> (end - 1)]; lastPoint.x < geometry.right())
        points[static_cast<size_t> (end++)] = { geometry.right(), lastPoint.y };

    g.setColour (palette::accent);
    g.strokePath (buildSmoothPath (points.data() + begin, end - begin),
        juce::PathStrokeType (1.8f, curved, juce::PathStrokeType::butt));
}

//==============================================================================
juce::Path SpectrumView::buildSmoothPath (const juce::Point<float>* p, int n)
{
    juce::Path path;
    if (n <= 0)
        return path;

    path.startNewSubPath (p[0]);
    if (n == 1)
        return path;

    const auto secant = [] (juce::Point<float> a, juce::Point<float> b)
    {
        const auto h = b.x - a.x;
        // Two points at the same x, or in reverse order, count as flat instead of dividing by zero
        // or a negative width.
        return h > 0.0f ? (b.y - a.y) / h : 0.0f;
    };

    auto previousSlope = secant (p[0], p[1]);
    for (int i = 1; i < n; ++i)
    {
        const auto h = p[i].x - p[i - 1].x;
        float slope = 0.0f;

        // The last point has no following secant, so it takes the slope of its only neighbour,
        // just as the first point does above.
        if (i == n - 1)
        {
            slope = secant (p[i - 1], p[i]);
        }
        else
        {
            // Weighted harmonic mean of the two secants; flat where they disagree in sign.
            const auto h1 = p[i + 1].x - p[i].x;
            const auto d0 = secant (p[i - 1], p[i]);
            const auto d1 = secant (p[i], p[i + 1]);
            // The harmonic mean stays close to the gentler secant, which prevents overshoot: with
            // equal spacing, slopes 1 and 3 give 1.5, not 2. The sign test also keeps a zero
            // secant out of the divisors.
            if (d0 * d1 > 0.0f)
                slope = ((2.0f * h + h1) + (2.0f * h1 + h)) / ((2.0f * h + h1) / d1 + (2.0f * h1 + h) / d0);
        }

        // The control points sit a third of the way in from each end along the tangents, which is
        // the Bezier form of a cubic with those end slopes.
        path.cubicTo (p[i - 1].x + h / 3.0f, p[i - 1].y + previousSlope * h / 3.0f, p[i].x - h / 3.0f,
            p[i].y - slope * h / 3.0f, p[i].x, p[i].y);
        // The next segment starts with the slope this one ended on, so the curve has no corner at
        // the shared point.
        previousSlope = slope;
    }

    return path;
}

} // namespace velmora::sorbane
