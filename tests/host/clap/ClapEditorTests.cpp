// The editor as a CLAP host sees it through the gui extension: its default
// size, resize hints and limits at the fixed aspect ratio, the host's scale,
// and opening and closing it many times while another thread processes audio.

#include "../support/ResidentMemory.h"
#include "PluginFixture.h"

#include <gtest/gtest.h>

// After the test framework: Xlib's macros would clash with it.
#include "ParentWindow.h"

#include <atomic>
#include <cmath>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

using namespace sorbane_test;

namespace
{

constexpr double designRatio = 1120.0 / 988.0;

class ClapEditor : public PluginFixture
{
protected:
    /** Sizes stay inside the limits, scaled by the host's scale, at the design ratio. */
    static void expectWithinLimits (uint32_t width, uint32_t height, double scale)
    {
        EXPECT_GE (width, std::floor (900 * scale));
        EXPECT_LE (width, std::ceil (1560 * scale));
        EXPECT_GE (height, std::floor (794 * scale));
        EXPECT_LE (height, std::ceil (1376 * scale));
        EXPECT_NEAR (static_cast<double> (width) / height, designRatio, 2.0 / height);
    }
};

TEST_F (ClapEditor, ReportsTheDesignSizeAndResizesOnlyWithinItsLimits)
{
    Instance plugin (library, host);
    const auto* gui = plugin.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);
    ASSERT_TRUE (gui->create (plugin.get(), nativeWindowApi, false));

    uint32_t width = 0, height = 0;
    ASSERT_TRUE (gui->get_size (plugin.get(), &width, &height));
    EXPECT_EQ (width, 1120u);
    EXPECT_EQ (height, 988u);

    ASSERT_TRUE (gui->can_resize (plugin.get()));
    clap_gui_resize_hints_t hints{};
    ASSERT_TRUE (gui->get_resize_hints (plugin.get(), &hints));
    EXPECT_TRUE (hints.can_resize_horizontally);
    EXPECT_TRUE (hints.can_resize_vertically);
    EXPECT_TRUE (hints.preserve_aspect_ratio);
    ASSERT_GT (hints.aspect_ratio_height, 0u);
    EXPECT_NEAR (static_cast<double> (hints.aspect_ratio_width) / hints.aspect_ratio_height, designRatio, 1.0e-4);

    struct Case
    {
        uint32_t width, height;
    };
    const Case wanted[] = { { 1, 1 }, { 100, 2000 }, { 5000, 5000 }, { 1400, 900 }, { 950, 1300 }, { 1120, 988 },
        { 1560, 1376 }, { 900, 794 } };

    for (const auto scale : { 1.0, 2.0 })
    {
        ASSERT_TRUE (gui->set_scale (plugin.get(), scale));
        for (const auto& c : wanted)
        {
            SCOPED_TRACE ("scale " + std::to_string (scale) + ", asked " + std::to_string (c.width) + " x "
                          + std::to_string (c.height));
            auto w = static_cast<uint32_t> (c.width * scale), h = static_cast<uint32_t> (c.height * scale);
            ASSERT_TRUE (gui->adjust_size (plugin.get(), &w, &h));
            expectWithinLimits (w, h, scale);

            // The host sets what it was told; the editor keeps it.
            ASSERT_TRUE (gui->set_size (plugin.get(), w, h));
            uint32_t setW = 0, setH = 0;
            ASSERT_TRUE (gui->get_size (plugin.get(), &setW, &setH));
            EXPECT_EQ (setW, w);
            EXPECT_EQ (setH, h);

            // A size outside the limits set directly is brought back inside them.
            ASSERT_TRUE (gui->set_size (
                plugin.get(), static_cast<uint32_t> (c.width * scale), static_cast<uint32_t> (c.height * scale)));
            ASSERT_TRUE (gui->get_size (plugin.get(), &setW, &setH));
            expectWithinLimits (setW, setH, scale);
        }
    }

    gui->destroy (plugin.get());
}

