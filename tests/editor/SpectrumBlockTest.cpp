/*
 * Tests SpectrumBlock, the editor panel that takes the newest block from two sample rings (RAW MIX
 * and OUT MIX), runs it through a band analyser, smooths the bars, holds the peaks, picks a scale
 * top and paints the result. Rig builds a block over hand-set processor readings and stops its
 * timer, so each test publishes samples with mixes and then calls timerCallback itself. The order
 * is always publish, then tick, then read fields or render. Repaints are counted through a
 * RepaintCounter set as the block's cached image. Pure static helpers such as copyNewest,
 * nextScaleTop and the text functions are tested directly, without a tick.
 */
#include "AllocationGuard.h"
#include "BandAnalyser.h"
#include "EditorTestKit.h"
#include "PluginProcessor.h"
#include "SignalKit.h"
#include "SpectrumBlock.h"
#include "Theme.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace param = colvane::param;

namespace ct = colvane::test;

using colvane::test::RepaintCounter;
using colvane::test::setParam;

namespace
{
// N is one analysis block and kRing is the ring length, taken from the block so the tests track
// any change to either.
constexpr int N = SpectrumBlock::blockSize;
constexpr int kRing = SpectrumBlock::ringSize;
// About -3.01 dB: the band level the analyser reports for a full-scale sine, and the level the
// tests expect from tone (1.0f).
const float kHalfPowerDb = static_cast<float> (10.0 * std::log10 (0.5));

// Writes x as the newest x.size() samples of a ring whose count becomes count, the rest zero.
void publish (SpectrumBlock::Ring& ring, std::atomic<std::uint64_t>& counter, const std::vector<float>& x, std::uint64_t count)
{
    // Zeroing first wipes any earlier publish, so every slot outside the new samples reads as
    // silence.
    for (auto& v : ring)
        v.store (0.0f);
    // The last value lands in slot (count - 1) mod kRing, so the counter points one past the
    // newest sample, as the block expects.
    for (std::size_t k = 0; k < x.size(); ++k)
        ring[static_cast<std::size_t> ((count - x.size() + k) % kRing)].store (x[k]);
    // The count is stored after the samples, so a tick never sees a count whose samples are not
    // yet written.
    counter.store (count);
}

// The processor with the rate it tells the editor set by hand: a host's prepare never
// leaves it at 0 or half a hertz off a rate, which the block must ride out all the same.
struct RatedProcessor final : ColvaneProcessor
{
    // Atomic and set directly by a test, so processingRate can report 0 or an off-by-half-hertz
    // rate.
    std::atomic<double> rate { 48000.0 };
    double processingRate() const override { return rate.load(); }
};

// Owns the readings and the block built on them; the readings must outlive the block, which the
// member order ensures.
struct Rig
{
    ct::HandReadings p;
    std::unique_ptr<SpectrumBlock> block;
    // Bumped by the RepaintCounter each time the block repaints.
    int repaints = 0;

    explicit Rig (double rate = 48000.0)
    {
        p.rate = rate;
        // The block is built after the rate is set, so its analyser is prepared at that rate
        // (analysedRate starts equal to it).
        block = std::make_unique<SpectrumBlock> (p);
        // With no timer, nothing ticks between a publish and the checks that follow it.
        block->stopTimer(); // ticks are driven by hand
        // 1032 wide leaves a 700-pixel plot in BarColoursByPixelProbes: 1032 - 292 - 40.
        block->setBounds (0, 0, 1032, 106);
        block->setVisible (true);
        block->setCachedComponentImage (new RepaintCounter (&repaints));
        // Setup may already have repainted; counting starts from the first tick.
        repaints = 0;
    }

