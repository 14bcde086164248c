#include "HangBound.h"
#include "SignalKit.h"
#include "TrackFollower.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

using namespace colvane::test;

namespace
{
// The DI and the amp 10 ms late (a whole number of samples at 48 and 44.1 kHz): a window
// and a few seconds more.
struct Source
{
    explicit Source (double r) : rate (r), di (bandNoise (static_cast<std::size_t> (14.0 * r), r, 60.0, 4000.0, 11, 0.2f)),
                                 amp (lateBy (di, static_cast<std::size_t> (std::lround (0.01 * r))))
    {
    }
    double rate;
    std::vector<float> di, amp;
};
} // namespace

// The tracker copying its window under the spin lock, a host preparing again at another
// rate (which swaps the rings under it) between blocks of the audio thread, and a third
// thread reading the published figures and now and then requesting a restart, as the
// parameter listener does. The copy may land on
// either side of a swap; it must never read a ring being resized, and a window that a
// prepare or a restart overtook is dropped rather than estimated: the delay never moves,
// so any offset other than 0 would be an estimate of torn rings. Run under ThreadSanitizer.
TEST (TrackFollowerConcurrency, TrackerCopyAgainstPrepareAndFeed)
{
    std::atomic<float> track { 1.0f }, corrMode { 0.0f }, coherence { 0.5f };
    TrackFollower follower ({ &track, &corrMode, &coherence });
    follower.start();

    const Source sources[] = { Source (48000.0), Source (44100.0) };
    std::atomic<bool> hostDone { false };
    std::atomic<int> restarts { 0 }, badOffsets { 0 };

    std::thread observer ([&] {
        for (int i = 0; i < 100000 && ! hostDone.load(); ++i)
        {
            if (std::abs (follower.offsetMs()) > 0.05f || ! (follower.rate() == 12000.0 || follower.rate() == 11025.0))
                ++badOffsets;
            if (i % 400 == 399)
            {
                follower.requestRestart();
                ++restarts;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });

    // The host's thread: the audio blocks and, between them, the prepares.
    auto play = [&] (const Source& s, std::size_t from, std::size_t to) {
        for (std::size_t at = from; at < to; at += 1024)
        {
            const int n = static_cast<int> (std::min<std::size_t> (1024, to - at));
            follower.startBlock (false);
            follower.feed (s.amp.data() + at, s.di.data() + at, n, true);
        }
    };
    constexpr int rounds = 10;
    for (int round = 0; round < rounds; ++round)
    {
        const auto& s = sources[round % 2];
        follower.prepare (s.rate, 1024);
        const auto window = static_cast<std::size_t> (8.5 * s.rate);
        play (s, 0, window);
        // The tracker wakes to a full window. Every other round the blocks go on, one by one,
        // until it has estimated; in the others the next prepare swaps the rings at once,
        // on top of its copy.
        const auto passes = follower.passes();
        follower.tracker().notify();
        if (round % 2 == 0)
            for (auto at = window; at < s.di.size() && follower.passes() == passes; at += 1024)
            {
                play (s, at, std::min (at + 1024, s.di.size()));
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            }
        EXPECT_LE (std::abs (follower.offsetMs()), 0.05f) << "round " << round;
    }
    hostDone = true;
    observer.join();

    // Undisturbed at last: one estimate of a whole window, the reference of a new start.
    follower.prepare (48000.0, 1024);
    play (sources[0], 0, sources[0].di.size());
    const auto passes = follower.passes();
    EXPECT_TRUE (eventually ([&] {
        follower.tracker().notify();
        return follower.passes() > passes;
    })) << "the tracker never estimated";
    EXPECT_LE (std::abs (follower.offsetMs()), 0.05f);
    EXPECT_EQ (badOffsets.load(), 0);
    std::cout << "[ figures  ] tracker passes " << follower.passes() << ", restarts requested " << restarts.load() << "\n";
    follower.stop();
}

// The audio thread plays on, a lap of the rings after another, while the tracker copies its
// windows; the audio thread reads nothing the tracker writes (no offset, no pass count), so
// nothing orders the writes that come after a copy behind it. Once the tracker has copied
// and estimated, the audio thread writes a whole lap more: every sample of that copy is
// written again. Plain samples would be a data race there, whatever the timing, which
// ThreadSanitizer reports; atomic samples are none. Run under ThreadSanitizer.
TEST (TrackFollowerConcurrency, AudioThreadWritesOverWhatTheTrackerCopied)
{
    std::atomic<float> track { 1.0f }, corrMode { 0.0f }, coherence { 0.5f };
    TrackFollower follower ({ &track, &corrMode, &coherence });
    const Source source (48000.0);
    follower.prepare (source.rate, 1024);
    follower.start();

    std::atomic<std::uint64_t> fed { 0 };
    std::atomic<bool> lapDone { false };
    std::thread audio ([&] {
        // Relaxed on purpose: a stop that synchronised with this thread would order the
        // tracker's copy (which the test thread has seen) before the writes that follow it.
        const auto blocks = source.di.size() / 1024;
        for (std::size_t b = 0; ! lapDone.load (std::memory_order_relaxed); b = (b + 1) % blocks)
        {
            follower.startBlock (false);
            follower.feed (source.amp.data() + b * 1024, source.di.data() + b * 1024, 1024, true);
            fed.fetch_add (1024, std::memory_order_relaxed);
            // About twenty times real time: a copy is never overtaken by a lap.
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // A pass comes within 1.5 s of 8 s of audio played.
    const bool copied = eventually ([&] { return follower.passes() > 0; });
    // A lap of the rings, 20 s of input, and a block more.
    const auto from = fed.load();
    const auto lap = static_cast<std::uint64_t> (20.0 * source.rate) + 1024;
    const bool overwritten = eventually ([&] { return fed.load() >= from + lap; });
    lapDone.store (true, std::memory_order_relaxed);
    audio.join();
    follower.stop();
    EXPECT_TRUE (copied) << "the tracker never estimated";
    EXPECT_TRUE (overwritten) << "the audio thread stalled";
}
