// The latency a host hears from the VST3 file, and the audio measured against
// it: with a silent key the wet path is the track delayed, so the output must
// be the input delayed by exactly the reported latency, sample for sample -
// for settings made before activation, for changes while active and across
// the host's bypass.

#include "Vst3TestHost.h"
#include "../support/LatencyTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::sorbane::host
{
namespace
{

    using Setting = HostedSorbane::Setting;

    // Normalised values: a switch's "On" and the last "lookahead" choice ("10 ms") are 1.
    constexpr float on = 1.0f;

    std::vector<Setting> normalised (const std::vector<latencies::Choice>& choices)
    {
        std::vector<Setting> settings;
        for (const auto& choice : choices)
        {
            const auto last = std::string_view (choice.identifier) == "lookahead" ? latencies::lookaheadChoices - 1 : 1;
            settings.push_back ({ choice.identifier, static_cast<float> (choice.position) / static_cast<float> (last) });
        }
        return settings;
    }

    /** Empty when output is input delayed by latency samples exactly (silence
        before), from sample firstChecked on; else where and how it first differs. */
    std::string differenceFromDelayed (
        const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int latency, int firstChecked = 0)
    {
        for (int i = firstChecked; i < output.getNumSamples(); ++i)
            for (int channel = 0; channel < 2; ++channel)
            {
                const auto source = i - latency;
                const auto expected = source >= 0 && source < input.getNumSamples() ? input.getSample (channel, source)
                                                                                      : 0.0f;
                if (const auto actual = output.getSample (channel, i); actual != expected)
                    return "channel " + std::to_string (channel) + ", sample " + std::to_string (i) + ": "
                           + std::to_string (actual) + " instead of " + std::to_string (expected);
            }

        return {};
    }

    juce::AudioBuffer<float> silence (int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        buffer.clear();
        return buffer;
    }

    juce::AudioBuffer<float> slice (const juce::AudioBuffer<float>& buffer, int start, int length)
    {
        juce::AudioBuffer<float> part (2, length);
        for (int channel = 0; channel < 2; ++channel)
            part.copyFrom (channel, 0, buffer, channel, start, length);
        return part;
    }

    // A tone that differs between the channels, so that a swap or a time jump shows.
    juce::AudioBuffer<float> tone (double sampleRate, int numSamples)
    {
        juce::AudioBuffer<float> buffer (2, numSamples);
        for (int i = 0; i < numSamples; ++i)
        {
            const auto phase = juce::MathConstants<double>::twoPi * 441.0 * i / sampleRate;
            buffer.setSample (0, i, static_cast<float> (0.5 * std::sin (phase)));
            buffer.setSample (1, i, static_cast<float> (0.25 * std::cos (phase)));
        }
        return buffer;
    }

    //==============================================================================
    TEST (Vst3Latency, SettingsMadeBeforeActivationGiveTheTableLatency)
    {
        const auto& rows = latencies::beforeActivation;

        // The first row is loaded with its settings, the others are set
        // while the same instance is inactive between activations.
        for (const auto rate : {44100.0, 48000.0})
        {
            HostedSorbane host (rate, 512, juce::AudioChannelSet::stereo(), normalised (rows[0].settings));
            ASSERT_TRUE (host.isLoaded());

            for (const auto& row : rows)
            {
                SCOPED_TRACE (std::string (row.name) + " at " + std::to_string (static_cast<int> (rate)) + " Hz");
                if (&row != &rows[0])
                    ASSERT_TRUE (host.reactivate (normalised (row.settings)));
                EXPECT_EQ (host.latency(), rate == 44100.0 ? row.at44100 : row.at48000);
            }
        }
    }

    //==============================================================================
    /** A stream through a prepared instance: rate, block size, settings and the latency they give. */
    struct StreamCase
    {
        const char* name;
        double sampleRate;
        int blockSize;
        std::vector<Setting> settings;
        int latency;
    };

    void PrintTo (const StreamCase& c, std::ostream* stream) { *stream << c.name; }

    class Vst3Delay : public testing::TestWithParam<StreamCase>
    {
    };

    TEST_P (Vst3Delay, SilentKeyGivesTheImpulsesDelayedByExactlyTheReportedLatency)
    {
        const auto& c = GetParam();
        HostedSorbane host (c.sampleRate, c.blockSize, juce::AudioChannelSet::stereo(), c.settings);
        ASSERT_TRUE (host.isLoaded());
        ASSERT_EQ (host.latency(), c.latency);

        // The last pair comes after long enough a silence for the processor to
        // fall idle, so waking up has to restore the same delay.
        const auto late = c.latency + static_cast<int> (c.sampleRate * 0.2);
        auto input = silence (late + c.latency + 300);
        input.setSample (0, 100, 0.5f);
        input.setSample (1, 137, -0.25f);
        input.setSample (0, late, 0.75f);
        input.setSample (1, late + 1, -0.125f);

        EXPECT_EQ (differenceFromDelayed (host.render (input, {}), input, c.latency), "");
    }

    INSTANTIATE_TEST_SUITE_P (Settings, Vst3Delay,
        testing::Values (StreamCase{"defaults_44100Hz", 44100.0, 512, {}, 848},
            StreamCase{"defaults_48000Hz", 48000.0, 64, {}, 912},
            StreamCase{"lookahead10ms_margin_48000Hz", 48000.0, 100, {{"lookahead", on}, {"margin_on", on}},
                480 + 1392},
            StreamCase{"HD_bassLookahead_44100Hz", 44100.0, 333, {{"mode", on}, {"low_lookahead", on}}, 1370 + 2624}),
        [] (const testing::TestParamInfo<StreamCase>& info) { return std::string (info.param.name); });

    //==============================================================================
    TEST (Vst3Latency, ChangesWhileActiveReachTheHostAndTheAudio)
    {
        constexpr double rate = 48000.0;
        HostedSorbane host (rate, 256);
        ASSERT_TRUE (host.isLoaded());
        ASSERT_EQ (host.latency(), 912);

        struct Step
        {
            const char* name;
            Setting change;
            int latency;
        };

        // Each change adds to the ones before; soft (crossfaded) and hard changes alternate.
        const Step steps[] = {
            {"lookahead 10 ms", {"lookahead", on}, 480 + 912},
            {"HD", {"mode", on}, 480 + 1478},
            {"bass lookahead", {"low_lookahead", on}, 480 + 1478 + 2880},
            {"mask", {"mask", on}, 480 + 1478},
        };

        // The change arrives with the first block. A faint tone keeps the
        // processor from idling, so each render continues the stream; it is
        // checked where its source lies within the render, which also leaves
        // any crossfade (10 ms) behind.
        constexpr int impulseAt = 1024, length = impulseAt + 5500;

        for (const auto& step : steps)
        {
            SCOPED_TRACE (step.name);
            host.forgetChanges();
            ASSERT_TRUE (host.setParameter (step.change.identifier, step.change.normalisedValue));

            auto input = tone (rate, length);
            for (int channel = 0; channel < 2; ++channel)
                input.applyGain (channel, 0, length, 0.001f);
            input.setSample (0, impulseAt, 0.5f);
            input.setSample (1, impulseAt + 3, -0.25f);
            const auto output = host.render (input, {});

            EXPECT_TRUE (host.waitForChange (2000)) << "the host was not told";
            EXPECT_EQ (host.latency(), step.latency);
            EXPECT_EQ (peakIndex (output, 0), impulseAt + step.latency);
            EXPECT_EQ (differenceFromDelayed (output, input, step.latency, step.latency), "");
        }
    }

    //==============================================================================
    class Vst3BypassToggle : public testing::TestWithParam<StreamCase>
    {
    };

    TEST_P (Vst3BypassToggle, ToneStaysOneContinuousDelayedCopy)
    {
        const auto& c = GetParam();

        enum class Way
        {
            hostBypassParameter,
            bypassedBlockCall,
            ownBypassParameter
        };

        for (const auto way : {Way::hostBypassParameter, Way::bypassedBlockCall, Way::ownBypassParameter})
        {
            SCOPED_TRACE (way == Way::hostBypassParameter ? "host bypass parameter"
                          : way == Way::bypassedBlockCall ? "bypassed block call"
                                                          : "\"bypass\" parameter");
            HostedSorbane host (c.sampleRate, c.blockSize, juce::AudioChannelSet::stereo(), c.settings);
            ASSERT_TRUE (host.isLoaded());
            ASSERT_EQ (host.latency(), c.latency);

            auto setBypass = [&] (bool bypassed)
            {
                const auto value = bypassed ? 1.0f : 0.0f;
                if (way == Way::hostBypassParameter)
                    host.instance().getBypassParameter()->setValueNotifyingHost (value);
                else if (way == Way::ownBypassParameter)
                    ASSERT_TRUE (host.setParameter ("bypass", value));
            };

            // Bypass goes on and off while the delayed tone is already playing,
            // and neither switch falls on a block boundary of the first render.
            const int plainLength = c.latency + 1500 + 7, bypassedLength = 3001;
            const auto input = tone (c.sampleRate, plainLength + bypassedLength + c.latency + 1500);
            const int restLength = input.getNumSamples() - plainLength - bypassedLength;
            const auto bypassedCall =
                way == Way::bypassedBlockCall ? HostedSorbane::Call::processBlockBypassed : HostedSorbane::Call::processBlock;

            juce::AudioBuffer<float> output (2, input.getNumSamples());
            auto renderInto = [&] (int start, int length, HostedSorbane::Call call)
            {
                const auto part = host.render (slice (input, start, length), {}, call);
                for (int channel = 0; channel < 2; ++channel)
                    output.copyFrom (channel, start, part, channel, 0, length);
            };

            renderInto (0, plainLength, HostedSorbane::Call::processBlock);
            setBypass (true);
            renderInto (plainLength, bypassedLength, bypassedCall);
            setBypass (false);
            renderInto (plainLength + bypassedLength, restLength, HostedSorbane::Call::processBlock);

            EXPECT_EQ (host.instance().getBypassParameter()->getValue(), 0.0f);
            EXPECT_EQ (differenceFromDelayed (output, input, c.latency), "");
        }
    }

    INSTANTIATE_TEST_SUITE_P (Settings, Vst3BypassToggle,
        testing::Values (StreamCase{"defaults_44100Hz", 44100.0, 512, {}, 848},
            StreamCase{"lookahead10ms_margin_48000Hz", 48000.0, 128, {{"lookahead", on}, {"margin_on", on}},
                480 + 1392}),
        [] (const testing::TestParamInfo<StreamCase>& info) { return std::string (info.param.name); });

} // namespace
} // namespace velmora::sorbane::host
