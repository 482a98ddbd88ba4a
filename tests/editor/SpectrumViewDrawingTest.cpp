// The spectrum view's drawing: the smooth path through its points, and the
// picture at the editor's largest scale, probed where the design puts the
// track and key spectra, the band window and the gain-reduction curve; also
// a picture of a real ducking run, and the cost of one paint.

#include "EditorTestSupport.h"

#include "../processor/ProcessorHarness.h"
#include "FrameFeed.h"
#include "editor/SpectrumView.h"

#include <chrono>
#include <cmath>

namespace velmora::sorbane
{
namespace
{
    constexpr double twoPi = juce::MathConstants<double>::twoPi;
    // The largest window height over the design height, about 1.393. View coordinates times this
    // give pixels in a snapshot taken at that scale.
    constexpr float largestScale = 1376.0f / 988.0f;
    constexpr int viewWidth = 1064, viewHeight = 360;

    // The plot area of a 1064 x 360 view, in its own coordinates.
    constexpr float plotX = 40.0f, plotY = 21.0f, plotWidth = 1064.0f - 82.0f, plotHeight = 360.0f - 45.0f;

    // The frequency axis is logarithmic from 20 Hz at the plot's left edge to fmax at its right.
    // With the default fmax, 1 kHz is at 40 + 982 * ln(50) / ln(1000), about 596. A test at a
    // lower sample rate has to pass its own fmax.
    float xFor (double frequency, double fmax = 20000.0)
    {
        return plotX + plotWidth * static_cast<float> (std::log (frequency / 20.0) / std::log (fmax / 20.0));
    }

    //==============================================================================
    std::vector<juce::Point<float>> sampled (const juce::Path& path)
    {
        // Flattens the curve into short straight lines and collects their end points, so that the
        // tests can check the drawn shape and not just the knots. The start of the first line is
        // added once; after that each line adds only its end. An empty path gives an empty list.
        std::vector<juce::Point<float>> points;
        for (juce::PathFlatteningIterator it (path, {}, 0.01f); it.next();)
        {
            if (points.empty())
                points.emplace_back (it.x1, it.y1);
            points.emplace_back (it.x2, it.y2);
        }
        return points;
    }

    TEST (EditorSpectrumDrawing, SmoothPathPassesThroughItsPointsWithoutOvershoot)
    {
        const juce::Point<float> rising[] = { { 0, 0 }, { 1, 0.1f }, { 2, 5 }, { 3, 5.2f }, { 5, 9 } };
        const auto path = SpectrumView::buildSmoothPath (rising, 5);
        const auto points = sampled (path);
        ASSERT_FALSE (points.empty());

        for (const auto& knot : rising)
        {
            // The path has to come close to each knot: the limit of 0.02 is twice the tolerance
            // used for flattening.
            auto nearest = 1.0e9f;
            for (const auto& p : points)
                nearest = std::min (nearest, p.getDistanceFrom (knot));
            EXPECT_LT (nearest, 0.02f) << knot.toString();
        }

        // Monotone data gives a monotone curve: y never goes back down, nor beyond the ends.
        for (size_t i = 1; i < points.size(); ++i)
            EXPECT_GE (points[i].y, points[i - 1].y - 1.0e-4f) << points[i].toString();

        // A local peak is flat: the curve does not rise above it.
        const juce::Point<float> peak[] = { { 0, 0 }, { 1, 4 }, { 2, 0 } };
        for (const auto& p : sampled (SpectrumView::buildSmoothPath (peak, 3)))
            EXPECT_LE (p.y, 4.0001f);

        // The point count decides, not the array: none gives an empty path, and a single point
        // gives a path without width.
        EXPECT_TRUE (SpectrumView::buildSmoothPath (rising, 0).isEmpty());
        EXPECT_EQ (SpectrumView::buildSmoothPath (rising, 1).getBounds().getWidth(), 0.0f);

        // Repeated x (no width) is drawn without dividing by it.
        const juce::Point<float> repeated[] = { { 1, 1 }, { 1, 3 }, { 2, 3 } };
        const auto bounds = SpectrumView::buildSmoothPath (repeated, 3).getBounds();
        EXPECT_TRUE (std::isfinite (bounds.getWidth()) && std::isfinite (bounds.getHeight()));
    }

