// Where every child of the editor's content sits on the 1120 x 988 design, and
// what the content paints beneath them: the header text, the rules and the
// panel headings. Coordinates are design pixels; the window scales the whole.

#include "editor/EditorContent.h"

namespace velmora::sorbane
{

namespace
{
    struct Placement
    {
        const char* parameterId;
        int x, y;
    };

    // The primary knob row, left to right.
    constexpr const char* primaryRow[] = {
        "window_lo",
        "lo_slope",
        "window_hi",
        "hi_slope",
        "threshold",
        "range",
        "attack",
        "release",
    };

    // The small knobs of the four bottom panels.
    constexpr Placement smallKnobs[] = {
        { "sc_gain", 28, 654 },
        { "detector_release", 156, 654 },
        { "sc_hpf", 28, 752 },
        { "sc_lpf", 156, 752 },
        { "knee", 302, 654 },
        { "margin", 430, 654 },
        { "auto_offset", 302, 752 },
        { "auto_return", 430, 752 },
        { "trans_ms", 576, 654 },
        { "time_tilt", 704, 654 },
        { "stereo_balance", 850, 654 },
        { "depth", 978, 654 },
    };

    constexpr int panelLeft = 28, panelPitch = 274, panelWidth = 242;
    constexpr const char* panelHeadings[] = { "SIDECHAIN", "THRESHOLD / AUTO", "TIMING", "STEREO" };

    // The separating rules: header, above the panels, between header switches
    // and compact knobs, between window and threshold knobs, between panels.
    struct Rule
    {
        int x, y, w, h;
    };

    constexpr Rule rules[] = {
        { 32, 80, 1056, 1 },
        { 28, 608, 1064, 1 },
        { 770, 16, 1, 48 },
        { 560, 484, 1, 100 },
        { 286, 628, 1, 332 },
        { 560, 628, 1, 332 },
        { 834, 628, 1, 332 },
    };

    juce::Font headerFont (float height, int style, float kerning)
    {
        return juce::Font (height, style).withExtraKerningFactor (kerning);
    }

    struct TextRun
    {
        juce::GlyphArrangement glyphs;
        juce::Colour colour;
    };
} // namespace

void SorbaneEditor::Impl::placeControl (const juce::String& parameterId, juce::Rectangle<int> bounds, int mode)
{
    if (const auto found = controls.find (parameterId); found != controls.end())
        found->second->setLayoutMode (bounds, mode);
}

void SorbaneEditor::Impl::placeRowColumn (int x, int y, std::initializer_list<const char*> parameterIds)
{
    for (const auto* parameterId : parameterIds)
    {
        placeControl (parameterId, { x, y, 242, 30 }, LayoutMode::row);
        y += 38;
    }
}

void SorbaneEditor::Impl::resized()
{
    // Header switches, right to left from x = 744, each as wide as its text wants.
    auto right = 744;
    auto modeLeft = right;
    for (const auto* parameterId : { "bypass", "diff", "mask", "mode" })
    {
        const auto found = controls.find (parameterId);
        const auto w = found != controls.end() ? found->second->preferredSwitchWidth() : 0;
        modeLeft = right - w;
        placeControl (parameterId, { modeLeft, 23, w, 34 }, LayoutMode::header);
        right = modeLeft - 10;
    }

    helpButton.setBounds (modeLeft - 44, 23, 34, 34);

    placeControl ("output", { 792, 8, 144, 64 }, LayoutMode::compact);
    placeControl ("mix", { 944, 8, 144, 64 }, LayoutMode::compact);

    spectrumView.setBounds (28, 92, 1064, 360);
    meter.setBounds (30, 16, 12, 48);

    for (int i = 0; i < static_cast<int> (std::size (primaryRow)); ++i)
        placeControl (primaryRow[i], { 28 + 133 * i, 464, 133, 124 }, LayoutMode::primary);

    for (const auto& knob : smallKnobs)
        placeControl (knob.parameterId, { knob.x, knob.y, 114, 90 }, LayoutMode::normal);

    placeRowColumn (28, 854, { "detect", "key_model", "sc_listen" });
    placeRowColumn (302, 854, { "margin_on", "auto_thresh" });
    placeRowColumn (576, 758, { "trans_hold", "lookahead", "low_lookahead", "timing_curve" });
    placeRowColumn (850, 758, { "stereo_mode" });

    routingMessage.setBounds (850, 798, 242, 38);
}

void SorbaneEditor::Impl::paint (juce::Graphics& g)
{
    g.fillAll (palette::background);

    // Header text: the two title words over the subtitle and the version, the
    // block centred on y = 40 whatever the typeface's ascent.
    const auto titleFont = headerFont (18.0f, juce::Font::bold, 0.105f);
    const auto subtitleFont = headerFont (9.5f, juce::Font::plain, 0.075f);

    TextRun runs[4];
    runs[0].glyphs.addLineOfText (titleFont, "VELMORA", 56.0f, 0.0f);
    runs[0].colour = palette::text;
    runs[1].glyphs.addLineOfText (titleFont, "SORBANE", 56.0f + titleFont.getStringWidthFloat ("VELMORA "), 0.0f);
    runs[1].colour = palette::accent;
    runs[2].glyphs.addLineOfText (subtitleFont, "SPECTRAL DYNAMICS", 57.0f, 22.0f);
    runs[2].colour = palette::muted;
    const auto subtitleRight = runs[2].glyphs.getBoundingBox (0, -1, false).getRight();
    runs[3].glyphs.addLineOfText (subtitleFont, JucePlugin_VersionString, subtitleRight + 12.0f, 22.0f);
    runs[3].colour = palette::muted;

    auto block = runs[0].glyphs.getBoundingBox (0, -1, false);
    for (const auto& run : runs)
        block = block.getUnion (run.glyphs.getBoundingBox (0, -1, false));

    const auto shift = 40.0f - (block.getY() + block.getHeight() * 0.5f);
    for (auto& run : runs)
    {
        run.glyphs.moveRangeOfGlyphs (0, -1, 0.0f, shift);
        g.setColour (run.colour);
        run.glyphs.draw (g);
    }

    g.setColour (palette::outline);
    for (const auto& rule : rules)
        g.fillRect (rule.x, rule.y, rule.w, rule.h);

    g.setFont (headerFont (12.5f, juce::Font::plain, 0.12f));
    g.setColour (palette::accent);
    for (int k = 0; k < static_cast<int> (std::size (panelHeadings)); ++k)
        g.drawText (
            panelHeadings[k], panelLeft + panelPitch * k, 628, panelWidth, 18, juce::Justification::centredLeft, true);
}

} // namespace velmora::sorbane
