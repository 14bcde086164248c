// colvane::analyse end to end on synthetic captures whose figures follow from physics:
// a known delay, identical tracks (+6.02 dB plain), unrelated noise (+3.01 dB plain),
// partial coherence, a clock drift, an inverted amp.
#include "Analyse.h"
#include "Spectra.h"
#include "LocaleScope.h"
#include "SignalKit.h"
#include "VocabularyPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>


using namespace colvane;
namespace ct = colvane::test;
using ct::printfC;
using ct::sameBits;
using ct::sameDouble;
using ct::sum;

namespace
{
constexpr double kPi = std::numbers::pi;
constexpr double kRate = 48000.0;

using Mode = CorrectionMode;
constexpr Mode delayMode = Mode::delay, polarityMode = Mode::polarity, rotationMode = Mode::rotation, fineMode = Mode::fine;

AnalysisSettings settingsFor (Mode mode, double rate = kRate, double latencyMs = 20.0)
{
    AnalysisSettings s;
    s.sampleRate = rate;
    s.bandLo = 25.0;
    s.bandHi = 300.0;
    s.target = Target::bass;
    s.corrMode = mode;
    s.coherenceMin = 0.5;
    s.confidenceMin = 0.3;
    s.latencyMs = latencyMs;
    const double latencySamples = std::round (latencyMs * rate / 1000.0);
    s.maxAdvanceMs = std::min (20.0, (latencySamples - 18.0) * 1000.0 / rate);
    return s;
}

std::vector<float> bassNoise (std::size_t n, std::uint32_t seed, double rate = kRate)
{
    return ct::bandNoise (n, rate, 20.0, std::min (4000.0, 0.45 * rate), seed, 0.1f);
}

std::vector<float> delayed (const std::vector<float>& x, double ms, double rate = kRate)
{
    return ct::fractionalDelay (x, ms * rate / 1000.0);
}

std::vector<float> scaled (std::vector<float> x, float g)
{
    for (auto& v : x)
        v *= g;
    return x;
}

AnalysisResult run (const std::vector<float>& amp, const std::vector<float>& di, const AnalysisSettings& s)
{
    return analyse (amp.data(), di.data(), amp.size(), s);
}

// Mean of cos(2 pi f tau) over bins lo..hi of an N-point analysis: the plain correlation
// of a track with itself delayed by tau, on a flat spectrum.
double meanCosine (int lo, int hi, int fftSize, double rate, double tauMs)
{
    double m = 0.0;
    for (int k = lo; k <= hi; ++k)
        m += std::cos (2.0 * kPi * k * rate / fftSize * tauMs / 1000.0);
    return m / (hi - lo + 1);
}

bool isIdentity (const Correction& c)
{
    const Correction id;
    return c.advance == id.advance && c.invert == id.invert && c.rotation == id.rotation && c.rotFreq == id.rotFreq
           && c.rotQ == id.rotQ && c.fine == id.fine && c.centre == id.centre && c.taps.empty();
}

// The identity's curves: after equals before, bit for bit.
void expectIdentityCurves (const AnalysisResult& r)
{
    EXPECT_EQ (r.phHz.size(), 140u);
    EXPECT_TRUE (sameBits (r.phAfter, r.phBefore));
    EXPECT_EQ (r.waveDi.size(), 512u);
    EXPECT_TRUE (sameBits (r.waveA1, r.waveA0));
}

// Nothing after a stop: no mids shift, notes, loudness, level match or gain curve.
void expectNoReport (const AnalysisResult& r)
{
    EXPECT_EQ (r.midShift, 0.0);
    EXPECT_EQ (r.loudness, 0.0);
    EXPECT_EQ (r.mixReal, 0.0);
    EXPECT_EQ (r.matchAmp, 1.0);
    EXPECT_EQ (r.matchMix, 1.0);
    EXPECT_TRUE (r.shiftMs.empty());
    EXPECT_TRUE (r.shiftDb.empty());
    EXPECT_EQ (r.gain, 0.0);
    EXPECT_TRUE (isIdentity (r.applied));
}

// Sets or removes COLVANE_DEBUG for one scope.
class DebugVariable
{
public:
    explicit DebugVariable (const char* value)
    {
        if (const char* old = std::getenv ("COLVANE_DEBUG"))
        {
            had = true;
            previous = old;
        }
        if (value != nullptr)
            ::setenv ("COLVANE_DEBUG", value, 1);
        else
            ::unsetenv ("COLVANE_DEBUG");
    }
    ~DebugVariable()
    {
        if (had)
            ::setenv ("COLVANE_DEBUG", previous.c_str(), 1);
        else
            ::unsetenv ("COLVANE_DEBUG");
    }
    DebugVariable (const DebugVariable&) = delete;
    DebugVariable& operator= (const DebugVariable&) = delete;

private:
    bool had = false;
    std::string previous;
};

// amp[t] = di[t - d(t)], d growing linearly from d0 by rate ms per s: a clock drift,
// read from the DI by a Hann-windowed sinc (the DI is band-limited far below Nyquist).
std::vector<float> drifting (const std::vector<float>& di, double d0Ms, double msPerSec, double rate = kRate)
{
    constexpr int half = 48;
    std::vector<float> out (di.size(), 0.0f);
    for (std::size_t t = 0; t < di.size(); ++t)
    {
        const double pos = static_cast<double> (t) - (d0Ms + msPerSec * static_cast<double> (t) / rate) * rate / 1000.0;
        const double base = std::floor (pos);
        double acc = 0.0;
        for (int j = -half + 1; j <= half; ++j)
        {
            const double i = base + j;
            if (i < 0.0 || i >= static_cast<double> (di.size()))
                continue;
            const double x = pos - i;
            const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (kPi * x) / (kPi * x);
            const double w = 0.5 + 0.5 * std::cos (kPi * x / half);
            acc += di[static_cast<std::size_t> (i)] * sinc * w;
        }
        out[t] = static_cast<float> (acc);
    }
    return out;
}
} // namespace

