#pragma once

// The spectrum view's feed: the audio thread fills a staging frame with 256
// samples of track and key plus the current band gains, and pushes it into a
// single-producer single-consumer ring when a slot is free (otherwise the
// frame is dropped). Plain C++ with atomics: the audio thread never waits.

#include <atomic>
#include <cstdint>
#include <memory>

namespace velmora::sorbane
{

struct AnalysisFrame
{
    static constexpr int length = 256;
    static constexpr int maxBands = 1025;

    float samples[4][length]; // track left, track right, key left, key right
    float bandHz[maxBands];   // ascending; first numBands valid
    float bandGain[maxBands]; // linear, of the more reduced processing channel
    double sampleRate;
    int generation;
    int sequence; // completed frames, pushed or dropped; wraps modulo 2^32
    int numBands; // 0 while bypassed
    bool sidechainActive;

    void clear (double rate) noexcept;

    /** True when next is the frame right after previous, counting modulo 2^32. */
    static bool follows (int previous, int next) noexcept
    {
        return static_cast<std::uint32_t> (next) - static_cast<std::uint32_t> (previous) == 1u;
    }
};

class AnalysisFifo
{
public:
    static constexpr int capacity = 64; // one slot stays empty: at most 63 frames wait

    /** Allocates the ring, every frame cleared at 44.1 kHz. */
    AnalysisFifo();

    //==============================================================================
    // Consumer side, message thread.

    /** Starts a new generation, then enables capture. */
    void registerConsumer() noexcept;
    void unregisterConsumer() noexcept { enabled.store (false, std::memory_order_relaxed); }

    int readyFrames() const noexcept;

    /** Copies the oldest ready frame out and frees its slot; false when none is ready.
        A frame whose generation differs from the current one is stale. */
    bool pop (AnalysisFrame& frame) noexcept;

    //==============================================================================
    // Preparation, message thread while no block runs.
    void startNewGeneration() noexcept { generation.fetch_add (1); }

    //==============================================================================
    // Producer side, audio thread, never blocks.

    /** Frame set-up at a capturing block's start: a new generation or rate
        restarts the staging frame at sample 0 (the sequence keeps counting).
        Returns true when the band data is due; the caller then fills
        staging's band fields. */
    bool beginBlock (double sampleRate) noexcept;

    /** Appends one sample of the four signals; every 256th completes the frame and pushes it. */
    void appendSample (float trackLeft, float trackRight, float keyLeft, float keyRight) noexcept;

    //==============================================================================
    std::unique_ptr<AnalysisFrame[]> storage;
    std::atomic<int> readIndex { 0 };  // written only by the consumer
    std::atomic<int> writeIndex { 0 }; // written only by the producer
    AnalysisFrame staging;
    int writePosition = 0;
    int bandCountdown = 0; // samples until the band data is refreshed
    std::atomic<bool> enabled { false };
    std::atomic<int> generation { 0 };

private:
    void push() noexcept;
};

} // namespace velmora::sorbane
