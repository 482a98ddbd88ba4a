/*
 * Answers a parameter identifier with its help text. The texts sit in a constant array of
 * identifier and text pairs, which the first call to helpText turns into a sorted map; later calls
 * only search that map. An identifier without an entry gives an empty string instead of an error,
 * so a caller can ask about any control. After it is built the map is never changed, which is why
 * lookups need no lock.
 */
#include "editor/HelpTexts.h"

#include <map>

namespace velmora::sorbane
{
    namespace
    {
        // One row of the table. Both members point at string literals, which live as long as the
        // program, so the rows own nothing and the map can keep the text pointers as they are.
        struct HelpEntry
        {
            // The parameter identifier, not the name the user reads, and the two can differ:
            // "range" carries the text that begins "Depth:", "depth" the one that begins "Depth
            // Scale:", and "output" the one that begins "Gain:". Choose the row by identifier when
            // editing a text. The editor's layout places its controls by the same identifiers, so
            // renaming one means changing it here as well; otherwise the lookup quietly returns an
            // empty string for that control.
            const char* id;
            // Keep this to 7-bit ASCII: juce::String built from a plain char pointer expects that
            // and asserts in debug builds on anything else. The figures inside the texts, such as
            // Depth's 0 to 48 dB, are plain words that nothing here checks against the processing,
            // so a changed range or timing has to be carried over by hand.
            const char* text;
        };

