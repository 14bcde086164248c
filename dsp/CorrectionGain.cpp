/*
 * Scores a correction by how much it raises the energy of the DI plus amp sum, each track scaled
 * to unit energy over the bins lo..hi, against leaving the amp as it is, and returns that gain in
 * dB.
 */
#include "CorrectionGain.h"

#include <algorithm>
#include <cmath>

namespace colvane
{
double correctionGainDb (const Spectra& sp, const std::vector<std::complex<double>>& response, int lo, int hi)
{
    lo = std::max (lo, 0);
    // If any of the four vectors is empty, last is -1, hi falls below lo and the result is 0 dB.
    const long long last = std::min ({ static_cast<long long> (sp.autoDi.size()), static_cast<long long> (sp.autoAmp.size()),
                                       static_cast<long long> (sp.cross.size()), static_cast<long long> (response.size()) }) - 1;
    hi = static_cast<int> (std::min<long long> (hi, last));
    if (lo > hi)
        return 0.0;

    double pd = 0.0, pa = 0.0, corrected = 0.0, plain = 0.0;
    for (int k = lo; k <= hi; ++k)
    {
        const auto i = static_cast<std::size_t> (k);
        pd += sp.autoDi[i];
        pa += sp.autoAmp[i];
        corrected += (response[i] * sp.cross[i]).real();
        plain += sp.cross[i].real();
    }
    const double norm = std::sqrt (pd * pa + 1e-300);
    const double eCorrected = 2.0 + 2.0 * corrected / norm;
    const double ePlain = 2.0 + 2.0 * plain / norm;
    const double ratio = std::max (0.001, eCorrected) / std::max (0.001, ePlain);
    const double db = 10.0 * std::log10 (std::max (1e-12, ratio));
    return std::isfinite (db) ? db : 0.0;
}
} // namespace colvane
