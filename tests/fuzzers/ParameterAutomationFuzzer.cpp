// Parameter automation as a careless or hostile host could send it: one of
// the golden saved states, then blocks of any size up to the prepared one,
// each after a few parameter changes to any normalised value, with a track
// and a key that may hold extreme samples (the key even NaN and infinities).
// Fails, besides the sanitizers' own findings, on a parameter that is not
// finite or leaves 0..1, a latency outside what the longest settings need,
// or output that is not finite.
//
// Preparing the engine takes seconds under the sanitizers, so each bus
// layout keeps one prepared processor for the whole run: an input loads its
// golden state and resets it (the host's reset), which returns it to a fresh
// start. The quality choice stays as prepared for the same reason; its switch
// is covered by the tests and the saved-state fuzzer.

#include "processor/SorbaneProcessor.h"
#include "support/StateFixtures.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{

class Input
{
public:
    Input (const std::uint8_t* dataIn, std::size_t sizeIn)
        : data (dataIn)
        , size (sizeIn)
    {
    }

    bool empty() const { return position >= size; }
    std::uint8_t byte() { return position < size ? data[position++] : 0; }
    std::uint16_t word() { return static_cast<std::uint16_t> (byte() | (byte() << 8)); }

private:
    const std::uint8_t* data;
    std::size_t size, position = 0;
};

std::vector<std::uint8_t> goldenState (int which)
{
    using namespace sorbane_fixtures;
    if (which == 0)
        return defaultStateBlob();

    std::vector<ParamText> changed;
    for (const auto& [id, value] : nonDefaultValues())
        if (id != "mode")
            changed.push_back ({id, juce::String (value).toStdString()});
    return stateBlob (stateXml (paramsWith (changed)));
}

float sample (Input& in, bool anyValue)
{
    switch (const auto code = in.byte())
    {
        case 255: return anyValue ? std::numeric_limits<float>::quiet_NaN() : 0.0f;
        case 254: return anyValue ? std::numeric_limits<float>::infinity() : 1.0e4f;
        case 253: return anyValue ? -std::numeric_limits<float>::infinity() : -1.0e4f;
        case 252: return 1.0e-38f; // denormal territory
        default: return (static_cast<float> (code) - 126.0f) / 126.0f;
    }
}

void fail (const char* what)
{
    std::fprintf (stderr, "automation fuzzer: %s\n", what);
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    // Never destroyed: the framework's shutdown must not race the exit handlers.
    static const auto* framework = new juce::ScopedJuceInitialiser_GUI();
    juce::ignoreUnused (framework);
    Input in (data, size);

    constexpr double sampleRate = 48000.0;
    constexpr int maxBlock = 512;
    const auto sidechain = in.byte() % 3;
    const auto golden = goldenState (in.byte() % 2);

    static std::unique_ptr<juce::AudioProcessor> prepared[3];
    auto& processor = prepared[sidechain];
    if (processor == nullptr)
    {
        processor.reset (createPluginFilter());
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.inputBuses.add (sidechain == 0   ? juce::AudioChannelSet::stereo()
                               : sidechain == 1 ? juce::AudioChannelSet::mono()
                                                : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        if (! processor->setBusesLayout (layout))
            fail ("a supported layout was refused");
        processor->setRateAndBufferSizeDetails (sampleRate, maxBlock);
        processor->prepareToPlay (sampleRate, maxBlock);
    }

    processor->setStateInformation (golden.data(), static_cast<int> (golden.size()));
    processor->reset();

    const auto& parameters = processor->getParameters();
    auto* quality = parameters[0];
    for (auto* parameter : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter); ranged && ranged->getParameterID() == "mode")
            quality = parameter;

    const auto channels = 2 + processor->getChannelCountOfBus (true, 1);
    juce::AudioBuffer<float> buffer (channels, maxBlock);
    juce::MidiBuffer midi;

    // A second: far more than the longest lookahead and analysis need.
    const auto latencyLimit = static_cast<int> (sampleRate);

    for (int block = 0; block < 16 && ! in.empty(); ++block)
    {
        const auto changes = in.byte() % 5;
        for (int c = 0; c < changes; ++c)
        {
            auto* parameter = parameters[in.byte() % parameters.size()];
            const auto code = in.word();
            if (parameter == quality)
                continue;
            // The ends and the middle exactly, else anywhere in between.
            const auto value = code < 3 ? 0.5f * code : static_cast<float> (code) / 65535.0f;
            parameter->setValueNotifyingHost (value);
        }

        const auto length = 1 + in.word() % maxBlock;
        buffer.setSize (channels, length, false, false, true);
        const auto pattern = in.byte();
        for (int ch = 0; ch < channels; ++ch)
        {
            const auto first = sample (in, ch >= 2), second = sample (in, ch >= 2);
            for (int i = 0; i < length; ++i)
                buffer.setSample (ch, i, ((i + pattern) % 7 == 0) ? first : second * std::sin (0.05f * i));
        }

        if (pattern % 11 == 5)
            processor->processBlockBypassed (buffer, midi);
        else
            processor->processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    fail ("output is not finite");

        for (auto* parameter : parameters)
            if (const auto v = parameter->getValue(); ! std::isfinite (v) || v < 0.0f || v > 1.0f)
                fail ("a parameter left 0..1");

        if (const auto latency = processor->getLatencySamples(); latency < 0 || latency > latencyLimit)
            fail ("the latency is out of bounds");
    }

    return 0;
}
