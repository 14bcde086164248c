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

constexpr double kRate = 48000.0;

// Bass-like noise on the DI and the amp lagSamples late, darker, as a cabinet and its
// microphone make it, and scaled by ampGain (negative: a reversed cable).
struct Tracks
{
    std::vector<float> amp, di;
};

Tracks bassTracks (double seconds, size_t lagSamples = 156, float ampGain = 1.5f)
{
    const size_t n = static_cast<size_t> (seconds * kRate);
    std::mt19937 rng (7);
    std::normal_distribution<float> white (0.0f, 1.0f);
    Tracks t { std::vector<float> (n, 0.0f), std::vector<float> (n) };
    float low = 0.0f, dark = 0.0f;
    for (auto& x : t.di)
        x = (low += 0.05f * (white (rng) - low)); // one pole near 380 Hz
    for (size_t i = lagSamples; i < n; ++i)
        t.amp[i] = ampGain * (dark += 0.3f * (t.di[i - lagSamples] - dark));
    return t;
}

// A real LEARN analysis, so the LEVEL and WAVE pages show what a user would see.
std::shared_ptr<const colvane::AnalysisResult> realAlignment()
{
    const auto t = bassTracks (8.0);
    colvane::AnalysisSettings settings;
    settings.sampleRate = kRate;
    settings.corrMode = 2;
    return std::make_shared<const colvane::AnalysisResult> (colvane::analyse (t.amp.data(), t.di.data(), t.amp.size(), settings));
}

// Stretches played one after the other through the processor with the DI on the
// side-chain, so that the spectrum, the levels, the correlation meter and its lamps show a
// song playing.
void play (ColvaneProcessor& p, const std::vector<Tracks>& stretches)
{
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    p.setBusesLayout (layout);
    p.prepareToPlay (kRate, 512);
    juce::AudioBuffer<float> buffer (4, 512);
    juce::MidiBuffer midi;
    for (const auto& t : stretches)
        for (size_t start = 0; start + 512 <= t.amp.size(); start += 512)
        {
            for (int c = 0; c < 4; ++c)
                buffer.copyFrom (c, 0, (c < 2 ? t.amp : t.di).data() + start, 512);
            p.processBlock (buffer, midi);
        }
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
        { "playing", [&learned] (ColvaneProcessor& p) { play (p, { bassTracks (2.0) }); p.currentResult = learned; } },
        // in phase past the meter's 3 s warm-up, then the amp's polarity turns over: the
        // RE-LEARN lamp lights
        { "phase-alarm", [] (ColvaneProcessor& p) { play (p, { bassTracks (4.0, 0, 1.5f), bassTracks (1.5, 0, -1.5f) }); } },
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
            // a second of ticks, so that meters, bars and lamps settle and the emblem turns
            for (int tick = 0; tick < 20; ++tick)
            {
                editor->timerCallback();
                editor->screenView.timerCallback();
                editor->spectrumBlock.timerCallback();
                editor->correlationMeter.timerCallback();
                editor->lampRelearn.timerCallback();
                editor->lampLink.timerCallback();
                if (editor->emblem != nullptr)
                    editor->emblem->timerCallback();
            }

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
