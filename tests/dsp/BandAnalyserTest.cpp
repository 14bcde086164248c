#include "BandAnalyser.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

using colvane::BandAnalyser;
namespace ct = colvane::test;

namespace
{
constexpr int N = BandAnalyser::fftSize;
constexpr int kBands = BandAnalyser::numBands;
const double kHalfPowerDb = 10.0 * std::log10 (0.5); // a unit sine's mean square

std::array<float, kBands> levelsOf (BandAnalyser& analyser, const std::vector<float>& x)
{
    std::array<float, kBands> out {};
    analyser.analyse (x.data(), out.data());
    return out;
}

BandAnalyser preparedAt (double rate)
{
    BandAnalyser a;
    a.prepare (rate);
    return a;
}

int bandOf (double hz)
{
    for (int b = 0; b < kBands; ++b)
        if (hz >= BandAnalyser::centre (b) / BandAnalyser::edgeFactor && hz < BandAnalyser::centre (b) * BandAnalyser::edgeFactor)
            return b;
    return -1;
}

// The same windowed block through an unrelated transform; the band sums are redone here
// from the definition: each bin is a rectangle a wide, weighted by its share of the band.
std::array<double, kBands> referenceLevels (const std::vector<float>& x, double rate)
{
    std::vector<double> re (N), im (N, 0.0);
    double energy = 0.0;
    for (int i = 0; i < N; ++i)
    {
        const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (i + 0.5) / N);
        re[static_cast<std::size_t> (i)] = x[static_cast<std::size_t> (i)] * w;
        energy += w * w;
    }
    ct::referenceFft (re, im, -1);
    const double a = rate / N;
    std::array<double, kBands> out {};
    for (int b = 0; b < kBands; ++b)
    {
        const double lo = BandAnalyser::centre (b) / BandAnalyser::edgeFactor;
        const double hi = BandAnalyser::centre (b) * BandAnalyser::edgeFactor;
        double sum = 0.0;
        for (int j = 1; j < N / 2; ++j)
        {
            const double overlap = std::min (hi, (j + 0.5) * a) - std::max (lo, (j - 0.5) * a);
            if (overlap > 0.0)
                sum += overlap / a * (re[static_cast<std::size_t> (j)] * re[static_cast<std::size_t> (j)]
                                      + im[static_cast<std::size_t> (j)] * im[static_cast<std::size_t> (j)]);
        }
        out[static_cast<std::size_t> (b)] = std::max (-120.0, 10.0 * std::log10 (2.0 * sum / (energy * N) + 1e-13));
    }
    return out;
}
} // namespace

TEST (BandAnalyser, CentresAreTheNominalThirdOctaves)
{
    const double expected[kBands] = { 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250,
                                      315, 400, 500, 630, 800, 1000, 1250, 1600, 2000, 2500 };
    for (int b = 0; b < kBands; ++b)
        EXPECT_EQ (BandAnalyser::centre (b), expected[b]) << b;
}

TEST (BandAnalyser, UnitSineReadsHalfPowerInItsBandAndLittleElsewhere)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto analyser = preparedAt (rate);
        const auto levels = levelsOf (analyser, ct::sine (N, rate, 1000.0, 1.0f));
        const int band = bandOf (1000.0);
        ASSERT_EQ (band, 16);
        EXPECT_NEAR (levels[16], kHalfPowerDb, 0.02);
        // Hann leakage 30 bins and more away from the tone (even at 96 kHz) is far down.
        EXPECT_LT (levels[15], -70.0f);
        EXPECT_LT (levels[17], -70.0f);
        for (int b = 0; b < 14; ++b)
            EXPECT_LT (levels[static_cast<std::size_t> (b)], -90.0f) << b;
    }
}

