#pragma once

#include <complex>
#include <vector>

namespace colvane
{
// Third-octave levels (25 Hz .. 2.5 kHz, dBFS) of one Hann-windowed block of 16384 samples,
// for the editor's spectrum of the mix. Tables are built in prepare, so analyse allocates
// nothing; one analyser serves one caller at a time (analyse writes its work buffer).
class BandAnalyser
{
public:
    static constexpr int fftSize = 16384;
    static constexpr int numBands = 21;
    static constexpr double edgeFactor = 1.122462048309373; // sixth root of 2

    void prepare (double rate);

    // Reads exactly fftSize samples; writes numBands levels in dB, never below -120.
    void analyse (const float* in, float* out) noexcept;

    // Nominal centre of band 0..20, Hz.
    static double centre (int band) noexcept;

    double sampleRate = 48000.0;
    double windowEnergy = 1.0;
    std::vector<double> window;
    std::vector<std::complex<double>> spectrum;
    std::vector<std::complex<double>> twiddles;
    std::vector<int> bitReverse;
};
} // namespace colvane
