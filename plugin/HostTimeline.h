#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <cstdint>

// Where a block sits on the host's timeline, as the takes and the drift read it.
struct BlockTransport
{
    bool playing, timeKnown, jumped;
    std::int64_t time;   // the host's position of the block's first sample, when known
    int hostBlockLength; // the whole host block, not a sub-block
};

// Follows the host's play head from block to block to tell a jump (a locate, a loop) from
// playback. Audio thread only, apart from reset, which prepare calls while no block runs.
class HostTimeline
{
public:
    void reset() noexcept
    {
        expectedPosition = -1;
        lastJumped = false;
    }

    // A host without a play head, or one that knows no position, is taken as playing with
    // the time unknown. A block landing more than its own length (at least 64 samples) away
    // from where the last one ended has jumped.
    BlockTransport advance (juce::AudioPlayHead* head, int numSamples) noexcept
    {
        BlockTransport t { true, false, false, 0, numSamples };
        if (head != nullptr)
            if (const auto position = head->getPosition())
            {
                t.playing = position->getIsPlaying();
                if (const auto samples = position->getTimeInSamples(); samples.hasValue() && *samples >= 0)
                {
                    t.timeKnown = true;
                    t.time = *samples;
                }
            }
        if (t.playing && t.timeKnown)
        {
            if (expectedPosition >= 0 && std::abs (t.time - expectedPosition) > std::max<std::int64_t> (64, numSamples))
                t.jumped = true;
            expectedPosition = t.time + numSamples;
        }
        else
        {
            expectedPosition = -1;
        }
        lastJumped = t.jumped;
        return t;
    }

    // Observers (tests): where the next block is expected (-1: nowhere), whether the last jumped.
    std::int64_t expected() const noexcept { return expectedPosition; }
    bool jumped() const noexcept { return lastJumped; }

private:
    std::int64_t expectedPosition = -1;
    bool lastJumped = false;
};
