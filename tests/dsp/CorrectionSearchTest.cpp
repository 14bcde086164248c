#include "Analyse.h"
#include "Biquad.h"
#include "CorrectionGain.h"
#include "CorrectionSearch.h"
#include "SignalKit.h"
#include "VocabularyPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>


using namespace colvane;
namespace ct = colvane::test;
using ct::bassNoise;
using ct::delayed;
using ct::sum;

namespace
{
constexpr double kPi = std::numbers::pi;

using Mode = CorrectionMode;
constexpr Mode delay = Mode::delay, polarity = Mode::polarity, rotation = Mode::rotation, fine = Mode::fine;

AnalysisSettings settingsFor (Mode mode, double rate = 48000.0, double latencyMs = 20.0)
{
    AnalysisSettings s;
    s.sampleRate = rate;
    s.bandLo = 25.0;
    s.bandHi = 300.0;
    s.target = Target::bass;
    s.corrMode = mode;
    s.coherenceMin = 0.5;
    s.latencyMs = latencyMs;
    const double latencySamples = std::round (latencyMs * rate / 1000.0);
    s.maxAdvanceMs = std::min (20.0, (latencySamples - 18.0) * 1000.0 / rate);
    return s;
}

AnalysisResult run (const std::vector<float>& amp, const std::vector<float>& di, const AnalysisSettings& s)
{
    return analyse (amp.data(), di.data(), amp.size(), s);
}

// Largest correlation a pure delay reaches between a track and its inverse over a flat
// band f1..f2: max over tau of -(1/(f2 - f1)) integral of cos(2 pi f tau) df.
double inversionBoundByDelay (double f1, double f2, double maxTauMs)
{
    double bound = -1.0;
    for (double tauMs = 0.001; tauMs <= maxTauMs; tauMs += 0.001)
    {
        const double t = tauMs / 1000.0;
        const double mean = (std::sin (2 * kPi * f2 * t) - std::sin (2 * kPi * f1 * t)) / (2 * kPi * t * (f2 - f1));
        bound = std::max (bound, -mean);
    }
    return bound;
}
} // namespace

TEST (CorrectionSearch, DelayModeFindsAFractionalDelay)
{
    const double rate = 48000;
    const auto di = bassNoise (240000, rate, 1);
    const auto amp = delayed (di, rate, 1.30);
    const auto r = run (amp, di, settingsFor (delay));
    EXPECT_NEAR (r.best.advance, 1.300, 0.005);
    EXPECT_GE (r.confidence, 0.98);
    EXPECT_FALSE (r.best.invert);
    EXPECT_FALSE (r.best.rotation);
    EXPECT_FALSE (r.best.fine);
    EXPECT_TRUE (r.best.taps.empty());
}

// Against an inverted amp a delay can only borrow the phase of half a period somewhere in
// the band: its correlation is bounded by the flat-band integral, far below a match.
TEST (CorrectionSearch, DelayModeNeverInvertsPolarityModeDoes)
{
    const double rate = 48000;
    const auto di = bassNoise (480000, rate, 2);
    const auto amp = delayed (di, rate, 0.0, true);

    const auto d = run (amp, di, settingsFor (delay));
    EXPECT_FALSE (d.best.invert);
    const double bound = inversionBoundByDelay (d.usefulLo, d.usefulHi, settingsFor (delay).maxAdvanceMs);
    EXPECT_LT (bound, 0.4);
    EXPECT_NEAR (d.confidence, bound, 0.04);

    const auto p = run (amp, di, settingsFor (polarity));
    EXPECT_TRUE (p.best.invert);
    EXPECT_NEAR (p.best.advance, 0.0, 0.005);
    EXPECT_GE (p.confidence, 0.999);

    const auto amp2 = delayed (di, rate, 1.5, true);
    const auto p2 = run (amp2, di, settingsFor (polarity));
    EXPECT_TRUE (p2.best.invert);
    EXPECT_NEAR (p2.best.advance, 1.5, 0.005);
    EXPECT_GE (p2.confidence, 0.999);
}

