#include "PhaseCorrector.h"
#include "AllocationGuard.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#if defined(__x86_64__)
 #include <xmmintrin.h>
#endif

using colvane::Correction;
using colvane::PhaseCorrector;

namespace
{
constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class PhaseCorrectorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if defined(__x86_64__)
        _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
    }

    // Runs a mono amp (and the same DI) through the corrector; returns the corrected amp.
    static std::vector<float> run (PhaseCorrector& pc, const std::vector<float>& amp)
    {
        std::vector<float> out (amp.size());
        for (std::size_t i = 0; i < amp.size(); ++i)
            out[i] = pc.processSample (amp[i], amp[i], 0.0f, 0.0f).correctedAmp[0];
        return out;
    }

    static void settle (PhaseCorrector& pc, const Correction& c, std::uint32_t generation = 0)
    {
        pc.updateVoice (c, generation);
        for (int i = 0; i <= pc.fadeLength; ++i)
            pc.processSample (0.0f, 0.0f, 0.0f, 0.0f);
    }
};

Correction advanced (double ms)
{
    Correction c;
    c.advance = ms;
    return c;
}

Correction rotated (double f0, double q)
{
    Correction c;
    c.rotation = true;
    c.rotFreq = f0;
    c.rotQ = q;
    return c;
}

double analogAllpassPhase (double f, double f0, double q, double fs)
{
    const double omega = std::tan (kPi * f / fs) / std::tan (kPi * f0 / fs);
    return -2.0 * std::atan2 (omega / q, 1.0 - omega * omega);
}
} // namespace

TEST_F (PhaseCorrectorTest, PrepareSizesLatencyPartitionsRingAndFade)
{
    struct Case { double sr, ms; int baseDelay, partitions, ringSize, fadeLength; };
    const Case cases[] = {
        { 44100.0, 20.0, 882, 13, 32768, 2205 },   { 44100.0, 40.0, 1764, 27, 32768, 2205 },
        { 48000.0, 20.0, 960, 15, 32768, 2400 },   { 48000.0, 40.0, 1920, 30, 32768, 2400 },
        { 96000.0, 20.0, 1920, 30, 65536, 4800 },  { 96000.0, 40.0, 3840, 60, 65536, 4800 },
        { 192000.0, 20.0, 3840, 60, 131072, 9600 }, { 192000.0, 40.0, 7680, 120, 131072, 9600 },
        { 1000.0, 20.0, 20, 1, 8192, 64 },
    };
    for (const auto& k : cases)
    {
        PhaseCorrector pc;
        pc.prepare (k.sr, 2, k.ms);
        EXPECT_EQ (pc.baseDelay, k.baseDelay) << k.sr << " Hz, " << k.ms << " ms";
        EXPECT_EQ (pc.convolver.partitions, k.partitions) << k.sr << " Hz, " << k.ms << " ms";
        EXPECT_EQ (pc.ringMask + 1, k.ringSize) << k.sr << " Hz, " << k.ms << " ms";
        EXPECT_EQ (pc.fadeLength, k.fadeLength) << k.sr << " Hz, " << k.ms << " ms";
        EXPECT_FALSE (pc.fading);
        EXPECT_EQ (pc.current.firSlot, -1);
        EXPECT_FALSE (pc.convolver.slotActive[0] || pc.convolver.slotActive[1]);
    }
}

TEST_F (PhaseCorrectorTest, DiIsDelayedBitExactlyAndAMonoSideChainFeedsBothRings)
{
    PhaseCorrector pc;
    pc.prepare (48000.0, 2, 20.0);
    const auto a = colvane::test::whiteNoise (5000, 1);
    const auto b = colvane::test::whiteNoise (5000, 2);
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        // stereo side-chain for the first half, then mono (the same channel twice)
        const bool mono = i >= 2500;
        const auto o = pc.processSample (0.0f, 0.0f, a[i], mono ? a[i] : b[i]);
        const float expectA = i >= 960 ? a[i - 960] : 0.0f;
        const float expectB = i >= 960 ? ((i - 960) >= 2500 ? a[i - 960] : b[i - 960]) : 0.0f;
        ASSERT_EQ (o.delayedDi[0], expectA) << i;
        ASSERT_EQ (o.delayedDi[1], expectB) << i;
    }
}

