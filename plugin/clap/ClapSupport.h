#pragma once

// Small helpers the wrapper's extension files share.

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <cstddef>

namespace velmora::sorbane::clap
{

/** Copies text into a fixed C buffer the host gave us, always terminated, cut on a character boundary. */
void copyString (const juce::String& text, char* destination, size_t size);

/** The threads on which the wrapper is itself changing parameters (host values, a state load), so that the
    plug-in's listener does not report those changes back to the host. Per instance and lock-free: the audio
    thread may enter while the main thread loads a state, and an editor edit on another thread at the same time
    still reaches the host. (A thread_local flag would allocate on a new audio thread's first use, and so
    would std::this_thread::get_id on Windows, for a thread the host made.) */
class HostChangeThreads
{
public:
    bool containsCurrentThread() const noexcept;

private:
    friend class ScopedHostChange;
    std::array<std::atomic<juce::Thread::ThreadID>, 4> slots{};
};

class ScopedHostChange
{
public:
    explicit ScopedHostChange (HostChangeThreads& threads) noexcept;
    ~ScopedHostChange();

private:
    std::atomic<juce::Thread::ThreadID>* slot = nullptr;

    JUCE_DECLARE_NON_COPYABLE (ScopedHostChange)
};

} // namespace velmora::sorbane::clap
