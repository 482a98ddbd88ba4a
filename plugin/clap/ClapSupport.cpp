#include "ClapSupport.h"

#include <algorithm>
#include <cstring>

namespace velmora::sorbane::clap
{

void copyString (const juce::String& text, char* destination, size_t size)
{
    if (size == 0)
        return;

    // Cut on a character boundary so the host never sees half a UTF-8 sequence.
    auto shortened = text;
    while (std::strlen (shortened.toRawUTF8()) >= size)
        shortened = shortened.dropLastCharacters (1);

    std::strncpy (destination, shortened.toRawUTF8(), size - 1);
    destination[size - 1] = '\0';
}

bool HostChangeThreads::containsCurrentThread() const noexcept
{
    const auto self = juce::Thread::getCurrentThreadId();
    return std::any_of (slots.begin(), slots.end(), [self] (const auto& slot) { return slot.load() == self; });
}

ScopedHostChange::ScopedHostChange (HostChangeThreads& threads) noexcept
{
    const auto self = juce::Thread::getCurrentThreadId();

    for (auto& candidate : threads.slots)
    {
        juce::Thread::ThreadID empty = nullptr;
        if (candidate.compare_exchange_strong (empty, self))
        {
            slot = &candidate;
            return;
        }
    }

    // More threads than slots at once: the change is reported back to the host, which is harmless.
    jassertfalse;
}

ScopedHostChange::~ScopedHostChange()
{
    if (slot != nullptr)
        slot->store (nullptr);
}

} // namespace velmora::sorbane::clap
