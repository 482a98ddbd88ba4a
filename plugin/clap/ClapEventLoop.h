#pragma once

// On Linux the framework has no message loop of its own inside a host. Its
// event-loop descriptors (its message queue, the X connection once a window
// exists) go to a host with posix-fd-support, which calls back when one is
// ready; the set follows the framework as descriptors come and go. A host
// without that support drives the loop from a timer instead (ClapGui.cpp).
// Main thread only.

#include "ClapApi.h"

#include <juce_events/juce_events.h>

#include <vector>

#if JUCE_LINUX || JUCE_BSD
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace velmora::sorbane::clap
{

class EventLoopDescriptors : private juce::LinuxEventLoopInternal::Listener
{
public:
    EventLoopDescriptors (const clap_host_t* hostIn, const clap_host_posix_fd_support_t& supportIn);
    ~EventLoopDescriptors() override;

    /** True while the host has taken every descriptor the framework has (and there is at least one). */
    bool isAttached() const noexcept { return attached; }

    void onDescriptorReady (int fd);

private:
    void fdCallbacksChanged() override;

    const clap_host_t* host;
    const clap_host_posix_fd_support_t& support;
    std::vector<int> registered;
    bool attached = false;
};

} // namespace velmora::sorbane::clap
#else
namespace velmora::sorbane::clap
{
// Elsewhere the framework runs its own loop: nothing to hand to the host.
class EventLoopDescriptors
{
public:
    void onDescriptorReady (int) {}
};
} // namespace velmora::sorbane::clap
#endif
