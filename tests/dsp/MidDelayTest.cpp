/*
 * Tests the mid-band delay estimator on synthetic signals: a band-noise DI with an amp that is the
 * same noise shifted by a fractional number of samples and sometimes negated, or hand-built
 * cross-spectrum bins. buildMidSpec turns an amp/DI pair into a spectrum whose mids bins phatPeak
 * searches for the best delay inside a window, with polarity free or imposed. estimateMidDelay
 * takes the same pair plus window and polarity and reports whether a delay is known. The tests
 * cover delay accuracy, polarity, window bounds, minimum bin counts, strength rules, frame sizing,
 * and the refusal of silent, short, non-finite or nonsensical input.
 */
#include "MidDelay.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <numbers>
#include <vector>

using namespace colvane;
namespace ct = colvane::test;

namespace
{
// A DI with energy across the mid band and an amp that is that DI delayed by delayMs
// (linear delay: the tail of silence padding absorbs the shift), optionally inverted.
struct Pair
{
    // estimate passes amp's size as the length of both buffers, so the pair is always used at
    // equal length.
    std::vector<float> amp, di;
};

// The DI is band noise from 80 Hz up to 3500 Hz or 0.45 of the rate, whichever is lower; the cap
// only binds below about 7.8 kHz (0.45 × 8000 = 3600 still leaves 3500). The amp is the DI
// shifted, then negated sample by sample when invert is set.
Pair delayedPair (double rate, std::size_t n, double delayMs, bool invert, std::uint32_t seed = 11)
{
    Pair p;
    p.di = ct::bandNoise (n, rate, 80.0, std::min (3500.0, 0.45 * rate), seed, 0.1f);
    // Milliseconds to samples: 1.2345 ms at 48 kHz is 59.256 samples, so the estimator must
    // resolve a fraction of a sample.
    p.amp = ct::fractionalDelay (p.di, delayMs * rate / 1000.0);
    if (invert)
        for (auto& v : p.amp)
            v = -v;
    return p;
}

MidDelayEstimate estimate (const Pair& p, double rate, double halfMs = 20.0, double centreMs = 0.0, int sign = 0)
{
    // The window is centreMs ± halfMs. As the table below shows, sign 0 leaves polarity free, −1
    // accepts only an inverted amp and +1 only a plain one.
    return estimateMidDelay (p.amp.data(), p.di.data(), p.amp.size(), rate, 0.5, halfMs, centreMs, sign);
}

// Twelve-or-so bins whose cross spectrum is that of an amp late by delayMs.
BinSet syntheticBins (int count, double delayMs, double firstHz = 300.0, double spacingHz = 37.0)
{
    BinSet bins;
    for (int i = 0; i < count; ++i)
    {
        // Bin i sits at firstHz + i × spacingHz, so 12 bins at the defaults span 300..707 Hz. Its
        // phase −2π f d is that of a pure delay d, so every bin agrees on delayMs. Magnitude 2.5
        // and weight 1.0 are the same for all bins, and ids start at 1.
        const double f = firstHz + i * spacingHz;
        bins.add (i + 1, f, std::polar (2.5, -2.0 * std::numbers::pi * f * delayMs / 1000.0), 1.0);
    }
    return bins;
}
} // namespace

// One table row: the signal, the true delay, whether the amp is inverted, the polarity imposed on
// the search, and whether an estimate is expected.
struct DelayCase
{
    double rate;
    std::size_t n;
    double delayMs;
    bool invert;
    int sign;
    bool known;
};

// Lets gtest print a failing row in readable form.
std::ostream& operator<< (std::ostream& os, const DelayCase& c)
{
    return os << c.rate << " Hz, " << c.n << " samples, " << c.delayMs << " ms" << (c.invert ? " inverted" : "")
              << ", sign " << c.sign;
}

class MidDelayKnownDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P (MidDelayKnownDelay, FindsTheDelayAndPolarity)
{
    const auto c = GetParam();
    const auto p = delayedPair (c.rate, c.n, c.delayMs, c.invert);
    const auto e = estimate (p, c.rate, 20.0, 0.0, c.sign);
    ASSERT_EQ (e.known, c.known);
    if (! c.known)
    {
        // A refused estimate reports zero delay and zero strength, not the best peak it saw.
        EXPECT_EQ (e.delayMs, 0.0);
        EXPECT_EQ (e.strength, 0.0);
        return;
    }
    // 0.005 ms is 0.24 samples at 48 kHz and 0.06 at 12 kHz.
    EXPECT_NEAR (e.delayMs, c.delayMs, 0.005);
    EXPECT_EQ (e.inverted, c.invert);
    EXPECT_GT (e.strength, 0.9);   // one clean delay: the phasors line up almost perfectly
}

