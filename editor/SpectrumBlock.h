#pragma once

#include "BandAnalyser.h"
#include "EditorConnection.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

// The third-octave spectrum of the mix DI + amp before (RAW MIX) and after (OUT MIX) the
// correction, with a held peak of OUT MIX, and a panel with the two levels and their
// difference. Polls the processor's rings and levels in its own 20 Hz timer.
class SpectrumBlock : public juce::Component,
                      public juce::SettableTooltipClient,
                      public juce::Timer
{
public:
    static constexpr int blockSize = colvane::BandAnalyser::fftSize;
    static constexpr int numBands = colvane::BandAnalyser::numBands;
    static constexpr int ringSize = EditorConnection::spectrumRingSize;
    using Ring = EditorConnection::SpectrumRing;

    explicit SpectrumBlock (EditorConnection& processor);
    ~SpectrumBlock() override;

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void timerCallback() override;

    // The blockSize samples that end just before count, oldest first. The count is 64-bit
    // and the ring size divides 2^64, so the index stays right across every wrap.
    static void copyNewest (const Ring& ring, std::uint64_t count, float* dest) noexcept;

    // The scale's top for the loudest shown level m: up at once, down one 10 dB step per
    // tick while the needed top is 20 dB or more below; silence (m <= -110) leaves it.
    static float nextScaleTop (float top, float m) noexcept;

    // Texts of the right panel, shared by paint and the tests.
    static juce::String differenceText (float before, float after);
    static juce::Colour differenceColour (const juce::String& text);
    static juce::String levelText (float level);
    static juce::String bandLabel (int band);
    juce::String levelMatchText() const;

    EditorConnection& proc;
    colvane::BandAnalyser analyser;
    std::vector<float> samples;
    std::array<float, numBands> rawBands, outBands, peakBands, peakHold;
    float scaleTop = -10.0f;
    bool primed = false;
    double analysedRate;

private:
    // What the panel's texts depend on, in tenths of a dB, so that a still mix stops repainting.
    struct PanelKey
    {
        long before, after, difference;
        int status;
        bool operator== (const PanelKey&) const = default;
    };
    PanelKey panelKey() const noexcept;

    std::atomic<float>* levelMatchValue = nullptr;
    std::atomic<float>* bypassValue = nullptr;
    std::atomic<float>* abValue = nullptr;

    PanelKey shownPanel { 0, 0, 0, -1 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpectrumBlock)
};