    // Both rings get the same count, so the two windows cover the same samples.
    void mixes (const std::vector<float>& raw, const std::vector<float>& out, std::uint64_t count = 50000)
    {
        publish (p.rawRing, p.rawCount, raw, count);
        publish (p.outRing, p.outCount, out, count);
    }
};

// A 1 kHz sine one block long; at its own rate it falls in band 16, the band labelled "1k".
std::vector<float> tone (float amplitude, double rate = 48000.0) { return ct::sine (N, rate, 1000.0, amplitude); }
std::vector<float> silence() { return std::vector<float> (N, 0.0f); }

// A fresh analyser's reading of x, which is the level the block's bars move toward.
float levelOf (const std::vector<float>& x, int band, double rate = 48000.0)
{
    colvane::BandAnalyser a;
    a.prepare (rate);
    float out[colvane::BandAnalyser::numBands];
    a.analyse (x.data(), out);
    return out[band];
}

// A synthetic press at (10, 10) with c as both the event and the originating component, enough to
// drive mouseDown.
juce::MouseEvent pressOn (juce::Component& c)
{
    const juce::Point<float> at (10.0f, 10.0f);
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys(), 0.0f, 0.0f, 0.0f,
                             0.0f, 0.0f, &c, &c, juce::Time(), at, juce::Time(), 1, false);
}

// The image starts transparent, so pixels the block leaves unpainted keep alpha 0, which
// PanelsByWidth checks.
juce::Image render (SpectrumBlock& block)
{
    juce::Image image (juce::Image::ARGB, block.getWidth(), block.getHeight(), true);
    juce::Graphics g (image);
    block.paint (g);
    return image;
}
} // namespace

// Each slot holds its own index, so every copied value names the slot it came from. The counts
// cover zero, values below and at ring multiples, and values around 2^32, where 32-bit index
// arithmetic would go wrong.
TEST (SpectrumBlock, CopiesTheNewestBlockOfTheRingAcrossEveryWrap)
{
    auto ring = std::make_unique<SpectrumBlock::Ring>();
    for (int i = 0; i < kRing; ++i)
        (*ring)[static_cast<std::size_t> (i)].store (static_cast<float> (i));
    const std::uint64_t two32 = std::uint64_t { 1 } << 32;
    for (const std::uint64_t count : { std::uint64_t { 16384 }, std::uint64_t { 32768 }, std::uint64_t { 40000 },
                                       std::uint64_t { 5000 }, std::uint64_t { 0 }, two32 - 3, two32, two32 + 7,
                                       (two32 << 1) + 12345, two32 * 4096 - 1 })
    {
        SCOPED_TRACE (count);
        std::vector<float> dest (N, -1.0f);
        SpectrumBlock::copyNewest (*ring, count, dest.data());
        bool allRight = true;
        for (int k = 0; k < N; ++k)
        {
            // the ring slot of absolute sample count - N + k, computed without wrapping tricks
            const auto absolute = static_cast<long double> (count) - N + k;
            // The inner fmod can be negative when count < N (count 0 gives -N + k); adding kRing
            // and taking fmod again gives the wrapped slot.
            const auto slot = static_cast<float> (std::fmod (std::fmod (absolute, static_cast<long double> (kRing)) + kRing, kRing));
            allRight = allRight && dest[static_cast<std::size_t> (k)] == slot;
        }
        EXPECT_TRUE (allRight);
        // Adding kRing before the modulo keeps count 0 from wrapping the unsigned value: (0 +
        // kRing - 1) % kRing = kRing - 1.
        EXPECT_EQ (dest[N - 1], static_cast<float> ((count + kRing - 1) % kRing)); // the sample just before count
    }
}

// Both counts lie near 2^32, one just below and one above, so the read window works out the same
// on both sides of it.
TEST (SpectrumBlock, TickReadsTheRingsWindowEndingAtTheirCountsNearTwoToThe32)
{
    for (const std::uint64_t count : { (std::uint64_t { 1 } << 32) - 100, (std::uint64_t { 1 } << 32) + 9000 })
    {
        SCOPED_TRACE (count);
        Rig rig;
        rig.mixes (tone (1.0f), tone (0.5f), count);
        // A single tick on an unprimed block sets the bars straight to the analysed levels, with
        // no smoothing from -120.
        rig.block->timerCallback();
        EXPECT_TRUE (rig.block->primed);
        EXPECT_NEAR (rig.block->rawBands[16], kHalfPowerDb, 0.02);
        // Amplitude 0.5 is 20·log10(0.5) ≈ -6.02 dB, so OUT MIX reads about -9.03 dB.
        EXPECT_NEAR (rig.block->outBands[16], kHalfPowerDb - 6.0206f, 0.02);
        EXPECT_LT (rig.block->rawBands[10], -90.0f);
        EXPECT_EQ (rig.block->peakBands[16], rig.block->outBands[16]);
        // A new peak starts its hold at 4.0, the value the hold later counts down from.
        EXPECT_EQ (rig.block->peakHold[16], 4.0f);
        EXPECT_EQ (rig.block->scaleTop, 0.0f); // loudest -3 dB
        EXPECT_EQ (rig.repaints, 1);
    }
}

