// What a host sets before it plays (a restored project, values set on the message thread
// between prepare and the first block) is what the first block plays: the latency the host
// reads is the new one before that block, and the first output sample is already the
// corrected amp, with no fade in from the defaults.

#include "AllocationGuard.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

using namespace colvane::test;

namespace
{
// A hand-set correction in the mode + Polarity: advance in ms (a whole number of samples at
// 48 kHz), inversion, output gain in dB; and the latency choice (1: 40 ms).
struct Settings
{
    float latencyChoice, advanceMs, polarity, outputDb;
};

void setAll (ColvaneProcessor& p, const Settings& s)
{
    setParam (p, param::corrMode, static_cast<float> (colvane::CorrectionMode::polarity));
    setParam (p, param::latency, s.latencyChoice);
    setParam (p, param::advance, s.advanceMs);
    setParam (p, param::polarity, s.polarity);
    setParam (p, param::output, s.outputDb);
}

juce::MemoryBlock savedWith (const Settings& s)
{
    ColvaneProcessor author;
    setAll (author, s);
    juce::MemoryBlock project;
    author.getStateInformation (project);
    return project;
}

enum class Way
{
    restore,        // a host that restores a project and renders at once
    messageThread,  // values set on the message thread after prepare, before the first block
};

struct Case
{
    const char* name;
    Way way;
    Settings settings;
    int blockSize;
};

void PrintTo (const Case& c, std::ostream* os) { *os << c.name; }

class FirstBlock : public ::testing::TestWithParam<Case>
{
};
} // namespace

TEST_P (FirstBlock, PlaysTheSettingsInForceFromItsFirstSample)
{
    const auto& k = GetParam();
    const auto project = savedWith (k.settings);

    ColvaneProcessor p;
    ScriptedHost host (p, 4096);
    ASSERT_TRUE (host.setLayout (ChannelSet::mono(), ChannelSet::mono()));
    host.prepare (48000.0);
    if (k.way == Way::restore)
        p.setStateInformation (project.getData(), static_cast<int> (project.getSize()));
    else
        setAll (p, k.settings);

    const int latency = k.settings.latencyChoice > 0.5f ? 1920 : 960;
    EXPECT_EQ (p.getLatencySamples(), latency) << "the host must read the new latency before it plays";

    // Rendered at once, at full speed, with no poll of the message thread in between.
    const auto amp = bandNoise (12000, 48000.0, 30.0, 6000.0, 17, 0.3f);
    const auto di = bandNoise (amp.size(), 48000.0, 30.0, 6000.0, 18, 0.3f);
    long allocations = 0;
    std::optional<AllocationGuard> guard;
    host.beforeBlock = [&] { guard.emplace(); };
    host.afterBlock = [&] {
        allocations += guard->allocations() + guard->frees();
        guard.reset();
    };
    const auto out = host.play ({ amp }, { di }, repeatSchedule (static_cast<int> (amp.size()), { k.blockSize }))[0];
    EXPECT_EQ (allocations, 0);

    // The amp played latency - advance samples late, inverted when asked, at the output gain.
    // The advance's float round trip through the parameter leaves a delay off by a few 1e-5
    // samples; a fade from the defaults is off by tenths.
    const auto lag = static_cast<std::size_t> (latency - std::lround (k.settings.advanceMs * 48.0f));
    const float gain = std::pow (10.0f, k.settings.outputDb / 20.0f) * (k.settings.polarity > 0.5f ? -1.0f : 1.0f);
    ASSERT_EQ (out.size(), amp.size());
    std::size_t wrong = 0, firstWrong = 0;
    for (std::size_t n = 0; n < out.size(); ++n)
    {
        const float expected = n >= lag ? gain * amp[n - lag] : 0.0f;
        if (std::abs (out[n] - expected) > 2.0e-4f && wrong++ == 0)
            firstWrong = n;
    }
    EXPECT_EQ (wrong, 0u) << "first off the corrected amp at sample " << firstWrong << " of " << out.size() << ": "
                          << out[firstWrong] << " for " << (firstWrong >= lag ? gain * amp[firstWrong - lag] : 0.0f);
}

