// The wrapper linked into the test itself, so that the test can also act as
// the plug-in's own side - an editor's gestures, the processor changing its
// latency, the mouse on the editor's knobs - and check what reaches the host
// through the CLAP calls.

#include "ClapPlugin.h"
#include "ParameterIds.h"
#include "SyntheticMouse.h"
#include "TestHost.h"
#include "processor/SorbaneProcessor.h"

#include <gtest/gtest.h>

#include <thread>

namespace juce
{
// The framework's own message dispatch; the shared code is built without modal loops.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

using namespace sorbane_test;
using velmora::sorbane::clap::ClapPlugin;
using velmora::sorbane::clap::parameterIdFor;

namespace
{

const clap_plugin_factory_t* factory()
{
    return static_cast<const clap_plugin_factory_t*> (clap_entry.get_factory (CLAP_PLUGIN_FACTORY_ID));
}

juce::AudioProcessor& processorOf (const Instance& instance)
{
    return *ClapPlugin::fromPlugin (instance.get())->getProcessor();
}

juce::RangedAudioParameter& parameterOf (const Instance& instance, const char* identifier)
{
    for (auto* parameter : processorOf (instance).getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (ranged->getParameterID() == identifier)
                return *ranged;

    throw std::runtime_error (identifier);
}

/** An editor control's edit: gesture, values, end of gesture. */
void editorDrag (juce::RangedAudioParameter& parameter, std::initializer_list<float> plainValues)
{
    parameter.beginChangeGesture();
    for (const auto value : plainValues)
        parameter.setValueNotifyingHost (parameter.convertTo0to1 (value));
    parameter.endChangeGesture();
}

/** One block of silence on a stereo sidechain layout. */
clap_process_status runBlock (const Instance& plugin, const clap_input_events_t* in, const clap_output_events_t* out,
    const clap_event_transport_t* transport = nullptr)
{
    static std::vector<float> channelsData[4]{
        std::vector<float> (64), std::vector<float> (64), std::vector<float> (64), std::vector<float> (64)};
    float* mainChannels[]{channelsData[0].data(), channelsData[1].data()};
    float* keyChannels[]{channelsData[2].data(), channelsData[3].data()};
    clap_audio_buffer_t inputs[2]{{mainChannels, nullptr, 2, 0, 0}, {keyChannels, nullptr, 2, 0, 0}};
    clap_audio_buffer_t outputs[1]{{mainChannels, nullptr, 2, 0, 0}};

    clap_process_t process{};
    process.frames_count = 64;
    process.transport = transport;
    process.audio_inputs = inputs;
    process.audio_outputs = outputs;
    process.audio_inputs_count = 2;
    process.audio_outputs_count = 1;
    process.in_events = in;
    process.out_events = out;
    return plugin->process (plugin.get(), &process);
}

struct Expected
{
    uint16_t type;
    const char* identifier;
    double value = 0.0;
};

void expectEvents (const OutputEvents& out, const std::vector<Expected>& expected)
{
    ASSERT_EQ (out.events.size(), expected.size());

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE ("event " + std::to_string (i));
        EXPECT_EQ (out.events[i].type, expected[i].type);
        EXPECT_EQ (out.events[i].paramId, parameterIdFor (expected[i].identifier)) << expected[i].identifier;
        if (expected[i].type == CLAP_EVENT_PARAM_VALUE)
            EXPECT_NEAR (out.events[i].value, expected[i].value, 1e-4) << expected[i].identifier;
    }
}

juce::Slider& knobOf (juce::Component& editor, const juce::String& parameterId)
{
    std::function<juce::Component*(juce::Component&)> find = [&] (juce::Component& parent) -> juce::Component*
    {
        for (auto* child : parent.getChildren())
        {
            if (child->getComponentID() == parameterId && dynamic_cast<juce::Slider*> (child) != nullptr)
                return child;
            if (auto* found = find (*child))
                return found;
        }
        return nullptr;
    };

    if (auto* knob = dynamic_cast<juce::Slider*> (find (editor)))
        return *knob;
    throw std::runtime_error (parameterId.toStdString());
}

juce::Label& valueBoxOf (juce::Slider& knob)
{
    for (auto* child : knob.getChildren())
        if (auto* label = dynamic_cast<juce::Label*> (child))
            return *label;
    throw std::runtime_error ("no value box");
}

/** Runs what the editor posted to the message thread (a typed value's Return). */
void dispatchPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

OutputEvents flush (const Instance& plugin)
{
    OutputEvents out;
    plugin.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)->flush (plugin.get(), InputEvents().get(), out.get());
    return out;
}

constexpr auto begin = CLAP_EVENT_PARAM_GESTURE_BEGIN;
constexpr auto value = CLAP_EVENT_PARAM_VALUE;
constexpr auto end = CLAP_EVENT_PARAM_GESTURE_END;

//==============================================================================
TEST (ClapWrapper, EditorEditsReachTheHostInAFlushWhileInactive)
{
    TestHost host;
    Instance plugin (factory(), host);
    ASSERT_NE (plugin.get(), nullptr);

    editorDrag (parameterOf (plugin, "threshold"), {-30.0f, -24.0f});
    parameterOf (plugin, "mode").setValueNotifyingHost (1.0f); // no gesture: sent as one whole edit
    EXPECT_GT (host.flushRequests.load(), 0) << "an idle host must be asked to flush";

    // The host's own value in the same flush does not come back.
    InputEvents in;
    in.addParamValue (parameterIdFor ("release"), 300.0);
    OutputEvents out;
    plugin.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)->flush (plugin.get(), in.get(), out.get());