// Starts unprimed at the -120 dB floor with the scale top at -10. Priming on silence comes first,
// so later ticks show the smoothing rather than the first tick's jump.
TEST (SpectrumBlock, BarsRiseAndFallByTheirFactorsOncePrimed)
{
    Rig rig;
    EXPECT_FALSE (rig.block->primed);
    EXPECT_EQ (rig.block->rawBands[16], -120.0f);
    EXPECT_EQ (rig.block->scaleTop, -10.0f);

    rig.mixes (silence(), silence());
    rig.block->timerCallback(); // primes on silence
    ASSERT_EQ (rig.block->outBands[16], -120.0f);

    const float loud = levelOf (tone (1.0f), 16);
    rig.mixes (tone (1.0f), tone (1.0f));
    float expected = -120.0f;
    for (int tick = 0; tick < 3; ++tick)
    {
        rig.block->timerCallback();
        // Rising moves 0.45 of the gap: from -120 toward -3.01 the first tick gives -120 + 116.99
        // × 0.45 ≈ -67.35.
        expected += (loud - expected) * 0.45f;
        EXPECT_FLOAT_EQ (rig.block->rawBands[16], expected) << tick;
        EXPECT_FLOAT_EQ (rig.block->outBands[16], expected) << tick;
    }
    rig.mixes (silence(), silence());
    for (int tick = 0; tick < 3; ++tick)
    {
        rig.block->timerCallback();
        // Falling moves only 0.22 of the gap, so bars drop more slowly than they rise.
        expected += (-120.0f - expected) * 0.22f;
        EXPECT_FLOAT_EQ (rig.block->rawBands[16], expected) << tick;
    }
}

TEST (SpectrumBlock, PeakIsHeldThenFallsTwoTenthsPerTickToTheLevel)
{
    Rig rig;
    rig.mixes (tone (1.0f), tone (1.0f));
    // Fifty ticks bring the bars to the steady level, so level and peak agree exactly.
    for (int tick = 0; tick < 50; ++tick)
        rig.block->timerCallback();
    // a steady level ties with its peak every tick, which renews the hold
    const float held = rig.block->peakBands[16];
    EXPECT_EQ (held, rig.block->outBands[16]);
    EXPECT_EQ (rig.block->peakHold[16], 4.0f);

    // OUT MIX falls 20 dB; the bars fall by 0.22 of the gap each tick
    rig.mixes (tone (1.0f), tone (0.1f));
    int heldTicks = 0;
    while (rig.block->peakBands[16] == held && heldTicks < 200)
    {
        rig.block->timerCallback();
        ++heldTicks;
    }
    // the hold counts 4.0 down by 0.05 a tick while above 0: 80 steps in exact arithmetic,
    // one more because 0.05 is not exact in float; the peak then drops on the next tick
    EXPECT_EQ (heldTicks, 82);
    // With the hold spent, the peak drops by 0.2 dB per tick.
    EXPECT_NEAR (rig.block->peakBands[16], held - 0.2f, 1e-4);
    float previous = rig.block->peakBands[16];
    int falling = 0;
    // Loop until the peak meets the falling bar; the cap of 200 stops a failing run from looping
    // forever.
    while (rig.block->peakBands[16] > rig.block->outBands[16] && falling < 200)
    {
        rig.block->timerCallback();
        const float now = rig.block->peakBands[16];
        if (now > rig.block->outBands[16])
        {
            EXPECT_NEAR (previous - now, 0.2f, 1e-4);
        }
        previous = now;
        ++falling;
    }
    // 20 dB at 0.2 dB a tick, then it meets the level and follows it
    EXPECT_NEAR (falling, 100, 2);
    EXPECT_EQ (rig.block->peakBands[16], rig.block->outBands[16]);
}

