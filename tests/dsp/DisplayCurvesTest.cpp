#include "DisplayCurves.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <numbers>
#include <vector>

using namespace colvane;
namespace ct = colvane::test;
using ct::sameBits;

namespace
{
using cd = std::complex<double>;
constexpr double kPi = std::numbers::pi;
constexpr double kRate = 48000.0;

// Spectra of an analysis at 48 kHz; cross and coherence filled by the caller.
Spectra spectra (int fftSize, int topBin)
{
    Spectra sp;
    sp.fftSize = fftSize;
    sp.topBin = topBin;
    sp.sampleRate = kRate;
    const auto bins = static_cast<std::size_t> (topBin + 1);
    sp.autoDi.assign (bins, 1.0);
    sp.autoAmp.assign (bins, 1.0);
    sp.cross.assign (bins, cd (1.0, 0.0));
    sp.rawCoherence.assign (bins, 1.0);
    sp.smoothCoherence.assign (bins, 1.0);
    return sp;
}

std::vector<cd> ones (const Spectra& sp) { return std::vector<cd> (static_cast<std::size_t> (sp.topBin + 1), cd (1.0, 0.0)); }

// Sum of on-bin sines of a 16384-point transform at 48 kHz: bin k is k x 2.9296875 Hz.
std::vector<float> onBinSines (std::size_t n, const std::vector<std::pair<int, double>>& binsAndAmplitudes)
{
    std::vector<float> x (n, 0.0f);
    for (const auto& [bin, amplitude] : binsAndAmplitudes)
    {
        const auto s = ct::sine (n, kRate, bin * kRate / 16384.0, static_cast<float> (amplitude), 0.3 * bin);
        for (std::size_t i = 0; i < n; ++i)
            x[i] += s[i];
    }
    return x;
}

struct SineFit
{
    std::vector<double> amplitudes;
    double largestResidual = 0.0;
};

// Least-squares fit of cos and sin at each frequency to points spaced `step` samples
// apart: the amplitudes found and the largest residual, whatever the points' offset.
SineFit fitSines (const std::vector<float>& y, const std::vector<double>& freqs, int step)
{
    const std::size_t m = 2 * freqs.size();
    const auto basis = [&] (std::size_t j, std::size_t i)
    {
        const double w = 2.0 * kPi * freqs[j / 2] * step / kRate * static_cast<double> (i);
        return j % 2 == 0 ? std::cos (w) : std::sin (w);
    };
    std::vector<std::vector<double>> a (m, std::vector<double> (m + 1, 0.0));
    for (std::size_t i = 0; i < y.size(); ++i)
        for (std::size_t r = 0; r < m; ++r)
        {
            for (std::size_t c = 0; c < m; ++c)
                a[r][c] += basis (r, i) * basis (c, i);
            a[r][m] += basis (r, i) * y[i];
        }
    for (std::size_t p = 0; p < m; ++p)
        for (std::size_t r = 0; r < m; ++r)
            if (r != p)
            {
                const double f = a[r][p] / a[p][p];
                for (std::size_t c = p; c <= m; ++c)
                    a[r][c] -= f * a[p][c];
            }
    std::vector<double> coef (m);
    for (std::size_t r = 0; r < m; ++r)
        coef[r] = a[r][m] / a[r][r];
    SineFit fit;
    for (std::size_t j = 0; j < freqs.size(); ++j)
        fit.amplitudes.push_back (std::hypot (coef[2 * j], coef[2 * j + 1]));
    for (std::size_t i = 0; i < y.size(); ++i)
    {
        double model = 0.0;
        for (std::size_t r = 0; r < m; ++r)
            model += coef[r] * basis (r, i);
        fit.largestResidual = std::max (fit.largestResidual, std::abs (y[i] - model));
    }
    return fit;
}

double rmsOf (const std::vector<float>& x, std::size_t from, std::size_t to)
{
    double s = 0.0;
    for (std::size_t i = from; i < to; ++i)
        s += static_cast<double> (x[i]) * x[i];
    return std::sqrt (s / static_cast<double> (to - from));
}
} // namespace

