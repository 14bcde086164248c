/*
 * Tests the analysis that compares an amp capture with its DI. Each test builds settings with
 * settingsAt and runs either the front end alone (runFront, which fills an AnalysisResult and
 * returns the LearnFrontEnd) or the whole analyse call, then checks the verdict, message and sums.
 * The tests cover how frame size follows capture length, which frames count as active, band edges
 * per target, coherence and gain on known signal pairs, and the mids delay search. They also check
 * that bad input stays finite, and that FramePairs gives the same bits whether frames are held or
 * transformed again.
 */
#include "Analyse.h"
#include "FramePairs.h"
#include "Spectra.h"
#include "SignalKit.h"
#include "VocabularyPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <ostream>
#include <vector>


using namespace colvane;
namespace ct = colvane::test;
using ct::bassNoise;
using ct::delayed;

namespace
{
// The tests compare these sentences with the result's message character for character, so they
// must match the analysis text exactly.
constexpr const char* kTooShort = "Capture too short: play a longer passage.";
constexpr const char* kNotEnoughSignal = "Not enough signal: both tracks must play during the capture.";
constexpr const char* kNoRelation = "No relation found between the two tracks (too little coherence): nothing applied.";

// Baseline settings that each test starts from: bass target, a 25 to 300 Hz band and a coherence
// minimum of 0.5. Tests change single fields from here.
AnalysisSettings settingsAt (double rate)
{
    AnalysisSettings s;
    s.sampleRate = rate;
    s.bandLo = 25.0;
    s.bandHi = 300.0;
    s.target = Target::bass;
    s.coherenceMin = 0.5;
    s.maxAdvanceMs = 19.625;
    return s;
}

// Holds both outputs, so a test can check the front end's own fields and the result it wrote.
struct Run
{
    AnalysisResult result;
    LearnFrontEnd front;
};

Run runFront (const std::vector<float>& amp, const std::vector<float>& di, const AnalysisSettings& s)
{
    Run r;
    // runLearnFrontEnd writes into r.result through the reference and returns the front end, so
    // both members are filled by this one call.
    r.front = runLearnFrontEnd (amp.data(), di.data(), amp.size(), s, r.result);
    return r;
}

// Only the listed double fields are checked; a single NaN or infinity among them fails the whole
// result.
bool allFinite (const AnalysisResult& r)
{
    for (double v : { r.confidence, r.gain, r.bestGain, r.rawGain, r.bandLo, r.bandHi, r.usefulLo, r.usefulHi,
                      r.coh, r.midDelay, r.refTimeSec })
        if (! std::isfinite (v))
            return false;
    return true;
}

// Bins whose cross spectrum is that of an amp late by delayMs.
BinSet alignedBins (int count, double delayMs)
{
    BinSet bins;
    for (int i = 0; i < count; ++i)
    {
        // Bins are spaced 41 Hz apart from 260 Hz, so 12 bins reach 711 Hz. Each has magnitude 1
        // and the phase of a pure delay: at 260 Hz and 3.3 ms the phase is -2π·0.858.
        const double f = 260.0 + 41.0 * i;
        bins.add (i + 1, f, std::polar (1.0, -2.0 * std::numbers::pi * f * delayMs / 1000.0), 0.9);
    }
    return bins;
}
} // namespace

// ---- Frame size and active frames ----

struct FrameCase
{
    double rate;
    std::size_t n;
    // Zero marks a capture the analysis must reject as too short; frames is then unused.
    int fftSize;   // 0: too short
    std::size_t frames;
};

// Names each case in the parameterised test output, so a failing row can be told apart.
std::ostream& operator<< (std::ostream& os, const FrameCase& c) { return os << c.rate << " Hz, " << c.n << " samples"; }

class LearnFrameSize : public ::testing::TestWithParam<FrameCase> {};

