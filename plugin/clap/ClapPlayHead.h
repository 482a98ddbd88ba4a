/*
 * Stores a copy of a CLAP transport event and translates it on request into the framework's
 * position info. ClapPlugin fills it before rendering and empties it after the block, and a
 * transport event in the input list can replace it in between. Fields the host did not flag as
 * valid stay unset, so the processor can tell unknown from zero.
 */
#pragma once

// The processor's view of the host transport: what the host passed with the
// current process call, nothing when it passed none.

#include "ClapApi.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace velmora::sorbane::clap
{

class ClapPlayHead : public juce::AudioPlayHead
{
public:
    /** Audio thread: the transport of the block about to run, or nullptr. */
    void setTransport (const clap_event_transport_t* newTransport) noexcept
    {
        if (newTransport != nullptr)
        {
            // Copied by value, so getPosition() does not depend on how long the host's event stays
            // alive.
            transport = *newTransport;
            hasTransport = true;
        }
        else
        {
            // Only the flag is lowered; the old data remains but getPosition() no longer reads it.
            hasTransport = false;
        }
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasTransport)
            return {};

        PositionInfo info;
        const auto flags = transport.flags;

        if ((flags & CLAP_TRANSPORT_HAS_TEMPO) != 0)
            info.setBpm (transport.tempo);

        if ((flags & CLAP_TRANSPORT_HAS_TIME_SIGNATURE) != 0)
            info.setTimeSignature (TimeSignature{transport.tsig_num, transport.tsig_denom});

        if ((flags & CLAP_TRANSPORT_HAS_BEATS_TIMELINE) != 0)
        {
            info.setPpqPosition (beats (transport.song_pos_beats));
            info.setPpqPositionOfLastBarStart (beats (transport.bar_start));
            info.setBarCount (transport.bar_number);
            info.setLoopPoints (LoopPoints{beats (transport.loop_start_beats), beats (transport.loop_end_beats)});
        }

        if ((flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0)
            info.setTimeInSeconds (
                static_cast<double> (transport.song_pos_seconds) / static_cast<double> (CLAP_SECTIME_FACTOR));

        info.setIsPlaying ((flags & CLAP_TRANSPORT_IS_PLAYING) != 0);
        info.setIsRecording ((flags & CLAP_TRANSPORT_IS_RECORDING) != 0);
        info.setIsLooping ((flags & CLAP_TRANSPORT_IS_LOOP_ACTIVE) != 0);
        return info;
    }

private:
    static double beats (clap_beattime time) noexcept
    {
        // CLAP beat times are fixed-point integers, so the division must happen in double. A time
        // of one and a half times the factor gives 1.5 quarter notes.
        return static_cast<double> (time) / static_cast<double> (CLAP_BEATTIME_FACTOR);
    }

    clap_event_transport_t transport{};
    bool hasTransport = false;
};

} // namespace velmora::sorbane::clap
