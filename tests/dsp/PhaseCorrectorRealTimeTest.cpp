#include "PhaseCorrector.h"
#include "AllocationGuard.h"
#include "HangBound.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__x86_64__)
 #include <xmmintrin.h>
#endif

using colvane::Correction;
using colvane::PhaseCorrector;
using colvane::test::unitAtCentre;

namespace
{
class PhaseCorrectorRealTimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if defined(__x86_64__)
        _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
    }
};

struct Counts
{
    long allocations = 0, frees = 0;
};

// Plays sub-blocks of 64 samples as the audio callback does, under an allocation guard.
void playBlocks (PhaseCorrector& pc, const Correction& wanted, std::uint32_t generation, int blocks,
                 const std::vector<float>& signal, std::size_t& t, Counts& counts)
{
    colvane::test::AllocationGuard guard;
    for (int b = 0; b < blocks; ++b)
    {
        pc.updateVoice (wanted, generation);
        for (int i = 0; i < 64; ++i, ++t)
        {
            const float x = signal[t % signal.size()];
            pc.processSample (x, -x, x, 0.5f * x);
        }
    }
    counts.allocations += guard.allocations();
    counts.frees += guard.frees();
}
} // namespace

TEST_F (PhaseCorrectorRealTimeTest, EveryRoadOfTheAudioThreadIsFreeOfAllocations)
{
    for (double sr : { 44100.0, 48000.0, 96000.0 })
    {
        PhaseCorrector pc;
        pc.prepare (sr, 2, 20.0);
        const int centre = pc.baseDelay - 128;
        const int fadeBlocks = pc.fadeLength / 64 + 2;
        const auto signal = colvane::test::whiteNoise (8192, 17);
        std::size_t t = 0;
        Counts counts;

        Correction delay;
        delay.advance = 1.234;
        delay.invert = true;
        delay.taps.assign (77, 0.25f); // a wanted correction may carry taps; they must not be copied
        Correction rotation = delay;
        rotation.rotation = true;
        rotation.rotFreq = 63.0;
        rotation.rotQ = 1.1;
        Correction fine;
        fine.fine = true;
        fine.centre = centre;
        fine.taps = unitAtCentre (centre, 1.0f);

        playBlocks (pc, Correction {}, 0, fadeBlocks, signal, t, counts);
        playBlocks (pc, delay, 0, fadeBlocks, signal, t, counts);
        playBlocks (pc, rotation, 0, 200, signal, t, counts); // long enough to feed a full warm-up
        rotation.rotFreq = 90.0;
        playBlocks (pc, rotation, 0, fadeBlocks, signal, t, counts); // a new rotation warms up inside updateVoice

        ASSERT_TRUE (pc.stageFir (fine.taps, centre, 1)); // message side, outside the guard
        playBlocks (pc, fine, 1, fadeBlocks, signal, t, counts);
        EXPECT_EQ (pc.current.firGeneration, 1u);
        ASSERT_TRUE (pc.stageFir (unitAtCentre (centre, -0.5f), centre, 2));
        playBlocks (pc, fine, 2, fadeBlocks, signal, t, counts);
        EXPECT_EQ (pc.current.firGeneration, 2u);
        playBlocks (pc, fine, 1, fadeBlocks, signal, t, counts); // back to the loaded slot of generation 1
        EXPECT_EQ (pc.current.firGeneration, 1u);
        playBlocks (pc, delay, 0, fadeBlocks, signal, t, counts);
        EXPECT_FALSE (pc.current.correction.fine);
        EXPECT_TRUE (pc.current.correction.taps.empty());
        EXPECT_TRUE (pc.next.correction.taps.empty());

        EXPECT_EQ (counts.allocations, 0) << sr;
        EXPECT_EQ (counts.frees, 0) << sr;
    }
}

// While another thread holds the staging lock, the hand-over declines at once: no fade, no
// wait. Once the lock is free the fade starts.
TEST_F (PhaseCorrectorRealTimeTest, BusyStagingLockNeverMakesTheAudioThreadWait)
{
    PhaseCorrector pc;
    pc.prepare (48000.0, 2, 20.0);
    ASSERT_TRUE (pc.stageFir (unitAtCentre (832, 1.0f), 832, 4));
    Correction fine;
    fine.fine = true;
    fine.centre = 832;

    // The holder keeps the lock until released, so an audio thread that waited for it would
    // stay blocked; the holder's long guard only keeps such a fault from hanging the run, and
    // a holder that had to give up is the failure.
    std::atomic<bool> locked { false }, release { false }, gaveUp { false };
    std::thread holder ([&] {
        std::lock_guard<std::mutex> lock (pc.stageLock);
        locked = true;
        const colvane::test::HangGuard guard;
        while (! release)
        {
            if (! guard.holds())
            {
                gaveUp = true;
                break;
            }
            std::this_thread::yield();
        }
    });
    while (! locked)
        std::this_thread::yield();

    {
        colvane::test::AllocationGuard guard;
        for (int b = 0; b < 10; ++b)
        {
            pc.updateVoice (fine, 4);
            for (int i = 0; i < 64; ++i)
                pc.processSample (0.1f, 0.1f, 0.0f, 0.0f);
        }
        EXPECT_FALSE (gaveUp.load()) << "the audio thread waited for the staging lock";
        EXPECT_FALSE (pc.fading);
        EXPECT_EQ (guard.allocations(), 0);
    }
    release = true;
    holder.join();

    pc.updateVoice (fine, 4);
    EXPECT_TRUE (pc.fading);
    EXPECT_EQ (pc.next.firGeneration, 4u);
}
