// How soon a LEARN or song-map analysis sees a stop: the longest stretch of work between
// two of its looks at the stop (from the start to the first look and from the last look
// to the return included), against the whole analysis measured in the same run, both in
// the analysing thread's CPU time, which a busy machine does not stretch. On the
// longest takes the processor makes: 30 s LEARN captures at 48 and 192 kHz (+ Rotation,
// Fine; target Wide, the most bins) and the 600 s song map.
// Goal: longest_gap_ms within a few milliseconds (gap_share far below 1: a deletion or a
// new request mid-analysis costs that stretch, not the analysis).
// Run by hand: colvane_bench --benchmark_filter=AnalysisStop
#include "Analyse.h"
#include "AnalysisStop.h"
#include "MapAnalysis.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include <time.h>

namespace
{
// This thread's CPU time, ms.
double threadMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double> (t.tv_sec) * 1e3 + static_cast<double> (t.tv_nsec) * 1e-6;
}

// Never asks; notes the longest time between two looks.
class GapMeter final : public colvane::AnalysisStop
{
public:
    void start() { last = threadMs(); }
    bool requested() const noexcept override
    {
        note();
        ++looks;
        return false;
    }
    void note() const
    {
        const double now = threadMs();
        longest = std::max (longest, now - last);
        last = now;
    }

    mutable double longest = 0.0;
    mutable long long looks = 0;

private:
    mutable double last = 0.0;
};

struct Tracks
{
    std::vector<float> amp, di;
};

// Low-passed noise as the DI; the amp the DI 1.7 ms late, inverted.
Tracks makeTracks (double seconds, double rate)
{
    const auto n = static_cast<std::size_t> (seconds * rate);
    const auto late = static_cast<std::size_t> (0.0017 * rate);
    std::mt19937 rng (5);
    std::normal_distribution<float> g;
    Tracks t;
    t.di.resize (n);
    float s = 0.0f;
    for (auto& v : t.di)
        v = s = 0.8f * s + 0.2f * g (rng);
    t.amp.assign (n, 0.0f);
    for (std::size_t i = late; i < n; ++i)
        t.amp[i] = -t.di[i - late];
    return t;
}

template <typename Analysis>
void measure (benchmark::State& state, Analysis&& analysis)
{
    double longestGap = 0.0, whole = 0.0;
    long long looks = 0;
    for (auto _ : state)
    {
        GapMeter meter;
        meter.start();
        const double begin = threadMs();
        analysis (&meter);
        meter.note();
        whole = std::max (whole, threadMs() - begin);
        longestGap = std::max (longestGap, meter.longest);
        looks = meter.looks;
    }
    state.counters["longest_gap_ms"] = longestGap;
    state.counters["analysis_ms"] = whole;
    state.counters["gap_share"] = whole > 0.0 ? longestGap / whole : 0.0;
    state.counters["looks"] = static_cast<double> (looks);
}

void BM_AnalysisStopLearn (benchmark::State& state)
{
    const double rate = static_cast<double> (state.range (0));
    const Tracks t = makeTracks (30.0, rate);
    colvane::AnalysisSettings s;
    s.sampleRate = rate;
    s.corrMode = static_cast<colvane::CorrectionMode> (state.range (1));
    s.target = colvane::Target::wide;
    s.bandHi = 2500.0;
    measure (state, [&] (const colvane::AnalysisStop* stop) {
        benchmark::DoNotOptimize (colvane::analyse (t.amp.data(), t.di.data(), t.amp.size(), s, stop));
    });
}

void BM_AnalysisStopMap600s (benchmark::State& state)
{
    const Tracks t = makeTracks (colvane::kLongestMapSec, 12000.0);
    measure (state, [&] (const colvane::AnalysisStop* stop) {
        benchmark::DoNotOptimize (colvane::analyseMap (t.amp.data(), t.di.data(), t.amp.size(), 12000.0, {}, stop));
    });
}
} // namespace

BENCHMARK (BM_AnalysisStopLearn)
    ->ArgsProduct ({ { 48000, 192000 }, { static_cast<int> (colvane::CorrectionMode::rotation), static_cast<int> (colvane::CorrectionMode::fine) } })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (3)
    ->UseRealTime();
BENCHMARK (BM_AnalysisStopMap600s)->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();
