// The analyses' transform against juce::dsp::FFT's complex transform of the same size,
// measured side by side in the same process. Run by hand:
//   colvane_bench --benchmark_filter=Fft
// FftVsJuce reports colvane_ns, juce_ns and ratio = colvane / juce (goal: ratio <= 1.5).
#include "Fft.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

namespace
{
std::vector<std::complex<double>> randomDoubles (int n)
{
    std::mt19937 rng (1);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<std::complex<double>> x (static_cast<std::size_t> (n));
    for (auto& v : x)
        v = { u (rng), u (rng) };
    return x;
}

std::vector<std::complex<float>> toFloats (const std::vector<std::complex<double>>& x)
{
    std::vector<std::complex<float>> y (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        y[i] = { static_cast<float> (x[i].real()), static_cast<float> (x[i].imag()) };
    return y;
}

int orderOf (int n)
{
    int order = 0;
    while ((1 << order) < n)
        ++order;
    return order;
}

// Colvane's transform works in place, so each run starts by restoring its input: the
// copy is counted against it, while the peer reads its input and writes elsewhere.
void BM_ColvaneFft (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    const colvane::Fft fft (n);
    const auto input = randomDoubles (n);
    auto work = input;
    for (auto _ : state)
    {
        std::memcpy (work.data(), input.data(), input.size() * sizeof (input[0]));
        fft.forward (work.data());
        benchmark::DoNotOptimize (work.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * n);
}

void BM_JuceFft (benchmark::State& state)
{
    const int n = static_cast<int> (state.range (0));
    juce::dsp::FFT fft (orderOf (n));
    const auto input = toFloats (randomDoubles (n));
    std::vector<std::complex<float>> output (input.size());
    for (auto _ : state)
    {
        fft.perform (input.data(), output.data(), false);
        benchmark::DoNotOptimize (output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * n);
}

// Both transforms alternate inside one loop, so clock, cache and frequency conditions
// are shared; the ratio is the figure to read.
void BM_FftVsJuce (benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const int n = static_cast<int> (state.range (0));
    const colvane::Fft ours (n);
    juce::dsp::FFT peer (orderOf (n));
    const auto input = randomDoubles (n);
    auto work = input;
    const auto inputF = toFloats (input);
    std::vector<std::complex<float>> outputF (inputF.size());
    const int reps = std::max (1, 65536 / n);

    double oursNs = 0.0, peerNs = 0.0;
    for (auto _ : state)
    {
        auto t0 = clock::now();
        for (int r = 0; r < reps; ++r)
        {
            std::memcpy (work.data(), input.data(), input.size() * sizeof (input[0]));
            ours.forward (work.data());
            benchmark::DoNotOptimize (work.data());
            benchmark::ClobberMemory();
        }
        auto t1 = clock::now();
        for (int r = 0; r < reps; ++r)
        {
            peer.perform (inputF.data(), outputF.data(), false);
            benchmark::DoNotOptimize (outputF.data());
            benchmark::ClobberMemory();
        }
        auto t2 = clock::now();
        oursNs += std::chrono::duration<double, std::nano> (t1 - t0).count() / reps;
        peerNs += std::chrono::duration<double, std::nano> (t2 - t1).count() / reps;
    }
    const auto iterations = static_cast<double> (state.iterations());
    state.counters["colvane_ns"] = oursNs / iterations;
    state.counters["juce_ns"] = peerNs / iterations;
    state.counters["ratio"] = peerNs > 0.0 ? oursNs / peerNs : 0.0;
}
} // namespace

BENCHMARK (BM_ColvaneFft)->RangeMultiplier (4)->Range (1024, 131072);
BENCHMARK (BM_JuceFft)->RangeMultiplier (4)->Range (1024, 131072);
BENCHMARK (BM_FftVsJuce)->Arg (1024)->Arg (4096)->Arg (8192)->Arg (16384)->Arg (32768)->Arg (65536)->Arg (131072);
