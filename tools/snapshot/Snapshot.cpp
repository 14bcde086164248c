// Renders the editor without a display into PNG files, one per named state and scale,
// for looking at: colvane_snapshot <output folder>
#include "Analyse.h"
#include "MapAnalysis.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <random>

namespace
{
std::shared_ptr<const colvane::AnalysisResult> verdict (int v, const char* message)
{
    auto r = std::make_shared<colvane::AnalysisResult>();
    r->verdict = v;
    r->message = message;
    r->confidence = v == 3 ? 0.86 : 0.2;
    r->bandLo = 25.0;
    r->bandHi = 300.0;
    if (v == 3)
    {
        r->applied.advance = 3.25;
        r->best = r->applied;
        r->gain = 2.4;
    }
    // A plausible energy curve so the screen has something to draw; a message-only
    // result has none.
    for (int i = -40; i <= 40 && v > 0; ++i)
    {
        const float ms = static_cast<float> (i) * 0.5f;
        r->shiftMs.push_back (ms);
        r->shiftDb.push_back (-6.0f * (1.0f - std::cos ((ms - 3.25f) * 0.15f)));
    }
    return r;
}

// A real LEARN analysis, so the LEVEL and WAVE pages show what a user would see: 8 s of
// bass-like noise on the DI, the amp 3.25 ms late and darker, as a cabinet and its
// microphone make it.
std::shared_ptr<const colvane::AnalysisResult> realAlignment()
{
    const double rate = 48000.0;
    const size_t n = static_cast<size_t> (8.0 * rate), lag = 156;
    std::mt19937 rng (7);
    std::normal_distribution<float> white (0.0f, 1.0f);
    std::vector<float> di (n), amp (n, 0.0f);
    float low = 0.0f, dark = 0.0f;
    for (auto& x : di)
        x = (low += 0.05f * (white (rng) - low)); // one pole near 380 Hz
    for (size_t i = lag; i < n; ++i)
        amp[i] = 1.5f * (dark += 0.3f * (di[i - lag] - dark));
    colvane::AnalysisSettings settings;
    settings.sampleRate = rate;
    settings.corrMode = 2;
    return std::make_shared<const colvane::AnalysisResult> (colvane::analyse (amp.data(), di.data(), n, settings));
}

std::shared_ptr<const colvane::AlignmentMap> songMap()
{
    auto m = std::make_shared<colvane::AlignmentMap>();
    m->valid = true;
    m->message = "Shift 1.20 ms, drift 0.35 ms over the song.";
    m->duration = 200.0;
    for (int i = 0; i < 99; ++i)
    {
        m->time.push_back (2.0f + 2.0f * static_cast<float> (i));
        m->delay.push_back (1.2f + 0.0018f * static_cast<float> (i) + (i > 60 && i < 66 ? 4.0f : 0.0f));
        m->ok.push_back (1);
    }
    m->offset = 1.2;
    m->centre = 100.0;
    m->slope = 0.00175;
    m->drift = 0.35;
    m->driftReal = true;
    m->used = 99;
    m->passages.push_back ({ 122.0, 132.0, 5.3 });
    return m;
}

struct State
{
    const char* name;
    std::function<void (ColvaneProcessor&)> set;
    bool mapTab = false;
    int page = -1; // the screen's tab when not the one the state implies
};
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: colvane_snapshot <output folder>\n";
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    const juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! out.createDirectory())
    {
        std::cerr << "cannot create " << out.getFullPathName() << "\n";
        return 1;
    }

    const auto learned = realAlignment();
    std::cout << "analysis: verdict " << learned->verdict << ", " << learned->message << "\n";

    const State states[] = {
        { "fresh", [] (ColvaneProcessor&) {} },
        { "listening", [] (ColvaneProcessor& p) { p.sidechainPresent = true; p.learnState = 1; p.learnProgress = 0.4f; } },
        { "analysing", [] (ColvaneProcessor& p) { p.sidechainPresent = true; p.learnState = 2; p.learnProgress = 1.0f; } },
        { "verdict0", [] (ColvaneProcessor& p) { p.currentResult = verdict (0, "No DI on the side-chain: route the DI track to Colvane's side-chain input, then press LEARN while the song plays."); } },
        { "verdict1", [] (ColvaneProcessor& p) { p.sidechainPresent = true; p.currentResult = verdict (1, "Confidence too low (0.20): play a passage with more bass notes."); } },
        { "verdict2", [] (ColvaneProcessor& p) { p.sidechainPresent = true; p.currentResult = verdict (2, "Already in phase: the best correction would gain only 0.03 dB."); } },
        { "verdict3", [] (ColvaneProcessor& p) { p.sidechainPresent = true; p.currentResult = verdict (3, "Aligned: +2.4 dB between 25 and 300 Hz."); } },
        { "map-recording", [] (ColvaneProcessor& p) { p.sidechainPresent = true; p.mapState = 1; p.mapCount = 12000 * 42; }, true },
        { "map-shown", [] (ColvaneProcessor& p) { p.sidechainPresent = true; p.currentMap = songMap(); }, true },
        { "map-analysing", [] (ColvaneProcessor& p) { p.sidechainPresent = true; p.mapState = 2; }, true },
        { "map-too-short", [] (ColvaneProcessor& p) {
             p.sidechainPresent = true;
             p.mapMessage = "Too short for a song analysis: press MAP, then play at least 8 seconds with both tracks.";
         }, true },
        { "learned-level", [&learned] (ColvaneProcessor& p) { p.sidechainPresent = true; p.currentResult = learned; }, false, 0 },
        { "learned-wave", [&learned] (ColvaneProcessor& p) { p.sidechainPresent = true; p.currentResult = learned; }, false, 1 },
    };

    int written = 0;
    for (const double scale : { 1.0, 1.5 })
    {
        for (const auto& state : states)
        {
            ColvaneProcessor processor;
            processor.apvts.state.setProperty ("uiScale", scale, nullptr);
            state.set (processor);

            auto editor = std::make_unique<ColvaneEditor> (processor);
            editor->setVisible (true);
            if (state.mapTab)
                editor->screenView.page = 2;
            if (state.page >= 0)
                editor->screenView.page = state.page;
            editor->timerCallback();
            editor->screenView.timerCallback();
            editor->spectrumBlock.timerCallback();
            editor->correlationMeter.timerCallback();

            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            const auto file = out.getChildFile (juce::String (state.name) + "@" + juce::String (scale, 1) + ".png");
            file.deleteFile();
            juce::FileOutputStream stream (file);
            juce::PNGImageFormat png;
            if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
            {
                std::cerr << "cannot write " << file.getFullPathName() << "\n";
                return 1;
            }
            std::cout << file.getFullPathName() << " " << image.getWidth() << " x " << image.getHeight() << "\n";
            ++written;
        }
    }
    return written > 0 ? 0 : 1;
}
