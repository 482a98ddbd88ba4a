// libFuzzer target over the saved state: every input is loaded into a
// running processor, saved, loaded into a second one and saved again, and a
// block is processed. A crash, a hang (libFuzzer's timeout), a parameter that
// is not finite or leaves its range, a non-finite output sample, or a save
// that does not reload to the same values stops the run.

#include "processor/SorbaneProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace velmora::sorbane
{
// This build has no editor.
juce::AudioProcessorEditor* SorbaneProcessor::createEditor() { return nullptr; }
} // namespace velmora::sorbane

namespace
{
using velmora::sorbane::SorbaneProcessor;

struct Instance
{
    Instance()
    {
        processor.setRateAndBufferSizeDetails (44100.0, 512);
        processor.prepareToPlay (44100.0, 512);
        processor.getStateInformation (defaults);
    }

    SorbaneProcessor processor;
    juce::MemoryBlock defaults;
};

// Made once and never destroyed: the framework's own singletons go away at
// exit before anything the fuzzer could destroy in order.
Instance* first = nullptr;
Instance* second = nullptr;
juce::AudioBuffer<float>* block = nullptr;

[[noreturn]] void fail (const char* what, const juce::String& detail = {})
{
    std::fprintf (stderr, "state fuzzer: %s %s\n", what, detail.toRawUTF8());
    std::abort();
}

void checkParameters (SorbaneProcessor& processor)
{
    for (auto* parameter : processor.getParameters())
    {
        const float v = parameter->getValue();
        if (! (v >= 0.0f && v <= 1.0f))
            fail ("parameter out of range:", parameter->getName (64));
    }
}

juce::String textOf (const juce::MemoryBlock& blob)
{
    return juce::String::fromUTF8 (static_cast<const char*> (blob.getData()) + 8, static_cast<int> (blob.getSize()) - 9);
}

/** Both saves hold the same elements and attributes in the same order, the
    same texts, and numbers that differ by a float step at most. */
bool sameLayout (const juce::MemoryBlock& a, const juce::MemoryBlock& b)
{
    const auto x = juce::parseXML (textOf (a)), y = juce::parseXML (textOf (b));
    if (x == nullptr || y == nullptr)
        return false;

    std::function<bool (const juce::XmlElement&, const juce::XmlElement&)> same = [&] (const auto& p, const auto& q) {
        if (p.getTagName() != q.getTagName() || p.getAllSubText() != q.getAllSubText()
            || p.getNumAttributes() != q.getNumAttributes() || p.getNumChildElements() != q.getNumChildElements())
            return false;
        for (int i = 0; i < p.getNumAttributes(); ++i)
        {
            const auto u = p.getAttributeValue (i), v = q.getAttributeValue (i);
            const double du = u.getDoubleValue(), dv = v.getDoubleValue();
            if (p.getAttributeName (i) != q.getAttributeName (i)
                || (u != v && ! (std::abs (du - dv) <= 1.0e-6 * std::max (1.0, std::abs (du)))))
                return false;
        }
        for (int i = 0; i < p.getNumChildElements(); ++i)
            if (! same (*p.getChildElement (i), *q.getChildElement (i)))
                return false;
        return true;
    };
    return same (*x, *y);
}

void load (SorbaneProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    new juce::ScopedJuceInitialiser_GUI();
    first = new Instance();
    second = new Instance();
    block = new juce::AudioBuffer<float> (4, 512);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > static_cast<std::size_t> (std::numeric_limits<int>::max()))
        return 0;

    // Every input starts from the same instance state, so that a finding
    // reproduces from its input alone. Preparing again at the same rate is
    // cheap: the engine keeps its per-rate tables.
    auto& processor = first->processor;
    load (processor, first->defaults);
    processor.prepareToPlay (44100.0, 512);
    processor.setStateInformation (data, static_cast<int> (size));
    checkParameters (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    load (second->processor, second->defaults);
    load (second->processor, saved);
    // The framework holds a parameter as a normalised float and writes it back
    // denormalised, so a value off its grid can move by a float step on each
    // reload: that much is allowed, nothing more.
    for (auto* parameter : processor.getParameters())
    {
        const auto index = parameter->getParameterIndex();
        if (std::abs (second->processor.getParameters()[index]->getValue() - parameter->getValue()) > 1.0e-6f)
            fail ("a save reloads to another value:", parameter->getName (64) + " " + juce::String (parameter->getValue(), 9)
                + " then " + juce::String (second->processor.getParameters()[index]->getValue(), 9) + "\n" + textOf (saved));
    }

    juce::MemoryBlock savedAgain;
    second->processor.getStateInformation (savedAgain);
    if (! sameLayout (saved, savedAgain))
        fail ("a reloaded save is saved differently:",
            "\n" + textOf (saved) + "\n" + textOf (savedAgain));

    // A block of a quiet tone, long enough for several hops: the output must
    // stay finite whatever was loaded.
    auto& audio = *block;
    for (int c = 0; c < audio.getNumChannels(); ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, 0.25f * std::sin (0.1f * static_cast<float> (i + c)));
    juce::MidiBuffer midi;
    processor.processBlock (audio, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (! std::isfinite (audio.getSample (c, i)))
                fail ("non-finite output");
    return 0;
}
