#pragma once

// Saved states written by hand from the documented layout, so that the tests
// never trust the code under test to describe its own format: the "VC2!"
// magic, the text length (little-endian), the UTF-8 XML text and a zero byte;
// a hit as float32 samples in the framework's MemoryBlock text encoding (the
// byte count, a ".", then six bits per character, lowest bits first, from
// its own 64-character alphabet). Plain C++, shared by every test level.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace sorbane_fixtures
{

struct ParamText
{
    std::string id, value;
};

/** Every parameter at its default, in the order and form the framework writes them. */
inline std::vector<ParamText> defaultParams()
{
    return { { "attack", "5.0" }, { "auto_offset", "6.0" }, { "auto_return", "2.0" }, { "auto_thresh", "0.0" },
        { "balance", "0.0" }, { "bio", "0.0" }, { "bypass", "0.0" }, { "curve", "0.0" }, { "depth", "1.0" },
        { "detect", "0.0" }, { "detector_release", "10.0" }, { "diff", "0.0" }, { "hi_slope", "100.0" },
        { "key_model", "1.0" }, { "knee", "0.0" }, { "lo_slope", "100.0" }, { "lookahead", "0.0" },
        { "low_lookahead", "0.0" }, { "margin", "6.0" }, { "margin_on", "0.0" }, { "mask", "0.0" }, { "mix", "1.0" },
        { "mode", "0.0" }, { "output", "0.0" }, { "range", "6.0" }, { "release", "80.0" }, { "route", "0.0" },
        { "sc_gain", "0.0" }, { "sc_hpf", "20.0" }, { "sc_listen", "0.0" }, { "sc_lpf", "20000.0" },
        { "stereo_balance", "0.0" }, { "stereo_link", "1.0" }, { "stereo_mode", "0.0" }, { "threshold", "-18.0" },
        { "time_tilt", "0.0" }, { "timing_curve", "0.0" }, { "trans_hold", "0.0" }, { "trans_ms", "10.0" },
        { "window_hi", "8000.0" }, { "window_lo", "80.0" } };
}

/** A value for every parameter that differs from its default, exactly
    representable as a float and on the parameter's grid, in its own unit. */
inline std::vector<std::pair<std::string, double>> nonDefaultValues()
{
    return { { "attack", 12.5 }, { "auto_offset", 9.5 }, { "auto_return", 4.25 }, { "auto_thresh", 1 },
        { "balance", -0.5 }, { "bio", 1 }, { "bypass", 1 }, { "curve", 2 }, { "depth", 0.75 }, { "detect", 2 },
        { "detector_release", 3.5 }, { "diff", 1 }, { "hi_slope", 37.5 }, { "key_model", 0 }, { "knee", 4.5 },
        { "lo_slope", 62.5 }, { "lookahead", 3 }, { "low_lookahead", 1 }, { "margin", -3.5 }, { "margin_on", 1 },
        { "mask", 1 }, { "mix", 0.625 }, { "mode", 1 }, { "output", -7.5 }, { "range", 18.5 }, { "release", 250 },
        { "route", 2 }, { "sc_gain", 3.25 }, { "sc_hpf", 120 }, { "sc_listen", 1 }, { "sc_lpf", 9000 },
        { "stereo_balance", 40 }, { "stereo_link", 0 }, { "stereo_mode", 1 }, { "threshold", -32.5 },
        { "time_tilt", -25 }, { "timing_curve", 3 }, { "trans_hold", 1 }, { "trans_ms", 22 }, { "window_hi", 6000 },
        { "window_lo", 150 } };
}

inline const std::string xmlDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";

inline std::string paramsXml (const std::vector<ParamText>& params)
{
    std::string xml;
    for (const auto& p : params)
        xml += "<PARAM id=\"" + p.id + "\" value=\"" + p.value + "\"/>";
    return xml;
}

/** The whole document: declaration, root, the PARAM children, then anything extra. */
inline std::string stateXml (const std::vector<ParamText>& params, const std::string& extra = {},
    const std::string& root = "VelmoraSorbane")
{
    return xmlDeclaration + "<" + root + ">" + paramsXml (params) + extra + "</" + root + ">";
}

/** Wraps a text in the binary form; lengthField overrides the stored length. */
inline std::vector<std::uint8_t> stateBlob (const std::string& text, std::int64_t lengthField = -1)
{
    const auto length = static_cast<std::uint32_t> (lengthField < 0 ? text.size() : lengthField);
    std::vector<std::uint8_t> blob { 'V', 'C', '2', '!' };
    for (int shift = 0; shift < 32; shift += 8)
        blob.push_back (static_cast<std::uint8_t> (length >> shift));
    blob.insert (blob.end(), text.begin(), text.end());
    blob.push_back (0);
    return blob;
}

inline std::vector<std::uint8_t> defaultStateBlob() { return stateBlob (stateXml (defaultParams())); }

/** The framework's MemoryBlock text form of a hit's samples. */
inline std::string hitText (const std::vector<float>& samples)
{
    std::vector<std::uint8_t> bytes (samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        std::uint32_t word;
        std::memcpy (&word, &samples[i], 4);
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + static_cast<std::size_t> (b)] = static_cast<std::uint8_t> (word >> (8 * b));
    }

    static const char alphabet[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    std::string text = std::to_string (bytes.size()) + ".";
    const std::size_t characters = (bytes.size() * 8 + 5) / 6;
    for (std::size_t c = 0; c < characters; ++c)
    {
        unsigned value = 0;
        for (std::size_t bit = 0; bit < 6; ++bit)
        {
            const std::size_t at = c * 6 + bit;
            if (at / 8 < bytes.size() && ((bytes[at / 8] >> (at % 8)) & 1) != 0)
                value |= 1u << bit;
        }
        text += alphabet[value];
    }
    return text;
}

/** A hit of the given length whose samples tell positions apart. */
inline std::vector<float> testHit (std::size_t length, float scale = 1.0f)
{
    std::vector<float> samples (length);
    for (std::size_t i = 0; i < length; ++i)
        samples[i] = scale * static_cast<float> ((i * 37) % 1024) / 1024.0f - 0.5f * scale;
    return samples;
}

inline std::string keyModelXml (const std::string& rate, const std::vector<std::pair<std::string, std::string>>& hits)
{
    std::string xml = "<KeyModel rate=\"" + rate + "\">";
    for (const auto& [key, text] : hits)
        xml += "<Hit key=\"" + key + "\">" + text + "</Hit>";
    return xml + "</KeyModel>";
}

/** Marks a parameter as left out of a state. */
inline const std::string absent = "(absent)";

/** The default state with some parameters changed, left out or added. */
inline std::vector<ParamText> paramsWith (const std::vector<ParamText>& changes)
{
    auto params = defaultParams();
    for (const auto& change : changes)
    {
        bool found = false;
        for (auto it = params.begin(); it != params.end(); ++it)
            if (it->id == change.id)
            {
                found = true;
                if (change.value == absent)
                    params.erase (it);
                else
                    it->value = change.value;
                break;
            }
        if (! found && change.value != absent)
            params.push_back (change);
    }
    return params;
}

} // namespace sorbane_fixtures
