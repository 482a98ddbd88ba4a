#pragma once

// Shared pieces of the editor tests: a processor with its editor built
// headlessly, the message loop pumped by hand, and images written into the
// build tree.

#include "editor/AnimatedState.h"
#include "editor/EditorContent.h"
#include "editor/SorbaneEditor.h"
#include "processor/SorbaneProcessor.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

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

/** Runs the message loop until done() holds; false when it still does not
    after a bound generous enough for a slow, loaded machine. */
template <typename Predicate> bool pumpUntil (Predicate&& done, double timeoutMilliseconds = 20000.0)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMilliseconds;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= end)
            return false;
        pumpMessages (1.0);
    }
    return true;
}

/** Stops the fades' time while it lives: it moves only when the test advances
    it, so a slow timer or a descheduled test cannot skip past a fade. */
struct ManualAnimationClock
{
    ManualAnimationClock()
    {
        now() = 1000.0;
        ui::setAnimationClock (&read);
    }
    ~ManualAnimationClock() { ui::setAnimationClock (nullptr); }

    void advance (double milliseconds) { now() += milliseconds; }

    static double& now()
    {
        static double milliseconds = 0.0;
        return milliseconds;
    }
    static double read() { return now(); }

    JUCE_DECLARE_NON_COPYABLE (ManualAnimationClock)
};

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

#if JUCE_WINDOWS
/** The Windows build has no PNG library (the plug-in draws no bitmaps), so
    there the pictures are encoded here: unfiltered rows, compressed with the
    framework's zlib, non-premultiplied RGBA. */
inline bool writePngWithoutLibrary (const juce::Image& image, juce::OutputStream& out)
{
    static const auto crcTable = []
    {
        std::array<juce::uint32, 256> table{};
        for (juce::uint32 n = 0; n < 256; ++n)
        {
            auto c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        return table;
    }();

    const auto writeChunk = [&out] (const char* type, const juce::MemoryBlock& data)
    {
        auto crc = 0xffffffffu;
        const auto add = [&crc] (const void* bytes, size_t size)
        {
            for (size_t i = 0; i < size; ++i)
                crc = crcTable[(crc ^ static_cast<const juce::uint8*> (bytes)[i]) & 0xff] ^ (crc >> 8);
        };
        add (type, 4);
        add (data.getData(), data.getSize());
        return out.writeIntBigEndian (static_cast<int> (data.getSize())) && out.write (type, 4)
               && out.write (data.getData(), data.getSize()) && out.writeIntBigEndian (static_cast<int> (~crc));
    };

    juce::MemoryOutputStream header;
    header.writeIntBigEndian (image.getWidth());
    header.writeIntBigEndian (image.getHeight());
    for (const int field : { 8, 6, 0, 0, 0 }) // 8-bit RGBA, deflate, no filter, no interlace
        header.writeByte (static_cast<char> (field));

    juce::MemoryOutputStream pixels;
    {
        juce::GZIPCompressorOutputStream zlib (pixels, 6);
        const juce::Image::BitmapData bitmap (image, juce::Image::BitmapData::readOnly);
        std::vector<juce::uint8> row (1 + 4 * static_cast<size_t> (image.getWidth()));
        for (int y = 0; y < image.getHeight(); ++y)
        {
            auto* byte = row.data() + 1;
            for (int x = 0; x < image.getWidth(); ++x)
            {
                const auto colour = bitmap.getPixelColour (x, y);
                for (const auto channel : { colour.getRed(), colour.getGreen(), colour.getBlue(), colour.getAlpha() })
                    *byte++ = channel;
            }
            zlib.write (row.data(), row.size());
        }
    }

    return out.write ("\x89PNG\r\n\x1a\n", 8) && writeChunk ("IHDR", header.getMemoryBlock())
           && writeChunk ("IDAT", pixels.getMemoryBlock()) && writeChunk ("IEND", {});
}
#endif

inline bool writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = screenshotDirectory().getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream stream (file);
#if JUCE_WINDOWS
    return stream.openedOk() && writePngWithoutLibrary (image, stream);
#else
    return stream.openedOk() && juce::PNGImageFormat().writeImageToStream (image, stream);
#endif
}

} // namespace velmora::sorbane::testing
