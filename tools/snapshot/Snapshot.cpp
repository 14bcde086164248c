// Renders the editor without a display into PNG files, one per named state and scale,
// for looking at: colvane_snapshot <output folder>
#include "Analyse.h"
#include "MapAnalysis.h"
#include "PluginEditor.h"
#include "PluginProcessor.h"
#include "ProgramGuard.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>

using colvane::CorrectionMode;
using colvane::LearnState;
using colvane::MapState;
namespace param = colvane::param;

namespace
{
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

// The same amp with the DI's own highs blended in on time, as an amp simulation's clean
// blend does: advancing the amp aligns its lows and moves these highs off the DI.
Tracks blendTracks (double seconds, size_t lagSamples = 156)
{
    auto t = bassTracks (seconds, lagSamples);
    float dark = 0.0f, low = 0.0f;
    for (size_t i = 0; i < t.amp.size(); ++i)
    {
        const float late = i >= lagSamples ? t.di[i - lagSamples] : 0.0f;
        dark += 0.03f * (late - dark);
        low += 0.06f * (t.di[i] - low);
        t.amp[i] = 1.5f * dark + 1.2f * (t.di[i] - low);
    }
    return t;
}

// Real LEARN analyses, so every page shows what a user would see.
std::shared_ptr<const colvane::AnalysisResult> analysed (const Tracks& t, CorrectionMode corrMode, double confidenceMin = 0.3)
{
    colvane::AnalysisSettings settings;
    settings.sampleRate = kRate;
    settings.corrMode = corrMode;
    settings.confidenceMin = confidenceMin;
    return std::make_shared<const colvane::AnalysisResult> (colvane::analyse (t.amp.data(), t.di.data(), t.amp.size(), settings));
}

std::shared_ptr<const colvane::AnalysisResult> realAlignment() { return analysed (bassTracks (8.0), CorrectionMode::rotation); }

// The amp under bass that has nothing to do with the DI: too little coherence (verdict 1).
std::shared_ptr<const colvane::AnalysisResult> unrelated()
{
    auto t = bassTracks (8.0);
    std::mt19937 rng (11);
    std::normal_distribution<float> white (0.0f, 1.0f);
    float low = 0.0f;
    for (auto& x : t.amp)
        x = 0.2f * x + 3.0f * (low += 0.05f * (white (rng) - low));
    return analysed (t, CorrectionMode::polarity);
}

// A take where nothing plays: the analysis has only a message (verdict 0).
std::shared_ptr<const colvane::AnalysisResult> silentTake()
{
    Tracks t { std::vector<float> (static_cast<size_t> (8.0 * kRate), 0.0f), std::vector<float> (static_cast<size_t> (8.0 * kRate), 0.0f) };
    return analysed (t, CorrectionMode::polarity);
}

// The saved state of a processor that holds the result, as a project keeps it. Results
// and maps reach the screen through a restore of such a state, as a reopened project's do.
juce::MemoryBlock savedWith (const std::shared_ptr<const colvane::AnalysisResult>& r)
{
    ColvaneProcessor p;
    p.writeResultToState (*r);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    return saved;
}

juce::MemoryBlock savedWith (const colvane::AlignmentMap& m)
{
    ColvaneProcessor p;
    p.writeMapToState (m);
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    return saved;
}

// A choice parameter's plain value.
template <typename Choice>
float choiceValue (Choice c) { return static_cast<float> (static_cast<int> (c)); }

void setParam (ColvaneProcessor& p, const char* id, float plain)
{
    auto* param = p.parameterTree().getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (plain));
}

// Every tooltip the editor sets, drawn on its card one under the other in two columns.
juce::Image tooltipSheet (ColvaneEditor& editor)
{
    juce::StringArray tips;
    std::function<void (juce::Component&)> collect = [&] (juce::Component& c) {
        if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
            if (client->getTooltip().isNotEmpty())
                tips.addIfNotAlreadyThere (client->getTooltip());
        for (auto* child : c.getChildren())
            collect (*child);
    };
    collect (editor);
    auto& lf = editor.getLookAndFeel();
    const juce::Rectangle<int> parent (0, 0, 1100, 786);
    int heights[2] = { 10, 10 };
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> cards;
    for (const auto& tip : tips)
    {
        const auto b = lf.getTooltipBounds (tip, { 0, 0 }, parent);
        const int column = heights[0] <= heights[1] ? 0 : 1;
        cards.push_back ({ tip, b.withPosition (10 + column * 340, heights[column]) });
        heights[column] += b.getHeight() + 10;
    }
    juce::Image sheet (juce::Image::ARGB, 690, std::max (heights[0], heights[1]), true);
    juce::Graphics g (sheet);
    g.fillAll (juce::Colour (0xff14213d));
    for (const auto& [tip, b] : cards)
    {
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (b.getPosition());
        g.reduceClipRegion (0, 0, b.getWidth(), b.getHeight());
        lf.drawTooltip (g, tip, b.getWidth(), b.getHeight());
    }
    return sheet;
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
    {
        std::cerr << "cannot write " << file.getFullPathName() << "\n";
        return false;
    }
    std::cout << file.getFullPathName() << " " << image.getWidth() << " x " << image.getHeight() << "\n";
    return true;
}