    expectEvents (out, {{begin, "threshold"}, {value, "threshold", -30.0}, {value, "threshold", -24.0},
                           {end, "threshold"}, {begin, "mode"}, {value, "mode", 1.0}, {end, "mode"}});
    EXPECT_NEAR (
        parameterOf (plugin, "release").convertFrom0to1 (parameterOf (plugin, "release").getValue()), 300.0f, 1e-3f);

    // Everything was delivered once.
    OutputEvents again;
    plugin.extension<clap_plugin_params_t> (CLAP_EXT_PARAMS)->flush (plugin.get(), InputEvents().get(), again.get());
    EXPECT_TRUE (again.events.empty());
}

TEST (ClapWrapper, EditorEditsLeaveWithTheNextBlockWhileProcessing)
{
    TestHost host;
    Instance plugin (factory(), host);
    ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, 64));
    ASSERT_TRUE (plugin->start_processing (plugin.get()));

    // A gesture that spans two blocks keeps its one begin and one end.
    auto& release = parameterOf (plugin, "release");
    release.beginChangeGesture();
    release.setValueNotifyingHost (release.convertTo0to1 (150.0f));

    OutputEvents first, second;
    InputEvents none;
    std::thread ([&] { EXPECT_EQ (runBlock (plugin, none.get(), first.get()), CLAP_PROCESS_CONTINUE); }).join();

    release.setValueNotifyingHost (release.convertTo0to1 (175.0f));
    release.endChangeGesture();
    std::thread ([&] { EXPECT_EQ (runBlock (plugin, none.get(), second.get()), CLAP_PROCESS_CONTINUE); }).join();

    expectEvents (first, {{begin, "release"}, {value, "release", 150.0}});
    expectEvents (second, {{value, "release", 175.0}, {end, "release"}});
    EXPECT_EQ (host.flushRequests.load(), 0) << "blocks are running, no flush needed";

    plugin->stop_processing (plugin.get());
    plugin->deactivate (plugin.get());
}

//==============================================================================
TEST (ClapWrapper, LatencyChangeWhileActiveRestartsFromTheMainThread)
{
    TestHost host;
    Instance plugin (factory(), host);
    ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, 64));
    const auto* latency = plugin.extension<clap_plugin_latency_t> (CLAP_EXT_LATENCY);

    // The processor reports a new latency from inside a block, on the audio thread.
    std::thread ([&] { processorOf (plugin).setLatencySamples (256); }).join();
    EXPECT_EQ (host.callbackRequests.load(), 1);
    EXPECT_EQ (host.restartRequests.load(), 0) << "the host was called from the audio thread";

    host.serviceMainThread (plugin.get());
    EXPECT_EQ (host.restartRequests.load(), 1);
    EXPECT_EQ (host.latencyChanges.load(), 0) << "changed() while active";
    EXPECT_EQ (latency->get (plugin.get()), 256u);

    // A further callback without a new change asks for nothing more.
    host.callbackPending = true;
    host.serviceMainThread (plugin.get());
    EXPECT_EQ (host.restartRequests.load(), 1);

    // The host restarts: changed() comes inside the activation, once, and no further restart.
    plugin->deactivate (plugin.get());
    ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, 64));
    EXPECT_EQ (host.latencyChanges.load(), 1);
    host.serviceMainThread (plugin.get());
    EXPECT_EQ (host.restartRequests.load(), 1);
    plugin->deactivate (plugin.get());
    ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, 64));
    EXPECT_EQ (host.latencyChanges.load(), 1) << "a plain reactivation told a change";
    plugin->deactivate (plugin.get());

    // A change flagged while active but taken after the host deactivated is told at the next activation.
    ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, 64));
    std::thread ([&] { processorOf (plugin).setLatencySamples (512); }).join();
    plugin->deactivate (plugin.get());
    host.serviceMainThread (plugin.get());
    EXPECT_EQ (host.restartRequests.load(), 1) << "a restart asked of an inactive plug-in";
    ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, 64));
    EXPECT_EQ (host.latencyChanges.load(), 2);
    plugin->deactivate (plugin.get());
}

