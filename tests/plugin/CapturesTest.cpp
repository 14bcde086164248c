/*
 * Tests the processor's capture paths through a scripted host: the fixed-length LEARN capture, the
 * decimated MAP recording and the tracking ring. Each test drives ColvaneProcessor through
 * ScriptedHost, which plays amp and DI vectors in chosen block schedules. Between blocks the test
 * sets the play head to playing, stopped, relocated or without position. It then reads state
 * through ProcessorProbe's takes, tracking and coordinator views. Tests that fill a capture or end
 * a recording then call cancelPendingUpdate on the coordinator, and several build a fresh
 * processor per case so one case's state cannot reach the next.
 */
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
    // Each value is an integer below 1000000 scaled by 2^-20, so it stays below 1 and fits a
    // float's 24-bit significand exactly; e.g. i = 5 with offset 777 gives 782 * 2^-20. The index
    // wraps every 300000 samples.
    for (std::size_t i = 0; i < n; ++i)
        x[i] = static_cast<float> ((static_cast<int> (i % 300000) + offset) % 1000000) * std::ldexp (1.0f, -20);
    return x;
}

// Fixture with one processor driven by a scripted host, using a stereo in/out layout prepared at
// 48 kHz.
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
        // The same slice of amp and DI goes out as one channel each, in a single block of n
        // samples; callers must keep at + n inside both vectors.
        std::vector<std::vector<float>> a { std::vector<float> (amp.begin() + (long) at, amp.begin() + (long) at + n) };
        std::vector<std::vector<float>> d { std::vector<float> (di.begin() + (long) at, di.begin() + (long) at + n) };
        host.play (a, d, { n });
    }
};
} // namespace

TEST_F (Captures, LearnCaptureHoldsExactlyThePlayedSamples)
{
    // 192000 samples at 48 kHz; the 800000-sample ramps leave room for stopped stretches that
    // consume input without capturing it, and the 777 offset makes the DI capture differ from the
    // amp one.
    const std::size_t length = 4 * 48000;
    const auto amp = exactRamp (800000, 0), di = exactRamp (800000, 777);
    auto& takes = ProcessorProbe::takes (p);
    ASSERT_TRUE (takes.beginLearnTake (length, rate));
    EXPECT_EQ (takes.learnTakeState(), LearnState::listening);

    // play, stop, play, a stretch without position, with random block sizes.
    std::vector<float> playedAmp, playedDi;
    // A fixed seed keeps the block sizes, and so the block where the capture fills, reproducible.
    std::mt19937 rng (99);
    std::uniform_int_distribution<int> size (1, 3000);
    std::size_t at = 0;
    float lastProgress = 0.0f;
    int blocksAfterFull = 0;
    // Runs until the block in which the state leaves listening: that block sets blocksAfterFull to
    // 1, which ends the loop.
    for (int step = 0; takes.learnTakeState() == LearnState::listening || blocksAfterFull == 0; ++step)
    {
        // Blocks are at most 3000 samples, so this keeps each slice inside the ramps.
        ASSERT_LT (at + 3000, amp.size());
        // Phases of 40 blocks cycle through playing with position, stopped, playing, and playing
        // without a reported position.
        const int phase = step / 40 % 4;
        host.playHead.playing = phase != 1;
        host.playHead.reportsPosition = phase != 3;
        const int n = size (rng);
        const bool wasListening = takes.learnTakeState() == LearnState::listening;
        const auto before = takes.learnTakePosition();
        block (amp, di, at, n);
        // The expected capture is every sample played while the transport runs, with or without
        // position, up to length samples; a block that overshoots adds only its first part.
        if (wasListening && host.playHead.playing)
            for (std::size_t i = 0; i < static_cast<std::size_t> (n) && playedAmp.size() < length; ++i)
            {
                playedAmp.push_back (amp[at + i]);
                playedDi.push_back (di[at + i]);
            }
        if (! host.playHead.playing)
        {
            EXPECT_EQ (takes.learnTakePosition(), before) << "a stopped transport pauses the capture";
        }
        // Progress must never go backwards, including across the stopped phases.
        EXPECT_GE (takes.learnTakeProgress(), lastProgress);
        lastProgress = takes.learnTakeProgress();
        if (wasListening && takes.learnTakeState() == LearnState::analysing)
        {
            // The state moves in the very block that completes the count, for the coordinator.
            EXPECT_EQ (playedAmp.size(), length);
            EXPECT_EQ (takes.learnTakePosition(), length);
            EXPECT_TRUE (ProcessorProbe::coordinator (p).coordinatorPending());
            ++blocksAfterFull;
        }
        else if (takes.learnTakeState() == LearnState::analysing)
        {
            ++blocksAfterFull;
        }
        at += static_cast<std::size_t> (n);
    }
    EXPECT_EQ (takes.learnTakeProgress(), 1.0f);
    // Exact float equality holds because the ramp values pass the mono mixdown unchanged.
    EXPECT_TRUE (takes.capturedAmp() == playedAmp);
    EXPECT_TRUE (takes.capturedDi() == playedDi);
    // The full capture left an update pending on the coordinator; it is dropped here before the
    // capture is taken out.
    ProcessorProbe::coordinator (p).cancelPendingUpdate();

    std::vector<float> takenAmp, takenDi;
    ASSERT_TRUE (takes.takeFinishedCapture (takenAmp, takenDi));
    EXPECT_TRUE (takenAmp == playedAmp);
    EXPECT_TRUE (takenDi == playedDi);
}

