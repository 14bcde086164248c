// Save and restore of the largest legitimate state: full result curves, a 299-window song
// map and a 15105-tap FIR (40 ms at 192 kHz). Hosts save on autosave timers: this must
// stay far below a frame of the editor.

#include "MapAnalysis.h"
#include "PluginProcessor.h"
#include "StateFields.h"

#include <benchmark/benchmark.h>

namespace
{
std::vector<float> ramp (std::size_t n, float scale)
{
    std::vector<float> v (n);
    for (std::size_t i = 0; i < n; ++i)
        v[i] = scale * static_cast<float> (i % 97) / 97.0f;
    return v;
}

void populate (ColvaneProcessor& p)
{
    p.prepareToPlay (192000.0, 512);
    colvane::AnalysisResult r;
    r.verdict = colvane::Verdict::aligned;
    r.message = "Aligned: +4.2 dB between 25 and 300 Hz.";
    for (auto* series : { &r.shiftMs, &r.shiftDb })
        *series = ramp (801, 10.0f);
    for (auto* series : { &r.phHz, &r.phBefore, &r.phAfter, &r.phCoh })
        *series = ramp (512, 1.0f);
    for (auto* series : { &r.waveDi, &r.waveA0, &r.waveA1 })
        *series = ramp (2048, 1.0f);
    p.writeResultToState (r);
    // The FIR's child as the coordinator writes it beside the result.
    auto tree = p.parameterTree().state;
    colvane::state::writeFir (tree, { ramp (15105, 0.01f), 7552, 40.0 });
    colvane::AlignmentMap m;
    m.valid = true;
    m.time = ramp (299, 600.0f);
    m.delay = ramp (299, 2.0f);
    m.ok.assign (299, 1);
    m.passages.assign (4, { 10.0, 20.0, 3.0 });
    p.writeMapToState (m);
}

void stateSave (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ColvaneProcessor p;
    populate (p);
    for (auto _ : state)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
        state.counters["bytes"] = static_cast<double> (block.getSize());
    }
}

void stateRestore (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ColvaneProcessor p;
    populate (p);
    juce::MemoryBlock block;
    p.getStateInformation (block);
    ColvaneProcessor q;
    q.prepareToPlay (192000.0, 512);
    for (auto _ : state)
        q.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}
} // namespace

BENCHMARK (stateSave)->Unit (benchmark::kMillisecond);
BENCHMARK (stateRestore)->Unit (benchmark::kMillisecond);
