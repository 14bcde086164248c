// The whole audio callback: stereo main and stereo side-chain at 48 kHz, 20 ms latency, in
// the delay modes and with a fine FIR, and in the delay mode with TRACK feeding its rings;
// and TRACK's feed on its own. The counter "cpu_us_per_audio_ms" is the time one core
// spends per millisecond of audio, in microseconds: 10 is 1 % of the core.

#include "PluginProcessor.h"
#include "StateFields.h"
#include "TrackFollower.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <random>
#include <vector>

namespace param = colvane::param;

namespace
{
constexpr double rate = 48000.0;

void setParam (ColvaneProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
}

// Runs the benchmark's loop over `play`, one block of audio each, and reports the counter.
// Timed here as well: the library prints any rate it derives from its own clock as a time.
template <typename Play>
void timeBlocks (benchmark::State& state, int block, Play&& play)
{
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        play();
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed (state.iterations() * block);
    const double audioMs = 1000.0 * static_cast<double> (state.iterations()) * block / rate;
    state.counters["cpu_us_per_audio_ms"] = 1.0e6 * spent.count() / audioMs;
}

void processBlockCost (benchmark::State& state)
{
    const int block = static_cast<int> (state.range (0));
    const auto mode = static_cast<colvane::CorrectionMode> (state.range (1));
    const bool track = state.range (2) != 0;

    juce::ScopedJuceInitialiser_GUI juce;
    ColvaneProcessor p;
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    p.setBusesLayout (layout);
    setParam (p, param::corrMode, static_cast<float> (static_cast<int> (mode)));
    setParam (p, param::advance, 1.37f);
    setParam (p, param::rotation, 1);
    setParam (p, param::outMode, static_cast<float> (colvane::OutputMode::mix));
    // Without a play head the transport counts as playing: every sub-block feeds the rings.
    setParam (p, param::track, track ? 1.0f : 0.0f);
    if (mode == colvane::CorrectionMode::fine)
    {
        // A dense FIR: the convolver's cost does not depend on the taps' values. It arrives
        // as a saved project's kept FIR does, and prepare stages it.
        const int centre = 960 - 128;
        std::mt19937 rng (1);
        std::normal_distribution<float> g (0.0f, 0.01f);
        std::vector<float> taps (2 * centre + 1);
        for (auto& t : taps)
            t = g (rng);
        auto tree = p.parameterTree().copyState();
        colvane::state::writeFir (tree, { std::move (taps), centre, 20.0 });
        juce::MemoryBlock project;
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), project);
        p.setStateInformation (project.getData(), static_cast<int> (project.getSize()));
    }
    p.setRateAndBufferSizeDetails (rate, block);
    p.prepareToPlay (rate, block);

    // One second of noise per channel, played round and round: copying a block in costs
    // next to nothing beside the callback.
    juce::AudioBuffer<float> source (4, static_cast<int> (rate));
    std::mt19937 rng (2);
    std::uniform_real_distribution<float> u (-0.3f, 0.3f);
    for (int c = 0; c < 4; ++c)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (c, i, u (rng));
    juce::AudioBuffer<float> buffer (4, block);
    juce::MidiBuffer midi;
    int at = 0;
    auto next = [&] {
        if (at + block > source.getNumSamples())
            at = 0;
        for (int c = 0; c < 4; ++c)
            buffer.copyFrom (c, 0, source, c, at, block);
        at += block;
        p.processBlock (buffer, midi);
    };
    // Settle the fade and the FIR hand-over before timing.
    for (int k = 0; k < 200; ++k)
        next();
    timeBlocks (state, block, next);
}

// TRACK's share of the callback: sub-blocks of 1024 samples decimated into the rings, the
// tracker thread not started.
void trackFeedCost (benchmark::State& state)
{
    constexpr int block = 1024;
    std::atomic<float> track { 1.0f }, corrMode { 0.0f }, coherence { 0.5f };
    TrackFollower follower ({ &track, &corrMode, &coherence });
    follower.prepare (rate, block);
    // One second of noise, played round and round; the rings wrap every 20 s.
    std::vector<float> amp (static_cast<std::size_t> (rate)), di (amp.size());
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> u (-0.3f, 0.3f);
    for (std::size_t i = 0; i < amp.size(); ++i)
    {
        amp[i] = u (rng);
        di[i] = u (rng);
    }
    std::size_t at = 0;
    timeBlocks (state, block, [&] {
        if (at + block > amp.size())
            at = 0;
        follower.startBlock (false);
        follower.feed (amp.data() + at, di.data() + at, block, true);
        at += block;
    });
}
} // namespace

BENCHMARK (processBlockCost)
    ->ArgNames ({ "block", "mode", "track" })
    ->ArgsProduct ({ { 64, 1024 }, { 0, 2, 3 }, { 0 } })
    ->ArgsProduct ({ { 64, 1024 }, { 0 }, { 1 } })
    ->UseRealTime();
BENCHMARK (trackFeedCost)->UseRealTime();