// The editor reads the takes and the side-chain through EditorConnection only: a state the
// screen shows is staged here, without playing a take through the processor for it.
struct StagedProcessor final : ColvaneProcessor
{
    std::optional<LearnState> learn;
    std::optional<float> learnProgress;
    std::optional<MapState> map;
    std::optional<std::uint64_t> mapSamples;
    std::optional<bool> di; // a DI seen in the last block, without playing one

    LearnState learnTakeState() const override { return learn.value_or (ColvaneProcessor::learnTakeState()); }
    float learnTakeProgress() const override { return learnProgress.value_or (ColvaneProcessor::learnTakeProgress()); }
    MapState mapTakeState() const override { return map.value_or (ColvaneProcessor::mapTakeState()); }
    std::uint64_t mapTakeSamples() const override { return mapSamples.value_or (ColvaneProcessor::mapTakeSamples()); }
    bool diInLastBlock() const override { return di.value_or (ColvaneProcessor::diInLastBlock()); }
};

// The DI routed to the side-chain, as the LEARN and MAP buttons require.
void connectDi (StagedProcessor& p)
{
    auto layout = p.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    p.setBusesLayout (layout);
    p.di = true;
}

// Stretches played one after the other through the processor with the DI on the
// side-chain, so that the spectrum, the levels, the correlation meter and its lamps show a
// song playing.
void play (StagedProcessor& p, const std::vector<Tracks>& stretches)
{
    connectDi (p);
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
    std::function<void (StagedProcessor&)> set;
    bool mapTab = false;
    int page = -1; // the screen's tab when not the one the state implies
    bool pressLearn = false; // LEARN pressed once the editor is open
    int hoverTab = -1;       // the tab under the mouse
};

const char* const kUsage =
    "usage: colvane_snapshot <output folder>\n"
    "Draws the editor in each of its named states at 75 %, 100 % and 150 % into PNG files in\n"
    "the folder, which it makes if needed. A folder whose name begins with '-' is given as\n"
    "./-name.\n"
    "exit codes: 0 done; 1 the folder or an image could not be made; 2 the command line was\n"
    "refused, with one line on standard error\n";

