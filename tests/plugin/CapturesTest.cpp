#include "AllocationGuard.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>

using colvane::LearnState;
using colvane::MapState;

using namespace colvane::test;

namespace
{
// Sample values that survive the mono mixdown exactly: (x + x) * 0.5 == x.
std::vector<float> exactRamp (std::size_t n, int offset)
{
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float> ((static_cast<int> (i % 300000) + offset) % 1000000) * std::ldexp (1.0f, -20);
    return x;
}

class Captures : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    ColvaneProcessor p;
    ScriptedHost host { p };

    void SetUp() override
    {
        ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
        host.prepare (rate);
    }

    // One host block of `n` samples taken from amp/di at `at`.
    void block (const std::vector<float>& amp, const std::vector<float>& di, std::size_t at, int n)
    {
        std::vector<std::vector<float>> a { std::vector<float> (amp.begin() + (long) at, amp.begin() + (long) at + n) };
        std::vector<std::vector<float>> d { std::vector<float> (di.begin() + (long) at, di.begin() + (long) at + n) };
        host.play (a, d, { n });
    }
};
} // namespace

TEST_F (Captures, LearnCaptureHoldsExactlyThePlayedSamples)
{
    const std::size_t length = 4 * 48000;
    const auto amp = exactRamp (800000, 0), di = exactRamp (800000, 777);
    ASSERT_TRUE (p.beginLearnTake (length));
    EXPECT_EQ (p.learnState.load(), LearnState::listening);

    // play, stop, play, a stretch without position, with random block sizes.
    std::vector<float> playedAmp, playedDi;
    std::mt19937 rng (99);
    std::uniform_int_distribution<int> size (1, 3000);
    std::size_t at = 0;
    float lastProgress = 0.0f;
    int blocksAfterFull = 0;
    for (int step = 0; p.learnState.load() == LearnState::listening || blocksAfterFull == 0; ++step)
    {
        ASSERT_LT (at + 3000, amp.size());
        const int phase = step / 40 % 4;
        host.playHead.playing = phase != 1;
        host.playHead.reportsPosition = phase != 3;
        const int n = size (rng);
        const bool wasListening = p.learnState.load() == LearnState::listening;
        const auto before = p.capturePos.load();
        block (amp, di, at, n);
        if (wasListening && host.playHead.playing)
            for (std::size_t i = 0; i < static_cast<std::size_t> (n) && playedAmp.size() < length; ++i)
            {
                playedAmp.push_back (amp[at + i]);
                playedDi.push_back (di[at + i]);
            }
        if (! host.playHead.playing)
        {
            EXPECT_EQ (p.capturePos.load(), before) << "a stopped transport pauses the capture";
        }
        EXPECT_GE (p.learnProgress.load(), lastProgress);
        lastProgress = p.learnProgress.load();
        if (wasListening && p.learnState.load() == LearnState::analysing)
        {
            // The state moves in the very block that completes the count, for the coordinator.
            EXPECT_EQ (playedAmp.size(), length);
            EXPECT_EQ (p.capturePos.load(), length);
            EXPECT_TRUE (p.coordinatorPending());
            ++blocksAfterFull;
        }
        else if (p.learnState.load() == LearnState::analysing)
        {
            ++blocksAfterFull;
        }
        at += static_cast<std::size_t> (n);
    }
    EXPECT_EQ (p.learnProgress.load(), 1.0f);
    EXPECT_TRUE (p.captureAmp == playedAmp);
    EXPECT_TRUE (p.captureDi == playedDi);
    p.cancelPendingUpdate();

    std::vector<float> takenAmp, takenDi;
    ASSERT_TRUE (p.takeFinishedCapture (takenAmp, takenDi));
    EXPECT_TRUE (takenAmp == playedAmp);
    EXPECT_TRUE (takenDi == playedDi);
}

