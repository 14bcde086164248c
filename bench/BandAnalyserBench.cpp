// The spectrum view's band analyser against the same window and band sums computed over
// juce::dsp::FFT's real-only transform, side by side in one run. Run by hand:
//   colvane_bench --benchmark_filter=BandAnalyser
// BandAnalyserVsJuce reports colvane_ns, juce_ns, ratio = colvane / juce, and max_db_diff,
// the largest band disagreement between the two (goal: under 0.01 dB). The analyser's own
// budget is 1 ms per call.
#include "BandAnalyser.h"
#include "JuceBands.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace
{
constexpr int N = colvane::BandAnalyser::fftSize;
constexpr int kBands = colvane::BandAnalyser::numBands;

std::vector<float> testBlock (double rate)
{
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-0.3f, 0.3f);
    std::vector<float> x (N);
    for (int i = 0; i < N; ++i)
        x[static_cast<std::size_t> (i)] = u (rng) + 0.6f * static_cast<float> (std::sin (2.0 * std::numbers::pi * 82.4 * i / rate));
    return x;
}

// Builds one analysis block from uniform noise in ±0.3 plus a 0.6-amplitude sine at 82.4 Hz. The
// seed is fixed, so every run and both analysers see the same samples at a given rate. Because the
// sine's phase step depends on the rate, the block is different at each rate.
void BM_BandAnalyser (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    // Preparing once, outside the timed loop, keeps set-up cost out of the figure, so only
    // analyse() is measured.
    colvane::BandAnalyser analyser;
    analyser.prepare (rate);
    const auto x = testBlock (rate);
    std::array<float, kBands> out {};
    for (auto _ : state)
    {
        analyser.analyse (x.data(), out.data());
        // DoNotOptimize and ClobberMemory make the written bands observable, so the analysis
        // cannot be dropped or hoisted out of the loop.
        benchmark::DoNotOptimize (out.data());
        benchmark::ClobberMemory();
    }
}

// Times both analysers back to back on the same block inside each iteration, so clock and cache
// conditions are shared between them.
void BM_BandAnalyserVsJuce (benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const double rate = static_cast<double> (state.range (0));
    colvane::BandAnalyser ours;
    ours.prepare (rate);
    colvane::peer::JuceBands peer (rate);
    const auto x = testBlock (rate);
    std::array<float, kBands> a {}, b {};
    double oursNs = 0.0, peerNs = 0.0;
    for (auto _ : state)
    {
        const auto t0 = clock::now();
        ours.analyse (x.data(), a.data());
        benchmark::DoNotOptimize (a.data());
        benchmark::ClobberMemory();
        const auto t1 = clock::now();
        peer.analyse (x.data(), b.data());
        benchmark::DoNotOptimize (b.data());
        benchmark::ClobberMemory();
        const auto t2 = clock::now();
        oursNs += std::chrono::duration<double, std::nano> (t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano> (t2 - t1).count();
    }
    // Uses only the last iteration's outputs. That is enough because every iteration analyses the
    // same block.
    double maxDiff = 0.0;
    for (int k = 0; k < kBands; ++k)
        maxDiff = std::max (maxDiff, std::abs (static_cast<double> (a[static_cast<std::size_t> (k)]) - b[static_cast<std::size_t> (k)]));
    const auto iterations = static_cast<double> (state.iterations());
    state.counters["colvane_ns"] = oursNs / iterations;
    state.counters["juce_ns"] = peerNs / iterations;
    // Guards against dividing by zero: if no peer time was recorded, the ratio reads 0 instead of
    // infinity.
    state.counters["ratio"] = peerNs > 0.0 ? oursNs / peerNs : 0.0;
    state.counters["max_db_diff"] = maxDiff;
}
} // namespace

// The arguments are sample rates in Hz, passed to prepare() and to the peer's constructor.
BENCHMARK (BM_BandAnalyser)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
BENCHMARK (BM_BandAnalyserVsJuce)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMicrosecond);