int run (int argc, char** argv)
{
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h")
    {
        std::cout << kUsage << std::flush;
        if (std::cout.good())
            return 0;
        std::cerr << "colvane_snapshot: cannot write the usage to standard output\n";
        return 3;
    }
    // An option is never taken for a folder's name.
    if (argc != 2 || first.empty() || first.front() == '-')
    {
        std::cerr << (argc == 2 && ! first.empty() ? "colvane_snapshot: unknown option '" + first + "'; " : std::string ("colvane_snapshot: "))
                  << "usage: colvane_snapshot <output folder> (colvane_snapshot --help says more)\n";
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
    const auto noRelation = unrelated();
    const auto inPhase = analysed (bassTracks (8.0, 7), CorrectionMode::delay); // 0.15 ms: too close to gain anything
    const auto delayFound = analysed (blendTracks (8.0), CorrectionMode::delay);
    const auto fine = analysed (bassTracks (8.0), CorrectionMode::fine);
    const auto silent = silentTake();
    for (const auto& [name, r] : { std::pair { "rotation", learned }, { "no relation", noRelation }, { "in phase", inPhase },
                                   { "delay", delayFound }, { "fine", fine }, { "silent", silent } })
        std::cout << "analysis (" << name << "): verdict " << static_cast<int> (r->verdict) << ", " << r->message << "\n";
    const auto noRelationSaved = savedWith (noRelation), inPhaseSaved = savedWith (inPhase);
    const auto learnedSaved = savedWith (learned), delayFoundSaved = savedWith (delayFound), fineSaved = savedWith (fine),
               silentSaved = savedWith (silent), mapSaved = savedWith (*songMap());

    const auto reload = [] (StagedProcessor& p, const juce::MemoryBlock& saved) {
        p.di = true;
        p.setStateInformation (saved.getData(), static_cast<int> (saved.getSize()));
    };

    const State states[] = {
        { "fresh", [] (ColvaneProcessor&) {} },
        { "listening", [] (StagedProcessor& p) {
             connectDi (p);
             p.requestLearn(); // 8 s at 48 kHz
             p.learnProgress = 0.4f;
         } },
        { "analysing", [] (StagedProcessor& p) { p.di = true; p.learn = LearnState::analysing; p.learnProgress = 1.0f; } },
        { "no-di", [] (ColvaneProcessor&) {}, false, -1, true },
        { "verdict0", [&] (StagedProcessor& p) { reload (p, silentSaved); } },
        { "verdict1", [&] (StagedProcessor& p) { reload (p, noRelationSaved); } },
        { "verdict1-reloaded", [&] (StagedProcessor& p) { reload (p, noRelationSaved); } },
        { "verdict2", [&] (StagedProcessor& p) { reload (p, inPhaseSaved); } },
        { "verdict2-reloaded", [&] (StagedProcessor& p) { reload (p, inPhaseSaved); } },
        { "verdict3", [&] (StagedProcessor& p) { reload (p, learnedSaved); } },
        // the Delay mode after a LEARN that found the amp 3.25 ms late, the song playing with
        // the correction: ADVANCE enabled, the spectrum's gain and loss bars
        { "delay-found", [&] (StagedProcessor& p) {
             reload (p, delayFoundSaved); // first: a restore brings its own parameters
             setParam (p, param::corrMode, choiceValue (CorrectionMode::delay));
             setParam (p, param::advance, static_cast<float> (delayFound->applied.advance));
             play (p, { blendTracks (3.0) });
         } },
        { "fine-result", [&] (StagedProcessor& p) { reload (p, fineSaved); setParam (p, param::corrMode, choiceValue (CorrectionMode::fine)); } },
        { "toggles-on", [] (StagedProcessor& p) {
             p.di = true;
             setParam (p, param::corrMode, choiceValue (CorrectionMode::rotation));
             for (const char* id : { param::driftComp, param::track, param::polarity, param::rotation, param::ab, param::bypass, param::levelMatch })
                 setParam (p, id, 1.0f);
         } },
        { "tab-hover", [&] (StagedProcessor& p) { reload (p, learnedSaved); }, false, 0, false, 1 },
        { "map-recording", [] (StagedProcessor& p) { p.di = true; p.map = MapState::recording; p.mapSamples = 12000 * 42; }, true },
        { "map-shown", [&] (StagedProcessor& p) { p.di = true; reload (p, mapSaved); }, true },
        { "map-analysing", [] (StagedProcessor& p) { p.di = true; p.map = MapState::recorded; }, true },
        { "map-too-short", [] (StagedProcessor& p) {
             connectDi (p);
             p.requestMap();
             p.stopMap(); // nothing recorded: discarded, and the reason published
         }, true },
        { "learned-level", [&] (StagedProcessor& p) { reload (p, learnedSaved); }, false, 0 },
        { "learned-wave", [&] (StagedProcessor& p) { reload (p, learnedSaved); }, false, 1 },
        { "playing", [&] (StagedProcessor& p) { play (p, { bassTracks (2.0) }); reload (p, learnedSaved); } },
        // in phase past the meter's 3 s warm-up, then the amp's polarity turns over: the
        // RE-LEARN lamp lights
        { "phase-alarm", [] (StagedProcessor& p) { play (p, { bassTracks (4.0, 0, 1.5f), bassTracks (1.5, 0, -1.5f) }); } },
    };

    int written = 0;
    for (const double scale : { 0.75, 1.0, 1.5 })
    {
        for (const auto& state : states)
        {
            StagedProcessor processor;
            state.set (processor);
            // after the state: a reloaded project brings its own tree
            processor.storeSizePreference (scale);

            auto editor = std::make_unique<ColvaneEditor> (processor);
            editor->setVisible (true);
            if (state.mapTab)
                editor->screenView.page = 2;
            if (state.page >= 0)
                editor->screenView.page = state.page;
            if (state.pressLearn)
                editor->onLearnClicked(); // no DI on the side-chain: the refusal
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
            editor->screenView.hoverTab = state.hoverTab;

            const auto image = editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
            if (! writePng (image, out.getChildFile (juce::String (state.name) + "@" + (scale == 0.75 ? juce::String ("0.75") : juce::String (scale, 1)) + ".png")))
                return 1;
            ++written;
            if (processor.learnTakeState() == LearnState::listening)
                processor.cancelLearn();

            if (scale == 1.0 && state.name == juce::String ("fresh"))
            {
                if (! writePng (tooltipSheet (*editor), out.getChildFile ("tooltips@1.0.png")))
                    return 1;
                ++written;
            }
        }
    }
    return written > 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    return colvane::tool::guardedMain ("colvane_snapshot", [&] { return run (argc, argv); });
}
