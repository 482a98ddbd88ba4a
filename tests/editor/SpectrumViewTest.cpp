// The spectrum view's consumption of the analysis feed and its arithmetic:
// levels against a plain DFT of the history, the ballistics, the display
// grid, restarts of the history on a gap, a rate change or a new generation,
// the sidechain status and the fall when frames stop; then frames from real
// processor runs, with the view draining, stalling and the processor being
// prepared again.

#include "EditorTestSupport.h"

#include "../processor/ProcessorHarness.h"
#include "FrameFeed.h"
#include "editor/SpectrumView.h"

#include <cmath>
#include <complex>
#include <functional>
#include <vector>

namespace velmora::sorbane
{
namespace
{
    // This is the length of the transform and also of each history ring, so every wrap of a ring
    // index below is modulo N.
    constexpr int N = SpectrumView::fftSize;
    constexpr double twoPi = juce::MathConstants<double>::twoPi;

    using testing::FrameFeed;

    /** The level the view should show for one curve from its own history: a
        plain DFT of the windowed samples at the two bins around each point. */
    std::vector<double> plainDftLevels (const SpectrumView& view, int curve)
    {
        std::vector<double> levels;
        for (int j = 0; j < SpectrumView::numPoints; ++j)
        {
            // Turns the point's frequency into a fractional bin number. The upper clamp at N / 2 -
            // 1 keeps the second bin read, bin + 1, no higher than the Nyquist bin when the rate
            // is too low to reach 20 kHz.
            const auto p = juce::jlimit (0.0, N / 2 - 1.0, SpectrumView::displayFrequency (j) * N / view.sampleRate());
            const auto bin = static_cast<int> (p);
            double power[2] = {};
            for (int k = 0; k < 2; ++k)
                for (int channel = 2 * curve; channel < 2 * curve + 2; ++channel)
                {
                    // Curve 0 takes channels 0 and 1, curve 1 takes channels 2 and 3. Each channel
                    // is transformed on its own, because summing the samples first would let
                    // opposite phases cancel.
                    std::complex<double> sum;
                    const auto& ring = view.history (channel);
                    for (int n = 0; n < N; ++n)
                    {
                        // The history position is the next slot to be written, which in a full
                        // ring holds the oldest sample. Starting there puts the samples in time
                        // order, so the window tapers the true ends of the history.
                        const auto sample = ring[static_cast<size_t> ((view.historyPosition() + n) % N)];
                        // A periodic Hann window: it divides by N, not N - 1. A sine on a bin
                        // centre then leaks only into the two neighbouring bins.
                        const auto w = 0.5 - 0.5 * std::cos (twoPi * n / N);
                        sum += sample * w * std::polar (1.0, -twoPi * (bin + k) * n / N);
                    }
                    // The factor 0.5 averages the power of the two channels, so the same signal on
                    // both reads the same as on one alone.
                    power[k] += 0.5 * std::norm (sum);
                }
            const auto interpolated = power[0] + (power[1] - power[0]) * (p - bin);
            // A full-scale sine on a bin centre gives a magnitude of N / 4 through this window,
            // hence a power of N * N / 16, which the factor scales to 1, or 0 dB. The lower limit
            // of 1e-12 keeps the logarithm finite and sets the floor at -120 dB.
            levels.push_back (10.0 * std::log10 (std::max (1.0e-12, interpolated * 16.0 / (double (N) * N))));
        }
        return levels;
    }

    // Member order matters: the view and the fifo reference both depend on the harness, so it is
    // built first and destroyed last.
    struct ViewFixture
    {
        // The body runs after the members are built, so the processor is prepared with the view
        // already registered.
        ViewFixture() { harness.prepare(); }

        testing::ProcessorHarness harness{ 48000.0 };
        AnalysisFifo& fifo = harness.processor.analysisFifo;
        SpectrumView view{ harness.processor };
    };

