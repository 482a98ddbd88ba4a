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

/** Each parameter's range in its own unit (a choice from 0 to its last index),
    for hosts that see normalised values. */
inline std::pair<double, double> plainRange (const std::string& id)
{
    static const std::vector<std::pair<std::string, std::pair<double, double>>> ranges { { "threshold", { -60, 0 } },
        { "range", { 0, 48 } }, { "attack", { 0.1, 200 } }, { "release", { 0.1, 2000 } },
        { "window_lo", { 20, 20000 } }, { "window_hi", { 20, 20000 } }, { "depth", { 0, 1 } }, { "mix", { 0, 1 } },
        { "sc_gain", { -12, 12 } }, { "sc_hpf", { 20, 2000 } }, { "sc_lpf", { 500, 20000 } }, { "knee", { 0, 12 } },
        { "trans_ms", { 1, 50 } }, { "balance", { -1, 1 } }, { "output", { -18, 18 } },
        { "detector_release", { 0.5, 10 } }, { "margin", { -12, 24 } }, { "time_tilt", { -100, 100 } },
        { "auto_offset", { 0, 24 } }, { "auto_return", { 0.1, 10 } }, { "lo_slope", { 0, 100 } },
        { "hi_slope", { 0, 100 } }, { "stereo_balance", { -100, 100 } }, { "detect", { 0, 2 } }, { "mode", { 0, 1 } },
        { "stereo_link", { 0, 1 } }, { "sc_listen", { 0, 1 } }, { "diff", { 0, 1 } }, { "lookahead", { 0, 3 } },
        { "trans_hold", { 0, 1 } }, { "auto_thresh", { 0, 1 } }, { "curve", { 0, 2 } }, { "bio", { 0, 1 } },
        { "route", { 0, 2 } }, { "bypass", { 0, 1 } }, { "mask", { 0, 1 } }, { "margin_on", { 0, 1 } },
        { "low_lookahead", { 0, 1 } }, { "key_model", { 0, 1 } }, { "stereo_mode", { 0, 2 } },
        { "timing_curve", { 0, 4 } } };
    for (const auto& [name, range] : ranges)
        if (name == id)
            return range;
    return { 0, 1 };
}

inline double normalised (const std::string& id, double plain)
{
    const auto [lo, hi] = plainRange (id);
    return (plain - lo) / (hi - lo);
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

/** An older version's state: no slopes, no processing or timing selectors. */
inline std::vector<ParamText> olderParams (const std::vector<ParamText>& extra)
{
    auto changes = std::vector<ParamText> { { "lo_slope", absent }, { "hi_slope", absent },
        { "stereo_balance", absent }, { "stereo_mode", absent }, { "timing_curve", absent } };
    changes.insert (changes.end(), extra.begin(), extra.end());
    return paramsWith (changes);
}

/** A state and the values (in the parameters' own units) it must load with. */
struct MigrationCase
{
    std::string name;
    std::vector<ParamText> params;
    std::vector<std::pair<std::string, double>> expected;
    std::string root = "VelmoraSorbane";
};

inline std::vector<MigrationCase> migrationCases()
{
    return {
        { "shape 4", olderParams ({ { "shape", "4.0" } }), { { "lo_slope", 100 }, { "hi_slope", 50 } } },
        { "shape 0", olderParams ({ { "shape", "0" } }), { { "lo_slope", 100 }, { "hi_slope", 100 } } },
        { "shape 1", olderParams ({ { "shape", "1" } }), { { "lo_slope", 0 }, { "hi_slope", 0 } } },
        { "shape 2", olderParams ({ { "shape", "2" } }), { { "lo_slope", 100 }, { "hi_slope", 0 } } },
        { "shape 3", olderParams ({ { "shape", "3" } }), { { "lo_slope", 0 }, { "hi_slope", 100 } } },
        { "shape 2.5 ties to 2", olderParams ({ { "shape", "2.5" } }), { { "lo_slope", 100 }, { "hi_slope", 0 } } },
        { "shape 3.5 ties to 4", olderParams ({ { "shape", "3.5" } }), { { "lo_slope", 100 }, { "hi_slope", 50 } } },
        { "shape 0.5 ties to 0", olderParams ({ { "shape", "0.5" } }), { { "lo_slope", 100 }, { "hi_slope", 100 } } },
        { "shape 2.6 rounds to 3", olderParams ({ { "shape", "2.6" } }), { { "lo_slope", 0 }, { "hi_slope", 100 } } },
        { "shape -1 is 0", olderParams ({ { "shape", "-1" } }), { { "lo_slope", 100 }, { "hi_slope", 100 } } },
        { "shape nan is 0", olderParams ({ { "shape", "nan" } }), { { "lo_slope", 100 }, { "hi_slope", 100 } } },
        { "shape 1e300 is 5", olderParams ({ { "shape", "1e300" } }),
            { { "lo_slope", 94.9827f }, { "hi_slope", 94.9827f } } },
        { "shape 7 is 5 with the default window", olderParams ({ { "shape", "7" } }),
            { { "lo_slope", 94.9827f }, { "hi_slope", 94.9827f } } },
        { "shape 5 over six octaves", olderParams ({ { "shape", "5" }, { "window_lo", "100.0" }, { "window_hi", "6400.0" } }),
            { { "lo_slope", 94.4444f }, { "hi_slope", 94.4444f } } },
        { "shape 5 over an empty window", olderParams ({ { "shape", "5" }, { "window_lo", "500.0" }, { "window_hi", "500.0" } }),
            { { "lo_slope", 0 }, { "hi_slope", 0 } } },
        { "shape 5 over an inverted window", olderParams ({ { "shape", "5" }, { "window_lo", "900.0" }, { "window_hi", "300.0" } }),
            { { "lo_slope", 0 }, { "hi_slope", 0 } } },
        { "shape 5 without window values", olderParams ({ { "shape", "5" }, { "window_lo", absent }, { "window_hi", absent } }),
            { { "lo_slope", 94.9827f }, { "hi_slope", 94.9827f } } },
        // A parameter without an entry takes its default.
        { "a saved lo_slope wins over shape", paramsWith ({ { "shape", "1" }, { "lo_slope", "30.0" }, { "hi_slope", absent } }),
            { { "lo_slope", 30 }, { "hi_slope", 100 } } },
        { "missing selectors keep the saved routing and timing",
            olderParams ({ { "route", "2.0" }, { "curve", "1.0" }, { "bio", "1.0" } }),
            { { "stereo_mode", 2 }, { "timing_curve", 4 }, { "stereo_balance", 0 }, { "route", 2 }, { "curve", 1 } } },
        { "present selectors are kept", paramsWith ({ { "stereo_mode", "1.0" }, { "timing_curve", "2.0" } }),
            { { "stereo_mode", 1 }, { "timing_curve", 2 }, { "stereo_balance", 0 } } },
        { "obsolete ids are dropped",
            paramsWith ({ { "detector", "1.0" }, { "protect_lo", "1.0" }, { "protect_hi", "1.0" }, { "limiter", "1.0" },
                { "gr_warning", "1.0" }, { "track", "1.0" }, { "release", "300.0" } }),
            { { "release", 300 } } },
        { "the root's letter case does not matter", paramsWith ({ { "release", "300.0" } }), { { "release", 300 } },
            "velmoraSORBANE" },
    };
}

} // namespace sorbane_fixtures
