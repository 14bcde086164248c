#pragma once

#include "AnalysisStop.h"
#include "Fft.h"

#include <complex>
#include <cstddef>
#include <vector>

namespace colvane
{
// The amp and the DI cut into half-overlapping frames of fftSize samples, each windowed
// by a Hann window sampled at half-sample offsets and transformed; only bins 0..topBin
// matter to the analyses. Construction measures every frame's energy over the bins
// energyLo..energyHi; accumulate() then sums the spectra of the frames the caller
// deems active. Frames are kept between the two steps when they fit a memory budget
// and transformed again otherwise, with bit-identical results either way. Both steps
// look at the stop before each frame and leave the rest undone once it is requested.
class FramePairs
{
public:
    // Held frames stay under this many bytes: a 30 s capture at 192 kHz needs under 5 MB,
    // so only unusually long input takes the slower path.
    static constexpr std::size_t defaultKeepBudget = std::size_t { 64 } << 20;

    // fftSize a power of two >= 2, n >= fftSize, 0 <= topBin < fftSize / 2.
    FramePairs (const float* amp, const float* di, std::size_t n, int fftSize, int topBin,
                int energyLo, int energyHi, std::size_t keepBudgetBytes = defaultKeepBudget,
                const AnalysisStop* stop = nullptr);

    std::size_t frameCount() const { return frames; }
    std::size_t hop() const { return hopSize; }

    // Band energy of each frame; a frame holding a NaN or an infinity has a non-finite one.
    const std::vector<double>& ampEnergy() const { return energyAmp; }
    const std::vector<double>& diEnergy() const { return energyDi; }

    // Over the active frames, for bins 1..topBin: autoDi += |DI|^2, autoAmp += |amp|^2,
    // cross += amp x conj(DI). The vectors must hold topBin + 1 entries. Held frames are
    // released afterwards unless asked to stay; a later call transforms them again.
    void accumulate (const std::vector<unsigned char>& active, std::vector<double>& autoDi,
                     std::vector<double>& autoAmp, std::vector<std::complex<double>>& cross,
                     bool keepFrames = false);

    // amp x conj(DI) of each listed frame at each listed bin (1..topBin), frame by frame:
    // frames.size() x bins.size() values. Held frames are read; others transformed again.
    std::vector<std::complex<double>> crossAt (const std::vector<std::size_t>& frameList, const std::vector<int>& bins);

    // Lets the held frames go.
    void release();

private:
    void transformFrame (std::size_t f, std::complex<double>* ampOut, std::complex<double>* diOut);
    void transformTrack (const float* x, std::complex<double>* out);

    const float* amp;
    const float* di;
    int fftSize;
    int topBin;
    std::size_t hopSize;
    std::size_t frames;
    bool keep;
    const AnalysisStop* stop;

    Fft fft;
    std::vector<double> window;
    std::vector<std::complex<double>> work;
    std::vector<std::complex<double>> keptAmp, keptDi;   // frames x (topBin + 1) when kept
    std::vector<double> energyAmp, energyDi;
};

// Hann window sampled at i + 0.5, never exactly zero.
std::vector<double> halfSampleHann (int n);
} // namespace colvane
