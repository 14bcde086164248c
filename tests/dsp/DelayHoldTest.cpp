// How well the amp keeps one delay through a capture, on constructed frame cross spectra
// whose answer follows from the delays they carry.
#include "DelayHold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

using namespace colvane;

namespace
{
using cd = std::complex<double>;

// Bins of a bass band, 30 to 240 Hz, 1.5 Hz apart.
constexpr double binHz = 1.5;
std::vector<int> bassBins()
{
    std::vector<int> bins;
    for (int k = 20; k <= 160; ++k)
        bins.push_back (k);
    return bins;
}

// The cross spectrum of a frame whose amp is delayMs late (and inverted when asked), with
// the DI's power per bin falling with frequency.
void addFrame (std::vector<cd>& cross, const std::vector<int>& bins, double delayMs, bool inverted = false)
{
    for (const int k : bins)
    {
        const double f = k * binHz;
        cross.push_back ((inverted ? -1.0 : 1.0) * (100.0 / f) * std::polar (1.0, -2.0 * std::numbers::pi * f * delayMs / 1000.0));
    }
}
} // namespace

// Every frame carries the same delay (a cabinet's own phase included), some inverted: the
// delay holds exactly.
TEST (DelayHold, OneDelayThroughoutHoldsWhateverThePolarity)
{
    const auto bins = bassBins();
    std::vector<std::size_t> frames;
    std::vector<cd> cross;
    for (std::size_t f = 0; f < 12; ++f)
    {
        frames.push_back (f);
        addFrame (cross, bins, 3.7, f >= 5 && f < 8);
    }
    EXPECT_NEAR (delayHold (frames, bins, binHz, cross), 1.0, 1e-9);
}

// Two frames one span apart, the second tau later: each lines up with the other only at
// an extra delay of tau, where it reaches its whole weight; as they stand they reach the
// weighted mean cosine of the phase tau turns at each bin.
TEST (DelayHold, TwoFramesApartByAKnownDelay)
{
    const auto bins = bassBins();
    for (const double tau : { 0.5, 2.0, 6.0, 12.0 })
    {
        SCOPED_TRACE (tau);
        std::vector<cd> cross;
        addFrame (cross, bins, 0.0);
        addFrame (cross, bins, tau);
        double atZero = 0.0, whole = 0.0;
        for (const int k : bins)
        {
            const double f = k * binHz;
            atZero += (100.0 / f) * std::cos (2.0 * std::numbers::pi * f * tau / 1000.0);
            whole += 100.0 / f;
        }
        EXPECT_NEAR (delayHold ({ 0, 2 }, bins, binHz, cross), std::abs (atZero) / whole, 1e-6);
    }
}

// Frames that overlap share samples, so they are no evidence: without a frame two or
// three hops away there is nothing to tell.
TEST (DelayHold, NothingToCompareIsUnknown)
{
    const auto bins = bassBins();
    std::vector<cd> cross;
    addFrame (cross, bins, 1.0);
    addFrame (cross, bins, 9.0);
    EXPECT_LT (delayHold ({ 4, 5 }, bins, binHz, cross), 0.0);
    EXPECT_LT (delayHold ({ 4 }, bins, binHz, std::vector<cd> (cross.begin(), cross.begin() + static_cast<long> (bins.size()))), 0.0);
    EXPECT_LT (delayHold ({}, bins, binHz, {}), 0.0);
    EXPECT_LT (delayHold ({ 0, 2, 4 }, bins, binHz, cross), 0.0) << "a cross spectrum of the wrong size is not read";
}