// A fractional delay in the Delay mode: aligned, with the gain that turning the plain sum
// (a comb over the band) into identical tracks must give.
TEST (Analyse, DelayedPairIsAligned)
{
    const std::size_t n = 480000;
    const auto di = bassNoise (n, 1);
    const auto amp = delayed (di, 1.37);
    const auto r = run (amp, di, settingsFor (delayMode));

    ASSERT_EQ (r.verdict, Verdict::aligned) << r.message;
    EXPECT_NEAR (r.best.advance, 1.37, 0.005);
    EXPECT_EQ (r.applied.advance, r.best.advance);
    EXPECT_FALSE (r.applied.invert);

    // Bass target at 48 kHz, N = 32768: bins 18..170, 26.37 Hz to 249.02 Hz.
    const int N = 32768, lo = 18, hi = 170;
    const double expectedGain = 10.0 * std::log10 (4.0 / (2.0 + 2.0 * meanCosine (lo, hi, N, kRate, 1.37)));
    EXPECT_NEAR (r.bestGain, expectedGain, 0.1);
    EXPECT_EQ (r.gain, r.bestGain);
    EXPECT_EQ (r.message, "Aligned: " + printfC ("%+.1f", r.gain) + " dB between 26 and 249 Hz.");

    // Loudness over 25 Hz (bin 17) to the top bin (1706).
    const double expectedLoudness = 10.0 * std::log10 (4.0 / (2.0 + 2.0 * meanCosine (17, 1706, N, kRate, 1.37)));
    EXPECT_NEAR (r.loudness, expectedLoudness, 0.05);

    // The mids agree with the correction; 10 s runs the drift test, which finds none.
    EXPECT_NEAR (r.midShift, 0.0, 0.01);
    EXPECT_NEAR (r.drift, 0.0, 0.02);

    // All 28 frames active: centres at 16384 f + 16384, mean 13.5 x 16384 + 16384 samples.
    EXPECT_EQ (r.activeFrames, 28);
    EXPECT_NEAR (r.refTimeSec, (13.5 * 16384 + 16384) / kRate, 1e-12);

    // The gain curve peaks at the grid point nearest the delay with the aligned gain.
    ASSERT_EQ (r.shiftMs.size(), 393u);
    ASSERT_EQ (r.shiftDb.size(), 393u);
    const auto peak = static_cast<std::size_t> (std::max_element (r.shiftDb.begin(), r.shiftDb.end()) - r.shiftDb.begin());
    EXPECT_NEAR (r.shiftMs[peak], 1.375, 1e-4);
    EXPECT_NEAR (r.shiftDb[peak], r.gain, 0.01);
    EXPECT_GE (*std::min_element (r.shiftDb.begin(), r.shiftDb.end()), -30.0f);
}

// All the energy between 20.5 and 40 Hz, the amp 10 ms late: the plain sum cancels more
// and more towards 40 Hz. Loudness counts from 25 Hz (bin 17) up; the three bins from
// 20.5 Hz (14..16), nearly in phase, would lift the plain sum by about 1 dB.
TEST (Analyse, LoudnessCountsFrom25Hz)
{
    const std::size_t n = 480000;
    const auto di = ct::bandNoise (n, kRate, 20.5, 40.0, 9, 0.1f);
    const auto amp = delayed (di, 10.0);
    const auto r = run (amp, di, settingsFor (delayMode));
    ASSERT_EQ (r.verdict, Verdict::aligned) << r.message;
    EXPECT_NEAR (r.applied.advance, 10.0, 0.05);
    const int N = 32768;
    const double from25 = 10.0 * std::log10 (4.0 / (2.0 + 2.0 * meanCosine (17, 27, N, kRate, 10.0)));
    const double from20 = 10.0 * std::log10 (4.0 / (2.0 + 2.0 * meanCosine (14, 27, N, kRate, 10.0)));
    ASSERT_GT (from25 - from20, 0.8);
    EXPECT_NEAR (r.loudness, from25, 0.25);
}

TEST (Analyse, IdenticalTracksAreAlreadyInPhase)
{
    const auto di = bassNoise (384000, 2);   // 8 s, the default listen time
    const auto r = run (di, di, settingsFor (delayMode));

    EXPECT_EQ (r.verdict, Verdict::inPhase);
    EXPECT_EQ (r.message, "Already in phase: the best correction would gain only 0.00 dB. Nothing applied.");
    EXPECT_NEAR (r.rawGain, 20.0 * std::log10 (2.0), 1e-6);
    EXPECT_NEAR (r.bestGain, 0.0, 1e-4);
    EXPECT_EQ (r.gain, 0.0);
    EXPECT_TRUE (isIdentity (r.applied));
    EXPECT_NEAR (r.best.advance, 0.0, 0.005);
    // The identity applied changes nothing.
    EXPECT_EQ (r.loudness, 0.0);
    EXPECT_EQ (r.mixReal, 0.0);
    EXPECT_EQ (r.matchAmp, 1.0);
    EXPECT_EQ (r.matchMix, 1.0);
    // Mids at 0, so the shift is -midDelay, about 0.
    EXPECT_TRUE (r.midKnown);
    EXPECT_NEAR (r.midShift, 0.0, 0.01);
    // 8 s: no drift test.
    EXPECT_FALSE (r.driftKnown);
    EXPECT_EQ (r.driftSpanSec, 0.0);
    expectIdentityCurves (r);
    // The curve still shows what an advance would do: at best 0 dB, near zero advance.
    ASSERT_EQ (r.shiftMs.size(), 393u);
    const auto peak = static_cast<std::size_t> (std::max_element (r.shiftDb.begin(), r.shiftDb.end()) - r.shiftDb.begin());
    EXPECT_NEAR (r.shiftMs[peak], -0.025, 1e-4);
    EXPECT_LE (r.shiftDb[peak], 1e-6f);
    EXPECT_GT (r.shiftDb[peak], -0.01f);
}

