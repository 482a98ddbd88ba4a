// The latency a host hears from the CLAP file through the C ABI, and the
// audio measured against it: with a silent key the wet path is the track
// delayed, so the output must be the input delayed by exactly the reported
// latency, sample for sample - for settings made before activation, for
// changes while active (a restart, then latency->changed on activation) and
// across the "bypass" parameter, CLAP having no host bypass of its own.

#include "PluginFixture.h"
#include "../support/LatencyTable.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

using namespace sorbane_test;

namespace
{

/** A plain parameter value: a choice is its index, a switch's "On" is 1. */
struct Setting
{
    const char* identifier;
    double value;
};

constexpr double on = 1.0;
constexpr double lookahead10ms = 3.0;

using Stereo = std::array<std::vector<float>, 2>;

Stereo silence (int numSamples)
{
    return {std::vector<float> (static_cast<size_t> (numSamples)), std::vector<float> (static_cast<size_t> (numSamples))};
}

// A tone that differs between the channels, so that a swap or a time jump shows.
Stereo tone (double sampleRate, int numSamples, float gain = 1.0f)
{
    auto signal = silence (numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        const auto phase = 2.0 * std::numbers::pi * 441.0 * i / sampleRate;
        signal[0][static_cast<size_t> (i)] = gain * static_cast<float> (0.5 * std::sin (phase));
        signal[1][static_cast<size_t> (i)] = gain * static_cast<float> (0.25 * std::cos (phase));
    }
    return signal;
}

/** Empty when output is input delayed by latency samples exactly (silence
    before), from sample firstChecked on; else where and how it first differs. */
std::string differenceFromDelayed (const Stereo& output, const Stereo& input, int latency, int firstChecked = 0)
{
    for (int i = firstChecked; i < static_cast<int> (output[0].size()); ++i)
        for (size_t channel = 0; channel < 2; ++channel)
        {
            const auto source = i - latency;
            const auto expected = source >= 0 ? input[channel][static_cast<size_t> (source)] : 0.0f;
            if (const auto actual = output[channel][static_cast<size_t> (i)]; actual != expected)
                return "channel " + std::to_string (channel) + ", sample " + std::to_string (i) + ": "
                       + std::to_string (actual) + " instead of " + std::to_string (expected);
        }

    return {};
}

uint32_t latencyOf (const Instance& plugin)
{
    return plugin.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY)->get (plugin.get());
}

/** Sets parameters while inactive, as a host restoring a project does. */
void setBeforeActivation (const Instance& plugin, const std::vector<Setting>& settings)
{
    InputEvents in;
    for (const auto& setting : settings)
        in.addParamValue (idOf (setting.identifier), setting.value);

    OutputEvents out;
    paramsOf (plugin)->flush (plugin.get(), in.get(), out.get());
}

/** Every parameter back to its default, while inactive. */
void resetToDefaults (const Instance& plugin)
{
    InputEvents in;
    for (const auto& info : infosOf (plugin))
        in.addParamValue (info.id, info.default_value);

    OutputEvents out;
    paramsOf (plugin)->flush (plugin.get(), in.get(), out.get());
}

/** A parameter change at a sample of the stream that play() is given. */
struct Change
{
    int at;
    Setting setting;
};

/** Plays an active plug-in as a host's audio callback does, in place, with a
    silent stereo key, on the calling thread. */
Stereo play (const Instance& plugin, uint32_t blockSize, const Stereo& input, const std::vector<Change>& changes = {})
{
    auto output = input;
    auto key = silence (static_cast<int> (blockSize));
    const auto length = static_cast<int> (input[0].size());

    for (int start = 0; start < length; start += static_cast<int> (blockSize))
    {
        const auto frames = std::min (static_cast<int> (blockSize), length - start);
        InputEvents in;
        for (const auto& change : changes)
            if (change.at >= start && change.at < start + frames)
                in.addParamValue (idOf (change.setting.identifier), change.setting.value,
                    static_cast<uint32_t> (change.at - start));

        OutputEvents out;
        EXPECT_EQ (processStereoInPlace (plugin, output[0].data() + start, output[1].data() + start, key[0].data(),
                       key[1].data(), static_cast<uint32_t> (frames), start, in, out),
            CLAP_PROCESS_CONTINUE);
    }

    return output;
}

