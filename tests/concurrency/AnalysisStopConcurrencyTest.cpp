// A running LEARN or song-map analysis stops when the processor goes: the processor's
// destructor costs a few analysis steps, not the rest of the analysis, and the message
// thread never waits on an analysis that is still at work. The analyses are counted
// where they look at their stop (once per frame, window or search step) and held at one
// of those looks until the request comes, so the request always lands mid-analysis
// whatever the machine's speed. Run under ThreadSanitizer and AddressSanitizer.

#include "HangBound.h"
#include "PluginProcessor.h"
#include "ProcessorKit.h"
#include "ScriptedHost.h"
#include "SignalKit.h"
#include "AnalysisThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

using colvane::LearnState;
using colvane::MapState;

using namespace colvane::test;

namespace
{
constexpr double rate = 48000.0;
constexpr double mapRate = 12000.0;

// The looks of one analysis, before and after its stop was requested.
struct Steps
{
    std::atomic<long long> before { 0 }, after { 0 };
    std::atomic<bool> held { false };
};

// A stop is seen by the loop at work, then once more by each stage it unwinds through.
constexpr long long kFewSteps = 8;
// Where the analyses are held: a few windows into the song map, in the front end of LEARN.
constexpr long long kHoldAtLook = 100;

// An analysis thread of the coordinator whose looks are counted; at its kHoldAtLook-th
// look it waits there for the request.
template <typename Analysis>
class Counted final : public Analysis
{
public:
    template <typename... Args>
    explicit Counted (Steps& stepsToCount, Args&&... args) : Analysis (std::forward<Args> (args)...), steps (stepsToCount)
    {
    }

    bool requested() const noexcept override
    {
        if (steps.before.load() == kHoldAtLook && ! steps.held.exchange (true))
            while (! Analysis::requested())
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        const bool asked = Analysis::requested();
        ++(asked ? steps.after : steps.before);
        return asked;
    }

private:
    Steps& steps;
};

// Uniform noise as the DI, the amp the same 30 samples late.
std::pair<std::vector<float>, std::vector<float>> noisePair (std::size_t n, std::uint32_t seed)
{
    std::vector<float> amp (n), di (n);
    std::uint32_t noise = seed;
    for (std::size_t i = 0; i < n; ++i)
    {
        noise = noise * 1664525u + 1013904223u;
        di[i] = static_cast<float> (noise >> 8) * 0x1p-24f - 0.5f;
        amp[i] = i >= 30 ? di[i - 30] : 0.0f;
    }
    return { std::move (amp), std::move (di) };
}

// The longest song map the processor makes, started and held as the coordinator holds it.
void startLongestMap (ColvaneProcessor& p, Steps& steps)
{
    auto [amp, di] = noisePair (static_cast<std::size_t> (colvane::kLongestMapSec * mapRate), 5);
    auto& coordinator = ProcessorProbe::coordinator (p);
    auto analysis = std::make_unique<Counted<Coordinator::MapAnalyser>> (steps, coordinator, std::move (amp), std::move (di),
                                                                          mapRate, colvane::MapSettings {});
    analysis->startThread();
    coordinator.adopt (std::move (analysis));
}

std::unique_ptr<ColvaneProcessor> preparedProcessor()
{
    auto p = std::make_unique<ColvaneProcessor>();
    ScriptedHost host (*p, 1024);
    host.setLayout (ChannelSet::stereo(), ChannelSet::stereo());
    host.prepare (rate);
    return p;
}
} // namespace

// Deleting the processor while its two analyses run on the longest takes it makes (a 30 s
// LEARN capture, a 600 s song map) costs each a few steps after the request.
TEST (AnalysisStopConcurrency, ProcessorDeletedMidAnalysisOfTheLongestTakes)
{
    auto p = preparedProcessor();
    auto& coordinator = ProcessorProbe::coordinator (*p);

    Steps learnSteps, mapSteps;
    auto [amp, di] = noisePair (static_cast<std::size_t> (30.0 * rate), 11);
    auto learn = std::make_unique<Counted<Coordinator::Analyser>> (learnSteps, coordinator, std::move (amp), std::move (di),
                                                                   coordinator.learnRequest());
    learn->startThread();
    coordinator.adopt (std::move (learn));
    startLongestMap (*p, mapSteps);

    ASSERT_TRUE (eventually ([&] { return learnSteps.held.load() && mapSteps.held.load(); })) << "both analyses under way";
    p.reset();

    EXPECT_EQ (learnSteps.before.load(), kHoldAtLook);
    EXPECT_EQ (mapSteps.before.load(), kHoldAtLook);
    EXPECT_GE (learnSteps.after.load(), 1);
    EXPECT_LE (learnSteps.after.load(), kFewSteps) << "LEARN steps done after the processor asked it to stop";
    EXPECT_GE (mapSteps.after.load(), 1);
    EXPECT_LE (mapSteps.after.load(), kFewSteps) << "song-map steps done after the processor asked it to stop";
}

// While a song map is at work, the whole LEARN road runs (start, analysis, result applied)
// and a MAP press is refused at once: the message thread waits on no running analysis.
// Closed then, the map stops within a few steps and publishes nothing.
TEST (AnalysisStopConcurrency, OtherRoadsRunWhileAnAnalysisWorksAndAStoppedOnePublishesNothing)
{
    auto p = std::make_unique<ColvaneProcessor>();
    ScriptedHost host (*p, 1024);
    ASSERT_TRUE (host.setLayout (ChannelSet::stereo(), ChannelSet::stereo()));
    host.prepare (rate);
    auto& coordinator = ProcessorProbe::coordinator (*p);
    auto& results = ProcessorProbe::results (*p);

    Steps mapSteps;
    startLongestMap (*p, mapSteps);
    ASSERT_TRUE (eventually ([&] { return mapSteps.held.load(); }));

    EXPECT_EQ (p->requestMap(), EditorConnection::Request::busy);
    setParam (*p, param::learnSec, 2.0f);
    ASSERT_EQ (p->requestLearn(), EditorConnection::Request::started);
    const auto di = bassNoise (static_cast<std::size_t> (3 * rate), rate, 3);
    host.play ({ delayed (di, rate, 0.8) }, { di }, repeatSchedule (static_cast<int> (3 * rate), { 512 }));
    ASSERT_EQ (ProcessorProbe::takes (*p).learnTakeState(), LearnState::analysing);
    EXPECT_TRUE (eventually ([&] {
        poll (*p);
        return ProcessorProbe::takes (*p).learnTakeState() == LearnState::idle;
    })) << "the LEARN road ends while the song map works";
    ASSERT_NE (p->learnResult(), nullptr);
    EXPECT_EQ (coordinator.learnAnalysis(), nullptr);
    EXPECT_EQ (mapSteps.before.load(), kHoldAtLook) << "the song map was held all along";

    coordinator.close();
    EXPECT_LE (mapSteps.after.load(), kFewSteps);
    EXPECT_FALSE (coordinator.mapResultPending());
    EXPECT_EQ (results.songMap(), nullptr);
    EXPECT_EQ (results.mapStatus(), "");
    EXPECT_EQ (ProcessorProbe::takes (*p).mapTakeState(), MapState::idle);
}