// N = 1024 at 48 kHz (bins of 46.875 Hz) with the top bin at 10: 20 Hz falls below bin 1,
// 1000 Hz beyond the top, and both are held to the range.
TEST (DisplayCurves, PhasePointsAtTheirBinsHeldToTheRange)
{
    Spectra sp = spectra (1024, 10);
    std::vector<cd> response (11);
    for (int k = 1; k <= 10; ++k)
    {
        sp.cross[static_cast<std::size_t> (k)] = std::polar (2.0, 0.1 * k);
        sp.smoothCoherence[static_cast<std::size_t> (k)] = 0.05 * k;
        response[static_cast<std::size_t> (k)] = std::polar (1.0, -0.1 * k);
    }
    AnalysisResult r;
    fillPhaseCurves (sp, response, r);
    ASSERT_EQ (r.phHz.size(), 140u);
    ASSERT_EQ (r.phBefore.size(), 140u);
    ASSERT_EQ (r.phAfter.size(), 140u);
    ASSERT_EQ (r.phCoh.size(), 140u);
    EXPECT_FLOAT_EQ (r.phHz.front(), 46.875f);
    EXPECT_FLOAT_EQ (r.phHz.back(), 468.75f);
    for (std::size_t i = 0; i < 140; ++i)
    {
        const double k = r.phHz[i] / 46.875;
        ASSERT_NEAR (k, std::round (k), 1e-9);
        EXPECT_NEAR (r.phBefore[i], 0.1 * k * 180.0 / kPi, 1e-4);
        EXPECT_NEAR (r.phAfter[i], 0.0, 1e-4);
        EXPECT_NEAR (r.phCoh[i], 0.05 * k, 1e-6);
    }
    // Points sharing a bin repeat it: the first 20 or so all sit on bin 1.
    EXPECT_EQ (r.phHz[0], r.phHz[10]);
}

TEST (DisplayCurves, IdentityKeepsThePhaseBitForBit)
{
    Spectra sp = spectra (32768, 1706);
    for (int k = 1; k <= 1706; ++k)
        sp.cross[static_cast<std::size_t> (k)] = std::polar (1.0 + k, 0.37 * k);
    // A cross value on the negative real axis with a negative zero: -180 degrees, which a
    // product by 1 would turn into +180.
    for (int k = 10; k <= 700; ++k)
        sp.cross[static_cast<std::size_t> (k)] = cd (-1.0, -0.0);
    AnalysisResult r;
    fillPhaseCurves (sp, ones (sp), r);
    EXPECT_TRUE (sameBits (r.phAfter, r.phBefore));
    EXPECT_EQ (r.phBefore[70], -180.0f);
}

struct SizeCase
{
    std::size_t n;
    std::size_t points;
    double waveMs;
};

// The transform is the largest power of two within the capture and 16384; a quarter of
// it is shown in 512 points.
TEST (DisplayCurves, WaveformSizes)
{
    const SizeCase cases[] = {
        { 2047, 0, 0.0 },
        { 2048, 512, 512 * 1000.0 / kRate },
        { 12288, 512, 2048 * 1000.0 / kRate },
        { 16384, 512, 4096 * 1000.0 / kRate },
        { 480000, 512, 4096 * 1000.0 / kRate },
    };
    const Spectra sp = spectra (32768, 1706);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.n);
        const auto di = ct::sine (c.n, kRate, 100.0);
        AnalysisResult r;
        fillWaveforms (di.data(), di.data(), c.n, kRate, 50.0, 200.0, sp, ones (sp), r);
        EXPECT_EQ (r.waveDi.size(), c.points);
        EXPECT_EQ (r.waveA0.size(), c.points);
        EXPECT_EQ (r.waveA1.size(), c.points);
        EXPECT_NEAR (r.waveMs, c.waveMs, 1e-9);
        // The identity leaves the amp as it was, bit for bit.
        EXPECT_TRUE (sameBits (r.waveA1, r.waveA0));
    }
}

TEST (DisplayCurves, SilenceLeavesTheWaveformsEmpty)
{
    const Spectra sp = spectra (32768, 1706);
    const auto tone = ct::sine (48000, kRate, 100.0);
    const std::vector<float> silent (48000, 0.0f);
    for (const bool silentDi : { true, false })
    {
        AnalysisResult r;
        r.waveDi.assign (3, 1.0f);
        r.waveMs = 5.0;
        fillWaveforms (silentDi ? tone.data() : silent.data(), silentDi ? silent.data() : tone.data(), 48000, kRate,
                       50.0, 200.0, sp, ones (sp), r);
        EXPECT_TRUE (r.waveDi.empty());
        EXPECT_TRUE (r.waveA0.empty());
        EXPECT_TRUE (r.waveA1.empty());
        EXPECT_EQ (r.waveMs, 0.0);
    }
}

// On-bin sines of the 16384-point transform: inside 50..200 Hz they pass whole, in the
// lower skirt (40..50 Hz) by the raised cosine, beyond the skirts not at all.
TEST (DisplayCurves, BandWeightingOnBinSines)
{
    const Spectra sp = spectra (32768, 1706);
    const double binHz = kRate / 16384.0;
    const int inBand = 41, skirt = 15, below = 3, above = 400;   // 120.1, 43.9, 8.8, 1171.9 Hz
    const auto di = onBinSines (16384, { { inBand, 0.2 }, { skirt, 0.2 }, { below, 0.5 }, { above, 0.5 } });
    AnalysisResult r;
    fillWaveforms (di.data(), di.data(), di.size(), kRate, 50.0, 200.0, sp, ones (sp), r);
    ASSERT_EQ (r.waveDi.size(), 512u);

    const auto fit = fitSines (r.waveDi, { inBand * binHz, skirt * binHz, below * binHz, above * binHz }, 8);
    EXPECT_LT (fit.largestResidual, 1e-4);
    EXPECT_LT (fit.amplitudes[2] / fit.amplitudes[0], 1e-4);
    EXPECT_LT (fit.amplitudes[3] / fit.amplitudes[0], 1e-4);
    const double f = skirt * binHz;
    const double g = 0.5 - 0.5 * std::cos (kPi * (f - 40.0) / 10.0);
    EXPECT_NEAR (fit.amplitudes[1] / fit.amplitudes[0], g, 1e-3);
}

