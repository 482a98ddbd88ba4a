// The editor as a VST3 host sees it through the framework's own plug-in view
// hosting: the default size, resizing only within the limits at the fixed
// aspect ratio, and opening and closing it many times while another thread
// processes audio.

#include "../support/ResidentMemory.h"
#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace sorbane_test
{
bool prepareDisplayForEditors();
} // namespace sorbane_test

namespace velmora::sorbane::host
{
namespace
{
    constexpr double designRatio = 1120.0 / 988.0;

    bool hasDisplay()
    {
        static const bool usable = sorbane_test::prepareDisplayForEditors();
        return usable;
    }

    /** The host's plug-in window: a top-level component holding the plug-in's view. */
    struct HostWindow : juce::Component
    {
        explicit HostWindow (juce::AudioProcessorEditor* editorToShow)
            : editor (editorToShow)
        {
            addAndMakeVisible (*editor);
            setSize (editor->getWidth(), editor->getHeight());
            addToDesktop (0);
            setVisible (true);
        }

        ~HostWindow() override
        {
            // The framework's host side answers each configure event of the
            // plug-in's window with a deferred call on its embedding component,
            // which must still exist when the call runs: let those calls run
            // before the window closes.
            juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
            editor.reset();
            removeFromDesktop();
        }

        void childBoundsChanged (juce::Component*) override { setSize (editor->getWidth(), editor->getHeight()); }

        std::unique_ptr<juce::AudioProcessorEditor> editor;
    };

    /** Renders blocks on its own thread until stopped, as a host's audio thread does. */
    class AudioThread
    {
    public:
        explicit AudioThread (juce::AudioPluginInstance& pluginToRun)
            : plugin (pluginToRun)
            , thread ([this] { run(); })
        {
        }

        ~AudioThread() { stop(); }

        void stop()
        {
            running = false;
            if (thread.joinable())
                thread.join();
        }

        std::atomic<int> blocks{ 0 };
        std::atomic<bool> finite{ true };

    private:
        void run()
        {
            const auto channels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
            juce::AudioBuffer<float> block (channels, 256);
            juce::MidiBuffer midi;

            for (int start = 0; running; start += 256)
            {
                for (int channel = 0; channel < channels; ++channel)
                    for (int i = 0; i < 256; ++i)
                        block.setSample (
                            channel, i, 0.3f * static_cast<float> (std::sin (0.01 * (start + i) * (channel + 1))));

                plugin.processBlock (block, midi);
                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < 256; ++i)
                        if (! std::isfinite (block.getSample (channel, i)))
                            finite = false;
                ++blocks;
                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }
        }

        juce::AudioPluginInstance& plugin;
        std::atomic<bool> running{ true };
        std::thread thread;
    };

    void dispatchFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

    TEST (Vst3Editor, OpensAtTheDesignSizeAndResizesOnlyWithinItsLimits)
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no X display (set DISPLAY, e.g. run under Xvfb) - editor not tested";

        HostedSorbane hosted (48000.0, 256);
        ASSERT_TRUE (hosted.isLoaded());
        ASSERT_TRUE (hosted.instance().hasEditor());

        HostWindow window (hosted.instance().createEditorIfNeeded());
        ASSERT_NE (window.editor, nullptr);
        dispatchFor (50);
        EXPECT_EQ (window.editor->getWidth(), 1120);
        EXPECT_EQ (window.editor->getHeight(), 988);

        struct Case
        {
            int width, height;
        };
        const Case wanted[] = { { 100, 100 }, { 5000, 5000 }, { 1400, 900 }, { 950, 1300 }, { 1560, 1376 },
            { 900, 794 }, { 1120, 988 } };

        for (const auto& c : wanted)
        {
            SCOPED_TRACE (juce::String (c.width) + " x " + juce::String (c.height));
            // A user dragging the host's frame: the host asks the view to check the size.
            window.editor->setSize (c.width, c.height);
            dispatchFor (20);
            const auto w = window.editor->getWidth(), h = window.editor->getHeight();
            EXPECT_GE (w, 900);
            EXPECT_LE (w, 1560);
            EXPECT_GE (h, 794);
            EXPECT_LE (h, 1376);
            EXPECT_NEAR (static_cast<double> (w) / h, designRatio, 2.0 / h);
        }
    }

    TEST (Vst3Editor, OpensAndClosesFiftyTimesWhileAudioRuns)
    {
        if (! hasDisplay())
            GTEST_SKIP() << "no X display (set DISPLAY, e.g. run under Xvfb) - editor not tested";

        HostedSorbane hosted (48000.0, 256);
        ASSERT_TRUE (hosted.isLoaded());

        AudioThread audio (hosted.instance());
        long memoryAfterWarmUp = 0;
        for (int cycle = 0; cycle < 50; ++cycle)
        {
            if (cycle == 10)
                memoryAfterWarmUp = sorbane_test::residentKilobytes();

            SCOPED_TRACE (cycle);
            {
                HostWindow window (hosted.instance().createEditorIfNeeded());
                ASSERT_NE (window.editor, nullptr);
                if (cycle % 10 == 0)
                {
                    window.editor->setSize (1300, 1300);
                    dispatchFor (10);
                    EXPECT_NEAR (static_cast<double> (window.editor->getWidth()) / window.editor->getHeight(),
                        designRatio, 0.01);
                }
            }
            dispatchFor (2);
            EXPECT_EQ (hosted.instance().getActiveEditor(), nullptr) << "the host still holds an editor";
        }

        audio.stop();
        // Half a megabyte per leaked editor would add up to some 20 MB here.
#if ! SORBANE_SANITIZED // a sanitizer's quarantine and shadow memory grow by design
        EXPECT_LT (sorbane_test::residentKilobytes() - memoryAfterWarmUp, 8 * 1024) << "memory grows with every editor";
#endif
        EXPECT_TRUE (audio.finite.load());
        EXPECT_GT (audio.blocks.load(), 50) << "the audio thread hardly ran";
    }
} // namespace
} // namespace velmora::sorbane::host
