#include "HangBound.h"
#include "ParameterLayout.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"
#include "AnalysisThreads.h"

#include <gtest/gtest.h>

#include <cmath>

using colvane::LearnState;

using namespace colvane::test;

namespace
{
constexpr double rate = 48000.0;

struct GestureOrder : juce::AudioProcessorListener
{
    juce::StringArray begun;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override
    {
        begun.add (dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index])->getParameterID());
    }
};

// What the LEARN button asks of the processor.
void pressLearn (ColvaneProcessor& p) { ASSERT_EQ (p.requestLearn(), EditorConnection::Request::started); }
} // namespace

// How a host delivers the side-chain: with the main input (most hosts), or already delayed
// by the plug-in's reported latency (Ardour), which the plug-in then knows of.
struct SideChainArrival
{
    const char* name;
    bool delayedByHost;
};

void PrintTo (const SideChainArrival& a, std::ostream* os) { *os << a.name; }

class LearnRoad : public ::testing::TestWithParam<SideChainArrival>
{
};

INSTANTIATE_TEST_SUITE_P (Hosts, LearnRoad,
                          ::testing::Values (SideChainArrival { "WithTheInput", false },
                                             SideChainArrival { "OneLatencyLate", true }),
                          [] (const auto& i) { return std::string (i.param.name); });

// The amp 1.3 ms late and inverted against the DI; LEARN in "+ Polarity" applies the
// advance and the inversion through host gestures, and the mix then sums coherently.
// A host that hands over the DI one latency late must change none of it.
TEST_P (LearnRoad, DelayedInvertedAmpIsAlignedAndSumsCoherently)
{
    ColvaneProcessor p;
    ProcessorProbe::setup (p).setHostDelaysSideChain (GetParam().delayedByHost);
    ScriptedHost host (p);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    setParam (p, param::corrMode, 1);
    host.prepare (rate);
    ASSERT_EQ (p.getLatencySamples(), 960);

    const std::size_t n = static_cast<std::size_t> (12 * rate);
    auto di = bandNoise (n, rate, 30.0, 2000.0, 77, 0.2f);
    auto amp = fractionalDelay (di, 0.0013 * rate);
    for (auto& v : amp)
        v = -v;
    // What reaches the side-chain pins.
    const auto diArriving = GetParam().delayedByHost ? fractionalDelay (di, 960.0) : di;

    pressLearn (p);
    host.play ({ amp }, { diArriving }, repeatSchedule (static_cast<int> (9 * rate), { 512 }));
    ASSERT_EQ (ProcessorProbe::takes (p).learnTakeState(), LearnState::analysing);
    poll (p);
    ASSERT_NE (ProcessorProbe::coordinator (p).learnAnalysis(), nullptr);
    EXPECT_EQ (ProcessorProbe::coordinator (p).learnAnalysis()->getThreadName(), "Colvane analysis");
    ASSERT_TRUE (eventually ([&] { return ProcessorProbe::coordinator (p).learnResultPending(); }));

    GestureOrder gestures;
    p.addListener (&gestures);
    poll (p);
    p.removeListener (&gestures);

    EXPECT_EQ (ProcessorProbe::takes (p).learnTakeState(), LearnState::idle);
    EXPECT_EQ (ProcessorProbe::coordinator (p).learnAnalysis(), nullptr);
    EXPECT_EQ (gestures.begun, juce::StringArray ({ param::advance, param::polarity, param::rotation }));
    EXPECT_NEAR (rawParam (p, param::advance), 1.3f, 0.01f);
    EXPECT_GT (rawParam (p, param::polarity), 0.5f);
    const auto result = p.parameterTree().state.getChildWithName ("Result");
    ASSERT_TRUE (result.isValid());
    EXPECT_EQ (static_cast<int> (result["verdict"]), 3) << result["message"].toString();

    // DI + corrected amp at 50 %: twice the DI, +6.02 dB over the DI alone.
    setParam (p, param::outMode, 1);
    setParam (p, param::balance, 50);
    const auto out = host.play ({ amp }, { diArriving }, repeatSchedule (static_cast<int> (2 * rate), { 512 }));
    const std::size_t from = static_cast<std::size_t> (0.2 * rate), count = out[0].size() - from;
    std::vector<float> diPlayed (di.begin() + static_cast<long> (9 * rate), di.begin() + static_cast<long> (11 * rate));
    const double gainDb = 20.0 * std::log10 (rms (out[0].data() + from, count) / rms (diPlayed.data() + from, count));
    EXPECT_NEAR (gainDb, 6.02, 0.1);
}