TEST_F (Captures, LearnTimelineFlags)
{
    struct Step { bool playing; bool reportsTime; std::int64_t position; };
    struct Case { const char* what; std::vector<Step> steps; bool known; double startSec; bool valid; };
    const Case cases[] = {
        { "known from the first block", { { true, true, 48000 }, { true, true, 49024 } }, true, 1.0, true },
        { "no time", { { true, false, 0 }, { true, false, 0 } }, false, 0.0, true },
        { "pre-roll", { { true, true, -4800 }, { true, true, -3776 } }, false, 0.0, true },
        { "jump in the first block", { { true, true, 0 }, { true, true, 96000 } }, true, 0.0, false },
        { "pause and resume in place", { { true, true, 0 }, { false, true, 1024 }, { true, true, 1024 } }, true, 0.0, true },
        { "pause and resume elsewhere", { { true, true, 0 }, { false, true, 1024 }, { true, true, 480000 } }, true, 0.0, false },
        { "stopped before the start", { { false, true, 0 }, { true, true, 24000 }, { true, true, 25024 } }, true, 0.5, true },
    };
    const auto x = exactRamp (1024, 0);
    for (const auto& c : cases)
    {
        ColvaneProcessor q;
        ScriptedHost h (q);
        h.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        h.prepare (rate);
        // A jump is told against the previous block, so the script starts one block early.
        ASSERT_TRUE (q.beginLearnTake (48000));
        for (const auto& s : c.steps)
        {
            h.playHead.playing = s.playing;
            h.playHead.reportsTime = s.reportsTime;
            h.playHead.position = s.position;
            h.play ({ x }, { x }, { 1024 });
        }
        EXPECT_EQ (q.captureTimelineKnown.load(), c.known) << c.what;
        EXPECT_DOUBLE_EQ (q.captureStartSec.load(), c.startSec) << c.what;
        EXPECT_EQ (q.captureTimelineValid.load(), c.valid) << c.what;
    }
}

TEST_F (Captures, CancelAndRestart)
{
    ASSERT_TRUE (p.beginLearnTake (1000));
    EXPECT_FALSE (p.beginLearnTake (1000)) << "not while listening";
    EXPECT_TRUE (p.cancelLearnTake());
    EXPECT_EQ (p.learnState.load(), LearnState::idle);
    EXPECT_FALSE (p.cancelLearnTake());
    EXPECT_TRUE (p.beginLearnTake (2000)) << "no audio runs: the arrays are free at once";
    EXPECT_EQ (p.captureAmp.size(), 2000u);
    p.learnState = LearnState::analysing;
    EXPECT_FALSE (p.cancelLearnTake()) << "an analysing LEARN is not cancelled";
}

TEST_F (Captures, MapRecordingEndConditions)
{
    const auto x = bandNoise (48000 * 12, rate, 30.0, 4000.0, 5, 0.2f);
    struct Case
    {
        const char* what;
        std::function<void (ColvaneProcessor&, ScriptedHost&)> script;
        MapState state;
        bool pending;
    };
    auto playSeconds = [&x] (ScriptedHost& h, double seconds, std::size_t& at) {
        const auto n = static_cast<std::size_t> (seconds * rate);
        std::vector<float> chunk (x.begin() + (long) at, x.begin() + (long) (at + n));
        h.play ({ chunk }, { chunk }, repeatSchedule (static_cast<int> (n), { 512 }));
        at += n;
    };
    const Case cases[] = {
        { "transport stops after 3 s", [&] (ColvaneProcessor&, ScriptedHost& h) {
              std::size_t at = 0; playSeconds (h, 3, at); h.playHead.stop(); playSeconds (h, 0.1, at); }, MapState::recorded, true },
        { "position jumps", [&] (ColvaneProcessor&, ScriptedHost& h) {
              std::size_t at = 0; playSeconds (h, 3, at); h.playHead.relocate (10 * 48000); playSeconds (h, 0.1, at); }, MapState::recorded, true },
        { "capacity reached", [&] (ColvaneProcessor& q, ScriptedHost& h) {
              q.mapCapacity = 12000; std::size_t at = 0; playSeconds (h, 1.5, at); }, MapState::recorded, true },
        { "stop with nothing recorded", [&] (ColvaneProcessor&, ScriptedHost& h) {
              h.playHead.stop(); std::size_t at = 0; playSeconds (h, 1, at); }, MapState::recording, false },
        { "MAP after 3 s: too short", [&] (ColvaneProcessor& q, ScriptedHost& h) {
              std::size_t at = 0; playSeconds (h, 3, at);
              EXPECT_EQ (q.stopMapTake(), ColvaneProcessor::MapStop::discarded); }, MapState::idle, false },
        { "MAP after 9 s: recorded", [&] (ColvaneProcessor& q, ScriptedHost& h) {
              std::size_t at = 0; playSeconds (h, 9, at);
              EXPECT_EQ (q.stopMapTake(), ColvaneProcessor::MapStop::recorded); }, MapState::recorded, true },
    };
    for (const auto& c : cases)
    {
        ColvaneProcessor q;
        ScriptedHost h (q);
        h.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        h.prepare (rate);
        ASSERT_TRUE (q.beginMapTake());
        EXPECT_EQ (q.mapCapacity, 600u * 12000u);
        c.script (q, h);
        EXPECT_EQ (q.mapState.load(), c.state) << c.what;
        EXPECT_EQ (q.coordinatorPending(), c.pending) << c.what;
        q.cancelPendingUpdate();
        if (c.state == MapState::idle)
        {
            const juce::ScopedLock lock (q.mapLock);
            EXPECT_EQ (q.mapMessage, "Too short for a song analysis: press MAP, then play at least 8 seconds with both tracks.");
        }
    }
}

