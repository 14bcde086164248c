#include "AllocationGuard.h"
#include "HangBound.h"
#include "SignalKit.h"
#include "TrackFollower.h"

#include <gtest/gtest.h>

using namespace colvane::test;

// The part on its own, with parameters of its own; its thread is never started here.
namespace
{
struct Standalone
{
    std::atomic<float> track { 1.0f }, corrMode { 0.0f }, coherence { 0.5f };
    TrackFollower follower { { &track, &corrMode, &coherence } };
};

// What the rings must hold: the stream through a decimator of the same rate, in one go.
std::vector<float> decimatedOnce (const std::vector<float>& x, double rate)
{
    colvane::Decimator d;
    d.prepare (rate);
    std::vector<float> out (x.size() / static_cast<std::size_t> (d.factor) + 8);
    out.resize (static_cast<std::size_t> (d.process (x.data(), static_cast<int> (x.size()), out.data())));
    return out;
}
} // namespace

// A jump refills the rings but keeps the reference's offset; a restart also moves the
// generation on and returns the offset to 0. Both only at the start of a block.
TEST (TrackFollower, JumpAndRestartRules)
{
    Standalone s;
    auto& t = s.follower;
    t.prepare (48000.0, 1024);
    const auto x = bandNoise (4096, 48000.0, 30.0, 4000.0, 3, 0.2f);
    t.startBlock (false);
    t.feed (x.data(), x.data(), 4096, true);
    ASSERT_EQ (t.writeCount(), 1024u);
    const int generation = t.generation();
    t.publishOffset (0.4f, generation);

    t.startBlock (true);
    EXPECT_EQ (t.writeCount(), 0u);
    EXPECT_EQ (t.generation(), generation);
    EXPECT_EQ (t.offsetMs(), 0.4f) << "a jump keeps the reference and what was followed from it";

    t.feed (x.data(), x.data(), 4096, true);
    t.requestRestart();
    EXPECT_TRUE (t.restartPending());
    EXPECT_EQ (t.writeCount(), 1024u) << "nothing changes before the audio thread takes the request";
    EXPECT_EQ (t.offsetMs(), 0.4f);

    t.startBlock (false);
    EXPECT_FALSE (t.restartPending());
    EXPECT_EQ (t.writeCount(), 0u);
    EXPECT_EQ (t.generation(), generation + 1);
    EXPECT_EQ (t.offsetMs(), 0.0f);

    t.startBlock (false);
    EXPECT_EQ (t.generation(), generation + 1) << "one request, one restart";
}

// An estimate of the rings before a restart never lands on the correction after it.
TEST (TrackFollower, AnOffsetOfAnOlderGenerationIsDropped)
{
    Standalone s;
    auto& t = s.follower;
    const int before = t.generation();
    t.requestRestart();
    t.startBlock (false);
    t.publishOffset (0.8f, before);
    EXPECT_EQ (t.offsetMs(), 0.0f);
    t.publishOffset (0.3f, t.generation());
    EXPECT_EQ (t.offsetMs(), 0.3f);
}

// The rings hold the decimated stream at (count + i) mod size, whatever the pieces the
// audio thread feeds it in, pieces longer than prepare announced included, and across the
// 20 s wrap. Fed nothing before prepare, while disabled, and without allocating.
TEST (TrackFollower, RingsHoldTheDecimatedStreamInAnyPieces)
{
    const double rate = 44100.0;
    const auto x = bandNoise (static_cast<std::size_t> (21.5 * rate), rate, 30.0, 4000.0, 5, 0.2f);
    const auto y = bandNoise (x.size(), rate, 30.0, 4000.0, 6, 0.2f);
    const auto expectAmp = decimatedOnce (x, rate);
    const auto expectDi = decimatedOnce (y, rate);

    for (const int piece : { 1, 333, 1024, 4096, 100000 })
    {
        Standalone s;
        auto& t = s.follower;
        t.feed (x.data(), y.data(), 1024, true); // before prepare: no rings yet
        EXPECT_EQ (t.writeCount(), 0u);
        t.prepare (rate, 1024);
        t.feed (x.data(), y.data(), 1024, false);
        EXPECT_EQ (t.writeCount(), 0u) << "disabled";

        long allocations = 0, frees = 0;
        {
            const AllocationGuard guard;
            for (std::size_t at = 0; at < x.size(); at += static_cast<std::size_t> (piece))
            {
                const int n = static_cast<int> (std::min<std::size_t> (static_cast<std::size_t> (piece), x.size() - at));
                t.startBlock (false);
                t.feed (x.data() + at, y.data() + at, n, true);
            }
            allocations = guard.allocations();
            frees = guard.frees();
        }
        EXPECT_EQ (allocations, 0) << piece;
        EXPECT_EQ (frees, 0) << piece;

        ASSERT_EQ (t.writeCount(), expectAmp.size()) << piece;
        const auto rings = t.rings();
        const auto size = rings.amp.size();
        ASSERT_EQ (size, 220500u) << "20 s at 11025 Hz";
        ASSERT_GT (expectAmp.size(), size) << "the test means to wrap";
        int wrong = 0;
        for (std::size_t k = expectAmp.size() - size; k < expectAmp.size(); ++k)
            wrong += rings.amp[k % size] != expectAmp[k] || rings.di[k % size] != expectDi[k];
        EXPECT_EQ (wrong, 0) << piece;
    }
}

// A part given no parameters to read has nothing to follow: its tracker ends at once
// instead of reading through a null pointer, and the rings still fill.
TEST (TrackFollower, WithoutItsParametersTheTrackerEndsAtOnce)
{
    TrackFollower t ({});
    t.prepare (48000.0, 1024);
    t.start();
    const auto x = bandNoise (4096, 48000.0, 30.0, 4000.0, 7, 0.2f);
    t.startBlock (false);
    t.feed (x.data(), x.data(), 4096, true);
    EXPECT_EQ (t.writeCount(), 1024u);
    // Its first wait would end after 1.5 s; the wake-up asks it to go on sooner.
    EXPECT_TRUE (eventually ([&] {
        t.tracker().notify();
        return ! t.tracker().isThreadRunning();
    }));
    EXPECT_EQ (t.passes(), 0u);
    t.stop();
}