//==============================================================================
TEST (ClapWrapper, HostTempoReachesTheProcessorsPlayHead)
{
    TestHost host;
    Instance plugin (factory(), host);
    auto* processor = dynamic_cast<velmora::sorbane::SorbaneProcessor*> (&processorOf (plugin));
    ASSERT_NE (processor, nullptr);
    ASSERT_TRUE (plugin->activate (plugin.get(), 48000.0, 1, 64));

    const auto transport = transportAt (124.0, true);

    OutputEvents out;
    InputEvents none;
    ASSERT_EQ (runBlock (plugin, none.get(), out.get(), &transport), CLAP_PROCESS_CONTINUE);
    EXPECT_DOUBLE_EQ (processor->hostTempo.load(), 124.0);

    // A transport event inside the block's events counts as well.
    InputEvents tempoChange;
    tempoChange.addTransport (90.5, true);
    ASSERT_EQ (runBlock (plugin, tempoChange.get(), out.get()), CLAP_PROCESS_CONTINUE);
    EXPECT_DOUBLE_EQ (processor->hostTempo.load(), 90.5);

    plugin->deactivate (plugin.get());
}

//==============================================================================
TEST (ClapWrapper, EditorKnobGesturesReachTheHost)
{
    TestHost host;
    Instance plugin (factory(), host);
    ASSERT_NE (plugin.get(), nullptr);

    auto& processor = dynamic_cast<velmora::sorbane::SorbaneProcessor&> (processorOf (plugin));
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());

    auto& threshold = knobOf (*editor, "threshold");
    const auto centre = threshold.getLocalBounds().toFloat().getCentre();
    SyntheticMouse mouse (threshold);

    // 220 pixels cover the 60 dB: a drag of 22 then 44 pixels down.
    mouse.down (centre);
    mouse.dragBy (0.0f, 22.0f);
    mouse.dragBy (0.0f, 44.0f);
    mouse.up();
    expectEvents (flush (plugin),
        { { begin, "threshold" }, { value, "threshold", -24.0 }, { value, "threshold", -30.0 }, { end, "threshold" } });

    // Each click of a double-click is an empty gesture of its own; the reset follows as one more.
    mouse.doubleClick (centre);
    expectEvents (
        flush (plugin), { { begin, "threshold" }, { end, "threshold" }, { begin, "threshold" }, { end, "threshold" },
                            { begin, "threshold" }, { value, "threshold", -18.0 }, { end, "threshold" } });

    mouse.click (centre, juce::ModifierKeys::commandModifier);
    auto* typing = valueBoxOf (threshold).getCurrentTextEditor();
    ASSERT_NE (typing, nullptr);
    typing->setText ("-6,5");
    typing->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    dispatchPendingMessages();
    expectEvents (flush (plugin), { { begin, "threshold" }, { value, "threshold", -6.5 }, { end, "threshold" } });

    // The note drag's gesture opens after the dead zone and closes on release.
    processor.hostTempo = 120.0;
    auto& attack = knobOf (*editor, "attack");
    SyntheticMouse noteMouse (attack);
    noteMouse.down (attack.getLocalBounds().toFloat().getCentre(), juce::ModifierKeys::altModifier);
    noteMouse.dragBy (0.0f, -2.0f);
    EXPECT_TRUE (flush (plugin).events.empty());
    noteMouse.dragBy (0.0f, -3.0f);
    noteMouse.dragBy (0.0f, -40.0f);
    noteMouse.up();

    expectEvents (flush (plugin),
        { { begin, "attack" }, { value, "attack", 5.208333 }, { value, "attack", 15.625 }, { end, "attack" } });
}

} // namespace
