/*
 * Tests check correctionResponse, the complex frequency response of a Correction, against
 * independent references. These are the identity on every bin, the phase of an advance and an
 * inversion, the bilinear analog all-pass prototype, and a direct DFT of what PhaseCorrector
 * plays. They also cover taps about a centre and the fallback for non-finite fields. The last test
 * pins the default values of the result and settings records. Each test runs through a fixture
 * that first sets bits in the SSE control register on x86-64.
 */
#include "CorrectionResponse.h"
#include "PhaseCorrector.h"
#include "VocabularyPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

using colvane::Verdict;

#if defined(__x86_64__)
 #include <xmmintrin.h>
#endif

using colvane::Correction;
using colvane::correctionResponse;
using cd = std::complex<double>;

namespace
{
constexpr double kPi = std::numbers::pi;

// std::arg lies in (-180, 180] degrees, so differences of two phases need wrapDeg before
// comparing.
double phaseDeg (cd h) { return std::arg (h) * 180.0 / kPi; }

// Wraps a phase difference into (-180, 180].
double wrapDeg (double d)
{
    // fmod keeps the sign of d, leaving (-360, 360); the two folds bring it into (-180, 180], e.g.
    // -270 becomes 90 and 540 becomes 180.
    d = std::fmod (d, 360.0);
    if (d <= -180.0) d += 360.0;
    if (d > 180.0) d -= 360.0;
    return d;
}

// The bilinear transform of the analog all-pass (s^2 - s/Q + 1) / (s^2 + s/Q + 1), prewarped
// at f0: the design the cookbook all-pass is made from, written from the analog side.
double analogAllpassPhaseDeg (double f, double f0, double q, double fs)
{
    // omega is the prewarped frequency over the prewarped centre, so it is 1 at f0, where the
    // phase is -2 * atan2(1/q, 0) = -180 degrees; at f = 0 it is 0 and the phase 0.
    const double omega = std::tan (kPi * f / fs) / std::tan (kPi * f0 / fs);
    return -2.0 * std::atan2 (omega / q, 1.0 - omega * omega) * 180.0 / kPi;
}

// Only the all-pass is switched on; advance, inversion and taps keep their defaults.
Correction rotation (double f0, double q)
{
    Correction c;
    c.rotation = true;
    c.rotFreq = f0;
    c.rotQ = q;
    return c;
}

class CorrectionResponseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#if defined(__x86_64__)
        // The bits are ORed in, so the register's other settings are kept; the register is per
        // thread, hence set in every SetUp.
        _mm_setcsr (_mm_getcsr() | 0x8040);
#endif
    }
};
} // namespace

TEST_F (CorrectionResponseTest, IdentityIsExactlyOneOnEveryBin)
{
    // The bins run 0 through topBin inclusive, so topBin 1706 gives 1707 values.
    const auto h = correctionResponse (Correction {}, 48000.0, 32768, 1706);
    ASSERT_EQ (h.size(), 1707u);
    for (const auto& v : h)
    {
        ASSERT_EQ (v.real(), 1.0);
        ASSERT_EQ (v.imag(), 0.0);
    }
}

TEST_F (CorrectionResponseTest, AdvanceTurnsThePhaseForwardAndInversionAddsHalfATurn)
{
    struct Case { double advanceMs; bool invert; double hz; double expectedDeg; };
    // An advance of a ms turns the phase by 360 * f * a / 1000 degrees: 1 ms at 250 Hz is 90, 2 ms
    // at 100 Hz is 72; inversion then adds 180, so 90 becomes 270, wrapped to -90.
    const Case cases[] = {
        { 1.0, false, 250.0, 90.0 },
        { 1.0, false, 1000.0, 0.0 },    // a full turn
        { 1.0, false, 125.0, 45.0 },
        { -0.5, false, 250.0, -45.0 },
        { 0.0, true, 37.0, 180.0 },
        { 1.0, true, 250.0, -90.0 },    // 90 + 180
        { 2.0, false, 100.0, 72.0 },
    };
    for (const auto& k : cases)
    {
        Correction c;
        c.advance = k.advanceMs;
        c.invert = k.invert;
        // This overload scores a single frequency, given in Hz, at the given sample rate.
        const cd h = correctionResponse (c, k.hz, 48000.0);
        EXPECT_NEAR (std::abs (h), 1.0, 1e-12);
        EXPECT_NEAR (wrapDeg (phaseDeg (h) - k.expectedDeg), 0.0, 1e-9) << k.advanceMs << " ms at " << k.hz << " Hz";
    }
}

TEST_F (CorrectionResponseTest, AllpassHasUnitMagnitudeAndTheAnalogPrototypesPhase)
{
    struct Case { double f0, q, fs; };
    const Case cases[] = { { 80.0, 0.7, 48000.0 }, { 20.0, 4.0, 44100.0 }, { 400.0, 0.3, 8000.0 }, { 150.0, 1.2, 192000.0 } };
    // Frequencies climb by a factor of 1.37 from 5 Hz to just under 0.49 of the rate, spanning the
    // all-pass centre at each rate.
    for (const auto& k : cases)
        for (double f = 5.0; f < 0.49 * k.fs; f *= 1.37)
        {
            const cd h = correctionResponse (rotation (k.f0, k.q), f, k.fs);
            EXPECT_NEAR (std::abs (h), 1.0, 1e-10);
            EXPECT_NEAR (wrapDeg (phaseDeg (h) - analogAllpassPhaseDeg (f, k.f0, k.q, k.fs)), 0.0, 1e-7)
                << f << " Hz, f0 " << k.f0;
        }
}

