// The wider look beyond the LEARN search, on bin sets whose cross spectrum is that of a
// known delay: the oracle is the delay itself.
#include "LearnReach.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>

using namespace colvane;

namespace
{
constexpr double kReach = 19.625;   // 48 kHz, 20 ms latency
constexpr double kFrameSec = 32768.0 / 48000.0;

// 300 mid-band bins, 250..2500 Hz, unit weights, the phases of an amp delayMs late.
BinSet delayedMids (double delayMs, bool inverted = false, int count = 300)
{
    BinSet mids;
    for (int i = 0; i < count; ++i)
    {
        const double f = 250.0 + 2250.0 * i / (count - 1);
        mids.add (i + 1, f, std::polar (inverted ? -1.0 : 1.0, -2.0 * std::numbers::pi * f * delayMs / 1000.0), 1.0);
    }
    return mids;
}
} // namespace

TEST (LearnReach, AnAmpBeyondTheSearchIsSeenWhereItLies)
{
    struct Case
    {
        double delayMs;
        bool inverted;
        bool beyond;
    };
    const Case cases[] = {
        { 25.0, false, true },
        { -30.0, true, true },
        { 79.0, false, true },
        { kReach + 1000.0 / 48000.0, false, true },   // a sample beyond: the best inside is its flank at the bound
        { 19.8, false, true },                         // the best inside is its side lobe, a third as strong
        { kReach - 0.02, false, false },
        { 19.6, true, false },
        { -12.0, false, false },
        { 0.0, false, false },
    };
    for (const auto& c : cases)
    {
        const auto f = lookBeyondReach (delayedMids (c.delayMs, c.inverted), kReach, kFrameSec);
        EXPECT_EQ (f.beyond, c.beyond) << c.delayMs;
        if (c.beyond)
        {
            EXPECT_NEAR (f.delayMs, c.delayMs, 0.005);
        }
    }
}

TEST (LearnReach, NoLookWhereTheFramesOrTheBinsCannotTell)
{
    // A quarter of a 0.1 s frame is 25 ms: 30 ms lies out of sight.
    EXPECT_FALSE (lookBeyondReach (delayedMids (30.0), kReach, 0.1).beyond);
    EXPECT_TRUE (lookBeyondReach (delayedMids (24.0), kReach, 0.1).beyond);
    // Eleven bins are too few for any peak; 29 effective bins too few to accept one.
    EXPECT_FALSE (lookBeyondReach (delayedMids (25.0, false, 11), kReach, kFrameSec).beyond);
    EXPECT_FALSE (lookBeyondReach (delayedMids (25.0, false, 29), kReach, kFrameSec).beyond);
    // Bins 78 Hz apart repeat the peak every 13 ms: one inside is as strong as the one
    // outside, and nothing says which is the amp.
    EXPECT_FALSE (lookBeyondReach (delayedMids (25.0, false, 30), kReach, kFrameSec).beyond);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE (lookBeyondReach (delayedMids (25.0), nan, kFrameSec).beyond);
    EXPECT_FALSE (lookBeyondReach (delayedMids (25.0), kReach, nan).beyond);
    EXPECT_FALSE (lookBeyondReach (delayedMids (25.0), kReach, -1.0).beyond);
    EXPECT_FALSE (lookBeyondReach (BinSet {}, kReach, kFrameSec).beyond);
}