TEST_P (LearnFrameSize, FollowsTheCaptureLength)
{
    const auto c = GetParam();
    const auto x = bassNoise (c.n, c.rate, 1);
    const auto r = runFront (x, x, settingsAt (c.rate));
    // A rejected capture must leave the band, gain and frame fields at zero and midKnown false,
    // with only the verdict and message set.
    if (c.fftSize == 0)
    {
        // Nothing but the verdict and the sentence.
        EXPECT_EQ (r.result.verdict, Verdict::messageOnly);
        EXPECT_EQ (r.result.message, kTooShort);
        EXPECT_EQ (r.result.bandLo, 0.0);
        EXPECT_EQ (r.result.bandHi, 0.0);
        EXPECT_EQ (r.result.activeFrames, 0);
        EXPECT_EQ (r.result.rawGain, 0.0);
        EXPECT_FALSE (r.result.midKnown);
        EXPECT_EQ (r.front.outcome, LearnFrontEnd::Outcome::tooShort);
        return;
    }
    EXPECT_EQ (r.front.fftSize, c.fftSize);
    EXPECT_EQ (r.front.frames, c.frames);
    EXPECT_EQ (r.result.activeFrames, static_cast<int> (c.frames));
    EXPECT_EQ (r.front.outcome, LearnFrontEnd::Outcome::ready);
}

// Frames overlap by half, so the count is floor((n - N) / (N/2)) + 1. For 12288 samples at 4096
// that is 4 + 1 = 5; for 1440000 at 32768 it is 84.89, floored to 84, plus 1 = 86. Here 12287
// samples is one short of three 4096 frames. At 48 kHz 196608 samples gets 32768, while 192000
// falls back to 16384. The largest size grows with the rate: 65536 at 96 kHz and 131072 at 192
// kHz.
INSTANTIATE_TEST_SUITE_P (
    Table, LearnFrameSize,
    ::testing::Values (FrameCase { 48000, 12287, 0, 0 },
                       FrameCase { 48000, 12288, 4096, 5 },
                       FrameCase { 48000, 192000, 16384, 22 },
                       FrameCase { 48000, 196608, 32768, 11 },
                       FrameCase { 48000, 1440000, 32768, 86 },     // 30 s
                       FrameCase { 44100, 196608, 32768, 11 },
                       FrameCase { 96000, 393216, 65536, 11 },
                       FrameCase { 96000, 393215, 32768, 22 },
                       FrameCase { 8000, 49152, 8192, 11 },
                       FrameCase { 192000, 786432, 131072, 11 }));

TEST (LearnFrontEnd, SilentFirstHalfOfTheDiLeavesOnlyTheSecondHalfActive)
{
    // N 32768, hop 16384, 15 frames; the DI starts at hop 8, so frames 7..14 see it.
    const double rate = 48000;
    const std::size_t n = 262144;
    const auto noise = bassNoise (n, rate, 4);
    auto di = noise;
    // Zeroing up to sample 131072, which is hop 8 of 16384, leaves the DI silent for the first
    // half.
    std::fill (di.begin(), di.begin() + static_cast<long> (n / 2), 0.0f);

    const auto same = runFront (di, di, settingsAt (rate));
    EXPECT_EQ (same.front.frames, 15u);
    EXPECT_EQ (same.result.activeFrames, 8);
    // Frame 7 covers samples 114688 to 147455, so it is the first frame that reaches the DI's
    // onset.
    EXPECT_EQ (same.front.activeFrameIndex.front(), 7u);

    // The amp plays unrelated material while the DI is silent. Counted, those frames
    // would double the amp's power and pull the coherence to about 0.7.
    auto amp = noise;
    const auto other = bassNoise (n, rate, 77);
    // Only the amp's first half is swapped for other noise; its second half still matches the DI.
    std::copy (other.begin(), other.begin() + static_cast<long> (n / 2), amp.begin());
    const auto mixed = runFront (amp, di, settingsAt (rate));
    EXPECT_EQ (mixed.result.activeFrames, 8);
    // Coherence stays above 0.9 only if the frames where the DI is silent are left out of the
    // sums.
    EXPECT_GT (mixed.result.coh, 0.9);
}

// ---- Band ----

struct BandCase
{
    Target target;
    double lo, hi;
    // 1.46484375 is 48000 / 32768, the bin spacing at this rate.
    double bandLo, bandHi;   // bin frequencies at 48 kHz, N 32768 (1.46484375 Hz per bin)
};

std::ostream& operator<< (std::ostream& os, const BandCase& c)
{
    return os << "target " << static_cast<int> (c.target) << ", " << c.lo << ".." << c.hi << " Hz";
}

class LearnBand : public ::testing::TestWithParam<BandCase> {};

