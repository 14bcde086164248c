#include "Analyse.h"
#include "CorrectionSearch.h"
#include "FineCorrection.h"
#include "FineFir.h"
#include "SignalKit.h"
#include "VocabularyPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <ostream>
#include <random>
#include <vector>


using namespace colvane;
namespace ct = colvane::test;
using ct::bassNoise;
using ct::delayed;
using cd = std::complex<double>;

namespace
{
constexpr double kPi = std::numbers::pi;

// Spectra of an N-point analysis at 48 kHz whose cross spectrum is given per frequency,
// fully coherent, with unit powers.
template <typename CrossOfHz>
Spectra spectraOf (int fftSize, int topBin, CrossOfHz cross)
{
    Spectra sp;
    sp.fftSize = fftSize;
    sp.topBin = topBin;
    sp.sampleRate = 48000.0;
    const auto bins = static_cast<std::size_t> (topBin + 1);
    sp.autoDi.assign (bins, 1.0);
    sp.autoAmp.assign (bins, 1.0);
    sp.rawCoherence.assign (bins, 1.0);
    sp.smoothCoherence.assign (bins, 1.0);
    sp.cross.assign (bins, cd());
    for (int k = 1; k <= topBin; ++k)
        sp.cross[static_cast<std::size_t> (k)] = cross (k * sp.sampleRate / fftSize);
    return sp;
}

// The cross spectrum of an amp late by ms against its DI.
auto lateBy (double ms)
{
    return [ms] (double hz) { return std::polar (1.0, -2 * kPi * hz * ms / 1000.0); };
}

std::vector<unsigned char> maskOf (int topBin, int lo, int hi)
{
    std::vector<unsigned char> mask (static_cast<std::size_t> (topBin + 2), 0);
    for (int k = lo; k <= hi; ++k)
        mask[static_cast<std::size_t> (k)] = 1;
    return mask;
}

// The taps' DTFT at bin k of an N-point grid, taken about the centre tap.
cd directResponse (const FirDesign& d, int k, int fftSize)
{
    cd h = 0.0;
    for (std::size_t j = 0; j < d.taps.size(); ++j)
    {
        const long long m = (static_cast<long long> (j) - d.centre) * k % fftSize;
        h += static_cast<double> (d.taps[j]) * std::polar (1.0, -2 * kPi * static_cast<double> (m) / fftSize);
    }
    return h;
}

void expectUnitImpulse (const std::vector<float>& taps, int centre, float sign)
{
    ASSERT_EQ (taps.size(), static_cast<std::size_t> (2 * centre + 1));
    for (std::size_t j = 0; j < taps.size(); ++j)
    {
        if (static_cast<int> (j) == centre)
            ASSERT_NEAR (taps[j], sign, 1e-9) << j;
        else
            ASSERT_LT (std::abs (taps[j]), 1e-9) << j;
    }
}

AnalysisSettings fineSettings (Target target, double latencyMs = 20.0)
{
    AnalysisSettings s;
    s.sampleRate = 48000.0;
    s.bandLo = 25.0;
    s.bandHi = 300.0;
    s.target = target;
    s.corrMode = CorrectionMode::fine;
    s.latencyMs = latencyMs;
    s.maxAdvanceMs = std::min (20.0, (std::round (latencyMs * 48.0) - 18.0) / 48.0);
    return s;
}

} // namespace

// Identical tracks: nothing to correct, so the FIR is the bare centre delay. Catches a
// wrong sign, conjugation, centre or scale all at once; the last centre is longer than
// the frame, which the design must still place right.
TEST (FineFir, IdenticalTracksGiveAUnitImpulseAtTheCentre)
{
    const auto sp = spectraOf (32768, 1706, [] (double) { return cd (1.0, 0.0); });
    for (int centre : { 64, 832, 1792 })
        expectUnitImpulse (designFir (sp, maskOf (1706, 18, 170), 18, 170, centre, false).taps, centre, 1.0f);

    const auto small = spectraOf (4096, 213, [] (double) { return cd (1.0, 0.0); });
    const auto d = designFir (small, maskOf (213, 3, 170), 3, 170, 7552, false);
    expectUnitImpulse (d.taps, 7552, 1.0f);
    for (const cd r : d.response)
        ASSERT_LT (std::abs (r - 1.0), 1e-9);
}

