// The editor's feeds through the processor: analysis frames of track and key
// with band data, output peaks with the clip flag, and what a preparation or
// a consumer that stops reading does to them.

#include "ProcessorHarness.h"

#include <cmath>
#include <limits>

using namespace velmora::sorbane;
using namespace velmora::sorbane::testing;

namespace
{
// Distinct, exactly representable values that tell every sample apart.
float trackSample (int c, int i) { return static_cast<float> ((i % 4096) + 1) / 8192.0f * (c == 0 ? 1.0f : -1.0f); }
// The key repeats every 2048 samples, half the track's period, and its left channel is positive
// and its right negative. The divisors and channel factors are powers of two, so no rounding
// occurs: sample 0 is 1/8192 on the left and sample 2047 is 0.25.
float keySample (int c, int i) { return static_cast<float> ((i % 2048) + 1) / 4096.0f * (c == 0 ? 0.5f : -0.25f); }

// Pops until the queue is empty, oldest frame first. Tests also call it just to discard frames, so
// that later ones find room and the next count starts from zero.
std::vector<AnalysisFrame> drain (AnalysisFifo& fifo)
{
    std::vector<AnalysisFrame> frames;
    AnalysisFrame frame;
    while (fifo.pop (frame))
        frames.push_back (frame);
    return frames;
}
} // namespace

// Two processors get identical input and differ only in having consumers. Exact equality of the
// output shows that capturing frames and peaks does not alter the audio. The 8192 samples make 32
// frames, which fit in the queue even though nothing reads it during the render.
TEST (EditorFeeds, WithoutAViewNothingIsCapturedAndTheAudioIsTheSame)
{
    ProcessorHarness plain, watched;
    plain.prepare();
    watched.prepare();
    watched.processor.analysisFifo.registerConsumer();
    watched.processor.outputPeaks.attach();

    const auto a = plain.render (8192, trackSample, keySample);
    const auto b = watched.render (8192, trackSample, keySample);
    EXPECT_EQ (a.left, b.left);
    EXPECT_EQ (a.right, b.right);

    EXPECT_EQ (plain.processor.analysisFifo.readyFrames(), 0);
    EXPECT_FALSE (plain.processor.outputPeaks.read().attached);
    EXPECT_EQ (plain.processor.outputPeaks.slot[0].load(), 0u);
    EXPECT_EQ (watched.processor.analysisFifo.readyFrames(), 8192 / 256);
}

TEST (EditorFeeds, FramesCarryTheInputTheFilteredKeyAndTheBands)
{
    // Blocks of 300 do not line up with frames of 256, so frames are assembled across block
    // borders. The second frame, for example, takes samples 256 to 299 from the first block and
    // 300 to 511 from the next.
    ProcessorHarness host (44100.0, Sidechain::stereo, 300);
    host.set ("sc_gain", 6.0f);
    host.prepare();
    auto& fifo = host.processor.analysisFifo;
    fifo.registerConsumer();
    // Read after prepare(), because each preparation advances the generation and the frames carry
    // the current one.
    const int generation = fifo.generation.load();

    host.render (2048, trackSample, keySample);
    const auto frames = drain (fifo);
    ASSERT_EQ (frames.size(), 8u);

    // 6 dB is a factor of about 1.995. The comparison includes sample 0, so the gain has to be
    // fully in force from the start of the run.
    const float keyGain = static_cast<float> (std::pow (10.0, 6.0 / 20.0));
    for (std::size_t f = 0; f < frames.size(); ++f)
    {
        const auto& frame = frames[f];
        EXPECT_EQ (frame.generation, generation);
        EXPECT_EQ (frame.sampleRate, 44100.0);
        EXPECT_EQ (frame.sequence, static_cast<int> (f) + 1);
        EXPECT_TRUE (frame.sidechainActive);
        // Band data comes from the first block of the run, whose gains are still unity.
        EXPECT_EQ (frame.numBands, 123);
        // Steps of 51 reach both ends of the frame: 0, 51, 102, 153, 204 and 255.
        for (int i = 0; i < 256; i += 51)
        {
            const int n = static_cast<int> (f) * 256 + i;
            // Channels 0 and 1 hold the track exactly as it came in, before ducking. Channels 2
            // and 3 hold the key after its gain, so they are compared with a small tolerance for
            // rounding.
            EXPECT_EQ (frame.samples[0][i], trackSample (0, n));
            EXPECT_EQ (frame.samples[1][i], trackSample (1, n));
            EXPECT_NEAR (frame.samples[2][i], keySample (0, n) * keyGain, 1e-6);
            EXPECT_NEAR (frame.samples[3][i], keySample (1, n) * keyGain, 1e-6);
        }
        for (int b = 1; b < frame.numBands; ++b)
            ASSERT_GT (frame.bandHz[b], frame.bandHz[b - 1]);
        EXPECT_EQ (frame.bandGain[60], 1.0f);
    }
}

