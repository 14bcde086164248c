// The editor's live views and background on the message thread. Run by hand:
//   colvane_processor_bench --benchmark_filter='Spectrum|Background'
// spectrumTick: one spectrum tick (ring copies and two 16384-point analyses; budget 2.5 ms).
// backgroundFirstPaint: the background drawn into its cache at pixel scale 2.
// backgroundFrame/<0|1>: one frame whose dirty region is the screen (1032 x 192 design
// units) at scale 2, over the canvas's own cache (0) and over the same drawing cached by
// the framework's setBufferedToImage (1); backgroundFrameVsBuffered runs both in one loop
// and reports ratio = ours / framework.

#include "Analyse.h"
#include "Background.h"
#include "MapAnalysis.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ScreenView.h"
#include "SpectrumBlock.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <random>

namespace
{
void spectrumTick (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ColvaneProcessor p; // runs at 48 kHz until a prepare
    std::mt19937 rng (5);
    std::uniform_real_distribution<float> u (-0.3f, 0.3f);
    for (std::size_t i = 0; i < p.sumRingBefore.size(); ++i)
    {
        p.sumRingBefore[i].store (u (rng));
        p.sumRingAfter[i].store (u (rng));
    }
    p.sumBeforeCount.store (100000);
    p.sumAfterCount.store (100000);
    SpectrumBlock block (p);
    block.stopTimer();
    for (auto _ : state)
    {
        block.timerCallback();
        benchmark::DoNotOptimize (block.outBands.data());
    }
}

void backgroundFirstPaint (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image target (juce::Image::ARGB, 16, 16, true);
    for (auto _ : state)
    {
        juce::Image cache;
        float scale = 0.0f;
        juce::Graphics g (target);
        g.addTransform (juce::AffineTransform::scale (2.0f));
        paintCachedBackground (g, cache, scale);
        benchmark::DoNotOptimize (cache.getWidth());
    }
}

// The peer: the same drawing in a plain component cached by the framework.
struct BufferedBackground final : juce::Component
{
    BufferedBackground()
    {
        setSize (1100, 786);
        setBufferedToImage (true);
    }
    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xff101a34));
        drawBackground (g);
    }
};

struct OwnCache final : juce::Component
{
    juce::Image image;
    float scale = 0.0f;
    OwnCache() { setSize (1100, 786); }
    void paint (juce::Graphics& g) override { paintCachedBackground (g, image, scale); }
};

// The framework uses a component's cache only when a parent (or a peer) paints it, so
// both backgrounds are painted as the child of an empty editor-sized parent.
struct Holder final : juce::Component
{
    explicit Holder (juce::Component& child)
    {
        setSize (1100, 786);
        addAndMakeVisible (child);
    }
};

void frame (juce::Component& c, juce::Image& target)
{
    juce::Graphics g (target);
    g.addTransform (juce::AffineTransform::scale (2.0f));
    g.reduceClipRegion (L::screen);
    c.getParentComponent()->paintEntireComponent (g, false);
}

void backgroundFrame (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image target (juce::Image::ARGB, 2200, 1572, true);
    std::unique_ptr<juce::Component> c;
    if (state.range (0) == 0)
        c = std::make_unique<OwnCache>();
    else
        c = std::make_unique<BufferedBackground>();
    Holder holder (*c);
    frame (*c, target); // the first paint fills the cache
    for (auto _ : state)
    {
        frame (*c, target);
        benchmark::ClobberMemory();
    }
}

