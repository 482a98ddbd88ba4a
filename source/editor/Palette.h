#pragma once

// The editor's nine fixed colours; every view and the look and feel draw with these.

#include <juce_graphics/juce_graphics.h>

#include <cmath>

namespace velmora::sorbane::palette
{

const juce::Colour muted{ 0xFF9EAFB0 };      // captions, switch text when off, grid labels, track spectrum
const juce::Colour amber{ 0xFFD8AA63 };      // warning text
const juce::Colour accent{ 0xFF64D8FF };     // values, highlights, focus, gain-reduction curve
const juce::Colour text{ 0xFFF1EDE4 };       // primary text
const juce::Colour dim{ 0xFF567174 };        // switch LED when off, key spectrum, band-window outline
const juce::Colour field{ 0xFF081113 };      // background of buttons, combo boxes, text editors
const juce::Colour outline{ 0xFF2B3E42 };    // outlines, knob track, grid lines, highlighted menu row
const juce::Colour panel{ 0xFF14272B };      // popup menu, tooltip and switch body
const juce::Colour background{ 0xFF0C181B }; // editor and spectrum background

} // namespace velmora::sorbane::palette

namespace velmora::sorbane::palette
{

/** The colour with its alpha byte set to the integer nearest to 255 k (ties to even), 0..255. */
inline juce::Colour withOpacity (juce::Colour colour, double k) noexcept
{
    if (! (k > 0.0))
        return colour.withAlpha (static_cast<juce::uint8> (0));
    if (k >= 1.0)
        return colour.withAlpha (static_cast<juce::uint8> (255));
    return colour.withAlpha (static_cast<juce::uint8> (std::nearbyint (255.0 * k)));
}

/** The colour with its alpha byte set to the integer nearest to alpha × k (ties to even), at most 255. */
inline juce::Colour withAlphaMultiplied (juce::Colour colour, double k) noexcept
{
    const auto alpha = std::nearbyint (colour.getAlpha() * (std::isfinite (k) ? k : 0.0));
    return colour.withAlpha (static_cast<juce::uint8> (juce::jlimit (0.0, 255.0, alpha)));
}

} // namespace velmora::sorbane::palette
