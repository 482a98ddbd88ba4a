#pragma once

// The plug-in's 41 host parameters, each described once. The processor builds
// its parameter state from these tables and the editor walks the same rows.

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace velmora::sorbane::parameters
{

struct Continuous
{
    const char* id;
    const char* name;
    float minimum;
    float maximum;
    float defaultValue;
    const char* unit;
    bool appended; // listed after every non-appended parameter
};

struct Stepped
{
    const char* id;
    const char* name;
    juce::StringArray choices;
    int defaultIndex;
    bool appended;
};

extern const std::array<Continuous, 22> continuousTable;
extern const Continuous stereoBalance;
extern const std::array<Stepped, 16> steppedTable;
extern const std::array<Stepped, 2> modeSelectors;

constexpr int numParameters = 41;

/** All 41 parameters in host order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

void addContinuousParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const Continuous& row);
void addSteppedParameter (juce::AudioProcessorValueTreeState::ParameterLayout& layout, const Stepped& row);

/** A two-choice "Off"/"On" parameter's raw value counts as on above one half. */
inline bool isOn (float rawValue) noexcept { return rawValue > 0.5f; }

/** A choice parameter's raw value is its index as a float. */
inline int choiceIndex (float rawValue) noexcept { return static_cast<int> (rawValue + 0.5f); }

} // namespace velmora::sorbane::parameters