TEST (Analyse, UnrelatedNoiseFindsNoRelation)
{
    const auto di = bassNoise (480000, 3);
    const auto amp = bassNoise (480000, 4);
    const auto r = run (amp, di, settingsFor (delayMode));

    EXPECT_EQ (r.verdict, Verdict::noRelation);
    EXPECT_NEAR (r.rawGain, 10.0 * std::log10 (2.0), 0.3);
    EXPECT_EQ (r.confidence, 0.0);
    expectNoReport (r);
    expectIdentityCurves (r);
}

// Only part of the band useful. The DI: faint below 30 Hz (a thousandth of the power per
// bin), full from 30 Hz up. The amp: the DI below 120 Hz, 1 ms late, with independent
// noise of three times its power from 60 to 120 Hz (coherence about 0.5) and nothing but
// loud independent noise above. Both tracks a thousandth of the energy for the first 2 s.
TEST (Analyse, OnlyPartOfTheBandIsUseful)
{
    const std::size_t n = 480000;
    const auto faint = ct::bandNoise (n, kRate, 20.0, 30.0, 41, 0.1f * std::sqrt (1e-3f * 10.0f / 3970.0f));
    const auto low = ct::bandNoise (n, kRate, 30.0, 120.0, 42, 0.1f * std::sqrt (90.0f / 3970.0f));
    const auto high = ct::bandNoise (n, kRate, 120.0, 4000.0, 43, 0.1f * std::sqrt (3880.0f / 3970.0f));
    auto di = sum (faint, sum (low, high));
    const auto partial = ct::bandNoise (n, kRate, 60.0, 120.0, 44, 0.1f * std::sqrt (3.0f * 60.0f / 3970.0f));
    const auto loud = ct::bandNoise (n, kRate, 120.0, 4000.0, 45, 0.3f);
    auto amp = sum (sum (delayed (sum (faint, low), 1.0), partial), loud);
    for (std::size_t i = 0; i < 96000; ++i)
    {
        di[i] *= std::sqrt (1e-3f);
        amp[i] *= std::sqrt (1e-3f);
    }
    auto s = settingsFor (delayMode);
    s.confidenceMin = 0.3;

    AnalysisResult r;
    const auto front = runLearnFrontEnd (amp.data(), di.data(), n, s, r);
    ASSERT_EQ (front.outcome, LearnFrontEnd::Outcome::ready);
    // Every frame counts, the quiet ones included: 28 frames of 32768 with a hop of 16384.
    EXPECT_EQ (r.activeFrames, 28);
    // The faint bins are useful: from the band's first bin (18, 26.4 Hz) on.
    EXPECT_NEAR (r.usefulLo, r.bandLo, 1e-9);
    EXPECT_LT (r.usefulHi, 121.0);
    // Around 0.5 the smoothed coherence decides, not the raw one; the case must hold bins
    // on which the two disagree.
    const auto& sp = front.spectra;
    int disagree = 0;
    for (int k = front.loBin; k <= front.hiBin; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        const bool useful = std::find (front.useful.bin.begin(), front.useful.bin.end(), k) != front.useful.bin.end();
        if (k * kRate / sp.fftSize < 119.0)
        {
            EXPECT_EQ (useful, sp.smoothCoherence[i] >= s.coherenceMin) << "bin " << k;
        }
        if ((sp.rawCoherence[i] >= s.coherenceMin) != (sp.smoothCoherence[i] >= s.coherenceMin))
            ++disagree;
    }
    EXPECT_GE (disagree, 4);

    // Confidence over the useful bins' own powers, about 0.65 here (a coherent third and a
    // half-coherent rest); with the whole band's powers the loud noise would pull it to 0.1.
    const auto full = run (amp, di, s);
    ASSERT_EQ (full.verdict, Verdict::aligned) << full.message;
    EXPECT_GT (full.confidence, 0.5) << full.confidence;
}

// amp = DI + independent noise of the same power: coherence and confidence 1 / sqrt 2.
TEST (Analyse, PartialCoherenceBelowTheConfidenceMinimum)
{
    const auto di = bassNoise (480000, 5);
    const auto amp = sum (di, bassNoise (480000, 6));
    auto s = settingsFor (delayMode);
    s.confidenceMin = 0.9;
    const auto r = run (amp, di, s);

    ASSERT_EQ (r.verdict, Verdict::noRelation) << r.message;
    EXPECT_NEAR (r.confidence, 1.0 / std::sqrt (2.0), 0.03);
    EXPECT_EQ (r.message, "Confidence too low (" + printfC ("%.6f", r.confidence).substr (0, 4)
                              + "): tracks unrelated, amp too distorted or passage too short. Nothing applied.");
    // The best correction is still reported.
    EXPECT_NEAR (r.best.advance, 0.0, 0.05);
    EXPECT_NE (r.bestGain, 0.0);
    expectNoReport (r);
    expectIdentityCurves (r);
}