// The useful band, when there is one, takes the place of the requested edges.
TEST (DisplayCurves, UsefulBandBeforeRequestedEdges)
{
    const Spectra sp = spectra (32768, 1706);
    const double binHz = kRate / 16384.0;
    const int low = 41, high = 102;   // 120.1 Hz and 298.8 Hz
    const auto di = onBinSines (16384, { { low, 0.3 }, { high, 0.3 } });

    AnalysisResult useful;
    useful.usefulLo = 250.0;
    useful.usefulHi = 400.0;
    fillWaveforms (di.data(), di.data(), di.size(), kRate, 50.0, 200.0, sp, ones (sp), useful);
    auto fit = fitSines (useful.waveDi, { low * binHz, high * binHz }, 8);
    EXPECT_LT (fit.amplitudes[0] / fit.amplitudes[1], 1e-4);

    AnalysisResult none;
    none.usefulLo = 300.0;
    none.usefulHi = 300.0;
    fillWaveforms (di.data(), di.data(), di.size(), kRate, 50.0, 200.0, sp, ones (sp), none);
    fit = fitSines (none.waveDi, { low * binHz, high * binHz }, 8);
    EXPECT_LT (fit.amplitudes[1] / fit.amplitudes[0], 1e-4);
}

// A loud stretch at the very start shows from N/8 on (half of it in view); one at the very
// end is shown with the window at 5N/8 of the last transform (the burst in the second half).
TEST (DisplayCurves, LoudestStretchAtEitherEnd)
{
    const Spectra sp = spectra (32768, 1706);
    const std::size_t n = 48000, burst = 4096;
    const auto quiet = ct::bandNoise (n, kRate, 60.0, 180.0, 3, 0.001f);
    const auto tone = ct::sine (n, kRate, 100.0, 0.5f);
    for (const bool atStart : { true, false })
    {
        SCOPED_TRACE (atStart);
        std::vector<float> di = quiet;
        const std::size_t from = atStart ? 0 : n - burst;
        for (std::size_t i = from; i < from + burst; ++i)
            di[i] += tone[i];
        AnalysisResult r;
        fillWaveforms (di.data(), di.data(), n, kRate, 50.0, 200.0, sp, ones (sp), r);
        ASSERT_EQ (r.waveDi.size(), 512u);
        // Start: window 2048..6143, the burst ends at 4096 (point 256). End: the stretch
        // from 43520 puts the window at 41856..45951, the burst starts at 43904 (point 256).
        // The band filter rings on past the burst's abrupt edges, hence a modest ratio.
        const double first = rmsOf (r.waveDi, 8, 248), second = rmsOf (r.waveDi, 264, 504);
        if (atStart)
            EXPECT_GT (first, 5.0 * second);
        else
            EXPECT_GT (second, 5.0 * first);
    }
}

// The correction's response shapes the amp after it: a 1 ms advance brings a 1 ms late amp
// onto the DI.
TEST (DisplayCurves, CorrectionAlignsTheAmpAfter)
{
    const Spectra sp = spectra (32768, 1706);
    std::vector<cd> advance (1707);
    for (std::size_t k = 0; k < advance.size(); ++k)
        advance[k] = std::polar (1.0, 2.0 * kPi * static_cast<double> (k) * kRate / 32768.0 * 0.001);
    const auto di = ct::bandNoise (48000, kRate, 30.0, 500.0, 4, 0.1f);
    const auto amp = ct::fractionalDelay (di, 48.0);
    AnalysisResult r;
    fillWaveforms (amp.data(), di.data(), di.size(), kRate, 50.0, 200.0, sp, advance, r);
    ASSERT_EQ (r.waveDi.size(), 512u);
    double after = 0.0, before = 0.0;
    for (std::size_t i = 0; i < 512; ++i)
    {
        after = std::max (after, static_cast<double> (std::abs (r.waveA1[i] - r.waveDi[i])));
        before = std::max (before, static_cast<double> (std::abs (r.waveA0[i] - r.waveDi[i])));
    }
    EXPECT_LT (after, 0.02);
    EXPECT_GT (before, 0.2);
}