class ClapLatency : public PluginFixture
{
};

//==============================================================================
TEST_F (ClapLatency, SettingsMadeBeforeActivationGiveTheTableLatency)
{
    // One instance per rate; between activations every parameter goes back
    // to its default and the row's settings are made, as a host restoring
    // another project into an inactive plug-in does.
    for (const auto rate : {44100.0, 48000.0})
    {
        Instance plugin (library, host);
        ASSERT_NE (plugin.get(), nullptr);

        for (const auto& row : velmora::sorbane::latencies::beforeActivation)
        {
            SCOPED_TRACE (std::string (row.name) + " at " + std::to_string (static_cast<int> (rate)) + " Hz");
            resetToDefaults (plugin);
            // A choice's plain value is its position.
            std::vector<Setting> settings;
            for (const auto& choice : row.settings)
                settings.push_back ({ choice.identifier, static_cast<double> (choice.position) });
            setBeforeActivation (plugin, settings);

            ASSERT_TRUE (plugin->activate (plugin.get(), rate, 1, 512));
            EXPECT_EQ (static_cast<int> (latencyOf (plugin)), rate == 44100.0 ? row.at44100 : row.at48000);
            plugin->deactivate (plugin.get());
        }
    }

    // The latency a host reads at activation is no change it must be told about.
    EXPECT_EQ (host.latencyChanges.load(), 0);
    EXPECT_EQ (host.restartRequests.load(), 0);
}

//==============================================================================
/** A stream through an active instance: rate, block size, settings and the latency they give. */
struct StreamCase
{
    const char* name;
    double sampleRate;
    uint32_t blockSize;
    std::vector<Setting> settings;
    int latency;
};

void PrintTo (const StreamCase& c, std::ostream* stream)
{
    *stream << c.name;
}

class ClapStream : public ClapLatency, public testing::WithParamInterface<StreamCase>
{
protected:
    /** Makes the case's settings, activates and starts processing, and checks the latency. */
    static void start (const Instance& plugin, const StreamCase& c)
    {
        setBeforeActivation (plugin, c.settings);
        ASSERT_TRUE (plugin->activate (plugin.get(), c.sampleRate, 1, c.blockSize));
        ASSERT_TRUE (plugin->start_processing (plugin.get()));
        ASSERT_EQ (static_cast<int> (latencyOf (plugin)), c.latency);
    }

    static void stop (const Instance& plugin)
    {
        plugin->stop_processing (plugin.get());
        plugin->deactivate (plugin.get());
    }
};

class ClapDelay : public ClapStream
{
};

TEST_P (ClapDelay, SilentKeyGivesTheImpulsesDelayedByExactlyTheReportedLatency)
{
    const auto& c = GetParam();
    Instance plugin (library, host);
    ASSERT_NO_FATAL_FAILURE (start (plugin, c));

    // The last pair comes after long enough a silence for the processor to
    // fall idle, so waking up has to restore the same delay.
    const auto late = c.latency + static_cast<int> (c.sampleRate * 0.2);
    auto input = silence (late + c.latency + 300);
    input[0][100] = 0.5f;
    input[1][137] = -0.25f;
    input[0][static_cast<size_t> (late)] = 0.75f;
    input[1][static_cast<size_t> (late + 1)] = -0.125f;

    EXPECT_EQ (differenceFromDelayed (play (plugin, c.blockSize, input), input, c.latency), "");
    stop (plugin);
}

INSTANTIATE_TEST_SUITE_P (Settings, ClapDelay,
    testing::Values (StreamCase{"defaults_44100Hz", 44100.0, 512, {}, 848},
        StreamCase{"defaults_48000Hz", 48000.0, 64, {}, 912},
        StreamCase{"lookahead10ms_margin_48000Hz", 48000.0, 100, {{"lookahead", lookahead10ms}, {"margin_on", on}},
            480 + 1392}),
    [] (const testing::TestParamInfo<StreamCase>& info) { return std::string (info.param.name); });

