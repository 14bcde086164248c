// Save and restore of the largest legitimate state: full result curves, a 299-window song
// map and a 15105-tap FIR (40 ms at 192 kHz). Hosts save on autosave timers: this must
// stay far below a frame of the editor, whatever project was restored before.
// stateRestoreCrafted/<project>: that state with markup a project may be crafted with, in
// counts the restore refuses (0: 1.6 M references in one attribute value, 6.4 MB; 1: 4 M
// empty elements, 16 MB) and in the most of each that it lets through (2 to 6). Counter
// "restored": whether the project was restored or refused. Run by hand, the old code and the
// new in one session:
//   colvane_processor_bench --benchmark_filter=stateRestoreCrafted

#include "MapAnalysis.h"
#include "PluginProcessor.h"
#include "StateFields.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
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

// A project's text in the state's blob.
juce::MemoryBlock blobOf (const std::string& xml)
{
    juce::MemoryBlock blob;
    juce::MemoryOutputStream out (blob, false);
    out.writeInt (0x21324356);
    out.writeInt (static_cast<int> (xml.size()));
    out.write (xml.data(), xml.size());
    out.writeByte (0);
    return blob;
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
    const auto blob = blobOf (xml);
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

// The populated state's project with `attribute` added to the root and `children` before
// its end tag.
juce::MemoryBlock craftedProject (const std::string& attribute, const std::string& children)
{
    ColvaneProcessor p;
    populate (p);
    juce::MemoryBlock block;
    p.getStateInformation (block);
    std::string xml (static_cast<const char*> (block.getData()) + 8, block.getSize() - 9);
    xml.insert (xml.rfind ("</COLVANE>"), children);
    xml.insert (xml.find ("<COLVANE") + 8, attribute);
    return blobOf (xml);
}

std::string repeated (const char* unit, int times)
{
    std::string text;
    text.reserve (std::strlen (unit) * static_cast<std::size_t> (times));
    for (int i = 0; i < times; ++i)
        text += unit;
    return text;
}

struct Crafted
{
    const char* what;
    std::string attribute, children;
};

// Markup a project may be crafted with, in counts the restore refuses (the first two) and in
// the most of each that it lets through.
Crafted crafted (std::int64_t which)
{
    switch (which)
    {
        case 0: return { "1.6 M references in one value", " j=\"" + repeated ("&lt;", 1600000) + "\"", {} };
        case 1: return { "4 M empty elements", {}, repeated ("<a/>", 4000000) };
        case 2: return { "16384 references in one value", " j=\"" + repeated ("&lt;", 16384) + "\"", {} };
        case 3: return { "4096 elements", {}, repeated ("<a/>", 4096 - 26) }; // and the state's own 26
        case 4: return { "16384 attributes", repeated (" j=\"\"", 16384 - 100), {} }; // the state's own 100 beside them
        case 5: return { "8192 CDATA sections", {}, repeated ("<![CDATA[x]]>", 8192) };
        default: return { "65536 references in text", {}, repeated ("&lt;", 65536) };
    }
}

void stateRestoreCrafted (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto project = crafted (state.range (0));
    const auto blob = craftedProject (project.attribute, project.children);
    ColvaneProcessor q;
    q.prepareToPlay (192000.0, 512);
    bool restored = false;
    for (auto _ : state)
    {
        auto* output = q.parameterTree().getParameter ("output");
        output->setValueNotifyingHost (1.0f);
        q.setStateInformation (blob.getData(), static_cast<int> (blob.getSize()));
        restored = output->getValue() != 1.0f;
    }
    state.SetLabel (project.what);
    state.counters["project bytes"] = static_cast<double> (blob.getSize());
    state.counters["restored"] = restored ? 1.0 : 0.0;
}
} // namespace

BENCHMARK (stateSave)->Unit (benchmark::kMillisecond);
BENCHMARK (stateRestore)->Unit (benchmark::kMillisecond);
BENCHMARK (stateSaveAfterCraftedProject)->ArgName ("names")->Arg (100000)->Arg (500)->Unit (benchmark::kMillisecond);
BENCHMARK (stateRestoreCrafted)->ArgName ("project")->DenseRange (0, 6)->Unit (benchmark::kMillisecond);
