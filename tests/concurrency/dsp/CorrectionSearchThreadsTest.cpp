/*
 * Runs the correction analysis alone in rotation and Fine modes, then on four threads at once, and
 * checks that each threaded result equals the lone one bit for bit. The lone results come first so
 * every threaded call has a reference. The amp is the DI delayed 1.7 ms and inverted, so the
 * rotation search has to report an inversion.
 */
#include "Analyse.h"
#include "SignalKit.h"
#include "VocabularyPrinters.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <thread>
#include <vector>


using namespace colvane;
namespace ct = colvane::test;
using ct::sameDouble;

namespace
{
// Compares the chosen correction field by field. Doubles go through sameDouble, and the taps are
// compared byte for byte with memcmp. That comparison is skipped when there are no taps, because
// matching sizes already settle that case.
bool sameSearch (const AnalysisResult& a, const AnalysisResult& b)
{
    return sameDouble (a.best.advance, b.best.advance) && a.best.invert == b.best.invert
        && a.best.rotation == b.best.rotation && sameDouble (a.best.rotFreq, b.best.rotFreq)
        && sameDouble (a.best.rotQ, b.best.rotQ) && a.best.fine == b.best.fine && a.best.centre == b.best.centre
        && a.best.taps.size() == b.best.taps.size()
        && (a.best.taps.empty() || std::memcmp (a.best.taps.data(), b.best.taps.data(), a.best.taps.size() * sizeof (float)) == 0)
        && sameDouble (a.confidence, b.confidence) && sameDouble (a.longGain, b.longGain);
}
} // namespace

// The rotation search and the Fine design on several threads at once, each mode
// overlapping with itself and with the other: every thread gets what a lone call gets.
TEST (CorrectionSearchThreads, ConcurrentSearchesAndFineDesignsAreBitIdentical)
{
    const double rate = 48000;
    const std::size_t n = 240000;
    const auto di = ct::bandNoise (n, rate, 20, 4000, 41, 0.1f);
    // 1.7 ms at 48 kHz is 81.6 samples, a delay that falls between samples.
    auto amp = ct::fractionalDelay (di, 1.7 * rate / 1000.0);
    for (auto& v : amp)
        v = -v;

    std::array<AnalysisSettings, 2> settings;
    settings[0].corrMode = CorrectionMode::rotation;
    settings[1].corrMode = CorrectionMode::fine;
    std::array<AnalysisResult, 2> alone;
    for (std::size_t m = 0; m < 2; ++m)
        alone[m] = analyse (amp.data(), di.data(), n, settings[m]);
    ASSERT_TRUE (alone[0].best.invert);
    ASSERT_TRUE (alone[1].best.fine);

    std::array<std::array<AnalysisResult, 2>, 4> got;
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back ([&, t]
        {
            for (std::size_t k = 0; k < 2; ++k)
            {
                // Thread t runs mode (t + k) % 2 at step k. Threads 0 and 2 start with rotation
                // and threads 1 and 3 with Fine, so each mode overlaps with itself and with the
                // other.
                const std::size_t m = (t + k) % 2;
                got[t][m] = analyse (amp.data(), di.data(), n, settings[m]);
            }
        });
    for (auto& th : threads)
        th.join();
    for (std::size_t t = 0; t < 4; ++t)
        for (std::size_t m = 0; m < 2; ++m)
            EXPECT_TRUE (sameSearch (got[t][m], alone[m])) << "thread " << t << ", mode " << settings[m].corrMode;
}