INSTANTIATE_TEST_SUITE_P (
    Table, MidDelayKnownDelay,
    ::testing::Values (DelayCase { 48000, 262144, 1.2345, false, 0, true },
                       DelayCase { 48000, 262144, -3.7071, false, 0, true },
                       DelayCase { 44100, 262144, 0.5127, false, 0, true },
                       DelayCase { 96000, 524288, 2.0013, false, 0, true },
                       DelayCase { 192000, 1048576, 11.333, false, 0, true },
                       DelayCase { 8000, 65536, 4.2222, false, 0, true },
                       DelayCase { 12000, 96000, 7.3031, false, 0, true },    // the tracker's 8 s
                       DelayCase { 11025, 88200, -0.0421, false, 0, true },
                       // polarity free, imposed and contradicted
                       DelayCase { 48000, 262144, 1.5, true, 0, true },
                       DelayCase { 48000, 262144, 1.5, true, -1, true },
                       DelayCase { 48000, 262144, 1.5, true, +1, false },
                       DelayCase { 48000, 262144, 1.5, false, +1, true },
                       DelayCase { 48000, 262144, 1.5, false, -1, false }));

TEST (MidDelay, ContradictedPolarityFindsOnlyASideLobe)
{
    const auto p = delayedPair (48000, 262144, 1.5, true);
    const auto spec = buildMidSpec (p.amp.data(), p.di.data(), p.amp.size(), 48000, 0.5);
    ASSERT_TRUE (spec.ok);
    // With polarity free, the search finds the inverted main peak. Its value is negative, yet its
    // strength is above 0.9.
    const auto free = phatPeak (spec.mids, -20, 20, 0);
    const auto imposed = phatPeak (spec.mids, -20, 20, +1);
    ASSERT_TRUE (free.found && imposed.found);
    EXPECT_LT (free.peakValue, 0.0);
    EXPECT_GT (free.strength, 0.9);
    // The best an imposed + polarity finds is a side lobe of the inverted peak: over a flat
    // band of f1..f2 its height is the largest of -(sin 2 pi f2 x - sin 2 pi f1 x) / (2 pi x (f2 - f1)),
    // 0.349 for 250..2500 Hz, at |x| = 0.286 ms; a window that holds no side lobe finds less.
    EXPECT_NEAR (imposed.strength, 0.349, 0.03);
    EXPECT_NEAR (std::abs (imposed.delayMs - 1.5), 0.286, 0.02);
    // Between 1.4 and 1.6 ms, a + polarity sees only the inverted main peak itself, so the best it
    // finds has negative strength.
    const auto narrow = phatPeak (spec.mids, 1.4, 1.6, +1);
    ASSERT_TRUE (narrow.found);
    EXPECT_LT (narrow.strength, 0.0);
}

TEST (MidDelay, WindowThatExcludesTheTrueDelayNeverReachesBeyondIt)
{
    const auto p = delayedPair (48000, 262144, 5.0, false);
    struct W { double half, centre; };
    // The true 5 ms lies outside every window: −2..2, 6.5..9.5 and 3.9..4.9 ms. A peak that is
    // accepted must lie inside its window, and a refused one reports 0.
    for (const W w : { W { 2.0, 0.0 }, W { 1.5, 8.0 }, W { 0.5, 4.4 } })
    {
        const auto e = estimate (p, 48000, w.half, w.centre);
        if (e.known)
        {
            EXPECT_GE (e.delayMs, w.centre - w.half);
            EXPECT_LE (e.delayMs, w.centre + w.half);
        }
        else
        {
            EXPECT_EQ (e.delayMs, 0.0);
        }
    }
    // A window centred off zero that does hold the delay finds it.
    const auto e = estimate (p, 48000, 1.5, 4.2);
    // 4.2 ± 1.5 covers 2.7..5.7 ms, which holds 5 ms.
    ASSERT_TRUE (e.known);
    EXPECT_NEAR (e.delayMs, 5.0, 0.005);
}