// With no room to move, the inverted amp makes the sum worse: the confidence is 0, not negative.
TEST (CorrectionSearch, ConfidenceOfACorrectionThatMakesThingsWorseIsZero)
{
    const double rate = 48000;
    const auto di = bassNoise (240000, rate, 3);
    const auto amp = delayed (di, rate, 0.0, true);
    auto s = settingsFor (delay);
    s.maxAdvanceMs = 0.0;
    const auto r = run (amp, di, s);
    EXPECT_EQ (r.best.advance, 0.0);
    EXPECT_EQ (r.confidence, 0.0);
}

// 19.9 ms lies within the 20 ms a 40 ms latency lets the search reach, and beyond the
// 19.625 ms of a 20 ms latency: there the correction at the bound would be the flank of the
// real peak, so nothing is applied and the message says where the amp lies.
TEST (CorrectionSearch, DelayAtTheEdgeIsFoundAtFortyMillisecondsAndBeyondReachAtTwenty)
{
    const double rate = 48000;
    const auto di = bassNoise (240000, rate, 4);
    const auto amp = delayed (di, rate, 19.9);

    const auto s40 = settingsFor (delay, rate, 40.0);
    ASSERT_DOUBLE_EQ (s40.maxAdvanceMs, 20.0);
    const auto r40 = run (amp, di, s40);
    EXPECT_NEAR (r40.best.advance, 19.9, 0.005);
    EXPECT_GE (r40.confidence, 0.98);

    const auto s20 = settingsFor (delay, rate, 20.0);
    ASSERT_DOUBLE_EQ (s20.maxAdvanceMs, 19.625);
    const auto r20 = run (amp, di, s20);
    EXPECT_EQ (r20.verdict, Verdict::noRelation);
    const std::string lead = "Beyond reach: the amp seems about ";
    const std::string rest = " ms late, more than LEARN can correct. Line the tracks up in the session first. "
                             "Nothing applied.";
    ASSERT_EQ (r20.message.size(), lead.size() + 4 + rest.size()) << r20.message;
    EXPECT_EQ (r20.message.substr (0, lead.size()), lead);
    EXPECT_EQ (r20.message.substr (lead.size(), 4), "19.9");
    EXPECT_EQ (r20.message.substr (lead.size() + 4), rest);
    EXPECT_EQ (r20.applied.advance, 0.0);
    EXPECT_EQ (r20.best.advance, 0.0);
}

// Low band 0.5 ms late, mids 3 ms late (the amp's low end leads, as a high-pass makes it):
// a delay alone follows the low band, which carries the band; + Rotation stays within its
// window of the mids and lets the all-pass's lag take the low band back. No delay in that
// window can do it alone: the best, at its edge, leaves the low band 1.5 ms off, which
// bounds its correlation by the flat-band integral of the residual phase.
namespace
{
// Response of the cookbook all-pass at f0, Q, at hz (48 kHz).
std::complex<double> allPass (double f0, double q, double hz, double rate = 48000.0)
{
    const double w0 = 2 * kPi * f0 / rate, alpha = std::sin (w0) / (2 * q), a0 = 1 + alpha;
    const double b0 = (1 - alpha) / a0, b1 = -2 * std::cos (w0) / a0;
    const std::complex<double> z1 = std::polar (1.0, -2 * kPi * hz / rate), z2 = z1 * z1;
    return (b0 + b1 * z1 + z2) / (1.0 + b1 * z1 + b0 * z2);
}

// A ready front end at 48 kHz (N 32768) whose useful bins 18..170 (26..249 Hz) carry a
// flat spectrum and the given cross spectrum.
template <typename Cross>
LearnFrontEnd constructedFront (Cross cross)
{
    LearnFrontEnd f;
    f.outcome = LearnFrontEnd::Outcome::ready;
    f.fftSize = 32768;
    f.topBin = 1706;
    f.loBin = 18;
    f.hiBin = 170;
    Spectra& sp = f.spectra;
    sp.fftSize = 32768;
    sp.topBin = 1706;
    sp.sampleRate = 48000.0;
    sp.autoDi.assign (1707, 1.0);
    sp.autoAmp.assign (1707, 1.0);
    sp.rawCoherence.assign (1707, 1.0);
    sp.smoothCoherence.assign (1707, 1.0);
    sp.cross.assign (1707, {});
    for (int k = 1; k <= 1706; ++k)
        sp.cross[static_cast<std::size_t> (k)] = cross (k * 48000.0 / 32768.0);
    for (int k = 18; k <= 170; ++k)
        f.useful.add (sp, k, 1.0);
    return f;
}

// The DI through the all-pass (f0, q), the amp late by ms.
LearnFrontEnd lateThroughAllPass (double ms, double f0, double q)
{
    return constructedFront ([=] (double hz) { return std::conj (allPass (f0, q, hz)) * std::polar (1.0, -2 * kPi * hz * ms / 1000.0); });
}
} // namespace