// A quieter amp 0.3 ms late (a = 0.5), target Wide. Over 25 Hz..2.5 kHz the plain sum's
// energy is PD (1 + a^2 + 2 a m) with m the mean cosine of the delay, the aligned one
// PD (1 + a)^2; matchAmp solves a^2 g^2 + 2 a m g + 1 = (1 + a)^2.
TEST (Analyse, LevelMatchFromTheEnergiesOfTheSum)
{
    const auto di = bassNoise (480000, 7);
    const auto amp = scaled (delayed (di, 0.3), 0.5f);
    auto s = settingsFor (delayMode);
    s.target = Target::wide;
    const auto r = run (amp, di, s);
    ASSERT_EQ (r.verdict, Verdict::aligned) << r.message;
    EXPECT_NEAR (r.best.advance, 0.3, 0.005);

    const double a = 0.5;
    const double m = meanCosine (17, 1706, 32768, kRate, 0.3);
    const double eRaw = 1.0 + a * a + 2.0 * a * m, eCorr = (1.0 + a) * (1.0 + a);
    const double g = (-a * m + std::sqrt (a * a * m * m + a * a * (eCorr - 1.0))) / (a * a);
    EXPECT_NEAR (r.mixReal, 10.0 * std::log10 (eCorr / eRaw), 0.03);
    EXPECT_NEAR (r.matchMix, std::sqrt (eCorr / eRaw), 0.01);
    EXPECT_NEAR (r.matchAmp, g, 0.02);
    EXPECT_GT (r.matchAmp, 2.0);   // well inside the clamps
    EXPECT_LT (r.matchAmp, 4.0);
}

// A delayed amp's phase against the DI is -360 f tau degrees; corrected, about 0.
TEST (Analyse, PhaseCurvesBeforeAndAfterTheCorrection)
{
    const auto di = bassNoise (480000, 8);
    const auto amp = delayed (di, 1.0);
    auto s = settingsFor (delayMode);
    s.target = Target::wide;
    const auto r = run (amp, di, s);
    ASSERT_EQ (r.verdict, Verdict::aligned) << r.message;

    ASSERT_EQ (r.phHz.size(), 140u);
    ASSERT_EQ (r.phBefore.size(), 140u);
    ASSERT_EQ (r.phAfter.size(), 140u);
    ASSERT_EQ (r.phCoh.size(), 140u);
    const double binHz = kRate / 32768.0;
    EXPECT_NEAR (r.phHz.front(), 14 * binHz, 1e-3);    // 20 Hz falls on bin 14
    EXPECT_NEAR (r.phHz.back(), 683 * binHz, 1e-3);    // 1000 Hz on bin 683
    for (std::size_t i = 1; i < r.phHz.size(); ++i)
        EXPECT_GE (r.phHz[i], r.phHz[i - 1]);

    std::size_t at250 = 0;
    for (std::size_t i = 0; i < r.phHz.size(); ++i)
        if (std::abs (r.phHz[i] - 250.0) < std::abs (r.phHz[at250] - 250.0))
            at250 = i;
    const double expected = std::remainder (-360.0 * r.phHz[at250] * 0.001, 360.0);
    EXPECT_NEAR (expected, -90.0, 1.0);
    EXPECT_NEAR (r.phBefore[at250], expected, 1.0);
    EXPECT_NEAR (r.phAfter[at250], 0.0, 1.0);
    for (std::size_t i = 0; i < r.phHz.size(); ++i)
    {
        EXPECT_NEAR (r.phAfter[i], 0.0, 2.0) << r.phHz[i];
        EXPECT_GT (r.phCoh[i], 0.99f);
    }

    // Waveforms: 16384-point transform, 512 points over 85.33 ms; the corrected amp lies
    // on the DI, the plain one does not.
    ASSERT_EQ (r.waveDi.size(), 512u);
    ASSERT_EQ (r.waveA0.size(), 512u);
    ASSERT_EQ (r.waveA1.size(), 512u);
    EXPECT_NEAR (r.waveMs, 4096 * 1000.0 / kRate, 1e-9);
    double after = 0.0, before = 0.0, peak = 0.0;
    for (std::size_t i = 0; i < 512; ++i)
    {
        after = std::max (after, static_cast<double> (std::abs (r.waveA1[i] - r.waveDi[i])));
        before = std::max (before, static_cast<double> (std::abs (r.waveA0[i] - r.waveDi[i])));
        peak = std::max ({ peak, static_cast<double> (std::abs (r.waveDi[i])), static_cast<double> (std::abs (r.waveA0[i])),
                           static_cast<double> (std::abs (r.waveA1[i])) });
    }
    // The common peak is taken over every sample of the window, the points are every eighth.
    EXPECT_LE (peak, 1.0);
    EXPECT_GT (peak, 0.9);
    EXPECT_LT (after, 0.01);
    EXPECT_GT (before, 0.1);
}