TEST_F (CorrectionResponseTest, AllpassAt80HzIsHalfATurnAndAt20HzMinus41Point7Degrees)
{
    const auto c = rotation (80.0, 0.7);
    // At f0 the phase is a half turn, which may come out as +180 or just above -180, so only its
    // size is compared.
    EXPECT_NEAR (std::abs (wrapDeg (phaseDeg (correctionResponse (c, 80.0, 48000.0)))), 180.0, 1e-9);
    EXPECT_NEAR (std::round (phaseDeg (correctionResponse (c, 20.0, 48000.0)) * 10.0) / 10.0, -41.7, 1e-12);
    EXPECT_NEAR (phaseDeg (correctionResponse (c, 0.0, 48000.0)), 0.0, 1e-12);
}

// Second reference: what the corrector actually plays. An impulse through the identity
// latency and the rotation, put through a direct DFT at the chosen frequencies, must give the
// response the analysis scores.
TEST_F (CorrectionResponseTest, CorrectorImpulseResponseHasTheSameSpectrum)
{
    constexpr double fs = 48000.0;
    colvane::PhaseCorrector pc;
    pc.prepare (fs, 1, 20.0);
    Correction c = rotation (80.0, 0.7);
    c.invert = true;
    c.advance = 0.25; // a whole number of samples: 12
    pc.updateVoice (c, 0);
    // Silent samples until the fade begun by updateVoice has run out, so the impulse meets the
    // settled correction alone.
    for (int i = 0; i < pc.fadeLength; ++i)
        pc.processSample (0.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_FALSE (pc.fading);

    const int n = 16384;
    std::vector<double> h (n);
    for (int t = 0; t < n; ++t)
        h[std::size_t (t)] = pc.processSample (t == 0 ? 1.0f : 0.0f, 0.0f, 0.0f, 0.0f).correctedAmp[0];

    for (double f : { 20.0, 55.0, 80.0, 160.0, 1000.0, 7000.0 })
    {
        cd dft = 0.0;
        for (int t = 0; t < n; ++t)
            dft += h[std::size_t (t)] * std::polar (1.0, -2.0 * kPi * f * t / fs);
        // Multiplying by the phase of baseDelay samples takes the corrector's fixed latency out,
        // leaving only the correction's own response.
        dft *= std::polar (1.0, 2.0 * kPi * f * pc.baseDelay / fs); // remove the latency
        const cd expected = correctionResponse (c, f, fs);
        EXPECT_NEAR (std::abs (dft - expected), 0.0, 2e-5) << f << " Hz";
    }
}

TEST_F (CorrectionResponseTest, FineResponseIsTheTapsTransformAboutTheCentre)
{
    Correction c;
    c.fine = true;
    // Tap 4 of 9 is the zero-delay point; tap 2, two samples earlier, plays as an advance of 2
    // samples, 2/48 ms at 48 kHz.
    c.centre = 4;
    c.taps.assign (9, 0.0f);
    c.taps[4] = -1.0f; // inverted, no delay
    EXPECT_NEAR (std::abs (correctionResponse (c, 123.0, 48000.0) + 1.0), 0.0, 1e-12);

    c.taps[4] = 0.0f;
    c.taps[2] = 1.0f; // two samples early: an advance of 2 samples
    Correction advance;
    advance.advance = 2.0 / 48.0;
    for (double f : { 50.0, 500.0, 5000.0 })
        EXPECT_NEAR (std::abs (correctionResponse (c, f, 48000.0) - correctionResponse (advance, f, 48000.0)), 0.0, 1e-9);
}

TEST_F (CorrectionResponseTest, NonFiniteValuesPlayAsTheIdentitysValues)
{
    Correction c;
    // A NaN advance gives exactly (1, 0), the identity.
    c.advance = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ (correctionResponse (c, 300.0, 48000.0), cd (1.0, 0.0));

    // An infinite frequency and a NaN Q fall back to the 80 Hz, 0.7 rotation, the defaults checked
    // in the next test.
    auto r = rotation (std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN());
    const cd h = correctionResponse (r, 47.0, 48000.0);
    EXPECT_NEAR (std::abs (h - correctionResponse (rotation (80.0, 0.7), 47.0, 48000.0)), 0.0, 1e-12);
}

TEST_F (CorrectionResponseTest, RecordsDefaultToTheIdentityAndNeutralMatchGains)
{
    const colvane::AnalysisResult r;
    EXPECT_EQ (r.verdict, Verdict::messageOnly);
    EXPECT_EQ (r.matchAmp, 1.0);
    EXPECT_EQ (r.matchMix, 1.0);
    for (const auto* c : { &r.applied, &r.best })
    {
        EXPECT_EQ (c->rotFreq, 80.0);
        EXPECT_EQ (c->rotQ, 0.7);
        EXPECT_FALSE (c->fine || c->rotation || c->invert);
        EXPECT_TRUE (c->taps.empty());
    }
    const colvane::AnalysisSettings s;
    EXPECT_EQ (s.midWindowMs, 1.0);
    EXPECT_EQ (s.firMargin, 128);
    EXPECT_EQ (s.minGainDb, 0.05);
}