// The DI through a known all-pass and the amp 1 ms late: what + Rotation keeps within
// 1 ms of the mids delay, and which candidate the near-best rule prefers.
struct RotationCase
{
    const char* name;
    double f0, q, midMs;
    bool rotation, invert;
    double rotFreq, advance;
};

std::ostream& operator<< (std::ostream& os, const RotationCase& c) { return os << c.name; }

class RotationChoice : public ::testing::TestWithParam<RotationCase> {};

TEST_P (RotationChoice, NearBestRuleKeepsTheMids)
{
    const auto& c = GetParam();
    const auto o = searchCorrection (lateThroughAllPass (1.0, c.f0, c.q), settingsFor (rotation), true, c.midMs);
    EXPECT_EQ (o.best.rotation, c.rotation);
    EXPECT_EQ (o.best.invert, c.invert);
    EXPECT_NEAR (o.best.advance, c.advance, 0.02);
    if (c.rotation)
    {
        EXPECT_NEAR (o.best.rotFreq, c.rotFreq, 1.0);
    }
    EXPECT_GT (o.confidence, 0.95);
}

INSTANTIATE_TEST_SUITE_P (
    Table, RotationChoice,
    ::testing::Values (
        // Within the tolerance of the best score (a 105 Hz rotation at 1.96 ms), the lowest
        // rotation at 1.05 ms costs less: nearer the mids.
        RotationCase { "rotationNearTheMids", 12.0, 0.35, 1.0, true, false, 20.0, 1.05 },
        // Here the identity at 1.10 ms is within the tolerance and nearest.
        RotationCase { "identityNearTheMids", 5.0, 0.7, 1.0, false, false, 80.0, 1.10 },
        // Mids said 2.2 ms: the window 1.2..3.2 ms leaves out the 1.05 ms answer.
        RotationCase { "windowAboveTheAnswer", 12.0, 0.35, 2.2, true, true, 94.8, 2.15 },
        // Mids said 4 ms: every candidate's best lies at the window's lower edge, 3 ms.
        RotationCase { "answerBelowTheWindow", 12.0, 0.35, 4.0, true, true, 70.0, 3.0 },
        // Mids at 0: the window -1..1 ms holds the answer at its edge.
        RotationCase { "windowBelowTheAnswer", 12.0, 0.35, 0.0, true, false, 20.0, 1.0 }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// An all-pass off the grid's Qs (0.7, 1.0): only the refinement of Q reaches it.
TEST (CorrectionSearch, RefinementFindsAnOffGridQ)
{
    const auto o = searchCorrection (constructedFront ([] (double hz) { return std::conj (allPass (60.0, 0.85, hz)); }),
                                     settingsFor (rotation), false, 0.0);
    EXPECT_TRUE (o.best.rotation);
    EXPECT_FALSE (o.best.invert);
    EXPECT_NEAR (o.best.rotFreq, 60.0, 0.05);
    EXPECT_NEAR (o.best.rotQ, 0.85, 0.002);
    EXPECT_NEAR (o.best.advance, 0.0, 0.002);
    EXPECT_GT (o.confidence, 0.99999);
}

TEST (CorrectionSearch, RotationKeepsTheMidsDelayFollowsTheLowBand)
{
    const double rate = 48000;
    const std::size_t n = 240000;
    const auto low = ct::bandNoise (n, rate, 20.0, 250.0, 5, 0.1f);
    const auto high = ct::bandNoise (n, rate, 250.0, 4000.0, 6, 0.1f);
    const auto di = sum (low, high);
    const auto amp = sum (delayed (low, rate, 0.5), delayed (high, rate, 3.0));

    const auto d = run (amp, di, settingsFor (delay));
    ASSERT_TRUE (d.midKnown);
    EXPECT_NEAR (d.midDelay, 3.0, 0.01);
    EXPECT_NEAR (d.best.advance, 0.5, 0.05);

    const auto r = run (amp, di, settingsFor (rotation));
    EXPECT_TRUE (r.best.rotation);
    EXPECT_LE (std::abs (r.best.advance - r.midDelay), 1.0 + 1e-9);
    const double f1 = r.usefulLo, f2 = r.usefulHi, t = 1.5e-3;
    const double delayInWindow = (std::sin (2 * kPi * f2 * t) - std::sin (2 * kPi * f1 * t)) / (2 * kPi * t * (f2 - f1));
    EXPECT_GT (r.confidence, delayInWindow + 0.3);
}

// The DI is the amp through a known all-pass, so that all-pass itself aligns them: the
// rotation grid and its refinement must recover it.
TEST (CorrectionSearch, RotationRecoversAnAllPassBetweenTheTracks)
{
    const double rate = 48000, f0 = 60.0, q0 = 1.0;
    const auto amp = bassNoise (240000, rate, 7);
    const double w0 = 2 * kPi * f0 / rate, alpha = std::sin (w0) / (2 * q0), a0 = 1 + alpha;
    Biquad ap;
    ap.b0 = (1 - alpha) / a0;
    ap.b1 = -2 * std::cos (w0) / a0;
    ap.b2 = 1.0;
    ap.a1 = ap.b1;
    ap.a2 = ap.b0;
    std::vector<float> di (amp.size());
    for (std::size_t i = 0; i < amp.size(); ++i)
        di[i] = static_cast<float> (ap.process (amp[i]));

    const auto r = run (amp, di, settingsFor (rotation));
    EXPECT_TRUE (r.best.rotation);
    EXPECT_FALSE (r.best.invert);
    EXPECT_NEAR (r.best.advance, 0.0, 0.01);
    EXPECT_NEAR (r.best.rotFreq, f0, 1.0);
    EXPECT_NEAR (r.best.rotQ, q0, 0.05);
    EXPECT_GE (r.confidence, 0.999);
}

// An amp high-passed at 120 Hz wants a rotation far above a 25 Hz limit (which acts as
// 30 Hz): the refinement holds frequency, Q and delay inside their limits.
TEST (CorrectionSearch, RefinementStaysInsideItsLimits)
{
    const double rate = 48000;
    const auto di = bassNoise (240000, rate, 8);
    Biquad hp;
    hp.setHighPass (120.0, rate, 2 * 0.7);
    std::vector<float> amp (di.size());
    for (std::size_t i = 0; i < di.size(); ++i)
        amp[i] = static_cast<float> (hp.process (di[i]));
    const auto ampLate = delayed (amp, rate, 2.0);

    auto s = settingsFor (rotation);
    s.rotationLimit = 25.0;
    const auto r = run (ampLate, di, s);
    ASSERT_TRUE (r.best.rotation);
    EXPECT_GE (r.best.rotFreq, 20.0);
    EXPECT_LE (r.best.rotFreq, 30.0);
    EXPECT_GE (r.best.rotQ, 0.3);
    EXPECT_LE (r.best.rotQ, 4.0);
    ASSERT_TRUE (r.midKnown);
    EXPECT_LE (std::abs (r.best.advance - r.midDelay), s.midWindowMs + 1e-12);
    EXPECT_LE (std::abs (r.best.advance), s.maxAdvanceMs);
}

// The level-normalised sum: 4 for identical tracks, 2 for unrelated ones, 0 for opposite
// ones, with the energies held at 0.001 so a full cancellation stays finite.
TEST (CorrectionGain, EnergiesOfIdenticalUnrelatedAndOppositeTracks)
{
    Spectra sp;
    sp.fftSize = 1024;
    sp.topBin = 40;
    sp.sampleRate = 48000;
    sp.autoDi.assign (41, 2.0);
    sp.autoAmp.assign (41, 2.0);
    const std::vector<std::complex<double>> identity (41, 1.0), inverse (41, -1.0);

    sp.cross.assign (41, 2.0);   // identical
    EXPECT_NEAR (correctionGainDb (sp, identity, 3, 30), 0.0, 1e-12);
    EXPECT_NEAR (correctionGainDb (sp, inverse, 3, 30), 10 * std::log10 (0.001 / 4.0), 1e-9);
    EXPECT_EQ (correctionGainDb (sp, inverse, 30, 3), 0.0);

    sp.cross.assign (41, 0.0);   // unrelated
    EXPECT_NEAR (correctionGainDb (sp, inverse, 3, 30), 0.0, 1e-12);

    sp.cross.assign (41, -2.0);  // opposite
    EXPECT_NEAR (correctionGainDb (sp, inverse, 3, 30), 10 * std::log10 (4.0 / 0.001), 1e-9);

    // An amp a quarter turn off everywhere sums like unrelated tracks until turned back.
    sp.cross.assign (41, std::complex<double> (0.0, 2.0));
    const std::vector<std::complex<double>> quarter (41, std::complex<double> (0.0, -1.0));
    EXPECT_NEAR (correctionGainDb (sp, quarter, 1, 40), 10 * std::log10 (2.0), 1e-9);
}

TEST (CorrectionSearch, SweepVisitsTheWholeRangeInTwoHundredthsOfAMillisecond)
{
    const auto at20 = sweepDelays (-19.625, 19.625);
    ASSERT_EQ (at20.size(), 1963u);
    EXPECT_EQ (at20.front(), -19.625);
    EXPECT_NEAR (at20.back(), 19.615, 1e-9);
    const auto at40 = sweepDelays (-20.0, 20.0);
    ASSERT_EQ (at40.size(), 2001u);
    EXPECT_NEAR (at40.back(), 20.0, 1e-9);
    EXPECT_EQ (sweepDelays (0.0, 0.0).size(), 1u);
}

TEST (RotGrid, FrequenciesAndQsInGridOrder)
{
    const RotGrid grid (150.0, true);
    ASSERT_EQ (grid.candidates.size(), 183u);
    EXPECT_FALSE (grid.candidates[0].rotation);
    EXPECT_EQ (grid.candidates[0].rotFreq, 80.0);
    const double qs[] = { 0.35, 0.5, 0.7, 1.0, 1.4, 2.0, 3.0 };
    const double expectHz[] = { 20.0, 21.68, 23.5 };
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR (grid.candidates[1 + 7 * i].rotFreq, expectHz[i], 0.005) << i;
    EXPECT_NEAR (grid.candidates[1 + 7 * 24].rotFreq, 138.38, 0.005);
    EXPECT_NEAR (grid.candidates[182].rotFreq, 150.0, 1e-9);
    for (std::size_t c = 1; c < 183; ++c)
    {
        EXPECT_TRUE (grid.candidates[c].rotation);
        EXPECT_EQ (grid.candidates[c].rotQ, qs[(c - 1) % 7]);
        EXPECT_EQ (grid.candidates[c].rotFreq, grid.candidates[1 + (c - 1) / 7 * 7].rotFreq);
        EXPECT_EQ (grid.candidates[c].advance, 0.0);
        EXPECT_FALSE (grid.candidates[c].invert);
    }

    EXPECT_NEAR (RotGrid (10.0, true).candidates.back().rotFreq, 30.0, 1e-9);
    EXPECT_EQ (RotGrid (150.0, false).candidates.size(), 1u);
}

struct NearBestCase
{
    const char* name;
    double identityScore, identityDelay, rotatedScore, rotatedDelay;
    std::size_t expected;
};

std::ostream& operator<< (std::ostream& os, const NearBestCase& c) { return os << c.name; }

class NearBest : public ::testing::TestWithParam<NearBestCase> {};

// Preferred delay 0, tolerance 1: a rotation must lie more than 0.4 ms nearer to win.
TEST_P (NearBest, RotationWinsOnlyWhenMoreThanFourTenthsNearer)
{
    const auto& c = GetParam();
    const RotGrid grid (150.0, true);
    std::vector<Best> bests (grid.candidates.size());
    bests[0] = { c.identityScore, c.identityDelay, false };
    bests[5] = { c.rotatedScore, c.rotatedDelay, false };
    EXPECT_EQ (chooseNearBest (grid.candidates, bests, 0.0, 1.0), c.expected);
}

INSTANTIATE_TEST_SUITE_P (
    Table, NearBest,
    ::testing::Values (NearBestCase { "tie keeps the identity", 10.0, 1.0, 10.0, 0.6, 0 },
                       NearBestCase { "rotation nearer by more", 10.0, 1.0, 10.0, 0.59, 5 },
                       NearBestCase { "nearer identity out of tolerance", 10.0, 0.0, 11.5, 0.9, 5 },
                       NearBestCase { "lower score within tolerance still wins on cost", 10.0, 0.0, 10.9, 5.0, 0 },
                       NearBestCase { "negative delays count by distance", 10.0, -1.0, 10.0, -0.6, 0 }));

// Settings nobody should send still give a finite, bounded outcome in every mode and at
// every rate the host may run.
TEST (CorrectionSearch, OddSettingsAndRatesStayFinite)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : { 8000.0, 44100.0, 96000.0, 192000.0 })
    {
        const auto n = static_cast<std::size_t> (rate * 2.5);
        const auto di = bassNoise (n, rate, 9);
        const auto amp = delayed (di, rate, 1.1, true);
        struct Odd { int mode; double adv, window, limit, latency; int margin; };
        for (const Odd o : { Odd { 2, nan, nan, nan, nan, 128 }, Odd { 7, 1e9, -1.0, inf, 1e9, -2000000000 },
                             Odd { -3, -5.0, 1e9, -50.0, -20.0, 2000000000 }, Odd { 3, 19.6, 1.0, 150.0, inf, 128 },
                             Odd { 2, inf, 0.0, 1e300, 20.0, 0 } })
        {
            auto s = settingsFor (polarity, rate);
            s.corrMode = static_cast<CorrectionMode> (o.mode); // values outside the list included
            s.maxAdvanceMs = o.adv;
            s.midWindowMs = o.window;
            s.rotationLimit = o.limit;
            s.latencyMs = o.latency;
            s.firMargin = o.margin;
            const auto r = run (amp, di, s);
            SCOPED_TRACE (testing::Message() << rate << " Hz, mode " << o.mode);
            EXPECT_TRUE (std::isfinite (r.confidence));
            EXPECT_GE (r.confidence, 0.0);
            EXPECT_LE (r.confidence, 1.0);
            EXPECT_TRUE (std::isfinite (r.best.advance));
            EXPECT_LE (std::abs (r.best.advance), 20.0);
            EXPECT_TRUE (std::isfinite (r.best.rotFreq) && std::isfinite (r.best.rotQ));
            EXPECT_TRUE (std::isfinite (r.longGain));
            for (float t : r.best.taps)
                ASSERT_TRUE (std::isfinite (t));
            if (r.best.fine)
            {
                EXPECT_EQ (r.best.taps.size(), static_cast<std::size_t> (2 * r.best.centre + 1));
            }
        }
    }
}
