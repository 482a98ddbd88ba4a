// Saving and loading the plug-in's state: the parameter tree plus the learned
// key model, in the framework's binary XML form. Loading migrates states of
// older versions by the parameter ids they hold (no version is stored), and
// treats the blob as hostile: its text is checked before it is parsed, every
// value is checked before it reaches a parameter, and the tree handed to the
// parameter state is rebuilt from the checked values alone, so that what is
// saved next is what is heard now.

#include "processor/SorbaneProcessor.h"
#include "processor/StateText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

namespace velmora::sorbane
{

namespace
{
    constexpr juce::uint32 stateMagic = 0x21324356; // "VC2!"

    // The hit tracker's largest capacity: half a second at 768 kHz, in bytes.
    constexpr std::size_t largestHitBytes = 384000 * sizeof (float);

    constexpr const char* obsoleteIds[] = { "detector", "protect_lo", "protect_hi", "limiter", "gr_warning", "track" };

    /** The framework's binary XML decoding, with the text checked first. */
    std::unique_ptr<juce::XmlElement> parseStateBlob (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes <= 8)
            return {};

        const auto* bytes = static_cast<const char*> (data);
        if (juce::ByteOrder::littleEndianInt (bytes) != stateMagic)
            return {};

        const auto declared = static_cast<int> (juce::ByteOrder::littleEndianInt (bytes + 4));
        if (declared <= 0)
            return {};

        // The text ends at the declared length, the end of the blob or the
        // first zero byte, whichever comes first, as the framework reads it.
        const auto* text = bytes + 8;
        const auto available = static_cast<std::size_t> (std::min (declared, sizeInBytes - 8));
        const auto* end = static_cast<const char*> (std::memchr (text, 0, available));
        const auto length = end != nullptr ? static_cast<std::size_t> (end - text) : available;
        if (! isAcceptableStateText (text, length))
            return {};

        return juce::parseXML (juce::String::fromUTF8 (text, static_cast<int> (length)));
    }

    /** A decimal number in full (sign, digits, fraction, exponent) that is finite. */
    std::optional<double> finiteNumber (const juce::String& text)
    {
        const auto trimmed = text.trim();
        auto p = trimmed.getCharPointer();
        auto digits = [&p] {
            int count = 0;
            for (; *p >= '0' && *p <= '9'; ++p)
                ++count;
            return count;
        };

        if (*p == '+' || *p == '-')
            ++p;
        int mantissa = digits();
        if (*p == '.')
        {
            ++p;
            mantissa += digits();
        }
        if (mantissa == 0)
            return {};
        if (*p == 'e' || *p == 'E')
        {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            if (digits() == 0)
                return {};
        }
        if (! p.isEmpty())
            return {};

        const double value = trimmed.getDoubleValue();
        if (! std::isfinite (value))
            return {};
        return value;
    }

    /** The C library's atol rules (leading blanks, a sign, leading digits),
        limited so that nothing overflows; only 0 and 1 name a slot. */
    int slotNumber (const juce::String& text)
    {
        auto p = text.getCharPointer();
        while (juce::CharacterFunctions::isWhitespace (*p))
            ++p;
        const bool negative = *p == '-';
        if (*p == '+' || *p == '-')
            ++p;

        int value = 0;
        for (; *p >= '0' && *p <= '9'; ++p)
            value = std::min (value * 10 + static_cast<int> (*p - '0'), 10);
        return negative && value != 0 ? -1 : value;
    }