TEST (FineFir, ResponseIsTheTapsTransformWithoutTheCentreDelay)
{
    // A delay with holes in the useful set, both polarities, a FIR that fits the frame and one that does not.
    struct Case { int fftSize, topBin, centre; bool invert; };
    for (const Case c : { Case { 32768, 1706, 832, false }, Case { 32768, 1706, 832, true }, Case { 4096, 213, 2500, false } })
    {
        const auto sp = spectraOf (c.fftSize, c.topBin, lateBy (2.3));
        auto mask = maskOf (c.topBin, 4, c.topBin / 2);
        for (int k = 20; k < 40; ++k)
            mask[static_cast<std::size_t> (k)] = 0;
        const auto d = designFir (sp, mask, 4, c.topBin / 2, c.centre, c.invert);
        ASSERT_EQ (d.response.size(), static_cast<std::size_t> (c.topBin + 1));
        EXPECT_EQ (d.centre, c.centre);
        EXPECT_EQ (d.invert, c.invert);
        for (int k = 0; k <= c.topBin; ++k)
            ASSERT_LT (std::abs (d.response[static_cast<std::size_t> (k)] - directResponse (d, k, c.fftSize)), 1e-9)
                << "bin " << k << ", centre " << c.centre;
    }
}

// An amp 1.5 ms late across a 25..250 Hz band: the 20 ms FIR advances it by 1.5 ms there,
// with a flat magnitude.
TEST (FineFir, PureDelayInTheBandIsRealised)
{
    const int top = 1706, lo = 18, hi = 170;
    const auto sp = spectraOf (32768, top, lateBy (1.5));
    const auto d = designFir (sp, maskOf (top, lo, hi), lo, hi, 832, false);
    for (int k = lo; k <= hi; ++k)
    {
        const double hz = k * 48000.0 / 32768;
        const cd residual = d.response[static_cast<std::size_t> (k)] * std::polar (1.0, -2 * kPi * hz * 1.5 / 1000.0);
        EXPECT_LT (std::abs (std::arg (residual)) * 180 / kPi, 3.0) << hz;
        EXPECT_LT (std::abs (20 * std::log10 (std::abs (residual))), 0.1) << hz;
    }
}

TEST (FineFir, FirstAndLastTapsAreExactlyZero)
{
    const auto sp = spectraOf (32768, 1706, lateBy (-0.7));
    for (int centre : { 21, 22, 64, 832 })
        for (bool invert : { false, true })
        {
            const auto d = designFir (sp, maskOf (1706, 18, 170), 18, 170, centre, invert);
            ASSERT_EQ (d.taps.size(), static_cast<std::size_t> (2 * centre + 1));
            EXPECT_EQ (d.taps.front(), 0.0f) << centre << invert;
            EXPECT_EQ (d.taps.back(), 0.0f) << centre << invert;
        }
}

// The polarity only decides the skirts: the target p x Y at the useful bins is the same,
// DC is +1 or -1, and so is everything from twice the band's top up.
TEST (FineFir, PolarityChangesOnlyTheSkirts)
{
    const int top = 1706, lo = 18, hi = 170;
    const auto sp = spectraOf (32768, top, lateBy (1.1));
    const auto mask = maskOf (top, lo, hi);
    const auto plain = fineTarget (sp, mask, lo, hi, false);
    const auto inverted = fineTarget (sp, mask, lo, hi, true);
    ASSERT_EQ (plain.size(), 16385u);
    for (int k = lo; k <= hi; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        EXPECT_LT (std::abs (plain[i] + inverted[i]), 1e-12) << k;
        EXPECT_LT (std::abs (plain[i] - std::polar (1.0, 2 * kPi * k * 48000.0 / 32768 * 1.1 / 1000.0)), 1e-9) << k;
    }
    EXPECT_EQ (plain[0], cd (1.0, 0.0));
    EXPECT_EQ (inverted[0], cd (1.0, 0.0));
    for (std::size_t k = 2 * hi; k < plain.size(); ++k)
    {
        ASSERT_LT (std::abs (plain[k] - 1.0), 1e-12) << k;
        ASSERT_LT (std::abs (inverted[k] - 1.0), 1e-12) << k;
    }

    // An inverted amp: the inverted design is the inverted impulse, the plain one keeps the
    // band inverted but its skirts return to +1 (slowly enough, from bin 100, to be realised).
    const auto opposite = spectraOf (32768, top, [] (double) { return cd (-1.0, 0.0); });
    const auto wideMask = maskOf (top, 100, hi);
    const auto down = designFir (opposite, wideMask, 100, hi, 832, true);
    const auto up = designFir (opposite, wideMask, 100, hi, 832, false);
    for (int k = 0; k <= top; ++k)
        ASSERT_LT (std::abs (down.response[static_cast<std::size_t> (k)] + 1.0), 1e-9) << k;
    EXPECT_LT (std::abs (up.response[0] - 1.0), 0.02);
    EXPECT_LT (std::abs (up.response[2 * hi + 50] - 1.0), 0.02);
    for (int k = 105; k <= hi - 5; ++k)
        EXPECT_LT (std::abs (up.response[static_cast<std::size_t> (k)] + 1.0), 0.02) << k;
}

