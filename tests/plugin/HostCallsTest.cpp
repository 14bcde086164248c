// What hosts do that the usual call order hides: a prepare with figures that are no rate at
// all, a host that prepares again from the latency notification on a thread of its own,
// automation of the latency on the audio thread, and takes thrown away.

#include "AllocationGuard.h"
#include "HangBound.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

using colvane::LearnState;
using colvane::MapState;

using namespace colvane::test;

// Rates that are no rate and block sizes that are no size, as some hosts send before they
// know their device: the processor runs as at 48 kHz, everywhere at once.
TEST (HostCalls, PrepareWithNoUsableRateOrBlockSizeRunsTheWholeProcessorAt48k)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        double rate;
        int block;
    } cases[] = { { 0.0, 512 }, { -44100.0, 512 }, { nan, 512 }, { inf, 512 }, { -inf, 512 },
                  { 48000.0, 0 }, { 48000.0, -256 }, { nan, 0 }, { 0.0, -1 } };

    const auto di = bandNoise (static_cast<std::size_t> (4.5 * 48000.0), 48000.0, 40.0, 4000.0, 17, 0.3f);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rate " << c.rate << ", block " << c.block);
        ColvaneProcessor p;
        auto& takes = ProcessorProbe::takes (p);
        ScriptedHost host (p, 1024);
        ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
        host.prepare (c.rate); // sizes the harness's buffers; then the block size as sent
        p.setRateAndBufferSizeDetails (c.rate, c.block);
        p.prepareToPlay (c.rate, c.block);

        EXPECT_EQ (p.processingRate(), 48000.0);
        EXPECT_EQ (ProcessorProbe::meters (p).rate(), 48000.0);
        EXPECT_EQ (takes.decimatedRate(), 12000.0);
        EXPECT_EQ (p.getLatencySamples(), 960) << "20 ms at 48 kHz";
        EXPECT_EQ (p.getLatencySamples(), ProcessorProbe::setup (p).inForce().latencySamples);
        EXPECT_EQ (ProcessorProbe::path (p).outputRampLength(), 1440) << "30 ms";
        EXPECT_EQ (ProcessorProbe::path (p).matchRampLength(), 1920) << "40 ms";
        EXPECT_EQ (ProcessorProbe::tracking (p).rings().amp.size(), 240000u) << "20 s at 12 kHz";

        // A LEARN take of one second and a song-map recording at the rate in force.
        ASSERT_TRUE (takes.beginLearnTake (static_cast<std::size_t> (1.0 * p.processingRate()), p.processingRate()));
        ASSERT_TRUE (takes.beginMapTake (static_cast<std::size_t> (60.0 * takes.decimatedRate())));
        host.playHead.relocate (48000);
        const auto out = host.play ({ di }, { di }, repeatSchedule (static_cast<int> (di.size()), { 512 }));

        EXPECT_EQ (takes.learnTakeState(), LearnState::analysing);
        EXPECT_TRUE (takes.captureTimeline().known);
        EXPECT_DOUBLE_EQ (takes.captureTimeline().startSec, 1.0) << "the take began at sample 48000";
        EXPECT_NEAR (static_cast<double> (takes.mapTakeSamples()), 4.5 * 12000.0, 2.0);
        EXPECT_DOUBLE_EQ (takes.mapStart().sec, 1.0);

        // The amp is the DI itself: the band-limited correlation settles at +1, the sums are
        // the DI doubled, and the amp comes out 960 samples late.
        const float r = p.correlationReading();
        EXPECT_TRUE (std::isfinite (r));
        EXPECT_GT (r, 0.95f);
        EXPECT_TRUE (std::isfinite (p.rawMixLevelDb()));
        EXPECT_GT (p.rawMixLevelDb(), -30.0f);
        EXPECT_NEAR (p.outMixLevelDb(), p.rawMixLevelDb(), 0.5f);
        EXPECT_NEAR (crossCorrelationLag (di, out[0], 2000), 960.0, 0.01);
    }
}