        // "balance", "route" and "stereo_link" have no text; "curve" and "bio" keep
        // theirs although they have no control.
        constexpr HelpEntry helpEntries[] = {
            { "mode",
              "Quality: how finely the sound is split into bands. Normal: 12 per octave, a semitone apart; with Key Model it tells close notes apart at the low end almost as HD does. HD: 36 per octave, finer from about 100 Hz up, at about 3.5 times the CPU and with 31 ms of latency instead of 19 ms at 44.1 kHz. Up to 1.39 they were named HD and 4K." },
            { "mask",
              "Mask: each band is turned down by how far the key covers the track there (the track's power against four times the key's), down to Depth, at once: no threshold, Attack or Release. Depth, Depth Scale, the window and its slopes, Det. Release, Key Model and Lookahead act. At 44.1 kHz the latency before Lookahead is about 19 ms, 31 ms in HD." },
            { "bypass",
              "Bypass: the track passes unprocessed with the same latency, so before/after comparisons stay in time. Processing keeps running behind it, so switching back is seamless." },
            { "window_lo",
              "Window Lo: the lowest frequency the track can be ducked at; below it nothing is touched. Lo Slope sets how hard this edge is." },
            { "window_hi",
              "Window Hi: the highest frequency the track can be ducked at; above it nothing is touched. For a kick over a bass, 200 to 400 Hz: higher frees more room for the click but thins the bass. Hi Slope sets how hard this edge is." },
            { "lo_slope",
              "Lo Slope: how hard the window's low edge is. 100 %: all of the depth right from Window Lo, a hard edge. Lower: the cut comes up from nothing at Window Lo along a smooth curve, over (100 % - Lo Slope) of the window in octaves; at 0 % it reaches all of the depth only at Window Hi. With Hi Slope also low, the two meet at one point where the depth is all there. Both at 100 %: the old Band; both at 0 %: a bell over the window." },
            { "hi_slope",
              "Hi Slope: how hard the window's high edge is. 100 %: all of the depth right up to Window Hi, a hard edge. Lower: the cut comes up from nothing at Window Hi along a smooth curve, over (100 % - Hi Slope) of the window in octaves; at 0 % it reaches all of the depth only at Window Lo. With Lo Slope also low, the two meet at one point where the depth is all there." },
            { "threshold",
              "Threshold: the key's level in a band at which the track starts to be ducked there. Every dB the key is above it takes a dB off the track in that band, up to Depth; Knee softens the corner. Lower means earlier and deeper. Not used with Auto Thresh or in Mask." },
            { "range",
              "Depth: the most any band of the track can lose, 0 to 48 dB; the cut asked for is met to within 0.5 dB at any depth. In Mask it is the floor of each band's gain." },
            { "attack",
              "Attack: how fast a band's cut grows when the key comes in (Curve, Bio and Time Tilt can make bands faster). 1 to 5 ms takes the bass away by the kick's click, 10 to 30 ms is gentler; with an Attack under 10 ms, Bass Lookahead keeps the lowest bands from lagging. No effect in Mask." },
            { "release",
              "Release: how fast a band's cut goes back when the key stops. 30 to 80 ms brings the bass back right after the kick's body; longer values pump more. No effect in Mask." },
            { "mix",
              "Mix: blend of the processed track with the dry one, which is delayed by the same latency. 0% is the dry track, 100% the processed one only, with Gain." },
            { "output",
              "Gain: the level of the processed track, before Mix: at a Mix of 0 % the track comes out as it came in, at 100 % the processed track with this gain. Not applied to Diff, SC Listen or Bypass; changes are smoothed." },
            { "diff",
              "Diff: hear only what is taken out of the track (the delayed dry track minus the processed one, as Mix blends them). Gain does not apply; Bypass overrides it." },
            { "sc_gain",
              "SC Gain: the key's level into the detectors, after the sidechain filters, without clipping. A louder key ducks more; in Mask and with Margin it shifts the balance between key and track." },
            { "sc_hpf",
              "SC High-pass: takes the lows out of the key so that the detectors do not hear them (second-order Butterworth). For example, 100 Hz lets a kick's click duck the track without its sub." },
            { "sc_lpf",
              "SC Low-pass: takes the highs out of the key so that the detectors do not hear them (second-order Butterworth). Also off whenever it is above half the sample rate." },
            { "detect",
              "SC Detect: how the stereo sidechain is analysed. Mono uses one detector on the sum; Stereo uses left and right; Mid-Side uses mid and side. In Mask and Margin, the track is analysed the same way for comparison. Processing in the STEREO panel separately chooses which parts of the track are processed; Saved routing preserves older projects." },
            { "sc_listen",
              "SC Listen: hear the key as the detectors hear it (after the sidechain filters and SC Gain), lined up in time with the track, in place of the output. Gain does not apply; Bypass overrides it." },
            { "key_model",
              "Key Model: below 600 Hz, reads the key from its tones, including chords, pads and vocals, to reduce unnecessary ducking between notes. Also learns a repeated hit over the first 3 to 4 hits and keeps it with the project. Above 600 Hz nothing changes. In Mask and with Margin the track is read the same way, so that the two are compared alike. Works in every mode; on in a new instance. Adds no latency." },
            { "detector_release",
              "Det. Release: how fast a detector's reading falls when the key stops in a band (it rises in 1 ms). Shorter lets go sooner but ripples more on low notes. Acts in Mask too." },
            { "stereo_mode",
              "Stereo mode: Stereo processes left and right together with Balance, while Mid-Side processes mid and side. Saved routing preserves the routing saved by an older project." },
            { "stereo_balance",
              "Balance: centre gives both parts full processing. Towards L or Mid, that part keeps its full cut while R or Side gets less; at -100% only L or Mid is processed. Towards R or Side does the reverse; at +100% only R or Side is processed. Percentages scale the amplitude change, not dB. Type a signed percentage or a side, such as L 50% in Stereo or Mid 50% in Mid-Side." },
            { "lookahead",
              "Lookahead: delays the track, not the key, by 2, 5 or 10 ms, so the ducking starts that much ahead of the sound. Adds the same latency. Works in Mask too." },
            { "low_lookahead",
              "Bass Lookahead: a look-ahead for the low end. With an Attack under 10 ms the low-frequency cut starts early and is in place at the kick's onset, without ringing; the bass may start to duck up to 40 ms before the kick. Adds about 60 ms of latency; with an Attack of 10 ms or more it does nothing else. No effect in Mask." },
            { "margin_on",
              "Margin: duck each band only until the key is Amount dB over the track there, never more than Depth; where the key is already ahead, or absent, nothing is taken. Reads the track the way it reads the key and adds another 10 ms of latency. No effect in Mask." },
            { "margin",
              "Margin Amount: how many dB the key should be over the track in each band where the key is present, from -12 to +24 dB. Active with Margin on; no effect in Mask." },
            { "auto_thresh",
              "Auto Thresh: the threshold follows the key, Auto Offset below its loudest band: up at once, back down over Auto Return. Useful when the key's level changes a lot. Replaces the Threshold knob. No effect in Mask." },
            { "knee",
              "Knee: softens the threshold. The cut starts gently Knee/2 below it and reaches a dB per dB at Knee/2 above; 0 dB is a hard corner. No effect in Mask." },
            { "auto_offset",
              "Auto Offset: how far below the key's loudest band Auto Thresh keeps the threshold; less offset ducks more. Active with Auto Thresh; no effect in Mask." },
            { "auto_return",
              "Auto Return: how long the automatic threshold takes to come back down after a loud passage; it goes up at once. Active with Auto Thresh; no effect in Mask." },
            { "trans_hold",
              "Transient Hold: when the key jumps (its 3 ms level over four times its 60 ms level), the cut may not grow for Hold Time, so the track's onset passes untouched. Re-arms once the key has been down for 25 ms. No effect in Mask." },
            { "trans_ms",
              "Hold Time: how long, after the key jumps, a band's cut may not grow (Transient Hold), rounded up to 64-sample steps. Active with Transient Hold on; no effect in Mask." },
            { "timing_curve",
              "Timing Curve: controls how band timing changes with frequency. Flat leaves every band at Attack and Release; Natural makes the upper bands up to 5 times faster; Steep makes them up to 9 times faster; Bio follows the ear's critical bandwidth, slower than Attack and Release in the lows and faster in the highs against the 1 kHz reference. No effect in Mask." },
            { "curve",
              "Curve: makes upper bands respond faster. Flat leaves every band at Attack and Release; Natural reaches up to 5 times faster at the top; Steep reaches up to 9 times faster. The low end stays as set." },
            { "bio",
              "Bio: each band's speed follows the ear's critical bandwidth against the 1 kHz reference: slower than Attack and Release in the lows, faster in the highs." },
            { "time_tilt",
              "Time Tilt: makes one edge of the window respond faster: at -100% the low edge up to 9 times faster than Attack and Release, at +100% the high edge, in a straight line in octaves between, on top of Timing Curve. 0% leaves them unchanged; double-click resets it. No effect in Mask." },
            { "depth",
              "Depth Scale: scales every band's cut in dB (0.5 halves it). At 0 nothing is taken and the track passes, still delayed. A host parameter the original editor did not show." },        };