TEST_P (LearnBand, EdgesAreTheBinsInsideTheTargetsLimits)
{
    const auto c = GetParam();
    const double rate = 48000;
    const auto x = bassNoise (196608, rate, 2);
    auto s = settingsAt (rate);
    s.target = c.target;
    s.bandLo = c.lo;
    s.bandHi = c.hi;
    const auto r = runFront (x, x, s);
    ASSERT_EQ (r.front.fftSize, 32768);
    // 1706 bins × 1.46484375 ≈ 2499 Hz. The Wide case at 3000 Hz is capped here.
    EXPECT_EQ (r.front.topBin, 1706);
    EXPECT_DOUBLE_EQ (r.result.bandLo, c.bandLo);
    EXPECT_DOUBLE_EQ (r.result.bandHi, c.bandHi);
    // Identical tracks: every band bin carries signal and is useful.
    EXPECT_DOUBLE_EQ (r.result.usefulLo, c.bandLo);
    EXPECT_DOUBLE_EQ (r.result.usefulHi, c.bandHi);
}

// Each lower edge is the first bin at or above its limit, and each upper edge the last bin at or
// below its limit. For example, 25 / 1.46484375 = 17.07 gives bin 18 (26.37 Hz), and 300 Hz under
// Bass ends at bin 170 (249.02 Hz).
INSTANTIATE_TEST_SUITE_P (
    Table, LearnBand,
    ::testing::Values (BandCase { Target::bass, 25, 300, 18 * 1.46484375, 170 * 1.46484375 },       // 26.37 .. 249.02
                       BandCase { Target::bass, 25, 180, 18 * 1.46484375, 122 * 1.46484375 },
                       BandCase { Target::sub, 25, 300, 18 * 1.46484375, 68 * 1.46484375 },        // Sub stops at 100
                       BandCase { Target::sub, 100, 50, 69 * 1.46484375, 75 * 1.46484375 },        // lo + 10 rule: up to 110
                       BandCase { Target::sub, 10, 80, 14 * 1.46484375, 54 * 1.46484375 },         // lo never below 20
                       BandCase { Target::wide, 25, 300, 18 * 1.46484375, 1365 * 1.46484375 },      // Wide reaches 2000
                       BandCase { Target::wide, 40, 3000, 28 * 1.46484375, 1706 * 1.46484375 }));   // capped at the top bin

TEST (LearnFrontEnd, EmptyBandFindsNoActiveFrame)
{
    const double rate = 48000;
    const auto x = bassNoise (196608, rate, 3);
    auto s = settingsAt (rate);
    s.target = Target::sub;
    // 3000 Hz lies above the top bin (about 2499 Hz), so the band holds no bin and no frame can
    // show signal in it.
    s.bandLo = 3000;   // above the top bin
    AnalysisResult r;
    const auto fe = runLearnFrontEnd (x.data(), x.data(), x.size(), s, r);
    EXPECT_EQ (fe.outcome, LearnFrontEnd::Outcome::notEnoughSignal);
    EXPECT_EQ (r.verdict, Verdict::messageOnly);
    EXPECT_EQ (r.message, kNotEnoughSignal);
    EXPECT_EQ (r.activeFrames, 0);
}

// ---- Physics of the sums ----

TEST (LearnFrontEnd, IdenticalTracksSumToSixDecibels)
{
    const double rate = 48000;
    const auto x = bassNoise (262144, rate, 5);
    const auto r = runFront (x, x, settingsAt (rate));
    ASSERT_EQ (r.front.outcome, LearnFrontEnd::Outcome::ready);
    // Identical tracks add in phase: twice the amplitude, 20·log10 2 ≈ 6.02 dB, and coherence 1.
    EXPECT_NEAR (r.result.coh, 1.0, 1e-9);
    EXPECT_EQ (r.result.source, 1);
    EXPECT_NEAR (r.result.rawGain, 20.0 * std::log10 (2.0), 1e-6);
    EXPECT_TRUE (r.result.midKnown);
    EXPECT_NEAR (r.result.midDelay, 0.0, 1e-6);
    EXPECT_NEAR (r.front.midStrength, 1.0, 1e-6);
    EXPECT_GE (r.front.mids.size(), 12u);
    // The mids start at or above the bass band's top edge of 249.02 Hz.
    EXPECT_GE (r.front.mids.hz.front(), 249.0);
}