// A host that answers the latency notification by preparing the plug-in again on its own
// engine thread, and waits for that prepare, must be served: neither the notifying call
// nor the prepare may hold a lock the other needs.
TEST (HostCalls, AHostThatPreparesAgainOnAnotherThreadInsideTheLatencyNotificationIsServed)
{
    struct PreparesOnItsEngine final : juce::AudioProcessorListener
    {
        explicit PreparesOnItsEngine (ColvaneProcessor& processor) : p (processor) { p.addListener (this); }
        ~PreparesOnItsEngine() override { p.removeListener (this); }
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
        {
            if (details.latencyChanged && ++calls < 8)
            {
                std::thread engine ([this] { p.prepareToPlay (48000.0, 512); });
                engine.join();
            }
        }
        ColvaneProcessor& p;
        std::atomic<int> calls { 0 };
    };

    auto p = std::make_unique<ColvaneProcessor>();
    auto host = std::make_unique<PreparesOnItsEngine> (*p);

    mustReturn ([&] { p->prepareToPlay (48000.0, 512); }, "the host's first prepare");
    EXPECT_EQ (p->getLatencySamples(), 960);
    EXPECT_GE (host->calls.load(), 1);

    setParam (*p, param::latency, 1.0f);
    mustReturn ([&] { poll (*p); }, "the coordinator's latency change");
    EXPECT_EQ (p->getLatencySamples(), 1920);
    EXPECT_EQ (p->getLatencySamples(), ProcessorProbe::setup (*p).inForce().latencySamples);
    const int afterCoordinator = host->calls.load();

    setParam (*p, param::latency, 0.0f);
    ProcessorProbe::coordinator (*p).forgetLatencyChange(); // this time the host prepares first
    mustReturn ([&] { p->prepareToPlay (48000.0, 512); }, "the host's own prepare");
    EXPECT_EQ (p->getLatencySamples(), 960);
    EXPECT_GT (host->calls.load(), afterCoordinator);

    host.reset();
    p.reset();
}

// Latency automation reaches parameterChanged on the audio thread, and a capture that fills
// or a recording that ends changes its state there: none of them posts to the message
// queue (a lock and a pipe write) or touches the heap. The coordinator finds them by polling.
TEST (HostCalls, AudioThreadRequestsRaiseFlagsAndPostNothing)
{
    ColvaneProcessor p;
    auto& takes = ProcessorProbe::takes (p);
    ScriptedHost host (p, 4096);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);
    ASSERT_TRUE (takes.beginLearnTake (4096, 48000.0));
    ASSERT_TRUE (takes.beginMapTake (1024));
    const auto x = bandNoise (8192, 48000.0, 40.0, 4000.0, 5, 0.2f);

    // Host automation, on a thread that is not the message thread (standing in for the
    // audio thread; the message thread would make the change at once before processing).
    long allocations = 0;
    std::thread automation ([&] {
        AllocationGuard guard;
        auto* latency = p.parameterTree().getParameter (param::latency);
        latency->setValueNotifyingHost (1.0f);
        allocations += guard.allocations() + guard.frees();
    });
    automation.join();
    std::optional<AllocationGuard> guard;
    host.beforeBlock = [&] { guard.emplace(); };
    host.afterBlock = [&] {
        allocations += guard->allocations() + guard->frees();
        guard.reset();
    };
    host.play ({ x }, { x }, repeatSchedule (8192, { 1024 }));
    host.beforeBlock = nullptr;
    host.afterBlock = nullptr;

    EXPECT_EQ (allocations, 0);
    EXPECT_FALSE (ProcessorProbe::coordinator (p).isUpdatePending()) << "nothing posted";
    EXPECT_TRUE (ProcessorProbe::coordinator (p).latencyChangePending());
    EXPECT_EQ (takes.learnTakeState(), LearnState::analysing);
    EXPECT_EQ (takes.mapTakeState(), MapState::recorded);
    EXPECT_TRUE (ProcessorProbe::coordinator (p).coordinatorPending());

    // The poll the timer runs takes all three; the latency change mutes, re-prepares and
    // reports with no block in flight.
    poll (p);
    EXPECT_FALSE (ProcessorProbe::coordinator (p).latencyChangePending());
    EXPECT_FALSE (ProcessorProbe::setup (p).muted());
    EXPECT_EQ (p.getLatencySamples(), 1920);
    // Both analyses started (a short one may even be applied within the same poll).
    EXPECT_TRUE (ProcessorProbe::coordinator (p).learnAnalysis() != nullptr || takes.learnTakeState() == LearnState::idle);
    EXPECT_TRUE (ProcessorProbe::coordinator (p).mapAnalysis() != nullptr || takes.mapTakeState() == MapState::idle);
    eventually ([&] {
        poll (p);
        return takes.learnTakeState() == LearnState::idle && takes.mapTakeState() == MapState::idle;
    });
    EXPECT_EQ (takes.learnTakeState(), LearnState::idle);
    EXPECT_EQ (takes.mapTakeState(), MapState::idle);
}

