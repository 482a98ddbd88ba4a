/*
 * Sets up the processor's buses and parameter state and decides which channel layouts it accepts.
 * The constructor registers the processor as a listener on its parameters, so a change on any
 * thread just raises an atomic flag for the block to consume. The factory function at the end
 * hands its caller a new instance.
 */
#include "processor/SorbaneProcessor.h"

#include "processor/Parameters.h"

namespace velmora::sorbane
{

namespace
{
    constexpr const char* stateType = "VelmoraSorbane";
}

SorbaneProcessor::SorbaneProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)
                                .withInput ("Sidechain", juce::AudioChannelSet::stereo(), true)),
      parameterState (*this, nullptr, stateType, parameters::createParameterLayout())
{
    for (auto* parameter : getParameters())
        parameter->addListener (this);
}

SorbaneProcessor::~SorbaneProcessor()
{
    // The base class owns the parameters and outlives this body, so they must drop their pointer
    // to this listener here.
    for (auto* parameter : getParameters())
        parameter->removeListener (this);
}

const juce::String SorbaneProcessor::getName() const
{
    return JucePlugin_Name;
}

bool SorbaneProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannelSet() != juce::AudioChannelSet::stereo()
        || layouts.getMainOutputChannelSet() != juce::AudioChannelSet::stereo())
        return false;

    // A layout without a second input bus counts as a disabled sidechain and is accepted.
    const auto sidechain = layouts.inputBuses.size() > 1 ? layouts.inputBuses[1] : juce::AudioChannelSet::disabled();
    return sidechain.isDisabled() || sidechain == juce::AudioChannelSet::mono()
        || sidechain == juce::AudioChannelSet::stereo();
}

void SorbaneProcessor::parameterValueChanged (int, float)
{
    parametersChanged.store (true);
}

} // namespace velmora::sorbane

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new velmora::sorbane::SorbaneProcessor();
}