// Delay mode on an inverted amp: the best a delay can do is borrow half a period in the
// bass, a large gain over a cancelling plain sum but a weak match that moves the mids.
TEST (Analyse, InvertedAmpInDelayModeWarnsOfFlam)
{
    const auto di = bassNoise (480000, 9);
    const auto amp = scaled (di, -1.0f);
    const auto r = run (amp, di, settingsFor (delayMode));
    ASSERT_EQ (r.verdict, Verdict::aligned) << r.message;
    EXPECT_FALSE (r.best.invert);
    EXPECT_GT (r.confidence, 0.3);
    EXPECT_LT (r.confidence, 0.4);
    // The plain sum cancels (held at 0.001), the corrected one is 2 + 2 rho.
    EXPECT_NEAR (r.gain, 10.0 * std::log10 ((2.0 + 2.0 * r.confidence) / 0.001), 0.2);
    EXPECT_TRUE (r.midKnown);
    EXPECT_NEAR (r.midDelay, 0.0, 0.01);
    EXPECT_GT (std::abs (r.midShift), 2.0);
    EXPECT_NEAR (r.midShift, r.best.advance - r.midDelay, 1e-12);
    EXPECT_EQ (r.message, "Aligned: " + printfC ("%+.1f", r.gain) + " dB between 26 and 249 Hz. Warning: the delay moves the mids by "
                              + printfC ("%.6f", std::abs (r.midShift)).substr (0, 4) + " ms (flam risk): use the fine mode.");
}

// A clock drift of 25 ppm over 12 s: the thirds' mids delays 8 s apart differ by 0.2 ms.
TEST (Analyse, DriftOfTwoClocksIsNoted)
{
    const std::size_t n = 576000;
    const auto di = bassNoise (n, 10);
    const auto amp = drifting (di, 1.0, 0.025);
    const auto r = run (amp, di, settingsFor (delayMode));
    ASSERT_EQ (r.verdict, Verdict::aligned) << r.message;
    ASSERT_TRUE (r.driftKnown);
    EXPECT_DOUBLE_EQ (r.driftSpanSec, (n - n / 3) / kRate);
    EXPECT_NEAR (r.drift, 0.2, 0.01);
    EXPECT_NEAR (r.driftRate, 0.025, 0.0015);
    EXPECT_EQ (r.message, "Aligned: " + printfC ("%+.1f", r.gain) + " dB between 26 and 249 Hz. Drift of "
                              + printfC ("%.6f", r.drift).substr (0, 5) + " ms over the pass (about "
                              + std::to_string (std::lround (r.driftRate * 1000.0)) + " ppm, two clocks?): see DRIFT COMP.");

    // The same drift in 8.9 s makes no test.
    const std::size_t shortN = static_cast<std::size_t> (8.9 * kRate);
    const std::vector<float> diShort (di.begin(), di.begin() + static_cast<long> (shortN));
    const std::vector<float> ampShort (amp.begin(), amp.begin() + static_cast<long> (shortN));
    const auto s8 = run (ampShort, diShort, settingsFor (delayMode));
    EXPECT_FALSE (s8.driftKnown);
    EXPECT_EQ (s8.drift, 0.0);
    EXPECT_EQ (s8.message.find ("Drift"), std::string::npos);
}

// A 14 ms advance lies beyond most of a 20 ms FIR's reach (its fade-in), within a 40 ms one's.
TEST (Analyse, FineModeHintsAtTheLongerLatency)
{
    const auto di = bassNoise (480000, 11);
    const auto amp = delayed (di, 14.0);
    const auto r = run (amp, di, settingsFor (fineMode));
    ASSERT_EQ (r.verdict, Verdict::aligned) << r.message;
    EXPECT_TRUE (r.applied.fine);
    EXPECT_EQ (r.applied.taps.size(), r.best.taps.size());
    EXPECT_EQ (r.midShift, r.best.advance);
    // The 40 ms FIR aligns fully: identical tracks against a comb that averages out.
    const double full = 10.0 * std::log10 (4.0 / (2.0 + 2.0 * meanCosine (18, 170, 32768, kRate, 14.0)));
    EXPECT_NEAR (r.longGain, full, 0.2);
    ASSERT_GT (r.longGain, r.gain + 0.5);
    EXPECT_EQ (r.message, "Aligned: " + printfC ("%+.1f", r.gain) + " dB between 26 and 249 Hz. A latency of 40 ms would give "
                              + printfC ("%+.1f", r.longGain) + " dB.");
    // Relative to the FIR, the gain curve peaks at no extra advance.
    const auto peak = static_cast<std::size_t> (std::max_element (r.shiftDb.begin(), r.shiftDb.end()) - r.shiftDb.begin());
    EXPECT_NEAR (r.shiftMs[peak], 0.0, 0.2);
    EXPECT_NEAR (r.shiftDb[peak], r.gain, 0.1);
}

TEST (Analyse, MessagesIgnoreACommaLocale)
{
    const ct::CommaLocale scope;
    if (! scope.ok())
        GTEST_SKIP() << "no comma-decimal locale installed";
    ASSERT_EQ (printfC ("%.1f", 2.5), "2,5");

    const auto di = bassNoise (480000, 1);
    const auto r = run (delayed (di, 1.37), di, settingsFor (delayMode));
    ASSERT_EQ (r.verdict, Verdict::aligned);
    EXPECT_EQ (r.message.find (','), std::string::npos) << r.message;
    EXPECT_EQ (r.message.rfind ("Aligned: +", 0), 0u) << r.message;

    const auto same = run (di, di, settingsFor (delayMode));
    EXPECT_EQ (same.message, "Already in phase: the best correction would gain only 0.00 dB. Nothing applied.");

    auto s = settingsFor (delayMode);
    s.confidenceMin = 0.9;
    const auto low = run (sum (di, bassNoise (480000, 6)), di, s);
    ASSERT_EQ (low.verdict, Verdict::noRelation);
    EXPECT_EQ (low.message, "Confidence too low (" + printfC ("%.6f", low.confidence).substr (0, 4).replace (1, 1, ".")
                                + "): tracks unrelated, amp too distorted or passage too short. Nothing applied.");
}