    /** Samples of a hit text in the framework's MemoryBlock encoding, when its
        byte count is within a hit tracker's reach and agrees with the text. */
    std::optional<std::vector<float>> decodeHit (const juce::String& text)
    {
        const auto trimmed = text.trim();
        const int dot = trimmed.indexOfChar ('.');
        if (dot <= 0 || dot > 8 || ! trimmed.substring (0, dot).containsOnly ("0123456789"))
            return {};

        const auto count = static_cast<std::size_t> (trimmed.substring (0, dot).getLargeIntValue());
        const auto encoded = trimmed.substring (dot + 1);
        if (count > largestHitBytes || static_cast<std::size_t> (encoded.length()) != (count * 8 + 5) / 6
            || ! encoded.containsOnly (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"))
            return {};

        juce::MemoryBlock block;
        if (! block.fromBase64Encoding (trimmed) || block.getSize() != count)
            return {};

        std::vector<float> samples (count / sizeof (float));
        const auto* bytes = static_cast<const char*> (block.getData());
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = std::bit_cast<float> (juce::ByteOrder::littleEndianInt (bytes + i * sizeof (float)));
        return samples;
    }

    /** Takes the first "KeyModel" child out of the tree and reads its hits. */
    LearnedHits takeKeyModel (juce::XmlElement& root)
    {
        LearnedHits model;
        auto* keyModel = root.getChildByName ("KeyModel");
        if (keyModel == nullptr)
            return model;

        const double rate = keyModel->getDoubleAttribute ("rate", 0.0);
        model.rate = std::isfinite (rate) ? rate : 0.0;

        for (auto* hit : keyModel->getChildWithTagNameIterator ("Hit"))
        {
            const int slot = hit->hasAttribute ("key") ? slotNumber (hit->getStringAttribute ("key")) : -1;
            if (slot != 0 && slot != 1)
                continue;

            if (auto samples = decodeHit (hit->getAllSubText()))
            {
                auto& kept = model.hits[static_cast<std::size_t> (slot)];
                const auto isFinite = [] (float x) { return std::isfinite (x); };
                const bool finite = std::all_of (samples->begin(), samples->end(), isFinite);
                kept = finite ? std::move (*samples) : std::vector<float>();
            }
        }

        root.removeChildElement (keyModel, true);
        return model;
    }

    /** An element's "value" attribute, when it is there and a finite number. */
    std::optional<double> valueOf (const juce::XmlElement& element)
    {
        if (element.hasAttribute ("value"))
            return finiteNumber (element.getStringAttribute ("value"));
        return {};
    }

    /** The value of the first child with the given id, when it is a finite number. */
    std::optional<double> valueOf (const juce::XmlElement& root, const char* id)
    {
        if (const auto* child = root.getChildByAttribute ("id", id))
            return valueOf (*child);
        return {};
    }

    void appendParam (juce::XmlElement& root, const char* id, double value)
    {
        auto* child = root.createNewChildElement ("PARAM");
        child->setAttribute ("id", id);
        child->setAttribute ("value", value);
    }

    /** Older versions had one "shape" choice for both window slopes. */
    void migrateShape (juce::XmlElement& root)
    {
        auto* shape = root.getChildByAttribute ("id", "shape");
        if (shape == nullptr)
            return;

        const auto has = [&root] (const char* id) { return root.getChildByAttribute ("id", id) != nullptr; };
        if (! has ("lo_slope") && ! has ("hi_slope"))
        {
            const auto value = valueOf (*shape);
            // Ties go to even, as the old version rounded.
            const auto index = static_cast<int> (std::clamp (std::nearbyint (value.value_or (0.0)), 0.0, 5.0));

            constexpr double slopes[5][2] = { { 100, 100 }, { 0, 0 }, { 100, 0 }, { 0, 100 }, { 100, 50 } };
            double lo, hi;
            if (index < 5)
            {
                lo = slopes[index][0];
                hi = slopes[index][1];
            }
            else
            {
                const double windowHi = valueOf (root, "window_hi").value_or (8000.0);
                const double windowLo = valueOf (root, "window_lo").value_or (80.0);
                const double octaves = std::log2 (std::max (1.0, windowHi) / std::max (1.0, windowLo));
                lo = hi = octaves > 0.0 ? std::max (0.0, 100.0 * (1.0 - (1.0 / 3.0) / octaves)) : 0.0;
            }
            appendParam (root, "lo_slope", lo);
            appendParam (root, "hi_slope", hi);
        }

        root.removeChildElement (shape, true);
    }
} // namespace

void addParamIfMissing (juce::XmlElement& root, const char* id, double defaultValue)
{
    if (root.getChildByAttribute ("id", id) == nullptr)
        appendParam (root, id, defaultValue);
}

void SorbaneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto xml = parameterState.copyState().createXml();
    if (xml == nullptr)
        return;

    if (const auto saved = learnedHitExchange.savedHits())
    {
        auto* keyModel = xml->createNewChildElement ("KeyModel");
        keyModel->setAttribute ("rate", saved->rate);
        for (std::size_t slot = 0; slot < 2; ++slot)
        {
            const auto& samples = saved->hits[slot];
            if (samples.empty())
                continue;

            juce::MemoryBlock bytes (samples.size() * sizeof (float));
            auto* out = static_cast<char*> (bytes.getData());
            for (std::size_t i = 0; i < samples.size(); ++i)
            {
                const auto bits = std::bit_cast<juce::uint32> (samples[i]);
                const auto word = juce::ByteOrder::swapIfBigEndian (bits);
                std::memcpy (out + i * sizeof (float), &word, sizeof (word));
            }

            auto* hit = keyModel->createNewChildElement ("Hit");
            hit->setAttribute ("key", static_cast<int> (slot));
            hit->addTextElement (bytes.toBase64Encoding());
        }
    }

    copyXmlToBinary (*xml, destData);
}

void SorbaneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool SorbaneProcessor::restoreState (const void* data, int sizeInBytes)
{
    const auto xml = parseStateBlob (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (parameterState.state.getType().toString()))
        return false; // another plug-in's state, or no state at all, changes nothing

    auto keyModel = takeKeyModel (*xml);

    for (const auto* id : obsoleteIds)
        if (auto* child = xml->getChildByAttribute ("id", id))
            xml->removeChildElement (child, true);

    migrateShape (*xml);

    // Older states lack these; their defaults keep the saved routing and timing.
    addParamIfMissing (*xml, "stereo_balance", 0.0);
    addParamIfMissing (*xml, "stereo_mode", 2.0);
    addParamIfMissing (*xml, "timing_curve", 4.0);

    // One value per known parameter, finite and in range: the first entry of
    // an id decides, and an unreadable one keeps the parameter's current
    // value. A parameter without any entry takes its default, as the
    // framework would give it, but written out so that the next save holds it.
    juce::ValueTree tree (parameterState.state.getType());
    std::set<juce::String> seen;
    for (const auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = child->getStringAttribute ("id");
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameterState.getParameter (id));
        if (parameter == nullptr || ! seen.insert (id).second)
            continue;

        float value = parameterState.getRawParameterValue (id)->load();
        if (const auto loaded = valueOf (*child))
        {
            // Limited in double, so that a huge value cannot overflow the float;
            // a choice then lands on its nearest index, as the parameter holds it.
            const auto& range = parameter->getNormalisableRange();
            value = range.snapToLegalValue (static_cast<float> (
                std::clamp (*loaded, static_cast<double> (range.start), static_cast<double> (range.end))));
        }
        tree.appendChild (juce::ValueTree ("PARAM", { { "id", id }, { "value", value } }), nullptr);
    }
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
            ranged != nullptr && ! seen.contains (ranged->paramID))
        {
            const float value = ranged->convertFrom0to1 (ranged->getDefaultValue());
            tree.appendChild (juce::ValueTree ("PARAM", { { "id", ranged->paramID }, { "value", value } }), nullptr);
        }
    parameterState.replaceState (tree);

    learnedHitExchange.handIn (std::move (keyModel));

    updateHostDisplay (ChangeDetails().withProgramChanged (true));
    return true;
}

} // namespace velmora::sorbane