    //==============================================================================
    struct DrawingFixture
    {
        explicit DrawingFixture (double rate = 48000.0)
            : harness (rate)
        {
            // The harness is prepared before any test sets a parameter or feeds frames, and the
            // view gets the fixed size on which the plot constants and xFor depend.
            harness.prepare();
            view.setBounds (0, 0, viewWidth, viewHeight);
        }

        void set (const char* id, float value) { testing::setParameter (harness.processor, id, value); }

        /** Ticks of twelve frames each of a 1 kHz track tone and a 100 Hz key tone, with the given bands. */
        void feed (std::vector<std::pair<float, float>> bands, int ticks = 12)
        {
            // The frames are pushed straight into the analysis queue, so no audio is processed and
            // the gains are exactly the ones given. The view's clock starts at 1000 ms on each
            // call and moves 40 ms a tick, so a test that goes on updating afterwards must use
            // later times.
            frames.bands = std::move (bands);
            for (int tick = 0; tick < ticks; ++tick)
            {
                frames.push (12);
                view.update (1000.0 + 40.0 * tick);
            }
        }

        juce::Image render (float scale = largestScale)
        {
            return view.createComponentSnapshot (view.getLocalBounds(), true, scale);
        }

        testing::ProcessorHarness harness;
        // The view and the feed both refer to the harness's processor, so they are declared after
        // it: members are built in this order and destroyed in reverse.
        SpectrumView view { harness.processor };
        // Channels 0 and 1 are the track, 2 and 3 the key. The lambda holds this, so the fixture
        // must stay where it was built and not be copied.
        testing::FrameFeed frames { harness.processor.analysisFifo, harness.sampleRate, [this] (int channel, int n)
            {
                const auto frequency = channel < 2 ? 1000.0 : 100.0;
                return static_cast<float> (0.5 * std::sin (twoPi * frequency * n / harness.sampleRate));
            } };
    };

