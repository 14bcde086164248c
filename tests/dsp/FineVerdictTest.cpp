// The Fine mode end to end: a pair that needs nothing is left alone, and the FIR's skirts
// keep the polarity the amp was recorded with unless the mids say it is inverted.
#include "Analyse.h"
#include "Biquad.h"
#include "SignalKit.h"
#include "VocabularyPrinters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <string>
#include <vector>


using namespace colvane;
namespace ct = colvane::test;
using ct::bassNoise;

namespace
{
AnalysisSettings fineSettings (double rate, Target target)
{
    AnalysisSettings s;
    s.sampleRate = rate;
    s.target = target;
    s.corrMode = CorrectionMode::fine;
    s.latencyMs = 20.0;
    const double latencySamples = std::round (s.latencyMs * rate / 1000.0);
    s.maxAdvanceMs = std::min (20.0, (latencySamples - 18.0) * 1000.0 / rate);
    return s;
}

// A bass line: notes between 41 and 98 Hz, 8 harmonics at 0.6^k, each note plucked and
// decaying, with 0.2 % noise. Little of it reaches above 800 Hz.
std::vector<float> bassLine (std::size_t n, double rate, std::uint32_t seed, double topHz)
{
    std::mt19937 rng (seed);
    std::uniform_int_distribution<int> note (28, 43);   // E1 .. G2
    std::uniform_real_distribution<double> phase (0.0, 2.0 * std::numbers::pi);
    std::normal_distribution<double> gauss;
    std::vector<float> x (n);
    const auto noteLength = static_cast<std::size_t> (0.4 * rate);
    for (std::size_t start = 0; start < n; start += noteLength)
    {
        const double f0 = 440.0 * std::pow (2.0, (note (rng) - 69) / 12.0);
        double ph[8];
        for (auto& p : ph)
            p = phase (rng);
        for (std::size_t i = start; i < std::min (n, start + noteLength); ++i)
        {
            const double t = static_cast<double> (i - start) / rate;
            const double env = std::min (1.0, t / 0.005) * std::exp (-t / 0.3);
            double v = 0.0;
            for (int k = 0; k < 8 && f0 * (k + 1) < topHz; ++k)
                v += std::pow (0.6, k) * std::sin (2.0 * std::numbers::pi * f0 * (k + 1) * t + ph[k]);
            x[i] = static_cast<float> (0.3 * env * v);
        }
    }
    for (auto& v : x)
        v += static_cast<float> (0.002 * 0.3 * gauss (rng));
    return x;
}

std::vector<float> bassLine (std::size_t n, double rate, std::uint32_t seed) { return bassLine (n, rate, seed, 1e9); }

using Signal = std::vector<float> (*) (std::size_t, double, std::uint32_t);

struct NamedSignal
{
    const char* name;
    Signal make;
};

const NamedSignal kSignals[] = { { "bass line", bassLine }, { "bass noise", bassNoise } };

// An amp chain: the DI late by ms through a gentle top cut, with its own hiss.
std::vector<float> ampChain (const std::vector<float>& di, double rate, double ms, bool invert)
{
    auto y = ct::fractionalDelay (di, ms * rate / 1000.0);
    Biquad lp;
    lp.setLowPass (3000.0, rate, 2.0 * 0.7071);
    std::mt19937 rng (5);
    std::normal_distribution<double> gauss;
    for (auto& v : y)
        v = static_cast<float> ((invert ? -1.0 : 1.0) * lp.process (v) + 0.001 * gauss (rng));
    return y;
}

AnalysisResult run (const std::vector<float>& amp, const std::vector<float>& di, const AnalysisSettings& s)
{
    return analyse (amp.data(), di.data(), amp.size(), s);
}

std::string figures (const AnalysisResult& r)
{
    return "verdict " + std::to_string (static_cast<int> (r.verdict)) + ", invert " + (r.best.invert ? "true" : "false") + ", bestGain "
           + std::to_string (r.bestGain) + " dB: " + r.message;
}
} // namespace

// Identical tracks need nothing, whatever the signal, the target and the rate: the
// design's own ripple must not pass for a gain.
TEST (FineVerdict, IdenticalTracksAreAlreadyInPhaseAtEveryTargetAndRate)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const auto& signal : kSignals)
        {
            const auto di = signal.make (static_cast<std::size_t> (8.0 * rate), rate, 3);
            for (const Target target : { Target::sub, Target::bass, Target::wide })
            {
                SCOPED_TRACE (std::string (signal.name) + " at " + std::to_string (rate) + " Hz, target "
                              + std::to_string (static_cast<int> (target)));
                const auto r = run (di, di, fineSettings (rate, target));
                EXPECT_EQ (r.verdict, Verdict::inPhase) << figures (r);
                EXPECT_FALSE (r.applied.fine) << figures (r);
                EXPECT_TRUE (r.applied.taps.empty());
                EXPECT_EQ (r.gain, 0.0);
                EXPECT_EQ (r.message.rfind ("Already in phase: the best correction would gain only ", 0), 0u) << r.message;
            }
        }
}

// Identical in the band, and nothing but unrelated noise in the amp above 140 Hz: the mids
// are unknown, so the score picks the skirts, and the inverted design's ripple reads as
// about +0.1 dB. Its phase gains nothing.
TEST (FineVerdict, RippleAloneIsNoGainWhenTheMidsAreUnknown)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto di = bassLine (static_cast<std::size_t> (8.0 * rate), rate, 3, 140.0);
        const auto amp = ct::sum (di, ct::bandNoise (di.size(), rate, 140.0, std::min (4000.0, 0.45 * rate), 77, 0.3f));
        for (const Target target : { Target::sub, Target::bass, Target::wide })
        {
            SCOPED_TRACE (std::to_string (rate) + " Hz, target " + std::to_string (static_cast<int> (target)));
            const auto r = run (amp, di, fineSettings (rate, target));
            ASSERT_FALSE (r.midKnown);
            EXPECT_EQ (r.verdict, Verdict::inPhase) << figures (r);
            EXPECT_FALSE (r.applied.fine);
            EXPECT_EQ (r.message, "Already in phase: the best correction would gain only 0.00 dB. Nothing applied.");
        }
    }
}

// A late amp, of either polarity, through a plain delay or an amp chain: the FIR's skirts
// carry the polarity the mids measured.
TEST (FineVerdict, SkirtsFollowTheMidsPolarity)
{
    const double rate = 48000.0;
    struct Case
    {
        const char* name;
        double ms;
        bool chain;
    };
    const Case cases[] = { { "pure delay", 1.3, false }, { "amp chain", 1.75, true } };
    for (const auto& signal : kSignals)
    {
        const auto di = signal.make (static_cast<std::size_t> (8.0 * rate), rate, 4);
        for (const auto& c : cases)
            for (const bool invert : { false, true })
            {
                SCOPED_TRACE (std::string (signal.name) + ", " + c.name + (invert ? ", inverted" : ""));
                auto amp = c.chain ? ampChain (di, rate, c.ms, invert) : ct::fractionalDelay (di, c.ms * rate / 1000.0);
                if (invert && ! c.chain)
                    for (auto& v : amp)
                        v = -v;
                const auto r = run (amp, di, fineSettings (rate, Target::bass));
                ASSERT_TRUE (r.midKnown) << figures (r);
                ASSERT_EQ (r.verdict, Verdict::aligned) << figures (r);
                EXPECT_TRUE (r.applied.fine);
                EXPECT_EQ (r.applied.invert, invert) << figures (r);
            }
    }
}