TEST (LearnFrontEnd, KnownDelayPlainAndInvertedGivesTheMidsDelay)
{
    const double rate = 48000;
    const auto di = bassNoise (262144, rate, 6);
    for (bool invert : { false, true })
    {
        for (double ms : { 2.0, -0.73, 12.345 })
        {
            // The same delay must be found whether or not the amp is inverted, including a
            // negative delay where the amp leads.
            const auto r = runFront (delayed (di, rate, ms, invert), di, settingsAt (rate));
            ASSERT_EQ (r.front.outcome, LearnFrontEnd::Outcome::ready) << ms;
            EXPECT_TRUE (r.result.midKnown) << ms;
            // 0.005 ms is within a quarter of a sample at 48 kHz (0.0208 ms).
            EXPECT_NEAR (r.result.midDelay, ms, 0.005) << ms << (invert ? " inverted" : "");
            EXPECT_GT (r.front.midStrength, 0.9);
        }
    }
}

TEST (LearnFrontEnd, UnrelatedNoiseSumsToThreeDecibelsAndFindsNoRelation)
{
    const double rate = 48000;
    const std::size_t n = 960000;   // 20 s
    const auto amp = bassNoise (n, rate, 8);
    const auto di = bassNoise (n, rate, 9);
    // Unrelated tracks add in power only: 10·log10 2 ≈ 3.01 dB.
    const auto r = analyse (amp.data(), di.data(), n, settingsAt (rate));
    EXPECT_EQ (r.verdict, Verdict::noRelation);
    EXPECT_EQ (r.message, kNoRelation);
    EXPECT_EQ (r.confidence, 0.0);
    EXPECT_NEAR (r.rawGain, 10.0 * std::log10 (2.0), 0.1);
    EXPECT_LT (r.coh, 0.3);
    EXPECT_EQ (r.source, 2);
    EXPECT_FALSE (r.midKnown);
    // (960000 - 32768) / 16384 = 56.59, floored to 56, plus 1 gives 57 frames; all of them play,
    // so all are active.
    EXPECT_EQ (r.activeFrames, 57);
}

TEST (LearnFrontEnd, OppositeTracksCancel)
{
    const double rate = 48000;
    const auto di = bassNoise (262144, rate, 10);
    auto amp = di;
    for (auto& v : amp)
        v = -v;
    const auto r = runFront (amp, di, settingsAt (rate));
    // 2 + 2 rho0 is 0: the floor of 0.001 gives -30 dB.
    EXPECT_NEAR (r.result.rawGain, -30.0, 1e-6);
    EXPECT_NEAR (r.result.coh, 1.0, 1e-9);
}

TEST (LearnFrontEnd, SilentDiIsNotEnoughSignal)
{
    const double rate = 48000;
    const auto amp = bassNoise (262144, rate, 12);
    const std::vector<float> di (amp.size(), 0.0f);
    const auto r = analyse (amp.data(), di.data(), amp.size(), settingsAt (rate));
    EXPECT_EQ (r.verdict, Verdict::messageOnly);
    EXPECT_EQ (r.message, kNotEnoughSignal);
    EXPECT_EQ (r.activeFrames, 0);
    // The band edges are still reported even though no frame is active.
    EXPECT_DOUBLE_EQ (r.bandLo, 18 * 1.46484375);
    EXPECT_DOUBLE_EQ (r.bandHi, 170 * 1.46484375);
    EXPECT_EQ (r.coh, 0.0);
    EXPECT_EQ (r.rawGain, 0.0);
}

TEST (LearnFrontEnd, ThreeActiveFramesAreNotEnough)
{
    // N 4096, hop 2048: signal over samples 4096..8191 reaches frames 1, 2 and 3 only.
    const double rate = 48000;
    const std::size_t n = 20480;
    const auto noise = bassNoise (n, rate, 13);
    std::vector<float> x (n, 0.0f);
    std::copy (noise.begin() + 4096, noise.begin() + 8192, x.begin() + 4096);
    const auto r = analyse (x.data(), x.data(), n, settingsAt (rate));
    EXPECT_EQ (r.activeFrames, 3);
    EXPECT_EQ (r.message, kNotEnoughSignal);

    // Filling samples 8192 to 10239 puts signal into frame 4 (8192 to 12287) as well, which makes
    // four active frames.
    std::copy (noise.begin() + 8192, noise.begin() + 10240, x.begin() + 8192);
    EXPECT_EQ (analyse (x.data(), x.data(), n, settingsAt (rate)).activeFrames, 4);
}

