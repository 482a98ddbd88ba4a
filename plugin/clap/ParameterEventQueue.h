#pragma once

// Parameter changes made on the plug-in's side (the editor, on the message
// thread) travel to the host's next process or flush call through this ring.
// The consumer is the audio thread (or the main thread in a flush while
// inactive; the host never runs both at once), so it takes no lock and never
// allocates. Producers are serialised by a spin lock only among themselves.

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstdint>

namespace velmora::sorbane::clap
{

struct ParameterEvent
{
    enum class Kind : uint8_t
    {
        value,
        gestureBegin,
        gestureEnd
    };

    Kind kind = Kind::value;
    int parameterIndex = 0;
    float normalisedValue = 0.0f;
};

class ParameterEventQueue
{
public:
    static constexpr size_t capacity = 1024;

    /** Any thread. Returns false, dropping the event, when the ring is full. */
    bool push (const ParameterEvent& event) noexcept
    {
        const juce::SpinLock::ScopedLockType producerLock (producers);

        const auto write = writeIndex.load (std::memory_order_relaxed);
        const auto next = (write + 1) % capacity;

        if (next == readIndex.load (std::memory_order_acquire))
            return false;

        events[write] = event;
        writeIndex.store (next, std::memory_order_release);
        return true;
    }

    /** Consumer thread only. */
    bool pop (ParameterEvent& event) noexcept
    {
        const auto read = readIndex.load (std::memory_order_relaxed);

        if (read == writeIndex.load (std::memory_order_acquire))
            return false;

        event = events[read];
        readIndex.store ((read + 1) % capacity, std::memory_order_release);
        return true;
    }

private:
    std::array<ParameterEvent, capacity> events{};
    std::atomic<size_t> readIndex{0}, writeIndex{0};
    juce::SpinLock producers;
};

} // namespace velmora::sorbane::clap
