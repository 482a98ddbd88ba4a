// The VST3 file at the host boundary: process calls that allocate nothing,
// even the first on a fresh audio thread, with automation and any sidechain;
// a host reset that forgets the audio before it; and saved states whose
// framework trailer (the last bytes the client appends) is damaged.

#include "Vst3TestHost.h"
#include "../support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace velmora::sorbane::host
{
namespace
{

    using sorbane_test::allocationCounterAvailable;
    using sorbane_test::CountAllocations;
    using sorbane_test::countedAllocationsOfOneMalloc;

    struct LayoutCase
    {
        const char* name;
        juce::AudioChannelSet sidechain;
    };

    const LayoutCase layoutCases[]{
        {"stereo sidechain", juce::AudioChannelSet::stereo()},
        {"mono sidechain", juce::AudioChannelSet::mono()},
        {"no sidechain", juce::AudioChannelSet::disabled()},
    };

    //==============================================================================
    // Every block moves three parameters, so that over the run each one is
    // automated (the quality choice aside: changing it prepares the engine
    // again by design). The blocks run on a thread started for the case, and
    // only allocations from within the plug-in file count: the framework's
    // hosting side, which plays the host here, allocates of its own.
    TEST (Vst3Boundary, ProcessCallsAllocateNothingFromAFreshThreadsFirstCall)
    {
        // Under a sanitizer its own allocator stays: the blocks still run, for the
        // real-time sanitizer to check, but nothing is counted.
        const auto counted = allocationCounterAvailable();
        if (counted)
            ASSERT_EQ (countedAllocationsOfOneMalloc(), 1) << "the allocation counter is not in place";

        for (const auto& layout : layoutCases)
            for (const int blockSize : {1, 333, 1024})
            {
                SCOPED_TRACE (juce::String (layout.name) + ", blocks of " + juce::String (blockSize));
                HostedSorbane hosted (48000.0, blockSize, layout.sidechain);
                ASSERT_TRUE (hosted.isLoaded());

                auto& plugin = hosted.instance();
                const auto& parameters = plugin.getParameters();
                auto* quality = findParameter (plugin, "mode");
                const auto channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
                juce::AudioBuffer<float> buffer (channels, blockSize);
                juce::MidiBuffer midi;
                long allocations = -1;

                std::thread audio ([&]
                {
                    CountAllocations counter (vst3Binary().getFullPathName().toRawUTF8());
                    for (int block = 0; block < 150; ++block)
                    {
                        for (int c = 0; c < channels; ++c)
                            for (int i = 0; i < blockSize; ++i)
                                buffer.setSample (c, i, block % 10 < 7 ? 0.25f * std::sin (0.01f * (i + block)) : 0.0f);

                        for (int k = 0; k < 3; ++k)
                            if (auto* parameter = parameters[(block * 3 + k) % parameters.size()]; parameter != quality)
                                parameter->setValue (static_cast<float> (std::fmod (0.37 * (block + 1) + 0.11 * k, 1.0)));

                        plugin.processBlock (buffer, midi);
                    }
                    allocations = counter.count();
                });
                audio.join();

                if (counted)
                    EXPECT_EQ (allocations, 0);
            }
    }

    //==============================================================================
    TEST (Vst3Boundary, HostResetForgetsTheAudioBeforeIt)
    {
        constexpr int blockSize = 256;
        HostedSorbane hosted (44100.0, blockSize);
        ASSERT_TRUE (hosted.isLoaded());
        ASSERT_GT (hosted.latency(), blockSize);

        juce::AudioBuffer<float> impulse (2, blockSize);
        impulse.clear();
        impulse.setSample (0, 10, 1.0f);
        const juce::AudioBuffer<float> noKey;
        hosted.render (impulse, noKey);
        hosted.instance().reset();

        juce::AudioBuffer<float> silence (2, 4 * hosted.latency());
        silence.clear();
        const auto output = hosted.render (silence, noKey);
        EXPECT_EQ (output.getMagnitude (0, output.getNumSamples()), 0.0f) << "audio from before the reset came out";
    }

    //==============================================================================
    // The host wraps the plug-in's own blob as base64 text in an XML element.
    juce::MemoryBlock componentStateOf (const juce::MemoryBlock& hostState)
    {
        juce::MemoryBlock component;
        if (const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize()))
            if (auto* element = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (element->getAllSubText());
        return component;
    }

    juce::MemoryBlock withComponentState (const juce::MemoryBlock& hostState, const juce::MemoryBlock& component)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        auto* element = xml->getChildByName ("IComponent");
        element->deleteAllTextElements();
        element->addTextElement (component.toBase64Encoding());

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    // The client's trailer: an 8-byte zero, its private data (the host
    // bypass it adds), the private data's size as 8 bytes, then the 15 bytes
    // "JUCEPrivateData". Offsets count from the end of the blob.
    constexpr size_t magicSize = 15, sizeFieldEnd = magicSize, sizeFieldStart = magicSize + 8;

    struct Damage
    {
        const char* name;
        void (*apply) (juce::MemoryBlock& blob);
        bool settingsSurvive; // the plug-in's own part is intact, so its settings must load
    };

    void writeSize (juce::MemoryBlock& blob, juce::uint64 size)
    {
        std::memcpy (static_cast<char*> (blob.getData()) + blob.getSize() - sizeFieldStart, &size, sizeof (size));
    }

    const Damage damages[]{
        {"size field all ones", [] (juce::MemoryBlock& b) { writeSize (b, ~juce::uint64 {}); }, true},
        {"size one past the blob", [] (juce::MemoryBlock& b) { writeSize (b, b.getSize() + 1); }, true},
        {"size just too large for the blob", [] (juce::MemoryBlock& b) { writeSize (b, b.getSize() - 30); }, true},
        {"size taking the whole blob", [] (juce::MemoryBlock& b) { writeSize (b, b.getSize() - 31); }, false},
        {"size high byte set", [] (juce::MemoryBlock& b) { static_cast<unsigned char*> (b.getData())[b.getSize() - sizeFieldEnd - 1] = 0x80; }, true},
        {"magic ends in a UTF-8 lead byte",
            [] (juce::MemoryBlock& b) { static_cast<unsigned char*> (b.getData())[b.getSize() - 1] = 0xf4; }, true},
        {"magic partly overwritten",
            [] (juce::MemoryBlock& b) { std::memset (static_cast<char*> (b.getData()) + b.getSize() - 7, 0xc3, 7); }, true},
        {"trailer cut in half", [] (juce::MemoryBlock& b) { b.setSize (b.getSize() - 12); }, true},
        {"only the magic left", [] (juce::MemoryBlock& b) { b.replaceAll ("JUCEPrivateData", magicSize); }, false},
    };

    TEST (Vst3Boundary, DamagedStateTrailerNeverCrashesAndKeepsTheSettings)
    {
        const auto original = createVst3Instance();
        ASSERT_NE (original, nullptr);
        auto* release = findParameter (*original, "release");
        auto* threshold = findParameter (*original, "threshold");
        ASSERT_NE (release, nullptr);
        ASSERT_NE (threshold, nullptr);
        release->setValueNotifyingHost (0.8f);
        threshold->setValueNotifyingHost (0.25f);

        juce::MemoryBlock hostState;
        original->getStateInformation (hostState);
        const auto component = componentStateOf (hostState);
        ASSERT_GT (component.getSize(), sizeFieldStart + 8);
        ASSERT_EQ (std::memcmp (static_cast<const char*> (component.getData()) + component.getSize() - magicSize,
                       "JUCEPrivateData", magicSize),
            0)
            << "the client's trailer is not where the test expects it";

        for (const auto& damage : damages)
        {
            SCOPED_TRACE (damage.name);
            auto damaged = component;
            damage.apply (damaged);

            HostedSorbane restored (44100.0, 256);
            ASSERT_TRUE (restored.isLoaded());
            auto& plugin = restored.instance();
            const auto state = withComponentState (hostState, damaged);
            plugin.setStateInformation (state.getData(), (int) state.getSize());

            for (auto* parameter : plugin.getParameters())
            {
                const auto value = parameter->getValue();
                EXPECT_TRUE (std::isfinite (value) && value >= 0.0f && value <= 1.0f) << parameter->getName (64);
            }

            if (damage.settingsSurvive)
            {
                EXPECT_NEAR (findParameter (plugin, "release")->getValue(), 0.8f, 1.0e-6f);
                EXPECT_NEAR (findParameter (plugin, "threshold")->getValue(), 0.25f, 1.0e-6f);
            }

            juce::AudioBuffer<float> track (2, 2048);
            for (int i = 0; i < track.getNumSamples(); ++i)
            {
                track.setSample (0, i, 0.3f * std::sin (0.05f * i));
                track.setSample (1, i, 0.3f * std::cos (0.05f * i));
            }
            const auto output = restored.render (track, juce::AudioBuffer<float>());
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < output.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (output.getSample (c, i)));
        }
    }

} // namespace
} // namespace velmora::sorbane::host