TEST_F (Captures, LearnTimelineFlags)
{
    // position is the play head's sample position for each scripted block; the expected startSec
    // is that position over 48000 at the first playing block, e.g. 48000 gives 1.0 and 24000 gives
    // 0.5.
    struct Step { bool playing; bool reportsTime; std::int64_t position; };
    struct Case { const char* what; std::vector<Step> steps; bool known; double startSec; bool valid; };
    // Blocks are 1024 samples, so a continuous run steps the position by 1024 (48000 to 49024).
    // Any other step, such as 0 to 96000 or resuming at 480000, must mark the timeline invalid. A
    // negative pre-roll position or missing time leaves the start unknown but still valid.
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
        // A fresh processor and host per case keep one script's timeline out of the next.
        ColvaneProcessor q;
        ScriptedHost h (q);
        h.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        h.prepare (rate);
        // A jump is told against the previous block, so the script starts one block early.
        auto& takes = ProcessorProbe::takes (q);
        // 48000 samples exceeds any script here (at most 3072), so the capture is still listening
        // when the timeline is read.
        ASSERT_TRUE (takes.beginLearnTake (48000, rate));
        for (const auto& s : c.steps)
        {
            h.playHead.playing = s.playing;
            h.playHead.reportsTime = s.reportsTime;
            h.playHead.position = s.position;
            h.play ({ x }, { x }, { 1024 });
        }
        const auto timeline = takes.captureTimeline();
        EXPECT_EQ (timeline.known, c.known) << c.what;
        EXPECT_DOUBLE_EQ (timeline.startSec, c.startSec) << c.what;
        EXPECT_EQ (timeline.valid, c.valid) << c.what;
    }
}

TEST_F (Captures, CancelAndRestart)
{
    auto& takes = ProcessorProbe::takes (p);
    ASSERT_TRUE (takes.beginLearnTake (1000, rate));
    EXPECT_FALSE (takes.beginLearnTake (1000, rate)) << "not while listening";
    EXPECT_TRUE (takes.cancelLearnTake());
    EXPECT_EQ (takes.learnTakeState(), LearnState::idle);
    EXPECT_FALSE (takes.cancelLearnTake());
    EXPECT_TRUE (takes.beginLearnTake (2000, rate)) << "no audio runs: the arrays are free at once";
    // The capture buffer has the requested length as soon as the take begins, not as samples
    // arrive.
    EXPECT_EQ (takes.capturedAmp().size(), 2000u);
    const auto x = exactRamp (2048, 0);
    host.play ({ x }, { x }, { 2048 }); // fills the capture
    ASSERT_EQ (takes.learnTakeState(), LearnState::analysing);
    EXPECT_FALSE (takes.cancelLearnTake()) << "an analysing LEARN is not cancelled";
    ProcessorProbe::coordinator (p).cancelPendingUpdate();
}