TEST (Analyse, DebugLineWhenTheVariableIsSet)
{
    const auto di = bassNoise (384000, 12);
    {
        const DebugVariable set ("");
        testing::internal::CaptureStderr();
        const auto r = run (di, di, settingsFor (delayMode));
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_EQ (r.verdict, Verdict::inPhase);
        ASSERT_EQ (std::count (err.begin(), err.end(), '\n'), 1) << err;
        // Identical tracks: every useful bin correlates fully; the mids sit at 0 ms with strength 1.
        const std::string head = "[debug] ideal rho on useful bins 1.000, mids ";
        ASSERT_EQ (err.rfind (head, 0), 0u) << err;
        std::size_t used = 0;
        const auto count = std::stoul (err.substr (head.size()), &used);
        EXPECT_GE (count, 12u);
        const std::string rest = err.substr (head.size() + used);
        EXPECT_TRUE (rest == " (strength 1.00, delay 0.000 ms)\n" || rest == " (strength 1.00, delay -0.000 ms)\n") << rest;
    }
    {
        const DebugVariable set ("1");
        testing::internal::CaptureStderr();
        const std::vector<float> shortCapture (1000, 0.1f);
        const auto r = run (shortCapture, shortCapture, settingsFor (delayMode));
        EXPECT_EQ (r.verdict, Verdict::messageOnly);
        const auto unrelated = run (bassNoise (480000, 13), bassNoise (480000, 14), settingsFor (delayMode));
        EXPECT_EQ (unrelated.verdict, Verdict::noRelation);
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "") << "early exits write nothing";
    }
    {
        const DebugVariable unset (nullptr);
        testing::internal::CaptureStderr();
        run (di, di, settingsFor (delayMode));
        EXPECT_EQ (testing::internal::GetCapturedStderr(), "");
    }
}

TEST (Analyse, BadInputNeverYieldsNaN)
{
    auto di = bassNoise (480000, 15);
    auto amp = delayed (di, 1.0);
    amp[100000] = std::numeric_limits<float>::quiet_NaN();
    di[300000] = std::numeric_limits<float>::infinity();
    for (const Mode mode : { delayMode, polarityMode, rotationMode, fineMode })
    {
        const auto r = run (amp, di, settingsFor (mode));
        SCOPED_TRACE (mode);
        EXPECT_EQ (r.verdict, Verdict::aligned) << r.message;
        for (const double v : { r.gain, r.bestGain, r.loudness, r.mixReal, r.matchAmp, r.matchMix, r.midShift, r.refTimeSec, r.drift })
            EXPECT_TRUE (std::isfinite (v));
        for (const auto* curve : { &r.shiftDb, &r.phBefore, &r.phAfter, &r.waveDi, &r.waveA0, &r.waveA1 })
            for (const float v : *curve)
                ASSERT_TRUE (std::isfinite (v));
    }
}

// Thresholds that are not numbers take their defaults (confidence 0.3, gain 0.05 dB)
// rather than letting every correction through.
TEST (Analyse, ThresholdsThatAreNotNumbersTakeTheirDefaults)
{
    const auto di = bassNoise (384000, 16);
    auto s = settingsFor (delayMode);
    s.minGainDb = std::numeric_limits<double>::quiet_NaN();
    s.confidenceMin = std::numeric_limits<double>::quiet_NaN();
    const auto same = run (di, di, s);
    EXPECT_EQ (same.verdict, Verdict::inPhase) << same.message;
    EXPECT_TRUE (isIdentity (same.applied));

    const auto aligned = run (delayed (di, 1.0), di, s);
    EXPECT_EQ (aligned.verdict, Verdict::aligned) << aligned.message;
}

namespace
{
// Every figure, sentence and curve of the report, bit for bit.
bool sameReport (const AnalysisResult& a, const AnalysisResult& b)
{
    const double da[] = { a.confidence, a.gain, a.bestGain, a.rawGain, a.longGain, a.loudness, a.mixReal, a.matchAmp,
                          a.matchMix, a.midShift, a.drift, a.driftSpanSec, a.driftRate, a.refTimeSec, a.waveMs, a.applied.advance };
    const double db[] = { b.confidence, b.gain, b.bestGain, b.rawGain, b.longGain, b.loudness, b.mixReal, b.matchAmp,
                          b.matchMix, b.midShift, b.drift, b.driftSpanSec, b.driftRate, b.refTimeSec, b.waveMs, b.applied.advance };
    for (std::size_t i = 0; i < std::size (da); ++i)
        if (! sameDouble (da[i], db[i]))
            return false;
    return a.verdict == b.verdict && a.message == b.message && a.driftKnown == b.driftKnown
           && sameBits (a.applied.taps, b.applied.taps) && sameBits (a.shiftMs, b.shiftMs) && sameBits (a.shiftDb, b.shiftDb)
           && sameBits (a.phHz, b.phHz) && sameBits (a.phBefore, b.phBefore) && sameBits (a.phAfter, b.phAfter)
           && sameBits (a.phCoh, b.phCoh) && sameBits (a.waveDi, b.waveDi) && sameBits (a.waveA0, b.waveA0)
           && sameBits (a.waveA1, b.waveA1);
}
} // namespace

