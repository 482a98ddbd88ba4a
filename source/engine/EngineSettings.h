#pragma once

// The engine's settings record: everything the processor tells the engine
// once or twice per block, already in engine units (dB, ms, Hz, fractions,
// samples). The defaults are what the engine runs with until it is first
// told otherwise.

#include <cstdint>

namespace velmora::sorbane
{

struct EngineSettings
{
    double threshold = -18.0; // dB, detection threshold
    double range = 6.0;       // dB, largest cut per band
    double attackMs = 5.0;
    double releaseMs = 80.0;
    double windowLoHz = 80.0;        // lower edge of the frequency window
    double windowHiHz = 8000.0;      // upper edge of the frequency window
    double depthScale = 1.0;         // 0..1, scales every cut
    double knee = 0.0;               // dB, soft-knee width (0 = hard)
    double detectorReleaseMs = 10.0; // release of the band envelope followers
    double holdMs = 0.0;             // transient hold time; 0 = off
    double balance = 0.0;            // -1..1, balance of the cut between the processing channels
    double loSlope = 1.0;            // 0..1, slope of the window's lower flank
    double hiSlope = 1.0;            // 0..1, slope of the window's upper flank
    std::int32_t curve = 0;          // timing curve: 0 Flat, 1 Natural, 2 Steep
    bool bio = false;                // timing follows the auditory bandwidth
    bool autoThreshold = false;
    bool stereoLink = true;          // both channels take the larger cut
    std::int32_t detect = 0;         // key analysis: 0 Mono (sum), 1 Stereo, 2 Mid-Side
    std::int32_t route = 0;          // channels that are cut: 0 Both, 1 Mid, 2 Side
    std::int32_t processingMode = 0; // 0 saved routing, 1 left/right, 2 mid/side
    double stereoBalance = 0.0;      // -1..1, the "stereo_balance" parameter
    bool marginOn = false;
    double margin = 6.0;          // dB
    double timeTilt = 0.0;        // -1..1, tilt of the timing across frequency
    double autoOffset = 6.0;      // dB, offset of the automatic threshold
    double autoReturnMs = 2000.0; // return time of the automatic threshold
    bool bassLookahead = false;
    std::int32_t lookaheadSamples = 0; // added to the wet delay, at most 10 ms
    bool mask = false;
    bool keyModel = false;

    /** Field by field; doubles compare as numbers, so a record holding a NaN
        never equals anything, itself included. */
    bool operator== (const EngineSettings&) const = default;
};

} // namespace velmora::sorbane
