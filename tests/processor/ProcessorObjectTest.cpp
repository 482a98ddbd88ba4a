/*
 * Checks what the processor object tells its host without preparing it or running audio: its
 * buses, the layouts it accepts, its fixed answers to the framework, and the flag that parameter
 * changes raise. Each test builds its own processor, so no state passes between them.
 */
#include "processor/SorbaneProcessor.h"

#include <gtest/gtest.h>

using velmora::sorbane::SorbaneProcessor;
using juce::AudioChannelSet;

TEST (ProcessorObject, DeclaresInputOutputAndSidechainBuses)
{
    SorbaneProcessor processor;
    ASSERT_EQ (processor.getBusCount (true), 2);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    for (auto* bus : { processor.getBus (true, 0), processor.getBus (true, 1), processor.getBus (false, 0) })
    {
        EXPECT_EQ (bus->getDefaultLayout(), AudioChannelSet::stereo());
        EXPECT_TRUE (bus->isEnabledByDefault());
    }
}

TEST (ProcessorObject, AcceptsStereoMainWithStereoMonoOrNoSidechainOnly)
{
    // The main input and output must both be stereo; the sidechain may be stereo, mono or
    // disabled. Each refused row breaks that rule in one or two places, so a check that looks at
    // the main pair or the sidechain alone fails some row.
    const struct { AudioChannelSet in, out, sidechain; bool accepted; } cases[] = {
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), AudioChannelSet::stereo(), true },
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), AudioChannelSet::mono(), true },
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), AudioChannelSet::disabled(), true },
        { AudioChannelSet::mono(), AudioChannelSet::stereo(), AudioChannelSet::stereo(), false },
        { AudioChannelSet::stereo(), AudioChannelSet::mono(), AudioChannelSet::stereo(), false },
        { AudioChannelSet::mono(), AudioChannelSet::mono(), AudioChannelSet::disabled(), false },
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), AudioChannelSet::create5point1(), false },
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), AudioChannelSet::createLCR(), false },
        { AudioChannelSet::create5point1(), AudioChannelSet::create5point1(), AudioChannelSet::stereo(), false },
    };

    SorbaneProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        // The order matters: input bus 0 is the main input and bus 1 the sidechain.
        layout.inputBuses = { c.in, c.sidechain };
        layout.outputBuses = { c.out };
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " / " << c.out.getDescription() << " / " << c.sidechain.getDescription();
    }

    juce::AudioProcessor::BusesLayout withoutSidechainBus;
    withoutSidechainBus.inputBuses = { AudioChannelSet::stereo() };
    withoutSidechainBus.outputBuses = { AudioChannelSet::stereo() };
    // This asks isBusesLayoutSupported directly, because JUCE's checkBusesLayoutSupported first
    // compares the number of buses and would refuse a layout with one input bus before the
    // processor's own rule ran.
    EXPECT_TRUE (processor.isBusesLayoutSupported (withoutSidechainBus));
}

TEST (ProcessorObject, AnswersTheFrameworksQuestions)
{
    SorbaneProcessor processor;
    EXPECT_EQ (processor.getName(), "Velmora Sorbane");
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());
    // With no bypass parameter offered, the JUCE wrappers bypass through processBlockBypassed
    // instead.
    EXPECT_EQ (processor.getBypassParameter(), nullptr);

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String ("Default"));
    // Selecting or renaming the single program must be accepted without effect, so the name is
    // still Default afterwards.
    processor.setCurrentProgram (0);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String ("Default"));
}

TEST (ProcessorObject, EveryParameterChangeSetsTheChangedFlag)
{
    SorbaneProcessor processor;
    for (auto* parameter : processor.getParameters())
    {
        // Clearing the flag for each parameter keeps one parameter's change from passing for the
        // next one's.
        processor.parametersChanged.store (false);
        // The jump goes to the far end of the range, so the value really changes: 0.9 goes to 0
        // and 0.5 goes to 1. Setting the value it already has might notify nobody.
        parameter->setValueNotifyingHost (parameter->getValue() > 0.5f ? 0.0f : 1.0f);
        EXPECT_TRUE (processor.parametersChanged.load()) << parameter->getName (50);
    }
}
