#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <vector>

namespace colvane
{
// A whole-sample delay of one signal, applied in place block by block. The ring is sized
// once for the longest delay; the delay may change between blocks (it jumps, unfaded).
// Threads: prepare off the audio thread; process on the audio thread, which it never
// makes allocate.
class MonoDelay
{
public:
    void prepare (int longestDelay)
    {
        const auto size = std::bit_ceil (std::uint32_t (std::max (longestDelay, 0)) + 1u);
        ring.assign (size, 0.0f);
        mask = size - 1u;
        writeIndex = 0;
    }

    // Delays x[0..n) by delay samples (clamped to the prepared longest); the samples before
    // the first one written since prepare are silence.
    void process (float* x, int n, int delay) noexcept
    {
        if (ring.empty())
            return;
        const auto d = std::uint32_t (std::clamp (delay, 0, int (mask)));
        for (int i = 0; i < n; ++i)
        {
            ring[writeIndex & mask] = x[i];
            x[i] = ring[(writeIndex - d) & mask];
            ++writeIndex;
        }
    }

private:
    std::vector<float> ring;
    std::uint32_t mask = 0;
    std::uint32_t writeIndex = 0;
};
} // namespace colvane