TEST (EditorFeeds, BypassedFramesHaveNoBandsAndIdleSamplesAreZero)
{
    ProcessorHarness host;
    host.set ("bypass", 1.0f);
    host.prepare();
    auto& fifo = host.processor.analysisFifo;
    fifo.registerConsumer();

    host.render (512, trackSample, keySample);
    auto frames = drain (fifo);
    ASSERT_EQ (frames.size(), 2u);
    EXPECT_EQ (frames[0].numBands, 0);
    // Bypass removes the band data but not the samples: index 17 of the second frame is still
    // track sample 273.
    EXPECT_EQ (frames[1].samples[0][17], trackSample (0, 256 + 17));

    // Two seconds of silence put the processor to idle; its samples are zeros.
    host.render (88200, {}, {});
    ASSERT_TRUE (host.processor.isIdle());
    // The silence is worth 344 frames, far more than the queue holds. Without this drain the queue
    // would still be full and the next two frames would be dropped.
    drain (fifo);
    host.render (512, [] (int, int) { return 0.0f; });
    frames = drain (fifo);
    ASSERT_EQ (frames.size(), 2u);
    for (const auto& frame : frames)
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < 256; ++i)
                ASSERT_EQ (frame.samples[c][i], 0.0f);
}

TEST (EditorFeeds, AStalledViewSeesAtMost63FramesAndTheGapInTheSequence)
{
    ProcessorHarness host (44100.0, Sidechain::none, 512);
    host.prepare();
    auto& fifo = host.processor.analysisFifo;
    fifo.registerConsumer();

    host.render (100 * 256, trackSample);
    // When the queue is full the new frames are dropped and the oldest stay, so frames 1 to 63 are
    // kept and 64 to 100 are lost.
    EXPECT_EQ (fifo.readyFrames(), 63);
    auto frames = drain (fifo);
    ASSERT_EQ (frames.size(), 63u);
    EXPECT_EQ (frames.back().sequence, 63);
    EXPECT_FALSE (frames.back().sidechainActive);

    host.render (256, trackSample);
    frames = drain (fifo);
    ASSERT_EQ (frames.size(), 1u);
    // Dropped frames still use up sequence numbers. The jump from 63 to 101 is how a reader can
    // tell that the signal was interrupted and must not be joined up.
    EXPECT_EQ (frames[0].sequence, 101);
    EXPECT_FALSE (AnalysisFrame::follows (63, frames[0].sequence));
    EXPECT_EQ (frames[0].samples[0][0], trackSample (0, 100 * 256));
}

TEST (EditorFeeds, PreparationStartsANewGenerationAndRestartsTheFrame)
{
    ProcessorHarness host (48000.0, Sidechain::stereo, 100);
    host.prepare();
    auto& fifo = host.processor.analysisFifo;
    fifo.registerConsumer();
    const int before = fifo.generation.load();

    // 300 samples complete one frame and leave 44 samples in the next.
    host.render (300, trackSample, keySample);
    drain (fifo);
    host.prepare(); // a half-filled frame is abandoned
    // Restarts the signal functions at sample 0, so the new frame's contents show where it began.
    host.position = 0;
    host.render (256, trackSample, keySample);

    const auto frames = drain (fifo);
    ASSERT_EQ (frames.size(), 1u);
    EXPECT_EQ (frames[0].generation, before + 1);
    EXPECT_EQ (fifo.generation.load(), before + 1);
    // The count of one frame would also hold if the 44 old samples had been kept. The first sample
    // decides: 1/8192 for a restarted frame, 257/8192 for a continued one.
    EXPECT_EQ (frames[0].samples[0][0], trackSample (0, 0));
    EXPECT_EQ (frames[0].samples[0][255], trackSample (0, 255));
    // The sequence runs on across a preparation, and the abandoned frame takes no number.
    EXPECT_EQ (frames[0].sequence, 2);
    EXPECT_EQ (host.processor.hostTempo.load(), 0.0);
}

TEST (EditorFeeds, NonFiniteOutputPublishesPeakZeroWithClip)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    for (const float bad : { nan, -inf })
    {
        // Bypassed, the output is the input delayed by the latency, so one bad
        // sample reaches the output inside an otherwise quiet block.
        ProcessorHarness host (44100.0, Sidechain::none, 2048);
        host.set ("bypass", 1.0f);
        host.prepare();
        auto& peaks = host.processor.outputPeaks;
        peaks.attach();

        const auto out = host.render (2048, [bad] (int c, int i) { return c == 0 && i == 5 ? bad : 0.25f; });
        // Confirms that the bad sample, delayed by the 848 samples of latency, really reached the
        // output. A single block of 2048 is long enough to contain it at index 853.
        ASSERT_FALSE (std::isfinite (out.left[5 + 848]));
        const auto reading = peaks.read();
        ASSERT_TRUE (reading.valid);
        // A non-finite sample is reported through the clip flag alone, so the reader gets a usable
        // number. The other channel keeps its own peak.
        EXPECT_EQ (reading.channels[0].peak, 0.0f);
        EXPECT_TRUE (reading.channels[0].clip);
        EXPECT_EQ (reading.channels[1].peak, 0.25f);
        EXPECT_FALSE (reading.channels[1].clip);
    }
}

