// The VST3 file as a host sees it: what a scan reports, which bus layouts it
// accepts, its parameters in host order, audio with and without a key, host
// bypass and a saved state restored into a second instance.

#include "Vst3TestHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::sorbane::host
{
namespace
{

    // The fixed seed makes two calls with the same arguments return the same samples. The 1 kHz
    // tone has opposite signs in the two channels and the noise is drawn separately for each, so a
    // swap or a mono mix would change the result. The peak stays within 0.3 + 0.1 + 0.025 = 0.425.
    juce::AudioBuffer<float> testTrack (double sampleRate, int numSamples)
    {
        juce::AudioBuffer<float> track (2, numSamples);
        juce::Random random (1234);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto t = static_cast<double> (i) / sampleRate;
            const auto bass = 0.3 * std::sin (juce::MathConstants<double>::twoPi * 55.0 * t);
            const auto tone = 0.1 * std::sin (juce::MathConstants<double>::twoPi * 1000.0 * t);
            // The noise term spans -0.025 to just under 0.025. Left draws from the generator
            // before right, so changing the order of these two lines changes both channels.
            track.setSample (0, i, static_cast<float> (bass + tone + 0.05 * (random.nextDouble() - 0.5)));
            track.setSample (1, i, static_cast<float> (bass - tone + 0.05 * (random.nextDouble() - 0.5)));
        }

        return track;
    }

    // A kick every quarter second: a decaying 60 Hz burst.
    juce::AudioBuffer<float> testKey (double sampleRate, int numSamples)
    {
        juce::AudioBuffer<float> key (2, numSamples);
        // In whole samples: 11025 at 44.1 kHz, 12000 at 48 kHz, 24000 at 96 kHz.
        const auto period = static_cast<int> (sampleRate / 4.0);

        for (int i = 0; i < numSamples; ++i)
        {
            // The modulo restarts time at each kick. A quarter second holds exactly 15 cycles of
            // 60 Hz, and the envelope has fallen to exp(-7.5), about 0.0006, by then, so one burst
            // runs into the next without a click.
            const auto t = static_cast<double> (i % period) / sampleRate;
            const auto value = 0.9 * std::exp (-t * 30.0) * std::sin (juce::MathConstants<double>::twoPi * 60.0 * t);
            key.setSample (0, i, static_cast<float> (value));
            key.setSample (1, i, static_cast<float> (value));
        }

        return key;
    }

    // The render tests assert this before they measure an error, because a NaN compares false with
    // every number and would drop out of a running maximum unnoticed. An empty buffer counts as
    // finite.
    bool allFinite (const juce::AudioBuffer<float>& buffer)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (channel, i)))
                    return false;

        return true;
    }

    // Largest difference between the output and the input delayed by latency samples.
    float maxErrorAgainstDelayedInput (
        const juce::AudioBuffer<float>& output, const juce::AudioBuffer<float>& input, int latency)
    {
        // Both buffers need two channels, and the input at least as many samples as the output
        // less the latency.
        float error = 0.0f;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                // With a latency of 100, output sample 137 is held against input sample 37, while
                // samples 0 to 99 must be silent. Sound that comes out too early therefore counts
                // as an error too.
                const auto expected = i >= latency ? input.getSample (channel, i - latency) : 0.0f;
                error = juce::jmax (error, std::abs (output.getSample (channel, i) - expected));
            }

        return error;
    }

    // Labels a layout in failure messages, for the bus cases and for the render parameters.
    juce::String describe (const juce::AudioChannelSet& set)
    {
        return set.isDisabled() ? juce::String ("disabled") : set.getDescription();
    }

    //==============================================================================
    TEST (Vst3Scan, FindsOneStereoDynamicsEffect)
    {
        // Checked ahead of the scan, so that a missing bundle is reported with its path and not as
        // a wrong number of plug-ins.
        ASSERT_TRUE (vst3Bundle().isDirectory()) << vst3Bundle().getFullPathName();

        const auto types = describeVst3Bundle();
        // Has to stop the test on a mismatch: the first entry is dereferenced next, and an empty
        // list has none.
        ASSERT_EQ (types.size(), 1);

        const auto& type = *types.getFirst();
        EXPECT_EQ (type.pluginFormatName, "VST3");
        EXPECT_EQ (type.name, "Velmora Sorbane");
        EXPECT_EQ (type.manufacturerName, "Velmora");
        // Compared as exact text, so a new plug-in version needs this line changed with it.
        EXPECT_EQ (type.version, "1.40.8");
        EXPECT_EQ (type.category, "Fx|Dynamics|Stereo");
        EXPECT_FALSE (type.isInstrument);
        EXPECT_EQ (type.numInputChannels, 2 + 2); // main and sidechain
        EXPECT_EQ (type.numOutputChannels, 2);
    }

    TEST (Vst3Buses, DeclaresStereoInputOutputAndSidechainAllEnabled)
    {
        const auto plugin = createVst3Instance();
        ASSERT_NE (plugin, nullptr);

        // The argument selects the direction, true for inputs. The sidechain is thus the second
        // input bus, index 1 behind the main input, and not a direction of its own.
        ASSERT_EQ (plugin->getBusCount (true), 2);
        ASSERT_EQ (plugin->getBusCount (false), 1);

        struct Expected
        {
            bool isInput;
            int index;
            const char* name;
        };

        for (const auto& bus :
            {Expected{true, 0, "Input"}, Expected{false, 0, "Output"}, Expected{true, 1, "Sidechain"}})
        {
            SCOPED_TRACE (bus.name);
            const auto* hosted = plugin->getBus (bus.isInput, bus.index);
            ASSERT_NE (hosted, nullptr);
            EXPECT_EQ (hosted->getName(), bus.name);
            EXPECT_EQ (hosted->getDefaultLayout(), juce::AudioChannelSet::stereo());
            EXPECT_TRUE (hosted->isEnabledByDefault());
        }
    }

    // Each row asks whether a layout is supported, then applies it, then reads back what is in
    // force. The answer and the effect must agree: a refused layout has to leave the previous one
    // untouched.
    TEST (Vst3Buses, AcceptsStereoMainWithStereoMonoOrNoSidechainOnly)
    {
        const auto stereo = juce::AudioChannelSet::stereo();
        const auto mono = juce::AudioChannelSet::mono();
        const auto surround = juce::AudioChannelSet::create5point1();

        struct Case
        {
            juce::AudioChannelSet main, sidechain;
            bool accepted;
        };

        // The refused rows change one side at a time where they can: a mono or surround main fails
        // even with a stereo sidechain that is fine elsewhere, and a stereo main fails with three
        // or six sidechain channels.
        const Case cases[] = {
            {stereo, stereo, true},
            {stereo, mono, true},
            {stereo, juce::AudioChannelSet::disabled(), true},
            {mono, stereo, false},
            {mono, juce::AudioChannelSet::disabled(), false},
            {stereo, surround, false},
            {stereo, juce::AudioChannelSet::createLCR(), false},
            {surround, stereo, false},
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (("main " + describe (c.main) + ", sidechain " + describe (c.sidechain)).toStdString());

            // The framework can only ask the plug-in while it is not prepared.
            const auto plugin = createVst3Instance();
            // A new instance for each row also keeps a layout accepted in one row from becoming
            // the starting point of the next.
            ASSERT_NE (plugin, nullptr);
            // Must be read before the layout is set, as it is what a refused request is compared
            // with.
            const auto before = plugin->getBusesLayout();
            // The sidechain comes first and the main layout second, the reverse of the order in
            // the table. Both have the same type, so the compiler would not notice a swap.
            const auto requested = layoutWithSidechain (c.sidechain, c.main);

            EXPECT_EQ (plugin->checkBusesLayoutSupported (requested), c.accepted);
            EXPECT_EQ (plugin->setBusesLayout (requested), c.accepted);
            EXPECT_TRUE (plugin->getBusesLayout() == (c.accepted ? requested : before));
        }
    }

    TEST (Vst3Parameters, HostOrderIdentifiersAndTheAddedHostBypass)
    {
        const auto plugin = createVst3Instance();
        ASSERT_NE (plugin, nullptr);

        const auto& parameters = plugin->getParameters();
        // The 41 are the plug-in's own parameters at indices 0 to 40, and the one added is the
        // host bypass at 41. An assertion, because the fixed indices below rely on it.
        ASSERT_EQ (parameters.size(), 41 + 1);

        struct Expected
        {
            int index;
            const char* identifier;
            const char* name;
        };

        // Samples from the start, middle and end of the list. A parameter inserted or moved ahead
        // of one of them shifts its index and fails here.
        for (const auto& e : {Expected{0, "threshold", "Threshold"}, Expected{16, "detect", "Detect"},
                 Expected{38, "stereo_balance", "Balance"}, Expected{40, "timing_curve", "Timing Curve"}})
        {
            SCOPED_TRACE (e.identifier);
            // The base parameter type has no identifier; only the hosted type does.
            auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (parameters[e.index]);
            ASSERT_NE (hosted, nullptr);
            EXPECT_EQ (hosted->getName (100), e.name);
            // The host does not see the plain text identifier but one derived from it, so the
            // expectation goes through the same derivation.
            EXPECT_EQ (hosted->getParameterID(), vst3ParameterId (e.identifier));
            EXPECT_TRUE (hosted->isAutomatable());
        }

        // Hashed identifiers must not collide, or the host would drive the wrong parameter.
        juce::StringArray identifiers;
        for (auto* parameter : parameters)
            identifiers.addIfNotAlreadyThere (
                dynamic_cast<juce::HostedAudioProcessorParameter*> (parameter)->getParameterID());
        // Duplicates are not added, so a single collision among the 42 would leave 41 entries.
        EXPECT_EQ (identifiers.size(), parameters.size());

        // The framework adds its own host bypass behind ours; it is not the "bypass" parameter.
        auto* hostBypass = plugin->getBypassParameter();
        ASSERT_NE (hostBypass, nullptr);
        EXPECT_EQ (hostBypass, parameters.getLast());
        EXPECT_EQ (hostBypass->getName (100), "Bypass");
        EXPECT_EQ (hostBypass->getValue(), 0.0f);

        auto* ownBypass = findParameter (*plugin, "bypass");
        ASSERT_NE (ownBypass, nullptr);
        EXPECT_NE (ownBypass, hostBypass);
        // Index 41 belongs to the host bypass, so an own parameter has to come before it.
        EXPECT_LT (ownBypass->getParameterIndex(), 41);
    }

    //==============================================================================
    struct RenderCase
    {
        double sampleRate;
        int blockSize;
        juce::AudioChannelSet sidechain;
    };

    // GoogleTest accepts only letters, digits and underscores here, and names must be unique
    // within the suite. The rate is rounded to keep a decimal point out: 44100.0, 512 and stereo
    // give 44100Hz_block512_2chKey, and a disabled sidechain ends in noKey. Two cases equal in all
    // three parts would clash.
    std::string renderCaseName (const testing::TestParamInfo<RenderCase>& info)
    {
        const auto& c = info.param;
        return (juce::String (juce::roundToInt (c.sampleRate)) + "Hz_block" + juce::String (c.blockSize) + "_"
                + (c.sidechain.isDisabled() ? juce::String ("noKey") : juce::String (c.sidechain.size()) + "chKey"))
            .toStdString();
    }

    // GoogleTest finds this by name and argument type, so it must keep its name and stay in the
    // namespace of RenderCase. Without it a failure would show the parameter as raw bytes.
    void PrintTo (const RenderCase& c, std::ostream* stream)
    {
        *stream << c.sampleRate << " Hz, block " << c.blockSize << ", sidechain " << describe (c.sidechain);
    }

    // Holds no plug-in of its own: each test loads one for its parameters, and the bypass test
    // loads one for each way of bypassing.
    class Vst3Render : public testing::TestWithParam<RenderCase>
    {
    };

    TEST_P (Vst3Render, ImpulseComesOutDelayedByTheReportedLatency)
    {
        const auto& c = GetParam();
        HostedSorbane host (c.sampleRate, c.blockSize, c.sidechain);
        ASSERT_TRUE (host.isLoaded());

        const auto latency = host.latency();
        // The latency sizes the buffer below, so a negative one has to end the test here.
        ASSERT_GE (latency, 0);

        // Different positions per channel catch swapped or mixed channels.
        constexpr int positions[] = {100, 137};
        // The later impulse is due at latency + 137, which leaves 62 samples and three more blocks
        // behind it for a peak that arrives late.
        juce::AudioBuffer<float> impulse (2, latency + 200 + 3 * c.blockSize);
        // A new buffer holds undefined samples until it is cleared.
        impulse.clear();
        impulse.setSample (0, positions[0], 1.0f);
        impulse.setSample (1, positions[1], 1.0f);

        const auto output = host.render (impulse, {});
        ASSERT_TRUE (allFinite (output));

        for (int channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE (channel);
            // Swapped channels would read latency + 37 on the first and latency - 37 on the
            // second, so neither would pass.
            EXPECT_EQ (peakIndex (output, channel) - positions[channel], latency);
        }
    }

    TEST_P (Vst3Render, SilentKeyLeavesTheTrackDelayedByTheLatency)
    {
        const auto& c = GetParam();
        HostedSorbane host (c.sampleRate, c.blockSize, c.sidechain);
        ASSERT_TRUE (host.isLoaded());

        // Half a second on top of the latency, so that this much of the track itself gets
        // compared, 22050 samples at 44.1 kHz, whatever the latency is.
        const auto numSamples = host.latency() + static_cast<int> (c.sampleRate / 2.0);
        const auto track = testTrack (c.sampleRate, numSamples);
        // Two channels in every case, including those with a mono or a disabled sidechain.
        juce::AudioBuffer<float> silentKey (2, numSamples);
        silentKey.clear();

        const auto output = host.render (track, silentKey);
        ASSERT_TRUE (allFinite (output));
        // The limit is -100 dB relative to full scale: room for rounding in the processing, but
        // not for an audible gain change.
        EXPECT_LT (maxErrorAgainstDelayedInput (output, track, host.latency()), 1.0e-5f);
    }

    TEST_P (Vst3Render, OutputStaysFiniteAndBoundedWithAKey)
    {
        const auto& c = GetParam();
        HostedSorbane host (c.sampleRate, c.blockSize, c.sidechain);
        ASSERT_TRUE (host.isLoaded());

        // One second, long enough for four kicks of the key.
        const auto numSamples = static_cast<int> (c.sampleRate);
        const auto output = host.render (testTrack (c.sampleRate, numSamples), testKey (c.sampleRate, numSamples));

        ASSERT_TRUE (allFinite (output));
        // A ducker at default settings only takes level away.
        EXPECT_LE (output.getMagnitude (0, numSamples), 1.0f);
    }

    // The key carries kicks here, unlike in the silent key test, so ducking that stayed active
    // under bypass would show up as an error.
    TEST_P (Vst3Render, HostBypassPassesTheTrackDelayedByTheLatency)
    {
        const auto& c = GetParam();

        struct Way
        {
            const char* name;
            // When false, the test leaves the parameter alone and relies on the kind of call.
            bool setBypassParameter;
            HostedSorbane::Call call;
        };

        // A host bypasses either by calling the bypassed block or by setting the bypass parameter.
        for (const auto& way : {Way{"bypassed block", false, HostedSorbane::Call::processBlockBypassed},
                 Way{"bypass parameter", true, HostedSorbane::Call::processBlock}})
        {
            SCOPED_TRACE (way.name);
            HostedSorbane host (c.sampleRate, c.blockSize, c.sidechain);
            ASSERT_TRUE (host.isLoaded());

            // Set before rendering, since the comparison covers the output from its first sample.
            if (way.setBypassParameter)
                host.instance().getBypassParameter()->setValueNotifyingHost (1.0f);

            const auto numSamples = host.latency() + static_cast<int> (c.sampleRate / 2.0);
            const auto track = testTrack (c.sampleRate, numSamples);
            const auto output = host.render (track, testKey (c.sampleRate, numSamples), way.call);

            ASSERT_TRUE (allFinite (output));
            EXPECT_LT (maxErrorAgainstDelayedInput (output, track, host.latency()), 1.0e-5f);
            // Holds for both ways: after bypassed blocks the parameter must read as on, although
            // the test did not set it itself.
            EXPECT_EQ (host.instance().getBypassParameter()->getValue(), 1.0f);
        }
    }

    // Each of the four tests runs with each of these four cases. They mix block sizes of a power
    // of two with 1000 and with single samples, and cover a stereo, a mono and no sidechain.
    INSTANTIATE_TEST_SUITE_P (RatesBlocksAndKeys, Vst3Render,
        testing::Values (RenderCase{44100.0, 512, juce::AudioChannelSet::stereo()},
            RenderCase{48000.0, 64, juce::AudioChannelSet::mono()},
            RenderCase{96000.0, 1000, juce::AudioChannelSet::disabled()},
            RenderCase{44100.0, 1, juce::AudioChannelSet::stereo()}),
        renderCaseName);

    //==============================================================================
    TEST (Vst3State, SavedStateRestoresEveryParameterInASecondInstance)
    {
        const auto original = createVst3Instance();
        ASSERT_NE (original, nullptr);

        // Values on the choices' steps, so that what is set is what is stored.
        struct Change
        {
            const char* identifier;
            float value;
        };

        const Change changes[] = {
            {"threshold", 0.25f},
            {"release", 0.8f},
            {"detect", 1.0f},
            {"timing_curve", 0.5f},
            {"key_model", 0.0f},
            {"stereo_balance", 0.1f},
        };

        for (const auto& change : changes)
        {
            auto* parameter = findParameter (*original, change.identifier);
            ASSERT_NE (parameter, nullptr) << change.identifier;
            // A second instance starts from the same defaults, so a change equal to the default
            // would pass below even if nothing were restored.
            ASSERT_NE (parameter->getValue(), change.value) << change.identifier << " already holds the value";
            parameter->setValueNotifyingHost (change.value);
        }

        juce::MemoryBlock state;
        original->getStateInformation (state);
        ASSERT_GT (state.getSize(), 0u);

        const auto restored = createVst3Instance();
        ASSERT_NE (restored, nullptr);
        // Goes into an instance that has seen none of the changes, so the values found afterwards
        // can only come from the state.
        restored->setStateInformation (state.getData(), static_cast<int> (state.getSize()));

        // Checked against the table and not only against the original: if setting the values had
        // failed, both instances would agree on the defaults.
        for (const auto& change : changes)
            EXPECT_NEAR (findParameter (*restored, change.identifier)->getValue(), change.value, 1.0e-6f)
                << change.identifier;

        const auto& before = original->getParameters();
        const auto& after = restored->getParameters();
        // The loop below indexes both lists with the size of the first.
        ASSERT_EQ (before.size(), after.size());

        // Covers the parameters left alone as well, so a restore that disturbs one of them, or the
        // host bypass at the end of the list, fails too.
        for (int i = 0; i < before.size(); ++i)
            EXPECT_NEAR (after[i]->getValue(), before[i]->getValue(), 1.0e-6f) << before[i]->getName (100);
    }

} // namespace
} // namespace velmora::sorbane::host