TEST (SpectrumBlock, ClickDropsThePeaksToTheLevelAndClearsTheHolds)
{
    Rig rig;
    rig.mixes (tone (1.0f), tone (1.0f));
    rig.block->timerCallback();
    rig.mixes (tone (1.0f), tone (0.1f));
    for (int tick = 0; tick < 10; ++tick)
        rig.block->timerCallback();
    // A gap of more than 5 dB ensures that the click has a visible drop to make.
    ASSERT_GT (rig.block->peakBands[16], rig.block->outBands[16] + 5.0f);
    const int before = rig.repaints;
    rig.block->mouseDown (pressOn (*rig.block));
    EXPECT_GT (rig.repaints, before);
    for (int b = 0; b < SpectrumBlock::numBands; ++b)
    {
        EXPECT_EQ (rig.block->peakBands[static_cast<std::size_t> (b)], rig.block->outBands[static_cast<std::size_t> (b)]);
        EXPECT_EQ (rig.block->peakHold[static_cast<std::size_t> (b)], 0.0f);
    }
    // no hold left: the next tick the peak falls by 0.2 unless the level catches it
    const float peak = rig.block->peakBands[16];
    rig.block->timerCallback();
    // Whichever is higher: the 0.2 dB fall, or the level catching the peak.
    EXPECT_NEAR (rig.block->peakBands[16], std::max (peak - 0.2f, rig.block->outBands[16]), 1e-4);
}

// nextScaleTop is a pure step from the old top and a level m. As the cases show, tops move in 10
// dB steps, rise at once to whatever the level needs, fall at most one step per call, and ignore
// levels at or below -110 dB.
TEST (SpectrumBlock, ScaleRisesAtOnceAndFallsOneStepPerTick)
{
    struct Step
    {
        float m, top;
    };
    struct Sequence
    {
        const char* what;
        float start;
        std::vector<Step> steps;
    };
    const Sequence sequences[] = {
        { "-3 dB lifts the top to 0", -10.0f, { { -3.0f, 0.0f } } },
        { "-12 dB is within a step of 0: the top stays", 0.0f, { { -12.0f, 0.0f }, { -12.0f, 0.0f } } },
        // -25 needs -20: from 0 one step to -10, and there it stays, the needed top being
        // only 10 dB below (the level lies 15 dB under the top, well inside the scale)
        { "-25 dB from 0: one step down, then held", 0.0f, { { -25.0f, -10.0f }, { -25.0f, -10.0f }, { -25.0f, -10.0f } } },
        { "-35 dB from 0: two steps down, then held", 0.0f, { { -35.0f, -10.0f }, { -35.0f, -20.0f }, { -35.0f, -20.0f } } },
        { "1 dB of headroom: -1 dB needs 0, -0.99 dB needs +10", -10.0f, { { -1.0f, 0.0f }, { -0.99f, 10.0f } } },
        { "a loud level lifts a low top in one tick", -60.0f, { { -0.99f, 10.0f } } },
        { "silence leaves the top", -20.0f, { { -110.0f, -20.0f }, { -120.0f, -20.0f } } },
        { "just above silence counts", -20.0f, { { -109.0f, -30.0f }, { -109.0f, -40.0f } } },
        { "a top of 40 falls to -40 in eight ticks for a level of -55", 40.0f,
          { { -55.0f, 30.0f }, { -55.0f, 20.0f }, { -55.0f, 10.0f }, { -55.0f, 0.0f }, { -55.0f, -10.0f },
            { -55.0f, -20.0f }, { -55.0f, -30.0f }, { -55.0f, -40.0f }, { -55.0f, -40.0f } } },
    };
    for (const auto& s : sequences)
    {
        SCOPED_TRACE (s.what);
        float top = s.start;
        for (std::size_t i = 0; i < s.steps.size(); ++i)
        {
            // Each step feeds back the previous result, as successive ticks would.
            top = SpectrumBlock::nextScaleTop (top, s.steps[i].m);
            EXPECT_EQ (top, s.steps[i].top) << "step " << i;
        }
    }
}