// Holes are bridged by unit phasors along the chord between their neighbours; a chord
// through zero repeats the left neighbour.
TEST (FineFir, HolesAreInterpolatedAsUnitPhasors)
{
    const int top = 200;
    // Cross phase 0 up to bin 12, -90 degrees from bin 18: targets 1 and +i (the conjugate).
    const auto sp = spectraOf (4096, top, [] (double hz) {
        const int k = static_cast<int> (std::lround (hz * 4096 / 48000.0));
        return k <= 12 ? cd (1.0, 0.0) : k >= 18 ? cd (0.0, -1.0) : cd();
    });
    std::vector<unsigned char> mask (top + 2, 0);
    mask[10] = mask[20] = 1;
    const auto y = fineTarget (sp, mask, 10, 20, false);
    for (int t = 0; t <= 10; ++t)
    {
        const double f = t / 10.0;
        EXPECT_NEAR (std::arg (y[static_cast<std::size_t> (10 + t)]), std::atan2 (f, 1 - f), 1e-12) << t;
        EXPECT_NEAR (std::abs (y[static_cast<std::size_t> (10 + t)]), 1.0, 1e-12) << t;
    }

    // Opposite neighbours two bins apart.
    const auto opposite = spectraOf (4096, top, [] (double hz) {
        const int k = static_cast<int> (std::lround (hz * 4096 / 48000.0));
        return k == 10 ? cd (1.0, 0.0) : k == 12 ? cd (-1.0, 0.0) : cd();
    });
    std::vector<unsigned char> m2 (top + 2, 0);
    m2[10] = m2[12] = 1;
    const auto y2 = fineTarget (opposite, m2, 10, 12, false);
    EXPECT_LT (std::abs (y2[10] - 1.0), 1e-12);
    EXPECT_LT (std::abs (y2[12] + 1.0), 1e-12);
    EXPECT_LT (std::abs (y2[11] - 1.0), 1e-12);
}

struct CentreCase
{
    double latencyMs, rate;
    int centre;
};

std::ostream& operator<< (std::ostream& os, const CentreCase& c) { return os << c.latencyMs << " ms at " << c.rate; }

class FineCentre : public ::testing::TestWithParam<CentreCase> {};

TEST_P (FineCentre, LatencyLessTheMarginAtLeast64)
{
    EXPECT_EQ (fineCentre (GetParam().latencyMs, GetParam().rate, 128), GetParam().centre);
}

INSTANTIATE_TEST_SUITE_P (Table, FineCentre,
                          ::testing::Values (CentreCase { 20.0, 48000, 832 }, CentreCase { 40.0, 48000, 1792 },
                                             CentreCase { 20.0, 44100, 754 }, CentreCase { 40.0, 44100, 1636 },
                                             CentreCase { 4.0, 48000, 64 }, CentreCase { 20.0, 8000, 64 },
                                             CentreCase { 40.0, 192000, 7552 }));

