/*
 * Binds one reference per parameter to the atomic float that the JUCE value tree state keeps up to
 * date, so reading a parameter later is a plain atomic load. The values are in the parameter's own
 * units, not normalised to 0..1, and a choice parameter holds its index as a float. The lookups
 * need a state already built with a layout that contains these IDs, and that state must outlive
 * this object.
 */
#pragma once

// Direct references to the raw parameter values, looked up once at
// construction, so the audio thread never searches parameters by name.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace velmora::sorbane
{

// The reference members can't be rebound, so an object stays tied to the state it was built from
// and can't be assigned to.
struct ParameterReferences
{
    explicit ParameterReferences (juce::AudioProcessorValueTreeState& state)
        : threshold (get (state, "threshold")), range (get (state, "range")), attack (get (state, "attack")),
          release (get (state, "release")), windowLo (get (state, "window_lo")), windowHi (get (state, "window_hi")),
          depth (get (state, "depth")), mix (get (state, "mix")), scGain (get (state, "sc_gain")),
          scHighPass (get (state, "sc_hpf")), scLowPass (get (state, "sc_lpf")), knee (get (state, "knee")),
          holdTime (get (state, "trans_ms")), balance (get (state, "balance")), output (get (state, "output")),
          detectorRelease (get (state, "detector_release")), detect (get (state, "detect")),
          mode (get (state, "mode")), stereoLink (get (state, "stereo_link")), scListen (get (state, "sc_listen")),
          diff (get (state, "diff")), lookahead (get (state, "lookahead")), holdOn (get (state, "trans_hold")),
          autoThreshold (get (state, "auto_thresh")), curve (get (state, "curve")), bio (get (state, "bio")),
          route (get (state, "route")), bypass (get (state, "bypass")), mask (get (state, "mask")),
          marginOn (get (state, "margin_on")), margin (get (state, "margin")), timeTilt (get (state, "time_tilt")),
          autoOffset (get (state, "auto_offset")), autoReturn (get (state, "auto_return")),
          loSlope (get (state, "lo_slope")), hiSlope (get (state, "hi_slope")),
          bassLookahead (get (state, "low_lookahead")), keyModel (get (state, "key_model")),
          stereoBalance (get (state, "stereo_balance")), stereoMode (get (state, "stereo_mode")),
          timingCurve (get (state, "timing_curve"))
    {
    }

    const std::atomic<float>& threshold;
    // In dB, 0 to 48, whereas depth below is a plain factor from 0 to 1.
    const std::atomic<float>& range;
    const std::atomic<float>& attack;
    const std::atomic<float>& release;
    // Both window edges span 20 to 20000 Hz independently, so a reader can't rely on the low edge
    // lying below the high one.
    const std::atomic<float>& windowLo;
    const std::atomic<float>& windowHi;
    const std::atomic<float>& depth;
    const std::atomic<float>& mix;
    const std::atomic<float>& scGain;
    const std::atomic<float>& scHighPass;
    const std::atomic<float>& scLowPass;
    const std::atomic<float>& knee;
    // Milliseconds, from the ID "trans_ms"; the matching on/off switch is holdOn, from
    // "trans_hold".
    const std::atomic<float>& holdTime;
    const std::atomic<float>& balance;
    const std::atomic<float>& output;
    const std::atomic<float>& detectorRelease;
    // A choice index: 0 is Mono, 1 Stereo, 2 Mid-Side.
    const std::atomic<float>& detect;
    const std::atomic<float>& mode;
    const std::atomic<float>& stereoLink;
    const std::atomic<float>& scListen;
    const std::atomic<float>& diff;
    // An index, not a time: 3 stands for 10 ms.
    const std::atomic<float>& lookahead;
    const std::atomic<float>& holdOn;
    const std::atomic<float>& autoThreshold;
    const std::atomic<float>& curve;
    const std::atomic<float>& bio;
    const std::atomic<float>& route;
    const std::atomic<float>& bypass;
    const std::atomic<float>& mask;
    const std::atomic<float>& marginOn;
    const std::atomic<float>& margin;
    const std::atomic<float>& timeTilt;
    const std::atomic<float>& autoOffset;
    // In seconds, unlike attack and release, which are in milliseconds.
    const std::atomic<float>& autoReturn;
    const std::atomic<float>& loSlope;
    const std::atomic<float>& hiSlope;
    // An off/on switch, read from the ID "low_lookahead"; it carries no time of its own.
    const std::atomic<float>& bassLookahead;
    const std::atomic<float>& keyModel;
    // In percent, -100 to 100, while balance above runs from -1 to 1.
    const std::atomic<float>& stereoBalance;
    const std::atomic<float>& stereoMode;
    const std::atomic<float>& timingCurve;

private:
    // The ID must match a row of the parameter tables exactly, because an unknown ID yields a null
    // pointer. A new member needs its row there as well.
    static const std::atomic<float>& get (juce::AudioProcessorValueTreeState& state, const char* id)
    {
        auto* value = state.getRawParameterValue (id);
        jassert (value != nullptr);
        return *value;
    }
};

} // namespace velmora::sorbane
