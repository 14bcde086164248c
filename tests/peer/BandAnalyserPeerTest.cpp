// The spectrum view's bands against the same bands over JUCE's own transform: an outside
// oracle for the engine's FFT, its window and its band weighting.
#include "BandAnalyser.h"
#include "JuceBands.h"
#include "SignalKit.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

namespace ct = colvane::test;
using colvane::BandAnalyser;

TEST (BandAnalyserPeer, AgreesWithJuceFftWithinAHundredthOfADecibel)
{
    constexpr int N = BandAnalyser::fftSize;
    for (const double rate : { 8000.0, 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        // noise over the whole spectrum and a loud low E, whose window leaks into the
        // bands around it
        auto x = ct::whiteNoise (N, 11, 0.3f);
        const auto tone = ct::sine (N, rate, 41.2, 0.6f, 0.4);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] += tone[i];

        BandAnalyser ours;
        ours.prepare (rate);
        colvane::peer::JuceBands peer (rate);
        std::array<float, BandAnalyser::numBands> a {}, b {};
        ours.analyse (x.data(), a.data());
        peer.analyse (x.data(), b.data());
        for (int k = 0; k < BandAnalyser::numBands; ++k)
            EXPECT_NEAR (a[static_cast<std::size_t> (k)], b[static_cast<std::size_t> (k)], 0.01) << "band " << k;
    }
}
