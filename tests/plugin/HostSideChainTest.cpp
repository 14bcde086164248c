// Hosts that hand over the side-chain already delayed by the plug-in's latency (Ardour):
// which programs they are, and that the plug-in then plays and reads the pair as it was
// recorded, at every rate and latency.
#include "AllocationGuard.h"
#include "HostSideChain.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <optional>

using namespace colvane::test;

TEST (HostSideChain, ArdourProgramsAreRecognisedAndNoOtherHost)
{
    struct Case { const char* path; bool delays; };
    const Case cases[] = {
        { "/usr/lib/ardour7/ardour-7.3.0~ds0", true },        // the DAW as Debian installs it
        { "/usr/lib/ardour7/luasession", true },              // its headless session runner
        { "/usr/lib/ardour7/utils/ardour7-export", true },    // its exporter
        { "/opt/Ardour-8.12.0/lib/ardour-8.12.0", true },     // an official bundle
        { "/opt/Ardour-8.12.0/lib/luasession", true },
        { "/usr/lib/ardour7/hardour-7.3.0~ds0", true },       // headless Ardour
        { "/usr/bin/jalv", false },
        { "/usr/bin/jalv.gtk3", false },
        { "/opt/REAPER/reaper", false },
        { "/usr/lib/bitwig-studio/bin/BitwigPluginHost-X64-SSE41", false },
        { "/home/ardour/bin/carla", false },                  // a user's folder two levels up
        { "/usr/lib/lib/colvane_host", false },
        { "luasession", false },
        { "", false },
        { "/", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (hostDelaysSideChain (c.path), c.delays) << c.path;
}

namespace
{
struct Setting
{
    double rate;
    colvane::LatencyChoice latencyChoice;
};

void PrintTo (const Setting& s, std::ostream* os) { *os << s.rate << " Hz, latency choice " << static_cast<int> (s.latencyChoice); }

class SideChainDelayedByHost : public ::testing::TestWithParam<Setting>
{
};

INSTANTIATE_TEST_SUITE_P (RatesAndLatencies, SideChainDelayedByHost,
                          ::testing::Values (Setting { 44100, colvane::LatencyChoice::ms20 }, Setting { 48000, colvane::LatencyChoice::ms20 }, Setting { 48000, colvane::LatencyChoice::ms40 },
                                             Setting { 96000, colvane::LatencyChoice::ms40 }, Setting { 8000, colvane::LatencyChoice::ms20 }, Setting { 192000, colvane::LatencyChoice::ms40 }));

// Samples that the mono mixdown and a whole-sample delay leave exact.
std::vector<float> exactNoise (std::size_t n, std::uint32_t seed)
{
    std::vector<float> x (n);
    for (auto& v : x)
    {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<float> (seed >> 12) * 0x1p-20f - 0.5f;
    }
    return x;
}
} // namespace

// The host plays the amp and, one latency L later, the DI recorded with it. "Listen DI"
// then plays the DI as it arrives (the host compensates the latency on the output), the
// amp keeps its delay of L, and a LEARN take holds the amp and the DI of the same moments.
TEST_P (SideChainDelayedByHost, OutputsAndTakesPairTheAmpWithItsOwnDi)
{
    const auto setting = GetParam();
    ColvaneProcessor p;
    auto& takes = ProcessorProbe::takes (p);
    ProcessorProbe::setup (p).setHostDelaysSideChain (true);
    ScriptedHost host (p);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    setParam (p, param::latency, static_cast<float> (static_cast<int> (setting.latencyChoice)));
    setParam (p, param::corrMode, 0);
    host.prepare (setting.rate);
    const auto latency = static_cast<std::size_t> (p.getLatencySamples());
    ASSERT_EQ (latency, static_cast<std::size_t> (std::lround ((setting.latencyChoice == colvane::LatencyChoice::ms40 ? 0.04 : 0.02) * setting.rate)));

    const std::size_t n = 3 * latency + 5000;
    const auto amp = exactNoise (n, 11), di = exactNoise (n, 23);
    const auto diArriving = lateBy (di, latency);

    ASSERT_TRUE (takes.beginLearnTake (n, setting.rate));
    long allocations = 0;
    std::optional<AllocationGuard> guard;
    host.beforeBlock = [&] { guard.emplace(); };
    host.afterBlock = [&] { allocations += guard->allocations() + guard->frees(); guard.reset(); };

    setParam (p, param::outMode, 2);
    const auto listened = host.play ({ amp }, { diArriving }, repeatSchedule (static_cast<int> (n), { 333, 1024, 4096 }));
    EXPECT_EQ (allocations, 0);
    for (const auto& channel : listened)
        EXPECT_TRUE (channel == diArriving) << "Listen DI is not the DI as it arrived";

    // The take: amp delayed by L beside the DI as it arrived, i.e. both as recorded.
    ASSERT_EQ (takes.capturedAmp().size(), n);
    std::size_t mismatches = 0;
    for (std::size_t i = latency; i < n; ++i)
        mismatches += takes.capturedAmp()[i] != amp[i - latency] || takes.capturedDi()[i] != di[i - latency];
    EXPECT_EQ (mismatches, 0u);

    // Amp aligned under the identity: the amp L late, as every host is told.
    setParam (p, param::outMode, 0);
    host.prepare (setting.rate);
    const auto aligned = host.play ({ amp }, { diArriving }, repeatSchedule (static_cast<int> (n), { 512 }));
    const auto ampLate = lateBy (amp, latency);
    for (const auto& channel : aligned)
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_NEAR (channel[i], ampLate[i], 1e-6f) << "sample " << i;
}

// A change of the latency choice while playing moves the amp's delay for the takes and the
// DI's with it, and the host is told the new latency.
TEST (SideChainDelayedByHostChange, TheLatencyChoiceMovesBothDelays)
{
    ColvaneProcessor p;
    auto& takes = ProcessorProbe::takes (p);
    ProcessorProbe::setup (p).setHostDelaysSideChain (true);
    ScriptedHost host (p);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::mono()));
    host.prepare (48000);
    setParam (p, param::outMode, 2);
    setParam (p, param::latency, 1);
    host.play ({ std::vector<float> (2048, 0.0f) }, { std::vector<float> (2048, 0.0f) }, { 1024, 1024 });
    for (int i = 0; i < 100 && p.getLatencySamples() != 1920; ++i)
    {
        poll (p);
        host.play ({ std::vector<float> (64, 0.0f) }, { std::vector<float> (64, 0.0f) }, { 64 });
    }
    ASSERT_EQ (p.getLatencySamples(), 1920);

    const std::size_t n = 8000;
    const auto amp = exactNoise (n, 5), diArriving = lateBy (exactNoise (n, 6), 1920);
    ASSERT_TRUE (takes.beginLearnTake (n, 48000.0));
    const auto out = host.play ({ amp }, { diArriving }, repeatSchedule (static_cast<int> (n), { 700 }));
    EXPECT_TRUE (out[0] == diArriving);
    std::size_t mismatches = 0;
    for (std::size_t i = 1920; i < n; ++i)
        mismatches += takes.capturedAmp()[i] != amp[i - 1920];
    EXPECT_EQ (mismatches, 0u);
}
