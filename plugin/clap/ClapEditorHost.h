#pragma once

// Holds the editor on the host's window: its own size is the editor's size
// after the host's scale, and the editor follows size changes from either side.
// Main thread only.

#include "ClapPlugin.h"

namespace velmora::sorbane::clap
{

class EditorHost : public juce::Component
{
public:
    EditorHost (ClapPlugin& ownerIn, juce::AudioProcessorEditor* editorIn)
        : owner (ownerIn)
        , editor (editorIn)
    {
        setOpaque (true);
        addAndMakeVisible (*editor);
        fitToEditor();
    }

    ~EditorHost() override
    {
        // The processor must forget its editor before the editor goes, as the
        // framework's own format clients do; else it would hand out a dead one.
        editor->processor.editorBeingDeleted (editor.get());
        editor.reset();
    }

    juce::AudioProcessorEditor& getEditor() const noexcept { return *editor; }

    void setScale (double scale)
    {
        editor->setScaleFactor (static_cast<float> (scale));
        fitToEditor();
    }

    /** Size in the host's pixels for an editor of the given logical size. */
    juce::Point<int> hostSizeFor (juce::Rectangle<int> logical) const
    {
        const auto scaled = logical.toDouble() * owner.guiScale;
        return {juce::roundToInt (scaled.getWidth()), juce::roundToInt (scaled.getHeight())};
    }

    juce::Rectangle<int> logicalBoundsFor (uint32_t width, uint32_t height) const
    {
        return {juce::roundToInt (width / owner.guiScale), juce::roundToInt (height / owner.guiScale)};
    }

    void setSizeFromHost (uint32_t width, uint32_t height)
    {
        const juce::ScopedValueSetter<bool> fromHost (resizingFromHost, true);
        const auto logical = logicalBoundsFor (width, height);
        editor->setSize (logical.getWidth(), logical.getHeight());
        fitToEditor();
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

    void childBoundsChanged (juce::Component* child) override
    {
        if (child != editor.get())
            return;

        fitToEditor();

        // The editor resized itself (its corner, or its own layout): ask the host to follow.
        if (! resizingFromHost && owner.hostGui != nullptr && owner.hostGui->request_resize != nullptr)
            owner.hostGui->request_resize (
                owner.host, static_cast<uint32_t> (getWidth()), static_cast<uint32_t> (getHeight()));
    }

private:
    void fitToEditor()
    {
        editor->setTopLeftPosition (0, 0);
        const auto bounds = editor->getBoundsInParent();
        setSize (bounds.getWidth(), bounds.getHeight());
    }

    ClapPlugin& owner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool resizingFromHost = false;
};

} // namespace velmora::sorbane::clap