TEST (EditorFeeds, PeakScanFindsEveryNonFiniteAndTheClipEdge)
{
    const struct
    {
        const char* name;
        std::vector<float> samples;
        float peak;
        bool clip;
    } cases[] = {
        { "silence", std::vector<float> (37, 0.0f), 0.0f, false },
        { "negative zero", { -0.0f, -0.0f }, 0.0f, false },
        { "just below full scale", { 0.1f, -0.999f, 0.5f }, 0.999f, false },
        { "exactly full scale", { 0.2f, 1.0f }, 1.0f, true },
        { "negative full scale", { -1.0f }, 1.0f, true },
        { "over full scale", { 0.0f, 3.5f, 0.0f }, 3.5f, true },
        { "NaN first", { std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.7f, 0.2f }, 0.0f, true },
        { "NaN last of 37", [] { std::vector<float> v (37, 0.3f); v.back() = std::nanf (""); return v; }(), 0.0f, true },
        { "NaN amid larger values", { 0.9f, 0.9f, std::nanf (""), 0.9f, 0.9f, 0.9f, 0.9f, 0.9f, 0.9f }, 0.0f, true },
        { "infinity", { 0.1f, std::numeric_limits<float>::infinity() }, 0.0f, true },
        { "nothing", {}, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        // Full scale itself counts as clipping, while 0.999 does not. A NaN compares false with
        // everything, so a plain running maximum could miss it; the cases place one first, last
        // and in the middle. An empty buffer measures as silence.
        const auto peak = OutputPeakStore::measure (c.samples.data(), static_cast<int> (c.samples.size()));
        EXPECT_EQ (peak.peak, c.peak) << c.name;
        EXPECT_EQ (peak.clip, c.clip) << c.name;
    }
}

TEST (EditorFeeds, PeaksAccumulateUntilReadAndStaleGenerationsAreDropped)
{
    OutputPeakStore store;
    EXPECT_FALSE (store.read().attached);

    store.attach();
    // The snapshot ties each publish to the state of the store at the time it was taken.
    const auto s = store.snapshot();
    store.publish (s, 0, { 0.5f, true });
    store.publish (s, 0, { 0.75f, false });
    store.publish (s, 1, { 0.25f, false });

    auto reading = store.read();
    ASSERT_TRUE (reading.valid);
    // Peaks combine by maximum and clip flags by "or": 0.5 with clip followed by 0.75 without
    // gives 0.75 with clip.
    EXPECT_EQ (reading.channels[0].peak, 0.75f);
    EXPECT_TRUE (reading.channels[0].clip);
    EXPECT_EQ (reading.channels[1].peak, 0.25f);
    EXPECT_FALSE (reading.channels[1].clip);

    reading = store.read(); // a reading resets
    EXPECT_EQ (reading.channels[0].peak, 0.0f);
    EXPECT_FALSE (reading.channels[0].clip);

    // A block that started before a preparation, a detach or an attach publishes nothing.
    for (const auto change : { &OutputPeakStore::startNewGeneration, &OutputPeakStore::detach, &OutputPeakStore::attach })
    {
        // The snapshot has to be taken before the change to stand for a block already under way.
        // The 0.9 published with it afterwards must leave no trace in the new generation.
        const auto stale = store.snapshot();
        const auto generation = store.read().generation;
        (store.*change)();
        store.publish (stale, 0, { 0.9f, true });
        reading = store.read();
        EXPECT_NE (reading.generation, generation);
        EXPECT_EQ (reading.channels[0].peak, 0.0f);
        EXPECT_FALSE (reading.channels[0].clip);
    }
    EXPECT_TRUE (reading.attached);

    // Preparation keeps the meter attached; the generation keeps counting past 2^31.
    store.state = std::numeric_limits<std::int32_t>::max();
    store.startNewGeneration();
    EXPECT_TRUE (store.read().attached);
    store.detach();
    EXPECT_FALSE (store.read().attached);
}

TEST (EditorFeeds, SequenceFollowsAcrossTheWrap)
{
    // Only the direct successor follows. After the largest int comes the smallest, a step that a
    // plain signed addition could not take without undefined behaviour. A repeated number and a
    // skipped one both count as breaks.
    EXPECT_TRUE (AnalysisFrame::follows (41, 42));
    EXPECT_TRUE (AnalysisFrame::follows (std::numeric_limits<int>::max(), std::numeric_limits<int>::min()));
    EXPECT_TRUE (AnalysisFrame::follows (-1, 0));
    EXPECT_FALSE (AnalysisFrame::follows (42, 42));
    EXPECT_FALSE (AnalysisFrame::follows (42, 44));
}
