/*
 * Formats numbers for the readouts and works out the geometry of the screen's plots. Each number
 * goes through tame first, so NaN, infinities and huge values from damaged state still give short,
 * finite text and positions. energyAxes and mapAxes derive plot ranges and grid steps from the
 * data once; the returned axes then map values to pixels and list ticks. Every tick loop stops
 * after maxGridLines lines, whatever the range.
 */
#include "ScreenGeometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace screen
{
namespace
{
constexpr double numberLimit = 1e15;

// NaN becomes 0, +inf becomes 1e15 and -inf becomes -1e15; finite values are clamped to ±1e15,
// which keeps the fixed-format integer part to at most 17 characters.
double tame (double v) { return std::isfinite (v) ? std::clamp (v, -numberLimit, numberLimit) : (std::isnan (v) ? 0.0 : (v > 0 ? numberLimit : -numberLimit)); }
} // namespace

juce::String fixed (double value, int decimals)
{
    char buf[64];
    // to_chars writes no terminating zero, so the string's length comes from the returned end
    // pointer.
    const auto r = std::to_chars (buf, buf + sizeof (buf), tame (value), std::chars_format::fixed, decimals);
    return juce::String (buf, static_cast<size_t> (r.ptr - buf));
}

juce::String plusFixed (double value, int decimals) { return (value >= 0.0 ? "+" : "") + fixed (value, decimals); }

// std::round rounds halves away from zero (2.5 gives 3, -2.5 gives -3), and the tamed value always
// fits a long long.
long long roundAway (double value) { return static_cast<long long> (std::round (tame (value))); }

juce::String integerText (double value) { return juce::String (static_cast<juce::int64> (roundAway (value))); }

juce::String clockText (double seconds)
{
    // Negative times show as 0:00; for example, 125.4 s rounds to 125 and prints as "2:05".
    const long long n = roundAway (std::max (tame (seconds), 0.0));
    const long long s = n % 60;
    return juce::String (static_cast<juce::int64> (n / 60)) + ":" + (s < 10 ? "0" : "") + juce::String (static_cast<juce::int64> (s));
}

Columns columns (float width, float height)
{
    // The columns sit inside an 8-unit margin. On a 1032-wide screen the inner width is 1016: the
    // readout takes 262 on the right, then an 8 gap, the left column 318, another 8 gap, and the
    // middle keeps 420.
    auto area = juce::Rectangle<float> (8.0f, 8.0f, std::max (width - 16.0f, 0.0f), std::max (height - 16.0f, 0.0f));
    Columns c;
    c.readout = area.removeFromRight (262.0f);
    area.removeFromRight (8.0f);
    c.left = area.removeFromLeft (318.0f);
    area.removeFromLeft (8.0f);
    c.middle = area;
    return c;
}

// For example, a height of 192 leaves 176 inside the margins and 126 for the plot.
float plotHeight (float height) { return std::max (std::max (height - 16.0f, 0.0f) - 50.0f, 0.0f); }

juce::Rectangle<float> tabRect (juce::Rectangle<float> middle, int k)
{
    // Three tabs 49 wide on a 52-unit pitch; the last ends 11 units short of the middle's right
    // edge. A tab that would start left of the middle column is clipped there and can shrink to
    // zero width.
    const float xk = middle.getRight() - 164.0f + 52.0f * static_cast<float> (k);
    const float left = std::max (xk, middle.getX());
    return { left, 10.0f, std::max (xk + 49.0f - left, 0.0f), 15.0f };
}

int tabUnderMouse (juce::Rectangle<float> middle, juce::Point<float> p)
{
    int found = -1;
    for (int k = 0; k < 3; ++k)
    {
        const auto t = tabRect (middle, k);
        // Hover uses the drawn tab exactly (rows 10 to 25); a later tab that also matches replaces
        // an earlier one.
        if (t.getX() <= p.x && p.x < t.getRight() && 10.0f <= p.y && p.y < 25.0f)
            found = k;
    }
    return found;
}

int tabClicked (juce::Rectangle<float> middle, juce::Point<float> p)
{
    int found = -1;
    for (int k = 0; k < 3; ++k)
    {
        const auto t = tabRect (middle, k);
        // The click zone is wider than the drawn tab, by 2 units on each side and from row 8 to
        // 27, so clicks near an edge still count.
        const float x = std::max (t.getX() - 2.0f, 0.0f);
        if (x <= p.x && p.x < x + t.getWidth() + 4.0f && 8.0f <= p.y && p.y < 27.0f)
            found = k; // the later tab wins where two zones overlap
    }
    return found;
}

// ---------------------------------------------------------------- energy plot

float EnergyAxes::xOf (double ms) const { return static_cast<float> (x0 + (ms + span) * pw / (2.0 * span)); }

// xOf maps -span..+span ms onto x0..x0+pw; yOf maps lo..hi dB onto bottom..bottom-ph, with higher
// gains drawn higher.
float EnergyAxes::yOf (double db) const { return static_cast<float> (bottom - (db - lo) * ph / (hi - lo)); }

std::vector<float> EnergyAxes::xTicks() const
{
    std::vector<float> t;
    for (int i = 0; i < maxGridLines; ++i)
    {
        const float v = -span + xStep * static_cast<float> (i);
        // The 0.01 tolerance keeps the last tick despite float error; for example, span 30 with
        // step 20 gives -30, -10, 10, 30.
        if (v > span + 0.01f)
            break;
        t.push_back (v);
    }
    return t;
}

std::vector<float> EnergyAxes::yTicks() const
{
    std::vector<float> t;
    // This is the first multiple of yStep at or above lo; for lo -7 and step 2 it is ceil(-3.5)·2
    // = -6. The + 0.0f below turns -0 into 0.
    const float first = std::ceil (lo / yStep) * yStep;
    for (int i = 0; i < maxGridLines; ++i)
    {
        const float d = first + yStep * static_cast<float> (i) + 0.0f;
        if (d > hi)
            break;
        t.push_back (d);
    }
    return t;
}

EnergyAxes energyAxes (const std::vector<float>& shiftMs, const std::vector<float>& shiftDb, float ph)
{
    EnergyAxes e;
    e.ph = ph;
    e.bottom = plotTop + ph;
    const size_t n = std::min (shiftMs.size(), shiftDb.size());
    // Advances stay within 20 ms and gains within a few tens of dB; spans beyond these only
    // come from damaged states, and would cost a paint hundreds of labels.
    constexpr double maxSpanMs = 100.0, maxDb = 60.0;
    if (n > 0)
    {
        // Only the first and last shifts set the span, which is rounded up to a multiple of 10 ms;
        // an edge of 13.2 gives 20 and a 10 ms step.
        const double edge = std::max (std::fabs (tame (shiftMs.front())), std::fabs (tame (shiftMs[n - 1])));
        e.span = static_cast<float> (std::clamp (std::ceil (edge / 10.0) * 10.0, 10.0, maxSpanMs));
    }
    e.xStep = e.span > 20.0f ? 20.0f : 10.0f;

    // The dB range is at least ±3 and widens with each finite gain. It is then padded by 0.5,
    // rounded outward and capped at ±60. For example, a top of 5.2 gives 6 and a low of -3 gives
    // -4, a span of 10 with a step of 2.
    double top = 3.0, low = -3.0;
    for (size_t i = 0; i < n; ++i)
        if (std::isfinite (shiftDb[i]))
        {
            top = std::max (top, static_cast<double> (shiftDb[i]));
            low = std::min (low, static_cast<double> (shiftDb[i]));
        }
    e.hi = static_cast<float> (std::ceil (std::min (top + 0.5, maxDb)));
    e.lo = static_cast<float> (std::floor (std::max (low - 0.5, -maxDb)));
    e.yStep = e.hi - e.lo > 14.0f ? 4.0f : 2.0f;
    return e;
}

float markerLabelX (float markerX)
{
    // The label starts 3 units right of its marker, and is held inside the plot with 90 units left
    // for the text.
    if (markerX + 3.0f < EnergyAxes::x0)
        return EnergyAxes::x0;
    return std::min (markerX + 3.0f, EnergyAxes::x0 + EnergyAxes::pw - 90.0f);
}

juce::String foundText (double advance) { return "found " + fixed (advance, 2) + " ms"; }

// ---------------------------------------------------------------- LEVEL plot

double sumLevel (double degrees)
{
    if (! std::isfinite (degrees))
        return -18.0;
    // For two equal signals θ degrees apart, the sum has magnitude 2|cos(θ/2)|, and degrees·π/360
    // is θ/2 in radians. 0° gives +6.02 dB, 120° gives 0 dB, and 180° gives the -18 dB floor.
    const double m = std::max (2.0 * std::fabs (std::cos (degrees * juce::MathConstants<double>::pi / 360.0)), 0.0001);
    return std::max (20.0 * std::log10 (m), -18.0);
}

LevelSpan levelSpan (double usefulLo, double usefulHi)
{
    LevelSpan s;
    // The useful band is widened by 15 % each way and limited to 20..1000 Hz; 25..300 becomes
    // 21.25..345. An empty or reversed band keeps the defaults.
    if (usefulHi > usefulLo)
    {
        s.fLo = std::max (20.0f, 0.85f * static_cast<float> (tame (usefulLo)));
        s.fHi = std::min (1000.0f, 1.15f * static_cast<float> (tame (usefulHi)));
    }
    return s;
}

const float levelFrequencyTicks[17] = { 20, 25, 30, 40, 50, 60, 80, 100, 120, 150, 200, 250, 300, 400, 500, 700, 1000 };

juce::String frequencyLabel (float hz) { return hz >= 1000.0f ? juce::String ("1k") : juce::String (static_cast<int> (hz)); }

std::vector<FrequencyTick> frequencyTicks (LevelSpan span, float x0, float w)
{
    std::vector<FrequencyTick> ticks;
    if (! span.usable())
        return ticks;
    const double lnSpan = std::log (static_cast<double> (span.fHi) / span.fLo);
    float lastLabel = -100.0f;
    for (const float f : levelFrequencyTicks)
    {
        // Ticks within 2 % of either edge are skipped, positions follow a log scale, and a label
        // is shown only when it is more than 34 units past the previous one.
        if (f < 1.02f * span.fLo || f > 0.98f * span.fHi)
            continue;
        const float x = static_cast<float> (x0 + w * std::log (f / static_cast<double> (span.fLo)) / lnSpan);
        const bool labelled = x - lastLabel > 34.0f;
        if (labelled)
            lastLabel = x;
        ticks.push_back ({ f, x, labelled });
    }
    return ticks;
}

// ---------------------------------------------------------------- WAVE plot

float waveStep (double waveMs) { return waveMs > 60.0 ? 20.0f : 10.0f; }

std::vector<float> waveTicks (double waveMs)
{
    std::vector<float> t;
    // The negated comparison also rejects NaN, so no ticks come from a missing or damaged wave
    // length.
    if (! (waveMs > 0.0) || ! std::isfinite (waveMs))
        return t;
    const float step = waveStep (waveMs);
    for (int i = 0; i < maxGridLines; ++i)
    {
        const float v = step * static_cast<float> (i);
        if (v > waveMs + 0.01)
            break;
        t.push_back (v);
    }
    return t;
}

// ---------------------------------------------------------------- MAP plot

float MapAxes::xOf (double s) const { return static_cast<float> (x0 + s / dur * mw); }

// yOf maps lo..hi ms onto bottom..bottom-ph; xOf maps 0..dur seconds across mw.
float MapAxes::yOf (double ms) const { return static_cast<float> (bottom - (ms - lo) / span * ph); }

std::vector<double> MapAxes::delayTicks() const
{
    std::vector<double> t;
    const double first = std::ceil (lo / delayStep) * delayStep;
    for (int i = 0; i < maxGridLines; ++i)
    {
        const double g = first + delayStep * i + 0.0; // + 0.0 turns -0 into 0
        if (g > hi)
            break;
        t.push_back (g);
    }
    return t;
}

std::vector<double> MapAxes::timeTicks() const
{
    std::vector<double> t;
    for (int i = 0; i < maxGridLines; ++i)
    {
        const double v = timeStep * i;
        if (v > dur + 0.01)
            break;
        t.push_back (v);
    }
    return t;
}

juce::String MapAxes::delayLabel (double g) const
{
    // With a 0.5 ms step, labels keep one decimal; coarser steps print whole numbers.
    return delayStep < 1.0 ? fixed (g + 0.0, 1) : integerText (g + 0.0);
}

MapAxes mapAxes (const std::vector<float>& delay, const std::vector<unsigned char>& ok, double offset, double slope,
                 double centre, double duration, float mw, float ph)
{
    // Songs are at most 600 s and delays within 20 ms; far larger values only come from
    // damaged states and are clamped so the grids keep to a few dozen labels.
    constexpr double maxDur = 1200.0, maxDelay = 50.0;
    MapAxes m;
    m.mw = mw;
    m.ph = ph;
    m.bottom = plotTop + ph;
    m.dur = std::clamp (tame (std::max (duration, 1.0)), 1.0, maxDur);
    double lo = 1e9, hi = -1e9;
    const size_t n = std::min (delay.size(), ok.size());
    // Only delays flagged ok and finite count; with none, lo and hi start inverted at ±1e9 and
    // only the fitted line's ends below set the range.
    for (size_t i = 0; i < n; ++i)
        if (ok[i] != 0 && std::isfinite (delay[i]))
        {
            lo = std::min (lo, static_cast<double> (delay[i]));
            hi = std::max (hi, static_cast<double> (delay[i]));
        }
    // The fitted line is offset + slope·(t - centre); a is its value at t = 0 and b its value at
    // the end of the take.
    const double a = tame (offset) + tame (slope) * (0.0 - tame (centre));
    const double b = a + tame (slope) * tame (duration);
    lo = std::clamp (std::min ({ lo, a, b }), -maxDelay, maxDelay);
    hi = std::clamp (std::max ({ hi, a, b }), -maxDelay, maxDelay);
    // The padding is 12 % of the range, at least 0.5 ms. Delays 2..4 ms give 1.5..4.5, a span of 3
    // and a 1 ms step; a 200 s take gets 30 s time steps.
    const double margin = std::max (0.12 * (hi - lo), 0.5);
    m.lo = lo - margin;
    m.hi = hi + margin;
    m.span = m.hi - m.lo;
    m.delayStep = m.span > 12.0 ? 5.0 : m.span > 5.0 ? 2.0 : m.span > 2.0 ? 1.0 : 0.5;
    m.timeStep = m.dur > 600.0 ? 120.0 : m.dur > 240.0 ? 60.0 : m.dur > 90.0 ? 30.0 : m.dur > 40.0 ? 10.0 : 5.0;
    return m;
}
} // namespace screen