// A latency change asked for while a block may still use the corrector mutes the callback
// and waits (by polling, never blocking) for that block to leave; the blocks in between are
// silent, never the dry input, and the change is made at the first poll after.
TEST (HostCalls, ALatencyChangeMutesUntilNoBlockUsesTheCorrector)
{
    ColvaneProcessor p;
    auto& takes = ProcessorProbe::takes (p);
    ScriptedHost host (p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);
    const auto x = bandNoise (48000, 48000.0, 40.0, 4000.0, 9, 0.3f);
    host.play ({ x }, { x }, repeatSchedule (24000, { 512 }));

    setParam (p, param::latency, 1.0f);
    auto& setup = ProcessorProbe::setup (p);
    std::optional<CorrectorSetup::BlockScope> running;
    running.emplace (setup); // a block is under way on the audio thread
    poll (p);
    EXPECT_TRUE (setup.muted());
    EXPECT_EQ (setup.inForce().latencySamples, 960) << "not re-prepared under a running block";
    EXPECT_EQ (p.getLatencySamples(), 960);
    running.reset();

    // Blocks that start now are silent whatever they carry, and the takes go on.
    ASSERT_TRUE (takes.beginLearnTake (1024, 48000.0));
    const std::vector<float> tail (x.begin() + 24000, x.end());
    const auto muted = host.play ({ tail }, { tail }, repeatSchedule (1024, { 512 }));
    for (const auto& channel : muted)
        for (float v : channel)
            ASSERT_EQ (v, 0.0f);
    EXPECT_EQ (takes.learnTakeState(), LearnState::analysing) << "the capture filled during the muted blocks";

    poll (p);
    EXPECT_FALSE (setup.muted());
    EXPECT_EQ (setup.inForce().latencySamples, 1920);
    EXPECT_EQ (p.getLatencySamples(), 1920);
    const auto after = host.play ({ tail }, { tail }, repeatSchedule (24000, { 512 }));
    EXPECT_NEAR (crossCorrelationLag (tail, after[0], 2500), 1920.0, 0.01);
}

// A cancelled LEARN and a MAP stopped too short give their arrays back as soon as no
// sub-block can still write into them: at once when none is running, else at a later poll.
TEST (HostCalls, DiscardedTakesAreFreedOnceTheAudioThreadHasLeftThem)
{
    ColvaneProcessor p;
    auto& takes = ProcessorProbe::takes (p);
    ScriptedHost host (p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);
    const auto x = bandNoise (4800, 48000.0, 40.0, 4000.0, 2, 0.2f);

    // No sub-block under way: freed by the cancel itself.
    ASSERT_TRUE (takes.beginLearnTake (48000 * 8, 48000.0));
    ASSERT_TRUE (takes.beginMapTake());
    host.play ({ x }, { x }, repeatSchedule (4800, { 480 }));
    ASSERT_TRUE (takes.cancelLearnTake());
    ASSERT_EQ (takes.stopMapTake(), ColvaneProcessor::MapStop::discarded);
    EXPECT_EQ (takes.capturedAmp().capacity() + takes.capturedDi().capacity(), 0u);
    EXPECT_EQ (takes.recordedAmp().capacity() + takes.recordedDi().capacity(), 0u);

    // A sub-block under way may still be writing: kept, then freed by the first poll after.
    ASSERT_TRUE (takes.beginLearnTake (48000 * 8, 48000.0));
    ASSERT_TRUE (takes.beginMapTake());
    host.play ({ x }, { x }, repeatSchedule (4800, { 480 }));
    takes.fence().enter();
    ASSERT_TRUE (takes.cancelLearnTake());
    ASSERT_EQ (takes.stopMapTake(), ColvaneProcessor::MapStop::discarded);
    poll (p);
    EXPECT_EQ (takes.capturedAmp().size(), 48000u * 8u);
    EXPECT_GT (takes.recordedAmp().size(), 0u);
    takes.fence().leave();
    poll (p);
    EXPECT_EQ (takes.capturedAmp().capacity() + takes.capturedDi().capacity(), 0u);
    EXPECT_EQ (takes.recordedAmp().capacity() + takes.recordedDi().capacity(), 0u);

    // The next take starts as usual.
    ASSERT_TRUE (takes.beginLearnTake (4800, 48000.0));
    host.play ({ x }, { x }, repeatSchedule (4800, { 480 }));
    EXPECT_EQ (takes.learnTakeState(), LearnState::analysing);
    EXPECT_EQ (takes.capturedAmp(), x);
}