//==============================================================================
TEST_F (ClapLatency, ChangesWhileActiveAreToldAndTakenAfterARestart)
{
    constexpr double rate = 44100.0;
    constexpr uint32_t blockSize = 256;
    Instance plugin (library, host);
    ASSERT_TRUE (plugin->activate (plugin.get(), rate, 1, blockSize));
    ASSERT_EQ (latencyOf (plugin), 848u);

    struct Step
    {
        const char* name;
        Setting change;
        int latency;
    };

    // Each change adds to the ones before; soft (crossfaded) and hard changes alternate.
    const Step steps[] = {
        {"margin", {"margin_on", on}, 1289},
        {"HD", {"mode", on}, 1811},
        {"lookahead 10 ms", {"lookahead", lookahead10ms}, 441 + 1811},
    };

    // A faint tone keeps the processor from idling; the output is checked
    // where its source lies within the render, past any crossfade (10 ms).
    constexpr int impulseAt = 1024, length = impulseAt + 3000;

    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        const auto changesBefore = host.latencyChanges.load(), restartsBefore = host.restartRequests.load();

        ASSERT_TRUE (plugin->start_processing (plugin.get()));
        auto input = tone (rate, length, 0.001f);
        input[0][impulseAt] = 0.5f;
        input[1][impulseAt + 3] = -0.25f;
        const auto output = play (plugin, blockSize, input, {{0, step.change}});
        plugin->stop_processing (plugin.get());

        // The audio already runs at the new latency; the main thread asks for a restart,
        // and changed() waits for the activation, the one time the host may take it.
        EXPECT_EQ (differenceFromDelayed (output, input, step.latency, step.latency), "");
        for (int i = 0; i < 3; ++i)
            host.serviceMainThread (plugin.get());
        EXPECT_EQ (host.restartRequests.load(), restartsBefore + 1);
        EXPECT_EQ (host.latencyChanges.load(), changesBefore) << "changed() while active";

        // The restart: the host deactivates, activates (hearing changed()) and reads the latency again.
        plugin->deactivate (plugin.get());
        EXPECT_EQ (host.latencyChanges.load(), changesBefore);
        ASSERT_TRUE (plugin->activate (plugin.get(), rate, 1, blockSize));
        EXPECT_EQ (host.latencyChanges.load(), changesBefore + 1);
        EXPECT_EQ (static_cast<int> (latencyOf (plugin)), step.latency);

        for (int i = 0; i < 3; ++i)
            host.serviceMainThread (plugin.get());
        EXPECT_EQ (host.latencyChanges.load(), changesBefore + 1) << "the restart itself looked like a change";
        EXPECT_EQ (host.restartRequests.load(), restartsBefore + 1) << "the restart itself looked like a change";
    }

    plugin->deactivate (plugin.get());
}

//==============================================================================
class ClapBypassToggle : public ClapStream
{
};

TEST_P (ClapBypassToggle, ToneStaysOneContinuousDelayedCopy)
{
    const auto& c = GetParam();
    Instance plugin (library, host);
    ASSERT_NO_FATAL_FAILURE (start (plugin, c));

    // Bypass goes on and off in the middle of blocks while the delayed tone is already playing.
    const int onAt = c.latency + 1500 + 7, offAt = onAt + 3001;
    const auto input = tone (c.sampleRate, offAt + c.latency + 1500);
    const auto output =
        play (plugin, c.blockSize, input, {{onAt, {"bypass", on}}, {offAt, {"bypass", 0.0}}});

    EXPECT_EQ (differenceFromDelayed (output, input, c.latency), "");
    stop (plugin);
}

INSTANTIATE_TEST_SUITE_P (Settings, ClapBypassToggle,
    testing::Values (StreamCase{"defaults_44100Hz", 44100.0, 512, {}, 848},
        StreamCase{"lookahead10ms_margin_48000Hz", 48000.0, 128, {{"lookahead", lookahead10ms}, {"margin_on", on}},
            480 + 1392}),
    [] (const testing::TestParamInfo<StreamCase>& info) { return std::string (info.param.name); });

} // namespace