// Analyses share nothing: four threads at once, each mode overlapping the others, get
// what a lone call gets.
TEST (Analyse, ConcurrentAnalysesMatchALoneCall)
{
    const auto di = bassNoise (480000, 17);
    const auto amp = delayed (di, 2.1);
    const Mode modes[] = { delayMode, rotationMode, fineMode, polarityMode };
    std::vector<AnalysisResult> alone;
    for (const Mode m : modes)
        alone.push_back (run (amp, di, settingsFor (m)));

    std::vector<std::vector<AnalysisResult>> got (4, std::vector<AnalysisResult> (4));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < 4; ++t)
        threads.emplace_back ([&, t]
        {
            for (std::size_t k = 0; k < 4; ++k)
            {
                const std::size_t m = (t + k) % 4;
                got[t][m] = run (amp, di, settingsFor (modes[m]));
            }
        });
    for (auto& th : threads)
        th.join();
    for (std::size_t t = 0; t < 4; ++t)
        for (std::size_t m = 0; m < 4; ++m)
        {
            EXPECT_EQ (got[t][m].verdict, Verdict::aligned);
            EXPECT_TRUE (sameReport (got[t][m], alone[m])) << "thread " << t << ", mode " << modes[m];
        }
}

struct RateCase
{
    double rate;
    const char* band;          // the band bins' edges as whole hertz
    std::size_t curvePoints;   // -maxAdvance .. maxAdvance in 0.1 ms steps
    double waveMs;             // a quarter of a 16384-point transform
};

