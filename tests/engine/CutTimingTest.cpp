// The hop's second half: attack and release per band, transient hold with its
// onset detector, smoothing across bands, stereo route and balance, and the
// Bass Lookahead hand-over.

#include "EngineTestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace velmora::sorbane;
using namespace velmora::sorbane::testing;

namespace
{
constexpr double fs = 44100.0;

double erbOf (double f)
{
    return 24.7 * (4.37 * f / 1000.0 + 1.0);
}

// The time constant in ms that a one-pole step of factor q per hop stands for.
double timeConstantMs (double q)
{
    return -64.0 / (fs * std::log (q)) * 1000.0;
}
} // namespace

TEST (CutTiming, AttackAndReleaseRunAtEachBandsSpeed)
{
    // Key tones in the lowest and the highest band, far over a threshold that
    // jumps, so each band's cut target steps from 0 to the depth and back.
    auto& probe = preparedEngine();
    const std::size_t n = probe.bandCount;
    const double lowHz = probe.bandCentres.front();
    const double topHz = probe.bandCentres.back();
    const double bioLow = erbOf (lowHz) / 132.639, bioTop = erbOf (topHz) / 132.639;

    const struct
    {
        const char* what;
        int curve;
        bool bio;
        double tilt;
        double lowFactor, topFactor; // how many times faster than the set attack and release
    } cases[] = {
        { "flat", 0, false, 0.0, 1.0, 1.0 },
        { "natural", 1, false, 0.0, 1.0, 5.0 },
        { "steep", 2, false, 0.0, 1.0, 9.0 },
        { "bio", 0, true, 0.0, bioLow, bioTop },
        { "tilt up", 0, false, 1.0, 1.0, 9.0 },
        { "tilt down", 0, false, -1.0, 9.0, 1.0 },
        { "steep tilted half up", 2, false, 0.5, 1.0, 45.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineSettings s;
        s.windowLoHz = lowHz;
        s.windowHiHz = topHz;
        s.curve = c.curve;
        s.bio = c.bio;
        s.timeTilt = c.tilt;
        s.attackMs = 20.0;
        s.releaseMs = 60.0;
        s.threshold = 0.0;
        auto& engine = freshEngine (s);
        const Source key = sum (tone (lowHz, 0.5), tone (topHz, 0.5));
        int at = 0;
        render (engine, 64 * 200, silence(), key, at);
        at += 64 * 200;
        ASSERT_EQ (engine.smoothedCutDb[0][1], 0.0);

        // Per-hop factor of the distance to the target, per band.
        std::vector<double> low, top;
        const auto record = [&]
        {
            low.push_back (engine.smoothedCutDb[0][1]);
            top.push_back (engine.smoothedCutDb[0][n]);
        };
        const auto factor = [] (const std::vector<double>& v, double target, std::size_t k)
        { return (target - v[k + 1]) / (target - v[k]); };

        s.threshold = -40.0;
        engine.setParameters (s);
        render (engine, 64 * 3, silence(), key, at, record);
        at += 64 * 3;
        EXPECT_NEAR (timeConstantMs (factor (low, 6.0, 0)), 20.0 / c.lowFactor, 1e-6 * 20.0);
        EXPECT_NEAR (timeConstantMs (factor (top, 6.0, 1)), 20.0 / c.topFactor, 1e-6 * 20.0);
        render (engine, 64 * 600, silence(), key, at);
        at += 64 * 600;

        low.clear();
        top.clear();
        s.threshold = 0.0;
        engine.setParameters (s);
        render (engine, 64 * 3, silence(), key, at, record);
        EXPECT_NEAR (timeConstantMs (factor (low, 0.0, 0)), 60.0 / c.lowFactor, 1e-6 * 60.0);
        EXPECT_NEAR (timeConstantMs (factor (top, 0.0, 1)), 60.0 / c.topFactor, 1e-6 * 60.0);
    }
}

namespace
{
struct HopTrace
{
    std::vector<double> cut;
    std::vector<std::int32_t> holdCounter;
};

struct Burst
{
    int start, end; // hops
    double amplitude = 0.5;
};

// A 1 kHz key in bursts (0.5 is far over the threshold); records the band's
// smoothed cut and the hold counter after every hop.
HopTrace traceBursts (double holdMs, std::initializer_list<Burst> bursts, int hops, double releaseMs = 80.0)
{
    EngineSettings s;
    s.threshold = -40.0;
    s.holdMs = holdMs;
    s.releaseMs = releaseMs;
    auto& engine = freshEngine (s);
    const std::size_t band = bandNear (engine, 1000.0) + 1;
    const Source unit = tone (1000.0, 1.0);
    const std::vector<Burst> list (bursts);
    const Source key = [=] (int i)
    {
        for (const auto& b : list)
            if (i >= b.start * 64 && i < b.end * 64)
                return scaled (unit, b.amplitude, b.amplitude) (i);
        return std::pair{ 0.0, 0.0 };
    };
    HopTrace trace;
    render (engine, hops * 64 + 1, silence(), key, 0,
        [&]
        {
            trace.cut.push_back (engine.smoothedCutDb[0][band]);
            trace.holdCounter.push_back (engine.onsetDetectors[0].holdCounter);
        });
    return trace;
}

// Hops (indices into a trace) at which a hold starts.
std::vector<std::size_t> holdStarts (const HopTrace& t, std::int32_t holdHops)
{
    std::vector<std::size_t> starts;
    for (std::size_t h = 0; h < t.holdCounter.size(); ++h)
        if (t.holdCounter[h] == holdHops - 1 && (h == 0 || t.holdCounter[h - 1] != holdHops - 1))
            starts.push_back (h);
    return starts;
}
} // namespace

TEST (CutTiming, TransientHoldKeepsTheCutOutForTheHoldTimeAfterAnOnset)
{
    const std::int32_t holdHops = 14; // 20 ms at 44.1 kHz, in whole hops
    const auto free = traceBursts (0.0, { { 20, 120 } }, 120);
    const auto held = traceBursts (20.0, { { 20, 120 } }, 120);

    const auto starts = holdStarts (held, holdHops);
    ASSERT_EQ (starts.size(), 1u);
    const std::size_t first = starts[0];
    // The onset waits for the analysis like the levels do, so the hold covers the cut's start.
    EXPECT_EQ (first, 20u + 11u);
    const auto firstFreeCut = static_cast<std::size_t> (
        std::find_if (free.cut.begin(), free.cut.end(), [] (double x) { return x > 0.0; }) - free.cut.begin());
    EXPECT_GE (firstFreeCut, first);

    EXPECT_EQ (held.cut[first + holdHops - 1], 0.0);
    EXPECT_GT (free.cut[first + holdHops - 1], 3.0);
    EXPECT_GT (held.cut[first + holdHops], 0.5); // let in the hop after
    EXPECT_NEAR (held.cut.back(), 6.0, 1e-3);
}

TEST (CutTiming, OnsetDetectorFiresOnceUntilReArmedAndHoldNeverStopsARelease)
{
    const std::int32_t holdHops = 14;
    // A quiet blip, then 3 hops later a key 40 dB louder: still the same hit,
    // since the detector has not re-armed. Once the slow mean has forgotten
    // the loud key, a faint key (cutting less than what remains of the last,
    // slowly released cut) fires again.
    const auto t = traceBursts (20.0, { { 10, 14, 0.005 }, { 17, 60, 0.5 }, { 460, 540, 0.016 } }, 540, 2000.0);
    const auto starts = holdStarts (t, holdHops);
    ASSERT_EQ (starts.size(), 2u);
    EXPECT_EQ (starts[0], 10u + 11u);
    EXPECT_EQ (starts[1], 460u + 11u);

    // The hold meets a cut still releasing from the loud burst towards the
    // faint key's smaller cut: the release goes on throughout the hold.
    const std::size_t h = starts[1];
    ASSERT_GT (t.cut[h - 1], 1.5);
    ASSERT_LT (t.cut[h - 1], t.cut[h - 2]);
    for (std::size_t k = h; k < h + holdHops; ++k)
        EXPECT_LT (t.cut[k], t.cut[k - 1]) << k;

    // Without hold the detector does not run, but its flag queue still moves.
    EngineSettings s;
    auto& engine = freshEngine (s);
    render (engine, 64 * 40 + 1, silence(), gated (tone (1000.0, 0.5), 64 * 10, 64 * 40));
    EXPECT_FALSE (engine.onsetDetectors[0].inHit);
    EXPECT_EQ (engine.onsetDetectors[0].fast, 0.0);
    EXPECT_EQ (engine.onsetDetectors[0].ringPos, 40u % 11u);
}

TEST (CutTiming, CutsAreSmoothedAcrossBandsInDb)
{
    EngineSettings s;
    s.releaseMs = 1000.0;
    auto& engine = freshEngine (s);
    const std::size_t n = engine.bandCount;
    const std::size_t mid = 60;
    engine.smoothedCutDb[0][mid] = 16.0;
    engine.smoothedCutDb[0][1] = 11.0; // each edge band alone: (6, 4, 1) / 11 of it at the edge
    engine.smoothedCutDb[0][n] = 11.0;
    for (int i = 0; i < 65; ++i) // one hop on a silent key: the cuts only release
        engine.processIdleSample();

    const auto targetDb = [&] (std::size_t i) { return -20.0 * std::log10 (engine.gainTargets[0][i]); };
    const double released = engine.smoothedCutDb[0][mid] / 16.0;
    const double weights[5] = { 1.0, 4.0, 6.0, 4.0, 1.0 };
    for (int m = -2; m <= 2; ++m)
        EXPECT_NEAR (targetDb (mid + m), weights[m + 2] * released, 1e-9) << m;
    EXPECT_EQ (engine.gainTargets[0][mid + 3], 1.0);
    // The edges renormalise over the bands that exist: (6, 4, 1) / 11.
    EXPECT_NEAR (targetDb (1), 6.0 * released, 1e-9);
    EXPECT_NEAR (targetDb (2), 4.0 * 11.0 / 15.0 * released, 1e-9);
    EXPECT_NEAR (targetDb (3), 11.0 / 16.0 * released, 1e-9);
    EXPECT_NEAR (targetDb (n), 6.0 * released, 1e-9);
    EXPECT_NEAR (targetDb (n - 2), 11.0 / 16.0 * released, 1e-9);
    EXPECT_EQ (engine.gainTargets[0][n + 1], engine.gainTargets[0][n]);
    EXPECT_EQ (engine.gainTargets[1], engine.gainTargets[0]); // mono detection
}

TEST (CutTiming, StereoDetectionRouteAndBalanceShareTheCut)
{
    // Left key 1 kHz, right key 4 kHz (or a mid or side key for Mid-Side).
    enum Cut
    {
        none,  // target exactly 1
        cut,   // a real cut
        either // not checked
    };
    const struct
    {
        const char* what;
        int mode, detect, route;
        bool link;
        double balance, stereoBalance;
        int keyKind; // 0 left 1k / right 4k, 1 mid 1k, 2 side 1k
        Cut ch0At1k, ch0At4k, ch1At1k, ch1At4k;
    } cases[] = {
        { "stereo unlinked", 0, 1, 0, false, 0.0, 0.0, 0, cut, none, none, cut },
        { "stereo linked", 0, 1, 0, true, 0.0, 0.0, 0, cut, cut, cut, cut },
        { "route side: side takes both detections", 0, 1, 2, false, 0.0, 0.0, 0, none, none, cut, cut },
        { "route mid: mid takes both detections", 0, 1, 1, false, 0.0, 0.0, 0, cut, cut, none, none },
        { "mono detect, route side", 0, 0, 2, false, 0.0, 0.0, 0, none, none, cut, cut },
        { "mid-side detect, mid key", 0, 2, 0, false, 0.0, 0.0, 1, cut, none, none, none },
        { "mid-side detect, side key", 0, 2, 0, false, 0.0, 0.0, 2, none, none, cut, none },
        { "mid-side detect linked", 0, 2, 0, true, 0.0, 0.0, 2, cut, none, cut, none },
        { "balance +1", 0, 1, 0, true, 1.0, 0.0, 0, cut, cut, none, none },
        { "balance -1", 0, 1, 0, true, -1.0, 0.0, 0, none, none, cut, cut },
        { "Stereo mode, stereo balance -100 %", 1, 1, 2, false, -1.0, -1.0, 0, cut, cut, none, none },
        { "Mid-Side mode, stereo balance +100 %", 2, 1, 1, false, 1.0, 1.0, 0, none, none, cut, cut },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EngineSettings s;
        s.threshold = -40.0;
        s.processingMode = c.mode;
        s.detect = c.detect;
        s.route = c.route;
        s.stereoLink = c.link;
        s.balance = c.balance;
        s.stereoBalance = c.stereoBalance;
        auto& engine = freshEngine (s);
        const Source key = c.keyKind == 0
                               ? sum (scaled (tone (1000.0, 0.5), 1.0, 0.0), scaled (tone (4000.0, 0.5), 0.0, 1.0))
                           : c.keyKind == 1 ? tone (1000.0, 0.5)
                                            : scaled (tone (1000.0, 0.5), 1.0, -1.0);
        render (engine, static_cast<int> (0.3 * fs), silence(), key);

        const std::size_t at1k = bandNear (engine, 1000.0) + 1, at4k = bandNear (engine, 4000.0) + 1;
        const auto check = [&] (int channel, std::size_t band, Cut expected)
        {
            const double t = engine.gainTargets[channel][band];
            if (expected == none)
                EXPECT_EQ (t, 1.0) << "channel " << channel << " band " << band;
            else if (expected == cut)
                EXPECT_LT (t, 0.6) << "channel " << channel << " band " << band;
        };
        check (0, at1k, c.ch0At1k);
        check (0, at4k, c.ch0At4k);
        check (1, at1k, c.ch1At1k);
        check (1, at4k, c.ch1At4k);
        // An uncut channel is whole in every entry, not only where the key is.
        for (int ch = 0; ch < 2; ++ch)
            if ((ch == 0 ? c.ch0At1k : c.ch1At1k) == none && (ch == 0 ? c.ch0At4k : c.ch1At4k) == none)
                for (const double t : engine.gainTargets[ch])
                    ASSERT_EQ (t, 1.0) << ch;
    }

    // Balance +0.5 halves channel 1's amplitude change: a target of 0.5 becomes 0.75.
    EngineSettings s;
    s.threshold = -40.0;
    s.balance = 0.5;
    auto& engine = freshEngine (s);
    render (engine, static_cast<int> (0.3 * fs), silence(), tone (1000.0, 0.5));
    for (std::size_t i = 0; i < engine.paddedBandCount; ++i)
        ASSERT_NEAR (engine.gainTargets[1][i], 1.0 - (1.0 - engine.gainTargets[0][i]) * 0.5, 1e-15) << i;
    EXPECT_LT (engine.gainTargets[0][bandNear (engine, 1000.0) + 1], 0.6);
}

TEST (CutTiming, RouteSideLeavesTheMidOfTheTrackWhole)
{
    // Rendered: a centred track tone keeps its level, the same tone in
    // opposite phase (pure side) loses the depth.
    for (const bool side : { false, true })
    {
        SCOPED_TRACE (side ? "side track" : "mid track");
        EngineSettings s;
        s.threshold = -40.0;
        s.detect = 1;
        s.route = 2;
        auto& engine = freshEngine (s);
        const Source track = scaled (tone (1000.0, 0.05), 1.0, side ? -1.0 : 1.0);
        const int frames = static_cast<int> (0.8 * fs);
        const auto out = render (engine, frames, track, tone (1000.0, 0.5));
        const auto from = static_cast<std::size_t> (frames / 2);
        const double change = 20.0 * std::log10 (0.05) - toneLevelDb (out.left, 1000.0, from, out.left.size());
        EXPECT_NEAR (change, side ? 6.0 : 0.0, side ? 0.1 : 1e-9);
    }
}

namespace
{
struct LookaheadTrace
{
    std::vector<std::vector<double>> raw, applied; // per hop, per band
};

LookaheadTrace traceLookahead (double attackMs, int hops)
{
    EngineSettings s;
    s.threshold = -40.0;
    s.bassLookahead = true;
    s.attackMs = attackMs;
    s.windowLoHz = 40.0;
    auto& engine = freshEngine (s);
    const std::size_t n = engine.bandCount;
    const Source key = gated (sum (tone (65.4, 0.5), tone (4000.0, 0.5)), 64 * 10, 64 * hops);
    LookaheadTrace t;
    render (engine, 64 * hops + 1, silence(), key, 0,
        [&]
        {
            // The hop's own cut, as the engine stored it in the newest slot of its history.
            const auto slots = static_cast<std::size_t> (engine.lookaheadMaxHops) + 1;
            const std::size_t newest = (engine.lookaheadPos + slots - 1) % slots;
            const auto from = engine.lookaheadHistory[0].begin() + static_cast<std::ptrdiff_t> (newest * n);
            std::vector<double> raw (from, from + static_cast<std::ptrdiff_t> (n));
            for (std::size_t j = 0; j < n; ++j)
                ASSERT_NEAR (raw[j], -20.0 * std::log10 (engine.gainTargets[0][j + 1]), 1e-12);
            t.raw.push_back (raw);
            t.applied.push_back (engine.appliedCutDb[0]);
        });
    return t;
}

std::size_t firstPositive (const std::vector<std::vector<double>>& v, std::size_t band)
{
    for (std::size_t h = 0; h < v.size(); ++h)
        if (v[h][band] > 0.0)
            return h;
    return v.size();
}
} // namespace

TEST (CutTiming, BassLookaheadStartsTheLowBandsCutEarlyByTheirReach)
{
    auto& probe = preparedEngine();
    const auto maxHops = static_cast<std::size_t> (probe.lookaheadMaxHops);
    ASSERT_EQ (maxHops, 41u);
    const std::size_t low = bandNear (probe, 65.4), high = bandNear (probe, 4000.0);

    {
        const auto t = traceLookahead (5.0, 160);
        auto& engine = preparedEngine();
        EXPECT_EQ (engine.latency, engine.preparedLatency + 64 * 41);
        ASSERT_EQ (engine.lookaheadHops[low], 24);
        ASSERT_EQ (engine.lookaheadHops[high], 0);

        // The track reaches the bells 41 hops late; a band without reach gets
        // exactly the cut of 41 hops ago.
        for (std::size_t h = maxHops; h < t.raw.size(); ++h)
            ASSERT_EQ (t.applied[h][high], t.raw[h - maxHops][high]) << h;

        // The 65 Hz band (reach 24, 4 of them at full weight) starts 28 hops
        // ahead of that delay, and never takes less than the cut 4 hops ahead.
        const std::size_t onset = firstPositive (t.raw, low);
        ASSERT_LT (onset + maxHops, t.raw.size());
        EXPECT_EQ (firstPositive (t.applied, low), onset + maxHops - 28);
        for (std::size_t h = maxHops; h < t.raw.size(); ++h)
            ASSERT_GE (t.applied[h][low], t.raw[h - maxHops + 4][low]) << h; // h - 41 + 4 < h
        EXPECT_NEAR (t.applied.back()[low], 6.0, 0.2);
    }

    // Slow attack everywhere: no band reaches ahead, the whole vector is the plain delay.
    const auto slow = traceLookahead (10.0, 120);
    auto& engine = preparedEngine();
    for (const auto reach : engine.lookaheadHops)
        ASSERT_EQ (reach, 0);
    for (std::size_t h = maxHops; h < slow.raw.size(); ++h)
        ASSERT_EQ (slow.applied[h], slow.raw[h - maxHops]) << h;
}

TEST (CutTiming, BassLookaheadCutIsHeardOnTheDelayedTrack)
{
    EngineSettings s;
    s.threshold = -40.0;
    s.bassLookahead = true;
    auto& engine = freshEngine (s);
    const int frames = static_cast<int> (1.0 * fs);
    const auto out = render (engine, frames, tone (1000.0, 0.05), tone (1000.0, 0.5));
    const auto from = static_cast<std::size_t> (frames - static_cast<int> (0.3 * fs));
    EXPECT_NEAR (20.0 * std::log10 (0.05) - toneLevelDb (out.left, 1000.0, from, out.left.size()), 6.0, 0.1);
}
