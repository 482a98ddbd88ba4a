#pragma once

// The spectral ducking engine as one object: it owns every piece of state of
// the ducking (band layout, analysers, per-band timing, the two bell banks and
// the wet delay line), is prepared per sample rate and quality, takes a
// settings record once or twice per block and is fed one sample frame of
// track and key at a time. Every 64th frame runs a hop that turns the band
// levels into per-band cuts and new bell gains.
//
// The processor drives it only through prepare, setParameters, processSample,
// processIdleSample, clear, wakeUp, reset and the two static latency queries,
// and reads bandCentres, currentGains(), appliedCutDb, bassLookaheadActive and
// keyHitTrackers between calls on the audio thread. Those members are public for that
// reason; only the engine writes them.

#include "engine/BandLayout.h"
#include "engine/BellBank.h"
#include "engine/CrossfadeDelay.h"
#include "engine/EngineConstants.h"
#include "engine/EngineSettings.h"
#include "engine/GammatoneBank.h"
#include "engine/HitTracker.h"
#include "engine/Realtime.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora::sorbane
{

/** Per key channel state of the transient detector. The per-sample path adds
    the squared key to hopPower; the hop reads and clears it. */
struct OnsetDetector
{
    double hopPower = 0.0;
    double fast = 0.0;
    double slow = 0.0;
    bool inHit = false;
    std::int32_t belowCount = 0;
    std::int32_t holdCounter = 0;
    std::vector<unsigned char> flagRing; // onset flags delayed by the analysis latency
    std::size_t ringPos = 0;
};

class SpectralEngine
{
public:
    static constexpr int hopSize = 64;

    /** Message thread. Holds the 44.1 kHz Normal defaults; allocates nothing. */
    SpectralEngine() = default;

    // activeBellBank points into this object, so it must not be copied.
    SpectralEngine (const SpectralEngine&) = delete;
    SpectralEngine& operator= (const SpectralEngine&) = delete;

    /** Message thread while no block runs, or audio thread inside a block when
        the quality changes. Allocates; measures band delays and designs bell
        banks only on a new sample rate. Keeps the settings and ends with reset(). */
    void prepare (double newSampleRate, bool hd);

    /** Audio thread, never blocks, allocates nothing. Normalises a copy of the
        record and applies it; a record equal to the one in force changes nothing. */
    void setParameters (const EngineSettings& newSettings) noexcept;

    /** Audio thread, never blocks, once per non-idle frame. Takes one frame of
        the track and of the (already filtered) key and writes the ducked track
        frame, delayed by latency + lookaheadSamples. A non-finite input sample
        counts as 0. */
    void processSample (double trackLeft, double trackRight, double keyLeft, double keyRight, double& wetLeft,
        double& wetRight) noexcept SORBANE_NONBLOCKING;

    /** Audio thread, never blocks, once per idle frame: only the gain ramps
        and the hop schedule move. */
    void processIdleSample() noexcept SORBANE_NONBLOCKING;

    /** Audio thread, on entering idle: clears the analysers and their rings,
        keeps gains, cut timing, bell states and the wet line. */
    void clear() noexcept;

    /** Audio thread, on the first frame with input after idling, before it is
        processed: restarts the bell states and the wet line silent. */
    void wakeUp() noexcept;

    /** Audio thread after a hard change, and the end of prepare(): unity
        gains, flat bells, every state cleared, wet line restarted silent. */
    void reset() noexcept;

    /** Any thread: engine latency in samples (slowest band's detector delay
        plus 96, plus 10 ms with Margin). Simulates the band's detector. */
    static int analysisLatency (double sampleRate, bool margin, bool hd);

    /** Any thread: latency added by Bass Lookahead, a whole number of hops of about 60 ms. */
    static int bassLookaheadLatency (double sampleRate);

    /** Analysis channel c's key and track banks as they stand (see keyPairMirrored). */
    const GammatoneBank& keyAnalyser (int channel) const noexcept
    {
        return keyAnalysers[channel == 0 || keyPairMirrored ? 0 : 1];
    }
    const GammatoneBank& trackAnalyser (int channel) const noexcept
    {
        return trackAnalysers[channel == 0 || trackPairMirrored ? 0 : 1];
    }

    /** Audio thread: processing channel c's per-band gains as the per-sample
        ramp has moved them (padded; c is 0 or 1). The ramp's steps are added
        here, one by one, for the frames since the last read, so the values are
        those a per-sample pass would hold: only this reader needs them
        between hops, and each hop starts the ramp from its targets again. */
    const std::vector<double>& currentGains (int channel) noexcept;

    /** Moves entries 1..count of levels back by each band's alignment delay
        through the ring, and returns the highest aligned level (-1e9 for no
        band). The hop advances alignPos after all alignments. */
    double alignLevels (std::vector<double>& ring, std::vector<double>& levels,
        const std::vector<std::int64_t>& delayHops, std::size_t count) noexcept;

    /** Recomputes the per-band values derived from the settings: window
        weights, attack and release, lookahead reach and the global
        coefficients. Does nothing before preparation. */
    void updateBandTiming() noexcept;

    // The gain computer's per-channel cuts, over entries 1..bandCount of
    // padded vectors; cuts are dB of reduction, never negative.

    /** Threshold and soft knee, limited to the range and scaled by the depth
        scale and the window; with margin targets, never more than they allow. */
    void thresholdCuts (const std::vector<double>& key, const std::vector<double>* margin, double threshold,
        std::vector<double>& cut) const noexcept;

    /** What would bring the track the Margin amount under the key, band by
        band where the key stands out of its neighbours' leakage, spread over
        each band's half-ERB neighbourhood. */
    void marginNeeds (
        const std::vector<double>& key, const std::vector<double>& track, std::vector<double>& targets) noexcept;

    /** Each band turned down by how far the key covers the track. */
    void maskCuts (
        const std::vector<double>& key, const std::vector<double>& track, std::vector<double>& cut) const noexcept;

    //==============================================================================
    // State. Per-band vectors are either n entries indexed from 0, or n + 2
    // entries indexed 1..n with a guard at each end ("padded").
    double sampleRate = 44100.0;
    std::int32_t latency = 122; // the wet output is delayed by latency + lookaheadSamples
    std::int32_t flagReferenceLatency = 122;
    std::int32_t preparedLatency = 848;
    std::int32_t preparedMarginLatency = 1289;
    std::int32_t qualityLatencies[2] = {848, 1370};
    std::int32_t qualityMarginLatencies[2] = {1289, 1811};
    std::size_t bandCount = 0;
    std::size_t paddedBandCount = 0;
    EngineSettings settings;
    std::vector<double> bandCentres; // read by the processor

    BellBank bellBanks[2]; // [0] Normal, [1] HD; both stay designed for the rate
    BellBank* activeBellBank = &bellBanks[0];
    std::vector<double> handoverCutDb; // n
    bool channelsEqualLastHop = true;

    std::int32_t lookaheadMaxHops = 0;
    std::int32_t lookaheadFullHops = 4;
    std::vector<std::int32_t> lookaheadHops; // n
    std::vector<double> lookaheadHistory[2]; // (lookaheadMaxHops + 1) x n per processing channel
    std::vector<double> appliedCutDb[2];     // n, read by the processor
    std::size_t lookaheadPos = 0;
    bool bassLookaheadActive = false; // read by the processor

    std::vector<double> gainDeltas[2];   // padded
    std::vector<double> gainTargets[2];  // padded

    // While both channels of a pair have carried the same samples since the
    // pair was cleared, the second bank is not run: its state would be the
    // first's bit for bit. Read a pair's banks through keyAnalyser() and
    // trackAnalyser(), which know this.
    GammatoneBank keyAnalysers[2];
    bool keyPairMirrored = true;
    std::vector<double> smoothedCutDb[2]; // padded
    double envelopeAttack = 1.0;
    double envelopeRelease = 1.0;
    BandPoles bandPoles; // n
    HalfPiCoefficients halfPiCoefficients{};

    double tablesRate = 0.0;                  // rate the per-rate tables below were measured for
    std::vector<std::int32_t> bandDelays[2];  // n per quality
    std::vector<std::int64_t> alignDelayHops; // n
    std::vector<double> keyAlignRings[2];     // alignRingLength x n
    std::size_t alignRingLength = 1;
    std::size_t alignPos = 0;

    std::int32_t transientDelayNoMargin = 0;
    std::int32_t transientDelayWithMargin = 0;
    std::int32_t transientDelayHops = 0;

    GammatoneBank keyModelAnalysers[2][3];
    std::vector<double> keyModelAlignRings[2][3];
    std::vector<double> keyModelLevels[2][3]; // padded
    std::vector<double> keyModelScratch;      // padded
    std::size_t lowBandCount = 0;             // bands below 600 Hz
    std::vector<std::int32_t> modelBandDelays[2]; // per quality, one per band; 0 from 600 Hz up
    std::vector<double> modelBandDivisors[2];     // per quality, one per band

    // Key model state per analysis channel: slot 0 mono sum, left or mid,
    // slot 1 right or side. The key pair's learned hits are saved with the
    // project (read by the processor); the track pair never learns.
    HitTracker keyHitTrackers[2];
    HitTracker trackHitTrackers[2];

    std::vector<double> windowWeight; // padded
    std::vector<double> attackCoef;   // padded, per hop
    std::vector<double> releaseCoef;  // padded, per hop
    double autoReturnCoef = 0.0;
    double onsetFastCoef = 0.0;
    double onsetSlowCoef = 0.0;
    std::int32_t holdHops = 0;
    std::int32_t rearmHops = 1;
    OnsetDetector onsetDetectors[2];
    bool holdActive = false;
    std::int32_t hopCounter = 0;
    bool hopDue = false;
    std::vector<double> keyLevels[2]; // padded, dB

    GammatoneBank trackAnalysers[2];
    bool trackPairMirrored = true;
    std::vector<double> trackLevels[2]; // padded, dB
    std::vector<double> trackAlignRings[2];
    std::vector<double> plainTrackLevels; // padded
    std::vector<double> modelHeld[2];     // padded
    double modelReleaseCoef = 1.0;

    // Margin neighbour table: row i's entries lie in [marginRowStart[i], marginRowStart[i + 1]).
    std::vector<std::size_t> marginRowStart; // n + 1
    std::vector<std::size_t> marginRowSplit; // n: first entry of the row's neighbours above the band
    std::vector<std::size_t> marginNeighbourIndex;
    std::vector<std::size_t> marginSpreadLo; // n
    std::vector<std::size_t> marginSpreadHi; // n
    std::vector<double> marginNeighbourWeightDb;
    std::vector<double> marginNeed;       // n
    std::vector<double> marginTargets[2]; // padded; in the hop, only where the threshold cut is above 0
    std::vector<unsigned char> marginNeedWanted; // n, scratch
    std::vector<std::size_t> marginNeedRows;     // n, scratch
    double autoFollower[2] = {};
    std::vector<double> cutDb[2]; // padded

    CrossfadeDelay wetDelay;

private:
    std::vector<double> rampedGains[2]; // padded; behind by pendingRampSteps steps, see currentGains()
    int pendingRampSteps = 0;

    int keyChannelCount() const noexcept { return settings.detect == 0 ? 1 : 2; }
    bool trackAnalysed() const noexcept { return settings.marginOn || settings.mask; }
    bool usesMidSide() const noexcept;

    void runHopTrigger() noexcept;
    void rampGains() noexcept;
    void countHop() noexcept;

    // The hop, in its fixed order.
    void processHop() noexcept SORBANE_NONBLOCKING;
    void measureLevels (double (&maxKey)[2]) noexcept;
    void rewriteLevelsByKeyModel (double (&maxKey)[2]) noexcept;
    void followThresholds (const double (&maxKey)[2], double (&threshold)[2]) noexcept;
    void computeCuts (const double (&threshold)[2]) noexcept;
    void limitCutsByMargin (int channel) noexcept;
    void detectOnsets (bool (&onset)[2]) noexcept;
    void holdTransients (const bool (&onset)[2], bool (&holding)[2]) noexcept;
    void updateCutTiming (const bool (&holding)[2]) noexcept;
    void smoothAcrossBands() noexcept;
    void routeAndBalance() noexcept;
    void handOverCuts() noexcept;
    void handOverWithLookahead() noexcept;

    // The key model's per-sample step for key analysis channel 0 or 1: its
    // hit tracker, then the playback of the learned hit through the
    // channel's key-model analysers.
    void keyModelSample (int channel, double x) noexcept;
    void resetTrackHitTrackers() noexcept;
    void resetAllHitTrackers() noexcept;

    void clearKeySide() noexcept;
    void clearTrackSide() noexcept;
    void clearKeyModelSide() noexcept;
    void refillLookahead() noexcept;
    void buildMarginTable (double divisor, std::size_t window);
};

} // namespace velmora::sorbane