TEST_F (Captures, MapStartsWithTheFirstPlayedBlock)
{
    const auto x = bandNoise (48000, rate, 30.0, 4000.0, 6, 0.2f);
    ASSERT_TRUE (p.beginMapTake());
    host.playHead.stop();
    host.playHead.position = 96000;
    host.play ({ x }, { x }, repeatSchedule (4096, { 512 }));
    EXPECT_EQ (p.mapCount.load(), 0u);
    EXPECT_FALSE (p.startKnown.load());
    host.playHead.play();
    host.playHead.position = 144000;
    host.play ({ x }, { x }, repeatSchedule (4096, { 512 }));
    EXPECT_EQ (p.mapCount.load(), 1024u);
    EXPECT_TRUE (p.startKnown.load());
    EXPECT_DOUBLE_EQ (p.startSec.load(), 3.0);
}

TEST_F (Captures, DecimatedRecordingDoesNotDependOnTheBlocks)
{
    const auto amp = bandNoise (96000, rate, 30.0, 8000.0, 7, 0.2f);
    const auto di = bandNoise (96000, rate, 30.0, 8000.0, 8, 0.2f);
    auto record = [&] (const std::vector<int>& schedule) {
        ColvaneProcessor q;
        ScriptedHost h (q);
        h.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        h.prepare (rate);
        q.beginMapTake();
        h.play ({ amp }, { di }, schedule);
        const auto n = q.mapCount.load();
        return std::make_pair (std::vector<float> (q.mapAmp.begin(), q.mapAmp.begin() + (long) n),
                               std::vector<float> (q.mapDi.begin(), q.mapDi.begin() + (long) n));
    };
    const auto reference = record (repeatSchedule (96000, { 1024 }));
    EXPECT_EQ (reference.first.size(), 24000u);
    for (const auto& schedule : { repeatSchedule (96000, { 1 }), repeatSchedule (96000, { 333 }),
                                  repeatSchedule (96000, { 4096 }), randomSchedule (96000, 3, 8192) })
        EXPECT_TRUE (record (schedule) == reference);
}