// Phase slopes of 2, 5 and -3 ms below, inside and above 300..1000 Hz: only the middle
// one counts, to the last bin step of the range.
TEST (FineAdvance, MeanPhaseSlopeOverThreeHundredToOneThousandHertz)
{
    const int fftSize = 32768, top = 1706;
    const double rate = 48000;
    const int kA = 205, kB = 683;   // lround(300 N / fs), lround(1000 N / fs)
    std::vector<cd> response (top + 1);
    double phase = 0.0;
    for (int k = 0; k <= top; ++k)
    {
        response[static_cast<std::size_t> (k)] = std::polar (1.0, phase);
        const double ms = k < kA ? 2.0 : k < kB ? 5.0 : -3.0;
        phase += 2 * kPi * rate / fftSize * ms / 1000.0;
    }
    EXPECT_NEAR (fineAdvanceMs (response, fftSize, rate, top), 5.0, 1e-9);
    EXPECT_EQ (fineAdvanceMs (response, fftSize, rate, 205), 0.0);   // no step left in the range
}

TEST (FinePath, IdenticalTracksGiveTheBareCentreDelay)
{
    const auto di = bassNoise (240000, 48000, 21);
    const auto r = analyse (di.data(), di.data(), di.size(), fineSettings (Target::bass));
    ASSERT_TRUE (r.best.fine);
    EXPECT_FALSE (r.best.invert);
    EXPECT_FALSE (r.best.rotation);
    EXPECT_EQ (r.best.centre, 832);
    expectUnitImpulse (r.best.taps, 832, 1.0f);
    EXPECT_NEAR (r.best.advance, 0.0, 1e-9);
    EXPECT_NEAR (r.confidence, 1.0, 1e-9);
    EXPECT_NEAR (r.longGain, 0.0, 1e-9);
}

TEST (FinePath, InvertedTracksKeepTheInvertedDesign)
{
    const auto di = bassNoise (240000, 48000, 22);
    const auto amp = delayed (di, 48000, 0.0, true);
    const auto r = analyse (amp.data(), di.data(), di.size(), fineSettings (Target::bass));
    ASSERT_TRUE (r.best.fine);
    EXPECT_TRUE (r.best.invert);
    expectUnitImpulse (r.best.taps, 832, -1.0f);
    EXPECT_NEAR (r.confidence, 1.0, 1e-9);
}

// An amp 2 ms late with the useful bins across the mids: the FIR's advance there is 2 ms
// whichever polarity is kept (both targets agree in the band; only bins outside it tell
// them apart), and a design at any latency aligns the tracks, so the 40 ms figure is the
// whole gap between the raw sum and identical tracks (6.02 dB).
TEST (FinePath, WideBandDelayGivesItsAdvanceAndTheLongLatencyGain)
{
    const auto di = bassNoise (240000, 48000, 23);
    for (bool invert : { false, true })
    {
        const auto amp = delayed (di, 48000, 2.0, invert);
        const auto r = analyse (amp.data(), di.data(), di.size(), fineSettings (Target::wide));
        ASSERT_TRUE (r.best.fine);
        EXPECT_NEAR (r.best.advance, 2.0, 0.01) << invert;
        EXPECT_GE (r.confidence, 0.98) << invert;
        EXPECT_NEAR (r.longGain, 10 * std::log10 (4.0) - r.rawGain, 0.1) << invert;
    }
}

TEST (FinePath, LongLatencyFigureOnlyBelowThirtyNineMilliseconds)
{
    const auto di = bassNoise (240000, 48000, 24);
    const auto amp = delayed (di, 48000, 2.0);
    for (double latency : { 20.0, 38.9, 39.0, 40.0 })
    {
        const auto r = analyse (amp.data(), di.data(), di.size(), fineSettings (Target::bass, latency));
        EXPECT_EQ (r.best.centre, fineCentre (latency, 48000, 128));
        if (latency < 39.0)
            EXPECT_GT (r.longGain, 1.0) << latency;
        else
            EXPECT_EQ (r.longGain, 0.0) << latency;
    }
}

