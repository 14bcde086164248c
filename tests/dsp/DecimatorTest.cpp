/*
 * Checks the decimator's chosen factor and output rate for each host rate, its response against a
 * fourth-order bilinear Butterworth, and which input samples it keeps. Every check calls prepare
 * before process. measuredGain passes two seconds of one tone through a fresh decimator and reads
 * the output's amplitude at the frequency the tone folds onto. butterworthGain gives the expected
 * amplitude in closed form.
 */
#include "Decimator.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using colvane::Decimator;

TEST (Decimator, FactorAndRateForEveryHostRate)
{
    // The decimated rate is rate divided by factor: for example 44100 / 4 = 11025 and 176400 / 15
    // = 11760.
    struct Case { double rate; int factor; double decimated; };
    const Case cases[] = {
        { 8000, 1, 8000 },    { 16000, 1, 16000 },     { 22050, 2, 11025 },  { 32000, 3, 32000.0 / 3 },
        { 44100, 4, 11025 },  { 48000, 4, 12000 },     { 88200, 7, 12600 },  { 96000, 8, 12000 },
        { 176400, 15, 11760 }, { 192000, 16, 12000 },
    };
    for (const auto& c : cases)
    {
        Decimator d;
        d.prepare (c.rate);
        EXPECT_EQ (d.factor, c.factor) << c.rate;
        EXPECT_DOUBLE_EQ (d.rate, c.decimated) << c.rate;
    }
}

namespace
{
// Amplitude of the decimated output of a unit sine at f, read by projection at the
// frequency the tone lands on after decimation (aliased when above half the output rate).
double measuredGain (double hostRate, double f)
{
    Decimator d;
    d.prepare (hostRate);
    const std::size_t n = static_cast<std::size_t> (hostRate * 2.0);
    // A tone of 0 Hz is fed as a constant 1, so the gain at DC has a signal to read.
    const auto x = f == 0.0 ? std::vector<float> (n, 1.0f) : colvane::test::sine (n, hostRate, f, 1.0f);
    // The two spare slots leave room for the count not dividing evenly by the factor.
    std::vector<float> y (n / static_cast<std::size_t> (d.factor) + 2);
    const int written = d.process (x.data(), static_cast<int> (n), y.data());

    // Folds f into 0..rate/2. At 48 kHz the output rate is 12000, so 8000 Hz folds to 12000 - 8000
    // = 4000 Hz.
    double folded = std::fmod (f, d.rate);
    if (folded > d.rate / 2)
        folded = d.rate - folded;
    const std::size_t from = static_cast<std::size_t> (written) / 2; // past the filter's start-up
    double sc = 0, ss = 0, s2 = 0, c2 = 0;
    for (auto i = from; i < static_cast<std::size_t> (written); ++i)
    {
        // The phase advances per output sample at the output rate, because y holds decimated
        // samples.
        const double w = 2.0 * std::numbers::pi * folded * static_cast<double> (i) / d.rate;
        const double c = std::cos (w), s = std::sin (w);
        sc += y[i] * c;
        ss += y[i] * s;
        c2 += c * c;
        s2 += s * s;
    }
    // At 0 Hz every sine term is zero, so ss / s2 would be 0 / 0; only the cosine part is read.
    if (folded == 0.0)
        return std::abs (sc / c2);
    return std::hypot (sc / c2, ss / s2);
}

// A fourth-order Butterworth made by the bilinear transform, pre-warped at its corner.
double butterworthGain (double hostRate, double corner, double f)
{
    // At f equal to the corner, r is 1 and the gain is 1/sqrt(2), which is -3.01 dB. At 0 Hz, r is
    // 0 and the gain is 1.
    const double r = std::tan (std::numbers::pi * f / hostRate) / std::tan (std::numbers::pi * corner / hostRate);
    return 1.0 / std::sqrt (1.0 + std::pow (r, 8.0));
}
} // namespace

TEST (Decimator, ResponseIsAFourthOrderButterworthAtThreeEighthsOfTheOutputRate)
{
    struct Case { double rate; double f; };
    const Case cases[] = {
        { 48000, 0 }, { 48000, 1000 }, { 48000, 4500 }, { 48000, 5500 }, { 48000, 8000 },
        { 44100, 4134.375 }, { 96000, 4500 }, { 8000, 3000 },
    };
    for (const auto& c : cases)
    {
        Decimator d;
        d.prepare (c.rate);
        // At 48 kHz, factor 4 gives an output rate of 12000, so the corner is 4500 Hz, the tone in
        // the quoted -3.01 dB check.
        const double corner = 0.375 * d.rate;
        const double expected = butterworthGain (c.rate, corner, c.f);
        EXPECT_NEAR (20 * std::log10 (measuredGain (c.rate, c.f)), 20 * std::log10 (expected), 0.02) << c.rate << " Hz, tone " << c.f
                                                                                                  << ", factor " << d.factor;
    }
    // The figures a listener would quote.
    EXPECT_NEAR (20 * std::log10 (measuredGain (48000, 4500)), -3.01, 0.02);
    EXPECT_NEAR (20 * std::log10 (measuredGain (48000, 1000)), 0.0, 0.01);
    EXPECT_LT (20 * std::log10 (measuredGain (48000, 8000)), -22.0) << "8 kHz folds onto 4 kHz: it must be well down";
}

TEST (Decimator, KeepsEveryFactorthSampleFromTheLastReset)
{
    Decimator d;
    d.prepare (48000);
    std::vector<float> ones (1024, 1.0f), out (400);
    // Factor 4 at 48 kHz keeps 1024 / 4 = 256 samples.
    EXPECT_EQ (d.process (ones.data(), 1024, out.data()), 256);
    d.prepare (32000);
    int total = 0;
    for (int block = 0; block < 3; ++block)
    {
        const int k = d.process (ones.data(), 1024, out.data());
        // 1024 is not a multiple of 3, so a block yields 341 or 342 depending on where the count
        // stands.
        EXPECT_TRUE (k == 341 || k == 342) << k;
        total += k;
    }
    EXPECT_EQ (total, 3072 / 3);
    d.reset();
    // After reset at factor 3, two inputs produce no output.
    EXPECT_EQ (d.process (ones.data(), 2, out.data()), 0);
    EXPECT_EQ (d.process (ones.data(), 1, out.data()), 1) << "the first kept sample is the factor-th input";
}