    TEST (EditorSpectrum, DisplayGridRunsFromTwentyHertzToExactlyTwentyKilohertz)
    {
        EXPECT_EQ (SpectrumView::displayFrequency (0), 20.0);
        EXPECT_EQ (SpectrumView::displayFrequency (SpectrumView::numPoints - 1), 20000.0);
        // From 20 Hz to 20 kHz is a ratio of 1000, spread over 359 equal steps between 360 points,
        // so each point lies about 1.94 % above the one before.
        for (int j = 1; j < SpectrumView::numPoints; ++j)
            EXPECT_NEAR (SpectrumView::displayFrequency (j) / SpectrumView::displayFrequency (j - 1),
                std::pow (1000.0, 1.0 / 359.0), 1.0e-12);

        // Where 20 Hz falls in the FFT's bins.
        EXPECT_NEAR (20.0 * N / 48000.0, 3.41, 0.005);
        // At both rates the lowest point falls between bins 3 and 4, so its level depends on the
        // interpolation between bins.
        EXPECT_NEAR (20.0 * N / 44100.0, 3.72, 0.005);
    }

    TEST (EditorSpectrum, RegistersWhileItLives)
    {
        testing::ProcessorHarness harness;
        auto& fifo = harness.processor.analysisFifo;
        // Read before the view exists, so that the check below can show that registering starts
        // exactly one new generation.
        const auto generation = fifo.generation.load();
        EXPECT_FALSE (fifo.enabled.load());
        {
            // The inner scope destroys the view before the last check, which is what tests its
            // deregistration.
            SpectrumView view (harness.processor);
            EXPECT_TRUE (fifo.enabled.load());
            EXPECT_EQ (fifo.generation.load(), generation + 1);
            EXPECT_EQ (view.getComponentID(), "spectrum");
        }
        EXPECT_FALSE (fifo.enabled.load()) << "frames go on after the view is gone";
    }

    TEST (EditorSpectrum, LevelsMatchAPlainDftOfTheHistory)
    {
        ViewFixture f;
        // Different tones and noise per signal, with some off bin centres.
        juce::Random random (7);
        // The noise makes the signal impossible to recompute afterwards. That does no harm, since
        // the expected levels come from the view's own history and not from this generator.
        FrameFeed feed{ f.fifo, 48000.0,
            [&] (int channel, int n)
            {
                const auto t = n / 48000.0;
                const double tones[4][2] = { { 220.0, 3100.0 }, { 440.0, 3100.0 }, { 90.0, 12000.0 }, { 90.0, 61.7 } };
                return static_cast<float> (0.4 * std::sin (twoPi * tones[channel][0] * t)
                                           + 0.1 * std::sin (twoPi * tones[channel][1] * t)
                                           + 0.01 * (random.nextDouble() - 0.5));
            } };
        // 40 frames of 256 samples make 10240, enough to fill the 8192-sample history and still
        // within the 63 frames the ring holds undrained.
        feed.push (40); // more than a history's worth
        f.view.update (1000.0);
        ASSERT_TRUE (f.view.hasSpectrum());

        for (int curve = 0; curve < 2; ++curve)
        {
            SCOPED_TRACE (curve == 0 ? "track" : "key");
            const auto expected = plainDftLevels (f.view, curve);
            for (int j = 0; j < SpectrumView::numPoints; ++j)
            {
                // One tick from the floor: 70 % of the way up.
                const auto shown = -120.0 + (expected[static_cast<size_t> (j)] + 120.0) * 0.7;
                // An expected level of -20 dB, for example, shows as -120 + 100 * 0.7 = -50 dB
                // after this first tick. The tolerance widens near the floor, where a tiny error
                // in power is a much larger error in decibels.
                EXPECT_NEAR (f.view.levels (curve)[static_cast<size_t> (j)], shown,
                    expected[static_cast<size_t> (j)] > -90.0 ? 0.02 : 0.3)
                    << "point " << j << " at " << SpectrumView::displayFrequency (j) << " Hz";
            }
        }
    }

