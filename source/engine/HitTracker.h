#pragma once

// The key model's state for one analysis channel.
//
// Per sample it keeps a history of the key (raw and low-passed at 600 Hz),
// follows the key's strongest low tone, feeds the tone estimator, detects
// onsets (a jump of the 3 ms hop power over four times the 60 ms power) and
// locates each onset on the sample, learns the key's repeated hit and finds
// later repeats of it, and says which stretches of the learned hit the key
// model's own analysers are to play, aligned with those repeats. Once per hop
// it rewrites the key's band levels below 600 Hz from its tones and its hit.
//
// The engine holds four: one per key analysis channel, and one per track
// channel that only follows tones (with Margin or Mask). The learned hit of
// a key tracker is what the processor saves with the project; it survives
// resets and idling and is only lost to forgetting, relearning or a new rate.
//
// Sample positions are counts of this tracker's samples since its last reset.

#include "engine/GammatoneBank.h"
#include "engine/ToneEstimator.h"
#include "engine/ToneTracker.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace velmora::sorbane
{

/** What one key-model analyser is to be fed in the current sample. */
struct PlaybackFeed
{
    std::int32_t count = 0;  // hit samples to feed now
    std::int64_t index = 0;  // first index into learnedHit
    std::int64_t limit = 0;  // the played length; indices from here feed 0
    bool reset = false;      // clear the analyser first
    std::int32_t behind = 0; // how many samples the last fed sample lies before the current one
};

/** An onset waiting for its checkpoints. */
struct PendingOnset
{
    std::int64_t position = 0; // the onset sample
    std::int32_t slot = -1;    // -1 no playback, 0 or 1 its playback slot, -2 finished
    bool lowEndConfirmed = false;
    bool fromCapture = false; // its playback was started from a capture match
};

/** One stretch of the learned hit played through one key-model analyser. */
struct PlaybackSegment
{
    static constexpr std::int64_t openEnded = std::numeric_limits<std::int64_t>::max();

    std::int64_t start = 0;     // the sample aligned with the hit's first sample
    std::int64_t end = -1;      // start + length played
    std::int64_t liveUntil = -1; // -1 idle; fed while sampleCount < liveUntil
    double gain = 0.0;          // fitted level of the occurrence; 0 until accepted
    std::int64_t position = 0;  // hit samples already fed
    std::int64_t maxPerSample = 1; // most hit samples fed per key sample while catching up
};

/** A repeat of the learned hit, found and fitted. */
struct Occurrence
{
    std::int64_t start = 0;
    std::int64_t end = 0;
    double gain = 1.0;
};

/** The comparison of a running capture with the stored candidates. */
struct CaptureMatch
{
    bool valid = false;
    bool matched = false;
    std::int64_t position = 0;
    std::int64_t captureLength = 0;
    std::int64_t candidate = 0;
    std::int64_t length = 0;
    std::int32_t lag = 0;
    double gain = 1.0;
};

class HitTracker
{
public:
    static constexpr int hopSize = 64;
    static constexpr std::size_t maxPendingOnsets = 4;
    static constexpr std::size_t maxOccurrences = 4;
    static constexpr std::size_t candidateSlots = 3;

    /** Message thread, or audio thread on a quality change. bandCentres is the
        key's whole layout; bandDelays and bandDivisors are the key-model band
        sizes of the prepared quality (a missing divisor counts as the band's
        semitone width). Sizes every buffer. A learned hit survives at the same
        rate (and is adopted again); at another rate it is gone. Ends reset. */
    void prepare (double newSampleRate, const std::vector<double>& newBandCentres, bool hd,
        std::int32_t newReferenceDelay, const std::vector<std::int32_t>& newBandDelays,
        const std::vector<double>& newBandDivisors);

    /** Audio thread. Restarts the tracking from sample 0; the learned hit and
        its analysis survive. */
    void reset() noexcept;

    /** Audio thread, on entering idle: the histories, the learned hit and the
        occurrences survive; a pause owes no catch-up afterwards. */
    void clear() noexcept;

    /** Audio thread, once per key sample while the key model is on. Writes
        feeds and promotedSlot; does nothing before prepare(). */
    void processSample (double x) noexcept;

    /** Audio thread: the track's per-sample step, tones only; nothing before prepare(). */
    void processToneOnly (double x) noexcept;

    /** Audio thread, once per hop. Rewrites entries 1..lowBandCount of the
        1-based levels (dB) from the tone models, the current repeat of the
        learned hit and what those leave unexplained; slot0 and slot1 are the
        aligned playback levels of the key-model analysers, each may be null.
        Returns the highest of all n levels afterwards (-1e9 for none). */
    double modelLevels (std::vector<double>& levels, const double* slot0, const double* slot1) noexcept;

    /** 0..1: how well the scaled learned hit of o explains the raw key from t
        on, while o overlaps a still ringing earlier hit. */
    double overlapWeight (const Occurrence& o, std::int64_t t) const noexcept;

    /** Audio thread, allocates nothing. Drops the learned hit. */
    void forgetHit() noexcept;

    /** Audio thread, allocates nothing. Adopts the first min(count, capacity)
        samples as the learned hit; a hit that is too short or holds a
        non-finite sample is not loaded, and any held hit is forgotten. */
    void loadHit (const float* samples, std::size_t count) noexcept;

    /** How far, in samples, the match path looks around an onset for the learned hit's start. */
    std::int64_t searchRadius() const noexcept;

    //==============================================================================
    // Rate, bands and shared filters.
    double sampleRate = 44100.0;
    std::vector<double> bandDivisors; // lowBandCount
    std::vector<double> bandRadii;    // lowBandCount: each band's stage radius, for its response per hop
    std::int32_t referenceDelay = 0;  // delay of analysis band 0 in the prepared quality
    WideHalfPiCoefficients halfPiCoefficients {};
    std::vector<double> bandCentres;
    std::size_t lowBandCount = 0;
    std::vector<std::int32_t> alignHops;  // per band of the layout; first lowBandCount computed
    std::vector<std::int32_t> bandDelays; // per band: key-model band level delay, 0 from 600 Hz up
    std::int32_t frequencyWindow = 88;
    std::int32_t coherenceWindow = 220;
    ToneTracker toneTracker;
    ToneEstimator toneEstimator;

    // Per-hop state of the level model.
    std::size_t toneModelRows = 1;
    std::vector<double> toneModelRing;      // toneModelRows x max (lowBandCount, 1)
    std::vector<double> toneConfidenceRing; // toneModelRows
    std::vector<double> tonalShare;         // lowBandCount, 0..1
    std::vector<double> levelScratch;       // 5 x lowBandCount: the hop's powers, frequencies, responses
    std::size_t toneModelRow = 0;

    // Onset detector.
    double hopEnergy = 0.0;
    double fastPower = 0.0;
    double slowPower = 0.0;
    double fastCoefficient = 0.0;
    double slowCoefficient = 0.0;
    bool onsetHeld = false;
    std::int32_t quietHops = 0;
    std::int32_t reArmHops = 1;
    std::int32_t localiseDelay = 88;
    std::int64_t onsetHop = -1;
    std::int64_t sampleCount = 0;
    std::vector<double> rawHistory; // index sampleCount mod length
    std::vector<double> lowHistory; // the key low-passed at 600 Hz, same indexing

    // Lengths and thresholds.
    std::int32_t maxLag = 32;
    std::int32_t step = 1;
    std::int32_t signatureLength = 0;
    std::int32_t preWindow = 0;
    std::int32_t preGap = 0;
    std::int32_t repeatGuard = 0;
    std::int64_t minLength = 0;
    std::int64_t compareLength = 0;
    std::int64_t fitLength = 0;
    std::int64_t capacity = 0;
    std::int32_t matchLength = 0;

    // Pending onsets, oldest first.
    std::array<PendingOnset, maxPendingOnsets> pendingOnsets {};
    std::size_t pendingCount = 0;

    // Learning.
    std::int64_t captureStart = -1;
    CaptureMatch captureMatch;
    std::vector<double> captureBuffer;
    std::int64_t capturedLength = 0;
    std::array<std::vector<double>, candidateSlots> candidates;
    std::array<std::int64_t, candidateSlots> candidateLengths {};
    std::size_t candidateCount = 0;
    std::vector<double> loadScratch;
    std::vector<double> windowScratch;

    // The learned hit and its analysis.
    bool hasLearnedHit = false;
    std::vector<double> learnedHit; // first learnedLength entries valid
    std::vector<double> lowLearnedHit;
    std::size_t learnedLength = 0;
    std::int64_t analysisLength = 0;
    std::int64_t analysedCount = 0;
    std::int64_t maxBandDelay = 0;
    std::vector<double> hitEnvelope;
    std::vector<double> hitFrequency;
    ToneTracker hitToneTracker;
    double lowRms = 0.0;
    bool noisyHit = false;
    bool classified = true;
    std::int64_t classifyAt = 0;
    std::int64_t classifyLength = 0;
    std::vector<double> signature;
    double signatureEnergy = 0.0;
    std::vector<double> medianScratch[2];
    std::int32_t missCount = 0;
    std::int32_t generation = 0; // +1 whenever a hit is adopted or forgotten

    // Recognition and playback.
    std::array<Occurrence, maxOccurrences> occurrences {};
    std::size_t occurrenceCount = 0;
    std::size_t occurrenceHead = 0;
    std::array<PlaybackSegment, 3> segments {}; // slots 0 and 1 take turns; 2 plays the probe
    std::array<PlaybackFeed, 3> feeds {};       // this sample's feed per segment
    std::int32_t currentSlot = 1;
    std::int64_t probeStart = -1;
    std::int64_t scanHoldOff = 0;
    std::int64_t lastAcceptedStart = -1;
    std::int64_t probeOnset = -1;
    std::int32_t promotedSlot = -1;
    bool probeClean = false;
    bool probeNear = false;
    std::int64_t rememberedStart = -1;
    std::int64_t rememberedEnd = -1;

private:
    void detectOnset (double x) noexcept;
    void locateOnset() noexcept;
    void runCheckpoints() noexcept;
    void advanceFeeds() noexcept;
    void pushToneSample() noexcept;
    void dropProbe() noexcept;

    // Learning and recognition of the repeated hit.
    struct SignatureScan
    {
        std::int64_t windowStart = 0; // key sample of windowScratch[0]
        double best = 0.995;
        std::int64_t found = -1;
        bool clean = false;
    };

    void startCapture (std::int64_t position, std::int64_t now) noexcept;
    bool closeCapture (std::int64_t position) noexcept;
    void adoptHit (std::size_t length) noexcept;
    void analyseHitUpTo (std::int64_t last) noexcept;
    void classifyHit() noexcept;
    CaptureMatch matchCapture (std::int64_t position) noexcept;
    void formLearnedHit (const CaptureMatch& match) noexcept;
    void startPlayback (std::size_t onset, std::int64_t now, std::int64_t length) noexcept;
    void checkLowEnd (std::size_t onset, std::int64_t now) noexcept;
    void fitOccurrence (std::size_t onset, std::int64_t now) noexcept;
    void matchAtOnset (std::int64_t position, std::int64_t now) noexcept;
    void scanForRepeat (std::int64_t now) noexcept;
    void confirmProbe (std::int64_t now) noexcept;
    void testSignatureAt (std::int64_t k, SignatureScan& scan) noexcept;
    void startProbe (std::int64_t position, std::int64_t now, bool clean, std::int64_t onset) noexcept;
    void cancelProbe() noexcept;
    void releaseSlot (std::int32_t slot) noexcept;
    /** Removes the pending onset at index; the others keep their order. */
    void removePendingOnset (std::size_t index) noexcept;
    void pushOccurrence (const Occurrence& occurrence) noexcept;
    const Occurrence* latestOccurrence() const noexcept;
    Occurrence* latestOccurrence() noexcept;
    bool pendingOnsetNear (std::int64_t position, std::int64_t distance, bool confirmedOnly, bool playingOnly) const noexcept;
};

} // namespace velmora::sorbane