// With nothing to tell the polarities apart their scores tie, and the tie keeps the
// non-inverted design.
TEST (FinePath, TiedScoresKeepTheNonInvertedDesign)
{
    LearnFrontEnd front;
    front.spectra = spectraOf (8192, 426, [] (double) { return cd(); });
    front.topBin = 426;
    front.loBin = 5;
    front.hiBin = 42;
    for (int k = 10; k < 16; ++k)
        front.useful.add (front.spectra, k, 1.0);
    const FinePath path = runFinePath (front, fineSettings (Target::bass));
    EXPECT_EQ (path.score, 0.0);
    EXPECT_FALSE (path.correction.invert);
    EXPECT_TRUE (path.correction.fine);
    EXPECT_EQ (path.response.size(), 427u);
}

// A capture too short for a 40 ms FIR to fit its frame (192 kHz, 4096-point frames): the
// FIR still gets its full length with the centre on the latency.
TEST (FinePath, FirLongerThanTheFrameKeepsItsCentre)
{
    const double rate = 192000;
    const auto di = bassNoise (40000, rate, 25);
    auto s = fineSettings (Target::wide, 40.0);
    s.sampleRate = rate;
    s.maxAdvanceMs = 20.0;
    const auto r = analyse (di.data(), di.data(), di.size(), s);
    ASSERT_TRUE (r.best.fine);
    EXPECT_EQ (r.best.centre, 7552);
    expectUnitImpulse (r.best.taps, 7552, 1.0f);
    EXPECT_NEAR (r.confidence, 1.0, 1e-9);
}

// Uneven coherence and a jittered phase: each in-band target is the unit phasor of the
// coherence²-weighted (1, 2, 3, 2, 1) sum of the five neighbouring cross values, as
// computed here by hand; a FIR spanning half the frame realises it to 0.03 rad RMS.
TEST (FineFir, TargetIsTheCoherenceWeightedFiveBinAverage)
{
    const int N = 4096, top = 1000, lo = 20, hi = 200, centre = 1000;
    std::mt19937 rng (3);
    std::uniform_real_distribution<double> jitter (-0.5, 0.5), coherence (0.2, 1.0);
    auto sp = spectraOf (N, top, lateBy (1.0));
    for (int k = 1; k <= top; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        sp.cross[i] *= std::polar (1.0, jitter (rng));
        sp.smoothCoherence[i] = coherence (rng);
    }
    const auto d = designFir (sp, maskOf (top, lo, hi), lo, hi, centre, false);
    double worst = 0.0, meanSquare = 0.0;
    for (int k = lo + 2; k <= hi - 2; ++k)
    {
        cd z = 0.0;
        for (int j = -2; j <= 2; ++j)
        {
            const auto i = static_cast<std::size_t> (k + j);
            z += (3.0 - std::abs (j)) * sp.smoothCoherence[i] * sp.smoothCoherence[i] * sp.cross[i];
        }
        const cd target = std::conj (z) / std::abs (z);
        const double error = std::arg (d.response[static_cast<std::size_t> (k)] * std::conj (target));
        meanSquare += error * error / (hi - lo - 3);
        worst = std::max (worst, std::abs (error));
    }
    // The centre bin alone misses by 0.1 rad RMS, 0.3 at worst.
    EXPECT_LT (std::sqrt (meanSquare), 0.05);
    EXPECT_LT (worst, 0.2);
}

// With the mids unknown the score picks the skirts, over the coherent bins only. Here
// coherent bins just above the band favour the plain skirt, and louder incoherent ones
// further up, which say nothing, would favour the inverted one.
TEST (FinePath, ScoreCountsOnlyCoherentBins)
{
    const int N = 32768, top = 1706, lo = 18, hi = 170;
    auto sp = spectraOf (N, top, [] (double) { return cd (1.0, 0.0); });
    for (int k = 2 * hi + 1; k <= top; ++k)
    {
        sp.cross[static_cast<std::size_t> (k)] = cd (-10.0, 0.0);
        sp.smoothCoherence[static_cast<std::size_t> (k)] = 0.2;
    }
    const auto kept = chooseFineDesign (sp, maskOf (top, lo, hi), lo, hi, 832, lo, 0.5);
    EXPECT_FALSE (kept.design.invert);
    const auto inverted = designFir (sp, maskOf (top, lo, hi), lo, hi, 832, true);
    EXPECT_LT (fineDesignScore (sp, inverted.response, lo, 0.5), kept.score);
}
