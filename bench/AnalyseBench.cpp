// colvane::analyse end to end (front end, search or Fine path, drift test, verdict,
// report and display curves) on a 30 s capture at 48 and 96 kHz in every mode, target
// Wide. The goal is 30 times real time in the worst mode at 48 kHz: counter
// realtime_factor (capture seconds per analysis second) should read 30 or more there.
// Run by hand: colvane_bench --benchmark_filter=Analyse
#include "Analyse.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kSeconds = 30.0;

struct Capture
{
    std::vector<float> amp, di;
};

// Low-passed noise as the DI; the amp is the DI 2.3 ms later (by linear interpolation),
// high-passed by a first-order section, with a little independent noise.
Capture makeCapture (double rate)
{
    const auto n = static_cast<std::size_t> (kSeconds * rate);
    const double delay = 0.0023 * rate;
    const auto whole = static_cast<std::size_t> (delay);
    const auto frac = static_cast<float> (delay - static_cast<double> (whole));
    std::mt19937 rng (11);
    std::normal_distribution<float> g;
    Capture c;
    c.di.resize (n);
    float s = 0.0f;
    for (auto& v : c.di)
        v = s = 0.8f * s + 0.2f * g (rng);
    c.amp.assign (n, 0.0f);
    float x1 = 0.0f, y1 = 0.0f;
    for (std::size_t i = whole + 1; i < n; ++i)
    {
        const float x = (1.0f - frac) * c.di[i - whole] + frac * c.di[i - whole - 1];
        const float y = 0.995f * (y1 + x - x1);
        x1 = x;
        y1 = y;
        c.amp[i] = y + 0.01f * g (rng);
    }
    return c;
}

// Args: sample rate in kHz, mode.
void BM_Analyse (benchmark::State& state)
{
    const double rate = 1000.0 * static_cast<double> (state.range (0));
    const Capture c = makeCapture (rate);
    colvane::AnalysisSettings s;
    s.sampleRate = rate;
    s.target = colvane::Target::wide;
    s.corrMode = static_cast<colvane::CorrectionMode> (state.range (1));
    s.latencyMs = 20.0;
    s.maxAdvanceMs = std::min (20.0, (std::round (0.02 * rate) - 18.0) * 1000.0 / rate);
    colvane::AnalysisResult r;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        r = colvane::analyse (c.amp.data(), c.di.data(), c.amp.size(), s);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize (r);
    }
    state.counters["verdict"] = static_cast<int> (r.verdict);
    state.counters["realtime_factor"] = kSeconds * static_cast<double> (state.iterations()) / seconds;
}
} // namespace

BENCHMARK (BM_Analyse)
    ->ArgsProduct ({ { 48, 96 }, { 0, 1, 2, 3 } })
    ->Unit (benchmark::kMillisecond)
    ->UseRealTime();
