// The learned hit as a CLAP host sees it: learning one marks the state dirty,
// it travels with the saved state into a fresh instance at the same rate,
// where it is in the engine after one block and changes how the next hit is
// ducked; at another rate it is not loaded.

#include "../support/KickTrain.h"
#include "PluginFixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace sorbane_test;
using namespace velmora::sorbane;

namespace
{
constexpr uint32_t blockSize = 256;

struct Active
{
    Instance plugin;
    double rate;

    Active (const PluginLibrary& library, TestHost& host, double sampleRate, const std::vector<uint8_t>& state = {})
        : plugin (library, host)
        , rate (sampleRate)
    {
        if (! state.empty())
            EXPECT_TRUE (loadState (plugin, state, 4096));
        EXPECT_TRUE (plugin->activate (plugin.get(), rate, 1, blockSize));
        EXPECT_TRUE (plugin->start_processing (plugin.get()));
    }

    ~Active()
    {
        plugin->stop_processing (plugin.get());
        plugin->deactivate (plugin.get());
    }

    /** Renders the bass under kicks in the key; returns the left output. */
    std::vector<float> render (int samples, int hits, bool bass = false)
    {
        std::vector<float> out;
        std::vector<float> left (blockSize), right (blockSize), keyLeft (blockSize), keyRight (blockSize);
        for (int start = 0; start < samples; start += static_cast<int> (blockSize))
        {
            const auto frames = std::min (static_cast<int> (blockSize), samples - start);
            for (int i = 0; i < frames; ++i)
            {
                left[static_cast<size_t> (i)] = right[static_cast<size_t> (i)] =
                    bass ? kicks::bassSample (rate, start + i) : 0.0f;
                keyLeft[static_cast<size_t> (i)] = keyRight[static_cast<size_t> (i)] =
                    kicks::kickSample (rate, start + i, hits);
            }
            InputEvents in;
            OutputEvents events;
            EXPECT_EQ (processStereoInPlace (plugin, left.data(), right.data(), keyLeft.data(), keyRight.data(),
                           static_cast<uint32_t> (frames), start, in, events),
                CLAP_PROCESS_CONTINUE);
            out.insert (out.end(), left.begin(), left.begin() + frames);
        }
        return out;
    }

    std::vector<uint8_t> save() { return saveState (plugin, 4096); }
};

std::string keyModelOf (const std::vector<uint8_t>& state)
{
    return kicks::keyModelText (state.data(), state.size());
}

class ClapLearnedHit : public PluginFixture
{
};
} // namespace

TEST_F (ClapLearnedHit, SurvivesSavingAndReloadingAtTheSameRateOnly)
{
    constexpr double rate = 48000.0;

    TestHost learnerHost;
    std::vector<uint8_t> state;
    {
        Active learner (library, learnerHost, rate);
        learner.render (blockSize, 0);
        learnerHost.serviceMainThread (learner.plugin.get());
        EXPECT_EQ (learnerHost.dirtyMarks.load(), 0);

        learner.render (kicks::length (rate, 4), 4);
        learnerHost.serviceMainThread (learner.plugin.get());
        EXPECT_EQ (learnerHost.dirtyMarks.load(), 1);
        state = learner.save();
    }
    const auto saved = keyModelOf (state);
    ASSERT_NE (saved.find ("rate=\"48000"), std::string::npos) << saved;
    ASSERT_NE (saved.find ("<Hit key=\"0\""), std::string::npos) << saved;

    // Same rate: after one block the engine's hit is the saved one, and the
    // first kick is ducked by it, unlike in an instance that learned nothing.
    std::vector<float> withHit, without;
    {
        Active restored (library, host, rate, state);
        restored.render (blockSize, 0);
        EXPECT_EQ (keyModelOf (restored.save()), saved);
        withHit = restored.render (kicks::length (rate, 1), 1, true);
        host.serviceMainThread (restored.plugin.get());
        EXPECT_EQ (host.dirtyMarks.load(), 0);
    }
    {
        Active fresh (library, host, rate);
        fresh.render (blockSize, 0);
        without = fresh.render (kicks::length (rate, 1), 1, true);
    }
    double difference = 0.0;
    for (size_t i = 0; i < withHit.size(); ++i)
        difference = std::max (difference, static_cast<double> (std::abs (withHit[i] - without[i])));
    EXPECT_GT (difference, 1e-3);

    // Another rate: not loaded.
    {
        Active other (library, host, 44100.0, state);
        other.render (blockSize, 0);
        EXPECT_EQ (keyModelOf (other.save()), "");
    }
}
