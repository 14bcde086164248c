// The whole audio callback: stereo main and stereo side-chain at 48 kHz, 20 ms latency, in
// the delay modes and with a fine FIR, and in the delay mode with TRACK feeding its rings.
// The counter "cpu_us_per_audio_ms" is the time one core spends per millisecond of audio,
// in microseconds: 10 is 1 % of the core.

#include "PluginProcessor.h"
#include "StateFields.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <random>

namespace param = colvane::param;

namespace
{
constexpr double rate = 48000.0;

void setParam (ColvaneProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plainValue));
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
    // Timed here as well: the library prints any rate it derives from its own clock as a time.
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        next();
        benchmark::ClobberMemory();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    state.SetItemsProcessed (state.iterations() * block);
    const double audioMs = 1000.0 * static_cast<double> (state.iterations()) * block / rate;
    state.counters["cpu_us_per_audio_ms"] = 1.0e6 * spent.count() / audioMs;
}
} // namespace

BENCHMARK (processBlockCost)
    ->ArgNames ({ "block", "mode", "track" })
    ->ArgsProduct ({ { 64, 1024 }, { 0, 2, 3 }, { 0 } })
    ->ArgsProduct ({ { 64, 1024 }, { 0 }, { 1 } })
    ->UseRealTime();
