// The outside material itself: what the programs make is what the tests built on it assume.
#include "OutsideMaterial.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

using namespace colvane;
using namespace colvane::outside;

namespace
{
constexpr double kRate = 48000.0;

// The period (s) in [1/maxHz, 1/minHz] whose normalised autocorrelation is highest.
double strongestPeriod (const std::vector<float>& x, std::size_t from, std::size_t n, double minHz, double maxHz)
{
    const auto lo = static_cast<std::size_t> (kRate / maxHz), hi = static_cast<std::size_t> (kRate / minHz);
    double best = -1.0;
    std::size_t bestLag = lo;
    for (std::size_t lag = lo; lag <= hi; ++lag)
    {
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = from; i < from + n; ++i)
        {
            xy += static_cast<double> (x[i]) * x[i + lag];
            xx += static_cast<double> (x[i]) * x[i];
            yy += static_cast<double> (x[i + lag]) * x[i + lag];
        }
        const double r = xy / std::sqrt (xx * yy + 1e-30);
        if (r > best)
        {
            best = r;
            bestLag = lag;
        }
    }
    return static_cast<double> (bestLag) / kRate;
}
} // namespace

// A held A1 is 55 Hz, whatever the program's tone; nothing sounds before the note starts.
TEST (OutsideMaterial, FluidSynthPlaysTheNoteAsked)
{
    const std::vector<Note> line { { 0.5, 2.0, 33, 100 } };
    for (const Bass program : { Bass::finger, Bass::pick, Bass::fretless, Bass::slap, Bass::synth })
    {
        SCOPED_TRACE (static_cast<int> (program));
        const auto x = renderBass (line, program, kRate, 3.0);
        ASSERT_EQ (x.size(), 144000u);
        EXPECT_LT (test::rms (x.data(), 20000), 1e-6);
        EXPECT_GT (test::rms (x.data() + 36000, 48000), 1e-3);
        EXPECT_NEAR (1.0 / strongestPeriod (x, 40000, 9600, 40.0, 100.0), 55.0, 1.0);
    }
}

// A second render reads the cache and gives the same samples; a take moved by up to
// 5 ms moves every note by no more and keeps the notes.
TEST (OutsideMaterial, RendersAreRepeatableAndTakesStayWithinTheirJitter)
{
    const auto line = bassLine (Style::groove, 12.0, 3);
    ASSERT_GT (line.size(), 20u);
    const auto a = renderBass (line, Bass::finger, kRate, 12.0), b = renderBass (line, Bass::finger, kRate, 12.0);
    EXPECT_TRUE (test::sameBits (a, b));
    const auto take = anotherTake (line, 5.0, 9);
    ASSERT_EQ (take.size(), line.size());
    double largest = 0.0;
    for (std::size_t i = 0; i < line.size(); ++i)
    {
        EXPECT_EQ (take[i].key, line[i].key);
        largest = std::max (largest, std::abs (take[i].startSec - line[i].startSec));
    }
    EXPECT_LE (largest, 0.005);
    EXPECT_GT (largest, 0.004);
}

// The delay applied in code is the delay a cross-correlation finds, to a hundredth of a sample.
TEST (OutsideMaterial, DelaysAreExact)
{
    const auto x = renderBass (bassLine (Style::fastRuns, 1.5, 5), Bass::pick, kRate, 1.5);
    for (const double ms : { 0.0, 2.0, 18.5, -3.25, 25.0 })
    {
        const auto y = delayedBy (x, kRate, ms, ms < 0.0);
        const auto lag = test::crossCorrelationLag (x, ms < 0.0 ? delayedBy (y, kRate, 0.0, true) : y, 1400);
        EXPECT_NEAR (lag, ms * kRate / 1000.0, 0.01) << ms;
    }
}

// Every named amp runs, keeps the length and plays: what leaves it still follows the DI
// (a smoothed envelope correlation), and no two amps sound alike.
TEST (OutsideMaterial, AmpsRunAndFollowTheLine)
{
    const auto di = renderBass (bassLine (Style::groove, 8.0, 4), Bass::finger, kRate, 8.0);
    const std::vector<std::vector<AmpStage>> chains { overdriveInto4x10(), hardClipInto4x10(), preampInto4x10(),
                                                      fuzzInto1x15(), tubeScreamerInto4x10(), { cab1x15() } };
    auto envelope = [] (const std::vector<float>& x)
    {
        std::vector<double> e (x.size() / 480);
        for (std::size_t i = 0; i < e.size(); ++i)
            e[i] = test::rms (x.data() + i * 480, 480);
        return e;
    };
    const auto de = envelope (di);
    std::vector<double> levels;
    for (const auto& chain : chains)
    {
        const auto amp = throughAmp (di, kRate, chain);
        ASSERT_EQ (amp.size(), di.size());
        for (float v : amp)
            ASSERT_TRUE (std::isfinite (v));
        const auto ae = envelope (amp);
        double ma = 0.0, md = 0.0;
        for (std::size_t i = 0; i < ae.size(); ++i)
        {
            ma += ae[i] / ae.size();
            md += de[i] / de.size();
        }
        double xy = 0.0, xx = 0.0, yy = 0.0;
        for (std::size_t i = 0; i < ae.size(); ++i)
        {
            xy += (ae[i] - ma) * (de[i] - md);
            xx += (ae[i] - ma) * (ae[i] - ma);
            yy += (de[i] - md) * (de[i] - md);
        }
        EXPECT_GT (xy / std::sqrt (xx * yy), 0.5) << chain.front().soxEffects << chain.front().lv2Uri;
        levels.push_back (test::rms (amp));
    }
    for (std::size_t i = 0; i < levels.size(); ++i)
        for (std::size_t j = i + 1; j < levels.size(); ++j)
            EXPECT_NE (levels[i], levels[j]);
}

// A program that is not there is said, never silently skipped.
TEST (OutsideMaterial, AFailingProgramIsSaid)
{
    const auto x = renderBass ({ { 0.0, 0.5, 40, 100 } }, Bass::finger, kRate, 1.0);
    try
    {
        throughAmp (x, kRate, { lv2 ("urn:colvane:no-such-plugin") });
        FAIL() << "no error";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_NE (std::string (e.what()).find ("lv2apply"), std::string::npos) << e.what();
    }
}
