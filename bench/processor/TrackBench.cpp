// TRACK's share of the audio callback on its own: sub-blocks of 1024 samples at 48 kHz
// decimated into the rings, with the tracker thread not started. The counter
// "cpu_us_per_audio_ms" is read as in the callback's benchmark.

#include "TrackFollower.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <random>
#include <vector>

namespace
{
void trackFeed (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr int block = 1024;
    std::atomic<float> track { 1.0f }, corrMode { 0.0f }, coherence { 0.5f };
    TrackFollower follower ({ &track, &corrMode, &coherence });
    follower.prepare (rate, block);

    // One second of noise, played round and round; the rings wrap every 20 s.
    std::vector<float> amp (static_cast<std::size_t> (rate)), di (amp.size());
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-0.3f, 0.3f);
    for (std::size_t i = 0; i < amp.size(); ++i)
    {
        amp[i] = u (rng);
        di[i] = u (rng);
    }
    std::size_t at = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        if (at + block > amp.size())
            at = 0;
        follower.startBlock (false);
        follower.feed (amp.data() + at, di.data() + at, block, true);
        at += block;
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed (state.iterations() * block);
    const double audioMs = 1000.0 * static_cast<double> (state.iterations()) * block / rate;
    state.counters["cpu_us_per_audio_ms"] = 1.0e6 * spent.count() / audioMs;
}
} // namespace

BENCHMARK (trackFeed)->UseRealTime();
