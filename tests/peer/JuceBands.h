/*
 * Computes the spectrum view's band levels on juce::dsp::FFT so that BandAnalyser can be checked
 * against a transform it does not share. The constructor fills a Hann window and sums its energy
 * once for the given rate. analyse windows the input into the work buffer, runs JUCE's real-only
 * forward transform in place, then weights each bin's power by how much of the bin lies inside a
 * band and turns the sum into decibels. The work buffer is reused by every call, so calls on one
 * instance must not overlap.
 */
#pragma once

// The spectrum view's bands computed over juce::dsp::FFT's real-only transform: the same
// window and band weighting as colvane::BandAnalyser, on an outside transform. Shared by
// the agreement test and the benchmark.
#include "BandAnalyser.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace colvane::peer
{
// The peer: float window, JUCE's real-only forward transform, the same band weighting.
struct JuceBands
{
    static constexpr int N = colvane::BandAnalyser::fftSize;
    static constexpr int kBands = colvane::BandAnalyser::numBands;
    // Ties N to the order 14 given to fft below: a change of BandAnalyser::fftSize has to change
    // both.
    static_assert (N == 1 << 14);

    double rate;
    juce::dsp::FFT fft { 14 };
    // JUCE's real-only transform needs a buffer of twice the transform size; afterwards bin j sits
    // at 2j (real) and 2j+1 (imaginary).
    std::vector<float> window = std::vector<float> (N), work = std::vector<float> (2 * N);
    double windowEnergy = 0.0;

    explicit JuceBands (double r) : rate (r)
    {
        for (int i = 0; i < N; ++i)
        {
            // Sampled at half-sample offsets, so the window is symmetric about the frame's centre;
            // windowEnergy, the sum of w², normalises the power in analyse.
            const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (i + 0.5) / N);
            window[static_cast<std::size_t> (i)] = static_cast<float> (w);
            windowEnergy += w * w;
        }
    }

    void analyse (const float* in, float* out) noexcept
    {
        juce::FloatVectorOperations::multiply (work.data(), in, window.data(), N);
        // true asks only for the non-negative frequencies, which are all the bands read.
        fft.performRealOnlyForwardTransform (work.data(), true);
        const double a = rate / N;
        for (int b = 0; b < kBands; ++b)
        {
            const double lo = colvane::BandAnalyser::centre (b) / colvane::BandAnalyser::edgeFactor;
            const double hi = colvane::BandAnalyser::centre (b) * colvane::BandAnalyser::edgeFactor;
            // DC (bin 0) and Nyquist (bin N/2) never count toward a band.
            const int first = std::max (1, static_cast<int> (std::floor (lo / a)));
            const int last = std::min (N / 2 - 1, static_cast<int> (std::ceil (hi / a)));
            double sum = 0.0;
            for (int j = first; j <= last; ++j)
            {
                // Bin j spans [(j-0.5)a, (j+0.5)a); at 48 kHz a is about 2.93 Hz, and a bin half
                // inside the band adds half its power.
                const double overlap = std::min (hi, (j + 0.5) * a) - std::max (lo, (j - 0.5) * a);
                if (overlap > 0.0)
                {
                    const double re = work[static_cast<std::size_t> (2 * j)], im = work[static_cast<std::size_t> (2 * j + 1)];
                    sum += overlap / a * (re * re + im * im);
                }
            }
            // 2·sum/(windowEnergy·N) is the one-sided power normalised by the window; 1e-13 keeps
            // the logarithm finite on silence and -120 dB is the floor.
            out[b] = static_cast<float> (std::max (-120.0, 10.0 * std::log10 (2.0 * sum / (windowEnergy * N) + 1e-13)));
        }
    }
};

} // namespace colvane::peer
