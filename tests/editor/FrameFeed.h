#pragma once

// Plays the audio thread's part for the spectrum view's tests: fills the
// processor's analysis frames with given signals and band data and pushes them.

#include "processor/AnalysisFifo.h"

#include <functional>
#include <utility>
#include <vector>

namespace velmora::sorbane::testing
{

/** Signals by channel (track left, right, key left, right) and sample index. */
using Signal = std::function<float (int channel, int index)>;

struct FrameFeed
{
    AnalysisFifo& fifo;
    double rate;
    Signal signal;
    bool sidechainActive = true;
    std::vector<std::pair<float, float>> bands; // frequency, gain
    int position = 0;

    void push (int frames)
    {
        for (int f = 0; f < frames; ++f)
        {
            fifo.beginBlock (rate);
            auto& staging = fifo.staging;
            staging.sidechainActive = sidechainActive;
            staging.numBands = static_cast<int> (bands.size());
            for (size_t b = 0; b < bands.size(); ++b)
            {
                staging.bandHz[b] = bands[b].first;
                staging.bandGain[b] = bands[b].second;
            }
            for (int i = 0; i < AnalysisFrame::length; ++i, ++position)
                fifo.appendSample (
                    signal (0, position), signal (1, position), signal (2, position), signal (3, position));
        }
    }
};

} // namespace velmora::sorbane::testing
