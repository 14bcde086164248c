// One tracker estimate (the last 8 s at the 12 kHz decimated rate, +-20 ms, polarity
// free) against a plain GCC-PHAT built on juce::dsp::FFT for the same stretch. Both build
// their transform tables and buffers per call, as a call on the tracker thread must.
// Run by hand: colvane_bench --benchmark_filter=MidDelay
// The goal is the estimate under 1 % of the tracker's 1.5 s period (15 ms).
#include "MidDelay.h"

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <chrono>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 12000.0;
constexpr std::size_t kLength = 96000;   // 8 s
constexpr double kDelayMs = 3.21;

struct Tracks
{
    std::vector<float> amp, di;
};

// Band-limited noise and the same noise 3.21 ms later, built with a direct fractional
// delay (windowed sinc), so the benchmark needs nothing from the tests.
Tracks makeTracks()
{
    std::mt19937 rng (5);
    std::normal_distribution<float> g;
    std::vector<float> white (kLength + 128);
    for (auto& v : white)
        v = 0.1f * g (rng);
    // Gentle low-pass so the mid band carries most of the energy, as a bass DI does.
    Tracks t;
    t.di.resize (kLength);
    float s = 0.0f;
    for (std::size_t i = 0; i < kLength; ++i)
        t.di[i] = s = 0.7f * s + 0.3f * white[i + 64];
    const double d = kDelayMs * kRate / 1000.0;
    t.amp.assign (kLength, 0.0f);
    for (std::size_t i = 0; i < kLength; ++i)
    {
        double acc = 0.0;
        for (int k = -32; k <= 32; ++k)
        {
            const double pos = static_cast<double> (i) - d + k;
            const long j = static_cast<long> (std::floor (pos));
            if (j < 0 || j >= static_cast<long> (kLength))
                continue;
            const double x = static_cast<double> (i) - d - static_cast<double> (j);
            const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (std::numbers::pi * x) / (std::numbers::pi * x);
            const double w = 0.5 + 0.5 * std::cos (std::numbers::pi * x / 33.0);
            acc += t.di[static_cast<std::size_t> (j)] * sinc * w;
        }
        t.amp[i] = static_cast<float> (acc);
    }
    return t;
}

const Tracks& tracks()
{
    static const Tracks t = makeTracks();
    return t;
}

// The textbook estimator: whole-stretch transforms zero-padded to a linear correlation,
// cross spectrum reduced to its phase, inverse, peak within +-20 ms, parabolic refinement.
double plainGccPhatMs (const float* amp, const float* di, std::size_t n, double rate)
{
    int order = 0;
    while ((std::size_t { 1 } << order) < 2 * n)
        ++order;
    const std::size_t size = std::size_t { 1 } << order;
    juce::dsp::FFT fft (order);
    std::vector<float> a (2 * size, 0.0f), b (2 * size, 0.0f);
    std::copy (amp, amp + n, a.begin());
    std::copy (di, di + n, b.begin());
    fft.performRealOnlyForwardTransform (a.data(), true);
    fft.performRealOnlyForwardTransform (b.data(), true);
    auto* ca = reinterpret_cast<std::complex<float>*> (a.data());
    const auto* cb = reinterpret_cast<const std::complex<float>*> (b.data());
    for (std::size_t k = 0; k <= size / 2; ++k)
    {
        const auto c = ca[k] * std::conj (cb[k]);
        const float m = std::abs (c);
        ca[k] = m > 0.0f ? c / m : std::complex<float> {};
    }
    for (std::size_t k = size / 2 + 1; k < size; ++k)
        ca[k] = std::conj (ca[size - k]);
    fft.performRealOnlyInverseTransform (a.data());

    const long maxLag = static_cast<long> (std::ceil (0.020 * rate));
    auto at = [&] (long lag) { return a[static_cast<std::size_t> ((lag + static_cast<long> (size)) % static_cast<long> (size))]; };
    long best = 0;
    for (long lag = -maxLag; lag <= maxLag; ++lag)
        if (std::abs (at (lag)) > std::abs (at (best)))
            best = lag;
    const double ym = at (best - 1), y0 = at (best), yp = at (best + 1);
    const double den = ym - 2.0 * y0 + yp;
    const double frac = den != 0.0 ? 0.5 * (ym - yp) / den : 0.0;
    return (static_cast<double> (best) + frac) * 1000.0 / rate;
}

void BM_MidDelayTracker (benchmark::State& state)
{
    const auto& t = tracks();
    colvane::MidDelayEstimate e;
    for (auto _ : state)
    {
        e = colvane::estimateMidDelay (t.amp.data(), t.di.data(), kLength, kRate, 0.5, 20.0, 0.0, 0);
        benchmark::DoNotOptimize (e);
    }
    state.counters["delay_ms"] = e.delayMs;
    state.counters["known"] = e.known ? 1 : 0;
}

void BM_PlainGccPhatJuce (benchmark::State& state)
{
    const auto& t = tracks();
    double d = 0.0;
    for (auto _ : state)
    {
        d = plainGccPhatMs (t.amp.data(), t.di.data(), kLength, kRate);
        benchmark::DoNotOptimize (d);
    }
    state.counters["delay_ms"] = d;
}

// Alternating in one loop: the ratio and the share of the tracker's period to read.
void BM_MidDelayVsPlainGccPhat (benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    const auto& t = tracks();
    double oursNs = 0.0, peerNs = 0.0;
    for (auto _ : state)
    {
        const auto t0 = clock::now();
        auto e = colvane::estimateMidDelay (t.amp.data(), t.di.data(), kLength, kRate, 0.5, 20.0, 0.0, 0);
        benchmark::DoNotOptimize (e);
        const auto t1 = clock::now();
        auto d = plainGccPhatMs (t.amp.data(), t.di.data(), kLength, kRate);
        benchmark::DoNotOptimize (d);
        const auto t2 = clock::now();
        oursNs += std::chrono::duration<double, std::nano> (t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano> (t2 - t1).count();
    }
    const auto iterations = static_cast<double> (state.iterations());
    state.counters["colvane_ms"] = oursNs / iterations / 1e6;
    state.counters["juce_phat_ms"] = peerNs / iterations / 1e6;
    state.counters["ratio"] = peerNs > 0.0 ? oursNs / peerNs : 0.0;
    state.counters["share_of_1.5s_pct"] = oursNs / iterations / 1.5e9 * 100.0;
}
} // namespace

BENCHMARK (BM_MidDelayTracker)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_PlainGccPhatJuce)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_MidDelayVsPlainGccPhat)->Unit (benchmark::kMillisecond);