// ---- Mids search ----

TEST (LearnMids, TwelveBinsAreSearchedElevenAreNot)
{
    // Perfectly aligned bins give a strength of 1.
    const auto twelve = searchAnalysisMids (alignedBins (12, 3.3), 19.625);
    EXPECT_TRUE (twelve.known);
    EXPECT_NEAR (twelve.delayMs, 3.3, 1e-6);
    EXPECT_NEAR (twelve.strength, 1.0, 1e-9);

    const auto eleven = searchAnalysisMids (alignedBins (11, 3.3), 19.625);
    EXPECT_FALSE (eleven.known);
    // With eleven bins nothing is searched, so the delay and strength stay at zero.
    EXPECT_EQ (eleven.delayMs, 0.0);
    EXPECT_EQ (eleven.strength, 0.0);
}

TEST (LearnMids, WeakAlignmentIsNotKnown)
{
    // Half the weight sits on bins without any cross spectrum, then three quarters.
    auto half = alignedBins (12, 1.0);
    auto quarter = alignedBins (12, 1.0);
    for (int i = 0; i < 12; ++i)
        half.add (50 + i, 900.0 + 7.0 * i, {}, 0.9);
    for (int i = 0; i < 36; ++i)
        quarter.add (50 + i, 900.0 + 7.0 * i, {}, 0.9);
    const auto h = searchAnalysisMids (half, 19.625);
    EXPECT_TRUE (h.known);
    EXPECT_NEAR (h.strength, 0.5, 1e-9);
    const auto q = searchAnalysisMids (quarter, 19.625);
    // Thirty-six empty bins give 12 × 0.9 / (48 × 0.9) = 0.25, so a strength equal to the limit
    // still counts as known.
    EXPECT_NEAR (q.strength, 0.25, 1e-9);   // exactly the threshold: still known
    EXPECT_TRUE (q.known);
    // One more bin of weight 0.01 drops the strength to 10.8 / 43.21, just under 0.25.
    quarter.add (99, 1999.0, {}, 0.01);
    EXPECT_FALSE (searchAnalysisMids (quarter, 19.625).known);
}

// ---- Bad input ----

TEST (LearnFrontEnd, NonFiniteSamplesDropOnlyTheirFrames)
{
    const double rate = 48000;
    const auto di = bassNoise (262144, rate, 14);
    auto amp = delayed (di, rate, 1.0);
    auto diBad = di;
    diBad[20000] = std::numeric_limits<float>::quiet_NaN();    // frames 0 and 1 (hop 16384)
    // Frame 11 covers 180224 to 212991 and frame 12 covers 196608 to 229375, so both contain
    // sample 200000.
    amp[200000] = -std::numeric_limits<float>::infinity();     // frames 11 and 12
    const auto r = runFront (amp, diBad, settingsAt (rate));
    // Four frames are dropped, two for each bad sample; the other eleven still give the 1 ms
    // delay.
    EXPECT_EQ (r.result.activeFrames, 15 - 4);
    ASSERT_EQ (r.front.outcome, LearnFrontEnd::Outcome::ready);
    EXPECT_TRUE (allFinite (r.result));
    EXPECT_NEAR (r.result.midDelay, 1.0, 0.005);

    // When every frame is dropped, the analysis reports not enough signal, and the result must
    // still be finite.
    std::vector<float> nan (di.size(), std::numeric_limits<float>::quiet_NaN());
    const auto none = analyse (nan.data(), nan.data(), nan.size(), settingsAt (rate));
    EXPECT_EQ (none.message, kNotEnoughSignal);
    EXPECT_TRUE (allFinite (none));
}