// Amplitude 0.01 is -40 dB, so the tone reads about -43 dB in band 16.
TEST (SpectrumBlock, ScaleFollowsTheHeldPeakThroughTheTick)
{
    Rig rig;
    rig.mixes (tone (1.0f), tone (1.0f));
    rig.block->timerCallback();
    EXPECT_EQ (rig.block->scaleTop, 0.0f);
    // both mixes 40 dB down: the bars sink but the held peak keeps the top for its hold
    rig.mixes (tone (0.01f), tone (0.01f));
    // Sixty ticks stay inside the 82-tick hold found above, so the held peak still sets the top at
    // 0.
    for (int tick = 0; tick < 60; ++tick)
        rig.block->timerCallback();
    EXPECT_EQ (rig.block->scaleTop, 0.0f);
    for (int tick = 0; tick < 400; ++tick)
        rig.block->timerCallback();
    EXPECT_EQ (rig.block->scaleTop, -30.0f); // -43 dB needs -40, one step of hysteresis above it
}

// The rate is adopted only when it moves by more than 1 Hz and is not 0. So 48000.5 is ignored, 0
// is ignored, 44100 is taken, 44101 (exactly 1 Hz away) is ignored, and 96000 is taken.
TEST (SpectrumBlock, AnalyserFollowsTheRateOnlyWhenItMovesMoreThanOneHertz)
{
    Rig rig (48000.0);
    EXPECT_EQ (rig.block->analysedRate, 48000.0);
    EXPECT_EQ (rig.block->analyser.sampleRate, 48000.0);
    rig.mixes (silence(), silence());
    struct Step
    {
        double processorRate, analysed;
    };
    for (const Step s : { Step { 48000.5, 48000.0 }, Step { 0.0, 48000.0 }, Step { 44100.0, 44100.0 },
                          Step { 44101.0, 44100.0 }, Step { 96000.0, 96000.0 } })
    {
        SCOPED_TRACE (s.processorRate);
        rig.p.rate = s.processorRate;
        rig.block->timerCallback();
        EXPECT_EQ (rig.block->analysedRate, s.analysed);
        EXPECT_EQ (rig.block->analyser.sampleRate, s.analysed);
    }
    // and the analysis is right at the new rate
    rig.mixes (tone (1.0f, 96000.0), tone (1.0f, 96000.0));
    // A block built at 96 kHz reads the 96 kHz tone at the same -3 dB as the 48 kHz case.
    Rig fresh (96000.0);
    fresh.mixes (tone (1.0f, 96000.0), tone (1.0f, 96000.0));
    fresh.block->timerCallback();
    EXPECT_NEAR (fresh.block->rawBands[16], kHalfPowerDb, 0.02);
}

// With rate 0 at construction, the analyser is prepared at 48000 while analysedRate records the 0
// it was given.
TEST (SpectrumBlock, UnpreparedProcessorRateStartsAt48k)
{
    RatedProcessor p;
    p.rate = 0.0;
    SpectrumBlock block (p);
    EXPECT_EQ (block.analyser.sampleRate, 48000.0);
    EXPECT_EQ (block.analysedRate, 0.0);
}

TEST (SpectrumBlock, TickAllocatesNothing)
{
    Rig rig;
    rig.mixes (ct::whiteNoise (N, 4, 0.3f), tone (0.3f));
    // The first tick runs outside the guard, so any one-time setup is not counted; only the steady
    // ticks after it are checked.
    rig.block->timerCallback();
    ct::AllocationGuard guard;
    for (int tick = 0; tick < 5; ++tick)
        rig.block->timerCallback();
    EXPECT_EQ (guard.allocations(), 0);
    EXPECT_EQ (guard.frees(), 0);
}