TEST_F (PhaseCorrectorTest, IdentityAmpIsTheDelayedInputOnBothChannels)
{
    for (double sr : { 8000.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
    {
        PhaseCorrector pc;
        pc.prepare (sr, 2, 40.0);
        const auto left = colvane::test::whiteNoise (20000, 3);
        const auto right = colvane::test::whiteNoise (20000, 4);
        const auto d = std::size_t (pc.baseDelay);
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            const auto o = pc.processSample (left[i], right[i], 0.0f, 0.0f);
            ASSERT_NEAR (o.correctedAmp[0], i >= d ? left[i - d] : 0.0f, 1e-6) << sr << " " << i;
            ASSERT_NEAR (o.correctedAmp[1], i >= d ? right[i - d] : 0.0f, 1e-6) << sr << " " << i;
        }
    }
}

// The amp advanced by a fractional delay against an analytic sine delayed by the same amount.
TEST_F (PhaseCorrectorTest, FractionalAdvanceMatchesAnAnalyticallyDelayedSine)
{
    // The Kaiser-windowed sinc (beta 8.5) ripples about -90 dB in its passband; at 18 kHz,
    // 0.375 of the rate, it still keeps within -80 dB.
    struct Case { double advanceMs, hz, tolerance; };
    const Case cases[] = {
        { 0.01, 100.0, 5e-5 }, { 0.01, 1000.0, 5e-5 }, { -3.337, 440.0, 5e-5 }, { 7.123, 5000.0, 5e-5 },
        { 0.5104, 10000.0, 5e-5 }, { -11.99, 15000.0, 5e-5 }, { 2.2222, 18000.0, 1e-4 },
        { 20.0, 1000.0, 5e-5 },   // clamped: 16.5 samples of delay, not 0
        { -25.0, 3000.0, 5e-5 },  // clamped to twice the latency
    };
    constexpr double fs = 48000.0;
    for (const auto& k : cases)
    {
        PhaseCorrector pc;
        pc.prepare (fs, 1, 20.0);
        settle (pc, advanced (k.advanceMs));
        const double e = std::clamp (960.0 - k.advanceMs * 48.0, 16.5, 1920.0);
        const std::uint32_t t0 = pc.writeIndex;
        double worst = 0.0;
        for (int n = 0; n < 6000; ++n)
        {
            const double t = double (t0) + n;
            const float x = float (0.5 * std::sin (2.0 * kPi * k.hz * t / fs));
            const float y = pc.processSample (x, 0.0f, 0.0f, 0.0f).correctedAmp[0];
            if (n > 2000) // the ring holds the sine from t0 on; reads reach 2 x 960 + 16 back
                worst = std::max (worst, std::abs (y - 0.5 * std::sin (2.0 * kPi * k.hz * (t - e) / fs)));
        }
        EXPECT_LT (worst, k.tolerance * 0.5) << k.advanceMs << " ms at " << k.hz << " Hz";
    }
}

TEST_F (PhaseCorrectorTest, AdvanceClampsToTheRingsReach)
{
    PhaseCorrector pc;
    pc.prepare (48000.0, 1, 20.0);
    settle (pc, advanced (20.0));
    EXPECT_EQ (pc.current.wholeDelay, 16);
    settle (pc, advanced (-25.0));
    EXPECT_EQ (pc.current.wholeDelay, 1920);
    settle (pc, advanced (0.01));
    EXPECT_EQ (pc.current.wholeDelay, 959); // 959.52
}

// After the warm-up the rotated voice is in steady state at once: the whole crossfade is the
// raised-cosine mix of the delayed sine and the sine turned by the all-pass's phase.
TEST_F (PhaseCorrectorTest, RotatedVoiceStartsInSteadyStateWithTheAllpassPhase)
{
    struct Case { double sr, f0, q, hz; };
    const Case cases[] = { { 48000.0, 80.0, 0.7, 80.0 }, { 48000.0, 80.0, 0.7, 20.0 },
                           { 44100.0, 40.0, 4.0, 50.0 }, { 96000.0, 200.0, 0.3, 900.0 } };
    for (const auto& k : cases)
    {
        PhaseCorrector pc;
        pc.prepare (k.sr, 2, 20.0);
        const auto d = double (pc.baseDelay);
        auto input = [&] (double t) { return 0.5 * std::sin (2.0 * kPi * k.hz * t / k.sr); };
        std::uint32_t t = 0;
        for (; t < std::uint32_t (0.6 * k.sr); ++t)
            pc.processSample (float (input (t)), float (input (t)), 0.0f, 0.0f);

        pc.updateVoice (rotated (k.f0, k.q), 0);
        ASSERT_TRUE (pc.fading);
        const double phi = analogAllpassPhase (k.hz, k.f0, k.q, k.sr);
        double worst = 0.0;
        for (int n = 0; n < 2 * pc.fadeLength; ++n, ++t)
        {
            const auto o = pc.processSample (float (input (t)), float (input (t)), 0.0f, 0.0f);
            const double g = n < pc.fadeLength ? 0.5 - 0.5 * std::cos (kPi * n / pc.fadeLength) : 1.0;
            const double dry = 0.5 * std::sin (2.0 * kPi * k.hz * (t - d) / k.sr);
            const double wet = 0.5 * std::sin (2.0 * kPi * k.hz * (t - d) / k.sr + phi);
            worst = std::max ({ worst, std::abs (o.correctedAmp[0] - ((1 - g) * dry + g * wet)),
                                std::abs (o.correctedAmp[1] - ((1 - g) * dry + g * wet)) });
        }
        EXPECT_LT (worst, 1e-4) << k.sr << " Hz, f0 " << k.f0 << ", tone " << k.hz;
    }
}

// The warm-up is computed fast; its result must be that of running the voice's own
// interpolator and all-pass, one sample after another, over the last 0.4 s.
TEST_F (PhaseCorrectorTest, WarmUpLeavesTheStateOfAPlainSampleBySampleRun)
{
    struct Case { double sr; int channels; double f0, q, advanceMs; };
    const Case cases[] = { { 48000.0, 2, 20.0, 4.0, 0.37 }, { 44100.0, 1, 300.0, 0.5, -2.1 },
                           { 96000.0, 2, 80.0, 0.7, 5.003 }, { 192000.0, 2, 133.0, 1.3, 0.0 },
                           { 8000.0, 1, 400.0, 0.3, 1.0 },
                           { 60.0, 2, 5.0, 0.7, 0.0 } }; // a warm-up shorter than the interpolator
    for (const auto& k : cases)
    {
        PhaseCorrector pc;
        pc.prepare (k.sr, k.channels, 20.0);
        const auto a = colvane::test::whiteNoise (std::size_t (0.7 * k.sr), 41);
        const auto b = k.sr < 1000.0 ? colvane::test::whiteNoise (a.size(), 43)
                                     : colvane::test::bandNoise (a.size(), k.sr, 30.0, 300.0, 42, 0.3f);
        for (std::size_t i = 0; i < a.size(); ++i)
            pc.processSample (a[i], b[i], 0.0f, 0.0f);

        PhaseCorrector::Voice v;
        auto c = rotated (k.f0, k.q);
        c.advance = k.advanceMs;
        pc.startVoice (v, c, 0, -1);

        const int length = std::min (pc.ringMask - 2 * pc.baseDelay - 64, int (0.4 * k.sr));
        for (int ch = 0; ch < k.channels; ++ch)
        {
            double s1 = 0.0, s2 = 0.0;
            for (int j = 0; j < length; ++j)
            {
                const double y = pc.readVoice (v, ch, pc.writeIndex - std::uint32_t (length) + std::uint32_t (j));
                const double out = v.b0 * y + s1;
                s1 = v.b1 * y - v.a1 * out + s2;
                s2 = v.b2 * y - v.a2 * out;
            }
            // The plain run rounds every interpolated sample to float; the fast one need not.
            // Their states may differ by that rounding, not by more.
            EXPECT_NEAR (v.allpassState[std::size_t (ch)][0], s1, 1e-6) << k.sr << " channel " << ch;
            EXPECT_NEAR (v.allpassState[std::size_t (ch)][1], s2, 1e-6) << k.sr << " channel " << ch;
            EXPECT_GT (std::abs (s1), 1e-6) << "the warm-up saw signal";
        }
    }
}

TEST_F (PhaseCorrectorTest, PolarityFadeOnDcIsAHalfCosineStartingAllCurrent)
{
    PhaseCorrector pc;
    pc.prepare (44100.0, 1, 20.0);
    for (int i = 0; i < 4000; ++i)
        pc.processSample (1.0f, 0.0f, 0.0f, 0.0f);
    Correction inv;
    inv.invert = true;
    pc.updateVoice (inv, 0);
    const int length = pc.fadeLength;
    for (int k = 0; k <= length + 10; ++k)
    {
        const float y = pc.processSample (1.0f, 0.0f, 0.0f, 0.0f).correctedAmp[0];
        const double expected = k < length ? std::cos (kPi * k / length) : -1.0;
        ASSERT_NEAR (y, expected, 2e-6) << k;
        if (k == 0)
        {
            ASSERT_EQ (y, 1.0f);
        }
    }
    EXPECT_FALSE (pc.fading);
    EXPECT_TRUE (pc.current.correction.invert);
}

TEST_F (PhaseCorrectorTest, RequestDuringAFadeStartsOnlyAfterIt)
{
    PhaseCorrector pc;
    pc.prepare (48000.0, 1, 20.0);
    pc.processSample (0.0f, 0.0f, 0.0f, 0.0f); // a change once audio has passed fades
    Correction inv;
    inv.invert = true;
    pc.updateVoice (inv, 0);
    const int length = pc.fadeLength;

    auto later = advanced (1.5);
    for (int k = 0; k < length; ++k)
    {
        pc.updateVoice (later, 0); // ignored while the first fade runs
        ASSERT_FALSE (pc.next.correction.advance == 1.5) << k;
        pc.processSample (0.0f, 0.0f, 0.0f, 0.0f);
    }
    ASSERT_FALSE (pc.fading);
    EXPECT_TRUE (pc.current.correction.invert);
    pc.updateVoice (later, 0);
    EXPECT_TRUE (pc.fading);
    EXPECT_EQ (pc.fadePos, 0);
    EXPECT_EQ (pc.next.correction.advance, 1.5);
}

// Nothing has sounded before the first sample after prepare: the correction wanted then
// plays from that sample, with no fade in from the identity. Oracle: a whole-sample delay of
// baseDelay - advance, inverted when asked; a rotation plays as its all-pass started from
// rest on the same delayed input. The next change fades as ever.
TEST_F (PhaseCorrectorTest, TheCorrectionWantedBeforeTheFirstSamplePlaysFromIt)
{
    struct Case { double sr, latencyMs, advanceMs; bool invert, rotation; };
    const Case cases[] = { { 48000.0, 40.0, 1.5, true, false }, { 48000.0, 20.0, -2.0, false, false },
                           { 44100.0, 20.0, 0.0, true, false }, { 96000.0, 40.0, 10.0, false, false },
                           { 48000.0, 20.0, 1.0, true, true } };
    for (const auto& k : cases)
    {
        PhaseCorrector pc;
        pc.prepare (k.sr, 2, k.latencyMs);
        Correction c = advanced (k.advanceMs);
        c.invert = k.invert;
        if (k.rotation)
            c = [&] { auto r = rotated (90.0, 0.8); r.advance = k.advanceMs; r.invert = k.invert; return r; }();
        pc.updateVoice (c, 0);
        EXPECT_FALSE (pc.fading);

        const auto x = colvane::test::whiteNoise (std::size_t (pc.baseDelay) * 3, 7);
        const auto lag = std::size_t (pc.baseDelay - std::lround (k.advanceMs * 0.001 * k.sr));
        // The reference all-pass, from rest, on the delayed input.
        const double w0 = 2.0 * kPi * 90.0 / k.sr, alpha = std::sin (w0) / (2.0 * 0.8), a0 = 1.0 + alpha;
        const double b0 = (1.0 - alpha) / a0, b1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
        double worst = 0.0;
        for (std::size_t n = 0; n < x.size(); ++n)
        {
            const auto o = pc.processSample (x[n], -x[n], 0.0f, 0.0f);
            double in = n >= lag ? x[n - lag] : 0.0;
            if (k.rotation)
            {
                const double y = b0 * in + b1 * x1 + x2 - b1 * y1 - a2 * y2; // b2 = 1, a1 = b1
                x2 = x1;
                x1 = in;
                y2 = y1;
                y1 = y;
                in = y;
            }
            const double expected = k.invert ? -in : in;
            worst = std::max ({ worst, std::abs (o.correctedAmp[0] - expected), std::abs (o.correctedAmp[1] + expected) });
        }
        EXPECT_LT (worst, 1e-5) << k.sr << " Hz, " << k.latencyMs << " ms, advance " << k.advanceMs;

        pc.updateVoice (Correction {}, 0);
        EXPECT_TRUE (pc.fading) << "a change once audio has passed fades";
    }
}

TEST_F (PhaseCorrectorTest, SmallOrIrrelevantChangesStartNoFade)
{
    struct Case { const char* what; Correction from, to; bool fades; };
    auto rot = rotated (80.0, 0.7);
    auto rotF = rotated (80.0 + 1e-5, 0.7);
    auto rotQ = rotated (80.0, 0.7 + 1e-5);
    auto offF = Correction {};
    offF.rotFreq = 300.0;
    offF.rotQ = 3.0;
    const Case cases[] = {
        { "advance 1e-7", advanced (1.0), advanced (1.0 + 1e-7), false },
        { "advance 1e-5", advanced (1.0), advanced (1.0 + 1e-5), true },
        { "frequency and Q with rotation off", Correction {}, offF, false },
        { "frequency with rotation on", rot, rotF, true },
        { "Q with rotation on", rot, rotQ, true },
        { "same rotation", rot, rot, false },
    };
    for (const auto& k : cases)
    {
        PhaseCorrector pc;
        pc.prepare (48000.0, 1, 20.0);
        settle (pc, k.from);
        pc.updateVoice (k.to, 0);
        EXPECT_EQ (pc.fading, k.fades) << k.what;
    }
}

// A NaN advance used to make the change test false for ever; it now plays as no advance,
// and the corrector keeps following later requests.
TEST_F (PhaseCorrectorTest, NonFiniteRequestsPlayAsTheIdentitysValuesAndNeverStick)
{
    PhaseCorrector pc;
    pc.prepare (48000.0, 1, 20.0);
    settle (pc, advanced (1.0));
    settle (pc, advanced (kNaN));
    EXPECT_EQ (pc.current.correction.advance, 0.0);
    EXPECT_EQ (pc.current.wholeDelay, 960);
    settle (pc, advanced (kNaN)); // no change: already at 0
    settle (pc, advanced (0.5));
    EXPECT_EQ (pc.current.correction.advance, 0.5);

    auto r = rotated (kNaN, std::numeric_limits<double>::infinity());
    settle (pc, r);
    EXPECT_EQ (pc.current.correction.rotFreq, 80.0);
    EXPECT_EQ (pc.current.correction.rotQ, 0.7);
    EXPECT_TRUE (std::isfinite (pc.current.b0) && std::isfinite (pc.current.a1) && std::isfinite (pc.current.a2));
}

// Non-finite samples are taken as silence: the corrector that saw them plays exactly what one
// fed zeros plays, on the amp (through the all-pass) and on the DI.
TEST_F (PhaseCorrectorTest, NonFiniteInputPlaysAsSilenceAndHugeInputDies)
{
    PhaseCorrector hit, clean;
    for (auto* pc : { &hit, &clean })
    {
        pc->prepare (48000.0, 2, 20.0);
        settle (*pc, rotated (60.0, 2.0));
    }
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    const auto tone = colvane::test::sine (6000, 48000.0, 200.0);
    for (std::size_t i = 0; i < tone.size(); ++i)
    {
        const bool burst = i >= 1000 && i < 1300;
        const float x = burst ? bad[i % 3] : tone[i];
        const auto a = hit.processSample (x, bad[(i + 1) % 3] * float (burst) + tone[i] * float (! burst), x, x);
        const auto b = clean.processSample (burst ? 0.0f : tone[i], burst ? 0.0f : tone[i], burst ? 0.0f : tone[i], burst ? 0.0f : tone[i]);
        ASSERT_EQ (a.correctedAmp[0], b.correctedAmp[0]) << i;
        ASSERT_EQ (a.delayedDi[1], b.delayedDi[1]) << i;
    }

    // Finite but enormous samples may overflow the interpolator; the filter recovers and
    // the output settles back to the tone once they have left the ring.
    PhaseCorrector huge;
    huge.prepare (48000.0, 1, 20.0);
    settle (huge, rotated (60.0, 2.0));
    for (int i = 0; i < 64; ++i)
        huge.processSample (i % 2 ? 3.0e38f : -3.0e38f, 0.0f, 0.0f, 0.0f);
    const auto longTone = colvane::test::sine (3 * 48000, 48000.0, 200.0);
    float last = 0.0f;
    for (float x : longTone)
        last = huge.processSample (x, 0.0f, 0.0f, 0.0f).correctedAmp[0];
    EXPECT_TRUE (std::isfinite (last));
    EXPECT_LE (std::abs (last), 0.51f);
}

TEST_F (PhaseCorrectorTest, UnpreparedCorrectorIsSilentAndEverySampleRatePrepares)
{
    PhaseCorrector fresh;
    EXPECT_EQ (fresh.baseDelay, 960);
    EXPECT_EQ (fresh.fadeLength, 2400);
    fresh.updateVoice (advanced (1.0), 0);
    const auto o = fresh.processSample (1.0f, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ (o.correctedAmp[0], 0.0f);
    EXPECT_EQ (o.delayedDi[0], 0.0f);

    for (double sr = 8000.0; sr <= 192000.0; sr *= 1.19)
        for (double ms : { 20.0, 40.0 })
        {
            PhaseCorrector pc;
            pc.prepare (sr, 2, ms);
            ASSERT_GE (pc.convolver.partitions * 128 + 128, 2 * pc.baseDelay - 127) << sr;
            settle (pc, rotated (400.0, 0.3));
            settle (pc, advanced (-20.0));
            const auto noise = colvane::test::whiteNoise (3000, 9);
            for (float x : noise)
                ASSERT_TRUE (std::isfinite (pc.processSample (x, x, x, x).correctedAmp[1])) << sr;
        }
}

// The sample counter wraps after 2^32 samples (a day at 48 kHz); the rings must not notice.
TEST_F (PhaseCorrectorTest, SampleCounterWrapIsSeamless)
{
    PhaseCorrector pc;
    pc.prepare (48000.0, 1, 20.0);
    pc.writeIndex = 0xffffffffu - 30000u;
    const auto x = colvane::test::whiteNoise (60000, 12);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        if (i == 29990)
            pc.updateVoice (rotated (90.0, 0.9), 0); // its warm-up reads across the wrap
        const auto o = pc.processSample (x[i], 0.0f, x[i], x[i]);
        ASSERT_EQ (o.delayedDi[0], i >= 960 ? x[i - 960] : 0.0f) << i;
        if (i < 29990)
        {
            ASSERT_NEAR (o.correctedAmp[0], i >= 960 ? x[i - 960] : 0.0f, 1e-6) << i;
        }
    }

    PhaseCorrector fresh; // the same rotation started at a small counter plays the same
    fresh.prepare (48000.0, 1, 20.0);
    PhaseCorrector wrapped;
    wrapped.prepare (48000.0, 1, 20.0);
    wrapped.writeIndex = 0xffffffffu - 10000u;
    for (std::size_t i = 0; i < 30000; ++i)
    {
        if (i == 20000)
        {
            fresh.updateVoice (rotated (90.0, 0.9), 0);
            wrapped.updateVoice (rotated (90.0, 0.9), 0);
        }
        ASSERT_EQ (fresh.processSample (x[i], 0.0f, 0.0f, 0.0f).correctedAmp[0],
                   wrapped.processSample (x[i], 0.0f, 0.0f, 0.0f).correctedAmp[0]) << i;
    }
}

TEST_F (PhaseCorrectorTest, ZeroLengthSubBlocksChangeNothing)
{
    PhaseCorrector pc;
    pc.prepare (48000.0, 1, 20.0);
    for (int i = 0; i < 5; ++i)
        pc.updateVoice (Correction {}, 0); // a sub-block without samples
    EXPECT_FALSE (pc.fading);
    EXPECT_EQ (pc.writeIndex, 0u);
}