    bool near (juce::Colour a, juce::Colour b, int tolerance)
    {
        // Compares red, green and blue only and ignores alpha. A tolerance of 0 asks for exactly
        // the same three values.
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
               && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    /** Rows of one view column (view coordinates, scaled) whose pixel is near the colour. */
    std::vector<float> rowsOf (
        const juce::Image& image, float x, juce::Colour colour, int tolerance, float scale = largestScale)
    {
        std::vector<float> rows;
        // Looks one pixel to either side of the column as well, since rounding can put a thin line
        // next to it. The break adds a row once even if several of the three pixels match, and
        // dividing by the scale returns rows in view coordinates.
        const auto column = juce::roundToInt (x * scale);
        for (int y = 0; y < image.getHeight(); ++y)
            for (int dx = -1; dx <= 1; ++dx)
                if (near (image.getPixelAt (column + dx, y), colour, tolerance))
                {
                    rows.push_back (static_cast<float> (y) / scale);
                    break;
                }
        return rows;
    }

    bool anyNear (const std::vector<float>& rows, float y, float within)
    {
        // An empty list gives false, so a colour that is missing from the column fails the check.
        for (const auto row : rows)
            if (std::abs (row - y) <= within)
                return true;
        return false;
    }

    juce::Colour blend (juce::Colour under, juce::Colour over)
    {
        return under.overlaidWith (over);
    }

    TEST (EditorSpectrumDrawing, BeforeAnyFrameOnlyTheGridTheWindowAndTheHintShow)
    {
        DrawingFixture f;
        // Nothing has been pushed, so this update has no frame to take and the view stays without
        // curves.
        f.view.update (1000.0);
        const auto image = f.render();
        ASSERT_TRUE (testing::writePng (image, "spectrum-empty.png"));

        // No curve colours inside the plot, the hint text in the middle.
        const auto plot = juce::Rectangle<float> (plotX, plotY, plotWidth, plotHeight) * largestScale;
        // Counts pixels near the full accent colour, two pixels in from the plot's edges. The band
        // window's tint is the same accent at a very low alpha, so it stays outside the tolerance
        // of 20.
        auto accentPixels = 0;
        for (int y = static_cast<int> (plot.getY()) + 2; y < static_cast<int> (plot.getBottom()) - 2; ++y)
            for (int x = static_cast<int> (plot.getX()) + 2; x < static_cast<int> (plot.getRight()) - 2; ++x)
                accentPixels += near (image.getPixelAt (x, y), palette::accent, 20) ? 1 : 0;
        EXPECT_EQ (accentPixels, 0);
        EXPECT_FALSE (rowsOf (image, plotX + plotWidth / 2, palette::muted, 40).empty()) << "no hint text";
    }

    TEST (EditorSpectrumDrawing, CurvesAndBandWindowInTheirColoursAtTheLargestScale)
    {
        DrawingFixture f;
        f.set ("window_lo", 80.0f);
        f.set ("window_hi", 8000.0f);
        f.set ("lo_slope", 100.0f);
        f.set ("hi_slope", 100.0f);
        f.set ("range", 24.0f);
        // 12 dB of reduction from 200 Hz to 2 kHz, none elsewhere.
        std::vector<std::pair<float, float>> bands;
        // Bands rise by 6 percent each from 30 Hz. A gain of 0.25 is 20 * log10(0.25), about -12
        // dB, and a gain of 1 is no reduction.
        for (double hz = 30.0; hz < 15000.0; hz *= 1.06)
            bands.emplace_back (static_cast<float> (hz), hz > 200.0 && hz < 2000.0 ? 0.25f : 1.0f);
        f.feed (bands);
        const auto image = f.render();
        ASSERT_TRUE (testing::writePng (image, "spectrum-curves.png"));

        // Maps 0 dB to the top of the plot and -100 dB to its bottom, with levels outside held to
        // the edges. A level of -6 dB lands at 21 + 315 * 0.06, about 39.9.
        const auto yForLevel = [] (float dB) { return plotY + plotHeight * juce::jlimit (0.0f, 1.0f, -dB / 100.0f); };

        // The track's 1 kHz peak (about -6 dB for a 0.5 sine) in the muted colour.
        const auto trackPeak =
            f.view.levels (0)[static_cast<size_t> (std::lround (359.0 * std::log10 (1000.0 / 20.0) / 3.0))];
        // The levels are 360 points spread evenly over the three decades from 20 Hz to 20 kHz, so
        // 1 kHz is index round(359 * 1.699 / 3) = 203. The row check below takes its height from
        // this same value, so only this line catches a level that is itself too low.
        EXPECT_GT (trackPeak, -20.0);
        EXPECT_TRUE (anyNear (rowsOf (image, xFor (1000.0), palette::muted, 12), yForLevel (trackPeak), 3.0f))
            << "track spectrum";

        // The key's 100 Hz peak in the dim colour.
        const auto keyPeak =
            f.view.levels (1)[static_cast<size_t> (std::lround (359.0 * std::log10 (100.0 / 20.0) / 3.0))];
        // By the same spacing 100 Hz is index round(359 * 0.699 / 3) = 84, this time in the key's
        // levels.
        EXPECT_GT (keyPeak, -20.0);
        EXPECT_TRUE (anyNear (rowsOf (image, xFor (100.0), palette::dim, 12), yForLevel (keyPeak), 3.0f))
            << "key spectrum";

        // The reduction: half-way down a 24 dB scale inside the reduced bands, at the top outside them.
        EXPECT_TRUE (anyNear (rowsOf (image, xFor (600.0), palette::accent, 10), plotY + plotHeight / 2, 2.5f))
            << "12 dB of reduction";
        // 5 kHz is above the reduced bands but still inside the band window, so the curve is at
        // the 0 dB line, the plot's top. The next probe, 3 units in from the left edge, stands for
        // about 20.4 Hz, below the lowest band at 30 Hz.
        EXPECT_TRUE (anyNear (rowsOf (image, xFor (5000.0), palette::accent, 10), plotY, 2.5f)) << "no reduction";
        EXPECT_TRUE (anyNear (rowsOf (image, plotX + 3.0f, palette::accent, 10), plotY, 2.5f))
            << "the curve is carried to the plot's left edge";

        // The band window: a faint accent tint over the background inside, plain background outside.
        const auto tint = blend (palette::background, palette::accent.withAlpha (static_cast<juce::uint8> (0x0E)));
        // 3 kHz is inside the window but above both test tones and the reduced bands, and 70
        // percent down the plot is far from the reduction curve at the top, so only the tint
        // should colour this pixel.
        const auto inside = image.getPixelAt (juce::roundToInt (xFor (3000.0) * largestScale),
            juce::roundToInt ((plotY + plotHeight * 0.7f) * largestScale));
        EXPECT_TRUE (near (inside, tint, 2)) << inside.toDisplayString (true);
        // Without this, a tint within 2 steps of the background would let an undrawn window pass
        // the check above.
        EXPECT_FALSE (near (inside, palette::background, 0));
        const auto outside = image.getPixelAt (juce::roundToInt (xFor (40.0) * largestScale),
            juce::roundToInt ((plotY + plotHeight * 0.7f) * largestScale));
        // 40 Hz is below the window's low edge of 80 Hz. The comparison is exact because nothing
        // may be blended over the background there.
        EXPECT_EQ (outside, palette::background);
    }

    TEST (EditorSpectrumDrawing, ReductionScaleFollowsTheDepth)
    {
        struct Case
        {
            float range;
            float yFraction; // 12 dB of reduction on a 24 or 48 dB scale
        };
        for (const auto& c : { Case{ 24.0f, 0.5f }, Case{ 24.5f, 0.25f }, Case{ 48.0f, 0.25f } })
        {
            SCOPED_TRACE (c.range);
            DrawingFixture f;
            f.set ("range", c.range);
            // Both bands carry the same gain, so the curve between them is level and can be probed
            // at 1 kHz, where there is no band. A single tick is enough for the gains to show.
            f.feed ({ { 50.0f, 0.25f }, { 10000.0f, 0.25f } }, 1);
            const auto image = f.render();
            // On the 24 dB scale the curve is at 21 + 315 * 0.5 = 178.5, on the 48 dB scale at 21
            // + 315 * 0.25 = 99.75. A depth of 24.5 already needs the larger scale.
            EXPECT_TRUE (
                anyNear (rowsOf (image, xFor (1000.0), palette::accent, 12), plotY + plotHeight * c.yFraction, 2.0f));
        }
    }

    TEST (EditorSpectrumDrawing, BandWindowShapeFollowsTheSlopes)
    {
        // A window from 100 Hz to 10 kHz: u, the position across it in octaves,
        // is 0.1 at 158 Hz and 0.25 at 316 Hz.
        struct Case
        {
            const char* what;
            float lo, hi, loSlope, hiSlope;
            double probeHz;
            float height; // fraction of the plot height from its bottom
            bool tinted;
        };
        // Each row probes one pixel. Two rows at the same frequency can bracket the window's edge:
        // without slopes at 316 Hz, height 0.45 is tinted and 0.55 is not, so the edge lies
        // between them. 1100 Hz is at u = 0.52, just past the middle.
        const Case cases[] = {
            { "hard edges: full height right after the low edge", 100.0f, 10000.0f, 100.0f, 100.0f, 110.0, 0.95f,
                true },
            { "no slopes: low near the low edge", 100.0f, 10000.0f, 0.0f, 0.0f, 158.5, 0.5f, false },
            { "no slopes: but above the bottom there", 100.0f, 10000.0f, 0.0f, 0.0f, 158.5, 0.05f, true },
            { "no slopes: half-way up a quarter across", 100.0f, 10000.0f, 0.0f, 0.0f, 316.2, 0.45f, true },
            { "no slopes: not above half a quarter across", 100.0f, 10000.0f, 0.0f, 0.0f, 316.2, 0.55f, false },
            { "half a lo slope: the rise ends at u = 0.5", 100.0f, 10000.0f, 50.0f, 100.0f, 316.2, 0.55f, false },
            { "half a lo slope: full height after it", 100.0f, 10000.0f, 50.0f, 100.0f, 1100.0, 0.95f, true },
            { "no window when lo is not below hi", 1000.0f, 1000.0f, 100.0f, 100.0f, 1100.0, 0.5f, false },
        };
        const auto tint = blend (palette::background, palette::accent.withAlpha (static_cast<juce::uint8> (0x0E)));
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            DrawingFixture f;
            f.set ("window_lo", c.lo);
            f.set ("window_hi", c.hi);
            f.set ("lo_slope", c.loSlope);
            f.set ("hi_slope", c.hiSlope);
            // No frames are fed, so no spectrum or reduction curve can cover the probed pixels;
            // the update is still needed to bring the new window settings into the view.
            f.view.update (1000.0);
            const auto image = f.render (1.0f);
            const auto pixel = image.getPixelAt (
                juce::roundToInt (xFor (c.probeHz)), juce::roundToInt (plotY + plotHeight * (1.0f - c.height)));
            // The tint may be off by one step per channel, but a pixel equal to the background
            // never counts as tinted. Any other colour counts as not tinted too.
            EXPECT_EQ (near (pixel, tint, 1) && pixel != palette::background, c.tinted) << pixel.toDisplayString (true);
        }
    }