TEST (BandAnalyser, SinesInOtherBandsReadTheirPower)
{
    // Tones at band centres, amplitudes spread over 40 dB: each band reads its own tone.
    // The 25 Hz band is only two bins wide at 48 kHz, narrower than the window's main lobe,
    // so a tone at its centre loses a part of its power to the bins beside the band.
    struct Case
    {
        int band;
        double lossLow, lossHigh; // dB below the tone's power
    };
    auto analyser = preparedAt (48000.0);
    for (const Case c : { Case { 0, 0.2, 0.6 }, Case { 5, 0.0, 0.05 }, Case { 10, 0.0, 0.02 }, Case { 20, 0.0, 0.02 } })
    {
        SCOPED_TRACE (c.band);
        const float amplitude = static_cast<float> (std::pow (10.0, -c.band / 10.0));
        const auto levels = levelsOf (analyser, ct::sine (N, 48000.0, BandAnalyser::centre (c.band), amplitude, 0.3));
        const double loss = kHalfPowerDb + 20.0 * std::log10 (amplitude) - levels[static_cast<std::size_t> (c.band)];
        EXPECT_GE (loss, c.lossLow - 0.01);
        EXPECT_LE (loss, c.lossHigh);
    }
}

TEST (BandAnalyser, WhiteNoiseReadsItsBandPower)
{
    // Uniform noise in [-A, A] has variance A^2 / 3, spread evenly over 0 .. rate / 2; the
    // average over many blocks must read each band's share of it.
    const float amplitude = 0.5f;
    const double variance = amplitude * amplitude / 3.0;
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto analyser = preparedAt (rate);
        constexpr int blocks = 48;
        const auto noise = ct::whiteNoise (static_cast<std::size_t> (N) * blocks, 20240 + static_cast<std::uint32_t> (rate), amplitude);
        std::array<double, kBands> mean {};
        for (int k = 0; k < blocks; ++k)
        {
            std::array<float, kBands> out {};
            analyser.analyse (noise.data() + static_cast<std::size_t> (k) * N, out.data());
            for (int b = 0; b < kBands; ++b)
                mean[static_cast<std::size_t> (b)] += std::pow (10.0, out[static_cast<std::size_t> (b)] / 10.0) / blocks;
        }
        for (int b = 0; b < kBands; ++b)
        {
            const double width = BandAnalyser::centre (b) * (BandAnalyser::edgeFactor - 1.0 / BandAnalyser::edgeFactor);
            const double expectedDb = 10.0 * std::log10 (variance * width / (rate / 2.0));
            EXPECT_NEAR (10.0 * std::log10 (mean[static_cast<std::size_t> (b)]), expectedDb, 1.5) << "band " << b;
        }
    }
}

TEST (BandAnalyser, AgreesWithAnIndependentTransform)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto analyser = preparedAt (rate);
        auto x = ct::whiteNoise (N, 7, 0.3f);
        const auto tone = ct::sine (N, rate, 63.0, 0.8f, 1.1);
        for (int i = 0; i < N; ++i)
            x[static_cast<std::size_t> (i)] += tone[static_cast<std::size_t> (i)];
        const auto levels = levelsOf (analyser, x);
        const auto reference = referenceLevels (x, rate);
        for (int b = 0; b < kBands; ++b)
            EXPECT_NEAR (levels[static_cast<std::size_t> (b)], reference[static_cast<std::size_t> (b)], 0.01) << "band " << b;
    }
}

TEST (BandAnalyser, ZerosReadTheFloor)
{
    auto analyser = preparedAt (48000.0);
    const auto levels = levelsOf (analyser, std::vector<float> (N, 0.0f));
    for (const float v : levels)
        EXPECT_EQ (v, -120.0f);
}

