// The oracles every other test leans on: if these drift, every delay test lies.
#include "AllocationGuard.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <thread>

using namespace colvane::test;

TEST (SignalKit, FractionalDelayOfASineIsTheAnalyticDelayedSine)
{
    // A sine with a whole number of periods in the transform is periodic, so the
    // circular delay equals the analytic one everywhere.
    const std::size_t n = 4096;
    const double rate = 48000.0, cycles = 37.0, freq = cycles * rate / static_cast<double> (n);
    const auto x = sine (n, rate, freq, 0.5f);
    for (double d : { 0.25, 1.5, 3.3, -2.7, 100.125 })
    {
        const auto y = fractionalDelay (x, d);
        const auto expected = sine (n, rate, freq, 0.5f, -2.0 * std::numbers::pi * freq * d / rate);
        double worst = 0.0;
        for (std::size_t i = 0; i < n; ++i)
            worst = std::max (worst, std::abs (static_cast<double> (y[i]) - expected[i]));
        EXPECT_LT (worst, 1e-5) << d;
    }
}

TEST (SignalKit, LagEstimatorFindsFractionalDelays)
{
    auto x = bandNoise (8192, 48000.0, 30.0, 8000.0, 7);
    for (double d : { 0.0, 3.3, -5.75, 12.5 })
    {
        const auto y = fractionalDelay (x, d);
        EXPECT_NEAR (crossCorrelationLag (x, y, 32), d, 0.05) << d;
    }
}

TEST (SignalKit, MeasuresAndBandNoise)
{
    const auto x = bandNoise (16384, 48000.0, 100.0, 1000.0, 3, 0.2f);
    EXPECT_NEAR (rms (x), 0.2, 1e-4);
    // Band-limited to 1 kHz at 48 kHz, a sample step stays well under the full swing.
    EXPECT_LT (largestStep (x.data(), x.size()), 0.2);
    const float steps[] = { 0.0f, 0.5f, -0.25f };
    EXPECT_DOUBLE_EQ (largestStep (steps, 3), 0.75);
    EXPECT_EQ (whiteNoise (64, 9), whiteNoise (64, 9));
    EXPECT_NE (whiteNoise (64, 9), whiteNoise (64, 10));
}

TEST (AllocationGuard, CountsOnlyItsOwnThread)
{
    AllocationGuard guard;
    EXPECT_EQ (guard.allocations(), 0);

    auto p = std::make_unique<int> (3);
    std::vector<float> v (100);
    EXPECT_EQ (guard.allocations(), 2);
    p.reset();
    EXPECT_EQ (guard.frees(), 1);

    // Another thread's heap traffic is not ours.
    const long before = guard.allocations();
    std::thread other ([] { std::vector<double> w (1000); });
    other.join();
    // std::thread itself allocates its state on this thread; the worker's vector does not count.
    const long threadStart = guard.allocations() - before;
    EXPECT_LE (threadStart, 2);
}

TEST (AllocationGuard, NestedGuardsSeeTheirOwnStretch)
{
    AllocationGuard outer;
    std::vector<int> a (10);
    {
        AllocationGuard inner;
        EXPECT_EQ (inner.allocations(), 0);
        std::vector<int> b (10);
        EXPECT_EQ (inner.allocations(), 1);
    }
    EXPECT_EQ (outer.allocations(), 2);
    EXPECT_EQ (outer.frees(), 1);
}