    TEST (EditorSpectrum, FullScaleSineOnABinCentreRisesToZeroDbAndFallsBack)
    {
        // A rate that puts display point 200 exactly on bin 100.
        constexpr int point = 200;
        const auto frequency = SpectrumView::displayFrequency (point);
        // Solves frequency * N / rate = 100 for the rate. Point 200 lies near 938 Hz, which gives
        // a rate of about 76.9 kHz. The tone then needs no interpolation and should read exactly 0
        // dB.
        const auto rate = frequency * N / 100.0;

        ViewFixture f;
        // The generator captures this by reference, so a change takes effect from the next push.
        auto playing = true;
        FrameFeed feed{ f.fifo, rate,
            [&] (int channel, int n)
            { return playing && channel < 2 ? static_cast<float> (std::sin (twoPi * frequency * n / rate)) : 0.0f; } };

        const auto level = [&] (int curve) { return f.view.levels (curve)[point]; };

        // 32 frames of 256 samples fill the history exactly once, leaving no leading silence to
        // lower the level.
        feed.push (32);
        f.view.update (1000.0);
        EXPECT_NEAR (level (0), -36.0, 0.01) << "one tick: 70 % of the way from -120 to 0";
        EXPECT_EQ (level (1), -120.0f) << "a silent key stays on the floor";

        for (int tick = 1; tick <= 12; ++tick)
        {
            // Each tick needs fresh frames, because without them the levels hold instead of
            // rising. Every tick leaves 30 % of the remaining distance, so after twelve more the
            // initial 36 dB gap is far below the tolerance.
            feed.push (10);
            f.view.update (1000.0 + 40.0 * tick);
        }
        EXPECT_NEAR (level (0), 0.0, 0.01);

        // Silence: the history fills with zeros and the level falls 18 % of the way per tick.
        playing = false;
        feed.push (32);
        const auto before = level (0);
        // The 520 ms since the last update count as a single tick: from about 0 dB the level drops
        // by 18 % of 120, to about -21.6 dB.
        f.view.update (2000.0);
        EXPECT_NEAR (level (0), before + (-120.0 - before) * 0.18, 0.01);
    }

    TEST (EditorSpectrum, DiscontinuitiesRestartTheHistory)
    {
        struct Case
        {
            const char* what;
            // Runs between two updates, just before one more frame is pushed, so that frame is the
            // first to carry the disturbance.
            std::function<void (FrameFeed&, AnalysisFifo&)> disturb;
            bool restarts;
        };
        // Skipping a sequence number looks to the view like a lost frame, although none was in
        // fact dropped. The first case is the control: without a disturbance the history has to
        // carry on.
        const Case cases[] = {
            { "contiguous frames", [] (FrameFeed&, AnalysisFifo&) {}, false },
            { "a dropped frame", [] (FrameFeed&, AnalysisFifo& fifo) { ++fifo.staging.sequence; }, true },
            { "a new sample rate", [] (FrameFeed& feed, AnalysisFifo&) { feed.rate = 44100.0; }, true },
            { "a new generation", [] (FrameFeed&, AnalysisFifo& fifo) { fifo.startNewGeneration(); }, true },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.what);
            ViewFixture f;
            // A constant that is not zero lets the test count the samples held in the history
            // simply by counting non-zero entries.
            FrameFeed feed{ f.fifo, 48000.0, [] (int, int) { return 0.5f; } };
            feed.push (40);
            f.view.update (1000.0);
            // 40 * 256 = 10240 wraps once round the 8192-sample ring and ends at 2048.
            ASSERT_EQ (f.view.historyPosition(), (40 * 256) % N);

            c.disturb (feed, f.fifo);
            feed.push (1);
            f.view.update (1040.0);

            // After a restart only the newest frame is in the history; the rest is silence.
            int filled = 0;
            for (const auto sample : f.view.history (0))
                filled += sample != 0.0 ? 1 : 0;
            EXPECT_EQ (filled, c.restarts ? 256 : N);
            // A restart clears the ring and writes from index 0, so one frame ends at 256. Without
            // one the position moves on from 2048 to 2304.
            EXPECT_EQ (f.view.historyPosition(), c.restarts ? 256 : (41 * 256) % N);
            EXPECT_TRUE (f.view.hasSpectrum());
        }
    }

