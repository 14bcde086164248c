#include "HangBound.h"
#include "PhaseCorrector.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

using colvane::Correction;
using colvane::PhaseCorrector;

// A message thread stages FIRs in a loop, publishing each generation after staging as the
// processor does, while the audio thread plays sub-blocks that always want the newest one.
// Every FIR is the same centred unit tap, so whatever slot plays and whatever fade runs, the
// corrected amp must be the input delayed by the latency: a torn or half-copied hand-over
// would show up as an error, a race as a ThreadSanitizer report.
TEST (PhaseCorrectorStaging, StagingInALoopWhileAudioRunsIsSafeAndSeamless)
{
    PhaseCorrector pc;
    pc.prepare (48000.0, 2, 20.0);
    const int centre = pc.baseDelay - 128;
    std::vector<float> taps (std::size_t (2 * centre + 1), 0.0f);
    taps[std::size_t (centre)] = 1.0f;

    std::atomic<std::uint32_t> published { 0 };
    std::atomic<bool> stop { false };
    std::thread message ([&] {
        std::uint32_t counter = 0;
        while (! stop.load())
        {
            ++counter;
            if (pc.stageFir (taps, centre, counter))
                published.store (counter, std::memory_order_release);
            std::this_thread::yield();
        }
    });

    const auto signal = colvane::test::whiteNoise (1 << 14, 31);
    std::vector<float> history (signal.size());
    std::uint64_t t = 0;
    double worst = 0.0;
    int fadesStarted = 0;
    Correction fine;
    fine.fine = true;
    fine.centre = centre;
    // Runs until the hand-over has happened often enough, however the threads are scheduled
    // (a fade starts every few thousand samples when both threads run).
    for (const colvane::test::HangGuard guard; (t < 150000 || fadesStarted < 20) && guard.holds();)
    {
        const auto g = published.load (std::memory_order_acquire);
        const bool wasFading = pc.fading;
        if (g != 0)
            pc.updateVoice (fine, g);
        fadesStarted += (! wasFading && pc.fading) ? 1 : 0;
        for (int i = 0; i < 64; ++i, ++t)
        {
            const float x = signal[t % signal.size()];
            history[t % history.size()] = x;
            const auto o = pc.processSample (x, -x, x, x);
            if (t >= std::uint64_t (pc.baseDelay))
            {
                const float expected = history[(t - std::uint64_t (pc.baseDelay)) % history.size()];
                worst = std::max ({ worst, double (std::abs (o.correctedAmp[0] - expected)),
                                    double (std::abs (o.correctedAmp[1] + expected)) });
            }
        }
    }
    stop = true;
    message.join();

    EXPECT_GE (fadesStarted, 20);
    EXPECT_LT (worst, 5e-6);
}