TEST (MidDelay, PeakAtTheWindowEdgeIsRefinedInsideTheWindow)
{
    // 40 bins spanning 300..1743 Hz, all saying 2 ms.
    const auto bins = syntheticBins (40, 2.0);
    // The window's upper edge is exactly the true delay, so refinement between grid points must
    // not push the result past 2.0.
    const auto atEdge = phatPeak (bins, -2.0, 2.0, 0);
    ASSERT_TRUE (atEdge.found);
    EXPECT_LE (atEdge.delayMs, 2.0);
    EXPECT_NEAR (atEdge.delayMs, 2.0, 1e-6);

    // With the edge at 1.9 ms the true peak is cut off, and the best point lies at the edge: the
    // answer must fall in 1.86..1.9 ms, not at 2.0.
    const auto beyond = phatPeak (bins, -2.0, 1.9, 0);
    ASSERT_TRUE (beyond.found);
    EXPECT_LE (beyond.delayMs, 1.9);
    EXPECT_GE (beyond.delayMs, 1.86);
}

TEST (MidDelay, PhatPeakNeedsTwelveBins)
{
    // Twelve aligned bins suffice and give strength 1 even though each has magnitude 2.5, so
    // magnitude does not raise strength. Eleven bins are refused.
    const auto twelve = phatPeak (syntheticBins (12, 0.7), -20, 20, 0);
    ASSERT_TRUE (twelve.found);
    EXPECT_NEAR (twelve.delayMs, 0.7, 1e-6);
    EXPECT_NEAR (twelve.strength, 1.0, 1e-9);
    EXPECT_FALSE (phatPeak (syntheticBins (11, 0.7), -20, 20, 0).found);
}

TEST (MidDelay, WeightOfBinsWithoutCrossSpectrumStillCounts)
{
    // Twelve perfectly aligned bins plus twelve empty ones of the same weight: half strength.
    auto bins = syntheticBins (12, -1.1);
    // The empty bins sit at 900..1043 Hz with ids 100..111. Strength is aligned weight over total
    // weight, 12 / 24 = 0.5, and the delay is still −1.1 ms.
    for (int i = 0; i < 12; ++i)
        bins.add (100 + i, 900.0 + 13.0 * i, { 0.0, 0.0 }, 1.0);
    const auto peak = phatPeak (bins, -20, 20, 0);
    ASSERT_TRUE (peak.found);
    EXPECT_NEAR (peak.delayMs, -1.1, 1e-6);
    EXPECT_NEAR (peak.strength, 0.5, 1e-9);
}