    TEST (EditorSpectrum, StaleFramesAreConsumedAndIgnored)
    {
        ViewFixture f;
        FrameFeed feed{ f.fifo, 48000.0, [] (int, int) { return 0.25f; } };
        feed.bands = { { 100.0f, 0.5f } };
        feed.push (4);
        f.view.update (1000.0);
        const auto sequence = f.view.latestFrame().sequence;
        const auto position = f.view.historyPosition();

        // Frames left in the ring from before a preparation.
        feed.push (3);
        // The order is essential: the three frames were pushed under the old generation, and
        // starting a new one while they wait is what makes them stale.
        f.fifo.startNewGeneration();
        f.view.update (1040.0);

        EXPECT_EQ (f.fifo.readyFrames(), 0) << "stale frames stay in the ring";
        EXPECT_EQ (f.view.latestFrame().sequence, sequence) << "a stale frame became the latest";
        EXPECT_EQ (f.view.historyPosition(), position) << "a stale frame touched the history";
        EXPECT_FALSE (f.view.hasSpectrum()) << "the new generation has shown nothing yet";
        // The latest frame keeps its old sequence number but loses its bands, so no reduction from
        // the earlier generation stays on display.
        EXPECT_EQ (f.view.latestFrame().numBands, 0);
    }

    TEST (EditorSpectrum, StatusLineShowsWhileTheKeyIsTheTrackItself)
    {
        ViewFixture f;
        auto* status = f.view.findChildWithID ("sidechain_status");
        ASSERT_NE (status, nullptr);

        // No frame ever: nothing shown, levels on the floor.
        f.view.update (1000.0);
        EXPECT_FALSE (f.view.hasSpectrum());
        EXPECT_FALSE (status->isVisible());
        for (const auto level : f.view.levels (0))
            ASSERT_EQ (level, -120.0f);

        FrameFeed feed{ f.fifo, 48000.0, [] (int, int) { return 0.1f; } };
        // Starting with false takes the line from hidden to visible; the next two values test both
        // changes. All three updates use the same time, so the line has to follow the frames and
        // not the clock.
        for (const auto sidechain : { false, true, false })
        {
            feed.sidechainActive = sidechain;
            feed.push (1);
            f.view.update (1040.0);
            EXPECT_EQ (status->isVisible(), ! sidechain);
        }
    }