    TEST (EditorSpectrumDrawing, AtThirtyTwoKilohertzTheCurvesEndAtSixteen)
    {
        DrawingFixture f (32000.0);
        f.feed ({ { 1000.0f, 0.5f } }, 2);
        const auto image = f.render (1.0f);

        // The axis ends at 16 kHz; the 20 kHz line is skipped and the 10 kHz one
        // moves right of where it stands at 20 kHz.
        const auto gridColour =
            blend (palette::background, palette::outline.withAlpha (static_cast<juce::uint8> (0x59)));
        const auto gridAt = [&] (float x)
        {
            // The line is looked for in the column that x falls into, not the nearest one: on the
            // 16 kHz axis 10 kHz is at about 952.9, so column 952 is read where rounding would
            // read 953.
            return near (
                image.getPixelAt (static_cast<int> (std::trunc (x)), juce::roundToInt (plotY + plotHeight * 0.9f)),
                gridColour, 3);
        };
        EXPECT_TRUE (gridAt (xFor (10000.0, 16000.0)));
        // With the axis ending at 20 kHz the same line would be at about 923, so finding it there
        // would mean that the axis ignored the sample rate.
        EXPECT_FALSE (gridAt (xFor (10000.0)));
        EXPECT_FALSE (gridAt (plotX + plotWidth)) << "a grid line beyond the highest frequency";
    }