TEST (SpectrumBlock, StillMixStopsRepaintingAndAMovingOneRepaints)
{
    Rig rig;
    rig.mixes (tone (0.5f), tone (0.5f));
    // After 200 ticks of a steady tone the bars and peaks have settled, so further ticks change
    // nothing visible.
    for (int tick = 0; tick < 200; ++tick)
        rig.block->timerCallback();
    rig.repaints = 0;
    for (int tick = 0; tick < 20; ++tick)
        rig.block->timerCallback();
    EXPECT_EQ (rig.repaints, 0);

    rig.p.outLevelDb.store (-20.0f);
    rig.block->timerCallback();
    EXPECT_EQ (rig.repaints, 1); // the level text changed
    // -20.0 and -20.01 both show as -20.0 at one decimal, so there is no repaint.
    rig.p.outLevelDb.store (-20.01f);
    rig.block->timerCallback();
    EXPECT_EQ (rig.repaints, 1); // the same tenth of a dB

    setParam (rig.p, param::levelMatch, 1.0f);
    rig.block->timerCallback();
    EXPECT_EQ (rig.repaints, 2); // status text changed

    // A 6 dB drop in OUT MIX moves the bars, which repaints.
    rig.mixes (tone (0.5f), tone (0.25f));
    rig.block->timerCallback();
    EXPECT_EQ (rig.repaints, 3);
}

// The text is "--" when either level is at or below -60. Otherwise it is after minus before, to
// one decimal with a sign, or an unsigned "0.0" when that rounds to zero. The colour is chosen
// from the text alone: brass for a signed difference, cremeDoux otherwise.
TEST (SpectrumBlock, DifferenceTextAndColour)
{
    struct Case
    {
        float before, after;
        const char* text;
        bool brass;
    };
    const Case cases[] = {
        { -59.0f, -61.0f, "--", false },  { -61.0f, -20.0f, "--", false },  { -60.0f, -20.0f, "--", false },
        { -20.0f, -19.97f, "0.0", false }, { -20.0f, -20.04f, "0.0", false }, { -20.0f, -18.5f, "+1.5", true },
        { -20.0f, -21.5f, "-1.5", true },  { -20.0f, -19.9f, "+0.1", true },  { -20.0f, -26.26f, "-6.3", true },
        { -59.9f, -3.0f, "+56.9", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.before) + " -> " + juce::String (c.after));
        const auto text = SpectrumBlock::differenceText (c.before, c.after);
        EXPECT_EQ (text, juce::String (c.text));
        EXPECT_EQ (SpectrumBlock::differenceColour (text), c.brass ? Theme::laiton : Theme::cremeDoux);
    }
}

// Levels at or below -80 show "-inf". Positive levels have no plus sign: 1.26 gives "1.3 dBFS".
TEST (SpectrumBlock, LevelRowTexts)
{
    struct Case
    {
        float level;
        const char* text;
    };
    for (const Case c : { Case { -80.0f, "-inf" }, Case { -90.0f, "-inf" }, Case { -79.9f, "-79.9 dBFS" },
                          Case { -12.34f, "-12.3 dBFS" }, Case { -3.05f, "-3.0 dBFS" }, Case { 1.26f, "1.3 dBFS" } })
        EXPECT_EQ (SpectrumBlock::levelText (c.level), juce::String (c.text)) << c.level;
}

// Band 0 is 25 Hz and every third band is an octave up. Labels round to whole hertz and switch to
// k at 1000, dropping a ".0".
TEST (SpectrumBlock, BandLabels)
{
    const char* expected[] = { "25", "50", "100", "200", "400", "800", "1.6k", "2.5k" };
    int i = 0;
    for (const int k : { 0, 3, 6, 9, 12, 15, 18, 20 })
        EXPECT_EQ (SpectrumBlock::bandLabel (k), juce::String (expected[i++])) << k;
    EXPECT_EQ (SpectrumBlock::bandLabel (1), juce::String ("32")); // 31.5 rounds away from zero
    EXPECT_EQ (SpectrumBlock::bandLabel (16), juce::String ("1k"));
    EXPECT_EQ (SpectrumBlock::bandLabel (19), juce::String ("2k"));
}

// Level match off wins over everything. With it on, either bypass or ab turns the text into
// "bypass level-matched".
TEST (SpectrumBlock, LevelMatchStatusTexts)
{
    struct Case
    {
        float levelmatch, bypass, ab;
        const char* text;
    };
    const Case cases[] = {
        { 1, 0, 0, "level match on" }, { 1, 0, 1, "bypass level-matched" }, { 1, 1, 0, "bypass level-matched" },
        { 1, 1, 1, "bypass level-matched" }, { 0, 0, 0, "level match off" }, { 0, 1, 1, "level match off" },
        { 0, 0, 1, "level match off" },
    };
    Rig rig;
    for (const auto& c : cases)
    {
        setParam (rig.p, param::levelMatch, c.levelmatch);
        setParam (rig.p, param::bypass, c.bypass);
        setParam (rig.p, param::ab, c.ab);
        EXPECT_EQ (rig.block->levelMatchText(), juce::String (c.text)) << c.levelmatch << c.bypass << c.ab;
    }
}