    TEST (EditorSpectrum, WhenFramesStopTheReductionGoesAndTheSpectraSink)
    {
        ViewFixture f;
        FrameFeed feed{ f.fifo, 48000.0, [] (int channel, int n) {
                           return static_cast<float> (0.5 * std::sin (twoPi * (channel + 1) * 300.0 * n / 48000.0));
                       } };
        feed.bands = { { 100.0f, 0.5f }, { 1000.0f, 0.25f } };
        feed.push (32);
        for (int tick = 0; tick < 10; ++tick)
        {
            feed.push (8);
            f.view.update (1000.0 + 40.0 * tick);
        }
        const auto lastData = 1000.0 + 40.0 * 9;
        // This is a copy, which later updates leave unchanged for the comparisons below.
        const auto before = f.view.levels (0);
        ASSERT_EQ (f.view.latestFrame().numBands, 2);

        // The limit for stale data lies between 240 and 260 ms after the last frames. Up to then
        // the view holds both the bands and the levels, so a short pause causes no flicker.
        f.view.update (lastData + 240.0); // not yet stale
        EXPECT_EQ (f.view.latestFrame().numBands, 2);
        EXPECT_EQ (f.view.levels (0), before);

        f.view.update (lastData + 260.0);
        EXPECT_EQ (f.view.latestFrame().numBands, 0) << "the reduction curve stays";
        EXPECT_TRUE (f.view.hasSpectrum()) << "the spectra are still drawn while they sink";
        // Once the data is stale, each update lowers every point by a fixed 3 dB, stopping at the
        // floor, unlike the proportional fall towards silence.
        for (size_t j = 0; j < before.size(); ++j)
            ASSERT_EQ (f.view.levels (0)[j], std::max (before[j] - 3.0f, -120.0f)) << j;

        // Ten more updates after the first make eleven, so 33 dB in all. The small tolerance below
        // allows for rounding in the repeated subtraction.
        for (int tick = 1; tick <= 10; ++tick)
            f.view.update (lastData + 260.0 + 40.0 * tick);
        for (size_t j = 0; j < before.size(); ++j)
            ASSERT_NEAR (f.view.levels (0)[j], std::max (before[j] - 33.0f, -120.0f), 1.0e-3) << j;

        // 50 updates of 3 dB cover 150 dB, more than the whole 120 dB range, so every point must
        // reach the floor.
        for (int tick = 0; tick < 50; ++tick)
            f.view.update (5000.0 + 40.0 * tick);
        for (const auto level : f.view.levels (1))
            ASSERT_EQ (level, -120.0f) << "never below the floor";
    }

    //==============================================================================
    float trackSample (int channel, int n)
    {
        // The value depends only on the channel and the absolute sample number, so the tests can
        // recompute any sample found in the history.
        return static_cast<float> (0.3 * std::sin (twoPi * (channel == 0 ? 110.0 : 165.0) * n / 48000.0));
    }

    float kickSample (int, int n)
    {
        // The pattern repeats every 12000 samples, or 0.25 s. That is 15 whole cycles of 60 Hz, so
        // each repeat begins at a zero crossing.
        const auto t = (n % 12000) / 48000.0;
        return static_cast<float> (0.9 * std::exp (-t * 30.0) * std::sin (twoPi * 60.0 * t));
    }

