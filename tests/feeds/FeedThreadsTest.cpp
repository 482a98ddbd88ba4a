// The editor feeds' protocols with a real producer and a real consumer
// thread, built under ThreadSanitizer: a torn frame, a lost peak or a data
// race between the two sides fails here. Results are checked on the main
// thread after both have joined.

#include "processor/AnalysisFifo.h"
#include "processor/OutputPeakStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace velmora::sorbane;

namespace
{
// Every sample of a frame encodes the frame's sequence number, so a frame
// copied while the producer overwrites it shows mixed values.
float code (int sequence, int row) { return static_cast<float> (sequence * 4 + row); }
} // namespace

TEST (FeedThreads, FifoFramesArriveWholeAndInOrder)
{
    auto fifo = std::make_unique<AnalysisFifo>();
    fifo->registerConsumer();
    constexpr int frames = 4000;
    std::atomic<bool> producing { true };

    // The producer waits for room (a real one drops the frame instead), so
    // every frame must arrive, once and in order.
    std::thread producer ([&] {
        for (int f = 0; f < frames; ++f)
        {
            while (fifo->readyFrames() == AnalysisFifo::capacity - 1)
                std::this_thread::yield();
            if (fifo->beginBlock (48000.0))
                fifo->staging.numBands = f % 7;
            for (int i = 0; i < AnalysisFrame::length; ++i)
                fifo->appendSample (code (f + 1, 0), code (f + 1, 1), code (f + 1, 2), code (f + 1, 3));
            if (f % 64 == 0)
                std::this_thread::yield();
        }
        producing = false;
    });

    std::vector<int> sequences;
    int tornFrames = 0;
    AnalysisFrame frame;
    auto consume = [&] {
        while (fifo->pop (frame))
        {
            sequences.push_back (frame.sequence);
            for (int row = 0; row < 4; ++row)
                for (int i = 0; i < AnalysisFrame::length; ++i)
                    tornFrames += frame.samples[row][i] != code (frame.sequence, row);
        }
    };
    while (producing)
        consume();
    producer.join();
    consume();

    EXPECT_EQ (tornFrames, 0);
    ASSERT_EQ (sequences.size(), static_cast<std::size_t> (frames));
    for (std::size_t i = 0; i < sequences.size(); ++i)
        ASSERT_EQ (sequences[i], static_cast<int> (i) + 1);
    EXPECT_EQ (fifo->readyFrames(), 0);
}

TEST (FeedThreads, PeaksAreNeverLostOrInventedWhileTheMeterReads)
{
    OutputPeakStore store;
    store.attach();
    constexpr int blocks = 200000;
    constexpr int clipBlock = 123456;
    std::atomic<bool> producing { true };

    // Rising peaks: every reading must see a larger peak than the one before,
    // and the last one must not go missing.
    std::thread producer ([&] {
        for (int k = 1; k <= blocks; ++k)
        {
            const auto s0 = store.snapshot();
            const float peak = static_cast<float> (k) / blocks;
            store.publish (s0, 0, { peak, k == clipBlock });
            store.publish (s0, 1, { 0.5f * peak, false });
        }
        producing = false;
    });

    std::vector<float> left, right;
    int clips = 0, invalid = 0;
    auto consume = [&] {
        const auto reading = store.read();
        if (! reading.valid)
        {
            ++invalid;
            return;
        }
        if (reading.channels[0].peak > 0.0f)
            left.push_back (reading.channels[0].peak);
        if (reading.channels[1].peak > 0.0f)
            right.push_back (reading.channels[1].peak);
        clips += reading.channels[0].clip;
        clips += reading.channels[1].clip ? 100 : 0;
    };
    while (producing)
        consume();
    producer.join();
    consume();

    EXPECT_EQ (invalid, 0); // nothing changed the state
    EXPECT_EQ (clips, 1);
    ASSERT_FALSE (left.empty());
    for (std::size_t i = 1; i < left.size(); ++i)
        ASSERT_LT (left[i - 1], left[i]) << i;
    for (std::size_t i = 1; i < right.size(); ++i)
        ASSERT_LT (right[i - 1], right[i]) << i;
    EXPECT_EQ (left.back(), 1.0f);
    EXPECT_EQ (right.back(), 0.5f);
}

TEST (FeedThreads, AttachAndDetachRaceWithPublication)
{
    OutputPeakStore store;
    std::atomic<bool> producing { true };

    std::thread producer ([&] {
        for (int k = 0; k < 200000; ++k)
        {
            const auto s0 = store.snapshot();
            if ((static_cast<std::uint32_t> (s0) & OutputPeakStore::attachedBit) != 0)
                store.publish (s0, k & 1, { 0.25f, false });
        }
        producing = false;
    });

    int readings = 0, wrongPeaks = 0;
    for (int round = 0; producing || round < 3000; ++round)
    {
        if (round % 3 == 0)
            store.attach();
        else if (round % 3 == 2)
            store.detach();
        const auto reading = store.read();
        for (const auto& channel : reading.channels)
            wrongPeaks += channel.peak != 0.0f && channel.peak != 0.25f;
        readings += reading.valid;
    }
    producer.join();

    EXPECT_EQ (wrongPeaks, 0);
    EXPECT_GT (readings, 0);
}
