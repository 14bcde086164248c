#pragma once

#include "CorrelationMeter.h"
#include "EditorConnection.h"
#include "FerlaneLookAndFeel.h"
#include "ScreenView.h"
#include "SpectrumBlock.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <memory>

class ColvaneProcessor;

// The layout of the 1100 x 786 design surface, in design units.
namespace L
{
using R = juce::Rectangle<int>;
inline const R header { 0, 0, 1100, 66 };
inline const R vuBezel { 20, 74, 1060, 122 };
inline const R vu { 34, 82, 1032, 106 };
inline const R levelMatch { 930, 112, 126, 44 };
inline const R screenBezel { 20, 204, 1060, 220 };
inline const R screen { 34, 218, 1032, 192 };
inline const R plate { 20, 438, 1060, 330 };
inline const R plaque { 392, 8, 316, 50 };
inline const R emblem { 326, 3, 60, 60 };
inline const R scaleBox { 866, 18, 98, 30 };
inline const R bypass { 974, 14, 106, 38 };
inline const R presetBox { 724, 34, 134, 24 };
inline const R learn { 48, 490, 136, 66 };
inline const R mapBtn { 48, 564, 136, 34 };
inline const R duration { 196, 482, 72, 92 };
inline const R bandLo { 268, 482, 72, 92 };
inline const R bandHi { 340, 482, 72, 92 };
inline const R coherence { 412, 482, 72, 92 };
inline const R target { 48, 626, 120, 28 };
inline const R mode { 178, 626, 160, 28 };
inline const R latency { 348, 626, 120, 28 };
inline const R meter { 48, 698, 432, 50 };
inline const R advance { 534, 498, 112, 150 };
inline const R rotFreq { 664, 482, 72, 92 };
inline const R rotQ { 736, 482, 72, 92 };
inline const R polarity { 664, 592, 72, 34 };
inline const R rotation { 744, 592, 72, 34 };
inline const R drift { 664, 640, 72, 34 };
inline const R track { 744, 640, 72, 34 };
inline const R lampRelearn { 548, 682, 50, 46 };
inline const R lampLink { 690, 682, 50, 46 };
inline const R outMode { 862, 500, 190, 28 };
inline const R balance { 862, 548, 72, 92 };
inline const R output { 980, 548, 72, 92 };
inline const R ab { 862, 666, 190, 44 };

// Engraved captions: x is the centre of the caption, y the top of its 16-unit line.
struct Caption
{
    const char* text;
    int x;
    int y;
    float height;
};

inline constexpr std::array<Caption, 16> captions { {
    { "LISTEN TIME", 232, 466, 10.5f },
    { "BAND LOW", 304, 466, 10.5f },
    { "BAND HIGH", 376, 466, 10.5f },
    { "COHERENCE", 448, 466, 10.5f },
    { "TARGET", 108, 608, 10.5f },
    { "CORRECTION", 258, 608, 10.5f },
    { "LATENCY", 408, 608, 10.5f },
    { "CORRELATION  DI / AMP", 264, 682, 10.5f },
    { "ADVANCE", 590, 480, 12.5f },
    { "ROT FREQ", 700, 466, 10.5f },
    { "ROT Q", 772, 466, 10.5f },
    { "RE-LEARN", 573, 730, 10.5f },
    { "DI LINK", 715, 730, 10.5f },
    { "OUTPUT MODE", 957, 482, 10.5f },
    { "BALANCE", 898, 532, 10.5f },
    { "OUTPUT", 1016, 532, 10.5f },
} };
} // namespace L

// The plug-in's editor: every control and view on one design surface that is scaled as
// a whole to the window, the interface scale kept in the plug-in state, and an 8 Hz
// timer that keeps the LEARN and MAP buttons, the enablement and the DI LINK lamp current.
class ColvaneEditor : public juce::AudioProcessorEditor,
                      public juce::Timer
{
public:
    explicit ColvaneEditor (ColvaneProcessor&);
    ~ColvaneEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    void timerCallback() override;

    void updateEnabled();
    void onSizeChosen();
    void onPresetChosen();
    void onLearnClicked();
    void onMapClicked();

    static constexpr int designWidth = 1100;
    static constexpr int designHeight = 786;
    static constexpr std::array<double, 3> scalePresets { 1.0, 1.2, 1.5 };

    // The design surface, parent of every control and view; only its transform scales.
    class Canvas : public juce::Component
    {
    public:
        Canvas() = default;
        ~Canvas() override;
        void paint (juce::Graphics&) override;

        juce::Image cachedImage;
        float cachedScale = 0.0f;
    };

    // The header's round badge; animated while LEARN listens or analyses.
    class EmblemView : public juce::Component,
                       public juce::Timer
    {
    public:
        explicit EmblemView (EditorConnection&);
        ~EmblemView() override;
        void timerCallback() override;
        void paint (juce::Graphics&) override;

        EditorConnection& processor;
        float phase = 0.0f;
        bool wasBusy = false;
    };

    struct Knob
    {
        // The attachment is declared last so that it goes before the widget it drives.
        juce::Slider slider;
        std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
    };

    struct Choice
    {
        juce::ComboBox box;
        std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> attachment;
    };

    EditorConnection& proc;
    juce::AudioProcessorValueTreeState& parameters;
    FerlaneLookAndFeel lookAndFeel;
    Canvas canvas;
    juce::TooltipWindow tooltipWindow;
    ScreenView screenView;
    CorrelationMeter correlationMeter;
    SpectrumBlock spectrumBlock;
    std::unique_ptr<EmblemView> emblem;
    Knob learnsecKnob, bandloKnob, bandhiKnob, coherenceKnob, advanceKnob, rotfreqKnob, rotqKnob, balanceKnob, outputKnob;
    Choice targetSelector, corrmodeSelector, latencySelector, outmodeSelector;
    juce::ComboBox scaleBox;
    juce::ComboBox presetBox;
    bool suppressScaleSave = true;
    std::atomic<float> linkLampValue { 0.0f };
    PilotLamp lampRelearn;
    PilotLamp lampLink;
    juce::TextButton learnButton, mapButton, driftButton, trackButton, invertButton, rotateButton, abButton,
        bypassButton, levelMatchButton;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::unique_ptr<ButtonAttachment> driftAttachment, trackAttachment, polarityAttachment, rotationAttachment,
        abAttachment, bypassAttachment, levelMatchAttachment;

    // A press that found the previous take's arrays still in the audio thread's reach
    // starts the take on a later tick instead of waiting.
    bool learnStartPending = false;
    bool mapStartPending = false;

private:
    void setupKnob (Knob&, const char* paramId, const char* style, juce::Colour fill, const juce::String& tooltip);
    void setupChoice (Choice&, const char* paramId, const juce::String& tooltip);
    // Each true when the press is dealt with (started, refused or nothing to do), false to retry.
    bool startLearn();
    bool startMap();
    int presetInForce() const;
    void setButtonText (juce::TextButton&, const char* text);
    void syncScaleBox (float scale);

    // The raw values the timer reads, looked up once.
    std::atomic<float>* corrmodeValue = nullptr;
    std::atomic<float>* outmodeValue = nullptr;
    std::atomic<float>* trackValue = nullptr;
    std::array<std::atomic<float>*, 8> presetValues {};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ColvaneEditor)
};