TEST (MidDelay, NonsensicalWindowIsNotSearched)
{
    const auto bins = syntheticBins (20, 1.0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct W { double lo, hi; };
    // Reversed bounds, NaN at either end, infinite or ±1e12 spans, and a degenerate window at
    // 1e300 ms are all refused without a search.
    for (const W w : { W { 1.0, -1.0 }, W { nan, 1.0 }, W { -1.0, nan }, W { -inf, inf }, W { -1e12, 1e12 }, W { 1e300, 1e300 } })
        EXPECT_FALSE (phatPeak (bins, w.lo, w.hi, 0).found) << w.lo << " .. " << w.hi;
}

TEST (MidDelay, FewPureSinesGiveNoEstimateDespiteAPerfectPeak)
{
    const double rate = 48000;
    const std::size_t n = 262144;
    std::vector<float> di (n, 0.0f);
    // Three sines put energy in only a handful of bins, few enough to keep effectiveBins under 30.
    for (double f : { 310.0, 620.0, 1240.0 })
    {
        const auto s = ct::sine (n, rate, f, 0.2f);
        for (std::size_t i = 0; i < n; ++i)
            di[i] += s[i];
    }
    const auto amp = ct::fractionalDelay (di, 1.0 * rate / 1000.0);
    const auto spec = buildMidSpec (amp.data(), di.data(), n, rate, 0.5);
    ASSERT_TRUE (spec.ok);
    EXPECT_LT (spec.effectiveBins, 30.0);
    const auto peak = phatPeak (spec.mids, -20, 20, 0);
    // phatPeak may still report a clean peak from these few bins; estimateMidDelay must refuse it
    // all the same.
    if (peak.found)
    {
        EXPECT_GT (peak.strength, 0.9);
    }
    EXPECT_FALSE (estimateMidDelay (amp.data(), di.data(), n, rate, 0.5, 20, 0, 0).known);
}

// About 64 effective mids bins, of which the lower 40 % carry the amp 1 ms late and the
// rest 40 ms late, whose phases spread over two turns: a coherent but weak peak (0.42),
// above the 0.3 floor and below 4 / sqrt(effective bins) (0.5).
TEST (MidDelay, WeakPeakBelowTheAcceptanceRuleIsNoEstimate)
{
    const double rate = 12000.0;
    const std::size_t n = 6 * 8192;
    // The two bands meet at 286 Hz. The lower one, 35 of the 89 Hz (about 40 %), is delayed 1 ms.
    // The upper one is delayed 40 ms, outside the ±20 ms search.
    const auto low = ct::bandNoise (n, rate, 251.0, 286.0, 31, 0.1f);
    const auto high = ct::bandNoise (n, rate, 286.0, 340.0, 32, 0.1f);
    const auto di = ct::sum (low, high);
    const auto amp = ct::sum (ct::fractionalDelay (low, 1.0 * rate / 1000.0), ct::fractionalDelay (high, 40.0 * rate / 1000.0));

    const auto spec = buildMidSpec (amp.data(), di.data(), n, rate, 0.5);
    ASSERT_TRUE (spec.ok);
    // These bounds keep the bin count above the pure-sine test's limit and below 177, where 4 /
    // √177 ≈ 0.30 would meet the 0.3 floor.
    ASSERT_GT (spec.effectiveBins, 30.0);
    ASSERT_LT (spec.effectiveBins, 177.0);
    const auto peak = phatPeak (spec.mids, -20.0, 20.0, 0);
    ASSERT_TRUE (peak.found);
    ASSERT_GE (peak.strength, 0.3);
    ASSERT_LT (peak.strength, 4.0 / std::sqrt (spec.effectiveBins));
    EXPECT_FALSE (estimateMidDelay (amp.data(), di.data(), n, rate, 0.5, 20.0, 0.0, 0).known)
        << "strength " << peak.strength << " at " << spec.effectiveBins << " effective bins";
}

TEST (MidDelay, FrameSizeShortensWithTheStretch)
{
    struct C { double rate; std::size_t n; int fftSize; };
    // 98304 = 3 × 32768 gets 32768, while one sample less drops to 16384. 3072 = 3 × 1024 is the
    // shortest length accepted, and 3071 gets none. At 12 kHz and 44.1 kHz the frame stays at 8192
    // and 32768 even where three larger frames would fit.
    for (const C c : { C { 48000, 98304, 32768 }, C { 48000, 98303, 16384 }, C { 48000, 3072, 1024 },
                       C { 48000, 3071, 0 }, C { 12000, 96000, 8192 }, C { 11025, 24576, 8192 },
                       C { 96000, 196608, 65536 }, C { 44100, 200000, 32768 } })
    {
        const auto p = delayedPair (c.rate, c.n, 0.3, false);
        const auto spec = buildMidSpec (p.amp.data(), p.di.data(), c.n, c.rate, 0.5);
        // A frame size of 0 also means buildMidSpec fails.
        EXPECT_EQ (spec.ok, c.fftSize != 0) << c.rate << " " << c.n;
        EXPECT_EQ (spec.fftSize, c.fftSize) << c.rate << " " << c.n;
    }
}

TEST (MidDelay, MidsRestartFrom150HzWhenTheBandAbove250IsEmpty)
{
    const double rate = 48000;
    const std::size_t n = 262144;
    // With DI energy only in 150..258 Hz, the mids reach below 160 Hz. With energy up to 2 kHz
    // they start at about 250 Hz.
    auto di = ct::bandNoise (n, rate, 150.0, 258.0, 5, 0.1f);
    auto amp = ct::fractionalDelay (di, 0.8 * rate / 1000.0);
    const auto low = buildMidSpec (amp.data(), di.data(), n, rate, 0.5);
    ASSERT_TRUE (low.ok);
    ASSERT_GE (low.mids.size(), 12u);
    EXPECT_LT (low.mids.hz.front(), 160.0);

    di = ct::bandNoise (n, rate, 150.0, 2000.0, 5, 0.1f);
    amp = ct::fractionalDelay (di, 0.8 * rate / 1000.0);
    const auto wide = buildMidSpec (amp.data(), di.data(), n, rate, 0.5);
    ASSERT_TRUE (wide.ok);
    EXPECT_GE (wide.mids.hz.front(), 249.0);
}

TEST (MidDelay, SilenceAndShortInputGiveNoMeasurement)
{
    const double rate = 48000;
    const std::size_t n = 131072;
    const std::vector<float> silent (n, 0.0f);
    const auto noise = ct::bandNoise (n, rate, 80, 3500, 3, 0.1f);
    // Silence on either input, or on both, fails buildMidSpec.
    EXPECT_FALSE (buildMidSpec (silent.data(), silent.data(), n, rate, 0.5).ok);
    EXPECT_FALSE (buildMidSpec (noise.data(), silent.data(), n, rate, 0.5).ok);
    EXPECT_FALSE (buildMidSpec (silent.data(), noise.data(), n, rate, 0.5).ok);
    EXPECT_FALSE (estimateMidDelay (silent.data(), silent.data(), n, rate, 0.5, 20, 0, 0).known);
    EXPECT_FALSE (estimateMidDelay (noise.data(), silent.data(), n, rate, 0.5, 20, 0, 0).known);
    // 3071 samples is one short of three 1024-sample frames. Zero length and null buffers are
    // refused too.
    EXPECT_FALSE (estimateMidDelay (noise.data(), noise.data(), 3071, rate, 0.5, 20, 0, 0).known);
    EXPECT_FALSE (estimateMidDelay (noise.data(), noise.data(), 0, rate, 0.5, 20, 0, 0).known);
    EXPECT_FALSE (estimateMidDelay (nullptr, nullptr, 0, rate, 0.5, 20, 0, 0).known);
    EXPECT_FALSE (estimateMidDelay (nullptr, noise.data(), n, rate, 0.5, 20, 0, 0).known);
}

TEST (MidDelay, ActiveFramesMustNumberAtLeastThree)
{
    // N 32768, hop 16384: a burst at 1.5 hops lies in frames 0 and 1 only; stretched to
    // 2.5 hops it reaches frame 2 as well.
    const double rate = 48000;
    const std::size_t n = 98304, hop = 16384;
    const auto noise = ct::bandNoise (n, rate, 80, 3500, 21, 0.1f);
    auto burst = [&] (std::size_t from, std::size_t to)
    {
        std::vector<float> x (n, 0.0f);
        for (std::size_t i = from; i < to; ++i)
            x[i] = noise[i];
        return x;
    };
    // Samples 24076..25076 fall only in frame 0 (0..32767) and frame 1 (16384..49151).
    const auto two = burst (hop * 3 / 2 - 500, hop * 3 / 2 + 500);
    EXPECT_FALSE (buildMidSpec (two.data(), two.data(), n, rate, 0.5).ok);
    // Extending the burst to 41460 reaches frame 2, which starts at 32768.
    const auto three = burst (hop * 3 / 2 - 500, hop * 5 / 2 + 500);
    EXPECT_TRUE (buildMidSpec (three.data(), three.data(), n, rate, 0.5).ok);
}

TEST (MidDelay, NonFiniteSamplesSilenceOnlyTheirFrames)
{
    const double rate = 48000;
    auto p = delayedPair (rate, 262144, 2.25, false);
    // One NaN in the DI and one infinity in the amp, far apart. Only the frames that contain them
    // are lost, and the delay is still found to within 0.005 ms.
    p.di[50000] = std::numeric_limits<float>::quiet_NaN();
    p.amp[200000] = std::numeric_limits<float>::infinity();
    const auto e = estimate (p, rate);
    ASSERT_TRUE (e.known);
    EXPECT_NEAR (e.delayMs, 2.25, 0.005);

    // With every DI sample NaN, no frame survives and the estimate is refused.
    for (auto& v : p.di)
        v = std::numeric_limits<float>::quiet_NaN();
    const auto none = estimate (p, rate);
    EXPECT_FALSE (none.known);
    EXPECT_EQ (none.delayMs, 0.0);
}

TEST (MidDelay, BadRatesAndSettingsGiveNoEstimate)
{
    const auto p = delayedPair (48000, 262144, 1.0, false);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Zero, negative, non-finite, 1 Hz and 1e12 Hz rates are all refused.
    for (double rate : { 0.0, -48000.0, nan, inf, 1.0, 1e12 })
        EXPECT_FALSE (estimateMidDelay (p.amp.data(), p.di.data(), p.amp.size(), rate, 0.5, 20, 0, 0).known) << rate;
    // A NaN in the fifth argument, or a NaN, huge or negative halfMs, also gives no estimate.
    EXPECT_FALSE (estimateMidDelay (p.amp.data(), p.di.data(), p.amp.size(), 48000, nan, 20, 0, 0).known);
    EXPECT_FALSE (estimateMidDelay (p.amp.data(), p.di.data(), p.amp.size(), 48000, 0.5, nan, 0, 0).known);
    EXPECT_FALSE (estimateMidDelay (p.amp.data(), p.di.data(), p.amp.size(), 48000, 0.5, 1e15, 0, 0).known);
    EXPECT_FALSE (estimateMidDelay (p.amp.data(), p.di.data(), p.amp.size(), 48000, 0.5, -1.0, 0, 0).known);
}
