// Save and restore of the largest legitimate state: full result curves, a 299-window song
// map and a 15105-tap FIR (40 ms at 192 kHz). Hosts save on autosave timers: this must
// stay far below a frame of the editor, whatever project was restored before.

#include "MapAnalysis.h"
#include "PluginProcessor.h"
#include "StateFields.h"

#include <benchmark/benchmark.h>

#include <string>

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

// A crafted project: the root with 100,000 attributes (about 1 MB) whose names are drawn in
// turn from `names` (all distinct at 100,000), restored into a fresh instance, which is then
// saved. The save once looked each attribute up among those already written: 20 s or more.
void stateSaveAfterCraftedProject (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto names = static_cast<int> (state.range (0));
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <COLVANE";
    for (int i = 0; i < 100000; ++i)
        xml += " a" + std::to_string (i % names) + "=\"\"";
    xml += "/>";
    juce::MemoryBlock blob;
    {
        juce::MemoryOutputStream out (blob, false);
        out.writeInt (0x21324356);
        out.writeInt (static_cast<int> (xml.size()));
        out.write (xml.data(), xml.size());
        out.writeByte (0);
    }
    ColvaneProcessor p;
    p.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
    for (auto _ : state)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        benchmark::DoNotOptimize (block.getData());
        state.counters["bytes"] = static_cast<double> (block.getSize());
    }
    state.counters["project bytes"] = static_cast<double> (blob.getSize());
}
} // namespace

BENCHMARK (stateSave)->Unit (benchmark::kMillisecond);
BENCHMARK (stateRestore)->Unit (benchmark::kMillisecond);
BENCHMARK (stateSaveAfterCraftedProject)->ArgName ("names")->Arg (100000)->Arg (500)->Unit (benchmark::kMillisecond);
