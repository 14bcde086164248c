// The LEARN correction search on a 30 s capture at 48 kHz: its worst case (+ Rotation,
// target Wide, mids unknown, so 183 candidates over the full +-19.625 ms at 0.02 ms and
// every useful bin up to 2 kHz), the usual cases beside it, and the Fine path. No peer
// does this search; the figure to read is the wall time against the goal of 0.5 s on one
// core (counter goal_ratio), with the front end's own time for scale.
// Run by hand: colvane_bench --benchmark_filter=Search
#include "Analyse.h"
#include "CorrectionSearch.h"
#include "Spectra.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr std::size_t kLength = 30 * 48000;
constexpr double kGoalSeconds = 0.5;

struct Capture
{
    std::vector<float> amp, di;
};

// A DI of gently low-passed noise (coherent across the whole Wide band) and an amp that
// is the DI 2.3 ms later (110 samples and a linear-interpolated 0.4), high-passed by a
// first-order section, with a little independent noise.
Capture makeCapture()
{
    std::mt19937 rng (11);
    std::normal_distribution<float> g;
    Capture c;
    c.di.resize (kLength);
    float s = 0.0f;
    for (auto& v : c.di)
        v = s = 0.8f * s + 0.2f * g (rng);
    c.amp.assign (kLength, 0.0f);
    float x1 = 0.0f, y1 = 0.0f;
    for (std::size_t i = 111; i < kLength; ++i)
    {
        const float x = 0.6f * c.di[i - 110] + 0.4f * c.di[i - 111];
        const float y = 0.995f * (y1 + x - x1);
        x1 = x;
        y1 = y;
        c.amp[i] = y + 0.01f * g (rng);
    }
    return c;
}

const Capture& capture()
{
    static const Capture c = makeCapture();
    return c;
}

colvane::AnalysisSettings settings (colvane::CorrectionMode mode, colvane::Target target)
{
    colvane::AnalysisSettings s;
    s.sampleRate = kRate;
    s.bandLo = 25.0;
    s.bandHi = 300.0;
    s.target = target;
    s.corrMode = mode;
    s.maxAdvanceMs = 19.625;
    s.latencyMs = 20.0;
    return s;
}

struct Prepared
{
    colvane::AnalysisResult result;
    colvane::LearnFrontEnd front;
};

Prepared prepare (const colvane::AnalysisSettings& s)
{
    Prepared p;
    const auto& c = capture();
    p.front = colvane::runLearnFrontEnd (c.amp.data(), c.di.data(), kLength, s, p.result);
    return p;
}

// One search per iteration; args: mode, target, 1 to force the mids unknown.
void BM_Search (benchmark::State& state)
{
    const auto s = settings (static_cast<colvane::CorrectionMode> (state.range (0)), static_cast<colvane::Target> (state.range (1)));
    const bool forceUnknown = state.range (2) != 0;
    const Prepared p = prepare (s);
    const bool midKnown = p.result.midKnown && ! forceUnknown;
    colvane::SearchOutcome out;
    double seconds = 0.0;
    for (auto _ : state)
    {
        const auto t0 = std::chrono::steady_clock::now();
        out = colvane::searchCorrection (p.front, s, midKnown, p.result.midDelay);
        seconds += std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        benchmark::DoNotOptimize (out);
    }
    state.counters["useful_bins"] = static_cast<double> (p.front.useful.size());
    state.counters["mid_known"] = midKnown ? 1 : 0;
    state.counters["advance_ms"] = out.best.advance;
    state.counters["confidence"] = out.confidence;
    state.counters["goal_ratio"] = seconds / static_cast<double> (state.iterations()) / kGoalSeconds;
}

// The whole analysis (front end, then search) in the worst mode, for scale.
void BM_SearchWholeAnalysis (benchmark::State& state)
{
    const auto s = settings (colvane::CorrectionMode::rotation, colvane::Target::wide);
    const auto& c = capture();
    colvane::AnalysisResult r;
    for (auto _ : state)
    {
        r = colvane::analyse (c.amp.data(), c.di.data(), kLength, s);
        benchmark::DoNotOptimize (r);
    }
    state.counters["mid_known"] = r.midKnown ? 1 : 0;
    state.counters["advance_ms"] = r.best.advance;
}

void BM_SearchFrontEndOnly (benchmark::State& state)
{
    const auto s = settings (colvane::CorrectionMode::rotation, colvane::Target::wide);
    for (auto _ : state)
    {
        Prepared p = prepare (s);
        benchmark::DoNotOptimize (p);
    }
}
} // namespace

// mode 2 (+ Rotation), Wide, mids unknown: the worst case.
BENCHMARK (BM_Search)->Args ({ 2, 2, 1 })->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
// + Rotation, Wide, with the mids window as found.
BENCHMARK (BM_Search)->Args ({ 2, 2, 0 })->Unit (benchmark::kMillisecond)->UseRealTime();
// + Rotation, Bass; + Polarity and Delay, Wide.
BENCHMARK (BM_Search)->Args ({ 2, 1, 1 })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_Search)->Args ({ 1, 2, 1 })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_Search)->Args ({ 0, 2, 1 })->Unit (benchmark::kMillisecond)->UseRealTime();
// Fine at 20 ms (four designs, the 40 ms pair included), Wide and Bass.
BENCHMARK (BM_Search)->Args ({ 3, 2, 0 })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_Search)->Args ({ 3, 1, 0 })->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_SearchWholeAnalysis)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_SearchFrontEndOnly)->Unit (benchmark::kMillisecond)->UseRealTime();