TEST (LearnFrontEnd, ZeroLengthNullAndBadRatesAreTooShort)
{
    const auto x = bassNoise (262144, 48000, 15);
    EXPECT_EQ (analyse (nullptr, nullptr, 0, settingsAt (48000)).message, kTooShort);
    EXPECT_EQ (analyse (x.data(), nullptr, x.size(), settingsAt (48000)).message, kTooShort);
    EXPECT_EQ (analyse (x.data(), x.data(), 0, settingsAt (48000)).message, kTooShort);
    // A zero, negative or non-finite rate is rejected with the too-short message, the same as a
    // missing or empty buffer.
    for (double rate : { 0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity() })
    {
        const auto r = analyse (x.data(), x.data(), x.size(), settingsAt (rate));
        EXPECT_EQ (r.verdict, Verdict::messageOnly) << rate;
        EXPECT_EQ (r.message, kTooShort) << rate;
    }
    // A rate so high that the band lies below the first bin: nothing to measure.
    const auto high = analyse (x.data(), x.data(), x.size(), settingsAt (1e15));
    EXPECT_EQ (high.verdict, Verdict::messageOnly);
    EXPECT_EQ (high.message, kNotEnoughSignal);
}

TEST (LearnFrontEnd, EveryRateAndOddSettingsStayFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double rate : { 8000.0, 11025.0, 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0 })
    {
        const auto n = static_cast<std::size_t> (rate * 5);
        const auto di = bassNoise (n, rate, 16);
        const auto amp = delayed (di, rate, 1.7);
        const auto r = analyse (amp.data(), di.data(), n, settingsAt (rate));
        EXPECT_TRUE (allFinite (r)) << rate;
        EXPECT_TRUE (r.midKnown) << rate;
        EXPECT_NEAR (r.midDelay, 1.7, 0.005) << rate;

        struct Odd { double lo, hi, coh, adv; int target; };
        // Each case mixes NaN, out-of-range or reversed values with target numbers outside the
        // enum.
        for (const Odd o : { Odd { nan, nan, 0.5, 19.625, 1 }, Odd { 25, 300, nan, nan, 2 },
                             Odd { -5, 1e300, -1.0, 1e9, 7 }, Odd { 1e300, -1, 2.0, -3, -2 } })
        {
            auto s = settingsAt (rate);
            s.bandLo = o.lo;
            s.bandHi = o.hi;
            s.coherenceMin = o.coh;
            s.maxAdvanceMs = o.adv;
            s.target = static_cast<Target> (o.target); // values outside the list included
            const auto odd = analyse (amp.data(), di.data(), n, s);
            EXPECT_TRUE (allFinite (odd)) << rate;
            // An empty message is allowed only together with the messageOnly verdict.
            EXPECT_FALSE (odd.message.empty() && odd.verdict != Verdict::messageOnly);
        }
    }
}

// Held frames and frames transformed a second time must give the same sums to the bit.
TEST (FramePairs, HeldAndRecomputedFramesAgreeExactly)
{
    const double rate = 48000;
    const auto di = bassNoise (65536, rate, 17);
    const auto amp = delayed (di, rate, 0.4);
    const int N = 8192, top = 426;
    FramePairs held (amp.data(), di.data(), amp.size(), N, top, 5, 100);
    // The trailing 0 is the only difference between the two constructions.
    FramePairs recomputed (amp.data(), di.data(), amp.size(), N, top, 5, 100, 0);
    // (65536 - 8192) / 4096 + 1 = 15 frames.
    ASSERT_EQ (held.frameCount(), 15u);
    EXPECT_EQ (held.diEnergy(), recomputed.diEnergy());
    EXPECT_EQ (held.ampEnergy(), recomputed.ampEnergy());

    std::vector<unsigned char> active (15, 1);
    // One inactive frame checks that both paths skip the same frame.
    active[3] = 0;
    const auto bins = static_cast<std::size_t> (top + 1);
    std::vector<double> d1 (bins), a1 (bins), d2 (bins), a2 (bins);
    std::vector<std::complex<double>> c1 (bins), c2 (bins);
    held.accumulate (active, d1, a1, c1);
    recomputed.accumulate (active, d2, a2, c2);
    EXPECT_EQ (d1, d2);
    EXPECT_EQ (a1, a2);
    // memcmp compares the complex sums bit for bit, so even a change in the sign of a zero would
    // count as a difference.
    EXPECT_EQ (0, std::memcmp (c1.data(), c2.data(), bins * sizeof (c1[0])));
    EXPECT_EQ (d1[0], 0.0);   // bin 0 never accumulated
}
