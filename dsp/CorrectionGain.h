#pragma once

#include "Spectra.h"

#include <complex>
#include <vector>

namespace colvane
{
// Gain in dB of the DI + amp sum, both tracks normalised to unit energy over the bins
// lo..hi, with a correction of the given response (one value per bin 0..topBin) against
// the identity. The sum's energy is 4 for identical tracks, 2 for unrelated and 0 for
// opposite ones; both energies are held at 0.001 or more so the gain stays finite.
// An empty range, or one outside the spectra, gives 0 dB.
double correctionGainDb (const Spectra& spectra, const std::vector<std::complex<double>>& response, int lo, int hi);
} // namespace colvane
