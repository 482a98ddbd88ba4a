/*
 * Carries captured audio and band gains from the audio thread to the message thread in fixed-size
 * frames. In a capturing block beginBlock comes first and restarts the staging frame if the
 * generation or rate has changed; appendSample then fills it and passes each completed frame to
 * push, which copies it into the ring. pop takes frames from the other end, so each side advances
 * its own index and reads the other's.
 */
#include "processor/AnalysisFifo.h"

#include <algorithm>
#include <cstddef>

namespace velmora::sorbane
{

void AnalysisFrame::clear (double rate) noexcept
{
    std::fill (&samples[0][0], &samples[0][0] + 4 * length, 0.0f);
    std::fill (std::begin (bandHz), std::end (bandHz), 0.0f);
    std::fill (std::begin (bandGain), std::end (bandGain), 0.0f);
    sampleRate = rate;
    generation = 0;
    sequence = 0;
    numBands = 0;
    sidechainActive = false;
}

AnalysisFifo::AnalysisFifo() : storage (std::make_unique<AnalysisFrame[]> (capacity))
{
    for (int i = 0; i < capacity; ++i)
        storage[static_cast<std::size_t> (i)].clear (44100.0);
    staging.clear (44100.0);
}

void AnalysisFifo::registerConsumer() noexcept
{
    generation.fetch_add (1);
    enabled.store (true, std::memory_order_relaxed);
}

int AnalysisFifo::readyFrames() const noexcept
{
    const int read = readIndex.load();
    const int write = writeIndex.load();
    // The indices wrap: read 60 and write 3 give 3 - 60 + 64 = 7 waiting frames.
    return write >= read ? write - read : write - read + capacity;
}

bool AnalysisFifo::pop (AnalysisFrame& frame) noexcept
{
    const int read = readIndex.load();
    const int write = writeIndex.load();
    if (read == write)
        return false;

    frame = storage[static_cast<std::size_t> (read)];
    readIndex.exchange ((read + 1) % capacity);
    return true;
}

bool AnalysisFifo::beginBlock (double sampleRate) noexcept
{
    const int current = generation.load();
    if (staging.generation != current || staging.sampleRate != sampleRate)
    {
        writePosition = 0;
        bandCountdown = 0;
        staging.numBands = 0;
        staging.generation = current;
        staging.sampleRate = sampleRate;
    }

    if (bandCountdown > 0)
        return false;
    // Tested only at block starts, so it may run below zero: 480-sample blocks leave 32, then
    // -448, and the third block refreshes.
    bandCountdown = 2 * AnalysisFrame::length;
    return true;
}

void AnalysisFifo::appendSample (float trackLeft, float trackRight, float keyLeft, float keyRight) noexcept
{
    --bandCountdown;
    staging.samples[0][writePosition] = trackLeft;
    staging.samples[1][writePosition] = trackRight;
    staging.samples[2][writePosition] = keyLeft;
    staging.samples[3][writePosition] = keyRight;

    if (++writePosition == AnalysisFrame::length)
    {
        writePosition = 0;
        staging.sequence = static_cast<int> (static_cast<std::uint32_t> (staging.sequence) + 1u);
        push();
    }
}

void AnalysisFifo::push() noexcept
{
    const int write = writeIndex.load();
    const int read = readIndex.load();
    const int ready = write >= read ? write - read : write - read + capacity;
    // With 63 frames waiting this is 0. Filling the last slot would make both indices equal, which
    // reads as empty.
    if (capacity - ready - 1 <= 0)
        return; // full: the consumer skips this frame's sequence number

    storage[static_cast<std::size_t> (write)] = staging;
    // The exchange publishes the copied frame before the new index.
    writeIndex.exchange ((write + 1) % capacity);
}

} // namespace velmora::sorbane