INSTANTIATE_TEST_SUITE_P (
    HostCalls, FirstBlock,
    ::testing::Values (
        Case { "restored at 40 ms, 1.5 ms advance, inverted", Way::restore, { 1.0f, 1.5f, 1.0f, 0.0f }, 512 },
        Case { "restored at 20 ms, -2 ms advance, -6 dB, blocks of 37", Way::restore, { 0.0f, -2.0f, 0.0f, -6.0f }, 37 },
        Case { "restored at 40 ms, inverted, +4 dB, blocks of 4096", Way::restore, { 1.0f, 0.0f, 1.0f, 4.0f }, 4096 },
        Case { "set at 40 ms on the message thread, 1.5 ms advance, inverted", Way::messageThread, { 1.0f, 1.5f, 1.0f, 0.0f }, 256 }),
    [] (const ::testing::TestParamInfo<Case>& c) { return "Case" + std::to_string (c.index); });

// Once a block has run, a change keeps the road of a change while audio runs: the message
// thread makes it (mute, re-prepare, report), and blocks in between are silent.
TEST (HostCalls, AChangeAfterTheFirstBlockWaitsForTheMessageThread)
{
    ColvaneProcessor p;
    ScriptedHost host (p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);
    const auto x = bandNoise (2048, 48000.0, 40.0, 4000.0, 9, 0.3f);
    host.play ({ x }, { x }, repeatSchedule (512, { 512 }));

    setParam (p, param::latency, 1.0f);
    EXPECT_EQ (p.getLatencySamples(), 960);
    EXPECT_TRUE (ProcessorProbe::coordinator (p).latencyChangePending());
    poll (p);
    EXPECT_EQ (p.getLatencySamples(), 1920);

    // A new prepare starts over: nothing has played since.
    host.prepare (48000.0);
    setParam (p, param::latency, 0.0f);
    EXPECT_EQ (p.getLatencySamples(), 960);
    EXPECT_FALSE (ProcessorProbe::coordinator (p).latencyChangePending());
}

// A first block that is already under way when a change before processing is attempted
// (a host that plays while it restores) keeps the corrector: the change is left to the
// message thread, which waits for that block.
TEST (HostCalls, AChangeRacingTheFirstBlockIsLeftToTheMessageThread)
{
    ColvaneProcessor p;
    ScriptedHost host (p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);
    auto& setup = ProcessorProbe::setup (p);
    std::optional<CorrectorSetup::BlockScope> running;
    running.emplace (setup); // the first block has entered on the audio thread
    EXPECT_FALSE (setup.changeLatencyBeforeProcessing (colvane::LatencyChoice::ms40));
    EXPECT_EQ (setup.inForce().latencySamples, 960);
    setParam (p, param::latency, 1.0f);
    EXPECT_EQ (setup.inForce().latencySamples, 960) << "re-prepared under a running block";
    EXPECT_TRUE (ProcessorProbe::coordinator (p).latencyChangePending());
    running.reset();
    poll (p);
    poll (p);
    EXPECT_EQ (setup.inForce().latencySamples, 1920);
    EXPECT_EQ (p.getLatencySamples(), 1920);
}

// In the LV2 client the host reads the latency on the audio thread after each block, and
// the instance's listeners go before the processor when the host frees it: the figure is
// set there, before the block, never on the thread that made the change.
TEST (HostCalls, AnLv2HostReadsTheLatencySetByTheBlockItself)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_LV2);
    auto p = std::make_unique<ColvaneProcessor>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ScriptedHost host (*p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (48000.0);
    const auto x = bandNoise (4096, 48000.0, 40.0, 4000.0, 9, 0.3f);

    setParam (*p, param::latency, 1.0f);
    EXPECT_EQ (ProcessorProbe::setup (*p).inForce().latencySamples, 1920) << "made before the first block";
    EXPECT_EQ (p->getLatencySamples(), 0) << "told off the audio thread";
    long allocations = 0;
    std::optional<AllocationGuard> guard;
    host.beforeBlock = [&] { guard.emplace(); };
    host.afterBlock = [&] {
        allocations += guard->allocations() + guard->frees();
        guard.reset();
    };
    host.play ({ x }, { x }, repeatSchedule (512, { 512 }));
    EXPECT_EQ (p->getLatencySamples(), 1920);

    // While playing: the message thread re-prepares; the next block tells the host.
    setParam (*p, param::latency, 0.0f);
    poll (*p);
    poll (*p);
    EXPECT_EQ (ProcessorProbe::setup (*p).inForce().latencySamples, 960);
    EXPECT_EQ (p->getLatencySamples(), 1920);
    host.play ({ x }, { x }, repeatSchedule (512, { 512 }));
    EXPECT_EQ (p->getLatencySamples(), 960);
    EXPECT_EQ (allocations, 0) << "the blocks that told the host";
}
