// Counts heap allocations made on the calling thread while the processor runs
// blocks with every parameter automated: the block path must allocate nothing
// apart from the quality change, which prepares the engine again.

#include "ProcessorHarness.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
thread_local bool counting = false;
std::atomic<long> allocations { 0 };

void* allocate (std::size_t size)
{
    if (counting)
        allocations.fetch_add (1);
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }

using namespace velmora::sorbane::testing;

TEST (RealtimeSafety, BlocksWithAutomationOfEveryParameterAllocateNothing)
{
    counting = true;
    int* volatile probe = new int (1); // volatile: the compiler may not drop the pair
    delete probe;
    counting = false;
    ASSERT_EQ (allocations.load(), 1) << "the allocation counter is not in place";

    for (const auto layout : { Sidechain::stereo, Sidechain::mono, Sidechain::none })
    {
        ProcessorHarness host (48000.0, layout, 512);
        host.prepare();
        // With a view open the block also fills analysis frames and measures peaks.
        if (layout != Sidechain::none)
        {
            host.processor.analysisFifo.registerConsumer();
            host.processor.outputPeaks.attach();
        }

        juce::AudioBuffer<float> buffer (2 + host.sidechainChannels, 512);
        juce::MidiBuffer midi;
        juce::Random random (42);
        auto& parameters = host.processor.getParameters();
        auto* quality = host.processor.parameterState.getParameter ("mode");

        for (int block = 0; block < 400; ++block)
        {
            for (int c = 0; c < buffer.getNumChannels(); ++c)
                for (int i = 0; i < buffer.getNumSamples(); ++i)
                    buffer.setSample (c, i, block % 50 < 40 ? random.nextFloat() - 0.5f : 0.0f);

            // Every block moves a few parameters; over the run every one of them.
            for (int k = 0; k < 3; ++k)
            {
                auto* parameter = parameters[(block * 3 + k) % parameters.size()];
                if (parameter != quality)
                    parameter->setValueNotifyingHost (random.nextFloat());
            }

            allocations = 0;
            counting = true;
            if (block % 7 == 3)
                host.processor.processBlockBypassed (buffer, midi);
            else
                host.processor.processBlock (buffer, midi);
            counting = false;
            ASSERT_EQ (allocations.load(), 0) << "block " << block;
        }
    }
}