TEST_F (Captures, MapRecordingEndConditions)
{
    // Twelve seconds of band-limited noise covers the longest script, 10.5 s, played from the
    // start.
    const auto x = bandNoise (48000 * 12, rate, 30.0, 4000.0, 5, 0.2f);
    struct Case
    {
        const char* what;
        std::function<void (ColvaneProcessor&, ScriptedHost&)> script;
        MapState state;
        bool pending;
        std::size_t capacity = 0; // 600 s
    };
    // Plays the next stretch of noise in 512-sample blocks and advances at, so a script continues
    // where it left off; the same chunk feeds amp and DI.
    auto playSeconds = [&x] (ScriptedHost& h, double seconds, std::size_t& at) {
        const auto n = static_cast<std::size_t> (seconds * rate);
        std::vector<float> chunk (x.begin() + (long) at, x.begin() + (long) (at + n));
        h.play ({ chunk }, { chunk }, repeatSchedule (static_cast<int> (n), { 512 }));
        at += n;
    };
    // A stop or relocation after samples were recorded, or a full buffer, must end the recording
    // on the audio side with an update pending; a stop before anything was recorded leaves it
    // recording. An explicit stopMap discards a 9 s take and keeps a 10.5 s one.
    const Case cases[] = {
        { "transport stops after 3 s", [&] (ColvaneProcessor&, ScriptedHost& h) {
              std::size_t at = 0; playSeconds (h, 3, at); h.playHead.stop(); playSeconds (h, 0.1, at); }, MapState::recorded, true },
        { "position jumps", [&] (ColvaneProcessor&, ScriptedHost& h) {
              std::size_t at = 0; playSeconds (h, 3, at); h.playHead.relocate (10 * 48000); playSeconds (h, 0.1, at); }, MapState::recorded, true },
        { "capacity reached", [&] (ColvaneProcessor&, ScriptedHost& h) {
              // 12000 decimated samples are one second at 48 kHz, so 1.5 s of input overfills the
              // buffer.
              std::size_t at = 0; playSeconds (h, 1.5, at); }, MapState::recorded, true, 12000 },
        { "stop with nothing recorded", [&] (ColvaneProcessor&, ScriptedHost& h) {
              h.playHead.stop(); std::size_t at = 0; playSeconds (h, 1, at); }, MapState::recording, false },
        { "MAP after 3 s: too short", [&] (ColvaneProcessor& q, ScriptedHost& h) {
              std::size_t at = 0; playSeconds (h, 3, at);
              EXPECT_EQ (q.stopMap(), ColvaneProcessor::MapStop::discarded); }, MapState::idle, false },
        { "MAP after 9 s: too short for the four windows of a song map", [&] (ColvaneProcessor& q, ScriptedHost& h) {
              std::size_t at = 0; playSeconds (h, 9, at);
              EXPECT_EQ (q.stopMap(), ColvaneProcessor::MapStop::discarded); }, MapState::idle, false },
        { "MAP after 10.5 s: recorded", [&] (ColvaneProcessor& q, ScriptedHost& h) {
              std::size_t at = 0; playSeconds (h, 10.5, at);
              EXPECT_EQ (q.stopMap(), ColvaneProcessor::MapStop::recorded); }, MapState::recorded, true },
    };
    for (const auto& c : cases)
    {
        ColvaneProcessor q;
        ScriptedHost h (q);
        h.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        h.prepare (rate);
        auto& takes = ProcessorProbe::takes (q);
        ASSERT_TRUE (takes.beginMapTake (c.capacity));
        // Zero asks for the default capacity, 600 s at the 12000 Hz decimated rate.
        EXPECT_EQ (takes.mapTakeCapacity(), c.capacity != 0 ? c.capacity : 600u * 12000u);
        c.script (q, h);
        EXPECT_EQ (takes.mapTakeState(), c.state) << c.what;
        EXPECT_EQ (ProcessorProbe::coordinator (q).coordinatorPending(), c.pending) << c.what;
        ProcessorProbe::coordinator (q).cancelPendingUpdate();
        // Discarded takes return to idle and leave this status text in mapStatus.
        if (c.state == MapState::idle)
        {
            EXPECT_EQ (q.mapStatus(), "Too short for a song analysis: press MAP, then play at least 10 seconds with both tracks.");
        }
    }
}

TEST_F (Captures, MapStartsWithTheFirstPlayedBlock)
{
    const auto x = bandNoise (48000, rate, 30.0, 4000.0, 6, 0.2f);
    auto& takes = ProcessorProbe::takes (p);
    ASSERT_TRUE (takes.beginMapTake());
    host.playHead.stop();
    host.playHead.position = 96000;
    // While stopped, nothing is recorded and no start is known, even though the play head reports
    // a position.
    host.play ({ x }, { x }, repeatSchedule (4096, { 512 }));
    EXPECT_EQ (takes.mapTakeSamples(), 0u);
    EXPECT_FALSE (takes.mapStart().known);
    host.playHead.play();
    host.playHead.position = 144000;
    host.play ({ x }, { x }, repeatSchedule (4096, { 512 }));
    // 4096 samples decimated by 4 give 1024, and the start is the first played block's position,
    // 144000 / 48000 = 3.0 s.
    EXPECT_EQ (takes.mapTakeSamples(), 1024u);
    EXPECT_TRUE (takes.mapStart().known);
    EXPECT_DOUBLE_EQ (takes.mapStart().sec, 3.0);
}