TEST (BandAnalyser, LowestBandTakesPartialBinsAtItsEdges)
{
    // At 48 kHz the 25 Hz band spans bins 7.60 .. 9.58 (bin width 2.93 Hz). An on-bin tone
    // under this window puts 1 : 1/4 : 1/4 of its power into its bin and the two beside it.
    // On bin 9: bin 8 counts 0.90 of a bin, bin 9 whole, bin 10 0.08 of a bin.
    // On bin 7: only its side lobe in bin 8 counts (bin 7 lies below the band).
    auto analyser = preparedAt (48000.0);
    const double a = 48000.0 / N;
    const double lo = 25.0 / BandAnalyser::edgeFactor / a, hi = 25.0 * BandAnalyser::edgeFactor / a;
    const double w8 = 8.5 - lo, w10 = hi - 9.5;
    ASSERT_NEAR (w8, 0.90, 0.01);
    ASSERT_NEAR (w10, 0.08, 0.01);
    struct Case
    {
        int bin;
        double shareOfPower;
    };
    for (const Case c : { Case { 9, (1.0 + 0.25 * w8 + 0.25 * w10) / 1.5 }, Case { 7, 0.25 * w8 / 1.5 } })
    {
        SCOPED_TRACE (c.bin);
        const auto levels = levelsOf (analyser, ct::sine (N, 48000.0, c.bin * a, 1.0f));
        EXPECT_NEAR (levels[0], kHalfPowerDb + 10.0 * std::log10 (c.shareOfPower), 0.01);
    }
}

TEST (BandAnalyser, BandsAtAndAboveHalfTheRateAtLowRates)
{
    // Noise at a low rate: a band wholly above half the rate reads the floor, one that
    // straddles it reads only its part below (bins stop one short of half the rate).
    struct Case
    {
        double rate;
        int straddling; // band whose upper edge passes rate / 2
    };
    for (const Case c : { Case { 4000.0, 19 }, Case { 2000.0, 16 }, Case { 3000.0, 18 } })
    {
        SCOPED_TRACE (c.rate);
        auto analyser = preparedAt (c.rate);
        constexpr int blocks = 24;
        const float amplitude = 0.5f;
        const double variance = amplitude * amplitude / 3.0;
        const auto noise = ct::whiteNoise (static_cast<std::size_t> (N) * blocks, 99, amplitude);
        std::array<double, kBands> mean {};
        std::array<float, kBands> out {};
        for (int k = 0; k < blocks; ++k)
        {
            analyser.analyse (noise.data() + static_cast<std::size_t> (k) * N, out.data());
            for (int b = 0; b < kBands; ++b)
                mean[static_cast<std::size_t> (b)] += std::pow (10.0, out[static_cast<std::size_t> (b)] / 10.0) / blocks;
        }
        const double nyquist = c.rate / 2.0;
        const double lo = BandAnalyser::centre (c.straddling) / BandAnalyser::edgeFactor;
        ASSERT_LT (lo, nyquist);
        ASSERT_GT (BandAnalyser::centre (c.straddling) * BandAnalyser::edgeFactor, nyquist);
        const double top = (N / 2 - 0.5) * c.rate / N;
        EXPECT_NEAR (10.0 * std::log10 (mean[static_cast<std::size_t> (c.straddling)]),
                     10.0 * std::log10 (variance * (top - lo) / nyquist), 1.5);
        for (int b = c.straddling + 1; b < kBands; ++b)
            EXPECT_EQ (out[static_cast<std::size_t> (b)], -120.0f) << "band " << b;
    }
}

TEST (BandAnalyser, PreparingAgainAtAnotherRateMovesTheBands)
{
    // The same 1 kHz tone prepared at 48 kHz, then told the samples were at 96 kHz, is a
    // 2 kHz tone: the level moves from band 16 to band 19.
    BandAnalyser analyser;
    analyser.prepare (48000.0);
    const auto x = ct::sine (N, 48000.0, 1000.0, 1.0f);
    EXPECT_NEAR (levelsOf (analyser, x)[16], kHalfPowerDb, 0.02);
    analyser.prepare (96000.0);
    const auto moved = levelsOf (analyser, x);
    EXPECT_NEAR (moved[19], kHalfPowerDb, 0.02);
    EXPECT_LT (moved[16], -90.0f);
}
