#pragma once

// The output meter's feed: per output channel one 64-bit word holding the
// highest peak and a sticky clip flag since the meter last read it, tagged
// with the state word (generation and meter-attached bit) it was written in.
// Words are updated by compare-and-swap only, so the audio thread never
// waits; a publication that races with a state change gives up.
//
// Slot word: bits 32-63 the state word, bit 31 clip, bits 0-30 the bits of a
// non-negative float (so comparing them as integers compares the peaks).

#include <atomic>
#include <cstdint>

namespace velmora::sorbane
{

struct OutputPeakStore
{
    struct Peak
    {
        float peak = 0.0f;
        bool clip = false;
    };

    struct Reading
    {
        bool attached = false; // a meter is attached (otherwise nothing below is meaningful)
        bool valid = false;    // the state did not change while the slots were taken
        std::uint32_t generation = 0;
        Peak channels[2];
    };

    static constexpr std::uint32_t attachedBit = 1u;
    static constexpr std::uint64_t clipBit = 1ull << 31;
    static constexpr std::uint64_t peakBits = clipBit - 1;

    /** Largest magnitude of a block of samples; a NaN or an infinity anywhere
        gives a peak of 0 with the clip flag. Any thread. */
    static Peak measure (const float* samples, int count) noexcept;

    // Message thread.
    void startNewGeneration() noexcept; // preparation: keeps the attached bit
    void attach() noexcept;
    void detach() noexcept;
    /** Takes and resets both channels' peaks of the current generation. */
    Reading read() noexcept;

    // Audio thread, never blocks.
    std::int32_t snapshot() const noexcept { return state.load(); }
    /** Folds a block's peak into a channel's word, only while the state still equals s0. */
    void publish (std::int32_t s0, int channel, Peak peak) noexcept;

    std::atomic<std::uint64_t> slot[2] { 0, 0 };
    std::atomic<std::int32_t> state { 0 };

private:
    template <typename Change>
    void changeState (Change change) noexcept;
};

} // namespace velmora::sorbane
