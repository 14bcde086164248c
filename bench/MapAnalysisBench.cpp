// The song map on the longest recording the processor makes: 600 s at the 12 kHz
// decimated rate (299 windows), with a clock drift and an edited stretch so that the
// tracking takes every road. One run per iteration, one core.
// Run by hand: colvane_bench --benchmark_filter=AnalyseMap
// Goals: under 3 s (at least 200x real time) and under 64 MB beyond the two recordings.
// peak_extra_MB is the growth of the resident set's high-water mark during one analysis
// (Linux: the mark is reset through /proc/self/clear_refs); 0 where that is not available.
#include "MapAnalysis.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace
{
constexpr double kRate = 12000.0;
constexpr double kSeconds = 600.0;

struct Recording
{
    std::vector<float> amp, di;
};

// Band-limited noise; the amp follows it 1 ms late plus 5 ppm, 3 ms later still from
// 200 to 230 s, by a 64-tap windowed-sinc interpolator.
Recording makeRecording()
{
    const auto n = static_cast<std::size_t> (kSeconds * kRate);
    Recording r;
    r.di.resize (n);
    std::mt19937 rng (3);
    std::normal_distribution<double> g;
    double s1 = 0.0, s2 = 0.0, hp = 0.0, prev = 0.0;
    for (auto& v : r.di)
    {
        const double x = g (rng);
        hp = 0.99 * (hp + x - prev);   // gentle high-pass
        prev = x;
        s1 = 0.55 * s1 + 0.45 * hp;    // two gentle low-passes
        s2 = 0.55 * s2 + 0.45 * s1;
        v = static_cast<float> (0.1 * s2);
    }
    r.amp.assign (n, 0.0f);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double> (i) / kRate;
        const double ms = 1.0 + 0.005 * t + (t >= 200.0 && t < 230.0 ? 3.0 : 0.0);
        const double x = static_cast<double> (i) - ms * kRate / 1000.0;
        const double base = std::floor (x), f = x - base, sf = std::sin (std::numbers::pi * f);
        double acc = 0.0;
        for (int k = -31; k <= 32; ++k)
        {
            const long long j = static_cast<long long> (base) + k;
            if (j < 0 || j >= static_cast<long long> (n))
                continue;
            const double u = f - k;
            const double sinc = std::abs (u) < 1e-12 ? 1.0 : ((k % 2 == 0) ? sf : -sf) / (std::numbers::pi * u);
            const double q = u / 33.0, w = (1.0 - q * q) * (1.0 - q * q) * (1.0 - q * q);
            acc += r.di[static_cast<std::size_t> (j)] * sinc * w;
        }
        r.amp[i] = static_cast<float> (acc);
    }
    return r;
}

// kB from a "Name:   1234 kB" line of /proc/self/status; -1 when absent.
long statusKb (const char* name)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    const auto len = std::strlen (name);
    while (std::getline (status, line))
        if (line.compare (0, len, name) == 0)
            return std::atol (line.c_str() + len + 1);
    return -1;
}

bool resetPeak()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    return static_cast<bool> (clear);
}

void BM_AnalyseMap600s (benchmark::State& state)
{
    static const Recording recording = makeRecording();
    const auto n = recording.amp.size();
    const colvane::MapSettings settings;
    colvane::AlignmentMap map;
    double longest = 0.0;
    double peakExtraMb = 0.0;
    for (auto _ : state)
    {
#if defined(__GLIBC__)
        malloc_trim (0);
#endif
        const long before = statusKb ("VmRSS:");
        const bool canMeasure = resetPeak() && before >= 0;
        const auto start = std::chrono::steady_clock::now();
        map = colvane::analyseMap (recording.amp.data(), recording.di.data(), n, kRate, settings);
        const double sec = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        longest = std::max (longest, sec);
        const long peak = statusKb ("VmHWM:");
        if (canMeasure && peak >= before)
            peakExtraMb = std::max (peakExtraMb, static_cast<double> (peak - before) / 1024.0);
        benchmark::DoNotOptimize (map);
        map = {};
    }
    map = colvane::analyseMap (recording.amp.data(), recording.di.data(), n, kRate, settings);
    state.counters["slowest_s"] = longest;
    state.counters["x_realtime"] = kSeconds / longest;
    state.counters["peak_extra_MB"] = peakExtraMb;
    state.counters["windows"] = static_cast<double> (map.time.size());
    state.counters["valid"] = map.valid ? 1 : 0;
    state.counters["slope_ppm"] = map.slope * 1000.0;
    state.counters["passages"] = static_cast<double> (map.passages.size());
}
} // namespace

BENCHMARK (BM_AnalyseMap600s)->Unit (benchmark::kSecond)->Iterations (3)->UseRealTime();