    TEST (EditorSpectrum, FramesFromAProcessorRunFillTheHistoryInOrder)
    {
        testing::ProcessorHarness harness (48000.0, testing::Sidechain::stereo, 512);
        harness.prepare();
        SpectrumView view (harness.processor);
        auto& fifo = harness.processor.analysisFifo;

        // 40 frames, drained: one contiguous history of the track's last 8192 samples.
        harness.render (40 * 256, trackSample, kickSample);
        view.update (1000.0);
        ASSERT_TRUE (view.hasSpectrum());
        EXPECT_EQ (view.latestFrame().generation, fifo.generation.load());
        EXPECT_GT (view.latestFrame().numBands, 100) << "the frames carry the engine's bands";
        EXPECT_FALSE (view.findChildWithID ("sidechain_status")->isVisible());

        // Walks back from the newest sample, which sits just before the history position; adding N
        // keeps the index from going negative. Channel 0 is checked against the track and channel
        // 3 against the key. A failed assertion ends only this lambda, and the test goes on.
        const auto expectHistoryOfTheLast = [&] (int samples)
        {
            const auto end = harness.position;
            for (int age = 1; age <= samples; ++age)
            {
                const auto index = static_cast<size_t> ((view.historyPosition() - age + N) % N);
                ASSERT_FLOAT_EQ (static_cast<float> (view.history (0)[index]), trackSample (0, end - age)) << age;
                ASSERT_FLOAT_EQ (static_cast<float> (view.history (3)[index]), kickSample (1, end - age)) << age;
            }
        };
        expectHistoryOfTheLast (N);

        // The view stops draining: the ring holds 63 frames, the rest is
        // dropped, and the processor carries on.
        harness.render (100 * 256, trackSample, kickSample);
        EXPECT_EQ (fifo.readyFrames(), AnalysisFifo::capacity - 1);

        // The 63 kept frames follow on from the drained ones: no restart.
        view.update (1040.0);
        EXPECT_EQ (fifo.readyFrames(), 0);
        const auto kept = view.latestFrame().sequence;
        for (int age = 1; age <= N; ++age)
        {
            const auto index = static_cast<size_t> ((view.historyPosition() - age + N) % N);
            // Of the 100 frames rendered, the ring kept the first 63 and 37 were lost, so the
            // newest sample in the history is 37 * 256 = 9472 samples behind the processor.
            ASSERT_FLOAT_EQ (
                static_cast<float> (view.history (0)[index]), trackSample (0, harness.position - 37 * 256 - age))
                << age;
        }

        // The next frame comes after the dropped ones: the history restarts with it.
        harness.render (256, trackSample, kickSample);
        view.update (1080.0);
        // The processor numbers the frames it drops as well: 37 lost frames plus this one give 38.
        // That gap in the sequence is how the view notices the loss.
        EXPECT_EQ (view.latestFrame().sequence, kept + 38);
        EXPECT_EQ (view.historyPosition(), 256);
        expectHistoryOfTheLast (256);
        for (int i = 256; i < N; ++i)
            ASSERT_EQ (view.history (0)[static_cast<size_t> (i)], 0.0);

        // A preparation while the view is open: the new generation starts from nothing.
        harness.prepare();
        // No frame has arrived since the preparation, so the change of generation alone has to
        // clear the display.
        view.update (1120.0);
        EXPECT_FALSE (view.hasSpectrum());
        EXPECT_EQ (view.latestFrame().numBands, 0);
        harness.render (256, trackSample, kickSample);
        view.update (1160.0);
        EXPECT_TRUE (view.hasSpectrum());
        EXPECT_EQ (view.latestFrame().generation, fifo.generation.load());
    }

    TEST (EditorSpectrum, WithoutASidechainTheStatusLineShows)
    {
        testing::ProcessorHarness harness (48000.0, testing::Sidechain::none, 512);
        harness.prepare();
        SpectrumView view (harness.processor);
        // No key generator is passed, and the missing sidechain reaches the view through the
        // frames themselves, so some audio must be rendered before the update.
        harness.render (4 * 256, trackSample);
        view.update (1000.0);
        EXPECT_TRUE (view.findChildWithID ("sidechain_status")->isVisible());
    }

    TEST (EditorSpectrum, AStalledViewOnlyMakesTheProcessorDropFrames)
    {
        testing::ProcessorHarness watched (48000.0, testing::Sidechain::stereo, 512);
        // An identical processor without a view serves as the reference for the audio.
        testing::ProcessorHarness plain (48000.0, testing::Sidechain::stereo, 512);
        watched.prepare();
        plain.prepare();
        SpectrumView stalled (watched.processor); // registered, never drained

        // 48000 samples make more than 187 frames, so the undrained ring fills up and the
        // processor spends most of the run dropping frames.
        const auto a = watched.render (48000, trackSample, kickSample);
        const auto b = plain.render (48000, trackSample, kickSample);
        EXPECT_EQ (watched.processor.analysisFifo.readyFrames(), AnalysisFifo::capacity - 1);
        // With no view registered the fifo stays disabled, so no frames are queued at all.
        EXPECT_EQ (plain.processor.analysisFifo.readyFrames(), 0);
        // The outputs are compared without a tolerance: neither feeding a view nor dropping its
        // frames may alter a single sample.
        EXPECT_EQ (a.left, b.left) << "a view changed the audio";
        EXPECT_EQ (a.right, b.right);
    }
} // namespace
} // namespace velmora::sorbane