        // Gives access to the one shared map. Because the map is a static inside the function, C++
        // makes a second thread wait while the first is still building it, and a call made during
        // another file's static initialisation still finds a complete table.
        const std::map<juce::String, const char*>& helpTable()
        {
            // Built once, on first use, from whichever thread gets there first.
            static const std::map<juce::String, const char*> table = [] {
                // Keys are juce::String, so they are compared by content; with const char* keys
                // the map would compare addresses, and an identifier built at run time would not
                // be found. The values stay bare pointers, so no text is copied while the table is
                // built.
                std::map<juce::String, const char*> entries;
                // The order of the rows has no effect on lookups, since the map sorts by key.
                // Identifiers must be distinct: emplace leaves an existing key alone, so a second
                // row with the same identifier would be dropped without notice and the first text
                // kept.
                for (const auto& entry : helpEntries)
                    entries.emplace (entry.id, entry.text);
                // The filled map initialises a const object, so no code can add or replace a text
                // after this point.
                return entries;
            }();
            // The reference stays valid until the program's static objects are destroyed, so
            // callers may hold it for the length of a lookup without copying the map.
            return table;
        }
    }

    // Searches the table and wraps the text found in a new string, which the caller owns. For
    // example, "knee" gives the text starting "Knee: softens the threshold", while "balance" has
    // no row and gives an empty string, as does "Knee" with a capital.
    juce::String helpText (const juce::String& parameterId)
    {
        // Bound by reference; plain auto would copy the whole map on each call.
        const auto& table = helpTable();
        // A find rather than operator[], which would insert a null text for an unknown identifier
        // and does not compile on a const map.
        const auto found = table.find (parameterId);
        // The end test must come before found is dereferenced. Both branches name juce::String so
        // that the conditional has a single type.
        return found != table.end() ? juce::String (found->second) : juce::String();
    }
}
