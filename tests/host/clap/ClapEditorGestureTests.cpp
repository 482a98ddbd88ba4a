// The editor's knobs worked with the mouse inside a CLAP instance: a drag, a
// double-click, a typed value and a note-length drag each reach the host as
// one gesture with its values, in the order they happened.

#include "ClapPlugin.h"
#include "ParameterIds.h"
#include "SyntheticMouse.h"
#include "TestHost.h"
#include "processor/SorbaneProcessor.h"

#include <gtest/gtest.h>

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
        EXPECT_EQ (out.events[i].paramId, parameterIdFor (expected[i].identifier));
        if (expected[i].type == CLAP_EVENT_PARAM_VALUE)
            EXPECT_NEAR (out.events[i].value, expected[i].value, 1e-3);
    }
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

} // namespace

TEST (ClapWrapper, EditorKnobGesturesReachTheHost)
{
    TestHost host;
    Instance plugin (static_cast<const clap_plugin_factory_t*> (clap_entry.get_factory (CLAP_PLUGIN_FACTORY_ID)), host);
    ASSERT_NE (plugin.get(), nullptr);

    auto& processor =
        dynamic_cast<velmora::sorbane::SorbaneProcessor&> (*ClapPlugin::fromPlugin (plugin.get())->getProcessor());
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