TEST_F (Captures, DecimatedRecordingDoesNotDependOnTheBlocks)
{
    const auto amp = bandNoise (96000, rate, 30.0, 8000.0, 7, 0.2f);
    const auto di = bandNoise (96000, rate, 30.0, 8000.0, 8, 0.2f);
    // Records the same two seconds into a fresh processor under one block schedule and returns
    // only the valid prefix of the recorded buffers.
    auto record = [&] (const std::vector<int>& schedule) {
        ColvaneProcessor q;
        ScriptedHost h (q);
        h.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
        h.prepare (rate);
        auto& takes = ProcessorProbe::takes (q);
        takes.beginMapTake();
        h.play ({ amp }, { di }, schedule);
        const auto n = takes.mapTakeSamples();
        return std::make_pair (std::vector<float> (takes.recordedAmp().begin(), takes.recordedAmp().begin() + (long) n),
                               std::vector<float> (takes.recordedDi().begin(), takes.recordedDi().begin() + (long) n));
    };
    const auto reference = record (repeatSchedule (96000, { 1024 }));
    // 96000 samples decimated by 4 at 48 kHz give 24000.
    EXPECT_EQ (reference.first.size(), 24000u);
    // One-sample, odd-sized, large and random blocks must all give bit-identical recordings, so no
    // block boundary may change a decimated sample.
    for (const auto& schedule : { repeatSchedule (96000, { 1 }), repeatSchedule (96000, { 333 }),
                                  repeatSchedule (96000, { 4096 }), randomSchedule (96000, 3, 8192) })
        EXPECT_TRUE (record (schedule) == reference);
}

TEST_F (Captures, DecimationSetUpAtEveryRate)
{
    // The expected decimated rates divide the host rate by 4, 7 or 16, or keep 8000 Hz as is; each
    // ring holds 20 s at the decimated rate, e.g. 12600 * 20 = 252000.
    struct Case { double rate; double decimated; std::size_t ring; };
    const Case cases[] = {
        { 44100, 11025, 220500 }, { 48000, 12000, 240000 }, { 8000, 8000, 160000 },
        { 88200, 12600, 252000 }, { 192000, 12000, 240000 },
    };
    auto& takes = ProcessorProbe::takes (p);
    for (const auto& c : cases)
    {
        // Preparing the same processor again must rebuild the decimation and the tracking rings
        // for the new rate.
        host.prepare (c.rate);
        EXPECT_DOUBLE_EQ (takes.decimatedRate(), c.decimated) << c.rate;
        auto& tracking = ProcessorProbe::tracking (p);
        EXPECT_DOUBLE_EQ (tracking.rate(), c.decimated) << c.rate;
        const auto rings = tracking.rings();
        EXPECT_EQ (rings.amp.size(), c.ring) << c.rate;
        EXPECT_EQ (rings.di.size(), c.ring) << c.rate;
        ASSERT_TRUE (takes.beginMapTake());
        EXPECT_EQ (takes.mapTakeCapacity(), static_cast<std::size_t> (600 * c.decimated)) << c.rate;
        // Stopping the empty take discards it, so the next case can begin a map take again.
        ASSERT_EQ (takes.stopMapTake(), ColvaneProcessor::MapStop::discarded);
    }
}

TEST_F (Captures, TrackRingFeed)
{
    // The ring is expected to be fed only with track on, the transport playing and a correction
    // mode other than 3; A/B and bypass do not stop the feed.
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
        // Re-preparing per case resets the write count, so each count reflects only this case's
        // 4096-sample block, 1024 decimated samples when fed.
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
    // One 4096-sample block writes 1024 decimated samples into the ring.
    host.play ({ x }, { x }, { 4096 });
    auto& tracking = ProcessorProbe::tracking (p);
    ASSERT_EQ (tracking.writeCount(), 1024u);
    const auto ringBefore = tracking.rings().amp;
    // Relocating makes the next block a jump; it is all zeros so its entries can be told from the
    // earlier noise.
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
    auto& takes = ProcessorProbe::takes (p);
    ASSERT_TRUE (takes.beginLearnTake (48000, rate));
    ASSERT_TRUE (takes.beginMapTake());
    const auto x = bandNoise (96000, rate, 30.0, 4000.0, 11, 0.2f);
    // Nothing is posted or warmed up first: a capture that fills and a recording that ends
    // only change their states, which the coordinator's poll finds.
    long allocations = 0;
    // Each guard lives for exactly one block, created before it and reset after it, so only
    // allocations and frees made while processing are counted.
    std::optional<AllocationGuard> guard;
    host.beforeBlock = [&] { guard.emplace(); };
    host.afterBlock = [&] {
        allocations += guard->allocations() + guard->frees();
        guard.reset();
    };
    // 90000 samples fill the 48000-sample LEARN capture while the map records; the trailing
    // stopped block then ends the recording.
    host.play ({ x }, { x }, randomSchedule (90000, 12, 4096));
    host.playHead.stop();
    host.play ({ x }, { x }, { 512 });
    EXPECT_EQ (takes.learnTakeState(), LearnState::analysing);
    EXPECT_EQ (takes.mapTakeState(), MapState::recorded);
    EXPECT_EQ (allocations, 0);
}
