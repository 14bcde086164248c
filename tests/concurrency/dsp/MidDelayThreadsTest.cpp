/*
 * Checks that the mid-delay estimate and the LEARN analysis front end give the same bits on
 * concurrent threads as when called alone. The first test runs three estimateMidDelay calls on
 * every thread in rotated order, over three rounds. The second runs analyse on three threads and
 * compares the mid delay, gain, coherence, active frames and useful band.
 */
#include "Analyse.h"
#include "MidDelay.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>

using namespace colvane;
namespace ct = colvane::test;

namespace
{
// Compares the doubles with memcmp rather than ==. Any difference in bits then fails, and two NaNs
// with the same bits match.
bool sameBits (const MidDelayEstimate& a, const MidDelayEstimate& b)
{
    return a.known == b.known && a.inverted == b.inverted
        && std::memcmp (&a.delayMs, &b.delayMs, sizeof (double)) == 0
        && std::memcmp (&a.strength, &b.strength, sizeof (double)) == 0;
}
} // namespace

// The LEARN analysis, the song map and the tracker estimate at the same time: with no
// state shared between calls, each thread gets exactly what a lone call gets.
TEST (MidDelayThreads, ThreeConcurrentEstimatesAreBitIdentical)
{
    const double rate = 12000;
    const std::size_t n = 96000;   // the tracker's 8 s
    const auto di = ct::bandNoise (n, rate, 60, 4000, 31, 0.1f);
    // 2.345 ms at 12 kHz is 28.14 samples. The negation makes the amp an inverted copy, whose
    // delay the first lone call must find within 0.005 ms.
    auto amp = ct::fractionalDelay (di, 2.345 * rate / 1000.0);
    for (auto& v : amp)
        v = -v;

    struct Call { double half, centre; int sign; };
    // Three argument sets for the last three parameters of estimateMidDelay. Only the first set's
    // result is checked against the known delay.
    const std::array<Call, 3> calls { Call { 20.0, 0.0, 0 }, Call { 1.5, 2.0, -1 }, Call { 20.0, 0.0, -1 } };

    std::array<MidDelayEstimate, 3> alone;
    for (std::size_t t = 0; t < 3; ++t)
        alone[t] = estimateMidDelay (amp.data(), di.data(), n, rate, 0.5, calls[t].half, calls[t].centre, calls[t].sign);
    ASSERT_TRUE (alone[0].known);
    EXPECT_NEAR (alone[0].delayMs, 2.345, 0.005);

    for (int round = 0; round < 3; ++round)
    {
        // Every thread runs every call, so the same computation overlaps with itself too.
        std::array<std::array<MidDelayEstimate, 3>, 3> got;
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 3; ++t)
            threads.emplace_back ([&, t]
            {
                for (std::size_t k = 0; k < 3; ++k)
                {
                    // At step k thread t runs call (t + k) % 3. At step 0 threads 0, 1 and 2 run
                    // calls 0, 1 and 2, so every step runs all three calls at once. Over three
                    // steps each thread runs every call and stores it at that call's index.
                    const auto& c = calls[(t + k) % 3];
                    got[t][(t + k) % 3] = estimateMidDelay (amp.data(), di.data(), n, rate, 0.5, c.half, c.centre, c.sign);
                }
            });
        for (auto& th : threads)
            th.join();
        for (std::size_t t = 0; t < 3; ++t)
            for (std::size_t k = 0; k < 3; ++k)
                EXPECT_TRUE (sameBits (got[t][k], alone[k])) << "thread " << t << ", call " << k;
    }
}

TEST (MidDelayThreads, ConcurrentLearnFrontEndsAreBitIdentical)
{
    const double rate = 48000;
    const std::size_t n = 262144;
    const auto di = ct::bandNoise (n, rate, 20, 4000, 32, 0.1f);
    // This amp is not inverted, and 1.25 ms at 48 kHz is exactly 60 samples.
    const auto amp = ct::fractionalDelay (di, 1.25 * rate / 1000.0);
    AnalysisSettings s;
    s.sampleRate = rate;

    const auto alone = analyse (amp.data(), di.data(), n, s);
    ASSERT_TRUE (alone.midKnown);

    std::array<AnalysisResult, 3> got;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 3; ++t)
        threads.emplace_back ([&, t] { got[t] = analyse (amp.data(), di.data(), n, s); });
    for (auto& th : threads)
        th.join();
    for (const auto& r : got)
    {
        EXPECT_EQ (std::memcmp (&r.midDelay, &alone.midDelay, sizeof (double)), 0);
        EXPECT_EQ (std::memcmp (&r.rawGain, &alone.rawGain, sizeof (double)), 0);
        EXPECT_EQ (std::memcmp (&r.coh, &alone.coh, sizeof (double)), 0);
        EXPECT_EQ (r.activeFrames, alone.activeFrames);
        EXPECT_EQ (r.usefulLo, alone.usefulLo);
        EXPECT_EQ (r.usefulHi, alone.usefulHi);
    }
}
