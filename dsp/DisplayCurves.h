#pragma once

#include "AnalysisRecords.h"
#include "Spectra.h"

#include <complex>
#include <cstddef>
#include <vector>

// The curves a LEARN result carries for the screen: the phase of the amp against the DI
// before and after a correction, and a short band-limited stretch of both tracks before
// and after it, level-matched and scaled for an overlay.
namespace colvane
{
// The points of each phase curve, and of each display waveform when it is not empty.
inline constexpr int kPhasePoints = 140;
inline constexpr int kWavePoints = 512;

// The analysis bin nearest a frequency, held to 1..topBin.
int displayBin (const Spectra& spectra, double freqHz);

// kPhasePoints points from 20 Hz to 1000 Hz (log-spaced), each at its nearest analysis bin:
// frequency, phase of the cross spectrum before and after the correction (degrees),
// smoothed coherence. `response` holds the correction's H at bins 0..topBin.
void fillPhaseCurves (const Spectra& spectra, const std::vector<std::complex<double>>& response,
                      AnalysisResult& result);

// kWavePoints points of the loudest DI stretch (a quarter of a transform of at most 16384
// samples), DI and amp band-limited to the result's useful band (or to the requested
// edges when it has none), the amp before and after the correction, level-matched to
// the DI over the shown stretch and divided by their common peak. Left empty, with
// waveMs 0, when the capture is shorter than 2048 samples or either track is silent there.
void fillWaveforms (const float* amp, const float* di, std::size_t n, double sampleRate,
                    double requestedLoHz, double requestedHiHz, const Spectra& spectra,
                    const std::vector<std::complex<double>>& response, AnalysisResult& result);
} // namespace colvane