// The figures that depend on the rate, derived by hand: 44.1 kHz (N 32768, bins 19..185,
// latency 882 samples, so 19.5918 ms of advance), 48 kHz (N 32768, bins 18..170, 19.625 ms),
// 96 kHz (N 65536, bins 18..170, 19.8125 ms).
TEST (Analyse, AlignedAtEveryRate)
{
    const RateCase cases[] = {
        { 44100.0, "26 and 249", 392, 4096 * 1000.0 / 44100.0 },
        { 48000.0, "26 and 249", 393, 4096 * 1000.0 / 48000.0 },
        { 96000.0, "26 and 249", 397, 4096 * 1000.0 / 96000.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto n = static_cast<std::size_t> (10.0 * c.rate);
        const auto di = bassNoise (n, 18, c.rate);
        const auto amp = delayed (di, 0.83, c.rate);
        const auto r = run (amp, di, settingsFor (delayMode, c.rate));
        ASSERT_EQ (r.verdict, Verdict::aligned) << r.message;
        EXPECT_NEAR (r.best.advance, 0.83, 0.005);
        EXPECT_EQ (r.message, "Aligned: " + printfC ("%+.1f", r.gain) + " dB between " + c.band + " Hz.");
        EXPECT_EQ (r.shiftMs.size(), c.curvePoints);
        EXPECT_EQ (r.phHz.size(), 140u);
        EXPECT_EQ (r.waveDi.size(), 512u);
        EXPECT_NEAR (r.waveMs, c.waveMs, 1e-9);
    }
}

// ---- An amp beyond the search ----

// Bass captures (plucked notes, harmonics to 3 kHz, noise 50 dB down) whose amp lies
// beyond the advance the search may play (19.625 ms at 48 kHz with a 20 ms latency):
// within its range a search finds only side lobes, often of the other polarity, and a
// correction at its bound. Nothing is applied, nor any polarity claimed, and the message
// says where the amp seems to lie.
struct BeyondCase
{
    const char* name;
    double delayMs;
    Mode mode;
    double rate;
    std::uint32_t seed;
};

std::ostream& operator<< (std::ostream& os, const BeyondCase& c) { return os << c.name; }

class AnalyseBeyondReach : public ::testing::TestWithParam<BeyondCase> {};

TEST_P (AnalyseBeyondReach, AppliesNothingAndSaysWhereTheAmpSeemsToLie)
{
    const auto c = GetParam();
    ct::BassLaw law;
    law.delayMs = [&] (double) { return c.delayMs; };
    const auto pair = ct::bassPair (8.1, c.rate, c.seed, law);
    const auto n = static_cast<std::size_t> (8.0 * c.rate);   // the default listen time
    const auto r = analyse (pair.amp.data(), pair.di.data(), n, settingsFor (c.mode, c.rate));
    EXPECT_EQ (r.verdict, Verdict::noRelation);
    for (const Correction* k : { &r.applied, &r.best })
    {
        EXPECT_EQ (k->advance, 0.0);
        EXPECT_FALSE (k->invert);
        EXPECT_FALSE (k->rotation);
        EXPECT_FALSE (k->fine);
    }
    EXPECT_EQ (r.confidence, 0.0);
    EXPECT_EQ (r.gain, 0.0);
    const std::string lead = "Beyond reach: the amp seems about ";
    const std::string rest = std::string (c.delayMs > 0.0 ? " ms late" : " ms early")
                             + ", more than LEARN can correct. Line the tracks up in the session first. Nothing applied.";
    ASSERT_EQ (r.message.size(), lead.size() + 4 + rest.size()) << r.message;
    EXPECT_EQ (r.message.substr (0, lead.size()), lead);
    EXPECT_NEAR (std::stod (r.message.substr (lead.size(), 4)), std::abs (c.delayMs), 0.051) << r.message;
    EXPECT_EQ (r.message.substr (lead.size() + 4), rest);
    // The mids finding is the distance the message gives, not a side lobe within the reach.
    EXPECT_TRUE (r.midKnown);
    EXPECT_NEAR (r.midDelay, c.delayMs, 0.05);
}

INSTANTIATE_TEST_SUITE_P (
    Captures, AnalyseBeyondReach,
    ::testing::Values (BeyondCase { "PolarityModeAmp25msLate", 25.0, polarityMode, kRate, 1 },
                       BeyondCase { "RotationModeAmp25msLate", 25.0, rotationMode, kRate, 2 },
                       BeyondCase { "DelayModeAmp27msLate", 27.0, delayMode, kRate, 1 },
                       BeyondCase { "DelayModeAmpOneSampleBeyond", 19.625 + 1000.0 / kRate, delayMode, kRate, 1 },
                       BeyondCase { "FineModeAmp25msEarly", -25.0, fineMode, kRate, 1 },
                       BeyondCase { "PolarityModeAmp22msLateAt96kHz", 22.0, polarityMode, 96000.0, 1 },
                       BeyondCase { "PolarityModeAmp24msLateAt44k1", 24.0, polarityMode, 44100.0, 2 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// ---- Tracks of two different performances ----

// The amp of one bass song against the DI of another, each case one that used to be
// applied: bass lines share notes, so a few bins of the band stay coherent by chance and a
// correction lines them up (confidence 0.4-0.8), while most of the band is unrelated.
struct UnrelatedCase
{
    const char* name;
    double seconds;
    Target target;
    double bandHi;
    Mode mode;
    std::uint32_t seed;
};

std::ostream& operator<< (std::ostream& os, const UnrelatedCase& c) { return os << c.name; }

class AnalyseUnrelated : public ::testing::TestWithParam<UnrelatedCase> {};

TEST_P (AnalyseUnrelated, AppliesNothingAndSaysNoRelation)
{
    const auto c = GetParam();
    const auto pair = ct::unrelatedBassPair (c.seconds, kRate, 1000 + c.seed, 5000 + c.seed);
    auto s = settingsFor (c.mode);
    s.target = c.target;
    s.bandLo = c.target == Target::wide ? 40.0 : c.target == Target::sub ? 20.0 : 25.0;
    s.bandHi = c.bandHi;
    const auto r = analyse (pair.amp.data(), pair.di.data(), pair.amp.size(), s);
    EXPECT_EQ (r.verdict, Verdict::noRelation);
    EXPECT_EQ (r.message, "No relation found between the two tracks (too little coherence): nothing applied.");
    EXPECT_EQ (r.confidence, 0.0);
    expectNoReport (r);
    expectIdentityCurves (r);
}

INSTANTIATE_TEST_SUITE_P (
    Captures, AnalyseUnrelated,
    ::testing::Values (UnrelatedCase { "BassTargetPolarity8s", 8.0, Target::bass, 300.0, polarityMode, 3 },
                       UnrelatedCase { "WideTargetFine8s", 8.0, Target::wide, 1000.0, fineMode, 3 },
                       UnrelatedCase { "WideTargetRotation8s", 8.0, Target::wide, 1000.0, rotationMode, 6 },
                       UnrelatedCase { "WideTargetDelay3s", 3.0, Target::wide, 1000.0, delayMode, 16 },
                       UnrelatedCase { "WideTargetPolarity3s", 3.0, Target::wide, 1000.0, polarityMode, 13 },
                       UnrelatedCase { "SubTargetPolarity2s", 2.0, Target::sub, 120.0, polarityMode, 17 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// The same refusal never meets one performance whose amp is far from clean: the known
// delay is still found and applied.
struct RoughAmpCase
{
    const char* name;
    double delayMs;
    Mode mode;
    double noiseDb;
    float driveIntoTanh;   // 0: no distortion
    float humLevel;        // of a 60 Hz hum added to the amp, against its peak
};

std::ostream& operator<< (std::ostream& os, const RoughAmpCase& c) { return os << c.name; }

class AnalyseRoughAmp : public ::testing::TestWithParam<RoughAmpCase> {};

TEST_P (AnalyseRoughAmp, AppliesTheKnownDelay)
{
    const auto c = GetParam();
    ct::BassLaw law;
    law.delayMs = [&] (double) { return c.delayMs; };
    auto pair = ct::bassPair (8.0, kRate, 21, law, c.noiseDb);
    float peak = 0.0f;
    for (const float v : pair.amp)
        peak = std::max (peak, std::abs (v));
    for (std::size_t i = 0; i < pair.amp.size(); ++i)
    {
        if (c.driveIntoTanh > 0.0f)
            pair.amp[i] = peak * std::tanh (c.driveIntoTanh * pair.amp[i] / peak);
        pair.amp[i] += c.humLevel * peak * static_cast<float> (std::sin (2.0 * std::numbers::pi * 60.0 * static_cast<double> (i) / kRate));
    }
    const auto r = analyse (pair.amp.data(), pair.di.data(), pair.amp.size(), settingsFor (c.mode));
    ASSERT_EQ (r.verdict, Verdict::aligned) << r.message;
    EXPECT_NEAR (r.applied.advance, c.delayMs, 0.05);
    EXPECT_FALSE (r.applied.invert);
}

INSTANTIATE_TEST_SUITE_P (
    Captures, AnalyseRoughAmp,
    ::testing::Values (RoughAmpCase { "HeavilyDistorted", 3.2, polarityMode, -50.0, 25.0f, 0.0f },
                       RoughAmpCase { "NoiseOnly6dBDown", -2.7, delayMode, -6.0, 0.0f, 0.0f },
                       RoughAmpCase { "HumAndDistortion", 5.1, polarityMode, -30.0, 8.0f, 0.05f }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });
