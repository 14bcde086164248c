/*
 * Shows a third-octave spectrum of the mix before and after the correction, next to a panel with
 * the two overall levels and the difference between them. A 20 Hz timer copies the newest block of
 * samples from each of the processor's two rings and runs both through one band analyser. It then
 * smooths the bands with a faster rise than fall, keeps a held peak of the output bands and moves
 * a 60 dB scale in 10 dB steps. A repaint happens only when a band moves visibly, the scale moves,
 * or the panel's rounded text state changes. paint reads only that smoothed state and the
 * processor's two levels, and a click resets the held peaks.
 */
#include "SpectrumBlock.h"

#include "ParameterIds.h"
#include "Theme.h"

#include <algorithm>
#include <cmath>

namespace
{
// The starting value of every band, so nothing is drawn before the first analysis.
constexpr float kFloor = -120.0f;
// These are the share of the gap to the new value closed on each tick. A band at -40 dB reaching
// -30 rises 4.5 dB to -35.5; falling to -50 it drops 2.2 dB to -42.2.
constexpr float kRise = 0.45f, kFall = 0.22f;
// The held peak stays for 4 / 0.05 = 80 ticks, which is 4 s at 20 Hz, and then falls 0.2 dB per
// tick.
constexpr float kHoldTicks = 4.0f, kHoldStep = 0.05f, kPeakFall = 0.2f;
// Band moves smaller than this are invisible on a 60 dB scale of about 76 px.
constexpr float kVisibleDb = 0.01f;
const juce::Colour kPanel { 0xff070d1c };

// A missing parameter reads as off; a value above 0.5 counts as on.
bool isOn (const std::atomic<float>* value) noexcept { return value != nullptr && value->load (std::memory_order_relaxed) > 0.5f; }

// Returns 0 for no reading when either level is at or below -60 dB or is NaN (the negated test
// catches NaN), 1 for a gain, 2 for a loss and 3 for no change. The 0.05 edges match the
// one-decimal text: before -20 and after -18.7 give 1.3, mode 1, shown as "+1.3".
int textMode (float before, float after) noexcept
{
    if (! (before > -60.0f && after > -60.0f))
        return 0;
    const double d = static_cast<double> (after) - before;
    return d >= 0.05 ? 1 : (d <= -0.05 ? 2 : 3);
}
} // namespace

// analysedRate stores the processor's rate as it is now, which may still be 0, while the analyser
// falls back to 48 kHz; the first tick with a known rate that differs by more than 1 Hz prepares
// it again.
SpectrumBlock::SpectrumBlock (EditorConnection& processor)
    : proc (processor), analysedRate (processor.processingRate())
{
    analyser.sampleRate = 48000.0;
    analyser.windowEnergy = 1.0;
    analyser.prepare (proc.processingRate() > 0.0 ? proc.processingRate() : 48000.0);
    // A single scratch block is reused for both rings, one after the other.
    samples.assign (blockSize, 0.0f);
    rawBands.fill (kFloor);
    outBands.fill (kFloor);
    peakBands.fill (kFloor);
    peakHold.fill (0.0f);
    // These pointers may be null; isOn treats a missing parameter as off.
    auto& parameters = proc.parameterTree();
    levelMatchValue = parameters.getRawParameterValue (colvane::param::levelMatch);
    bypassValue = parameters.getRawParameterValue (colvane::param::bypass);
    abValue = parameters.getRawParameterValue (colvane::param::ab);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setTooltip ("Spectrum of the mix DI + Amp, in third-octave bars. Muted brass: the level the mix has without the "
                "correction (RAW MIX). Gold: what the correction adds in that band. Rust: what it takes away. Cream "
                "tick: the highest level OUT MIX reached, held for a few seconds so that you can bypass the plugin (or "
                "press A/B) and see the difference. Click to clear the ticks. Both tracks are taken at unity gain.");
    startTimerHz (20);
}

SpectrumBlock::~SpectrumBlock()
{
    stopTimer();
}

// Reads the blockSize samples ending just before count, masking each position into the ring, so
// ringSize must be a power of two. With a block of 4 and a ring of 8, count 10 reads positions 6
// to 9 from slots 6, 7, 0 and 1. Unsigned wrap keeps the masked slots valid even when count is
// below blockSize.
void SpectrumBlock::copyNewest (const Ring& ring, std::uint64_t count, float* dest) noexcept
{
    const std::uint64_t start = count - static_cast<std::uint64_t> (blockSize);
    for (int k = 0; k < blockSize; ++k)
        dest[k] = ring[static_cast<std::size_t> ((start + static_cast<std::uint64_t> (k)) & (ringSize - 1))].load (std::memory_order_relaxed);
}

SpectrumBlock::PanelKey SpectrumBlock::panelKey() const noexcept
{
    const float before = proc.rawMixLevelDb();
    const float after = proc.outMixLevelDb();
    // Levels are compared in tenths of a dB because the texts show one decimal; everything at or
    // below -80 dB shares a single key, matching the "-inf" text.
    const auto tenths = [] (double v) { return v > -80.0 ? std::lround (v * 10.0) : -100000L; };
    // Level-match state 0 (off), 1 (on) or 2 (on with bypass or A/B) times 4, plus textMode 0-3,
    // gives one distinct code from 0 to 11 for each combination.
    const int status = (isOn (levelMatchValue) ? (isOn (bypassValue) || isOn (abValue) ? 2 : 1) : 0) * 4 + textMode (before, after);
    return { tenths (before), tenths (after), std::lround ((static_cast<double> (after) - before) * 10.0), status };
}

void SpectrumBlock::timerCallback()
{
    const double rate = proc.processingRate();
    // The analyser is prepared again only when the processing rate changes by more than 1 Hz, not
    // on small jitter.
    if (rate > 0.0 && std::abs (rate - analysedRate) > 1.0)
    {
        analyser.prepare (rate);
        analysedRate = rate;
    }

    std::array<float, numBands> newRaw {}, newOut {};
    // Acquire pairs with the audio thread's release: every sample under the count is visible.
    copyNewest (proc.rawMixRing(), proc.rawMixWritten(), samples.data());
    analyser.analyse (samples.data(), newRaw.data());
    copyNewest (proc.outMixRing(), proc.outMixWritten(), samples.data());
    analyser.analyse (samples.data(), newOut.data());

    // Before the first analysis the block always repaints once.
    bool moved = ! primed;
    for (std::size_t i = 0; i < numBands; ++i)
    {
        const float oldRaw = rawBands[i], oldOut = outBands[i], oldPeak = peakBands[i];
        if (primed)
        {
            rawBands[i] += (newRaw[i] - rawBands[i]) * (newRaw[i] > rawBands[i] ? kRise : kFall);
            outBands[i] += (newOut[i] - outBands[i]) * (newOut[i] > outBands[i] ? kRise : kFall);
            // When the output reaches the held peak, the peak follows it and the hold restarts.
            // Otherwise the hold counts down, and after that the peak falls but never below the
            // current output band.
            if (outBands[i] >= peakBands[i])
            {
                peakBands[i] = outBands[i];
                peakHold[i] = kHoldTicks;
            }
            else if (peakHold[i] > 0.0f)
                peakHold[i] -= kHoldStep;
            else
                peakBands[i] = std::max (peakBands[i] - kPeakFall, outBands[i]);
        }
        else
        {
            // The first analysis is taken as it is, rather than smoothed up from the -120 dB
            // floor.
            rawBands[i] = newRaw[i];
            outBands[i] = newOut[i];
            peakBands[i] = outBands[i];
            peakHold[i] = kHoldTicks;
        }
        moved = moved || std::abs (rawBands[i] - oldRaw) > kVisibleDb || std::abs (outBands[i] - oldOut) > kVisibleDb
                || std::abs (peakBands[i] - oldPeak) > kVisibleDb;
    }
    primed = true;

    // The scale follows the highest raw band or output peak, starting from the floor.
    float m = kFloor;
    for (std::size_t i = 0; i < numBands; ++i)
        m = std::max ({ m, rawBands[i], peakBands[i] });
    const float top = nextScaleTop (scaleTop, m);
    moved = moved || top != scaleTop;
    scaleTop = top;

    // A still mix (or silence) would otherwise repaint the whole block 20 times a second.
    const auto key = panelKey();
    if (moved || ! (key == shownPanel))
    {
        shownPanel = key;
        repaint();
    }
}

// Silence (at or below -110 dB, or NaN) keeps the scale. Otherwise t is the next multiple of 10 at
// least 1 dB above m: -23 gives -20 and -20.5 gives -10. A higher t is taken at once. A lower one
// only moves the top down 10 dB per tick while t lies two or more steps below: with top 0 and m
// -35, the top goes to -10, then -20, and stays there.
float SpectrumBlock::nextScaleTop (float top, float m) noexcept
{
    if (! (m > -110.0f))
        return top;
    const float t = std::ceil ((m + 1.0f) / 10.0f) * 10.0f;
    if (t > top)
        return t;
    return t < top - 10.5f ? top - 10.0f : top;
}

void SpectrumBlock::mouseDown (const juce::MouseEvent&)
{
    // Peaks restart at the current output with no hold, so each one falls from the next tick on
    // unless the output rises.
    for (std::size_t i = 0; i < numBands; ++i)
    {
        peakBands[i] = outBands[i];
        peakHold[i] = 0.0f;
    }
    repaint();
}

juce::String SpectrumBlock::differenceText (float before, float after)
{
    switch (textMode (before, after))
    {
        case 0: return "--";
        // A gain gets an explicit plus sign; a loss already carries its minus from the number.
        case 1: return "+" + juce::String (static_cast<double> (after) - before, 1);
        case 2: return juce::String (static_cast<double> (after) - before, 1);
        default: return "0.0";
    }
}

juce::Colour SpectrumBlock::differenceColour (const juce::String& text)
{
    // No reading or no change shows in soft cream; any gain or loss shows in brass.
    return text == "--" || text == "0.0" ? Theme::cremeDoux : Theme::laiton;
}

juce::String SpectrumBlock::levelText (float level)
{
    // The same -80 dB cutoff as panelKey, so a change that falls under it never needs a repaint.
    return level > -80.0f ? juce::String (static_cast<double> (level), 1) + " dBFS" : juce::String ("-inf");
}

juce::String SpectrumBlock::bandLabel (int band)
{
    const double c = colvane::BandAnalyser::centre (band);
    // Bands below 16 are labelled in whole hertz; bands 16 and 19 in whole kilohertz; the others
    // in kilohertz with one decimal.
    if (band < 16)
        return juce::String (static_cast<int> (std::round (c)));
    // JUCE reads 0 decimals as "as many as needed", so whole kilohertz go through an int.
    if (band == 16 || band == 19)
        return juce::String (static_cast<int> (std::round (c / 1000.0))) + "k";
    return juce::String (c / 1000.0, 1) + "k";
}

juce::String SpectrumBlock::levelMatchText() const
{
    if (! isOn (levelMatchValue))
        return "level match off";
    return isOn (bypassValue) || isOn (abValue) ? "bypass level-matched" : "level match on";
}

void SpectrumBlock::paint (juce::Graphics& g)
{
    const float W = static_cast<float> (getWidth()), H = static_cast<float> (getHeight());
    // The spectrum panel takes the width left after the 292 px reserved for the right panel.
    const float w = std::max (W - 292.0f, 0.0f);
    const auto small = Theme::mono (8.5f, false);

    // spectrum panel
    g.setColour (kPanel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, H, 7.0f);
    g.setColour (Theme::laiton.withAlpha ((juce::uint8) 0x73));
    g.drawRoundedRectangle (0.5f, 0.5f, std::max (w - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f), 7.0f, 1.2f);

    const float pw = std::max (w - 40.0f, 0.0f), ph = std::max (H - 30.0f, 0.0f);
    float yb = 16.0f + ph;
    const float bottom = scaleTop - 60.0f;
    // Maps a level onto the 60 dB window below scaleTop, clamped to it: with ph = 76 and a top of
    // 0, -30 dB lands 38 px above the baseline yb.
    const auto y = [&] (float v) { return yb - (std::clamp (v, bottom, scaleTop) - bottom) / 60.0f * ph; };

    // grid and dB labels
    g.setFont (Theme::legible (g, small));
    // Lines and labels go from scaleTop - 50 up to scaleTop; the top line is drawn fully
    // transparent, so only its label shows.
    for (int k = 5; k >= 0; --k)
    {
        const float v = scaleTop - 10.0f * static_cast<float> (k);
        const float yv = y (v);
        g.setColour (Theme::acier.withAlpha (k == 0 ? 0.0f : 0.2f));
        if (pw > 0.0f)
            g.fillRect (30.0f, std::floor (yv), pw, 1.0f);
        g.setColour (Theme::acier);
        g.drawText (juce::String (static_cast<int> (v)), juce::Rectangle<float> (1.0f, yv - 6.0f, 26.0f, 12.0f),
                    juce::Justification::centredRight, false);
    }

    // bars
    const float bw = pw / static_cast<float> (numBands);
    for (std::size_t i = 0; i < numBands; ++i)
    {
        const float xi = 30.0f + static_cast<float> (i) * bw + 1.5f;
        // The lower of raw and out is filled from the baseline in muted brass. The gap up to the
        // higher one is gold when the output is higher and rust when it is lower, drawn only when
        // the gap exceeds 0.15 dB. A cream tick marks the raw level.
        const float lo = std::min (rawBands[i], outBands[i]), hi = std::max (rawBands[i], outBands[i]);
        g.setColour (Theme::or3.withAlpha ((juce::uint8) 0xd9));
        g.fillRect (xi, y (lo), bw - 3.0f, yb - y (lo));
        if (hi - lo > 0.15f)
        {
            g.setColour (outBands[i] >= rawBands[i] ? Theme::laiton : Theme::rouilleOrange);
            g.fillRect (xi, y (hi), bw - 3.0f, y (lo) - y (hi));
        }
        g.setColour (Theme::creme.withAlpha ((juce::uint8) 0xe6));
        g.fillRect (xi - 1.0f, y (rawBands[i]) - 0.5f, bw - 1.0f, 1.2f);
        // The peak tick is left out when it sits at the bottom of the scale, where the clamp would
        // pin it to the baseline.
        if (peakBands[i] > bottom + 0.5f)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xf2));
            g.fillRect (xi, y (peakBands[i]) - 1.5f, bw - 3.0f, 2.2f);
        }
    }

    // band labels
    yb += 1.0f;
    g.setColour (Theme::acier);
    // Only every third band and band 20 get a label, so the labels do not overlap.
    for (const int k : { 0, 3, 6, 9, 12, 15, 18, 20 })
        g.drawText (bandLabel (k), juce::Rectangle<float> (30.0f + (static_cast<float> (k) + 0.5f) * bw - 16.0f, yb + 1.0f, 32.0f, 12.0f),
                    juce::Justification::centred, false);
    g.drawText ("Hz", juce::Rectangle<float> (2.0f, yb + 1.0f, 26.0f, 12.0f), juce::Justification::centredRight, false);

    // legend
    auto row = juce::Rectangle<float> (36.0f, 2.0f, pw - 6.0f, 12.0f);
    const auto legendItem = [&] (juce::Colour colour, const char* text, float width)
    {
        g.setColour (colour);
        g.fillRect (row.getX(), row.getY() + row.getHeight() / 2.0f - 3.0f, 8.0f, 6.0f);
        g.setColour (Theme::cremeDoux);
        g.drawText (text, juce::Rectangle<float> (row.getX() + 11.0f, row.getY(), width, 12.0f), juce::Justification::centredLeft, false);
        // Each item uses up its width from the row; the min keeps the row from going negative when
        // the panel is narrow.
        row.removeFromLeft (std::min (row.getWidth(), width + 18.0f));
    };
    legendItem (Theme::or3, "RAW MIX", 50.0f);
    legendItem (Theme::laiton, "gain", 28.0f);
    legendItem (Theme::rouilleOrange, "loss", 28.0f);
    legendItem (juce::Colours::white, "peak of OUT MIX", 100.0f);

    // title
    const float tw = std::min (row.getWidth(), 230.0f);
    g.setFont (Theme::legible (g, Theme::mono (8.5f, true)));
    g.setColour (Theme::laiton.withAlpha ((juce::uint8) 0xcc));
    g.drawText ("MIX DI + AMP   THIRD-OCTAVE   dBFS", row.withLeft (row.getRight() - tw), juce::Justification::centredRight, false);

    // right panel
    const float side = std::min (W, 288.0f);
    const float pw2 = std::max (side - 8.0f, 0.0f), px = W - side + 4.0f;
    g.setColour (juce::Colour (0xbf070d1c));
    g.fillRoundedRectangle (px, 0.0f, pw2, H, 7.0f);
    g.setColour (Theme::laiton.withAlpha ((juce::uint8) 0x40));
    g.drawRoundedRectangle (px + 0.5f, 0.5f, std::max (pw2 - 1.0f, 0.0f), std::max (H - 1.0f, 0.0f), 7.0f, 1.0f);
    g.setFont (Theme::mono (10.0f, true));
    g.setColour (Theme::laiton.withAlpha ((juce::uint8) 0xe6));
    g.drawText ("WHAT THE CORRECTION CHANGES", juce::Rectangle<float> (px + 12.0f, 0.0f, std::max (pw2 - 12.0f, 0.0f), 20.0f),
                juce::Justification::centredLeft, false);

    const float before = proc.rawMixLevelDb();
    const float after = proc.outMixLevelDb();
    // The headline difference and its colour come from the same two levels that panelKey rounds,
    // so the timer repaints whenever this text could change.
    const auto difference = differenceText (before, after);
    g.setFont (Theme::anton (40.0f));
    g.setColour (differenceColour (difference));
    g.drawText (difference, juce::Rectangle<float> (px + 10.0f, 20.0f, 130.0f, 46.0f), juce::Justification::centredLeft, true);

    g.setFont (Theme::legible (g, Theme::mono (9.5f, true)));
    g.setColour (Theme::acier);
    g.drawText ("dB", juce::Rectangle<float> (px + 10.0f, 64.0f, 30.0f, 12.0f), juce::Justification::centredLeft, false);
    g.setFont (Theme::legible (g, small));
    g.drawText ("OUT MIX vs RAW MIX", juce::Rectangle<float> (px + 32.0f, 64.0f, 140.0f, 12.0f), juce::Justification::centredLeft, false);

    const auto levelRow = [&] (const char* label, float level, float rowY)
    {
        g.setFont (Theme::legible (g, Theme::mono (9.0f, true)));
        g.setColour (Theme::acierClair);
        g.drawText (label, juce::Rectangle<float> (px + 10.0f, rowY, 58.0f, 12.0f), juce::Justification::centredLeft, false);
        g.setFont (Theme::legible (g, Theme::mono (9.5f, false)));
        g.setColour (Theme::creme);
        g.drawText (levelText (level), juce::Rectangle<float> (px + 62.0f, rowY, 76.0f, 12.0f), juce::Justification::centredRight, false);
    };
    levelRow ("RAW MIX", before, 78.0f);
    levelRow ("OUT MIX", after, 90.0f);

    g.setFont (Theme::legible (g, small));
    // The status line is brass whenever level match is on, and steel when it is off.
    g.setColour (isOn (levelMatchValue) ? Theme::laiton.withAlpha ((juce::uint8) 0xd9) : Theme::acier);
    g.drawText (levelMatchText(), juce::Rectangle<float> (px + pw2 - 150.0f, 86.0f, 140.0f, 12.0f), juce::Justification::centredRight, false);
}