#if SORBANE_TEST_HAS_PARENT_WINDOW

/** Processes blocks of a tone on its own thread until stopped, as a host's audio thread does. */
class AudioThread
{
public:
    explicit AudioThread (const Instance& pluginToRun)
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
    std::atomic<int> failures{ 0 };

private:
    void run()
    {
        constexpr uint32_t frames = 256;
        std::vector<float> left (frames), right (frames), keyLeft (frames), keyRight (frames);
        InputEvents in;
        OutputEvents out;

        if (! plugin->start_processing (plugin.get()))
        {
            ++failures;
            return;
        }

        for (int64_t start = 0; running; start += frames)
        {
            for (uint32_t i = 0; i < frames; ++i)
            {
                const auto t = static_cast<double> (start + i) / 48000.0;
                left[i] = right[i] = static_cast<float> (0.3 * std::sin (2.0 * std::numbers::pi * 80.0 * t));
                keyLeft[i] = keyRight[i] = static_cast<float> (0.5 * std::sin (2.0 * std::numbers::pi * 60.0 * t));
            }

            if (processStereoInPlace (
                    plugin, left.data(), right.data(), keyLeft.data(), keyRight.data(), frames, start, in, out)
                != CLAP_PROCESS_CONTINUE)
                ++failures;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        plugin->stop_processing (plugin.get());
    }

    const Instance& plugin;
    std::atomic<bool> running{ true };
    std::thread thread;
};

TEST_F (ClapEditor, OpensAndClosesFiftyTimesWhileAudioRuns)
{
    const ParentWindow parent (1600, 1400);
    if (! parent.isOpen())
        GTEST_SKIP() << "no X display (set DISPLAY, e.g. run under Xvfb) - editor embedding not tested";

    Instance plugin (library, host);
    const auto* gui = plugin.extension<clap_plugin_gui_t> (CLAP_EXT_GUI);
    ASSERT_NE (gui, nullptr);
    ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, 256));

    AudioThread audio (plugin);
    const auto window = parent.clapWindow();

    long memoryAfterWarmUp = 0;
    for (int cycle = 0; cycle < 50; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        ASSERT_TRUE (gui->create (plugin.get(), nativeWindowApi, false));
        ASSERT_TRUE (gui->set_parent (plugin.get(), &window));
        ASSERT_TRUE (gui->show (plugin.get()));

        // A few turns of the host's main loop with the editor up; every tenth
        // time also a resize, as a user dragging the host's frame.
        for (int i = 0; i < 4; ++i)
            host.serviceMainThread (plugin.get());
        if (cycle % 10 == 0)
        {
            uint32_t w = 1300 + static_cast<uint32_t> (cycle), h = 1000;
            ASSERT_TRUE (gui->adjust_size (plugin.get(), &w, &h));
            ASSERT_TRUE (gui->set_size (plugin.get(), w, h));
            host.serviceMainThread (plugin.get());
        }
        EXPECT_EQ (parent.childCount(), 1u);

        ASSERT_TRUE (gui->hide (plugin.get()));
        gui->destroy (plugin.get());
        host.serviceMainThread (plugin.get());
        EXPECT_EQ (parent.childCount(), 0u) << "the editor window outlived destroy";

        if (cycle == 9)
            memoryAfterWarmUp = residentKilobytes();
    }

    audio.stop();
    EXPECT_EQ (audio.failures.load(), 0);
    EXPECT_GT (audio.blocks.load(), 50) << "the audio thread hardly ran";

    // An editor holds half a megabyte (the spectrum's histories alone); one
    // leaked per cycle would add some 20 MB over forty cycles, while caches
    // filled in the first cycles stay put (about 0.2 MB of growth measured).
#if ! SORBANE_SANITIZED // a sanitizer's quarantine and shadow memory grow by design
    EXPECT_LT (residentKilobytes() - memoryAfterWarmUp, 8 * 1024) << "memory grows with every editor";
#endif

    plugin->deactivate (plugin.get());
}

#endif

} // namespace