TEST_F (Captures, DecimationSetUpAtEveryRate)
{
    struct Case { double rate; double decimated; std::size_t ring; std::size_t scratch; };
    const Case cases[] = {
        { 44100, 11025, 220500, 264 }, { 48000, 12000, 240000, 264 }, { 8000, 8000, 160000, 1032 },
        { 88200, 12600, 252000, 154 }, { 192000, 12000, 240000, 72 },
    };
    for (const auto& c : cases)
    {
        host.prepare (c.rate);
        EXPECT_DOUBLE_EQ (p.decimatedRate, c.decimated) << c.rate;
        auto& tracking = ProcessorProbe::tracking (p);
        EXPECT_DOUBLE_EQ (tracking.rate(), c.decimated) << c.rate;
        const auto rings = tracking.rings();
        EXPECT_EQ (rings.amp.size(), c.ring) << c.rate;
        EXPECT_EQ (rings.di.size(), c.ring) << c.rate;
        EXPECT_EQ (p.decimScratchAmp.size(), c.scratch) << c.rate;
        ASSERT_TRUE (p.beginMapTake());
        EXPECT_EQ (p.mapCapacity, static_cast<std::size_t> (600 * c.decimated)) << c.rate;
        p.mapState = MapState::idle;
    }
}

TEST_F (Captures, TrackRingFeed)
{
    struct Case { bool track; int mode; bool playing, ab, bypass; bool fed; };
    const Case cases[] = {
        { true, 0, true, false, false, true },  { true, 2, true, false, false, true },
        { true, 3, true, false, false, false }, { false, 0, true, false, false, false },
        { true, 0, false, false, false, false }, { true, 1, true, true, false, true },
        { true, 1, true, false, true, true },
    };
    const auto x = bandNoise (4096, rate, 30.0, 4000.0, 9, 0.2f);
    for (const auto& c : cases)
    {
        setParam (p, param::track, c.track ? 1.0f : 0.0f);
        setParam (p, param::corrMode, static_cast<float> (c.mode));
        setParam (p, param::ab, c.ab ? 1.0f : 0.0f);
        setParam (p, param::bypass, c.bypass ? 1.0f : 0.0f);
        host.prepare (rate);
        host.playHead.playing = c.playing;
        host.play ({ x }, { x }, { 4096 });
        EXPECT_EQ (ProcessorProbe::tracking (p).writeCount(), c.fed ? 1024u : 0u)
            << c.track << " " << c.mode << " " << c.playing << " " << c.ab << " " << c.bypass;
    }
}

TEST_F (Captures, JumpRestartsTheRingCountButKeepsItsContents)
{
    setParam (p, param::track, 1);
    setParam (p, param::corrMode, 0);
    const auto x = bandNoise (8192, rate, 30.0, 4000.0, 10, 0.2f);
    host.play ({ x }, { x }, { 4096 });
    auto& tracking = ProcessorProbe::tracking (p);
    ASSERT_EQ (tracking.writeCount(), 1024u);
    const auto ringBefore = tracking.rings().amp;
    host.playHead.relocate (480000);
    host.play ({ std::vector<float> (4096, 0.0f) }, { std::vector<float> (4096, 0.0f) }, { 4096 });
    // The jump block itself is fed from index 0; entries past it keep the older samples.
    EXPECT_EQ (tracking.writeCount(), 1024u);
    const auto ringAfter = tracking.rings().amp;
    EXPECT_EQ (ringAfter[1023], 0.0f);
    EXPECT_EQ (ringAfter[2000], ringBefore[2000]);
}

TEST_F (Captures, NoAllocationsWhileCapturingRecordingAndFeeding)
{
    setParam (p, param::track, 1);
    setParam (p, param::corrMode, 0);
    ASSERT_TRUE (p.beginLearnTake (48000));
    ASSERT_TRUE (p.beginMapTake());
    const auto x = bandNoise (96000, rate, 30.0, 4000.0, 11, 0.2f);
    // Nothing is posted or warmed up first: a capture that fills and a recording that ends
    // only change their states, which the coordinator's poll finds.
    long allocations = 0;
    std::optional<AllocationGuard> guard;
    host.beforeBlock = [&] { guard.emplace(); };
    host.afterBlock = [&] {
        allocations += guard->allocations() + guard->frees();
        guard.reset();
    };
    host.play ({ x }, { x }, randomSchedule (90000, 12, 4096));
    host.playHead.stop();
    host.play ({ x }, { x }, { 512 });
    EXPECT_EQ (p.learnState.load(), LearnState::analysing);
    EXPECT_EQ (p.mapState.load(), MapState::recorded);
    EXPECT_EQ (allocations, 0);
}