void backgroundFrameVsBuffered (benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image target (juce::Image::ARGB, 2200, 1572, true);
    OwnCache ours;
    BufferedBackground peer;
    Holder oursHolder (ours), peerHolder (peer);
    frame (ours, target);
    frame (peer, target);
    double oursNs = 0.0, peerNs = 0.0;
    for (auto _ : state)
    {
        const auto t0 = clock::now();
        frame (ours, target);
        const auto t1 = clock::now();
        frame (peer, target);
        const auto t2 = clock::now();
        oursNs += std::chrono::duration<double, std::nano> (t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano> (t2 - t1).count();
    }
    const auto iterations = static_cast<double> (state.iterations());
    state.counters["ours_us"] = oursNs / iterations / 1000.0;
    state.counters["framework_us"] = peerNs / iterations / 1000.0;
    state.counters["ratio"] = peerNs > 0.0 ? oursNs / peerNs : 0.0;
}

// 8 s of a bass-like DI (noise through a two-pole low-pass) and the amp 2.5 ms late.
std::shared_ptr<const colvane::AnalysisResult> realResult()
{
    const double rate = 48000.0;
    const std::size_t n = static_cast<std::size_t> (rate * 8.0);
    std::mt19937 rng (7);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    std::vector<float> di (n), amp (n, 0.0f);
    float a = 0.0f, b = 0.0f;
    for (auto& x : di)
    {
        a += 0.03f * (noise (rng) - a);
        b += 0.03f * (a - b);
        x = 8.0f * b;
    }
    const std::size_t lag = 120; // 2.5 ms
    std::copy (di.begin(), di.end() - lag, amp.begin() + lag);
    colvane::AnalysisSettings settings;
    settings.corrMode = colvane::CorrectionMode::delay;
    return std::make_shared<colvane::AnalysisResult> (colvane::analyse (amp.data(), di.data(), n, settings));
}

std::shared_ptr<const colvane::AlignmentMap> realShapedMap (int windows)
{
    auto m = std::make_shared<colvane::AlignmentMap>();
    m->valid = true;
    m->duration = 2.0 * windows + 2.0;
    for (int i = 0; i < windows; ++i)
    {
        m->time.push_back (2.0f * static_cast<float> (i) + 2.0f);
        m->delay.push_back (2.0f + 0.002f * static_cast<float> (i) + (i % 37 == 0 ? 4.0f : 0.0f));
        m->ok.push_back (i % 37 != 0);
    }
    m->offset = 2.0;
    m->slope = 0.001;
    m->used = windows - windows / 37;
    return m;
}

void screenPaint (benchmark::State& state)
{
    using clock = std::chrono::steady_clock;
    juce::ScopedJuceInitialiser_GUI juce;
    ColvaneProcessor p;
    {
        // Published as a project brings them in: through the saved state.
        p.writeResultToState (*realResult());
        p.writeMapToState (*realShapedMap (300));
        juce::MemoryBlock saved;
        p.getStateInformation (saved);
        p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    }
    ScreenView view (p);
    view.stopTimer();
    view.setBounds (0, 0, 1032, 192);
    view.page = static_cast<int> (state.range (0));
    juce::Image image (juce::Image::ARGB, 1032, 192, true);
    OwnCache peer;
    Holder holder (peer);
    juce::Image peerTarget (juce::Image::ARGB, 2200, 1572, true);
    frame (peer, peerTarget);
    {
        juce::Graphics g (image);
        view.paint (g); // the first paint of a page makes what later paints reuse
    }
    double oursNs = 0.0, peerNs = 0.0;
    for (auto _ : state)
    {
        const auto t0 = clock::now();
        {
            juce::Graphics g (image);
            view.paint (g);
        }
        const auto t1 = clock::now();
        frame (peer, peerTarget);
        const auto t2 = clock::now();
        oursNs += std::chrono::duration<double, std::nano> (t1 - t0).count();
        peerNs += std::chrono::duration<double, std::nano> (t2 - t1).count();
    }
    const auto iterations = static_cast<double> (state.iterations());
    state.counters["paint_us"] = oursNs / iterations / 1000.0;
    state.counters["ratio"] = peerNs > 0.0 ? oursNs / peerNs : 0.0;
}

void editorConstruction (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ColvaneProcessor p;
    { ColvaneEditor warm (p); } // the process's first editor also starts the font system
    for (auto _ : state)
    {
        ColvaneEditor e (p);
        benchmark::DoNotOptimize (&e);
    }
}

void editorTick (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ColvaneProcessor p;
    ColvaneEditor e (p);
    for (auto _ : state)
        e.timerCallback();
}
} // namespace

BENCHMARK (spectrumTick)->Unit (benchmark::kMicrosecond);
BENCHMARK (backgroundFirstPaint)->Unit (benchmark::kMillisecond);
BENCHMARK (backgroundFrame)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);
BENCHMARK (backgroundFrameVsBuffered)->Unit (benchmark::kMicrosecond);
BENCHMARK (screenPaint)->DenseRange (0, 2)->Unit (benchmark::kMicrosecond);
BENCHMARK (editorConstruction)->Unit (benchmark::kMillisecond);
BENCHMARK (editorTick)->Unit (benchmark::kMicrosecond);
