#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// The screen's pure geometry and texts: columns, tabs, axes, grids and number formats.
// Kept apart from the drawing so they can be checked as tables. Every span read from a
// result or a map is clamped here, because a restored state may hold anything.
namespace screen
{
// Most lines any grid draws: a span from a damaged state must not loop for ever.
constexpr int maxGridLines = 128;

// Most window dots the MAP plot draws: a song of the longest span a map keeps (7200 s, a
// window every 2 s) has 3600.
constexpr std::size_t maxMapDots = 4096;

// The dark base of the screen and the two fixed colours of the curves and warnings.
inline const juce::Colour ink { 0xff050914 };
inline const juce::Colour beforeColour { 0xffec7763 };
inline const juce::Colour warningText { 0xffeb715d };

// Colour with its alpha byte replaced.
inline juce::Colour a (juce::Colour c, int alpha) { return c.withAlpha (static_cast<juce::uint8> (alpha)); }

// Number texts that never depend on any locale; "-0.00" for negative zero. Values beyond
// 1e15 in size are clamped first, NaN reads as 0.
juce::String fixed (double value, int decimals);
// "+" before values >= 0, then fixed.
juce::String plusFixed (double value, int decimals);
// Nearest integer, halves away from zero, clamped to +-1e15 (NaN gives 0).
long long roundAway (double value);
juce::String integerText (double value); // roundAway as text
// "m:ss" of max(x, 0) seconds rounded halves away from zero.
juce::String clockText (double seconds);

struct Columns
{
    juce::Rectangle<float> left, middle, readout;
};
Columns columns (float width, float height);
float plotHeight (float height); // ph = max(H - 16 - 50, 0)
constexpr float plotTop = 36.0f;

// Tab k (0 LEVEL, 1 WAVE, 2 MAP) of a middle column.
juce::Rectangle<float> tabRect (juce::Rectangle<float> middle, int k);
int tabUnderMouse (juce::Rectangle<float> middle, juce::Point<float> p); // -1 for none
int tabClicked (juce::Rectangle<float> middle, juce::Point<float> p);    // -1 for none

// Energy plot (left column): x 42..314.
struct EnergyAxes
{
    float span = 10.0f;  // S: the axis runs from -S to +S ms
    float xStep = 10.0f;
    float lo = -4.0f, hi = 4.0f, yStep = 2.0f;
    float bottom = 0.0f, ph = 0.0f;
    static constexpr float x0 = 42.0f, pw = 272.0f;
    float xOf (double ms) const;
    float yOf (double db) const;
    std::vector<float> xTicks() const;
    std::vector<float> yTicks() const;
};
// From the first n values of both curves (n the common length; 0 gives the default axes).
EnergyAxes energyAxes (const std::vector<float>& shiftMs, const std::vector<float>& shiftDb, float ph);
float markerLabelX (float markerX);
juce::String foundText (double advance); // "found 1.25 ms"

// LEVEL plot: level of the sum of two equal tracks with a phase difference in degrees.
double sumLevel (double degrees);
struct LevelSpan
{
    float fLo = 20.0f, fHi = 1000.0f;
    bool usable() const { return fHi > fLo; } // ln(fHi / fLo) is a divisor
};
LevelSpan levelSpan (double usefulLo, double usefulHi);
extern const float levelFrequencyTicks[17];
juce::String frequencyLabel (float hz); // "1k" from 1000 up
struct FrequencyTick
{
    float hz, x;
    bool labelled;
};
// The ticks inside the span at their x positions on a plot from x0 over width w.
std::vector<FrequencyTick> frequencyTicks (LevelSpan span, float x0, float w);

// WAVE plot time grid: 0, step, ... up to waveMs (none when waveMs is not positive).
float waveStep (double waveMs);
std::vector<float> waveTicks (double waveMs);

// MAP plot axes.
struct MapAxes
{
    double lo = 0.0, hi = 1.0, span = 1.0, dur = 1.0, x0 = 372.0, mw = 0.0, bottom = 0.0, ph = 0.0;
    double delayStep = 0.5, timeStep = 5.0;
    float xOf (double s) const;
    float yOf (double ms) const;
    std::vector<double> delayTicks() const;
    std::vector<double> timeTicks() const;
    juce::String delayLabel (double g) const;
};
// lo and hi over the kept delays (ok set, first n of each series) and the fitted line.
MapAxes mapAxes (const std::vector<float>& delay, const std::vector<unsigned char>& ok, double offset, double slope,
                 double centre, double duration, float mw, float ph);
} // namespace screen