    TEST (EditorSpectrumDrawing, OnePaintAtTheLargestSizeCostsLittle)
    {
        DrawingFixture f;
        std::vector<std::pair<float, float>> bands;
        // Spreads 1025 bands evenly on the log axis from 20 Hz (b = 0) to 20 kHz (b = 1024), which
        // gives the reduction curve many points to draw.
        for (int b = 0; b < 1025; ++b)
            bands.emplace_back (static_cast<float> (20.0 * std::pow (1000.0, b / 1024.0)), 0.5f);
        f.feed (bands, 4);

        juce::Image image (juce::Image::ARGB, juce::roundToInt (viewWidth * largestScale),
            juce::roundToInt (viewHeight * largestScale), true);
        // The fastest of ten runs is kept, since other work on the machine can only make a run
        // slower.
        double best = 1.0e9;
        for (int run = 0; run < 10; ++run)
        {
            // A new Graphics for each run: addTransform adds to the transform already set, so a
            // shared one would scale up again every time.
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (largestScale));
            const auto start = std::chrono::steady_clock::now();
            f.view.paint (g);
            const auto ms =
                std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            best = std::min (best, ms);
        }
        // A tick with data: draining, four FFTs and the two curves.
        double bestTick = 1.0e9;
        for (int run = 0; run < 10; ++run)
        {
            // Pushed before the clock starts, so that filling the frames does not count as the
            // view's cost. The times from 2000 ms on follow the last one used by feed, 1120 ms.
            f.frames.push (10);
            const auto start = std::chrono::steady_clock::now();
            f.view.update (2000.0 + 40.0 * run);
            bestTick = std::min (
                bestTick, std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
        }

        std::cout << "spectrum at 1560 x 1376 with 1025 bands: one paint " << best << " ms, one tick " << bestTick
                  << " ms" << std::endl;
        ::testing::Test::RecordProperty ("paintMs", std::to_string (best));
        ::testing::Test::RecordProperty ("tickMs", std::to_string (bestTick));
        EXPECT_LT (best + bestTick, 40.0) << "a tick and a paint take longer than the tick interval";
    }

