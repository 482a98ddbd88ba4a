#pragma once

// Drives a SorbaneProcessor the way a host does: a bus layout, preparation,
// parameter changes in plain units and blocks of main and sidechain audio.

#include "processor/SorbaneProcessor.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace velmora::sorbane::testing
{

enum class Sidechain
{
    stereo,
    mono,
    none
};

struct Signals
{
    std::vector<float> left, right;
};

class ProcessorHarness
{
public:
    explicit ProcessorHarness (double rate = 44100.0, Sidechain sidechain = Sidechain::stereo, int blockSize = 256)
        : sampleRate (rate), maxBlock (blockSize)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (sidechain == Sidechain::stereo ? juce::AudioChannelSet::stereo()
                               : sidechain == Sidechain::mono ? juce::AudioChannelSet::mono()
                                                              : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (processor.setBusesLayout (layout));
        sidechainChannels = layout.inputBuses[1].size();
    }

    void prepare()
    {
        processor.setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor.prepareToPlay (sampleRate, maxBlock);
    }

    /** Sets a parameter by identifier, in its own unit (a choice by index). */
    void set (const char* id, float plainValue)
    {
        auto* parameter = processor.parameterState.getParameter (id);
        ASSERT_NE (parameter, nullptr) << id;
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
    }

    /** Renders main and key signals given as functions of the sample index. */
    Signals render (int numSamples, const std::function<float (int, int)>& main,
                    const std::function<float (int, int)>& key = {}, bool hostBypass = false)
    {
        Signals out;
        juce::AudioBuffer<float> buffer (2 + sidechainChannels, maxBlock);
        juce::MidiBuffer midi;
        for (int start = 0; start < numSamples; start += maxBlock)
        {
            const int n = std::min (maxBlock, numSamples - start);
            buffer.setSize (2 + sidechainChannels, n, false, false, true);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (c, i, main ? main (c, position + i) : 0.0f);
            for (int c = 0; c < sidechainChannels; ++c)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (2 + c, i, key ? key (c, position + i) : 0.0f);

            if (hostBypass)
                processor.processBlockBypassed (buffer, midi);
            else
                processor.processBlock (buffer, midi);

            for (int i = 0; i < n; ++i)
            {
                out.left.push_back (buffer.getSample (0, i));
                out.right.push_back (buffer.getSample (1, i));
            }
            position += n;
        }
        return out;
    }

    SorbaneProcessor processor;
    double sampleRate;
    int maxBlock;
    int sidechainChannels = 2;
    int position = 0; // samples rendered so far: the time base of the signal functions
};

/** The processor's saved state as the host receives it. */
inline std::vector<std::uint8_t> save (SorbaneProcessor& processor)
{
    juce::MemoryBlock block;
    processor.getStateInformation (block);
    const auto* bytes = static_cast<const std::uint8_t*> (block.getData());
    return { bytes, bytes + block.getSize() };
}

inline void load (SorbaneProcessor& processor, const std::vector<std::uint8_t>& blob)
{
    processor.setStateInformation (blob.data(), static_cast<int> (blob.size()));
}

} // namespace velmora::sorbane::testing
