/*
 * Tests a radix-2 FFT plan against several references: a long-double direct DFT, an independent
 * reference transform, a pure tone and its own precomputed tables. An Fft is built once for a
 * size, then its forward and inverse transforms work in place on a complex buffer. Because a
 * forward followed by an inverse returns n times the input, the tests divide by n. Sizes that are
 * not powers of two give a plan of size 0 that leaves data unchanged. Once the plan exists,
 * transforms must not allocate.
 */
#include "Fft.h"
#include "AllocationGuard.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

using colvane::Fft;
using cd = std::complex<double>;

namespace
{
// The fixed seed makes each signal reproducible; real and imaginary parts are each uniform in [-1,
// 1).
std::vector<cd> randomSignal (int n, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> u (-1.0, 1.0);
    std::vector<cd> x (static_cast<std::size_t> (n));
    for (auto& v : x)
        v = { u (rng), u (rng) };
    return x;
}

// The definition itself, in long double, as the oracle.
std::vector<cd> directDft (const std::vector<cd>& x)
{
    const auto n = x.size();
    std::vector<cd> out (n);
    for (std::size_t k = 0; k < n; ++k)
    {
        long double re = 0, im = 0;
        for (std::size_t t = 0; t < n; ++t)
        {
            // Reducing k*t modulo n before scaling keeps the angle within one turn, so cos and sin
            // see small arguments. For n = 4096, k*t can reach about 16.7 million, and after
            // reduction it is below 4096.
            const long double a = -2.0L * std::numbers::pi_v<long double>
                                  * static_cast<long double> ((k * t) % n) / static_cast<long double> (n);
            re += x[t].real() * std::cos (a) - x[t].imag() * std::sin (a);
            im += x[t].real() * std::sin (a) + x[t].imag() * std::cos (a);
        }
        out[k] = { static_cast<double> (re), static_cast<double> (im) };
    }
    return out;
}

// Indexes b at every position of a, so b must be at least as long as a.
double maxError (const std::vector<cd>& a, const std::vector<cd>& b)
{
    double e = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        e = std::max (e, std::abs (a[i] - b[i]));
    return e;
}
} // namespace

class FftSizes : public ::testing::TestWithParam<int> {};

TEST_P (FftSizes, ForwardMatchesDirectDft)
{
    const int n = GetParam();
    // The seed depends on n, so each size is tested on a different signal.
    const auto x = randomSignal (n, 7u + static_cast<unsigned> (n));
    auto y = x;
    Fft (n).forward (y.data());
    // Rounding of a radix-2 transform grows like log2(n); the values grow like sqrt(n).
    EXPECT_LT (maxError (y, directDft (x)), 1e-12 * std::sqrt (static_cast<double> (n)) * (1 + std::log2 (n)));
}

TEST_P (FftSizes, InverseUndoesForward)
{
    const int n = GetParam();
    const auto x = randomSignal (n, 99u);
    auto y = x;
    const Fft fft (n);
    fft.forward (y.data());
    fft.inverse (y.data());
    for (auto& v : y)
        v /= static_cast<double> (n);
    EXPECT_LT (maxError (y, x), 1e-14 * (1 + std::log2 (n)));
}

INSTANTIATE_TEST_SUITE_P (Sizes, FftSizes, ::testing::Values (1, 2, 4, 8, 4096));

TEST (Fft, AgreesWithIndependentTransformAtLargeSize)
{
    const int n = 65536;
    const auto x = randomSignal (n, 3u);
    // The reference transform takes split real and imaginary arrays, so the signal is copied out
    // into them first.
    std::vector<double> re (n), im (n);
    for (int i = 0; i < n; ++i)
    {
        re[static_cast<std::size_t> (i)] = x[static_cast<std::size_t> (i)].real();
        im[static_cast<std::size_t> (i)] = x[static_cast<std::size_t> (i)].imag();
    }
    colvane::test::referenceFft (re, im, -1);
    auto y = x;
    Fft (n).forward (y.data());
    double e = 0;
    for (int i = 0; i < n; ++i)
        e = std::max (e, std::abs (y[static_cast<std::size_t> (i)] - cd (re[static_cast<std::size_t> (i)], im[static_cast<std::size_t> (i)])));
    EXPECT_LT (e, 1e-9);
}

TEST (Fft, PureToneLandsInItsBinOnly)
{
    // e^{+i 2 pi 5 t / 64} is bin 5 with amplitude n, and nothing elsewhere.
    const int n = 64;
    std::vector<cd> x (n);
    for (int t = 0; t < n; ++t)
        x[static_cast<std::size_t> (t)] = std::polar (1.0, 2.0 * std::numbers::pi * 5 * t / n);
    Fft (n).forward (x.data());
    for (int k = 0; k < n; ++k)
        EXPECT_NEAR (std::abs (x[static_cast<std::size_t> (k)]), k == 5 ? 64.0 : 0.0, 1e-12) << "bin " << k;
}

TEST (Fft, PlanTables)
{
    const Fft fft (8);
    // Each entry is its index with its log2(8) = 3 bits reversed, e.g. 1 = 001 becomes 100 = 4 and
    // 3 = 011 becomes 110 = 6.
    EXPECT_EQ (fft.bitReverse, (std::vector<int> { 0, 4, 2, 6, 1, 5, 3, 7 }));
    // An n-point plan keeps n/2 twiddles, e^{-2 pi i j / 8} for j = 0..3, so j = 2 is -i.
    ASSERT_EQ (fft.twiddles.size(), 4u);
    EXPECT_EQ (fft.twiddles[0], cd (1.0, 0.0));
    EXPECT_EQ (fft.twiddles[2], cd (0.0, -1.0));   // exactly -i, not cos(pi/2)'s 6e-17
    EXPECT_NEAR (fft.twiddles[1].real(), std::sqrt (0.5), 1e-16);
    EXPECT_NEAR (fft.twiddles[3].imag(), -std::sqrt (0.5), 1e-16);

    const Fft one (1);
    EXPECT_EQ (one.size, 1);
    EXPECT_EQ (one.bitReverse, std::vector<int> { 0 });
    EXPECT_TRUE (one.twiddles.empty());
}

TEST (Fft, SizeThatIsNotAPowerOfTwoGivesAnInertPlan)
{
    for (int n : { 0, -8, 3, 12 })
    {
        const Fft fft (n);
        // Zero, negative, odd and non-power-of-two sizes all collapse to size 0, and forward on
        // such a plan must leave the buffer as it was.
        EXPECT_EQ (fft.size, 0);
        std::vector<cd> x (16, cd (1.0, 2.0));
        fft.forward (x.data());
        EXPECT_EQ (x[3], cd (1.0, 2.0));
    }
}

TEST (Fft, TransformsAllocateNothingOnceThePlanExists)
{
    const Fft fft (32768);
    auto x = randomSignal (32768, 5);
    // The guard starts after the plan and the signal exist, so it counts only what the transforms
    // themselves allocate or free.
    colvane::test::AllocationGuard guard;
    fft.forward (x.data());
    fft.inverse (x.data());
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
}
