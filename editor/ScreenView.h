#pragma once

#include "EditorConnection.h"
#include "Vocabulary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>
#include <optional>

namespace colvane
{
struct AnalysisResult;
struct AlignmentMap;
} // namespace colvane

// The dark screen: the mix energy against the advance on the left, the LEVEL / WAVE / MAP
// plots in the middle and the RESULT or SONG MAP readout on the right. Polls the processor
// in its own 20 Hz timer and repaints only when something it shows has changed.
class ScreenView : public juce::Component,
                   public juce::Timer
{
public:
    explicit ScreenView (EditorConnection& processor);
    ~ScreenView() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    void paintHint (juce::Graphics&, juce::Rectangle<float> r, const juce::String& title, const juce::String& subLine);
    void paintEnergy (juce::Graphics&, juce::Rectangle<float> leftColumn, const colvane::AnalysisResult* result);
    void paintReadout (juce::Graphics&, juce::Rectangle<float> column, const colvane::AnalysisResult* result);
    void paintMapReadout (juce::Graphics&, juce::Rectangle<float> column);
    void paintPhase (juce::Graphics&, juce::Rectangle<float> middle, const colvane::AnalysisResult* result);
    void paintWave (juce::Graphics&, juce::Rectangle<float> middle, const std::shared_ptr<const colvane::AnalysisResult>& result);
    void paintMap (juce::Graphics&, juce::Rectangle<float> middle);

    // Length of the LEARN capture in progress, in seconds.
    float captureSeconds() const;

    // The ANALYSING dots: one, two, three, changing every 5 ticks.
    juce::String dots() const;

    // The two lines that stand in for the energy plot, by LEARN state, and for the MAP
    // plot, by song-map state (an idle map state gives the PRESS MAP hint).
    static juce::StringArray learnHint (colvane::LearnState learnState);
    juce::StringArray mapHint (colvane::MapState mapState) const;

    int page = 0; // 0 LEVEL, 1 WAVE, 2 MAP
    int hoverTab = -1;
    EditorConnection& proc;
    int tick = 0;

    // The parameters the screen reads, looked up once: a lookup by name on every tick
    // would build strings.
    const std::atomic<float>& advanceValue;
    const std::atomic<float>& learnSecValue;
    const std::atomic<float>& confMinValue;
    const std::atomic<float>& driftCompValue;

private:
    // What the last paint showed, as far as the processor drives it; a tick repaints only
    // when this changes.
    struct Shown
    {
        int page = -1, dots = -1;
        std::optional<colvane::LearnState> learnState;
        std::optional<colvane::MapState> mapState;
        float progress = 0.0f, advance = 0.0f, learnSec = 0.0f, confMin = 0.0f, driftComp = 0.0f;
        bool driftActive = false;
        long long mapSeconds = -1;
        std::shared_ptr<const colvane::AnalysisResult> result;
        std::optional<EditorConnection::FineLatencies> fineIdle;
        std::shared_ptr<const colvane::AlignmentMap> map;
        juce::String mapMessage;
        bool operator== (const Shown&) const = default;
    };
    Shown observe() const;
    Shown shown;

    // The WAVE page's curves for one result, size and pixel scale, drawn once into an image:
    // stroking and filling six 512-point curves with curved joints is most of that page's
    // paint, and they change only with the result.
    struct WaveLayer
    {
        std::shared_ptr<const colvane::AnalysisResult> source;
        juce::Rectangle<float> middle;
        float height = 0.0f, scale = 0.0f;
        juce::Point<float> origin; // where the image's top left corner lands, in view units
        juce::Image image;         // empty when the result's waveforms are not drawable
    };
    const WaveLayer& waveLayer (juce::Rectangle<float> middle, float scale, const std::shared_ptr<const colvane::AnalysisResult>& result);
    WaveLayer wave;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ScreenView)
};