    //==============================================================================
    TEST (EditorSpectrumDrawing, ScreenshotOfADuckingRun)
    {
        testing::EditorFixture fixture;
        auto& processor = fixture.processor;
        // prepareToPlay does not store the rate and block size in the JUCE base class, so they are
        // set first for code that asks the processor for them.
        processor.setRateAndBufferSizeDetails (48000.0, 512);
        processor.prepareToPlay (48000.0, 512);
        testing::setParameter (processor, "threshold", -40.0f);
        testing::setParameter (processor, "range", 18.0f);
        testing::setParameter (processor, "window_lo", 30.0f);
        testing::setParameter (processor, "window_hi", 400.0f);
        testing::setParameter (processor, "key_model", 0.0f);

        auto& editor = fixture.open();
        editor.setSize (1560, 1376);
        auto& view = fixture.content().spectrumView;

        // A bass line under a kick every half second, rendered block by block
        // with the view draining as its timer would.
        juce::AudioBuffer<float> block (4, 512);
        juce::MidiBuffer midi;
        int position = 0;
        auto maxReduction = 0.0f;
        for (int b = 0; b < 400; ++b)
        {
            // processBlock writes its output into the same buffer, so all four channels are filled
            // again for every block. The position runs on across blocks and keeps the tones free
            // of jumps.
            for (int i = 0; i < 512; ++i, ++position)
            {
                const auto t = position / 48000.0;
                const auto bass = 0.3 * std::sin (twoPi * 55.0 * t) + 0.15 * std::sin (twoPi * 110.0 * t)
                                  + 0.05 * std::sin (twoPi * 2500.0 * t);
                // Time since the last beat. The kick starts at 200 Hz, drops quickly towards 50 Hz
                // and fades: after 0.1 s its envelope is 0.9 * exp(-2.5), about 0.07.
                const auto k = std::fmod (t, 0.5);
                const auto kick =
                    0.9 * std::exp (-k * 25.0) * std::sin (twoPi * (50.0 + 150.0 * std::exp (-k * 40.0)) * k);
                block.setSample (0, i, static_cast<float> (bass));
                block.setSample (1, i, static_cast<float> (bass));
                block.setSample (2, i, static_cast<float> (kick));
                block.setSample (3, i, static_cast<float> (kick));
            }
            processor.processBlock (block, midi);
            // Four blocks are 2048 samples, about 43 ms. The clock passed to update moves 10.7 ms
            // per block, close to the real 10.67, so the view sees time pass at the rate of the
            // audio.
            if (b % 4 != 3)
                continue;

            view.update (1000.0 + 10.7 * b);
            auto reduction = 0.0f;
            const auto& frame = view.latestFrame();
            // Takes the deepest cut over all bands. The floor of 1.0e-6 limits it to 120 dB,
            // because the logarithm of a zero gain would be infinite.
            for (int i = 0; i < frame.numBands; ++i)
                reduction = std::max (reduction, -20.0f * std::log10 (std::max (1.0e-6f, frame.bandGain[i])));

            // Stop on a later beat at its deepest, for the picture.
            if (b > 120 && reduction > 3.0f && reduction >= 0.9f * maxReduction)
                break;
            // Updated after the check, so each tick is compared with the deepest cut before it. If
            // no tick meets the condition, all 400 blocks run, about 4.3 s, and the picture shows
            // the last state.
            maxReduction = std::max (maxReduction, reduction);
        }

        ASSERT_TRUE (view.hasSpectrum());
        EXPECT_GT (maxReduction, 3.0f) << "the run did not duck";

        ASSERT_TRUE (testing::writePng (
            editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f), "editor-ducking-1560x1376.png"));
    }
} // namespace
} // namespace velmora::sorbane
