#pragma once

// Shared pieces of the editor tests: a processor with its editor built
// headlessly, the message loop pumped by hand, and images written into the
// build tree.

#include "editor/EditorContent.h"
#include "editor/SorbaneEditor.h"
#include "processor/SorbaneProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace juce
{
// The framework's own message dispatch; the shared code is built without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace velmora::sorbane::testing
{

/** Runs the message loop (timers, async updates) for about the given time. */
inline void pumpMessages (double milliseconds)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + milliseconds;
    do
    {
        while (juce::dispatchNextMessageOnSystemQueue (true))
        {
        }
        juce::Thread::sleep (1);
    } while (juce::Time::getMillisecondCounterHiRes() < end);
}

/** Sets a parameter in its own unit (a choice by index), as automation does. */
inline void setParameter (SorbaneProcessor& processor, const char* parameterId, float plainValue)
{
    auto* parameter = processor.parameterState.getParameter (parameterId);
    ASSERT_NE (parameter, nullptr) << parameterId;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (plainValue));
}

/** A processor and its editor, as a host holds them. */
struct EditorFixture
{
    EditorFixture() = default;

    SorbaneEditor& open()
    {
        editor.reset (dynamic_cast<SorbaneEditor*> (processor.createEditor()));
        return *editor;
    }

    SorbaneEditor::Impl& content() const
    {
        auto* impl = dynamic_cast<SorbaneEditor::Impl*> (editor->getChildComponent (0));
        if (impl == nullptr)
            throw std::runtime_error ("the editor has no content component");
        return *impl;
    }

    Control& control (const juce::String& parameterId) const
    {
        auto& controls = content().controls;
        const auto found = controls.find (parameterId);
        if (found == controls.end())
            throw std::runtime_error (("no control for " + parameterId).toStdString());
        return *found->second;
    }

    SorbaneProcessor processor;
    std::unique_ptr<SorbaneEditor> editor;
};

/** The smallest rectangle holding every pixel for which drawn() holds; empty when none does. */
template <typename Predicate> juce::Rectangle<int> inkBounds (const juce::Image& image, Predicate&& drawn)
{
    juce::Rectangle<int> bounds;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (drawn (image.getPixelAt (x, y)))
                bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                          : bounds.getUnion (juce::Rectangle<int> (x, y, 1, 1));
    return bounds;
}

/** Where tests put the pictures they render; inside the build tree. */
inline juce::File screenshotDirectory()
{
    auto directory = juce::File (SORBANE_SCREENSHOT_DIR);
    directory.createDirectory();
    return directory;
}

/** The Windows build has no PNG encoder (the plug-in draws no bitmaps), so its
    runs check the pictures without writing them. */
#if JUCE_WINDOWS
constexpr bool canWritePng = false;
#else
constexpr bool canWritePng = true;
#endif

inline bool writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = screenshotDirectory().getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
}

} // namespace velmora::sorbane::testing