TEST (SpectrumBlock, PanelsByWidth)
{
    struct Case
    {
        int width;
        bool spectrumPanel; // the spectrum panel's fill at (2, 50)
    };
    // At 1032 the spectrum panel is 740 wide. At 292 it has zero width, and at 200 the right panel
    // fills the block: px = 200 - 200 + 4 = 4.
    for (const Case c : { Case { 1032, true }, Case { 292, false }, Case { 200, false } })
    {
        SCOPED_TRACE (c.width);
        Rig rig;
        rig.block->setSize (c.width, 106);
        const auto image = render (*rig.block);
        // the spectrum panel is max(W - 292, 0) wide; the right panel starts at W - min(W, 288) + 4
        EXPECT_EQ (image.getPixelAt (2, 50).getAlpha() == 0xff, c.spectrumPanel);
        const int px = c.width - std::min (c.width, 288) + 4;
        EXPECT_GT (image.getPixelAt (px + 3, 50).getAlpha(), 0x80);
        if (! c.spectrumPanel)
        {
            // The 4-pixel strip left of the right panel stays unpainted, so it keeps the image's
            // alpha 0.
            EXPECT_EQ (image.getPixelAt (px - 2, 50).getAlpha(), 0);
        }
    }
}

TEST (SpectrumBlock, BarColoursByPixelProbes)
{
    // RAW MIX 1 kHz at -3 dB, OUT MIX at -9 dB in band 16: a loss, so the part of the bar
    // between the two levels is rust over the brass base.
    Rig rig;
    rig.mixes (tone (1.0f), tone (0.5f));
    rig.block->timerCallback();
    const auto image = render (*rig.block);
    // pw = 700 and bw ≈ 33.33, so band 16's centre is x = 30 + 533.33 + 16.67 = 580. ph = 76.
    const float pw = 1032.0f - 292.0f - 40.0f, ph = 106.0f - 30.0f, bw = pw / 21.0f;
    const int x = static_cast<int> (30.0f + 16.0f * bw + bw / 2.0f);
    // Maps -60 dB to the plot bottom at y = 92 and 0 dB to its top at y = 16. For example, -3 dB
    // gives y ≈ 19.8 and -9 dB gives y ≈ 27.4.
    const auto yOf = [&] (float v) { return 16.0f + ph - (v + 60.0f) / 60.0f * ph; };
    const auto between = image.getPixelAt (x, static_cast<int> ((yOf (rig.block->rawBands[16]) + yOf (rig.block->outBands[16])) / 2.0f));
    EXPECT_EQ (between.getARGB(), Theme::rouilleOrange.getARGB());
    // the base below both levels: or3 at alpha 0xd9 over the panel's dark blue
    const auto base = image.getPixelAt (x, static_cast<int> (16.0f + ph - 3.0f));
    const auto expectedBase = juce::Colour (0xff070d1c).overlaidWith (Theme::or3.withAlpha ((juce::uint8) 0xd9));
    // A tolerance of 2 per channel allows for rounding in the alpha blend.
    EXPECT_NEAR (base.getRed(), expectedBase.getRed(), 2);
    EXPECT_NEAR (base.getGreen(), expectedBase.getGreen(), 2);
    EXPECT_NEAR (base.getBlue(), expectedBase.getBlue(), 2);
    // a gain instead shows brass
    Rig gain;
    // The levels are swapped, so OUT MIX is 6 dB above RAW MIX in band 16.
    gain.mixes (tone (0.5f), tone (1.0f));
    gain.block->timerCallback();
    const auto image2 = render (*gain.block);
    const auto gained = image2.getPixelAt (x, static_cast<int> ((yOf (gain.block->rawBands[16]) + yOf (gain.block->outBands[16])) / 2.0f));
    EXPECT_EQ (gained.getARGB(), Theme::laiton.getARGB());
}
