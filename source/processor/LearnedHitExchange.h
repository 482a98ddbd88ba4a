#pragma once

// The learned-hit exchange between the engine's key hit trackers (audio
// thread) and the float copies that saving and loading use (message thread).
// One spin lock guards all of it. The audio thread only ever tries the lock
// once per call, so a save, load or preparation in progress postpones the
// exchange to the next call. Plain C++, so it can be tested under a thread
// sanitizer without the framework.

#include "engine/HitTracker.h"
#include "engine/Realtime.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace velmora::sorbane
{

/** A spin lock that the audio thread only tries and the message thread spins for. */
class KeyModelLock
{
public:
    /** Any thread, never waits: one compare-and-swap. */
    bool tryEnter() noexcept
    {
        bool expected = false;
        return held.compare_exchange_strong (expected, true, std::memory_order_acquire, std::memory_order_relaxed);
    }

    /** Message thread: one attempt, 20 further attempts, then yields between attempts. */
    void enter() noexcept;

    void exit() noexcept { held.store (false, std::memory_order_release); }

    class ScopedLock
    {
    public:
        explicit ScopedLock (KeyModelLock& l) noexcept : lock (l) { lock.enter(); }
        ~ScopedLock() { lock.exit(); }
        ScopedLock (const ScopedLock&) = delete;
        ScopedLock& operator= (const ScopedLock&) = delete;

    private:
        KeyModelLock& lock;
    };

private:
    std::atomic<bool> held { false };
};

/** Hits as a save writes them or a load hands them in: slot k for key hit tracker k, each holding exactly its
    valid samples (empty: no hit), learned at one rate. */
struct LearnedHits
{
    double rate = 0.0;
    std::array<std::vector<float>, 2> hits;
};

class LearnedHitExchange
{
public:
    /** Audio thread, twice per block; never waits or allocates. Hands hits loaded from a state to the trackers
        and copies out those whose generation changed. True when that changed what a save writes. */
    bool exchange (std::span<HitTracker, 2> trackers, double sampleRate) noexcept SORBANE_NONBLOCKING;

    /** Message thread, while no block runs: grows the copies to the trackers' capacity and makes the next
        exchange copy every tracker's current state. */
    void prepare (std::int64_t capacity);

    /** Message thread: the copies as a save writes them; nothing when neither slot holds a hit. */
    std::optional<LearnedHits> savedHits();

    /** Message thread: hits loaded from a state wait for the next exchange and are what a save writes until
        then. A slot without a hit makes its tracker forget. */
    void handIn (LearnedHits loaded);

    // Everything below is guarded by keyModelLock. Public so that tests on a
    // single thread can look in.
    KeyModelLock keyModelLock;
    std::array<std::vector<float>, 2> learnedHitCopies;
    std::array<std::size_t, 2> learnedHitCounts {};
    double learnedHitRate = 0.0;
    std::array<std::int32_t, 2> lastHitGenerations { -1, -1 };
    std::array<std::vector<float>, 2> pendingHits;
    std::array<std::size_t, 2> pendingHitCounts {};
    double pendingHitRate = 0.0;
    bool pendingHitsValid = false;
};

} // namespace velmora::sorbane
